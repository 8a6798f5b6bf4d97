/*
 * Brings up the process-wide objects, drives the login dialog as a user would, and takes
 * everything down again. signIn() fills g_config before it creates the objects, then goes stage by
 * stage and leaves a text in m_error at the first failure. close() undoes the work both after a
 * full sign-in and after one that stopped halfway, and the destructor calls it as well.
 */
#include "tests/fixtures/sip/SipTestSupport.h"
#include "tests/realserver/RealServerConsole.h"

#include <pjlib.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "app/process/ProcessObjects.h"
#include "links/CPJSIPSUA.h"
#include "links/CStartupDlg.h"
#include "links/esl/ESL2.h"
#include "tests/fixtures/freeswitch/RealServerPeers.h"
#include "tests/fixtures/loginwindow/LoginWindow.h"
#include "tests/fixtures/support/EventLoopWait.h"

RealServerConsole::RealServerConsole(RealServerPeers &peers, const QString &agentAddress)
    : m_peers(peers)
    , m_agentAddress(agentAddress)
{
}

RealServerConsole::~RealServerConsole()
{
    close();
}

bool RealServerConsole::signIn()
{
    // As the main routine does before the first login.
    g_config.fileName = m_work.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    configureAgentBesideExternalPhone(m_agentAddress);
    g_config.WarningForUser = watched;
    g_config.UserFileTemplate = userFileTemplate;
    createProcessObjects();
    // Set before the login is tried, so that close() also tears down after a sign-in that returns
    // false.
    m_open = true;

    CStartupDlg dialog;
    dialog.show();
    auto *user = dialog.findChild<QComboBox *>();
    auto *login = dialog.findChild<QPushButton *>(QStringLiteral("blueButton"));
    if (!user || !login) {
        m_error = QStringLiteral("the login dialog has no account box or login button");
        return false;
    }
    user->setEditText(m_peers.uri());
    for (QLineEdit *edit : dialog.findChildren<QLineEdit *>()) {
        if (edit->echoMode() == QLineEdit::Password)
            edit->setText(RealServerPeers::sipPassword());
    }
    QTest::mouseClick(login, Qt::LeftButton);
    if (!EventLoopWait::runUntil([&] { return dialog.result() == QDialog::Accepted; }, 30000, 20)) {
        m_error = QStringLiteral("the login dialog was not accepted within 30 s");
        return false;
    }
    // An accepted dialog is not enough: the URI now in use must be the one typed, or later checks
    // would run under another account.
    if (g_myURI != m_peers.uri()) {
        m_error = QStringLiteral("signed in as %1").arg(g_myURI);
        return false;
    }
    if (!LoginWindow::openExposed()) {
        m_error = QStringLiteral("the main window was not shown");
        return false;
    }
    return true;
}

void RealServerConsole::close()
{
    // A repeated call, such as the destructor's after an explicit close(), stops here and does not
    // touch the globals again.
    if (!m_open)
        return;
    m_open = false;
    LoginWindow::close();
    // Both links are closed while the process objects still exist; pj_shutdown() comes after the
    // agent's own shutdown.
    g_esl->closeConnection();
    g_sipUA.Shutdown();
    deleteProcessObjects();
    pj_shutdown();
}
