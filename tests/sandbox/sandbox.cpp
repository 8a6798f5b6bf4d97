// Starts, on this machine only, what a console needs to sign in and to try every job of its
// main window (see Sandbox.h): an SSH server holding the directory files, a MariaDB with the
// dispatcher schema and an archive, and the server: a real FreeSWITCH with test phones when
// one is installed, else (or with --simulator) the Event Socket simulator; then the console
// itself, which signs in automatically. Everything stops when the console exits (or on
// Ctrl+C). The console's working folder (logs) and configuration stay in the sandbox folder.
//
//   tz83-sandbox [--address 127.0.77.1] [--folder DIR] [--simulator] [console options...]

#include <atomic>
#include <csignal>
#include <limits>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/sandbox/Sandbox.h"

#ifndef TZ83_SANDBOX_FOLDER
#error "TZ83_SANDBOX_FOLDER names the default sandbox folder"
#endif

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

// Takes "--name value" out of the arguments.
QString takeOption(QStringList &arguments, const QString &name, const QString &fallback)
{
    const int at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size())
        return fallback;
    const QString value = arguments.at(at + 1);
    arguments.erase(arguments.begin() + at, arguments.begin() + at + 2);
    return value;
}

bool takeFlag(QStringList &arguments, const QString &name)
{
    return arguments.removeAll(name) > 0;
}

void writePhoneBook(const QString &workDir)
{
    QFile file(QDir(workDir).filePath(QStringLiteral("phonebook.txt")));
    if (file.open(QIODevice::WriteOnly))
        file.write("Телефонный справочник песочницы\n\n"
                   "1000  Диспетчер смены\n1001  Иванов Пётр\n1004  Попов Андрей\n1008  Морозов Денис\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList consoleArguments = application.arguments().mid(1);
    const QString address = takeOption(consoleArguments, QStringLiteral("--address"), QStringLiteral("127.0.77.1"));
    const QString folder =
        takeOption(consoleArguments, QStringLiteral("--folder"), QStringLiteral(TZ83_SANDBOX_FOLDER));
    const bool simulatorAsked = takeFlag(consoleArguments, QStringLiteral("--simulator"));
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    const bool real = !simulatorAsked && FreeSwitchServer::isInstalled();
    if (!simulatorAsked && !real)
        err() << "sandbox: " << FreeSwitchServer::notInstalledReason() << "; the Event Socket simulator stands in"
              << Qt::endl;
    err() << "sandbox: starting " << (real ? "a real FreeSWITCH with test phones" : "the Event Socket simulator")
          << Qt::endl;
    Sandbox sandbox(address, folder, real ? Sandbox::Server::Real : Sandbox::Server::Simulator);
    if (!sandbox.start()) {
        err() << "sandbox: " << sandbox.errorString() << Qt::endl;
        return 1;
    }
    for (const QString &note : sandbox.notes()) {
        err() << "sandbox: " << note;
        if (note.startsWith(QLatin1String("no SSH server")))
            err() << "; user information and adding users do not work, the directory is " << sandbox.directoryFolder();
        err() << Qt::endl;
    }
    err() << "sandbox: database, " << (real ? "FreeSWITCH" : "Event Socket")
          << (sandbox.hasSshServer() ? " and SSH" : "") << " on " << sandbox.host() << ", signing in as "
          << sandbox.uri() << Qt::endl;

    ConsoleProcess console(sandbox.consoleFolder());
    err() << "sandbox: folder " << sandbox.folder() << " (kept after the sandbox stops): the console's logs in "
          << QDir(console.workDir()).filePath(QStringLiteral("logs")) << ", its configuration " << console.configPath()
          << Qt::endl;
    console.setDisplay(qEnvironmentVariable("DISPLAY"));
    console.setEchoOutput(true);
    ConsoleProcess::Settings settings;
    settings.uri = sandbox.uri();
    settings.password = Sandbox::sipPassword();
    console.writeConfig(settings);
    writePhoneBook(console.workDir());
    if (!console.start(consoleArguments)) {
        err() << "sandbox: the console does not start" << Qt::endl;
        return 1;
    }

    ConsoleProcess::waitUntil([&] { return g_stopRequested || !console.isRunning(); }, std::numeric_limits<int>::max());
    console.kill();
    sandbox.keepDirectoryFiles();
    err() << "sandbox: stopped; logs and configuration stay in " << sandbox.folder() << Qt::endl;
    return console.exitStatus() == QProcess::NormalExit ? console.exitCode() : 1;
}
