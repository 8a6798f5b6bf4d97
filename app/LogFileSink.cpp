#include "app/LogFileSink.h"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/LogBoundedWrite.h"
#include "app/LogFailureNotifier.h"
#include "app/LogLineFormat.h"

namespace {

// The file is written in parts of this size, with a look at the clock and the crash flag between.
const qint64 kWriteChunk = 64 * 1024;
// A closed log is opened again at most this often.
const std::chrono::seconds kReopenInterval(1);

QString dateStamp(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy MM dd")).replace(QLatin1Char(' '), QLatin1Char('-'));
}

} // namespace

void LogFileSink::open(const QByteArray &fileName)
{
    lastOpenAttempt = std::chrono::steady_clock::now();
    openFile(fileName);
    // A log that cannot be opened is told as a failed write is, and opened again later.
    if (!file && openError)
        noteWriteResult(openError);
}

void LogFileSink::openFile(const QByteArray &fileName)
{
    if (fileName == mainLogName)
        openMainLog();
    else
        openDatedLog(fileName);
}

void LogFileSink::openMainLog()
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
        // The logs hold the server's traffic: their folder is the owner's alone, whatever the umask.
        if (::mkdir("logs", 0700) == 0)
            ::chmod("logs", 0700);
    }
    openForAppend(path);
}

void LogFileSink::openDatedLog(const QByteArray &fileName)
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

// A symbolic link in the file's place is refused; the file is made readable by its owner only,
// as it holds the server's traffic. A FIFO or a device is written without blocking.
bool LogFileSink::openForAppend(const QString &path)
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

void LogFileSink::take(const LogPendingBlock::Batch &batch, qint64 dropped)
{
    pending.parts.reserve(batch.filePieces.size() + 2);
    for (const LogPendingBlock::Piece &piece : batch.filePieces)
        pending.parts.append(LogPendingBlock::pieceBytes(piece));
    pending.parts.append(batch.fileBytes);
    pending.note = dropped;
    if (dropped)
        pending.parts.append(LogLineFormat::noteLine(LogLineFormat::dropNoteText(dropped)));
    pending.index = 0;
    pending.offset = 0;
    // Published: a closing that leaves this flusher behind in its write keeps these bytes.
    std::lock_guard<std::mutex> published(mutex);
}

int LogFileSink::write(const std::atomic<qint64> &deadlineNs, const std::function<void()> &checkpoint)
{
    reopenIfClosed();
    const int fd = fileDescriptor;
    if (fd >= 0)
        noteWriteResult(writeInFlight(fd, deadlineNs, checkpoint));
    pending.index = pending.parts.size();
    return fd;
}

// The bytes taken, a part at a time. Once closing has run out of time the line being written
// is ended and the rest dropped. Returns 0 or the errno of a failed write.
int LogFileSink::writeInFlight(int fd, const std::atomic<qint64> &deadlineNs, const std::function<void()> &checkpoint)
{
    for (; pending.index < pending.parts.size(); ++pending.index, pending.offset = 0) {
        const QByteArray &bytes = pending.parts.at(pending.index);
        while (pending.offset < bytes.size()) {
            int error = 0;
            const qint64 part = linePart(bytes, pending.offset);
            const qint64 written =
                LogBoundedWrite::until(fd, bytes.constData() + pending.offset, part, deadlineNs, true, false, &error);
            pending.offset += written;
            fileSize += written;
            if (written > 0)
                fileMidLine = bytes.at(int(pending.offset) - 1) != '\n';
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

// A part of at most kWriteChunk bytes from offset, ending with a line where one ends in it: a
// write that never comes back (a frozen disk) leaves no half line behind.
qint64 LogFileSink::linePart(const QByteArray &bytes, qint64 offset)
{
    const qint64 part = qMin<qint64>(kWriteChunk, bytes.size() - offset);
    if (offset + part == bytes.size())
        return part;
    const char *start = bytes.constData() + offset;
    for (qint64 i = part; i > 0; --i) {
        if (start[i - 1] == '\n')
            return i;
    }
    return part;
}

// Once closing has run out of time: the line being written is ended, the rest is counted for
// the closing note.
void LogFileSink::dropRestOfInFlight(int fd)
{
    const std::atomic<qint64> past{1};
    for (; pending.index < pending.parts.size(); ++pending.index, pending.offset = 0) {
        const QByteArray &bytes = pending.parts.at(pending.index);
        int error = 0;
        const qint64 written = LogBoundedWrite::wholeLines(fd, bytes.constData() + pending.offset,
                                                           bytes.size() - pending.offset, past, true, false, &error,
                                                           false, fileMidLine, &closingLost);
        fileSize += written;
        closingLost += pending.linesLostBesides(pending.index, pending.offset, written);
    }
}

QByteArray LogFileSink::writeClosingNote(qint64 linesLost)
{
    closingLost += linesLost;
    if (closingLost <= 0)
        return QByteArray();
    const QByteArray note = (fileMidLine ? QByteArray(1, '\n') : QByteArray())
        + LogLineFormat::noteLine(LogLineFormat::dropNoteText(closingLost));
    const int fd = fileDescriptor;
    if (fd >= 0) {
        const std::atomic<qint64> grace{LogBoundedWrite::monotonicNs() + LogBoundedWrite::lineEndGraceNs};
        int error = 0;
        LogBoundedWrite::wholeLines(fd, note.constData(), note.size(), grace, true, false, &error, false, fileMidLine,
                                    nullptr);
    }
    return note;
}

// On the flusher (or when opening): a change between failing and working is reported once.
void LogFileSink::noteWriteResult(int errorNumber)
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
void LogFileSink::reopenIfClosed()
{
    if (fileDescriptor >= 0 || filePath.isEmpty())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastOpenAttempt < kReopenInterval)
        return;
    lastOpenAttempt = now;
    if (!openForAppend(filePath))
        noteWriteResult(openError);
}

// On the flusher. One previous file is kept, with ".1" added to its name.
void LogFileSink::rotateIfTooBig(qint64 maxSize)
{
    if (fileDescriptor < 0 || !regularFile || fileSize <= maxSize)
        return;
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

bool LogFileSink::readAll(QByteArray &bytes)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!file)
            return false;
        fd = fileDescriptor;
    }
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return true;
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
    return true;
}

void LogFileSink::close()
{
    std::lock_guard<std::mutex> lock(mutex);
    const int fd = fileDescriptor.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    delete file;
    file = nullptr;
}

void LogFileSink::abandon()
{
    std::lock_guard<std::mutex> lock(mutex);
    new QVector<QByteArray>(pending.parts);
}
