/*
 * Saves a user's directory file through SSHSFTPLink, breaks the save off at chosen steps, and
 * judges what is left as old, new, missing or unreadable. The verdict is taken on the server's
 * disk and again through a fresh connection, since that connection may put back a file left aside.
 * Steps are caught by the SSHSFTPLinkSteps observer, which is set apart from any one link and has
 * to be taken off after use. The kill cases start this same program as a child, which main() sends
 * to runSavingConsole() instead of the tests.
 */
#include "links/SSHSFTPLink.h"
#include "links/SSHSFTPLinkSteps.h"
#include "mainwindow/operations/UserDirectoryFile.h"
#include "tests/fixtures/sshd/SshClientHome.h"
#include "tests/fixtures/sshd/SshdFixture.h"
#include "tests/ssh/SshTestSupport.h"
#include "tests/ssh/StderrCapture.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

namespace {

using Step = SSHSFTPLinkSteps::Step;

const QByteArray kPassword = "esl-Save-2207";
const std::string kUser = "freeswitch";
const QString kRemoteDir = QStringLiteral("/etc/freeswitch/directory/default/");
const QString kUserId = QStringLiteral("1201");
const char *const kPosixRename = "posix-rename@openssh.com";

// The path as the server sees it, /etc/freeswitch/directory/default/1201.xml; checks on the disk
// go through the fixture's localPath() first.
QString remotePath()
{
    return kRemoteDir + kUserId + ".xml";
}

// The user's file as the console writes it, told apart by its password.
QByteArray entryText(const std::string &password)
{
    // The password also goes into the display name, so the two entries differ in two places and a
    // mixture of them matches neither.
    UserDirectoryEntry entry;
    entry.userId = kUserId.toStdString();
    entry.type = int(DirectoryUserType::Subscriber);
    entry.displayName = QStringLiteral("Пост %1").arg(QString::fromStdString(password));
    entry.password = password;
    entry.groups = {QStringLiteral("диспетчеры")};
    return UserDirectoryFile::write(entry).toUtf8();
}

QByteArray oldEntry()
{
    return entryText("old-password");
}

QByteArray newEntry()
{
    return entryText("new-password");
}

// What the server's file holds as the console would read it: "old", "new", "missing", or
// "unreadable" (a part, a mixture, anything the reader refuses).
QString entryState(const QByteArray &text, bool exists)
{
    if (!exists)
        return QStringLiteral("missing");
    UserDirectoryEntry entry;
    QString error;
    if (!UserDirectoryFile::read(QString::fromUtf8(text), kUserId, remotePath(), &entry, &error))
        return QStringLiteral("unreadable");
    // Parsing alone is not enough: a file that reads well but differs from the expected text by
    // one byte falls through to "unreadable".
    if (entry.password == "old-password" && text == oldEntry())
        return QStringLiteral("old");
    if (entry.password == "new-password" && text == newEntry())
        return QStringLiteral("new");
    return QStringLiteral("unreadable");
}

// Opens the file by name on each call, so a rename between two calls is seen. A file that cannot
// be opened counts as missing, whatever the reason.
QString fileState(const QString &localPath)
{
    QFile file(localPath);
    const bool opened = file.open(QIODevice::ReadOnly);
    return entryState(opened ? file.readAll() : QByteArray(), opened);
}

Step stepNamed(const QString &name)
{
    if (name == "opened")
        return Step::SaveFileOpened;
    if (name == "written")
        return Step::SaveFileWritten;
    if (name == "moved aside")
        return Step::SaveFileMovedAside;
    // "replaced" has no test of its own and arrives here, as would any name not listed above; a
    // new step needs its own line before this one.
    return Step::SaveFileReplaced;
}

// The console process of the kill cases: logs in to the server and saves the new entry,
// ending itself (SIGKILL) when the save reaches the step; "loop" saves the two entries in
// turn until it is killed.
int runSavingConsole(const QString &address, const QString &step)
{
    SSHSFTPLink link;
    // The last argument accepts no unknown key, so the server must already be in the known hosts.
    // Codes 3 and 4 are normal exits, which the parent tells from a kill by the exit status.
    if (!link.connect(address.toStdString(), kUser, kPassword.toStdString(), false))
        return 3;
    const std::string path = remotePath().toStdString();
    if (step == "loop") {
        // Turn 0 writes the new entry, turn 1 the old one, and so on. The new one comes first
        // because init() has put the old one there, so the first save already changes the file.
        for (int turn = 0;; ++turn)
            link.saveFile(path, (turn % 2 ? oldEntry() : newEntry()).toStdString());
    }
    const Step wanted = stepNamed(step);
    // SIGKILL cannot be caught and runs no destructors, so the link gets no chance to close or
    // tidy up, just as when a console dies.
    SSHSFTPLinkSteps::setObserver([wanted](Step reached) {
        if (reached == wanted)
            ::raise(SIGKILL);
    });
    link.saveFile(path, newEntry().toStdString());
    return 4; // the step never came
}

} // namespace

// SSHSFTPLink's save against a real sshd, with and without the server's one-step rename: the
// user's file holds the whole old or the whole new entry whenever a save is cut, by a lost
// link or by the end of the console process; what a save keeps of the file it replaces.
class SshSaveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void saveCutAtEachStep_data();
    void saveCutAtEachStep();
    void consoleKilledWhileSaving_data();
    void consoleKilledWhileSaving();
    void keepsModeOwnerAndGroup_data();
    void keepsModeOwnerAndGroup();
    void folderWithoutNewFilesWritesInPlace();
    void sideFilesOfAnotherSaveStayUntilOld();
    void longContentBeyondOneRequest();

private:
    bool connectKnown(SSHSFTPLink &link);
    void useOneStepRename(bool oneStep);
    void hideExtension(const QString &name);
    QString localPath() const { return m_sshd->localPath(remotePath()); }
    QString state() const { return fileState(localPath()); }
    QStringList sideFiles(const QString &kind = QString()) const;
    // A fresh link, as the next console process makes it, loads the file: "old", "new", ...
    QString stateOnNextConnection();

    // The capture and the server serve the whole run; the client's home is made anew for each test
    // function or data row.
    std::unique_ptr<StderrCapture> m_stderr;
    std::unique_ptr<SshdFixture> m_sshd;
    std::unique_ptr<SshClientHome> m_home;
    // The one extension the server is hiding now, empty when it hides none.
    QString m_hiddenExtension;
};

void SshSaveTest::initTestCase()
{
    // The capture starts before the password is first handed out, so what is printed during the
    // server's start is covered too.
    m_stderr = std::make_unique<StderrCapture>();
    m_sshd = std::make_unique<SshdFixture>(kPassword);
    QVERIFY2(m_sshd->start(), qPrintable(m_sshd->errorString()));
}

void SshSaveTest::init()
{
    // Removed on the server's disk and not through a link, so the link's own clearing of side
    // files plays no part in the preparation.
    for (const QString &left : sideFiles())
        QFile::remove(m_sshd->localPath(kRemoteDir + left));
    // Each row starts from the old entry, which is what lets "old" mean that the save has not
    // reached the user's file.
    QVERIFY(m_sshd->putFile(remotePath(), oldEntry()));
    m_home = std::make_unique<SshClientHome>();
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
}

void SshSaveTest::cleanup()
{
    // This runs after a failed case too, so no observer holding references to that case's locals
    // stays for the next one.
    SSHSFTPLinkSteps::setObserver(nullptr);
    m_home.reset();
    // Hides nothing at all, so it also brings back the limits extension that
    // longContentBeyondOneRequest() hides.
    useOneStepRename(true);
    if (!m_sshd->isRunning())
        QVERIFY2(m_sshd->restartServer(), qPrintable(m_sshd->errorString()));
}

void SshSaveTest::cleanupTestCase()
{
    SshTestSupport::endCheckingPasswordKept(m_sshd, m_stderr, kPassword);
}

bool SshSaveTest::connectKnown(SSHSFTPLink &link)
{
    return link.connect(m_sshd->address().toStdString(), kUser, kPassword.toStdString(), false);
}

void SshSaveTest::useOneStepRename(bool oneStep)
{
    hideExtension(oneStep ? QString() : QString::fromLatin1(kPosixRename));
}

void SshSaveTest::hideExtension(const QString &name)
{
    // A null and an empty QString compare equal, so asking for the present state costs no call to
    // the fixture.
    if (name == m_hiddenExtension)
        return;
    // A failed check leaves this helper, not the test function that called it. The name is stored
    // after the check, so after a failure the next call tries again.
    QVERIFY2(m_sshd->hideSftpExtension(name), qPrintable(m_sshd->errorString()));
    m_hiddenExtension = name;
}

QStringList SshSaveTest::sideFiles(const QString &kind) const
{
    // Names with a leading dot are listed because of QDir::Hidden. The pattern takes
    // ".1201.xml.new-0000beef" and leaves "1201.xml"; a kind of "old" narrows it to the files
    // moved aside.
    return QDir(m_sshd->localPath(kRemoteDir))
        .entryList(QDir::Files | QDir::Hidden | QDir::System)
        .filter(QRegularExpression("^\\..*\\." + (kind.isEmpty() ? QStringLiteral("(old|new)") : kind) + "-"));
}

QString SshSaveTest::stateOnNextConnection()
{
    SSHSFTPLink next;
    // A failed login gets a word of its own, so it cannot pass for a missing file. A failed load
    // does become "missing", because its result is handed on as the file's existence.
    if (!connectKnown(next))
        return QStringLiteral("no connection");
    std::string content;
    const bool loaded = next.loadFile(remotePath().toStdString(), content);
    return entryState(QByteArray::fromStdString(content), loaded);
}

// "moved aside" has a row for two renames alone: with the one-step rename the save does not pass
// that step, which the test checks in its "replaced" rows.
void SshSaveTest::saveCutAtEachStep_data()
{
    QTest::addColumn<bool>("oneStep");     // the server offers posix-rename@openssh.com
    QTest::addColumn<QString>("step");     // where the link is cut
    QTest::addColumn<QString>("atStep");   // what the user's path holds when the step is reached
    QTest::addColumn<QString>("nextLoad"); // what the next connection reads there

    QTest::newRow("one-step rename, new file opened") << true << "opened"
                                                      << "old"
                                                      << "old";
    QTest::newRow("one-step rename, new file written") << true << "written"
                                                       << "old"
                                                       << "old";
    QTest::newRow("one-step rename, replaced") << true << "replaced"
                                               << "new"
                                               << "new";
    QTest::newRow("two renames, new file opened") << false << "opened"
                                                  << "old"
                                                  << "old";
    QTest::newRow("two renames, new file written") << false << "written"
                                                   << "old"
                                                   << "old";
    // The gap of two renames: the next connection brings the old file back.
    QTest::newRow("two renames, old file aside") << false << "moved aside"
                                                 << "missing"
                                                 << "old";
    QTest::newRow("two renames, replaced") << false << "replaced"
                                           << "new"
                                           << "new";
}

// The server's side of the link ends at the step, and the save goes no further.
void SshSaveTest::saveCutAtEachStep()
{
    QFETCH(bool, oneStep);
    QFETCH(QString, step);
    QFETCH(QString, atStep);
    QFETCH(QString, nextLoad);
    useOneStepRename(oneStep);

    // Connected after the extension was switched, so this login meets the server in the state the
    // row asks for.
    SSHSFTPLink link;
    QVERIFY(connectKnown(link));
    QStringList reached;
    QString seen;
    const Step wanted = stepNamed(step);
    // The observer is called from inside saveFile(), so the save stands still at the step while
    // the lambda looks at the disk.
    SSHSFTPLinkSteps::setObserver([&](Step point) {
        reached << QString::number(int(point));
        if (point != wanted)
            return;
        // The look comes before the kill, so it shows what the save had done by itself and not
        // what the cut led to.
        seen = state();
        m_sshd->killSessions();
    });
    const bool saved = link.saveFile(remotePath().toStdString(), newEntry().toStdString());
    SSHSFTPLinkSteps::setObserver(nullptr);
    // If the step was not reached, seen is still empty and differs from each expected word, so a
    // skipped step cannot pass.
    QCOMPARE(seen, atStep);
    // At "replaced" the new file is already in place, so losing the link there still counts as a
    // saved file. A cut at an earlier step has to be told as a failure.
    QCOMPARE(saved, step == "replaced");
    // Asked at the last step alone, because a save cut earlier has not shown its whole path. With
    // two renames the list must hold the step aside, with one it must not.
    if (step == "replaced")
        QCOMPARE(reached.contains(QString::number(int(Step::SaveFileMovedAside))), !oneStep);
    // Looked at again after the save returned: neither the cut nor the failing save may have
    // changed the user's path.
    QCOMPARE(state(), atStep);

    QCOMPARE(stateOnNextConnection(), nextLoad);
    // Files of the kind "new" are not asked about: one left by the cut is still young, and young
    // ones may stay, as sideFilesOfAnotherSaveStayUntilOld() shows.
    QCOMPARE(sideFiles("old"), QStringList());
}

void SshSaveTest::consoleKilledWhileSaving_data()
{
    QTest::addColumn<bool>("oneStep");
    QTest::addColumn<QString>("step"); // where the process ends; "loop": at random moments
    QTest::addColumn<QString>("atKill");
    QTest::addColumn<QString>("nextLoad");

    QTest::newRow("one-step rename, new file written") << true << "written"
                                                       << "old"
                                                       << "old";
    QTest::newRow("one-step rename, replaced") << true << "replaced"
                                               << "new"
                                               << "new";
    // The last two columns are empty because a random moment has no single right outcome; the test
    // then accepts a set of states.
    QTest::newRow("one-step rename, at random moments") << true << "loop"
                                                        << ""
                                                        << "";
    QTest::newRow("two renames, new file written") << false << "written"
                                                   << "old"
                                                   << "old";
    QTest::newRow("two renames, old file aside") << false << "moved aside"
                                                 << "missing"
                                                 << "old";
    QTest::newRow("two renames, at random moments") << false << "loop"
                                                    << ""
                                                    << "";
}

// A console process ends in the middle of a save: nothing of it survives to put things right
// but the files on the server. A reader polls the user's file the whole time.
void SshSaveTest::consoleKilledWhileSaving()
{
    QFETCH(bool, oneStep);
    QFETCH(QString, step);
    QFETCH(QString, atKill);
    QFETCH(QString, nextLoad);
    useOneStepRename(oneStep);

    // Shared between the polling thread and this one, hence atomic.
    std::atomic<bool> reading{true};
    std::atomic<int> unreadable{0};
    std::atomic<int> missing{0};
    std::atomic<int> newSeen{0};
    // Worked out before the thread starts, so the reader needs nothing but this string and does
    // not touch the fixture.
    const QString local = localPath();
    std::thread reader([&] {
        while (reading) {
            const QString now = fileState(local);
            if (now == "unreadable")
                ++unreadable;
            else if (now == "missing")
                ++missing;
            else if (now == "new")
                ++newSeen;
        }
    });
    // A failed check returns at once, and destroying a thread that was not joined ends the
    // program. Declared after the thread, the guard runs before the thread's destructor.
    const auto stopReader = qScopeGuard([&] {
        reading = false;
        reader.join();
    });

    // One kill at a random moment shows little, so the loop rows repeat it; a fixed step gives the
    // same cut each time and needs one round.
    const int rounds = step == "loop" ? 8 : 1;
    for (int round = 0; round < rounds; ++round) {
        QProcess console;
        console.setProcessChannelMode(QProcess::ForwardedChannels);
        // With the program's name these three arguments make the argc of 4 that main() looks for.
        console.start(QCoreApplication::applicationFilePath(), {"--saving-console", m_sshd->address(), step});
        QVERIFY(console.waitForStarted(5000));
        if (step == "loop") {
            // Waits 300 to 699 ms, since bounded(400) gives 0 to 399. The spread lets the kill
            // fall on different points of the login and the saves.
            QTest::qWait(300 + QRandomGenerator::global()->bounded(400));
            console.kill();
        }
        QVERIFY(console.waitForFinished(20000));
        // A process ended by a signal is a CrashExit. A child that could not log in, or whose step
        // did not come, exits normally and fails here.
        QCOMPARE(console.exitStatus(), QProcess::CrashExit);
        const QString now = state();
        if (!atKill.isEmpty())
            QCOMPARE(now, atKill);
        else
            QVERIFY2(now == "old" || now == "new" || (!oneStep && now == "missing"), qPrintable(now));
        // In the loop rows this also readies the next round: a file found missing has to be back,
        // whole, before another child starts.
        const QString next = stateOnNextConnection();
        if (!nextLoad.isEmpty()) {
            QCOMPARE(next, nextLoad);
            QCOMPARE(sideFiles("old"), QStringList());
        } else {
            QVERIFY2(next == "old" || next == "new", qPrintable(next));
        }
    }
    // Ends the polling; the join is left to the guard.
    reading = false;
    // Holds for both ways of renaming: a path may be empty for a moment between two renames, but
    // it may not show part of an entry. An empty path is ruled out for the one-step rename alone.
    QCOMPARE(unreadable.load(), 0);
    if (oneStep)
        QCOMPARE(missing.load(), 0);
    // Without one sighting of the new entry the zero counts above would prove nothing, as no save
    // might have landed while the reader looked.
    if (step == "loop")
        QVERIFY(newSeen > 0);
}

void SshSaveTest::keepsModeOwnerAndGroup_data()
{
    QTest::addColumn<bool>("oneStep");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("group"); // the group the old file carries
    QTest::addColumn<QString>("keptGroup");

    // 0664 is more than the server's umask lets a new file have.
    QTest::newRow("one-step rename, 0644, own group") << true << 0644 << "freeswitch"
                                                      << "freeswitch";
    QTest::newRow("one-step rename, 0664, second group") << true << 0664 << "tz83-directory"
                                                         << "tz83-directory";
    // The old file's group is one the SSH user cannot give to a file, so the save must still
    // succeed and the new file ends up in the user's own group.
    QTest::newRow("one-step rename, 0600, a group not the user's") << true << 0600 << "root"
                                                                   << "freeswitch";
    QTest::newRow("two renames, 0664, second group") << false << 0664 << "tz83-directory"
                                                     << "tz83-directory";
}

void SshSaveTest::keepsModeOwnerAndGroup()
{
    QFETCH(bool, oneStep);
    QFETCH(int, mode);
    QFETCH(QString, group);
    QFETCH(QString, keptGroup);
    useOneStepRename(oneStep);

    const QByteArray local = QFile::encodeName(localPath());
    // The owner is read and passed back unchanged, so the chown below alters the group alone.
    const uid_t owner = QFileInfo(localPath()).ownerId();
    // Root's group is 0 on any system; the other names are looked up on the server's side, and a
    // negative number stops the test before chown.
    const int gid = group == "root" ? 0 : m_sshd->serverGroupId(group);
    QVERIFY(gid >= 0);
    QCOMPARE(::chown(local.constData(), owner, gid_t(gid)), 0);
    // chmod sets the bits exactly as given, as the umask touches newly made files and not this
    // call.
    QCOMPARE(::chmod(local.constData(), mode_t(mode)), 0);

    SSHSFTPLink link;
    QVERIFY(connectKnown(link));
    QVERIFY(link.saveFile(remotePath().toStdString(), newEntry().toStdString()));
    QCOMPARE(state(), QStringLiteral("new"));
    struct stat written
    {
    };
    QCOMPARE(::stat(local.constData(), &written), 0);
    // st_mode also carries the file type: a regular file with 0644 reads 0100644, and the mask
    // leaves 0644.
    QCOMPARE(int(written.st_mode & 07777), mode);
    QCOMPARE(written.st_uid, owner);
    QCOMPARE(int(written.st_gid), m_sshd->serverGroupId(keptGroup));
    QCOMPARE(sideFiles(), QStringList());
}

// The SSH user may write the file but not make one beside it: the file is written in place.
void SshSaveTest::folderWithoutNewFilesWritesInPlace()
{
    const QString folder = m_sshd->localPath(kRemoteDir);
    const QFile::Permissions writable = QFileInfo(folder).permissions();
    // Mode 0555. Without the write bit no name can be added or renamed in the folder, while
    // writing into an existing file depends on that file's own mode.
    QVERIFY(QFile::setPermissions(folder,
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::ExeOther));
    // Restored even when a check fails, because later cases need to make files here.
    const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, writable); });
    const QByteArray local = QFile::encodeName(localPath());
    struct stat before
    {
    };
    QCOMPARE(::stat(local.constData(), &before), 0);

    SSHSFTPLink link;
    QVERIFY(connectKnown(link));
    // Set before the save, since it applies to messages still to come. QtTest fails the case if
    // the message does not appear, so this also checks that the save told of its choice.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("takes no new file, the file is written in place"));
    QVERIFY(link.saveFile(remotePath().toStdString(), newEntry().toStdString()));
    QCOMPARE(state(), QStringLiteral("new"));
    struct stat after
    {
    };
    QCOMPARE(::stat(local.constData(), &after), 0);
    // The same inode means the same file was written; a rename would have brought in another one.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(sideFiles(), QStringList());
}

// Files beside the user's that a save running now may still use stay; once old, they go.
void SshSaveTest::sideFilesOfAnotherSaveStayUntilOld()
{
    const QString fresh = kRemoteDir + "." + kUserId + ".xml.new-0000beef";
    const QString stale = kRemoteDir + "." + kUserId + ".xml.new-0000dead";
    const QString staleAside = kRemoteDir + "." + kUserId + ".xml.old-0000f00d";
    QVERIFY(m_sshd->putFile(fresh, newEntry()));
    QVERIFY(m_sshd->putFile(stale, newEntry()));
    QVERIFY(m_sshd->putFile(staleAside, "an older entry\n"));
    // The two entries are access and modification time, both 3600 seconds back. The fresh file is
    // left out and keeps the time of its writing.
    const struct timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const QString &path : {stale, staleAside})
        QCOMPARE(::utimes(QFile::encodeName(m_sshd->localPath(path)).constData(), hourAgo), 0);

    // No save happens here, so connecting and loading must do the clearing. "old" also shows that
    // an aside file is not brought back over a user's file that exists.
    QCOMPARE(stateOnNextConnection(), QStringLiteral("old"));
    QCOMPARE(sideFiles(), QStringList{"." + kUserId + ".xml.new-0000beef"});
}

// Without the server's limits@openssh.com a write request carries 32 KB at most.
void SshSaveTest::longContentBeyondOneRequest()
{
    hideExtension(QStringLiteral("limits@openssh.com"));
    QByteArray content;
    // Stops at 100 KB or just above, which at 32 KB a request takes at least four. The line
    // numbers make each line different, so a lost or swapped piece shows.
    for (int line = 0; content.size() < 100 * 1024; ++line)
        content += QStringLiteral("<!-- %1: оператор «Сидорова Анна» -->\n").arg(line).toUtf8();
    SSHSFTPLink link;
    QVERIFY(connectKnown(link));
    QVERIFY(link.saveFile(remotePath().toStdString(), content.toStdString()));
    // The disk is compared before the load, so a fault in writing cannot be hidden by a matching
    // one in reading.
    QCOMPARE(m_sshd->fileContent(remotePath()), content);
    std::string loaded;
    QVERIFY(link.loadFile(remotePath().toStdString(), loaded));
    QCOMPARE(QByteArray::fromStdString(loaded), content);
}

int main(int argc, char *argv[])
{
    // Tested before QtTest sees the arguments, which would not know this option. The child takes
    // the server's address and the step from its command line.
    if (argc == 4 && QByteArray(argv[1]) == "--saving-console") {
        QCoreApplication app(argc, argv);
        return runSavingConsole(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    SshSaveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sshsave.moc"
