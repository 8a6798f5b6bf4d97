#pragma once

#include <atomic>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include "app/LogFatalSignalWriter.h"
#include "app/LogFileSink.h"
#include "app/LogHandOver.h"

class QAbstractEventDispatcher;
class QFile;
class QPlainTextEdit;

// One log file: "logs/main.log" (moved aside once a day) or a log named after the start
// date. Every line also goes to stderr in the locale's encoding and, when a view is set,
// to the top of that view.
//
// Lines are collected in order and written out together by the logger's flusher thread, never
// by the GUI thread: the GUI thread's at the end of the first pass of its event loop 10 ms after
// the first of them, other threads' within 10 ms, and at once (the writer waits a moment for
// them) other threads' WARNING and above and the lines of a GUI thread without a running loop.
// The handler of a fatal signal writes what is still collected. Only a SIGKILL (or a power
// loss) can lose lines: those of the last 10 ms, or of the pass running then.
//
// A slow or stuck output never holds up the writers: stderr is written without blocking (what
// does not fit is dropped, and a later line tells how much), and the lines waiting for the file
// are bounded (past maxPendingBytes only WARNING and above are kept, and a line after the next
// write-out tells how many were dropped). Closing writes what it can within about 2 s, ends a line cut then and tells
// how many lines it had no time for; a flusher held in its write by the disk (frozen, or a
// network mount gone) is left behind, so that the end of the process never waits for it.
//
// A write-out that fails (a full disk) or a file that cannot be opened is reported once to
// LogFailureNotifier, and its recovery too; a closed log is opened again now and then. The
// lines of a failed write-out still reach stderr.
//
// This is the front the console calls: it forms each line and hands it to its parts, the
// pending block and its hand-over to the flusher (LogHandOver), the file (LogFileSink), stderr
// (LogStderrSink, shared by every logger) and what a fatal signal writes (LogFatalSignalWriter).
class Logger
{
    // First: the public file refers into the file sink.
    LogFileSink fileSink;
    LogHandOver handOver;

public:
    enum Level { Debug = 0, Trace = 1, Info = 2, Warning = 3, Error = 4 };

    // A file past this size is moved aside (one previous file kept) and a new one started.
    static const qint64 defaultMaxFileSize = 256LL * 1024 * 1024;
    // The bytes that may wait for a slow file before lines below WARNING are dropped.
    static const qint64 defaultMaxPendingBytes = 4LL * 1024 * 1024;

    Logger(const QByteArray &fileName, int minLevel);
    ~Logger();

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    void write(int level, const QString &text);
    // The same for a text already in UTF-8 (a message dump): no conversion on the way unless
    // stderr or the view needs one.
    void writeUtf8(int level, const QByteArray &text);
    // One line of a UTF-8 head and a body whose invalid bytes show as replacement characters,
    // as the framework's debug stream shows them (a received message). A big body is kept as
    // it is, shared, and checked and converted when written out, by the flusher: the caller
    // does not wait for a copy of it. bodyIsUtf8: the caller knows it is valid UTF-8.
    void writeUtf8(int level, const QByteArray &head, const QByteArray &body, bool bodyIsUtf8 = false);
    // Writes out every line collected so far.
    void flush();
    // Fills the view with the main log file, newest line first.
    bool loadView();

    // The fatal-signal handler: writes what is collected, then lets the signal end the process.
    static void writePendingOnFatalSignal(int signalNumber);

    // Names the open log file (the lines go through a descriptor of their own); null while the
    // log is closed.
    QFile *const &file;
    // Not owned; set by the main window on g_mainLog for the lifetime of its log pane.
    QPlainTextEdit *view = nullptr;
    QByteArray fileName;
    int minLevel = 0;
    qint64 maxFileSize = defaultMaxFileSize;
    qint64 maxPendingBytes = defaultMaxPendingBytes;

private:
    void append(int level, const QByteArray &utf8, const QString *text, const QByteArray *body = nullptr,
                const QByteArray *tail = nullptr);
    void writeBatch(LogPendingBlock::Batch &batch, qint64 dropped);
    void writeStderr(const LogPendingBlock::Batch &batch, qint64 dropped);
    void prependToView(const QString &line);
    bool deferToLater(int level);
    void watchEventLoop();
    void endOfPass();

    // False until constructed: another thread's message can arrive while the static
    // loggers are still being made (their storage is zero until then).
    std::atomic<bool> ready{false};
    // What the fatal-signal handler reads of this log.
    const LogFatalSignalWriter::Log frozen{&handOver, &fileSink};
    QPointer<QAbstractEventDispatcher> watchedDispatcher;
    QMetaObject::Connection passWatch;
};

// The framework's message handler: every qDebug/qInfo/qWarning/qCritical/qFatal goes to g_debugLog.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

extern Logger g_mainLog;
extern Logger g_debugLog;
