#include "app/SingleInstanceCheck.h"

#include "app/Logger.h"

const char *const SingleInstanceCheck::defaultSemaphoreKey = "TZ83-Dispatcher-semaphore@TZ83";
const char *const SingleInstanceCheck::defaultSegmentKey = "TZ83-Dispatcher-shmem@TZ83";

SingleInstanceCheck::SingleInstanceCheck()
    : SingleInstanceCheck(QLatin1String(defaultSemaphoreKey), QLatin1String(defaultSegmentKey))
{
}

SingleInstanceCheck::SingleInstanceCheck(const QString &semaphoreKey, const QString &segmentKey)
    : semaphore(semaphoreKey, 1, QSystemSemaphore::Open)
    , segment(segmentKey)
{
}

bool SingleInstanceCheck::otherInstanceRunning()
{
    semaphore.acquire();
    const bool attached = attachToLiveSegment();
    if (!attached && !segment.create(1, QSharedMemory::ReadWrite)) {
        g_mainLog.write(Logger::Info, QStringLiteral("Ошибка создания разделяемой памяти: ") + segment.errorString());
    }
    semaphore.release();
    return attached;
}

bool SingleInstanceCheck::attachToLiveSegment()
{
    if (!segment.attach(QSharedMemory::ReadWrite))
        return false;
    // A segment left by an instance that crashed has no attachment but ours: detaching
    // removes it, so only a segment that a live instance holds can be attached again.
    segment.detach();
    return segment.attach(QSharedMemory::ReadWrite);
}
