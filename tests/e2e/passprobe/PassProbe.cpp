#include "PassProbe.h"

#include <algorithm>
#include <cstdio>

#include <QDateTime>

namespace {

const int TickMs = 5;
const int ReportMs = 200;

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
    longestNs = std::max(longestNs, sinceTick.nsecsElapsed());
    sinceTick.restart();
    if (sinceReport.elapsed() < ReportMs)
        return;
    std::fprintf(stderr, "tz83-pass-probe %lld %.1f\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                 longestNs / 1e6);
    std::fflush(stderr);
    longestNs = 0;
    sinceReport.restart();
}
