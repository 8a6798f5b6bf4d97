// Takes the termination signals as the console does, with the teardown's bound given, and
// prints what it went through ("ready", "taken", "loop returned"). With "stuck" its teardown
// (after the loop) never ends; a line logged there shows what the end still wrote.
//   termination_child ends|stuck BOUND_MS

#include <chrono>
#include <cstdio>
#include <thread>

#include <QCoreApplication>
#include <QDir>

#include "app/Logger.h"
#include "app/wiring/TerminationSignals.h"

int main(int argc, char *argv[])
{
    QDir().mkpath(QStringLiteral("logs"));
    static Logger log("logs/child.log", Logger::Debug);
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("ends");
    const int boundMs = argc > 2 ? QByteArray(argv[2]).toInt() : TerminationSignals::defaultBoundMs;
    TerminationSignals termination(boundMs);
    QObject::connect(&termination, &TerminationSignals::terminationRequested, [](int signalNumber) {
        std::printf("taken %d\n", signalNumber);
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    QCoreApplication::exec();
    std::printf("loop returned\n");
    std::fflush(stdout);
    if (mode == "stuck") {
        log.write(Logger::Info, QStringLiteral("teardown stuck"));
        std::this_thread::sleep_for(std::chrono::seconds(30));
    }
    return 0;
}
