// How fast the console as a whole follows an event flood: the real process-wide objects (the
// static ones with the debug log on and writing its file, stderr sent to a file; the client
// and the models of the login loop), a directory loaded from the simulator over loopback,
// and floods of ~1 KB PRESENCE_IN and conference::maintenance events, each timed from its
// start to the last signal of the model it changes. The presence flood runs once with 100
// and once with 10,000 users loaded, for the cost per event against the directory's size.
//
// Run it in a scratch folder: the logs go to ./logs, stderr to ./bench-stderr.log.
//
//   bench_console_events [--count 20000] [--users 10000] [--rounds 2]

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/process/ProcessObjects.h"
#include "app/wiring/EventDispatcherChoice.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/esl/BenchDirectory.h"
#include "tests/esl/EslTestSupport.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/directory/DirectoryText.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

namespace {

// References rather than copies: BenchDirectory's strings are initialized in another source file,
// and a copy made at start-up could be taken before they are constructed.
const QString &kDomain = BenchDirectory::domain;
const QString &kConference = BenchDirectory::conference;
const int kMembers = BenchDirectory::members;

QString userId(int i)
{
    return BenchDirectory::userId(i);
}

// Builds one start-talking or stop-talking event for a member from 1 to 50. The action and the
// Talking header both follow start, so they always agree.
EslSimulator::Event talkingEvent(int member, bool start)
{
    ConferenceTestSupport::Headers headers = ConferenceTestSupport::action(
        kConference, start ? QStringLiteral("start-talking") : QStringLiteral("stop-talking"), QString::number(member));
    // The member id is padded to four digits, which keeps the last UUID group at 12 characters:
    // member 7 ends in 2b1f0e9d0007.
    headers += {{QStringLiteral("Channel-Presence-ID"), QStringLiteral("%1@%2").arg(3000 + member).arg(kDomain)},
                {QStringLiteral("Caller-Caller-ID-Number"), QString::number(3000 + member)},
                {QStringLiteral("Caller-Caller-ID-Name"), QStringLiteral("Пост %1").arg(3000 + member)},
                {QStringLiteral("Channel-Call-UUID"),
                 QStringLiteral("5d8e2c1a-7f3b-4e9d-8a6c-2b1f0e9d%1").arg(member, 4, 10, QLatin1Char('0'))},
                {QStringLiteral("Hear"), QStringLiteral("true")},
                {QStringLiteral("See"), QStringLiteral("true")},
                {QStringLiteral("Speak"), QStringLiteral("true")},
                {QStringLiteral("Talking"), start ? QStringLiteral("true") : QStringLiteral("false")},
                {QStringLiteral("Mute-Detect"), QStringLiteral("false")},
                {QStringLiteral("Energy-Level"), QStringLiteral("100")},
                {QStringLiteral("Current-Energy"), QStringLiteral("0")}};
    EslSimulator::Event event = EslSimulator::makeCustom(QStringLiteral("conference::maintenance"), headers);
    return event;
}

// Every user's state changes with each pass, so every event changes one row; an even number
// of passes leaves each state as it was before.
QByteArray presenceFlood(EslSimulator *simulator, int users, int count)
{
    QByteArray flood;
    for (int k = 0; k < count; ++k) {
        // k / users is the number of the pass. With 100 users, k = 250 is user 20050 in pass 2,
        // which is even and so sends "confirmed"; pass 1 sent "early". Since a flood is repeated
        // round after round, count should be an even multiple of users: 20000 events make 200
        // passes over 100 users and 2 over 10,000. After an odd number, the next round would begin
        // with the state the users already have.
        const bool second = (k / users) % 2 == 1;
        flood += simulator->encodeJsonEvent(
            BenchDirectory::presenceEvent(userId(k % users), QStringLiteral("Пост "),
                                          second ? QStringLiteral("early") : QStringLiteral("confirmed")));
    }
    return flood;
}

// Runs through the 50 members, starting them all talking and then stopping them all: k = 0 to 49
// starts members 1 to 50, k = 50 to 99 stops them. The default 20000 events make 400 passes, so
// the flood ends on a stop and can be sent again with its first event still a change.
QByteArray talkingFlood(EslSimulator *simulator, int count)
{
    QByteArray flood;
    for (int k = 0; k < count; ++k)
        flood += simulator->encodeJsonEvent(talkingEvent(k % kMembers + 1, (k / kMembers) % 2 == 0));
    return flood;
}

// Alternates one presence event with one conference event, so the result holds 2 * count events,
// count for each model.
QByteArray mixedFlood(EslSimulator *simulator, int users, int count)
{
    QByteArray flood;
    for (int k = 0; k < count; ++k) {
        const bool second = (k / users) % 2 == 1;
        flood += simulator->encodeJsonEvent(
            BenchDirectory::presenceEvent(userId(k % users), QStringLiteral("Пост "),
                                          second ? QStringLiteral("early") : QStringLiteral("confirmed")));
        flood += simulator->encodeJsonEvent(talkingEvent(k % kMembers + 1, (k / kMembers) % 2 == 0));
    }
    return flood;
}

// Results of one flood. runFlood() fills them in only when it returns true; after a time-out they
// keep these zeros.
struct Figures
{
    double seconds = 0;
    double cpuUsPerEvent = 0;
    double eventsPerSecond = 0;
    int bytesPerEvent = 0;
};

// Floods the events and counts the model signals they must cause; false on a time-out.
bool runFlood(EslSimulator *simulator, const QByteArray &flood, int events, int userSignals, int participantSignals,
              Figures *figures)
{
    // The conference must be loaded already. Holding the shared pointer keeps the participants
    // model alive while the loop runs.
    QSharedPointer<ConferenceParticipantsModel> participants = g_conferenceListModel->getParticipantsModel(kConference);
    int userChanged = 0;
    int participantChanged = 0;
    qint64 endNs = 0;
    QEventLoop loop;
    // endNs doubles as the "not finished" mark, so only the first signal that completes both
    // counts sets the end time. A target of 0 is met from the start, which is how the presence
    // floods leave the participants out.
    const auto check = [&] {
        if (userChanged >= userSignals && participantChanged >= participantSignals && endNs == 0) {
            endNs = monotonicNs();
            loop.quit();
        }
    };
    const QMetaObject::Connection users = QObject::connect(g_userListModel, &QAbstractItemModel::dataChanged, [&] {
        ++userChanged;
        check();
    });
    const QMetaObject::Connection members =
        QObject::connect(participants.data(), &QAbstractItemModel::dataChanged, [&] {
            ++participantChanged;
            check();
        });
    // On a time-out the loop ends with endNs still 0, and that is what tells failure from success
    // below.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // Thread CPU time covers this thread alone, so the simulator's sending on its own thread is
    // not charged to the console. Both clocks are read before the flood is requested.
    const qint64 startCpuNs = threadCpuNs();
    const qint64 startNs = monotonicNs();
    // The simulator lives on another thread, so the call is queued there and the bytes arrive
    // while loop.exec() runs here. The flood is already complete, hence the 1: it is sent a single
    // time.
    QMetaObject::invokeMethod(simulator, "flood", Qt::QueuedConnection, Q_ARG(QByteArray, flood), Q_ARG(int, 1));
    loop.exec();
    const qint64 cpuNs = threadCpuNs() - startCpuNs;
    // These lambdas refer to local variables and would otherwise still be called by the next
    // flood's signals.
    QObject::disconnect(users);
    QObject::disconnect(members);
    if (endNs == 0) {
        std::printf("time-out: %d of %d user signals, %d of %d participant signals\n", userChanged, userSignals,
                    participantChanged, participantSignals);
        return false;
    }
    // For 20000 events taking 0.5 s of wall time and 0.4 s of CPU time this gives 40000 events/s
    // and 20 us per event. The rate counts events sent, not signals seen, so a mixed flood counts
    // both kinds.
    figures->seconds = double(endNs - startNs) / 1e9;
    figures->eventsPerSecond = events / figures->seconds;
    figures->cpuUsPerEvent = double(cpuNs) / 1e3 / events;
    figures->bytesPerEvent = flood.size() / events;
    return true;
}

void printFigures(const char *what, int round, const Figures &figures)
{
    std::printf("%-28s round %d: %8.1f ms  %9.0f events/s  GUI thread CPU %6.2f us/event  (%d bytes/event)\n", what,
                round, figures.seconds * 1000, figures.eventsPerSecond, figures.cpuUsPerEvent, figures.bytesPerEvent);
    // Flushes so that each round shows at once, even when stdout goes to a pipe or file and is
    // fully buffered.
    std::fflush(stdout);
}

// Passes false for connect because main() has signed the client in already. The time printed
// covers building the user list, reloading it and the waits of loadBenchDirectory().
bool loadDirectory(EslSimulator *simulator, BenchDirectory &directory, int users)
{
    const qint64 startNs = monotonicNs();
    if (!loadBenchDirectory(simulator, directory, users, false))
        return false;
    std::printf("directory: %d users in %d groups loaded in %.0f ms\n", users, BenchDirectory::groups,
                double(monotonicNs() - startNs) / 1e6);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // QApplication picks its platform plugin while it is constructed, so this must be set before
    // it. No display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    chooseEventDispatcher(); // as the console does
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("count"), QStringLiteral("Events per flood."), QStringLiteral("n"), QStringLiteral("20000")});
    parser.addOption({QStringLiteral("users"), QStringLiteral("Users of the large directory."), QStringLiteral("n"),
                      QStringLiteral("10000")});
    parser.addOption(
        {QStringLiteral("rounds"), QStringLiteral("Floods of each kind."), QStringLiteral("n"), QStringLiteral("2")});
    parser.process(app);
    const int count = parser.value(QStringLiteral("count")).toInt();
    const int manyUsers = parser.value(QStringLiteral("users")).toInt();
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();

    const int errorFile = ::open("bench-stderr.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 is replaced, so everything the process writes to stderr goes to the file, while
    // the figures stay on stdout. The first descriptor can be closed because 2 keeps the file
    // open. If the file cannot be opened, stderr stays as it was.
    if (errorFile >= 0) {
        ::dup2(errorFile, 2);
        ::close(errorFile);
    }
    std::printf("debug log: %s (level %d); stderr: bench-stderr.log\n", g_debugLog.fileName.constData(),
                g_debugLog.minLevel);

    g_myURI = QStringLiteral("1000@") + kDomain;
    g_sipDomain = kDomain;
    g_config.PrimaryConferenceId = QStringLiteral("primary");

    // Allocated without a parent, since Qt does not move an object with a parent to another
    // thread. It is deleted through deleteLater when that thread finishes.
    auto *simulator = new EslSimulator;
    BenchDirectory directory;
    directory.serve(simulator);
    QThread simulatorThread;
    simulator->moveToThread(&simulatorThread);
    QObject::connect(&simulatorThread, &QThread::finished, simulator, &QObject::deleteLater);
    simulatorThread.start();
    bool listening = false;
    // The blocking call waits for the simulator's thread to return the result, so listening and
    // the port can be read right after it. Port 0 lets the system choose a free port, which is why
    // simulator->port() is asked for when connecting.
    QMetaObject::invokeMethod(simulator, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, listening),
                              Q_ARG(QHostAddress, QHostAddress(QStringLiteral("127.0.20.2"))), Q_ARG(quint16, 0));
    if (!listening) {
        std::printf("bench: the simulator cannot listen\n");
        return 1;
    }

    createProcessObjects();
    // Filled before the client connects, so that the load started by signing in already finds 100
    // users.
    directory.fill(100);
    int connectedCount = 0;
    // Connected before sigConnect is emitted, so the signal cannot be missed.
    QObject::connect(g_esl, &ESL2::connected, [&] { ++connectedCount; });
    emit g_esl->sigConnect(simulator->address().toString(), simulator->port(), QStringLiteral("ClueCon"));
    if (!waitFor([&] { return connectedCount > 0; }, 5000)) {
        std::printf("bench: the client did not authenticate\n");
        return 1;
    }

    int status = 0;
    // The small directory comes first and the large one last, which leaves manyUsers loaded for
    // the mixed floods below.
    for (const int users : {100, manyUsers}) {
        if (!loadDirectory(simulator, directory, users)) {
            std::printf("bench: the directory of %d users did not load\n", users);
            status = 1;
            break;
        }
        // Encoded once per directory size and outside the timed part, so the rounds compare the
        // same bytes.
        const QByteArray flood = presenceFlood(simulator, users, count);
        for (int round = 1; round <= rounds; ++round) {
            Figures figures;
            if (!runFlood(simulator, flood, count, count, 0, &figures)) {
                // This break leaves only the rounds: after a time-out with 100 users the large
                // directory is still tried. The conference floods are then skipped, because status
                // stays 1.
                status = 1;
                break;
            }
            printFigures(qPrintable(QStringLiteral("presence, %1 users").arg(users)), round, figures);
        }
    }
    if (status == 0) {
        const QByteArray talking = talkingFlood(simulator, count);
        const QByteArray mixed = mixedFlood(simulator, manyUsers, count);
        for (int round = 1; round <= rounds && status == 0; ++round) {
            Figures figures;
            // No presence is sent here, so the user target is 0 and only the participant signals
            // end the round.
            if (!runFlood(simulator, talking, count, 0, count, &figures))
                status = 1;
            else
                printFigures("conference maintenance", round, figures);
        }
        for (int round = 1; round <= rounds && status == 0; ++round) {
            Figures figures;
            // The flood holds 2 * count events, but each model is expected to signal only count
            // times.
            if (!runFlood(simulator, mixed, 2 * count, count, count, &figures))
                status = 1;
            else
                printFigures(qPrintable(QStringLiteral("presence + conference, %1 u").arg(manyUsers)), round, figures);
        }
    }

    // The client is closed and the process objects deleted while the simulator still runs; its
    // thread stops last. wait() is needed because a QThread must not be destroyed while it is
    // running.
    g_esl->closeConnection();
    deleteProcessObjects();
    simulatorThread.quit();
    simulatorThread.wait();
    return status;
}
