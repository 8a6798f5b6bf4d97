// The main window's frame as the login loop uses it: the file link on its own worker thread,
// the dead Event Socket link, the host-key question and the file errors answered by a real
// OpenSSH server, closing with the close button, Alt+Q or Ctrl+Q.

#include <atomic>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "app/wiring/EventFilter.h"
#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"
#include "links/SSHSFTPLinkSteps.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/sshd/SshClientHome.h"
#include "tests/fixtures/sshd/SshdFixture.h"
#include "views/KeyEnterReceiver.h"

namespace {

const char kSshPassword[] = "Esl-pw-for-ssh-4410";
const char kUserFile[] = "/etc/freeswitch/directory/default/1001.xml";
const char kUserFileText[] = "<include>\n  <user id=\"1001\"/>\n</include>\n";
const char kDeadLink[] = "Нет ответа от сервера FreeSwitch";

} // namespace

class MainWindowFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void constructionPutsTheFileLinkOnItsOwnThread();
    void deadEventSocketLinkDisablesTwoPages();
    void endingTheWindowStopsTheSshThread_data();
    void endingTheWindowStopsTheSshThread();
    void altQAsksForANewLogin_data();
    void altQAsksForANewLogin();

    void unknownHostKeyCancelled();
    void unknownHostKeyAcceptedRepeatsTheLoad();
    void fileErrorsAreShown();
    void closingDoesNotWaitForAFrozenSshServer();

private:
    MainAppFrameWindow3 *createWindow();
    void destroyWindow();
    QStackedWidget *pages() const;
    QLabel *warningsPanel() const;

    SshdFixture sshd{QByteArray(kSshPassword)};
    SshClientHome home;
};

void MainWindowFrameTest::initTestCase()
{
    createProcessObjects();
    g_config.ExternalUA = true;
    g_config.ShowLog = true;
    QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
    QVERIFY(sshd.putFile(QString::fromLatin1(kUserFile), QByteArray(kUserFileText)));
    g_config.sessionHost = sshd.address();
    g_config.eslPassword = QString::fromLatin1(kSshPassword);
}

MainAppFrameWindow3 *MainWindowFrameTest::createWindow()
{
    createLoginObjects();
    return g_mainWindow;
}

void MainWindowFrameTest::destroyWindow()
{
    g_mainLog.view = nullptr;
    deleteLoginObjects();
}

void MainWindowFrameTest::cleanup()
{
    // A quit asked for outside an event loop (Ctrl+Q, the last window closed) would make
    // every later modal loop return at once; a turn of the application's loop takes it,
    // as the login loop's does.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    destroyWindow();
    g_sshLink.disconnect();
    g_mainLoopRunning = false;
    g_relogin = 0;
}

QStackedWidget *MainWindowFrameTest::pages() const
{
    return g_mainWindow->findChild<QStackedWidget *>();
}

QLabel *MainWindowFrameTest::warningsPanel() const
{
    return g_mainWindow->findChild<QLabel *>(QStringLiteral("errorPanel"));
}

void MainWindowFrameTest::constructionPutsTheFileLinkOnItsOwnThread()
{
    g_relogin = 1;
    createWindow();
    QThread *sshThread = g_sshCommands->thread();
    QVERIFY(sshThread != QThread::currentThread());
    QVERIFY(sshThread->isRunning());
    QCOMPARE(g_relogin, 0);

    auto *logView = qobject_cast<QPlainTextEdit *>(g_mainLog.view);
    QVERIFY(logView);
    QVERIFY(logView->isReadOnly());
    QVERIFY(g_mainWindow->isAncestorOf(logView));
    QVERIFY(!warningsPanel()->isVisible());
    QCOMPARE(pages()->currentIndex(), 0);
}

void MainWindowFrameTest::deadEventSocketLinkDisablesTwoPages()
{
    createWindow();
    g_mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(g_mainWindow));

    emit g_esl->connectionIsDead(true);
    emit g_esl->connectionIsDead(true);
    QVERIFY(warningsPanel()->isVisible());
    QCOMPARE(warningsPanel()->text(), QString::fromUtf8(kDeadLink));
    QVERIFY(!pages()->widget(0)->isEnabled());
    QVERIFY(!pages()->widget(1)->isEnabled());
    QVERIFY(pages()->widget(2)->isEnabled());
    QVERIFY(pages()->widget(3)->isEnabled());

    emit g_esl->connectionIsDead(false);
    // A shown warning stays for its minimum time.
    QTRY_VERIFY_WITH_TIMEOUT(!warningsPanel()->isVisible(), 8000);
    for (int page = 0; page < 4; ++page)
        QVERIFY(pages()->widget(page)->isEnabled());
}

void MainWindowFrameTest::endingTheWindowStopsTheSshThread_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("close button") << true;
    QTest::newRow("Ctrl+Q, no close event") << false;
}

void MainWindowFrameTest::endingTheWindowStopsTheSshThread()
{
    QFETCH(bool, closed);
    createWindow();
    g_mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(g_mainWindow));
    QPointer<QThread> sshThread = g_sshCommands->thread();
    QSignalSpy finished(sshThread.data(), &QThread::finished);

    if (closed) {
        QVERIFY(g_mainWindow->close());
        QVERIFY(!sshThread->isRunning());
        QCOMPARE(finished.count(), 1);
    } else {
        auto *keyFilter = g_mainWindow->findChild<KeyEnterReceiver *>();
        QVERIFY(keyFilter);
        QSignalSpy quit(keyFilter, &KeyEnterReceiver::quit);
        QTest::keyClick(g_mainWindow, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.count(), 1);
        QVERIFY(sshThread->isRunning());
    }
    // The login loop deletes the window, then the SSH command object.
    destroyWindow();
    QCOMPARE(finished.count(), 1);
}

void MainWindowFrameTest::altQAsksForANewLogin_data()
{
    QTest::addColumn<bool>("mainLoopRunning");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("newLogin");

    QTest::newRow("Alt+Q") << true << int(Qt::AltModifier) << int(Qt::Key_Q) << true;
    QTest::newRow("Alt+Shift+Q") << true << int(Qt::AltModifier | Qt::ShiftModifier) << int(Qt::Key_Q) << false;
    QTest::newRow("Ctrl+Alt+Q") << true << int(Qt::AltModifier | Qt::ControlModifier) << int(Qt::Key_Q) << false;
    QTest::newRow("Alt+W") << true << int(Qt::AltModifier) << int(Qt::Key_W) << false;
    QTest::newRow("Alt+Q outside the main loop") << false << int(Qt::AltModifier) << int(Qt::Key_Q) << false;
}

void MainWindowFrameTest::altQAsksForANewLogin()
{
    QFETCH(bool, mainLoopRunning);
    QFETCH(int, modifiers);
    QFETCH(int, key);
    QFETCH(bool, newLogin);

    createWindow();
    g_mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(g_mainWindow));
    EventFilter filter;
    qApp->installEventFilter(&filter);
    g_mainLoopRunning = mainLoopRunning;

    QTest::keyClick(g_mainWindow, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    qApp->removeEventFilter(&filter);

    QCOMPARE(g_relogin, newLogin ? 1 : 0);
    QCOMPARE(g_mainWindow->isVisible(), !newLogin);
    QCOMPARE(g_sshCommands->thread()->isRunning(), !newLogin);
}

void MainWindowFrameTest::unknownHostKeyCancelled()
{
    home.removeKnownHosts();
    createWindow();
    QSignalSpy loaded(g_sshCommands, &SSHCommands::FileLoaded);
    MessageBoxAnswerer answerer(QStringLiteral("Отменить"));

    emit g_mainWindow->LoadFile(QString::fromLatin1(kUserFile));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts().size(), 1, 15000);
    QCOMPARE(answerer.texts().first(),
             QStringLiteral("Сервер %1 отсутствует в списке известных хостов").arg(sshd.address()));
    QCOMPARE(answerer.informativeTexts().first(), QStringLiteral("Отпечаток:") + sshd.hostKeyMd5().toUpper());

    // Cancelled: no key stored, nothing read.
    QTest::qWait(1500);
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(answerer.texts().size(), 1);
    QVERIFY(!home.knownHostsLines().join(QLatin1Char('\n')).contains(sshd.address()));
}

void MainWindowFrameTest::unknownHostKeyAcceptedRepeatsTheLoad()
{
    home.removeKnownHosts();
    createWindow();
    QSignalSpy loaded(g_sshCommands, &SSHCommands::FileLoaded);
    MessageBoxAnswerer answerer(QStringLiteral("Подключиться"));

    emit g_mainWindow->LoadFile(QString::fromLatin1(kUserFile));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    QCOMPARE(loaded.first().first().toString(), QString::fromLatin1(kUserFileText));
    QCOMPARE(answerer.texts().size(), 1);
    QVERIFY(home.knownHostsLines().join(QLatin1Char('\n')).contains(sshd.address()));
}

void MainWindowFrameTest::fileErrorsAreShown()
{
    home.writeKnownHosts({sshd.knownHostsLine()});
    g_config.eslPassword = QStringLiteral("not-the-password");
    createWindow();
    QSignalSpy failed(g_sshCommands, &SSHCommands::FileLoadSaveError);
    MessageBoxAnswerer answerer;

    emit g_mainWindow->LoadFile(QString::fromLatin1(kUserFile));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts().size(), 1, 20000);
    QCOMPARE(answerer.texts().first(), QStringLiteral("Доступ запрещён, пароль или имя пользователя неверны"));
    QCOMPARE(failed.count(), 1);
    // The next login's file link has the right password.
    destroyWindow();
    g_config.eslPassword = QString::fromLatin1(kSshPassword);
    createWindow();

    // With the right password, a missing file is the server's error, shown the same way.
    emit g_mainWindow->LoadFile(QStringLiteral("/etc/freeswitch/directory/default/9999.xml"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts().size(), 2, 20000);
    QVERIFY2(answerer.texts().last().startsWith(QStringLiteral("Ошибка на сервере SSH ,")),
             qPrintable(answerer.texts().last()));
}

// The SSH server's session stops (SIGSTOP) in the middle of a load: libssh waits for it
// without end, and closing the window used to wait as long. It now cuts the connection after
// a short wait.
void MainWindowFrameTest::closingDoesNotWaitForAFrozenSshServer()
{
    const QString bigFile = QStringLiteral("/etc/freeswitch/directory/default/1013.xml");
    QVERIFY(sshd.putFile(bigFile, QByteArray(200 * 1024, 'x')));
    home.writeKnownHosts({sshd.knownHostsLine()});
    createWindow();
    MessageBoxAnswerer answerer; // the link's own time-out may be told before the window closes
    QSignalSpy loaded(g_sshCommands, &SSHCommands::FileLoaded);
    emit g_mainWindow->LoadFile(QString::fromLatin1(kUserFile));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);

    // The session stops once the file is open, before anything of it is read.
    std::atomic<bool> frozen{false};
    SSHSFTPLinkSteps::setObserver([&](SSHSFTPLinkSteps::Step step) {
        if (step == SSHSFTPLinkSteps::Step::LoadFileOpened && !frozen.exchange(true))
            sshd.freezeSessions(true);
    });
    const auto noObserver = qScopeGuard([] { SSHSFTPLinkSteps::setObserver(nullptr); });
    emit g_mainWindow->LoadFile(bigFile);
    QTRY_VERIFY_WITH_TIMEOUT(frozen, 20000);
    QTest::qWait(400);
    QCOMPARE(loaded.count(), 1);
    QElapsedTimer clock;
    clock.start();
    // Either the link's own time-out (1 s per operation) ends the load first, or closing
    // cuts the connection ("a file request is still running; its connection is cut").
    destroyWindow();
    const qint64 elapsed = clock.elapsed();
    sshd.freezeSessions(false);
    qInfo("closing the window during a load from the frozen server took %lld ms", elapsed);
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
}

QTEST_MAIN(MainWindowFrameTest)
#include "tst_mainwindow_frame.moc"
