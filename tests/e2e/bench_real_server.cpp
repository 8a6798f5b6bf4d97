// What a dispatcher waits for on a real FreeSWITCH: the window in process over the login
// loop's objects, signed in to a server of its own with 1,000 and 10,000 users in its
// directory (one file per user, in 20 groups). For each size it prints
//   - sign-in to the filled window (the last user's groups in), and when the conference list
//     went out and came back;
//   - a reload (the server's "reloadxml") to the filled window, in Auto mode, with a
//     subscriber entering the primary conference 3 s into that load: when its member reached
//     the console and when the dispatcher's own originate went out;
//   - another reload, in Auto mode, with the dispatcher and a subscriber late in the directory
//     (sipp phones) in the primary conference, the subscriber leaving 3 s into it: when his
//     leaving reached the console and when the dispatcher's kick went out;
//   - a call into a conference asked for a quarter into a load: its row, its originate on the
//     wire and its placeholder back from the server, each from the moment it was asked for;
//   - the same exchanges from a plain blocking client, one request in flight, and the
//     server's own CPU time per "list_users" and per "user_data", beside the console's time
//     per exchange.
//
//   bench_real_server [--users 1000,10000]      (uses 127.0.57.1; the fixture's FreeSWITCH)

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "app/process/ProcessObjects.h"
#include "app/wiring/LoginLoop.h"
#include "links/esl/ESL2.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/support/EslMessageText.h"
#include "tests/fixtures/freeswitch/FreeSwitchServer.h"
#include "tests/fixtures/freeswitch/SipPhone.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "tests/fixtures/support/ProcessStat.h"

namespace {

const char kAddress[] = "127.0.57.1";
const char kPassword[] = "Bench-real-pw-57";
const int kGroups = 20;
// The primary conference: its row stands before the server lists any conference.
const QString kConference = QStringLiteral("0");

QString userId(int i)
{
    return QString::number(100000 + i);
}

// The fixture's server with n users besides the dispatcher, one file each, in 20 groups.
bool startServer(FreeSwitchServer &server, int users)
{
    bool ok = server.writeUser({QStringLiteral("1000"),
                                QStringLiteral("pw-1000"),
                                QStringLiteral("Диспетчер"),
                                {QStringLiteral("Диспетчеры")},
                                QStringLiteral("dispatcher")});
    for (int i = 0; ok && i < users; ++i)
        ok = server.writeUser({userId(i),
                               QStringLiteral("pw-%1").arg(i),
                               QStringLiteral("Абонент %1").arg(i),
                               {QStringLiteral("Группа %1").arg(i % kGroups, 2, 10, QLatin1Char('0'))}});
    return ok && server.start(120000);
}

// One Event Socket message read from a blocking socket.
bool readMessage(QTcpSocket &socket, QByteArray &buffer, QByteArray &body)
{
    return EslMessageText::read(socket, buffer, body, 60000);
}

// A plain client, one request in flight, on a thread of its own; work gets a function that
// sends one command and returns its reply body. false when the link failed.
bool plainClient(const std::function<bool(const std::function<QByteArray(const QByteArray &)> &)> &work)
{
    bool ok = false;
    QThread *client = QThread::create([&] {
        QTcpSocket socket;
        socket.connectToHost(QString::fromLatin1(kAddress), 8021);
        if (!socket.waitForConnected(5000))
            return;
        QByteArray buffer;
        QByteArray body;
        bool linkOk = readMessage(socket, buffer, body);
        const auto request = [&](const QByteArray &command) {
            socket.write(command);
            linkOk = linkOk && readMessage(socket, buffer, body);
            return linkOk ? body : QByteArray();
        };
        request("auth " + QByteArray(kPassword) + "\n\n");
        ok = linkOk && work(request) && linkOk;
    });
    QEventLoop loop;
    QObject::connect(client, &QThread::finished, &loop, &QEventLoop::quit);
    client->start();
    loop.exec();
    delete client;
    return ok;
}

double cpuMs(qint64 pid)
{
    const QList<QByteArray> fields = ProcessStat::fields(QStringLiteral("/proc/%1/stat").arg(pid));
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// The moments the console's client wrote the commands of interest, from its debug lines.
struct WireLog
{
    QElapsedTimer clock;
    qint64 conferenceList = -1;
    qint64 originate = -1;
    // The dispatcher's own originate (the policy's call).
    qint64 ownOriginate = -1;
    // The policy's kick out of the primary conference.
    qint64 kick = -1;
    int userData = 0;
};
WireLog g_wire;
QtMessageHandler g_previous = nullptr;

void watchRequests(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("ESL2: sending request: "))) {
        const QStringRef command = message.midRef(24);
        if (command.startsWith(QLatin1String("api conference xml_list")))
            g_wire.conferenceList = g_wire.clock.elapsed();
        else if (command.startsWith(QLatin1String("bgapi originate"))) {
            if (command.contains(QLatin1String("]user/") + g_myURI))
                g_wire.ownOriginate = g_wire.clock.elapsed();
            else
                g_wire.originate = g_wire.clock.elapsed();
        } else if (command.startsWith(QLatin1String("api user_data"))) {
            ++g_wire.userData;
        } else if (command.startsWith(QStringLiteral("api conference '%1' kick ").arg(kConference))) {
            g_wire.kick = g_wire.clock.elapsed();
        }
        return;
    }
    if (type != QtDebugMsg && g_previous)
        g_previous(type, context, message);
}

bool runUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return EventLoopWait::runUntil(condition, timeoutMs, 1);
}

bool loaded()
{
    return g_mainWindow && !g_userListModel->isLoading() && g_userListModel->rowCount() > 1;
}

// The directory's exchanges from a plain client, and the server's CPU time for them.
void plainExchanges(FreeSwitchServer &server, int users)
{
    QElapsedTimer clock;
    double listMs = 0;
    double listCpu = 0;
    double dataMs = 0;
    double dataCpu = 0;
    const int lists = 20;
    const bool ok = plainClient([&](const std::function<QByteArray(const QByteArray &)> &request) {
        double cpu = cpuMs(server.processId());
        clock.start();
        for (int i = 0; i < lists; ++i)
            request("api list_users\n\n");
        listMs = clock.nsecsElapsed() / 1e6;
        listCpu = cpuMs(server.processId()) - cpu;
        cpu = cpuMs(server.processId());
        clock.start();
        for (int i = -1; i < users; ++i) {
            const QByteArray uri = (i < 0 ? QByteArray("1000") : userId(i).toLatin1()) + '@' + kAddress;
            request("api user_data " + uri + " attr role\n\n");
            request("api user_data " + uri + " attr groups\n\n");
        }
        dataMs = clock.nsecsElapsed() / 1e6;
        dataCpu = cpuMs(server.processId()) - cpu;
        return true;
    });
    if (!ok) {
        std::printf("plain client: the link failed\n");
        return;
    }
    const int data = 2 * (users + 1);
    std::printf("plain client, one request in flight: list_users %.1f ms each (server CPU %.2f ms each); "
                "user_data x %d in %.0f ms, %.3f ms each (server CPU %.3f ms each)\n",
                listMs / lists, listCpu / lists, data, dataMs, dataMs / data, dataCpu / data);
}

// A registered phone of the user that answers at once, on the server's address.
std::unique_ptr<SipPhone> startPhone(const QString &user, const QString &password, int index)
{
    SipPhone::Settings settings;
    settings.user = user;
    settings.password = password;
    settings.server = QString::fromLatin1(kAddress);
    settings.localAddress = QString::fromLatin1(kAddress);
    settings.localPort = quint16(17570 + 10 * index);
    settings.rtpPort = quint16(28570 + 10 * index);
    settings.answerDelayMs = 0;
    auto phone = std::make_unique<SipPhone>(settings);
    if (!phone->start() || !phone->registerFor(600)) {
        std::printf("phone of %s: %s\n", qPrintable(user), qPrintable(phone->report()));
        return nullptr;
    }
    return phone;
}

// The server calls the user's phone into the primary conference.
void callIntoPrimary(FreeSwitchServer &server, const QString &uri)
{
    server.api(QStringLiteral("bgapi originate user/%1 &conference(%2@default)").arg(uri, kConference));
}

bool primaryHasNoMember()
{
    const auto participants = g_conferenceListModel->getParticipantsModel(kConference);
    for (int row = 0; participants && row < participants->rowCount(); ++row) {
        if (participants->index(row, 0).data(ConferenceParticipantsModel::StateRole).toInt() == Connected)
            return false;
    }
    return true;
}

// The dispatcher's and the leaver's phones, alone in the primary conference as the console
// shows it; false (told) when they did not get there.
bool seatInPrimary(FreeSwitchServer &server, int users, const QString &leaver, std::unique_ptr<SipPhone> &own,
                   std::unique_ptr<SipPhone> &subscriber)
{
    server.api(QStringLiteral("hupall NORMAL_CLEARING"));
    runUntil(primaryHasNoMember, 20000);
    own = startPhone(QStringLiteral("1000"), QStringLiteral("pw-1000"), 0);
    subscriber = startPhone(userId(users - 1), QStringLiteral("pw-%1").arg(users - 1), 1);
    if (!own || !subscriber)
        return false;
    callIntoPrimary(server, g_myURI);
    callIntoPrimary(server, leaver);
    const bool bothIn = runUntil(
        [&] {
            return !g_conferenceListModel->connectedMemberId(kConference, g_myURI).isEmpty()
                && !g_conferenceListModel->connectedMemberId(kConference, leaver).isEmpty();
        },
        20000);
    if (!bothIn)
        std::printf("Auto kick: the dispatcher's and the subscriber's legs did not reach the console\n");
    return bothIn;
}

void measureAutoKick(FreeSwitchServer &server, int users)
{
    const QString leaver = userId(users - 1) + QLatin1Char('@') + QString::fromLatin1(kAddress);
    std::unique_ptr<SipPhone> own;
    std::unique_ptr<SipPhone> subscriber;
    if (!seatInPrimary(server, users, leaver, own, subscriber))
        return;
    g_config.SwitchToConference = XMLConfig::Auto;
    g_wire.kick = -1;
    qint64 leftAt = -1;
    const QMetaObject::Connection left = QObject::connect(g_conferenceListModel,
                                                          &ConferenceListModel::userLeftConference, qApp,
                                                          [&](const QString &, const QString &uri) {
                                                              if (uri == leaver && leftAt < 0)
                                                                  leftAt = g_wire.clock.elapsed();
                                                          });
    bool reloaded = server.api(QStringLiteral("reloadxml")).startsWith(QLatin1String("+OK"));
    reloaded = reloaded && runUntil([] { return g_userListModel->isLoading(); }, 10000);
    const qint64 loadFrom = g_wire.clock.elapsed();
    runUntil([&] { return g_wire.clock.elapsed() - loadFrom >= 3000; }, 4000);
    const bool stillLoading = g_userListModel->isLoading();
    const bool roleKnown = g_userListModel->isRoleKnown(leaver);
    const qint64 sentAt = g_wire.clock.elapsed();
    const QString memberId = g_conferenceListModel->connectedMemberId(kConference, leaver);
    server.api(QStringLiteral("conference %1 kick %2").arg(kConference, memberId));
    runUntil([] { return g_wire.kick >= 0; }, 20000);
    reloaded = reloaded && runUntil(loaded, 600000);
    const qint64 loadEnd = g_wire.clock.elapsed();
    QObject::disconnect(left);
    g_config.SwitchToConference = XMLConfig::Manual;
    if (!reloaded || leftAt < 0 || g_wire.kick < 0) {
        std::printf("Auto leaver 3 s into the reload: reload %s, left %s, the dispatcher's kick %s\n",
                    reloaded ? "done" : "NOT done", leftAt < 0 ? "NEVER" : "yes", g_wire.kick < 0 ? "NEVER" : "yes");
        return;
    }
    std::printf("Auto leaver 3 s into the reload (%s, his role %s): his leaving in the console %lld ms after the "
                "server's kick, the dispatcher's kick on the wire %lld ms after it (the load ended %lld ms after "
                "it)\n",
                stillLoading ? "the load still running" : "the load had ENDED",
                roleKnown ? "already read" : "not read yet", static_cast<long long>(leftAt - sentAt),
                static_cast<long long>(g_wire.kick - leftAt), static_cast<long long>(loadEnd - leftAt));
}

bool runSize(int users)
{
    std::printf("\n== %d users (+ the dispatcher) in %d groups, on a real FreeSWITCH\n", users, kGroups);
    FreeSwitchServer::Settings settings;
    settings.address = QString::fromLatin1(kAddress);
    settings.eslPassword = QString::fromLatin1(kPassword);
    settings.rtpStart = 26000;
    FreeSwitchServer server(settings);
    if (!startServer(server, users)) {
        std::printf("FreeSWITCH: %s\n", qPrintable(server.errorString()));
        return false;
    }
    plainExchanges(server, users);

    createProcessObjects();
    g_previous = qInstallMessageHandler(watchRequests);
    g_wire = WireLog();
    g_wire.clock.start();
    QObject::connect(g_esl, &ESL2::connected, qApp, [] {
        if (g_mainWindow)
            return;
        createLoginObjects();
        g_mainWindow->resize(1280, 800);
        g_mainWindow->show();
    });
    double serverCpu = cpuMs(server.processId());
    emit g_esl->sigConnect(QString::fromLatin1(kAddress), 8021, QString::fromLatin1(kPassword));
    // The call, a quarter into the load: asked for when a quarter of its user_data went out.
    const int quarter = (users + 1) / 2;
    qint64 askedAt = -1;
    qint64 rowAt = -1;
    qint64 placeholderAt = -1;
    int userDataAtAsk = 0;
    int userDataAtOriginate = -1;
    const bool filled = runUntil(
        [&] {
            if (askedAt < 0 && g_mainWindow && g_wire.userData >= quarter) {
                askedAt = g_wire.clock.elapsed();
                userDataAtAsk = g_wire.userData;
                QMetaObject::invokeMethod(g_mainWindow, "callToConference", Q_ARG(QString, kConference),
                                          Q_ARG(QString, userId(1) + QLatin1Char('@') + QString::fromLatin1(kAddress)),
                                          Q_ARG(bool, false));
                if (g_conferenceListModel->isUserInConference(
                        kConference, userId(1) + QLatin1Char('@') + QString::fromLatin1(kAddress)))
                    rowAt = g_wire.clock.elapsed();
            }
            if (userDataAtOriginate < 0 && g_wire.originate >= 0)
                userDataAtOriginate = g_wire.userData;
            if (askedAt >= 0 && placeholderAt < 0) {
                const auto participants = g_conferenceListModel->getParticipantsModel(kConference);
                for (int row = 0; participants && row < participants->rowCount(); ++row) {
                    if (!participants->index(row, 0).data(ConferenceParticipantsModel::JobUuidRole).toString().isEmpty())
                        placeholderAt = g_wire.clock.elapsed();
                }
            }
            return loaded() && placeholderAt >= 0;
        },
        600000);
    const qint64 filledMs = g_wire.clock.elapsed();
    const double loadServerCpu = cpuMs(server.processId()) - serverCpu;
    if (!filled) {
        std::printf("the window was not filled within 600 s\n");
    } else {
        const int exchanges = 2 * (users + 1) + 1;
        std::printf("sign-in to filled window: %lld ms, %.3f ms per directory exchange (server CPU %.3f ms each); "
                    "conference list out at %lld ms\n",
                    static_cast<long long>(filledMs), double(filledMs) / exchanges, loadServerCpu / exchanges,
                    static_cast<long long>(g_wire.conferenceList));
        std::printf("call asked for at %lld ms (a quarter into the load, %d user_data still to go): its row %s, "
                    "its originate on the wire after %lld ms (%d user_data went out in between), its placeholder "
                    "back after %lld ms\n",
                    static_cast<long long>(askedAt), 2 * (users + 1) - userDataAtAsk,
                    rowAt >= 0 ? "at once" : "NOT at once", static_cast<long long>(g_wire.originate - askedAt),
                    userDataAtOriginate - userDataAtAsk, static_cast<long long>(placeholderAt - askedAt));

        // A reload: the server reads its files again and tells the console. In Auto mode a
        // subscriber late in the directory enters the primary conference 3 s into it, on a leg
        // of the server's own that answers at once.
        g_config.SwitchToConference = XMLConfig::Auto;
        const QString entrant = userId(users - 2) + QLatin1Char('@') + QString::fromLatin1(kAddress);
        qint64 enteredAt = -1;
        bool entrantRoleKnown = false;
        const QMetaObject::Connection entered =
            QObject::connect(g_conferenceListModel, &ConferenceListModel::userEnteredConference, qApp,
                             [&](const QString &, const QString &uri) {
                                 if (uri != entrant || enteredAt >= 0)
                                     return;
                                 enteredAt = g_wire.clock.elapsed();
                                 entrantRoleKnown = g_userListModel->isRoleKnown(uri);
                             });
        g_wire.ownOriginate = -1;
        QElapsedTimer reload;
        reload.start();
        bool reloaded = server.api(QStringLiteral("reloadxml")).startsWith(QLatin1String("+OK"));
        reloaded = reloaded && runUntil([] { return g_userListModel->isLoading(); }, 10000);
        const qint64 loadFrom = g_wire.clock.elapsed();
        runUntil([&] { return g_wire.clock.elapsed() - loadFrom >= 3000; }, 4000);
        const bool stillLoading = g_userListModel->isLoading();
        const qint64 sentAt = g_wire.clock.elapsed();
        server.api(
            QStringLiteral("bgapi originate {origination_caller_id_number=%1,presence_id=%2}loopback/5551000/pstn "
                           "&conference(%3@default)")
                .arg(userId(users - 2), entrant, kConference));
        reloaded = reloaded && runUntil(loaded, 600000);
        const qint64 loadEnd = g_wire.clock.elapsed();
        runUntil([] { return g_wire.ownOriginate >= 0; }, 20000);
        QObject::disconnect(entered);
        g_config.SwitchToConference = XMLConfig::Manual;
        if (reloaded)
            std::printf("reload (reloadxml) to filled window: %lld ms\n", static_cast<long long>(reload.elapsed()));
        else
            std::printf("reload: the window was not filled again\n");
        if (enteredAt < 0 || g_wire.ownOriginate < 0)
            std::printf("Auto entrant 3 s into the reload: entered %s, the dispatcher's originate %s\n",
                        enteredAt < 0 ? "NEVER" : "yes", g_wire.ownOriginate < 0 ? "NEVER" : "yes");
        else
            std::printf("Auto entrant 3 s into the reload (%s, its role %s): its member in the console %lld ms "
                        "after it was originated, the dispatcher's originate on the wire %lld ms after the member "
                        "(the load ended %lld ms after the member)\n",
                        stillLoading ? "the load still running" : "the load had ENDED",
                        entrantRoleKnown ? "already read" : "not read yet", static_cast<long long>(enteredAt - sentAt),
                        static_cast<long long>(g_wire.ownOriginate - enteredAt),
                        static_cast<long long>(loadEnd - enteredAt));
        measureAutoKick(server, users);
    }

    qInstallMessageHandler(g_previous);
    g_mainLog.view = nullptr;
    deleteLoginObjects();
    g_esl->closeConnection();
    deleteProcessObjects();
    server.stop();
    return filled;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"users", "Directory sizes, comma-separated.", "list", "1000,10000"});
    parser.process(application);

    g_config.ExternalUA = true;
    g_config.ShowLog = true;
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_myURI = QStringLiteral("1000@") + QString::fromLatin1(kAddress);
    g_sipDomain = QString::fromLatin1(kAddress);

    bool ok = true;
    for (const QString &size : parser.value("users").split(QLatin1Char(',')))
        ok = runSize(size.toInt()) && ok;
    return ok ? 0 : 1;
}
