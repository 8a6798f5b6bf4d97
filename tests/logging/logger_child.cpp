// A process that logs from its GUI thread and a worker, then dies in the way its first
// argument names, in the same event-loop pass: its lines are still collected, not written.
//   logger_child segv|term|abort|fatal|exit COUNT

#include <csignal>
#include <cstdlib>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "app/Logger.h"

int main(int argc, char *argv[])
{
    QDir().mkpath(QStringLiteral("logs"));
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("exit");
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 1000;
    // Static, as the program's own loggers: exit() destroys it.
    static Logger log("logs/child.log", Logger::Debug);

    QTimer::singleShot(0, [&mode, count] {
        for (int i = 0; i < count; ++i)
            log.write(Logger::Debug, QStringLiteral("gui line %1").arg(i));
        std::thread worker([count] {
            for (int i = 0; i < count; ++i)
                log.write(Logger::Debug, QStringLiteral("worker line %1").arg(i));
        });
        worker.join();
        log.write(Logger::Warning, QStringLiteral("a warning"));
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
