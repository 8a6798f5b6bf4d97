// The agent's stack poller: a pause parks it outside the stack at once and keeps it there,
// nested pauses included, and stopping it never waits for a whole poll.
#include <pjsua-lib/pjsua.h>

#include <atomic>
#include <thread>

#include <QElapsedTimer>
#include <QtTest>

#include "AlsaTestDevices.h"
#include "links/SipEventThread.h"

namespace {

// Long enough for the poller to be deep in its half-second wait in the stack.
constexpr int kSettleMs = 50;
// A pause or stop that had to wait out the poll would take several times this.
constexpr qint64 kPromptMs = 300;

struct TimerProbe
{
    std::atomic<bool> fired{false};
    std::thread::id thread;
};

void recordTimer(void *data)
{
    auto *probe = static_cast<TimerProbe *>(data);
    probe->thread = std::this_thread::get_id();
    probe->fired = true;
}

} // namespace

class SipEventThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pauseIsPrompt();
    void nothingRunsInTheStackWhilePaused();
    void stopIsPrompt_data();
    void stopIsPrompt();

private:
    // Sound devices of the test's own: the stack's device scan stays off the system's.
    AlsaTestDevices devices;
    pj_pool_t *pool = nullptr;
    SipEventThread poller;
};

void SipEventThreadTest::initTestCase()
{
    QVERIFY(devices.install({{"TestHeadset", AlsaTestDevices::Both}}));
    QCOMPARE(pjsua_create(), PJ_SUCCESS);
    pjsua_config config;
    pjsua_config_default(&config);
    config.thread_cnt = 0;
    pjsua_logging_config logging;
    pjsua_logging_config_default(&logging);
    logging.console_level = 1;
    QCOMPARE(pjsua_init(&config, &logging, nullptr), PJ_SUCCESS);
    pool = pjsua_pool_create("test", 1000, 1000);
    QVERIFY(pool);
}

void SipEventThreadTest::cleanupTestCase()
{
    poller.stop();
    pj_pool_release(pool);
    pjsua_destroy();
}

void SipEventThreadTest::init()
{
    QVERIFY(poller.start(pool));
    QVERIFY(poller.isRunning());
}

void SipEventThreadTest::cleanup()
{
    poller.stop();
}

void SipEventThreadTest::pauseIsPrompt()
{
    for (int round = 0; round < 5; ++round) {
        QTest::qSleep(kSettleMs);
        QElapsedTimer clock;
        clock.start();
        const SipEventThread::Pause pause(poller);
        QVERIFY2(clock.elapsed() < kPromptMs, qPrintable(QString::number(clock.elapsed())));
    }
}

void SipEventThreadTest::nothingRunsInTheStackWhilePaused()
{
    TimerProbe probe;
    {
        const SipEventThread::Pause outer(poller);
        QCOMPARE(pjsua_schedule_timer2(&recordTimer, &probe, 0), PJ_SUCCESS);
        {
            const SipEventThread::Pause inner(poller);
            QTest::qSleep(300);
            QVERIFY(!probe.fired);
        }
        QTest::qSleep(300);
        QVERIFY2(!probe.fired, "the poller went back into the stack while a pause was still held");
    }
    QTRY_VERIFY_WITH_TIMEOUT(probe.fired, 1000);
    QVERIFY(probe.thread != std::this_thread::get_id());
}

void SipEventThreadTest::stopIsPrompt_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("running") << false;
    QTest::newRow("paused by this thread") << true;
}

void SipEventThreadTest::stopIsPrompt()
{
    QFETCH(bool, paused);
    QTest::qSleep(kSettleMs);
    QElapsedTimer clock;
    clock.start();
    {
        QScopedPointer<SipEventThread::Pause> pause(paused ? new SipEventThread::Pause(poller) : nullptr);
        poller.stop();
    }
    QVERIFY2(clock.elapsed() < kPromptMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!poller.isRunning());

    // A stopped poller has nothing to park: a pause and a second stop return at once.
    clock.restart();
    {
        const SipEventThread::Pause pause(poller);
        poller.stop();
    }
    QVERIFY(clock.elapsed() < kPromptMs);
}

QTEST_GUILESS_MAIN(SipEventThreadTest)
#include "tst_sip_event_thread.moc"
