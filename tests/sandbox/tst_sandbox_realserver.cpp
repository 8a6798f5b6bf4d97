// The local sandbox on a real FreeSWITCH, run as the README runs it (its default where a
// server is installed; the offscreen platform, an address of its own): the console signs in,
// the sample's registered users are real registrations of phones that answer, its two
// running conferences are real calls, and the archive's recordings are files the server plays.

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/freeswitch/FreeSwitchServer.h"
#include "tests/sandbox/Sandbox.h"

#ifndef TZ83_SANDBOX_PATH
#error "TZ83_SANDBOX_PATH names the sandbox program"
#endif

namespace {

const char kAddress[] = "127.0.67.100";
// Covers the start up to the line "signing in as"; the sign-in itself has its own wait in signsIn.
const int kStartTimeoutMs = 150000;

} // namespace

// The slots share the process that initTestCase starts. No Event Socket client is kept as a
// member: api hands the host and password to FreeSwitchServer::ask at each call, so host must be
// set before it is used.
class SandboxRealServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signsIn();
    void registrationsAndConferencesAreReal();
    void recordingsPlayOnTheServer();
    void oneUsersPhoneRingsLong();

private:
    QString sandboxOutput() const { return QString::fromUtf8(output); }
    bool waitForOutput(const QString &text, int timeoutMs);
    QString api(const QString &command, int timeoutMs = 10000) const;

    QTemporaryDir root;
    QProcess sandbox;
    QByteArray output;
    QString host;
};

bool SandboxRealServerTest::waitForOutput(const QString &text, int timeoutMs)
{
    return ConsoleProcess::waitUntil([&] { return sandboxOutput().contains(text); }, timeoutMs);
}

QString SandboxRealServerTest::api(const QString &command, int timeoutMs) const
{
    return FreeSwitchServer::ask(host, Sandbox::eslPassword(), command, timeoutMs);
}

void SandboxRealServerTest::initTestCase()
{
    // Skipping here skips the test slots as well. Nothing has been started yet, so cleanupTestCase
    // finds the process not running and does nothing.
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    QVERIFY(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    sandbox.setProcessEnvironment(environment);
    sandbox.setProcessChannelMode(QProcess::MergedChannels);
    connect(&sandbox, &QProcess::readyRead, this, [this] { output += sandbox.readAll(); });
    // No --simulator here: the run is about what the program chooses by itself.
    sandbox.start(QStringLiteral(TZ83_SANDBOX_PATH),
                  {QStringLiteral("--address"), QString::fromLatin1(kAddress), QStringLiteral("--folder"),
                   root.filePath(QStringLiteral("run"))});
    QVERIFY(sandbox.waitForStarted(10000));
    QVERIFY2(waitForOutput(QStringLiteral("signing in as"), kStartTimeoutMs), qPrintable(sandboxOutput()));
    // Makes sure the choice fell on the real server, since the checks below would say nothing
    // about one if the simulator had answered.
    QVERIFY2(sandboxOutput().contains(QStringLiteral("starting a real FreeSWITCH")), qPrintable(sandboxOutput()));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("signing in as 1000@(\\S+)")).match(sandboxOutput());
    QVERIFY(match.hasMatch());
    // What follows the @ in the sign-in line, up to the next blank; api and the expected directory
    // lines are built from it.
    host = match.captured(1);
}

void SandboxRealServerTest::cleanupTestCase()
{
    if (sandbox.state() != QProcess::NotRunning) {
        sandbox.terminate();
        if (!sandbox.waitForFinished(30000))
            sandbox.kill();
    }
}

void SandboxRealServerTest::signsIn()
{
    QVERIFY2(waitForOutput(QStringLiteral("Подключение к FreeSwitch серверу через систему ESL прошло успешно"), 60000),
             qPrintable(sandboxOutput().right(3000)));
    // The directory the console loads is the server's, with the phones' registrations.
    QVERIFY2(waitForOutput(QStringLiteral("1001|default|%1|default|sofia/internal/sip:1001@").arg(host), 30000),
             qPrintable(sandboxOutput().right(3000)));
}

void SandboxRealServerTest::registrationsAndConferencesAreReal()
{
    const QString users = api(QStringLiteral("list_users"));
    // One user of each kind is checked: 1004 has a SIP contact from a registration, while 1003
    // below has the error text that stands in the same field for an unregistered user.
    QVERIFY2(users.contains(QStringLiteral("1004|default|%1|default|sofia/internal/sip:1004@").arg(host)),
             qPrintable(users));
    QVERIFY2(users.contains(QStringLiteral("1003|default|%1|default|error/user_not_registered").arg(host)),
             qPrintable(users));
    for (const char *conference : {"0", "3100"}) {
        // The list names each member's channel, and a SIP channel begins with sofia/internal/. An
        // error reply for a conference that is not running would not contain it.
        const QString members = api(QStringLiteral("conference %1 list").arg(QLatin1String(conference)));
        QVERIFY2(members.contains(QLatin1String("sofia/internal/")), qPrintable(conference + members));
    }
}

void SandboxRealServerTest::recordingsPlayOnTheServer()
{
    const QDir recordings(root.filePath(QStringLiteral("run/recordings")));
    const QStringList files = recordings.entryList({QStringLiteral("*.wav")}, QDir::Files);
    // Also protects the next line, as first() must not be called on an empty list.
    QCOMPARE(files.size(), 8);
    const QString file = recordings.filePath(files.first());
    const QString played = api(QStringLiteral("conference 0 play %1").arg(file));
    QVERIFY2(played.startsWith(QStringLiteral("+OK (play) Playing file %1").arg(file)), qPrintable(played));
    // One stopped file means the recording was still playing when the command came, so the server
    // had really opened it.
    QCOMPARE(api(QStringLiteral("conference 0 stop")), QStringLiteral("+OK Stopped 1 files.\n"));
}

// 1007's phone rings for 20 s before it answers.
void SandboxRealServerTest::oneUsersPhoneRingsLong()
{
    // The command below and the test's comment name 1007 outright; this fails first if the
    // sandbox's slow phone becomes another user's.
    QCOMPARE(Sandbox::slowPhoneUser(), QStringLiteral("1007"));
    QElapsedTimer ringing;
    ringing.start();
    // The limits are nested: the phone rings 20 s, the server gives up after 40 s and the client
    // waits 50 s, so a failed call would come back as the server's own error text. The answered
    // call is parked, with nobody on the other side.
    const QString answered = api(QStringLiteral("originate {originate_timeout=40}user/1007@%1 &park").arg(host), 50000);
    QVERIFY2(answered.startsWith(QLatin1String("+OK ")), qPrintable(answered));
    // Leaves 2 s below the 20 s of ringing and 10 s above it for setting up the call.
    QVERIFY2(ringing.elapsed() >= 18000 && ringing.elapsed() < 30000, qPrintable(QString::number(ringing.elapsed())));
    // The reply is "+OK " and the call's id; dropping four characters and the line end leaves the
    // id. Without the kill the parked call would stay up.
    api(QStringLiteral("uuid_kill ") + answered.mid(4).trimmed());

    // Another user's phone answers at once.
    ringing.restart();
    const QString quick = api(QStringLiteral("originate {originate_timeout=5}user/1004@%1 &park").arg(host));
    QVERIFY2(quick.startsWith(QLatin1String("+OK ")), qPrintable(quick));
    // Below the 5 s of originate_timeout, so a pass cannot come from a call that ran up to its
    // limit.
    QVERIFY(ringing.elapsed() < 4000);
    api(QStringLiteral("uuid_kill ") + quick.mid(4).trimmed());
}

QTEST_GUILESS_MAIN(SandboxRealServerTest)
#include "tst_sandbox_realserver.moc"
