// What a dispatcher waits for: the console's real executable with its window on a private X
// display (Xvfb), signed in to MariaDB and the Event Socket simulator over loopback, with a
// directory of 100, 1,000 and 10,000 users. For each size it prints
//   - the same "list_users" and "user_data" exchanges without a window: a plain blocking
//     Event Socket client on a thread of its own, one request in flight, as the console asks;
//   - start of the process to the filled window, and the directory part of it (from the
//     "list_users" request to the filled window);
//   - a reload (RELOADXML) to the filled window, then two more, each after one of the rounds
//     of the exchanges alone with the console idle, and the median of the three;
//   - at 10,000 users, a reload with a conference list of 200 conferences x 50 members,
//     watched for 3 s from the list's request (the directory reload before it has ended);
//   - 20,000 presence events a second for one second (100 every 5 ms) with the window shown,
//     three floods by default: the time until all are handled and the console's CPU time per
//     event, the same on the offscreen platform for comparison (the ratio of the medians);
//   - the longest GUI pass of each phase, as the gap of a 5 ms timer on the console's GUI
//     thread (a probe loaded into the console as a Qt generic plugin, nothing in its code);
//     0.0 when no pass of 10 ms or more and none of the probe's 200 ms reports fell in it;
//   - at the first size, the wake-ups a second of a console signed in and left alone;
//   - for each load, the median and 90th percentile of one exchange (the gap between two
//     "user_data" requests at the simulator), so the window's share per user shows apart
//     from the machine's load.
// The end of a load is seen from outside: right behind the reply to its last request (the
// conference list) the simulator sends a RELOADXML event, and the console asks for
// "list_users" once it has handled everything before. The console's standard error goes to a
// file, so that the simulator's thread serves the console and the plain client alike.
//
//   bench_console_window [--users 100,1000,10000] [--floods 3] [--no-flood] [--idle-seconds 10]
//   (uses 127.0.26.1)

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QVector>

#include "tests/fixtures/support/EslMessageText.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"
#include "tests/fixtures/console/VirtualDisplay.h"
#include "tests/fixtures/eslsim/EslSimDirectory.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "tests/fixtures/support/ProcessStat.h"
#include "BenchConsole.h"
#include "WindowBenchDirectory.h"

namespace {

const char kAddress[] = "127.0.26.1";
const int kFloodEvents = 20000;
const int kFloodBatch = 100; // every 5 ms

QString userId(int i)
{
    return WindowBenchDirectory::userId(i);
}

QString largeConferenceList(int users)
{
    QList<ConferenceTestSupport::ListedConference> conferences;
    for (int c = 0; c < 200; ++c) {
        ConferenceTestSupport::ListedConference conference;
        conference.name = QStringLiteral("conf-%1").arg(c, 3, 10, QLatin1Char('0'));
        for (int m = 0; m < 50; ++m) {
            ConferenceTestSupport::ListedMember member;
            member.id = QString::number(c * 50 + m + 1);
            member.number = userId((c * 50 + m) % users);
            member.name = QStringLiteral("Абонент %1").arg(member.number);
            conference.members << member;
        }
        conferences << conference;
    }
    return ConferenceTestSupport::conferenceListXml(conferences, ConferenceTestSupport::Layout::FieldsFirst);
}

// The simulator's bench waits look at their condition every 20 ms: the measured moments are
// the simulator's, and a faster poll only competes with it for the CPU.
bool runUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return EventLoopWait::runUntil(condition, timeoutMs, 20);
}

// The moments of the "user_data" requests of each load (a load begins with "list_users"), as
// the simulator received them: the gap between two is one exchange, the server's part and the
// client's part together.
class RequestTimes
{
public:
    explicit RequestTimes(EslSimulator &simulator)
    {
        clock.start();
        connection = QObject::connect(&simulator, &EslSimulator::commandReceived, &simulator,
                                      [this](int, const QByteArray &bytes) {
                                          if (bytes.startsWith("api list_users"))
                                              loads.append(QVector<qint64>());
                                          else if (bytes.startsWith("api user_data ") && !loads.isEmpty())
                                              loads.last() << clock.nsecsElapsed();
                                      });
    }
    ~RequestTimes() { QObject::disconnect(connection); }

    // Median and 90th percentile of the gaps of one load, in microseconds.
    QPair<double, double> gaps(int load) const
    {
        const QVector<qint64> times = loads.value(load);
        QVector<qint64> gaps;
        for (int i = 1; i < times.size(); ++i)
            gaps << times.at(i) - times.at(i - 1);
        if (gaps.isEmpty())
            return {0, 0};
        std::sort(gaps.begin(), gaps.end());
        return {gaps.at(gaps.size() / 2) / 1000.0, gaps.at(gaps.size() * 9 / 10) / 1000.0};
    }

private:
    QElapsedTimer clock;
    QVector<QVector<qint64>> loads;
    QMetaObject::Connection connection;
};

// Set while the plain client's exchanges run: a console's phases count only its own requests.
bool g_plainClientRunning = false;

// One Event Socket message read from a blocking socket.
bool readMessage(QTcpSocket &socket, QByteArray &buffer, QByteArray &body)
{
    return EslMessageText::read(socket, buffer, body, 30000);
}

// The directory's exchanges without a window: "list_users", then role and groups of every
// user of the domain, one request at a time. The elapsed time in ms, -1 on failure.
qint64 rawExchanges(const QString &password)
{
    qint64 elapsed = -1;
    QThread *client = QThread::create([&elapsed, password] {
        QTcpSocket socket;
        socket.connectToHost(QString::fromLatin1(kAddress), 8021);
        if (!socket.waitForConnected(5000))
            return;
        QByteArray buffer;
        QByteArray body;
        const auto request = [&](const QByteArray &command) {
            socket.write(command);
            return readMessage(socket, buffer, body);
        };
        if (!readMessage(socket, buffer, body) || !request("auth " + password.toUtf8() + "\n\n"))
            return;
        QElapsedTimer clock;
        clock.start();
        if (!request("api list_users\n\n"))
            return;
        QStringList uris;
        for (const QString &line : QString::fromUtf8(body).split(QLatin1Char('\n')).mid(1)) {
            const QStringList fields = line.split(QLatin1Char('|'));
            if (fields.size() == 8 && fields.at(2) == QLatin1String(kAddress))
                uris << fields.at(0) + QLatin1Char('@') + fields.at(2);
        }
        uris.removeDuplicates();
        for (const QString &uri : qAsConst(uris)) {
            if (!request("api user_data " + uri.toUtf8() + " attr role\n\n")
                || !request("api user_data " + uri.toUtf8() + " attr groups\n\n"))
                return;
        }
        elapsed = clock.elapsed();
    });
    QEventLoop loop;
    QObject::connect(client, &QThread::finished, &loop, &QEventLoop::quit);
    g_plainClientRunning = true;
    client->start();
    loop.exec();
    g_plainClientRunning = false;
    delete client;
    return elapsed;
}

qint64 cpuTicksOf(const QString &statPath)
{
    const QList<QByteArray> fields = ProcessStat::fields(statPath);
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime + stime
}

qint64 cpuTicks(qint64 pid)
{
    return cpuTicksOf(QStringLiteral("/proc/%1/stat").arg(pid));
}

// The GUI thread is the process's main thread: its task id is the process id.
qint64 guiThreadCpuTicks(qint64 pid)
{
    return cpuTicksOf(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
}

// When the simulator received its commands, in ms of the benchmark's clock.
struct CommandLog
{
    QVector<qint64> listUsers;
    QVector<qint64> conferenceLists;
    QVector<qint64> conferenceListsAt;  // ms since the epoch
    QVector<qint64> conferenceListsCpu; // the console's GUI thread, in clock ticks
    QVector<qint64> listUsersCpu;
};

// The longest GUI pass the probe reported between two moments (ms since the epoch), counting
// of a pass that began earlier or ended later only its part between them. Without a pass of
// 10 ms or more there, the longest of the probe's 200 ms reports made in that time.
double longestPass(const QString &stderrText, qint64 from, qint64 to)
{
    double longest = 0;
    double reported = 0;
    static const QRegularExpression line(QStringLiteral("^tz83-pass-probe (\\d+) ([0-9.]+) (\\d+)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(stderrText); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const qint64 at = match.captured(1).toLongLong();
        const double length = match.captured(2).toDouble();
        const double end = match.captured(3).toDouble();
        if (length >= 10)
            longest = std::max(longest, std::min(end, double(to)) - std::max(end - length, double(from)));
        else if (at > from && at <= to)
            reported = std::max(reported, length);
    }
    return longest > 0 ? longest : reported;
}

struct Flood
{
    qint64 handledMs = -1;
    double cpuMsPerThousand = 0;
    qint64 from = 0;
    qint64 to = 0;
};

class Run
{
public:
    Run(SignInPeers &peers, const WindowBenchDirectory &directory, const QString &display)
        : peers(peers)
        , directory(directory)
        , requests(peers.eventSocket())
    {
        received = QObject::connect(&peers.eventSocket(), &EslSimulator::commandReceived, &peers.eventSocket(),
                                    [this](int, const QByteArray &bytes) {
                                        if (g_plainClientRunning)
                                            return;
                                        if (bytes.startsWith("api list_users")) {
                                            log.listUsers << clock.elapsed();
                                            log.listUsersCpu << guiThreadCpuTicks(console.pid());
                                        } else if (bytes.startsWith("api conference xml_list")) {
                                            log.conferenceLists << clock.elapsed();
                                            log.conferenceListsAt << QDateTime::currentMSecsSinceEpoch();
                                            log.conferenceListsCpu << guiThreadCpuTicks(console.pid());
                                            if (markEndOfLoad)
                                                pushEndOfLoadMark();
                                        }
                                    });
        BenchConsole::prepare(console, peers, display);
    }

    ~Run()
    {
        QObject::disconnect(received);
        console.kill();
    }

    // Start to the filled window; false when the console never got there.
    bool start()
    {
        clock.start();
        startedAt = QDateTime::currentMSecsSinceEpoch();
        markEndOfLoad = true;
        if (!console.start())
            return false;
        if (!waitForFilled(1, 300000))
            return false;
        filledMs = log.listUsers.at(1);
        return true;
    }

    // A reload announced by the server, to the filled window again.
    // The GUI thread's CPU time of the load that began with the given "list_users", in ms.
    double loadCpuMs(int load) const
    {
        return (log.listUsersCpu.value(load + 1) - log.listUsersCpu.value(load)) * 1000.0 / sysconf(_SC_CLK_TCK);
    }

    bool reload(qint64 &ms, double &longest)
    {
        reloadedLoad = log.listUsers.size();
        settle();
        const int lists = log.listUsers.size();
        markEndOfLoad = true;
        peers.eventSocket().pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
        const qint64 from = QDateTime::currentMSecsSinceEpoch();
        if (!runUntil([&] { return log.listUsers.size() > lists; }, 30000))
            return false;
        const qint64 begin = log.listUsers.at(lists);
        if (!waitForFilled(lists + 1, 300000))
            return false;
        ms = log.listUsers.at(lists + 1) - begin;
        longest = longestPass(console.stderrText(), from, QDateTime::currentMSecsSinceEpoch());
        return true;
    }

    // A reload whose conference list is watched for 3 s from its request on (the directory
    // reload before it has ended by then): from, and the GUI thread's CPU time in that time.
    bool conferenceReload(qint64 &from, double &cpuMs)
    {
        settle();
        const int lists = log.conferenceLists.size();
        peers.eventSocket().pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
        if (!runUntil([&] { return log.conferenceLists.size() > lists; }, 300000))
            return false;
        from = log.conferenceListsAt.at(lists);
        runUntil([] { return false; }, int(std::max<qint64>(0, from + 3000 - QDateTime::currentMSecsSinceEpoch())));
        cpuMs = (guiThreadCpuTicks(console.pid()) - log.conferenceListsCpu.at(lists)) * 1000.0 / sysconf(_SC_CLK_TCK);
        return true;
    }

    Flood flood()
    {
        Flood result;
        settle();
        QVector<QByteArray> batches;
        QByteArray batch;
        for (int i = 0; i < kFloodEvents; ++i) {
            // Registered users only (even ids), each event a change of state.
            const int user = (i * 2) % std::max(2, directory.users);
            const QString id = userId(user);
            const bool busy = (i / std::max(1, directory.users / 2)) % 2 == 0;
            batch += peers.eventSocket().encodeJsonEvent(
                BenchConsole::presenceEvent(id, QStringLiteral("Абонент ") + id, QString::fromLatin1(kAddress), busy));
            if ((i + 1) % kFloodBatch == 0) {
                batches << batch;
                batch.clear();
            }
        }
        const int lists = log.listUsers.size();
        const qint64 cpuBefore = cpuTicks(console.pid());
        result.from = QDateTime::currentMSecsSinceEpoch();
        const qint64 begin = clock.elapsed();
        int sent = 0;
        QTimer sender;
        sender.setTimerType(Qt::PreciseTimer);
        sender.setInterval(5);
        QElapsedTimer pace;
        QObject::connect(&sender, &QTimer::timeout, [&] {
            if (!pace.isValid())
                pace.start();
            // A late tick sends every batch due by then, so that the rate offered stays the same.
            const int due = std::min(int(pace.elapsed() / 5) + 1, batches.size());
            QByteArray bytes;
            for (; sent < due; ++sent)
                bytes += batches.at(sent);
            if (!bytes.isEmpty())
                peers.eventSocket().writeRaw(bytes);
            if (sent == batches.size()) {
                sender.stop();
                peers.eventSocket().pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
                ++sent;
            }
        });
        sender.start();
        if (!runUntil([&] { return log.listUsers.size() > lists; }, 120000))
            return result;
        result.handledMs = log.listUsers.at(lists) - begin;
        result.to = QDateTime::currentMSecsSinceEpoch();
        const qint64 cpu = cpuTicks(console.pid()) - cpuBefore;
        result.cpuMsPerThousand = cpu * 1000.0 / sysconf(_SC_CLK_TCK) / (kFloodEvents / 1000.0);
        return result;
    }

    // The longest pass of the directory load at start (its "list_users" to the filled window).
    double startLongestPass() const
    {
        return longestPass(console.stderrText(), startedAt + log.listUsers.value(0), startedAt + filledMs);
    }

    qint64 directoryMs() const { return filledMs - log.listUsers.value(0); }

    SignInPeers &peers;
    const WindowBenchDirectory &directory;
    ConsoleProcess console;
    CommandLog log;
    RequestTimes requests;
    // The load of the last reload, counted in "list_users" requests.
    int reloadedLoad = 0;
    QElapsedTimer clock;
    qint64 startedAt = 0;
    qint64 filledMs = 0;

    // The load the last probe started has been answered, and the console had time for it.
    void settle()
    {
        runUntil([&] { return log.conferenceLists.size() >= log.listUsers.size(); }, 300000);
        runUntil([] { return false; }, 1000);
    }

private:
    QMetaObject::Connection received;

    // Right behind the reply to the load's last request, the conference list, RELOADXML makes
    // the console ask for the directory again once it has handled all that came before.
    void pushEndOfLoadMark()
    {
        markEndOfLoad = false;
        // Deferred: the reply is written first.
        QTimer::singleShot(0, &peers.eventSocket(), [this] {
            peers.eventSocket().pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
        });
    }

    bool waitForFilled(int listUsersBefore, int timeoutMs)
    {
        return runUntil([&] { return log.listUsers.size() > listUsersBefore; }, timeoutMs);
    }

    bool markEndOfLoad = false;
};

// Context switches of all the threads of a process so far (each one a wake-up or a turn lost).
qint64 contextSwitches(qint64 pid)
{
    qint64 total = 0;
    for (const QString &thread : ProcessStat::threadFolders(pid)) {
        QFile status(thread + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"users", "Directory sizes, comma-separated.", "list", "100,1000,10000"});
    parser.addOption({"floods", "Presence floods per console.", "n", "3"});
    parser.addOption({"no-flood", "Loads and reloads only, no presence flood."});
    parser.addOption(
        {"idle-seconds", "Wake-ups of an idle console, counted this long at the first size; 0: not.", "s", "10"});
    parser.process(app);
    const bool flood = !parser.isSet("no-flood");
    const int floods = std::max(1, parser.value("floods").toInt());
    const int idleSeconds = std::max(0, parser.value("idle-seconds").toInt());

    // The probe is loaded into every console started from here.
    qputenv("QT_PLUGIN_PATH", QByteArray(TZ83_PASS_PROBE_DIR));
    qputenv("QT_QPA_GENERIC_PLUGINS", "tz83passprobe");

    SignInPeers peers(QString::fromLatin1(kAddress));
    VirtualDisplay display;
    if (!BenchConsole::startPeersAndDisplay(peers, display))
        return 1;

    const QStringList sizes = parser.value("users").split(QLatin1Char(','));
    for (const QString &size : sizes) {
        const int users = size.toInt();
        const WindowBenchDirectory directory(users, QString::fromLatin1(kAddress));
        directory.install(peers.eventSocket(), WindowBenchDirectory::smallConferenceList());
        std::printf("\n== %d users (+ the dispatcher) in %d groups, every other one registered\n", users,
                    WindowBenchDirectory::groups);

        // Before the console signs in; once more after it has gone (below).
        std::fprintf(stderr, "exchanges without a window...\n");
        QVector<double> raw;
        QPair<double, double> rawGaps;
        {
            const RequestTimes requests(peers.eventSocket());
            for (int round = 0; round < 3; ++round)
                raw << double(rawExchanges(SignInPeers::eslPassword()));
            rawGaps = requests.gaps(1);
        }
        std::printf("list_users + user_data exchanges without a window: %.0f, %.0f and %.0f ms; "
                    "one exchange %.0f us (90%%: %.0f us)\n",
                    raw.at(0), raw.at(1), raw.at(2), rawGaps.first, rawGaps.second);

        std::fprintf(stderr, "console on %s...\n", qPrintable(display.display()));
        QVector<double> shownCpu;
        {
            Run shown(peers, directory, display.display());
            if (!shown.start()) {
                std::fprintf(stderr, "the console did not fill its window\n%s\n",
                             qPrintable(shown.console.stderrText().right(3000)));
                return 1;
            }
            qint64 reloadMs = 0;
            double reloadPass = 0;
            std::fprintf(stderr, "reload...\n");
            const bool reloaded = shown.reload(reloadMs, reloadPass);
            const int firstReload = shown.reloadedLoad;
            QVector<double> reloads{double(reloadMs)};
            // Two more rounds with the console signed in and idle: the exchanges alone are the
            // median of five rounds around the console's, the machine's drift shared; each is
            // followed by another reload, for a median of three.
            shown.settle();
            for (int round = 0; round < 2; ++round) {
                raw << double(rawExchanges(SignInPeers::eslPassword()));
                qint64 againMs = 0;
                double againPass = 0;
                if (reloaded && shown.reload(againMs, againPass)) {
                    reloads << double(againMs);
                    reloadPass = std::max(reloadPass, againPass);
                }
                shown.settle();
            }
            std::printf("list_users + user_data exchanges without a window, the console idle: %.0f and %.0f ms; "
                        "median of the five rounds %.0f ms\n",
                        raw.at(3), raw.at(4), median(raw));
            const QPair<double, double> startGaps = shown.requests.gaps(0);
            std::printf("start to filled window: %lld ms; its directory load %lld ms (%.2f x the exchanges alone), "
                        "one exchange %.0f us (90%%: %.0f us); longest GUI pass %.1f ms; GUI thread CPU %.0f ms\n",
                        static_cast<long long>(shown.filledMs), static_cast<long long>(shown.directoryMs()),
                        shown.directoryMs() / median(raw), startGaps.first, startGaps.second, shown.startLongestPass(),
                        shown.loadCpuMs(0));
            if (reloaded) {
                const QPair<double, double> reloadGaps = shown.requests.gaps(firstReload);
                std::printf("reload to filled window: %lld ms (%.2f x the exchanges alone), one exchange %.0f us "
                            "(90%%: %.0f us); GUI thread CPU %.0f ms\n",
                            static_cast<long long>(reloadMs), reloadMs / median(raw), reloadGaps.first,
                            reloadGaps.second, shown.loadCpuMs(firstReload));
                std::printf("reloads to filled window, each after a round of the exchanges alone:");
                for (const double ms : qAsConst(reloads))
                    std::printf(" %.0f ms", ms);
                std::printf("; median %.0f ms (%.2f x the exchanges alone); longest GUI pass %.1f ms\n",
                            median(reloads), median(reloads) / median(raw), reloadPass);
            }
            if (users >= 10000) {
                peers.eventSocket().onCommand(QStringLiteral("^api conference xml_list$"), largeConferenceList(users));
                qint64 from = 0;
                double cpuMs = 0;
                if (shown.conferenceReload(from, cpuMs)) {
                    std::printf("reload with 200 conferences x 50 members (10 MB list): longest GUI pass %.1f ms "
                                "within 3 s of its request; the GUI thread's CPU in that time %.0f ms\n",
                                longestPass(shown.console.stderrText(), from, from + 3000), cpuMs);
                }
                peers.eventSocket().onCommand(QStringLiteral("^api conference xml_list$"),
                                              WindowBenchDirectory::smallConferenceList());
            }
            if (flood) {
                std::fprintf(stderr, "flood...\n");
                for (int round = 1; round <= floods; ++round) {
                    const Flood shownFlood = shown.flood();
                    shownCpu << shownFlood.cpuMsPerThousand;
                    std::printf("presence flood %d, window shown: %d events offered in 1 s, all handled after %lld "
                                "ms; %.1f ms of CPU per 1,000 events; longest GUI pass %.1f ms\n",
                                round, kFloodEvents, static_cast<long long>(shownFlood.handledMs),
                                shownFlood.cpuMsPerThousand,
                                longestPass(shown.console.stderrText(), shownFlood.from, shownFlood.to));
                }
            }
        }
        if (flood && users >= 10000) {
            Run offscreen(peers, directory, QString());
            if (offscreen.start()) {
                QVector<double> offscreenCpu;
                for (int round = 1; round <= floods; ++round) {
                    const Flood offscreenFlood = offscreen.flood();
                    offscreenCpu << offscreenFlood.cpuMsPerThousand;
                    std::printf("presence flood %d, offscreen: all handled after %lld ms; %.1f ms of CPU per 1,000 "
                                "events\n",
                                round, static_cast<long long>(offscreenFlood.handledMs),
                                offscreenFlood.cpuMsPerThousand);
                }
                const double offscreenMedian = median(offscreenCpu);
                std::printf("CPU per 1,000 events, medians: window shown %.1f ms, offscreen %.1f ms (shown / "
                            "offscreen: %.2f)\n",
                            median(shownCpu), offscreenMedian,
                            offscreenMedian > 0 ? median(shownCpu) / offscreenMedian : 0.0);
            }
        }
        if (idleSeconds > 0 && &size == &sizes.constFirst()) {
            // Without the probe, whose timer would wake the console 200 times a second.
            const QByteArray plugins = qgetenv("QT_QPA_GENERIC_PLUGINS");
            qunsetenv("QT_QPA_GENERIC_PLUGINS");
            Run idle(peers, directory, display.display());
            if (idle.start()) {
                runUntil([] { return false; }, 2000);
                const qint64 before = contextSwitches(idle.console.pid());
                runUntil([] { return false; }, idleSeconds * 1000);
                std::printf("signed in and left alone, window shown: %.1f wake-ups a second over %d s (all threads)\n",
                            double(contextSwitches(idle.console.pid()) - before) / idleSeconds, idleSeconds);
            }
            qputenv("QT_QPA_GENERIC_PLUGINS", plugins);
        }
        std::printf("list_users + user_data exchanges without a window, after the console: %.0f ms\n",
                    double(rawExchanges(SignInPeers::eslPassword())));
        std::fflush(stdout);
    }
    return 0;
}
