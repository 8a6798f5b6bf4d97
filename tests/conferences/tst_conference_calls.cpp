// Calls into conferences as the consoles see them: the main window's calling chain
// (ConferenceCalling: create_uuid, bgapi originate, the placeholder sendevent) talks to the
// Event Socket simulator, which answers, reports the job and passes the placeholder on to
// every console, this one and a second console in its own process.

#include <QAbstractItemModelTester>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QtTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/peerconsole/PeerConsole.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"

using namespace ConferenceTestSupport;
using List = ConferenceListModel;
using P = ConferenceParticipantsModel;

namespace {

// Reduces participant rows to their states in row order, so that one comparison checks the number,
// the order and the state of the rows. A conference that is not listed gives an empty list.
QList<int> states(const QJsonArray &rows)
{
    QList<int> result;
    for (const QJsonValue &row : rows)
        result << row.toObject().value(QStringLiteral("state")).toInt();
    return result;
}

// The state changes of one participants model, in order.
class StateTrace : public QObject
{
public:
    explicit StateTrace(P *participants)
    {
        // Records each dataChanged that names StateRole, even when the value stays the same, which
        // is why a trace can hold Calling twice. Inserted rows are not recorded by themselves.
        connect(participants, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &index, const QModelIndex &, const QVector<int> &roles) {
                    // A signal with an empty role list, Qt's form for "anything may have changed",
                    // is not recorded.
                    if (roles.contains(P::StateRole))
                        states << index.data(P::StateRole).toInt();
                });
    }
    QList<int> states;
};

} // namespace

// Each test gets its own simulator, console and calling chain from init(), because the models are
// process-wide and rows of one test would otherwise show up in the next.
class ConferenceCallsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void placeholderAlertThenRealMemberIsOneRow();
    void realMemberBeforeItsPlaceholder();
    void failedCallInEitherOrder_data();
    void failedCallInEitherOrder();
    void refusedRequestsStillShowTheFailedCall_data();
    void refusedRequestsStillShowTheFailedCall();
    void twoConsolesSeeTheSamePendingCalls();
    void reloadSeenByBothConsoles();
    void finishedRowsGoAfterTheirDelays();

private:
    void pushMaintenance(const Headers &headers);
    void openConference(const QString &name);
    bool waitForRows(const QString &conference, const QList<int> &expected, int timeoutMs = 3000);

    // Owned by the init() and cleanup() pair and null between tests. The simulator must outlive
    // the console, and the console the calling chain.
    EslSimulator *simulator = nullptr;
    TestConsole *console = nullptr;
    // Shared with the simulator's rule: assigning a new text changes the answer to the next list
    // request, not what a console has already loaded.
    QSharedPointer<QString> document;
    // The main window's calling chain.
    ConferenceCalling *calling = nullptr;
    // Looks up g_esl anew on each pass, so one barrier serves the consoles of all tests.
    ReplyBarrier barrier;
};

void ConferenceCallsTest::initTestCase()
{
    g_config.TelephoneGateway = QStringLiteral("pstn");
    // Conference "0" has a row without being opened or listed; the tests count on it at row 0.
    g_config.PrimaryConferenceId = QStringLiteral("0");
}

void ConferenceCallsTest::init()
{
    // Set again for each test, since finishedRowsGoAfterTheirDelays() changes both values.
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
    simulator = new EslSimulator;
    // Port 0 lets the system pick a free port; the tests read the real one back from the
    // simulator.
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.7.3")), 0));
    serveDirectory(*simulator, Domain,
                   {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {}},
                    {QStringLiteral("2001"), QStringLiteral("Иван Петров"), QStringLiteral("default"), {}},
                    {QStringLiteral("2003"), QStringLiteral("Ольга"), QString(), {}}});
    // Consoles start from a valid list without conferences, so rows come only from what a test
    // does or from a document it sets.
    document = QSharedPointer<QString>::create(QStringLiteral("<conferences>\n</conferences>\n"));
    serveConferenceList(*simulator, document);
    console = new TestConsole(Me);
    QVERIFY(signIn(*console, *simulator, barrier));
    // Takes references to the objects the console created, so it can only be built after the
    // console.
    calling =
        new ConferenceCalling(*g_esl, *g_conferenceListModel, *g_userListModel, g_config, [] { return QString(); });
}

void ConferenceCallsTest::cleanup()
{
    // The reverse of the order in init(): first the chain that was given references to the
    // console's objects, then the console, which closes its link, and last the server side of that
    // link.
    delete calling;
    calling = nullptr;
    delete console;
    console = nullptr;
    delete simulator;
    simulator = nullptr;
}

// Returns after this console has handled the event, so callers may compare its rows at once. This
// says nothing about a second console, which has to be polled. A failed pass is recorded but
// leaves only this helper, not the calling test.
void ConferenceCallsTest::pushMaintenance(const Headers &headers)
{
    simulator->pushEvent(EslSimulator::makeCustom(QStringLiteral("conference::maintenance"), headers));
    QVERIFY(barrier.pass());
}

void ConferenceCallsTest::openConference(const QString &name)
{
    pushMaintenance(action(name, QStringLiteral("conference-create")));
}

// Succeeds only when the whole list matches, order and length included. The rows are compared
// before the deadline is looked at, so a match on the last round still counts. A state that lasts
// less than one polling step of 5 ms can be missed; StateTrace is there for such changes.
bool ConferenceCallsTest::waitForRows(const QString &conference, const QList<int> &expected, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (states(rowsOf(conference)) != expected) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

void ConferenceCallsTest::placeholderAlertThenRealMemberIsOneRow()
{
    // A fixed UUID lets the test find it in the row and send the member with the same one.
    simulator->onCommand(QStringLiteral("^api create_uuid"), QStringLiteral("c7d1e2f0-0001-4a1b-9c2d-000000000001"));
    // The result comes after 200 ms, which leaves time to see the row with the placeholder's data
    // first.
    simulator->onBgapi(QStringLiteral("^bgapi originate"), QStringLiteral("+OK c7d1e2f0-0001-4a1b-9c2d-000000000001\n"),
                       200);
    openConference(QStringLiteral("A"));
    // Holding the shared pointer keeps the model alive for the tester and the trace, which are
    // declared later and so destroyed earlier.
    const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("A"));
    QAbstractItemModelTester tester(participants.data(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    StateTrace trace(participants.data());

    calling->callToConference(QStringLiteral("A"), Ivan);
    // The row stands at once; the server's placeholder brings the call's UUID and job.
    QCOMPARE(states(rowsOf(QStringLiteral("A"))), QList<int>{Calling});
    // Indexing row 0 relies on the comparison before it, which made sure that the row exists. The
    // job UUID is still empty until the placeholder has come back.
    QTRY_VERIFY(!rowsOf(QStringLiteral("A")).at(0).toObject().value(QStringLiteral("jobUuid")).toString().isEmpty());
    QCOMPARE(states(rowsOf(QStringLiteral("A"))), QList<int>{Calling});
    const QJsonObject pending = rowsOf(QStringLiteral("A")).at(0).toObject();
    QCOMPARE(pending.value(QStringLiteral("callUuid")).toString(),
             QStringLiteral("c7d1e2f0-0001-4a1b-9c2d-000000000001"));
    const QString job = pending.value(QStringLiteral("jobUuid")).toString();
    QVERIFY(!job.isEmpty());
    // The job is registered with the called account, which links a later job result to this row.
    QCOMPARE(g_conferenceListModel->originateJobs.value(job).uri, Ivan);
    QVERIFY(g_conferenceListModel->isUserInConference(QStringLiteral("A"), Ivan));

    simulator->pushEvent(EslSimulator::makeCustom(QStringLiteral("alert::notify"), alert(Ivan)));
    QVERIFY(waitForRows(QStringLiteral("A"), {Alerting}));
    // The successful job result changes nothing.
    QTest::qWait(250);
    QVERIFY(barrier.pass());
    QCOMPARE(states(rowsOf(QStringLiteral("A"))), QList<int>{Alerting});

    // The member carries the UUID of the pending call, so it takes over that row and does not add
    // a second one.
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("12"), Ivan,
                              QStringLiteral("c7d1e2f0-0001-4a1b-9c2d-000000000001")));
    const QJsonArray rows = rowsOf(QStringLiteral("A"));
    QCOMPARE(states(rows), QList<int>{Connected});
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("memberId")).toString(), QStringLiteral("12"));
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("jobUuid")).toString(), job);
    // In order: the row shown on request, the placeholder, the alert and the real member. The job
    // result in between left no entry.
    QCOMPARE(trace.states, (QList<int>{Calling, Calling, Alerting, Connected}));
    QCOMPARE(g_conferenceListModel->connectedMemberId(QStringLiteral("A"), Ivan), QStringLiteral("12"));
}

void ConferenceCallsTest::realMemberBeforeItsPlaceholder()
{
    const QString uuid = QStringLiteral("c7d1e2f0-0002-4a1b-9c2d-000000000002");
    simulator->onCommand(QStringLiteral("^api create_uuid"), uuid);
    EslSimulator::Rule originate;
    originate.pattern = QStringLiteral("^bgapi originate");
    originate.output = QStringLiteral("+OK ") + uuid + QLatin1Char('\n');
    // The simulator sends the member right behind the originate reply, before it can have received
    // the placeholder command that the console sends next.
    originate.eventsAfterReply << EslSimulator::makeCustom(
        QStringLiteral("conference::maintenance"), addMember(QStringLiteral("A"), QStringLiteral("12"), Ivan, uuid));
    simulator->addRule(originate);
    openConference(QStringLiteral("A"));
    const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("A"));
    StateTrace trace(participants.data());

    // Forgets the commands of the sign-in, so the wait below can only be met by this call.
    simulator->clearReceived();
    calling->callToConference(QStringLiteral("A"), Ivan);
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    // The command has reached the simulator; the barrier then makes sure that the placeholder it
    // passed on was handled too.
    QVERIFY(barrier.pass());
    QCOMPARE(states(rowsOf(QStringLiteral("A"))), QList<int>{Connected});
    // The row shown when the call was asked for is the one the member takes over.
    QCOMPARE(trace.states, (QList<int>{Calling, Connected}));
    QCOMPARE(rowsOf(QStringLiteral("A")).at(0).toObject().value(QStringLiteral("memberId")).toString(),
             QStringLiteral("12"));
}

void ConferenceCallsTest::failedCallInEitherOrder_data()
{
    QTest::addColumn<int>("jobDelayMs");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QList<int>>("trace");
    // The first state is the row shown when the call is asked for; the server's placeholder
    // sets the next one.
    QTest::newRow("result first") << 0 << Ivan << QList<int>{Calling, Failed};
    // 300 ms is long enough for the placeholder to arrive before the job result, which adds the
    // second Calling to the trace.
    QTest::newRow("placeholder first") << 300 << Ivan << QList<int>{Calling, Calling, Failed};
    QTest::newRow("own line, result first") << 0 << Me << QList<int>{Calling, Failed};
    QTest::newRow("own line, placeholder first") << 300 << Me << QList<int>{Calling, Calling, Failed};
}

void ConferenceCallsTest::failedCallInEitherOrder()
{
    QFETCH(int, jobDelayMs);
    QFETCH(QString, uri);
    QFETCH(QList<int>, trace);
    simulator->onBgapi(QStringLiteral("^bgapi originate"), QStringLiteral("-ERR USER_BUSY\n"), jobDelayMs);
    // Row 0 is the primary conference, so nothing has to be opened first.
    const QSharedPointer<P> participants = g_conferenceListModel->participantsModelAt(0);
    StateTrace states(participants.data());
    QSignalSpy errors(g_conferenceListModel, &List::dispatcherCallError);

    calling->callToConference(QStringLiteral("0"), uri);
    QVERIFY(waitForRows(QStringLiteral("0"), {Failed}));
    // Outlasts the job delay, so that whatever comes second, result or placeholder, has arrived
    // before the final state is checked.
    QTest::qWait(jobDelayMs + 50);
    QVERIFY(barrier.pass());
    const QJsonObject row = rowsOf(QStringLiteral("0")).at(0).toObject();
    QCOMPARE(row.value(QStringLiteral("toolTip")).toString(), QStringLiteral("Пользователь занят"));
    QCOMPARE(states.states, trace);
    // A placeholder of another user rewrites the entry of a failed job; the own line's keeps it.
    const QString job = row.value(QStringLiteral("jobUuid")).toString();
    // False only for Ivan with delay 0: the result stores the reason, then his placeholder
    // overwrites the entry. With 300 ms the result comes last, so the reason stays.
    const bool reasonKept = uri == Me || jobDelayMs > 0;
    QCOMPARE(g_conferenceListModel->originateJobs.value(job).error,
             reasonKept ? QStringLiteral("Пользователь занят") : QString());
    QCOMPARE(g_conferenceListModel->originateJobs.contains(job), true);
    // Only a failed call to the dispatcher's own line is reported by signal, and once, whichever
    // message came first.
    QCOMPARE(errors.count(), uri == Me ? 1 : 0);
    if (uri == Me)
        QCOMPARE(errors.at(0), (QList<QVariant>{QStringLiteral("0"), QStringLiteral("Пользователь занят")}));
}

void ConferenceCallsTest::refusedRequestsStillShowTheFailedCall_data()
{
    QTest::addColumn<QString>("refusedCommand");
    QTest::addColumn<QString>("toolTipStart");
    QTest::newRow("no call uuid") << QStringLiteral("^api create_uuid") << QStringLiteral("Ошибка вызова: -ERR");
    QTest::newRow("originate refused") << QStringLiteral("^bgapi originate") << QStringLiteral("Ошибка вызова: -ERR");
}

void ConferenceCallsTest::refusedRequestsStillShowTheFailedCall()
{
    QFETCH(QString, refusedCommand);
    QFETCH(QString, toolTipStart);
    EslSimulator::Rule refuse;
    refuse.pattern = refusedCommand;
    // Sent as it stands instead of a regular answer: the refusal is in the Reply-Text header and
    // there is no body.
    refuse.raw = QByteArrayLiteral("Content-Type: command/reply\nReply-Text: -ERR access denied\n\n");
    simulator->addRule(refuse);
    // Whichever step is refused, the row has to end as Failed, although the chain stops at a
    // different point in each case.
    calling->callToConference(QStringLiteral("0"), Ivan);
    QVERIFY(waitForRows(QStringLiteral("0"), {Failed}));
    // Only the beginning is compared, which leaves the wording after -ERR open.
    QVERIFY(rowsOf(QStringLiteral("0"))
                .at(0)
                .toObject()
                .value(QStringLiteral("toolTip"))
                .toString()
                .startsWith(toolTipStart));
}

void ConferenceCallsTest::twoConsolesSeeTheSamePendingCalls()
{
    // The patterns tell the two calls apart by the dialled user. Ivan's job succeeds at once;
    // Olga's fails after 400 ms, so both rows can first be seen as Calling.
    simulator->onBgapi(QStringLiteral("^bgapi originate .*user/2001"), QStringLiteral("+OK\n"), 0);
    simulator->onBgapi(QStringLiteral("^bgapi originate .*user/2003"), QStringLiteral("-ERR NO_ANSWER\n"), 400);
    // This console has already asked for the conference list at sign-in. Without clearing, the
    // wait below would be met by that old request instead of the peer's.
    simulator->clearReceived();
    PeerConsole peer;
    QVERIFY(
        peer.start(simulator->address().toString(), simulator->port(), Password, QStringLiteral("1001@example.org")));
    // Events from now on reach the peer after its (empty) conference list.
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api conference xml_list")));
    openConference(QStringLiteral("A"));
    // Two conferences, "0" and "A". The peer handles events in its own time, so its state is
    // polled with a new snapshot on each try.
    QTRY_COMPARE(peer.snapshot().value(QStringLiteral("conferences")).toArray().size(), 2);

    calling->callToConference(QStringLiteral("A"), Ivan);
    calling->callToConference(QStringLiteral("A"), Olga);
    QVERIFY(waitForRows(QStringLiteral("A"), {Calling, Calling}));
    QJsonArray peerRows;
    // The assignment inside the condition keeps the snapshot that passed, so the checks below look
    // at those same rows.
    QTRY_VERIFY((peerRows = participantsIn(peer.snapshot(), QStringLiteral("A"))).size() == 2);
    QCOMPARE(states(peerRows), (QList<int>{Calling, Calling}));
    const QJsonArray ownRows = rowsOf(QStringLiteral("A"));
    // Compares row by row, so both consoles must also show the calls in the same order.
    for (int i = 0; i < 2; ++i) {
        for (const QString &field :
             {QStringLiteral("uri"), QStringLiteral("jobUuid"), QStringLiteral("callUuid"), QStringLiteral("name")})
            QCOMPARE(peerRows.at(i).toObject().value(field), ownRows.at(i).toObject().value(field));
    }
    QCOMPARE(peerRows.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Иван Петров"));

    // Olga does not answer: both consoles show why.
    QVERIFY(waitForRows(QStringLiteral("A"), {Calling, Failed}));
    QTRY_COMPARE(states(participantsIn(peer.snapshot(), QStringLiteral("A"))), (QList<int>{Calling, Failed}));
    QCOMPARE(
        participantsIn(peer.snapshot(), QStringLiteral("A")).at(1).toObject().value(QStringLiteral("toolTip")).toString(),
        QStringLiteral("Вызываемый пользователь не отвечает"));

    // Ivan answers: his real member takes over the calling row on both consoles.
    const QString ivanUuid = ownRows.at(0).toObject().value(QStringLiteral("callUuid")).toString();
    // The barrier covers this console only: its rows are compared directly, the peer's are polled.
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("21"), Ivan, ivanUuid));
    QCOMPARE(states(rowsOf(QStringLiteral("A"))), (QList<int>{Connected, Failed}));
    QTRY_COMPARE(states(participantsIn(peer.snapshot(), QStringLiteral("A"))), (QList<int>{Connected, Failed}));
}

void ConferenceCallsTest::reloadSeenByBothConsoles()
{
    ListedMember ivan;
    ivan.id = QStringLiteral("21");
    ivan.number = QStringLiteral("2001");
    ListedMember olga;
    olga.id = QStringLiteral("22");
    olga.number = QStringLiteral("2003");
    *document = conferenceListXml({{QStringLiteral("A"), {ivan, olga}, true}, {QStringLiteral("B"), {olga}, true}},
                                  Layout::FieldsFirst);
    // Started after the document was set, the peer loads A with both members at sign-in. This
    // console loaded the empty list before and learns of A only through the reload.
    PeerConsole peer;
    QVERIFY(
        peer.start(simulator->address().toString(), simulator->port(), Password, QStringLiteral("1001@example.org")));
    QTRY_COMPARE(participantsIn(peer.snapshot(), QStringLiteral("A")).size(), 2);

    // The server drops Olga from A and ends B; an XML reload makes every console reload.
    *document = conferenceListXml({{QStringLiteral("A"), {ivan}, true}}, Layout::FieldsFirst);
    // The document has to change before this event, or the consoles would fetch the former list
    // again.
    simulator->pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
    QTRY_COMPARE(states(rowsOf(QStringLiteral("A"))), QList<int>{Connected});
    QTRY_COMPARE(states(participantsIn(peer.snapshot(), QStringLiteral("A"))), QList<int>{Connected});
    QJsonArray names;
    for (const QJsonValue &c : peer.snapshot().value(QStringLiteral("conferences")).toArray())
        names.append(c.toObject().value(QStringLiteral("name")));
    // B is gone because the new list lacks it, while the primary conference stays although no list
    // ever named it.
    QCOMPARE(names, (QJsonArray{QStringLiteral("0"), QStringLiteral("A")}));
    QCOMPARE(g_conferenceListModel->rowCount(), 2);
}

void ConferenceCallsTest::finishedRowsGoAfterTheirDelays()
{
    // Switched on before any call or leave, so that finished rows are removed after a delay
    // instead of staying as in the other tests.
    g_config.DisplayFailedCalls = 1;
    g_config.DisplayDisconnected = 1;
    simulator->onBgapi(QStringLiteral("^bgapi originate .*user/2001"), QStringLiteral("-ERR NO_ANSWER\n"), 0);
    simulator->onBgapi(QStringLiteral("^bgapi originate .*user/2003"), QStringLiteral("-ERR CALL_REJECTED\n"), 150);
    openConference(QStringLiteral("A"));
    openConference(QStringLiteral("B"));
    pushMaintenance(addMember(QStringLiteral("A"), QStringLiteral("30"), QStringLiteral("2002@example.org"),
                              QStringLiteral("u-30")));
    // The same user is in both conferences; in B he is the only row, so his leaving empties it.
    pushMaintenance(addMember(QStringLiteral("B"), QStringLiteral("31"), QStringLiteral("2002@example.org"),
                              QStringLiteral("u-31")));

    calling->callToConference(QStringLiteral("A"), Ivan); // fails before its placeholder
    calling->callToConference(QStringLiteral("A"), Olga); // fails after its placeholder
    QVERIFY(waitForRows(QStringLiteral("A"), {Connected, Failed, Failed}));
    // The row does not vanish with the leave: it stays as Disconnected until its delay is over.
    pushMaintenance(delMember(QStringLiteral("A"), QStringLiteral("30"), QStringLiteral("2002@example.org")));
    pushMaintenance(delMember(QStringLiteral("B"), QStringLiteral("31"), QStringLiteral("2002@example.org")));
    // Ivan is called again before the delay is over: his row is taken over and stays.
    simulator->onBgapi(QStringLiteral("^bgapi originate .*user/2001"), QStringLiteral("+OK\n"), 0);
    calling->callToConference(QStringLiteral("A"), Ivan);
    // Three rows, not four: the new call reuses Ivan's failed row in its place. This has to be
    // seen before the first delay runs out.
    QVERIFY(waitForRows(QStringLiteral("A"), {Disconnected, Calling, Failed}));

    // Only Ivan's row is left. The delay started by his first, failed call must not remove the row
    // now that it belongs to a new call.
    QVERIFY(waitForRows(QStringLiteral("A"), {Calling}, 3000));
    QCOMPARE(rowsOf(QStringLiteral("A")).at(0).toObject().value(QStringLiteral("uri")).toString(), Ivan);
    // B lost its last row and with it its conference row.
    QTRY_VERIFY(g_conferenceListModel->conferenceRow(QStringLiteral("B")) < 0);
    // Greater than zero because row 0 belongs to the primary conference.
    QVERIFY(g_conferenceListModel->conferenceRow(QStringLiteral("A")) > 0);
}

QTEST_MAIN(ConferenceCallsTest)
#include "tst_conference_calls.moc"
