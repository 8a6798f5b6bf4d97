// The signed-in console (its real executable, real intervals) against a hostile Event
// Socket server: for each fault, the console's VmRSS before, at its peak and after, and the
// time until it is authenticated again. Run by hand; the silent server takes about 45 s.
//   bench_hostile_console [--quick]   (--quick leaves out the silent server)

#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"
#include "tests/fixtures/support/ProcessStat.h"

namespace {

// The subscription goes out once the password has been accepted.
int subscriptions(EslSimulator &simulator)
{
    int count = 0;
    for (const EslSimulator::ReceivedCommand &command : simulator.received())
        count += command.firstLine().startsWith(QLatin1String("event json ")) ? 1 : 0;
    return count;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    SignInPeers peers(QStringLiteral("127.0.21.20"));
    if (!peers.start()) {
        std::fprintf(stderr, "peers: %s\n", qPrintable(peers.errorString()));
        return 1;
    }
    ConsoleProcess console;
    ConsoleProcess::Settings settings;
    settings.uri = peers.uri();
    settings.password = SignInPeers::sipPassword();
    console.writeConfig(settings);
    if (!console.start()
        || !console.waitForOutput(QStringLiteral("Подключение к FreeSwitch серверу через систему ESL прошло успешно"),
                                  30000)) {
        std::fprintf(stderr, "the console did not sign in\n%s\n", qPrintable(console.stderrText()));
        return 1;
    }
    EslSimulator &server = peers.eventSocket();

    struct Case
    {
        const char *name;
        std::function<void()> start;
    };
    QList<Case> cases = {
        {"endless header line", [&] { server.startHostileStream(EslSimulator::EndlessHeaderLine); }},
        {"endless headers", [&] { server.startHostileStream(EslSimulator::EndlessHeaders); }},
        {"Content-Length: 2147483647", [&] { server.startHostileStream(EslSimulator::HugeDeclaredBody); }},
        {"Content-Length: abc", [&] { server.sendBadContentLength("abc"); }},
        {"Content-Length: -5", [&] { server.sendBadContentLength("-5"); }},
        {"Content-Length: 99999999999", [&] { server.sendBadContentLength("99999999999"); }},
    };
    if (!quick)
        cases.append({"silence after authentication", [&] { server.silenceAuthenticatedClients(); }});

    std::printf("%-30s %10s %10s %10s %12s\n", "fault", "idle kB", "peak kB", "after kB", "recovered");
    for (const Case &fault : cases) {
        QTest::qWait(6000); // a keep-alive or two: the idle level
        const qint64 idle = ProcessStat::statusKb(console.pid(), "VmRSS:");
        QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(console.pid()));
        if (clearRefs.open(QIODevice::WriteOnly))
            clearRefs.write("5");
        clearRefs.close();
        const int before = subscriptions(server);
        QElapsedTimer clock;
        clock.start();
        fault.start();
        const bool recovered = ConsoleProcess::waitUntil([&] { return subscriptions(server) > before; }, 90000);
        const qint64 recoveredMs = clock.elapsed();
        QTest::qWait(3000);
        std::printf("%-30s %10lld %10lld %10lld %10.1f s%s\n", fault.name, idle,
                    ProcessStat::statusKb(console.pid(), "VmHWM:"), ProcessStat::statusKb(console.pid(), "VmRSS:"),
                    recoveredMs / 1000.0, recovered ? "" : " (not recovered)");
        std::fflush(stdout);
        if (!console.isRunning()) {
            std::printf("the console died: exit %d\n", console.exitCode());
            return 1;
        }
    }
    console.kill();
    return 0;
}
