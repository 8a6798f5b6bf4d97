#include "links/esl/EslMessageReader.h"

#include <algorithm>
#include <cstring>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "links/esl/FlatJsonObjectReader.h"

namespace {

// A reply this big is decoded while it arrives: decoding it at once would stall the loop.
const qint32 kDecodeWhileArrivingSize = 256 * 1024;
// Maps of this many recent events are filled again (a read of a flood holds a few dozen
// events); those of bigger events are not kept.
const int kRecycledEventCount = 128;
const int kRecycledEventBodySize = 16 * 1024;
// What one stored header line costs beyond its bytes (the pair, two string headers, the
// list entry, the allocator's share): a flood of tiny lines is bounded by memory, not bytes.
const qint64 kStoredHeaderCost = 96;

// The text of the bytes, shared with the one of the given common texts that they spell.
template <size_t N>
QString sharedLatin1(const QString (&common)[N], const char *text, int size)
{
    for (const QString &candidate : common) {
        if (candidate.size() == size && QLatin1String(text, size) == candidate)
            return candidate;
    }
    return QString::fromLatin1(text, size);
}

bool isEvent(ESL2::MessageType type)
{
    return type == ESL2::EventJson || type == ESL2::EventPlain || type == ESL2::EventXml;
}

} // namespace

EslMessageReader::EslMessageReader(QByteArray &lineBuffer, bool &readingBody, ESL2::Message &message)
    : lineBuffer(lineBuffer)
    , readingBody(readingBody)
    , message(message)
{
}

void EslMessageReader::feed(const char *bytes, qint64 size)
{
    data = bytes;
    end = bytes + size;
}

EslMessageReader::Step EslMessageReader::next()
{
    if (complete)
        finishMessage();
    while (data < end) {
        Step step;
        if (!readingBody)
            step = readHeaderLine();
        else if (skippingBody)
            step = skipBody();
        else
            step = readBody();
        if (step != NeedBytes)
            return step;
    }
    data = end = nullptr;
    return NeedBytes;
}

bool EslMessageReader::hasPartialMessage() const
{
    return readingBody || !lineBuffer.isEmpty() || (!complete && !message.headers.isEmpty());
}

void EslMessageReader::reset()
{
    data = end = nullptr;
    complete = false;
    errorText.clear();
    lineBuffer.clear();
    headerBlockSize = 0;
    readingBody = false;
    skippingBody = false;
    skippedBodyBytes = 0;
    bodyDecoder.clear();
    decodingReply = false;
    message.clear();
    message.headers = QVector<QPair<QString, QString>>(); // its block too
    recycledEvents = QVector<RecycledEvent>();
    nextRecycled = 0;
}

void EslMessageReader::finishMessage()
{
    message.clear();
    bodyDecoder.clear();
    decodingReply = false;
    complete = false;
}

EslMessageReader::Step EslMessageReader::readBody()
{
    const qint64 wanted = qint64(message.contentLength) - message.body.size();
    const qint64 taken = qMin(wanted, qint64(end - data));
    message.body.append(data, int(taken));
    data += taken;
    if (message.body.size() < message.contentLength) {
        if (decodingReply)
            bodyDecoder.decodeArrived(message.body);
        return NeedBytes;
    }
    readingBody = false;
    complete = true;
    return MessageRead;
}

EslMessageReader::Step EslMessageReader::skipBody()
{
    const qint64 taken = qMin(qint64(message.contentLength) - skippedBodyBytes, qint64(end - data));
    skippedBodyBytes += taken;
    data += taken;
    if (skippedBodyBytes < message.contentLength)
        return NeedBytes;
    readingBody = false;
    skippingBody = false;
    errorText = QStringLiteral("event of %1 bytes above the limit of %2 bytes dropped")
                    .arg(message.contentLength)
                    .arg(ESL2::maxEventBodySize);
    complete = true;
    return EventSkipped;
}

EslMessageReader::Step EslMessageReader::readHeaderLine()
{
    const auto tooLong = [this] {
        errorText = QStringLiteral("header block longer than %1 bytes").arg(ESL2::maxHeaderBlockSize);
        data = end = nullptr;
        return StreamError;
    };
    const void *lineFeed = std::memchr(data, '\n', size_t(end - data));
    if (!lineFeed) {
        headerBlockSize += end - data;
        if (headerBlockSize > ESL2::maxHeaderBlockSize)
            return tooLong();
        lineBuffer.append(data, int(end - data));
        data = end;
        return NeedBytes;
    }
    const char *line = data;
    const char *lineEnd = static_cast<const char *>(lineFeed);
    // A stored header costs its two strings and a list entry besides its bytes.
    headerBlockSize += lineEnd - line + 1 + kStoredHeaderCost;
    if (headerBlockSize > ESL2::maxHeaderBlockSize)
        return tooLong();
    data = lineEnd + 1;
    const Step step = endOfHeaderLine(line, lineEnd - line);
    if (!message.protocolError.isEmpty()) {
        errorText = message.protocolError;
        data = end = nullptr;
        return StreamError;
    }
    return step;
}

// A line feed arrived: the line is lineBuffer plus tail.
EslMessageReader::Step EslMessageReader::endOfHeaderLine(const char *tail, qint64 tailSize)
{
    if (!lineBuffer.isEmpty()) {
        lineBuffer.append(tail, int(tailSize));
        tail = lineBuffer.constData();
        tailSize = lineBuffer.size();
    }
    if (const void *zero = std::memchr(tail, 0, size_t(tailSize)))
        tailSize = static_cast<const char *>(zero) - tail;
    const bool headerLine = tailSize > 0;
    if (headerLine && !addAsciiHeaderLine(tail, tailSize))
        message.addHeaderLine(QString::fromUtf8(tail, int(tailSize)));
    lineBuffer.clear();
    if (headerLine)
        return NeedBytes;
    headerBlockSize = 0;
    if (message.contentLength <= 0) {
        complete = true;
        return MessageRead;
    }
    readingBody = true;
    if (isEvent(message.type) && message.contentLength > ESL2::maxEventBodySize) {
        skippingBody = true;
        skippedBodyBytes = 0;
        return NeedBytes;
    }
    if (message.type == ESL2::CommandReply && message.contentLength >= kDecodeWhileArrivingSize) {
        // Its bytes in one block from the start: growing it would copy them again and again.
        message.body.reserve(message.contentLength);
        bodyDecoder.expect(message.contentLength);
        decodingReply = true;
        return NeedBytes;
    }
    message.body.reserve(qMin(message.contentLength, 1 << 20));
    return NeedBytes;
}

// The usual header line, plain ASCII with a colon, split without a QString of the whole
// line; the common names are shared. False for any other line.
bool EslMessageReader::addAsciiHeaderLine(const char *line, qint64 size)
{
    if (!Utf8TextAccumulator::isAscii(line, line + size))
        return false;
    const auto colon = static_cast<const char *>(std::memchr(line, ':', size_t(size)));
    if (!colon)
        return false;
    // The usual names and values (the kinds of message) are shared, not made again for each message.
    static const QString commonNames[] = {QStringLiteral("Content-Length"), QStringLiteral("Content-Type"),
                                          QStringLiteral("Reply-Text")};
    static const QString commonValues[] = {QStringLiteral("text/event-json"), QStringLiteral("api/response"),
                                           QStringLiteral("command/reply"), QStringLiteral("+OK")};
    const QString name = sharedLatin1(commonNames, line, int(colon - line));
    // Trimmed as QString::trimmed() trims ASCII: tab, line feed, vertical tab, form feed,
    // carriage return, space.
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const char *value = colon + 1;
    const char *valueEnd = line + size;
    while (value < valueEnd && isSpace(*value))
        ++value;
    while (valueEnd > value && isSpace(valueEnd[-1]))
        --valueEnd;
    const QString valueText = sharedLatin1(commonValues, value, int(valueEnd - value));
    if (value == colon + 2 && colon[1] == ' ' && valueEnd == line + size)
        message.addHeaderAsReceived(name, valueText, line, int(size));
    else
        message.addHeader(name, valueText);
    return true;
}

QString EslMessageReader::bodyText()
{
    return decodingReply ? bodyDecoder.finish(message.body) : textUpToZero(message.body);
}

bool EslMessageReader::readEvent(ESL2::Event *event)
{
    return readFlatEvent(event) || readNonFlatEvent(event);
}

bool EslMessageReader::readFlatEvent(ESL2::Event *event)
{
    RecycledEvent &recycled = nextRecycledEvent();
    flatSlot = int(&recycled - recycledEvents.data());
    flatResult = FlatJsonObjectReader::refill(message.body, &recycled.map, ESL2::maxEventMembers, &recycled.valueSlots);
    if (flatResult != FlatJsonObjectReader::Read)
        return false;
    handOut(recycled, event);
    return true;
}

bool EslMessageReader::readNonFlatEvent(ESL2::Event *event)
{
    // Reset since: nothing of the fast reader's is left.
    if (flatSlot >= recycledEvents.size())
        return readEvent(event);
    RecycledEvent &recycled = recycledEvents[flatSlot];
    ESL2::Event &map = recycled.map;
    FlatJsonObjectReader::Result result = flatResult;
    // Callers' names reach the events as their phones sent them, in whatever encoding: bytes
    // that are not UTF-8 are read as replacement characters rather than losing the event.
    QByteArray replaced;
    if (result == FlatJsonObjectReader::NotFlat && !Utf8TextAccumulator::isUtf8(message.body)) {
        replaced = QString::fromUtf8(message.body.constData(), message.body.size()).toUtf8();
        result = FlatJsonObjectReader::refill(replaced, &map, ESL2::maxEventMembers, &recycled.valueSlots);
    }
    switch (result) {
    case FlatJsonObjectReader::Read:
        handOut(recycled, event);
        return true;
    case FlatJsonObjectReader::TooManyMembers:
        qWarning().noquote()
            << QStringLiteral("ESL2: event with more than %1 members dropped").arg(ESL2::maxEventMembers);
        return false;
    case FlatJsonObjectReader::NotFlat:
        break;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(replaced.isNull() ? message.body : replaced, &error);
    if (!document.isObject()) {
        qWarning() << "ESL2: JSON event received is not a valid JSON object";
        return false;
    }
    const QJsonObject object = document.object();
    if (object.size() > ESL2::maxEventMembers) {
        qWarning().noquote()
            << QStringLiteral("ESL2: event with more than %1 members dropped").arg(ESL2::maxEventMembers);
        return false;
    }
    *event = ESL2::Event();
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        if (member.value().isString())
            event->insert(member.key(), member.value().toString());
        else
            qWarning() << "ESL2: non-string value in JSON object is not supported";
    }
    return true;
}

// The caller's copy holds the map while it is handed on: a receiver that reads the socket
// again cannot have it refilled.
void EslMessageReader::handOut(RecycledEvent &recycled, ESL2::Event *event) const
{
    *event = recycled.map;
    if (message.body.size() > kRecycledEventBodySize)
        recycled.map = ESL2::Event();
}

// The oldest of the recent maps, unless a receiver still holds it.
EslMessageReader::RecycledEvent &EslMessageReader::nextRecycledEvent()
{
    if (recycledEvents.size() != kRecycledEventCount)
        recycledEvents.resize(kRecycledEventCount);
    RecycledEvent &recycled = recycledEvents[nextRecycled];
    nextRecycled = (nextRecycled + 1) % kRecycledEventCount;
    if (!recycled.map.isDetached())
        recycled.map = ESL2::Event();
    return recycled;
}

ESL2::MessageType EslMessageReader::messageTypeOf(const QString &contentType)
{
    static const struct
    {
        const char *value;
        ESL2::MessageType type;
    } types[] = {
        {"auth/request", ESL2::AuthRequest},    {"text/disconnect-notice", ESL2::DisconnectNotice},
        {"command/reply", ESL2::CommandReply},  {"api/response", ESL2::CommandReply},
        {"text/event-plain", ESL2::EventPlain}, {"text/event-xml", ESL2::EventXml},
        {"text/event-json", ESL2::EventJson},   {"text/rude-rejection", ESL2::RudeRejection},
    };
    for (const auto &entry : types) {
        const QLatin1String value(entry.value);
        if (contentType.size() == value.size()
            && (contentType == value || contentType.compare(value, Qt::CaseInsensitive) == 0))
            return entry.type;
    }
    return ESL2::Unknown;
}

qint32 EslMessageReader::contentLengthOf(const QString &value, QString *error)
{
    const bool digitsOnly = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // Read digit by digit: twelve digits at most cannot overflow, and every message has one.
    const bool ok = digitsOnly && value.size() <= 12;
    qint64 length = 0;
    for (int i = 0; ok && i < value.size(); ++i)
        length = length * 10 + (value.at(i).unicode() - '0');
    if (!ok) {
        *error = QStringLiteral("invalid Content-Length: ") + value.left(40);
        return 0;
    }
    if (length > ESL2::maxBodySize) {
        *error = QStringLiteral("Content-Length %1 above the limit of %2 bytes").arg(length).arg(ESL2::maxBodySize);
        return 0;
    }
    return qint32(length);
}

// Text up to the first zero byte, decoded as UTF-8.
QString EslMessageReader::textUpToZero(const QByteArray &bytes)
{
    int size = bytes.size();
    if (const void *zero = std::memchr(bytes.constData(), 0, size_t(size)))
        size = int(static_cast<const char *>(zero) - bytes.constData());
    return QString::fromUtf8(bytes.constData(), size);
}
