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

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("?");
}

} // namespace BenchConsole
