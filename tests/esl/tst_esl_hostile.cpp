// A hostile or broken Event Socket server: endless header lines, endless headers, a huge
// declared body, bad Content-Length values, silence after authentication. Each case must
// leave the process alive, its memory back near idle, and the link authenticated again.
// One huge message under the caps (an event of millions of keys, a big reply) must not stall
// the event loop, nor make the link look dead while its bytes are arriving.

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <QtTest>

#include "app/Logger.h"
#include "app/process/ProcessObjects.h"
#include "links/esl/ESL2.h"
#include "tests/esl/EslTestSupport.h"
#include "tests/fixtures/eslsim/ESL2TestHook.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/support/ProcessStat.h"

namespace {

enum Fault { EndlessHeaderLine, EndlessHeaders, HugeDeclaredBody, BadContentLength, SilenceAfterAuth };

qint64 statusKb(const char *field)
{
    return ProcessStat::statusKb(QCoreApplication::applicationPid(), field);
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

class EslHostileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogCapture::dropDebugOutput(); }
    void hostileServerCannotHurtTheConsole_data();
    void hostileServerCannotHurtTheConsole();
    void bigRealReplyIsStillRead();
    void deadLinkThatRecoversKeepsItsConnection();
    void hugeMessageKeepsTheLoopAndTheLink_data();
    void hugeMessageKeepsTheLoopAndTheLink();
};

void EslHostileTest::hostileServerCannotHurtTheConsole_data()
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
    QTest::newRow("Content-Length 99999999999") << BadContentLength << QByteArray("99999999999")
                                                << "ESL2: protocol error, link reset: Content-Length 99999999999 above";
    QTest::newRow("silence after authentication")
        << SilenceAfterAuth << QByteArray() << "ESL connection still dead after";
}

void EslHostileTest::hostileServerCannotHurtTheConsole()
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
    case EndlessHeaderLine:
        simulator.startHostileStream(EslSimulator::EndlessHeaderLine);
        break;
    case EndlessHeaders:
        simulator.startHostileStream(EslSimulator::EndlessHeaders);
        break;
    case HugeDeclaredBody:
        simulator.startHostileStream(EslSimulator::HugeDeclaredBody);
        break;
    case BadContentLength:
        simulator.sendBadContentLength(contentLength);
        break;
    case SilenceAfterAuth:
        simulator.silenceAuthenticatedClients();
        break;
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
void EslHostileTest::bigRealReplyIsStillRead()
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
void EslHostileTest::deadLinkThatRecoversKeepsItsConnection()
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

namespace {

// A flat JSON object of members "key0000000":"value-0000000" (29 bytes each) after its
// name and subclass.
QByteArray manyKeysEvent(int members)
{
    members -= 2;
    QByteArray body;
    body.reserve(members * 30 + 100);
    body += "{\"Event-Name\":\"CUSTOM\",\"Event-Subclass\":\"conference::maintenance\"";
    char member[64];
    for (int i = 0; i < members; ++i)
        body.append(member, std::snprintf(member, sizeof member, ",\"key%07d\":\"value-%07d\"", i, i));
    body += '}';
    return "Content-Length: " + QByteArray::number(body.size()) + "\nContent-Type: text/event-json\n\n" + body;
}

// A user table of at least the given size, with Cyrillic names as a real directory has.
QByteArray userTable(int bytes)
{
    QByteArray table("userid|context|domain|group|contact|callgroup|effective_caller_id_name\n");
    table.reserve(bytes + 128);
    const QByteArray name = QStringLiteral("Диспетчер").toUtf8();
    char line[160];
    for (int i = 0; table.size() < bytes; ++i)
        table.append(line,
                     std::snprintf(line, sizeof line,
                                   "%d|default|pbx.local|group%d|error/user_not_registered|"
                                   "dispatchers|%s %d\n",
                                   1000 + i, i % 50, name.constData(), i));
    return table;
}

// The debug log's copy on stderr goes to /dev/null meanwhile: a 60 MB dump has no place in
// the test's output. Its lines are written out before stderr comes back.
struct StderrSilenced
{
    StderrSilenced()
        : saved(::dup(STDERR_FILENO))
    {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~StderrSilenced()
    {
        g_debugLog.flush();
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    const int saved;
};

// Records the longest gap between the ticks of a 5 ms timer: the longest pass of the loop, in
// time and in the thread's CPU time (which a machine busy with other work does not stretch).
struct PassClock
{
    PassClock()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longestMs = qMax(longestMs, clock.restart());
            const qint64 cpuNs = threadCpuNs();
            longestCpuMs = qMax(longestCpuMs, (cpuNs - lastCpuNs) / 1000000);
            lastCpuNs = cpuNs;
        });
        clock.start();
        lastCpuNs = threadCpuNs();
        timer.start();
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastCpuNs = 0;
    qint64 longestMs = 0;
    qint64 longestCpuMs = 0;
};

} // namespace

void EslHostileTest::hugeMessageKeepsTheLoopAndTheLink_data()
{
    QTest::addColumn<int>("members"); // of the event, its name included; 0: a reply instead
    QTest::addColumn<int>("replyMegabytes");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("logged");

    QTest::newRow("60 MB event of 2.1 million keys")
        << 2100002 << 0 << false << "ESL2: event of 60900066 bytes above the limit of";
    QTest::newRow("event of 10,001 members")
        << 10001 << 0 << false << "ESL2: event with more than 10000 members dropped";
    QTest::newRow("event of 10,000 members") << 10000 << 0 << true << QString();
    QTest::newRow("60 MB api reply") << 0 << 60 << true << QString();
}

// The simulator on a thread of its own, as the real server is another process: the loop
// measured is the client's alone. The request's reply comes behind the huge message.
void EslHostileTest::hugeMessageKeepsTheLoopAndTheLink()
{
    QFETCH(int, members);
    QFETCH(int, replyMegabytes);
    QFETCH(bool, delivered);
    QFETCH(QString, logged);

    // Before the reply is made: the test's own copies of it are not the client's memory.
    const qint64 startKb = statusKb("VmRSS:");
    auto *simulator = new EslSimulator;
    QByteArray body = replyMegabytes ? userTable(replyMegabytes * 1024 * 1024) : QByteArray();
    if (replyMegabytes) {
        simulator->onRaw(QStringLiteral("^api big"),
                         "Content-Type: api/response\nContent-Length: " + QByteArray::number(body.size()) + "\n\n"
                             + body);
    }
    struct Thread : QThread
    {
        ~Thread() override
        {
            quit();
            wait();
        }
    } simulatorThread;
    simulator->moveToThread(&simulatorThread);
    connect(&simulatorThread, &QThread::finished, simulator, &QObject::deleteLater);
    simulatorThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(simulator, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, listening),
                              Q_ARG(QHostAddress, QHostAddress(QStringLiteral("127.0.21.4"))), Q_ARG(quint16, 0));
    QVERIFY(listening);
    const auto onSimulator = [simulator](std::function<void()> call) {
        QMetaObject::invokeMethod(simulator, call, Qt::BlockingQueuedConnection);
    };

    // Every received message is dumped into the debug log, as in the console.
    dumpReceivedMessagesToDebugLog();
    auto silenced = std::make_unique<StderrSilenced>();
    ESL2 esl;
    // The simulator takes some 0.1-0.7 s before the first byte of a 60 MB reply, over a second
    // on a loaded machine: the reply time-out is longer than that here, the transfer several
    // times longer.
    const int requestTimeoutMs = 3000;
    ESL2TestHook::setIntervals(&esl, requestTimeoutMs, kReconnectMs, kConnectedDelayMs);
    QSignalSpy connectedSpy(&esl, &ESL2::connected);
    QSignalSpy disconnectedSpy(&esl, &ESL2::disconnected);
    QSignalSpy deadSpy(&esl, &ESL2::connectionIsDead);
    QSignalSpy eventSpy(&esl, &ESL2::event);
    emit esl.sigConnect(simulator->address().toString(), simulator->port(), QStringLiteral("ClueCon"));
    QTRY_COMPARE(connectedSpy.count(), 1);
    ReplySink first;
    esl.postRequest(QStringLiteral("api version\n\n"), &first, "userListReceived");
    QTRY_COMPARE(first.replies.size(), 1);
    QTest::qWait(100);
    qint64 idleKb = statusKb("VmRSS:");
    QByteArray event = members ? manyKeysEvent(members) : QByteArray();

    // At most 8 MB/s: a 60 MB message takes more than two reply time-outs to arrive, however
    // fast the client reads.
    onSimulator([simulator] { simulator->setWriteChunkSize(64 * 1024, 8); });
    LogCapture log;
    if (members) {
        // Its bytes are on their way once the simulator has taken them.
        onSimulator([simulator, &event] { simulator->writeRaw(event); });
        event = QByteArray();
    }
    PassClock passes;
    QElapsedTimer clock;
    clock.start();
    ReplySink sink;
    if (members) {
        esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 1);
    } else {
        esl.postRequest(QStringLiteral("api big\n\n"), &sink, "userListReceived", 1);
    }
    // A running event loop, as in the console: the debug log writes its lines out at the end
    // of each pass, or by its flusher, not inside the pass.
    QVERIFY(waitFor([&sink] { return sink.replies.size() == 1; }, 60000));
    const qint64 arrivedMs = clock.elapsed();
    if (members > 100000 || replyMegabytes)
        QVERIFY2(arrivedMs > 2 * requestTimeoutMs, qPrintable(QString::number(arrivedMs)));
    if (delivered && members)
        QVERIFY(waitFor([&eventSpy] { return eventSpy.count() == 1; }, 5000));
    waitFor([] { return false; }, 200);
    const qint64 longestPassMs = passes.longestMs;
    const qint64 longestPassCpuMs = passes.longestCpuMs;
    passes.timer.stop();
    if (replyMegabytes)
        QVERIFY(sink.replies.at(0).text == QString::fromUtf8(body));
    else
        QVERIFY(sink.replies.at(0).text.startsWith(QLatin1String("FreeSWITCH Version")));
    QCOMPARE(eventSpy.count(), delivered && members ? 1 : 0);
    if (!logged.isEmpty())
        QVERIFY2(LogCapture::count(logged) == 1, qPrintable(LogCapture::lines().join('\n').right(2000)));
    QCOMPARE(deadSpy.count(), 0);
    QCOMPARE(disconnectedSpy.count(), 0);

    // Freed memory goes back to the system (the simulator's buffers are gone with it).
    sink.replies.clear();
    body = QByteArray();
    esl.closeConnection();
    simulatorThread.quit();
    simulatorThread.wait();
    QTest::qWait(1500);
    const qint64 afterKb = statusKb("VmRSS:");
    idleKb = qMin(idleKb, startKb);
    silenced.reset();
    std::fprintf(stderr,
                 "%s: arrived after %lld ms, longest pass %lld ms (%lld ms of CPU), RSS idle %lld kB, after %lld kB\n",
                 QTest::currentDataTag(), arrivedMs, longestPassMs, longestPassCpuMs, idleKb, afterKb);
    QVERIFY2(longestPassCpuMs < 100, qPrintable(QString::number(longestPassCpuMs)));
    QVERIFY2(afterKb - idleKb < 32 * 1024, qPrintable(QString::number(afterKb - idleKb)));
}

QTEST_MAIN(EslHostileTest)
#include "tst_esl_hostile.moc"
