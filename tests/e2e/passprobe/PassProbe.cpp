/*
 * Each timer turn measures the time since the turn before and keeps the longest gap until the
 * window's report clears it. A gap includes the timer's own interval, so even an idle thread shows
 * about 5 ms.
 */
#include "PassProbe.h"

#include <algorithm>
#include <cstdio>

#include <QDateTime>

namespace {

const int TickMs = 5;
const int ReportMs = 200;
const qint64 LongGapNs = 10 * 1000 * 1000;

} // namespace

PassProbe::PassProbe(QObject *parent)
    : QObject(parent)
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(TickMs);
    connect(&timer, &QTimer::timeout, this, &PassProbe::tick);
    sinceTick.start();
    sinceReport.start();
    timer.start();
}

void PassProbe::tick()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 gapNs = sinceTick.nsecsElapsed();
    if (gapNs > longestNs) {
        longestNs = gapNs;
        longestEndMs = now;
    }
    sinceTick.restart();
    // A long gap is told at once, so that its place among a program's phases is exact.
    if (gapNs >= LongGapNs)
        report(now, gapNs, now);
    // A gap of 12 ms has already been told above; if it is still the window's longest, it is told
    // again here.
    if (sinceReport.elapsed() < ReportMs)
        return;
    report(now, longestNs, longestEndMs);
    // The end time needs no reset, as the next positive gap overwrites both.
    longestNs = 0;
    sinceReport.restart();
}

void PassProbe::report(qint64 now, qint64 gapNs, qint64 endMs)
{
    std::fprintf(stderr, "tz83-pass-probe %lld %.1f %lld\n", static_cast<long long>(now), gapNs / 1e6,
                 static_cast<long long>(endMs));
    std::fflush(stderr);
}
