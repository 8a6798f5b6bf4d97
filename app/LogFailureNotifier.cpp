/*
 * Moves reports about failing logs onto the notifier's own thread, where failingFiles can be
 * changed without a lock. The first file to enter that map posts the banner warning and the last
 * to leave withdraws it, while the main log gets lines for the single files.
 */
#include "app/LogFailureNotifier.h"

#include <cerrno>
#include <cstring>

#include "app/Logger.h"

// The first call settles the thread: queued reports run in the event loop of the thread that made
// it.
LogFailureNotifier *LogFailureNotifier::instance()
{
    static LogFailureNotifier *notifier = new LogFailureNotifier; // outlives the static loggers
    return notifier;
}

void LogFailureNotifier::reportFailure(const QString &fileName, int errorNumber)
{
    // Queued even on the notifier's own thread, so g_mainLog is not written from inside the report
    // itself.
    QMetaObject::invokeMethod(
        this, [this, fileName, errorNumber] { failed(fileName, errorNumber); }, Qt::QueuedConnection);
}

void LogFailureNotifier::reportRecovery(const QString &fileName)
{
    QMetaObject::invokeMethod(
        this, [this, fileName] { recovered(fileName, true); }, Qt::QueuedConnection);
}

void LogFailureNotifier::reportClosed(const QString &fileName)
{
    QMetaObject::invokeMethod(
        this, [this, fileName] { recovered(fileName, false); }, Qt::QueuedConnection);
}

void LogFailureNotifier::viewAttached()
{
    QMetaObject::invokeMethod(
        this, [this] { tellAgain(); }, Qt::QueuedConnection);
}

QString LogFailureNotifier::reasonText(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC:
        return QStringLiteral("нет места на диске");
    case EDQUOT:
        return QStringLiteral("превышена дисковая квота");
    case ELOOP:
        return QStringLiteral("на месте файла символическая ссылка");
    default:
        return QStringLiteral("ошибка записи (%1)").arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
    }
}

void LogFailureNotifier::writeFailureLine(const QString &fileName, int errorNumber)
{
    // The main log may be the one that fails: its pane and stderr still show the line.
    g_mainLog.write(Logger::Error,
                    QStringLiteral("Не удаётся записать журнал \"%1\": %2").arg(fileName, reasonText(errorNumber)));
}

void LogFailureNotifier::failed(const QString &fileName, int errorNumber)
{
    writeFailureLine(fileName, errorNumber);
    // Taken before the insert: a second failing file adds its line but no second warning.
    const bool firstFailure = failingFiles.isEmpty();
    failingFiles.insert(fileName, errorNumber);
    if (!firstFailure)
        return;
    postedWarning = QStringLiteral("Журналы программы не записываются: %1").arg(reasonText(errorNumber));
    emit warningPosted(postedWarning);
}

void LogFailureNotifier::recovered(const QString &fileName, bool told)
{
    // A file not known to be failing is ignored, so closing a healthy log says nothing.
    if (!failingFiles.remove(fileName))
        return;
    if (told)
        g_mainLog.write(Logger::Info, QStringLiteral("Запись журнала \"%1\" возобновлена").arg(fileName));
    if (!failingFiles.isEmpty())
        return;
    // Carries the posted text unchanged so that a receiver can match the two; it is cleared only
    // afterwards.
    emit warningWithdrawn(postedWarning);
    postedWarning.clear();
}

void LogFailureNotifier::tellAgain()
{
    if (failingFiles.isEmpty())
        return;
    for (auto it = failingFiles.cbegin(); it != failingFiles.cend(); ++it)
        writeFailureLine(it.key(), it.value());
    // The reason shown is the first failure's, even if that file has recovered since.
    emit warningPosted(postedWarning);
}
