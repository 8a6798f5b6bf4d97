#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QString>

#include "app/LogPendingBlock.h"

// The hand-over of the pending block between the threads that write lines and the logger's
// flusher thread, which writes them out: at once when handed over, else once the first of them
// has waited 10 ms. A writer whose lines go at once waits a moment for them to be written;
// a wait that runs out makes no writer wait again until the flusher has caught up. While the
// flusher is busy with a slow output the pending lines are bounded: past the bound only WARNING
// and above are kept (up to four times the bound), and the lines dropped are counted.
class LogHandOver
{
public:
    // The flusher's state, for the fatal-signal handler.
    enum WriterState { Idle, Writing, Parked };
    // writeOut writes a batch taken from the block, with the count of lines dropped before it;
    // closingNote tells of the lines closing had no time for.
    LogHandOver(std::function<void(LogPendingBlock::Batch &, qint64)> writeOut,
                std::function<void(qint64)> closingNote);
    LogHandOver(const LogHandOver &) = delete;
    LogHandOver &operator=(const LogHandOver &) = delete;

    // Collects the line; later: it may wait for the end of the pass or for the flusher. Returns
    // its number, 0 when it was dropped or the log is closed; *stamp gets its time stamp.
    quint64 append(const LogPendingBlock::Line &line, bool later, qint64 maxPendingBytes, QByteArray *stamp);
    // The GUI thread's pass has ended: the lines of a busy stretch, or those that have waited
    // long enough, are handed to the flusher.
    void endOfPass();
    // Hands every line collected so far to the flusher and waits for them.
    void flush();
    // The lines up to the given one are written out, or a moment has passed.
    void waitWritten(quint64 line);

    // Closing: the flusher writes what it can until the closing time; then stop() waits for it,
    // or leaves it behind (false) in a write that does not end.
    void beginClosing();
    bool stop();
    void close();

    // On the flusher: stops here for good once a fatal signal is being handled.
    void checkpoint();
    // Set when closing: the write-out gives up at this steady-clock time (ns), 0 for never.
    const std::atomic<qint64> &closingDeadline() const { return closingDeadlineNs; }

    // Read by the fatal-signal handler, which takes no lock.
    const LogPendingBlock &frozenBlock() const { return block; }
    int buffersInUse() const { return buffersBusy.load(); }
    int writerState() const { return state.load(); }
    bool onFlusherThread() const;

private:
    bool enterBuffers();
    void leaveBuffers();
    bool dropsLine(const LogPendingBlock::Line &line, qint64 maxPendingBytes);
    void handToFlusher();
    void startFlusher();
    void flusherLoop();
    bool waitForLines(std::unique_lock<std::mutex> &lock);
    void writeOut();
    bool takeBatch(LogPendingBlock::Batch &batch, quint64 *lines, qint64 *dropped);
    void finishBatch(LogPendingBlock::Batch &batch, quint64 lines);
    [[noreturn]] void park();

    const std::function<void(LogPendingBlock::Batch &, qint64)> writeBatch;
    const std::function<void(qint64)> writeClosingNote;

    // Guards everything below up to the atomics, and the line order.
    std::mutex mutex;
    std::condition_variable flusherWake;
    // Told each time a write-out has ended.
    std::condition_variable writtenOut;
    std::thread flusher;
    LogPendingBlock block;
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
    // The flusher has written its last line.
    bool flusherFinished = false;

    // Threads changing the pending block: the fatal-signal handler waits for none to be left.
    std::atomic<int> buffersBusy{0};
    std::atomic<int> state{Idle};
    std::atomic<qint64> closingDeadlineNs{0};
};
