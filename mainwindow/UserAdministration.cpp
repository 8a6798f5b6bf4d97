/*
 * Shows the users pane's dialogs and turns their outcomes into calls on UserDirectoryRequests,
 * whose signals come back here. A request to show a user goes out through userInformation(), and
 * the read entry returns to showUser(), which opens an information dialog. An accepted add dialog
 * passes its entry to saveUser(). The two QPointers hold the newest dialog of each kind and become
 * null when it is destroyed, so they also serve as the "dialog is open" test.
 */
#include "mainwindow/UserAdministration.h"

#include <QMessageBox>
#include <QPushButton>

#include "mainwindow/operations/UserDirectoryRequests.h"
#include "views/CUserAddEditDialog.h"
#include "views/CUserInfoDialog.h"
#include "views/PlainText.h"

UserAdministration::UserAdministration(UserDirectoryRequests *requests, QObject *parent)
    : QObject(parent)
    , requests(requests)
{
    // `requests` is used without a null check throughout the class, so the caller must give a
    // valid object.
    connectRequests();
}

UserAdministration::~UserAdministration()
{
    closeDialogs();
}

void UserAdministration::connectRequests()
{
    connect(requests, &UserDirectoryRequests::userRead, this, &UserAdministration::showUser);
    connect(requests, &UserDirectoryRequests::userUnreadable, this, &UserAdministration::dropUnreadableUser);
    connect(requests, &UserDirectoryRequests::fileRequestFailed, this, &UserAdministration::dropShownUser);
    connect(requests, &UserDirectoryRequests::requestRefused, this,
            [](const QString &message) { showMessage(message, true); });
    connect(requests, &UserDirectoryRequests::serverCommandFailed, this,
            [](const QString &message) { showMessage(message, false); });
    connect(requests, &UserDirectoryRequests::hostKeyQuestion, this, &UserAdministration::askHostKey);
}

void UserAdministration::closeDialogs()
{
    // Deleting through an emptied QPointer deletes null, which does nothing, so this can run on
    // closing the window and again from the destructor.
    delete pendingInfoDialog.data();
    delete pendingEditDialog.data();
}

bool UserAdministration::isSavePending() const
{
    return requests->isSavePending();
}

UserDirectoryEntry UserAdministration::lastLoadedEntry() const
{
    return requests->lastLoadedEntry();
}

void UserAdministration::showMessage(const QString &text, bool warning)
{
    PlainText::messageBox(nullptr, warning ? QMessageBox::Warning : QMessageBox::NoIcon, text);
}

void UserAdministration::setPendingInfoDialog(CUserInfoDialog *dialog)
{
    pendingInfoDialog = dialog;
    if (dialog)
        dialog->setObjectName(QStringLiteral("userInformation"));
}

void UserAdministration::setPendingEditDialog(CUserAddEditDialog *dialog)
{
    pendingEditDialog = dialog;
    if (dialog)
        dialog->setObjectName(QStringLiteral("userEdit"));
}

void UserAdministration::userInformation(QString uri)
{
    requests->showUser(uri);
}

void UserAdministration::EditUsersButtonPressed()
{
    // The press is ignored while either dialog is referred to or a save is still running, so a
    // second new entry cannot be started over them.
    if (pendingInfoDialog || pendingEditDialog || isSavePending())
        return;
    setPendingEditDialog(new CUserAddEditDialog);
    // Set before buildForm(), which builds the form from the dialog's state.
    pendingEditDialog->newUser = true;
    pendingEditDialog->buildForm();
    connect(pendingEditDialog.data(), &QDialog::finished, this, &UserAdministration::UserEditDlgFinished);
    pendingEditDialog->show();
}

void UserAdministration::UserInfoDlgFinished(int Result)
{
    Q_UNUSED(Result)
    // An older dialog closing leaves the newest one referred to.
    if (!sender() || sender() == pendingInfoDialog)
        setPendingInfoDialog(nullptr);
}

void UserAdministration::UserEditDlgFinished(int Result)
{
    // The dialog is kept in a local before the member is cleared, because its entry is still read
    // below.
    CUserAddEditDialog *dialog = pendingEditDialog;
    setPendingEditDialog(nullptr);
    // 1 is QDialog::Accepted; a rejected dialog (0) saves nothing.
    if (Result != 1 || !dialog)
        return;
    requests->saveUser(dialog->entry);
}

void UserAdministration::showUser(const UserDirectoryEntry &entry, const QString &alarmError)
{
    // A dialog that is already open is not closed; the member just moves on to the new one.
    setPendingInfoDialog(new CUserInfoDialog);
    pendingInfoDialog->entry = entry;
    pendingInfoDialog->alarmReadError = alarmError;
    pendingInfoDialog->buildForm();
    connect(pendingInfoDialog.data(), &QDialog::finished, this, &UserAdministration::UserInfoDlgFinished);
    pendingInfoDialog->show();
}

// The dialog made for the file is dropped; an older one stays open, no longer referred to.
void UserAdministration::dropUnreadableUser(const QString &message)
{
    setPendingInfoDialog(nullptr);
    showMessage(message, false);
}

void UserAdministration::dropShownUser(const QString &message)
{
    // Unlike dropUnreadableUser(), this closes the newest information dialog before the message is
    // shown.
    delete pendingInfoDialog.data();
    setPendingInfoDialog(nullptr);
    showMessage(message, false);
}

void UserAdministration::askHostKey(int question, const QString &text, const QString &informativeText)
{
    QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Yes | QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Подключиться"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отменить"));
    // Enter falls on Cancel, so connecting takes a deliberate choice of the other button.
    box.setDefaultButton(QMessageBox::Cancel);
    if (!informativeText.isEmpty())
        box.setInformativeText(informativeText);
    // exec() blocks until the box closes, and any result but Yes answers false. The question
    // number is handed back unchanged so that the answer is matched to its question.
    requests->answerHostKey(question, box.exec() == QMessageBox::Yes);
}
