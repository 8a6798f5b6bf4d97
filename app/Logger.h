#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QtGlobal>

class QFile;
class QPlainTextEdit;

// One log file: "logs/main.log" (moved aside once a day) or a log named after the start
// date. Every line also goes to stderr in the locale's encoding and, when a view is set,
// to the top of that view.
class Logger
{
public:
    enum Level { Debug = 0, Trace = 1, Info = 2, Warning = 3, Error = 4 };

    Logger(const QByteArray &fileName, int minLevel);
    ~Logger();

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    void write(int level, const QString &text);
    // Fills the view with the main log file, newest line first.
    bool loadView();

    // The open log file; null while the log is closed.
    QFile *file = nullptr;
    // Not owned; set by the main window on g_mainLog for the lifetime of its log pane.
    QPlainTextEdit *view = nullptr;
    QByteArray fileName;
    int minLevel = 0;

private:
    void openFile();
    void openMainLog();
    void openDatedLog();
    bool openForAppend(const QString &path);
    void prependToView(const QString &line);

    QMutex mutex;
};

// The framework's message handler: every qDebug/qInfo/qWarning/qCritical/qFatal goes to g_debugLog.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

extern Logger g_mainLog;
extern Logger g_debugLog;
