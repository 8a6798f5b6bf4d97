#pragma once

#include <atomic>

#include <QtGlobal>

// Writes to a descriptor within a deadline, with no lock and no allocation: the flushers and
// the fatal-signal handler write the same way. Every function here is async-signal-safe.
class LogBoundedWrite
{
public:
    // A line cut by its deadline gets this much more time to end.
    static constexpr qint64 lineEndGraceNs = 300LL * 1000 * 1000;

    static qint64 monotonicNs();
    // Writes until all is written, a write fails or deadlineNs (0: none) has passed, waiting
    // while a descriptor that does not block takes nothing; with stopOnCrash it stops waiting
    // once a fatal signal is being handled. Returns the bytes written; *error is 0, the write's
    // errno, ETIMEDOUT or ECANCELED.
    static qint64 until(int fd, const char *data, qint64 size, const std::atomic<qint64> &deadlineNs, bool stopOnCrash,
                        bool socket, int *error, bool mayBlock = false);
    // As until(); a line cut by the deadline gets lineEndGraceNs more to end, so that an output
    // that takes anything at all is left with whole lines. midLine tells whether the output so
    // far ends inside a line (a line goes on from one buffer into the next), and is kept up to
    // date. The line ends not written are added to *linesLost.
    static qint64 wholeLines(int fd, const char *data, qint64 size, const std::atomic<qint64> &deadlineNs,
                             bool stopOnCrash, bool socket, int *error, bool mayBlock, bool &midLine,
                             qint64 *linesLost);
    // The line ends among the bytes.
    static qint64 countLines(const char *data, qint64 size);
    // The decimal digits of a number that is not negative; returns their count.
    static int formatNumber(qint64 number, char *out);

private:
    // Waits for room in a descriptor that does not block; false with *error set when the
    // waiting is over.
    static bool waitForRoom(int fd, const std::atomic<qint64> &deadlineNs, bool stopOnCrash, int *error);
    // Waits until a descriptor that blocks has room; false with *error set to give up.
    static bool pollBlocking(int fd, const std::atomic<qint64> &deadlineNs, bool stopOnCrash, int *error, bool *ready);
};
