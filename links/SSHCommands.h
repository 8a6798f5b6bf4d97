#pragma once

#include <optional>
#include <string>

#include <QObject>
#include <QString>

// The main window's file requests on g_sshLink. Lives on the window's SSH worker thread;
// requests arrive as queued slot calls, one at a time, and every request except
// ReregisterSSHKey and RepairUserFolder ends in exactly one of the signals. The login's host and password and the
// file template are copied from g_config when the object is made (on the GUI thread); a new
// template arrives by setUserFileTemplate, queued like the requests.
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
    // knownHostState and hostKeyHash are those of the refused attempt (SSHSFTPLink).
    void SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase, int knownHostState,
                       QString hostKeyHash);

public slots:
    void LoadFile(QString qsFileName);
    void SaveFile(QString qsFileName, QString qsFileContent);
    void EraseFile(QString qsFileName);
    // Opens the connection, storing the server's key when it is the one the dispatcher
    // was shown. Emits nothing.
    void ReregisterSSHKey();
    void setUserFileTemplate(QString fileTemplate);
    // At sign-in: opens the connection (accepting no new key) and puts right what interrupted
    // saves left in the folder of the users' files. Emits nothing; what it could not do goes to
    // the program log.
    void RepairUserFolder();

private:
    bool isAllowedPath(const QString &path, const char *request);
    bool ensureConnection(const QString &path, const QString &content, bool erase);
    QString failureText(const char *text) const;
    QString loadFailureText(const QString &path, const char *text) const;
    QString noConnectionText() const;
    std::optional<QString> hostKeyChangedText() const;

    const std::string host;
    const std::string password;
    QString userFileTemplate;
};

extern SSHCommands *g_sshCommands;
