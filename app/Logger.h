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
#include <QVector>
#include <QtGlobal>

class QAbstractEventDispatcher;
class QFile;
class QPlainTextEdit;
class QTextCodec;

// One log file: "logs/main.log" (moved aside once a day) or a log named after the start
// date. Every line also goes to stderr in the locale's encoding and, when a view is set,
// to the top of that view.
//
// Lines are collected in order and written out together: the GUI thread's at the end of the
// first pass of its event loop 10 ms after the first of them (a big batch by the flusher
// thread, so that the loop does not wait for the disk), by the flusher within 10 ms for lines
// of other threads and for passes that end sooner or take longer, at once for other threads'
// WARNING and above and for a GUI thread without a running loop, at exit, and from the
// handler of a fatal signal. Only a SIGKILL (or a power loss) can lose lines: those of the
// last 10 ms, or of the pass running then.
//
// A write-out that fails (a full disk) is reported once to LogFailureNotifier, and its
// recovery too; the lines of a failed write-out still reach stderr.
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
    // The same for a text already in UTF-8 (a message dump): no conversion on the way unless
    // stderr or the view needs one.
    void writeUtf8(int level, const QByteArray &text);
    // One line of a UTF-8 head and a body whose invalid bytes show as replacement characters,
    // as the framework's debug stream shows them (a received message). A big body is kept as
    // it is, shared, and checked and converted when written out, by the flusher: the caller
    // does not wait for a copy of it.
    void writeUtf8(int level, const QByteArray &head, const QByteArray &body);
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
    // A part of the pending lines kept as it came: a big body, or the bytes before one.
    struct Piece
    {
        QByteArray bytes;
        // A body: checked as UTF-8 when written out, then converted with codec (null: kept
        // as UTF-8).
        bool body = false;
        QTextCodec *codec = nullptr;
    };

    void append(int level, const QByteArray &utf8, const QString *text, const QByteArray *body = nullptr,
                const QByteArray *tail = nullptr);
    void appendStderr(int lineStart, int prefixSize, bool mirrored, QTextCodec *codec, const QString &text,
                      bool lineEnds);
    bool nothingPending() const;
    static QByteArray pieceBytes(const Piece &piece);
    void prependToView(const QString &line);
    void appendTimeStamp(qint64 msecsSinceEpoch);
    bool deferToLater(int level);
    void watchEventLoop();
    void endOfPass();
    void handToFlusher();
    void startFlusher();
    void flusherLoop();
    void writeOut();
    void writeOutLocked();
    void writeOutTaken();
    void noteWriteResult(int errorNumber);
    void rotateIfTooBig();

    // False until constructed: another thread's message can arrive while the static
    // loggers are still being made (their storage is zero until then).
    std::atomic<bool> ready{false};
    // Guards everything below and the line order.
    std::mutex mutex;
    // Held while collected lines go to the file, so that two write-outs keep their order.
    std::mutex writeOutMutex;
    // A write-out has taken (or is about to take) the pending lines.
    std::atomic<bool> writingOut{false};
    std::condition_variable flusherWake;
    std::thread flusher;
    bool flusherWaiting = false;
    // The flusher writes the collected lines at once, not after the delay.
    bool handedOver = false;
    bool stopping = false;
    bool closed = false;

    // The file's pending bytes are those of pendingPieces, then pendingFile; the same for stderr.
    QVector<Piece> pendingPieces;
    QByteArray pendingFile;
    // Only for a locale that is not UTF-8: otherwise stderr gets the file's bytes.
    QVector<Piece> pendingStderrPieces;
    QByteArray pendingStderr;
    qint64 pendingPieceBytes = 0;
    bool stderrMirrorsFile = true;
    // Under writeOutMutex: the last write-out to the file failed.
    bool writeFailing = false;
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
