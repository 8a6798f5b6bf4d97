#include "app/LogPendingBlock.h"

#include <algorithm>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <QTextCodec>

#include "app/LogBoundedWrite.h"

namespace {

// A write-out buffer bigger than this is given back rather than kept for the next pass.
const int kKeptBufferCapacity = 1 << 20;
// About the lines of one event.
const int kPrefetchedBytes = 2048;

// The flusher has read the block's lines on its own processor: a plain prefetch brings them
// back shared, and the first store into each still waits to take it over. PREFETCHW asks for
// them to write, where the processor has it.
#if defined(__x86_64__)
bool canPrefetchForWriting()
{
    static const bool can = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_PRFCHW);
    }();
    return can;
}
#endif

void prefetchForWriting(const char *from, const char *to)
{
#if defined(__x86_64__)
    if (canPrefetchForWriting()) {
        for (; from < to; from += 64)
            asm volatile("prefetchw %0" : : "m"(*from));
        return;
    }
#endif
    for (; from < to; from += 64)
        __builtin_prefetch(from, 1);
}

} // namespace

QByteArray LogPendingBlock::pieceBytes(const Piece &piece)
{
    if (!piece.body)
        return piece.bytes;
    const QByteArray utf8 = LogLineFormat::validUtf8(piece.bytes);
    if (!piece.codec)
        return utf8;
    return piece.codec->fromUnicode(QString::fromUtf8(QByteArray(1, '\n') + utf8).mid(1));
}

qint64 LogPendingBlock::boundedSize(const Line &line)
{
    return 40 + line.utf8.size() + (line.body ? line.body->size() : 0) + (line.tail ? line.tail->size() : 0);
}

bool LogPendingBlock::isEmpty() const
{
    return pendingFile.isEmpty() && pendingStderr.isEmpty() && pendingPieces.isEmpty() && pendingStderrPieces.isEmpty();
}

qint64 LogPendingBlock::bytes() const
{
    return pendingFile.size() + pendingPieceBytes + (stderrMirrorsFile ? 0 : pendingStderr.size());
}

qint64 LogPendingBlock::lines() const
{
    qint64 lines = LogBoundedWrite::countLines(pendingFile.constData(), pendingFile.size());
    for (const Piece &piece : pendingPieces)
        lines += LogBoundedWrite::countLines(piece.bytes.constData(), piece.bytes.size());
    return lines;
}

void LogPendingBlock::append(const Line &line, qint64 msecsSinceEpoch)
{
    if (isEmpty())
        pendingSince = std::chrono::steady_clock::now();
    if (!line.stderrTakesUtf8 && stderrMirrorsFile) {
        // From here on stderr needs its own bytes: the lines so far go as they are.
        pendingStderr = pendingFile;
        pendingStderrPieces = pendingPieces;
        stderrMirrorsFile = false;
    }
    const int lineStart = pendingFile.size();
    format.appendStamp(pendingFile, msecsSinceEpoch);
    pendingFile += LogLineFormat::levelTag(line.level);
    const int prefixSize = pendingFile.size() - lineStart;
    pendingFile += line.utf8;
    if (line.tail)
        pendingFile += *line.tail;
    if (line.body) {
        appendBody(lineStart, prefixSize, line);
    } else {
        pendingFile += '\n';
        if (!stderrMirrorsFile)
            appendStderr(lineStart, prefixSize, line, true);
    }
    prepareForNextLine();
}

// The line goes on in a piece of its own; the next bytes after it.
void LogPendingBlock::appendBody(int lineStart, int prefixSize, const Line &line)
{
    if (!stderrMirrorsFile) {
        appendStderr(lineStart, prefixSize, line, false);
        pendingStderrPieces.append(Piece{pendingStderr, false, nullptr});
        pendingStderrPieces.append(Piece{*line.body, true, line.stderrTakesUtf8 ? nullptr : line.stderrCodec});
        pendingStderr = QByteArray(1, '\n');
    }
    pendingPieces.append(Piece{pendingFile, false, nullptr});
    pendingPieces.append(Piece{*line.body, true, nullptr});
    pendingPieceBytes += pendingFile.size() + line.body->size();
    pendingFile = QByteArray(1, '\n');
}

// stderr's bytes of the line that starts at lineStart in pendingFile, with prefixSize bytes of
// time stamp and tag.
void LogPendingBlock::appendStderr(int lineStart, int prefixSize, const Line &line, bool lineEnds)
{
    if (line.stderrTakesUtf8) {
        pendingStderr.append(pendingFile.constData() + lineStart, pendingFile.size() - lineStart);
        return;
    }
    QString text = QString::fromLatin1(pendingFile.constData() + lineStart, prefixSize) + *line.text;
    if (lineEnds)
        text += QLatin1Char('\n');
    pendingStderr += line.stderrCodec->fromUnicode(text);
}

// The pending block's next bytes were last written out by the flusher, so their memory is in
// its processor's cache: asked for now, they are this one's by the next line, and the unlock
// after that line does not wait for them.
void LogPendingBlock::prepareForNextLine()
{
    const char *block = pendingFile.constData();
    if (block != prefetchedBlock) {
        prefetchedBlock = block;
        prefetchedEnd = 0;
    }
    // Only what the window ahead has newly reached: the rest was asked for by earlier lines.
    const int from = std::max(prefetchedEnd, pendingFile.size());
    const int to = std::min(pendingFile.capacity(), pendingFile.size() + kPrefetchedBytes);
    prefetchForWriting(block + from, block + to);
    prefetchedEnd = std::max(prefetchedEnd, to);
}

void LogPendingBlock::take(Batch &batch)
{
    batch.filePieces.swap(pendingPieces);
    batch.fileBytes.swap(pendingFile);
    pendingFile.swap(spareFile);
    batch.stderrPieces.swap(pendingStderrPieces);
    batch.stderrBytes.swap(pendingStderr);
    pendingStderr.swap(spareStderr);
    pendingPieceBytes = 0;
    batch.mirrored = stderrMirrorsFile;
    stderrMirrorsFile = true;
}

void LogPendingBlock::keepBlocks(Batch &batch)
{
    keepBlock(batch.fileBytes, pendingFile, spareFile);
    keepBlock(batch.stderrBytes, pendingStderr, spareStderr);
}

// An emptied written block goes back to pending when that is still empty, else it waits as the
// spare for the next write-out.
void LogPendingBlock::keepBlock(QByteArray &written, QByteArray &pending, QByteArray &spare)
{
    if (written.capacity() > kKeptBufferCapacity)
        return;
    // Emptied without giving its memory back (resize(0) frees an array without reserved capacity).
    written.reserve(written.capacity());
    written.resize(0);
    if (pending.isEmpty() && pending.capacity() < written.capacity())
        pending.swap(written);
    else if (spare.capacity() < written.capacity())
        spare.swap(written);
}
