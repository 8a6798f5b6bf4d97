#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

// Tells whether another instance of the console runs, through a one-byte shared-memory
// segment that every instance keeps attached until it ends. A system semaphore makes the
// look-up and the creation one step across processes.
class SingleInstanceCheck
{
public:
    SingleInstanceCheck();
    SingleInstanceCheck(const QString &semaphoreKey, const QString &segmentKey);

    // Joins the running instances; true when at least one was running already.
    bool otherInstanceRunning();

    static const char *const defaultSemaphoreKey;
    static const char *const defaultSegmentKey;

private:
    bool attachToLiveSegment();

    QSystemSemaphore semaphore;
    QSharedMemory segment;
};
