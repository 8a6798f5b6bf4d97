// The message reader without a socket: a stream read in one piece, cut in two at every point
// (around every line feed and at a stride for long streams) and fed in pieces of many sizes
// gives the same messages, skipped events and stream errors.

#include <QCryptographicHash>
#include <QtTest>

#include "links/esl/ESL2.h"
#include "links/esl/EslMessageReader.h"

// Feeds byte streams to EslMessageReader and compares what it reports, written as a list of text
// lines, with the expected list. A fixture drains the reader after each piece and adds a line per
// message, skipped event or stream error, and one more for the event inside an event-json message.
// One set of helpers builds the streams and a matching set builds the expected lines. The main
// test reads a table row whole, then cut in two, then in equal pieces, and wants the same list
// each time. Two further tests cover hasPartialMessage() and reset(), which must be called after a
// stream error before the reader reads on.
typedef QVector<QPair<QString, QString>> Headers;

namespace {

// Keeps zero bytes inside a literal, which the plain QByteArray constructor would stop at.
template <int N>
QByteArray literal(const char (&text)[N])
{
    // N counts the closing zero of the literal, so one is taken off: "ab\0cd\0e" has N = 8 and
    // gives 7 bytes.
    return QByteArray(text, N - 1);
}

QString digest(const QByteArray &bytes)
{
    // Sixteen hex digits are the first 8 bytes of the MD5 sum, enough to tell two bodies apart in
    // a test report.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().left(16));
}

// Short bytes as they are (escaped), long ones by size and digest.
QString shown(const QByteArray &bytes)
{
    // The size stands beside the digest so that a failure shows at once whether bytes were lost or
    // merely changed.
    if (bytes.size() > 64)
        return QStringLiteral("%1 bytes %2").arg(bytes.size()).arg(digest(bytes));
    QString text;
    for (const char c : bytes) {
        // Plain char may be signed; without the cast 0xd0 would be a negative number and not print
        // as \xd0.
        const auto u = static_cast<unsigned char>(c);
        // A backslash is escaped too, as \x5c, so the four characters \x0a in a text cannot look
        // the same as one line feed byte.
        if (u >= 0x20 && u < 0x7f && u != '\\')
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString shown(const QString &text)
{
    // Goes through UTF-8, so the limit of 64 counts bytes, not characters: 40 Cyrillic letters are
    // 80 bytes and show as a digest.
    return shown(text.toUtf8());
}

// Headers are listed in the order they came and repeats are kept, so a reader that reorders or
// merges them fails the comparison.
QString headersShown(const Headers &headers)
{
    QStringList lines;
    for (const auto &header : headers)
        lines += shown(header.first) + QLatin1Char('=') + shown(header.second);
    return lines.join(QLatin1String(", "));
}

// What QString::fromUtf8 gives for the bytes up to the first zero byte.
QString textOf(const QByteArray &body)
{
    // The zero byte ends the text but not the body: "ab\0cd\0e" gives the text "ab" while the body
    // keeps its 7 bytes.
    const int zero = body.indexOf('\0');
    return QString::fromUtf8(body.constData(), zero < 0 ? body.size() : zero);
}

// Writes both the expected and the read message, so the two differ only where their contents do.
QString messageLine(int type, int length, const QString &reply, const Headers &headers, const QByteArray &body,
                    const QString &text)
{
    // The four strings go into one arg() call, which replaces them in a single pass. Chained calls
    // would take a "%5" inside a reply or header for a placeholder.
    return QStringLiteral("message type %1 length %2 reply %3 headers [%4] body %5 text %6")
        .arg(type)
        .arg(length)
        .arg(shown(reply), headersShown(headers), shown(body), shown(text));
}

// The expected text is decoded from the whole body in one go, which makes it independent of how
// the reader decodes a body arriving in pieces.
QString messageRead(int type, int length, const QString &reply, const Headers &headers, const QByteArray &body)
{
    return messageLine(type, length, reply, headers, body, textOf(body));
}

// Members come in the iteration order of the event container, not in the order of the JSON;
// expected and read events pass through the same loop.
QString eventRead(const ESL2::Event &event)
{
    QStringList members;
    for (auto member = event.constBegin(); member != event.constEnd(); ++member)
        members += shown(member.key()) + QLatin1Char('=') + shown(member.value());
    return QStringLiteral("event {%1}").arg(members.join(QLatin1String(", ")));
}

// Must match, character for character, the line that ReaderFixture::feed() puts together from the
// content length and the reader's error text. The one arg(length) fills both places of %1.
QString eventSkipped(int length)
{
    return QStringLiteral("skipped length %1: event of %1 bytes above the limit of %2 bytes dropped")
        .arg(length)
        .arg(ESL2::maxEventBodySize);
}

// ReaderFixture::feed() recognises a finished stream by this prefix, so the two have to change
// together.
QString streamError(const QString &reason)
{
    return QStringLiteral("error: ") + reason;
}

// A reader over members of its own, as the link gives it its own.
struct ReaderFixture
{
    // These three stand before the reader because its initializer uses them and members are
    // initialised in the order of declaration. The reader fills them in place: the fixture takes
    // headers and body from message after next() returns.
    QByteArray lineBuffer;
    bool readingBody = false;
    ESL2::Message message;
    EslMessageReader reader{lineBuffer, readingBody, message};
    QStringList read;

    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }

    // Reads every message of the bytes; after a stream error nothing more.
    void feed(const char *bytes, int size)
    {
        // A stream cut after the faulty bytes still has pieces to come. Ignoring them makes the
        // list end with one error line wherever the cut falls.
        if (!read.isEmpty() && read.last().startsWith(QLatin1String("error: ")))
            return;
        reader.feed(bytes, size);
        // One piece may complete several messages or none, so next() is called until it asks for
        // bytes or reports an error.
        for (;;) {
            switch (reader.next()) {
            case EslMessageReader::NeedBytes:
                return;
            case EslMessageReader::MessageRead:
                takeMessage();
                break;
            case EslMessageReader::EventSkipped:
                // A failing QVERIFY returns from this function alone, not from the test function
                // that called it; the test is still marked as failed.
                QVERIFY(message.body.isEmpty());
                read += QStringLiteral("skipped length %1: ").arg(message.contentLength) + reader.error();
                break;
            case EslMessageReader::StreamError:
                // Nothing resets the reader here, so the error stays the last item of the list.
                read += streamError(reader.error());
                return;
            }
        }
    }

    void takeMessage()
    {
        // The text comes from the reader's own bodyText(), to be compared with textOf() of the
        // whole body on the expected side.
        read += messageLine(message.type, message.contentLength, message.replyText, message.headers, message.body,
                            reader.bodyText());
        // An event-json message therefore adds two items, the message and then its event. If the
        // body cannot be read as an event, the second item is "event dropped".
        if (message.type == ESL2::EventJson) {
            ESL2::Event event;
            read += reader.readEvent(&event) ? eventRead(event) : QStringLiteral("event dropped");
        }
    }
};

// The stream fed in pieces that end at the given offsets (and at its end).
QStringList readInPieces(const QByteArray &stream, const QVector<int> &ends)
{
    // A new fixture for each run, so no state of an earlier cut reaches the next one.
    ReaderFixture fixture;
    int from = 0;
    // The offsets must ascend and stay within the stream. A cut at 0 or at the very end feeds an
    // empty piece, which must change nothing.
    for (const int end : ends) {
        fixture.feed(stream.constData() + from, end - from);
        from = end;
    }
    // With no offsets this feeds the whole stream at once; with the single offset 5 of 12 bytes it
    // feeds the remaining 7.
    fixture.feed(stream.constData() + from, stream.size() - from);
    return fixture.read;
}

QString firstDifference(const QStringList &read, const QStringList &expected)
{
    // Runs to the longer of the two lists, so a missing or surplus item is reported as "(nothing)"
    // on the side that lacks it.
    for (int i = 0; i < qMax(read.size(), expected.size()); ++i) {
        const QString got = read.value(i, QStringLiteral("(nothing)"));
        const QString wanted = expected.value(i, QStringLiteral("(nothing)"));
        if (got != wanted)
            return QStringLiteral("item %1: read %2, expected %3").arg(i).arg(got, wanted);
    }
    // Empty when the lists agree.
    return QString();
}

// Every cut of a short stream; of a long one, its ends, a stride, and around the line feeds
// of its first and last 4 KB (where its header blocks are).
QVector<int> cutsOf(const QByteArray &stream)
{
    const int size = stream.size();
    // Up to this size each cut is tried, both ends included: a stream of 54 bytes gives 55 cuts.
    if (size <= 4096) {
        QVector<int> all;
        for (int cut = 0; cut <= size; ++cut)
            all += cut;
        return all;
    }
    // The three groups of cuts below overlap, and the set keeps a position from being read twice.
    QSet<int> cuts;
    for (int cut = 0; cut <= 24; ++cut) {
        cuts += cut;
        cuts += size - cut;
    }
    // The product is taken in 64 bits because size * 32 no longer fits an int from 67108864 bytes
    // on. Step 16 cuts in the middle.
    for (int step = 0; step <= 32; ++step)
        cuts += int(qint64(size) * step / 32);
    for (int at = stream.indexOf('\n'); at >= 0; at = stream.indexOf('\n', at + 1)) {
        // Line feeds in the middle of a long stream are passed over: the 300 KB text of
        // mixedUtf8() holds thousands, and each cut reads the whole stream again.
        if (at >= 4096 && at < size - 4096)
            continue;
        // Two bytes to either side put the cut before, inside and after a "\n\n" or "\r\n". qBound
        // keeps it in the stream when the line feed is at an end.
        for (int near = at - 2; near <= at + 2; ++near)
            cuts += qBound(0, near, size);
    }
    // A set has no useful order; sorted, the first failure reported is the lowest failing cut.
    QVector<int> sorted(cuts.begin(), cuts.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QByteArray jsonEvent(const QByteArray &json)
{
    // Content-Length comes first here and second in apiResponse(), so both orders are read. The
    // expected headers in jsonEventRead() have to follow this order.
    return "Content-Length: " + QByteArray::number(json.size()) + "\nContent-Type: text/event-json\n\n" + json;
}

QByteArray apiResponse(const QByteArray &body)
{
    // The length is the number of bytes, so a UTF-8 body counts more than its characters.
    return "Content-Type: api/response\nContent-Length: " + QByteArray::number(body.size()) + "\n\n" + body;
}

// Has no Content-Length, so the message is complete at the blank line, with length 0 and an empty
// body. It also follows other messages in many rows, to show whether the reader found where they
// end.
const QByteArray okReply = "Content-Type: command/reply\nReply-Text: +OK accepted\n\n";

QString okReplyRead()
{
    // The message types are written as numbers in these helpers, so renumbering the enum makes the
    // rows fail.
    return messageRead(3, 0, QStringLiteral("+OK accepted"),
                       {{QStringLiteral("Content-Type"), QStringLiteral("command/reply")},
                        {QStringLiteral("Reply-Text"), QStringLiteral("+OK accepted")}},
                       QByteArray());
}

QString apiResponseRead(const QByteArray &body)
{
    // The reply text is expected empty because the stream has no Reply-Text header; the "+OK" of a
    // body does not count as one.
    return messageRead(3, body.size(), QString(),
                       {{QStringLiteral("Content-Type"), QStringLiteral("api/response")},
                        {QStringLiteral("Content-Length"), QString::number(body.size())}},
                       body);
}

QString jsonEventRead(const QByteArray &json)
{
    return messageRead(6, json.size(), QString(),
                       {{QStringLiteral("Content-Length"), QString::number(json.size())},
                        {QStringLiteral("Content-Type"), QStringLiteral("text/event-json")}},
                       json);
}

// A header block of this many bytes as the reader weighs it (each line, the blank one too,
// costs its bytes, its line feed and 96 for keeping it): a reply with one filler header.
QByteArray headerBlockWeighing(qint64 weight)
{
    const QByteArray head = "Content-Type: command/reply\n";
    const qint64 perLine = 1 + 96;
    const qint64 fillerLine = weight - (head.size() - 1 + perLine) - perLine - perLine;
    // The 10 bytes taken off are "X-Filler: ", leaving 1048248 letters in that example. The weight
    // must be at least 328, or the count turns negative.
    return head + "X-Filler: " + QByteArray(int(fillerLine - 10), 'f') + "\n\n";
}

// Text of every width of UTF-8 character, invalid bytes and line feeds, cut nowhere in
// particular: the pieces of a read split characters everywhere.
QByteArray mixedUtf8(int size)
{
    const QByteArray fragments[] = {
        QByteArray("plain ascii "),
        QStringLiteral("Кириллица ").toUtf8(),
        QStringLiteral("€ ").toUtf8(),
        QStringLiteral("😀 ").toUtf8(),
        QByteArray("\xc3( \xff\xfe "),
        QStringLiteral("\uFEFF").toUtf8(),
        QByteArray("\n"),
    };
    QByteArray bytes;
    // As i * 7 is a multiple of 7, the index is just (i / 5) % 7: each fragment comes five times
    // in a row, then the next, and the cycle starts over after 35 fragments or 250 bytes.
    for (int i = 0; bytes.size() < size; ++i)
        bytes += fragments[(i * 7 + i / 5) % 7];
    // May cut the last character in two, which is as good as any other invalid end: the expected
    // text is decoded from the same bytes.
    bytes.truncate(size);
    return bytes;
}

} // namespace

// Rows pair a stream with what must come of it, and QtTest runs a test function once for each row
// of its _data function.
class EslReaderTest : public QObject
{
    Q_OBJECT

private slots:
    // The warnings of dropped members and events are the link's log, not this test's output.
    void initTestCase()
    {
        // The handler is global to the process and stays for the whole run, so a qDebug() added to
        // a test prints nothing while it is installed.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    }
    void streamReadsTheSameHoweverItIsCut_data();
    void streamReadsTheSameHoweverItIsCut();
    void halfReadMessage_data();
    void halfReadMessage();
    void resetDropsTheRestOfTheStream();
};

// Each row gives the stream and the full list of items in order. A row that ends in an error line
// also demands that nothing after it is read.
void EslReaderTest::streamReadsTheSameHoweverItIsCut_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("reply") << okReply << QStringList{okReplyRead()};
    QTest::newRow("reply with a body") << apiResponse("+OK version\n") << QStringList{apiResponseRead("+OK version\n")};
    {
        // Event-Sequence is a number, not a string, and is missing from the expected event: that
        // member is dropped and the others stay. In the raw literal \n is a JSON escape, which the
        // event holds as a real line feed.
        const QByteArray json =
            QStringLiteral(R"({"Event-Name":"PRESENCE_IN","from":"1000@pbx","Caller-Name":"Иван 😀",)"
                           R"("Event-Sequence":7,"_body":"line\nnext"})")
                .toUtf8();
        QTest::newRow("event") << jsonEvent(json)
                               << QStringList{jsonEventRead(json),
                                              eventRead({{QStringLiteral("Event-Name"), QStringLiteral("PRESENCE_IN")},
                                                         {QStringLiteral("from"), QStringLiteral("1000@pbx")},
                                                         {QStringLiteral("Caller-Name"), QStringLiteral("Иван 😀")},
                                                         {QStringLiteral("_body"), QStringLiteral("line\nnext")}})};
        QTest::newRow("reply, event and reply in one stream")
            << okReply + jsonEvent(json) + apiResponse("two")
            << QStringList{okReplyRead(), jsonEventRead(json),
                           eventRead({{QStringLiteral("Event-Name"), QStringLiteral("PRESENCE_IN")},
                                      {QStringLiteral("from"), QStringLiteral("1000@pbx")},
                                      {QStringLiteral("Caller-Name"), QStringLiteral("Иван 😀")},
                                      {QStringLiteral("_body"), QStringLiteral("line\nnext")}}),
                           apiResponseRead("two")};
    }
    // Valid JSON but an array, not an object: the message itself is still read and only its event
    // is dropped.
    QTest::newRow("event that is not JSON")
        << jsonEvent("[1, 2]") << QStringList{jsonEventRead("[1, 2]"), QStringLiteral("event dropped")};
    QTest::newRow("reply in UTF-8") << apiResponse(QStringLiteral("+OK Привет, мир €😀").toUtf8())
                                    << QStringList{apiResponseRead(QStringLiteral("+OK Привет, мир €😀").toUtf8())};
    // \xd0\x98 is a whole character, И, and the \xff after it becomes U+FFFD. In the body \xd0
    // lacks its second byte; the body keeps its 3 bytes as they came.
    QTest::newRow("invalid UTF-8 in a header and a body")
        << QByteArray("Content-Type: api/response\nX-Name: \xd0\x98\xff\nContent-Length: 3\n\n\xd0\xff!")
        << QStringList{messageRead(3, 3, QString(),
                                   {{QStringLiteral("Content-Type"), QStringLiteral("api/response")},
                                    {QStringLiteral("X-Name"), QStringLiteral("И\uFFFD")},
                                    {QStringLiteral("Content-Length"), QStringLiteral("3")}},
                                   "\xd0\xff!")};

    // The line "X-\0Gone: x" ends before its colon, so it becomes a header named "X-" with an
    // empty value.
    QTest::newRow("zero bytes: a header line ends at one, a body keeps them")
        << literal("Content-Type: command/reply\nReply-Text: +OK\0 hidden\nX-\0Gone: x\n"
                   "Content-Length: 7\n\nab\0cd\0e")
        << QStringList{messageRead(3, 7, QStringLiteral("+OK"),
                                   {{QStringLiteral("Content-Type"), QStringLiteral("command/reply")},
                                    {QStringLiteral("Reply-Text"), QStringLiteral("+OK")},
                                    {QStringLiteral("X-"), QString()},
                                    {QStringLiteral("Content-Length"), QStringLiteral("7")}},
                                   literal("ab\0cd\0e"))};
    // Cut at its zero byte the line is empty, and so it counts as the blank line.
    QTest::newRow("zero byte alone on a line ends the headers")
        << literal("Content-Type: command/reply\n\0\n")
        << QStringList{messageRead(3, 0, QString(), {{QStringLiteral("Content-Type"), QStringLiteral("command/reply")}},
                                   QByteArray())};
    // Only an empty line ends the headers. The line holding a single CR is kept as a header with
    // that name, and the extra \n after it closes the block; the 4 body bytes keep their CR.
    QTest::newRow("carriage returns are trimmed, a CR line is a header")
        << QByteArray("Content-Type: api/response\r\nContent-Length: 4\r\n\r\n\nab\r\n")
        << QStringList{messageRead(3, 4, QString(),
                                   {{QStringLiteral("Content-Type"), QStringLiteral("api/response")},
                                    {QStringLiteral("Content-Length"), QStringLiteral("4")},
                                    {QStringLiteral("\r"), QString()}},
                                   "ab\r\n")};
    // Each line feed closes a header block of its own, which gives two messages of type 0 before
    // the reply.
    QTest::newRow("blank line alone is an empty message")
        << QByteArray("\n\n") + okReply
        << QStringList{messageRead(0, 0, QString(), {}, QByteArray()), messageRead(0, 0, QString(), {}, QByteArray()),
                       okReplyRead()};

    {
        const QByteArray atLimit = headerBlockWeighing(ESL2::maxHeaderBlockSize);
        // What follows the header name still includes the two closing line feeds; trimmed() below
        // removes them.
        const QByteArray filler = atLimit.mid(atLimit.indexOf("X-Filler: ") + 10);
        QTest::newRow("header block at the limit")
            << atLimit + okReply
            << QStringList{messageRead(3, 0, QString(),
                                       {{QStringLiteral("Content-Type"), QStringLiteral("command/reply")},
                                        {QStringLiteral("X-Filler"), QString::fromLatin1(filler.trimmed())}},
                                       QByteArray()),
                           okReplyRead()};
        // One byte more than the row above turns a readable block into an error, and the reply
        // behind it is not read.
        QTest::newRow("header block a byte over the limit")
            << okReply + headerBlockWeighing(ESL2::maxHeaderBlockSize + 1) + okReply
            << QStringList{okReplyRead(), streamError(QStringLiteral("header block longer than 1048576 bytes"))};
        // The limit has to hold for a line still being collected, or a peer that sends no line
        // feed could make the buffer grow without end.
        QTest::newRow("header line over the limit without a line feed")
            << okReply + QByteArray(int(ESL2::maxHeaderBlockSize) + 1, 'x')
            << QStringList{okReplyRead(), streamError(QStringLiteral("header block longer than 1048576 bytes"))};
    }

    {
        // An event of exactly the limit is read; one byte more is read past, and the link reads on.
        const QByteArray head = R"({"Event-Name":"CUSTOM","Big":")";
        // The 2 bytes are the closing "\"}". With 30 bytes of head that leaves the limit minus 32
        // for the value, so the body is exactly as long as the limit.
        const QByteArray atLimit = head + QByteArray(ESL2::maxEventBodySize - head.size() - 2, 'b') + "\"}";
        QTest::newRow("event at the size limit")
            << jsonEvent(atLimit) + okReply
            << QStringList{jsonEventRead(atLimit),
                           eventRead({{QStringLiteral("Event-Name"), QStringLiteral("CUSTOM")},
                                      {QStringLiteral("Big"),
                                       QString(ESL2::maxEventBodySize - head.size() - 2, QLatin1Char('b'))}}),
                           okReplyRead()};
        const QByteArray overLimit = head + QByteArray(ESL2::maxEventBodySize - head.size() - 1, 'b') + "\"}";
        // Skipping is not a stream error: the reader passes over exactly the announced bytes, and
        // the reply behind them is read.
        QTest::newRow("event a byte over the size limit")
            << jsonEvent(overLimit) + okReply << QStringList{eventSkipped(ESL2::maxEventBodySize + 1), okReplyRead()};
        // The same size as the skipped event, but in an api/response, to which the event limit
        // does not apply.
        const QByteArray bigReply(ESL2::maxEventBodySize + 1, 'r');
        QTest::newRow("reply over the event limit is read")
            << apiResponse(bigReply) + okReply << QStringList{apiResponseRead(bigReply), okReplyRead()};
    }

    // The value goes straight after the colon, so a row brings its own blank. The reply in front
    // must be read and the one behind must not.
    const auto withLength = [](const QByteArray &value) {
        return okReply + "Content-Type: api/response\nContent-Length:" + value + "\n\nbody" + okReply;
    };
    QTest::newRow("length of letters") << withLength(
        " abc") << QStringList{okReplyRead(), streamError(QStringLiteral("invalid Content-Length: abc"))};
    QTest::newRow("negative length") << withLength(
        " -4") << QStringList{okReplyRead(), streamError(QStringLiteral("invalid Content-Length: -4"))};
    QTest::newRow("length with a sign") << withLength(
        " +4") << QStringList{okReplyRead(), streamError(QStringLiteral("invalid Content-Length: +4"))};
    // Blanks around the value are trimmed, but one inside it makes the length invalid; it is not
    // read as 4.
    QTest::newRow("length with digits after a blank")
        << withLength(" 4 4") << QStringList{okReplyRead(), streamError(QStringLiteral("invalid Content-Length: 4 4"))};
    QTest::newRow("empty length") << withLength(
        "") << QStringList{okReplyRead(), streamError(QStringLiteral("invalid Content-Length: "))};
    // The value would be 4, so it is the number of digits that is refused here; "0004" in a later
    // row is accepted.
    QTest::newRow("length of 13 digits") << withLength(" 0000000000004")
                                         << QStringList{
                                                okReplyRead(),
                                                streamError(QStringLiteral("invalid Content-Length: 0000000000004"))};
    // One above the limit of 67108864, refused as soon as the headers are read, without waiting
    // for a body.
    QTest::newRow("length above the body limit")
        << withLength(" 67108865")
        << QStringList{okReplyRead(),
                       streamError(QStringLiteral("Content-Length 67108865 above the limit of 67108864 bytes"))};
    // Exactly the limit is valid. With 4 body bytes of 67108864 the message stays unfinished, so
    // neither a message nor an error follows the reply.
    QTest::newRow("length at the body limit is awaited")
        << okReply + "Content-Type: api/response\nContent-Length: 67108864\n\nbody" << QStringList{okReplyRead()};
    QTest::newRow("length with blanks around it")
        << QByteArray("Content-Type: api/response\nContent-Length: \t 0004 \nX-After: 1\n\nbody")
        << QStringList{messageRead(3, 4, QString(),
                                   {{QStringLiteral("Content-Type"), QStringLiteral("api/response")},
                                    {QStringLiteral("Content-Length"), QStringLiteral("0004")},
                                    {QStringLiteral("X-After"), QStringLiteral("1")}},
                                   "body")};

    // Decoded while it arrives: the text is that of the whole body, however it was cut.
    const QByteArray bigText = mixedUtf8(300 * 1024);
    QTest::newRow("big reply in UTF-8") << apiResponse(bigText) + okReply
                                        << QStringList{apiResponseRead(bigText), okReplyRead()};
    QByteArray zeroInside = bigText;
    // The text must end at byte 204800 although decoding may have begun on earlier pieces, while
    // the body keeps its 307200 bytes.
    zeroInside[200 * 1024] = '\0';
    QTest::newRow("big reply with a zero byte") << apiResponse(zeroInside) << QStringList{apiResponseRead(zeroInside)};
}

void EslReaderTest::streamReadsTheSameHoweverItIsCut()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);

    // Read whole first, so a wrong expectation shows without being mistaken for a fault of some
    // cut.
    const QStringList whole = readInPieces(stream, {});
    QVERIFY2(whole == expected, qPrintable(firstDifference(whole, expected)));
    for (const int cut : cutsOf(stream)) {
        const QStringList read = readInPieces(stream, {cut});
        QVERIFY2(read == expected,
                 qPrintable(QStringLiteral("cut at %1: ").arg(cut) + firstDifference(read, expected)));
    }
    // Tiny pieces of a long stream would take minutes under the sanitizer.
    const QVector<int> sizes = stream.size() <= 4096 ? QVector<int>{1, 2, 3, 7, 13, 1000}
                                                     : QVector<int>{7, 1000, 4096, 16385, 65536};
    for (const int size : sizes) {
        QVector<int> ends;
        // Offsets stop short of the end and readInPieces() feeds the rest: 54 bytes in pieces of
        // 13 are cut at 13, 26, 39 and 52, with 2 bytes left. A piece larger than the stream gives
        // no cut.
        for (int end = size; end < stream.size(); end += size)
            ends += end;
        const QStringList read = readInPieces(stream, ends);
        QVERIFY2(read == expected,
                 qPrintable(QStringLiteral("pieces of %1 bytes: ").arg(size) + firstDifference(read, expected)));
    }
}

void EslReaderTest::halfReadMessage_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("partial");

    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("part of a header line") << QByteArray("Content-Ty") << true;
    // The line is complete, but no blank line has ended the block, so the message is still
    // partial.
    QTest::newRow("a header line") << QByteArray("Content-Type: command/reply\n") << true;
    QTest::newRow("a whole reply") << okReply << false;
    // Taking off the 3 body bytes leaves the stream ending right after the blank line, where the
    // reader has switched to waiting for a body.
    QTest::newRow("headers, no body yet") << apiResponse("abc").left(apiResponse("abc").size() - 3) << true;
    QTest::newRow("part of a body") << apiResponse("abc").left(apiResponse("abc").size() - 1) << true;
    // Counts as partial although the body is to be dropped: the rest of its bytes must still be
    // passed over before the next message.
    QTest::newRow("part of a skipped event") << "Content-Type: text/event-json\nContent-Length: "
            + QByteArray::number(ESL2::maxEventBodySize + 1)
            + "\n\n{\"a\":" << true;
    QTest::newRow("two whole messages") << okReply + apiResponse("abc") << false;
}

void EslReaderTest::halfReadMessage()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, partial);

    ReaderFixture fixture;
    fixture.feed(stream);
    // Asked before reset(), which makes the answer false in any state.
    QCOMPARE(fixture.reader.hasPartialMessage(), partial);
    fixture.reader.reset();
    QVERIFY(!fixture.reader.hasPartialMessage());
    // The reader works on these members of the fixture, so reset() must clear them there too. A
    // readingBody left true would take the next header lines for a body.
    QVERIFY(!fixture.readingBody);
    QVERIFY(fixture.lineBuffer.isEmpty());
    QVERIFY(fixture.message.headers.isEmpty());

    // Nothing of the old stream mixes with the next one.
    fixture.read.clear();
    fixture.feed(okReply);
    QCOMPARE(fixture.read, QStringList{okReplyRead()});
}

// A message handler that closes the link resets the reader: the bytes fed but not read yet are
// never read.
void EslReaderTest::resetDropsTheRestOfTheStream()
{
    ReaderFixture fixture;
    const QByteArray stream = okReply + apiResponse("second") + "Content-Type: api/resp";
    // Fed to the reader directly, not through the fixture, whose feed() would read on to the end
    // and leave nothing to drop.
    fixture.reader.feed(stream.constData(), stream.size());
    QCOMPARE(fixture.reader.next(), EslMessageReader::MessageRead);
    QCOMPARE(fixture.message.replyText, QStringLiteral("+OK accepted"));
    fixture.reader.reset();
    // A whole second message and part of a third were still waiting; none of it may come out after
    // reset().
    QCOMPARE(fixture.reader.next(), EslMessageReader::NeedBytes);
    QVERIFY(!fixture.reader.hasPartialMessage());

    // A stream error drops the rest too, until the reader is reset.
    const QByteArray broken = "Content-Length: x\n\n" + okReply;
    fixture.reader.feed(broken.constData(), broken.size());
    QCOMPARE(fixture.reader.next(), EslMessageReader::StreamError);
    // The complete reply behind the faulty header is not read, even though its bytes were fed in
    // the same piece.
    QCOMPARE(fixture.reader.next(), EslMessageReader::NeedBytes);
    fixture.reader.reset();
    // The fixture's list is still empty, as the calls above went past it, so it neither holds an
    // error line that would stop feed() nor any older items.
    fixture.feed(okReply);
    QCOMPARE(fixture.read, QStringList{okReplyRead()});
}

QTEST_GUILESS_MAIN(EslReaderTest)
#include "tst_esl_reader.moc"
