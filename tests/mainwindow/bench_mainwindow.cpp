// The signed-in window over a large directory: 10,000 users and 200 conferences of 50 members
// served by the Event Socket simulator on a thread of its own. Prints the time from the
// sign-in request to the filled window, the resident memory when idle, and, while 20,000
// presence and 10,000 conference events a second arrive for one second (in batches every
// 5 ms, the way a busy server sends them), how many the console handled, how long it took
// and the longest stall of the GUI thread.
//
//   bench_mainwindow            (uses 127.0.25.5:8021)

#include <algorithm>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QVector>

#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/directory/DirectoryText.h"
#include "tests/fixtures/eslsim/EslSimDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/support/EventLoopWait.h"

namespace {

const char kAddress[] = "127.0.25.5";
const char kPassword[] = "Bench-pw-25";
const int kUsers = 10000;
const int kConferences = 200;
// 200 conferences of 50 make 10,000 members, as many as there are users, so each user sits in
// exactly one conference and the modulo by kUsers in conferenceListReply() does not wrap.
const int kMembers = 50;
const int kPresenceEvents = 20000;
const int kConferenceEvents = 10000;

QString userId(int index)
{
    // The offset keeps the ids at six digits over the whole range: index 0 gives 100000 and index
    // 9999 gives 109999.
    return QString::number(100000 + index);
}

// Every user in the groups attribute of "Группа 1", listed under a group of its own.
QList<EslSimDirectory::User> directoryUsers()
{
    QList<EslSimDirectory::User> users;
    for (int i = 0; i < kUsers; ++i) {
        // Even indexes get a SIP contact and odd ones the unregistered one. presenceBatches()
        // relies on this split when it picks even indexes for its events.
        const QString contact = i % 2 ? DirectoryText::unregisteredContact()
                                      : QStringLiteral("sofia/internal/sip:%1@192.0.2.10:5060").arg(userId(i));
        EslSimDirectory::User user = EslSimDirectory::user(userId(i), QStringLiteral("Пользователь %1").arg(userId(i)),
                                                           {QStringLiteral("Группа %1").arg(i % 50)}, contact);
        user.attributes.insert(QStringLiteral("groups"), QStringLiteral("Группа 1"));
        users << user;
    }
    return users;
}

QString conferenceListReply()
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<conferences>");
    // Runs on across the conferences without a reset, so an id is unique in the whole reply. The
    // eighth member of conf-3 (c = 3, m = 7) gets 3 * 50 + 7 + 1 = 158, and conferenceBatches()
    // computes the same number for its events.
    int memberId = 1;
    for (int c = 0; c < kConferences; ++c) {
        // The conference number is padded with zeros to the twelve digits of the last uuid group:
        // conference 7 ends in 000000000007. The members' uuids below are built the same way from
        // memberId.
        xml += QStringLiteral("<conference name=\"conf-%1\" member-count=\"%2\" ghost-count=\"0\" rate=\"8000\" "
                              "uuid=\"9a0c2d1e-0000-4000-8000-%3\" running=\"true\" answered=\"true\" "
                              "dynamic=\"true\" run_time=\"600\"><members>")
                   .arg(c)
                   .arg(kMembers)
                   .arg(c, 12, 10, QLatin1Char('0'));
        for (int m = 0; m < kMembers; ++m, ++memberId) {
            const QString user = userId((c * kMembers + m) % kUsers);
            xml += QStringLiteral("<member type=\"caller\"><id>%1</id><uuid>6c1f9c0e-0000-4000-8000-%2</uuid>"
                                  "<caller_id_name>%3</caller_id_name><caller_id_number>%3</caller_id_number>"
                                  "<join_time>100</join_time><last_talking>N/A</last_talking><energy>100</energy>"
                                  "<flags><can_hear>true</can_hear><can_speak>true</can_speak><talking>false</talking>"
                                  "<is_ghost>false</is_ghost></flags></member>")
                       .arg(memberId)
                       .arg(memberId, 12, 10, QLatin1Char('0'))
                       .arg(user);
        }
        xml += QStringLiteral("</members></conference>");
    }
    return xml + QStringLiteral("</conferences>\n");
}

// Resident memory of this process in kilobytes, taken from the VmRSS line of Linux's /proc; -1
// when the file cannot be opened or holds no such line.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line reads like "VmRSS:   123456 kB": mid(6) cuts the label, trimmed() the padding,
        // and the first word left is the number.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// True once the list holds all conferences and their participant models together hold all 10,000
// members. The row count is checked first, so the sum is not worked out while conferences are
// still missing.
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
        // A QTimer fires in the event loop of the thread it belongs to, so the meter measures the
        // thread that created it. With a tick every 5 ms, a loop that is never held up still
        // reports about 5 ms, not zero.
        tick.setInterval(5);
        connect(&tick, &QTimer::timeout, this, [this] {
            const qint64 now = clock.elapsed();
            // Ticks at 5, 10, 210 and 215 ms give gaps of 5, 5, 200 and 5, so longest ends at 200.
            longest = qMax(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        clock.start();
        // Zero is the moment of start() on the restarted clock, so a stall before the first tick
        // is counted too.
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

// The frames of one 5 ms batch each: presence of registered users as the server words it
// (a call's state for a user's line, ~1 KB with the standard headers), alternating states.
QVector<QByteArray> presenceBatches(EslSimulator &simulator, int perBatch)
{
    QVector<QByteArray> batches;
    QByteArray batch;
    for (int i = 0; i < kPresenceEvents; ++i) {
        // Doubling i keeps the index even, which means a registered user. 5,000 events go once
        // round these users, so 20,000 events make four rounds.
        const QString id = userId((i * 2) % kUsers);
        // The state changes with each round of 5,000, so successive events for one user differ:
        // user 100002 gets "progressing" at i = 1 and "idle" at i = 5001.
        const QString state = (i / (kUsers / 2)) % 2 ? QStringLiteral("idle") : QStringLiteral("progressing");
        batch += simulator.encodeJsonEvent(EslSimulator::makeEvent(
            QStringLiteral("PRESENCE_IN"),
            {{QStringLiteral("Channel-State"), QStringLiteral("CS_ROUTING")},
             {QStringLiteral("Channel-Call-State"), QStringLiteral("RINGING")},
             {QStringLiteral("Unique-ID"), QStringLiteral("0c2ad2e8-66f6-4d57-a0e5-1b3a6c9c3f21")},
             {QStringLiteral("Presence-Call-Direction"), QStringLiteral("inbound")},
             {QStringLiteral("Caller-Caller-ID-Name"), QStringLiteral("Пользователь ") + id},
             {QStringLiteral("Caller-Caller-ID-Number"), id},
             {QStringLiteral("proto"), QStringLiteral("sip")},
             {QStringLiteral("login"), QStringLiteral("sofia/internal/sip:%1@192.0.2.10:5060").arg(id)},
             {QStringLiteral("from"), id + QLatin1Char('@') + QString::fromLatin1(kAddress)},
             {QStringLiteral("rpid"), QStringLiteral("unknown")},
             {QStringLiteral("status"), QStringLiteral("Registered")},
             {QStringLiteral("presence-call-info-state"), state},
             {QStringLiteral("event_type"), QStringLiteral("presence")},
             {QStringLiteral("alt_event_type"), QStringLiteral("dialog")},
             {QStringLiteral("event_count"), QStringLiteral("1")}}));
        if ((i + 1) % perBatch == 0) {
            batches << batch;
            batch.clear();
        }
    }
    // Holds the remainder when perBatch does not divide the number of events; with 20,000 events
    // in batches of 100 there is none.
    if (!batch.isEmpty())
        batches << batch;
    return batches;
}

QVector<QByteArray> conferenceBatches(EslSimulator &simulator, int perBatch)
{
    QVector<QByteArray> batches;
    QByteArray batch;
    for (int i = 0; i < kConferenceEvents; ++i) {
        // Goes through the members in the order of conferenceListReply(). For i = 157 the
        // conference is conf-3 (157 / 50), the Member-ID 158, and the action start-talking, since
        // 157 / 2 = 78 is even.
        const int member = i % (kConferences * kMembers);
        const QString number = userId(member % kUsers);
        batch += simulator.encodeJsonEvent(EslSimulator::makeCustom(
            QStringLiteral("conference::maintenance"),
            {{QStringLiteral("Conference-Name"), QStringLiteral("conf-%1").arg(member / kMembers)},
             {QStringLiteral("Conference-Size"), QString::number(kMembers)},
             {QStringLiteral("Member-ID"), QString::number(member + 1)},
             {QStringLiteral("Member-Type"), QStringLiteral("member")},
             {QStringLiteral("Channel-Presence-ID"), number + QLatin1Char('@') + QString::fromLatin1(kAddress)},
             {QStringLiteral("Caller-Caller-ID-Number"), number},
             {QStringLiteral("Hear"), QStringLiteral("true")},
             {QStringLiteral("Speak"), QStringLiteral("true")},
             {QStringLiteral("Talking"), (i / 2) % 2 ? QStringLiteral("false") : QStringLiteral("true")},
             {QStringLiteral("Action"),
              (i / 2) % 2 ? QStringLiteral("stop-talking") : QStringLiteral("start-talking")}}));
        if ((i + 1) % perBatch == 0) {
            batches << batch;
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        batches << batch;
    return batches;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    g_config.ExternalUA = true;
    g_config.ShowLog = true;
    // The signed-in agent is the first user of the directory that the simulator serves.
    g_myURI = userId(0) + QLatin1Char('@') + QString::fromLatin1(kAddress);
    g_sipDomain = QString::fromLatin1(kAddress);

    QThread serverThread;
    // Created without a parent, because Qt does not move an object that has one to another thread.
    auto *simulator = new EslSimulator;
    simulator->setPassword(QString::fromLatin1(kPassword));
    auto *directory = new EslSimDirectory(simulator, QString::fromLatin1(kAddress));
    directory->setUsers(directoryUsers());
    directory->install();
    simulator->onCommand(QStringLiteral("^api conference xml_list$"), conferenceListReply());
    // 20,000 presence and 10,000 conference events a second: 100 and 50 every 5 ms.
    const QVector<QByteArray> presence = presenceBatches(*simulator, kPresenceEvents / 200);
    const QVector<QByteArray> conference = conferenceBatches(*simulator, kConferenceEvents / 200);
    // The directory, the canned replies and the encoded batches are all prepared before this move.
    // From here on the simulator is reached through queued calls or from code running in its own
    // thread.
    simulator->moveToThread(&serverThread);
    serverThread.start();
    bool listening = false;
    // Blocks until listen() has run in the server thread and its result is in. This needs the
    // thread to be started already, as nothing would answer the call otherwise.
    QMetaObject::invokeMethod(simulator, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, listening),
                              Q_ARG(QHostAddress, QHostAddress(QString::fromLatin1(kAddress))), Q_ARG(quint16, 8021));
    if (!listening) {
        std::fprintf(stderr, "bench_mainwindow: cannot listen on %s:8021\n", kAddress);
        return 1;
    }

    createProcessObjects();
    QElapsedTimer signIn;
    // Started after createProcessObjects(), so the figure covers the connection, the sign-in and
    // the filling of the window, but not the creation of the process objects.
    signIn.start();
    QObject::connect(g_esl, &ESL2::connected, &application, [] {
        // A further connected signal must not create the login objects a second time.
        if (g_mainWindow)
            return;
        createLoginObjects();
        g_mainWindow->resize(1280, 800);
        g_mainWindow->show();
    });
    emit g_esl->sigConnect(QString::fromLatin1(kAddress), 8021, QString::fromLatin1(kPassword));
    // g_mainWindow is tested first: until the connected handler has created the window, the rest
    // of the condition is not evaluated.
    const bool filled = EventLoopWait::runUntil(
        [] { return g_mainWindow && g_userListModel->rowCount() > 0 && conferencesFilled(); }, 120000, 2);
    // Lets work queued behind the last rows run before the time is read.
    QCoreApplication::processEvents();
    const qint64 fillMs = signIn.elapsed();
    if (!filled) {
        std::fprintf(stderr, "bench_mainwindow: the window was not filled within 120 s\n");
        return 1;
    }

    // The condition is never true, so this waits out the full 3 seconds with the event loop
    // running, and the memory is read after the window has settled.
    EventLoopWait::runUntil([] { return false; }, 3000, 2);
    const long idleKb = residentKb();

    // Counted after the models' own queued slots, so a count means the event was handled.
    int presenceHandled = 0;
    int conferenceHandled = 0;
    QObject::connect(
        g_esl, &ESL2::presence, &application, [&presenceHandled] { ++presenceHandled; }, Qt::QueuedConnection);
    QObject::connect(
        g_esl, &ESL2::conferenceEvent, &application, [&conferenceHandled] { ++conferenceHandled; },
        Qt::QueuedConnection);
    auto *sender = new QTimer;
    sender->setTimerType(Qt::PreciseTimer);
    sender->setInterval(5);
    sender->moveToThread(&serverThread);
    int sent = 0;
    QElapsedTimer pace;
    // The simulator is the context object and lives in the server thread, as the timer does, so
    // the lambda runs there and may call writeRaw() directly. It holds main's locals by reference;
    // they stay alive because main waits for the thread before it returns.
    QObject::connect(sender, &QTimer::timeout, simulator, [&, sender] {
        // The pace is counted from the first tick, so a slow start of the timer does not make
        // several batches due at once.
        if (!pace.isValid())
            pace.start();
        // A late tick sends every batch due by then, so that the rate offered stays the same.
        const int due = std::min(int(pace.elapsed() / 5) + 1, presence.size());
        QByteArray bytes;
        // value() yields an empty array past the end, so the conference batches may run out before
        // the presence ones; at() has no such allowance.
        for (; sent < due; ++sent)
            bytes += presence.at(sent) + conference.value(sent);
        if (!bytes.isEmpty())
            simulator->writeRaw(bytes);
        if (sent >= presence.size())
            sender->stop();
    });
    StallMeter meter;
    meter.start();
    QElapsedTimer flood;
    flood.start();
    // A QTimer has to be started from the thread it lives in, hence the queued call.
    QMetaObject::invokeMethod(sender, "start", Qt::QueuedConnection);
    const bool allHandled = EventLoopWait::runUntil(
        [&] { return presenceHandled >= kPresenceEvents && conferenceHandled >= kConferenceEvents; }, 60000, 2);
    // Includes the time of sending. The last of the 200 batches falls due at 995 ms, so a console
    // that keeps up shows about one second here.
    const qint64 floodMs = flood.elapsed();
    const qint64 stallMs = meter.stop();
    QMetaObject::invokeMethod(sender, "deleteLater", Qt::QueuedConnection);

    std::printf("sign-in to filled window: %lld ms (%d users, %d conferences x %d members)\n",
                static_cast<long long>(fillMs), kUsers, kConferences, kMembers);
    std::printf("idle resident memory: %ld MB (the simulator's thread included)\n", idleKb / 1024);
    std::printf("flood offered over 1 s: %d of %d presence and %d of %d conference events handled in %lld ms%s\n",
                presenceHandled, kPresenceEvents, conferenceHandled, kConferenceEvents, static_cast<long long>(floodMs),
                allHandled ? "" : " (gave up waiting)");
    std::printf("longest GUI stall during the flood: %lld ms\n", static_cast<long long>(stallMs));

    // Cleared before the login objects are deleted, so that nothing logged during the teardown
    // reaches a view through this pointer.
    g_mainLog.view = nullptr;
    deleteLoginObjects();
    g_esl->closeConnection();
    deleteProcessObjects();
    // Posted before quit(), so that the simulator is deleted in the thread it lives in.
    QMetaObject::invokeMethod(simulator, "deleteLater", Qt::QueuedConnection);
    serverThread.quit();
    // serverThread is a local of main, and destroying a QThread that is still running aborts the
    // program.
    serverThread.wait();
    return 0;
}
