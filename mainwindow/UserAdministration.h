#pragma once

#include <string>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "views/CUserAddEditDialog.h"
#include "views/CUserInfoDialog.h"
#include "views/UserDirectoryEntry.h"

class ESL2;
class SSHSFTPLink;
class XMLConfig;

// The users pane's administration: shows a user's directory file from the server in the
// information dialog, writes a new user's file from the add/edit dialog, then sets or removes
// the user's alarm entry in the server's database and reloads the server's XML; answers the
// file link's question about the server's host key.
//
// The file requests leave through the four request signals (queued to the file link's thread)
// and every answer comes back through one of the answer slots, in the order the requests were
// sent; each answer is matched to the oldest request still waiting, so it is read against
// the user it was asked for and a save reports its own alarm entry.
class UserAdministration : public QObject
{
    Q_OBJECT

public:
    UserAdministration(ESL2 *esl, XMLConfig *config, SSHSFTPLink *sshLink, QObject *parent = nullptr);
    ~UserAdministration() override;

    // Deletes the dialogs still referred to (the window is closing).
    void closeDialogs();

    bool isSavePending() const;
    CUserInfoDialog *infoDialog() const { return pendingInfoDialog; }
    CUserAddEditDialog *editDialog() const { return pendingEditDialog; }
    UserDirectoryEntry lastLoadedEntry() const { return loadedEntry; }

signals:
    void LoadFile(QString qsFileName);
    void SaveFile(QString qsFileName, QString qsFileContent);
    void EraseFile(QString qsFileName);
    void ReregisterSSHKey();

public slots:
    void userInformation(QString uri);
    void EditUsersButtonPressed();
    void UserInfoDlgFinished(int Result);
    void UserEditDlgFinished(int Result);
    void FileLoaded(QString qsFileText);
    void FileSaved();
    void FileDeleted();
    void FileLoadSaveError(QString qsWarningMessage);
    void SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase, int knownHostState,
                       QString hostKeyHash);
    void reportEslError(QString res, QVariant context);

private:
    struct FileRequest
    {
        enum Kind { Load, Save, Other };
        Kind kind = Other;
        QString userId;
        QString path;
        std::string alarmDevice; // of a save, in the dialog's form
    };

    QString userFilePath(const QString &userId) const;
    bool takeRequest(FileRequest *request, const char *answer);
    void reportFileError(const QString &message);
    void showUser(const FileRequest &request, const QString &fileText);
    void updateAlarmEntry(const FileRequest &saved);
    void setAlarmEntry(const QString &userId, const QString &ipAddress, int slot);
    void deleteAlarmEntry(const QString &userId);
    void reloadXml();
    void postEslRequest(const QString &command, const QString &errorTemplate);
    static void showMessage(const QString &text, bool warning);

    ESL2 *esl;
    XMLConfig *config;
    SSHSFTPLink *sshLink;
    QPointer<CUserInfoDialog> pendingInfoDialog;
    QPointer<CUserAddEditDialog> pendingEditDialog;
    QString requestedUserName;
    UserDirectoryEntry loadedEntry;
    QList<FileRequest> requests;
    // Saves whose host-key question is open: they have had their answer and may be repeated.
    int savesInQuestion = 0;
};
