#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

class UserAdministration;

// Stands in for the main window's side of the file link: owns the SSH worker thread,
// moves g_sshCommands onto it, exchanges the same signals with it (queued across the
// threads) and records every answer. With approveKeys set, SSHKeyChanged goes on to the
// window's own UserAdministration, whose host-key question is answered "Подключиться": it
// sends ReregisterSSHKey, then the request repeated.
class SshTestHost : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        QString signal; // "FileLoaded", "FileSaved", "FileDeleted", "FileLoadSaveError", "SSHKeyChanged"
        QString text;   // file text, warning text, or the path of SSHKeyChanged
        QString content;
        bool erase = false;
        int knownHostState = 0; // SSHKeyChanged: the state and fingerprint it carried
        QString shownKeyHash;
    };

    // g_sshCommands must exist.
    SshTestHost();
    // Ends the worker thread and waits for it, as the window does when it closes.
    ~SshTestHost() override;

    bool approveKeys = false;
    QList<Answer> answers;

    // Waits until the worker has run every request sent so far and its answers arrived.
    void waitIdle();
    // Waits for the next answer (or for count answers in all); false on time-out.
    bool waitForAnswers(int count, int timeoutMs = 15000);

signals:
    void LoadFile(const QString &qsFileName);
    void SaveFile(const QString &qsFileName, const QString &qsFileContent);
    void EraseFile(const QString &qsFileName);
    void ReregisterSSHKey();

private slots:
    void FileLoaded(QString qsFileText);
    void FileSaved();
    void FileDeleted();
    void FileLoadSaveError(QString qsWarningMessage);
    void SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase, int knownHostState,
                       QString hostKeyHash);

private:
    QThread m_sshThread;
    UserAdministration *m_administration = nullptr;
};
