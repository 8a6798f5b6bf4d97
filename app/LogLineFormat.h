#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How a line begins, its time stamp and its level's tag, and the lines the logger writes of
// its own. The stamp's local time is converted once a second; the milliseconds are filled in
// per line.
class LogLineFormat
{
public:
    static QByteArray levelTag(int level);
    // A line of the logger's own, with the time of now.
    static QByteArray noteLine(const QString &text);
    // The text of the line that tells how many lines were dropped.
    static QString dropNoteText(qint64 lines);
    // The bytes as the debug stream shows them: each invalid sequence as a replacement
    // character. A leading byte order mark stays, as it does inside a line.
    static QByteArray validUtf8(const QByteArray &bytes);

    // Appends the time stamp of the given time.
    void appendStamp(QByteArray &line, qint64 msecsSinceEpoch);
    // The stamp of the last line.
    QByteArray lastStamp() const { return QByteArray(stamp, stampPrefixSize + 4); }
    // Async-signal-safe: the line that tells of the lines dropped, with the time of the last
    // line, into out (at least noteCapacity bytes); returns its size.
    int frozenDropNote(char *out, qint64 lines, bool midLine) const;

    static constexpr int noteCapacity = 160;

private:
    // Read by the fatal-signal handler.
    qint64 stampSecond = -1;
    char stamp[32] = {};
    int stampPrefixSize = 0;
};
