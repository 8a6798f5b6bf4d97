// The primary-conference policy as a table of mode × event → what goes on the wire. The
// simulator plays the server: members enter and leave conferences, originates ring and
// connect (or fail), kicks and transfers move members. The policy, the calling chain and the
// conference actions are the login's real operations object, connected to the models by itself.

#include <functional>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "app/Logger.h"
#include "links/esl/ESL2.h"
#include "mainwindow/operations/ConferenceActions.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/OwnLineState.h"
#include "mainwindow/operations/SettingsApplier.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "tests/fixtures/eslsim/EslSimConferences.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/eslsim/ESL2TestHook.h"

using namespace ConferenceTestSupport;

namespace {

const QString Primary = QStringLiteral("0");
const QString Sklad = QStringLiteral("Sklad-1");
const QString Tech = QStringLiteral("2002@example.org");
const int RingMs = 200;
// A primary conference name the command builder refuses in an originate.
const QString Unquotable = QStringLiteral("Пост {'1'}");

int g_refusedCalls = 0;
QtMessageHandler g_previousHandler = nullptr;

// Counts the calls the calling chain refused, whoever asked for them.
void countRefusedCalls(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("refused, nothing sent")))
        ++g_refusedCalls;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

enum Scenario {
    SubscriberEnters,
    PrivilegedEnters,
    SubscriberEntersWhileElsewhere,
    LastSubscriberLeaves,
    DispatcherLeavesHisLast,
    DispatcherLeavesUnregistered,
    DispatcherRegisters,
    CallUnderWay
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

class CallingPolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void modeAndEvent_data();
    void modeAndEvent();
    void failedOwnCall_data();
    void failedOwnCall();
    void settledTransferClearsThePendingFlag();
    void transferThatNeverArrivesLapses_data();
    void transferThatNeverArrivesLapses();
    void refusedOwnCall_data();
    void refusedOwnCall();
    void registeredBeforeSignIn_data();
    void registeredBeforeSignIn();
    void autoWaitsForTheEntrantsRole_data();
    void autoWaitsForTheEntrantsRole();
    void autoAsksForTheEntrantsRoleAlone_data();
    void autoAsksForTheEntrantsRoleAlone();
    void signInFindsHimInAConference_data();
    void signInFindsHimInAConference();
    void ownMemberDraggedToAnotherConference_data();
    void ownMemberDraggedToAnotherConference();
    void reloadWithOnlyPrivilegedMembers();
    void autoDecidesADepartureDuringALoad_data();
    void autoDecidesADepartureDuringALoad();
    void autoCallsInForANumberDuringALoad();
    void ownCallIsRetriedUntilTheLinkIsBack();

private:
    // When the login's operations are built: before the link signs in, as the window's are;
    // after the directory load; or after the load with the policy idle (Manual) until the
    // case's own mode applies, the steady state most cases start from.
    enum class Built { BeforeSignIn, AfterLoad, AfterLoadIdle };
    void start(bool ownAccountRegistered, Built built = Built::AfterLoadIdle);
    void createOperations();
    void settle(int ms = RingMs + 300);
    QStringList actions() const;
    void dragOwnMember(const QString &from, const QString &to);
    QList<qint64> uuidRequestTimes() const;
    int countReceived(const QString &firstLine) const;
    void slowGroupsReplies(int ms);
    void compareWithServer();

    EslSimulator *simulator = nullptr;
    EslSimConferences *server = nullptr;
    TestConsole *console = nullptr;
    ConsoleOperations *operations = nullptr;
    std::unique_ptr<OperationsFixture> fixture;
    ReplyBarrier barrier;
    // Rules of the case's own, set up before the console signs in.
    std::function<void()> beforeSignIn;
    // start() returns once the conference list is in, the directory load still going.
    bool leaveLoading = false;
    // Subscribers added to the directory, for a load that takes long in many short replies.
    int fillerUsers = 0;
};

void CallingPolicyTest::initTestCase()
{
    qRegisterMetaType<Scenario>();
    g_config.PrimaryConferenceId = Primary;
    g_config.PrimaryConferenceDisplayName.clear();
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
}

void CallingPolicyTest::createOperations()
{
    fixture = std::make_unique<OperationsFixture>();
    operations = new ConsoleOperations(fixture->links(), g_config, Me, [] { return Primary; });
}

void CallingPolicyTest::start(bool ownAccountRegistered, Built built)
{
    simulator = new EslSimulator;
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.26.3")), 0));
    DirectoryUser me{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {}};
    me.registered = ownAccountRegistered;
    QList<DirectoryUser> directory{
        me,
        {QStringLiteral("2001"), QStringLiteral("Иван Петров"), QStringLiteral("default"), {}},
        {QStringLiteral("2002"), QStringLiteral("Техник"), QStringLiteral("technician"), {}},
        {QStringLiteral("2003"), QStringLiteral("Ольга"), QString(), {}}};
    for (int i = 0; i < fillerUsers; ++i)
        directory.append({QString::number(3000 + i), QStringLiteral("Абонент %1").arg(i), QString(), {}});
    serveDirectory(*simulator, Domain, directory);
    serveConferenceList(
        *simulator,
        QSharedPointer<QString>::create(conferenceListXml(
            {{Sklad, {{QStringLiteral("7"), QStringLiteral("2003"), QStringLiteral("Ольга")}}}}, Layout::FieldsFirst)));
    server = new EslSimConferences(simulator);
    server->seedMember(Sklad, 7, Olga);
    server->setRingMs(RingMs);
    server->install();
    if (beforeSignIn)
        beforeSignIn();
    console = new TestConsole(Me);
    if (built == Built::BeforeSignIn)
        createOperations();
    QVERIFY(console->connectTo(*simulator, Password));
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api conference xml_list")));
    if (leaveLoading) {
        QTRY_VERIFY(g_conferenceListModel->conferenceRow(Sklad) >= 0);
        return;
    }
    QVERIFY(barrier.pass()); // behind the whole load
    if (built == Built::BeforeSignIn)
        return;
    QTRY_VERIFY(!g_userListModel->isLoading());
    const int mode = g_config.SwitchToConference;
    if (built == Built::AfterLoadIdle)
        g_config.SwitchToConference = XMLConfig::Manual;
    createOperations();
    QVERIFY(barrier.pass()); // its first look at the directory
    g_config.SwitchToConference = mode;
}

void CallingPolicyTest::cleanup()
{
    g_config.CallTimeout = 120;
    g_config.PrimaryConferenceId = Primary;
    g_config.TelephoneGateway.clear();
    beforeSignIn = nullptr;
    leaveLoading = false;
    fillerUsers = 0;
    delete operations;
    operations = nullptr;
    fixture.reset();
    delete console;
    console = nullptr;
    delete simulator;
    simulator = nullptr;
    server = nullptr;
}

// Lets calls ring, connect and the models follow the server's events.
void CallingPolicyTest::settle(int ms)
{
    QVERIFY(barrier.pass());
    QTest::qWait(ms);
    QVERIFY(barrier.pass());
}

// The dispatcher drags his own member from one conference's participants onto another conference.
void CallingPolicyTest::dragOwnMember(const QString &from, const QString &to)
{
    const QSharedPointer<ConferenceParticipantsModel> participants = g_conferenceListModel->getParticipantsModel(from);
    QVERIFY(participants);
    const QModelIndexList rows = participants->indexesOfUri(Me);
    QCOMPARE(rows.size(), 1);
    QScopedPointer<QMimeData> payload(participants->mimeData(rows));
    const int target = g_conferenceListModel->conferenceRow(to);
    QVERIFY(g_conferenceListModel->dropMimeData(payload.data(), Qt::MoveAction, -1, -1,
                                                g_conferenceListModel->index(target, 0)));
}

// What the policy did: calls ("call <uri> to <conference>"), kicks and transfers as sent.
QStringList CallingPolicyTest::actions() const
{
    static const QRegularExpression call(QStringLiteral("\\]user/([^,]+),.*'([^']*)' XML conference$"));
    QStringList done;
    for (const QString &line : simulator->receivedFirstLines()) {
        const QRegularExpressionMatch match = call.match(line);
        if (line.startsWith(QLatin1String("bgapi originate ")) && match.hasMatch())
            done << QStringLiteral("call %1 to %2").arg(match.captured(1), match.captured(2));
        else if (line.contains(QLatin1String(" kick ")) || line.contains(QLatin1String(" transfer ")))
            done << line;
    }
    return done;
}

QList<qint64> CallingPolicyTest::uuidRequestTimes() const
{
    QList<qint64> times;
    for (const EslSimulator::ReceivedCommand &command : simulator->received()) {
        if (command.firstLine() == QLatin1String("api create_uuid"))
            times << command.msecsSinceListen;
    }
    return times;
}

int CallingPolicyTest::countReceived(const QString &firstLine) const
{
    return simulator->receivedFirstLines().count(firstLine);
}

// A directory load from now on: the groups replies of its first and its last user take long,
// and every reply behind them waits; a request that passes the load's comes between them.
void CallingPolicyTest::slowGroupsReplies(int ms)
{
    for (const QString &uri : {Me, Olga})
        simulator->onCommand(QStringLiteral("^api user_data %1 attr groups$").arg(QRegularExpression::escape(uri)),
                             QStringLiteral("Группа"), ms);
}

// The console's conferences, their connected members and the dispatcher's own conferences are
// the server's.
void CallingPolicyTest::compareWithServer()
{
    settle(100);
    std::set<QString> serverOwn;
    for (const QString &conference : server->conferenceNames()) {
        QStringList listed;
        for (const EslSimConferences::Member &member : server->members(conference)) {
            listed << QString::number(member.id);
            if (member.presenceId == Me)
                serverOwn.insert(conference);
        }
        QStringList shown;
        for (const QJsonValue &row : rowsOf(conference)) {
            if (row.toObject().value(QStringLiteral("state")).toInt() == Connected)
                shown << row.toObject().value(QStringLiteral("memberId")).toString();
        }
        listed.sort();
        shown.sort();
        QCOMPARE(shown, listed);
    }
    QCOMPARE(g_conferenceListModel->dispatcherConferences, serverOwn);
}

void CallingPolicyTest::modeAndEvent_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<QStringList>("expected"); // {m1} {m2}: the dispatcher's member ids

    const QString callMe = QStringLiteral("call 1000@example.org to 0");
    const QString callIvan = QStringLiteral("call 2001@example.org to 0");
    const QString transferMe = QStringLiteral("api conference 'Sklad-1' transfer '0' {m1}");
    // The first kick's departure finds his second leg still connected and kicks it once more.
    const QStringList kickMe{QStringLiteral("api conference '0' kick {m1}"),
                             QStringLiteral("api conference '0' kick {m2}"),
                             QStringLiteral("api conference '0' kick {m2}")};
    const QStringList none;
    const char *modes[] = {"Manual", "Auto", "Permanent", "Forced"};

    const struct
    {
        const char *name;
        Scenario scenario;
        QStringList expected[4];
    } table[] = {
        {"subscriber enters the primary conference", SubscriberEnters, {none, {callMe}, none, none}},
        {"technician enters the primary conference", PrivilegedEnters, {none, none, none, none}},
        {"subscriber enters while the dispatcher is elsewhere",
         SubscriberEntersWhileElsewhere,
         {none, none, none, {transferMe}}},
        {"last subscriber leaves the dispatcher's two legs", LastSubscriberLeaves, {none, kickMe, none, none}},
        {"dispatcher leaves his last conference", DispatcherLeavesHisLast, {none, none, {callMe}, {callMe}}},
        {"dispatcher leaves while not registered", DispatcherLeavesUnregistered, {none, none, none, none}},
        {"dispatcher's own registration", DispatcherRegisters, {none, none, {callMe}, {callMe}}},
        {"subscriber enters within 10 s of his accepted call",
         CallUnderWay,
         {{callIvan}, {callIvan}, {callIvan}, {callIvan}}},
    };
    for (const auto &row : table) {
        for (int mode = 0; mode < 4; ++mode)
            QTest::addRow("%s: %s", modes[mode], row.name) << mode << row.scenario << row.expected[mode];
    }
}

void CallingPolicyTest::modeAndEvent()
{
    QFETCH(int, mode);
    QFETCH(Scenario, scenario);
    QFETCH(QStringList, expected);
    g_config.SwitchToConference = mode;
    start(scenario != DispatcherRegisters && scenario != DispatcherLeavesUnregistered);
    if (QTest::currentTestFailed())
        return;

    int m1 = 0;
    int m2 = 0;
    int subscriber = 0;
    switch (scenario) {
    case SubscriberEntersWhileElsewhere:
    case DispatcherLeavesHisLast:
    case DispatcherLeavesUnregistered:
        m1 = server->enter(Sklad, Me);
        break;
    case LastSubscriberLeaves:
        m1 = server->enter(Primary, Me);
        m2 = server->enter(Primary, Me);
        subscriber = server->enter(Primary, Ivan);
        break;
    default:
        break;
    }
    settle(100);
    simulator->clearReceived();

    switch (scenario) {
    case SubscriberEnters:
    case SubscriberEntersWhileElsewhere:
        server->enter(Primary, Ivan);
        break;
    case PrivilegedEnters:
        server->enter(Primary, Tech);
        break;
    case LastSubscriberLeaves:
        QVERIFY(server->leave(Primary, subscriber));
        break;
    case DispatcherLeavesHisLast:
    case DispatcherLeavesUnregistered:
        QVERIFY(server->leave(Sklad, m1));
        break;
    case DispatcherRegisters:
        simulator->pushEvent(EslSimulator::makeCustom(QStringLiteral("sofia::register"),
                                                      {{QStringLiteral("profile-name"), QStringLiteral("internal")},
                                                       {QStringLiteral("from-user"), QStringLiteral("1000")},
                                                       {QStringLiteral("from-host"), Domain},
                                                       {QStringLiteral("status"), QStringLiteral("Registered(UDP)")},
                                                       {QStringLiteral("expires"), QStringLiteral("3600")}}));
        break;
    case CallUnderWay:
        operations->calling()->callToConference(Primary, Ivan);
        break;
    }
    settle();

    QStringList wanted;
    for (QString line : expected)
        wanted << line.replace(QLatin1String("{m1}"), QString::number(m1))
                      .replace(QLatin1String("{m2}"), QString::number(m2));
    QCOMPARE(actions(), wanted);
    QVERIFY(!operations->ownLine().transferPending()); // a transfer that went through clears it when he arrives
}

void CallingPolicyTest::failedOwnCall_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("conference");
    QTest::addColumn<bool>("retried");

    QTest::newRow("Permanent retries") << int(XMLConfig::Permanent) << Primary << true;
    QTest::newRow("Forced retries") << int(XMLConfig::Forced) << Primary << true;
    QTest::newRow("Auto does not retry") << int(XMLConfig::Auto) << Primary << false;
    QTest::newRow("Permanent, another conference") << int(XMLConfig::Permanent) << Sklad << false;
}

void CallingPolicyTest::failedOwnCall()
{
    QFETCH(int, mode);
    QFETCH(QString, conference);
    QFETCH(bool, retried);
    g_config.SwitchToConference = mode;
    start(true);
    if (QTest::currentTestFailed())
        return;
    // Beside its ringing alarm leg his call fails only when its timeout runs out.
    g_config.CallTimeout = 1;
    server->setOutcome(Me, QStringLiteral("-ERR USER_NOT_REGISTERED\n"));
    // Outside Auto he starts in another conference, so that only the event below calls him.
    const QString elsewhere = QStringLiteral("Склад 3");
    const int mine = mode == XMLConfig::Auto ? 0 : server->enter(elsewhere, Me);
    settle(100);
    simulator->clearReceived();

    if (conference != Primary)
        operations->calling()->callToConference(conference, Me);
    else if (mode == XMLConfig::Auto)
        server->enter(Primary, Ivan);
    else
        QVERIFY(server->leave(elsewhere, mine));
    settle(3400);

    const QList<qint64> times = uuidRequestTimes();
    if (!retried) {
        QCOMPARE(times.size(), 1);
        return;
    }
    QVERIFY2(times.size() >= 2, qPrintable(simulator->receivedFirstLines().join(QLatin1Char('\n'))));
    const qint64 gap = times.at(1) - times.at(0);
    QVERIFY2(gap >= 1000 + 1000 && gap <= 2800, qPrintable(QString::number(gap)));
    QVERIFY(actions().first() == QStringLiteral("call 1000@example.org to 0"));
}

// Forced mode: while his transfer is on its way, his leaving the old conference calls nothing;
// a transfer the server refuses clears the flag once its failure has been told (the window's
// box closed), and the next departure calls.
void CallingPolicyTest::settledTransferClearsThePendingFlag()
{
    g_config.SwitchToConference = XMLConfig::Forced;
    start(true);
    if (QTest::currentTestFailed())
        return;
    simulator->onRaw(QStringLiteral(" transfer "),
                     "Content-Type: api/response\nContent-Length: 40\n\n-ERR No Member 9 in conference Sklad-1.\n");
    const int mine = server->enter(Sklad, Me);
    settle(100);
    simulator->clearReceived();

    int boxes = 0;
    bool pendingWhileTold = false;
    connect(operations->actions(), &ConferenceActions::transferFailed, this, [&] {
        ++boxes;
        pendingWhileTold = operations->ownLine().transferPending();
    });
    server->enter(Primary, Ivan);
    QTRY_COMPARE(boxes, 1);
    QVERIFY(pendingWhileTold);
    QVERIFY(!operations->ownLine().transferPending());
    QCOMPARE(actions(), (QStringList{QStringLiteral("api conference 'Sklad-1' transfer '0' %1").arg(mine)}));

    QVERIFY(server->leave(Sklad, mine));
    settle();
    QCOMPARE(actions().last(), QStringLiteral("call 1000@example.org to 0"));
}

// The server takes the transfer of his member, but the member never arrives (its call dropped on
// the way): the pending transfer lapses, and then his being in no conference calls him in.
void CallingPolicyTest::transferThatNeverArrivesLapses_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("dragged"); // his own drag out of the primary conference, else Forced's
    QTest::newRow("Forced moves him to the primary conference") << int(XMLConfig::Forced) << false;
    QTest::newRow("Permanent, he drags himself to another conference") << int(XMLConfig::Permanent) << true;
}

void CallingPolicyTest::transferThatNeverArrivesLapses()
{
    QFETCH(int, mode);
    QFETCH(bool, dragged);
    g_config.SwitchToConference = mode;
    start(true);
    if (QTest::currentTestFailed())
        return;
    auto *lapse = operations->findChild<QTimer *>(QStringLiteral("ownTransferLapse"));
    QVERIFY(lapse);
    QCOMPARE(lapse->interval(), OwnLineState::transferLapseMs);
    lapse->setInterval(1500);
    // Taken, and nothing moved.
    simulator->onRaw(QStringLiteral(" transfer "),
                     "Content-Type: api/response\nContent-Length: 39\n\n+OK Member '100' sent to conference 0.\n");
    const QString from = dragged ? Primary : Sklad;
    const int mine = server->enter(from, Me);
    settle(100);
    simulator->clearReceived();

    if (dragged)
        dragOwnMember(from, Sklad);
    else
        server->enter(Primary, Ivan);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(operations->ownLine().transferPending());
    QVERIFY(server->leave(from, mine));
    settle(300);
    QCOMPARE(actions().size(), 1); // the transfer alone: nothing while it is on its way

    QTRY_VERIFY_WITH_TIMEOUT(!operations->ownLine().transferPending(), 5000);
    QTRY_COMPARE(actions().last(), QStringLiteral("call 1000@example.org to 0"));
}

void CallingPolicyTest::refusedOwnCall_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("retried");
    QTest::newRow("Permanent retries") << int(XMLConfig::Permanent) << true;
    QTest::newRow("Forced retries") << int(XMLConfig::Forced) << true;
    QTest::newRow("Auto does not retry") << int(XMLConfig::Auto) << false;
}

// His own call that no command may carry is a failed call: a line in the program log (one,
// however often it is retried), and the retry of a failed call.
void CallingPolicyTest::refusedOwnCall()
{
    QFETCH(int, mode);
    QFETCH(bool, retried);
    g_config.SwitchToConference = mode;
    g_config.PrimaryConferenceId = Unquotable;
    start(true);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(g_conferenceListModel->conferenceRow(Unquotable), 0);
    QPlainTextEdit programLog;
    g_mainLog.view = &programLog;
    g_refusedCalls = 0;
    g_previousHandler = qInstallMessageHandler(countRefusedCalls);
    simulator->clearReceived();

    if (mode == XMLConfig::Auto)
        server->enter(Unquotable, Ivan);
    else
        emit operations->settings()->applied(); // the end of a Save, as he is in no conference
    settle(2600);
    qInstallMessageHandler(g_previousHandler);
    g_mainLog.view = nullptr;

    QCOMPARE(programLog.toPlainText().count(ConferenceCalling::refusalText(Unquotable, Me)), 1);
    if (retried)
        QVERIFY2(g_refusedCalls >= 3, qPrintable(QString::number(g_refusedCalls)));
    else
        QCOMPARE(g_refusedCalls, 1);
    QVERIFY(uuidRequestTimes().isEmpty());
}

void CallingPolicyTest::registeredBeforeSignIn_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<int>("built");
    QTest::addColumn<int>("calls");

    const int first = int(Built::BeforeSignIn);
    const int late = int(Built::AfterLoad);
    QTest::newRow("Manual") << int(XMLConfig::Manual) << true << first << 0;
    QTest::newRow("Auto") << int(XMLConfig::Auto) << true << first << 0;
    QTest::newRow("Permanent") << int(XMLConfig::Permanent) << true << first << 1;
    QTest::newRow("Forced") << int(XMLConfig::Forced) << true << first << 1;
    // Unregistered at the load: his registration event calls him in, as before.
    QTest::newRow("Permanent, registering after the load") << int(XMLConfig::Permanent) << false << first << 1;
    QTest::newRow("Forced, registering after the load") << int(XMLConfig::Forced) << false << first << 1;
    // Built after the load has ended: what the load found is read when they are built.
    QTest::newRow("Manual, built after the load") << int(XMLConfig::Manual) << true << late << 0;
    QTest::newRow("Permanent, built after the load") << int(XMLConfig::Permanent) << true << late << 1;
    QTest::newRow("Forced, built after the load") << int(XMLConfig::Forced) << true << late << 1;
    QTest::newRow("Permanent, built after the load, registering later")
        << int(XMLConfig::Permanent) << false << late << 1;
}

// The console's own agent registers before the directory is asked for: the load shows him
// registered and the registration event that follows changes nothing. The policy runs on the
// load, once, or when the operations are built if the load had ended before.
void CallingPolicyTest::registeredBeforeSignIn()
{
    QFETCH(int, mode);
    QFETCH(bool, registered);
    QFETCH(int, built);
    QFETCH(int, calls);
    g_config.SwitchToConference = mode;
    start(registered, Built(built));
    if (QTest::currentTestFailed())
        return;
    simulator->pushEvent(EslSimulator::makeCustom(QStringLiteral("sofia::register"),
                                                  {{QStringLiteral("profile-name"), QStringLiteral("internal")},
                                                   {QStringLiteral("from-user"), QStringLiteral("1000")},
                                                   {QStringLiteral("from-host"), Domain},
                                                   {QStringLiteral("status"), QStringLiteral("Registered(UDP)")},
                                                   {QStringLiteral("expires"), QStringLiteral("3600")}}));
    settle();

    const QString callMe = QStringLiteral("call 1000@example.org to 0");
    QStringList wanted;
    for (int i = 0; i < calls; ++i)
        wanted << callMe;
    const QStringList done = actions();
    QCOMPARE(done, wanted);
    QCOMPARE(uuidRequestTimes().size(), done.size());
    if (!done.isEmpty())
        QVERIFY(g_conferenceListModel->dispatcherConferences.count(Primary) > 0);
}

void CallingPolicyTest::autoWaitsForTheEntrantsRole_data()
{
    QTest::addColumn<QString>("entrant");
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("leavesAgain");
    QTest::addColumn<QStringList>("expected");

    const QStringList callMe{QStringLiteral("call 1000@example.org to 0")};
    QTest::newRow("technician") << Tech << "technician" << false << QStringList();
    QTest::newRow("subscriber") << Ivan << "default" << false << callMe;
    QTest::newRow("subscriber who leaves before the role comes") << Ivan << "default" << true << QStringList();
}

// Auto mode while the directory is loading: the conference list goes ahead of the load, so a
// member may enter before his role has come. Whether the dispatcher joins is decided when it
// has.
void CallingPolicyTest::autoWaitsForTheEntrantsRole()
{
    QFETCH(QString, entrant);
    QFETCH(QString, role);
    QFETCH(bool, leavesAgain);
    QFETCH(QStringList, expected);
    g_config.SwitchToConference = XMLConfig::Auto;
    const int roleDelayMs = 1500;
    beforeSignIn = [&] {
        simulator->onCommand(QStringLiteral("^api user_data %1 attr role$").arg(QRegularExpression::escape(entrant)),
                             role, roleDelayMs);
    };
    leaveLoading = true;
    start(true, Built::BeforeSignIn);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(g_userListModel->isLoading());
    simulator->clearReceived();

    const int member = server->enter(Primary, entrant);
    QTest::qWait(RingMs + 300); // a barrier would wait for the whole load
    QVERIFY2(g_userListModel->isLoading(), "the load ended before the case could look");
    QCOMPARE(actions(), QStringList());
    if (leavesAgain)
        QVERIFY(server->leave(Primary, member));
    QTRY_VERIFY_WITH_TIMEOUT(!g_userListModel->isLoading(), roleDelayMs * 3);
    settle();
    QCOMPARE(actions(), expected);
}

void CallingPolicyTest::autoAsksForTheEntrantsRoleAlone_data()
{
    QTest::addColumn<QString>("entrant");
    QTest::addColumn<bool>("called");
    QTest::newRow("subscriber") << Ivan << true;
    QTest::newRow("technician") << Tech << false;
}

// Auto mode, a long directory load: the entrant's role is asked for ahead of the load's
// requests, and the dispatcher is called in on that answer, while the load still runs.
void CallingPolicyTest::autoAsksForTheEntrantsRoleAlone()
{
    QFETCH(QString, entrant);
    QFETCH(bool, called);
    g_config.SwitchToConference = XMLConfig::Auto;
    const int slowReplyMs = 1500;
    beforeSignIn = [&] {
        // The load's requests of the first and the last user take long; the entrant's come between.
        for (const QString &uri : {Me, Olga})
            simulator->onCommand(QStringLiteral("^api user_data %1 attr groups$").arg(QRegularExpression::escape(uri)),
                                 QStringLiteral("Группа"), slowReplyMs);
    };
    leaveLoading = true;
    start(true, Built::BeforeSignIn);
    if (QTest::currentTestFailed())
        return;
    simulator->clearReceived();

    server->enter(Primary, entrant);
    const QString roleRequest = QStringLiteral("api user_data %1 attr role").arg(entrant);
    QTRY_VERIFY_WITH_TIMEOUT(countReceived(roleRequest) >= 1, slowReplyMs * 2);
    QTest::qWait(RingMs + 300);
    QVERIFY2(g_userListModel->isLoading(), "the load ended before the case could look");
    const QStringList callMe{QStringLiteral("call 1000@example.org to 0")};
    QCOMPARE(actions(), called ? callMe : QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(!g_userListModel->isLoading(), slowReplyMs * 4);
    settle();
    QCOMPARE(actions(), called ? callMe : QStringList());
    // One request of the policy's, one of the load's.
    QCOMPARE(countReceived(roleRequest), 2);
}

void CallingPolicyTest::signInFindsHimInAConference_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("conference");
    QTest::addColumn<QStringList>("expected"); // {m} his member id

    const QString transferMe = QStringLiteral("api conference 'Sklad-1' transfer '0' {m}");
    for (int mode : {int(XMLConfig::Auto), int(XMLConfig::Permanent), int(XMLConfig::Forced)}) {
        const char *name = mode == XMLConfig::Auto ? "Auto" : mode == XMLConfig::Permanent ? "Permanent" : "Forced";
        QTest::addRow("%s, in the primary conference", name) << mode << Primary << QStringList();
        QTest::addRow("%s, in another conference", name)
            << mode << Sklad << (mode == XMLConfig::Forced ? QStringList{transferMe} : QStringList());
    }
}

// His phone is in a conference when the console signs in, registered before the load: no
// decision is made before the conference list tells where he is. Then a subscriber enters
// the primary conference.
void CallingPolicyTest::signInFindsHimInAConference()
{
    QFETCH(int, mode);
    QFETCH(QString, conference);
    QFETCH(QStringList, expected);
    g_config.SwitchToConference = mode;
    const int mine = 60;
    beforeSignIn = [&] {
        server->seedMember(conference, mine, Me);
        server->installList();
    };
    start(true, Built::BeforeSignIn);
    if (QTest::currentTestFailed())
        return;
    settle();
    QCOMPARE(actions(), QStringList());
    QCOMPARE(g_conferenceListModel->dispatcherConferences, (std::set<QString>{conference}));

    server->enter(Primary, Ivan);
    settle();
    QStringList wanted;
    for (QString line : expected)
        wanted << line.replace(QLatin1String("{m}"), QString::number(mine));
    QCOMPARE(actions(), wanted);
}

void CallingPolicyTest::ownMemberDraggedToAnotherConference_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("Manual") << int(XMLConfig::Manual);
    QTest::newRow("Auto") << int(XMLConfig::Auto);
    QTest::newRow("Permanent") << int(XMLConfig::Permanent);
    QTest::newRow("Forced") << int(XMLConfig::Forced);
}

// He drags his own member out of the primary conference: the server's del-member comes before
// its add-member in the other conference, and in that gap no mode calls him back.
void CallingPolicyTest::ownMemberDraggedToAnotherConference()
{
    QFETCH(int, mode);
    g_config.SwitchToConference = mode;
    start(true);
    if (QTest::currentTestFailed())
        return;
    const int mine = server->enter(Primary, Me);
    settle(100);
    simulator->clearReceived();

    dragOwnMember(Primary, Sklad);
    if (QTest::currentTestFailed())
        return;
    settle();

    QCOMPARE(actions(), QStringList{QStringLiteral("api conference '0' transfer 'Sklad-1' %1").arg(mine)});
    QCOMPARE(g_conferenceListModel->dispatcherConferences, (std::set<QString>{Sklad}));
    QVERIFY(!operations->ownLine().transferPending());
}

// Auto mode: the dispatcher and a technician alone in the primary conference. A reloadxml
// brings the conference list before the roles; once the roles are in, the conference has not
// had a subscriber, so the technician leaving does not kick the dispatcher.
void CallingPolicyTest::reloadWithOnlyPrivilegedMembers()
{
    g_config.SwitchToConference = XMLConfig::Auto;
    start(true);
    if (QTest::currentTestFailed())
        return;
    server->installList();
    server->enter(Primary, Me);
    const int technician = server->enter(Primary, Tech);
    settle(100);
    const QModelIndex primary = g_conferenceListModel->index(g_conferenceListModel->conferenceRow(Primary), 0);
    QVERIFY(!primary.data(ConferenceListModel::HadUsersRole).toBool());

    QSignalSpy loaded(g_userListModel, &UserListModel::userListLoaded);
    simulator->pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
    QTRY_VERIFY(loaded.count() == 1);
    settle(100);
    QVERIFY(!primary.data(ConferenceListModel::HadUsersRole).toBool());
    simulator->clearReceived();

    QVERIFY(server->leave(Primary, technician));
    settle();
    QCOMPARE(actions(), QStringList());
}

void CallingPolicyTest::autoDecidesADepartureDuringALoad_data()
{
    QTest::addColumn<QStringList>("others"); // with him in the primary conference
    QTest::addColumn<QString>("leaver");
    QTest::addColumn<bool>("kicked");
    QTest::newRow("the subscriber leaves him with a technician") << QStringList{Tech, Ivan} << Ivan << true;
    QTest::newRow("the technician leaves, no subscriber has been there") << QStringList{Tech} << Tech << false;
}

// Auto mode: a reloadxml starts a long directory load, and while the roles are read again a
// member leaves the primary conference. The decision is made on the roles as the server gives
// them, asked for ahead of the load, before the load ends; nothing is decided on a guess.
void CallingPolicyTest::autoDecidesADepartureDuringALoad()
{
    QFETCH(QStringList, others);
    QFETCH(QString, leaver);
    QFETCH(bool, kicked);
    g_config.SwitchToConference = XMLConfig::Auto;
    start(true);
    if (QTest::currentTestFailed())
        return;
    server->installList();
    const int mine = server->enter(Primary, Me);
    QHash<QString, int> members;
    for (const QString &uri : others)
        members.insert(uri, server->enter(Primary, uri));
    settle(100);
    const int slowReplyMs = 1500;
    slowGroupsReplies(slowReplyMs);
    simulator->clearReceived();

    QSignalSpy merged(g_conferenceListModel, &ConferenceListModel::conferenceListMerged);
    QSignalSpy loaded(g_userListModel, &UserListModel::userListLoaded);
    simulator->pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
    QTRY_VERIFY_WITH_TIMEOUT(merged.count() >= 1, slowReplyMs);
    QVERIFY2(!g_userListModel->isRoleKnown(Tech), "the roles came before the case could look");
    QVERIFY(server->leave(Primary, members.value(leaver)));

    const QStringList kick{QStringLiteral("api conference '0' kick %1").arg(mine)};
    if (kicked) {
        QTRY_VERIFY_WITH_TIMEOUT(actions() == kick, slowReplyMs * 2);
        QVERIFY2(g_userListModel->isLoading(), "decided only when the load ended");
    }
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() == 1, slowReplyMs * 4);
    settle();
    QCOMPARE(actions(), kicked ? kick : QStringList());
    compareWithServer();
}

// Auto mode, a long directory load: a public-network caller entering the primary conference
// needs no role and is not privileged; the dispatcher is called in at once.
void CallingPolicyTest::autoCallsInForANumberDuringALoad()
{
    g_config.SwitchToConference = XMLConfig::Auto;
    g_config.TelephoneGateway = QStringLiteral("pstn");
    fillerUsers = 4000;
    leaveLoading = true;
    start(true, Built::BeforeSignIn);
    if (QTest::currentTestFailed())
        return;
    simulator->clearReceived();

    QElapsedTimer entered;
    entered.start();
    server->enter(Primary, QStringLiteral("pstn:89001234567"));
    const QStringList callMe{QStringLiteral("call 1000@example.org to 0")};
    QTRY_VERIFY_WITH_TIMEOUT(actions() == callMe, 30000);
    const qint64 decidedMs = entered.elapsed();
    QVERIFY2(g_userListModel->isLoading(),
             qPrintable(QStringLiteral("called in after the load, %1 ms").arg(decidedMs)));
    for (const QString &line : simulator->receivedFirstLines())
        QVERIFY2(!line.contains(QLatin1String("89001234567 attr")), qPrintable(line));
    QTRY_VERIFY_WITH_TIMEOUT(!g_userListModel->isLoading(), 60000);
    qDebug() << "called in" << decidedMs << "ms after the entry, the load ended" << entered.elapsed() << "ms after it";
    settle();
    QCOMPARE(actions(), callMe);
    compareWithServer();
}

// Permanent mode: his own call made while the link is down fails at once, without a word from
// the server.
// Every failed own call is retried a second later, the link down or not; once it is back,
// the one call then made brings the dispatcher into the primary conference.
void CallingPolicyTest::ownCallIsRetriedUntilTheLinkIsBack()
{
    g_config.SwitchToConference = XMLConfig::Permanent;
    start(true);
    if (QTest::currentTestFailed())
        return;
    const QString elsewhere = QStringLiteral("Склад 3");
    const int mine = server->enter(elsewhere, Me);
    settle(100);
    ESL2TestHook::setIntervals(g_esl, 5000, 2500, 0);
    const auto restore = qScopeGuard([] { ESL2TestHook::setIntervals(g_esl, 5000, 10000, 500); });
    QSignalSpy failures(g_conferenceListModel, &ConferenceListModel::dispatcherCallError);
    QSignalSpy signedIn(g_esl, &ESL2::connected);

    const quint16 port = simulator->port();
    server->leave(elsewhere, mine);
    simulator->stopListening();
    simulator->disconnectClients(EslSimulator::CloseWithFin);
    QTRY_VERIFY_WITH_TIMEOUT(failures.count() >= 2, 4000);

    simulator->clearReceived();
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.26.3")), port));
    QTRY_VERIFY_WITH_TIMEOUT(signedIn.count() == 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(g_conferenceListModel->dispatcherConferences.count(Primary) > 0, 5000);
    QCOMPARE(actions(), QStringList{QStringLiteral("call 1000@example.org to 0")});
}

QTEST_MAIN(CallingPolicyTest)
#include "tst_calling_policy.moc"
