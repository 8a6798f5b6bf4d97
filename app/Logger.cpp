#include "app/Logger.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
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
#include "links/esl/FlatJsonObjectReader.h"

namespace {

const char *const mainLogName = "logs/main.log";

// Lines wait at most this long for the flusher. The GUI thread's lines of a busy stretch are
// written at the end of the first pass this long after the first of them, a few passes in
// one write instead of two writes a pass.
const std::chrono::milliseconds lineDelay(10);
// A write-out buffer bigger than this is given back rather than kept for the next pass.
const int keptBufferCapacity = 1 << 20;
// The GUI thread's lines of a busy stretch wait no longer once their bytes reach this.
const int passBatch = 256 * 1024;
// A batch up to this size is written by the GUI thread itself.
const int writtenByTheLoop = 16 * 1024;
// A body this big is kept as a piece of its own rather than copied into the pending bytes.
const int bigBody = 64 * 1024;

// The logger whose write() the current thread is inside: a message raised there must not
// be written into the same log again.
thread_local const Logger *t_loggerInWrite = nullptr;

// The thread that made the first logger: the static objects are made on the GUI thread.
// A plain pointer, constant-initialised: set by a logger made before this file's own
// dynamic initialisation, it must not be reset by it.
Qt::HANDLE g_guiThread = nullptr;

// Every open logger, for the fatal-signal handler (which can take no lock).
std::atomic<Logger *> g_openLoggers[4];

// Set by the fatal-signal handler: a write-out that has not taken its lines yet leaves them
// to the handler.
std::atomic<bool> g_crashing{false};
// The current thread is inside a write-out: the handler must not wait for it.
thread_local bool t_inWriteOut = false;
// How long the handler waits for another thread's write-out to end.
const long writeOutWaitNs = 2L * 1000 * 1000 * 1000;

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

// The bytes as the debug stream shows them: each invalid sequence as a replacement
// character. A leading byte order mark stays, as it does inside a line.
QByteArray validUtf8(const QByteArray &bytes)
{
    if (FlatJsonObjectReader::isUtf8(bytes))
        return bytes;
    return QString::fromUtf8(QByteArray(1, '\n') + bytes).mid(1).toUtf8();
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

void Logger::writeUtf8(int level, const QByteArray &head, const QByteArray &body)
{
    if (!ready || level < minLevel)
        return;
    if (body.size() >= bigBody && !view) {
        append(level, head, nullptr, &body);
        return;
    }
    const QByteArray checkedBody = validUtf8(body);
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
    QByteArray viewStamp;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (closed) {
            t_loggerInWrite = outer;
            return;
        }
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

// The GUI thread's pass has ended: a busy stretch's lines are handed to the flusher, which
// writes them while the loop goes on; the few lines of a quiet moment are written here, which
// costs less than waking the flusher for them.
void Logger::endOfPass()
{
    if (t_loggerInWrite == this)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (nothingPending() || handedOver)
            return;
        const qint64 pendingBytes = pendingFile.size() + pendingStderr.size() + pendingPieceBytes;
        // A batch that has grown this big goes now: its buffers stay small enough to be reused.
        if (pendingBytes < passBatch && std::chrono::steady_clock::now() - pendingSince < lineDelay)
            return;
        if (pendingBytes > writtenByTheLoop) {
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
        if (nothingPending()) {
            flusherWaiting = true;
            flusherWake.wait(lock);
            flusherWaiting = false;
            continue;
        }
        const auto due = pendingSince + lineDelay;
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

// Under writeOutMutex. The lines are taken from the pending buffers and written by exactly one
// of this and the fatal-signal handler.
void Logger::writeOutLocked()
{
    writingOut = true;
    if (g_crashing) {
        writingOut = false;
        return;
    }
    t_inWriteOut = true;
    writeOutTaken();
    t_inWriteOut = false;
    writingOut = false;
}

// Under writeOutMutex, marked as writing out.
void Logger::writeOutTaken()
{
    QVector<Piece> filePieces;
    QByteArray fileBytes;
    QVector<Piece> stderrPieces;
    QByteArray stderrBytes;
    bool mirrored;
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex);
        handedOver = false;
        if (nothingPending())
            return;
        filePieces.swap(pendingPieces);
        fileBytes.swap(pendingFile);
        stderrPieces.swap(pendingStderrPieces);
        stderrBytes.swap(pendingStderr);
        pendingPieceBytes = 0;
        mirrored = stderrMirrorsFile;
        stderrMirrorsFile = true;
        fd = fileDescriptor;
    }
    // The pieces in their final form, once: stderr may take the same bytes.
    for (Piece &piece : filePieces) {
        piece.bytes = pieceBytes(piece);
        piece.body = false;
    }
    if (fd >= 0) {
        int error = 0;
        for (const Piece &piece : filePieces) {
            if (!error)
                error = writeAll(fd, piece.bytes.constData(), piece.bytes.size());
            if (!error)
                fileSize += piece.bytes.size();
        }
        if (!error)
            error = writeAll(fd, fileBytes.constData(), fileBytes.size());
        if (!error)
            fileSize += fileBytes.size();
        noteWriteResult(error);
    }
    if (mirrored) {
        for (const Piece &piece : filePieces)
            writeAll(STDERR_FILENO, piece.bytes.constData(), piece.bytes.size());
        writeAll(STDERR_FILENO, fileBytes.constData(), fileBytes.size());
    } else {
        for (const Piece &piece : stderrPieces) {
            const QByteArray bytes = pieceBytes(piece);
            writeAll(STDERR_FILENO, bytes.constData(), bytes.size());
        }
        writeAll(STDERR_FILENO, stderrBytes.constData(), stderrBytes.size());
    }
    // The big pieces are freed here, off the GUI thread.
    filePieces.clear();
    stderrPieces.clear();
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
    g_crashing = true;
    for (auto &slot : g_openLoggers) {
        Logger *logger = slot.load();
        if (!logger)
            continue;
        // Another thread's write-out that has taken its lines writes them to the end first.
        for (long waited = 0; logger->writingOut && !t_inWriteOut && waited < writeOutWaitNs; waited += 1000000) {
            const struct timespec millisecond = {0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
        // Pieces go as they came: a body with invalid bytes keeps them.
        const int fd = logger->fileDescriptor;
        const QVector<Piece> &filePieces = logger->pendingPieces;
        for (const Piece &piece : filePieces) {
            if (fd >= 0)
                writeAll(fd, piece.bytes.constData(), piece.bytes.size());
        }
        const QByteArray &lines = logger->pendingFile;
        if (fd >= 0)
            writeAll(fd, lines.constData(), lines.size());
        const bool mirrored = logger->stderrMirrorsFile;
        const QVector<Piece> &stderrPieces = mirrored ? filePieces : logger->pendingStderrPieces;
        for (const Piece &piece : stderrPieces)
            writeAll(STDERR_FILENO, piece.bytes.constData(), piece.bytes.size());
        const QByteArray &toStderr = mirrored ? lines : logger->pendingStderr;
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
