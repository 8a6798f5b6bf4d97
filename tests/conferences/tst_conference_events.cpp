// conference::maintenance, alert::notify and BACKGROUND_JOB events as the Event Socket
// simulator delivers them: conference rows, participant states, placeholders of pending
// calls, originate results and the job map.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"

using namespace ConferenceTestSupport;
using List = ConferenceListModel;
using P = ConferenceParticipantsModel;

namespace {

// QJsonArray::at() returns an undefined value for an index past the end, so a missing row comes
// back as an empty object whose fields read as 0, false or an empty string. Where a test expects
// one of those defaults, check the row count or another field as well.
QJsonObject rowOf(const QString &conference, int row)
{
    return rowsOf(conference).at(row).toObject();
}

// Gives the number the participants model reports for StateRole, so callers compare it with an
// enum value cast to int. A missing row reads as 0.
int stateOf(const QString &conference, int row)
{
    return rowOf(conference, row).value(QStringLiteral("state")).toInt();
}

// Records signals of the list and state changes of one participants model in one sequence.
class Trace : public QObject
{
public:
    // The connections are direct calls within one thread, so steps holds the texts in the order in
    // which the signals were emitted, across both models. Passing this as context ends the
    // connections together with the Trace, which lets a test keep one on the stack while the
    // models live on.
    Trace(List *list, P *participants)
    {
        connect(list, &List::dispatcherEnteredConference, this,
                [this](const QString &c) { steps << QStringLiteral("entered ") + c; });
        connect(list, &List::userEnteredConference, this, [this](const QString &c, const QString &u) {
            steps << QStringLiteral("user entered %1 %2").arg(c, u);
        });
        connect(list, &List::dispatcherCallError, this,
                [this](const QString &c, const QString &e) { steps << QStringLiteral("call error %1 %2").arg(c, e); });
        // The step is taken from the top left index alone, so one emission that spans several rows
        // gives one step.
        connect(participants, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &index, const QModelIndex &, const QVector<int> &roles) {
                    // Changes that do not name StateRole, such as talking or a new job UUID, are
                    // left out. An emission with an empty role list, which in Qt means that all
                    // roles may have changed, is left out as well. The number is read while the
                    // signal is delivered and shows what the model holds at that moment.
                    if (roles.contains(P::StateRole))
                        steps << QStringLiteral("state %1").arg(index.data(P::StateRole).toInt());
                });
    }
    // Public so that a test can compare it whole and clear it between two events, as
    // ownMemberJoinsThePrimaryConference does.
    QStringList steps;
};

} // namespace

// Qt Test runs init and cleanup around each test function and each of its data rows, so every case
// starts with a new simulator and a newly signed-in console. A test pushes events through the
// helpers below and then reads the global conference list model; the helpers return after the
// barrier has passed, which is why the checks can follow directly without waiting.
class ConferenceEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void conferenceCreateAndDestroy();
    void eventsWithoutConferenceOrForUnknownOnes();
    void realMemberJoins();
    void ownMemberJoinsThePrimaryConference();
    void ghostMemberChangesNothing_data();
    void ghostMemberChangesNothing();
    void talkingAndMuting();
    void muteEventsCarryTheTalkingState_data();
    void muteEventsCarryTheTalkingState();
    void memberLeaves();
    void ownMemberLeaves_data();
    void ownMemberLeaves();
    void delMemberHitsTheLiveRowOfAReusedId();
    void alertTurnsOnlyCallingRowsIntoAlerting();
    void placeholders_data();
    void placeholders();
    void placeholderOfATelephoneNumber();
    void secondPlaceholderTakesOverTheFirstRow();
    void repeatedPlaceholderIsIgnored();
    void refusedCallsWithTheSameTextAreTwoRows();
    void failureReasons_data();
    void failureReasons();
    void successfulOrUnrelatedResultsChangeNothing();
    void resultOfAnotherCommandMarksOnlyTheRow();
    void resultWithoutJobUuidIsIgnored();
    void purgeOfOldJobEntries();
    void eachParticipantsModelMarksItsOwnRow();
    void ownFailedCallOrder_data();
    void ownFailedCallOrder();

private:
    void push(const ESL2::Event &event);
    void pushMaintenance(const Headers &headers);
    void pushJob(const Headers &headers);
    void openConference(const QString &name);

    // Both objects are created in init and deleted in cleanup, so they are valid only while a test
    // function runs.
    EslSimulator *simulator = nullptr;
    TestConsole *console = nullptr;
    // One barrier serves all tests: init hands it to signIn, and each push helper passes it once
    // after sending its event.
    ReplyBarrier barrier;
};

// Settings that hold for the whole run. init does not restore them, so a test that changes one
// would affect those after it. The gateway name is the prefix in the tests' pstn:89161234567
// address, and the id 0 names the conference that stands in the list before any test opens one.
void ConferenceEventsTest::initTestCase()
{
    g_config.TelephoneGateway = QStringLiteral("pstn");
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
}

// The order matters: the simulator has to listen and have its directory and conference list ready
// before signIn connects the console. A failed check ends init early, and Qt Test then does not
// run the test function.
void ConferenceEventsTest::init()
{
    // The configuration is global and outlives the console, so these two values are set again for
    // each test.
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
    simulator = new EslSimulator;
    // Port 0 lets the system pick a free port, so a run does not depend on a fixed port being
    // unused.
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.7.2")), 0));
    // The third field decides what realMemberJoins later sees as privileged: 2002 with technician
    // gives a privileged row, 2001 with default does not.
    serveDirectory(*simulator, Domain,
                   {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {}},
                    {QStringLiteral("2001"), QStringLiteral("Иван Петров"), QStringLiteral("default"), {}},
                    {QStringLiteral("2002"), QStringLiteral("Техник"), QStringLiteral("technician"), {}},
                    {QStringLiteral("2003"), QStringLiteral("Ольга"), QString(), {}}});
    // The server reports no running conference, so after sign-in the list holds just the primary
    // one. Tests count on that: the first conference they open, such as A, becomes row 1.
    serveConferenceList(*simulator, QSharedPointer<QString>::create(QStringLiteral("<conferences>\n</conferences>\n")));
    console = new TestConsole(Me);
    QVERIFY(signIn(*console, *simulator, barrier));
}

// The console goes first, while the simulator it is connected to still exists. Nulling the
// pointers keeps a later delete harmless should init stop before it has created a new object.
void ConferenceEventsTest::cleanup()
{
    delete console;
    console = nullptr;
    delete simulator;
    simulator = nullptr;
}

// Turns a client-side event into the form the simulator sends. Name, subclass and body have fields
// of their own there, so they are taken out of the header list; otherwise they would be sent as
// ordinary headers too. A failed barrier check returns from this helper only: the test is marked
// as failed, but its body runs on.
void ConferenceEventsTest::push(const ESL2::Event &event)
{
    EslSimulator::Event wire;
    wire.name = event.value(QStringLiteral("Event-Name"));
    wire.subclass = event.value(QStringLiteral("Event-Subclass"));
    for (auto it = event.begin(); it != event.end(); ++it) {
        if (it.key() == QLatin1String("_body"))
            wire.body = it.value();
        else if (it.key() != QLatin1String("Event-Name") && it.key() != QLatin1String("Event-Subclass"))
            wire.headers.append(qMakePair(it.key(), it.value()));
    }
    simulator->pushEvent(wire);
    QVERIFY(barrier.pass());
}

// Sends the headers as a custom event of the conference::maintenance subclass and waits at the
// barrier. The header list goes out as given, so a test can alter or extend what addMember or
// action built before passing it here.
void ConferenceEventsTest::pushMaintenance(const Headers &headers)
{
    EslSimulator::Event wire = EslSimulator::makeCustom(QStringLiteral("conference::maintenance"), headers);
    simulator->pushEvent(wire);
    QVERIFY(barrier.pass());
}

// A job result carries the command's reply as the event body, while the Headers list keeps it
// under the pseudo header _body. That entry is split off here and everything else is sent as real
// headers. With several _body entries the last one would win.
void ConferenceEventsTest::pushJob(const Headers &headers)
{
    Headers plain;
    QString body;
    for (const auto &header : headers) {
        if (header.first == QLatin1String("_body"))
            body = header.second;
        else
            plain.append(header);
    }
    simulator->pushEvent(EslSimulator::makeEvent(QStringLiteral("BACKGROUND_JOB"), plain, body));
    QVERIFY(barrier.pass());
}

// The row comes from the conference-create event alone. For a name already in the list, such as
// the primary conference 0, the existing row is used and no second one appears, as
// conferenceCreateAndDestroy checks.
void ConferenceEventsTest::openConference(const QString &name)
{
    pushMaintenance(action(name, QStringLiteral("conference-create")));
}

void ConferenceEventsTest::conferenceCreateAndDestroy()
{
    // The tester follows the list model's signals for the rest of the test and reports any breach
    // of the item model rules, for instance a row added without its begin and end signals, as a
    // test failure.
    QAbstractItemModelTester tester(g_conferenceListModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
    openConference(QStringLiteral("A"));
    openConference(QStringLiteral("0"));
    // A was opened first, yet 0 stays in front: its row has been there since sign-in, and its
    // create event only marks it active.
    QCOMPARE(conferenceNames(), (QStringList{QStringLiteral("0"), QStringLiteral("A")}));
    QVERIFY(g_conferenceListModel->index(0, 0).data(List::ActiveRole).toBool());
    QVERIFY(g_conferenceListModel->index(1, 0).data(List::ActiveRole).toBool());
    QCOMPARE(g_conferenceListModel->participantsModelAt(1)->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("A"));

    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-7")));
    QVERIFY(g_conferenceListModel->index(1, 0).data(List::HadUsersRole).toBool());
    // Destroying a conference keeps its row and clears the active and had-users flags. The
    // participants are left alone: with no del-member event for member 7, the row still reads
    // Connected afterwards.
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("conference-destroy")));
    QCOMPARE(conferenceNames(), (QStringList{QStringLiteral("0"), QStringLiteral("A")}));
    QCOMPARE(g_conferenceListModel->index(1, 0).data(List::ActiveRole).toBool(), false);
    QCOMPARE(g_conferenceListModel->index(1, 0).data(List::HadUsersRole).toBool(), false);
    QCOMPARE(rowsOf(QStringLiteral("A")).size(), 1);
    QCOMPARE(stateOf(QStringLiteral("A"), 0), int(Connected));

    // floor-change and friends have no effect.
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("floor-change"), QStringLiteral("7")));
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("play-file-done")));
    QCOMPARE(conferenceNames(), (QStringList{QStringLiteral("0"), QStringLiteral("A")}));
}

void ConferenceEventsTest::eventsWithoutConferenceOrForUnknownOnes()
{
    // Each expected warning has to be announced before the event that causes it. Qt Test also
    // fails the test if an announced message does not arrive, so these lines check that the
    // warning is really given.
    QTest::ignoreMessage(QtWarningMsg, "conferenceEvent(): no 'Conference-Name' field");
    pushMaintenance({{QStringLiteral("Action"), QStringLiteral("conference-create")}});
    QTest::ignoreMessage(QtWarningMsg,
                         "conferenceEvent(): received conference-destroy event for nonexistent conference \"X\"");
    pushMaintenance(action(QStringLiteral("X"), QStringLiteral("conference-destroy")));
    QTest::ignoreMessage(QtWarningMsg,
                         "ConferenceListModel::getParticipantsModel(): access to nonexistent conference \"X\"");
    pushMaintenance(addMember(QStringLiteral("X"), QStringLiteral("7"), Ivan, QStringLiteral("u-7")));
    QTest::ignoreMessage(
        QtWarningMsg,
        "conferenceEvent(): conference name with a control character ignored: \"X\\nAction: del-member\"");
    // The name contains a real line feed. The expected text above has a backslash and an n
    // instead, because the warning prints the name quoted and escaped.
    pushMaintenance(action(QStringLiteral("X\nAction: del-member"), QStringLiteral("conference-create")));
    // None of the four events may leave a row behind: neither a create without a usable name nor a
    // destroy or a join for an unknown conference adds one.
    QCOMPARE(conferenceNames(), QStringList{QStringLiteral("0")});
}

void ConferenceEventsTest::realMemberJoins()
{
    openConference(QStringLiteral("A"));
    const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("A"));
    QAbstractItemModelTester tester(participants.data(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy userEntered(g_conferenceListModel, &List::userEnteredConference);
    // The two trailing flags are speaking and talking: false and true here, which is the unusual
    // pair of a muted member reported as talking. Distinct values show that the two fields are not
    // mixed up on their way into the row.
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-7"), false, true));
    pushMaintenance(
        addMember(QStringLiteral("A"), QStringLiteral("8"), QStringLiteral("2002@example.org"), QStringLiteral("u-8")));
    // An address with the gateway prefix becomes a telephone row: the prefix is cut off, so
    // pstn:89161234567 is stored as 89161234567, and the pstn flag keeps the information that it
    // was there.
    pushMaintenance(
        addMember(QStringLiteral("A"), QStringLiteral("9"), QStringLiteral("pstn:89161234567"), QStringLiteral("u-9")));
    const QJsonArray rows = rowsOf(QStringLiteral("A"));
    QCOMPARE(rows.size(), 3);
    const QJsonObject ivan = rows.at(0).toObject();
    QCOMPARE(ivan.value(QStringLiteral("uri")).toString(), Ivan);
    QCOMPARE(ivan.value(QStringLiteral("memberId")).toString(), QStringLiteral("7"));
    QCOMPARE(ivan.value(QStringLiteral("name")).toString(), QStringLiteral("Иван Петров"));
    QCOMPARE(ivan.value(QStringLiteral("memberType")).toString(), QStringLiteral("member"));
    QCOMPARE(ivan.value(QStringLiteral("callUuid")).toString(), QStringLiteral("u-7"));
    QCOMPARE(ivan.value(QStringLiteral("canSpeak")).toBool(), false);
    QCOMPARE(ivan.value(QStringLiteral("talking")).toBool(), true);
    QCOMPARE(ivan.value(QStringLiteral("privileged")).toBool(), false);
    QCOMPARE(ivan.value(QStringLiteral("state")).toInt(), int(Connected));
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("privileged")).toBool(), true);
    const QJsonObject phone = rows.at(2).toObject();
    QCOMPARE(phone.value(QStringLiteral("uri")).toString(), QStringLiteral("89161234567"));
    QCOMPARE(phone.value(QStringLiteral("pstn")).toBool(), true);
    QCOMPARE(phone.value(QStringLiteral("privileged")).toBool(), false);
    QVERIFY(g_conferenceListModel->index(1, 0).data(List::HadUsersRole).toBool());
    QCOMPARE(userEntered.count(), 0); // not the primary conference
    // Ivan and the telephone number both count here; the technician alone would not, being
    // privileged.
    QVERIFY(g_conferenceListModel->hasNonPrivilegedParticipants(QStringLiteral("A")));
}

// Fixes the order of signals for an own join: the list model announces the dispatcher, then the
// user, and the row's state change comes last. A slot on the first two signals therefore runs
// before the state change of the row is announced.
void ConferenceEventsTest::ownMemberJoinsThePrimaryConference()
{
    // The primary conference's participants model exists from sign-in on, so the trace can be
    // attached before the first event.
    const QSharedPointer<P> participants = g_conferenceListModel->participantsModelAt(0);
    Trace trace(g_conferenceListModel, participants.data());
    pushMaintenance(addMember(QStringLiteral("0"), QStringLiteral("3"), Me, QStringLiteral("u-3")));
    QCOMPARE(
        trace.steps,
        (QStringList{QStringLiteral("entered 0"), QStringLiteral("user entered 0 ") + Me, QStringLiteral("state 3")}));
    QCOMPARE(rowOf(QStringLiteral("0"), 0).value(QStringLiteral("privileged")).toBool(), true);
    // The own member does not set the had-users flag here, whereas Ivan's join did so for
    // conference A in realMemberJoins.
    QCOMPARE(g_conferenceListModel->index(0, 0).data(List::HadUsersRole).toBool(), false);
    // A connected member the directory names privileged is no subscriber.
    QVERIFY(!g_conferenceListModel->hasNonPrivilegedParticipants(QStringLiteral("0")));
    // A second own leg: no second "entered".
    trace.steps.clear();
    pushMaintenance(addMember(QStringLiteral("0"), QStringLiteral("4"), Me, QStringLiteral("u-4")));
    QCOMPARE(trace.steps, (QStringList{QStringLiteral("user entered 0 ") + Me, QStringLiteral("state 3")}));
    QCOMPARE(g_conferenceListModel->getCurrentConference(), QStringLiteral("0"));
}

// The three spellings show that the header's value is compared without regard to case.
void ConferenceEventsTest::ghostMemberChangesNothing_data()
{
    QTest::addColumn<QString>("ghost");
    QTest::newRow("lower case") << QStringLiteral("true");
    QTest::newRow("capitals") << QStringLiteral("TRUE");
    QTest::newRow("mixed") << QStringLiteral("True");
}

// The member is Me on purpose. If the ghost flag were missed, the join would both add a row and
// emit dispatcherEnteredConference, and the two checks at the end watch for exactly that.
void ConferenceEventsTest::ghostMemberChangesNothing()
{
    QFETCH(QString, ghost);
    openConference(QStringLiteral("A"));
    Headers headers = addMember(QStringLiteral("A"), QStringLiteral("7"), Me, QStringLiteral("u-7"));
    // addMember has already written a Member-Ghost header, so its value is replaced in place.
    // Appending another would leave two headers of the same name.
    for (auto &header : headers) {
        if (header.first == QLatin1String("Member-Ghost"))
            header.second = ghost;
    }
    QSignalSpy entered(g_conferenceListModel, &List::dispatcherEnteredConference);
    pushMaintenance(headers);
    QCOMPARE(rowsOf(QStringLiteral("A")).size(), 0);
    QCOMPARE(entered.count(), 0);
}

// Talking and the right to speak are separate fields of the row, each changed by its own pair of
// events. The member is found by its id, and an id that is not in the conference gives a warning
// and no change.
void ConferenceEventsTest::talkingAndMuting()
{
    openConference(QStringLiteral("A"));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-7")));
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("start-talking"), QStringLiteral("7")));
    QCOMPARE(rowOf(QStringLiteral("A"), 0).value(QStringLiteral("talking")).toBool(), true);
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("mute-member"), QStringLiteral("7")));
    QCOMPARE(rowOf(QStringLiteral("A"), 0).value(QStringLiteral("canSpeak")).toBool(), false);
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("stop-talking"), QStringLiteral("7")));
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("unmute-member"), QStringLiteral("7")));
    QCOMPARE(rowOf(QStringLiteral("A"), 0).value(QStringLiteral("talking")).toBool(), false);
    QCOMPARE(rowOf(QStringLiteral("A"), 0).value(QStringLiteral("canSpeak")).toBool(), true);
    QTest::ignoreMessage(QtWarningMsg,
                         "ConferenceParticipantsModel::participantIndex(): access to nonexistent member \"99\"");
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("start-talking"), QStringLiteral("99")));
}

// The server's mute ends talking without a stop-talking event; its mute-member and
// unmute-member events carry "Talking" as it is after the change.
void ConferenceEventsTest::muteEventsCarryTheTalkingState_data()
{
    QTest::addColumn<QStringList>("actions"); // after start-talking; "name=value" adds a Talking header
    QTest::addColumn<bool>("talking");
    QTest::addColumn<bool>("canSpeak");

    QTest::newRow("muted while talking") << QStringList{"mute-member Talking=false"} << false << false;
    QTest::newRow("unmuted after a mute that ended talking")
        << QStringList{"mute-member Talking=false", "unmute-member Talking=false"} << false << true;
    // The member could speak all along, so the event changes nothing but the talking state, which
    // its header corrects from true to false.
    QTest::newRow("unmuted with no word of the mute") << QStringList{"unmute-member Talking=false"} << false << true;
    QTest::newRow("unmuted while talking") << QStringList{"unmute-member Talking=true"} << true << true;
    // Without the header the two actions differ: a mute still ends talking, while an unmute leaves
    // the state as it was, here true from the start-talking event.
    QTest::newRow("mute without a talking header") << QStringList{"mute-member"} << false << false;
    QTest::newRow("unmute without a talking header") << QStringList{"unmute-member"} << true << true;
}

void ConferenceEventsTest::muteEventsCarryTheTalkingState()
{
    QFETCH(QStringList, actions);
    QFETCH(bool, talking);
    QFETCH(bool, canSpeak);

    openConference(QStringLiteral("A"));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-7")));
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("start-talking"), QStringLiteral("7")));
    // Makes sure that talking is on before the listed actions run. Without it the cases that
    // expect false would pass even if start-talking had done nothing.
    QCOMPARE(rowOf(QStringLiteral("A"), 0).value(QStringLiteral("talking")).toBool(), true);
    for (const QString &step : qAsConst(actions)) {
        // Each step is split at its first space. "mute-member Talking=false" gives the action
        // mute-member and the rest Talking=false, which is split again at the equals sign into
        // header name and value. A bare "mute-member" has an empty rest and gets no extra header.
        Headers headers = action(QStringLiteral("A"), step.section(QLatin1Char(' '), 0, 0), QStringLiteral("7"));
        const QString talkingHeader = step.section(QLatin1Char(' '), 1);
        if (!talkingHeader.isEmpty())
            headers.append({talkingHeader.section(QLatin1Char('='), 0, 0), talkingHeader.section(QLatin1Char('='), 1)});
        pushMaintenance(headers);
    }
    QCOMPARE(rowOf(QStringLiteral("A"), 0).value(QStringLiteral("talking")).toBool(), talking);
    QCOMPARE(rowOf(QStringLiteral("A"), 0).value(QStringLiteral("canSpeak")).toBool(), canSpeak);
}

// A member who leaves keeps the row, now Disconnected, and is no longer found by
// isUserInConference. The signal names conference and user, and is emitted once per departure, not
// once per event.
void ConferenceEventsTest::memberLeaves()
{
    openConference(QStringLiteral("A"));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-7")));
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);
    pushMaintenance(delMember(QStringLiteral("A"), QStringLiteral("7"), Ivan));
    QCOMPARE(stateOf(QStringLiteral("A"), 0), int(Disconnected));
    QCOMPARE(left.count(), 1);
    QCOMPARE(left.at(0), (QList<QVariant>{QStringLiteral("A"), Ivan}));
    QVERIFY(!g_conferenceListModel->isUserInConference(QStringLiteral("A"), Ivan));
    // The same event again finds only the finished row and changes nothing.
    pushMaintenance(delMember(QStringLiteral("A"), QStringLiteral("7"), Ivan));
    QCOMPARE(left.count(), 1);
}

void ConferenceEventsTest::ownMemberLeaves_data()
{
    QTest::addColumn<bool>("secondLeg");
    QTest::newRow("the only own leg") << false;
    QTest::newRow("another own leg stays") << true;
}

// userLeftConference is emitted for each leg that goes, but the dispatcher counts as gone only
// with the last own leg. While member 8 remains, dispatcherLeftConference is held back and the
// current conference stays A; otherwise it becomes empty.
void ConferenceEventsTest::ownMemberLeaves()
{
    QFETCH(bool, secondLeg);
    openConference(QStringLiteral("A"));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Me, QStringLiteral("u-7")));
    if (secondLeg)
        pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("8"), Me, QStringLiteral("u-8")));
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);
    QSignalSpy dispatcherLeft(g_conferenceListModel, &List::dispatcherLeftConference);
    pushMaintenance(delMember(QStringLiteral("A"), QStringLiteral("7"), Me));
    QCOMPARE(left.count(), 1);
    QCOMPARE(dispatcherLeft.count(), secondLeg ? 0 : 1);
    QCOMPARE(g_conferenceListModel->getCurrentConference(), secondLeg ? QStringLiteral("A") : QString());
}

// An id is unique only among live members, so a lookup has to pass over finished rows. With Ivan's
// finished row 0 and Olga's live row 1 both holding id 7, a search that took the first match would
// set talking on row 0 and report no departure for Olga.
void ConferenceEventsTest::delMemberHitsTheLiveRowOfAReusedId()
{
    openConference(QStringLiteral("A"));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-7")));
    pushMaintenance(delMember(QStringLiteral("A"), QStringLiteral("7"), Ivan));
    // The server gives id 7 to Olga now; Ivan's finished row comes first.
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Olga, QStringLiteral("u-7b")));
    pushMaintenance(action(QStringLiteral("A"), QStringLiteral("start-talking"), QStringLiteral("7")));
    QCOMPARE(rowOf(QStringLiteral("A"), 1).value(QStringLiteral("talking")).toBool(), true);
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);
    pushMaintenance(delMember(QStringLiteral("A"), QStringLiteral("7"), Olga));
    QCOMPARE(left.count(), 1);
    QCOMPARE(left.at(0).at(1).toString(), Olga);
    QCOMPARE(stateOf(QStringLiteral("A"), 0), int(Disconnected));
    QCOMPARE(stateOf(QStringLiteral("A"), 1), int(Disconnected));
}

// An alert is matched by the called address in all conferences, and then by state. Ivan is
// Connected in A and Calling in B, so just his row in B changes; Olga's pending call in B has
// another address and stays Calling.
void ConferenceEventsTest::alertTurnsOnlyCallingRowsIntoAlerting()
{
    openConference(QStringLiteral("A"));
    openConference(QStringLiteral("B"));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-7")));
    pushMaintenance(placeholder(QStringLiteral("B"), Ivan, QStringLiteral("u-8"), QStringLiteral("job-8")));
    pushMaintenance(placeholder(QStringLiteral("B"), Olga, QStringLiteral("u-9"), QStringLiteral("job-9")));
    push(alertEvent(alert(Ivan)));
    QCOMPARE(stateOf(QStringLiteral("A"), 0), int(Connected));
    QCOMPARE(stateOf(QStringLiteral("B"), 0), int(Alerting));
    QCOMPARE(stateOf(QStringLiteral("B"), 1), int(Calling));
    // A repeated alert finds the row already Alerting and must not move it anywhere else.
    push(alertEvent(alert(Ivan)));
    QCOMPARE(stateOf(QStringLiteral("B"), 0), int(Alerting));
}

void ConferenceEventsTest::placeholders_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("callUuid");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("knownFailure"); // reason already in the job map, if any
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("rowJob");
    QTest::addColumn<bool>("entryWritten"); // the entry under job names this call
    QTest::addColumn<QString>("callError"); // dispatcherCallError text, if emitted

    // A refused command leaves no identifier, so the error text stands in the field where the call
    // UUID or the job UUID would be. The model has to recognise it there, mark the row Failed and
    // show the text as tool tip.
    const QString refusedUuid = QStringLiteral("Ошибка вызова: -ERR no reply\n");
    const QString refusedJob = QStringLiteral("Ошибка вызова: -ERR USER_BUSY\n");
    const QString busy = QStringLiteral("Пользователь занят");
    QTest::newRow("pending call") << Ivan << "u-1"
                                  << "job-1"
                                  << "" << int(Calling) << ""
                                  << "job-1" << true << "";
    QTest::newRow("pending own call") << Me << "u-1"
                                      << "job-1"
                                      << "" << int(Calling) << ""
                                      << "job-1" << true << "";
    QTest::newRow("uuid refused") << Ivan << refusedUuid << ""
                                  << "" << int(Failed) << refusedUuid << "" << true << "";
    QTest::newRow("originate refused") << Ivan << "u-1" << refusedJob << "" << int(Failed) << refusedJob << "" << true
                                       << "";
    // For an own call that has failed already, the error goes to the dispatcher through
    // dispatcherCallError and no job entry is written. The same refusal for Ivan above writes the
    // entry and emits nothing.
    QTest::newRow("own originate refused")
        << Me << "u-1" << refusedJob << "" << int(Failed) << refusedJob << "" << false << refusedJob;
    // The job result can overtake the placeholder. The reason then waits in the job map, and the
    // row starts out as Failed with that reason instead of Calling, which no later event would
    // end.
    QTest::newRow("result failed first") << Ivan << "u-1"
                                         << "job-1" << busy << int(Failed) << busy << "job-1" << true << "";
    QTest::newRow("own result failed first") << Me << "u-1"
                                             << "job-1" << busy << int(Failed) << busy << "job-1" << false << busy;
}

void ConferenceEventsTest::placeholders()
{
    QFETCH(QString, uri);
    QFETCH(QString, callUuid);
    QFETCH(QString, job);
    QFETCH(QString, knownFailure);
    QFETCH(int, state);
    QFETCH(QString, toolTip);
    QFETCH(QString, rowJob);
    QFETCH(bool, entryWritten);
    QFETCH(QString, callError);
    openConference(QStringLiteral("A"));
    // The body is fixed, so a row that sets knownFailure has to give the text that belongs to
    // USER_BUSY.
    if (!knownFailure.isEmpty())
        pushJob(backgroundJob(job, QStringLiteral("originate"), QStringLiteral("-ERR USER_BUSY\n")));
    // The spies start after the early job result, so the counts below belong to the placeholder
    // alone.
    QSignalSpy errors(g_conferenceListModel, &List::dispatcherCallError);
    QSignalSpy entered(g_conferenceListModel, &List::dispatcherEnteredConference);
    pushMaintenance(placeholder(QStringLiteral("A"), uri, callUuid, job));

    const QJsonObject row = rowOf(QStringLiteral("A"), 0);
    QCOMPARE(rowsOf(QStringLiteral("A")).size(), 1);
    QCOMPARE(row.value(QStringLiteral("state")).toInt(), state);
    QCOMPARE(row.value(QStringLiteral("toolTip")).toString(), toolTip);
    // A refusal text is not kept as the row's job UUID; the field is then empty, so the text
    // cannot be taken for a job later.
    QCOMPARE(row.value(QStringLiteral("jobUuid")).toString(), rowJob);
    QCOMPARE(row.value(QStringLiteral("memberId")).toString(), QStringLiteral("virtual"));
    QCOMPARE(row.value(QStringLiteral("callUuid")).toString(), callUuid);
    QCOMPARE(row.value(QStringLiteral("uri")).toString(), uri);
    // A placeholder stands for a call that is still being set up, so even one for Me must not
    // count as the dispatcher entering.
    QCOMPARE(entered.count(), 0);

    // value() gives a default entry when the key is absent, so in the unwritten case an early
    // failure shows its reason with an empty conference, and no entry at all shows two empty
    // strings.
    const OriginateJob entry = g_conferenceListModel->originateJobs.value(job);
    if (entryWritten) {
        QCOMPARE(entry.conference, QStringLiteral("A"));
        QCOMPARE(entry.uri, uri);
        QCOMPARE(entry.error, QString());
        // The entry's time is in whole seconds and was taken a little earlier, so a difference of
        // up to two seconds is accepted.
        QVERIFY(qAbs(entry.time - QDateTime::currentSecsSinceEpoch()) <= 2);
    } else {
        QCOMPARE(entry.error, knownFailure);
        QCOMPARE(entry.conference, QString());
    }
    QCOMPARE(errors.count(), callError.isEmpty() ? 0 : 1);
    if (!callError.isEmpty())
        QCOMPARE(errors.at(0), (QList<QVariant>{QStringLiteral("A"), callError}));
}

// The bare number without the gateway prefix is the key everywhere: in the row, in the job entry
// and in the lookup by user. The last check also shows that a call still pending counts as the
// user being in the conference.
void ConferenceEventsTest::placeholderOfATelephoneNumber()
{
    openConference(QStringLiteral("A"));
    pushMaintenance(placeholder(QStringLiteral("A"), QStringLiteral("pstn:89161234567"), QStringLiteral("u-1"),
                                QStringLiteral("job-1")));
    const QJsonObject row = rowOf(QStringLiteral("A"), 0);
    QCOMPARE(row.value(QStringLiteral("uri")).toString(), QStringLiteral("89161234567"));
    QCOMPARE(row.value(QStringLiteral("pstn")).toBool(), true);
    QCOMPARE(g_conferenceListModel->originateJobs.value(QStringLiteral("job-1")).uri, QStringLiteral("89161234567"));
    QVERIFY(g_conferenceListModel->isUserInConference(QStringLiteral("A"), QStringLiteral("89161234567")));
}

// A new call to the same address reuses the row of the call still pending, which takes on the new
// call and job UUIDs. Ivan's connected row belongs to another call, u-7, and is not touched, so
// two rows remain and not three.
void ConferenceEventsTest::secondPlaceholderTakesOverTheFirstRow()
{
    openConference(QStringLiteral("A"));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-7")));
    pushMaintenance(placeholder(QStringLiteral("A"), Ivan, QStringLiteral("u-1"), QStringLiteral("job-1")));
    pushMaintenance(placeholder(QStringLiteral("A"), Ivan, QStringLiteral("u-2"), QStringLiteral("job-2")));
    const QJsonArray rows = rowsOf(QStringLiteral("A"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("state")).toInt(), int(Connected));
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("jobUuid")).toString(), QStringLiteral("job-2"));
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("callUuid")).toString(), QStringLiteral("u-2"));
}

// The call UUID decides here. The join with u-1 has turned the placeholder's row into the member's
// row, so a late copy of the placeholder for u-1 must neither add a row nor set the connected one
// back to Calling.
void ConferenceEventsTest::repeatedPlaceholderIsIgnored()
{
    openConference(QStringLiteral("A"));
    pushMaintenance(placeholder(QStringLiteral("A"), Ivan, QStringLiteral("u-1"), QStringLiteral("job-1")));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-1")));
    QSignalSpy changed(g_conferenceListModel->getParticipantsModel(QStringLiteral("A")).data(),
                       &QAbstractItemModel::dataChanged);
    pushMaintenance(placeholder(QStringLiteral("A"), Ivan, QStringLiteral("u-1"), QStringLiteral("job-1")));
    QCOMPARE(rowsOf(QStringLiteral("A")).size(), 1);
    QCOMPARE(changed.count(), 0);
}

// The refusal text sits in the call UUID field but identifies no call. Were it compared like a
// real UUID, Olga's placeholder would be dropped as a repetition of Ivan's.
void ConferenceEventsTest::refusedCallsWithTheSameTextAreTwoRows()
{
    openConference(QStringLiteral("A"));
    const QString refused = QStringLiteral("Ошибка вызова: -ERR no reply\n");
    pushMaintenance(placeholder(QStringLiteral("A"), Ivan, refused, QString()));
    pushMaintenance(placeholder(QStringLiteral("A"), Olga, refused, QString()));
    // Prepared rows carry no call UUID and do not stop a call either.
    const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("A"));
    // Builds the prepared row by hand at the end, after Ivan and Olga. The placeholder that
    // follows comes without a call UUID, as this row does, and still has to get a row of its own:
    // row 3 of four.
    participants->insertRows(2, 1);
    participants->setData(participants->index(2, 0), NotCalled, P::StateRole);
    pushMaintenance(
        placeholder(QStringLiteral("A"), QStringLiteral("2002@example.org"), QString(), QStringLiteral("job-3")));
    const QJsonArray rows = rowsOf(QStringLiteral("A"));
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("state")).toInt(), int(Failed));
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("state")).toInt(), int(Failed));
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("toolTip")).toString(), refused);
    QCOMPARE(rows.at(3).toObject().value(QStringLiteral("state")).toInt(), int(Calling));
}

void ConferenceEventsTest::failureReasons_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no answer") << "-ERR NO_ANSWER\n"
                               << "Вызываемый пользователь не отвечает";
    QTest::newRow("busy") << "-ERR USER_BUSY\n"
                          << "Пользователь занят";
    QTest::newRow("rejected") << "-ERR CALL_REJECTED\n"
                              << "Вызов отклонен вызываемым пользователем";
    QTest::newRow("unallocated") << "-ERR UNALLOCATED_NUMBER\n"
                                 << "Вызываемый пользователь не существует";
    // First means first in the model's order of checking, not in the text: the body names
    // USER_BUSY before NO_ANSWER, yet the reason for NO_ANSWER is given. Reordering those checks
    // would change the result.
    QTest::newRow("first cause wins") << "-ERR USER_BUSY NO_ANSWER\n"
                                      << "Вызываемый пользователь не отвечает";
    // A cause without a text of its own is shown as the general prefix followed by the whole body,
    // including its line feed.
    QTest::newRow("other cause") << "-ERR DESTINATION_OUT_OF_ORDER\n"
                                 << "Ошибка вызова: -ERR DESTINATION_OUT_OF_ORDER\n";
    // Causes are matched with regard to case, so user_busy falls through to the general text.
    QTest::newRow("cause in lower case") << "-ERR user_busy\n"
                                         << "Ошибка вызова: -ERR user_busy\n";
}

// Runs the same failure for Ivan in A and for the own call in 0. Both rows become Failed, but
// dispatcherCallError is emitted for the own call alone, hence one signal for two results.
void ConferenceEventsTest::failureReasons()
{
    QFETCH(QString, body);
    QFETCH(QString, reason);
    g_config.DisplayFailedCalls = 0;
    openConference(QStringLiteral("A"));
    pushMaintenance(placeholder(QStringLiteral("A"), Ivan, QStringLiteral("u-1"), QStringLiteral("job-1")));
    pushMaintenance(placeholder(QStringLiteral("0"), Me, QStringLiteral("u-2"), QStringLiteral("job-2")));
    QSignalSpy errors(g_conferenceListModel, &List::dispatcherCallError);
    pushJob(backgroundJob(QStringLiteral("job-1"), QStringLiteral("originate"), body));
    pushJob(backgroundJob(QStringLiteral("job-2"), QStringLiteral("originate"), body));
    QCOMPARE(stateOf(QStringLiteral("A"), 0), int(Failed));
    QCOMPARE(rowOf(QStringLiteral("A"), 0).value(QStringLiteral("toolTip")).toString(), reason);
    // The reason is written to the job entry as well as to the row, since the map is where a
    // placeholder that arrives after the result looks for it.
    QCOMPARE(g_conferenceListModel->originateJobs.value(QStringLiteral("job-1")).error, reason);
    QCOMPARE(stateOf(QStringLiteral("0"), 0), int(Failed));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0), (QList<QVariant>{QStringLiteral("0"), reason}));
}

// A successful originate result does not connect the row; that is left to the add-member event, so
// the state stays Calling. Nor does success for an unknown job leave an entry, as there is nothing
// a later placeholder would need to know.
void ConferenceEventsTest::successfulOrUnrelatedResultsChangeNothing()
{
    openConference(QStringLiteral("A"));
    pushMaintenance(placeholder(QStringLiteral("A"), Ivan, QStringLiteral("u-1"), QStringLiteral("job-1")));
    const auto jobsBefore = g_conferenceListModel->originateJobs.keys();
    pushJob(backgroundJob(QStringLiteral("job-1"), QStringLiteral("originate"), QStringLiteral("+OK u-1\n")));
    pushJob(backgroundJob(QStringLiteral("job-unknown"), QStringLiteral("originate"), QStringLiteral("+OK x\n")));
    QCOMPARE(stateOf(QStringLiteral("A"), 0), int(Calling));
    QCOMPARE(g_conferenceListModel->originateJobs.keys(), jobsBefore);
    // A failure nobody waits for is kept until its placeholder comes.
    pushJob(
        backgroundJob(QStringLiteral("job-unknown"), QStringLiteral("originate"), QStringLiteral("-ERR NO_ANSWER\n")));
    QCOMPARE(stateOf(QStringLiteral("A"), 0), int(Calling));
    QCOMPARE(g_conferenceListModel->originateJobs.value(QStringLiteral("job-unknown")).error,
             QStringLiteral("Вызываемый пользователь не отвечает"));
}

// Rows and job map use different filters. A row is marked by its job UUID whatever the command
// was, while the map records failures of originate alone. So the uuid_kill failure sets the row to
// Failed but leaves the entry's error empty, and the failed conference command adds no entry for
// job-2.
void ConferenceEventsTest::resultOfAnotherCommandMarksOnlyTheRow()
{
    openConference(QStringLiteral("A"));
    pushMaintenance(placeholder(QStringLiteral("A"), Ivan, QStringLiteral("u-1"), QStringLiteral("job-1")));
    pushJob(
        backgroundJob(QStringLiteral("job-1"), QStringLiteral("uuid_kill"), QStringLiteral("-ERR No such channel!\n")));
    QCOMPARE(stateOf(QStringLiteral("A"), 0), int(Failed));
    QCOMPARE(g_conferenceListModel->originateJobs.value(QStringLiteral("job-1")).error, QString());
    pushJob(backgroundJob(QStringLiteral("job-2"), QStringLiteral("conference"), QStringLiteral("-ERR x\n")));
    QVERIFY(!g_conferenceListModel->originateJobs.contains(QStringLiteral("job-2")));
}

// Neither row here has a job UUID, and the refused call has its entry under the empty key. A
// result without a UUID would match all of these if it were looked up like any other, and would
// turn Ivan's connected row into a failed one.
void ConferenceEventsTest::resultWithoutJobUuidIsIgnored()
{
    openConference(QStringLiteral("A"));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("7"), Ivan, QStringLiteral("u-7")));
    pushMaintenance(
        placeholder(QStringLiteral("A"), Olga, QStringLiteral("Ошибка вызова: -ERR no reply\n"), QString()));
    pushJob(backgroundJob(QString(), QStringLiteral("originate"), QStringLiteral("-ERR NO_ANSWER\n")));
    QCOMPARE(stateOf(QStringLiteral("A"), 0), int(Connected));
    QCOMPARE(g_conferenceListModel->originateJobs.value(QString()).error, QString());
    QCOMPARE(g_conferenceListModel->originateJobs.value(QString()).uri, Olga);
}

void ConferenceEventsTest::purgeOfOldJobEntries()
{
    // Start right after a second boundary so that "now" cannot move on in between.
    while (QDateTime::currentMSecsSinceEpoch() % 1000 > 200)
        QTest::qWait(20);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A reference to the model's own map, not a copy, so the checks below see what the events do
    // to it.
    auto &jobs = g_conferenceListModel->originateJobs;
    // The limit is one hour and the comparison is strict: 3601 seconds old is removed, exactly
    // 3600 is kept. A clock that moved on by one second before the purge would make b-hour 3601
    // seconds old and remove it too.
    jobs.insert(QStringLiteral("a-old"), OriginateJob{QStringLiteral("A"), Ivan, QString(), now - 3601});
    jobs.insert(QStringLiteral("b-hour"), OriginateJob{QStringLiteral("A"), Ivan, QString(), now - 3600});
    jobs.insert(QStringLiteral("c-recent"), OriginateJob{QStringLiteral("A"), Ivan, QString(), now - 10});
    // Only a failed originate result purges.
    pushJob(backgroundJob(QStringLiteral("c-recent"), QStringLiteral("originate"), QStringLiteral("+OK\n")));
    QCOMPARE(jobs.size(), 3);
    pushJob(backgroundJob(QStringLiteral("d-new"), QStringLiteral("originate"), QStringLiteral("-ERR USER_BUSY\n")));
    // The failed result both purges and adds its own entry, d-new. The leading letters put the
    // names in the order in which the keys are compared.
    QCOMPARE(jobs.keys(), (QStringList{QStringLiteral("b-hour"), QStringLiteral("c-recent"), QStringLiteral("d-new")}));
}

// Both participants models receive the same job result, and each marks its first row with that job
// UUID and stops there. The rows are filled in directly through the model, because the case needs
// two rows with one job UUID in the same conference.
void ConferenceEventsTest::eachParticipantsModelMarksItsOwnRow()
{
    openConference(QStringLiteral("A"));
    openConference(QStringLiteral("B"));
    for (const QString &conference : {QStringLiteral("A"), QStringLiteral("B")}) {
        const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(conference);
        participants->insertRows(0, 2);
        for (int row = 0; row < 2; ++row) {
            participants->setData(participants->index(row, 0), Calling, P::StateRole);
            participants->setData(participants->index(row, 0), QStringLiteral("job-x"), P::JobUuidRole);
        }
    }
    pushJob(backgroundJob(QStringLiteral("job-x"), QStringLiteral("originate"), QStringLiteral("-ERR NO_ANSWER\n")));
    for (const QString &conference : {QStringLiteral("A"), QStringLiteral("B")}) {
        QCOMPARE(stateOf(conference, 0), int(Failed));
        QCOMPARE(stateOf(conference, 1), int(Calling));
    }
}

// Qt calls the slots of a signal in the order in which they were connected, so the order of the
// steps follows from which model connected first. Moving the point where either model connects to
// the job results would swap the steps in one of these rows.
void ConferenceEventsTest::ownFailedCallOrder_data()
{
    QTest::addColumn<QString>("conference");
    QTest::addColumn<QStringList>("steps");
    // The placeholder %1 is filled with the conference name in each row below, which gives the
    // same text that Trace builds from the signal's two arguments.
    const QString error = QStringLiteral("call error %1 Пользователь занят");
    // The primary conference's participants model is made before the list model takes job
    // results; those of later conferences after it.
    QTest::newRow("primary conference") << "0" << QStringList{QStringLiteral("state 5"), error.arg("0")};
    QTest::newRow("later conference") << "A" << QStringList{error.arg("A"), QStringLiteral("state 5")};
}

void ConferenceEventsTest::ownFailedCallOrder()
{
    QFETCH(QString, conference);
    QFETCH(QStringList, steps);
    openConference(conference);
    pushMaintenance(placeholder(conference, Me, QStringLiteral("u-1"), QStringLiteral("job-1")));
    // Attached after the placeholder, so the change to Calling is not recorded and the steps hold
    // just what the job result causes.
    Trace trace(g_conferenceListModel, g_conferenceListModel->getParticipantsModel(conference).data());
    pushJob(backgroundJob(QStringLiteral("job-1"), QStringLiteral("originate"), QStringLiteral("-ERR USER_BUSY\n")));
    QCOMPARE(trace.steps, steps);
}

// Provides main(), which creates the application object and runs the test class. The moc file
// included after it is needed because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(ConferenceEventsTest)
#include "tst_conference_events.moc"
