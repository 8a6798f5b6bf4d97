// The debug log's cost per line as the console pays it: lines written on the GUI thread in
// event-loop passes of 100 (as a burst of events arrives), stderr going to a file.
//   bench_logger [LINES]

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "app/Logger.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("logs"));
    const int savedStderr = dup(STDERR_FILENO);
    const int stderrFile = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(stderrFile, STDERR_FILENO);

    const QString text = QStringLiteral("ESL2: message received:\nContent-Length: 1024\nContent-Type: text/event-json "
                                        "{\"Event-Name\":\"PRESENCE_IN\",\"from\":\"1001@pbx\"}");
    QElapsedTimer clock;
    qint64 elapsedNs = 0;
    {
        Logger log("logs/bench.log", Logger::Debug);
        int written = 0;
        clock.start();
        std::function<void()> pass = [&] {
            for (int i = 0; i < 100 && written < lines; ++i, ++written)
                log.write(Logger::Debug, text);
            if (written < lines)
                QTimer::singleShot(0, pass);
            else
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
        };
        QTimer::singleShot(0, pass);
        app.exec();
    }
    elapsedNs = clock.nsecsElapsed();
    dup2(savedStderr, STDERR_FILENO);
    std::printf("%d lines in %.1f ms: %.2f us per line, %.0f lines/s\n", lines, elapsedNs / 1e6,
                elapsedNs / 1e3 / lines, lines / (elapsedNs / 1e9));
    return 0;
}
