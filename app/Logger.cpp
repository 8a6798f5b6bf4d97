#include "app/Logger.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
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

namespace {

const char *const mainLogName = "logs/main.log";

// Lines of another thread wait at most this long.
const std::chrono::milliseconds otherThreadDelay(100);
// A write-out buffer bigger than this is given back rather than kept for the next pass.
const int keptBufferCapacity = 1 << 20;
// A batch this big is written by the flusher: the GUI thread does not wait for the disk.
const int bigBatch = 1 << 20;

// The logger whose write() the current thread is inside: a message raised there must not
// be written into the same log again.
thread_local const Logger *t_loggerInWrite = nullptr;

// The thread that made the first logger: the static objects are made on the GUI thread.
// A plain pointer, constant-initialised: set by a logger made before this file's own
// dynamic initialisation, it must not be reset by it.
Qt::HANDLE g_guiThread = nullptr;

// Every open logger, for the fatal-signal handler (which can take no lock).
std::atomic<Logger *> g_openLoggers[4];

const int fatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT};
struct sigaction g_previousActions[NSIG];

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

// Async-signal-safe. Returns 0, or the errno of the write that failed (the rest is dropped).
int writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        size -= written;
    }
    return 0;
}

bool stderrTakesUtf8(QTextCodec *codec)
{
    return !codec || codec->mibEnum() == 106;
}

// The file holds the server's traffic: it is made readable by its owner only.
void createPrivately(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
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

} // namespace

Logger::Logger(const QByteArray &fileName, int minLevel)
    : fileName(fileName.isEmpty() ? QByteArray(mainLogName) : fileName)
    , minLevel(minLevel)
{
    if (!g_guiThread)
        g_guiThread = QThread::currentThreadId();
    installFatalSignalHandlers();
    LogFailureNotifier::instance(); // made on this thread, which runs its queued reports
    qInstallMessageHandler(logMessageHandler);
    openFile();
    registerLogger(this);
    ready = true;
}

Logger::~Logger()
{
    // The handler writes into the debug log: no late message may reach it once it is gone.
    if (this == &g_debugLog)
        qInstallMessageHandler(nullptr);
    ready = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    flusherWake.notify_all();
    if (flusher.joinable())
        flusher.join();
    QObject::disconnect(passWatch);
    flush();
    unregisterLogger(this);
    std::lock_guard<std::mutex> out(writeOutMutex);
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    fileDescriptor = -1;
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
            const QString target = QStringLiteral("logs/main.log.") + dateStamp(lastChange) + QStringLiteral(".log");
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

// Lines are written with the descriptor itself, so that a fatal-signal handler can do the same.
bool Logger::openForAppend(const QString &path)
{
    createPrivately(path);
    auto *opened = new QFile(path);
    if (!opened->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        delete opened;
        return false;
    }
    file = opened;
    fileDescriptor = opened->handle();
    fileSize = opened->size();
    // A file made by an older version, or by hand, is made private too.
    struct stat status;
    if (::fstat(fileDescriptor, &status) == 0 && (status.st_mode & 07777) != 0600)
        ::fchmod(fileDescriptor, 0600);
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

// text: the same line as utf8, when the caller has it.
void Logger::append(int level, const QByteArray &utf8, const QString *text)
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
    QByteArray viewStamp;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (closed) {
            t_loggerInWrite = outer;
            return;
        }
        later = deferToLater(level);
        if (pendingFile.isEmpty() && pendingStderr.isEmpty())
            pendingSince = std::chrono::steady_clock::now();
        if (!mirrored && stderrMirrorsFile) {
            // From here on stderr needs its own bytes: the lines so far go as they are.
            pendingStderr = pendingFile;
            stderrMirrorsFile = false;
        }
        const int lineStart = pendingFile.size();
        appendTimeStamp(now);
        pendingFile += tag;
        pendingFile += utf8;
        pendingFile += '\n';
        if (!stderrMirrorsFile) {
            if (mirrored) {
                pendingStderr.append(pendingFile.constData() + lineStart, pendingFile.size() - lineStart);
            } else {
                const QString line = QString::fromLatin1(stamp, stampPrefixSize + 4) + QString::fromLatin1(tag) + *text
                    + QLatin1Char('\n');
                pendingStderr += stderrCodec->fromUnicode(line);
            }
        }
        if (view)
            viewStamp = QByteArray(stamp, stampPrefixSize + 4);
        if (later) {
            if (!flusher.joinable())
                startFlusher();
            else if (flusherWaiting)
                flusherWake.notify_one();
        }
    }
    if (!later)
        writeOut();

    if (view && !viewStamp.isEmpty())
        prependToView(QString::fromLatin1(viewStamp) + QString::fromLatin1(tag) + *text + QLatin1Char('\n'));
    t_loggerInWrite = outer;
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

// The GUI thread's pass has ended: its lines go out now, unless that would make it wait.
void Logger::endOfPass()
{
    if (t_loggerInWrite == this)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (pendingFile.isEmpty() && pendingStderr.isEmpty())
            return;
        if (pendingFile.size() + pendingStderr.size() > bigBatch) {
            handToFlusher();
            return;
        }
    }
    std::unique_lock<std::mutex> out(writeOutMutex, std::try_to_lock);
    if (!out.owns_lock()) {
        std::lock_guard<std::mutex> lock(mutex);
        handToFlusher();
        return;
    }
    writeOutLocked();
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

void Logger::startFlusher()
{
    flusher = std::thread([this] { flusherLoop(); });
}

void Logger::flusherLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (pendingFile.isEmpty() && pendingStderr.isEmpty()) {
            flusherWaiting = true;
            flusherWake.wait(lock);
            flusherWaiting = false;
            continue;
        }
        const auto due = pendingSince + otherThreadDelay;
        if (!handedOver && std::chrono::steady_clock::now() < due) {
            flusherWake.wait_until(lock, due);
            continue;
        }
        lock.unlock();
        writeOut();
        lock.lock();
    }
}

void Logger::flush()
{
    if (t_loggerInWrite == this)
        return;
    writeOut();
}

void Logger::writeOut()
{
    std::lock_guard<std::mutex> out(writeOutMutex);
    writeOutLocked();
}

// Under writeOutMutex.
void Logger::writeOutLocked()
{
    QByteArray fileBytes;
    QByteArray stderrBytes;
    bool mirrored;
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex);
        handedOver = false;
        if (pendingFile.isEmpty() && pendingStderr.isEmpty())
            return;
        fileBytes.swap(pendingFile);
        stderrBytes.swap(pendingStderr);
        mirrored = stderrMirrorsFile;
        stderrMirrorsFile = true;
        fd = fileDescriptor;
    }
    if (fd >= 0) {
        const int error = writeAll(fd, fileBytes.constData(), fileBytes.size());
        if (!error)
            fileSize += fileBytes.size();
        noteWriteResult(error);
    }
    const QByteArray &toStderr = mirrored ? fileBytes : stderrBytes;
    writeAll(STDERR_FILENO, toStderr.constData(), toStderr.size());
    if (fd >= 0 && fileSize > maxFileSize)
        rotateIfTooBig();

    // The buffers' blocks serve the next pass, unless a burst made them big.
    std::lock_guard<std::mutex> lock(mutex);
    if (pendingFile.isEmpty() && fileBytes.capacity() <= keptBufferCapacity) {
        fileBytes.resize(0);
        pendingFile.swap(fileBytes);
    }
    if (pendingStderr.isEmpty() && stderrBytes.capacity() <= keptBufferCapacity) {
        stderrBytes.resize(0);
        pendingStderr.swap(stderrBytes);
    }
}

// Under writeOutMutex: a change between failing and working write-outs is reported once.
void Logger::noteWriteResult(int errorNumber)
{
    const bool failing = errorNumber != 0;
    if (failing == writeFailing)
        return;
    writeFailing = failing;
    QString name;
    {
        std::lock_guard<std::mutex> lock(mutex);
        name = file ? file->fileName() : QString::fromLocal8Bit(fileName);
    }
    if (failing)
        LogFailureNotifier::instance()->reportFailure(name, errorNumber);
    else
        LogFailureNotifier::instance()->reportRecovery(name);
}

// Under writeOutMutex. One previous file is kept, with ".1" added to its name.
void Logger::rotateIfTooBig()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!file)
        return;
    const QString path = file->fileName();
    const QString previous = path + QStringLiteral(".1");
    QFile::remove(previous);
    if (!QFile::rename(path, previous)) {
        fileSize = 0; // try again after as much again, not after every line
        return;
    }
    delete file;
    file = nullptr;
    fileDescriptor = -1;
    openForAppend(path);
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
bool Logger::loadView()
{
    flush();
    QString path;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!file || !view)
            return false;
        path = file->fileName();
    }

    QFile reader(path);
    QString text;
    if (reader.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QByteArray bytes = reader.readAll();
        reader.close();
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
    for (const int signalNumber : fatalSignals) {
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

// Runs inside a signal handler: no lock, no allocation. A line being appended at that very
// moment may be cut; every line before it is written.
void Logger::writePendingOnFatalSignal(int signalNumber)
{
    for (auto &slot : g_openLoggers) {
        Logger *logger = slot.load();
        if (!logger)
            continue;
        const QByteArray &lines = logger->pendingFile;
        if (logger->fileDescriptor >= 0)
            writeAll(logger->fileDescriptor, lines.constData(), lines.size());
        const QByteArray &toStderr = logger->stderrMirrorsFile ? lines : logger->pendingStderr;
        writeAll(STDERR_FILENO, toStderr.constData(), toStderr.size());
    }
    // The signal's earlier disposition (the default one: end the process) takes over.
    sigaction(signalNumber, &g_previousActions[signalNumber], nullptr);
    raise(signalNumber);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (t_loggerInWrite == &g_debugLog)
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
