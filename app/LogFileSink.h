#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include <QByteArray>
#include <QString>
#include <QVector>

#include "app/LogPendingBlock.h"

class QFile;

// One log file: "logs/main.log" (moved aside once a day) or a log named after the start date,
// written by the logger's flusher through a descriptor of its own, so that a fatal-signal
// handler can do the same. A file past its size is moved aside (one previous file kept); a
// write-out that fails or a file that cannot be opened is reported once to LogFailureNotifier,
// and its recovery too; a closed log is opened again now and then.
class LogFileSink
{
public:
    // The log moved aside once a day; the logger's file when none is named.
    static constexpr const char *mainLogName = "logs/main.log";

    // The bytes taken for the file, and how far they are written. The flusher's own; read by
    // the fatal-signal handler once the flusher is parked.
    struct InFlight
    {
        QVector<QByteArray> parts;
        int index = 0;
        qint64 offset = 0;
        // The lines the note at the end of parts tells of, 0 for no note.
        qint64 note = 0;

        // Reached from the fatal-signal handler too: reads only. The lines beyond one that a
        // write of part i from offset from, of which written bytes went, loses: the note, the
        // last part, counts for the lines it tells of when none of it was written.
        qint64 linesLostBesides(int i, qint64 from, qint64 written) const
        {
            return note && i == parts.size() - 1 && from + written == 0 ? note - 1 : 0;
        }
    };

    LogFileSink() = default;
    LogFileSink(const LogFileSink &) = delete;
    LogFileSink &operator=(const LogFileSink &) = delete;

    void open(const QByteArray &fileName);
    // Names the open log file; null while the log is closed.
    QFile *const &namedFile() const { return file; }
    QString path() const { return filePath; }
    bool failing() const { return writeFailing; }

    // On the flusher: the write-out's bytes in their final form, and a note of the lines
    // dropped before them.
    void take(const LogPendingBlock::Batch &batch, qint64 dropped);
    // Read by the fatal-signal handler while the flusher is parked.
    const InFlight &inFlight() const { return pending; }
    // On the flusher: the bytes taken, written until deadlineNs; checkpoint is asked between
    // two writes. Returns the descriptor written, or -1.
    int write(const std::atomic<qint64> &deadlineNs, const std::function<void()> &checkpoint);
    void rotateIfTooBig(qint64 maxSize);
    void clearTaken() { pending.parts.clear(); }
    // On the flusher, at the end: the line that tells how many lines of the last stretch
    // never reached the file, written to it; returned for stderr (empty: none).
    QByteArray writeClosingNote(qint64 linesLost);

    // The whole file, through the logger's own descriptor; false while it is closed.
    bool readAll(QByteArray &bytes);
    // Once the flusher has ended.
    void close();
    // A flusher held in the kernel by its write keeps the file and the bytes it writes (shared
    // copies, never freed): the process ends without it.
    void abandon();

    // Read by the fatal-signal handler.
    int descriptor() const { return fileDescriptor.load(); }
    bool endsMidLine() const { return fileMidLine; }

private:
    void openFile(const QByteArray &fileName);
    void openMainLog();
    void openDatedLog(const QByteArray &fileName);
    bool openForAppend(const QString &path);
    int writeInFlight(int fd, const std::atomic<qint64> &deadlineNs, const std::function<void()> &checkpoint);
    void dropRestOfInFlight(int fd);
    static qint64 linePart(const QByteArray &bytes, qint64 offset);
    void noteWriteResult(int errorNumber);
    void reopenIfClosed();

    // Guards file and the publication of the bytes taken.
    std::mutex mutex;
    QFile *file = nullptr;
    InFlight pending;
    // The file's last byte written is inside a line.
    bool fileMidLine = false;
    // The lines that closing had no time for, told by the last line written.
    qint64 closingLost = 0;
    std::atomic<int> fileDescriptor{-1};
    qint64 fileSize = 0;
    bool regularFile = true;
    // The file's path, also while it cannot be opened.
    QString filePath;
    int openError = 0;
    std::chrono::steady_clock::time_point lastOpenAttempt;
    // The last write-out to the file, or opening it, failed.
    bool writeFailing = false;
};
