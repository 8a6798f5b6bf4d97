// The primary-conference policy as a table of mode × event → requests, without a server: the
// login's operations object over the real models, fed with the server's events, and a link
// that records what would be sent and answers as the test says.

#include <QtTest>

#include "app/Globals.h"
#include "app/process/ProcessObjects.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/PrimaryConferencePolicy.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "tests/fixtures/recordingrequests/RecordingRequests.h"

using namespace ConferenceTestSupport;

namespace {

// The expected texts in modeAndEvent_data() spell these ids out as 0 and 3100, so a change here
// must be made there too.
const QString Primary = QStringLiteral("0");
const QString Other = QStringLiteral("3100");
const QString Uuid = QStringLiteral("5d6c4b3a-2f1e-4d0c-9b8a-7f6e5d4c3b2a");

// A call shows as "call <whom> to <conference>" (its create_uuid request), anything else as
// its first line.
QString callLabel(const QString &command, const QVariant &context)
{
    // Only the first step of a call carries this prefix. A later command of the same call fails
    // the test even with the same context, gets an empty label and is recorded by its first line.
    if (!context.canConvert<ConferenceCalling::CallContext>() || !command.startsWith(QLatin1String("api create_uuid")))
        return QString();
    const auto call = context.value<ConferenceCalling::CallContext>();
    return QStringLiteral("call %1 to %2").arg(call.target, call.conference);
}

// Each value has its own branch in modeAndEvent() and one row in the table of modeAndEvent_data();
// a new event needs both.
enum Event {
    SubscriberEnters,
    SubscriberEntersWhileElsewhere,
    DispatcherLeavesHisLast,
    DispatcherRegisters,
    OwnCallFails,
    SubscriberEntersWhileACallIsUnderWay
};

} // namespace

// The metatype lets a data row carry the event in its own column and QFETCH read it back with its
// type.
Q_DECLARE_METATYPE(Event)

class PolicyTableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void modeAndEvent_data();
    void modeAndEvent();

private:
    // Feeds one membership change straight into the conference list model, as if the server had
    // reported it.
    void member(const QString &action, const QString &conference, const QString &memberId, const QString &uri);

    SampleDirectory directory{Domain};
    RecordingRequests link{callLabel};
    ConsoleOperations *operations = nullptr;
    std::unique_ptr<OperationsFixture> fixture;
};

void PolicyTableTest::initTestCase()
{
    qRegisterMetaType<Event>();
    g_myURI = Me;
    // These settings hold for the whole run; the one that varies by row, SwitchToConference, is
    // set in modeAndEvent().
    g_config.PrimaryConferenceId = Primary;
    g_config.PrimaryConferenceDisplayName.clear();
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
}

// The models as a sign-in leaves them: the directory loaded (the dispatcher registered), the
// two conferences of the server. Their own requests go to an unconnected link.
void PolicyTableTest::init()
{
    // A fresh recorder for each row, so nothing recorded in the row before can reach the
    // comparison.
    link = RecordingRequests(callLabel);
    g_esl = new ESL2;
    g_userListModel = new UserListModel(QStringLiteral("root"));
    g_conferenceListModel = new ConferenceListModel;
    // The slot is called by name and runs before invokeMethod() returns. A renamed slot or a
    // changed argument type makes the call return false, which fails the row here instead of
    // leaving an empty model.
    QVERIFY(QMetaObject::invokeMethod(g_userListModel, "userListReceived", Qt::DirectConnection,
                                      Q_ARG(QString, directory.listUsersReply()), Q_ARG(QVariant, QVariant())));
    QVERIFY(QMetaObject::invokeMethod(g_conferenceListModel, "conferenceListReceived", Qt::DirectConnection,
                                      Q_ARG(QString, directory.conferenceListReply()), Q_ARG(QVariant, QVariant())));
    QVERIFY(g_conferenceListModel->conferenceRow(Other) >= 0);

    // The operations are built only after the models are filled, so signals raised while loading
    // find no operations object connected and cause no request on the recorder.
    fixture = std::make_unique<OperationsFixture>();
    ConsoleOperations::Links links;
    links.requests = &link;
    operations = new ConsoleOperations(fixture->links(links), g_config, Me, [] { return Primary; });
}

void PolicyTableTest::cleanup()
{
    // The operations were built on links from the fixture, so they go first, then the fixture, and
    // the process objects last.
    delete operations;
    operations = nullptr;
    fixture.reset();
    deleteProcessObjects();
}

void PolicyTableTest::member(const QString &action, const QString &conference, const QString &memberId,
                             const QString &uri)
{
    // Any action other than add-member is taken as a removal. Member 50, for example, joins with
    // the channel UUID uuid-50.
    const Headers headers = action == QLatin1String("add-member")
        ? addMember(conference, memberId, uri, QStringLiteral("uuid-") + memberId)
        : delMember(conference, memberId, uri);
    g_conferenceListModel->conferenceEvent(maintenanceEvent(headers));
}

void PolicyTableTest::modeAndEvent_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Event>("event");
    QTest::addColumn<QStringList>("sent");

    const QString subscriber = QStringLiteral("1003@") + Domain;
    const QString callMe = QStringLiteral("call %1 to 0").arg(Me);
    const QString callSubscriber = QStringLiteral("call %1 to 0").arg(subscriber);
    // The 50 is the member id that modeAndEvent() gives the dispatcher in conference 3100.
    const QString transferMe = QStringLiteral("api conference '3100' transfer '0' 50");
    const QStringList none;
    // The position is the mode number written to SwitchToConference: 0 is Manual, 3 is Forced.
    const char *modes[] = {"Manual", "Auto", "Permanent", "Forced"};

    const struct
    {
        const char *name;
        Event event;
        // Indexed by mode. For the dispatcher leaving his last conference, places 2 and 3 hold the
        // call, so Permanent and Forced ring him back while Manual and Auto send nothing.
        QStringList sent[4];
    } table[] = {
        {"subscriber enters the primary conference", SubscriberEnters, {none, {callMe}, none, none}},
        {"subscriber enters while the dispatcher is elsewhere",
         SubscriberEntersWhileElsewhere,
         {none, none, none, {transferMe}}},
        {"dispatcher leaves his last conference", DispatcherLeavesHisLast, {none, none, {callMe}, {callMe}}},
        {"dispatcher's own registration", DispatcherRegisters, {none, none, {callMe}, {callMe}}},
        {"his own call fails", OwnCallFails, {none, none, {callMe}, {callMe}}},
        {"subscriber enters while a call is under way",
         SubscriberEntersWhileACallIsUnderWay,
         {{callSubscriber}, {callSubscriber}, {callSubscriber}, {callSubscriber}}},
    };
    // Six events by four modes give 24 rows, each run between its own init() and cleanup().
    for (const auto &row : table) {
        for (int mode = 0; mode < 4; ++mode)
            QTest::addRow("%s: %s", modes[mode], row.name) << mode << row.event << row.sent[mode];
    }
}

void PolicyTableTest::modeAndEvent()
{
    QFETCH(int, mode);
    QFETCH(Event, event);
    QFETCH(QStringList, sent);
    // The operations already exist at this point, so the rows hold only while the policy reads the
    // mode when an event arrives, not when it is constructed.
    g_config.SwitchToConference = mode;
    const QString subscriber = QStringLiteral("1003@") + Domain;

    // Where he is before the event.
    if (event == SubscriberEntersWhileElsewhere || event == DispatcherLeavesHisLast)
        member(QStringLiteral("add-member"), Other, QStringLiteral("50"), Me);
    // Whatever his entry into 3100 caused is dropped, so the comparison sees only the reaction to
    // the event itself.
    link.sent.clear();

    switch (event) {
    case SubscriberEnters:
    case SubscriberEntersWhileElsewhere:
        member(QStringLiteral("add-member"), Primary, QStringLiteral("51"), subscriber);
        break;
    case DispatcherLeavesHisLast:
        member(QStringLiteral("del-member"), Other, QStringLiteral("50"), Me);
        break;
    case DispatcherRegisters:
        emit g_userListModel->dispatcherRegistered();
        break;
    case OwnCallFails:
        // The server's failure of a call of his into the primary conference: retried after 1 s.
        operations->policy()->dispatcherCallError(Primary, QStringLiteral("-ERR USER_BUSY"));
        // The wait runs the event loop, which the retry timer needs, and leaves 300 ms to spare
        // after the one second.
        QTest::qWait(1300);
        break;
    case SubscriberEntersWhileACallIsUnderWay:
        // A call into the primary conference accepted by the server keeps the policy still.
        operations->calling()->callToConference(Primary, subscriber);
        // The first answer gives the call its UUID, the second accepts the originate that follows.
        // Only after both is the call expected to count as under way.
        QVERIFY(link.answer(Uuid));
        QVERIFY(link.answer(QStringLiteral("+OK Job-UUID: 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")));
        QVERIFY(operations->ownLine().primaryCallUnderWay());
        // Keeps the label of the subscriber's call and drops the follow-up command. A request the
        // policy made on the next event would be appended and fail the comparison.
        link.sent = link.sent.mid(0, 1);
        member(QStringLiteral("add-member"), Primary, QStringLiteral("51"), subscriber);
        break;
    }
    QCOMPARE(link.sent, sent);
}

QTEST_MAIN(PolicyTableTest)
#include "tst_policy_table.moc"
