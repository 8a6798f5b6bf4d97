#include "app/LogHandOver.h"

#include <csignal>

#include <pthread.h>
#include <unistd.h>

#include "app/LogBoundedWrite.h"
#include "app/LogFatalSignalWriter.h"
#include "app/Logger.h"

namespace {

// Lines wait at most this long for the flusher. The GUI thread's lines of a busy stretch are
// written at the end of the first pass this long after the first of them, a few passes in
// one write instead of two writes a pass.
const std::chrono::milliseconds kLineDelay(10);
// The GUI thread's lines of a busy stretch wait no longer once their bytes reach this.
const int kPassBatch = 256 * 1024;
// A writer whose lines go at once waits this long for the flusher to write them.
const std::chrono::milliseconds kWrittenWait(200);
// Closing writes for this long at most; a line cut then gets a little more time to end.
const qint64 kClosingNs = 2000LL * 1000 * 1000;

// The wall clock in milliseconds, as the framework reads it, without its conversions: each
// line asks for it.
qint64 wallClockMs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / (1000 * 1000);
}

// The hand-over whose flusher runs on this thread.
thread_local const LogHandOver *t_flusherOf = nullptr;

// A logger's flusher did not end in time when the logger closed.
std::atomic<bool> g_flusherLeftBehind{false};

} // namespace

LogHandOver::LogHandOver(std::function<void(LogPendingBlock::Batch &, qint64)> writeOut,
                         std::function<void(qint64)> closingNote)
    : writeBatch(std::move(writeOut))
    , writeClosingNote(std::move(closingNote))
{
}

bool LogHandOver::onFlusherThread() const
{
    return t_flusherOf == this;
}

quint64 LogHandOver::append(const LogPendingBlock::Line &line, bool later, qint64 maxPendingBytes, QByteArray *stamp)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closed || !enterBuffers())
        return 0;
    if (dropsLine(line, maxPendingBytes)) {
        ++block.droppedLines;
        leaveBuffers();
        return 0;
    }
    block.append(line, wallClockMs());
    if (stamp)
        *stamp = block.lastStamp();
    const quint64 number = ++appendedLines;
    leaveBuffers();
    if (!later)
        handedOver = true;
    if (!flusher.joinable())
        startFlusher();
    else if (flusherWaiting || !later)
        flusherWake.notify_one();
    return number;
}

// Under mutex: while the flusher is busy with a slow output the lines waiting for it are bounded.
bool LogHandOver::dropsLine(const LogPendingBlock::Line &line, qint64 maxPendingBytes)
{
    const qint64 lineBytes = LogPendingBlock::boundedSize(line);
    const qint64 waiting = block.bytes();
    return state == Writing && waiting + lineBytes > maxPendingBytes
        && (line.level < Logger::Warning || waiting + lineBytes > 4 * maxPendingBytes);
}

// Under mutex. False once a fatal signal is being handled: the buffers are left as they are.
bool LogHandOver::enterBuffers()
{
    LogFatalSignalWriter::enteringBuffers(this);
    buffersBusy.fetch_add(1);
    if (LogFatalSignalWriter::crashing()) {
        leaveBuffers();
        return false;
    }
    return true;
}

void LogHandOver::leaveBuffers()
{
    buffersBusy.fetch_sub(1);
    LogFatalSignalWriter::leftBuffers();
}

void LogHandOver::endOfPass()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (block.isEmpty() || handedOver)
        return;
    if (block.bytes() < kPassBatch && std::chrono::steady_clock::now() - block.since() < kLineDelay)
        return;
    handToFlusher();
}

// Under mutex.
void LogHandOver::handToFlusher()
{
    handedOver = true;
    if (!flusher.joinable())
        startFlusher();
    else
        flusherWake.notify_one();
}

void LogHandOver::flush()
{
    quint64 line;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (block.isEmpty())
            return;
        line = appendedLines;
        handToFlusher();
    }
    waitWritten(line);
}

// A stuck output costs the writers that moment once, not with each line.
void LogHandOver::waitWritten(quint64 line)
{
    if (onFlusherThread())
        return;
    std::unique_lock<std::mutex> lock(mutex);
    if (outputSlow)
        return;
    if (!writtenOut.wait_for(lock, kWrittenWait, [&] { return writtenLines >= line || stopping; }))
        outputSlow = true;
}

void LogHandOver::beginClosing()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        handedOver = true;
        closingDeadlineNs = LogBoundedWrite::monotonicNs() + kClosingNs;
    }
    flusherWake.notify_all();
}

// The flusher gets the closing time and a line end's grace twice (the cut line and the note of
// the lines dropped); one that is still inside a write then (a frozen disk, a network mount
// gone) is left behind, so that the end of the process never waits for the log's disk.
bool LogHandOver::stop()
{
    if (!flusher.joinable())
        return true;
    // After one flusher was left behind another log (most likely on the same disk) gets a moment only.
    const auto bound = g_flusherLeftBehind
        ? std::chrono::nanoseconds(LogBoundedWrite::lineEndGraceNs)
        : std::chrono::nanoseconds(kClosingNs + 2 * LogBoundedWrite::lineEndGraceNs) + std::chrono::milliseconds(500);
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
    return false;
}

void LogHandOver::close()
{
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
}

void LogHandOver::startFlusher()
{
    flusher = std::thread([this] { flusherLoop(); });
}

void LogHandOver::flusherLoop()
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
    while (waitForLines(lock)) {
        lock.unlock();
        writeOut();
        lock.lock();
    }
    const qint64 lost = block.droppedLines + block.lines();
    block.droppedLines = 0;
    lock.unlock();
    writeClosingNote(lost);
    lock.lock();
    flusherFinished = true;
    writtenOut.notify_all();
}

// Under mutex: true once there are lines to write out now, false once closing is over.
bool LogHandOver::waitForLines(std::unique_lock<std::mutex> &lock)
{
    for (;;) {
        if (stopping && (block.isEmpty() || LogBoundedWrite::monotonicNs() >= closingDeadlineNs))
            return false;
        if (block.isEmpty()) {
            flusherWaiting = true;
            flusherWake.wait(lock);
            flusherWaiting = false;
            continue;
        }
        const auto due = block.since() + kLineDelay;
        if (!handedOver && !stopping && std::chrono::steady_clock::now() < due) {
            flusherWake.wait_until(lock, due);
            continue;
        }
        return true;
    }
}

// A fatal signal meanwhile finds the flusher stopped between two writes.
void LogHandOver::writeOut()
{
    LogPendingBlock::Batch batch;
    quint64 lines = 0;
    qint64 dropped = 0;
    if (!takeBatch(batch, &lines, &dropped))
        return;
    writeBatch(batch, dropped);
    state = Idle;
    finishBatch(batch, lines);
}

bool LogHandOver::takeBatch(LogPendingBlock::Batch &batch, quint64 *lines, qint64 *dropped)
{
    std::unique_lock<std::mutex> lock(mutex);
    handedOver = false;
    if (block.isEmpty())
        return false;
    if (!enterBuffers()) {
        lock.unlock();
        park();
    }
    state = Writing;
    block.take(batch);
    *lines = appendedLines;
    // Lines dropped while the last write-out ran came after those taken now.
    *dropped = block.droppedLines;
    block.droppedLines = 0;
    leaveBuffers();
    return true;
}

void LogHandOver::finishBatch(LogPendingBlock::Batch &batch, quint64 lines)
{
    std::lock_guard<std::mutex> lock(mutex);
    writtenLines = lines;
    if (block.isEmpty())
        outputSlow = false;
    writtenOut.notify_all();
    if (!enterBuffers())
        return;
    // The buffers' blocks serve the next pass, unless a burst made them big.
    block.keepBlocks(batch);
    leaveBuffers();
}

void LogHandOver::checkpoint()
{
    if (LogFatalSignalWriter::crashing())
        park();
}

void LogHandOver::park()
{
    state = Parked;
    for (;;)
        ::pause();
}
