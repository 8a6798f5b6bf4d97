/*
 * Pushes bytes into a descriptor by partial writes and short waits. until() is the core: it calls
 * pollBlocking() before each write if the descriptor may block, or waitForRoom() after a write
 * that found no room. wholeLines() builds on it, adding time to finish a cut line and a count of
 * the lost ones. The deadline is an atomic reread at each wait, and a wait lasts 50 ms at most, so
 * a deadline moved by another thread is soon noticed.
 */
#include "app/LogBoundedWrite.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/LogFatalSignalWriter.h"

qint64 LogBoundedWrite::monotonicNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 * 1000 * 1000 + now.tv_nsec;
}

// A descriptor that blocks: *ready once it has room. False when the deadline has passed or a
// crash stops the wait.
bool LogBoundedWrite::pollBlocking(int fd, const std::atomic<qint64> &deadlineNs, bool stopOnCrash, int *error,
                                   bool *ready)
{
    struct pollfd out = {fd, POLLOUT, 0};
    const qint64 deadline = deadlineNs.load();
    // Without a deadline, 50 ms stands in for the time left. The wait is rounded up so that the
    // last fraction does not become a busy poll: 12.3 ms left polls for 13 ms.
    const qint64 left = deadline ? deadline - monotonicNs() : 50LL * 1000 * 1000;
    *ready = left > 0 && ::poll(&out, 1, int(qMin<qint64>(50, left / 1000000 + 1))) > 0;
    if (*ready)
        return true;
    if (deadline && deadline - monotonicNs() <= 0) {
        *error = ETIMEDOUT;
        return false;
    }
    if (stopOnCrash && LogFatalSignalWriter::crashing()) {
        *error = ECANCELED;
        return false;
    }
    // *ready is still false here, so until() comes back for another wait.
    return true;
}

bool LogBoundedWrite::waitForRoom(int fd, const std::atomic<qint64> &deadlineNs, bool stopOnCrash, int *error)
{
    if (stopOnCrash && LogFatalSignalWriter::crashing()) {
        *error = ECANCELED;
        return false;
    }
    int waitMs = 50;
    const qint64 deadline = deadlineNs.load();
    if (deadline) {
        const qint64 left = deadline - monotonicNs();
        if (left <= 0) {
            *error = ETIMEDOUT;
            return false;
        }
        waitMs = int(qMin<qint64>(waitMs, left / 1000000 + 1));
    }
    struct pollfd out = {fd, POLLOUT, 0};
    ::poll(&out, 1, waitMs);
    // The result of poll() is not needed: until() tries the write again, and that shows whether
    // there is room.
    return true;
}

qint64 LogBoundedWrite::until(int fd, const char *data, qint64 size, const std::atomic<qint64> &deadlineNs,
                              bool stopOnCrash, bool socket, int *error, bool mayBlock)
{
    qint64 done = 0;
    *error = 0;
    while (done < size) {
        qint64 part = size - done;
        if (mayBlock) {
            // A descriptor that blocks: written only once it has room, no more than it surely has.
            bool ready = false;
            if (!pollBlocking(fd, deadlineNs, stopOnCrash, error, &ready))
                return done;
            if (!ready)
                continue;
            // A pipe reported writable has room for PIPE_BUF bytes; a larger write could block.
            // With PIPE_BUF at 4096, 10000 bytes go as 4096, 4096 and 1808.
            part = qMin<qint64>(part, PIPE_BUF);
        }
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the
        // process.
        const ssize_t written = socket ? ::send(fd, data + done, size_t(part), MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : ::write(fd, data + done, size_t(part));
        if (written > 0) {
            done += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitForRoom(fd, deadlineNs, stopOnCrash, error))
                return done;
            continue;
        }
        *error = written < 0 ? errno : EIO;
        return done;
    }
    return done;
}

qint64 LogBoundedWrite::countLines(const char *data, qint64 size)
{
    qint64 lines = 0;
    for (qint64 i = 0; i < size; ++i)
        lines += data[i] == '\n';
    return lines;
}

qint64 LogBoundedWrite::wholeLines(int fd, const char *data, qint64 size, const std::atomic<qint64> &deadlineNs,
                                   bool stopOnCrash, bool socket, int *error, bool mayBlock, bool &midLine,
                                   qint64 *linesLost)
{
    qint64 done = until(fd, data, size, deadlineNs, stopOnCrash, socket, error, mayBlock);
    // If nothing was written, midLine keeps its value from the buffer before.
    if (done > 0)
        midLine = data[done - 1] != '\n';
    // For "ab\ncd\nef\n" cut after 4 bytes, end is 6: the grace time goes to "d\n" alone, and
    // "ef\n" counts as one line lost. graceError is kept apart so that the caller still sees
    // ETIMEDOUT.
    if (done < size && *error == ETIMEDOUT && midLine) {
        const void *lineEnd = std::memchr(data + done, '\n', size_t(size - done));
        const qint64 end = lineEnd ? static_cast<const char *>(lineEnd) - data + 1 : size;
        const std::atomic<qint64> grace{monotonicNs() + lineEndGraceNs};
        int graceError = 0;
        const qint64 more = until(fd, data + done, end - done, grace, stopOnCrash, socket, &graceError, mayBlock);
        done += more;
        if (more > 0)
            midLine = data[done - 1] != '\n';
    }
    if (linesLost)
        *linesLost += countLines(data + done, size - done);
    return done;
}

int LogBoundedWrite::formatNumber(qint64 number, char *out)
{
    char reversed[24];
    int count = 0;
    // The do-while gives 0 its digit. 407 is collected as 7, 0, 4 and then reversed; no terminator
    // is written.
    do {
        reversed[count++] = char('0' + number % 10);
        number /= 10;
    } while (number > 0 && count < int(sizeof reversed));
    for (int i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    return count;
}
