/*
 * Supports the tests and benchmarks with log capture, a reply receiver, a ready-made client
 * session, clocks and a wait that keeps events flowing. The log functions work by swapping Qt's
 * process-wide message handler, so captures share one list of lines. Sessions and waits run the
 * event loop of the calling thread, which lets queued signals and replies arrive meanwhile.
 */
#include "tests/esl/EslTestSupport.h"

#include <time.h>

#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QtTest>

#include "tests/fixtures/eslsim/ESL2TestHook.h"

namespace {

// Qt calls the message handler on whichever thread logs, so access to logLines goes through this
// mutex.
QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr; // the test framework's own
QtMessageHandler outerHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Indexed by QtMsgType, whose values put info last (4), after fatal (3). A qWarning("x") is
    // stored as "WARNING: x".
    static const char *levels[] = {"DEBUG", "WARNING", "CRITICAL", "FATAL", "INFO"};
    QMutexLocker locker(&logMutex);
    logLines.append(QString::fromLatin1(levels[type]) + QStringLiteral(": ") + message);
}

void dropDebugMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// Call it once: a second call would store dropDebugMessage as its own previous handler, and a
// warning would then recurse without end.
void LogCapture::dropDebugOutput()
{
    QtMessageHandler testHandler = qInstallMessageHandler(dropDebugMessage);
    previousHandler = testHandler;
}

QStringList ReplySink::texts() const
{
    QStringList list;
    for (const Reply &reply : replies)
        list.append(reply.text);
    return list;
}

void ReplySink::userListReceived(QString reply, QVariant context)
{
    replies.append(Reply{reply, context});
}

// Captures must not nest, since an inner one would empty the shared list and overwrite
// outerHandler.
LogCapture::LogCapture()
{
    clear();
    outerHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(outerHandler);
}

QStringList LogCapture::lines()
{
    QMutexLocker locker(&logMutex);
    return logLines;
}

// Counts matching lines, not occurrences: a line holding the text twice adds 1. The level prefix
// is searched too.
int LogCapture::count(const QString &text)
{
    int found = 0;
    for (const QString &line : lines())
        found += line.contains(text) ? 1 : 0;
    return found;
}

void LogCapture::clear()
{
    QMutexLocker locker(&logMutex);
    logLines.clear();
}

EslSession::EslSession(EslSimulator *simulator, const QString &password)
    : simulator(simulator)
    , password(password)
    , connectedSpy(&esl, &ESL2::connected)
    , disconnectedSpy(&esl, &ESL2::disconnected)
    , deadSpy(&esl, &ESL2::connectionIsDead)
{
    // Set before open() sends the connect signal, so the short timers already apply to the first
    // connection.
    ESL2TestHook::setIntervals(&esl, kRequestTimeoutMs, kReconnectMs, kConnectedDelayMs);
}

// Connects (the simulator listening on loopback first, if it is not yet), authenticates and
// waits until the subscription has been acknowledged.
bool EslSession::open()
{
    if (!simulator->isListening() && !simulator->listen())
        return false;
    emit esl.sigConnect(simulator->address().toString(), simulator->port(), password);
    if (!QTest::qWaitFor([&] { return connectedSpy.count() > 0; }, 3000))
        return false;
    // The subscription reply has arrived once a request goes out after it.
    ReplySink sink;
    esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 0);
    const bool answered = QTest::qWaitFor([&] { return !sink.replies.isEmpty(); }, 3000);
    return answered;
}

qint64 threadCpuNs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// done() is first asked after about 1 ms and once more after the loop ends, so it must stand being
// called again after it has returned true.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // With loop as the receiver, a timer still pending when the wait ends early is dropped along
    // with the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return done();
}
