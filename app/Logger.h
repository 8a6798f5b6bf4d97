#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class QAbstractEventDispatcher;
class QFile;
class QPlainTextEdit;

// One log file: "logs/main.log" (moved aside once a day) or a log named after the start
// date. Every line also goes to stderr in the locale's encoding and, when a view is set,
// to the top of that view.
//
// Lines are collected in order and written out together: at the end of each pass of the GUI
// thread's event loop, within 100 ms for lines of other threads, at once for WARNING and
// above and for a GUI thread without a running loop, at exit, and from the handler of a
// fatal signal. Only a SIGKILL can lose lines: those of the last pass (or 100 ms).
class Logger
{
public:
    enum Level { Debug = 0, Trace = 1, Info = 2, Warning = 3, Error = 4 };

    // A file past this size is moved aside (one previous file kept) and a new one started.
    static const qint64 defaultMaxFileSize = 256LL * 1024 * 1024;

    Logger(const QByteArray &fileName, int minLevel);
    ~Logger();

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    void write(int level, const QString &text);
    // Writes out every line collected so far.
    void flush();
    // Fills the view with the main log file, newest line first.
    bool loadView();

    // The fatal-signal handler: writes what is collected, then lets the signal end the process.
    static void writePendingOnFatalSignal(int signalNumber);

    // The open log file; null while the log is closed.
    QFile *file = nullptr;
    // Not owned; set by the main window on g_mainLog for the lifetime of its log pane.
    QPlainTextEdit *view = nullptr;
    QByteArray fileName;
    int minLevel = 0;
    qint64 maxFileSize = defaultMaxFileSize;

private:
    static void installFatalSignalHandlers();

    void openFile();
    void openMainLog();
    void openDatedLog();
    bool openForAppend(const QString &path);
    void prependToView(const QString &line);
    void appendTimeStamp(qint64 msecsSinceEpoch);
    bool deferToLater(int level);
    void watchEventLoop();
    void startFlusher();
    void flusherLoop();
    void writeOut();
    void rotateIfTooBig();

    // False until constructed: another thread's message can arrive while the static
    // loggers are still being made (their storage is zero until then).
    std::atomic<bool> ready{false};
    // Guards everything below and the line order.
    std::mutex mutex;
    // Held while collected lines go to the file, so that two write-outs keep their order.
    std::mutex writeOutMutex;
    std::condition_variable flusherWake;
    std::thread flusher;
    bool flusherWaiting = false;
    bool stopping = false;
    bool closed = false;

    QByteArray pendingFile;
    QByteArray pendingStderr;
    std::chrono::steady_clock::time_point pendingSince;
    qint64 fileSize = 0;
    int fileDescriptor = -1;

    // The local time is converted once a second; the milliseconds are filled in per line.
    qint64 stampSecond = -1;
    char stamp[32] = {};
    int stampPrefixSize = 0;

    QPointer<QAbstractEventDispatcher> watchedDispatcher;
    QMetaObject::Connection passWatch;
};

// The framework's message handler: every qDebug/qInfo/qWarning/qCritical/qFatal goes to g_debugLog.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

extern Logger g_mainLog;
extern Logger g_debugLog;
