// Deliberate data races on Qt values shared by two threads without a lock, each run in a child
// process under the suppressions of the ThreadSanitizer set: every one must be reported. One
// side runs in a bare thread, in a slot called by a queued signal or in a timer on a worker
// thread, the ways the console's workers run. A suppression that names a whole Qt library, or
// a frame every queued call or timer passes through, hides them. A value handed over by a
// queued signal, as the workers take their requests, must give no report.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

namespace {

constexpr int rounds = 1000;

QString sharedText;
QByteArray sharedBytes;
QStringList sharedList;

// One side of a race; the number tells the two sides apart.
using RaceSide = std::function<void(int)>;

RaceSide sideOf(const QString &race)
{
    if (race == "assign")
        return [](int n) { sharedText = QString::number(n); };
    if (race == "read and assign")
        return [](int n) {
            if (n == 1) {
                sharedText = QStringLiteral("written");
            } else {
                volatile int size = sharedText.size();
                (void)size;
            }
        };
    if (race == "list append")
        return [](int n) { sharedList.append(QString::number(n)); };
    if (race == "text append")
        return [](int n) {
            if (n == 1) {
                sharedText.append(QLatin1Char('x'));
            } else {
                volatile int size = sharedText.size();
                (void)size;
            }
        };
    if (race == "bytes append")
        return [](int n) {
            if (n == 1) {
                sharedBytes.append('x');
            } else {
                volatile int size = sharedBytes.size();
                (void)size;
            }
        };
    return {};
}

// The sides meet through these alone, read and written relaxed: that orders nothing, so the
// checker sees no hand-over between them, and both run at once. Without it one side may end
// before the other starts, and the mutexes of QThread's start and end order them.
std::atomic<int> running{0};
std::atomic<bool> done{false};

void waitUntilRunning(int count)
{
    while (running.load(std::memory_order_relaxed) < count)
        QThread::yieldCurrentThread();
}

// Runs the side a number of rounds once the other side runs too.
std::unique_ptr<QThread> startRounds(const RaceSide &side, int n)
{
    std::unique_ptr<QThread> thread(QThread::create([side, n] {
        running.fetch_add(1, std::memory_order_relaxed);
        waitUntilRunning(2);
        for (int i = 0; i < rounds; ++i)
            side(n);
    }));
    thread->start();
    return thread;
}

// Runs the side until the other side is done.
std::unique_ptr<QThread> startUntilDone(const RaceSide &side, int n)
{
    std::unique_ptr<QThread> thread(QThread::create([side, n] {
        running.fetch_add(1, std::memory_order_relaxed);
        while (!done.load(std::memory_order_relaxed))
            side(n);
    }));
    thread->start();
    waitUntilRunning(1);
    return thread;
}

// Two bare QThreads run the two sides at once.
int runThreadRace(const RaceSide &side)
{
    const std::unique_ptr<QThread> first = startRounds(side, 1);
    const std::unique_ptr<QThread> second = startRounds(side, 2);
    first->wait();
    second->wait();
    return 0;
}

} // namespace

// Sends the requests of the queued-signal rows.
class RequestSender : public QObject
{
    Q_OBJECT

signals:
    void request(const QString &text);
};

namespace {

// Side 1 in a slot that a queued signal from this thread calls on a worker thread, side 2 in
// a bare thread.
int runQueuedSlotRace()
{
    QThread worker;
    QObject receiver;
    receiver.moveToThread(&worker);
    RequestSender sender;
    int taken = 0;
    QObject::connect(&sender, &RequestSender::request, &receiver, [&](const QString &text) {
        sharedText = text;
        if (++taken == rounds) {
            done.store(true, std::memory_order_relaxed);
            worker.quit();
        }
    });
    const std::unique_ptr<QThread> other = startUntilDone(sideOf("assign"), 2);
    worker.start();
    for (int i = 0; i < rounds; ++i)
        emit sender.request(QString::number(i));
    worker.wait();
    other->wait();
    return 0;
}

// Side 1 in a timer's slot on a worker thread, side 2 in a bare thread.
int runTimerRace()
{
    QThread worker;
    QTimer timer;
    timer.setInterval(0);
    timer.moveToThread(&worker);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        sharedText = QString::number(1);
        if (++ticks == rounds) {
            done.store(true, std::memory_order_relaxed);
            timer.stop();
            worker.quit();
        }
    });
    QObject::connect(&worker, &QThread::started, &timer, qOverload<>(&QTimer::start));
    const std::unique_ptr<QThread> other = startUntilDone(sideOf("assign"), 2);
    worker.start();
    worker.wait();
    other->wait();
    return 0;
}

// No race: texts handed to a worker by a queued signal, kept there, read here once it ended.
int runQueuedHandOver()
{
    QThread worker;
    QObject receiver;
    receiver.moveToThread(&worker);
    RequestSender sender;
    QStringList taken;
    QObject::connect(&sender, &RequestSender::request, &receiver, [&](const QString &text) {
        taken.append(text);
        if (taken.size() == rounds)
            worker.quit();
    });
    worker.start();
    QString text;
    for (int i = 0; i < rounds; ++i) {
        text.append(QLatin1Char('x'));
        emit sender.request(text);
    }
    worker.wait();
    return taken.last().size() == rounds ? 0 : 1;
}

int runRace(const QString &race)
{
    if (race == "queued slot")
        return runQueuedSlotRace();
    if (race == "timer")
        return runTimerRace();
    if (race == "queued hand-over")
        return runQueuedHandOver();
    const RaceSide side = sideOf(race);
    return side ? runThreadRace(side) : 2;
}

// Runs one race in a child process; its exit code and what it wrote to stderr.
std::pair<int, QByteArray> runChild(const QString &race)
{
    QProcess child;
    // The first report ends the child: a race on a QString may corrupt it and crash the child.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       environment.value(QStringLiteral("TSAN_OPTIONS")) + QStringLiteral(":halt_on_error=1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--race"), race});
    if (!child.waitForFinished(50000))
        return {-1, "the child did not finish"};
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1, child.readAllStandardError()};
}

} // namespace

class TsanCatchesRacesTest : public QObject
{
    Q_OBJECT

private slots:
    void raceIsReported_data();
    void raceIsReported();
    void handOverIsQuiet();
};

void TsanCatchesRacesTest::raceIsReported_data()
{
    QTest::addColumn<QString>("race");
    // A frame of the racing side that the report must show.
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("QString assigned in both threads") << "assign" << QByteArray("runThreadRace");
    QTest::newRow("QString read while the other assigns") << "read and assign" << QByteArray("runThreadRace");
    QTest::newRow("QStringList appended in both threads") << "list append" << QByteArray("runThreadRace");
    QTest::newRow("QString read while the other appends") << "text append" << QByteArray("QString::append");
    QTest::newRow("QByteArray read while the other appends") << "bytes append" << QByteArray("QByteArray::append");
    QTest::newRow("QString assigned in a queued slot and a thread") << "queued slot" << QByteArray("runQueuedSlotRace");
    QTest::newRow("QString assigned in a timer and a thread") << "timer" << QByteArray("runTimerRace");
}

void TsanCatchesRacesTest::raceIsReported()
{
    QFETCH(QString, race);
    QFETCH(QByteArray, frame);
    const auto [exitCode, report] = runChild(race);
    // ThreadSanitizer's exit code when it reported something.
    QCOMPARE(exitCode, 66);
    QVERIFY2(report.contains("WARNING: ThreadSanitizer: data race"), report.constData());
    QVERIFY2(report.contains(frame), report.constData());
}

void TsanCatchesRacesTest::handOverIsQuiet()
{
    const auto [exitCode, report] = runChild(QStringLiteral("queued hand-over"));
    QVERIFY2(!report.contains("WARNING: ThreadSanitizer"), report.constData());
    QCOMPARE(exitCode, 0);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--race") {
        QCoreApplication app(argc, argv);
        return runRace(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TsanCatchesRacesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tsan_catches_races.moc"
