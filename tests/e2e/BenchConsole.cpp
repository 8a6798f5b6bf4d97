/*
 * Sets up the console process and its surroundings for benchmarks, builds the presence events they
 * feed in, and reads the system load. The functions keep no state: the caller owns the console,
 * peers and display, and has to keep them alive for the run.
 */
#include "BenchConsole.h"

#include <cstdio>

#include <QFile>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"
#include "tests/fixtures/console/VirtualDisplay.h"

namespace BenchConsole {

void prepare(ConsoleProcess &console, const SignInPeers &peers, const QString &display)
{
    console.setOutputToFile(true);
    // Without a name the process keeps the display setting it already has.
    if (!display.isEmpty())
        console.setDisplay(display);
    ConsoleProcess::Settings settings;
    settings.uri = peers.uri();
    settings.password = SignInPeers::sipPassword();
    settings.width = 1280;
    settings.height = 900;
    settings.windowState = 0;
    console.writeConfig(settings);
}

// Stops at the first failure, so the display is not started when the peers fail. If only the
// display fails, the peers stay started and are left to the caller.
bool startPeersAndDisplay(SignInPeers &peers, VirtualDisplay &display)
{
    if (!peers.start()) {
        std::fprintf(stderr, "peers: %s\n", qPrintable(peers.errorString()));
        return false;
    }
    if (!display.start()) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(display.errorString()));
        return false;
    }
    return true;
}

// Only two headers depend on busy: the call state and the presence-call-info-state. For user
// 100000 the from header is 100000@ followed by the domain. The Unique-ID is the same in each
// event, so events cannot be told apart by it.
EslSimulator::Event presenceEvent(const QString &userId, const QString &callerName, const QString &domain, bool busy)
{
    return EslSimulator::makeEvent(
        QStringLiteral("PRESENCE_IN"),
        {{QStringLiteral("Channel-State"), QStringLiteral("CS_ROUTING")},
         {QStringLiteral("Channel-Call-State"), busy ? QStringLiteral("RINGING") : QStringLiteral("HANGUP")},
         {QStringLiteral("Unique-ID"), QStringLiteral("0c2ad2e8-66f6-4d57-a0e5-1b3a6c9c3f21")},
         {QStringLiteral("Presence-Call-Direction"), QStringLiteral("inbound")},
         {QStringLiteral("Caller-Caller-ID-Name"), callerName},
         {QStringLiteral("Caller-Caller-ID-Number"), userId},
         {QStringLiteral("proto"), QStringLiteral("sip")},
         {QStringLiteral("login"), QStringLiteral("sofia/internal/sip:%1@192.0.2.10:5060").arg(userId)},
         {QStringLiteral("from"), userId + QLatin1Char('@') + domain},
         {QStringLiteral("rpid"), QStringLiteral("unknown")},
         {QStringLiteral("status"), QStringLiteral("Registered")},
         {QStringLiteral("presence-call-info-state"), busy ? QStringLiteral("progressing") : QStringLiteral("idle")},
         {QStringLiteral("event_type"), QStringLiteral("presence")},
         {QStringLiteral("alt_event_type"), QStringLiteral("dialog")},
         {QStringLiteral("event_count"), QStringLiteral("1")}});
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // Keeps the first three fields: "0.52 0.58 0.59 1/467 12345" gives "0.52 0.58 0.59". A
    // question mark stands in when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("?");
}

} // namespace BenchConsole
