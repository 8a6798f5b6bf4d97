#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Loaded into a Qt program as a generic plugin, on its GUI thread: a 5 ms timer notes how
// late each of its turns comes, and every 200 ms the longest gap of that window goes to the
// standard error stream as "tz83-pass-probe <ms since the epoch> <longest gap in ms> <its end,
// ms since the epoch>"; a gap of 10 ms or more is told at once in the same form.
class PassProbe : public QObject
{
    Q_OBJECT

public:
    explicit PassProbe(QObject *parent = nullptr);

private:
    void tick();
    static void report(qint64 now, qint64 gapNs, qint64 endMs);

    QTimer timer;
    QElapsedTimer sinceTick;
    QElapsedTimer sinceReport;
    qint64 longestNs = 0;
    qint64 longestEndMs = 0;
};
