// The conferences page of the real window, signed in to a real FreeSWITCH with registered
// sipp phones: calls of users and numbers into a conference and how each ends, a ringing
// call cancelled, mute and unmute of a talking member, kick and recall after the conference
// list was reloaded, a drag of participants to another conference, the Forced policy's
// transfer and ending a conference; a cancel pressed before the call has its UUID, and a
// call the server drops before its member joins. Every step goes through the window's views and buttons
// or its ConsoleOperations; the server answers as it does.

#include <pjsua-lib/pjsua.h>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "links/esl/EslCommands.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/realserverwindow/RealServerWindow.h"
#include "tests/fixtures/sip/SipTestSupport.h"
#include "tests/fixtures/freeswitch/RealServerPeers.h"
#include "tests/fixtures/loginwindow/LoginWindow.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "views/ConferenceListView.h"
#include "views/ConferenceParticipantsView.h"
#include "views/TelephoneNumberDlg.h"
#include "views/UserListView.h"

using P = ConferenceParticipantsModel;

namespace {

const char kAddress[] = "127.0.64.1";
const QString Primary = QStringLiteral("0");
// Users of the sample directory with phones: two that answer and one that only rings.
const QString Answers = QStringLiteral("1012");
const QString AnswersToo = QStringLiteral("1004");
const QString NeverAnswers = QStringLiteral("1010");
// Numbers of the server's public network: one silent, one that speaks a tone.
const QString Number = QStringLiteral("5551000");
const QString TalkingNumber = QStringLiteral("7701");
const int kCallTimeoutSeconds = 5;
// For a cancel to be told from the call's own end.
const int kLongCallTimeoutSeconds = 15;
// A cancelled call ends at once, not when its timeout runs out.
const int kCancelledWithinMs = 4000;
// A kicked member's row goes well before the server's 5 s read timeout of a silent channel.
const int kKickedWithinMs = 2500;
const int kWaitMs = 20000;
const int kLongWaitMs = 40000;

enum Box { ActionBox, RemoveBox };
enum CancelFrom { RemoveBoxOfTheRow, EndButton };
// When the cancel of a call whose UUID the row has just learnt is pressed.
enum PressAt { AfterTheOriginate, AheadOfTheOriginate };

QString uriOf(const QString &userId)
{
    return userId + QLatin1Char('@') + QLatin1String(kAddress);
}

} // namespace

Q_DECLARE_METATYPE(CancelFrom)
Q_DECLARE_METATYPE(PressAt)

class RealServerCallsTest : public QObject, public RealServerWindow
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void callEnds_data();
    void callEnds();
    void ringingCallIsCancelled();
    void muteAndUnmuteFollowTheTalking();
    void kickedAndPublicParticipantsAreRecalledAfterReload();
    void participantsDraggedToAnotherConference();
    void forcedPolicyTransfersTheDispatcher();
    void endingTheConferenceEndsEveryCall();
    void cancelBeforeTheUuidIsKnown_data();
    void cancelBeforeTheUuidIsKnown();
    void callDroppedBeforeItsMemberJoinsEnds();
    void cancelPressedAsSoonAsTheUuidIsKnown_data();
    void cancelPressedAsSoonAsTheUuidIsKnown();
    void anotherConsolesCallRingsPastThisConsolesTimeout();

private:
    // Whether the server's log shows, past logFrom, the alarm leg of a call of the URI at work
    // (its loopback running the alarm context).
    bool alarmLegStarted(const QString &uri, int logFrom) const;
    QString serverList(const QString &conference) const;

    void selectConference(const QString &conference);
    void callUser(const QString &conference, const QString &userId);
    void dialNumber(const QString &number);
    void joinParticipant(const QString &conference, const QString &target, bool number);
    void clickBox(const QString &uri, Box box);

    // The bodies of the background jobs' results since the case began.
    QStringList jobs;
};

void RealServerCallsTest::initTestCase()
{
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    QVERIFY2(startPeers(QString::fromLatin1(kAddress), {Answers, AnswersToo, RealServerPeers::sipUser()}),
             qPrintable(errorString()));
    QVERIFY2(peers->addPhone(NeverAnswers, SipPhone::Answer::Never), qPrintable(peers->errorString()));

    QVERIFY2(startAgent(QString::fromLatin1(kAddress), Primary), qPrintable(errorString()));
    g_config.NewConferencePrefix.clear();
    g_config.SwitchToConference = XMLConfig::Manual;
    g_config.CallTimeout = kCallTimeoutSeconds;
    g_config.AlarmDelay = 20;
    g_config.TelephoneGateway = RealServerPeers::gateway();

    QVERIFY(connectConsole());
    // Signed in once the directory shows the phones registered.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            const QModelIndexList hits = g_userListModel->match(g_userListModel->index(0, 0), UserListModel::UriRole,
                                                                uriOf(NeverAnswers), 1,
                                                                Qt::MatchExactly | Qt::MatchRecursive);
            return !hits.isEmpty() && hits.first().data(UserListModel::RegisteredRole).toBool();
        }(),
        kWaitMs);
    QVERIFY(barrier.pass(10000));
    QVERIFY(LoginWindow::openExposed());
    connect(g_esl, &ESL2::backgroundJob, this,
            [this](const ESL2::Event &event) { jobs << event.value(QStringLiteral("_body")); });
}

void RealServerCallsTest::cleanupTestCase()
{
    closeConsole();
    peers.reset();
}

void RealServerCallsTest::init()
{
    answerer = std::make_unique<MessageBoxAnswerer>();
    jobs.clear();
}

// Every call ends on the server; the rows they leave go, so that each case starts from an
// empty primary conference.
void RealServerCallsTest::cleanup()
{
    g_config.SwitchToConference = XMLConfig::Manual;
    g_config.CallTimeout = kCallTimeoutSeconds;
    // A call that was on its way (an automatic one of the policy) may join after a round.
    QVERIFY(hangUpEverything(kLongWaitMs / 4));
    QTRY_VERIFY_WITH_TIMEOUT(
        peers->server().api(QStringLiteral("conference xml_list")).count(QLatin1String("<member ")) == 0, kWaitMs);
    QVERIFY(barrier.pass(10000));
    removeAllRows();
    answerer.reset();
}

QString RealServerCallsTest::serverList(const QString &conference) const
{
    return peers->server().api(QStringLiteral("conference %1 list").arg(conference));
}

// A click on the conference's row in the conferences pane.
void RealServerCallsTest::selectConference(const QString &conference)
{
    auto *view = child<ConferenceListView>("conferenceListView");
    QVERIFY(view);
    const int row = g_conferenceListModel->conferenceRow(conference);
    QVERIFY(row >= 0);
    const QRect rect = view->visualRect(g_conferenceListModel->index(row, 0));
    QVERIFY(view->viewport()->rect().contains(rect.center()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QString selected;
    QVERIFY(view->selectedConferenceName(selected));
    QCOMPARE(selected, conference);
    QCOMPARE(child<ConferenceParticipantsView>("participantsView")->model(), participantsOf(conference).data());
}

// The conference selected, the user's row of the users pane clicked and Enter: the call.
void RealServerCallsTest::callUser(const QString &conference, const QString &userId)
{
    selectConference(conference);
    auto *users = child<UserListView>("userListView");
    QVERIFY(users && users->model());
    const QModelIndexList hits = users->model()->match(users->model()->index(0, 0), UserListModel::UriRole,
                                                       uriOf(userId), 1, Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(hits.size(), 1);
    users->expand(hits.first().parent());
    users->scrollTo(hits.first());
    const QRect rect = users->visualRect(hits.first());
    QVERIFY(users->viewport()->rect().contains(rect.center()));
    QTest::mouseClick(users->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QCOMPARE(users->currentIndex(), hits.first());
    QTest::keyClick(users, Qt::Key_Return);
}

// The number typed on the dial pad and Enter: a call into the selected conference.
void RealServerCallsTest::dialNumber(const QString &number)
{
    QTest::mouseClick(child<QPushButton>("telephoneButton"), Qt::LeftButton);
    auto *dialPad = child<TelephoneNumberDlg>("telephoneDialog");
    QVERIFY(dialPad && dialPad->isVisible());
    auto *editor = dialPad->findChild<QLineEdit *>(QStringLiteral("numberEditor"));
    QVERIFY(editor);
    QTest::keyClicks(editor, number);
    QTest::keyClick(editor, Qt::Key_Return);
    QVERIFY(!dialPad->isVisible());
}

// A call that the server connects: the participant's row is a member of the conference.
void RealServerCallsTest::joinParticipant(const QString &conference, const QString &target, bool number)
{
    if (number) {
        selectConference(conference);
        dialNumber(target);
    } else {
        callUser(conference, target);
    }
    const QString uri = number ? target : uriOf(target);
    QVERIFY2(waitForState(conference, uri, Connected), qPrintable(peers->server().complaints()));
}

// A press on one of the two boxes at the right end of the participant's row.
bool RealServerCallsTest::alarmLegStarted(const QString &uri, int logFrom) const
{
    return peers->server().logText().mid(logFrom).contains(QStringLiteral(">%1 in context alarm").arg(uri));
}

void RealServerCallsTest::clickBox(const QString &uri, Box box)
{
    auto *view = child<ConferenceParticipantsView>("participantsView");
    QVERIFY(view && view->model());
    const QModelIndexList rows = static_cast<P *>(view->model())->indexesOfUri(uri);
    QVERIFY2(!rows.isEmpty(), qPrintable(uri));
    view->scrollTo(rows.last());
    const QRect rect = view->visualRect(rows.last());
    const QPoint at(box == ActionBox ? rect.right() - 62 : rect.right() - 25, rect.center().y());
    QVERIFY(view->viewport()->rect().contains(at));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void RealServerCallsTest::callEnds_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("number");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason");  // the failed row's tool tip
    QTest::addColumn<int>("notBeforeMs"); // the end comes no earlier
    QTest::addColumn<QString>("job");     // how the server's job result begins

    QTest::newRow("registered user answers") << Answers << false << int(Connected) << QString() << 0 << "+OK ";
    // The alarm leg starts later than the call's timeout and rings on: the server ends the job
    // with -ERR NO_ANSWER when the timeout runs out.
    QTest::newRow("registered user does not answer")
        << NeverAnswers << false << int(Failed) << QStringLiteral("Вызываемый пользователь не отвечает")
        << (kCallTimeoutSeconds - 2) * 1000 << "-ERR NO_ANSWER\n";
    QTest::newRow("public-network number") << Number << true << int(Connected) << QString() << 0 << "+OK ";
}

// The placeholder row shows at once with "virtual" for a member id; the server's own
// add-member (or the job's failure) then takes that same row over.
void RealServerCallsTest::callEnds()
{
    QFETCH(QString, target);
    QFETCH(bool, number);
    QFETCH(int, state);
    QFETCH(QString, reason);
    QFETCH(int, notBeforeMs);
    QFETCH(QString, job);
    const QString uri = number ? target : uriOf(target);
    selectConference(Primary);
    const QSharedPointer<P> participants = participantsOf(Primary);
    QStringList trail; // state and member id of the participant's rows, as they change
    auto note = [&](const QModelIndex &, const QModelIndex &, const QVector<int> &roles) {
        if (!roles.contains(P::StateRole))
            return;
        for (const QModelIndex &row : participants->indexesOfUri(uri)) {
            const QString seen = QStringLiteral("%1 %2")
                                     .arg(row.data(P::StateRole).toInt())
                                     .arg(row.data(P::MemberIdRole).toString() == QLatin1String("virtual")
                                              ? QStringLiteral("virtual")
                                              : QStringLiteral("member"));
            if (trail.isEmpty() || trail.last() != seen)
                trail << seen;
        }
    };
    QObject scope;
    QObject::connect(participants.data(), &QAbstractItemModel::dataChanged, &scope, note);

    QElapsedTimer started;
    started.start();
    if (number)
        dialNumber(target);
    else
        callUser(Primary, target);
    QVERIFY2(waitForState(Primary, uri, state), qPrintable(trail.join(QLatin1String(", "))));
    const qint64 elapsed = started.elapsed();
    QVERIFY(barrier.pass());

    QCOMPARE(trail.first(), QStringLiteral("1 virtual"));
    QCOMPARE(trail.last(), QStringLiteral("%1 %2").arg(state).arg(state == Connected ? "member" : "virtual"));
    QCOMPARE(participants->indexesOfUri(uri).size(), 1);
    const QModelIndex row = rowOf(Primary, uri);
    QCOMPARE(row.data(P::PstnRole).toBool(), number);
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), reason);
    QVERIFY2(elapsed >= notBeforeMs, qPrintable(QString::number(elapsed)));
    QTRY_COMPARE_WITH_TIMEOUT(jobs.size(), 1, kWaitMs);
    QVERIFY2(jobs.first().startsWith(job), qPrintable(jobs.first()));
    if (state == Connected) {
        const QString memberId = row.data(P::MemberIdRole).toString();
        QVERIFY2(serverList(Primary).startsWith(memberId + QLatin1Char(';')), qPrintable(serverList(Primary)));
    }
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

// The remove box of a ringing row ends the whole call at once: the phone stops ringing, the
// alarm leg waiting for its start never starts, and the job ends, so the row reads as
// cancelled long before the call's timeout.
void RealServerCallsTest::ringingCallIsCancelled()
{
    g_config.CallTimeout = kLongCallTimeoutSeconds;
    const QString uri = uriOf(NeverAnswers);
    callUser(Primary, NeverAnswers);
    QVERIFY(waitForState(Primary, uri, Calling));
    // The row may show before the server has given the call its UUID.
    QTRY_VERIFY_WITH_TIMEOUT(!rowOf(Primary, uri).data(P::CallUuidRole).toString().isEmpty(), kWaitMs);
    const QString callUuid = rowOf(Primary, uri).data(P::CallUuidRole).toString();
    QTRY_COMPARE_WITH_TIMEOUT(peers->server().api(QStringLiteral("uuid_exists ") + callUuid), QStringLiteral("true"),
                              kWaitMs);
    const int logFrom = peers->server().logText().size();

    QElapsedTimer cancelled;
    cancelled.start();
    clickBox(uri, RemoveBox);
    QVERIFY(waitForState(Primary, uri, Failed, kLongWaitMs));
    QVERIFY2(cancelled.elapsed() < kCancelledWithinMs, qPrintable(QString::number(cancelled.elapsed())));
    QCOMPARE(peers->server().api(QStringLiteral("uuid_exists ") + callUuid), QStringLiteral("false"));
    QCOMPARE(jobs, QStringList{QStringLiteral("-ERR NORMAL_CLEARING\n")});
    QCOMPARE(rowOf(Primary, uri).data(Qt::ToolTipRole).toString(), QStringLiteral("Вызов отменён"));
    // Nothing of the call is left to start later.
    QTest::qWait(1000);
    QVERIFY(barrier.pass());
    QVERIFY2(!alarmLegStarted(uri, logFrom), qPrintable(peers->server().logText().mid(logFrom)));
    QVERIFY2(!peers->server().api(QStringLiteral("show channels")).contains(uri),
             qPrintable(peers->server().api(QStringLiteral("show channels"))));
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(participantsOf(Primary)->indexesOfUri(uri).size(), 1);
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

// The server clears the talking state of a member it mutes, with no stop-talking event: the
// row must not go on showing a muted member talking. Unmuted, the member talks again.
void RealServerCallsTest::muteAndUnmuteFollowTheTalking()
{
    selectConference(Primary);
    joinParticipant(Primary, TalkingNumber, true);
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(Primary, TalkingNumber).data(P::TalkingRole).toBool(), kWaitMs);

    clickBox(TalkingNumber, ActionBox);
    QTRY_VERIFY_WITH_TIMEOUT(!rowOf(Primary, TalkingNumber).data(P::CanSpeakRole).toBool(), kWaitMs);
    QVERIFY(barrier.pass());
    QVERIFY2(!rowOf(Primary, TalkingNumber).data(P::TalkingRole).toBool(), "a muted member still shown talking");

    clickBox(TalkingNumber, ActionBox);
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(Primary, TalkingNumber).data(P::CanSpeakRole).toBool(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(Primary, TalkingNumber).data(P::TalkingRole).toBool(), kWaitMs);
    QCOMPARE(stateOf(Primary, TalkingNumber), int(Connected));
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

// A kicked user's row, a public-network participant's row and a member who stays survive
// the reload of the conference list (a reloadxml on the server) as they were, and the pane's
// recall button calls the first two again: the user as a user, the number through the gateway.
void RealServerCallsTest::kickedAndPublicParticipantsAreRecalledAfterReload()
{
    const QString user = uriOf(Answers);
    const QString stays = uriOf(AnswersToo);
    selectConference(Primary);
    joinParticipant(Primary, AnswersToo, false);
    joinParticipant(Primary, Answers, false);
    joinParticipant(Primary, Number, true);
    const QString staysId = rowOf(Primary, stays).data(P::MemberIdRole).toString();
    // A kicked member leaves at once, a phone as a public-network member does.
    QElapsedTimer kicked;
    kicked.start();
    clickBox(user, RemoveBox);
    QVERIFY(waitForState(Primary, user, Disconnected));
    QVERIFY2(kicked.elapsed() < kKickedWithinMs, qPrintable(QString::number(kicked.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(!serverList(Primary).contains(QLatin1String(";1012@")), kWaitMs);

    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    QCOMPARE(peers->server().api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    QVERIFY(reloaded.wait(kWaitMs));
    // The conference list went out after the directory's list; a request after it returns
    // after its reply.
    QVERIFY(barrier.pass(kWaitMs));
    QCOMPARE(stateOf(Primary, user), int(Disconnected));
    QCOMPARE(participantsOf(Primary)->indexesOfUri(Number).size(), 1);
    QCOMPARE(stateOf(Primary, Number), int(Connected));
    QVERIFY(rowOf(Primary, Number).data(P::PstnRole).toBool());
    QCOMPARE(participantsOf(Primary)->indexesOfUri(stays).size(), 1);
    QCOMPARE(stateOf(Primary, stays), int(Connected));
    QCOMPARE(rowOf(Primary, stays).data(P::MemberIdRole).toString(), staysId);
    QCOMPARE(participantsOf(Primary)->rowCount(), 3);

    clickBox(Number, RemoveBox);
    QVERIFY(waitForState(Primary, Number, Disconnected));
    auto *recall = child<QPushButton>("recallButton");
    QTRY_VERIFY(recall->isEnabled());
    QTest::mouseClick(recall, Qt::LeftButton);
    QVERIFY2(waitForState(Primary, user, Connected), qPrintable(peers->server().complaints()));
    QVERIFY2(waitForState(Primary, Number, Connected), qPrintable(peers->server().complaints()));
    QVERIFY(barrier.pass());
    QCOMPARE(participantsOf(Primary)->rowCount(), 3);
    QCOMPARE(rowOf(Primary, stays).data(P::MemberIdRole).toString(), staysId);
    QVERIFY(rowOf(Primary, Number).data(P::PstnRole).toBool());
    QVERIFY(!rowOf(Primary, user).data(P::PstnRole).toBool());
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

// Participants dragged from the participants pane onto another conference's row move there
// on the server, and nothing is told as a failure.
void RealServerCallsTest::participantsDraggedToAnotherConference()
{
    const QString first = uriOf(Answers);
    const QString second = uriOf(AnswersToo);
    selectConference(Primary);
    joinParticipant(Primary, Answers, false);
    joinParticipant(Primary, AnswersToo, false);
    const QString target = newConference();
    QVERIFY(!target.isEmpty());

    const QSharedPointer<P> participants = participantsOf(Primary);
    QScopedPointer<QMimeData> payload(participants->mimeData({rowOf(Primary, first), rowOf(Primary, second)}));
    const QString firstId = rowOf(Primary, first).data(P::MemberIdRole).toString();
    dropOnConference(payload.data(), target);

    QVERIFY2(waitForState(target, first, Connected), qPrintable(peers->server().complaints()));
    QVERIFY(waitForState(target, second, Connected));
    QVERIFY(barrier.pass());
    QVERIFY(!isActiveParticipantState(stateOf(Primary, first)));
    QVERIFY(!isActiveParticipantState(stateOf(Primary, second)));
    // The server keeps a transferred member's id.
    QCOMPARE(rowOf(target, first).data(P::MemberIdRole).toString(), firstId);
    QVERIFY2(serverList(target).contains(firstId + QLatin1Char(';')), qPrintable(serverList(target)));
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

// With the Forced policy, a subscriber entering the primary conference moves the dispatcher's
// line there from the conference he is in; the server's success is no failure box.
void RealServerCallsTest::forcedPolicyTransfersTheDispatcher()
{
    const QString me = peers->uri();
    const QString other = newConference();
    QVERIFY(!other.isEmpty());
    auto *operations = child<ConsoleOperations>("operations");
    QVERIFY(operations);
    operations->calling()->callToConference(other, me);
    QVERIFY2(waitForState(other, me, Connected), qPrintable(peers->server().complaints()));
    QCOMPARE(g_conferenceListModel->dispatcherConferences, (std::set<QString>{other}));

    g_config.SwitchToConference = XMLConfig::Forced;
    callUser(Primary, Answers);
    QVERIFY(waitForState(Primary, uriOf(Answers), Connected));
    QVERIFY2(waitForState(Primary, me, Connected), qPrintable(peers->server().complaints()));
    QVERIFY(!isActiveParticipantState(stateOf(other, me)));
    QVERIFY(barrier.pass());
    QCOMPARE(g_conferenceListModel->dispatcherConferences, (std::set<QString>{Primary}));
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

// The end button cancels the ringing call and kicks the members: the server's conference is
// gone and, once the ringing call's job has ended, no row is left in progress.
void RealServerCallsTest::endingTheConferenceEndsEveryCall()
{
    g_config.CallTimeout = kLongCallTimeoutSeconds;
    selectConference(Primary);
    joinParticipant(Primary, Answers, false);
    joinParticipant(Primary, Number, true);
    callUser(Primary, NeverAnswers);
    QVERIFY(waitForState(Primary, uriOf(NeverAnswers), Calling));
    QTRY_VERIFY_WITH_TIMEOUT(!rowOf(Primary, uriOf(NeverAnswers)).data(P::CallUuidRole).toString().isEmpty(), kWaitMs);
    const QString ringing = rowOf(Primary, uriOf(NeverAnswers)).data(P::CallUuidRole).toString();
    QTRY_COMPARE_WITH_TIMEOUT(peers->server().api(QStringLiteral("uuid_exists ") + ringing), QStringLiteral("true"),
                              kWaitMs);

    auto *end = child<QPushButton>("endConferenceButton");
    QVERIFY(end->isEnabled());
    const int logFrom = peers->server().logText().size();
    QElapsedTimer ended;
    ended.start();
    QTest::mouseClick(end, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(peers->server().api(QStringLiteral("uuid_exists ") + ringing), QStringLiteral("false"),
                              kWaitMs);
    QVERIFY2(ended.elapsed() < (kLongCallTimeoutSeconds - 5) * 1000, qPrintable(QString::number(ended.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(serverList(Primary).contains(QLatin1String("not found")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(noActiveRows(), kCancelledWithinMs);
    QVERIFY2(!alarmLegStarted(uriOf(NeverAnswers), logFrom), qPrintable(peers->server().logText().mid(logFrom)));
    QVERIFY(barrier.pass());
    QCOMPARE(stateOf(Primary, uriOf(Answers)), int(Disconnected));
    QCOMPARE(stateOf(Primary, Number), int(Disconnected));
    QCOMPARE(stateOf(Primary, uriOf(NeverAnswers)), int(Failed));
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

void RealServerCallsTest::cancelBeforeTheUuidIsKnown_data()
{
    QTest::addColumn<CancelFrom>("from");
    QTest::newRow("remove box") << RemoveBoxOfTheRow;
    QTest::newRow("end button") << EndButton;
}

// The row shows before create_uuid has answered (no event is handled between the call and the
// press): the cancel is no refusal, the call never starts on the server, and the row reads as
// cancelled.
void RealServerCallsTest::cancelBeforeTheUuidIsKnown()
{
    QFETCH(CancelFrom, from);
    g_config.CallTimeout = kLongCallTimeoutSeconds;
    const QString uri = uriOf(NeverAnswers);
    callUser(Primary, NeverAnswers);
    QCOMPARE(stateOf(Primary, uri), int(Calling));
    QVERIFY(rowOf(Primary, uri).data(P::CallUuidRole).toString().isEmpty());
    QElapsedTimer cancelled;
    cancelled.start();
    if (from == RemoveBoxOfTheRow) {
        clickBox(uri, RemoveBox);
    } else {
        auto *end = child<QPushButton>("endConferenceButton");
        QVERIFY(end->isEnabled());
        QTest::mouseClick(end, Qt::LeftButton);
    }

    QVERIFY(waitForState(Primary, uri, Failed, kLongWaitMs));
    QVERIFY2(cancelled.elapsed() < kCancelledWithinMs, qPrintable(QString::number(cancelled.elapsed())));
    QCOMPARE(rowOf(Primary, uri).data(Qt::ToolTipRole).toString(), QStringLiteral("Вызов отменён"));
    QTest::qWait(1000);
    QVERIFY(barrier.pass());
    QVERIFY2(jobs.isEmpty(), qPrintable(jobs.join(QLatin1Char('\n'))));
    QVERIFY2(!peers->server().api(QStringLiteral("show channels")).contains(uri),
             qPrintable(peers->server().api(QStringLiteral("show channels"))));
    QCOMPARE(participantsOf(Primary)->indexesOfUri(uri).size(), 1);
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

// A conference of three blanks, a name the rename now refuses and the list's own code can still
// give: the server answers the user's phone and drops the call ("Invalid Record! no name."),
// and no member ever joins. The row ends failed once the call's timeout and a few seconds are
// over, not at the next reload.
void RealServerCallsTest::callDroppedBeforeItsMemberJoinsEnds()
{
    const QString blank = QStringLiteral("   ");
    const QString made = newConference();
    QVERIFY(!made.isEmpty());
    const int row = g_conferenceListModel->conferenceRow(made);
    QVERIFY(g_conferenceListModel->setData(g_conferenceListModel->index(row, 0), blank, Qt::DisplayRole));
    const QString uri = uriOf(Answers);
    const int logFrom = peers->server().logText().size();

    QElapsedTimer started;
    started.start();
    callUser(blank, Answers);
    QCOMPARE(stateOf(blank, uri), int(Calling));
    // The phone answers and the server drops the call.
    QTRY_COMPARE_WITH_TIMEOUT(jobs.size(), 1, kWaitMs);
    QVERIFY2(jobs.first().startsWith(QLatin1String("+OK ")), qPrintable(jobs.first()));
    QTRY_VERIFY_WITH_TIMEOUT(peers->server().logText().mid(logFrom).contains(QLatin1String("Invalid Record! no name.")),
                             kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!peers->server().api(QStringLiteral("show channels")).contains(uri), kWaitMs);
    const int deadlineMs = (kCallTimeoutSeconds + ConferenceParticipantsModel::CallGraceSeconds) * 1000;
    QVERIFY(waitForState(blank, uri, Failed, deadlineMs + 3000));
    QVERIFY2(started.elapsed() < deadlineMs + 3000, qPrintable(QString::number(started.elapsed())));
    QCOMPARE(rowOf(blank, uri).data(Qt::ToolTipRole).toString(), ConferenceParticipantsModel::callNeverArrivedText());
    QVERIFY(barrier.pass());
    QCOMPARE(participantsOf(blank)->indexesOfUri(uri).size(), 1);
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

void RealServerCallsTest::cancelPressedAsSoonAsTheUuidIsKnown_data()
{
    QTest::addColumn<PressAt>("at");
    // The kill goes out right behind the originate and may find no channel yet.
    QTest::newRow("right after the originate went out") << AfterTheOriginate;
    // The kill reaches the server before the originate: it surely finds no channel.
    QTest::newRow("kill ahead of the originate") << AheadOfTheOriginate;
}

// The remove box pressed the moment the row has its call's UUID. Whatever the kill found, the
// row stays for as long as the server has the call, and the call is cancelled for real: the
// phone stops ringing long before the call's timeout.
void RealServerCallsTest::cancelPressedAsSoonAsTheUuidIsKnown()
{
    QFETCH(PressAt, at);
    g_config.CallTimeout = kLongCallTimeoutSeconds;
    const QString uri = uriOf(NeverAnswers);
    const QSharedPointer<P> participants = participantsOf(Primary);
    QVERIFY(participants);
    QObject scope;
    QString callUuid;
    // Counted from the press: the sign-in's clicks and the call's set-up are not the cancel's.
    QElapsedTimer pressed;
    QObject::connect(participants.data(), &QAbstractItemModel::dataChanged, &scope,
                     [&](const QModelIndex &row, const QModelIndex &, const QVector<int> &roles) {
                         if (!callUuid.isEmpty() || !roles.contains(P::CallUuidRole)
                             || row.data(P::UriRole).toString() != uri
                             || row.data(P::CallUuidRole).toString().isEmpty())
                             return;
                         callUuid = row.data(P::CallUuidRole).toString();
                         pressed.start();
                         if (at == AheadOfTheOriginate)
                             clickBox(uri, RemoveBox);
                         else
                             QTimer::singleShot(0, &scope, [&] { clickBox(uri, RemoveBox); });
                     });
    selectConference(Primary);
    callUser(Primary, NeverAnswers);
    QTRY_VERIFY_WITH_TIMEOUT(!callUuid.isEmpty(), kWaitMs);

    bool seenOnServer = false;
    while (pressed.elapsed() < kLongWaitMs) {
        const bool onServer = peers->server().api(QStringLiteral("uuid_exists ") + callUuid) == QLatin1String("true");
        const QModelIndexList rows = participants->indexesOfUri(uri);
        const int state = rows.isEmpty() ? -1 : rows.first().data(P::StateRole).toInt();
        seenOnServer = seenOnServer || onServer;
        if (onServer)
            QVERIFY2(
                rows.size() == 1 && (state == Calling || state == Alerting),
                qPrintable(QStringLiteral("the call rings, its row: %1 rows, state %2").arg(rows.size()).arg(state)));
        else if (state == Failed)
            break;
        QTest::qWait(50);
    }
    const qint64 cancelledAfterMs = pressed.elapsed();
    QCOMPARE(stateOf(Primary, uri), int(Failed));
    QVERIFY2(cancelledAfterMs < kCancelledWithinMs, qPrintable(QString::number(cancelledAfterMs)));
    QCOMPARE(rowOf(Primary, uri).data(Qt::ToolTipRole).toString(), QStringLiteral("Вызов отменён"));
    QTRY_COMPARE_WITH_TIMEOUT(jobs.size(), 1, kWaitMs);
    QVERIFY2(jobs.first().startsWith(QLatin1String("-ERR ")), qPrintable(jobs.first()));
    QTest::qWait(1000);
    QVERIFY(barrier.pass());
    QVERIFY2(!peers->server().api(QStringLiteral("show channels")).contains(uri),
             qPrintable(peers->server().api(QStringLiteral("show channels"))));
    QCOMPARE(participants->indexesOfUri(uri).size(), 1);
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
    qInfo() << "the server had the call's channel while the row was watched:" << seenOnServer
            << "; failed as cancelled after" << cancelledAfterMs << "ms";
}

// Another console's call, as that console starts it: its originate and its placeholder on a
// connection of their own. The phone rings past this console's own timeout and a few seconds;
// the row rings on, and this console does not call the user again. Once the call is gone on
// the server, the row ends failed.
void RealServerCallsTest::anotherConsolesCallRingsPastThisConsolesTimeout()
{
    const QString uri = uriOf(NeverAnswers);
    const QString callUuid = peers->server().api(QStringLiteral("create_uuid")).trimmed();
    QVERIFY2(EslCommands::isCallUuid(callUuid), qPrintable(callUuid));
    const QString started = peers->server().api(
        QStringLiteral("bgapi originate {originate_timeout=60,origination_uuid=%1}user/%2 &park").arg(callUuid, uri));
    QVERIFY2(started.startsWith(QLatin1String("+OK Job-UUID: ")), qPrintable(started));
    const QString job = started.mid(14).trimmed();
    const QString sent =
        peers->server().command(EslCommands::addMemberPlaceholder(Primary, uri, callUuid, job).toUtf8());
    QVERIFY2(sent.startsWith(QLatin1String("+OK")), qPrintable(sent));
    QElapsedTimer shown;
    shown.start();
    QVERIFY(waitForState(Primary, uri, Calling));
    QTRY_COMPARE_WITH_TIMEOUT(peers->server().api(QStringLiteral("uuid_exists ") + callUuid), QStringLiteral("true"),
                              kWaitMs);

    const int ownDeadlineMs = (kCallTimeoutSeconds + ConferenceParticipantsModel::CallGraceSeconds) * 1000;
    QTest::qWait(ownDeadlineMs + 3000 - int(shown.elapsed()));
    QCOMPARE(peers->server().api(QStringLiteral("uuid_exists ") + callUuid), QStringLiteral("true"));
    const int state = stateOf(Primary, uri);
    QVERIFY2(state == Calling || state == Alerting, qPrintable(QString::number(state)));
    QCOMPARE(operations()->calling()->startCall(Primary, uri), ConferenceCalling::AlreadyThere);

    QCOMPARE(peers->server().api(QStringLiteral("uuid_kill ") + callUuid), QStringLiteral("+OK\n"));
    QVERIFY(waitForState(Primary, uri, Failed, (ConferenceParticipantsModel::CallGraceSeconds + 3) * 1000));
    qInfo() << "job results of the other console's call seen here:" << jobs
            << "; the row's reason:" << rowOf(Primary, uri).data(Qt::ToolTipRole).toString();
    QVERIFY(barrier.pass());
    QCOMPARE(participantsOf(Primary)->indexesOfUri(uri).size(), 1);
    QVERIFY2(answerer->texts().isEmpty(), qPrintable(answerer->texts().join(QLatin1Char('\n'))));
}

QTEST_MAIN(RealServerCallsTest)
#include "tst_realserver_calls.moc"
