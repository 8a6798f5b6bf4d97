#include "app/Logger.h"

#include <cstdio>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace {

const char *const mainLogName = "logs/main.log";

// The logger whose write() the current thread is inside: a message raised there must not
// be written into the same log again.
thread_local const Logger *t_loggerInWrite = nullptr;

QString levelTag(int level)
{
    switch (level) {
    case Logger::Debug: return QStringLiteral("[DEBUG  ] ");
    case Logger::Trace: return QStringLiteral("[TRACE  ] ");
    case Logger::Info: return QStringLiteral("[INFO   ] ");
    case Logger::Warning: return QStringLiteral("[WARNING] ");
    case Logger::Error: return QStringLiteral("[ERROR  ] ");
    default: return QString();
    }
}

QString dateStamp(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy MM dd")).replace(QLatin1Char(' '), QLatin1Char('-'));
}

} // namespace

Logger::Logger(const QByteArray &fileName, int minLevel)
    : fileName(fileName.isEmpty() ? QByteArray(mainLogName) : fileName)
    , minLevel(minLevel)
{
    qInstallMessageHandler(logMessageHandler);
    openFile();
}

Logger::~Logger()
{
    // The handler writes into the debug log: no late message may reach it once it is gone.
    if (this == &g_debugLog)
        qInstallMessageHandler(nullptr);
    QMutexLocker locker(&mutex);
    delete file;
    file = nullptr;
}

void Logger::openFile()
{
    if (fileName == mainLogName)
        openMainLog();
    else
        openDatedLog();
}

void Logger::openMainLog()
{
    const QString path = QLatin1String(mainLogName);
    const QFileInfo info(path);
    if (info.exists()) {
        const QDate lastChange = info.lastModified().date();
        if (lastChange != QDate::currentDate()) {
            const QString target =
                QStringLiteral("logs/main.log.") + dateStamp(lastChange) + QStringLiteral(".log");
            if (QFile::exists(target))
                QFile::remove(target);
            // When the move fails the old file simply goes on growing: losing the whole
            // run's log would be worse than a log that spans two days.
            QFile::rename(path, target);
        }
    } else if (!QDir(QStringLiteral("./logs")).exists()) {
        QDir().mkdir(QStringLiteral("logs"));
    }
    openForAppend(path);
}

void Logger::openDatedLog()
{
    QString path = QString::fromLocal8Bit(fileName);
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString date = dateStamp(QDate::currentDate());
    if (dot >= 0)
        path.insert(dot, date);
    else
        path.append(date);
    openForAppend(path);
}

bool Logger::openForAppend(const QString &path)
{
    auto *opened = new QFile(path);
    if (!opened->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text)) {
        delete opened;
        return false;
    }
    file = opened;
    return true;
}

void Logger::write(int level, const QString &text)
{
    QMutexLocker locker(&mutex);
    if (!file || level < minLevel)
        return;
    const Logger *outer = t_loggerInWrite;
    t_loggerInWrite = this;

    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy'.'MM'.'dd hh:mm:ss.zzz "))
                         + levelTag(level) + text + QLatin1Char('\n');
    // Flushed line by line: a crash must not lose the lines that explain it.
    file->write(line.toUtf8());
    file->flush();

    const QByteArray local = line.toLocal8Bit();
    std::fwrite(local.constData(), 1, size_t(local.size()), stderr);

    if (view)
        prependToView(line);

    t_loggerInWrite = outer;
}

void Logger::prependToView(const QString &line)
{
    QScrollBar *scrollBar = view->verticalScrollBar();
    const int position = scrollBar->value();
    view->setPlainText(line + view->toPlainText());
    if (position != 0)
        scrollBar->setValue(position + view->font().pixelSize());
}

bool Logger::loadView()
{
    QMutexLocker locker(&mutex);
    if (!file || !view)
        return false;
    file->flush();

    QFile reader(file->fileName());
    QString text;
    if (reader.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!reader.atEnd()) {
            const QByteArray raw = reader.readLine();
            text.prepend(QString::fromUtf8(raw.constData()).trimmed() + QLatin1Char('\n'));
        }
        reader.close();
    }
    view->setPlainText(text);
    return true;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (t_loggerInWrite == &g_debugLog)
        return;
    switch (type) {
    case QtDebugMsg: g_debugLog.write(Logger::Debug, message); break;
    case QtInfoMsg: g_debugLog.write(Logger::Info, message); break;
    case QtWarningMsg: g_debugLog.write(Logger::Warning, message); break;
    case QtCriticalMsg:
    case QtFatalMsg: g_debugLog.write(Logger::Error, message); break;
    }
}
