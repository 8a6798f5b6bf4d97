// The longest pass of the console's GUI thread while it loads a large directory, measured from
// outside the process as a window manager would: the console's real executable with its window
// on Xvfb, signed in to MariaDB and the Event Socket simulator, and a small X client (wm_ping)
// that sends the window _NET_WM_PING one at a time; Qt answers on the GUI thread, so the
// slowest answer is the longest pass. For each directory size it prints the longest answer of
// the sign-in's load and of each reload (RELOADXML), from the event to 1.5 s after the
// console's last request of the load. With --base, an older build of the console is measured
// the same way right after this one at each size, for a before and after side by side. The
// console's resident memory is given after the sign-in's load and after each reload; with
// --reload-minutes the reloads go on for that long, for memory that grows from reload to reload.
//
//   bench_window_pass [--users 10000,30000] [--reloads 3] [--reload-minutes 0] [--base EXECUTABLE]
//   (uses 127.0.30.1)

#include <algorithm>
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVector>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"
#include "tests/fixtures/console/VirtualDisplay.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "tests/fixtures/support/ProcessStat.h"
#include "BenchConsole.h"
#include "WindowBenchDirectory.h"

namespace {

const char kAddress[] = "127.0.30.1";
const int kQuietMs = 1500;

// The answers of wm_ping: when the ping was sent, and how long it took.
class Pinger
{
public:
    bool start(const QString &display, const QString &window)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/wmping/wm_ping"), {window});
        return process.waitForStarted(5000) && EventLoopWait::runUntil([this] { return read(), started; }, 5000, 1);
    }

    ~Pinger()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(3000))
            process.kill();
    }

    // The slowest answer to a ping sent in [fromMs, toMs], in ms; -1 when a ping was lost or
    // none was answered.
    double longest(qint64 fromMs, qint64 toMs)
    {
        read();
        double result = -1;
        for (const Answer &answer : qAsConst(answers)) {
            if (answer.sentMs < fromMs || answer.sentMs > toMs)
                continue;
            if (answer.latencyUs < 0)
                return -1;
            result = std::max(result, answer.latencyUs / 1000.0);
        }
        return result;
    }

private:
    struct Answer
    {
        qint64 sentMs;
        qint64 latencyUs; // -1: no answer within 10 s
    };

    void read()
    {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line == "started") {
                started = true;
                continue;
            }
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2)
                answers.append({fields.at(0).toLongLong(), fields.at(1) == "lost" ? -1 : fields.at(1).toLongLong()});
        }
    }

    QProcess process;
    QVector<Answer> answers;
    bool started = false;
};

// The console with its window, and the time of its last request to the simulator.
class Console
{
public:
    Console(SignInPeers &peers, const QString &display, const QString &executable)
        : peers(peers)
    {
        if (!executable.isEmpty())
            process.setExecutable(executable);
        connection = QObject::connect(&peers.eventSocket(), &EslSimulator::commandReceived, &peers.eventSocket(),
                                      [this](int, const QByteArray &bytes) {
                                          lastRequest.restart();
                                          if (bytes.startsWith("api list_users"))
                                              ++listUsers;
                                      });
        BenchConsole::prepare(process, peers, display);
        lastRequest.start();
    }

    ~Console()
    {
        QObject::disconnect(connection);
        process.kill();
    }

    bool start() { return process.start() && waitForLoad(0); }
    qint64 pid() const { return process.pid(); }

    bool reload()
    {
        const int before = listUsers;
        peers.eventSocket().pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
        return waitForLoad(before);
    }

private:
    // A "list_users" after the given count, then no request for a while.
    bool waitForLoad(int listUsersBefore)
    {
        return EventLoopWait::runUntil([&] { return listUsers > listUsersBefore && lastRequest.elapsed() > kQuietMs; },
                                       300000, 1);
    }

    SignInPeers &peers;
    ConsoleProcess process;
    QMetaObject::Connection connection;
    QElapsedTimer lastRequest;
    int listUsers = 0;
};

// One console's sign-in and reloads at one directory size (at least the given number, and for
// at least the given time): the longest pass of each reload, in ms, sorted; empty on failure.
QVector<double> measure(SignInPeers &peers, VirtualDisplay &display, const QString &executable, int reloads,
                        qint64 reloadMs)
{
    Console console(peers, display.display(), executable);
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    if (!console.start()) {
        std::fprintf(stderr, "the console did not load its directory\n");
        return {};
    }
    const QString window = display.waitForWindow(console.pid(), QStringLiteral("^TZ83-Dispatcher-943$"), 10000);
    Pinger pinger;
    if (window.isEmpty() || !pinger.start(display.display(), window)) {
        std::fprintf(stderr, "no window to ping\n");
        return {};
    }
    std::printf("sign-in load: %.0f ms to the last request (the window is pinged only once shown); VmRSS %lld kB\n",
                double(QDateTime::currentMSecsSinceEpoch() - startedMs - kQuietMs),
                ProcessStat::statusKb(console.pid(), "VmRSS:"));
    QVector<double> passes;
    QElapsedTimer reloading;
    reloading.start();
    for (int i = 0; i < reloads || reloading.elapsed() < reloadMs; ++i) {
        const qint64 fromMs = QDateTime::currentMSecsSinceEpoch();
        if (!console.reload()) {
            std::fprintf(stderr, "a reload did not end\n");
            return {};
        }
        const double longest = pinger.longest(fromMs, QDateTime::currentMSecsSinceEpoch());
        passes << longest;
        std::printf("reload %d: longest pass %.1f ms%s; VmRSS %lld kB at %.0f s\n", i + 1, longest,
                    longest < 0 ? " (a ping lost)" : "", ProcessStat::statusKb(console.pid(), "VmRSS:"),
                    reloading.elapsed() / 1000.0);
    }
    std::sort(passes.begin(), passes.end());
    return passes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions(
        {{QStringLiteral("users"), QStringLiteral("Directory sizes, comma-separated."), QStringLiteral("list"),
          QStringLiteral("10000,30000")},
         {QStringLiteral("reloads"), QStringLiteral("Reloads per size."), QStringLiteral("n"), QStringLiteral("3")},
         {QStringLiteral("reload-minutes"), QStringLiteral("Reload for at least this long per size."),
          QStringLiteral("minutes"), QStringLiteral("0")},
         {QStringLiteral("base"), QStringLiteral("An older console executable, measured after this one at each size."),
          QStringLiteral("executable")}});
    parser.process(app);
    const int reloads = std::max(1, parser.value(QStringLiteral("reloads")).toInt());
    const qint64 reloadMs = qint64(parser.value(QStringLiteral("reload-minutes")).toDouble() * 60000);
    QStringList executables{QString()};
    if (parser.isSet(QStringLiteral("base")))
        executables << parser.value(QStringLiteral("base"));

    SignInPeers peers(QString::fromLatin1(kAddress));
    VirtualDisplay display;
    if (!BenchConsole::startPeersAndDisplay(peers, display))
        return 1;
    for (const QString &size : parser.value(QStringLiteral("users")).split(QLatin1Char(','))) {
        const WindowBenchDirectory directory(size.toInt(), QString::fromLatin1(kAddress));
        directory.install(peers.eventSocket(), WindowBenchDirectory::smallConferenceList());
        for (const QString &executable : qAsConst(executables)) {
            const char *name = executable.isEmpty() ? "console" : "base";
            std::printf("== %s, %d users (+ the dispatcher); load %s\n", name, directory.users,
                        qPrintable(BenchConsole::loadAverage()));
            const QVector<double> passes = measure(peers, display, executable, reloads, reloadMs);
            if (passes.isEmpty())
                return 1;
            std::printf("%s: reloads at %d users: longest pass median %.1f ms, max %.1f ms; load %s\n", name,
                        directory.users, passes.at(passes.size() / 2), passes.last(),
                        qPrintable(BenchConsole::loadAverage()));
        }
    }
    return 0;
}
