/*
 * Carries out the dispatcher's work on directory users over two links: the file link for the XML
 * files, the ESL link for alarm entries and reloadxml. File answers do not say what they answer,
 * so each request sent is also put into one queue and each answer takes the oldest record; this
 * holds only while answers come in the order of sending. A load goes on through the alarm queries
 * and ends in userRead(), a save goes on to the alarm entry and the reload. A host key question
 * takes its request out of the queue until answerHostKey() repeats or drops it.
 */
#include "mainwindow/operations/UserDirectoryRequests.h"

#include <QDebug>

#include "app/XMLConfig.h"
#include "links/esl/EslCommands.h"
#include "links/esl/EslRequests.h"
#include "links/SSHSFTPLink.h"
#include "mainwindow/operations/UserDirectoryFile.h"

namespace {

const char kNoTemplate[] = "Ошибка: не установлен шаблон имени файла пользователя";
const char kBadUserId[] = "Логин пользователя может содержать только буквы, цифры и "
                          "знаки «.», «_», «-», «+», «!», «~», «*», «(», «)», "
                          "«&», «=», «$», «;», «?» и должен начинаться с буквы или цифры";
const char kSetAlarmFailed[] = "Ошибка установки громкого боя для пользователя %1: %2";
const char kDeleteAlarmFailed[] = "Ошибка удаления настройки громкого боя для пользователя %1: %2";
const char kReloadFailed[] = "Ошибка выполнения reloadxml: %1";
const char kNoReply[] = "нет ответа от сервера";
// A directory the server cannot parse still answers "+OK", with the parser's message in the
// brackets, and the server keeps the old directory.
const char kReloadSuccess[] = "+OK [Success]";
const char kNoConnection[] = "Отсуствует соединение с сервером ";

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

UserDirectoryRequests::UserDirectoryRequests(EslRequests &esl, const XMLConfig &config, QObject *parent)
    : QObject(parent)
    , esl(esl)
    , config(config)
{
}

// A save whose host key question is still open has left the queue but is not finished, so both
// places are searched.
bool UserDirectoryRequests::isSavePending() const
{
    for (const KeyQuestion &question : keyQuestions) {
        // ours is tested first: without it the question's request was never filled in.
        if (question.ours && question.request.kind == FileRequest::Save)
            return true;
    }
    for (const FileRequest &request : requests) {
        if (request.kind == FileRequest::Save)
            return true;
    }
    return false;
}

QString UserDirectoryRequests::userFilePath(const QString &userId) const
{
    return UserDirectoryFile::filePath(config.UserFileTemplate, userId);
}

void UserDirectoryRequests::showUser(const QString &uri)
{
    if (!UserDirectoryFile::isUsableTemplate(config.UserFileTemplate)) {
        emit requestRefused(utf8(kNoTemplate));
        return;
    }
    // Only the part before the first "@" names the user: "1001@example" gives "1001", and a text
    // without "@" is taken whole.
    const int at = uri.indexOf(QLatin1Char('@'));
    requestedUserName = at < 0 ? uri : uri.left(at);
    const QString path = userFilePath(requestedUserName);
    if (path.isEmpty()) {
        qWarning() << "UserDirectoryRequests::showUser(): refused user id" << requestedUserName;
        emit requestRefused(utf8(kBadUserId));
        return;
    }
    // The record goes in before the signal, so that it is there however soon the answer comes.
    requests.append({FileRequest::Load, requestedUserName, path, std::string()});
    emit LoadFile(path);
}

void UserDirectoryRequests::saveUser(const UserDirectoryEntry &entry)
{
    const QString userId = UserDirectoryEntry::fromUtf8(entry.userId);
    // Tested apart from the path, so that the dispatcher hears of a missing template; a refused
    // entry is only logged.
    if (!UserDirectoryFile::isUsableTemplate(config.UserFileTemplate)) {
        emit requestRefused(utf8(kNoTemplate));
        return;
    }
    const QString path = userFilePath(userId);
    const QString fileText = UserDirectoryFile::write(entry);
    if (path.isEmpty() || fileText.isEmpty()) {
        qWarning() << "UserDirectoryRequests::saveUser(): refused the entry of" << userId;
        return;
    }
    // Only these two fields follow the save, and already when it is sent; the others keep what the
    // last read left in them.
    loadedEntry.userId = entry.userId;
    loadedEntry.alarmDevice = entry.alarmDevice;
    // The alarm device travels with the record because neither the file nor FileSaved() brings it
    // back, and loadedEntry may belong to another user by then.
    requests.append({FileRequest::Save, userId, path, entry.alarmDevice});
    emit SaveFile(path, fileText);
}

// Leaves *request untouched when the queue is empty, so the caller must look at the result before
// using it.
bool UserDirectoryRequests::takeRequest(FileRequest *request, const char *answer)
{
    if (requests.isEmpty()) {
        qDebug() << "UserDirectoryRequests:" << answer << "without a request of user administration";
        return false;
    }
    *request = requests.takeFirst();
    return true;
}

// The oldest request, when it is of the kind this answer belongs to.
bool UserDirectoryRequests::takeAnswered(FileRequest::Kind kind, FileRequest *request, const char *answer)
{
    if (!takeRequest(request, answer))
        return false;
    // The record is off the queue by now: on a mismatch it is dropped together with the answer.
    if (request->kind == kind)
        return true;
    qWarning().nospace() << "UserDirectoryRequests::" << answer << "(): the answer of another request";
    return false;
}

void UserDirectoryRequests::FileLoaded(QString qsFileText)
{
    FileRequest request;
    if (takeAnswered(FileRequest::Load, &request, "FileLoaded"))
        readUser(request, qsFileText);
}

// Works with the id and path stored at sending, not with requestedUserName, which a later
// showUser() may have changed.
void UserDirectoryRequests::readUser(const FileRequest &request, const QString &fileText)
{
    UserDirectoryEntry entry;
    QString error;
    if (!UserDirectoryFile::read(fileText, request.userId, request.path, &entry, &error)) {
        emit userUnreadable(error);
        return;
    }
    // The file does not carry the alarm device: the server's database has it.
    entry.alarmDevice.clear();
    // Each read gets its own number, under which its entry waits for the ESL replies; several
    // users can be on their way at once without mixing.
    const int read = ++lastAlarmRead;
    alarmReads.insert(read, entry);
    const QString command = EslCommands::dbAlarmExists(request.userId);
    // The user's data was read all the same, so it is shown, with a note on why the alarm device
    // is unknown.
    if (command.isEmpty()) {
        showReadUser(read, QStringLiteral("логин непригоден для команды"));
        return;
    }
    // The reply slot is named by a string, so the compiler will not notice when the slot is
    // renamed.
    esl.postRequest(command, this, "alarmEntryExists", read);
}

void UserDirectoryRequests::alarmEntryExists(QString res, QVariant context)
{
    const int read = context.toInt();
    // showReadUser() removes the entry, so a reply to a read that is already finished is ignored.
    if (!alarmReads.contains(read))
        return;
    const QString answer = res.trimmed();
    // "false" is a proper answer: the user has no alarm entry and no error is shown. Anything but
    // "true" or "false" is passed on as an error.
    if (answer == QLatin1String("false")) {
        showReadUser(read, QString());
        return;
    }
    if (answer != QLatin1String("true")) {
        showReadUser(read, res.isEmpty() ? utf8(kNoReply) : answer);
        return;
    }
    esl.postRequest(EslCommands::dbSelectAlarm(UserDirectoryEntry::fromUtf8(alarmReads.value(read).userId)), this,
                    "alarmEntryRead", read);
}

void UserDirectoryRequests::alarmEntryRead(QString res, QVariant context)
{
    const int read = context.toInt();
    if (!alarmReads.contains(read))
        return;
    const QString value = res.trimmed();
    if (value.isEmpty() || value.startsWith(QLatin1String("-ERR"))) {
        showReadUser(read, value.isEmpty() ? utf8(kNoReply) : value);
        return;
    }
    alarmReads[read].alarmDevice = UserDirectoryEntry::toUtf8(value);
    showReadUser(read, QString());
}

// Every alarm outcome ends here. Taking the entry out closes the read, and loadedEntry becomes the
// user whose replies were complete last, not necessarily the one asked for last.
void UserDirectoryRequests::showReadUser(int read, const QString &alarmError)
{
    loadedEntry = alarmReads.take(read);
    emit userRead(loadedEntry, alarmError);
}

void UserDirectoryRequests::FileSaved()
{
    FileRequest request;
    if (!takeAnswered(FileRequest::Save, &request, "FileSaved"))
        return;
    // Both steps are only posted, not waited for; a failed alarm command does not hold back the
    // reload that the new file needs.
    updateAlarmEntry(request);
    reloadXml();
}

// An empty device deletes the entry and a readable one sets it. A text that cannot be read as
// address and slot leaves the database as it is.
void UserDirectoryRequests::updateAlarmEntry(const FileRequest &saved)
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
        qDebug() << "UserDirectoryRequests::FileSaved(): no alarm slot in the saved entry of" << saved.userId;
}

void UserDirectoryRequests::FileDeleted()
{
    FileRequest request;
    takeRequest(&request, "FileDeleted");
}

// A failure can belong to a request of any kind, so the record's kind is not compared, and the
// message is passed on even when the queue is empty.
void UserDirectoryRequests::FileLoadSaveError(QString qsWarningMessage)
{
    FileRequest request;
    takeRequest(&request, "FileLoadSaveError");
    emit fileRequestFailed(qsWarningMessage);
}

void UserDirectoryRequests::SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase, int knownHostState,
                                          QString hostKeyHash)
{
    KeyQuestion question;
    question.ours = takeRequest(&question.request, "SSHKeyChanged");
    question.path = qsUserToLoad;
    question.content = qsFileContent;
    question.erase = bErase;

    const QString host = config.sessionHost;
    // An unknown host without a fingerprint means that no key was received: there is nothing to
    // ask about, and the request ends as failed.
    if (knownHostState == SSHSFTPLink::HostUnknown && hostKeyHash.isEmpty()) {
        emit fileRequestFailed(utf8(kNoConnection) + host);
        return;
    }
    const bool unknownHost = knownHostState == SSHSFTPLink::HostUnknown
        || knownHostState == SSHSFTPLink::HostFileMissing;
    const QString text = unknownHost
        ? QStringLiteral("Сервер ") + host + QStringLiteral(" отсутствует в списке известных хостов")
        : QStringLiteral("Ключ сервера изменился");
    const QString informativeText = hostKeyHash.isEmpty() ? QString()
                                                          : QStringLiteral("Отпечаток:") + hostKeyHash.toUpper();
    const int id = ++lastQuestion;
    // The request waits under the question's number, so several questions can be open and be
    // answered in any order.
    keyQuestions.insert(id, question);
    emit hostKeyQuestion(id, text, informativeText);
}

void UserDirectoryRequests::answerHostKey(int question, bool connect)
{
    const auto found = keyQuestions.constFind(question);
    if (found == keyQuestions.constEnd())
        return;
    // Copied first, because erase() ends the life of what found points to. A second answer to the
    // same question then finds nothing; on a refusal the request is gone with it.
    const KeyQuestion asked = *found;
    keyQuestions.erase(found);
    if (!connect)
        return;

    // The repeated request goes behind every request sent so far, and so does its answer.
    if (asked.ours)
        requests.append(asked.request);
    // Sent ahead of the repeated request, so that the key is registered before that one connects.
    // It gets no answer and therefore no record in the queue.
    emit ReregisterSSHKey();
    if (asked.erase)
        emit EraseFile(asked.path);
    else if (!asked.content.isEmpty())
        emit SaveFile(asked.path, asked.content);
    else
        emit LoadFile(asked.path);
}

void UserDirectoryRequests::setAlarmEntry(const QString &userId, const QString &ipAddress, int slot)
{
    if (userId.isEmpty() || ipAddress.isEmpty() || slot < 0)
        return;
    // The first arg() fills only %1: for user 1001 the text ends in "1001: %2", and
    // reportEslError() puts the reply into the marker left over.
    postEslRequest(EslCommands::dbInsertAlarm(userId, ipAddress, slot), utf8(kSetAlarmFailed).arg(userId));
}

void UserDirectoryRequests::deleteAlarmEntry(const QString &userId)
{
    if (userId.isEmpty())
        return;
    postEslRequest(EslCommands::dbDeleteAlarm(userId), utf8(kDeleteAlarmFailed).arg(userId));
}

// The template keeps its %1 for the reply, and reportEslError() recognises the reload by this very
// text, so it must be passed on unchanged.
void UserDirectoryRequests::reloadXml()
{
    postEslRequest(EslCommands::reloadXml(), utf8(kReloadFailed));
}

void UserDirectoryRequests::postEslRequest(const QString &command, const QString &errorTemplate)
{
    // The builder has logged why it refused a part.
    if (command.isEmpty())
        return;
    esl.postRequest(command, this, "reportEslError", errorTemplate);
}

void UserDirectoryRequests::reportEslError(QString res, QVariant context)
{
    // An empty reply is a lost link: the dispatcher must know the change did not reach the server.
    const bool reload = context.toString() == utf8(kReloadFailed);
    // A reload counts as done only with the full success text, since a bare "+OK" also comes with
    // a parser's error; the other commands fail on an empty reply or on "-ERR" anywhere in it.
    const bool done = reload ? res.startsWith(QLatin1String(kReloadSuccess))
                             : !res.isEmpty() && !res.contains(QLatin1String("-ERR"));
    if (done)
        return;
    const QString reply = res.isEmpty() ? utf8(kNoReply) : res;
    emit serverCommandFailed(context.toString().arg(reply));
}
