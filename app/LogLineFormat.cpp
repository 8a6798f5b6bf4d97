/*
 * Builds the bytes around a log line's text: time stamp, level tag and the notes about dropped
 * lines. LogPendingBlock calls appendStamp for a line, then adds levelTag and the text. The stamp
 * stays in the object between lines, so frozenDropNote can reuse it without converting a time.
 * noteLine formats the current time afresh and needs no object.
 */
#include "app/LogLineFormat.h"

#include <cstring>

#include <QDateTime>

#include "app/LogBoundedWrite.h"
#include "app/Logger.h"
#include "links/esl/Utf8TextAccumulator.h"

namespace {

const char kDropNoteStart[] = "Logger: ";
const char kDropNoteEnd[] = " lines dropped, the log file is written too slowly";

// Async-signal-safe.
int appendBytes(char *out, const char *bytes, int size)
{
    std::memcpy(out, bytes, size_t(size));
    return size;
}

} // namespace

QByteArray LogLineFormat::levelTag(int level)
{
    // Each tag is padded to ten characters so that the texts line up; an unknown level gets no
    // tag.
    switch (level) {
    case Logger::Debug:
        return QByteArrayLiteral("[DEBUG  ] ");
    case Logger::Trace:
        return QByteArrayLiteral("[TRACE  ] ");
    case Logger::Info:
        return QByteArrayLiteral("[INFO   ] ");
    case Logger::Warning:
        return QByteArrayLiteral("[WARNING] ");
    case Logger::Error:
        return QByteArrayLiteral("[ERROR  ] ");
    default:
        return QByteArray();
    }
}

QByteArray LogLineFormat::noteLine(const QString &text)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy'.'MM'.'dd hh:mm:ss.zzz ")).toLatin1()
        + QByteArrayLiteral("[WARNING] ") + text.toUtf8() + '\n';
}

QString LogLineFormat::dropNoteText(qint64 lines)
{
    return QLatin1String(kDropNoteStart) + QString::number(lines) + QLatin1String(kDropNoteEnd);
}

QByteArray LogLineFormat::validUtf8(const QByteArray &bytes)
{
    if (Utf8TextAccumulator::isUtf8(bytes))
        return bytes;
    // fromUtf8 drops a byte order mark at the very start; behind the added line feed it survives,
    // and mid(1) takes the line feed off again.
    return QString::fromUtf8(QByteArray(1, '\n') + bytes).mid(1).toUtf8();
}

void LogLineFormat::appendStamp(QByteArray &line, qint64 msecsSinceEpoch)
{
    const qint64 second = msecsSinceEpoch / 1000;
    if (second != stampSecond) {
        const QByteArray prefix = QDateTime::fromMSecsSinceEpoch(second * 1000)
                                      .toString(QStringLiteral("yyyy'.'MM'.'dd hh:mm:ss."))
                                      .toLatin1();
        stampPrefixSize = qMin(prefix.size(), int(sizeof stamp) - 5);
        std::memcpy(stamp, prefix.constData(), size_t(stampPrefixSize));
        stampSecond = second;
    }
    // Needs a time that is not negative: 1234567 ms gives second 1234 and millis 567, written as
    // '5', '6', '7'.
    const int millis = int(msecsSinceEpoch - second * 1000);
    char *p = stamp + stampPrefixSize;
    p[0] = char('0' + millis / 100);
    p[1] = char('0' + millis / 10 % 10);
    p[2] = char('0' + millis % 10);
    p[3] = ' ';
    line.append(stamp, stampPrefixSize + 4);
}

int LogLineFormat::frozenDropNote(char *out, qint64 lines, bool midLine) const
{
    int size = 0;
    if (midLine)
        out[size++] = '\n';
    // Before the first line there is no stamp, and the note starts with its tag.
    size += appendBytes(out + size, stamp, stampPrefixSize > 0 ? stampPrefixSize + 4 : 0);
    const char tag[] = "[WARNING] ";
    size += appendBytes(out + size, tag, int(sizeof tag - 1));
    size += appendBytes(out + size, kDropNoteStart, int(sizeof kDropNoteStart - 1));
    size += LogBoundedWrite::formatNumber(lines, out + size);
    size += appendBytes(out + size, kDropNoteEnd, int(sizeof kDropNoteEnd - 1));
    out[size++] = '\n';
    return size;
}
