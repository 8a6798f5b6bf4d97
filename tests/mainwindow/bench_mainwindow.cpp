// The signed-in window over a large directory: 10,000 users and 200 conferences of 50 members
// served by the Event Socket simulator on a thread of its own. Prints the time from the
// sign-in request to the filled window, the resident memory when idle, and the longest stall
// of the GUI thread while 20,000 presence and 10,000 conference events arrive.
//
//   bench_mainwindow            (uses 127.0.25.5:8021)

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

namespace {

const char kAddress[] = "127.0.25.5";
const char kPassword[] = "Bench-pw-25";
const int kUsers = 10000;
const int kConferences = 200;
const int kMembers = 50;
const int kPresenceEvents = 20000;
const int kConferenceEvents = 10000;

QString userId(int index)
{
    return QString::number(100000 + index);
}

QString listUsersReply()
{
    QString text = QStringLiteral("userid|context|domain|group|contact|callgroup|effective_caller_id_name|effective_caller_id_number\n");
    for (int i = 0; i < kUsers; ++i) {
        const QString contact = i % 2 ? QStringLiteral("error/user_not_registered")
                                      : QStringLiteral("sofia/internal/sip:%1@192.0.2.10:5060").arg(userId(i));
        text += QStringLiteral("%1|default|%2|Группа %3|%4||Пользователь %1|%1\n")
                    .arg(userId(i), QString::fromLatin1(kAddress), QString::number(i % 50), contact);
    }
    return text + QStringLiteral("\n+OK\n");
}

QString conferenceListReply()
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<conferences>");
    int memberId = 1;
    for (int c = 0; c < kConferences; ++c) {
        xml += QStringLiteral("<conference name=\"conf-%1\" member-count=\"%2\" ghost-count=\"0\" rate=\"8000\" "
                              "uuid=\"9a0c2d1e-0000-4000-8000-%3\" running=\"true\" answered=\"true\" "
                              "dynamic=\"true\" run_time=\"600\"><members>")
                   .arg(c).arg(kMembers).arg(c, 12, 10, QLatin1Char('0'));
        for (int m = 0; m < kMembers; ++m, ++memberId) {
            const QString user = userId((c * kMembers + m) % kUsers);
            xml += QStringLiteral("<member type=\"caller\"><id>%1</id><uuid>6c1f9c0e-0000-4000-8000-%2</uuid>"
                                  "<caller_id_name>%3</caller_id_name><caller_id_number>%3</caller_id_number>"
                                  "<join_time>100</join_time><last_talking>N/A</last_talking><energy>100</energy>"
                                  "<flags><can_hear>true</can_hear><can_speak>true</can_speak><talking>false</talking>"
                                  "<is_ghost>false</is_ghost></flags></member>")
                       .arg(memberId).arg(memberId, 12, 10, QLatin1Char('0')).arg(user);
        }
        xml += QStringLiteral("</members></conference>");
    }
    return xml + QStringLiteral("</conferences>\n");
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool conferencesFilled()
{
    if (g_conferenceListModel->rowCount() < kConferences)
        return false;
    int members = 0;
    for (int row = 0; row < g_conferenceListModel->rowCount(); ++row)
        members += g_conferenceListModel->participantsModelAt(row)->rowCount();
    return members >= kConferences * kMembers;
}

// The longest gap between two turns of the GUI thread's event loop.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        tick.setInterval(5);
        connect(&tick, &QTimer::timeout, this, [this] {
            const qint64 now = clock.elapsed();
            longest = qMax(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        clock.start();
        last = 0;
        longest = 0;
        tick.start();
    }
    qint64 stop()
    {
        tick.stop();
        return longest;
    }

private:
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

QByteArray presenceFrames(EslSimulator &simulator)
{
    QByteArray frames;
    for (int i = 0; i < kPresenceEvents; ++i) {
        const QString user = userId((i * 2) % kUsers) + QLatin1Char('@') + QString::fromLatin1(kAddress);
        frames += simulator.encodeJsonEvent(EslSimulator::makeEvent(
            QStringLiteral("PRESENCE_IN"),
            {{QStringLiteral("proto"), QStringLiteral("sip")},
             {QStringLiteral("from"), user},
             {QStringLiteral("presence-call-info-state"), (i / (kUsers / 2)) % 2 ? QStringLiteral("idle")
                                                                                : QStringLiteral("progressing")},
             {QStringLiteral("event_type"), QStringLiteral("presence")}}));
    }
    return frames;
}

QByteArray conferenceFrames(EslSimulator &simulator)
{
    QByteArray frames;
    for (int i = 0; i < kConferenceEvents; ++i) {
        const int member = i % (kConferences * kMembers);
        frames += simulator.encodeJsonEvent(EslSimulator::makeCustom(
            QStringLiteral("conference::maintenance"),
            {{QStringLiteral("Action"), (i / 2) % 2 ? QStringLiteral("stop-talking") : QStringLiteral("start-talking")},
             {QStringLiteral("Conference-Name"), QStringLiteral("conf-%1").arg(member / kMembers)},
             {QStringLiteral("Member-ID"), QString::number(member + 1)}}));
    }
    return frames;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    g_config.ExternalUA = true;
    g_config.ShowLog = true;
    g_myURI = userId(0) + QLatin1Char('@') + QString::fromLatin1(kAddress);
    g_sipDomain = QString::fromLatin1(kAddress);

    QThread serverThread;
    auto *simulator = new EslSimulator;
    simulator->setPassword(QString::fromLatin1(kPassword));
    simulator->onCommand(QStringLiteral("^api list_users$"), listUsersReply());
    simulator->onCommand(QStringLiteral("^api conference xml_list$"), conferenceListReply());
    EslSimulator::Rule userData;
    userData.pattern = QStringLiteral("^api user_data \\S+ attr (role|groups)$");
    userData.handler = [](const QString &line) {
        return line.endsWith(QLatin1String("groups")) ? QStringLiteral("Группа 1") : QString();
    };
    simulator->addRule(userData);
    const QByteArray presence = presenceFrames(*simulator);
    const QByteArray conference = conferenceFrames(*simulator);
    simulator->moveToThread(&serverThread);
    serverThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(simulator, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, listening),
                              Q_ARG(QHostAddress, QHostAddress(QString::fromLatin1(kAddress))), Q_ARG(quint16, 8021));
    if (!listening) {
        std::fprintf(stderr, "bench_mainwindow: cannot listen on %s:8021\n", kAddress);
        return 1;
    }

    createProcessObjects();
    QElapsedTimer signIn;
    signIn.start();
    QObject::connect(g_esl, &ESL2::connected, &application, [] {
        if (g_mainWindow)
            return;
        createLoginObjects();
        g_mainWindow->resize(1280, 800);
        g_mainWindow->show();
    });
    emit g_esl->sigConnect(QString::fromLatin1(kAddress), 8021, QString::fromLatin1(kPassword));
    const bool filled = waitUntil([] { return g_mainWindow && g_userListModel->rowCount() > 0 && conferencesFilled(); },
                                  120000);
    QCoreApplication::processEvents();
    const qint64 fillMs = signIn.elapsed();
    if (!filled) {
        std::fprintf(stderr, "bench_mainwindow: the window was not filled within 120 s\n");
        return 1;
    }

    waitUntil([] { return false; }, 3000);
    const long idleKb = residentKb();

    StallMeter meter;
    meter.start();
    QMetaObject::invokeMethod(simulator, "flood", Qt::QueuedConnection, Q_ARG(QByteArray, presence), Q_ARG(int, 1));
    QMetaObject::invokeMethod(simulator, "flood", Qt::QueuedConnection, Q_ARG(QByteArray, conference), Q_ARG(int, 1));
    waitUntil([] { return false; }, 8000);
    const qint64 stallMs = meter.stop();

    std::printf("sign-in to filled window: %lld ms (%d users, %d conferences x %d members)\n",
                static_cast<long long>(fillMs), kUsers, kConferences, kMembers);
    std::printf("idle resident memory: %ld MB (the simulator's thread included)\n", idleKb / 1024);
    std::printf("longest GUI stall during %d presence and %d conference events: %lld ms\n", kPresenceEvents,
                kConferenceEvents, static_cast<long long>(stallMs));

    g_mainLog.view = nullptr;
    deleteLoginObjects();
    g_esl->closeConnection();
    deleteProcessObjects();
    QMetaObject::invokeMethod(simulator, "deleteLater", Qt::QueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
