// A process that logs from its GUI thread and a worker, then dies in the way its first
// argument names, in the same event-loop pass: its lines are still collected, not written.
//   logger_child segv|term|abort|fatal|exit COUNT
// With "full" it fills the disk of its working folder, logs over several passes, frees the
// disk, logs again, and prints the notices it was given ("posted: ...", "withdrawn: ...").
// "inodes" does the same with the disk's last free inode taken, so that the log cannot be
// opened again when it is moved aside; "blocked" starts with a folder in the log's place and
// removes it after a few passes.
//   logger_child flood SECONDS THREADS GUI_LINES [QUIET_MS [PENDING_KB]]
// floods the log from THREADS workers and, GUI_LINES a millisecond (one every -GUI_LINES ms
// when negative), from the GUI thread (a warning now and then among the debug lines), prints the longest stall of the
// GUI thread's loop so far ("gap MS") every 100 ms, and after SECONDS prints "closing" and returns from main. With
// QUIET_MS, a line a millisecond is written for that long before the loop runs, as at start and at the end of a login,
// and the longest of these writes counts as a stall too. PENDING_KB bounds the bytes waiting for the file (the logger's
// own bound by default). After the workers have stopped it prints how many lines it asked for ("lines N").

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include "app/LogFailureNotifier.h"
#include "app/Logger.h"

namespace {

void fillTheDisk()
{
    QFile filler(QStringLiteral("filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {}
}

const int kInodeFillers = 100000;

void takeTheInodes()
{
    for (int i = 0; i < kInodeFillers; ++i) {
        QFile filler(QStringLiteral("filler-%1").arg(i));
        if (!filler.open(QIODevice::WriteOnly))
            return;
    }
}

void freeTheInodes()
{
    for (int i = 0; i < kInodeFillers && QFile::remove(QStringLiteral("filler-%1").arg(i)); ++i) {}
}

QString childLogPath()
{
    return QStringLiteral("logs/child") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral(".log");
}

// Each step in a pass of its own, delayMs after the one before, lines logged in every pass.
void runSteps(Logger *log, const QList<std::function<void()>> &steps, int delayMs, int index = 0)
{
    if (index == steps.size()) {
        QCoreApplication::quit();
        return;
    }
    QTimer::singleShot(delayMs, [log, steps, delayMs, index] {
        for (int i = 0; i < 50; ++i)
            log->write(Logger::Debug, QStringLiteral("pass %1 line %2").arg(index).arg(i));
        qWarning("a warning in pass %d", index);
        steps.at(index)();
        runSteps(log, steps, delayMs, index + 1);
    });
}

int logFailures(Logger *log, const QByteArray &mode)
{
    QObject::connect(LogFailureNotifier::instance(), &LogFailureNotifier::warningPosted,
                     [](const QString &text) { std::printf("posted: %s\n", qPrintable(text)); });
    QObject::connect(LogFailureNotifier::instance(), &LogFailureNotifier::warningWithdrawn,
                     [](const QString &text) { std::printf("withdrawn: %s\n", qPrintable(text)); });
    const auto nothing = [] {};
    // A new file is tried once a second: the passes after the disk is freed take longer than that.
    const QList<std::function<void()>> afterwards{nothing, nothing, nothing, nothing, nothing, nothing, nothing};
    if (mode == "full") {
        runSteps(
            log,
            {fillTheDisk, nothing, nothing, nothing, [] { QFile::remove(QStringLiteral("filler")); }, nothing, nothing},
            20);
    } else if (mode == "inodes") {
        // Taken before the first line: the first move aside, which frees no inode, fails.
        log->maxFileSize = 2048;
        takeTheInodes();
        runSteps(log, QList<std::function<void()>>{nothing, nothing, nothing, nothing, freeTheInodes} + afterwards,
                 250);
    } else {
        runSteps(log, QList<std::function<void()>>{nothing, nothing, [] { QDir().rmdir(childLogPath()); }} + afterwards,
                 250);
    }
    const int status = QCoreApplication::exec();
    std::printf("still working\n");
    std::fflush(stdout);
    return status;
}

// Lines of each source carry their own running number: "gui 17", "thread 2 line 17", and
// the warnings "gui warning 3", "thread 2 warning 3".
int flood(Logger *log, double seconds, int threads, int guiLines, int quietMs, int pendingKb)
{
    if (pendingKb > 0)
        log->maxPendingBytes = pendingKb * 1024LL;
    qint64 longestGap = 0;
    // Every line asked for, printed at the end ("lines N").
    static std::atomic<qint64> asked{0};
    QElapsedTimer quiet;
    quiet.start();
    for (int i = 0; quiet.elapsed() < quietMs; ++i) {
        QElapsedTimer call;
        call.start();
        ++asked;
        log->write(Logger::Debug, QStringLiteral("quiet %1 ").arg(i) + QString(60, 'q'));
        longestGap = qMax(longestGap, call.elapsed());
        QThread::msleep(1);
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([log, t, &stop] {
            for (int i = 0; !stop; ++i) {
                ++asked;
                log->write(Logger::Debug, QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(60, 'w'));
                if (i % 1000 == 999) {
                    ++asked;
                    log->write(Logger::Warning, QStringLiteral("thread %1 warning %2").arg(t).arg(i / 1000));
                }
                if (i % 50 == 49)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    int guiLine = 0;
    QTimer lines;
    QObject::connect(&lines, &QTimer::timeout, [log, guiLines, &guiLine] {
        for (int i = 0; i < qMax(guiLines, 1); ++i, ++guiLine) {
            ++asked;
            log->write(Logger::Debug, QStringLiteral("gui %1 ").arg(guiLine) + QString(60, 'g'));
            if (guiLine % 1000 == 999) {
                ++asked;
                log->write(Logger::Warning, QStringLiteral("gui warning %1").arg(guiLine / 1000));
            }
        }
    });
    lines.start(guiLines < 0 ? -guiLines : 1);

    QElapsedTimer sinceTick;
    sinceTick.start();
    int ticks = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        if (++ticks > 20)
            longestGap = qMax(longestGap, gap);
        if (ticks % 20 == 0) {
            std::printf("gap %lld\n", longestGap);
            std::fflush(stdout);
        }
    });
    watch.start(5);
    QTimer::singleShot(int(seconds * 1000), [&longestGap] {
        std::printf("gap %lld\nclosing\n", longestGap);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    stop = true;
    for (std::thread &worker : workers)
        worker.join();
    std::printf("lines %lld\n", qint64(asked));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QDir().mkpath(QStringLiteral("logs"));
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("exit");
    if (mode == "blocked")
        QDir().mkpath(childLogPath());
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 1000;
    // Static, as the program's own loggers: exit() destroys it.
    static Logger log("logs/child.log", Logger::Debug);
    if (mode == "full" || mode == "inodes" || mode == "blocked")
        return logFailures(&log, mode);
    if (mode == "flood")
        return flood(&log, argc > 2 ? QByteArray(argv[2]).toDouble() : 2, argc > 3 ? QByteArray(argv[3]).toInt() : 0,
                     argc > 4 ? QByteArray(argv[4]).toInt() : 50, argc > 5 ? QByteArray(argv[5]).toInt() : 0,
                     argc > 6 ? QByteArray(argv[6]).toInt() : 0);

    QTimer::singleShot(0, [&mode, count] {
        for (int i = 0; i < count; ++i)
            log.write(Logger::Debug, QStringLiteral("gui line %1").arg(i));
        std::thread worker([count] {
            for (int i = 0; i < count; ++i)
                log.write(Logger::Debug, QStringLiteral("worker line %1").arg(i));
        });
        worker.join();
        log.write(Logger::Warning, QStringLiteral("a warning"));
        // A message dump whose body is kept as a piece of its own.
        log.writeUtf8(Logger::Debug, QByteArrayLiteral("ESL2: message received:\n"), QByteArray(256 * 1024, 'b'));
        log.write(Logger::Info, QStringLiteral("last line"));
        if (mode == "segv") {
            volatile int *nowhere = nullptr;
            *nowhere = 1;
        } else if (mode == "term") {
            raise(SIGTERM);
        } else if (mode == "abort") {
            std::abort();
        } else if (mode == "fatal") {
            qFatal("fatal message");
        } else {
            std::exit(0);
        }
    });
    return app.exec();
}
