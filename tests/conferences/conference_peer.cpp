// A second console for the tests of this area: the process-wide objects of the console,
// signed in to the Event Socket at host:port. On "dump" it prints a snapshot of its
// conference models as one JSON line; "quit" ends it.
// Usage: conference_peer <host> <port> <password> <own uri>

#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>

#include "links/esl/ESL2.h"
#include "tests/conferences/ConferenceTestSupport.h"
#include "tests/conferences/TestConsole.h"

namespace {

void writeLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: conference_peer <host> <port> <password> <own uri>\n");
        return 2;
    }
    TestConsole console(args.at(4));
    bool announced = false;
    QObject::connect(g_esl, &ESL2::connected, &app, [&announced] {
        if (!announced)
            writeLine("connected");
        announced = true;
    });
    emit g_esl->sigConnect(args.at(1), args.at(2).toInt(), args.at(3));

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        input.append(buffer, int(n));
        int end;
        while ((end = input.indexOf('\n')) >= 0) {
            const QByteArray command = input.left(end).trimmed();
            input.remove(0, end + 1);
            if (command == "dump")
                writeLine(QJsonDocument(ConferenceTestSupport::snapshot()).toJson(QJsonDocument::Compact));
            else if (command == "quit")
                app.quit();
        }
    });
    return app.exec();
}
