/*
 * Keeps one process-wide observer behind a mutex; reached() copies it under the lock and calls the
 * copy unlocked, so an observer may itself call setObserver().
 */
#include "links/SSHSFTPLinkSteps.h"

#include <mutex>

namespace SSHSFTPLinkSteps {
namespace {

std::mutex observerMutex;
Observer currentObserver;

} // namespace

void setObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(observerMutex);
    currentObserver = std::move(observer);
}

void reached(Step step)
{
    Observer observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex);
        observer = currentObserver;
    }
    if (observer)
        observer(step);
}

} // namespace SSHSFTPLinkSteps
