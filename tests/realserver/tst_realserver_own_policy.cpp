// The primary-conference policy of the real window against a real FreeSWITCH and sipp phones
// (the dispatcher's own phone among them): what the console shows and what the policy does
// after a reloadxml with only privileged members in the primary conference (also while the
// roles are read again), after the dispatcher drags his own member to another conference,
// and when he signs in while his phone is already in a conference. Each case signs in afresh; the server lists the truth.

#include <pjsua-lib/pjsua.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/freeswitch/RealServerPeers.h"
#include "tests/fixtures/loginwindow/LoginWindow.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/realserverwindow/RealServerWindow.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/sip/SipTestSupport.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "views/ConferenceListView.h"

using P = ConferenceParticipantsModel;

namespace {

const char kAddress[] = "127.0.71.1";
const QString Primary = QStringLiteral("0");
const QString Subscriber = QStringLiteral("1012");
const QString Technician = QStringLiteral("1008");
const int kWaitMs = 20000;
// Long enough for a wrong call of the policy to ring, be answered and be listed.
const int kQuietMs = 4000;

QString uriOf(const QString &userId)
{
    return userId + QLatin1Char('@') + QLatin1String(kAddress);
}

} // namespace

class RealServerOwnPolicyTest : public QObject, public RealServerWindow
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void reloadWithOnlyPrivilegedMembersKeepsTheDispatcher();
    void technicianLeavingWhileTheRolesAreReadKeepsTheDispatcher();
    void ownMemberDraggedToAnotherConference_data();
    void ownMemberDraggedToAnotherConference();
    void signInWithHisPhoneInAConference_data();
    void signInWithHisPhoneInAConference();

private:
    bool signIn(int mode);
    void signOut();
    // The conferences the server lists a member of the user in, once per member.
    QStringList serverLegsOf(const QString &userId) const;
    QStringList consoleLegsOf(const QString &uri) const;
    void compareWithServer(const QString &userId);
    void dispatcherStayedWithoutASubscriber();
};

void RealServerOwnPolicyTest::initTestCase()
{
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    QVERIFY2(startPeers(QString::fromLatin1(kAddress), {Subscriber, Technician, RealServerPeers::sipUser()}),
             qPrintable(errorString()));
    QVERIFY2(startAgent(QString::fromLatin1(kAddress), Primary), qPrintable(errorString()));
    g_config.NewConferencePrefix.clear();
    g_config.CallTimeout = 10;
    g_config.AlarmDelay = 30;
}

void RealServerOwnPolicyTest::cleanupTestCase()
{
    closeConsole();
    peers.reset();
}

void RealServerOwnPolicyTest::cleanup()
{
    signOut();
    if (!peers)
        return;
    peers->server().api(QStringLiteral("hupall NORMAL_CLEARING"));
    QTRY_VERIFY_WITH_TIMEOUT(
        peers->server().api(QStringLiteral("conference xml_list")).count(QLatin1String("<member ")) == 0, kWaitMs);
}

// The console signed in with the mode, its window open, once the directory load has ended and
// the conference list is in.
bool RealServerOwnPolicyTest::signIn(int mode)
{
    g_config.SwitchToConference = mode;
    if (!connectConsole())
        return false;
    // The window is built as the login dialog closes, while the load runs.
    if (!LoginWindow::openExposed())
        return false;
    answerer = std::make_unique<MessageBoxAnswerer>();
    // The conference list goes out before the load ends; the barrier is behind its reply.
    const bool loaded = EventLoopWait::runUntil([] { return !g_userListModel->isLoading(); }, kWaitMs, 20);
    return loaded && barrier.pass(10000);
}

void RealServerOwnPolicyTest::signOut()
{
    answerer.reset();
    LoginWindow::close();
    console.reset();
}

QStringList RealServerOwnPolicyTest::serverLegsOf(const QString &userId) const
{
    QXmlStreamReader xml(peers->server().api(QStringLiteral("conference xml_list")));
    QStringList legs;
    QString conference;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("conference"))
            conference = xml.attributes().value(QLatin1String("name")).toString();
        else if (xml.name() == QLatin1String("caller_id_number") && xml.readElementText() == userId)
            legs << conference;
    }
    legs.sort();
    return legs;
}

QStringList RealServerOwnPolicyTest::consoleLegsOf(const QString &uri) const
{
    QStringList legs;
    for (int row = 0; row < g_conferenceListModel->rowCount(); ++row) {
        const QSharedPointer<P> participants = g_conferenceListModel->participantsModelAt(row);
        for (int i = 0; participants && i < participants->rowCount(); ++i) {
            const QModelIndex index = participants->index(i, 0);
            if (index.data(P::UriRole).toString() == uri && index.data(P::StateRole).toInt() == Connected)
                legs << g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString();
        }
    }
    legs.sort();
    return legs;
}

// The console's connected rows of the user and its own conferences are the server's.
void RealServerOwnPolicyTest::compareWithServer(const QString &userId)
{
    QVERIFY(barrier.pass());
    const QStringList server = serverLegsOf(userId);
    QCOMPARE(consoleLegsOf(uriOf(userId)), server);
    if (userId == RealServerPeers::sipUser()) {
        QStringList own;
        for (const QString &name : g_conferenceListModel->dispatcherConferences)
            own << name;
        QStringList distinct = server;
        distinct.removeDuplicates();
        QCOMPARE(own, distinct);
    }
}

// Once things are quiet: the dispatcher has his one leg in the primary conference, the console
// agrees with the server, and no subscriber is marked as having been there.
void RealServerOwnPolicyTest::dispatcherStayedWithoutASubscriber()
{
    QTest::qWait(kQuietMs);
    QCOMPARE(serverLegsOf(RealServerPeers::sipUser()), QStringList{Primary});
    compareWithServer(RealServerPeers::sipUser());
    compareWithServer(Technician);
    const int primaryRow = g_conferenceListModel->conferenceRow(Primary);
    QVERIFY(!g_conferenceListModel->index(primaryRow, 0).data(ConferenceListModel::HadUsersRole).toBool());
}

// Auto mode: the dispatcher and a technician alone in the primary conference; a reloadxml
// (the console reloads its directory and the conference list) and then the technician
// leaving must not kick the dispatcher: no subscriber has been there.
void RealServerOwnPolicyTest::reloadWithOnlyPrivilegedMembersKeepsTheDispatcher()
{
    QVERIFY(signIn(XMLConfig::Manual));
    const QString me = peers->uri();
    QVERIFY2(join(Primary, me), qPrintable(peers->server().complaints()));
    QVERIFY(join(Primary, uriOf(Technician)));
    g_config.SwitchToConference = XMLConfig::Auto;

    QSignalSpy reloaded(g_userListModel, &UserListModel::userListLoaded);
    QCOMPARE(peers->server().api(QStringLiteral("reloadxml")).trimmed(), QStringLiteral("+OK [Success]"));
    QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() >= 1, kWaitMs);
    QVERIFY(barrier.pass());

    const QString technicianId = rowOf(Primary, uriOf(Technician)).data(P::MemberIdRole).toString();
    peers->server().api(QStringLiteral("conference %1 kick %2").arg(Primary, technicianId));
    QVERIFY(EventLoopWait::runUntil([&] { return stateOf(Primary, uriOf(Technician)) != Connected; }, kWaitMs, 20));
    dispatcherStayedWithoutASubscriber();
}

// Auto mode, a directory of some hundred users, the technician's file read after theirs: the
// technician leaves the primary conference right after a reloadxml, while the console reads
// the roles again (the conference list comes ahead of them). The dispatcher stays: no
// subscriber has been there, and nothing is decided on a role not read yet.
void RealServerOwnPolicyTest::technicianLeavingWhileTheRolesAreReadKeepsTheDispatcher()
{
    // Their files sort between the dispatcher's and the technician's ("1000.xml" <
    // "10000000.xml" < "1008.xml").
    const int fillers = 500;
    FreeSwitchServer &server = peers->server();
    const auto removeFillers = qScopeGuard([&server, fillers] {
        for (int i = 0; i < fillers; ++i)
            server.removeUser(QString::number(10000000 + i));
        server.api(QStringLiteral("reloadxml"));
    });
    for (int i = 0; i < fillers; ++i) {
        const QString id = QString::number(10000000 + i);
        QVERIFY(server.writeUser({id, RealServerPeers::userPassword(id), QStringLiteral("Абонент ") + id, {}}));
    }
    QCOMPARE(server.api(QStringLiteral("reloadxml")).trimmed(), QStringLiteral("+OK [Success]"));
    QVERIFY(signIn(XMLConfig::Manual));
    const QString me = peers->uri();
    const QString technician = uriOf(Technician);
    QVERIFY2(join(Primary, me), qPrintable(server.complaints()));
    QVERIFY(join(Primary, technician));
    g_config.SwitchToConference = XMLConfig::Auto;
    const QString technicianId = rowOf(Primary, technician).data(P::MemberIdRole).toString();
    bool roleKnownAtLeave = true;
    // The watch ends with the test, before the locals it writes.
    QObject scope;
    connect(g_conferenceListModel, &ConferenceListModel::userLeftConference, &scope,
            [&](const QString &, const QString &uri) {
                if (uri == technician)
                    roleKnownAtLeave = g_userListModel->isRoleKnown(technician);
            });

    QSignalSpy merged(g_conferenceListModel, &ConferenceListModel::conferenceListMerged);
    QSignalSpy loaded(g_userListModel, &UserListModel::userListLoaded);
    QCOMPARE(server.api(QStringLiteral("reloadxml")).trimmed(), QStringLiteral("+OK [Success]"));
    QVERIFY(merged.count() > 0 || merged.wait(kWaitMs));
    server.api(QStringLiteral("conference %1 kick %2").arg(Primary, technicianId));
    QVERIFY(EventLoopWait::runUntil([&] { return stateOf(Primary, technician) != Connected; }, kWaitMs, 5));
    QVERIFY2(!roleKnownAtLeave, "the technician's role was read before he left: no window was shown");
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, kWaitMs);
    dispatcherStayedWithoutASubscriber();
}

void RealServerOwnPolicyTest::ownMemberDraggedToAnotherConference_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("Manual") << int(XMLConfig::Manual);
    QTest::newRow("Auto") << int(XMLConfig::Auto);
    QTest::newRow("Permanent") << int(XMLConfig::Permanent);
    QTest::newRow("Forced") << int(XMLConfig::Forced);
}

// The dispatcher drags his own member from the primary conference to another one: the server
// leaves the old conference before it joins the new one. No mode calls him back into the
// primary conference in that gap: he ends in the other conference alone, once.
void RealServerOwnPolicyTest::ownMemberDraggedToAnotherConference()
{
    QFETCH(int, mode);
    QVERIFY(signIn(XMLConfig::Manual));
    const QString me = peers->uri();
    QVERIFY2(join(Primary, me), qPrintable(peers->server().complaints()));
    g_config.SwitchToConference = mode;
    const QString target = newConference();
    QVERIFY(!target.isEmpty());

    const int row = g_conferenceListModel->conferenceRow(Primary);
    const QSharedPointer<P> participants = g_conferenceListModel->participantsModelAt(row);
    QScopedPointer<QMimeData> payload(participants->mimeData({rowOf(Primary, me)}));
    dropOnConference(payload.data(), target);
    QVERIFY2(waitForState(target, me, Connected), qPrintable(peers->server().complaints()));
    QTest::qWait(kQuietMs);
    QCOMPARE(serverLegsOf(RealServerPeers::sipUser()), QStringList{target});
    compareWithServer(RealServerPeers::sipUser());
    QVERIFY(!operations()->ownLine().transferPending());
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

void RealServerOwnPolicyTest::signInWithHisPhoneInAConference_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("inPrimary");
    QTest::newRow("Permanent, in the primary conference") << int(XMLConfig::Permanent) << true;
    QTest::newRow("Forced, in the primary conference") << int(XMLConfig::Forced) << true;
    QTest::newRow("Permanent, in another conference") << int(XMLConfig::Permanent) << false;
    QTest::newRow("Forced, in another conference") << int(XMLConfig::Forced) << false;
}

// His phone stays in its conference across a sign-out and a new sign-in: the new console
// finds him there and calls him nowhere. In Forced mode a subscriber entering the primary
// conference then moves him there, as one leg.
void RealServerOwnPolicyTest::signInWithHisPhoneInAConference()
{
    QFETCH(int, mode);
    QFETCH(bool, inPrimary);
    QVERIFY(signIn(XMLConfig::Manual));
    const QString me = peers->uri();
    const QString conference = inPrimary ? Primary : newConference();
    QVERIFY(!conference.isEmpty());
    QVERIFY2(join(conference, me), qPrintable(peers->server().complaints()));
    signOut();

    QVERIFY(signIn(mode));
    QTest::qWait(kQuietMs);
    QCOMPARE(serverLegsOf(RealServerPeers::sipUser()), QStringList{conference});
    compareWithServer(RealServerPeers::sipUser());

    if (mode != XMLConfig::Forced || inPrimary)
        return;
    QVERIFY(join(Primary, uriOf(Subscriber)));
    QVERIFY2(waitForState(Primary, me, Connected), qPrintable(peers->server().complaints()));
    QTest::qWait(kQuietMs);
    QCOMPARE(serverLegsOf(RealServerPeers::sipUser()), QStringList{Primary});
    compareWithServer(RealServerPeers::sipUser());
}

QTEST_MAIN(RealServerOwnPolicyTest)
#include "tst_realserver_own_policy.moc"
