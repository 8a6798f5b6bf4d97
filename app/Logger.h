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
class Logger
{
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
    QFile *file = nullptr;
    // Not owned; set by the main window on g_mainLog for the lifetime of its log pane.
    QPlainTextEdit *view = nullptr;
    QByteArray fileName;
    int minLevel = 0;
    qint64 maxFileSize = defaultMaxFileSize;
    qint64 maxPendingBytes = defaultMaxPendingBytes;

private:
    static void installFatalSignalHandlers();
    static void writeFrozen(Logger *logger, bool pendingSafe, qint64 deadlineNs);
    static void writeFrozenDropNote(Logger *logger, int fd, qint64 lines, bool midLine);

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
    qint64 pendingBytes() const;
    static QByteArray pieceBytes(const Piece &piece);
    void prependToView(const QString &line);
    void appendTimeStamp(qint64 msecsSinceEpoch);
    bool deferToLater(int level);
    void watchEventLoop();
    void endOfPass();
    void handToFlusher();
    void waitWritten(quint64 sequence);
    void startFlusher();
    void flusherLoop();
    bool stopFlusher();
    qint64 pendingLines() const;
    void writeClosingNote();
    void writeOut();
    void keepBlock(QByteArray &written, QByteArray &pending, QByteArray &spare);
    int writeInFlight(int fd);
    void dropRestOfInFlight(int fd);
    static qint64 linePart(const QByteArray &bytes, qint64 offset);
    void checkpoint();
    [[noreturn]] void park();
    void prepareForNextLine();
    bool enterBuffers();
    void leaveBuffers();
    void noteWriteResult(int errorNumber);
    void reopenIfClosed();
    void rotateIfTooBig();

    // False until constructed: another thread's message can arrive while the static
    // loggers are still being made (their storage is zero until then).
    std::atomic<bool> ready{false};
    // Guards everything below up to the flusher's own state, and the line order.
    std::mutex mutex;
    std::condition_variable flusherWake;
    // Told each time a write-out has ended.
    std::condition_variable writtenOut;
    std::thread flusher;
    bool flusherWaiting = false;
    // The flusher writes the collected lines at once, not after the delay.
    bool handedOver = false;
    bool stopping = false;
    bool closed = false;
    // Numbers of the lines collected and of the last one written out.
    quint64 appendedLines = 0;
    quint64 writtenLines = 0;
    // A wait for a write-out ran out: no writer waits again until the flusher has caught up.
    bool outputSlow = false;
    // Lines dropped since the last line that told of it.
    qint64 droppedLines = 0;
    // The flusher has written its last line.
    bool flusherFinished = false;

    // The file's pending bytes are those of pendingPieces, then pendingFile; the same for stderr.
    QVector<Piece> pendingPieces;
    QByteArray pendingFile;
    // Only for a locale that is not UTF-8: otherwise stderr gets the file's bytes.
    QVector<Piece> pendingStderrPieces;
    QByteArray pendingStderr;
    qint64 pendingPieceBytes = 0;
    // Emptied blocks of earlier write-outs, kept with their capacity: the next write-out puts
    // them in place of the bytes it takes, so that a burst does not regrow the pending bytes
    // from nothing after every hand-over. Only the flusher touches them, under the mutex.
    QByteArray spareFile;
    QByteArray spareStderr;
    bool stderrMirrorsFile = true;
    // How far pendingFile's block has been fetched ahead for writing.
    const char *prefetchedBlock = nullptr;
    int prefetchedEnd = 0;
    std::chrono::steady_clock::time_point pendingSince;

    // The local time is converted once a second; the milliseconds are filled in per line.
    qint64 stampSecond = -1;
    char stamp[32] = {};
    int stampPrefixSize = 0;

    // Threads changing the pending buffers: the fatal-signal handler waits for none to be left.
    std::atomic<int> buffersBusy{0};
    // The flusher's state, for the fatal-signal handler.
    enum WriterState { Idle, Writing, Parked };
    std::atomic<int> writerState{Idle};
    // Set when closing: the write-out gives up at this steady-clock time (ns), 0 for never.
    std::atomic<qint64> closingDeadlineNs{0};

    // The flusher's own; read by the fatal-signal handler once the flusher is parked. The bytes
    // taken for the file, and how far they are written.
    QVector<QByteArray> inFlight;
    int inFlightIndex = 0;
    qint64 inFlightOffset = 0;
    // The lines the note at the end of inFlight tells of, 0 for no note.
    qint64 inFlightNote = 0;
    // The file's last byte written is inside a line.
    bool fileMidLine = false;
    // The lines that closing had no time for, told by the last line written.
    qint64 closingLost = 0;
    std::atomic<int> fileDescriptor{-1};
    qint64 fileSize = 0;
    bool regularFile = true;
    // The file's path, also while it cannot be opened.
    QString filePath;
    int openError = 0;
    std::chrono::steady_clock::time_point lastOpenAttempt;
    // The last write-out to the file, or opening it, failed.
    bool writeFailing = false;

    QPointer<QAbstractEventDispatcher> watchedDispatcher;
    QMetaObject::Connection passWatch;
};

// The framework's message handler: every qDebug/qInfo/qWarning/qCritical/qFatal goes to g_debugLog.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

extern Logger g_mainLog;
extern Logger g_debugLog;
