// Framing of the Event Socket stream: header lines, bodies, message kinds, the command
// writer, against the simulator over loopback (split, packed, re-cased and cut writes).

#include <QtTest>

#include "links/esl/ESL2.h"
#include "links/esl/Utf8TextAccumulator.h"
#include "tests/esl/EslTestSupport.h"
#include "tests/fixtures/eslsim/ESL2TestHook.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

// Tests an ESL2 client at two levels: a few cases feed header lines or text straight to its
// parsing and quoting functions, the others run it against a simulated server on loopback. In
// those, a session is opened first, faults and scripted replies are set after that, and a request
// is posted with a sink that keeps the reply text and its context. Signal spies, captured log
// lines and the simulator's record of received commands then show what reached each side. Many
// cases end with one more plain request, because a stream that has lost its step would give it the
// wrong reply. The dump cases share file-level lists, which are cleared before use.
typedef QVector<QPair<QString, QString>> Headers;
// Qt Test stores column values in QVariant, so an enum used with addColumn and QFETCH must be
// declared as a metatype. HeaderCase and CloseMode are such columns below.
Q_DECLARE_METATYPE(ESL2::MessageType)
Q_DECLARE_METATYPE(EslSimulator::HeaderCase)
Q_DECLARE_METATYPE(EslSimulator::CloseMode)

namespace {

// A byte array of a literal, zero bytes included.
template <int N>
QByteArray literal(const char (&text)[N])
{
    // N counts the closing zero of the literal, so N - 1 keeps the text alone. The explicit size
    // matters: built from a bare pointer, the array would end at the first zero byte, and
    // "abc\0def" would lose its last four bytes.
    return QByteArray(text, N - 1);
}

// File-level lists, because the dump writer is a plain function and has no object to keep its
// results in. They outlive a data row, so a test clears the ones it reads before it writes to the
// client.
QList<QByteArray> g_dumpedHeads;
QList<bool> g_dumpedBodiesKnownUtf8;
QList<int> g_linesBeforeDump; // captured log lines when each message's debug line came

// Stands in as the client's dump writer. It keeps the head and the UTF-8 flag and ignores the
// body, which the tests already know since they wrote it.
void keepDumpedHead(const QByteArray &head, const QByteArray &, bool bodyIsUtf8)
{
    // The three lists grow together, so the same index in each belongs to the same message.
    g_dumpedHeads.append(head);
    g_dumpedBodiesKnownUtf8.append(bodyIsUtf8);
    // Records order, not content: 0 here means that nothing had been logged since the capture
    // began when the message was dumped, so a warning found later must have followed the dump.
    g_linesBeforeDump.append(LogCapture::lines().size());
}

} // namespace

// Qt Test runs the private slots as tests and calls the slot named with _data first to get the
// rows. A networked test builds its simulator and session inside the function, so each row starts
// with a new connection and no rules from the row before.
class EslFramingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogCapture::dropDebugOutput(); }
    void headerLine_data();
    void headerLine();
    void laterHeadersOverrideAndClearEmpties();
    void toStringShowsHeadersAndBody();
    void dumpShowsHeadersAsParsed_data();
    void dumpShowsHeadersAsParsed();

    void exchangeSurvivesWriteFaults_data();
    void exchangeSurvivesWriteFaults();
    void rawReplies_data();
    void rawReplies();
    void droppedMessagesKeepTheLink_data();
    void droppedMessagesKeepTheLink();
    void dumpKnowsWhenTheBodyIsUtf8_data();
    void dumpKnowsWhenTheBodyIsUtf8();
    void connectionCutMidMessage_data();
    void connectionCutMidMessage();

    void authenticationIsMaskedAndExact();
    void commandWithInnerBlankLineIsRefused_data();
    void commandWithInnerBlankLineIsRefused();
    void quotedTextMatchesTheDebugStream_data();
    void quotedTextMatchesTheDebugStream();
    void secondCommandWhileOneIsInFlightIsDropped();
    void bracketedIpv6Host();
};

// Each row gives one line and the whole state expected of a fresh message after it. The type
// column holds the enum's number, 0 being Unknown, so a line that sets no type expects 0.
void EslFramingTest::headerLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("contentLength");
    QTest::addColumn<QString>("replyText");
    QTest::addColumn<bool>("protocolError");

    QTest::newRow("command reply") << "Content-Type: command/reply"
                                   << "Content-Type"
                                   << "command/reply" << 3 << 0 << "" << false;
    QTest::newRow("api response is a reply") << "Content-Type: api/response"
                                             << "Content-Type"
                                             << "api/response" << 3 << 0 << "" << false;
    // Names and values are matched without regard to case, yet the stored header keeps the
    // spelling that came in.
    QTest::newRow("name and value in other cases") << "CONTENT-TYPE: Text/Event-JSON"
                                                   << "CONTENT-TYPE"
                                                   << "Text/Event-JSON" << 6 << 0 << "" << false;
    QTest::newRow("auth request") << "content-type: auth/request"
                                  << "content-type"
                                  << "auth/request" << 1 << 0 << "" << false;
    QTest::newRow("disconnect notice") << "Content-Type: text/disconnect-notice"
                                       << "Content-Type"
                                       << "text/disconnect-notice" << 2 << 0 << "" << false;
    QTest::newRow("plain event") << "Content-Type: text/event-plain"
                                 << "Content-Type"
                                 << "text/event-plain" << 4 << 0 << "" << false;
    QTest::newRow("xml event") << "Content-Type: text/event-xml"
                               << "Content-Type"
                               << "text/event-xml" << 5 << 0 << "" << false;
    QTest::newRow("rude rejection") << "Content-Type: TEXT/RUDE-REJECTION"
                                    << "Content-Type"
                                    << "TEXT/RUDE-REJECTION" << 7 << 0 << "" << false;
    QTest::newRow("unlisted type") << "Content-Type: text/html"
                                   << "Content-Type"
                                   << "text/html" << 0 << 0 << "" << false;
    // The type must match as a whole: one extra character after a listed type leaves the message
    // at 0.
    QTest::newRow("prefix of a type") << "Content-Type: command/reply2"
                                      << "Content-Type"
                                      << "command/reply2" << 0 << 0 << "" << false;
    // The value is trimmed but the name is not. "Content-Type " with its blank is therefore a
    // different header, and the type stays 0 although the value is a listed one.
    QTest::newRow("blank before colon") << "Content-Type : command/reply"
                                        << "Content-Type "
                                        << "command/reply" << 0 << 0 << "" << false;
    QTest::newRow("content length") << "Content-Length: 12"
                                    << "Content-Length"
                                    << "12" << 0 << 12 << "" << false;
    QTest::newRow("negative content length") << "Content-Length: -5"
                                             << "Content-Length"
                                             << "-5" << 0 << 0 << "" << true;
    // 99999999999 is above 2147483647, the largest 32-bit int. It must be reported as an error,
    // not wrapped into some smaller length that would put the reader out of step.
    QTest::newRow("content length past 32 bits") << "Content-Length: 99999999999"
                                                 << "Content-Length"
                                                 << "99999999999" << 0 << 0 << "" << true;
    // The cap is 64 * 1024 * 1024 = 67108864 bytes and is itself allowed. This row is one byte
    // above it, and the length stays 0 along with the error.
    QTest::newRow("content length above the body cap") << "Content-Length: 67108865"
                                                       << "Content-Length"
                                                       << "67108865" << 0 << 0 << "" << true;
    QTest::newRow("content length at the body cap") << "Content-Length: 67108864"
                                                    << "Content-Length"
                                                    << "67108864" << 0 << 67108864 << "" << false;
    // Digits alone are accepted. A sign is refused even where the number would be in range, so
    // "+5" is an error and not 5.
    QTest::newRow("content length with plus sign") << "Content-Length: +5"
                                                   << "Content-Length"
                                                   << "+5" << 0 << 0 << "" << true;
    // An empty length is an error, while the empty Reply-Text in the last row is not: a missing
    // length would leave the end of the body unknown.
    QTest::newRow("empty content length") << "Content-Length:"
                                          << "Content-Length"
                                          << "" << 0 << 0 << "" << true;
    QTest::newRow("content length letters") << "Content-Length: abc"
                                            << "Content-Length"
                                            << "abc" << 0 << 0 << "" << true;
    QTest::newRow("content length with sign and digits") << "content-length: 1e3"
                                                         << "content-length"
                                                         << "1e3" << 0 << 0 << "" << true;
    // Blanks, tabs and the carriage return are cut at both ends of the value, and the reply text
    // takes the trimmed form.
    QTest::newRow("reply text trimmed") << "Reply-Text: \t +OK accepted \r"
                                        << "Reply-Text"
                                        << "+OK accepted" << 0 << 0 << "+OK accepted" << false;
    // The first colon ends the name. Later ones belong to the value, so "-ERR a: b:c" stays in one
    // piece.
    QTest::newRow("colons in the value") << "Reply-Text: -ERR a: b:c"
                                         << "Reply-Text"
                                         << "-ERR a: b:c" << 0 << 0 << "-ERR a: b:c" << false;
    // A line without a colon is kept as a name with an empty value and is no protocol error.
    QTest::newRow("no colon") << "NoColonHere"
                              << "NoColonHere"
                              << "" << 0 << 0 << "" << false;
    // Names are not trimmed, so a lone carriage return becomes a header named "\r". It does not
    // count as the empty line that ends the headers, which a raw reply below relies on.
    QTest::newRow("carriage return alone") << "\r"
                                           << "\r"
                                           << "" << 0 << 0 << "" << false;
    QTest::newRow("value not url-decoded") << "Job-Command-Arg: a%20b"
                                           << "Job-Command-Arg"
                                           << "a%20b" << 0 << 0 << "" << false;
    QTest::newRow("empty value") << "Reply-Text:"
                                 << "Reply-Text"
                                 << "" << 0 << 0 << "" << false;
}

// Each row uses a new message, so what it finds comes from this one line.
void EslFramingTest::headerLine()
{
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(int, type);
    QFETCH(int, contentLength);
    QFETCH(QString, replyText);
    QFETCH(bool, protocolError);

    LogCapture log;
    ESL2::Message message;
    message.addHeaderLine(line);
    // Comparing the whole list also proves that one line adds exactly one header.
    QCOMPARE(message.headers, (Headers{{name, value}}));
    QCOMPARE(int(message.type), type);
    QCOMPARE(message.contentLength, contentLength);
    QCOMPARE(message.replyText, replyText);
    QVERIFY(message.body.isEmpty());
    // A length that is not a decimal number up to the body cap makes the stream unusable.
    QCOMPARE(!message.protocolError.isEmpty(), protocolError);
}

// Headers are appended, while the type, length and reply text derived from them follow the last
// line seen.
void EslFramingTest::laterHeadersOverrideAndClearEmpties()
{
    ESL2::Message message;
    message.addHeaderLine(QStringLiteral("Content-Type: api/response"));
    message.addHeaderLine(QStringLiteral("Content-Length: 4"));
    message.addHeaderLine(QStringLiteral("Reply-Text: one"));
    message.addHeaderLine(QStringLiteral("Content-Type: text/event-json"));
    message.addHeaderLine(QStringLiteral("Content-Length: 9"));
    message.addHeaderLine(QStringLiteral("Reply-Text: two"));
    // Six lines give six entries although three names occur twice: the list keeps repeats in
    // order, and nothing is replaced in it.
    QCOMPARE(message.headers.size(), 6);
    QCOMPARE(message.type, ESL2::EventJson);
    QCOMPARE(message.contentLength, 9);
    QCOMPARE(message.replyText, QStringLiteral("two"));

    // The body is set by hand because header lines do not fill it. After that each field checked
    // below holds something that clear() has to remove. A length of 9 left behind would make a
    // reused message wait for a body that does not exist.
    message.body = "abc";
    message.clear();
    QVERIFY(message.headers.isEmpty());
    QCOMPARE(message.type, ESL2::Unknown);
    QCOMPARE(message.contentLength, 0);
    QVERIFY(message.body.isEmpty());
    QVERIFY(message.replyText.isEmpty());
}

void EslFramingTest::toStringShowsHeadersAndBody()
{
    ESL2::Message message;
    message.addHeaderLine(QStringLiteral("Content-Type: api/response"));
    message.addHeaderLine(QStringLiteral("Имя: значение"));
    // The size is given so that the zero byte stays in the body. The expected tail is 4 bytes: the
    // empty line's line feed, then x, zero and y.
    message.body = QByteArray("x\0y", 3);
    QCOMPARE(message.toString(),
             QByteArray("Content-Type: api/response\n") + QStringLiteral("Имя: значение\n").toUtf8()
                 + QByteArray("\nx\0y", 4));
}

// The debug dump shows each header as it was parsed, name, colon, space and trimmed value,
// however the line came.
void EslFramingTest::dumpShowsHeadersAsParsed_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");

    QTest::newRow("usual") << QByteArray("X-Usual: value") << "X-Usual: value";
    QTest::newRow("no blank after the colon") << QByteArray("X-Tight:value") << "X-Tight: value";
    QTest::newRow("blanks around the value") << QByteArray("X-Wide:   value  ") << "X-Wide: value";
    QTest::newRow("tab after the colon") << QByteArray("X-Tab:\tvalue") << "X-Tab: value";
    QTest::newRow("carriage return") << QByteArray("X-Cr: value\r") << "X-Cr: value";
    // An empty value and a blank one are shown alike, with the colon and one space still there at
    // the end of the line.
    QTest::newRow("empty value") << QByteArray("X-Empty:") << "X-Empty: ";
    QTest::newRow("blank value") << QByteArray("X-Blank: ") << "X-Blank: ";
    QTest::newRow("colon in the value") << QByteArray("X-Colon: a: b") << "X-Colon: a: b";
    QTest::newRow("no colon") << QByteArray("NoColon") << "NoColon: ";
    QTest::newRow("non-ascii") << QStringLiteral("Имя: значение").toUtf8() << QStringLiteral("Имя: значение");
    // 0xff cannot occur in UTF-8. Decoding turns it into U+FFFD, and the dump shows that
    // character, not the byte received.
    QTest::newRow("invalid utf-8") << QByteArray("X-Bad: \xff") << QStringLiteral("X-Bad: \uFFFD");
}

// Sends the tested line in two places, after Content-Type and before it, so that its form in the
// dump cannot depend on being the first header.
void EslFramingTest::dumpShowsHeadersAsParsed()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);

    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    // Set after the session is open, so the messages of the login are not collected. The list is
    // cleared next because it may hold heads from an earlier row.
    ESL2::setDumpWriter(keepDumpedHead);
    g_dumpedHeads.clear();
    LogCapture log;
    for (const QByteArray &first : {QByteArray("Content-Type: text/html"), line}) {
        // The other line of the pair: on the first pass the tested line comes second, on the
        // second pass it comes first. X-After follows in both, to show that the line after the
        // tested one is still read as its own header.
        const QByteArray second = first == line ? QByteArray("Content-Type: text/html") : line;
        simulator.writeRaw(first + "\n" + second + "\nX-After: 1\n\n");
    }
    QTRY_COMPARE(g_dumpedHeads.size(), 2);
    // The writer is global to ESL2, so it is taken out again before later tests run.
    ESL2::setDumpWriter(nullptr);
    const QString lines = shown + QStringLiteral("\n");
    // A dumped head is the prefix line, the headers in order of arrival and an empty line. Both
    // comparisons cover the full text, so an extra or missing blank fails.
    QCOMPARE(QString::fromUtf8(g_dumpedHeads.at(0)),
             QStringLiteral("ESL2: message received:\nContent-Type: text/html\n") + lines
                 + QStringLiteral("X-After: 1\n\n"));
    QCOMPARE(QString::fromUtf8(g_dumpedHeads.at(1)),
             QStringLiteral("ESL2: message received:\n") + lines
                 + QStringLiteral("Content-Type: text/html\nX-After: 1\n\n"));
}

// One scripted exchange (an event between command and reply, a reply with a UTF-8 body,
// an event after it) must come through whatever the shape of the server's writes.
void EslFramingTest::exchangeSurvivesWriteFaults_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("packed");
    QTest::addColumn<EslSimulator::HeaderCase>("headerCase");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<bool>("formattedJson");
    QTest::addColumn<int>("stallMs");

    // A chunk size of 0 goes with unsplit writes. The later rows change one property or combine
    // several, since a client may cope with split writes and with reversed headers but not with
    // both.
    QTest::newRow("plain writes") << 0 << 0 << false << EslSimulator::HeaderCaseAsIs << false << false << 0;
    // The hardest split: each header name, each line end and each two-byte letter of the UTF-8
    // text arrives in pieces.
    QTest::newRow("one byte per write") << 1 << 1 << false << EslSimulator::HeaderCaseAsIs << false << false << 0;
    QTest::newRow("seven bytes per write") << 7 << 1 << false << EslSimulator::HeaderCaseAsIs << false << false << 0;
    QTest::newRow("packed writes") << 0 << 0 << true << EslSimulator::HeaderCaseAsIs << false << false << 0;
    QTest::newRow("lower-case headers") << 0 << 0 << false << EslSimulator::HeaderCaseLower << false << false << 0;
    QTest::newRow("upper-case headers") << 0 << 0 << true << EslSimulator::HeaderCaseUpper << false << false << 0;
    QTest::newRow("reversed header order") << 0 << 0 << false << EslSimulator::HeaderCaseAsIs << true << false << 0;
    // Formatted JSON puts line feeds inside the event body. With chunks of 3 bytes and the header
    // order reversed, the reader has to rely on the length and not on line ends.
    QTest::newRow("multi-line json") << 3 << 0 << false << EslSimulator::HeaderCaseLower << true << true << 0;
    QTest::newRow("stalled server") << 0 << 0 << true << EslSimulator::HeaderCaseAsIs << false << false << 150;
}

void EslFramingTest::exchangeSurvivesWriteFaults()
{
    QFETCH(int, chunkSize);
    QFETCH(int, gapMs);
    QFETCH(bool, packed);
    QFETCH(EslSimulator::HeaderCase, headerCase);
    QFETCH(bool, reversed);
    QFETCH(bool, formattedJson);
    QFETCH(int, stallMs);

    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    // Slow writes take longer than the short test timeout; this case is not about timers.
    ESL2TestHook::setIntervals(&session.esl, 20000, kReconnectMs, kConnectedDelayMs);

    // The output has an empty line in the middle and letters of two bytes each: the last word on
    // its second line is 9 characters but 18 bytes. A reader that stopped at the empty line or
    // counted characters would leave part of the body to be read as headers.
    const QString output = QStringLiteral("userid|context|domain\n2001|default|Диспетчер\n\n+OK\n");
    EslSimulator::Event before =
        EslSimulator::makeCustom(QStringLiteral("conference::maintenance"),
                                 {{QStringLiteral("Action"), QStringLiteral("add-member")},
                                  {QStringLiteral("Conference-Name"), QStringLiteral("Совещание \"1\"")}});
    before.standardHeaders = false;
    // The event's own body looks like the start of a reply. It must come back unchanged under
    // "_body" and must not complete the request that is waiting at that moment.
    before.body = QStringLiteral("body\n\nContent-Type: command/reply\n\n");
    EslSimulator::Event after =
        EslSimulator::makeEvent(QStringLiteral("PRESENCE_IN"), {{QStringLiteral("from"), QStringLiteral("2001@x")}});
    after.standardHeaders = false;
    EslSimulator::Rule rule;
    rule.pattern = QStringLiteral("^api list_users$");
    rule.output = output;
    // This event arrives after the command was sent and before its reply, so the client has to
    // deliver it and go on waiting.
    rule.eventsBeforeReply = {before};
    rule.eventsAfterReply = {after};
    simulator.addRule(rule);

    // The faults are switched on after the login, so a failure here points at the exchange and not
    // at the opening of the session.
    simulator.setWriteChunkSize(chunkSize, gapMs);
    simulator.setPacking(packed);
    simulator.setHeaderCase(headerCase);
    simulator.setHeaderOrderReversed(reversed);
    simulator.setJsonStyle(formattedJson ? EslSimulator::JsonFormatted : EslSimulator::JsonCompact);
    if (stallMs > 0)
        simulator.stall(stallMs);

    QSignalSpy conferenceSpy(&session.esl, &ESL2::conferenceEvent);
    QSignalSpy presenceSpy(&session.esl, &ESL2::presence);
    QSignalSpy eventSpy(&session.esl, &ESL2::event);
    ReplySink sink;
    LogCapture log;
    session.esl.postRequest(QStringLiteral("api list_users\n\n"), &sink, "userListReceived", 42);
    // The presence event is the last message of the exchange, so waiting for it covers all that
    // came before. The long limit is for the rows that write a byte or a few at a time with a
    // pause between them.
    QTRY_COMPARE_WITH_TIMEOUT(presenceSpy.count(), 1, 10000);
    QTRY_COMPARE(sink.replies.size(), 1);

    QCOMPARE(sink.replies.first().text, output);
    // The context given to postRequest comes back with the reply, which is how a receiver tells
    // its requests apart.
    QCOMPARE(sink.replies.first().context, QVariant(42));
    // Both events also pass through the general signal, besides the one for their own kind.
    QCOMPARE(eventSpy.count(), 2);
    QCOMPARE(conferenceSpy.count(), 1);
    const ESL2::Event conference = conferenceSpy.first().first().value<ESL2::Event>();
    QCOMPARE(conference.value(QStringLiteral("Event-Name")), QStringLiteral("CUSTOM"));
    QCOMPARE(conference.value(QStringLiteral("Event-Subclass")), QStringLiteral("conference::maintenance"));
    QCOMPARE(conference.value(QStringLiteral("Conference-Name")), QStringLiteral("Совещание \"1\""));
    QCOMPARE(conference.value(QStringLiteral("_body")), before.body);
    QCOMPARE(presenceSpy.first().first().value<ESL2::Event>().value(QStringLiteral("from")), QStringLiteral("2001@x"));
    // A reader out of step would still find something to complain about, so a correct result with
    // a warning counts as a failure too.
    const QStringList warnings = LogCapture::lines().filter(QStringLiteral("WARNING"));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('|'))));
}

// Replies written byte for byte: the reply text the caller gets, and the stream must stay
// in step (the next request still gets its own reply).
void EslFramingTest::rawReplies_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("warning");

    // The length is 7 bytes for "first" and its two line feeds, 28 for the sham type line and 22
    // for the sham reply text with its empty line: 57. The sham block is thus all body, and none
    // of it may be read as a message.
    QTest::newRow("sham header block in the body")
        << QByteArray("Content-Type: api/response\nContent-Length: 57\n\n"
                      "first\n\nContent-Type: command/reply\nReply-Text: +OK sham\n\n")
        << "first\n\nContent-Type: command/reply\nReply-Text: +OK sham\n\n"
        << "";
    // All 7 bytes are consumed from the stream, but the text handed to the caller ends at the zero
    // byte.
    QTest::newRow("zero byte in the body")
        << literal("Content-Type: api/response\nContent-Length: 7\n\nabc\0def") << "abc"
        << "";
    // The line with the carriage return is stored as a header. The bare line feed after it ends
    // the headers, and the 3 bytes of the body start there.
    QTest::newRow("carriage return line is a header")
        << QByteArray("Content-Type: api/response\nContent-Length: 3\n\r\n\nabc") << "abc"
        << "";
    // Trimming makes "4\r" a valid length. The headers still end with a bare line feed here, not
    // with a carriage return and line feed.
    QTest::newRow("crlf line ends") << QByteArray("Content-Type: api/response\r\nContent-Length: 4\r\n\nabcd") << "abcd"
                                    << "";
    QTest::newRow("reply text without body")
        << QByteArray("Content-Type: command/reply\nReply-Text: +OK done\n\n") << "+OK done"
        << "";
    QTest::newRow("body wins over reply text")
        << QByteArray("Content-Type: command/reply\nReply-Text: +OK text\nContent-Length: 4\n\nbody") << "body"
        << "";
    // The two zero bytes are read as a body, but its text is cut at the first one and is empty, so
    // the reply text is used as if there were no body.
    QTest::newRow("body of zero bytes gives reply text")
        << literal("Content-Type: command/reply\nReply-Text: +OK text\nContent-Length: 2\n\n\0\0") << "+OK text"
        << "";
    // With neither text nor body the caller still gets a reply, an empty one, and the next request
    // can go out.
    QTest::newRow("no reply text no body") << QByteArray("Content-Type: command/reply\n\n") << ""
                                           << "";
    QTest::newRow("upper-case names and values")
        << QByteArray("CONTENT-LENGTH: 2\nCONTENT-TYPE: API/RESPONSE\n\nok") << "ok"
        << "";
    QTest::newRow("zero byte in a header line")
        << literal("Content-Type: command/reply\nReply-Text: +OK cut\0 off\n\n") << "+OK cut"
        << "";
    // Vertical tab and form feed count as blanks too, since trimming follows Unicode white space.
    QTest::newRow("value padded with tabs and spaces")
        << QByteArray("Content-Type:\t command/reply \nReply-Text:  \t+OK padded\x0b\x0c \r\n\n") << "+OK padded"
        << "";
    QTest::newRow("colon inside the value")
        << QByteArray("Content-Type: command/reply\nReply-Text: +OK a: b\n\n") << "+OK a: b"
        << "";
    // The no-break space at the end is two bytes in UTF-8 and is trimmed as well, which shows that
    // trimming works on decoded text and not on bytes.
    QTest::newRow("utf-8 reply text") << (QByteArray("Content-Type: command/reply\nReply-Text: +OK ")
                                          + QStringLiteral("Привет\u00a0").toUtf8() + "\n\n")
                                      << "+OK Привет"
                                      << "";
    // Six letters of two bytes each make 12. Taken as characters, the length would make the reader
    // wait for bytes that never come.
    QTest::newRow("utf-8 body length in bytes")
        << (QByteArray("Content-Type: api/response\nContent-Length: 12\n\n") + QStringLiteral("Привет").toUtf8())
        << "Привет"
        << "";
}

// Posts two requests in a row, the first answered with the raw bytes and the second by the
// simulator's usual version text.
void EslFramingTest::rawReplies()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, reply);
    QFETCH(QString, warning);

    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    simulator.onRaw(QStringLiteral("^api test$"), raw);
    // Five-byte writes put breaks inside names, values and bodies, so no row passes merely because
    // its message came in one read.
    simulator.setWriteChunkSize(5, 0);

    LogCapture log;
    ReplySink sink;
    session.esl.postRequest(QStringLiteral("api test\n\n"), &sink, "userListReceived", 1);
    // Posted without waiting for the first reply. If the raw message left bytes unread, or took
    // too many, this request would get a wrong reply or none.
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 2);
    QTRY_COMPARE(sink.replies.size(), 2);
    QCOMPARE(sink.replies.at(0).text, reply);
    QVERIFY(sink.replies.at(1).text.startsWith(QLatin1String("FreeSWITCH Version")));
    QCOMPARE(LogCapture::count(QStringLiteral("unexpected command reply")), 0);
    if (!warning.isEmpty())
        QCOMPARE(LogCapture::count(warning), 1);
}

// Messages the client does not handle: a warning, and the link carries on.
void EslFramingTest::droppedMessagesKeepTheLink_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("warning");

    QTest::newRow("unlisted content type") << QByteArray("Content-Type: text/html\nContent-Length: 3\n\nabc")
                                           << "ESL2::processMessage(): unknown message type";
    QTest::newRow("no content type") << QByteArray("X-Header: 1\n\n") << "ESL2::processMessage(): unknown message type";
    // The parser knows this type and gives it a number of its own, but the message is handled like
    // an unknown one: a warning, and the connection stays up.
    QTest::newRow("disconnect notice") << QByteArray("Content-Type: text/disconnect-notice\nContent-Length: 3\n\nbye")
                                       << "ESL2::processMessage(): unknown message type";
    // No command is waiting when this arrives, so there is no receiver for it.
    QTest::newRow("unexpected reply") << QByteArray("Content-Type: command/reply\nReply-Text: +OK\n\n")
                                      << "ESL2::processMessage(): unexpected command reply received";
    // The length comes before the type here, and "Event-Name: RELOADXML" is 12 + 9 = 21 bytes. The
    // body has to be consumed even though its format is refused, or its text would be read as the
    // next headers.
    QTest::newRow("plain event") << QByteArray("Content-Length: 21\nContent-Type: text/event-plain\n\n"
                                               "Event-Name: RELOADXML")
                                 << "ESL2: Plain event format not supported";
    QTest::newRow("xml event") << QByteArray("Content-Length: 7\nContent-Type: text/event-xml\n\n<event>")
                               << "ESL2: XML event format not supported";
    QTest::newRow("json array") << QByteArray("Content-Length: 5\nContent-Type: text/event-json\n\n[1,2]")
                                << "ESL2: JSON event received is not a valid JSON object";
    // The 8 bytes are all there but the closing brace is not, so the message is complete as
    // framing and fails as JSON.
    QTest::newRow("broken json") << QByteArray("Content-Length: 8\nContent-Type: text/event-json\n\n{\"a\":\"b\"")
                                 << "ESL2: JSON event received is not a valid JSON object";
}

void EslFramingTest::droppedMessagesKeepTheLink()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, warning);

    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    QSignalSpy eventSpy(&session.esl, &ESL2::event);

    LogCapture log;
    simulator.writeRaw(raw);
    // The warning must be seen before the request is posted. Otherwise the stray reply of one row
    // could arrive while the request waits and be taken as its answer.
    QTRY_COMPARE(LogCapture::count(warning), 1);
    ReplySink sink;
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 0);
    QTRY_COMPARE(sink.replies.size(), 1);
    QVERIFY(sink.replies.first().text.startsWith(QLatin1String("FreeSWITCH Version")));
    QCOMPARE(eventSpy.count(), 0);
    // The spy belongs to the session, and a count of 0 shows that the version reply came over the
    // same connection, not over a new one.
    QCOMPARE(session.disconnectedSpy.count(), 0);
}

// A JSON event that the fast reader took is valid UTF-8: its debug line is written without
// checking the body again. Anything else is checked as ever, and what is said of a refused
// message follows its debug line.
void EslFramingTest::dumpKnowsWhenTheBodyIsUtf8_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("knownUtf8");
    QTest::addColumn<QString>("warning"); // logged after the debug line

    const QByteArray json("text/event-json");
    // An object whose members are all strings is taken by the fast reader, non-ASCII names
    // included.
    QTest::newRow("flat event") << QByteArray("{\"Event-Name\":\"RELOADXML\",\"Имя\":\"Пост\"}") << json << true
                                << QString();
    QTest::newRow("escaped text") << QByteArray("{\"Event-Name\":\"RELOADXML\",\"x\":\"a\\u00e9\"}") << json << true
                                  << QString();
    // Plain ASCII, and so valid UTF-8, but the number sends it past the fast reader. False means
    // that validity is not known yet, not that the body is invalid.
    QTest::newRow("number member") << QByteArray("{\"Event-Name\":\"RELOADXML\",\"n\":1}") << json << false
                                   << QString();
    // The flag is false and the event is still delivered: a bad byte does not refuse the message,
    // and no warning is expected.
    QTest::newRow("invalid utf-8") << QByteArray("{\"Event-Name\":\"RELOADXML\",\"x\":\"\xff\"}") << json << false
                                   << QString();
    QTest::newRow("not an object") << QByteArray("[1,2]") << json << false
                                   << "ESL2: JSON event received is not a valid JSON object";
    QTest::newRow("plain event") << QByteArray("Event-Name: RELOADXML") << QByteArray("text/event-plain") << false
                                 << "ESL2: Plain event format not supported";
}

void EslFramingTest::dumpKnowsWhenTheBodyIsUtf8()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, knownUtf8);
    QFETCH(QString, warning);

    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    QSignalSpy eventSpy(&session.esl, &ESL2::event);
    ESL2::setDumpWriter(keepDumpedHead);
    g_dumpedHeads.clear();
    g_dumpedBodiesKnownUtf8.clear();
    g_linesBeforeDump.clear();
    LogCapture log;
    // The length is taken from the byte array, so bodies with Cyrillic text get their size in
    // bytes.
    simulator.writeRaw("Content-Length: " + QByteArray::number(body.size()) + "\nContent-Type: " + contentType + "\n\n"
                       + body);
    QTRY_COMPARE(g_dumpedHeads.size(), 1);
    ESL2::setDumpWriter(nullptr);
    QCOMPARE(g_dumpedBodiesKnownUtf8.first(), knownUtf8);
    // An implication: where the flag claims valid UTF-8, the body is checked to be so. Where it is
    // false, nothing is asked of the body.
    QVERIFY(!knownUtf8 || Utf8TextAccumulator::isUtf8(body));
    // Read once either way: the event reaches its receivers unless it is refused.
    QTRY_COMPARE(eventSpy.count(), contentType == "text/event-json" && body.startsWith('{') ? 1 : 0);
    if (!warning.isEmpty()) {
        // No line had been captured when the dump came, and the warning was logged once, so the
        // warning followed the dump.
        QCOMPARE(g_linesBeforeDump.first(), 0);
        QCOMPARE(LogCapture::count(warning), 1);
    }
}

// The server goes away in the middle of a reply: the caller gets an empty reply, the link
// is reset, and the next connection starts with a clean reading state.
void EslFramingTest::connectionCutMidMessage_data()
{
    QTest::addColumn<int>("bytesKept");
    QTest::addColumn<EslSimulator::CloseMode>("mode");

    // A head with just the type and a length of 200 takes 27 + 20 + 1 = 48 bytes. Keeping 20 bytes
    // then cuts inside the first line, and keeping 60 leaves 12 bytes of the body.
    QTest::newRow("FIN inside the headers") << 20 << EslSimulator::CloseWithFin;
    QTest::newRow("FIN inside the body") << 60 << EslSimulator::CloseWithFin;
    QTest::newRow("RST inside the headers") << 20 << EslSimulator::CloseWithReset;
    QTest::newRow("RST inside the body") << 60 << EslSimulator::CloseWithReset;
}

void EslFramingTest::connectionCutMidMessage()
{
    QFETCH(int, bytesKept);
    QFETCH(EslSimulator::CloseMode, mode);

    EslSimulator simulator;
    QVERIFY(simulator.listen());
    // The output is long enough for a cut at 60 bytes to leave most of it unsent.
    simulator.onCommand(QStringLiteral("^api long$"), QString(200, QLatin1Char('x')));
    EslSession session(&simulator);
    QVERIFY(session.open());
    QSignalSpy errorSpy(&session.esl, &ESL2::connectError);

    ReplySink sink;
    // Armed after the login, so the next message the server writes is the reply to the request
    // below.
    simulator.closeMidNextMessage(bytesKept, mode);
    session.esl.postRequest(QStringLiteral("api long\n\n"), &sink, "userListReceived", 7);
    QTRY_COMPARE(sink.replies.size(), 1);
    // A lost connection does not leave the caller waiting: it gets an empty text with its own
    // context. Receivers must therefore be ready for an empty reply.
    QCOMPARE(sink.replies.first().text, QString());
    QCOMPARE(sink.replies.first().context, QVariant(7));
    // One cut gives one error and one disconnect. A second signal would mean that the same loss
    // was handled twice.
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(session.disconnectedSpy.count(), 1);
    QCOMPARE(session.disconnectedSpy.first().first().toString(), QStringLiteral("reconnect requested"));

    // The count includes the connection made by open(), so 2 means that the client connected again
    // by itself.
    QTRY_COMPARE_WITH_TIMEOUT(session.connectedSpy.count(), 2, 3000);
    QCOMPARE(simulator.acceptedConnections(), 2);
    // The same request on the new connection must bring all 200 characters. Bytes or a length kept
    // from the cut message would spoil this reply.
    session.esl.postRequest(QStringLiteral("api long\n\n"), &sink, "userListReceived", 8);
    QTRY_COMPARE(sink.replies.size(), 2);
    QCOMPARE(sink.replies.at(1).text, QString(200, QLatin1Char('x')));
}

void EslFramingTest::authenticationIsMaskedAndExact()
{
    const QString password = QStringLiteral("Pa55-secret");
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    simulator.setPassword(password);
    // The capture starts before the session opens, because the line that logs the password command
    // is written during the login.
    LogCapture log;
    EslSession session(&simulator, password);
    QVERIFY(session.open());

    const QList<EslSimulator::ReceivedCommand> received = simulator.received();
    // Checked first, since at() must not be called with an index past the end of the list.
    QVERIFY(received.size() >= 2);
    QCOMPARE(received.at(0).bytes, QByteArray("auth Pa55-secret\n\n"));
    // The subscription goes out right after the login. CUSTOM has to come last among the event
    // names, as FreeSWITCH takes the words after it as subclasses.
    QCOMPARE(received.at(1).bytes,
             QByteArray("event json PRESENCE_IN RELOADXML BACKGROUND_JOB MODULE_LOAD CUSTOM sofia::register "
                        "sofia::expire sofia::unregister conference::maintenance alert::notify\n\n"));
    // Ten asterisks stand for a password of eleven characters, so the mask does not follow its
    // length. The line feeds appear escaped, as quoted debug text shows them.
    QCOMPARE(LogCapture::count(QStringLiteral("ESL2: sending request: \"auth **********\\n\\n\"")), 1);
    QCOMPARE(LogCapture::count(password), 0);
}

void EslFramingTest::commandWithInnerBlankLineIsRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("refused");
    // An empty line ends a command in this protocol, so the server would read this as two commands
    // and run "exit" as well.
    QTest::newRow("blank line inside") << "api version\n\nexit\n\n" << true;
    QTest::newRow("blank line with carriage return") << "api version\n\r\nexit\n\n" << true;
    QTest::newRow("crlf blank line") << "api version\r\n\r\nexit\n\n" << true;
    // The first two line feeds already end the command, and the third would be an empty line left
    // over in front of the next one.
    QTest::newRow("one line feed too many") << "api version\n\n\n" << true;
    // An empty line at the very end is the normal end of a command, with or without carriage
    // returns. It is refused when something follows it.
    QTest::newRow("crlf blank line at the end") << "api version\r\n\r\n" << false;
    QTest::newRow("carriage returns in the end") << "api version\n\r\r\n" << false;
}

void EslFramingTest::commandWithInnerBlankLineIsRefused()
{
    QFETCH(QString, command);
    QFETCH(bool, refused);
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    // The login has already sent commands. The count lets mid(before) below look just at what this
    // test sent.
    const int before = simulator.received().size();

    LogCapture log;
    ReplySink sink;
    session.esl.postRequest(command, &sink, "userListReceived", 5);
    // Shows that a refused command does not block the queue: this one must be sent and answered in
    // either case.
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 6);
    QTRY_COMPARE(sink.replies.size(), 2);
    // Refusal is reported to the caller as an empty reply with its context, so it looks the same
    // as a connection lost while waiting.
    QCOMPARE(sink.replies.at(0).text.isEmpty(), refused);
    QCOMPARE(sink.replies.at(0).context, QVariant(5));
    QVERIFY(sink.replies.at(1).text.startsWith(QLatin1String("FreeSWITCH Version")));
    // Both commands start with the same line, so the number of entries tells the cases apart: one
    // if the first was refused, two if it went out.
    const QStringList sent = refused ? QStringList{QStringLiteral("api version")}
                                     : QStringList{QStringLiteral("api version"), QStringLiteral("api version")};
    QCOMPARE(simulator.receivedFirstLines().mid(before), sent);
    QCOMPARE(LogCapture::count(QStringLiteral("CRITICAL: ESL2::send_request()")), refused ? 1 : 0);
}

// The debug line of a command or event shows its text as the framework's debug stream would.
void EslFramingTest::quotedTextMatchesTheDebugStream_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("plain") << "2001@192.0.2.1";
    QTest::newRow("command") << "api user_data 2001@x attr groups\n\n";
    QTest::newRow("carriage return and tab") << "a\r\n\tb";
    QTest::newRow("quote and backslash") << "say \"a\\b\"";
    QTest::newRow("cyrillic") << QStringLiteral("Пост 2001");
    QTest::newRow("control character") << QString::fromLatin1("a\x01b");
    QTest::newRow("delete character") << QString::fromLatin1("a\x7f");
    QTest::newRow("latin-1 letter") << QString::fromLatin1("caf\xe9");
    // Escaped characters and a non-ASCII letter in one string, so a shortcut for either kind alone
    // does not cover it.
    QTest::newRow("latin-1 letter after an escape") << QString::fromLatin1("a\n\"caf\xe9");
}

// The expected text comes from QDebug itself and not from a written constant, so the test holds
// for the Qt it is built with.
void EslFramingTest::quotedTextMatchesTheDebugStream()
{
    QFETCH(QString, text);
    QString expected;
    // nospace() leaves out the blank that QDebug puts after an item, which quotedForDebug() does
    // not add.
    QDebug(&expected).nospace() << text;
    QCOMPARE(ESL2::quotedForDebug(text), expected);
}

// A second auth/request while a command waits for its reply: the writer refuses the
// password command and leaves the socket untouched.
void EslFramingTest::secondCommandWhileOneIsInFlightIsDropped()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    // The reply is held back for 200 ms, which keeps the command waiting while the server's
    // auth/request is written.
    simulator.onCommand(QStringLiteral("^api slow$"), QStringLiteral("done"), 200);
    EslSession session(&simulator);
    QVERIFY(session.open());
    const int before = simulator.received().size();

    LogCapture log;
    ReplySink sink;
    session.esl.postRequest(QStringLiteral("api slow\n\n"), &sink, "userListReceived", 0);
    // Waits until the server has the command. Without this the auth/request could arrive before
    // the command was sent, and there would be nothing in flight to protect.
    QVERIFY(simulator.waitForCommand(QStringLiteral("^api slow$")));
    simulator.writeRaw("Content-Type: auth/request\n\n");
    QTRY_COMPARE(sink.replies.size(), 1);
    // The waiting command still gets its own reply: the refused password command neither takes its
    // place nor ends it.
    QCOMPARE(sink.replies.first().text, QStringLiteral("done"));
    QCOMPARE(LogCapture::count(
                 QStringLiteral("CRITICAL: ESL2::send_request(): error: another request awaiting for response")),
             1);
    // No "auth" line follows the slow command, so the refusal happened before anything was written
    // to the socket.
    QCOMPARE(simulator.receivedFirstLines().mid(before), QStringList{QStringLiteral("api slow")});
}

// Uses a bare ESL2 and not a session, because the host text itself is under test.
void EslFramingTest::bracketedIpv6Host()
{
    EslSimulator simulator;
    if (!simulator.listen(QHostAddress::LocalHostIPv6))
        QSKIP("no IPv6 loopback here");
    ESL2 esl;
    QSignalSpy connectedSpy(&esl, &ESL2::connected);
    // The brackets are the usual way to write an IPv6 address beside a port and are not part of
    // the address. The client has to take them off before it connects.
    emit esl.sigConnect(QStringLiteral("[::1]"), simulator.port(), QStringLiteral("ClueCon"));
    QTRY_COMPARE(connectedSpy.count(), 1);
}

// Sockets, timers and the QTRY macros need an event loop. This main gives a QCoreApplication, so
// the test runs without a display.
QTEST_GUILESS_MAIN(EslFramingTest)
#include "tst_esl_framing.moc"
