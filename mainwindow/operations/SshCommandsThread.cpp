#include "mainwindow/operations/SshCommandsThread.h"

#include <QMetaObject>

#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"

namespace {

// How long stopping waits for the worker to finish its request, and then for the cut request
// to return (the link looks for a cut at least every 50 ms in every phase).
const unsigned long kFinishWaitMs = 1000;
const unsigned long kCutWaitMs = 2000;

} // namespace

SshCommandsThread::SshCommandsThread(SSHCommands *commands, SSHSFTPLink *link, QObject *parent)
    : QObject(parent)
    , commands(commands)
    , link(link)
{
    thread.setObjectName(QStringLiteral("sshThread"));
    commands->moveToThread(&thread);
    connectCommands();
}

SshCommandsThread::~SshCommandsThread()
{
    stop();
}

// Only after the move: the command object lives on the worker from now on.
void SshCommandsThread::connectCommands()
{
    connect(this, &SshCommandsThread::LoadFile, commands, &SSHCommands::LoadFile);
    connect(this, &SshCommandsThread::SaveFile, commands, &SSHCommands::SaveFile);
    connect(this, &SshCommandsThread::EraseFile, commands, &SSHCommands::EraseFile);
    connect(this, &SshCommandsThread::ReregisterSSHKey, commands, &SSHCommands::ReregisterSSHKey);
    connect(commands, &SSHCommands::FileLoaded, this, &SshCommandsThread::FileLoaded);
    connect(commands, &SSHCommands::FileSaved, this, &SshCommandsThread::FileSaved);
    connect(commands, &SSHCommands::FileDeleted, this, &SshCommandsThread::FileDeleted);
    connect(commands, &SSHCommands::FileLoadSaveError, this, &SshCommandsThread::FileLoadSaveError);
    connect(commands, &SSHCommands::SSHKeyChanged, this, &SshCommandsThread::SSHKeyChanged);
}

// The sign-in's own request comes first: the folder of the users' files is put right at once.
void SshCommandsThread::start()
{
    thread.start(QThread::InheritPriority);
    QMetaObject::invokeMethod(commands, &SSHCommands::RepairUserFolder, Qt::QueuedConnection);
}

void SshCommandsThread::stop()
{
    if (!thread.isRunning())
        return;
    thread.exit(0);
    if (thread.wait(kFinishWaitMs))
        return;
    // A request waits for a server that stopped answering: cut it off.
    qWarning("SshCommandsThread::stop(): a file request is still running; its connection is cut");
    link->cutConnection();
    if (thread.wait(kCutWaitMs))
        return;
    // The command object and the link are the worker's until it returns; libssh's own
    // time-outs (10 s to connect, 1 s per operation) end what the cut could not.
    qCritical("SshCommandsThread::stop(): the file link's thread does not end");
    thread.wait();
}

void SshCommandsThread::setUserFileTemplate(const QString &fileTemplate)
{
    SSHCommands *target = commands;
    QMetaObject::invokeMethod(
        target, [target, fileTemplate] { target->setUserFileTemplate(fileTemplate); }, Qt::QueuedConnection);
}
