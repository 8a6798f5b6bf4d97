#pragma once

#include <atomic>

#include <QtGlobal>

class LogFileSink;
class LogPendingBlock;
class LogHandOver;

// What a fatal signal writes: its handler freezes every open log (no thread changes its pending
// lines any more and its flusher stops between two writes), writes what is left within a bounded
// time, ends with a line telling of the lines it had no time for, and lets the signal end the
// process. A SIGTERM or SIGINT that comes while its thread is changing a log's lines waits until
// the thread has left them. Everything the handler reaches is async-signal-safe.
class LogFatalSignalWriter
{
public:
    // The parts of one open log the handler reads.
    struct Log
    {
        const LogHandOver *handOver = nullptr;
        const LogFileSink *file = nullptr;
    };

    static void installHandlers();
    // The handler.
    static void writePending(int signalNumber);
    // An open log, written by the handler until forgotten (at most four at once).
    static void watch(const Log *log);
    static void forget(const Log *log);

    // Async-signal-safe: a fatal signal is being handled; from then on no thread changes the
    // pending lines and the flushers stop where they are.
    static bool crashing();
    // Around each change of a log's pending lines by this thread.
    static void enteringBuffers(const LogHandOver *owner);
    static void leftBuffers();

private:
    static bool deferOrHold(int signalNumber);
    static void freeze(const Log &log, qint64 start);
    static void writeFrozen(const Log &log, bool pendingSafe, qint64 deadlineNs);
    static void writeFrozenStderr(const LogPendingBlock &block, const std::atomic<qint64> &deadlineNs);
};
