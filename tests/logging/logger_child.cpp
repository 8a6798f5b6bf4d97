// A process that logs from its GUI thread and a worker, then dies in the way its first
// argument names, in the same event-loop pass: its lines are still collected, not written.
//   logger_child segv|term|abort|fatal|exit COUNT
// With "full" it fills the disk of its working folder, logs over several passes, frees the
// disk, logs again, and prints the notices it was given ("posted: ...", "withdrawn: ...").

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

// Each step in a pass of its own, lines logged in every pass.
void runSteps(Logger *log, const QList<std::function<void()>> &steps, int index = 0)
{
    if (index == steps.size()) {
        QCoreApplication::quit();
        return;
    }
    QTimer::singleShot(20, [log, steps, index] {
        for (int i = 0; i < 50; ++i)
            log->write(Logger::Debug, QStringLiteral("pass %1 line %2").arg(index).arg(i));
        qWarning("a warning in pass %d", index);
        steps.at(index)();
        runSteps(log, steps, index + 1);
    });
}

int fullDisk(Logger *log)
{
    QObject::connect(LogFailureNotifier::instance(), &LogFailureNotifier::warningPosted,
                     [](const QString &text) { std::printf("posted: %s\n", qPrintable(text)); });
    QObject::connect(LogFailureNotifier::instance(), &LogFailureNotifier::warningWithdrawn,
                     [](const QString &text) { std::printf("withdrawn: %s\n", qPrintable(text)); });
    const auto nothing = [] {};
    runSteps(
        log,
        {fillTheDisk, nothing, nothing, nothing, [] { QFile::remove(QStringLiteral("filler")); }, nothing, nothing});
    const int status = QCoreApplication::exec();
    std::printf("still working\n");
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QDir().mkpath(QStringLiteral("logs"));
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("exit");
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 1000;
    // Static, as the program's own loggers: exit() destroys it.
    static Logger log("logs/child.log", Logger::Debug);
    if (mode == "full")
        return fullDisk(&log);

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
