// How fast a whole signed-in console takes an Event Socket flood, against FreeSWITCH's own
// client library (libesl, built from the server's source) and a bare reader that only frames,
// on the same flood in one run, round by round in turn:
//   console    the real executable signed in to MariaDB and the simulator (13 users of the
//              sample directory), its debug log written in full to its folder, standard error
//              to a file; offscreen, and with its window shown on Xvfb;
//   libesl     esl_recv_event on every event, each one parsed into an event of the library;
//   bare       a C reader that splits the stream into messages and counts them.
// The flood is COUNT ~1 KB PRESENCE_IN events in JSON, state changes of the directory's users,
// written as fast as the client reads. Its end is seen from outside, at the simulator: right
// behind the flood comes a RELOADXML event, and each client asks "api list_users" once it has
// read (the console: handled) everything before. Rate = events / (first byte written .. that
// request). The console's rate is also given against both others, each as the ratio of the
// round's figures, with the medians and ranges of the rounds; a round in which one client's
// flood did not end is left out of every series, so that each ratio pairs figures of the same
// round. For each console the time its GUI thread ran during the flood is given too, per event:
// less sensitive to a busy machine.
//
// With --base, an older build of the console takes the same floods offscreen in the same rounds,
// for a before and after side by side.
//
//   bench_event_flood [--count 20000] [--rounds 5] [--no-window] [--fresh] [--base EXECUTABLE]
//   (uses 127.0.29.1 to 127.0.29.4)

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QVector>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"
#include "tests/fixtures/console/VirtualDisplay.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "BenchConsole.h"

namespace {

const char kOffscreenAddress[] = "127.0.29.1";
const char kWindowAddress[] = "127.0.29.2";
const char kClientAddress[] = "127.0.29.3";
const char kBaseAddress[] = "127.0.29.4";
const int kEslPort = 8021;

// The simulators live on this thread: it must serve them while it waits.
bool runUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return EventLoopWait::runUntil(condition, timeoutMs, 1);
}

// One busy and one idle presence event for each registered user of the directory: each event
// changes the user's call state.
QByteArray floodBlock(EslSimulator &simulator, const SampleDirectory &directory, int *events)
{
    QByteArray block;
    *events = 0;
    for (const SampleDirectory::User &user : directory.users()) {
        if (!user.registered)
            continue;
        for (bool busy : {true, false}) {
            block +=
                simulator.encodeJsonEvent(BenchConsole::presenceEvent(user.id, user.name, directory.domain(), busy));
            ++*events;
        }
    }
    return block;
}

// The time from the first byte of the flood to the client's "api list_users", in seconds; 0 on
// failure.
double floodOnce(EslSimulator &simulator, const QByteArray &block, int blocks)
{
    bool asked = false;
    const QMetaObject::Connection received =
        QObject::connect(&simulator, &EslSimulator::commandReceived, &simulator, [&](int, const QByteArray &bytes) {
            if (bytes.startsWith("api list_users"))
                asked = true;
        });
    const QMetaObject::Connection written = QObject::connect(&simulator, &EslSimulator::floodWritten, &simulator, [&] {
        simulator.pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
    });
    QElapsedTimer clock;
    clock.start();
    simulator.flood(block, blocks);
    const bool done = runUntil([&] { return asked; }, 120000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    QObject::disconnect(received);
    QObject::disconnect(written);
    return done ? seconds : 0.0;
}

// A console signed in to its own peers, waiting between floods until its reload has ended.
class Console
{
public:
    Console(SignInPeers &peers, const QString &display, const QString &executable = QString())
        : peers(peers)
    {
        if (!executable.isEmpty())
            process.setExecutable(executable);
        int blockEvents = 0;
        block = floodBlock(peers.eventSocket(), peers.directory(), &blockEvents);
        listWatch = QObject::connect(&peers.eventSocket(), &EslSimulator::commandReceived, &peers.eventSocket(),
                                     [this](int, const QByteArray &bytes) {
                                         if (bytes.startsWith("api conference xml_list"))
                                             ++conferenceLists;
                                     });
        BenchConsole::prepare(process, peers, display);
    }
    ~Console() { QObject::disconnect(listWatch); }

    bool start() { return process.start() && settle(); }

    double flood(int blocks)
    {
        const qint64 cpuBefore = guiThreadNs();
        const double seconds = floodOnce(peers.eventSocket(), block, blocks);
        lastFloodCpuNs = guiThreadNs() - cpuBefore;
        return seconds > 0 && settle() ? seconds : 0.0;
    }

    // The GUI thread's time on a processor during the last flood, up to its end.
    qint64 lastFloodCpuNs = 0;

private:
    // The reload that RELOADXML started (or the sign-in) has asked for its conference list,
    // the load's last request, and the console had a moment to draw it.
    bool settle()
    {
        const int before = conferenceLists;
        if (!runUntil([&] { return conferenceLists > before; }, 60000))
            return false;
        runUntil([] { return false; }, 500);
        return true;
    }

    // The main thread's run time so far (the first field of its schedstat), in nanoseconds.
    qint64 guiThreadNs() const
    {
        QFile file(QStringLiteral("/proc/%1/schedstat").arg(process.pid()));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().split(' ').value(0).toLongLong();
    }

    SignInPeers &peers;
    QByteArray block; // the flood's events for this console's directory and domain
    ConsoleProcess process;
    int conferenceLists = 0;
    QMetaObject::Connection listWatch;
};

// An outside client program, started for one flood.
double floodExternal(EslSimulator &simulator, const QString &program, const QStringList &arguments,
                     const QByteArray &block, int blocks)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(program, arguments);
    if (!client.waitForStarted(5000))
        return 0.0;
    QByteArray output;
    const bool subscribed = runUntil(
        [&] {
            output += client.readAllStandardOutput();
            return output.contains("subscribed\n");
        },
        10000);
    // The subscription's reply is written before the flood starts.
    runUntil([] { return false; }, 50);
    const double seconds = subscribed ? floodOnce(simulator, block, blocks) : 0.0;
    client.waitForFinished(10000);
    return seconds;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// One client's figures, by round number: a round where any client's flood did not end is in
// no series, so that every ratio compares the same rounds.
struct Series
{
    const char *name;
    QMap<int, double> rates;       // events a second
    QMap<int, double> cpuPerEvent; // the GUI thread's microseconds an event (consoles)
};

void printRange(const char *format, const QList<double> &values)
{
    std::printf(format, median(values.toVector()), *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

void printSeries(const Series &series)
{
    if (series.rates.isEmpty())
        return;
    std::printf("%-18s", series.name);
    printRange(" median %8.0f ev/s  (%.0f .. %.0f", series.rates.values());
    std::printf(", %d rounds)", int(series.rates.size()));
    if (!series.cpuPerEvent.isEmpty())
        printRange("; GUI thread %.2f us/event (%.2f .. %.2f)", series.cpuPerEvent.values());
    std::printf("\n");
}

// The ratio of the two series' rates of each round both have.
void printRatio(const char *name, const Series &a, const Series &b)
{
    QList<double> ratios;
    for (auto round = a.rates.cbegin(); round != a.rates.cend(); ++round) {
        if (b.rates.contains(round.key()))
            ratios << round.value() / b.rates.value(round.key());
    }
    if (ratios.isEmpty())
        return;
    std::printf("%-28s", name);
    printRange(" median %.2f  (%.2f .. %.2f)\n", ratios);
}

// One client's flood of a round: its time, 0 when it did not end, and its GUI thread's time.
struct Flood
{
    Series *series;
    double seconds;
    qint64 cpuNs;
};

// A round's floods go into their series only when every one of them ended.
void addRound(int round, int events, const QVector<Flood> &floods)
{
    QStringList failed;
    for (const Flood &flood : floods) {
        if (flood.seconds <= 0)
            failed << QString::fromLatin1(flood.series->name);
    }
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "round %d left out of every series: a flood did not end (%s)\n", round + 1,
                     qPrintable(failed.join(QStringLiteral(", "))));
        return;
    }
    for (const Flood &flood : floods) {
        flood.series->rates.insert(round, events / flood.seconds);
        if (flood.cpuNs > 0)
            flood.series->cpuPerEvent.insert(round, flood.cpuNs / 1e3 / events);
    }
}

struct Options
{
    int count = 0;
    int rounds = 0;
    bool withWindow = false;
    // New console processes for every round.
    bool fresh = false;
    QString baseExecutable;
};

Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions(
        {{QStringLiteral("count"), QStringLiteral("Events per flood."), QStringLiteral("n"), QStringLiteral("20000")},
         {QStringLiteral("rounds"), QStringLiteral("Rounds."), QStringLiteral("n"), QStringLiteral("5")},
         {QStringLiteral("no-window"), QStringLiteral("Only the offscreen console.")},
         {QStringLiteral("fresh"), QStringLiteral("New console processes for every round.")},
         {QStringLiteral("base"), QStringLiteral("An older console executable, offscreen beside."),
          QStringLiteral("executable")}});
    parser.process(app);
    Options options;
    options.count = parser.value(QStringLiteral("count")).toInt();
    options.rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    options.withWindow = !parser.isSet(QStringLiteral("no-window"));
    options.fresh = parser.isSet(QStringLiteral("fresh"));
    options.baseExecutable = parser.value(QStringLiteral("base"));
    return options;
}

// The peers, the server of the outside clients and the consoles of one run, and its series.
class FloodBench
{
public:
    explicit FloodBench(const Options &options)
        : options(options)
        , offscreenPeers(QString::fromLatin1(kOffscreenAddress))
        , windowPeers(QString::fromLatin1(kWindowAddress))
        , basePeers(QString::fromLatin1(kBaseAddress))
    {
    }

    bool start();
    bool run();
    void print() const;

private:
    bool startPeers();
    bool startConsoles();
    Flood consoleFlood(Series &series, Console &console);
    Flood clientFlood(Series &series, const char *program, const QStringList &arguments);

    const Options options;
    SignInPeers offscreenPeers;
    SignInPeers windowPeers;
    SignInPeers basePeers;
    EslSimulator clientServer;
    VirtualDisplay display;
    QByteArray block;
    int blocks = 0;
    int events = 0;
    std::unique_ptr<Console> offscreen, shown, base;
    Series consoleOffscreen{"console offscreen", {}, {}};
    Series consoleShown{"console window", {}, {}};
    Series consoleBase{"base offscreen", {}, {}};
    Series libesl{"libesl", {}, {}};
    Series bare{"bare reader", {}, {}};
};

bool FloodBench::startPeers()
{
    if (!offscreenPeers.start() || (options.withWindow && !windowPeers.start())
        || (!options.baseExecutable.isEmpty() && !basePeers.start())) {
        std::fprintf(stderr, "peers: %s%s%s\n", qPrintable(offscreenPeers.errorString()),
                     qPrintable(windowPeers.errorString()), qPrintable(basePeers.errorString()));
        return false;
    }
    clientServer.setPassword(SignInPeers::eslPassword());
    if (!clientServer.listen(QHostAddress(QString::fromLatin1(kClientAddress)), kEslPort)) {
        std::fprintf(stderr, "cannot listen on %s\n", kClientAddress);
        return false;
    }
    if (options.withWindow && !display.start()) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(display.errorString()));
        return false;
    }
    return true;
}

bool FloodBench::start()
{
    if (!startPeers())
        return false;
    int blockEvents = 0;
    block = floodBlock(clientServer, offscreenPeers.directory(), &blockEvents);
    blocks = std::max(1, options.count / blockEvents);
    events = blocks * blockEvents + 1; // the RELOADXML behind the flood
    std::printf("flood: %d events of ~%d bytes (PRESENCE_IN, JSON), then RELOADXML; load before %s\n", events - 1,
                int(block.size() / blockEvents), qPrintable(BenchConsole::loadAverage()));
    return startConsoles();
}

// With --fresh, every round signs in new consoles: where the system puts a process's threads
// weighs on its rate for its whole life, so a before and after compares many processes.
bool FloodBench::startConsoles()
{
    offscreen.reset();
    shown.reset();
    base.reset();
    offscreen = std::make_unique<Console>(offscreenPeers, QString());
    if (options.withWindow)
        shown = std::make_unique<Console>(windowPeers, display.display());
    if (!options.baseExecutable.isEmpty())
        base = std::make_unique<Console>(basePeers, QString(), options.baseExecutable);
    const bool started = offscreen->start() && (!shown || shown->start()) && (!base || base->start());
    if (!started)
        std::fprintf(stderr, "the console did not sign in\n");
    return started;
}

Flood FloodBench::consoleFlood(Series &series, Console &console)
{
    const double seconds = console.flood(blocks);
    return Flood{&series, seconds, console.lastFloodCpuNs};
}

Flood FloodBench::clientFlood(Series &series, const char *program, const QStringList &arguments)
{
    const QString path =
        QCoreApplication::applicationDirPath() + QStringLiteral("/floodclients/") + QString::fromLatin1(program);
    const QStringList clientArguments =
        QStringList{QString::fromLatin1(kClientAddress), QString::number(kEslPort), SignInPeers::eslPassword()}
        + arguments;
    return Flood{&series, floodExternal(clientServer, path, clientArguments, block, blocks), 0};
}

bool FloodBench::run()
{
    for (int round = 0; round < options.rounds; ++round) {
        if (options.fresh && round > 0 && !startConsoles())
            return false;
        QVector<Flood> floods{consoleFlood(consoleOffscreen, *offscreen)};
        if (shown)
            floods << consoleFlood(consoleShown, *shown);
        if (base)
            floods << consoleFlood(consoleBase, *base);
        floods << clientFlood(libesl, "libesl_flood_client", {});
        floods << clientFlood(bare, "bare_flood_client", {QString::number(events)});
        addRound(round, events, floods);
    }
    return true;
}

void FloodBench::print() const
{
    std::printf("load after %s\n", qPrintable(BenchConsole::loadAverage()));
    for (const Series *series : {&consoleOffscreen, &consoleShown, &consoleBase, &libesl, &bare})
        printSeries(*series);
    printRatio("console offscreen / libesl", consoleOffscreen, libesl);
    printRatio("console offscreen / bare", consoleOffscreen, bare);
    printRatio("console window / libesl", consoleShown, libesl);
    printRatio("console window / bare", consoleShown, bare);
    printRatio("console offscreen / base", consoleOffscreen, consoleBase);
    printRatio("base offscreen / libesl", consoleBase, libesl);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    FloodBench bench(parseOptions(app));
    if (!bench.start() || !bench.run())
        return 1;
    bench.print();
    return 0;
}
