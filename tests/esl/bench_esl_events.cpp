// How fast ESL2 parses and dispatches a flood of ~1 KB PRESENCE_IN event-json frames from
// the simulator (on its own thread) over loopback, counted from the flood's start to the
// last presence signal, and the client's CPU time per event (steadier on a loaded machine).
// With --modesl DIR (a folder holding node_modules/modesl) the public
// Node.js client takes the same flood afterwards, for comparison.
//
//   bench_esl_events [--count 20000] [--rounds 3] [--debug-lines] [--modesl DIR]

#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "links/esl/ESL2.h"
#include "tests/esl/EslTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

EslSimulator::Event presenceEvent()
{
    return EslSimulator::makeEvent(
        QStringLiteral("PRESENCE_IN"),
        {{QStringLiteral("Channel-State"), QStringLiteral("CS_ROUTING")},
         {QStringLiteral("Channel-Call-State"), QStringLiteral("RINGING")},
         {QStringLiteral("Unique-ID"), QStringLiteral("0c2ad2e8-66f6-4d57-a0e5-1b3a6c9c3f21")},
         {QStringLiteral("Presence-Call-Direction"), QStringLiteral("inbound")},
         {QStringLiteral("Caller-Caller-ID-Name"), QStringLiteral("Диспетчер 2001")},
         {QStringLiteral("Caller-Caller-ID-Number"), QStringLiteral("2001")},
         {QStringLiteral("Caller-Destination-Number"), QStringLiteral("3000")},
         {QStringLiteral("proto"), QStringLiteral("sip")},
         {QStringLiteral("login"), QStringLiteral("sofia/internal/sip:2001@192.168.20.150:63412")},
         {QStringLiteral("from"), QStringLiteral("2001@192.168.20.10")},
         {QStringLiteral("rpid"), QStringLiteral("unknown")},
         {QStringLiteral("status"), QStringLiteral("Registered")},
         {QStringLiteral("presence-source"), QStringLiteral("register")},
         {QStringLiteral("event_type"), QStringLiteral("presence")},
         {QStringLiteral("alt_event_type"), QStringLiteral("dialog")},
         {QStringLiteral("event_count"), QStringLiteral("1")},
         {QStringLiteral("answer-state"), QStringLiteral("early")}});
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
    std::printf("%-6s round %d: %8.1f ms  %9.0f events/s  %7.1f MB/s", who, round, figures.seconds * 1000,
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

// The feed's ceiling: a socket that only counts the flood's bytes.
Figures runRawRound(EslSimulator *simulator, const QByteArray &frame, int count)
{
    QTcpSocket socket;
    socket.connectToHost(simulator->address(), simulator->port(), QIODevice::ReadWrite | QIODevice::Unbuffered);
    socket.waitForConnected(5000);
    socket.write("auth ClueCon\n\nevent json PRESENCE_IN\n\n");
    QByteArray greeting;
    waitFor([&] { greeting += socket.readAll(); return greeting.count("Reply-Text") == 2; }, 5000);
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
    node.start(QStringLiteral("node"), {QStringLiteral(BENCH_MODESL_SCRIPT), simulator->address().toString(),
                                         QString::number(simulator->port()), QStringLiteral("ClueCon"),
                                         QString::number(count)});
    QByteArray output;
    if (!waitFor([&] { output += node.readAllStandardOutput(); return output.contains("ready\n"); }, 10000))
        return false;
    const qint64 startNs = monotonicNs();
    QMetaObject::invokeMethod(simulator, "flood", Qt::QueuedConnection, Q_ARG(QByteArray, frame), Q_ARG(int, count));
    if (!waitFor([&] { output += node.readAllStandardOutput(); return output.contains("done "); }, 120000))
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
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("count"), QStringLiteral("Frames per flood."), QStringLiteral("n"),
                      QStringLiteral("20000")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Floods per client."), QStringLiteral("n"),
                      QStringLiteral("3")});
    parser.addOption({QStringLiteral("debug-lines"),
                      QStringLiteral("Keep the client's debug line per message (formatted, then dropped).")});
    parser.addOption({QStringLiteral("modesl"), QStringLiteral("Folder with node_modules/modesl."),
                      QStringLiteral("dir")});
    parser.process(app);
    const int count = parser.value(QStringLiteral("count")).toInt();
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();

    if (parser.isSet(QStringLiteral("debug-lines")))
        qInstallMessageHandler(dropMessage);
    else
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    auto *simulator = new EslSimulator;
    const QByteArray frame = simulator->encodeJsonEvent(presenceEvent());
    QThread simulatorThread;
    simulator->moveToThread(&simulatorThread);
    QObject::connect(&simulatorThread, &QThread::finished, simulator, &QObject::deleteLater);
    simulatorThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(simulator, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, listening),
                              Q_ARG(QHostAddress, QHostAddress(QHostAddress::LocalHost)), Q_ARG(quint16, 0));
    if (!listening) {
        std::fprintf(stderr, "bench: the simulator cannot listen\n");
        return 1;
    }
    std::printf("frame: %d bytes of event-json (PRESENCE_IN), %d frames per flood\n", frame.size(), count);

    ESL2 esl;
    int connectedCount = 0;
    QObject::connect(&esl, &ESL2::connected, [&] { ++connectedCount; });
    emit esl.sigConnect(simulator->address().toString(), simulator->port(), QStringLiteral("ClueCon"));
    if (!waitFor([&] { return connectedCount > 0; }, 5000)) {
        std::fprintf(stderr, "bench: ESL2 did not authenticate\n");
        return 1;
    }
    waitFor([] { return false; }, 100); // let the subscription be acknowledged

    double slowestEsl2 = 0;
    for (int round = 1; round <= rounds; ++round) {
        const Figures figures = runEsl2Round(esl, simulator, frame, count);
        printFigures("ESL2", round, figures);
        if (round == 1 || figures.eventsPerSecond < slowestEsl2)
            slowestEsl2 = figures.eventsPerSecond;
    }
    esl.closeConnection();
    waitFor([] { return false; }, 50);
    printFigures("feed", 1, runRawRound(simulator, frame, count));

    if (parser.isSet(QStringLiteral("modesl"))) {
        double fastestModesl = 0;
        for (int round = 1; round <= rounds; ++round) {
            Figures figures;
            if (!runModeslRound(parser.value(QStringLiteral("modesl")), simulator, frame, count, &figures)) {
                std::fprintf(stderr, "bench: modesl round failed\n");
                break;
            }
            printFigures("modesl", round, figures);
            fastestModesl = qMax(fastestModesl, figures.eventsPerSecond);
        }
        if (fastestModesl > 0)
            std::printf("slowest ESL2 round / fastest modesl round: %.2f\n", slowestEsl2 / fastestModesl);
    }

    simulatorThread.quit();
    simulatorThread.wait();
    return 0;
}
