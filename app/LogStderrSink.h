#pragma once

#include <atomic>
#include <mutex>

#include <sys/types.h>

#include <QByteArray>
#include <QtGlobal>

// stderr, shared by every logger and written by their flushers one write at a time. A pipe or a
// terminal gets a descriptor of its own that does not block: making stderr's own one
// non-blocking would change it for the shell that shares it. What stderr does not take soon is
// dropped; once it takes lines again, a line first tells how many were lost.
class LogStderrSink
{
public:
    // A plain global's reference: the fatal-signal handler reaches it too.
    static LogStderrSink &shared();

    // Whole lines, from a flusher.
    void write(const QByteArray &bytes);
    // Async-signal-safe, for the fatal-signal handler: the bytes until the deadline, on the
    // descriptor last used. Returns the bytes written.
    qint64 writeFrozen(const QByteArray &bytes, const std::atomic<qint64> &deadlineNs) const;

    constexpr LogStderrSink() = default;
    LogStderrSink(const LogStderrSink &) = delete;
    LogStderrSink &operator=(const LogStderrSink &) = delete;

private:
    int descriptor();
    // Under mutex: the note of the lines dropped before; false when it did not fit.
    bool writeDropNote(int fd, const char *data, qint64 size);

    std::mutex mutex;
    // Read by the fatal-signal handler.
    std::atomic<int> fd{2};
    std::atomic<bool> isSocket{false};
    // A descriptor that may block (no descriptor of its own could be opened), or not known yet.
    std::atomic<bool> mayBlock{true};
    // The rest under mutex.
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    int ownFd = -1;
    qint64 dropped = 0;
    bool midLine = false;
};
