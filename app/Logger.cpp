#include "app/Logger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QVector>

#include "app/LogFailureNotifier.h"
#include "links/esl/Utf8TextAccumulator.h"

namespace {

const char *const kMainLogName = "logs/main.log";

// Lines wait at most this long for the flusher. The GUI thread's lines of a busy stretch are
// written at the end of the first pass this long after the first of them, a few passes in
// one write instead of two writes a pass.
const std::chrono::milliseconds lineDelay(10);
// A write-out buffer bigger than this is given back rather than kept for the next pass.
const int kKeptBufferCapacity = 1 << 20;
// The GUI thread's lines of a busy stretch wait no longer once their bytes reach this.
const int kPassBatch = 256 * 1024;
// A body this big is kept as a piece of its own rather than copied into the pending bytes.
const int kBigBody = 64 * 1024;
// About the lines of one event.
const int kPrefetchedBytes = 2048;
// A writer whose lines go at once waits this long for the flusher to write them.
const std::chrono::milliseconds writtenWait(200);
// Closing writes for this long at most; a line cut then gets a little more time to end.
const qint64 closingNs = 2000LL * 1000 * 1000;
const qint64 lineEndGraceNs = 300LL * 1000 * 1000;
// The file is written in parts of this size, with a look at the clock and the crash flag between.
const qint64 writeChunk = 64 * 1024;
// How long a stderr that takes nothing may hold up a write-out; the rest is dropped.
const qint64 stderrWaitNs = 20LL * 1000 * 1000;
// A closed log is opened again at most this often.
const std::chrono::seconds reopenInterval(1);
// The fatal-signal handler waits this long for the other threads to leave the buffers and
// for the flusher to stop, then writes for this long at most.
const qint64 freezeWaitNs = 300LL * 1000 * 1000;
const qint64 crashFileNs = 2000LL * 1000 * 1000;
const qint64 crashStderrNs = 200LL * 1000 * 1000;

// The logger whose write() the current thread is inside: a message raised there must not
// be written into the same log again.
thread_local const Logger *t_loggerInWrite = nullptr;
// The logger whose pending buffers the current thread is changing.
thread_local const Logger *t_loggerInBuffers = nullptr;
// A SIGTERM or SIGINT that came while this thread was changing the buffers: raised again
// once it has left them.
thread_local volatile sig_atomic_t t_deferredSignal = 0;
thread_local bool t_inFatalSignal = false;
// The logger whose flusher runs on this thread.
thread_local const Logger *t_flusherOf = nullptr;

// The thread that made the first logger: the static objects are made on the GUI thread.
// A plain pointer, constant-initialised: set by a logger made before this file's own
// dynamic initialisation, it must not be reset by it.
Qt::HANDLE g_guiThread = nullptr;

// Every open logger, for the fatal-signal handler (which can take no lock).
std::atomic<Logger *> g_openLoggers[4];

// Set by the fatal-signal handler: from then on no thread changes the pending buffers and
// the flusher stops where it is, so that the handler can write what is there.
std::atomic<bool> g_crashing{false};
// The one thread that writes on a fatal signal.
std::atomic<bool> g_crashWriting{false};

// A logger's flusher did not end in time when the logger closed.
std::atomic<bool> g_flusherLeftBehind{false};

// Whether g_debugLog is constructed and not yet being destroyed. Constant-initialised, so that
// a thread started before the loggers (the database worker) reads it safely: the message
// handler writes into the debug log only while it is set.
std::atomic<bool> g_debugLogUsable{false};

const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT};
struct sigaction g_previousActions[NSIG];

// stderr, written by the flushers one write at a time. A pipe or a terminal gets a
// descriptor of its own that does not block: making stderr's own one non-blocking would
// change it for the shell that shares it.
std::mutex g_stderrMutex;
std::atomic<int> g_stderrFd{STDERR_FILENO};
std::atomic<bool> g_stderrIsSocket{false};
// stderr is a descriptor that may block (no descriptor of its own could be opened), or not known yet.
std::atomic<bool> g_stderrMayBlock{true};
// Under g_stderrMutex.
bool g_stderrKnown = false;
dev_t g_stderrDevice = 0;
ino_t g_stderrInode = 0;
int g_stderrOwnFd = -1;
qint64 g_stderrDropped = 0;
bool g_stderrMidLine = false;

QByteArray levelTag(int level)
{
    switch (level) {
    case Logger::Debug:
        return QByteArrayLiteral("[DEBUG  ] ");
    case Logger::Trace:
        return QByteArrayLiteral("[TRACE  ] ");
    case Logger::Info:
        return QByteArrayLiteral("[INFO   ] ");
    case Logger::Warning:
        return QByteArrayLiteral("[WARNING] ");
    case Logger::Error:
        return QByteArrayLiteral("[ERROR  ] ");
    default:
        return QByteArray();
    }
}

QString dateStamp(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy MM dd")).replace(QLatin1Char(' '), QLatin1Char('-'));
}

// Async-signal-safe.
qint64 monotonicNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 * 1000 * 1000 + now.tv_nsec;
}

// The wall clock in milliseconds, as the framework reads it, without its conversions: each
// line asks for it.
qint64 wallClockMs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / (1000 * 1000);
}

// Async-signal-safe. Writes until all is written, a write fails or deadlineNs (0: none) has
// passed, waiting while a descriptor that does not block takes nothing; with stopOnCrash it
// stops waiting once a fatal signal is being handled. Returns the bytes written; *error is 0,
// the write's errno, ETIMEDOUT or ECANCELED.
qint64 writeUntil(int fd, const char *data, qint64 size, const std::atomic<qint64> &deadlineNs, bool stopOnCrash,
                  bool socket, int *error, bool mayBlock = false)
{
    qint64 done = 0;
    *error = 0;
    while (done < size) {
        qint64 part = size - done;
        if (mayBlock) {
            // A descriptor that blocks: written only once it has room, no more than it surely has.
            struct pollfd out = {fd, POLLOUT, 0};
            const qint64 deadline = deadlineNs.load();
            const qint64 left = deadline ? deadline - monotonicNs() : 50LL * 1000 * 1000;
            if (left <= 0 || ::poll(&out, 1, int(qMin<qint64>(50, left / 1000000 + 1))) <= 0) {
                if (deadline && deadline - monotonicNs() <= 0) {
                    *error = ETIMEDOUT;
                    return done;
                }
                if (stopOnCrash && g_crashing) {
                    *error = ECANCELED;
                    return done;
                }
                continue;
            }
            part = qMin<qint64>(part, PIPE_BUF);
        }
        const ssize_t written = socket ? ::send(fd, data + done, size_t(part), MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : ::write(fd, data + done, size_t(part));
        if (written > 0) {
            done += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stopOnCrash && g_crashing) {
                *error = ECANCELED;
                return done;
            }
            int waitMs = 50;
            const qint64 deadline = deadlineNs.load();
            if (deadline) {
                const qint64 left = deadline - monotonicNs();
                if (left <= 0) {
                    *error = ETIMEDOUT;
                    return done;
                }
                waitMs = int(qMin<qint64>(waitMs, left / 1000000 + 1));
            }
            struct pollfd out = {fd, POLLOUT, 0};
            ::poll(&out, 1, waitMs);
            continue;
        }
        *error = written < 0 ? errno : EIO;
        return done;
    }
    return done;
}

// Async-signal-safe: the line ends among the bytes.
qint64 countLines(const char *data, qint64 size)
{
    qint64 lines = 0;
    for (qint64 i = 0; i < size; ++i)
        lines += data[i] == '\n';
    return lines;
}

// Async-signal-safe. As writeUntil; a line cut by the deadline gets lineEndGraceNs more to
// end, so that an output that takes anything at all is left with whole lines. midLine tells
// whether the output so far ends inside a line (a line goes on from one buffer into the next),
// and is kept up to date. The line ends not written are added to *linesLost.
qint64 writeWholeLines(int fd, const char *data, qint64 size, const std::atomic<qint64> &deadlineNs, bool stopOnCrash,
                       bool socket, int *error, bool mayBlock, bool &midLine, qint64 *linesLost)
{
    qint64 done = writeUntil(fd, data, size, deadlineNs, stopOnCrash, socket, error, mayBlock);
    if (done > 0)
        midLine = data[done - 1] != '\n';
    if (done < size && *error == ETIMEDOUT && midLine) {
        const void *lineEnd = std::memchr(data + done, '\n', size_t(size - done));
        const qint64 end = lineEnd ? static_cast<const char *>(lineEnd) - data + 1 : size;
        const std::atomic<qint64> grace{monotonicNs() + lineEndGraceNs};
        int graceError = 0;
        const qint64 more = writeUntil(fd, data + done, end - done, grace, stopOnCrash, socket, &graceError, mayBlock);
        done += more;
        if (more > 0)
            midLine = data[done - 1] != '\n';
    }
    if (linesLost)
        *linesLost += countLines(data + done, size - done);
    return done;
}

// Async-signal-safe: the decimal digits of a number that is not negative; returns their count.
int formatNumber(qint64 number, char *out)
{
    char reversed[24];
    int count = 0;
    do {
        reversed[count++] = char('0' + number % 10);
        number /= 10;
    } while (number > 0 && count < int(sizeof reversed));
    for (int i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    return count;
}

const char kDropNoteStart[] = "Logger: ";
const char kDropNoteEnd[] = " lines dropped, the log file is written too slowly";

QString dropNoteText(qint64 lines)
{
    return QLatin1String(kDropNoteStart) + QString::number(lines) + QLatin1String(kDropNoteEnd);
}

// A line of the logger's own, with the time of now.
QByteArray noteLine(const QString &text)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy'.'MM'.'dd hh:mm:ss.zzz ")).toLatin1()
        + QByteArrayLiteral("[WARNING] ") + text.toUtf8() + '\n';
}

// Under g_stderrMutex.
int stderrDescriptor()
{
    struct stat status;
    if (::fstat(STDERR_FILENO, &status) != 0)
        return -1;
    if (g_stderrKnown && status.st_dev == g_stderrDevice && status.st_ino == g_stderrInode)
        return g_stderrFd;
    g_stderrKnown = true;
    g_stderrDevice = status.st_dev;
    g_stderrInode = status.st_ino;
    g_stderrFd = STDERR_FILENO;
    g_stderrIsSocket = S_ISSOCK(status.st_mode);
    g_stderrMayBlock = !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode) && !S_ISSOCK(status.st_mode);
    if (g_stderrOwnFd >= 0)
        ::close(g_stderrOwnFd);
    g_stderrOwnFd = -1;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            g_stderrOwnFd = own;
            g_stderrFd = own;
            g_stderrMayBlock = false;
        }
    }
    return g_stderrFd;
}

// Whole lines to stderr, from a flusher. What stderr does not take soon is dropped; once it
// takes lines again, a line first tells how many were lost.
void writeStderr(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    const int fd = stderrDescriptor();
    if (fd < 0)
        return;
    const bool socket = g_stderrIsSocket;
    const bool mayBlock = g_stderrMayBlock;
    const char *data = bytes.constData();
    const qint64 size = bytes.size();
    int error = 0;
    if (g_stderrDropped) {
        const QByteArray note = (g_stderrMidLine ? QByteArray(1, '\n') : QByteArray())
            + noteLine(QStringLiteral("Logger: %1 lines not written to stderr, nobody read it").arg(g_stderrDropped));
        const std::atomic<qint64> alreadyPast{1};
        const qint64 written =
            writeUntil(fd, note.constData(), note.size(), alreadyPast, false, socket, &error, mayBlock);
        if (written < note.size()) {
            if (written > 0)
                g_stderrMidLine = true;
            g_stderrDropped += std::count(data, data + size, '\n');
            return;
        }
        g_stderrDropped = 0;
        g_stderrMidLine = false;
    }
    const std::atomic<qint64> deadline{monotonicNs() + stderrWaitNs};
    const qint64 written = writeUntil(fd, data, size, deadline, false, socket, &error, mayBlock);
    if (written < size) {
        g_stderrDropped += std::count(data + written, data + size, '\n');
        if (written > 0)
            g_stderrMidLine = data[written - 1] != '\n';
    } else {
        g_stderrMidLine = false;
    }
}

bool stderrTakesUtf8(QTextCodec *codec)
{
    return !codec || codec->mibEnum() == 106;
}

// The bytes as the debug stream shows them: each invalid sequence as a replacement
// character. A leading byte order mark stays, as it does inside a line.
QByteArray validUtf8(const QByteArray &bytes)
{
    if (Utf8TextAccumulator::isUtf8(bytes))
        return bytes;
    return QString::fromUtf8(QByteArray(1, '\n') + bytes).mid(1).toUtf8();
}

void registerLogger(Logger *logger)
{
    for (auto &slot : g_openLoggers) {
        Logger *expected = nullptr;
        if (slot.compare_exchange_strong(expected, logger))
            return;
    }
}

void unregisterLogger(Logger *logger)
{
    for (auto &slot : g_openLoggers) {
        Logger *expected = logger;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

// The flusher has read the block's lines on its own processor: a plain prefetch brings them
// back shared, and the first store into each still waits to take it over. PREFETCHW asks for
// them to write, where the processor has it.
#if defined(__x86_64__)
bool canPrefetchForWriting()
{
    static const bool can = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_PRFCHW);
    }();
    return can;
}
#endif

void prefetchForWriting(const char *from, const char *to)
{
#if defined(__x86_64__)
    if (canPrefetchForWriting()) {
        for (; from < to; from += 64)
            asm volatile("prefetchw %0" : : "m"(*from));
        return;
    }
#endif
    for (; from < to; from += 64)
        __builtin_prefetch(from, 1);
}

} // namespace

Logger::Logger(const QByteArray &fileName, int minLevel)
    : fileName(fileName.isEmpty() ? QByteArray(kMainLogName) : fileName)
    , minLevel(minLevel)
{
    if (!g_guiThread)
        g_guiThread = QThread::currentThreadId();
    installFatalSignalHandlers();
    LogFailureNotifier::instance(); // made on this thread, which runs its queued reports
    lastOpenAttempt = std::chrono::steady_clock::now();
    openFile();
    // A log that cannot be opened is told as a failed write is, and opened again later.
    if (!file && openError)
        noteWriteResult(openError);
    registerLogger(this);
    ready = true;
    // Framework messages go to the debug log from here on; until now, to the default output.
    if (this == &g_debugLog) {
        g_debugLogUsable.store(true, std::memory_order_release);
        qInstallMessageHandler(logMessageHandler);
    }
}

Logger::~Logger()
{
    // The handler writes into the debug log: no late message may reach it once it is gone.
    if (this == &g_debugLog) {
        qInstallMessageHandler(nullptr);
        g_debugLogUsable.store(false, std::memory_order_release);
    }
    ready = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        handedOver = true;
        closingDeadlineNs = monotonicNs() + closingNs;
    }
    flusherWake.notify_all();
    const bool flusherEnded = stopFlusher();
    QObject::disconnect(passWatch);
    unregisterLogger(this);
    if (writeFailing)
        LogFailureNotifier::instance()->reportClosed(filePath);
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    // A flusher held in the kernel by its write keeps its file and the bytes it writes (shared
    // copies, never freed): the process ends without it.
    if (!flusherEnded) {
        new QVector<QByteArray>(inFlight);
        return;
    }
    const int fd = fileDescriptor.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    delete file;
    file = nullptr;
}

// The flusher gets the closing time and a line end's grace twice (the cut line and the note of
// the lines dropped); one that is still inside a write then (a frozen disk, a network mount
// gone) is left behind, so that the end of the process never waits for the log's disk.
bool Logger::stopFlusher()
{
    if (!flusher.joinable())
        return true;
    // After one flusher was left behind another log (most likely on the same disk) gets a moment only.
    const auto bound = g_flusherLeftBehind
        ? std::chrono::nanoseconds(lineEndGraceNs)
        : std::chrono::nanoseconds(closingNs + 2 * lineEndGraceNs) + std::chrono::milliseconds(500);
    bool ended;
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended = writtenOut.wait_for(lock, bound, [this] { return flusherFinished; });
    }
    if (ended) {
        flusher.join();
        return true;
    }
    flusher.detach();
    g_flusherLeftBehind = true;
    writeStderr(
        noteLine(QStringLiteral("Logger: %1 takes no lines; the process ends without its last lines").arg(filePath)));
    return false;
}

void Logger::openFile()
{
    if (fileName == kMainLogName)
        openMainLog();
    else
        openDatedLog();
}

void Logger::openMainLog()
{
    const QString path = QLatin1String(kMainLogName);
    const QFileInfo info(path);
    if (info.exists()) {
        const QDate lastChange = info.lastModified().date();
        if (lastChange != QDate::currentDate()) {
            const QString target = QStringLiteral("logs/main.log.") + dateStamp(lastChange) + QStringLiteral(".log");
            if (QFile::exists(target))
                QFile::remove(target);
            // When the move fails the old file simply goes on growing: losing the whole
            // run's log would be worse than a log that spans two days.
            QFile::rename(path, target);
        }
    } else if (!QDir(QStringLiteral("./logs")).exists()) {
        // The logs hold the server's traffic: their folder is the owner's alone, whatever the umask.
        if (::mkdir("logs", 0700) == 0)
            ::chmod("logs", 0700);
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

// Lines are written with a descriptor of the logger's own, so that a fatal-signal handler can do
// the same. A symbolic link in the file's place is refused; the file is made readable by its
// owner only, as it holds the server's traffic. A FIFO or a device is written without blocking.
bool Logger::openForAppend(const QString &path)
{
    filePath = path;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        openError = errno;
        return false;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        openError = errno;
        ::close(fd);
        return false;
    }
    // A file made by an older version, or by hand, is made private too.
    if ((status.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    const bool regular = S_ISREG(status.st_mode);
    if (regular)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The file object names the file: opened for reading, so that it creates nothing, and
    // checked to be the file the descriptor holds.
    auto *named = new QFile(path);
    struct stat namedStatus;
    if (!named->open(QIODevice::ReadOnly | QIODevice::Unbuffered) || ::fstat(named->handle(), &namedStatus) != 0
        || namedStatus.st_dev != status.st_dev || namedStatus.st_ino != status.st_ino) {
        delete named;
        ::close(fd);
        openError = ELOOP;
        return false;
    }
    openError = 0;
    std::lock_guard<std::mutex> lock(mutex);
    file = named;
    fileDescriptor = fd;
    fileSize = regular ? qint64(status.st_size) : 0;
    regularFile = regular;
    return true;
}

void Logger::write(int level, const QString &text)
{
    if (!ready || level < minLevel)
        return;
    append(level, text.toUtf8(), &text);
}

void Logger::writeUtf8(int level, const QByteArray &text)
{
    if (!ready || level < minLevel)
        return;
    append(level, text, nullptr);
}

void Logger::writeUtf8(int level, const QByteArray &head, const QByteArray &body, bool bodyIsUtf8)
{
    if (!ready || level < minLevel)
        return;
    if (body.size() >= kBigBody && !view) {
        append(level, head, nullptr, &body);
        return;
    }
    const QByteArray checkedBody = bodyIsUtf8 ? body : validUtf8(body);
    // Where both streams take UTF-8 the two parts are copied once, into the pending bytes.
    if (view || !stderrTakesUtf8(QTextCodec::codecForLocale())) {
        append(level, head + checkedBody, nullptr);
        return;
    }
    append(level, head, nullptr, nullptr, &checkedBody);
}

// text: the same line as utf8, when the caller has it. body: the rest of the line, kept as
// a piece (no view then). tail: the rest of the line, valid UTF-8, when both streams take
// UTF-8 and there is no view.
void Logger::append(int level, const QByteArray &utf8, const QString *text, const QByteArray *body,
                    const QByteArray *tail)
{
    const Logger *outer = t_loggerInWrite;
    t_loggerInWrite = this;

    const QByteArray tag = levelTag(level);
    QTextCodec *stderrCodec = QTextCodec::codecForLocale();
    const bool mirrored = stderrTakesUtf8(stderrCodec);
    QString decoded;
    if ((!mirrored || view) && !text) {
        decoded = QString::fromUtf8(utf8);
        text = &decoded;
    }
    bool later = false;
    quint64 line = 0;
    QByteArray viewStamp;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed || !enterBuffers()) {
            t_loggerInWrite = outer;
            return;
        }
        // While the flusher is busy with a slow output the lines waiting for it are bounded.
        const qint64 lineBytes = 40 + utf8.size() + (body ? body->size() : 0) + (tail ? tail->size() : 0);
        const qint64 waiting = pendingBytes();
        if (writerState == Writing && waiting + lineBytes > maxPendingBytes
            && (level < Warning || waiting + lineBytes > 4 * maxPendingBytes)) {
            ++droppedLines;
            leaveBuffers();
            t_loggerInWrite = outer;
            return;
        }
        const qint64 now = wallClockMs();
        later = deferToLater(level);
        if (nothingPending())
            pendingSince = std::chrono::steady_clock::now();
        if (!mirrored && stderrMirrorsFile) {
            // From here on stderr needs its own bytes: the lines so far go as they are.
            pendingStderr = pendingFile;
            pendingStderrPieces = pendingPieces;
            stderrMirrorsFile = false;
        }
        const int lineStart = pendingFile.size();
        appendTimeStamp(now);
        pendingFile += tag;
        const int prefixSize = pendingFile.size() - lineStart;
        pendingFile += utf8;
        if (tail)
            pendingFile += *tail;
        if (body) {
            // The line goes on in a piece of its own; the next bytes after it.
            if (!stderrMirrorsFile) {
                appendStderr(lineStart, prefixSize, mirrored, stderrCodec, mirrored ? QString() : *text, false);
                pendingStderrPieces.append(Piece{pendingStderr, false, nullptr});
                pendingStderrPieces.append(Piece{*body, true, mirrored ? nullptr : stderrCodec});
                pendingStderr = QByteArray(1, '\n');
            }
            pendingPieces.append(Piece{pendingFile, false, nullptr});
            pendingPieces.append(Piece{*body, true, nullptr});
            pendingPieceBytes += pendingFile.size() + body->size();
            pendingFile = QByteArray(1, '\n');
        } else {
            pendingFile += '\n';
            if (!stderrMirrorsFile)
                appendStderr(lineStart, prefixSize, mirrored, stderrCodec, mirrored ? QString() : *text, true);
        }
        if (view)
            viewStamp = QByteArray(stamp, stampPrefixSize + 4);
        prepareForNextLine();
        line = ++appendedLines;
        leaveBuffers();
        if (!later)
            handedOver = true;
        if (!flusher.joinable())
            startFlusher();
        else if (flusherWaiting || !later)
            flusherWake.notify_one();
    }
    if (!later)
        waitWritten(line);

    if (view && !viewStamp.isEmpty())
        prependToView(QString::fromLatin1(viewStamp) + QString::fromLatin1(tag) + *text + QLatin1Char('\n'));
    t_loggerInWrite = outer;
}

// Under mutex: stderr's bytes of the line that starts at lineStart in pendingFile, with
// prefixSize bytes of time stamp and tag.
void Logger::appendStderr(int lineStart, int prefixSize, bool mirrored, QTextCodec *codec, const QString &text,
                          bool lineEnds)
{
    if (mirrored) {
        pendingStderr.append(pendingFile.constData() + lineStart, pendingFile.size() - lineStart);
        return;
    }
    QString line = QString::fromLatin1(pendingFile.constData() + lineStart, prefixSize) + text;
    if (lineEnds)
        line += QLatin1Char('\n');
    pendingStderr += codec->fromUnicode(line);
}

// Under mutex.
bool Logger::nothingPending() const
{
    return pendingFile.isEmpty() && pendingStderr.isEmpty() && pendingPieces.isEmpty() && pendingStderrPieces.isEmpty();
}

// Under mutex.
qint64 Logger::pendingBytes() const
{
    return pendingFile.size() + pendingPieceBytes + (stderrMirrorsFile ? 0 : pendingStderr.size());
}

// Under mutex. The pending block's next bytes were last written out by the flusher, so their
// memory is in its processor's cache: asked for now, they are this one's by the next line, and
// the unlock after that line does not wait for them.
void Logger::prepareForNextLine()
{
    const char *block = pendingFile.constData();
    if (block != prefetchedBlock) {
        prefetchedBlock = block;
        prefetchedEnd = 0;
    }
    // Only what the window ahead has newly reached: the rest was asked for by earlier lines.
    const int from = std::max(prefetchedEnd, pendingFile.size());
    const int to = std::min(pendingFile.capacity(), pendingFile.size() + kPrefetchedBytes);
    prefetchForWriting(block + from, block + to);
    prefetchedEnd = std::max(prefetchedEnd, to);
}

// Under mutex. False once a fatal signal is being handled: the buffers are left as they are.
bool Logger::enterBuffers()
{
    t_loggerInBuffers = this;
    buffersBusy.fetch_add(1);
    if (g_crashing) {
        leaveBuffers();
        return false;
    }
    return true;
}

void Logger::leaveBuffers()
{
    buffersBusy.fetch_sub(1);
    t_loggerInBuffers = nullptr;
    if (const int deferred = t_deferredSignal) {
        t_deferredSignal = 0;
        raise(deferred);
    }
}

void Logger::appendTimeStamp(qint64 msecsSinceEpoch)
{
    const qint64 second = msecsSinceEpoch / 1000;
    if (second != stampSecond) {
        const QByteArray prefix = QDateTime::fromMSecsSinceEpoch(second * 1000)
                                      .toString(QStringLiteral("yyyy'.'MM'.'dd hh:mm:ss."))
                                      .toLatin1();
        stampPrefixSize = qMin(prefix.size(), int(sizeof stamp) - 5);
        std::memcpy(stamp, prefix.constData(), size_t(stampPrefixSize));
        stampSecond = second;
    }
    const int millis = int(msecsSinceEpoch - second * 1000);
    char *p = stamp + stampPrefixSize;
    p[0] = char('0' + millis / 100);
    p[1] = char('0' + millis / 10 % 10);
    p[2] = char('0' + millis % 10);
    p[3] = ' ';
    pendingFile.append(stamp, stampPrefixSize + 4);
}

// True when the line can wait for the end of the event-loop pass or the flusher. The GUI
// thread's warnings wait too: a flood of them would otherwise cost two writes each, and a
// pass that hangs has them written by the flusher.
bool Logger::deferToLater(int level)
{
    if (QThread::currentThreadId() != g_guiThread)
        return level < Warning;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || application->thread()->loopLevel() == 0)
        return false;
    watchEventLoop();
    return true;
}

// Writes the collected lines out each time the GUI thread's loop has run what was due.
void Logger::watchEventLoop()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || dispatcher == watchedDispatcher)
        return;
    QObject::disconnect(passWatch);
    watchedDispatcher = dispatcher;
    passWatch = QObject::connect(
        dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [this] { endOfPass(); }, Qt::DirectConnection);
}

// The GUI thread's pass has ended: the lines of a busy stretch, or those that have waited long
// enough, are handed to the flusher.
void Logger::endOfPass()
{
    if (t_loggerInWrite == this)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (nothingPending() || handedOver)
        return;
    if (pendingBytes() < kPassBatch && std::chrono::steady_clock::now() - pendingSince < lineDelay)
        return;
    handToFlusher();
}

// Under mutex.
void Logger::handToFlusher()
{
    handedOver = true;
    if (!flusher.joinable())
        startFlusher();
    else
        flusherWake.notify_one();
}

// The lines up to the given one are written out, or a moment has passed: a stuck output
// costs the writers that moment once, not with each line.
void Logger::waitWritten(quint64 line)
{
    if (t_flusherOf == this)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    if (outputSlow)
        return;
    if (!writtenOut.wait_for(lock, writtenWait, [&] { return writtenLines >= line || stopping; }))
        outputSlow = true;
}

void Logger::startFlusher()
{
    flusher = std::thread([this] { flusherLoop(); });
}

void Logger::flusherLoop()
{
    t_flusherOf = this;
    // A reader that has gone shows as a failed write, not as the end of the process; a signal
    // to end is taken by another thread, which finds this one stopped at a clean point.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopping && (nothingPending() || monotonicNs() >= closingDeadlineNs)) {
            closingLost += droppedLines + pendingLines();
            droppedLines = 0;
            break;
        }
        if (nothingPending()) {
            flusherWaiting = true;
            flusherWake.wait(lock);
            flusherWaiting = false;
            continue;
        }
        const auto due = pendingSince + lineDelay;
        if (!handedOver && !stopping && std::chrono::steady_clock::now() < due) {
            flusherWake.wait_until(lock, due);
            continue;
        }
        lock.unlock();
        writeOut();
        lock.lock();
    }
    lock.unlock();
    writeClosingNote();
    lock.lock();
    flusherFinished = true;
    writtenOut.notify_all();
}

// Under mutex: the line ends waiting for the file.
qint64 Logger::pendingLines() const
{
    qint64 lines = countLines(pendingFile.constData(), pendingFile.size());
    for (const Piece &piece : pendingPieces)
        lines += countLines(piece.bytes.constData(), piece.bytes.size());
    return lines;
}

// On the flusher, at the end: how many lines of the last stretch never reached the file.
void Logger::writeClosingNote()
{
    if (closingLost <= 0)
        return;
    const QByteArray note = (fileMidLine ? QByteArray(1, '\n') : QByteArray()) + noteLine(dropNoteText(closingLost));
    const int fd = fileDescriptor;
    if (fd >= 0) {
        const std::atomic<qint64> grace{monotonicNs() + lineEndGraceNs};
        int error = 0;
        writeWholeLines(fd, note.constData(), note.size(), grace, true, false, &error, false, fileMidLine, nullptr);
    }
    writeStderr(note);
}

void Logger::flush()
{
    if (t_loggerInWrite == this)
        return;
    quint64 line;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (nothingPending())
            return;
        line = appendedLines;
        handToFlusher();
    }
    waitWritten(line);
}

// On the flusher. The lines are taken from the pending buffers, then written, first to the
// file, then to stderr. A fatal signal meanwhile finds the flusher stopped between two writes,
// with what is left of the lines in inFlight.
void Logger::writeOut()
{
    QVector<Piece> filePieces;
    QByteArray fileBytes;
    QVector<Piece> stderrPieces;
    QByteArray stderrBytes;
    bool mirrored;
    quint64 lines;
    qint64 dropped = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        handedOver = false;
        if (nothingPending())
            return;
        if (!enterBuffers()) {
            lock.unlock();
            park();
        }
        writerState = Writing;
        filePieces.swap(pendingPieces);
        fileBytes.swap(pendingFile);
        pendingFile.swap(spareFile);
        stderrPieces.swap(pendingStderrPieces);
        stderrBytes.swap(pendingStderr);
        pendingStderr.swap(spareStderr);
        pendingPieceBytes = 0;
        mirrored = stderrMirrorsFile;
        stderrMirrorsFile = true;
        lines = appendedLines;
        // Lines dropped while the last write-out ran came after those taken now.
        dropped = droppedLines;
        droppedLines = 0;
        leaveBuffers();
    }
    // The pieces in their final form, once: stderr may take the same bytes.
    inFlight.reserve(filePieces.size() + 2);
    for (const Piece &piece : filePieces)
        inFlight.append(pieceBytes(piece));
    inFlight.append(fileBytes);
    inFlightNote = dropped;
    if (dropped)
        inFlight.append(noteLine(dropNoteText(dropped)));
    inFlightIndex = 0;
    inFlightOffset = 0;
    // Published: a closing that leaves this flusher behind in its write keeps these bytes.
    {
        std::lock_guard<std::mutex> published(mutex);
    }
    checkpoint();

    reopenIfClosed();
    const int fd = fileDescriptor;
    if (fd >= 0)
        noteWriteResult(writeInFlight(fd));
    inFlightIndex = inFlight.size();
    checkpoint();
    if (mirrored) {
        for (const QByteArray &bytes : qAsConst(inFlight))
            writeStderr(bytes);
    } else {
        for (const Piece &piece : qAsConst(stderrPieces))
            writeStderr(pieceBytes(piece));
        writeStderr(stderrBytes);
        if (dropped)
            writeStderr(inFlight.last());
    }
    checkpoint();
    if (fd >= 0 && regularFile && fileSize > maxFileSize)
        rotateIfTooBig();
    // The big pieces are freed here, off the GUI thread.
    inFlight.clear();
    filePieces.clear();
    stderrPieces.clear();
    writerState = Idle;

    std::lock_guard<std::mutex> lock(mutex);
    writtenLines = lines;
    if (nothingPending())
        outputSlow = false;
    writtenOut.notify_all();
    if (!enterBuffers())
        return;
    // The buffers' blocks serve the next pass, unless a burst made them big.
    keepBlock(fileBytes, pendingFile, spareFile);
    keepBlock(stderrBytes, pendingStderr, spareStderr);
    leaveBuffers();
}

// Under the mutex, in the buffers: an emptied written block goes back to pending when that is
// still empty, else it waits as the spare for the next write-out.
void Logger::keepBlock(QByteArray &written, QByteArray &pending, QByteArray &spare)
{
    if (written.capacity() > kKeptBufferCapacity)
        return;
    // Emptied without giving its memory back (resize(0) frees an array without reserved capacity).
    written.reserve(written.capacity());
    written.resize(0);
    if (pending.isEmpty() && pending.capacity() < written.capacity())
        pending.swap(written);
    else if (spare.capacity() < written.capacity())
        spare.swap(written);
}

// On the flusher: inFlight to the file, a part at a time. Once closing has run out of time the
// line being written is ended and the rest dropped. Returns 0 or the errno of a failed write.
int Logger::writeInFlight(int fd)
{
    for (; inFlightIndex < inFlight.size(); ++inFlightIndex, inFlightOffset = 0) {
        const QByteArray &bytes = inFlight.at(inFlightIndex);
        while (inFlightOffset < bytes.size()) {
            int error = 0;
            const qint64 part = linePart(bytes, inFlightOffset);
            const qint64 written =
                writeUntil(fd, bytes.constData() + inFlightOffset, part, closingDeadlineNs, true, false, &error);
            inFlightOffset += written;
            fileSize += written;
            if (written > 0)
                fileMidLine = bytes.at(int(inFlightOffset) - 1) != '\n';
            checkpoint();
            if (error == ETIMEDOUT) {
                dropRestOfInFlight(fd);
                return 0;
            }
            if (error)
                return error;
        }
    }
    return 0;
}

// A part of at most writeChunk bytes from offset, ending with a line where one ends in it: a
// write that never comes back (a frozen disk) leaves no half line behind.
qint64 Logger::linePart(const QByteArray &bytes, qint64 offset)
{
    const qint64 part = qMin<qint64>(writeChunk, bytes.size() - offset);
    if (offset + part == bytes.size())
        return part;
    const char *start = bytes.constData() + offset;
    for (qint64 i = part; i > 0; --i) {
        if (start[i - 1] == '\n')
            return i;
    }
    return part;
}

// On the flusher, once closing has run out of time: the line being written is ended, the
// rest is counted for the closing note.
void Logger::dropRestOfInFlight(int fd)
{
    const std::atomic<qint64> past{1};
    for (; inFlightIndex < inFlight.size(); ++inFlightIndex, inFlightOffset = 0) {
        const QByteArray &bytes = inFlight.at(inFlightIndex);
        int error = 0;
        const qint64 written = writeWholeLines(fd, bytes.constData() + inFlightOffset, bytes.size() - inFlightOffset,
                                               past, true, false, &error, false, fileMidLine, &closingLost);
        fileSize += written;
        // The note of dropped lines, the last part, counts for the lines it tells of.
        if (inFlightNote && inFlightIndex == inFlight.size() - 1 && inFlightOffset + written == 0)
            closingLost += inFlightNote - 1;
    }
}

// On the flusher: stops here for good once a fatal signal is being handled.
void Logger::checkpoint()
{
    if (g_crashing)
        park();
}

void Logger::park()
{
    writerState = Parked;
    for (;;)
        ::pause();
}

// A piece as it is written: a body checked as UTF-8 and converted for its stream.
QByteArray Logger::pieceBytes(const Piece &piece)
{
    if (!piece.body)
        return piece.bytes;
    const QByteArray utf8 = validUtf8(piece.bytes);
    if (!piece.codec)
        return utf8;
    return piece.codec->fromUnicode(QString::fromUtf8(QByteArray(1, '\n') + utf8).mid(1));
}

// On the flusher (or the constructor): a change between failing and working is reported once.
void Logger::noteWriteResult(int errorNumber)
{
    const bool failing = errorNumber != 0;
    if (failing == writeFailing)
        return;
    writeFailing = failing;
    if (failing)
        LogFailureNotifier::instance()->reportFailure(filePath, errorNumber);
    else
        LogFailureNotifier::instance()->reportRecovery(filePath);
}

// On the flusher: a log that could not be opened, at start or after a move aside, is tried
// again now and then.
void Logger::reopenIfClosed()
{
    if (fileDescriptor >= 0 || filePath.isEmpty())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastOpenAttempt < reopenInterval)
        return;
    lastOpenAttempt = now;
    if (!openForAppend(filePath))
        noteWriteResult(openError);
}

// On the flusher. One previous file is kept, with ".1" added to its name.
void Logger::rotateIfTooBig()
{
    const QString path = filePath;
    const QString previous = path + QStringLiteral(".1");
    QFile::remove(previous);
    if (!QFile::rename(path, previous)) {
        fileSize = 0; // try again after as much again, not after every line
        return;
    }
    QFile *old;
    {
        std::lock_guard<std::mutex> lock(mutex);
        old = file;
        file = nullptr;
    }
    ::close(fileDescriptor.exchange(-1));
    delete old;
    lastOpenAttempt = std::chrono::steady_clock::now();
    if (!openForAppend(path))
        noteWriteResult(openError);
}

// Inserted in front rather than by replacing the whole text: after a big day's log has been
// loaded, each new line would otherwise copy all of it again.
void Logger::prependToView(const QString &line)
{
    QScrollBar *scrollBar = view->verticalScrollBar();
    const int position = scrollBar->value();
    QTextDocument *document = view->document();
    if (document->isUndoRedoEnabled())
        document->setUndoRedoEnabled(false); // a read-only pane: no history to keep
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(line);
    // The plain-text view scrolls by lines: one line more keeps a reader who scrolled down
    // on the same text; at the top the new line shows.
    scrollBar->setValue(position != 0 ? position + 1 : 0);
}

// One read and one pass from the last line to the first: a big log loads in linear time.
// The file is read through the logger's own descriptor, not opened again by its name.
bool Logger::loadView()
{
    // A failure told before the pane existed is told again to it.
    if (view)
        LogFailureNotifier::instance()->viewAttached();
    flush();
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!file || !view)
            return false;
        fd = fileDescriptor;
    }

    QByteArray bytes;
    struct stat status;
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.resize(int(qMin<qint64>(status.st_size, std::numeric_limits<int>::max() - 1)));
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        bytes.resize(int(done));
    }
    QString text;
    // Lines as readLine() gives them: each up to its line feed, and a last one without.
    QVector<QPair<int, int>> lines;
    for (int start = 0; start < bytes.size();) {
        const int lineFeed = bytes.indexOf('\n', start);
        const int stop = lineFeed < 0 ? bytes.size() : lineFeed;
        lines.append(qMakePair(start, stop));
        start = stop + 1;
    }
    text.reserve(bytes.size() + lines.size());
    for (int i = lines.size() - 1; i >= 0; --i) {
        const char *line = bytes.constData() + lines.at(i).first;
        int size = lines.at(i).second - lines.at(i).first;
        if (const void *zero = std::memchr(line, 0, size_t(size)))
            size = int(static_cast<const char *>(zero) - line);
        text += QString::fromUtf8(line, size).trimmed();
        text += QLatin1Char('\n');
    }
    view->setPlainText(text);
    return true;
}

void Logger::installFatalSignalHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (const int signalNumber : kFatalSignals) {
        // A signal the process was told to ignore (a background job's SIGINT) stays ignored.
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = &Logger::writePendingOnFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_NODEFER;
        sigaction(signalNumber, &action, &g_previousActions[signalNumber]);
    }
}

// Runs inside a signal handler: no lock, no allocation. The buffers are frozen first: no
// thread changes them any more and the flusher stops between two writes; then what is
// left is written, within a bounded time, and the signal ends the process.
void Logger::writePendingOnFatalSignal(int signalNumber)
{
    const bool toEnd = signalNumber == SIGTERM || signalNumber == SIGINT || signalNumber == SIGHUP;
    if (toEnd && t_loggerInBuffers) {
        // This thread was changing a logger's buffers: it raises the signal again once it has
        // left them. Meanwhile nobody else enters.
        g_crashing = true;
        t_deferredSignal = signalNumber;
        return;
    }
    if (t_inFatalSignal || g_crashWriting.exchange(true)) {
        if (!t_inFatalSignal) {
            // Another thread writes and then ends the process.
            for (;;)
                ::pause();
        }
        // A fault in the handler itself.
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
        return;
    }
    t_inFatalSignal = true;
    g_crashing = true;
    const qint64 start = monotonicNs();
    for (auto &slot : g_openLoggers) {
        Logger *logger = slot.load();
        if (!logger)
            continue;
        // This thread's own change (a fault in the middle of one) may have left the buffers torn.
        const int own = t_loggerInBuffers == logger ? 1 : 0;
        const struct timespec millisecond = {0, 1000000};
        while (logger->buffersBusy.load() > own && monotonicNs() - start < freezeWaitNs)
            nanosleep(&millisecond, nullptr);
        while (logger->writerState.load() == Writing && t_flusherOf != logger && monotonicNs() - start < freezeWaitNs)
            nanosleep(&millisecond, nullptr);
        writeFrozen(logger, !own && logger->buffersBusy.load() == 0, start + crashFileNs);
    }
    // The signal's earlier disposition (the default one: end the process) takes over.
    sigaction(signalNumber, &g_previousActions[signalNumber], nullptr);
    raise(signalNumber);
}

// In the signal handler: what the parked flusher had left, then the pending lines. Pieces go as
// they came: a body with invalid bytes keeps them. Once a write is cut by its deadline nothing
// after it is written, so that the lines lost are the last ones, never a stretch in the middle
// (the output may have room again for a moment).
void Logger::writeFrozen(Logger *logger, bool pendingSafe, qint64 deadlineNs)
{
    const std::atomic<qint64> fileDeadline{deadlineNs};
    const std::atomic<qint64> stderrDeadline{monotonicNs() + crashStderrNs};
    // A flusher still inside its write is held by the file's disk (frozen, or a mount gone):
    // a write from here would hold the handler too, and the end of the process with it.
    const bool flusherStopped = logger->writerState.load() != Writing || t_flusherOf == logger;
    const int fd = flusherStopped ? logger->fileDescriptor.load() : -1;
    int error = 0;
    bool midLine = flusherStopped && logger->fileMidLine;
    qint64 lost = 0;
    bool fileCut = false;
    const auto toFile = [&](const char *data, qint64 size) -> qint64 {
        if (fileCut) {
            lost += countLines(data, size);
            return 0;
        }
        const qint64 written =
            writeWholeLines(fd, data, size, fileDeadline, false, false, &error, false, midLine, &lost);
        fileCut = written < size;
        return written;
    };
    if (fd >= 0 && logger->writerState.load() == Parked) {
        for (int i = logger->inFlightIndex; i < logger->inFlight.size(); ++i) {
            const QByteArray &bytes = logger->inFlight.at(i);
            const qint64 from = i == logger->inFlightIndex ? logger->inFlightOffset : 0;
            const qint64 written = toFile(bytes.constData() + from, bytes.size() - from);
            if (logger->inFlightNote && i == logger->inFlight.size() - 1 && from + written == 0)
                lost += logger->inFlightNote - 1;
        }
    }
    if (!pendingSafe)
        return;
    const QVector<Piece> &filePieces = logger->pendingPieces;
    const QByteArray &lines = logger->pendingFile;
    if (fd >= 0) {
        for (const Piece &piece : filePieces)
            toFile(piece.bytes.constData(), piece.bytes.size());
        toFile(lines.constData(), lines.size());
        lost += logger->droppedLines;
        if (lost > 0)
            writeFrozenDropNote(logger, fd, lost, midLine);
    }
    const int errFd = g_stderrFd.load();
    const bool socket = g_stderrIsSocket.load();
    const bool mayBlock = g_stderrMayBlock.load();
    bool stderrCut = false;
    const auto toStderr = [&](const QByteArray &bytes) {
        if (stderrCut)
            return;
        const qint64 written =
            writeUntil(errFd, bytes.constData(), bytes.size(), stderrDeadline, false, socket, &error, mayBlock);
        stderrCut = written < bytes.size();
    };
    const bool mirrored = logger->stderrMirrorsFile;
    for (const Piece &piece : mirrored ? filePieces : logger->pendingStderrPieces)
        toStderr(piece.bytes);
    toStderr(mirrored ? lines : logger->pendingStderr);
}

// In the signal handler: the note of the lines that did not reach the file, with the time of
// the last line collected.
void Logger::writeFrozenDropNote(Logger *logger, int fd, qint64 lines, bool midLine)
{
    char note[160];
    int size = 0;
    if (midLine)
        note[size++] = '\n';
    const int stampSize = logger->stampPrefixSize > 0 ? logger->stampPrefixSize + 4 : 0;
    std::memcpy(note + size, logger->stamp, size_t(stampSize));
    size += stampSize;
    const char tag[] = "[WARNING] ";
    std::memcpy(note + size, tag, sizeof tag - 1);
    size += int(sizeof tag - 1);
    std::memcpy(note + size, kDropNoteStart, sizeof kDropNoteStart - 1);
    size += int(sizeof kDropNoteStart - 1);
    size += formatNumber(lines, note + size);
    std::memcpy(note + size, kDropNoteEnd, sizeof kDropNoteEnd - 1);
    size += int(sizeof kDropNoteEnd - 1);
    note[size++] = '\n';
    const std::atomic<qint64> grace{monotonicNs() + lineEndGraceNs};
    int error = 0;
    writeUntil(fd, note, size, grace, false, false, &error);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (t_loggerInWrite == &g_debugLog || !g_debugLogUsable.load(std::memory_order_acquire))
        return;
    switch (type) {
    case QtDebugMsg:
        g_debugLog.write(Logger::Debug, message);
        break;
    case QtInfoMsg:
        g_debugLog.write(Logger::Info, message);
        break;
    case QtWarningMsg:
        g_debugLog.write(Logger::Warning, message);
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        g_debugLog.write(Logger::Error, message);
        break;
    }
}
