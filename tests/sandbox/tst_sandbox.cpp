// The local sandbox run as the README runs it (the program behind scripts/run.sh, on the
// offscreen platform, with an address range of its own): the console signs in to it, and the
// simulated server shows the jobs of the main window as a real one would: a mute comes back
// as its member event, a user written over SFTP (OpenSSH's sftp) is in the directory after
// reloadxml, and a recording of the archive plays and ends. The console, signed in all the
// while, receives each of these events; its logs and configuration stay in the sandbox folder.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "links/esl/ESL2.h"
#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/sandbox/Sandbox.h"

#ifndef TZ83_SANDBOX_PATH
#error "TZ83_SANDBOX_PATH names the sandbox program"
#endif

namespace {

// Asked for with --address; the later steps use the host read back from the program's own output.
const char kAddress[] = "127.0.79.1";
const int kStartTimeoutMs = 60000;

} // namespace

// The slots run in the order they are declared and share one sandbox process, so the order counts:
// logsAndConfigurationStay ends the process and must stay last, and it also looks for the file
// that the SFTP test uploaded.
class SandboxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signsIn();
    void muteComesBackAsMemberEvent();
    void userWrittenOverSftpAppearsAfterReload();
    void recordingPlaysAndEnds();
    void logsAndConfigurationStay();

public slots:
    // Takes the replies for api, which hands this slot to postRequest by its name in a string;
    // renaming the slot means changing that string too.
    void reply(QString text, QVariant context);

private:
    // The whole buffer is decoded at each call, so a Cyrillic letter whose bytes came in two reads
    // is whole again once the second has arrived.
    QString sandboxOutput() const { return QString::fromUtf8(output); }
    bool waitForOutput(const QString &text, int timeoutMs, int after = 0);
    QString api(const QString &command);
    ESL2::Event waitForAction(const QString &action, const QString &key, const QString &value, int timeoutMs);
    QString shortRecording();

    // Declared before the process, so it is destroyed after it; its destructor removes the sandbox
    // folder "run" inside it.
    QTemporaryDir root;
    QProcess sandbox;
    // Both channels of the sandbox since its start. It is never cut, so a wait from position 0
    // also finds text that came before the call.
    QByteArray output;
    QString host;
    ESL2 esl;
    QStringList replies;
    // Events no test has claimed yet; waitForAction takes out the one it returns.
    QList<ESL2::Event> events;
};

void SandboxTest::reply(QString text, QVariant)
{
    replies << text;
}

bool SandboxTest::waitForOutput(const QString &text, int timeoutMs, int after)
{
    return ConsoleProcess::waitUntil([&] { return sandboxOutput().indexOf(text, after) >= 0; }, timeoutMs);
}

QString SandboxTest::api(const QString &command)
{
    // Requests go one at a time, so the next text added to the list is the answer to this command.
    const int before = replies.size();
    // The empty line ends a command of the Event Socket; without it the server would go on waiting
    // for more header lines.
    esl.postRequest(QStringLiteral("api ") + command + QStringLiteral("\n\n"), this, "reply");
    if (!ConsoleProcess::waitUntil([&] { return replies.size() > before; }, 10000))
        return QStringLiteral("(no reply)");
    return replies.at(before);
}

// Returns the oldest event that has both the action and the key's value, and removes it so that a
// second wait cannot be met by the same event. Others stay in the list. On a timeout the result is
// a default-constructed event, which the callers notice by a missing value or by isEmpty.
ESL2::Event SandboxTest::waitForAction(const QString &action, const QString &key, const QString &value, int timeoutMs)
{
    ESL2::Event found;
    ConsoleProcess::waitUntil(
        [&] {
            for (int i = 0; i < events.size(); ++i) {
                if (events.at(i).value(QStringLiteral("Action")) == action && events.at(i).value(key) == value) {
                    found = events.takeAt(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

void SandboxTest::initTestCase()
{
    QVERIFY(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    sandbox.setProcessEnvironment(environment);
    sandbox.setProcessChannelMode(QProcess::MergedChannels);
    // Connected before the start, so the first lines are collected as well.
    connect(&sandbox, &QProcess::readyRead, this, [this] { output += sandbox.readAll(); });
    // The simulator is asked for by name, since the program's default is a real server where one
    // is installed.
    sandbox.start(QStringLiteral(TZ83_SANDBOX_PATH),
                  {QStringLiteral("--simulator"), QStringLiteral("--address"), QString::fromLatin1(kAddress),
                   QStringLiteral("--folder"), root.filePath(QStringLiteral("run"))});
    QVERIFY(sandbox.waitForStarted(10000));
    QVERIFY2(waitForOutput(QStringLiteral("signing in as"), kStartTimeoutMs), qPrintable(sandboxOutput()));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("signing in as 1000@(\\S+)")).match(sandboxOutput());
    QVERIFY(match.hasMatch());
    host = match.captured(1);

    // Connected before signing in, so no conference event of this session is missed.
    connect(&esl, &ESL2::conferenceEvent, this, [this](const ESL2::Event &event) { events << event; });
    // The spy has to exist before the connection is asked for, or a quick sign-in would go unseen
    // and the wait would run out.
    QSignalSpy connected(&esl, &ESL2::connected);
    emit esl.sigConnect(host, 8021, Sandbox::eslPassword());
    QVERIFY(connected.wait(15000));
}

void SandboxTest::cleanupTestCase()
{
    esl.closeConnection();
    // After a full run the process has already ended in logsAndConfigurationStay; this part serves
    // a run that stopped earlier or ran single tests.
    if (sandbox.state() != QProcess::NotRunning) {
        sandbox.terminate();
        if (!sandbox.waitForFinished(15000))
            sandbox.kill();
    }
}

void SandboxTest::signsIn()
{
    // The awaited sentence reports a successful connection to the server over ESL, and it has to
    // match letter for letter.
    QVERIFY2(waitForOutput(QStringLiteral("Подключение к FreeSwitch серверу через систему ESL прошло успешно"),
                           kStartTimeoutMs),
             qPrintable(sandboxOutput().right(3000)));
    // The directory the console loads comes from the server's files.
    QVERIFY2(waitForOutput(QStringLiteral("1001|default|%1|default|sofia/internal/").arg(host), 15000),
             qPrintable(sandboxOutput().right(3000)));
}

void SandboxTest::muteComesBackAsMemberEvent()
{
    const int seen = output.size();
    QCOMPARE(api(QStringLiteral("conference '0' mute 8")), QStringLiteral("+OK mute 8\n"));
    // Matched by member as well as by action, so a mute of somebody else would be left in the list
    // and not taken for this one.
    ESL2::Event event =
        waitForAction(QStringLiteral("mute-member"), QStringLiteral("Member-ID"), QStringLiteral("8"), 5000);
    QCOMPARE(event.value(QStringLiteral("Speak")), QStringLiteral("false"));
    QCOMPARE(event.value(QStringLiteral("Conference-Name")), QStringLiteral("0"));
    QVERIFY(waitForOutput(QStringLiteral("mute-member"), 5000, seen)); // the console got it too

    // Shows Speak going back to true, and leaves member 8 as the test found it.
    QCOMPARE(api(QStringLiteral("conference '0' unmute 8")), QStringLiteral("+OK unmute 8\n"));
    event = waitForAction(QStringLiteral("unmute-member"), QStringLiteral("Member-ID"), QStringLiteral("8"), 5000);
    QCOMPARE(event.value(QStringLiteral("Speak")), QStringLiteral("true"));
    // The error repeats the name, so this also shows that Cyrillic text survives the way to the
    // server and back.
    QCOMPARE(api(QStringLiteral("conference 'Совет' mute 8")), QStringLiteral("-ERR Conference Совет not found\n"));
}

void SandboxTest::userWrittenOverSftpAppearsAfterReload()
{
    QTemporaryDir client;
    // ssh does not read a password from standard input, which here carries the sftp commands. It
    // runs the program named in SSH_ASKPASS and takes what that prints.
    const QString askpass = client.filePath(QStringLiteral("askpass.sh"));
    QFile script(askpass);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho '" + Sandbox::eslPassword().toUtf8() + "'\n");
    script.close();
    // ssh executes the script itself, so the owner needs the execute right.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString local = client.filePath(QStringLiteral("2001.xml"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The later checks look for two values of this file: the groups "Новые;" through user_data,
    // and the name "Новый пост" in the user's line of list_users.
    file.write(
        "<?xml version=\"1.0\"?>\n<include>\n    <user id=\"2001\" groups=\"Новые;\" role=\"default\" allow=\"\">\n"
        "        <params>\n            <param name=\"password\" value=\"pw\"/>\n        </params>\n"
        "        <variables>\n            <variable name=\"user_context\" value=\"default\"/>\n"
        "            <variable name=\"effective_caller_id_name\" value=\"Новый пост\"/>\n"
        "        </variables>\n    </user>\n</include>\n");
    file.close();

    // The fields are user, context, domain, group, contact, call group and caller name. The
    // contact is the text for a user without a registration, and the empty call group gives the
    // two bars in a row.
    const QString line = QStringLiteral("2001|default|%1|default|error/user_not_registered||Новый пост|").arg(host);
    // The user must be missing first, or finding the line later would prove nothing about the
    // upload.
    QVERIFY(!api(QStringLiteral("list_users")).contains(line));

    QProcess sftp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), askpass);
    // With "force" ssh uses the script even when the test is started from a terminal, where it
    // would otherwise ask the person sitting there.
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    sftp.setProcessEnvironment(environment);
    sftp.setProcessChannelMode(QProcess::MergedChannels);
    // With /dev/null as the list of known hosts, a host key left from an earlier run cannot stop
    // the connection and the user's own list stays untouched. Password alone is preferred, so the
    // user's keys do not come into play.
    sftp.start(QStringLiteral("sftp"),
               {QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"),
                QStringLiteral("PreferredAuthentications=password"), QStringLiteral("freeswitch@") + host});
    QVERIFY(sftp.waitForStarted(5000));
    // The remote path is the one of a real server; logsAndConfigurationStay finds the same file
    // under run/freeswitch in the sandbox folder.
    sftp.write(QStringLiteral("put %1 /etc/freeswitch/directory/default/2001.xml\nbye\n").arg(local).toUtf8());
    sftp.closeWriteChannel();
    QVERIFY(sftp.waitForFinished(20000));
    QVERIFY2(sftp.exitCode() == 0, sftp.readAll().constData());

    // As on the server, the directory changes only with the reload.
    QVERIFY(!api(QStringLiteral("list_users")).contains(line));
    const int seen = output.size();
    QCOMPARE(api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    // No wait is needed here: the reply to reloadxml comes once the new directory is in force.
    QVERIFY(api(QStringLiteral("list_users")).contains(line));
    QCOMPARE(api(QStringLiteral("user_data 2001@%1 attr groups").arg(host)), QStringLiteral("Новые;"));
    // The console reloads its directory on the server's RELOADXML event.
    QVERIFY2(waitForOutput(line, 10000, seen), qPrintable(sandboxOutput().mid(seen).right(3000)));
}

// The short conference record of the sandbox's archive, as the console finds its file.
QString SandboxTest::shortRecording()
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The client takes the password from this variable, which keeps it off the command line.
    environment.insert(QStringLiteral("MYSQL_PWD"), Sandbox::sipPassword());
    client.setProcessEnvironment(environment);
    // Of the records whose end time has not passed by the database's clock, the query takes the
    // one that ends first; -N leaves out the column title.
    client.start(QStringLiteral("mariadb"),
                 {QStringLiteral("--host=") + host, QStringLiteral("--user=1000"), QStringLiteral("-N"),
                  QStringLiteral("-e"),
                  QStringLiteral("SELECT xml FROM dispatcher.cdr WHERE UNIX_TIMESTAMP(endtime) >= UNIX_TIMESTAMP() "
                                 "ORDER BY endtime LIMIT 1")});
    if (!client.waitForFinished(10000))
        return QString();
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("<record_path>([^<]+)</record_path>"))
                                              .match(QString::fromUtf8(client.readAll()));
    // Without a match the captured text is empty, as after a timeout above; the caller's check of
    // the path's beginning catches both.
    return match.captured(1);
}

void SandboxTest::recordingPlaysAndEnds()
{
    const QString file = shortRecording();
    QVERIFY2(file.startsWith(QStringLiteral("/var/lib/freeswitch/recordings/conference-3100-")), qPrintable(file));
    const int seen = output.size();
    // Zero stopped files shows that the conference was silent, so the pause, seek and end below
    // concern this recording.
    QCOMPARE(api(QStringLiteral("conference '3100' stop")), QStringLiteral("+OK Stopped 0 files.\n"));
    QCOMPARE(api(QStringLiteral("conference '3100' play '%1'").arg(file)),
             QStringLiteral("+OK (play) Playing file %1\n").arg(file));
    QVERIFY(!waitForAction(QStringLiteral("play-file"), QStringLiteral("File"), file, 5000).isEmpty());
    // One command does both: the first call pauses the file and the second resumes it.
    QCOMPARE(api(QStringLiteral("conference '3100' pause_play")), QStringLiteral("+OK Pause\n"));
    QCOMPARE(api(QStringLiteral("conference '3100' pause_play")), QStringLiteral("+OK Resume\n"));
    // The record is 145 s long; near its end it finishes within a second or two.
    QCOMPARE(api(QStringLiteral("conference '3100' file_seek 143500")),
             QStringLiteral("+OK seek to position 1148000\n"));
    // The seek reply counts samples, 8 to a millisecond: 143500 × 8 = 1148000. Of 145000 ms, 1500
    // are left to play, well inside the wait of 6 s.
    const ESL2::Event done = waitForAction(QStringLiteral("play-file-done"), QStringLiteral("File"), file, 6000);
    // The event gives the position in the file at its end, so the part skipped by the seek is
    // counted too.
    QCOMPARE(done.value(QStringLiteral("milliseconds")), QStringLiteral("145000"));
    QVERIFY(waitForOutput(QStringLiteral("play-file-done"), 5000, seen));
    // The command that paused the file before is now refused, because nothing is playing any more.
    QCOMPARE(api(QStringLiteral("conference '3100' pause_play")), QStringLiteral("-ERR no reply\n"));
}

void SandboxTest::logsAndConfigurationStay()
{
    esl.closeConnection();
    // Ended here and not left to cleanupTestCase, so that the files are looked at after the
    // program has stopped.
    sandbox.terminate();
    QVERIFY(sandbox.waitForFinished(20000));
    const QDir folder(root.filePath(QStringLiteral("run/console")));
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("work/logs/main.log"))));
    QVERIFY(!QDir(folder.filePath(QStringLiteral("work/logs"))).entryList({QStringLiteral("debug*.log")}).isEmpty());
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("config/TZ83Dispatcher.xml"))));
    // Uploaded by userWrittenOverSftpAppearsAfterReload, so this check needs that slot to have run
    // before.
    QVERIFY(QFile::exists(root.filePath(QStringLiteral("run/freeswitch/directory/default/2001.xml"))));
}

QTEST_GUILESS_MAIN(SandboxTest)
#include "tst_sandbox.moc"
