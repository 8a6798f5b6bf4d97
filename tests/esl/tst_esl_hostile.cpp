// A hostile or broken Event Socket server: endless header lines, endless headers, a huge
// declared body, bad Content-Length values, silence after authentication. Each case must
// leave the process alive, its memory back near idle, and the link authenticated again.

#include <cstdio>

#include <QtTest>

#include "links/esl/ESL2.h"
#include "tests/esl/EslTestSupport.h"
#include "tests/fixtures/eslsim/ESL2TestHook.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

namespace {

enum Fault { EndlessHeaderLine, EndlessHeaders, HugeDeclaredBody, BadContentLength, SilenceAfterAuth };

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak for VmHWM.
void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestEslHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogCapture::dropDebugOutput(); }
    void hostileServerCannotHurtTheConsole_data();
    void hostileServerCannotHurtTheConsole();
    void bigRealReplyIsStillRead();
    void deadLinkThatRecoversKeepsItsConnection();
};

void TestEslHostile::hostileServerCannotHurtTheConsole_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<QString>("logged");

    QTest::newRow("endless header line") << EndlessHeaderLine << QByteArray()
                                         << "ESL2: protocol error, link reset: header block longer than";
    QTest::newRow("endless headers") << EndlessHeaders << QByteArray()
                                     << "ESL2: protocol error, link reset: header block longer than";
    QTest::newRow("huge declared body") << HugeDeclaredBody << QByteArray()
                                        << "ESL2: protocol error, link reset: Content-Length 2147483647 above";
    QTest::newRow("Content-Length abc") << BadContentLength << QByteArray("abc")
                                        << "ESL2: protocol error, link reset: invalid Content-Length: abc";
    QTest::newRow("Content-Length -5") << BadContentLength << QByteArray("-5")
                                       << "ESL2: protocol error, link reset: invalid Content-Length: -5";
    QTest::newRow("Content-Length 99999999999")
        << BadContentLength << QByteArray("99999999999")
        << "ESL2: protocol error, link reset: Content-Length 99999999999 above";
    QTest::newRow("silence after authentication") << SilenceAfterAuth << QByteArray()
                                                  << "ESL connection still dead after";
}

void TestEslHostile::hostileServerCannotHurtTheConsole()
{
    QFETCH(Fault, fault);
    QFETCH(QByteArray, contentLength);
    QFETCH(QString, logged);

    EslSimulator simulator;
    QVERIFY(simulator.listen(QHostAddress(QStringLiteral("127.0.21.1"))));
    EslSession session(&simulator);
    ESL2TestHook::setDeadLinkResetMs(&session.esl, 600);
    QVERIFY(session.open());
    QTest::qWait(50);
    const qint64 idleKb = statusKb("VmRSS:");
    resetPeak();

    LogCapture log;
    ReplySink inFlight;
    QElapsedTimer clock;
    clock.start();
    switch (fault) {
    case EndlessHeaderLine: simulator.startHostileStream(EslSimulator::EndlessHeaderLine); break;
    case EndlessHeaders: simulator.startHostileStream(EslSimulator::EndlessHeaders); break;
    case HugeDeclaredBody: simulator.startHostileStream(EslSimulator::HugeDeclaredBody); break;
    case BadContentLength: simulator.sendBadContentLength(contentLength); break;
    case SilenceAfterAuth: simulator.silenceAuthenticatedClients(); break;
    }
    // A request waits meanwhile (it goes out after the hostile bytes have begun).
    QTest::qWait(20);
    session.esl.postRequest(QStringLiteral("api version\n\n"), &inFlight, "userListReceived", 7);

    // The link is reset: the waiting request gets its empty reply, then a new connection
    // authenticates.
    QTRY_COMPARE_WITH_TIMEOUT(session.disconnectedSpy.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(inFlight.replies.size(), 1, 5000);
    QCOMPARE(inFlight.replies.at(0).text, QString());
    QCOMPARE(inFlight.replies.at(0).context, QVariant(7));
    QTRY_COMPARE_WITH_TIMEOUT(session.connectedSpy.count(), 2, 10000);
    const qint64 recoveredMs = clock.elapsed();
    QVERIFY2(LogCapture::count(logged) == 1, qPrintable(LogCapture::lines().join('\n').right(2000)));
    QCOMPARE(simulator.acceptedConnections(), 2);

    // The new link carries requests.
    ReplySink after;
    session.esl.postRequest(QStringLiteral("api version\n\n"), &after, "userListReceived", 8);
    QTRY_COMPARE(after.replies.size(), 1);
    QVERIFY(after.replies.at(0).text.startsWith(QLatin1String("FreeSWITCH Version")));

    QTest::qWait(50);
    const qint64 peakKb = statusKb("VmHWM:");
    const qint64 nowKb = statusKb("VmRSS:");
    std::fprintf(stderr, "%s: idle %lld kB, peak %lld kB, after %lld kB, authenticated again after %lld ms\n",
                 QTest::currentDataTag(), idleKb, peakKb, nowKb, recoveredMs);
    QVERIFY2(nowKb - idleKb < 16 * 1024, qPrintable(QString::number(nowKb - idleKb)));
    QVERIFY2(peakKb - idleKb < 64 * 1024, qPrintable(QString::number(peakKb - idleKb)));
}

// The caps sit well above real replies: a list of a big server is a few MB.
void TestEslHostile::bigRealReplyIsStillRead()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen(QHostAddress(QStringLiteral("127.0.21.2"))));
    EslSession session(&simulator);
    QVERIFY(session.open());
    QString big;
    for (int i = 0; big.size() < 8 * 1024 * 1024; ++i)
        big += QStringLiteral("user%1|default|pbx|group|1%1|Имя %1\n").arg(i);
    simulator.onCommand(QStringLiteral("^api list_users"), big);
    ReplySink sink;
    session.esl.postRequest(QStringLiteral("api list_users\n\n"), &sink, "userListReceived", 1);
    QTRY_COMPARE_WITH_TIMEOUT(sink.replies.size(), 1, 10000);
    QCOMPARE(sink.replies.at(0).text, big);
    QCOMPARE(session.disconnectedSpy.count(), 0);
}

// A late reply before the reset interval ends revives the same connection.
void TestEslHostile::deadLinkThatRecoversKeepsItsConnection()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen(QHostAddress(QStringLiteral("127.0.21.3"))));
    EslSession session(&simulator);
    ESL2TestHook::setDeadLinkResetMs(&session.esl, 1000);
    QVERIFY(session.open());
    simulator.onCommand(QStringLiteral("^api slow"), QStringLiteral("late"), kRequestTimeoutMs + 400);
    ReplySink sink;
    session.esl.postRequest(QStringLiteral("api slow\n\n"), &sink, "userListReceived", 1);
    QTRY_COMPARE(session.deadSpy.count(), 1);
    QCOMPARE(session.deadSpy.at(0).at(0).toBool(), true);
    QTRY_COMPARE(sink.replies.size(), 1);
    QCOMPARE(sink.replies.at(0).text, QStringLiteral("late"));
    QCOMPARE(session.deadSpy.count(), 2);
    QCOMPARE(session.deadSpy.at(1).at(0).toBool(), false);
    QTest::qWait(1200);
    QCOMPARE(session.disconnectedSpy.count(), 0);
    QCOMPARE(simulator.acceptedConnections(), 1);
}

QTEST_MAIN(TestEslHostile)
#include "tst_esl_hostile.moc"
