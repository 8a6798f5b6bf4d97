#pragma once

#include <chrono>

#include <QByteArray>
#include <QString>
#include <QVector>

#include "app/LogLineFormat.h"

class QTextCodec;

// The lines collected for the next write-out, in the bytes the file gets and, only for a locale
// that is not UTF-8, those stderr gets (otherwise stderr gets the file's). A big body is kept as
// a piece of its own, shared, rather than copied. The blocks of earlier write-outs are kept with
// their capacity, so that a burst does not regrow the pending bytes from nothing after every
// hand-over. Used under the hand-over's mutex; the fatal-signal handler reads the pending lines
// once no thread changes them any more.
class LogPendingBlock
{
public:
    // A part of the pending lines kept as it came: a big body, or the bytes before one.
    struct Piece
    {
        QByteArray bytes;
        // A body: checked as UTF-8 when written out, then converted with codec (null: kept
        // as UTF-8).
        bool body = false;
        QTextCodec *codec = nullptr;
    };
    // One line to collect. text: the same line as utf8, when the caller has it (needed when
    // stderr is not UTF-8). body: the rest of the line, kept as a piece. tail: the rest of the
    // line, valid UTF-8.
    struct Line
    {
        int level = 0;
        const QByteArray &utf8;
        const QString *text = nullptr;
        const QByteArray *body = nullptr;
        const QByteArray *tail = nullptr;
        // The locale's codec for stderr, and whether it takes UTF-8.
        QTextCodec *stderrCodec = nullptr;
        bool stderrTakesUtf8 = true;
    };
    // What a write-out takes: the file's pieces, then its bytes; the same for stderr.
    struct Batch
    {
        QVector<Piece> filePieces;
        QByteArray fileBytes;
        QVector<Piece> stderrPieces;
        QByteArray stderrBytes;
        // stderr gets the file's bytes.
        bool mirrored = true;
    };

    // A piece as it is written: a body checked as UTF-8 and converted for its stream.
    static QByteArray pieceBytes(const Piece &piece);
    // The bytes a line is counted as against the bound of the pending bytes.
    static qint64 boundedSize(const Line &line);

    bool isEmpty() const;
    qint64 bytes() const;
    // The line ends waiting for the file.
    qint64 lines() const;
    // When the first of the pending lines came.
    std::chrono::steady_clock::time_point since() const { return pendingSince; }

    void append(const Line &line, qint64 msecsSinceEpoch);
    // The stamp of the last line.
    QByteArray lastStamp() const { return format.lastStamp(); }
    // Takes the pending lines for a write-out; the spare blocks take their place.
    void take(Batch &batch);
    // The emptied blocks of a write-out, kept for the next ones unless a burst made them big.
    void keepBlocks(Batch &batch);

    // Lines dropped since the last line that told of it; read by the fatal-signal handler too.
    qint64 droppedLines = 0;

    // Read by the fatal-signal handler.
    const QVector<Piece> &filePieces() const { return pendingPieces; }
    const QByteArray &fileBytes() const { return pendingFile; }
    const QVector<Piece> &stderrPieces() const { return stderrMirrorsFile ? pendingPieces : pendingStderrPieces; }
    const QByteArray &stderrBytes() const { return stderrMirrorsFile ? pendingFile : pendingStderr; }
    const LogLineFormat &lineFormat() const { return format; }

private:
    void appendStderr(int lineStart, int prefixSize, const Line &line, bool lineEnds);
    void appendBody(int lineStart, int prefixSize, const Line &line);
    void prepareForNextLine();
    static void keepBlock(QByteArray &written, QByteArray &pending, QByteArray &spare);

    LogLineFormat format;
    QVector<Piece> pendingPieces;
    QByteArray pendingFile;
    QVector<Piece> pendingStderrPieces;
    QByteArray pendingStderr;
    qint64 pendingPieceBytes = 0;
    // Only the flusher touches them.
    QByteArray spareFile;
    QByteArray spareStderr;
    bool stderrMirrorsFile = true;
    // How far pendingFile's block has been fetched ahead for writing.
    const char *prefetchedBlock = nullptr;
    int prefetchedEnd = 0;
    std::chrono::steady_clock::time_point pendingSince;
};
