// Starts, on this machine only, what a console needs to sign in: a MariaDB with the
// dispatcher schema and a few archive rows, and the Event Socket simulator with a small
// directory and two conferences, all on one loopback address; then the console itself,
// which signs in automatically. Everything stops when the console exits (or on Ctrl+C).
//
//   tz83-sandbox [--address 127.0.77.1] [console options...]

#include <atomic>
#include <csignal>
#include <cstdio>
#include <limits>

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"

namespace {

std::atomic<bool> g_stopRequested{false};

void requestStop(int)
{
    g_stopRequested = true;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList consoleArguments = application.arguments().mid(1);
    QString address = QStringLiteral("127.0.77.1");
    const int addressOption = consoleArguments.indexOf(QStringLiteral("--address"));
    if (addressOption >= 0 && addressOption + 1 < consoleArguments.size()) {
        address = consoleArguments.at(addressOption + 1);
        consoleArguments.erase(consoleArguments.begin() + addressOption,
                               consoleArguments.begin() + addressOption + 2);
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    SignInPeers peers(address);
    if (!peers.start()) {
        err() << "sandbox: " << peers.errorString() << Qt::endl;
        return 1;
    }
    err() << "sandbox: database and Event Socket on " << address << ", signing in as " << peers.uri()
          << Qt::endl;

    ConsoleProcess console;
    console.setDisplay(qEnvironmentVariable("DISPLAY"));
    console.setEchoOutput(true);
    ConsoleProcess::Settings settings;
    settings.uri = peers.uri();
    settings.password = SignInPeers::sipPassword();
    console.writeConfig(settings);
    if (!console.start(consoleArguments)) {
        err() << "sandbox: the console does not start" << Qt::endl;
        return 1;
    }

    ConsoleProcess::waitUntil([&] { return g_stopRequested || !console.isRunning(); },
                              std::numeric_limits<int>::max());
    console.kill();
    err() << "sandbox: stopped" << Qt::endl;
    return console.exitStatus() == QProcess::NormalExit ? console.exitCode() : 1;
}
