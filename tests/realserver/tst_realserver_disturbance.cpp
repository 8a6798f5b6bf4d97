// The real window signed in to a real FreeSWITCH while the dispatcher and a subscriber are in
// the primary conference, and then the link or the server disturbed while the conference
// ends: the Event Socket connection cut by the network, the server killed and started again,
// the server stopped and continued. Once the console is back, what it shows is what the
// server lists, and the Permanent and Forced policies call the dispatcher in again.

#include <csignal>
#include <sys/types.h>

#include <QDomDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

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
#include "tests/fixtures/realserverwindow/RealServerWindow.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/sip/SipTestSupport.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "tests/fixtures/support/TcpRelay.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "tests/userdir/UserDot.h"

using P = ConferenceParticipantsModel;

namespace {

const char kAddress[] = "127.0.72.1";
// The console reaches the server's Event Socket through a relay on this port of its address.
const quint16 kRelayPort = 8022;
const QString Primary = QStringLiteral("0");
const QString Subscriber = QStringLiteral("1012");
const int kWaitMs = 20000;
// A link that went is tried again after 10 s; the directory and the conference list follow.
const int kBackMs = 45000;
// A frozen server's link is found dead after two request timeouts of 5 s, and reset 30 s later.
const int kFrozenLinkResetMs = 60000;

enum Disturbance { CutLink, KillServer, StopServer };

QString uriOf(const QString &userId)
{
    return userId + QLatin1Char('@') + QLatin1String(kAddress);
}

// Conferences, their members and the dispatcher's own conferences, each sorted, one text a
// line, so that a difference reads in a failure message.
struct Shown
{
    QStringList conferences;
    QStringList members; // "conference/member id"
    QStringList own;     // conferences holding the dispatcher's line
    QStringList counted; // the same as the console counts them for its policy
    QString text() const
    {
        return QStringLiteral("conferences: %1\nmembers: %2\ndispatcher in: %3\ncounted in: %4")
            .arg(conferences.join(QLatin1Char(' ')), members.join(QLatin1Char(' ')), own.join(QLatin1Char(' ')),
                 counted.join(QLatin1Char(' ')));
    }
    bool operator==(const Shown &other) const
    {
        return conferences == other.conferences && members == other.members && own == other.own
            && counted == other.counted;
    }
};

void sortAll(Shown &shown)
{
    for (QStringList *list : {&shown.conferences, &shown.members, &shown.own, &shown.counted}) {
        list->sort();
        list->removeDuplicates();
    }
}

} // namespace

class RealServerDisturbanceTest : public QObject, public RealServerWindow
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void conferenceEndsWhileTheConsoleIsAway_data();
    void conferenceEndsWhileTheConsoleIsAway();
    void numberOfAnotherGatewayReadsTheSameAfterAReload();
    void linkCutWhileTheConferenceListIsOnItsWay_data();
    void linkCutWhileTheConferenceListIsOnItsWay();
    void callStateStaysAcrossAReload();

private:
    Shown serverShows() const;
    Shown consoleShows() const;
    bool consoleShowsTheServer(int timeoutMs);
    bool serverHoldsDispatcherInPrimary() const;
    void joinPrimary(const QString &uri);
    QString conferenceEnds();
    QString dotOf(const QString &uri) const;

    std::unique_ptr<TcpRelay> relay;
};

void RealServerDisturbanceTest::initTestCase()
{
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    QVERIFY2(startPeers(QString::fromLatin1(kAddress), {Subscriber, RealServerPeers::sipUser()}),
             qPrintable(errorString()));
    relay = std::make_unique<TcpRelay>(QHostAddress(QString::fromLatin1(kAddress)), 8021);
    QVERIFY(relay->listen(QHostAddress(QString::fromLatin1(kAddress)), kRelayPort));

    QVERIFY2(startAgent(QString::fromLatin1(kAddress), Primary), qPrintable(errorString()));
    g_config.SwitchToConference = XMLConfig::Manual;
    g_config.CallTimeout = 10;
    g_config.AlarmDelay = 20;
    g_config.TelephoneGateway = RealServerPeers::gateway();

    QVERIFY(connectConsole(kRelayPort));
    QTRY_VERIFY_WITH_TIMEOUT(g_userListModel->contactUri(peers->uri()).size() > 0, kWaitMs);
    QVERIFY(barrier.pass(10000));
    QVERIFY(LoginWindow::openExposed());
}

void RealServerDisturbanceTest::cleanupTestCase()
{
    closeConsole();
    relay.reset();
    peers.reset();
}

// Every call ends and the rows go, so that each case starts from an empty primary conference.
void RealServerDisturbanceTest::cleanup()
{
    if (!peers)
        return;
    g_config.SwitchToConference = XMLConfig::Manual;
    relay->cutAfterClientSends(QByteArray());
    relay->resume();
    ::kill(pid_t(peers->server().processId()), SIGCONT);
    // A call of the policy that was on its way may join after a round.
    const bool ended = hangUpEverything(10000);
    const bool passed = barrier.pass(10000);
    // Gone also after a failure, so that the next case does not start from it.
    removeAllRows();
    g_conferenceListModel->dispatcherConferences.clear();
    QVERIFY(ended);
    QVERIFY(passed);
}

// The server's "conference xml_list": the dispatcher's line is the member with his user id
// for its caller number (the number the console's call of a user gives the leg).
Shown RealServerDisturbanceTest::serverShows() const
{
    Shown shown;
    QDomDocument document;
    document.setContent(peers->server().api(QStringLiteral("conference xml_list")));
    const QDomNodeList conferences = document.documentElement().elementsByTagName(QStringLiteral("conference"));
    for (int c = 0; c < conferences.size(); ++c) {
        const QDomElement conference = conferences.at(c).toElement();
        const QString name = conference.attribute(QStringLiteral("name"));
        shown.conferences << name;
        const QDomNodeList members = conference.elementsByTagName(QStringLiteral("member"));
        for (int m = 0; m < members.size(); ++m) {
            const QDomElement member = members.at(m).toElement();
            shown.members << name + QLatin1Char('/') + member.firstChildElement(QStringLiteral("id")).text();
            const QString number =
                QUrl::fromPercentEncoding(member.firstChildElement(QStringLiteral("caller_id_number")).text().toUtf8());
            if (number == RealServerPeers::sipUser())
                shown.own << name;
        }
    }
    shown.counted = shown.own;
    sortAll(shown);
    return shown;
}

// The conferences pane's active rows, their connected participants and the conferences the
// console counts the dispatcher in.
Shown RealServerDisturbanceTest::consoleShows() const
{
    Shown shown;
    for (int row = 0; row < g_conferenceListModel->rowCount(); ++row) {
        const QModelIndex conference = g_conferenceListModel->index(row, 0);
        const QString name = conference.data(ConferenceListModel::NameRole).toString();
        if (conference.data(ConferenceListModel::ActiveRole).toBool())
            shown.conferences << name;
        const QSharedPointer<P> participants = g_conferenceListModel->participantsModelAt(row);
        for (int i = 0; i < participants->rowCount(); ++i) {
            const QModelIndex participant = participants->index(i, 0);
            if (participant.data(P::StateRole).toInt() != Connected)
                continue;
            shown.members << name + QLatin1Char('/') + participant.data(P::MemberIdRole).toString();
            if (participant.data(P::UriRole).toString() == g_myURI)
                shown.own << name;
        }
    }
    for (const QString &conference : g_conferenceListModel->dispatcherConferences)
        shown.counted << conference;
    sortAll(shown);
    return shown;
}

bool RealServerDisturbanceTest::consoleShowsTheServer(int timeoutMs)
{
    const bool same = EventLoopWait::runUntil(
        [this] { return barrier.pass(kWaitMs) && consoleShows() == serverShows(); }, timeoutMs, 200);
    if (!same)
        qWarning("server:\n%s\nconsole:\n%s", qPrintable(serverShows().text()), qPrintable(consoleShows().text()));
    return same;
}

bool RealServerDisturbanceTest::serverHoldsDispatcherInPrimary() const
{
    return serverShows().own == QStringList{Primary};
}

// A call from the window's operations, as the dispatcher's drop of the user starts it.
void RealServerDisturbanceTest::joinPrimary(const QString &uri)
{
    QVERIFY(operations());
    QVERIFY2(join(Primary, uri), qPrintable(peers->server().complaints()));
}

// Every leg of the primary conference hung up; empty when the server then lists no conference.
// A server just continued from a stop may not take the command at once: it is sent again
// while the conference stands.
QString RealServerDisturbanceTest::conferenceEnds()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitMs) {
        peers->server().api(QStringLiteral("conference %1 hup all").arg(Primary));
        if (EventLoopWait::runUntil([this] { return serverShows().conferences.isEmpty(); }, 5000, 200))
            return QString();
    }
    return serverShows().text();
}

void RealServerDisturbanceTest::conferenceEndsWhileTheConsoleIsAway_data()
{
    QTest::addColumn<int>("disturbance");
    QTest::addColumn<int>("mode");
    QTest::newRow("link cut, Manual") << int(CutLink) << int(XMLConfig::Manual);
    QTest::newRow("link cut, Permanent") << int(CutLink) << int(XMLConfig::Permanent);
    QTest::newRow("link cut, Forced") << int(CutLink) << int(XMLConfig::Forced);
    QTest::newRow("server killed, Permanent") << int(KillServer) << int(XMLConfig::Permanent);
    QTest::newRow("server killed, Forced") << int(KillServer) << int(XMLConfig::Forced);
    QTest::newRow("server stopped, Permanent") << int(StopServer) << int(XMLConfig::Permanent);
}

void RealServerDisturbanceTest::conferenceEndsWhileTheConsoleIsAway()
{
    QFETCH(int, disturbance);
    QFETCH(int, mode);
    const QString me = peers->uri();
    joinPrimary(me);
    joinPrimary(uriOf(Subscriber));
    QVERIFY(consoleShowsTheServer(kWaitMs));
    g_config.SwitchToConference = mode;

    FreeSwitchServer &server = peers->server();
    const pid_t pid = pid_t(server.processId());
    QSignalSpy connected(g_esl, &ESL2::connected);
    switch (disturbance) {
    case CutLink: {
        relay->cut();
        const QString left = conferenceEnds();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        QVERIFY(relay->resume());
        break;
    }
    case KillServer:
        QCOMPARE(::kill(pid, SIGKILL), 0);
        QVERIFY(EventLoopWait::runUntil([&] { return !server.isRunning(); }, kWaitMs, 50));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // The phones register again, as they do when the server is back.
        for (SipPhone *phone : qAsConst(phones))
            QVERIFY2(phone->registerFor(3600), qPrintable(phone->report()));
        break;
    case StopServer: {
        QSignalSpy disconnected(g_esl, &ESL2::disconnected);
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        const bool reset = disconnected.wait(kFrozenLinkResetMs);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY2(reset, "the console kept the link to the stopped server");
        const QString left = conferenceEnds();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        break;
    }
    }
    QVERIFY(connected.wait(kBackMs) || !connected.isEmpty());

    if (mode == XMLConfig::Manual) {
        QVERIFY(consoleShowsTheServer(kWaitMs));
        QVERIFY(serverShows().conferences.isEmpty());
        QCOMPARE(stateOf(Primary, me), -1);
        return;
    }
    // The policy calls the dispatcher in again: he is in no conference.
    QVERIFY2(EventLoopWait::runUntil([this] { return serverHoldsDispatcherInPrimary(); }, kWaitMs, 200),
             qPrintable(serverShows().text() + QLatin1Char('\n') + consoleShows().text()));
    QVERIFY(consoleShowsTheServer(kWaitMs));
    QCOMPARE(g_conferenceListModel->dispatcherConferences, (std::set<QString>{Primary}));
    // Once, not again and again.
    QTest::qWait(2000);
    QCOMPARE(serverShows().members.size(), 1);
    QVERIFY(consoleShowsTheServer(kWaitMs));
}

// A number that came in through a gateway other than the configured one (the server names the
// member "<gateway>:<number>") reads the same when it joins and after the list is reloaded.
void RealServerDisturbanceTest::numberOfAnotherGatewayReadsTheSameAfterAReload()
{
    const QString number = QStringLiteral("gsm:5551000");
    QVERIFY(peers->server()
                .api(QStringLiteral("originate {origination_callee_id_number=%1}loopback/5551000/%2/XML %3 XML "
                                    "conference")
                         .arg(number, RealServerPeers::gateway(), Primary))
                .startsWith(QLatin1String("+OK")));
    QVERIFY2(waitForState(Primary, number, Connected), qPrintable(consoleShows().text()));
    const QString memberId = g_conferenceListModel->connectedMemberId(Primary, number);

    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    QCOMPARE(peers->server().api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    QVERIFY(reloaded.wait(kWaitMs));
    QVERIFY(barrier.pass(kWaitMs));
    const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(Primary);
    QCOMPARE(participants->rowCount(), 1);
    const QModelIndex row = participants->index(0, 0);
    QCOMPARE(row.data(P::UriRole).toString(), number);
    QCOMPARE(row.data(Qt::DisplayRole).toString(), number);
    QCOMPARE(row.data(P::MemberIdRole).toString(), memberId);
    QVERIFY(!row.data(P::PstnRole).toBool());
    QVERIFY(consoleShowsTheServer(kWaitMs));
}

void RealServerDisturbanceTest::linkCutWhileTheConferenceListIsOnItsWay_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("Permanent") << int(XMLConfig::Permanent);
    QTest::newRow("Forced") << int(XMLConfig::Forced);
}

// The link goes down after the conference list has been asked for and before its answer: the
// empty reply the link gives is no list. The conferences stand meanwhile, and once the link is
// back the dispatcher, who never left, is not called in a second time.
void RealServerDisturbanceTest::linkCutWhileTheConferenceListIsOnItsWay()
{
    QFETCH(int, mode);
    joinPrimary(peers->uri());
    joinPrimary(uriOf(Subscriber));
    QVERIFY(consoleShowsTheServer(kWaitMs));
    g_config.SwitchToConference = mode;
    const Shown before = consoleShows();

    QSignalSpy disconnected(g_esl, &ESL2::disconnected);
    QSignalSpy connected(g_esl, &ESL2::connected);
    relay->cutAfterClientSends("api conference xml_list");
    QCOMPARE(peers->server().api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    QVERIFY(disconnected.wait(kWaitMs));
    // Long enough for the policy's retries while the link is down.
    QTest::qWait(3000);
    QCOMPARE(consoleShows().text(), before.text());

    QVERIFY(relay->resume());
    QVERIFY(connected.wait(kBackMs));
    QVERIFY(consoleShowsTheServer(kWaitMs));
    // A wrong call would ring, be answered and be listed meanwhile.
    QTest::qWait(4000);
    QCOMPARE(serverShows().members.size(), 2);
    QCOMPARE(serverShows().own, QStringList{Primary});
    QVERIFY(consoleShowsTheServer(kWaitMs));
}

// The status dot of the user's first row, by the image it shows: "GreenDot", "BlueDot", ...;
// empty when the user has no row.
QString RealServerDisturbanceTest::dotOf(const QString &uri) const
{
    const QModelIndexList rows = g_userListModel->match(g_userListModel->index(0, 0), UserListModel::UriRole, uri, 1,
                                                        Qt::MatchExactly | Qt::MatchRecursive);
    return rows.isEmpty() ? QString() : UserDot::nameOf(rows.first().data(Qt::DecorationRole));
}

// A user in a conference keeps his call state across a reloadxml: nothing changed for him on
// the server, which sends no new state.
void RealServerDisturbanceTest::callStateStaysAcrossAReload()
{
    const QString subscriber = uriOf(Subscriber);
    joinPrimary(subscriber);
    QVERIFY(consoleShowsTheServer(kWaitMs));
    QVERIFY2(EventLoopWait::runUntil(
                 [&] { return dotOf(subscriber) != QLatin1String("GreenDot") && !dotOf(subscriber).isEmpty(); },
                 kWaitMs, 100),
             qPrintable(dotOf(subscriber)));
    const QString inCall = dotOf(subscriber);

    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    QCOMPARE(peers->server().api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    QVERIFY(reloaded.wait(kWaitMs));
    QVERIFY(barrier.pass(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!g_userListModel->isLoading(), kWaitMs);
    QCOMPARE(dotOf(subscriber), inCall);
    QVERIFY(consoleShowsTheServer(kWaitMs));
}

QTEST_MAIN(RealServerDisturbanceTest)
#include "tst_realserver_disturbance.moc"
