#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <pjsua-lib/pjsua.h>

// Polls the SIP stack on a thread of its own, in place of pjsua's worker.
//
// This pjproject writes a TLS record under its lock but hands it to the socket after the lock
// is gone: two threads sending on one TLS connection can put their records on the wire out of
// order, and the peer drops the connection ("bad record mac") with whatever was in flight, an
// unregistration for one. Another thread that sends through the stack (the GUI thread adding,
// changing or removing the account) therefore holds a Pause: the poller is woken, parks outside
// the stack, and enters it again once the last Pause has ended.
class SipEventThread
{
public:
    SipEventThread() = default;
    ~SipEventThread();
    SipEventThread(const SipEventThread &) = delete;
    SipEventThread &operator=(const SipEventThread &) = delete;

    // After pjsua_init; `pool` outlives the thread. False when the thread cannot start.
    bool start(pj_pool_t *pool);
    // Before pjsua_destroy. Returns within one poll, a few milliseconds when it can wake the poller.
    void stop();
    bool isRunning() const { return thread != nullptr; }

    // Taken and ended on the thread that starts and stops the poller; may nest.
    class Pause
    {
    public:
        explicit Pause(SipEventThread &poller);
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        SipEventThread *poller;
    };

private:
    static int run(void *self);
    static pj_bool_t onWakeDatagram(pj_activesock_t *reader, void *data, pj_size_t size, const pj_sockaddr_t *source,
                                    int sourceLength, pj_status_t status);
    void parkWhilePaused();
    void pause();
    void resume();
    void openWakeSocket(pj_pool_t *pool);
    void closeWakeSocket();
    void wake();

    pj_thread_t *thread = nullptr;
    std::atomic<bool> quit{false};
    std::mutex mutex;
    std::condition_variable changed;
    int pauses = 0;
    bool parked = false;
    // A datagram to itself ends the poller's wait in the stack at once.
    pj_sock_t wakeSocket = PJ_INVALID_SOCKET;
    pj_activesock_t *wakeReader = nullptr;
    pj_sockaddr wakeAddress{};
};
