/*
 * Drives one SSHSFTPLink through logins, file operations and broken connections, and compares what
 * the link reports with what lies on the server's disk. The server lives for the whole run, while
 * the client's home and the link are made anew for each case, so known hosts and the link's state
 * start empty. Most file cases log in through connectKnown(), which writes the server's key before
 * connecting. Failures are staged by killing, freezing or stopping the server, some from the step
 * observer in the middle of a save.
 */
#include "links/SSHSFTPLink.h"
#include "links/SSHSFTPLinkSteps.h"
#include "tests/fixtures/sshd/SshClientHome.h"
#include "tests/fixtures/sshd/SshdFixture.h"
#include "tests/ssh/SshTestSupport.h"
#include "tests/ssh/StderrCapture.h"

#include <memory>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QByteArray kPassword = "esl-Secret-4711";
const std::string kUser = "freeswitch";
const QString kRemoteDir = QStringLiteral("/etc/freeswitch/directory/default/");

std::string remote(const QString &name)
{
    return (kRemoteDir + name).toStdString();
}

// About 40 KB of Cyrillic text in UTF-8, lines of varying length.
std::string cyrillicText()
{
    // The size is counted in UTF-8 bytes, not in characters, because a Cyrillic letter takes two.
    // A chunk's end can therefore fall inside a letter, which a transfer by bytes must not mind.
    QString text;
    for (int line = 0; text.toUtf8().size() < 40 * 1024; ++line)
        text += QStringLiteral("Строка %1: диспетчер — абонент «Иванов Пётр», группа №%2\n").arg(line).arg(line % 7);
    return text.toUtf8().toStdString();
}

} // namespace

// SSHSFTPLink against a real sshd: the known-hosts states, the login, and the file
// operations with what lands on the server's disk.
class SshSftpLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void knownHostStates_data();
    void knownHostStates();
    void acceptStoresExactlyOneEntry_data();
    void acceptStoresExactlyOneEntry();
    void acceptRefusesAnotherFingerprint();
    void wrongPassword();
    void unreachableServerClearsOldFingerprint();
    void disconnectStates();
    void operationsNeedConnection();

    void roundTrip_data();
    void roundTrip();
    void saveCreatesPrivateFile();
    void saveEmptyContentKeepsError();
    void missingFile();
    void silentServerIsNotAMissingFile();
    void manyChannelsInOneLogin();
    void killedSessionIsToldAsLost();
    void saveCutAfterOpenKeepsTheOldFile_data();
    void saveCutAfterOpenKeepsTheOldFile();
    void saveOverNonFileFails();
    void silentServerAfterTheProbes_data();
    void silentServerAfterTheProbes();

private:
    bool connectKnown();
    // Names in the server's directory folder that are not users' files.
    QStringList sideFiles() const;
    QString knownLine() const { return m_sshd->knownHostsLine(); }

    std::unique_ptr<StderrCapture> m_stderr;
    // Shared by all the cases, so one that stops the server relies on cleanup() to start it again.
    std::unique_ptr<SshdFixture> m_sshd;
    std::unique_ptr<SshClientHome> m_home;
    std::unique_ptr<SSHSFTPLink> m_link;
};

void SshSftpLinkTest::initTestCase()
{
    m_stderr = std::make_unique<StderrCapture>();
    m_sshd = std::make_unique<SshdFixture>(kPassword);
    QVERIFY2(m_sshd->start(), qPrintable(m_sshd->errorString()));
}

void SshSftpLinkTest::init()
{
    // What an earlier test function left beside the users' files is not this one's.
    for (const QString &left : sideFiles())
        QFile::remove(m_sshd->localPath(kRemoteDir + left));
    // A new home has no known-hosts file until a case writes one; several cases count on that.
    m_home = std::make_unique<SshClientHome>();
    // A new link each time, so error texts, results and fingerprint cannot come from an earlier
    // case.
    m_link = std::make_unique<SSHSFTPLink>();
}

void SshSftpLinkTest::cleanup()
{
    // The link ends first, while the home it was used with still exists.
    m_link.reset();
    m_home.reset();
    // unreachableServerClearsOldFingerprint() leaves the server stopped; the next case has to find
    // it running.
    if (!m_sshd->isRunning())
        QVERIFY2(m_sshd->restartServer(), qPrintable(m_sshd->errorString()));
}

void SshSftpLinkTest::cleanupTestCase()
{
    SshTestSupport::endCheckingPasswordKept(m_sshd, m_stderr, kPassword);
}

bool SshSftpLinkTest::connectKnown()
{
    // The key has to be written first: the connect below passes false for acceptance, so an
    // unlisted server would be refused.
    m_home->writeKnownHosts({knownLine()});
    return m_link->connect(m_sshd->address().toStdString(), kUser, kPassword.toStdString(), false);
}

void SshSftpLinkTest::knownHostStates_data()
{
    QTest::addColumn<QString>("knownHosts"); // "none": no file; else lines joined by '|'
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("connected");

    QTest::newRow("no file") << "none" << int(SSHSFTPLink::HostFileMissing) << false;
    QTest::newRow("empty file") << "" << int(SSHSFTPLink::HostUnknown) << false;
    QTest::newRow("other hosts only") << "other-hosts" << int(SSHSFTPLink::HostUnknown) << false;
    QTest::newRow("known") << "known" << int(SSHSFTPLink::HostKnown) << true;
    QTest::newRow("changed key") << "changed" << int(SSHSFTPLink::HostKeyChanged) << false;
    QTest::newRow("other key type") << "other-type" << int(SSHSFTPLink::HostOtherKeyType) << false;
}

void SshSftpLinkTest::knownHostStates()
{
    QFETCH(QString, knownHosts);
    QFETCH(int, state);
    QFETCH(bool, connected);

    const QString address = m_sshd->address();
    // A key filed under another address, there to show that entries of other hosts are passed
    // over.
    const QString otherHosts = m_sshd->otherKnownHostsLine("ed25519", "10.183.250.9");
    QStringList lines;
    // The second line holds the server's own key for port 2222 of the same address. It must not
    // vouch for the port the link uses. section() takes the first two fields, the key's type and
    // the key.
    if (knownHosts == "other-hosts")
        lines = QStringList{otherHosts, "[" + address + "]:2222 " + m_sshd->hostKeyLine().section(' ', 0, 1)};
    else if (knownHosts == "known")
        lines = QStringList{otherHosts, knownLine()};
    else if (knownHosts == "changed")
        lines = QStringList{m_sshd->otherKnownHostsLine("ed25519")};
    else if (knownHosts == "other-type")
        lines = QStringList{m_sshd->otherKnownHostsLine("ecdsa")};
    // For "empty file" no branch above applies, so an empty list is written: the file exists
    // without entries, which the link tells apart from no file.
    if (knownHosts != "none")
        QVERIFY(m_home->writeKnownHosts(lines));

    QCOMPARE(m_link->connect(address.toStdString(), kUser, kPassword.toStdString(), false), connected);
    QCOMPARE(m_link->knownHostState, state);
    // The connection is held after a full login alone; a refused key leaves none.
    QCOMPARE(m_link->connection != nullptr, connected);
    // The fingerprint is filled in for each state, refused ones included, so a caller has
    // something to show before asking for acceptance.
    QCOMPARE(QString::fromStdString(m_link->hostKeyHash), m_sshd->hostKeyMd5());
    // The server was reached in each of these rows; a refused key is told by knownHostState and
    // not by this result.
    QCOMPARE(m_link->connectResult, 0);
    // Without acceptance nothing is written.
    QCOMPARE(m_home->knownHostsExists(), knownHosts != "none");
    QCOMPARE(m_home->knownHostsLines(), lines);
}

void SshSftpLinkTest::acceptStoresExactlyOneEntry_data()
{
    QTest::addColumn<QString>("knownHosts");
    QTest::newRow("no file") << "none";
    QTest::newRow("empty file") << "";
    QTest::newRow("other hosts only") << "other-hosts";
    QTest::newRow("changed key") << "changed";
    QTest::newRow("another key type known") << "other-type";
}

void SshSftpLinkTest::acceptStoresExactlyOneEntry()
{
    QFETCH(QString, knownHosts);
    const std::string address = m_sshd->address().toStdString();
    const QString otherHost = m_sshd->otherKnownHostsLine("ed25519", "10.183.250.9");
    // For "none" no branch applies and the file stays absent, so accepting has to create it.
    if (knownHosts == "other-hosts")
        m_home->writeKnownHosts({otherHost});
    else if (knownHosts == "changed")
        m_home->writeKnownHosts({otherHost, m_sshd->otherKnownHostsLine("ed25519")});
    else if (knownHosts == "other-type")
        m_home->writeKnownHosts({otherHost, m_sshd->otherKnownHostsLine("ecdsa")});
    else if (knownHosts == "")
        m_home->writeKnownHosts({});

    // What the dispatcher is shown comes from the refused attempt.
    QVERIFY(!m_link->connect(address, kUser, kPassword.toStdString(), false));
    // Copied, because the next connect may overwrite the member while this value is still needed
    // as its argument.
    const std::string shown = m_link->hostKeyHash;
    QVERIFY(!shown.empty());

    // Acceptance takes both the flag and the fingerprint the user saw.
    QVERIFY(m_link->connect(address, kUser, kPassword.toStdString(), true, shown));
    QVERIFY(m_link->connection);
    // Entries of other hosts survive and the server's old key goes. In the "changed" row two lines
    // go in, the other host and the outdated key, and two come out, the other host and the present
    // key.
    QStringList expected;
    if (knownHosts == "other-hosts" || knownHosts == "changed" || knownHosts == "other-type")
        expected << otherHost;
    expected << knownLine();
    QCOMPARE(m_home->knownHostsLines(), expected);

    // The stored entry is what a later login checks against.
    SSHSFTPLink later;
    // Acceptance is off here, so this login succeeds through the stored entry alone.
    QVERIFY(later.connect(address, kUser, kPassword.toStdString(), false));
    QCOMPARE(later.knownHostState, int(SSHSFTPLink::HostKnown));
}

void SshSftpLinkTest::acceptRefusesAnotherFingerprint()
{
    const std::string address = m_sshd->address().toStdString();
    // The flag by itself is not enough: a fingerprint that differs is refused, and so is an empty
    // one, which would mean that nothing was shown.
    QVERIFY(!m_link->connect(address, kUser, kPassword.toStdString(), true, "00:11:22:33"));
    QVERIFY(!m_link->connect(address, kUser, kPassword.toStdString(), true, ""));
    QVERIFY(!m_link->connection);
    QCOMPARE(m_link->knownHostState, int(SSHSFTPLink::HostFileMissing));
    QCOMPARE(QString::fromStdString(m_link->hostKeyHash), m_sshd->hostKeyMd5());
    // A refused acceptance must leave no trace, not even an empty file.
    QVERIFY(!m_home->knownHostsExists());
}

void SshSftpLinkTest::wrongPassword()
{
    // The host is known, so the password is the one thing left that can fail.
    m_home->writeKnownHosts({knownLine()});
    QVERIFY(!m_link->connect(m_sshd->address().toStdString(), kUser, "not-the-password", false));
    QCOMPARE(m_link->authResult, int(SSH_AUTH_DENIED));
    QCOMPARE(m_link->knownHostState, int(SSHSFTPLink::HostKnown));
    QVERIFY(!m_link->connection);
    QVERIFY(!m_link->lastError.empty());
    // The server's own log shows that the password got as far as being tried.
    QVERIFY(m_sshd->countLogLines("Failed password for freeswitch") >= 1);
}

void SshSftpLinkTest::unreachableServerClearsOldFingerprint()
{
    // A full login first, so that the fingerprint and the results hold values; otherwise finding
    // them cleared later would prove nothing.
    QVERIFY(connectKnown());
    QVERIFY(m_link->disconnect());
    m_sshd->stopServer();
    QVERIFY(!m_link->connect(m_sshd->address().toStdString(), kUser, kPassword.toStdString(), false));
    // With no server there is no key to judge, so the state falls back to unknown and the old
    // fingerprint must go: shown now, it would belong to an earlier attempt.
    QCOMPARE(m_link->connectResult, -1);
    QCOMPARE(m_link->knownHostState, int(SSHSFTPLink::HostUnknown));
    QVERIFY(m_link->hostKeyHash.empty());
    QCOMPARE(m_link->authResult, int(SSH_AUTH_SUCCESS)); // from the attempt that got that far
    QVERIFY(!m_link->connection);
}

void SshSftpLinkTest::disconnectStates()
{
    // Nothing to close gives false and leaves the state of a new link as it was.
    QVERIFY(!m_link->disconnect());
    QCOMPARE(m_link->knownHostState, int(SSHSFTPLink::HostUnknown));
    QVERIFY(connectKnown());
    // False here means that nothing was done because the link is open, not that the login failed.
    QVERIFY(!m_link->connectIfClosed(m_sshd->address().toStdString(), kUser, kPassword.toStdString(), false));
    QVERIFY(m_link->disconnect());
    // Closing an open link moves the state to HostError, unlike the call on a link that was not
    // connected.
    QCOMPARE(m_link->knownHostState, int(SSHSFTPLink::HostError));
    QVERIFY(!m_link->disconnect());
    // Now closed, the link connects; the entry written by connectKnown() is still in the home.
    QVERIFY(m_link->connectIfClosed(m_sshd->address().toStdString(), kUser, kPassword.toStdString(), false));
}

void SshSftpLinkTest::operationsNeedConnection()
{
    // Without a login the operations must return false rather than use a missing connection.
    std::string content;
    QVERIFY(!m_link->loadFile(remote("1001.xml"), content));
    QVERIFY(!m_link->saveFile(remote("1001.xml"), "x"));
    QVERIFY(!m_link->eraseFile(remote("1001.xml")));
    QVERIFY(connectKnown());
    // Logged in now, so it is the empty path that gets refused.
    QVERIFY(!m_link->loadFile("", content));
    QVERIFY(!m_link->saveFile("", "x"));
    QVERIFY(!m_link->eraseFile(""));
}

void SshSftpLinkTest::roundTrip_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("40 KB of Cyrillic") << QByteArray::fromStdString(cyrillicText());
    // 16384 bytes fill one chunk to the end and leave nothing for a second; 16385 leave one byte.
    // A loop that stops early or asks once too often would show at these two sizes.
    QTest::newRow("exactly one chunk") << QByteArray(16384, 'a');
    QTest::newRow("one byte past a chunk") << QByteArray(16385, 'b');
    // The length is given because a plain char pointer would end at the first zero, after 6 bytes.
    // The text has 17 bytes, and 18 takes in the literal's closing zero as well.
    QTest::newRow("zero bytes inside") << QByteArray("<user>\0\0\0</user>\n", 18);
}

void SshSftpLinkTest::roundTrip()
{
    QFETCH(QByteArray, content);
    QVERIFY(connectKnown());
    const std::string path = remote("1001.xml");
    const QString local = m_sshd->localPath(QString::fromStdString(path));

    QVERIFY(m_link->saveFile(path, content.toStdString()));
    // Read straight from the disk, so the save is judged without help from the link's own loading.
    QFile onServer(local);
    QVERIFY(onServer.open(QIODevice::ReadOnly));
    QCOMPARE(onServer.readAll(), content);

    // loadFile() appends to what the string holds, so callers who want the file alone must pass an
    // empty one.
    std::string loaded = "kept:";
    QVERIFY(m_link->loadFile(path, loaded));
    QCOMPARE(QByteArray::fromStdString(loaded), "kept:" + content);

    QVERIFY(m_link->eraseFile(path));
    QVERIFY(!QFile::exists(local));
}

void SshSftpLinkTest::saveCreatesPrivateFile()
{
    QVERIFY(connectKnown());
    const std::string path = remote("1002.xml");
    const QString local = m_sshd->localPath(QString::fromStdString(path));
    // The longer text goes first, so leftover bytes would show behind the short one.
    QVERIFY(m_link->saveFile(path, "first version, rather long\n"));
    QVERIFY(m_link->saveFile(path, "short\n")); // truncates
    QFile onServer(local);
    QVERIFY(onServer.open(QIODevice::ReadOnly));
    QCOMPARE(onServer.readAll(), QByteArray("short\n"));
    // The file holds a password: others get no access at all and the group may not write. Reading
    // by the group is not checked.
    const QFile::Permissions others = QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(local).permissions() & others, QFile::Permissions());
    QVERIFY(!(QFileInfo(local).permissions() & QFile::WriteGroup));
}

void SshSftpLinkTest::saveEmptyContentKeepsError()
{
    QVERIFY(connectKnown());
    std::string content;
    // A failed load puts a known text into lastError, which the refused save below must not
    // change.
    QVERIFY(!m_link->loadFile(remote("absent.xml"), content));
    const std::string error = m_link->lastError;
    QVERIFY(!error.empty());
    // An empty content is refused and no file is made. As lastError keeps its earlier text, the
    // return value is the one sign of this refusal.
    QVERIFY(!m_link->saveFile(remote("1003.xml"), ""));
    QCOMPARE(m_link->lastError, error);
    QVERIFY(!QFile::exists(m_sshd->localPath(kRemoteDir + "1003.xml")));
}

void SshSftpLinkTest::missingFile()
{
    QVERIFY(connectKnown());
    std::string content = "stale";
    QVERIFY(!m_link->loadFile(remote("absent.xml"), content));
    // Compared in lower case, so the check does not hang on how the message is capitalised.
    QVERIFY(QString::fromStdString(m_link->lastError).toLower().contains("no such file"));
    // Erasing a file that is not there is a failure too, with the same reason.
    QVERIFY(!m_link->eraseFile(remote("absent.xml")));
    QVERIFY(QString::fromStdString(m_link->lastError).toLower().contains("no such file"));
    QVERIFY(m_link->connection); // a missing file does not end the login
}

void SshSftpLinkTest::silentServerIsNotAMissingFile()
{
    QVERIFY(connectKnown());
    QVERIFY(m_link->saveFile(remote("1004.xml"), "before\n"));
    std::string content;
    // Leaves a real "no such file" answer behind on the session, so that the next failure could be
    // mistaken for it.
    QVERIFY(!m_link->loadFile(remote("absent.xml"), content));
    QVERIFY(m_sshd->freezeSessions(true) > 0);
    // This file exists and was just written, so the one honest answer is the timeout.
    QVERIFY(!m_link->loadFile(remote("1004.xml"), content));
    QCOMPARE(QString::fromStdString(m_link->lastError), QStringLiteral("Timeout: no answer from the server"));
    QCOMPARE(m_link->lastFailure, SSHSFTPLink::NoAnswer);
    QVERIFY(!m_link->isConnected()); // a silent connection is not used again
    // Thawed before the reconnect, so no session is left frozen for what follows.
    m_sshd->freezeSessions(false);
    // Takes no arguments: the link uses what the earlier connect was given.
    QVERIFY(m_link->reconnect());
    // A missing file after that is told as one again.
    QVERIFY(!m_link->loadFile(remote("absent.xml"), content));
    QVERIFY(QString::fromStdString(m_link->lastError).toLower().contains("no such file"));
    QCOMPARE(m_link->lastFailure, SSHSFTPLink::OperationFailed);
    QVERIFY(m_link->isConnected());
}

void SshSftpLinkTest::manyChannelsInOneLogin()
{
    QVERIFY(connectKnown());
    // More operations than sshd's MaxSessions (10): each must free its channel.
    for (int i = 0; i < 25; ++i) {
        const std::string path = remote(QStringLiteral("many-%1.xml").arg(i));
        QVERIFY(m_link->saveFile(path, "x\n"));
        QVERIFY(m_link->eraseFile(path));
        // The failing operation counts as well: its error path has to free the channel too. With
        // three operations a round, 25 rounds make 75.
        QVERIFY2(!m_link->eraseFile(path), "erasing twice");
    }
}

// Whatever libssh says of it, a session the server ended is told as lost and closed.
void SshSftpLinkTest::killedSessionIsToldAsLost()
{
    QVERIFY(connectKnown());
    QVERIFY(m_link->saveFile(remote("1004.xml"), "before\n"));
    // The count has to be above zero, or no session was there to end and the failure below would
    // have another cause.
    QVERIFY(m_sshd->killSessions() > 0);
    std::string content;
    // The link learns of the loss from this operation; it then closes itself, so no disconnect is
    // needed before the reconnect.
    QVERIFY(!m_link->loadFile(remote("1004.xml"), content));
    QCOMPARE(QString::fromStdString(m_link->lastError), QStringLiteral("Connection to the server lost"));
    QCOMPARE(m_link->lastFailure, SSHSFTPLink::ConnectionLost);
    QVERIFY(!m_link->isConnected());
    QVERIFY(m_link->reconnect());
    QVERIFY(m_link->loadFile(remote("1004.xml"), content));
    QCOMPARE(content, std::string("before\n"));
}

QStringList SshSftpLinkTest::sideFiles() const
{
    // Takes every file whose name begins with a dot, whatever follows. QDir::Hidden is needed to
    // see them, and QDir::Files leaves out "." and "..".
    return QDir(m_sshd->localPath(kRemoteDir))
        .entryList(QDir::Files | QDir::Hidden | QDir::System)
        .filter(QRegularExpression("^\\."));
}

void SshSftpLinkTest::saveCutAfterOpenKeepsTheOldFile_data()
{
    QTest::addColumn<QByteArray>("before"); // empty: the user is new
    QTest::addColumn<QString>("cut");       // "server": its session is killed; "link": cutConnection()

    QTest::newRow("edit, server session killed") << QByteArray("<include>старый пароль</include>\n") << "server";
    QTest::newRow("edit, link cut") << QByteArray("<include>старый пароль</include>\n") << "link";
    QTest::newRow("new user, server session killed") << QByteArray() << "server";
}

// The link goes right after the file was opened for writing: the target keeps what it held.
void SshSftpLinkTest::saveCutAfterOpenKeepsTheOldFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, cut);
    const QString remotePath = kRemoteDir + "1005.xml";
    const std::string path = remotePath.toStdString();
    // Rows share this name, so the file of an earlier row has to go; for a new user nothing may be
    // there.
    QFile::remove(m_sshd->localPath(remotePath));
    if (!before.isEmpty())
        QVERIFY(m_sshd->putFile(remotePath, before));
    QVERIFY(connectKnown());

    int opened = 0;
    // The counter lets the first opening through to the cut and stops at later ones. It still
    // counts those, so the check for 1 below also shows that the save did not try again.
    SSHSFTPLinkSteps::setObserver([&](SSHSFTPLinkSteps::Step step) {
        if (step != SSHSFTPLinkSteps::Step::SaveFileOpened || opened++)
            return;
        // The two ways the link can go: the server ends its session, or this side cuts its own
        // connection.
        if (cut == "server")
            m_sshd->killSessions();
        else
            m_link->cutConnection();
    });
    QVERIFY(!m_link->saveFile(path, "<include>новый пароль</include>\n"));
    SSHSFTPLinkSteps::setObserver(nullptr);
    QCOMPARE(opened, 1);
    QVERIFY(!m_link->lastError.empty());
    // For a new user the path must still be absent, since fileContent() compared with an empty
    // array would not tell a missing file from an empty one.
    QCOMPARE(QFile::exists(m_sshd->localPath(remotePath)), !before.isEmpty());
    QCOMPARE(m_sshd->fileContent(remotePath), before);

    // The next save of the login (after the reconnect) writes it and clears what was left.
    if (cut == "link")
        m_link->disconnect();
    // The observer is off by now, so the second save runs through without a cut.
    QVERIFY(m_link->reconnect());
    QVERIFY(m_link->saveFile(path, "<include>новый пароль</include>\n"));
    QCOMPARE(m_sshd->fileContent(remotePath), QByteArray("<include>новый пароль</include>\n"));
    QCOMPARE(sideFiles(), QStringList());
    // The new file is never opened with truncation, and the target only as a rename target.
    const QString log = m_sshd->serverLog();
    // The name is escaped so that its dot stands for a dot. No other case uses 1005.xml, so a
    // match could come from this one alone.
    QVERIFY2(!log.contains(QRegularExpression("open \"" + QRegularExpression::escape(remotePath) + "\" flags WRITE")),
             qPrintable(log));
}

// A directory where the file should be is never moved aside or replaced.
void SshSftpLinkTest::saveOverNonFileFails()
{
    const QString remotePath = kRemoteDir + "1006.xml";
    // Makes a folder at the very path the save is aimed at.
    QVERIFY(QDir().mkpath(m_sshd->localPath(remotePath)));
    QVERIFY(connectKnown());
    QVERIFY(!m_link->saveFile(remotePath.toStdString(), "x\n"));
    QVERIFY(!m_link->lastError.empty());
    QVERIFY(QFileInfo(m_sshd->localPath(remotePath)).isDir());
    QCOMPARE(sideFiles(), QStringList());
    // init() clears files with a leading dot and would leave this folder, so the case takes it
    // away itself.
    QVERIFY(QDir(m_sshd->localPath(remotePath)).removeRecursively());
}

void SshSftpLinkTest::silentServerAfterTheProbes_data()
{
    QTest::addColumn<QByteArray>("before"); // empty: the user is new
    QTest::newRow("new user") << QByteArray();
    QTest::newRow("edit") << QByteArray("<include>старый пароль</include>\n");
}

// The server stops answering in the middle of a save, after the folder's listing and the
// target's probe (a missing file, for a new user) had their answers: the failure is told as
// the silence it is, not as the answer of a probe.
void SshSftpLinkTest::silentServerAfterTheProbes()
{
    QFETCH(QByteArray, before);
    const QString remotePath = kRemoteDir + "1007.xml";
    QFile::remove(m_sshd->localPath(remotePath));
    if (!before.isEmpty())
        QVERIFY(m_sshd->putFile(remotePath, before));
    QVERIFY(connectKnown());

    int frozen = 0;
    // SaveFileOpened is the moment because the probes have been answered by then and the content
    // has not yet been sent.
    SSHSFTPLinkSteps::setObserver([&](SSHSFTPLinkSteps::Step step) {
        if (step == SSHSFTPLinkSteps::Step::SaveFileOpened)
            frozen = m_sshd->freezeSessions(true);
    });
    // The result is kept and checked after the thaw: a failed check returns at once and would
    // leave the sessions frozen for the cases that follow.
    const bool saved = m_link->saveFile(remotePath.toStdString(), "<include>новый пароль</include>\n");
    SSHSFTPLinkSteps::setObserver(nullptr);
    m_sshd->freezeSessions(false);
    // Zero would mean that the step did not come or that no session was there to freeze.
    QVERIFY(frozen > 0);
    QVERIFY(!saved);
    QCOMPARE(QString::fromStdString(m_link->lastError), QStringLiteral("Timeout: no answer from the server"));
    // Read after the thaw, so the woken session must not have changed the user's file either.
    QCOMPARE(m_sshd->fileContent(remotePath), before);
}

QTEST_GUILESS_MAIN(SshSftpLinkTest)
#include "tst_sshsftplink.moc"
