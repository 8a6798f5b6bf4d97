/*
 * Sends the console's load, save and erase requests to a real sshd and compares the answers, the
 * files on the server, the known hosts and the sshd log with what is expected. Each data row gets
 * a fresh SSHCommands object and a FileLinkHost around it, while one sshd serves the whole run. A
 * request leaves as a signal, runs on the worker thread over the global g_sshLink, and its answer
 * is appended to a list on the main thread. That list is not cleared, so expectAnswers() names the
 * whole sequence since the host was made. The command object has to exist before its host and
 * outlive it.
 */
#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"
#include "links/SSHSFTPLinkSteps.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/SshCommandsThread.h"
#include "mainwindow/UserAdministration.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "tests/fixtures/sshd/SshClientHome.h"
#include "tests/fixtures/sshd/SshdFixture.h"
#include "tests/ssh/SshTestSupport.h"
#include "tests/ssh/StderrCapture.h"

#include <atomic>
#include <memory>

#include <sys/resource.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QFile>
#include <QTextCodec>
#include <QtTest>

namespace {

// The sshd and the console's login share it, and cleanupTestCase() searches both log files for it,
// so it must be a string that nothing else would print.
const QByteArray kPassword = "Esl-Pw-0815-xyz";
// The user's id takes the place of %1: id 1001 gives a path ending in default/1001.xml.
const QString kDefaultTemplate = QStringLiteral("/etc/freeswitch/directory/default/%1.xml");

QString userFile(const QString &id)
{
    return kDefaultTemplate.arg(id);
}

// The most memory the process has held so far.
long peakMemoryKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes and does not go down, so the difference of two calls is
    // the growth of the peak, not the memory in use.
    return usage.ru_maxrss;
}

// Adds lines until the text takes at least 40 KB as UTF-8, counted in bytes because a Cyrillic
// letter takes two. The line number makes every line different, so a lost, repeated or swapped
// piece shows in a comparison.
QString cyrillicText()
{
    QString text;
    for (int line = 0; text.toUtf8().size() < 40 * 1024; ++line)
        text += QStringLiteral("<!-- %1: Оператор «Сидорова Анна», тел. +7 495 %2 -->\n").arg(line).arg(1000 + line);
    return text;
}

// One login's file link as the window makes it: the command object on the window's worker
// thread (SshCommandsThread), the operations' directory-file requests and the dialogs'
// host-key question on it. The test sends raw requests as the window's own signals do and
// records every answer the worker gives.
class FileLinkHost : public QObject
{
public:
    // One signal of the worker in a common form. Fields the signal does not carry stay empty,
    // false or 0.
    struct Answer
    {
        QString signal; // "FileLoaded", "FileSaved", "FileDeleted", "FileLoadSaveError", "SSHKeyChanged"
        QString text;   // file text, warning text, or the path of SSHKeyChanged
        // Set by SSHKeyChanged for a save: the text that waits for the approval, so that the
        // request can go again with it. Empty for a load or an erase.
        QString content;
        // True when the request held up by the host-key question was an erase. With content it
        // tells which operation has to be repeated.
        bool erase = false;
        int knownHostState = 0; // SSHKeyChanged: the state and fingerprint it carried
        QString shownKeyHash;
    };

    // g_sshCommands must exist. The answers are recorded before the requests take them, so
    // a question open in its box cannot reorder them.
    FileLinkHost()
        : thread(g_sshCommands, &g_sshLink)
        , dispatcher(QStringLiteral("Отменить"))
    {
        // Qt calls the slots of one signal in the order they were connected, so this call has to
        // stay above the lines that make the operations and the administration.
        record();
        ConsoleOperations::Links links;
        links.fileLink = &thread;
        operations =
            std::make_unique<ConsoleOperations>(fixture.links(links), g_config, QString(), [] { return QString(); });
        // Works on the directory object handed out by the operations, so it is made after them
        // and, in the destructor, goes before them.
        administration = std::make_unique<UserAdministration>(operations->directory());
        // Started after all the connections are made, so no answer can leave the worker
        // unrecorded.
        thread.start();
        // The sign-in's own request (the users' folder put right) is over before the test goes on.
        waitIdle();
    }

    // The end of a login: the thread ends first, as when the window closes.
    ~FileLinkHost() override
    {
        thread.stop();
        administration.reset();
        operations.reset();
    }

    // With approve the dispatcher answers the host-key question "Подключиться", and the
    // request goes again; otherwise "Отменить".
    void setApproveKeys(bool approve)
    {
        dispatcher.setButtonText(approve ? QStringLiteral("Подключиться") : QStringLiteral("Отменить"));
    }

    // Emitting the signal only queues the request and returns. Requests run on the worker in the
    // order they were sent, and their answers are seen here once the main thread handles its
    // events.
    void load(const QString &path) { emit thread.LoadFile(path); }
    void save(const QString &path, const QString &content) { emit thread.SaveFile(path, content); }
    void erase(const QString &path) { emit thread.EraseFile(path); }
    // Approves the fingerprint shown last. It brings no answer of its own, so a test sends a file
    // request after it to see the outcome.
    void reregisterKey() { emit thread.ReregisterSSHKey(); }
    // As the window does when it closes.
    void stop() { thread.stop(); }
    void setUserFileTemplate(const QString &fileTemplate) { thread.setUserFileTemplate(fileTemplate); }

    // Waits until the worker has run every request sent so far and its answers arrived.
    void waitIdle()
    {
        // The empty call queues up behind the requests already sent, and the blocking connection
        // returns once the worker has reached it, so those requests are over by then. It needs a
        // running worker and must not come from the worker itself, which would then wait for
        // itself.
        QMetaObject::invokeMethod(
            g_sshCommands, [] {}, Qt::BlockingQueuedConnection);
        // The answers were posted to this thread while it was blocked; they reach the list here.
        QCoreApplication::processEvents();
    }

    // Waits for count answers in all; false on time-out.
    bool waitForAnswers(int count, int timeoutMs = 15000)
    {
        // The count covers all answers since the host was made, not the new ones: after one load,
        // waiting for the answer to a second request means a count of 2. The events have to be
        // handled in the loop, since the answers arrive as queued calls on this thread.
        const QDeadlineTimer deadline(timeoutMs);
        while (answers.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // More answers than asked for also give true. A caller that needs the exact number
        // compares the list, as expectAnswers() does.
        return answers.size() >= count;
    }

    // In order of arrival, over the whole life of the host.
    QList<Answer> answers;
    // The boxes the dispatcher saw.
    QStringList boxes() const { return dispatcher.texts(); }
    // The smaller text of each box, in the same order; for a host-key question it holds the
    // fingerprint.
    QStringList boxDetails() const { return dispatcher.informativeTexts(); }

private:
    // Each connection names this object as its context, so the lambdas run on the main thread and
    // the list needs no lock.
    void record()
    {
        connect(&thread, &SshCommandsThread::FileLoaded, this, [this](const QString &text) {
            answers.append({"FileLoaded", text, QString(), false, 0, QString()});
        });
        connect(&thread, &SshCommandsThread::FileSaved, this, [this] {
            answers.append({"FileSaved", QString(), QString(), false, 0, QString()});
        });
        connect(&thread, &SshCommandsThread::FileDeleted, this, [this] {
            answers.append({"FileDeleted", QString(), QString(), false, 0, QString()});
        });
        connect(&thread, &SshCommandsThread::FileLoadSaveError, this, [this](const QString &text) {
            answers.append({"FileLoadSaveError", text, QString(), false, 0, QString()});
        });
        connect(&thread, &SshCommandsThread::SSHKeyChanged, this,
                [this](const QString &path, const QString &content, bool erase, int state, const QString &hash) {
                    // The values follow the order of the fields in Answer, with the path in the
                    // place of text. A new field in the struct has to be added at the same
                    // position in all five connections.
                    answers.append({"SSHKeyChanged", path, content, erase, state, hash});
                });
    }

    // Declared first and so destroyed last, after the operations, which were given its address as
    // their file link.
    SshCommandsThread thread;
    MessageBoxAnswerer dispatcher;
    // Supplies the rest of the links the operations need; the host sets the file link alone and
    // lets the fixture complete the set.
    OperationsFixture fixture;
    std::unique_ptr<ConsoleOperations> operations;
    std::unique_ptr<UserAdministration> administration;
};

} // namespace

// SSHCommands on the window's worker thread with the window's requests on it, against a
// real sshd: one answer per request, the key approval exchange, reconnects, refusals.
class SshCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each data row, not just each test function, so no
    // row sees the host or the known hosts of the one before.
    void init();
    void cleanup();
    void cleanupTestCase();

    void loadsAndReusesOneLogin();
    void roundTrip();
    void keyApproval_data();
    void keyApproval();
    void declinedKeyStoresNothing();
    void keyReplacedBeforeApproval();
    void wrongPassword_data();
    void wrongPassword();
    void unreachableServer();
    void killedSession_data();
    void killedSession();
    void keyChangedWhileConnected_data();
    void keyChangedWhileConnected();
    void missingFile_data();
    void missingFile();
    void silentServerAfterAMissingFile_data();
    void silentServerAfterAMissingFile();
    void refusedPaths_data();
    void refusedPaths();
    void stopIsBoundedInEveryPhase_data();
    void stopIsBoundedInEveryPhase();
    void connectionCutAtEachStep_data();
    void connectionCutAtEachStep();
    void interruptedSaveRepairedAtSignIn_data();
    void interruptedSaveRepairedAtSignIn();
    void largeFileRefusedUnread_data();
    void largeFileRefusedUnread();

private:
    bool putOnServer(const QString &remotePath, const QByteArray &content) const;
    // The file as it lies on the server's disk, read without the link under test.
    QByteArray onServer(const QString &remotePath) const;
    void request(const QString &operation, const QString &path, const QString &content = QString());
    // Waits for the answers, then checks that no other answer comes.
    bool expectAnswers(const QStringList &names);
    // Counts over the sshd log of the whole run, so a test notes the number first and checks the
    // difference.
    int logins() const { return m_sshd->countLogLines("Accepted password for freeswitch"); }
    void restartWithHome(const QString &fileTemplate, bool keyKnown = true);
    QString mainLogText() const;

    // Starts in initTestCase() and is handed over in cleanupTestCase(), so it covers the output of
    // all tests.
    std::unique_ptr<StderrCapture> m_stderr;
    // The handler that was in place before the console's own one; cleanupTestCase() puts it back.
    QtMessageHandler m_testHandler = nullptr;
    // One server for all tests. A test that changes its key type, hides an extension or freezes it
    // has to undo that, or later rows meet a different server.
    std::unique_ptr<SshdFixture> m_sshd;
    std::unique_ptr<SshClientHome> m_home;
    std::unique_ptr<FileLinkHost> m_host;
};

void SshCommandsTest::initTestCase()
{
    // The capture comes before the handler and the server, so what they print is covered too.
    m_stderr = std::make_unique<StderrCapture>();
    // The console's own handler, so that diagnostics land in the debug log as they do there.
    m_testHandler = qInstallMessageHandler(logMessageHandler);
    m_sshd = std::make_unique<SshdFixture>(kPassword);
    QVERIFY2(m_sshd->start(), qPrintable(m_sshd->errorString()));
}

void SshCommandsTest::init()
{
    // Set again for each row, because tests change the address, the password and the template.
    // This has to precede the new SSHCommands, which takes the password when it is made.
    g_config.sessionHost = m_sshd->address();
    g_config.eslPassword = QString::fromLatin1(kPassword);
    g_config.UserFileTemplate = kDefaultTemplate;
    // missingFile() may leave a codec here, and with a codec the error texts are spelled
    // differently.
    g_localeCodec = nullptr;
    // The new home has no known hosts file, so the server starts out unknown. A test that wants a
    // plain login writes the server's line itself.
    m_home = std::make_unique<SshClientHome>();
    g_sshCommands = new SSHCommands;
    m_host = std::make_unique<FileLinkHost>();
}

void SshCommandsTest::cleanup()
{
    // The server runs again before the link is closed. A test that returned early from a failed
    // check may have left it frozen.
    m_sshd->freezeListener(false);
    m_sshd->freezeSessions(false);
    // The end of a login: the window's thread ends, then the objects go and the link closes.
    m_host.reset();
    delete g_sshCommands;
    g_sshCommands = nullptr;
    // The worker has ended, so the main thread can close the link directly; unreachableServer(),
    // with the worker still running, has to do it over there.
    g_sshLink.disconnect();
    SSHSFTPLinkSteps::setObserver(nullptr);
    m_home.reset();
    // unreachableServer() leaves the server stopped; the next row needs it again.
    if (!m_sshd->isRunning())
        QVERIFY2(m_sshd->restartServer(), qPrintable(m_sshd->errorString()));
}

void SshCommandsTest::cleanupTestCase()
{
    QByteArray printed;
    SshTestSupport::endCheckingPasswordKept(m_sshd, m_stderr, kPassword, &printed);
    qInstallMessageHandler(m_testHandler);
    // A check that fails inside a helper returns from that helper alone, so the failure has to be
    // asked for here before going on.
    if (QTest::currentTestFailed())
        return;
    for (const Logger *logger : {&g_mainLog, &g_debugLog}) {
        // Without an open log file the search below would have nothing to look at and prove
        // nothing.
        QVERIFY(logger->file);
        QFile written(logger->file->fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY2(!written.readAll().contains(kPassword), "the password is in a log file");
    }
    // Shows that the capture really took the link's messages: the refused loads of refusedPaths()
    // print this line. An empty capture would pass the search for the password without meaning
    // anything.
    QVERIFY(printed.contains("SSHCommands::LoadFile(): refused remote path"));
}

bool SshCommandsTest::putOnServer(const QString &remotePath, const QByteArray &content) const
{
    return m_sshd->putFile(remotePath, content);
}

QByteArray SshCommandsTest::onServer(const QString &remotePath) const
{
    return m_sshd->fileContent(remotePath);
}

void SshCommandsTest::request(const QString &operation, const QString &path, const QString &content)
{
    // The names come from the data tables; whatever is neither load nor save is an erase. The
    // content matters to a save alone, so callers can pass it with any operation.
    if (operation == "load")
        m_host->load(path);
    else if (operation == "save")
        m_host->save(path, content);
    else
        m_host->erase(path);
}

bool SshCommandsTest::expectAnswers(const QStringList &names)
{
    // The result is not needed: after a time-out the comparison below fails as well, and the
    // warning shows which answers did come.
    m_host->waitForAnswers(names.size());
    // An answer too many may still be on its way when the count is reached. Once the worker is
    // idle it has arrived and makes the lists differ.
    m_host->waitIdle();
    QStringList got;
    for (const FileLinkHost::Answer &answer : qAsConst(m_host->answers))
        got << answer.signal;
    if (got != names)
        qWarning() << "answers:" << got << "expected:" << names;
    return got == names;
}

void SshCommandsTest::loadsAndReusesOneLogin()
{
    const QString text = cyrillicText();
    QVERIFY(putOnServer(userFile("1001"), text.toUtf8()));
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    // The sign-in's own request ran before the key was known and made no login. The first of the
    // 20 loads makes one, and the other 19 have to share it.
    const int before = logins();

    QStringList expected;
    for (int i = 0; i < 20; ++i) {
        // All 20 requests are sent before an answer is awaited, so they stand in the worker's
        // queue together.
        m_host->load(userFile("1001"));
        expected << "FileLoaded";
    }
    QVERIFY(expectAnswers(expected));
    for (const FileLinkHost::Answer &answer : qAsConst(m_host->answers))
        QCOMPARE(answer.text, text);
    QCOMPARE(logins() - before, 1);
}

void SshCommandsTest::roundTrip()
{
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    const QString text = cyrillicText();
    const QString path = userFile("1002");

    m_host->save(path, text); // the first request of the login
    QVERIFY(expectAnswers({"FileSaved"}));
    QCOMPARE(onServer(path), text.toUtf8());

    m_host->load(path);
    m_host->erase(path);
    m_host->erase(path); // already gone: still deleted
    // Four names for three new requests, as the list still begins with the save. The load is
    // therefore at index 1 below.
    QVERIFY(expectAnswers({"FileSaved", "FileLoaded", "FileDeleted", "FileDeleted"}));
    QCOMPARE(m_host->answers.at(1).text, text);
    QVERIFY(!QFile::exists(m_sshd->localPath(path)));
}

void SshCommandsTest::keyApproval_data()
{
    QTest::addColumn<QString>("operation");
    // A word for what the known hosts file holds before the request; keyApproval() turns it into
    // lines. With "none" no file is written at all.
    QTest::addColumn<QString>("knownHosts");
    // The state the question has to carry. A missing file is told apart from a file that has no
    // line for this server.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("success");

    using L = SSHSFTPLink;
    QTest::newRow("load, no file") << "load"
                                   << "none" << int(L::HostFileMissing) << "FileLoaded";
    QTest::newRow("load, empty file") << "load"
                                      << "empty" << int(L::HostUnknown) << "FileLoaded";
    QTest::newRow("load, other hosts") << "load"
                                       << "other" << int(L::HostUnknown) << "FileLoaded";
    QTest::newRow("load, changed key") << "load"
                                       << "changed" << int(L::HostKeyChanged) << "FileLoaded";
    QTest::newRow("save, no file") << "save"
                                   << "none" << int(L::HostFileMissing) << "FileSaved";
    QTest::newRow("save, changed key") << "save"
                                       << "changed" << int(L::HostKeyChanged) << "FileSaved";
    QTest::newRow("erase, empty file") << "erase"
                                       << "empty" << int(L::HostUnknown) << "FileDeleted";
    QTest::newRow("erase, changed key") << "erase"
                                        << "changed" << int(L::HostKeyChanged) << "FileDeleted";
    // The known key is of a type the server does not offer (told as a changed key).
    QTest::newRow("load, ECDSA key known") << "load"
                                           << "other-type" << int(L::HostOtherKeyType) << "FileLoaded";
    // The other way round from the row above: the known key is an ed25519 one and the server
    // changes to ECDSA.
    QTest::newRow("save, server offers only ECDSA") << "save"
                                                    << "ecdsa-server" << int(L::HostOtherKeyType) << "FileSaved";
}

void SshCommandsTest::keyApproval()
{
    QFETCH(QString, operation);
    QFETCH(QString, knownHosts);
    QFETCH(int, state);
    QFETCH(QString, success);

    // A line for some other host, which the approval must leave in the file.
    const QString otherHost = m_sshd->otherKnownHostsLine("ed25519", "10.183.250.7");
    // A key of the right type under the server's own name, but not the key the server shows.
    const QString staleKey = m_sshd->otherKnownHostsLine("ed25519");
    // The lines that have to survive the approval. With a changed key the file starts as the other
    // host's line and the stale one; afterwards it must hold the other host's line and the
    // server's present key, so the stale line is replaced and not kept beside it.
    QStringList kept;
    if (knownHosts == "empty")
        m_home->writeKnownHosts({});
    else if (knownHosts == "other")
        m_home->writeKnownHosts(kept = QStringList{otherHost});
    else if (knownHosts == "changed" || knownHosts == "other-type") {
        m_home->writeKnownHosts({otherHost, knownHosts == "changed" ? staleKey : m_sshd->otherKnownHostsLine("ecdsa")});
        kept = QStringList{otherHost};
    } else if (knownHosts == "ecdsa-server") {
        // The host's ed25519 key is known; the server now shows an ECDSA key only.
        m_home->writeKnownHosts({otherHost, m_sshd->knownHostsLine()});
        kept = QStringList{otherHost};
        QVERIFY2(m_sshd->replaceHostKey("ecdsa"), qPrintable(m_sshd->errorString()));
    }
    // A failed check returns from the test at once, so the key type is put back by a guard. The
    // later tests use the same server and expect ed25519.
    const auto ed25519Again = qScopeGuard([&] {
        if (knownHosts == "ecdsa-server")
            m_sshd->replaceHostKey("ed25519");
    });

    const QString path = userFile("1003");
    const QString content = operation == "save" ? QStringLiteral("<include>новый</include>\n") : QString();
    // The file is there for each operation: a load has something to read, a save something to
    // replace and an erase something to remove.
    QVERIFY(putOnServer(path, "<include>старый</include>\n"));
    m_host->setApproveKeys(true);
    request(operation, path, content);

    // Two answers to one request: first the question, then, after the approval, the outcome of the
    // same request sent again.
    QVERIFY(expectAnswers({"SSHKeyChanged", success}));
    const FileLinkHost::Answer asked = m_host->answers.first();
    QCOMPARE(asked.text, path);
    QCOMPARE(asked.content, content);
    QCOMPARE(asked.erase, operation == "erase");
    QCOMPARE(asked.knownHostState, state);
    QCOMPARE(asked.shownKeyHash, m_sshd->hostKeyMd5());
    // The question the dispatcher answered.
    const bool changed = state == SSHSFTPLink::HostKeyChanged || state == SSHSFTPLink::HostOtherKeyType;
    // The box does not distinguish a changed key from a known key of another type, although the
    // two states differ in the signal.
    const QString question = changed
        ? QStringLiteral("Ключ сервера изменился")
        : QStringLiteral("Сервер %1 отсутствует в списке известных хостов").arg(m_sshd->address());
    QCOMPARE(m_host->boxes(), QStringList{question});
    // The box shows the fingerprint in capitals, while the signal carries it as the server fixture
    // gives it.
    QCOMPARE(m_host->boxDetails(), QStringList{QStringLiteral("Отпечаток:") + m_sshd->hostKeyMd5().toUpper()});

    // The approved key comes last in the file, behind the lines that were kept.
    QCOMPARE(m_home->knownHostsLines(), kept + QStringList{m_sshd->knownHostsLine()});
    if (operation == "load")
        QCOMPARE(m_host->answers.last().text, QStringLiteral("<include>старый</include>\n"));
    else if (operation == "save")
        QCOMPARE(onServer(path), content.toUtf8());
    else
        QVERIFY(!QFile::exists(m_sshd->localPath(path)));
}

void SshCommandsTest::declinedKeyStoresNothing()
{
    const QString path = userFile("1004");
    QVERIFY(putOnServer(path, "kept\n"));
    // The host declines until told otherwise, so no setApproveKeys() call is needed. The three
    // requests are sent in a row and each brings its own question.
    m_host->load(path);
    m_host->save(path, "overwritten\n");
    m_host->erase(path);
    QVERIFY(expectAnswers({"SSHKeyChanged", "SSHKeyChanged", "SSHKeyChanged"}));
    QCOMPARE(m_host->answers.at(1).content, QStringLiteral("overwritten\n"));
    QVERIFY(m_host->answers.at(2).erase);
    QCOMPARE(m_host->boxes().size(), 3); // each asked, each declined
    // Declining does not even create the file.
    QVERIFY(!m_home->knownHostsExists());
    QCOMPARE(onServer(path), QByteArray("kept\n"));
}

// The dispatcher approves the fingerprint shown; the server presents another key by then.
void SshCommandsTest::keyReplacedBeforeApproval()
{
    const QString path = userFile("1005");
    QVERIFY(putOnServer(path, "text\n"));
    // The dispatcher declines this question in its box; the approval is given by hand further
    // down, after the key has been replaced.
    m_host->load(path);
    QVERIFY(expectAnswers({"SSHKeyChanged"}));
    const QString shown = m_host->answers.first().shownKeyHash;
    QCOMPARE(shown, m_sshd->hostKeyMd5());

    QVERIFY2(m_sshd->replaceHostKey(), qPrintable(m_sshd->errorString()));
    QVERIFY(m_sshd->hostKeyMd5() != shown);
    // This approval stands for the fingerprint shown first. The server now has another one, so the
    // load ends in a new question and nothing is stored.
    m_host->reregisterKey();
    m_host->load(path);
    QVERIFY(expectAnswers({"SSHKeyChanged", "SSHKeyChanged"}));
    QVERIFY(!m_home->knownHostsExists());
    QCOMPARE(m_host->answers.last().shownKeyHash, m_sshd->hostKeyMd5());

    // Approving what is shown now works.
    m_host->reregisterKey();
    m_host->load(path);
    QVERIFY(expectAnswers({"SSHKeyChanged", "SSHKeyChanged", "FileLoaded"}));
    QCOMPARE(m_home->knownHostsLines(), QStringList{m_sshd->knownHostsLine()});
}

void SshCommandsTest::wrongPassword_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("load") << "load";
    QTest::newRow("save") << "save";
    QTest::newRow("erase") << "erase";
}

void SshCommandsTest::wrongPassword()
{
    QFETCH(QString, operation);
    const QString path = userFile("1007");
    QVERIFY(putOnServer(path, "kept\n"));
    // With the key known there is no host-key question, so the password is what the login fails
    // on.
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    // The command object takes the login's password when it is made.
    m_host.reset();
    // The host goes first, because its worker thread runs on this object.
    delete g_sshCommands;
    g_config.eslPassword = QStringLiteral("wrong-password");
    g_sshCommands = new SSHCommands;
    m_host = std::make_unique<FileLinkHost>();
    request(operation, path, "overwritten\n");
    QVERIFY(expectAnswers({"FileLoadSaveError"}));
    QCOMPARE(m_host->answers.first().text, QStringLiteral("Доступ запрещён, пароль или имя пользователя неверны"));
    QCOMPARE(onServer(path), QByteArray("kept\n"));
}

void SshCommandsTest::unreachableServer()
{
    // A fingerprint read by an earlier connection is not shown for a server never reached.
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    QVERIFY(putOnServer(userFile("1008"), "text\n"));
    m_host->load(userFile("1008"));
    QVERIFY(expectAnswers({"FileLoaded"}));
    // The link is in use by the worker, so it is closed there, and the blocking call makes sure
    // that is over before the server stops. The next load then has to connect anew.
    QMetaObject::invokeMethod(
        g_sshCommands, [] { g_sshLink.disconnect(); }, Qt::BlockingQueuedConnection);
    m_sshd->stopServer();

    m_host->setApproveKeys(true); // nothing to approve: no fingerprint
    m_host->load(userFile("1008"));
    m_host->save(userFile("1008"), "new\n");
    // A failed connection is told through SSHKeyChanged as well. The empty fingerprint marks it,
    // and the dispatcher gets a plain message, so no request is sent again even with approval
    // switched on.
    QVERIFY(expectAnswers({"FileLoaded", "SSHKeyChanged", "SSHKeyChanged"}));
    for (int i = 1; i < 3; ++i) {
        QCOMPARE(m_host->answers.at(i).knownHostState, int(SSHSFTPLink::HostUnknown));
        QVERIFY(m_host->answers.at(i).shownKeyHash.isEmpty());
    }
    const QString noConnection = QStringLiteral("Отсуствует соединение с сервером ") + m_sshd->address();
    QCOMPARE(m_host->boxes(), (QStringList{noConnection, noConnection}));
    QCOMPARE(g_sshLink.connectResult, -1);
}

void SshCommandsTest::killedSession_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("answer");
    // Logins made by the request itself: a load or a save goes again on a new connection, an erase
    // is reported as failed.
    QTest::addColumn<int>("newLogins");
    QTest::newRow("load reconnects") << "load"
                                     << "FileLoaded" << 1;
    QTest::newRow("save reconnects") << "save"
                                     << "FileSaved" << 1;
    QTest::newRow("erase does not") << "erase"
                                    << "FileLoadSaveError" << 0;
}

void SshCommandsTest::killedSession()
{
    QFETCH(QString, operation);
    QFETCH(QString, answer);
    QFETCH(int, newLogins);

    const QString path = userFile("1009");
    QVERIFY(putOnServer(path, "before\n"));
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    m_host->load(path);
    QVERIFY(expectAnswers({"FileLoaded"}));
    // Counted after the first load, so the login that load made is not in the difference.
    const int before = logins();

    // A count of 0 would mean that no session was there to lose, and the test would show nothing.
    QVERIFY(m_sshd->killSessions() > 0);
    request(operation, path, "after\n");
    QVERIFY(expectAnswers({"FileLoaded", answer}));
    QCOMPARE(logins() - before, newLogins);
    if (operation == "load")
        QCOMPARE(m_host->answers.last().text, QStringLiteral("before\n"));
    else if (operation == "save")
        QCOMPARE(onServer(path), QByteArray("after\n"));
    else
        QCOMPARE(m_host->answers.last().text, QStringLiteral("Ошибка на сервере SSH ,connection to the server lost"));

    // The login goes on for the next request either way.
    m_host->load(path);
    // After the failed erase this load makes the new login, and it finds the file because nothing
    // was deleted.
    QVERIFY(m_host->waitForAnswers(3));
    QCOMPARE(m_host->answers.last().signal, QStringLiteral("FileLoaded"));
}

void SshCommandsTest::keyChangedWhileConnected_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("keyType");
    QTest::newRow("load") << "load"
                          << "ed25519";
    QTest::newRow("save") << "save"
                          << "ed25519";
    QTest::newRow("load, the server now shows an ECDSA key") << "load"
                                                             << "ecdsa";
}

// The reconnect after the lost session meets another host key: it is refused, and the
// message says so instead of the old socket error ("Socket error: disconnected").
void SshCommandsTest::keyChangedWhileConnected()
{
    QFETCH(QString, operation);
    QFETCH(QString, keyType);
    const QString path = userFile("1012");
    QVERIFY(putOnServer(path, "before\n"));
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    m_host->load(path);
    QVERIFY(expectAnswers({"FileLoaded"}));

    // Replacing the key also costs the open session, so the next request has to reconnect and
    // meets the new key.
    QVERIFY2(m_sshd->replaceHostKey(keyType), qPrintable(m_sshd->errorString()));
    const auto ed25519Again = qScopeGuard([&] {
        if (keyType != "ed25519")
            m_sshd->replaceHostKey("ed25519");
    });
    request(operation, path, "after\n");
    // An error and not a question: the login had already begun with a known key. The question
    // comes with the next request, checked at the end.
    QVERIFY(expectAnswers({"FileLoaded", "FileLoadSaveError"}));
    const QString text = m_host->answers.last().text;
    QCOMPARE(text,
             QStringLiteral("Ключ SSH сервера ") + m_sshd->address()
                 + QStringLiteral(" изменился, подключение отклонено. Отпечаток нового ключа: ")
                 + m_sshd->hostKeyMd5().toUpper());
    QCOMPARE(onServer(path), QByteArray("before\n"));
    // The second field of the key line, after the type, is the key itself. It must not be in the
    // known hosts after the refusal.
    QCOMPARE(m_home->knownHostsLines().join('\n').contains(m_sshd->hostKeyLine().section(' ', 1, 1)), false);

    // The next request asks the dispatcher about the new key, as a first connection would.
    m_host->load(path);
    QVERIFY(m_host->waitForAnswers(3));
    QCOMPARE(m_host->answers.last().signal, QStringLiteral("SSHKeyChanged"));
    QCOMPARE(m_host->answers.last().knownHostState,
             int(keyType == "ed25519" ? SSHSFTPLink::HostKeyChanged : SSHSFTPLink::HostOtherKeyType));
}

void SshCommandsTest::missingFile_data()
{
    QTest::addColumn<bool>("withCodec");
    QTest::addColumn<QString>("text");
    // Without a codec the library's message appears in lower case; with one it keeps its capitals.
    QTest::newRow("no locale codec") << false << QStringLiteral("Ошибка на сервере SSH ,sftp server: no such file");
    QTest::newRow("UTF-8 codec") << true << QStringLiteral("Ошибка на сервере SSH ,SFTP server: No such file");
}

void SshCommandsTest::missingFile()
{
    QFETCH(bool, withCodec);
    QFETCH(QString, text);
    g_localeCodec = withCodec ? QTextCodec::codecForName("UTF-8") : nullptr;
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    m_host->load(userFile("absent"));
    QVERIFY(expectAnswers({"FileLoadSaveError"}));
    QCOMPARE(m_host->answers.first().text, text);
}

// The missing file's error is still the session's last one when a server that stopped answering
// lets the next request run out of time: that request fails, and says why.
void SshCommandsTest::silentServerAfterAMissingFile_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("load") << "load";
    QTest::newRow("save") << "save";
    QTest::newRow("erase, not told as deleted") << "erase";
}

void SshCommandsTest::silentServerAfterAMissingFile()
{
    QFETCH(QString, operation);
    g_localeCodec = nullptr;
    const QString path = userFile("1010");
    QVERIFY(putOnServer(path, "before\n"));
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    // Leaves "no such file" as the session's last error. roundTrip() shows that erasing a missing
    // file counts as deleted, so an erase that took this old error for its own would report a
    // success that never happened.
    m_host->load(userFile("absent"));
    QVERIFY(expectAnswers({"FileLoadSaveError"}));

    // The frozen session keeps its connection open but no longer answers, so the request ends by
    // running out of time and not by a lost connection.
    QVERIFY(m_sshd->freezeSessions(true) > 0);
    request(operation, path, "after\n");
    // The link's own time limit has to end within the 15 seconds waitForAnswers() allows by
    // default.
    QVERIFY(expectAnswers({"FileLoadSaveError", "FileLoadSaveError"}));
    QCOMPARE(m_host->answers.last().text, QStringLiteral("Ошибка на сервере SSH ,timeout: no answer from the server"));
    m_sshd->freezeSessions(false);
    QCOMPARE(onServer(path), QByteArray("before\n"));
}

void SshCommandsTest::refusedPaths_data()
{
    QTest::addColumn<QString>("fileTemplate");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");

    const QString dir = QStringLiteral("/etc/freeswitch/directory/default/");
    QTest::newRow("plain id") << kDefaultTemplate << dir + "1001.xml" << true;
    // A single dot inside an id is allowed; the rows below refuse the form that names the parent
    // folder.
    QTest::newRow("id with a dot") << kDefaultTemplate << dir + "ivanov.p.xml" << true;
    QTest::newRow("Cyrillic id") << kDefaultTemplate << dir + "оператор.xml" << true;
    QTest::newRow("parent folder") << kDefaultTemplate << dir + "../../passwd.xml" << false;
    // With the template's .xml ending taken off, the name leaves an id of two dots.
    QTest::newRow("dot dot alone") << kDefaultTemplate << dir + "...xml" << false;
    QTest::newRow("slash") << kDefaultTemplate << dir + "a/b.xml" << false;
    QTest::newRow("backslash") << kDefaultTemplate << dir + "a\\b.xml" << false;
    QTest::newRow("blank") << kDefaultTemplate << dir + "10 01.xml" << false;
    QTest::newRow("tab") << kDefaultTemplate << dir + "10\t01.xml" << false;
    QTest::newRow("line feed") << kDefaultTemplate << dir + "1001\n.xml" << false;
    // The character is added by itself because a \x escape in a literal takes in all hex digits
    // that follow, here the 01 as well.
    QTest::newRow("control character") << kDefaultTemplate << dir + "10" + QChar(0x01) + "01.xml" << false;
    QTest::newRow("empty id") << kDefaultTemplate << dir + ".xml" << false;
    QTest::newRow("outside the template") << kDefaultTemplate << QStringLiteral("/etc/shadow") << false;
    QTest::newRow("other folder") << kDefaultTemplate << QStringLiteral("/etc/freeswitch/1001.xml") << false;
    QTest::newRow("own template") << dir + "user-%1.xml" << dir + "user-1001.xml" << true;
    // The folder and the ending match, but the name lacks the user- prefix of the template, so it
    // is refused.
    QTest::newRow("own template, other file") << dir + "user-%1.xml" << dir + "1001.xml" << false;
}

void SshCommandsTest::refusedPaths()
{
    QFETCH(QString, fileTemplate);
    QFETCH(QString, path);
    QFETCH(bool, allowed);

    // A template saved on the settings page reaches the worker queued, before the requests.
    m_host->setUserFileTemplate(fileTemplate);
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    if (allowed)
        QVERIFY(putOnServer(path, "allowed\n"));
    // The server's log covers earlier connections too, so the number is noted here. A refused path
    // must not add one: it is turned down before the link connects.
    const int connections = m_sshd->countLogLines("Connection from");

    m_host->load(path);
    m_host->save(path, "written\n");
    m_host->erase(path);
    if (allowed) {
        // An allowed path goes through all three operations, so the refusals below are not just a
        // link that refuses everything.
        QVERIFY(expectAnswers({"FileLoaded", "FileSaved", "FileDeleted"}));
        return;
    }
    QVERIFY(expectAnswers({"FileLoadSaveError", "FileLoadSaveError", "FileLoadSaveError"}));
    for (const FileLinkHost::Answer &answer : qAsConst(m_host->answers))
        QCOMPARE(answer.text, QStringLiteral("Недопустимый путь к файлу пользователя на сервере SSH"));
    QCOMPARE(m_sshd->countLogLines("Connection from"), connections);
    QVERIFY(!g_sshLink.isConnected());
}

void SshCommandsTest::stopIsBoundedInEveryPhase_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("TCP connection to an address that never answers") << "tcp";
    QTest::newRow("greeting of a listener that stopped") << "greeting";
    QTest::newRow("password login on a session that stopped") << "login";
    QTest::newRow("write to a session that stopped") << "transfer";
}

// The window closes while a file request waits for a server that does not answer: closing
// takes a few seconds at most, whatever the request was waiting for.
void SshCommandsTest::stopIsBoundedInEveryPhase()
{
    QFETCH(QString, phase);
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    if (phase == "tcp") {
        m_host.reset();
        delete g_sshCommands;
        // The command object and the host are made again under an address that gives no answer;
        // init() brings back the real one for the next row.
        g_config.sessionHost = m_sshd->silentAddress();
        QVERIFY(!g_config.sessionHost.isEmpty());
        g_sshCommands = new SSHCommands;
        m_host = std::make_unique<FileLinkHost>();
    } else if (phase == "greeting") {
        // The system still accepts the TCP connection for a listener that is stopped, so the
        // client connects and then waits for a greeting that does not come.
        QVERIFY(m_sshd->freezeListener(true));
    }

    // At the step, the server's session stops before the request goes on.
    QSemaphore reached;
    // The pair holds the worker at a chosen point: the observer releases reached and waits for
    // resume, the main thread freezes the session in between and then releases resume. Without it
    // the request might be finished before the freeze.
    QSemaphore resume;
    using Step = SSHSFTPLinkSteps::Step;
    // Connected comes before the password is sent, SaveFileOpened before the new file's content is
    // written. The other two phases need no step, as the server is silent from the start.
    const Step wanted = phase == "login" ? Step::Connected : Step::SaveFileOpened;
    if (phase == "login" || phase == "transfer") {
        SSHSFTPLinkSteps::setObserver([&](Step step) {
            if (step != wanted)
                return;
            reached.release();
            // The limit lets the worker go on by itself when the main thread has given up on a
            // failed check.
            resume.tryAcquire(1, 30000);
        });
    }
    const QString path = userFile("1013");
    if (phase == "transfer")
        m_host->save(path, "<include>новый</include>\n");
    else
        m_host->load(path);
    if (phase == "login" || phase == "transfer") {
        QVERIFY(reached.tryAcquire(1, 20000));
        QVERIFY(m_sshd->freezeSessions(true) > 0);
        resume.release();
    }
    // Gives the request time to get into its wait. The empty list then shows that it is still
    // waiting, so stop() really has something to break off.
    QTest::qWait(500);
    QVERIFY(m_host->answers.isEmpty());

    QElapsedTimer clock;
    clock.start();
    m_host->stop();
    // stop() returns once the thread has ended, so this is the time the closing window would hang.
    const qint64 elapsed = clock.elapsed();
    qInfo("closing during the %s phase took %lld ms", qPrintable(phase), elapsed);
    QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    QVERIFY(!g_sshLink.isConnected());
}

// A new login's file link, with the known hosts in place before it starts.
void SshCommandsTest::restartWithHome(const QString &fileTemplate, bool keyKnown)
{
    m_host.reset();
    delete g_sshCommands;
    // Without this the new host could go on using the open connection, and its sign-in would not
    // show up as a login.
    g_sshLink.disconnect();
    m_home->writeKnownHosts(keyKnown ? QStringList{m_sshd->knownHostsLine()} : QStringList());
    g_config.UserFileTemplate = fileTemplate;
    g_sshCommands = new SSHCommands;
    m_host = std::make_unique<FileLinkHost>();
}

void SshCommandsTest::connectionCutAtEachStep_data()
{
    using Step = SSHSFTPLinkSteps::Step;
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("step");
    // False hides the server's posix-rename extension, so that a save has to use two renames.
    QTest::addColumn<bool>("oneStepRename");
    QTest::addColumn<bool>("everyTime"); // the connection made again is cut at the step too
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");

    const QString lost = QStringLiteral("connection to the server lost");
    // A save and a load word the loss differently, so each has its own expected text.
    const QString saveLost = QStringLiteral("Ошибка на сервере SSH ,") + lost;
    const QString loadLost = QStringLiteral("Ошибка связи с сервером по SSH ,") + lost;
    const struct
    {
        const char *name;
        Step step;
        bool oneStep;
    } saveSteps[] = {{"channel started", Step::ChannelStarted, true},
                     {"new file opened", Step::SaveFileOpened, true},
                     {"waiting for the flush", Step::SaveFileFlushing, true},
                     {"new file written", Step::SaveFileWritten, true},
                     {"two renames, old file aside", Step::SaveFileMovedAside, false}};
    // Each entry gives two rows: cut once, where the save succeeds on the new connection, and cut
    // every time, where it fails with the box text.
    for (const auto &row : saveSteps) {
        QTest::addRow("save, %s", row.name) << "save" << int(row.step) << row.oneStep << false << "FileSaved"
                                            << "";
        QTest::addRow("save, %s, every time", row.name)
            << "save" << int(row.step) << row.oneStep << true << "FileLoadSaveError" << saveLost;
    }
    // The save is done; the next request meets the dead connection.
    QTest::newRow("save, replaced") << "save" << int(Step::SaveFileReplaced) << true << false << "FileSaved"
                                    << "";
    QTest::newRow("load, channel started") << "load" << int(Step::ChannelStarted) << true << false << "FileLoaded"
                                           << "";
    QTest::newRow("load, channel started, every time")
        << "load" << int(Step::ChannelStarted) << true << true << "FileLoadSaveError" << loadLost;
    QTest::newRow("load, file opened") << "load" << int(Step::LoadFileOpened) << true << false << "FileLoaded"
                                       << "";
    QTest::newRow("load, file opened, every time")
        << "load" << int(Step::LoadFileOpened) << true << true << "FileLoadSaveError" << loadLost;
}

// The server's end of the connection goes at the step. A load or a save goes again on a new
// connection; when that is cut too, the box says the connection was lost. Either way the same
// login saves and reads again afterwards.
void SshCommandsTest::connectionCutAtEachStep()
{
    QFETCH(QString, operation);
    QFETCH(int, step);
    QFETCH(bool, oneStepRename);
    QFETCH(bool, everyTime);
    QFETCH(QString, answer);
    QFETCH(QString, text);
    g_localeCodec = nullptr;
    // With the extension hidden a save moves the old file aside and then renames the new one into
    // place. SaveFileMovedAside is reached on that way alone.
    if (!oneStepRename)
        QVERIFY2(m_sshd->hideSftpExtension("posix-rename@openssh.com"), qPrintable(m_sshd->errorString()));
    const auto allExtensions = qScopeGuard([&] {
        if (!oneStepRename)
            m_sshd->hideSftpExtension(QString());
    });
    const QString path = userFile("1016");
    QVERIFY(putOnServer(path, "before\n"));
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    // Makes the login before the observer is set, so the cut falls on a connection that already
    // works.
    m_host->load(path);
    QVERIFY(expectAnswers({"FileLoaded"}));

    // Counted on the worker inside the observer and read on the main thread, hence atomic.
    std::atomic<int> cuts{0};
    SSHSFTPLinkSteps::setObserver([&](SSHSFTPLinkSteps::Step reached) {
        // Cut once: the first time at the step raises cuts to 1, and the repeated request passes
        // the same step untouched. Cut every time: the new connection is killed at the step too,
        // and the request gives up.
        if (int(reached) == step && (everyTime || cuts == 0)) {
            ++cuts;
            m_sshd->killSessions();
        }
    });
    request(operation, path, "during\n");
    QVERIFY(expectAnswers({"FileLoaded", answer}));
    // The lambda refers to local variables, and the save and load below must run uncut. The worker
    // is idle here, as expectAnswers() has waited for it.
    SSHSFTPLinkSteps::setObserver(nullptr);
    // Without a cut the step was never reached, and the row would pass without testing anything.
    QVERIFY(cuts > 0);
    if (!text.isEmpty())
        QCOMPARE(m_host->answers.last().text, text);
    if (answer == "FileLoaded")
        QCOMPARE(m_host->answers.last().text, QStringLiteral("before\n"));
    if (answer == "FileSaved")
        QCOMPARE(onServer(path), QByteArray("during\n"));

    m_host->save(path, "after\n");
    m_host->load(path);
    QVERIFY(expectAnswers({"FileLoaded", answer, "FileSaved", "FileLoaded"}));
    QCOMPARE(m_host->answers.last().text, QStringLiteral("after\n"));
    QCOMPARE(onServer(path), QByteArray("after\n"));
    // The dispatcher was told of the cut only when the new connection was cut too.
    QCOMPARE(m_host->boxes(), text.isEmpty() ? QStringList() : QStringList{text});
}

QString SshCommandsTest::mainLogText() const
{
    // The text is read through a second file handle, which does not see what the logger still
    // holds in its buffer.
    g_mainLog.flush();
    QFile file(g_mainLog.file ? g_mainLog.file->fileName() : QString());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void SshCommandsTest::interruptedSaveRepairedAtSignIn_data()
{
    QTest::addColumn<QString>("fileTemplate");
    QTest::addColumn<bool>("keyKnown");
    QTest::addColumn<bool>("repaired");
    // Logins made by the new sign-in: one when it can look at the users' folder, none when it has
    // no template or no approved key.
    QTest::addColumn<int>("newLogins");
    QTest::addColumn<QString>("logged"); // the program log's line about it; empty: none
    QTest::newRow("users may be administered") << kDefaultTemplate << true << true << 1 << "";
    QTest::newRow("no user file template") << QString() << true << false << 0 << "";
    // The key is approved at the first request, when the dispatcher is asked.
    QTest::newRow("server key not approved yet")
        << kDefaultTemplate << false << false << 0
        << "Файлы пользователей на сервере SSH не проверены: ключ SSH сервера ещё не подтверждён";
}

// A console ended between the two renames of a save (no posix-rename on the server) left the
// user's old file aside and none at its path: the next sign-in brings it back by itself.
void SshCommandsTest::interruptedSaveRepairedAtSignIn()
{
    QFETCH(QString, fileTemplate);
    QFETCH(bool, keyKnown);
    QFETCH(bool, repaired);
    QFETCH(int, newLogins);
    QFETCH(QString, logged);
    QVERIFY2(m_sshd->hideSftpExtension("posix-rename@openssh.com"), qPrintable(m_sshd->errorString()));
    const auto allExtensions = qScopeGuard([&] { m_sshd->hideSftpExtension(QString()); });
    const QString path = userFile("1017");
    // The form of name a save gives to the file it moves aside: a dot, the user's file name and an
    // .old- ending. The sign-in finds the file by it and gets the user's path from it.
    const QString aside = QStringLiteral("/etc/freeswitch/directory/default/.1017.xml.old-0badcafe");
    // An earlier row may have brought this file back, and the repair is meant for a path with no
    // file.
    QFile::remove(m_sshd->localPath(path));
    QVERIFY(putOnServer(aside, "<include>old</include>\n"));
    const int before = logins();
    // The sign-in in init() ran without a known key and may have logged the same line, so only the
    // text added from here on is searched.
    const int logLength = mainLogText().size();

    restartWithHome(fileTemplate, keyKnown);
    // The sshd writes its log as a separate process, so the line can come a moment later; the
    // check is repeated until the number fits.
    QTRY_COMPARE(logins() - before, newLogins);
    QCOMPARE(QFile::exists(m_sshd->localPath(path)), repaired);
    // One of the two files is there, never both: the repair moves the old file back and does not
    // copy it.
    QCOMPARE(QFile::exists(m_sshd->localPath(aside)), !repaired);
    if (repaired)
        QCOMPARE(onServer(path), QByteArray("<include>old</include>\n"));
    // The repair is the sign-in's own affair and sends no file answer to the window.
    QVERIFY(m_host->answers.isEmpty());
    QTest::qWait(50); // the line comes from the worker, queued
    const QString newLog = mainLogText().mid(logLength);
    if (logged.isEmpty())
        QVERIFY2(!newLog.contains(QStringLiteral("Файлы пользователей")), qPrintable(newLog));
    else
        QVERIFY2(newLog.contains(logged), qPrintable(newLog));
    QFile::remove(m_sshd->localPath(aside));
}

void SshCommandsTest::largeFileRefusedUnread_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("loaded");
    // The bound belongs to the allowed sizes: 262144 bytes are loaded, 262145 are refused. The
    // casts match the column's type, which Qt Test compares for each value.
    QTest::newRow("at the bound") << qint64(256 * 1024) << true;
    QTest::newRow("one byte more") << qint64(256 * 1024 + 1) << false;
    QTest::newRow("200 MB") << qint64(200) * 1024 * 1024 << false;
}

// A file no user's entry comes near is refused by its size, before anything is read.
void SshCommandsTest::largeFileRefusedUnread()
{
    QFETCH(qint64, size);
    QFETCH(bool, loaded);
    const QString path = userFile("1018");
    QVERIFY(putOnServer(path, "x"));
    QVERIFY(QFile(m_sshd->localPath(path)).resize(size)); // sparse: no disk used
    // Removes the big file on a failed check too; it is read straight from the server's folder,
    // not over the link.
    const auto removeFile = qScopeGuard([&] { QFile::remove(m_sshd->localPath(path)); });
    m_home->writeKnownHosts({m_sshd->knownHostsLine()});
    const long peakBefore = peakMemoryKb();

    m_host->load(path);
    QVERIFY(expectAnswers({loaded ? "FileLoaded" : "FileLoadSaveError"}));
    if (loaded) {
        // The file is an x followed by zero bytes, and each of these characters takes one byte in
        // UTF-8, so the text converted back has the size of the file.
        QCOMPARE(m_host->answers.last().text.toUtf8().size(), int(size));
        return;
    }
    QCOMPARE(m_host->answers.last().text,
             QStringLiteral("Файл ") + path
                 + QStringLiteral(" на сервере SSH больше 256 КБ: это не файл пользователя, он не прочитан"));
    // Nothing near the file's size was taken into memory.
    qInfo("a file of %lld bytes refused; the peak memory grew by %ld KB", size, peakMemoryKb() - peakBefore);
    // 20 MB is a tenth of the largest row, so reading that file whole would go well over the
    // limit.
    QVERIFY2(peakMemoryKb() - peakBefore < 20 * 1024, qPrintable(QString::number(peakMemoryKb() - peakBefore)));
    // The login goes on.
    QVERIFY(putOnServer(path, "small\n"));
    // The same path again, now with a small file: the refusal concerned the size and left the link
    // usable.
    m_host->load(path);
    QVERIFY(expectAnswers({"FileLoadSaveError", "FileLoaded"}));
}

// The test class has Q_OBJECT and stands in a .cpp file, so the code moc makes for it is included
// below.
QTEST_MAIN(SshCommandsTest)
#include "tst_sshcommands.moc"
