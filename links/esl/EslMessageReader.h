#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "links/esl/ESL2.h"
#include "links/esl/FlatJsonObjectReader.h"
#include "links/esl/Utf8TextAccumulator.h"

// Turns the bytes of an Event Socket stream into complete messages, without a socket: bytes
// are fed in and read one message at a time, so that the caller can stop between two
// messages (a handler that closed the link resets the reader and the rest is never read).
// The message being read lives in the link's own members, which the reader is given; the
// reader keeps what only reading needs (the header block's size, the skipping of an oversized
// event, the decoding of a big reply's text, the recycled event maps).
class EslMessageReader
{
public:
    enum Step {
        // Every byte fed has been read; a message may be half read.
        NeedBytes,
        // message holds a complete message until the next step or reset().
        MessageRead,
        // An event above ESL2::maxEventBodySize was read past: message holds its headers, error()
        // says why it was dropped.
        EventSkipped,
        // The stream cannot be read on (error() says why): reset() before feeding more.
        StreamError
    };

    EslMessageReader(QByteArray &lineBuffer, bool &readingBody, ESL2::Message &message);

    // The bytes are read in place, not copied: they stay valid until next() returns NeedBytes or
    // the reader is reset. What was left unread of earlier bytes is dropped.
    void feed(const char *data, qint64 size);
    Step next();
    QString error() const { return errorText; }
    bool hasPartialMessage() const;
    // Forgets the half-read message, the bytes fed but not read and the recycled maps.
    void reset();
    // The complete message has been handled: cleared for the next one.
    void finishMessage();

    // The body as text, up to its first zero byte; once per message (a big reply's text is
    // decoded while it arrives and handed over here).
    QString bodyText();
    // The string members of a JSON event's body. False, with a warning logged, when the body is
    // not a JSON object or has too many members.
    bool readEvent(ESL2::Event *event);
    // The two halves of readEvent(). The fast reader alone, which has nothing to log: false where
    // it cannot tell. A body it reads is valid UTF-8.
    bool readFlatEvent(ESL2::Event *event);
    // Right after readFlatEvent() returned false, for the same message: the slow path, which
    // decides and logs what it finds.
    bool readNonFlatEvent(ESL2::Event *event);

    static ESL2::MessageType messageTypeOf(const QString &contentType);
    // A "Content-Length" value: a decimal number up to ESL2::maxBodySize, else an error text.
    static qint32 contentLengthOf(const QString &value, QString *error);
    static QString textUpToZero(const QByteArray &bytes);

private:
    Step readBody();
    Step skipBody();
    Step readHeaderLine();
    Step endOfHeaderLine(const char *tail, qint64 tailSize);
    bool addAsciiHeaderLine(const char *line, qint64 size);
    struct RecycledEvent
    {
        ESL2::Event map;
        FlatJsonObjectReader::ValueSlots valueSlots;
    };
    RecycledEvent &nextRecycledEvent();
    void handOut(RecycledEvent &recycled, ESL2::Event *event) const;

    QByteArray &lineBuffer;
    bool &readingBody;
    ESL2::Message &message;

    const char *data = nullptr;
    const char *end = nullptr;
    bool complete = false;
    QString errorText;
    // Bytes of the header block read so far, stored lines weighed with their keeping cost.
    qint64 headerBlockSize = 0;
    // The body of an event above ESL2::maxEventBodySize is counted, not kept.
    bool skippingBody = false;
    qint64 skippedBodyBytes = 0;
    // The text of a big reply's body, decoded while its bytes arrive.
    Utf8TextAccumulator bodyDecoder;
    bool decodingReply = false;
    // The maps of recent events, filled again in place once their receivers have let go of
    // them: a flood of one kind of event then builds and frees no map nodes.
    QVector<RecycledEvent> recycledEvents;
    int nextRecycled = 0;
    // Where and how the last readFlatEvent() ended.
    int flatSlot = 0;
    FlatJsonObjectReader::Result flatResult = FlatJsonObjectReader::NotFlat;
};
