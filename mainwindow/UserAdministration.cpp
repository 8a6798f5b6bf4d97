#include "mainwindow/UserAdministration.h"

#include <QDebug>
#include <QMessageBox>
#include <QPushButton>

#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "links/esl/EslCommands.h"
#include "links/SSHSFTPLink.h"
#include "mainwindow/operations/UserDirectoryFile.h"
#include "views/CUserAddEditDialog.h"
#include "views/CUserInfoDialog.h"

namespace {

const char kNoTemplate[] = "Ошибка: не установлен шаблон имени файла пользователя";
const char kBadUserId[] = "Логин пользователя может содержать только буквы, цифры и "
                          "знаки «.», «_», «-», «+», «!», «~», «*», «(», «)», "
                          "«&», «=», «$», «;», «?» и должен начинаться с буквы или цифры";
const char kSetAlarmFailed[] = "Ошибка установки громкого боя для пользователя %1: %2";
const char kDeleteAlarmFailed[] = "Ошибка удаления настройки громкого боя для пользователя %1: %2";
const char kReloadFailed[] = "Ошибка выполнения reloadxml: %1";
const char kNoReply[] = "нет ответа от сервера";
const char kNoConnection[] = "Отсуствует соединение с сервером ";

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

UserAdministration::UserAdministration(ESL2 *esl, XMLConfig *config, SSHSFTPLink *sshLink, QObject *parent)
    : QObject(parent)
    , esl(esl)
    , config(config)
    , sshLink(sshLink)
{
}

UserAdministration::~UserAdministration()
{
    closeDialogs();
}

void UserAdministration::closeDialogs()
{
    delete pendingInfoDialog.data();
    delete pendingEditDialog.data();
}

bool UserAdministration::isSavePending() const
{
    if (savesInQuestion > 0)
        return true;
    for (const FileRequest &request : requests) {
        if (request.kind == FileRequest::Save)
            return true;
    }
    return false;
}

QString UserAdministration::userFilePath(const QString &userId) const
{
    return UserDirectoryFile::filePath(config->UserFileTemplate, userId);
}

void UserAdministration::showMessage(const QString &text, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void UserAdministration::userInformation(QString uri)
{
    if (!UserDirectoryFile::isUsableTemplate(config->UserFileTemplate)) {
        showMessage(utf8(kNoTemplate), true);
        return;
    }
    const int at = uri.indexOf(QLatin1Char('@'));
    requestedUserName = at < 0 ? uri : uri.left(at);
    const QString path = userFilePath(requestedUserName);
    if (path.isEmpty()) {
        qWarning() << "UserAdministration::userInformation(): refused user id" << requestedUserName;
        showMessage(utf8(kBadUserId), true);
        return;
    }
    requests.append({FileRequest::Load, requestedUserName, path, std::string()});
    emit LoadFile(path);
}

void UserAdministration::EditUsersButtonPressed()
{
    if (pendingInfoDialog || pendingEditDialog || isSavePending())
        return;
    pendingEditDialog = new CUserAddEditDialog;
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
        pendingInfoDialog = nullptr;
}

void UserAdministration::UserEditDlgFinished(int Result)
{
    CUserAddEditDialog *dialog = pendingEditDialog;
    pendingEditDialog = nullptr;
    if (Result != 1 || !dialog)
        return;

    const UserDirectoryEntry &entry = dialog->entry;
    const QString userId = UserDirectoryEntry::fromUtf8(entry.userId);
    if (!UserDirectoryFile::isUsableTemplate(config->UserFileTemplate)) {
        showMessage(utf8(kNoTemplate), true);
        return;
    }
    const QString path = userFilePath(userId);
    const QString fileText = UserDirectoryFile::write(entry);
    if (path.isEmpty() || fileText.isEmpty()) {
        qWarning() << "UserAdministration::UserEditDlgFinished(): refused the entry of" << userId;
        return;
    }
    loadedEntry.userId = entry.userId;
    loadedEntry.alarmDevice = entry.alarmDevice;
    requests.append({FileRequest::Save, userId, path, entry.alarmDevice});
    emit SaveFile(path, fileText);
}

bool UserAdministration::takeRequest(FileRequest *request, const char *answer)
{
    if (requests.isEmpty()) {
        qDebug() << "UserAdministration:" << answer << "without a request of user administration";
        return false;
    }
    *request = requests.takeFirst();
    return true;
}

void UserAdministration::FileLoaded(QString qsFileText)
{
    FileRequest request;
    if (!takeRequest(&request, "FileLoaded"))
        return;
    if (request.kind != FileRequest::Load) {
        qWarning() << "UserAdministration::FileLoaded(): the answer of another request";
        return;
    }
    showUser(request, qsFileText);
}

void UserAdministration::showUser(const FileRequest &request, const QString &fileText)
{
    pendingInfoDialog = new CUserInfoDialog;
    QString error;
    if (!UserDirectoryFile::read(fileText, request.userId, request.path, &pendingInfoDialog->entry, &error)) {
        delete pendingInfoDialog.data();
        pendingInfoDialog = nullptr;
        showMessage(error, false);
        return;
    }
    // The file does not carry the alarm device.
    pendingInfoDialog->entry.alarmDevice.clear();
    pendingInfoDialog->buildForm();
    connect(pendingInfoDialog.data(), &QDialog::finished, this, &UserAdministration::UserInfoDlgFinished);
    loadedEntry = pendingInfoDialog->entry;
    pendingInfoDialog->show();
}

void UserAdministration::FileSaved()
{
    FileRequest request;
    if (!takeRequest(&request, "FileSaved"))
        return;
    if (request.kind != FileRequest::Save) {
        qWarning() << "UserAdministration::FileSaved(): the answer of another request";
        return;
    }
    updateAlarmEntry(request);
    reloadXml();
}

void UserAdministration::updateAlarmEntry(const FileRequest &saved)
{
    if (saved.alarmDevice.empty()) {
        deleteAlarmEntry(saved.userId);
        return;
    }
    QString ipAddress;
    int slot = -1;
    if (UserDirectoryEntry::readSavedAlarmDevice(saved.alarmDevice, &ipAddress, &slot))
        setAlarmEntry(saved.userId, ipAddress, slot);
    else
        qDebug() << "UserAdministration::FileSaved(): no alarm slot in the saved entry of" << saved.userId;
}

void UserAdministration::FileDeleted()
{
    FileRequest request;
    takeRequest(&request, "FileDeleted");
}

void UserAdministration::FileLoadSaveError(QString qsWarningMessage)
{
    FileRequest request;
    takeRequest(&request, "FileLoadSaveError");
    reportFileError(qsWarningMessage);
}

void UserAdministration::reportFileError(const QString &message)
{
    delete pendingInfoDialog.data();
    pendingInfoDialog = nullptr;
    showMessage(message, false);
}

void UserAdministration::SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase, int knownHostState,
                                       QString hostKeyHash)
{
    FileRequest request;
    const bool ours = takeRequest(&request, "SSHKeyChanged");

    const int state = knownHostState;
    const QString fingerprint = hostKeyHash;
    const QString host = config->sessionHost;
    if (state == SSHSFTPLink::HostUnknown && fingerprint.isEmpty()) {
        reportFileError(utf8(kNoConnection) + host);
        return;
    }

    const bool unknownHost = state == SSHSFTPLink::HostUnknown || state == SSHSFTPLink::HostFileMissing;
    const QString question = unknownHost
        ? QStringLiteral("Сервер ") + host + QStringLiteral(" отсутствует в списке известных хостов")
        : QStringLiteral("Ключ сервера изменился");
    QMessageBox box(QMessageBox::Warning, QString(), question, QMessageBox::Yes | QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Подключиться"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отменить"));
    box.setDefaultButton(QMessageBox::Cancel);
    if (!fingerprint.isEmpty())
        box.setInformativeText(QStringLiteral("Отпечаток:") + fingerprint.toUpper());
    const int asking = ours && request.kind == FileRequest::Save ? 1 : 0;
    savesInQuestion += asking;
    const int answer = box.exec();
    savesInQuestion -= asking;
    if (answer != QMessageBox::Yes)
        return;

    // The repeated request goes behind every request sent so far, and so does its answer.
    if (ours)
        requests.append(request);
    emit ReregisterSSHKey();
    if (bErase)
        emit EraseFile(qsUserToLoad);
    else if (!qsFileContent.isEmpty())
        emit SaveFile(qsUserToLoad, qsFileContent);
    else
        emit LoadFile(qsUserToLoad);
}

void UserAdministration::setAlarmEntry(const QString &userId, const QString &ipAddress, int slot)
{
    if (userId.isEmpty() || ipAddress.isEmpty() || slot < 0)
        return;
    postEslRequest(EslCommands::dbInsertAlarm(userId, ipAddress, slot), utf8(kSetAlarmFailed).arg(userId));
}

void UserAdministration::deleteAlarmEntry(const QString &userId)
{
    if (userId.isEmpty())
        return;
    postEslRequest(EslCommands::dbDeleteAlarm(userId), utf8(kDeleteAlarmFailed).arg(userId));
}

void UserAdministration::reloadXml()
{
    postEslRequest(EslCommands::reloadXml(), utf8(kReloadFailed));
}

void UserAdministration::postEslRequest(const QString &command, const QString &errorTemplate)
{
    // The builder has logged why it refused a part.
    if (command.isEmpty())
        return;
    esl->postRequest(command, this, "reportEslError", errorTemplate);
}

void UserAdministration::reportEslError(QString res, QVariant context)
{
    // An empty reply is a lost link: the dispatcher must know the change did not reach the server.
    if (!res.isEmpty() && !res.contains(QLatin1String("-ERR")))
        return;
    const QString reply = res.isEmpty() ? utf8(kNoReply) : res;
    showMessage(context.toString().arg(reply), false);
}
