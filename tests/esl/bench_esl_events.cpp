// How fast the Event Socket path takes a flood of ~1 KB PRESENCE_IN event-json frames from the
// simulator (on its own thread) over loopback, against the public Node.js client "modesl" on
// the same flood in the same run:
//   ESL2     the client alone, its debug lines formatted and dropped (or switched off): the
//            wire ceiling, counted to the last presence signal;
//   console  the signed-in console's real process objects (the client, the models with a
//            directory of 100 users, the static loggers with the debug log on as shipped,
//            writing ./logs and stderr), counted until the user model has handled the last
//            event: "unknown user" floods presence of a user outside the directory (an ERROR
//            line each), "known users" state changes of the directory's users (an INFO line
//            and a row change each);
//   modesl   the Node.js client, counting its events.
// The console and modesl rounds alternate, so that both see the same load; the figures are the
// medians. Run it in a scratch folder: the logs go to ./logs, stderr to ./bench-stderr.log.
//
//   bench_esl_events [--count 20000] [--rounds 3] [--debug-lines] [--modesl DIR]
//
// DIR holds node_modules/modesl ("npm install modesl" in an empty folder).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCommandLineParser>
#include <QApplication>
#include <QFile>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/process/ProcessObjects.h"
#include "app/wiring/EventDispatcherChoice.h"
#include "links/esl/ESL2.h"
#include "models/UserListModel.h"
#include "tests/esl/BenchDirectory.h"
#include "tests/esl/EslTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

const int kDirectoryUsers = 100;

// Two passes over the directory, the first to one state and the second back: flooded again
// and again, every event changes one row.
QByteArray knownUsersBlock(EslSimulator *simulator)
{
    QByteArray block;
    for (const QString &state : {QStringLiteral("confirmed"), QStringLiteral("early")}) {
        for (int i = 0; i < kDirectoryUsers; ++i)
            block += simulator->encodeJsonEvent(
                BenchDirectory::presenceEvent(BenchDirectory::userId(i), QStringLiteral("Диспетчер "), state));
    }
    return block;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

struct Figures
{
    double cpuSeconds = -1; // of the client (its thread, or the node process), where known
    int count = 0;
    double seconds = 0;
    double eventsPerSecond = 0;
    double megabytesPerSecond = 0;
};

Figures figuresOf(qint64 startNs, qint64 endNs, int count, int frameSize)
{
    Figures figures;
    figures.count = count;
    figures.seconds = double(endNs - startNs) / 1e9;
    figures.eventsPerSecond = count / figures.seconds;
    figures.megabytesPerSecond = double(count) * frameSize / figures.seconds / 1e6;
    return figures;
}

void printFigures(const char *who, int round, const Figures &figures)
{
    std::printf("%-21s round %d: %8.1f ms  %9.0f events/s  %7.1f MB/s", who, round, figures.seconds * 1000,
                figures.eventsPerSecond, figures.megabytesPerSecond);
    if (figures.cpuSeconds >= 0)
        std::printf("  client CPU %.2f us/event", figures.cpuSeconds * 1e6 / figures.count);
    std::printf("\n");
    std::fflush(stdout);
}

Figures runEsl2Round(ESL2 &esl, EslSimulator *simulator, const QByteArray &frame, int count)
{
    int received = 0;
    qint64 endNs = 0;
    QEventLoop loop;
    const QMetaObject::Connection counting = QObject::connect(&esl, &ESL2::presence, [&] {
        if (++received == count) {
            endNs = monotonicNs();
            loop.quit();
        }
    });
    const qint64 startCpuNs = threadCpuNs();
    const qint64 startNs = monotonicNs();
    QMetaObject::invokeMethod(simulator, "flood", Qt::QueuedConnection, Q_ARG(QByteArray, frame), Q_ARG(int, count));
    loop.exec();
    const qint64 cpuNs = threadCpuNs() - startCpuNs;
    QObject::disconnect(counting);
    Figures figures = figuresOf(startNs, endNs, count, frame.size());
    figures.cpuSeconds = double(cpuNs) / 1e9;
    return figures;
}

// Counted when the user model has handled the last event: the marker is queued behind the
// model's own queued call for it.
Figures runConsoleRound(EslSimulator *simulator, const QByteArray &flood, int frames, int count)
{
    int received = 0;
    qint64 endNs = 0;
    QEventLoop loop;
    const QMetaObject::Connection counting = QObject::connect(g_esl, &ESL2::presence, [&] {
        if (++received == count) {
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    endNs = monotonicNs();
                    loop.quit();
                },
                Qt::QueuedConnection);
        }
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    const qint64 startCpuNs = threadCpuNs();
    const qint64 startNs = monotonicNs();
    QMetaObject::invokeMethod(simulator, "flood", Qt::QueuedConnection, Q_ARG(QByteArray, flood), Q_ARG(int, frames));
    loop.exec();
    const qint64 cpuNs = threadCpuNs() - startCpuNs;
    QObject::disconnect(counting);
    if (endNs == 0) {
        std::printf("console: time-out, %d of %d events\n", received, count);
        return Figures();
    }
    Figures figures = figuresOf(startNs, endNs, count, int(qint64(flood.size()) * frames / count));
    figures.cpuSeconds = double(cpuNs) / 1e9;
    return figures;
}

// The feed's ceiling: a socket that only counts the flood's bytes.
Figures runRawRound(EslSimulator *simulator, const QByteArray &frame, int count)
{
    QTcpSocket socket;
    socket.connectToHost(simulator->address(), simulator->port(), QIODevice::ReadWrite | QIODevice::Unbuffered);
    socket.waitForConnected(5000);
    socket.write("auth ClueCon\n\nevent json PRESENCE_IN\n\n");
    QByteArray greeting;
    waitFor(
        [&] {
            greeting += socket.readAll();
            return greeting.count("Reply-Text") == 2;
        },
        5000);
    const qint64 expected = qint64(frame.size()) * count;
    qint64 received = 0;
    qint64 endNs = 0;
    char block[65536];
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        qint64 got;
        while ((got = socket.read(block, sizeof block)) > 0)
            received += got;
        if (received >= expected && endNs == 0) {
            endNs = monotonicNs();
            loop.quit();
        }
    });
    const qint64 startNs = monotonicNs();
    QMetaObject::invokeMethod(simulator, "flood", Qt::QueuedConnection, Q_ARG(QByteArray, frame), Q_ARG(int, count));
    loop.exec();
    return figuresOf(startNs, endNs, count, frame.size());
}

bool runModeslRound(const QString &modeslDir, EslSimulator *simulator, const QByteArray &frame, int count,
                    Figures *figures)
{
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"), modeslDir + QStringLiteral("/node_modules"));
    node.setProcessEnvironment(environment);
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("node"),
               {QStringLiteral(BENCH_MODESL_SCRIPT), simulator->address().toString(),
                QString::number(simulator->port()), QStringLiteral("ClueCon"), QString::number(count)});
    QByteArray output;
    if (!waitFor(
            [&] {
                output += node.readAllStandardOutput();
                return output.contains("ready\n");
            },
            10000))
        return false;
    const qint64 startNs = monotonicNs();
    QMetaObject::invokeMethod(simulator, "flood", Qt::QueuedConnection, Q_ARG(QByteArray, frame), Q_ARG(int, count));
    if (!waitFor(
            [&] {
                output += node.readAllStandardOutput();
                return output.contains("done ");
            },
            120000))
        return false;
    node.waitForFinished(5000);
    output += node.readAllStandardOutput();
    const int done = output.indexOf("done ");
    const QList<QByteArray> fields = output.mid(done + 5).trimmed().split(' ');
    *figures = figuresOf(startNs, fields.value(0).toLongLong(), count, frame.size());
    if (fields.size() > 1)
        figures->cpuSeconds = fields.at(1).toDouble() / 1e6;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    chooseEventDispatcher(); // as the console does
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("count"), QStringLiteral("Frames per flood."), QStringLiteral("n"), QStringLiteral("20000")});
    parser.addOption(
        {QStringLiteral("rounds"), QStringLiteral("Floods per client."), QStringLiteral("n"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("debug-lines"),
                      QStringLiteral("ESL2 alone: keep its debug line per message (formatted, then dropped).")});
    parser.addOption(
        {QStringLiteral("modesl"), QStringLiteral("Folder with node_modules/modesl."), QStringLiteral("dir")});
    parser.process(app);
    const int count = parser.value(QStringLiteral("count")).toInt();
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();
    const bool withModesl = parser.isSet(QStringLiteral("modesl"));

    const int errorFile = ::open("bench-stderr.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errorFile >= 0) {
        ::dup2(errorFile, 2);
        ::close(errorFile);
    }
    std::printf("load average at start: %s\n", loadAverage().constData());

    g_myURI = QStringLiteral("1000@") + BenchDirectory::domain;
    g_sipDomain = BenchDirectory::domain;

    auto *simulator = new EslSimulator;
    BenchDirectory directory;
    directory.serve(simulator);
    const QByteArray frame = simulator->encodeJsonEvent(
        BenchDirectory::presenceEvent(QStringLiteral("2001"), QStringLiteral("Диспетчер "), QStringLiteral("early")));
    const QByteArray known = knownUsersBlock(simulator);
    const int knownBlocks = qMax(1, count / (2 * kDirectoryUsers));
    QThread simulatorThread;
    simulator->moveToThread(&simulatorThread);
    QObject::connect(&simulatorThread, &QThread::finished, simulator, &QObject::deleteLater);
    simulatorThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(simulator, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, listening),
                              Q_ARG(QHostAddress, QHostAddress(QStringLiteral("127.0.20.3"))), Q_ARG(quint16, 0));
    if (!listening) {
        std::fprintf(stdout, "bench: the simulator cannot listen\n");
        return 1;
    }
    std::printf("frame: %d bytes of event-json (PRESENCE_IN), %d frames per flood\n", frame.size(), count);

    // The client alone, without the console's logging.
    {
        QtMessageHandler consoleHandler = nullptr;
        if (parser.isSet(QStringLiteral("debug-lines")))
            consoleHandler = qInstallMessageHandler(dropMessage);
        else
            QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        ESL2 esl;
        int connectedCount = 0;
        QObject::connect(&esl, &ESL2::connected, [&] { ++connectedCount; });
        emit esl.sigConnect(simulator->address().toString(), simulator->port(), QStringLiteral("ClueCon"));
        if (!waitFor([&] { return connectedCount > 0; }, 5000)) {
            std::printf("bench: ESL2 did not authenticate\n");
            return 1;
        }
        waitFor([] { return false; }, 100); // let the subscription be acknowledged
        std::vector<double> alone;
        for (int round = 1; round <= rounds; ++round) {
            const Figures figures = runEsl2Round(esl, simulator, frame, count);
            printFigures("ESL2", round, figures);
            alone.push_back(figures.eventsPerSecond);
        }
        std::printf("ESL2 alone, median: %.0f events/s\n", median(alone));
        esl.closeConnection();
        waitFor([] { return false; }, 50);
        if (consoleHandler)
            qInstallMessageHandler(consoleHandler);
        QLoggingCategory::setFilterRules(QString());
    }
    printFigures("feed", 1, runRawRound(simulator, frame, count));

    // The console and modesl, round by round.
    std::printf("console: debug log %s (level %d), stderr: bench-stderr.log\n", g_debugLog.fileName.constData(),
                g_debugLog.minLevel);
    createProcessObjects();
    std::vector<double> unknownRate;
    std::vector<double> knownRate;
    std::vector<double> modeslRate;
    int status = 0;
    for (int round = 1; round <= rounds && status == 0; ++round) {
        if (!loadBenchDirectory(simulator, directory, kDirectoryUsers, true)) {
            std::printf("bench: the console did not sign in\n");
            status = 1;
            break;
        }
        const Figures unknown = runConsoleRound(simulator, frame, count, count);
        const Figures changes = runConsoleRound(simulator, known, knownBlocks, knownBlocks * 2 * kDirectoryUsers);
        g_esl->closeConnection();
        waitFor([] { return false; }, 50);
        if (unknown.count == 0 || changes.count == 0) {
            status = 1;
            break;
        }
        printFigures("console, unknown user", round, unknown);
        printFigures("console, known users", round, changes);
        unknownRate.push_back(unknown.eventsPerSecond);
        knownRate.push_back(changes.eventsPerSecond);
        if (withModesl) {
            Figures figures;
            if (!runModeslRound(parser.value(QStringLiteral("modesl")), simulator, frame, count, &figures)) {
                std::printf("bench: modesl round failed\n");
                status = 1;
                break;
            }
            printFigures("modesl", round, figures);
            modeslRate.push_back(figures.eventsPerSecond);
        }
    }
    std::printf("console, median: unknown user %.0f events/s, known users %.0f events/s\n", median(unknownRate),
                median(knownRate));
    if (!modeslRate.empty()) {
        const double modesl = median(modeslRate);
        std::printf("modesl, median: %.0f events/s\n", modesl);
        std::printf("console / modesl, medians: unknown user %.2f, known users %.2f\n", median(unknownRate) / modesl,
                    median(knownRate) / modesl);
    }
    std::printf("load average at end: %s\n", loadAverage().constData());

    deleteProcessObjects();
    simulatorThread.quit();
    simulatorThread.wait();
    return status;
}
