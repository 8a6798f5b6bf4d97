/*
 * Runs a loop that alternates a bounded poll of the SIP stack with a check whether to park. One
 * mutex and condition variable tie the two sides together: pause() raises a count, sends a
 * loopback datagram to cut the poll short and blocks until the loop has parked, and the last
 * resume() lets it go on. The wake socket sits in the stack's own I/O queue, so the datagram
 * arrives inside the very poll it has to end.
 */
#include "links/SipEventThread.h"

#include <QDebug>

namespace {

// Longest wait of the poller in the stack. Sockets, the wake datagram among them, end it at
// once; a timer that another thread sets is seen when the poller next enters the stack.
constexpr unsigned kPollMs = 500;

} // namespace

SipEventThread::~SipEventThread()
{
    stop();
}

bool SipEventThread::start(pj_pool_t *pool)
{
    if (thread || !pool)
        return thread != nullptr;
    quit = false;
    openWakeSocket(pool);
    if (pj_thread_create(pool, "sipevents", &SipEventThread::run, this, 0, 0, &thread) != PJ_SUCCESS) {
        thread = nullptr;
        closeWakeSocket();
        return false;
    }
    return true;
}

void SipEventThread::stop()
{
    if (!thread)
        return;
    {
        // Set under the mutex although atomic: otherwise a parking poller could test it, miss the
        // notify and sleep on.
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    changed.notify_all();
    wake();
    // Joined before the wake socket is closed, as the poller may be reading from it until it
    // exits.
    pj_thread_join(thread);
    pj_thread_destroy(thread);
    thread = nullptr;
    closeWakeSocket();
}

int SipEventThread::run(void *self)
{
    auto *poller = static_cast<SipEventThread *>(self);
    while (!poller->quit) {
        // A failing poll may return at once; the sleep keeps the loop from spinning.
        if (pjsua_handle_events(kPollMs) < 0)
            pj_thread_sleep(kPollMs);
        poller->parkWhilePaused();
    }
    return 0;
}

void SipEventThread::parkWhilePaused()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (pauses == 0)
        return;
    parked = true;
    changed.notify_all();
    changed.wait(lock, [this] { return pauses == 0 || quit; });
    parked = false;
}

// Without a running poller nothing would ever park, so the pause does nothing instead of blocking.
SipEventThread::Pause::Pause(SipEventThread &poller)
    : poller(poller.isRunning() ? &poller : nullptr)
{
    if (this->poller)
        this->poller->pause();
}

SipEventThread::Pause::~Pause()
{
    if (poller)
        poller->resume();
}

void SipEventThread::pause()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Only the step from 0 to 1 waits; a nested pause, 1 to 2, relies on the outer one's wait.
    if (pauses++ > 0)
        return;
    wake();
    // May still be true just after a resume, while the poller has not left its wait; it then sees
    // the new count and stays parked.
    changed.wait(lock, [this] { return parked || quit; });
}

void SipEventThread::resume()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        --pauses;
        if (pauses > 0)
            return;
    }
    changed.notify_all();
}

void SipEventThread::openWakeSocket(pj_pool_t *pool)
{
    pj_sockaddr_in loopback;
    pj_str_t host = pj_str(const_cast<char *>("127.0.0.1"));
    int length = static_cast<int>(sizeof wakeAddress);
    pj_activesock_cb callbacks;
    pj_bzero(&callbacks, sizeof callbacks);
    callbacks.on_data_recvfrom = &SipEventThread::onWakeDatagram;
    pj_ioqueue_t *queue = pjsip_endpt_get_ioqueue(pjsua_get_pjsip_endpt());
    // Port 0 lets the system choose one; getsockname below then yields the address that wake()
    // sends to.
    if (!queue || pj_sockaddr_in_init(&loopback, &host, 0) != PJ_SUCCESS
        || pj_sock_socket(pj_AF_INET(), pj_SOCK_DGRAM(), 0, &wakeSocket) != PJ_SUCCESS) {
        wakeSocket = PJ_INVALID_SOCKET;
    } else if (pj_sock_bind(wakeSocket, &loopback, sizeof loopback) != PJ_SUCCESS
               || pj_sock_getsockname(wakeSocket, &wakeAddress, &length) != PJ_SUCCESS
               || pj_activesock_create(pool, wakeSocket, pj_SOCK_DGRAM(), nullptr, queue, &callbacks, this, &wakeReader)
                   != PJ_SUCCESS) {
        pj_sock_close(wakeSocket);
        wakeSocket = PJ_INVALID_SOCKET;
        wakeReader = nullptr;
    } else if (pj_activesock_start_recvfrom(wakeReader, pool, 16, 0) != PJ_SUCCESS) {
        closeWakeSocket();
    }
    if (wakeSocket == PJ_INVALID_SOCKET)
        qWarning() << "SipEventThread: no wake socket; pausing the SIP event thread may take" << kPollMs << "ms";
}

void SipEventThread::closeWakeSocket()
{
    // Closing the reader closes its socket.
    if (wakeReader)
        pj_activesock_close(wakeReader);
    else if (wakeSocket != PJ_INVALID_SOCKET)
        pj_sock_close(wakeSocket);
    wakeReader = nullptr;
    wakeSocket = PJ_INVALID_SOCKET;
}

void SipEventThread::wake()
{
    if (wakeSocket == PJ_INVALID_SOCKET)
        return;
    const char byte = 'w';
    pj_ssize_t length = 1;
    pj_sock_sendto(wakeSocket, &byte, &length, 0, &wakeAddress, pj_sockaddr_get_len(&wakeAddress));
}

// Returning true keeps the reader receiving, so later wakes work too.
pj_bool_t SipEventThread::onWakeDatagram(pj_activesock_t *, void *, pj_size_t, const pj_sockaddr_t *, int, pj_status_t)
{
    // Its arrival has done its work: the poller leaves the stack.
    return PJ_TRUE;
}
