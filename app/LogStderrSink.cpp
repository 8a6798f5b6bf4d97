/*
 * Writes log bytes to stderr and counts the lines that did not get through. Under the mutex,
 * write() has descriptor() find where stderr now leads, lets writeDropNote() report earlier
 * losses, then gives the new bytes up to 20 ms. Lines left over are added to dropped for a later
 * note. writeFrozen() relies on the descriptor and flags kept in the atomics.
 */
#include "app/LogStderrSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include "app/LogBoundedWrite.h"
#include "app/LogLineFormat.h"

namespace {

// How long a stderr that takes nothing may hold up a write-out; the rest is dropped.
const qint64 kStderrWaitNs = 20LL * 1000 * 1000;

// Constant-initialised: a logger made before this file's dynamic initialisation finds it ready.
LogStderrSink g_stderrSink;

} // namespace

LogStderrSink &LogStderrSink::shared()
{
    return g_stderrSink;
}

// Under mutex.
int LogStderrSink::descriptor()
{
    struct stat status;
    if (::fstat(STDERR_FILENO, &status) != 0)
        return -1;
    // The same device and inode mean stderr was not redirected since the last write, so the
    // earlier choices still hold.
    if (known && status.st_dev == device && status.st_ino == inode)
        return fd;
    known = true;
    device = status.st_dev;
    inode = status.st_ino;
    fd = STDERR_FILENO;
    isSocket = S_ISSOCK(status.st_mode);
    mayBlock = !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode) && !S_ISSOCK(status.st_mode);
    if (ownFd >= 0)
        ::close(ownFd);
    ownFd = -1;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        // Opening through /proc makes a new open file description; a dup() would share O_NONBLOCK
        // with descriptor 2. If this fails, descriptor 2 stays in use with mayBlock set.
        const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            ownFd = own;
            fd = own;
            mayBlock = false;
        }
    }
    return fd;
}

bool LogStderrSink::writeDropNote(int out, const char *data, qint64 size)
{
    const QByteArray note = (midLine ? QByteArray(1, '\n') : QByteArray())
        + LogLineFormat::noteLine(
                                QStringLiteral("Logger: %1 lines not written to stderr, nobody read it").arg(dropped));
    const std::atomic<qint64> alreadyPast{1};
    int error = 0;
    const qint64 written =
        LogBoundedWrite::until(out, note.constData(), note.size(), alreadyPast, false, isSocket, &error, mayBlock);
    if (written < note.size()) {
        if (written > 0)
            midLine = true;
        // The caller gives up these lines too: with 5 dropped before and 3 here, the next note
        // says 8.
        dropped += LogBoundedWrite::countLines(data, size);
        return false;
    }
    dropped = 0;
    midLine = false;
    return true;
}

void LogStderrSink::write(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const int out = descriptor();
    if (out < 0)
        return;
    const char *data = bytes.constData();
    const qint64 size = bytes.size();
    if (dropped && !writeDropNote(out, data, size))
        return;
    const std::atomic<qint64> deadline{LogBoundedWrite::monotonicNs() + kStderrWaitNs};
    int error = 0;
    const qint64 written = LogBoundedWrite::until(out, data, size, deadline, false, isSocket, &error, mayBlock);
    if (written < size) {
        // A cut line counts as lost, its line feed being in the rest: if 4 bytes of "ab\ncd\n" are
        // written, "d\n" remains, dropped grows by 1 and midLine becomes true.
        dropped += LogBoundedWrite::countLines(data + written, size - written);
        if (written > 0)
            midLine = data[written - 1] != '\n';
    } else {
        midLine = false;
    }
}

qint64 LogStderrSink::writeFrozen(const QByteArray &bytes, const std::atomic<qint64> &deadlineNs) const
{
    // Takes no mutex, since the interrupted thread may hold it and would never release it.
    int error = 0;
    return LogBoundedWrite::until(fd.load(), bytes.constData(), bytes.size(), deadlineNs, false, isSocket.load(),
                                  &error, mayBlock.load());
}
