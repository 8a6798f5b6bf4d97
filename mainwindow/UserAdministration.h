#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "views/CUserAddEditDialog.h"
#include "views/CUserInfoDialog.h"
#include "views/directoryentry/UserDirectoryEntry.h"

class UserDirectoryRequests;

// The users pane's dialogs over the directory-file requests: the information dialog of a
// user read from the server, the add/edit dialog of a new user, the host-key question and the
// boxes of what the requests report. The requests themselves, with the alarm entries and the
// XML reload, are UserDirectoryRequests'.
class UserAdministration : public QObject
{
    Q_OBJECT

public:
    UserAdministration(UserDirectoryRequests *requests, QObject *parent = nullptr);
    ~UserAdministration() override;

    // Deletes the dialogs still referred to (the window is closing).
    void closeDialogs();

    bool isSavePending() const;
    UserDirectoryEntry lastLoadedEntry() const;

public slots:
    void userInformation(QString uri);
    void EditUsersButtonPressed();
    void UserInfoDlgFinished(int Result);
    void UserEditDlgFinished(int Result);

private:
    void connectRequests();
    void setPendingInfoDialog(CUserInfoDialog *dialog);
    void setPendingEditDialog(CUserAddEditDialog *dialog);
    void showUser(const UserDirectoryEntry &entry, const QString &alarmError);
    void dropUnreadableUser(const QString &message);
    void dropShownUser(const QString &message);
    void askHostKey(int question, const QString &text, const QString &informativeText);
    static void showMessage(const QString &text, bool warning);

    UserDirectoryRequests *requests;
    QPointer<CUserInfoDialog> pendingInfoDialog;
    QPointer<CUserAddEditDialog> pendingEditDialog;
};
