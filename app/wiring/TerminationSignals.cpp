#include "app/wiring/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "app/Logger.h"

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the notifier on the GUI thread. Never closed: a handler
// running late on another thread must not write into a descriptor opened again meanwhile.
int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_signalsTaken{0};
std::atomic<bool> g_endRequested{false};
std::atomic<bool> g_installed{false};
struct sigaction g_previous[NSIG];
bool g_handled[NSIG] = {};

const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal";
    }
}

// Async-signal-safe: one byte into the pipe; the second signal ends the process at once.
void takeSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (g_signalsTaken.fetch_add(1) > 0) {
        Logger::writePendingOnFatalSignal(signalNumber);
        errno = savedErrno;
        return;
    }
    const char byte = char(signalNumber);
    const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    (void)written;
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(int boundMs, QObject *parent)
    : QObject(parent)
    , m_boundMs(boundMs)
{
    if (g_installed.exchange(true))
        return;
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        qWarning("TerminationSignals: no pipe for the signals (%s); they end the process at once",
                 std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    for (const int signalNumber : kSignals) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = &takeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        g_handled[signalNumber] = sigaction(signalNumber, &action, &g_previous[signalNumber]) == 0;
    }
}

// Once the main routine is done, a signal ends the process as it did before.
TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    for (const int signalNumber : kSignals) {
        if (g_handled[signalNumber])
            sigaction(signalNumber, &g_previous[signalNumber], nullptr);
        g_handled[signalNumber] = false;
    }
    g_installed = false;
}

bool TerminationSignals::endRequested()
{
    return g_endRequested.load();
}

void TerminationSignals::readSignal()
{
    char bytes[16];
    const ssize_t count = ::read(g_signalPipe[0], bytes, sizeof bytes);
    if (count <= 0 || g_endRequested.exchange(true))
        return;
    const int signalNumber = bytes[0];
    qInfo("TerminationSignals: %s, the console ends as on Ctrl+Q", signalName(signalNumber));
    startBound(signalNumber);
    emit terminationRequested(signalNumber);
    // Every event loop of the thread returns, the login dialog's and a box's too.
    QCoreApplication::quit();
}

// A teardown that does not end in time is ended by the same signal, as a second one would.
void TerminationSignals::startBound(int signalNumber)
{
    const int boundMs = m_boundMs;
    std::thread([signalNumber, boundMs] {
        sigset_t unblocked;
        sigemptyset(&unblocked);
        sigaddset(&unblocked, signalNumber);
        pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(boundMs));
        g_signalsTaken.fetch_add(1);
        raise(signalNumber);
    }).detach();
}
