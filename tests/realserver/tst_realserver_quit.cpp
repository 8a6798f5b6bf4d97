// The console's real executable, signed in to a real FreeSWITCH with its own SIP agent
// registered, ended by a termination signal as a desktop logout or kill ends it: it tears the
// login down as Ctrl+Q does (the server no longer holds the agent's registration, the window's
// geometry and the configuration are saved, the exit line is written) and ends with 0 within a
// few seconds; a second signal during the teardown ends it at once. With its logs on a frozen
// disk the teardown runs all the same.

#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/freeswitch/RealServerPeers.h"
#include "tests/fixtures/frozenfs/FrozenFileSystem.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "tests/fixtures/support/ProcessStat.h"

namespace {

const char kAddress[] = "127.0.68.1";
const char kAgentAddress[] = "127.0.68.3";
const quint16 kAgentPort = 5074;
const int kSignInMs = 30000;
const char kExitLine[] = "Выход из программы, было подключение к Freeswitch серверу";

bool mainThreadEnded(qint64 pid)
{
    const QByteArray state = ProcessStat::fields(QString("/proc/%1/task/%1/stat").arg(pid)).value(0);
    return state.isEmpty() || state == "Z" || state == "X";
}

} // namespace

class RealServerQuitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void signalTearsTheLoginDown_data();
    void signalTearsTheLoginDown();

private:
    QString contact() const;
    bool registered() const;

    std::unique_ptr<RealServerPeers> peers;
};

void RealServerQuitTest::initTestCase()
{
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    // A test started in the background inherits an ignored SIGINT, which the console keeps.
    std::signal(SIGINT, SIG_DFL);
    peers = std::make_unique<RealServerPeers>(QString::fromLatin1(kAddress));
    QVERIFY2(peers->start(), qPrintable(peers->errorString()));
}

// A console ended before its agent unregistered leaves the registration behind. The flush
// expires registrations some time after it is asked, so it is asked only for one left behind:
// otherwise it could take the next console's registration too.
void RealServerQuitTest::cleanup()
{
    if (peers && registered())
        peers->server().api(QStringLiteral("sofia profile internal flush_inbound_reg"));
    QVERIFY(EventLoopWait::runUntil([&] { return !peers || !registered(); }, 5000, 100));
}

QString RealServerQuitTest::contact() const
{
    return QStringLiteral("sip:%1@%2:%3").arg(RealServerPeers::sipUser(), QLatin1String(kAgentAddress)).arg(kAgentPort);
}

bool RealServerQuitTest::registered() const
{
    return peers->server().api(QStringLiteral("list_users")).contains(contact());
}

void RealServerQuitTest::signalTearsTheLoginDown_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("twice");      // a second signal once the first is taken
    QTest::addColumn<bool>("frozenLogs"); // the logs' disk frozen before the signal

    QTest::newRow("SIGTERM") << int(SIGTERM) << false << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << false;
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << true << false;
    QTest::newRow("SIGTERM with the logs' disk frozen") << int(SIGTERM) << false << true;
}

void RealServerQuitTest::signalTearsTheLoginDown()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, twice);
    QFETCH(bool, frozenLogs);
    QVERIFY(!registered());

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Made before the disk: the disk is thawed before the console is waited for.
    ConsoleProcess console(root.path());
    FrozenFileSystem disk;
    if (frozenLogs && !disk.mount(QDir(console.workDir()).filePath(QStringLiteral("logs"))))
        QSKIP(qPrintable("no file system to freeze here: " + disk.errorString()));
    const ConsoleProcess::Settings settings = ConsoleProcess::ownAgentSettings(
        peers->uri(), RealServerPeers::sipPassword(), QString::fromLatin1(kAgentAddress), kAgentPort);
    console.writeConfig(settings);
    QVERIFY(console.start());

    QVERIFY2(EventLoopWait::runUntil([&] { return registered(); }, kSignInMs, 200),
             qPrintable(peers->server().api(QStringLiteral("list_users")) + console.stderrText().right(3000)));
    // Saved at the sign-in, before the window showed (maximized, as the state -1 asks).
    QVERIFY(console.savedConfig().contains(QStringLiteral("WindowState=\"-1\"")));
    if (frozenLogs)
        QVERIFY(disk.freeze());

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(console.pid()), signalNumber);
    if (twice) {
        QVERIFY(console.waitForOutput(QStringLiteral("the console ends as on Ctrl+Q"), 5000));
        ::kill(pid_t(console.pid()), signalNumber);
        QVERIFY(console.waitForExit(3000));
        qInfo("ended %lld ms after the first signal", clock.elapsed());
        QCOMPARE(console.exitStatus(), QProcess::CrashExit);
        QCOMPARE(console.exitCode(), signalNumber);
        return;
    }

    if (frozenLogs) {
        // The teardown does not wait for the logs: the registration goes and the geometry is
        // saved; the process's own threads then end, and only a flusher held by the disk is left.
        QVERIFY2(EventLoopWait::runUntil([&] { return !registered(); }, 8000, 100),
                 qPrintable(console.stderrText().right(3000)));
        const qint64 unregisteredMs = clock.elapsed();
        QVERIFY(EventLoopWait::runUntil(
            [&] { return console.savedConfig().contains(QStringLiteral("WindowState=\"2\"")); }, 8000, 50));
        const qint64 pid = console.pid();
        QVERIFY2(EventLoopWait::runUntil([&] { return !console.isRunning() || mainThreadEnded(pid); }, 8000, 20),
                 qPrintable(console.stderrText().right(3000)));
        const qint64 mainEndedMs = clock.elapsed();
        const bool held = console.isRunning() && !console.waitForExit(300);
        QVERIFY(disk.thaw());
        QElapsedTimer thawed;
        thawed.start();
        QVERIFY(console.waitForExit(5000));
        qInfo("with the logs' disk frozen: unregistered after %lld ms, main thread ended after %lld ms, the process "
              "%s, ended %lld ms after the thaw",
              unregisteredMs, mainEndedMs, held ? "held by the disk until the thaw" : "not held", thawed.elapsed());
        QVERIFY2(mainEndedMs < 8000, qPrintable(QString::number(mainEndedMs)));
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.exitCode(), 0);
        return;
    }

    QVERIFY2(console.waitForExit(8000), qPrintable(console.stderrText().right(3000)));
    const qint64 endedMs = clock.elapsed();
    qInfo("ended %lld ms after the signal", endedMs);
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);
    QVERIFY2(endedMs < 5000, qPrintable(QString::number(endedMs)));
    // The agent unregistered before the end: the server holds no contact of it.
    QVERIFY2(!registered(), qPrintable(peers->server().api(QStringLiteral("list_users"))));
    // The teardown saved the window's state (maximized) and the configuration.
    const QString saved = console.savedConfig();
    QVERIFY2(saved.contains(QStringLiteral("WindowState=\"2\"")), qPrintable(saved));
    QVERIFY2(saved.contains(peers->uri()), qPrintable(saved));
    QVERIFY2(console.mainLog().contains(QString::fromUtf8(kExitLine)), qPrintable(console.mainLog()));
}

QTEST_GUILESS_MAIN(RealServerQuitTest)
#include "tst_realserver_quit.moc"
