#include "links/SSHCommands.h"

#include <optional>
#include <string>

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>
#include <QTextCodec>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/SSHSFTPLink.h"

// The command object of one login cycle, made and deleted by the login loop.
SSHCommands *g_sshCommands = nullptr;

namespace {

const char *const kSshUser = "freeswitch";
// Far more than any user's entry (one with a hundred operators takes some 10 KB): a larger file
// is no user's file and is not read.
const size_t kMaxUserFileBytes = 256 * 1024;

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

bool isKeyProblem(int knownHostState)
{
    return knownHostState == SSHSFTPLink::HostUnknown || knownHostState == SSHSFTPLink::HostKeyChanged
        || knownHostState == SSHSFTPLink::HostOtherKeyType || knownHostState == SSHSFTPLink::HostFileMissing;
}

// The server shows another key than the known one, of the same type or of another.
bool isChangedKey(int knownHostState)
{
    return knownHostState == SSHSFTPLink::HostKeyChanged || knownHostState == SSHSFTPLink::HostOtherKeyType;
}

QString lowerError()
{
    return QString::fromUtf8(g_sshLink.lastError.c_str()).toLower();
}

// The program log's view belongs to the GUI thread: the line is written there.
void logFromGuiThread(const QString &text)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [text] { g_mainLog.write(Logger::Info, text); }, Qt::QueuedConnection);
}

// The user id in a path made from the template: one path component of printable characters.
bool isSafeUserId(const QString &id)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\'))
        || id.contains(QLatin1String("..")))
        return false;
    for (const QChar c : id) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

// The template with every %1 as the same captured user id.
QRegularExpression templatePattern(const QString &fileTemplate)
{
    const QStringList literals = fileTemplate.split(QStringLiteral("%1"));
    QString pattern = QRegularExpression::escape(literals.first());
    for (int i = 1; i < literals.size(); ++i) {
        pattern += i == 1 ? QStringLiteral("(.*)") : QStringLiteral("\\1");
        pattern += QRegularExpression::escape(literals.at(i));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::DotMatchesEverythingOption);
}

} // namespace

SSHCommands::SSHCommands(QObject *parent)
    : QObject(parent)
    , host(utf8(g_config.sessionHost))
    , password(utf8(g_config.eslPassword))
    , userFileTemplate(g_config.UserFileTemplate)
{
}

SSHCommands::~SSHCommands() = default;

void SSHCommands::LoadFile(QString qsFileName)
{
    if (!isAllowedPath(qsFileName, "LoadFile") || !ensureConnection(qsFileName, QString(), false))
        return;
    const std::string path = utf8(qsFileName);
    std::string content;
    if (g_sshLink.loadFile(path, content, kMaxUserFileBytes)) {
        emit FileLoaded(QString::fromUtf8(content.data(), int(content.size())));
        return;
    }
    if (g_sshLink.lastFailure != SSHSFTPLink::ConnectionLost) {
        emit FileLoadSaveError(loadFailureText(qsFileName, "Ошибка на сервере SSH "));
        return;
    }
    if (!g_sshLink.reconnect()) {
        emit FileLoadSaveError(
            hostKeyChangedText().value_or(failureText("Ошибка установления связи с сервером по SSH ")));
        return;
    }
    content.clear();
    if (g_sshLink.loadFile(path, content, kMaxUserFileBytes))
        emit FileLoaded(QString::fromUtf8(content.data(), int(content.size())));
    else
        emit FileLoadSaveError(loadFailureText(qsFileName, "Ошибка связи с сервером по SSH "));
}

// The save goes once more on a new connection when the first one was lost on the way (the
// whole file is written again, so a part done before does no harm); not when the server went
// silent, which may still carry out what it was sent.
void SSHCommands::SaveFile(QString qsFileName, QString qsFileContent)
{
    if (!isAllowedPath(qsFileName, "SaveFile") || !ensureConnection(qsFileName, qsFileContent, false))
        return;
    const std::string path = utf8(qsFileName);
    const std::string content = utf8(qsFileContent);
    bool saved = g_sshLink.saveFile(path, content);
    if (!saved && g_sshLink.lastFailure == SSHSFTPLink::ConnectionLost) {
        if (!g_sshLink.reconnect()) {
            emit FileLoadSaveError(hostKeyChangedText().value_or(failureText("Ошибка на сервере SSH ")));
            return;
        }
        saved = g_sshLink.saveFile(path, content);
    }
    if (saved)
        emit FileSaved();
    else
        emit FileLoadSaveError(failureText("Ошибка на сервере SSH "));
}

void SSHCommands::EraseFile(QString qsFileName)
{
    if (!isAllowedPath(qsFileName, "EraseFile") || !ensureConnection(qsFileName, QString(), true))
        return;
    // A file that is not there any more counts as deleted.
    if (g_sshLink.eraseFile(utf8(qsFileName))
        || (g_sshLink.lastFailure == SSHSFTPLink::OperationFailed
            && lowerError().contains(QLatin1String("no such file"))))
        emit FileDeleted();
    else
        emit FileLoadSaveError(failureText("Ошибка на сервере SSH "));
}

// Users may be administered from every console that has a user file template. A save cut off
// between its two renames leaves the user without a file until the folder is put right, and
// the server drops the user at its next XML reload: so the folder is put right at once, not at
// the first request. A key not yet approved waits for that request, where the dispatcher is asked.
void SSHCommands::RepairUserFolder()
{
    const int marker = userFileTemplate.indexOf(QStringLiteral("%1"));
    const int folderEnd = userFileTemplate.lastIndexOf(QLatin1Char('/'));
    if (marker < 0 || marker < folderEnd)
        return;
    const QString anyUserFile = userFileTemplate.left(folderEnd + 1) + QStringLiteral("user.xml");
    if (!g_sshLink.isConnected() && !g_sshLink.connectIfClosed(host, kSshUser, password, false)) {
        const bool keyShown = isKeyProblem(g_sshLink.knownHostState) && !g_sshLink.hostKeyHash.empty();
        logFromGuiThread(QStringLiteral("Файлы пользователей на сервере SSH не проверены: ")
                         + (keyShown ? QStringLiteral("ключ SSH сервера ещё не подтверждён") : noConnectionText()));
        return;
    }
    if (!g_sshLink.repairFolder(utf8(anyUserFile)))
        logFromGuiThread(failureText("Файлы пользователей на сервере SSH не проверены "));
}

void SSHCommands::ReregisterSSHKey()
{
    // The fingerprint the window showed the dispatcher is the one left by the refused attempt.
    const std::string approvedKeyHash = g_sshLink.hostKeyHash;
    g_sshLink.connectIfClosed(host, kSshUser, password, true, approvedKeyHash);
}

void SSHCommands::setUserFileTemplate(QString fileTemplate)
{
    userFileTemplate = fileTemplate;
}

// Every request opens the connection when none is open, the key check included, so that a
// save or an erase works as the first request of a login too.
bool SSHCommands::ensureConnection(const QString &path, const QString &content, bool erase)
{
    if (g_sshLink.isConnected())
        return true;
    if (g_sshLink.connectIfClosed(host, kSshUser, password, false))
        return true;
    if (isKeyProblem(g_sshLink.knownHostState))
        emit SSHKeyChanged(path, content, erase, g_sshLink.knownHostState,
                           QString::fromStdString(g_sshLink.hostKeyHash));
    else
        emit FileLoadSaveError(noConnectionText());
    return false;
}

// Only the file of one user, as the template names it, may be touched on the server.
bool SSHCommands::isAllowedPath(const QString &path, const char *request)
{
    const QRegularExpressionMatch match = templatePattern(userFileTemplate).match(path);
    const bool allowed = match.hasMatch() && match.lastCapturedIndex() >= 1 && isSafeUserId(match.captured(1));
    if (!allowed) {
        qWarning().nospace() << "SSHCommands::" << request << "(): refused remote path " << path;
        emit FileLoadSaveError(QStringLiteral("Недопустимый путь к файлу пользователя на сервере SSH"));
    }
    return allowed;
}

QString SSHCommands::loadFailureText(const QString &path, const char *text) const
{
    if (g_sshLink.lastFailure == SSHSFTPLink::FileTooLarge)
        return QStringLiteral("Файл %1 на сервере SSH больше %2 КБ: это не файл пользователя, он не прочитан")
            .arg(path)
            .arg(kMaxUserFileBytes / 1024);
    return failureText(text);
}

QString SSHCommands::failureText(const char *text) const
{
    const QString detail = g_localeCodec ? g_localeCodec->toUnicode(g_sshLink.lastError.c_str()) : lowerError();
    return QString::fromUtf8(text) + QLatin1Char(',') + detail;
}

// After a reconnect refused because the server now shows another key than the known one:
// the old socket error would hide why.
std::optional<QString> SSHCommands::hostKeyChangedText() const
{
    if (!isChangedKey(g_sshLink.knownHostState))
        return std::nullopt;
    QString text = QStringLiteral("Ключ SSH сервера ") + QString::fromStdString(host)
        + QStringLiteral(" изменился, подключение отклонено");
    if (!g_sshLink.hostKeyHash.empty())
        text += QStringLiteral(". Отпечаток нового ключа: ") + QString::fromStdString(g_sshLink.hostKeyHash).toUpper();
    return text;
}

QString SSHCommands::noConnectionText() const
{
    if (g_sshLink.connectResult == -1)
        return QStringLiteral("Нет связи с SSH сервером");
    if (g_sshLink.authResult == SSH_AUTH_DENIED || g_sshLink.authResult == SSH_AUTH_PARTIAL)
        return QStringLiteral("Доступ запрещён, пароль или имя пользователя неверны");
    if (g_sshLink.authResult == SSH_AUTH_ERROR)
        return QStringLiteral("Ошибка сервера SSH");
    return QStringLiteral("Нет связи с SSH сервером");
}
