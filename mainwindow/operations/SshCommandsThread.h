#pragma once

#include <QObject>
#include <QString>
#include <QThread>

class SSHCommands;
class SSHSFTPLink;

// The worker thread of the SSH command object for one login. Moves the command object onto
// it and connects both ways: a request emitted here runs on the worker, queued, one after the
// other in the order sent; the command object's answers come back here, queued into the
// thread this object lives in. Stopping never waits long for a request on a server that
// stopped answering: the link's connection is cut.
class SshCommandsThread : public QObject
{
    Q_OBJECT

public:
    // commands has no parent and lives as long as this object; link is the one it works on.
    SshCommandsThread(SSHCommands *commands, SSHSFTPLink *link, QObject *parent = nullptr);
    // Stops the thread when it still runs.
    ~SshCommandsThread() override;

    // Starts the worker; its first request connects and puts right what interrupted saves left.
    void start();
    // Leaves the worker's event loop; after a short wait the link's connection is cut.
    void stop();
    bool isRunning() const { return thread.isRunning(); }

    // The command object's own copy of the template, replaced queued like a request.
    void setUserFileTemplate(const QString &fileTemplate);

signals:
    // Requests, to the worker.
    void LoadFile(QString qsFileName);
    void SaveFile(QString qsFileName, QString qsFileContent);
    void EraseFile(QString qsFileName);
    void ReregisterSSHKey();

    // Answers, from the worker: one per request except ReregisterSSHKey.
    void FileLoaded(QString qsFileText);
    void FileSaved();
    void FileDeleted();
    void FileLoadSaveError(QString qsWarningMessage);
    void SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase, int knownHostState,
                       QString hostKeyHash);

private:
    void connectCommands();

    SSHCommands *commands;
    SSHSFTPLink *link;
    QThread thread;
};
