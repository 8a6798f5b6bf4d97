/*
 * Gives the benchmarks known data to load and waits until the console's models hold it. serve()
 * has to come first: it creates the directory object that fill() writes to and adds the fixed
 * conference reply. loadBenchDirectory() then puts in a new user list, starts a load through g_esl
 * or g_userListModel, and follows it from both ends: the commands reaching the simulator, and the
 * signal and row count of the user model.
 */
#include "tests/esl/BenchDirectory.h"

#include <cstdio>

#include <QCoreApplication>
#include <QStringList>

#include "links/esl/ESL2.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/esl/EslTestSupport.h"
#include "tests/fixtures/eslsim/EslSimDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

const QString BenchDirectory::domain = QStringLiteral("pbx.bench");
const QString BenchDirectory::conference = QStringLiteral("bench");

QString BenchDirectory::userId(int i)
{
    return QString::number(20000 + i);
}

// Builds the complete list first and hands it over in one setUsers() call. directory is null until
// serve() has run, so the order of the two matters.
void BenchDirectory::fill(int users)
{
    QList<EslSimDirectory::User> served;
    for (int i = 0; i < users; ++i) {
        const QString id = userId(i);
        EslSimDirectory::User user = EslSimDirectory::user(
            id, QStringLiteral("Пост %1").arg(id), {},
            QStringLiteral("sofia/internal/sip:%1@192.168.20.150:63412").arg(id), QStringLiteral("techsupport"));
        // Users are dealt round the groups: 20000 and 20050 both land in group 0. With 100 users a
        // group has 2 of them, with 10,000 it has 200.
        user.attributes.insert(QStringLiteral("groups"), QStringLiteral("Группа %1").arg(i % BenchDirectory::groups));
        served << user;
    }
    directory->setUsers(served);
}

void BenchDirectory::serve(EslSimulator *simulator)
{
    directory = new EslSimDirectory(simulator, domain);
    directory->install();

    ConferenceTestSupport::ListedConference listed;
    listed.name = conference;
    // Ids run from 1 to 50 and numbers from 3001 to 3050, the same 3000 + id that talkingEvent()
    // puts into its events.
    for (int m = 1; m <= members; ++m) {
        ConferenceTestSupport::ListedMember member;
        member.id = QString::number(m);
        member.number = QString::number(3000 + m);
        member.name = member.number;
        listed.members.append(member);
    }
    EslSimulator::Rule conferences;
    conferences.pattern = QStringLiteral("^api conference xml_list");
    conferences.output = ConferenceTestSupport::conferenceListXml({listed}, ConferenceTestSupport::Layout::FieldsFirst);
    simulator->addRule(conferences);
}

EslSimulator::Event BenchDirectory::presenceEvent(const QString &user, const QString &callerName, const QString &state)
{
    // Only the user, the caller name and presence-call-info-state vary; answer-state stays "early"
    // whatever state is passed, and the Unique-ID is shared by all these events.
    return EslSimulator::makeEvent(
        QStringLiteral("PRESENCE_IN"),
        {{QStringLiteral("Channel-State"), QStringLiteral("CS_ROUTING")},
         {QStringLiteral("Channel-Call-State"), QStringLiteral("RINGING")},
         {QStringLiteral("Unique-ID"), QStringLiteral("0c2ad2e8-66f6-4d57-a0e5-1b3a6c9c3f21")},
         {QStringLiteral("Presence-Call-Direction"), QStringLiteral("inbound")},
         {QStringLiteral("Caller-Caller-ID-Name"), callerName + user},
         {QStringLiteral("Caller-Caller-ID-Number"), user},
         {QStringLiteral("Caller-Destination-Number"), QStringLiteral("3000")},
         {QStringLiteral("proto"), QStringLiteral("sip")},
         {QStringLiteral("login"), QStringLiteral("sofia/internal/sip:%1@192.168.20.150:63412").arg(user)},
         {QStringLiteral("from"), user + QLatin1Char('@') + domain},
         {QStringLiteral("rpid"), QStringLiteral("unknown")},
         {QStringLiteral("status"), QStringLiteral("Registered")},
         {QStringLiteral("presence-source"), QStringLiteral("register")},
         {QStringLiteral("presence-call-info-state"), state},
         {QStringLiteral("event_type"), QStringLiteral("presence")},
         {QStringLiteral("alt_event_type"), QStringLiteral("dialog")},
         {QStringLiteral("event_count"), QStringLiteral("1")},
         {QStringLiteral("answer-state"), QStringLiteral("early")}});
}

bool loadBenchDirectory(EslSimulator *simulator, BenchDirectory &directory, int users, bool connect)
{
    directory.fill(users);
    // The conference list is asked for once the list of users is in, ahead of the users'
    // details; its reply has come once a request posted after every detail is answered.
    bool listAsked = false;
    bool loaded = false;
    // The simulator emits from its own thread; the queued connection to qApp runs the lambda on
    // the main thread, so listAsked needs no lock. Both connections are made before the load
    // starts, so neither signal can be missed.
    const QMetaObject::Connection watching = QObject::connect(
        simulator, &EslSimulator::commandReceived, qApp,
        [&](int, const QByteArray &bytes) { listAsked = listAsked || bytes.startsWith("api conference xml_list"); },
        Qt::QueuedConnection);
    const QMetaObject::Connection loading =
        QObject::connect(g_userListModel, &UserListModel::userListLoaded, [&loaded] { loaded = true; });
    // Without a new sign-in, the model's eslConnected slot is queued by name, which makes it load
    // again over the open connection.
    if (connect)
        emit g_esl->sigConnect(simulator->address().toString(), simulator->port(), QStringLiteral("ClueCon"));
    else
        QMetaObject::invokeMethod(g_userListModel, "eslConnected", Qt::QueuedConnection);
    const bool asked = waitFor([&] { return listAsked && loaded; }, 120000);
    // The lambdas hold references to local variables, so they must be disconnected before this
    // function returns.
    QObject::disconnect(watching);
    QObject::disconnect(loading);
    ReplySink sink;
    g_esl->postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived");
    if (!asked || !waitFor([&] { return !sink.replies.isEmpty(); }, 10000))
        return false;
    // The model must show one row more than there are groups in use: 100 users give 51 rows, 10
    // users give 11. The int() cast passes qMin a temporary, because qMin takes references and
    // groups has no definition outside the class.
    const int rows = qMin(users, int(BenchDirectory::groups)) + 1;
    return waitFor([rows] { return g_userListModel->rowCount() == rows; }, 120000);
}
