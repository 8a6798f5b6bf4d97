/*
 * Sends file requests to g_sshCommands on a worker thread and collects the replies in one list.
 * Requests leave as signals and are queued to the worker; replies are queued back and appended to
 * answers on the host's own thread, so the list needs no lock but grows only while that thread
 * handles events. The two wait methods do that. A changed host key can also go through
 * UserAdministration, whose own requests reach the same worker.
 */
#include "tests/ssh/SshTestHost.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"
#include "mainwindow/UserAdministration.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"

SshTestHost::SshTestHost()
{
    // Must be called from the thread the object lives in so far. The connections below choose
    // between direct and queued when a signal is sent, so this move makes them queued.
    g_sshCommands->moveToThread(&m_sshThread);
    m_sshThread.start();
    connect(this, &SshTestHost::LoadFile, g_sshCommands, &SSHCommands::LoadFile);
    connect(this, &SshTestHost::SaveFile, g_sshCommands, &SSHCommands::SaveFile);
    connect(this, &SshTestHost::EraseFile, g_sshCommands, &SSHCommands::EraseFile);
    connect(this, &SshTestHost::ReregisterSSHKey, g_sshCommands, &SSHCommands::ReregisterSSHKey);
    connect(g_sshCommands, &SSHCommands::FileLoaded, this, &SshTestHost::FileLoaded);
    connect(g_sshCommands, &SSHCommands::FileSaved, this, &SshTestHost::FileSaved);
    connect(g_sshCommands, &SSHCommands::FileDeleted, this, &SshTestHost::FileDeleted);
    connect(g_sshCommands, &SSHCommands::FileLoadSaveError, this, &SshTestHost::FileLoadSaveError);
    connect(g_sshCommands, &SSHCommands::SSHKeyChanged, this, &SshTestHost::SSHKeyChanged);

    // As a child of the host it is deleted after the destructor's body, when the worker has
    // already ended.
    m_administration = new UserAdministration(g_esl, &g_config, &g_sshLink, this);
    connect(m_administration, &UserAdministration::LoadFile, g_sshCommands, &SSHCommands::LoadFile);
    connect(m_administration, &UserAdministration::SaveFile, g_sshCommands, &SSHCommands::SaveFile);
    connect(m_administration, &UserAdministration::EraseFile, g_sshCommands, &SSHCommands::EraseFile);
    connect(m_administration, &UserAdministration::ReregisterSSHKey, g_sshCommands, &SSHCommands::ReregisterSSHKey);
}

SshTestHost::~SshTestHost()
{
    m_sshThread.quit();
    // quit() only asks the event loop to end, and a QThread destroyed while still running aborts
    // the program.
    m_sshThread.wait();
}

void SshTestHost::waitIdle()
{
    // The empty call queues behind the requests already sent and returns once the worker reaches
    // it. Their replies are then waiting here, and processEvents() delivers them. Called from the
    // worker thread, it would deadlock.
    QMetaObject::invokeMethod(
        g_sshCommands, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
}

bool SshTestHost::waitForAnswers(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // count is compared with the whole list: with two answers kept from before, the next one is
    // awaited with 3.
    while (answers.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return answers.size() >= count;
}

void SshTestHost::FileLoaded(QString qsFileText)
{
    answers.append({"FileLoaded", qsFileText, QString(), false, 0, QString()});
}

void SshTestHost::FileSaved()
{
    answers.append({"FileSaved", QString(), QString(), false, 0, QString()});
}

void SshTestHost::FileDeleted()
{
    answers.append({"FileDeleted", QString(), QString(), false, 0, QString()});
}

void SshTestHost::FileLoadSaveError(QString qsWarningMessage)
{
    answers.append({"FileLoadSaveError", qsWarningMessage, QString(), false, 0, QString()});
}

void SshTestHost::SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase, int knownHostState,
                                QString hostKeyHash)
{
    // Recorded before the approval, so the change is listed whether or not it is approved.
    answers.append({"SSHKeyChanged", qsUserToLoad, qsFileContent, bErase, knownHostState, hostKeyHash});
    if (!approveKeys)
        return;
    // Has to exist before the call below, because the question comes up inside it.
    MessageBoxAnswerer dispatcher(QStringLiteral("Подключиться"));
    m_administration->SSHKeyChanged(qsUserToLoad, qsFileContent, bErase, knownHostState, hostKeyHash);
}
