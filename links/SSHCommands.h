#pragma once

#include <QObject>
#include <QString>

// The main window's file requests on g_sshLink. Lives on the window's SSH worker thread;
// requests arrive as queued slot calls, one at a time, and every request except
// ReregisterSSHKey ends in exactly one of the signals.
class SSHCommands : public QObject
{
    Q_OBJECT

public:
    explicit SSHCommands(QObject *parent = nullptr);
    ~SSHCommands() override;

signals:
    void FileLoaded(QString qsFileText);
    void FileSaved();
    void FileDeleted();
    void FileLoadSaveError(QString qsWarningMessage);
    // The request cannot run until the dispatcher accepts the server's key
    // (SSHSFTPLink::knownHostState, SSHSFTPLink::hostKeyHash); carries what repeats it.
    void SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase);

public slots:
    void LoadFile(QString qsFileName);
    void SaveFile(QString qsFileName, QString qsFileContent);
    void EraseFile(QString qsFileName);
    // Opens the connection, storing the server's key when it is the one the dispatcher
    // was shown. Emits nothing.
    void ReregisterSSHKey();

private:
    bool isAllowedPath(const QString &path, const char *request);
    bool ensureConnection(const QString &path, const QString &content, bool erase);
    QString failureText(const char *text) const;
    QString noConnectionText() const;
};

extern SSHCommands *g_sshCommands;
