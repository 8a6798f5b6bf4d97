#include "app/LogFatalSignalWriter.h"

#include <csignal>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "app/LogBoundedWrite.h"
#include "app/LogFileSink.h"
#include "app/LogHandOver.h"
#include "app/LogStderrSink.h"

namespace {

// The handler waits this long for the other threads to leave the buffers and for the flusher
// to stop, then writes for this long at most.
const qint64 kFreezeWaitNs = 300LL * 1000 * 1000;
const qint64 kCrashFileNs = 2000LL * 1000 * 1000;
const qint64 kCrashStderrNs = 200LL * 1000 * 1000;

const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT};

// All of the handler's own, reached without a lock. Every open log.
std::atomic<const LogFatalSignalWriter::Log *> g_openLogs[4];
// Set by the handler: from then on no thread changes the pending buffers and the flusher stops
// where it is, so that the handler can write what is there.
std::atomic<bool> g_crashing{false};
// The one thread that writes on a fatal signal.
std::atomic<bool> g_crashWriting{false};
struct sigaction g_previousActions[NSIG];

// The hand-over whose pending buffers the current thread is changing.
thread_local const LogHandOver *t_handOverInBuffers = nullptr;
// A SIGTERM or SIGINT that came while this thread was changing the buffers: raised again once
// it has left them.
thread_local volatile sig_atomic_t t_deferredSignal = 0;
thread_local bool t_inFatalSignal = false;

// The file of a frozen log, written in order. Once a write is cut by its deadline nothing after
// it is written, so that the lines lost are the last ones, never a stretch in the middle (the
// output may have room again for a moment).
struct FrozenFile
{
    int fd;
    const std::atomic<qint64> &deadlineNs;
    bool midLine;
    qint64 lost = 0;
    bool cut = false;

    qint64 write(const char *data, qint64 size)
    {
        if (cut) {
            lost += LogBoundedWrite::countLines(data, size);
            return 0;
        }
        int error = 0;
        const qint64 written =
            LogBoundedWrite::wholeLines(fd, data, size, deadlineNs, false, false, &error, false, midLine, &lost);
        cut = written < size;
        return written;
    }

    // What the parked flusher had left.
    void writeInFlight(const LogFileSink::InFlight &inFlight)
    {
        for (int i = inFlight.index; i < inFlight.parts.size(); ++i) {
            const QByteArray &bytes = inFlight.parts.at(i);
            const qint64 from = i == inFlight.index ? inFlight.offset : 0;
            const qint64 written = write(bytes.constData() + from, bytes.size() - from);
            lost += inFlight.linesLostBesides(i, from, written);
        }
    }

    // The note of the lines that did not reach the file, with the time of the last line collected.
    void writeDropNote(const LogLineFormat &format)
    {
        char note[LogLineFormat::noteCapacity];
        const int size = format.frozenDropNote(note, lost, midLine);
        const std::atomic<qint64> grace{LogBoundedWrite::monotonicNs() + LogBoundedWrite::lineEndGraceNs};
        int error = 0;
        LogBoundedWrite::until(fd, note, size, grace, false, false, &error);
    }
};

} // namespace

bool LogFatalSignalWriter::crashing()
{
    return g_crashing;
}

void LogFatalSignalWriter::enteringBuffers(const LogHandOver *owner)
{
    t_handOverInBuffers = owner;
}

void LogFatalSignalWriter::leftBuffers()
{
    t_handOverInBuffers = nullptr;
    if (const int deferred = t_deferredSignal) {
        t_deferredSignal = 0;
        raise(deferred);
    }
}

void LogFatalSignalWriter::watch(const Log *log)
{
    for (auto &slot : g_openLogs) {
        const Log *expected = nullptr;
        if (slot.compare_exchange_strong(expected, log))
            return;
    }
}

void LogFatalSignalWriter::forget(const Log *log)
{
    for (auto &slot : g_openLogs) {
        const Log *expected = log;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

void LogFatalSignalWriter::installHandlers()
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
        action.sa_handler = &LogFatalSignalWriter::writePending;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_NODEFER;
        sigaction(signalNumber, &action, &g_previousActions[signalNumber]);
    }
}

// True when this thread does not write: it raises a signal to end again once it has left the
// buffers it was changing, another thread writes, or the handler itself faulted.
bool LogFatalSignalWriter::deferOrHold(int signalNumber)
{
    const bool toEnd = signalNumber == SIGTERM || signalNumber == SIGINT || signalNumber == SIGHUP;
    if (toEnd && t_handOverInBuffers) {
        // Meanwhile nobody else enters.
        g_crashing = true;
        t_deferredSignal = signalNumber;
        return true;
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
        return true;
    }
    return false;
}

// No lock, no allocation. The buffers are frozen first, then what is left is written and the
// signal's earlier disposition (the default one: end the process) takes over.
void LogFatalSignalWriter::writePending(int signalNumber)
{
    if (deferOrHold(signalNumber))
        return;
    t_inFatalSignal = true;
    g_crashing = true;
    const qint64 start = LogBoundedWrite::monotonicNs();
    for (auto &slot : g_openLogs) {
        if (const Log *log = slot.load())
            freeze(*log, start);
    }
    sigaction(signalNumber, &g_previousActions[signalNumber], nullptr);
    raise(signalNumber);
}

// Waits a moment for the other threads to leave the log's buffers and for its flusher to stop,
// then writes it.
void LogFatalSignalWriter::freeze(const Log &log, qint64 start)
{
    // This thread's own change (a fault in the middle of one) may have left the buffers torn.
    const int own = t_handOverInBuffers == log.handOver ? 1 : 0;
    const struct timespec millisecond = {0, 1000000};
    while (log.handOver->buffersInUse() > own && LogBoundedWrite::monotonicNs() - start < kFreezeWaitNs)
        nanosleep(&millisecond, nullptr);
    while (log.handOver->writerState() == LogHandOver::Writing && !log.handOver->onFlusherThread()
           && LogBoundedWrite::monotonicNs() - start < kFreezeWaitNs)
        nanosleep(&millisecond, nullptr);
    writeFrozen(log, !own && log.handOver->buffersInUse() == 0, start + kCrashFileNs);
}

// What the parked flusher had left, then the pending lines. Pieces go as they came: a body with
// invalid bytes keeps them.
void LogFatalSignalWriter::writeFrozen(const Log &log, bool pendingSafe, qint64 deadlineNs)
{
    const std::atomic<qint64> fileDeadline{deadlineNs};
    const std::atomic<qint64> stderrDeadline{LogBoundedWrite::monotonicNs() + kCrashStderrNs};
    // A flusher still inside its write is held by the file's disk (frozen, or a mount gone):
    // a write from here would hold the handler too, and the end of the process with it.
    const bool flusherStopped = log.handOver->writerState() != LogHandOver::Writing || log.handOver->onFlusherThread();
    FrozenFile file{flusherStopped ? log.file->descriptor() : -1, fileDeadline,
                    flusherStopped && log.file->endsMidLine()};
    if (file.fd >= 0 && log.handOver->writerState() == LogHandOver::Parked)
        file.writeInFlight(log.file->inFlight());
    if (!pendingSafe)
        return;
    const LogPendingBlock &block = log.handOver->frozenBlock();
    if (file.fd >= 0) {
        for (const LogPendingBlock::Piece &piece : block.filePieces())
            file.write(piece.bytes.constData(), piece.bytes.size());
        file.write(block.fileBytes().constData(), block.fileBytes().size());
        file.lost += block.droppedLines;
        if (file.lost > 0)
            file.writeDropNote(block.lineFormat());
    }
    writeFrozenStderr(block, stderrDeadline);
}

void LogFatalSignalWriter::writeFrozenStderr(const LogPendingBlock &block, const std::atomic<qint64> &deadlineNs)
{
    const LogStderrSink &stderrSink = LogStderrSink::shared();
    for (const LogPendingBlock::Piece &piece : block.stderrPieces()) {
        if (stderrSink.writeFrozen(piece.bytes, deadlineNs) < piece.bytes.size())
            return;
    }
    stderrSink.writeFrozen(block.stderrBytes(), deadlineNs);
}
