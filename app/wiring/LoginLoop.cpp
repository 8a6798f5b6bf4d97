#include "app/wiring/LoginLoop.h"

#include <pjlib.h>
#include <libssh/libssh.h>

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QEventLoop>
#include <QTimer>

#include "app/ConfigSaveNotice.h"
#include "app/Globals.h"
#include "app/Logger.h"
#include "app/WindowPlacement.h"
#include "app/XMLConfig.h"
#include "app/wiring/EventFilter.h"
#include "app/wiring/TerminationSignals.h"
#include "links/CPJSIPSUA.h"
#include "links/CStartupDlg.h"
#include "links/esl/ESL2.h"
#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "models/ConferenceListModel.h"
#include "models/RecordListModel.h"
#include "models/UserListModel.h"

// The window of one login cycle.
MainAppFrameWindow3 *g_mainWindow = nullptr;

namespace {

const int kTeardownPauseMs = 200;

void info(const QString &text)
{
    g_mainLog.write(Logger::Info, text);
}

void recordLoginDialogPlacement(const CStartupDlg &dialog)
{
    g_config.LoginDialog.MonitorID = QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
    g_config.LoginDialog.xPos = dialog.x();
    g_config.LoginDialog.yPos = dialog.y();
}

// A saved state of -1 shows the window maximized; a position applies to a window that is
// neither maximized nor full screen, a size only when both of its sides are known.
void placeAndShowMainWindow(MainAppFrameWindow3 &window)
{
    const auto &saved = g_config.MainWindow;
    if (saved.WindowState == -1) {
        window.showMaximized();
        return;
    }
    const Qt::WindowStates state(saved.WindowState);
    window.setWindowState(state);
    if (!(state & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        const bool sized = saved.WWindow != 0 && saved.HWindow != 0;
        const QRect stored(saved.xPos, saved.yPos, sized ? saved.WWindow : window.width(),
                           sized ? saved.HWindow : window.height());
        // A size or place stored from another screen (or grown past this one) is fitted to
        // the screen the window opens on.
        const QScreen *screen = QGuiApplication::screenAt(stored.topLeft());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect placed = WindowPlacement::fitted(stored, screen ? screen->availableGeometry() : QRect());
        window.move(placed.topLeft());
        if (sized || placed.size() != stored.size())
            window.resize(placed.size());
    }
    window.show();
}

void saveMainWindowPlacement(const MainAppFrameWindow3 &window)
{
    auto &saved = g_config.MainWindow;
    saved.xPos = window.x();
    saved.yPos = window.y();
    saved.WWindow = window.width();
    saved.HWindow = window.height();
    saved.WindowState = int(window.windowState());
    g_config.save();
}

// The next cycle's dialog, shown while the last login is still torn down behind it.
CStartupDlg *showNextLoginDialog()
{
    auto *dialog = new CStartupDlg;
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    return dialog;
}

// Returns true when the dialog was accepted. `shown` is a dialog already on the screen, or
// null for a new one.
bool runLoginDialog(CStartupDlg *shown)
{
    info(QStringLiteral("Программа запущенна, TZ83-Dispatcher-943"));
    if (g_config.readError.isEmpty())
        info(QStringLiteral("Конфигурация загружена"));
    else
        g_mainLog.write(Logger::Error, QStringLiteral("Конфигурация прочитана не полностью: ") + g_config.readError);
    g_config.clearSession();
    info(QStringLiteral("Начат процесс подключения к FreeSwitch серверу"));

    CStartupDlg *dialog = shown ? shown : new CStartupDlg;
    // A termination signal taken between two loops ends the process as a rejected dialog does.
    const bool accepted = !TerminationSignals::endRequested() && dialog->exec() == QDialog::Accepted;
    recordLoginDialogPlacement(*dialog);
    delete dialog;
    return accepted;
}

// After Alt+Q the window goes first and the next login dialog comes up at once; the rest of
// the teardown, which takes a while with a registered agent, runs behind it. The dialog takes
// no input until the links are closed: a new login must not start on the old ones. Returns
// that dialog, or null when the process is to end.
CStartupDlg *tearDownLogin(QApplication &application, EventFilter &eventFilter)
{
    g_mainLoopRunning = false;
    saveMainWindowPlacement(*g_mainWindow);
    g_mainLog.view = nullptr;
    g_mainWindow->hide();
    CStartupDlg *next = g_relogin == 1 ? showNextLoginDialog() : nullptr;
    deleteLoginObjects();
    pauseBeforeClosingLinks();
    application.removeEventFilter(&eventFilter);
    g_sshLink.disconnect();
    g_sipUA.Shutdown();
    g_esl->closeConnection();
    return next;
}

} // namespace

// The pause runs the event loop, so that what the window sent last (a stop of the recording
// it played) still reaches the server before the links close.
void pauseBeforeClosingLinks()
{
    QEventLoop pause;
    QTimer::singleShot(kTeardownPauseMs, &pause, &QEventLoop::quit);
    // Paints and network traffic go on; a key or click waits for the next dialog's own loop.
    pause.exec(QEventLoop::ExcludeUserInputEvents);
}

void createLoginObjects()
{
    g_recordListModel = new RecordListModel;
    g_sshCommands = new SSHCommands;
    g_mainWindow = new MainAppFrameWindow3;
}

void deleteLoginObjects()
{
    delete g_mainWindow;
    g_mainWindow = nullptr;
    delete g_sshCommands;
    g_sshCommands = nullptr;
    delete g_recordListModel;
    g_recordListModel = nullptr;
}

int runLoginLoop(QApplication &application, EventFilter &eventFilter)
{
    createProcessObjects();
    ConfigSaveNotice::install(g_config);
    CStartupDlg *nextDialog = nullptr;
    do {
        if (!runLoginDialog(nextDialog)) {
            info(QStringLiteral("Выход из программы, подключения к Freeswitch серверу не было"));
            pj_shutdown();
            return 0;
        }
        application.setWindowIcon(QIcon(QStringLiteral(":/Data/blue.ico")));
        g_config.save();
        g_relogin = 0;

        createLoginObjects();
        application.installEventFilter(&eventFilter);
        placeAndShowMainWindow(*g_mainWindow);
        g_mainLoopRunning = true;
        if (!TerminationSignals::endRequested())
            application.exec();
        nextDialog = tearDownLogin(application, eventFilter);
    } while (g_relogin == 1 && !TerminationSignals::endRequested());

    // A termination signal during the teardown after Alt+Q: the process ends as on Ctrl+Q.
    delete nextDialog;

    deleteProcessObjects();
    ssh_finalize();
    pj_shutdown();
    info(QStringLiteral("Выход из программы, было подключение к Freeswitch серверу"));
    return 0;
}
