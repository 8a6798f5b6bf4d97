// The calling chain on the wire: what the login's operations send to the Event Socket simulator
// for each kind of call (create_uuid, the background originate, the placeholder event), byte
// for byte, with its failure forms, hostile names, two calls at once, recalls, a second
// console that sees the pending call, a cancel pressed before the call has its UUID and a
// calling row that nothing from the server ends.

#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "app/Logger.h"
#include "mainwindow/operations/ConferenceActions.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/OriginateJob.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "tests/fixtures/peerconsole/PeerConsole.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "views/ConferenceParticipantsView.h"

using namespace ConferenceTestSupport;

namespace {

// One create_uuid is expected per call, yet the originate carries two UUIDs. The alarm leg's is
// the call's own with the first digit of the fourth group changed, 9b8a to 1b8a here. The expected
// originate texts and the uuid_exists checks both count on this pair, so change the two constants
// together.
const QString Uuid = QStringLiteral("5d6c4b3a-2f1e-4d0c-9b8a-7f6e5d4c3b2a");
const QString AlarmUuid = QStringLiteral("5d6c4b3a-2f1e-4d0c-1b8a-7f6e5d4c3b2a"); // its alarm leg
const QString Job = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
// Well formed, but absent from the directory that init() serves, so a call to it has no display
// name to show.
const QString NotListed = QStringLiteral("2999@example.org");

// A command reply has no body: the blank line after Reply-Text ends it, so the text passed in must
// hold no line break of its own.
QByteArray commandReply(const QByteArray &replyText)
{
    return "Content-Type: command/reply\nReply-Text: " + replyText + "\n\n";
}

// The length is taken from the QByteArray, so it counts bytes and not characters, and a closing
// line break in the body counts too: "-ERR no uuid\n" gives 13.
QByteArray apiResponse(const QByteArray &body)
{
    return "Content-Type: api/response\nContent-Length: " + QByteArray::number(body.size()) + "\n\n" + body;
}

// The texts are joined with + and not with arg(), because a failure reason may itself hold %3 and
// must come through unchanged. Header order matters, as the tests compare the whole block. In the
// failure form callUuid or jobUuid carries the error text, and an empty jobUuid still leaves its
// header line, ending in a blank after the colon.
QByteArray placeholderBlock(const QString &conference, const QString &presenceId, const QString &callUuid,
                            const QString &jobUuid)
{
    return (QStringLiteral("sendevent\nEvent-Name: CUSTOM\nEvent-Subclass: conference::maintenance\n"
                           "Conference-Name: ")
            + conference + QStringLiteral("\nAction: add-member\nChannel-Presence-ID: ") + presenceId
            + QStringLiteral("\nMember-ID: virtual\nMember-Type: member\nChannel-Call-UUID: ") + callUuid
            + QStringLiteral("\nMember-Job-UUID: ") + jobUuid + QStringLiteral("\n\n"))
        .toUtf8();
}

// Where the dispatcher cancels a calling row.
enum CancelFrom { RemoveBox, EndButton };

// What the server does with a call that its row waits for.
enum ServerLeaves { NoJobResult, AnsweredButDropped, MemberJoins };

// Picks the three kinds of block that make up a call. Other traffic, such as api uuid_exists or
// api uuid_kill, is left out, so a test can compare exact lists and counts; a new kind of call
// request has to be added here or the tests will not see it.
bool isCallBlock(const QString &firstLine)
{
    return firstLine.startsWith(QLatin1String("api create_uuid")) || firstLine.startsWith(QLatin1String("bgapi "))
        || firstLine.startsWith(QLatin1String("sendevent"));
}

} // namespace

// QtTest carries the enum columns of the _data functions in QVariant, which needs these
// declarations. The macro specialises a Qt template, so it has to stand outside the anonymous
// namespace even though the enums live inside it.
Q_DECLARE_METATYPE(CancelFrom)
Q_DECLARE_METATYPE(ServerLeaves)

class CallingWireTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void callGoesOutAsThreeBlocks_data();
    void callGoesOutAsThreeBlocks();
    void refusedRequestsSendTheFailureForm_data();
    void refusedRequestsSendTheFailureForm();
    void hostileNamesSendNothing_data();
    void hostileNamesSendNothing();
    void shownNamesAreSentSafely_data();
    void shownNamesAreSentSafely();
    void twoUsersDroppedAtOnce();
    void secondConsoleSeesThePendingCall();
    void userAlreadyCallingIsNotCalledAgain();
    void pendingCallShowsItsRowAtOnce_data();
    void pendingCallShowsItsRowAtOnce();
    void recallCallsEachUserOnce();
    void recallDialsAPublicNetworkNumber_data();
    void recallDialsAPublicNetworkNumber();
    void setWithoutSelectedConferenceIsTold();
    void dialledNumberGoesToTheSelectedConference();
    void cancelBeforeTheUuidIsKnown_data();
    void cancelBeforeTheUuidIsKnown();
    void cancelOnceTheUuidIsKnown();
    void callingRowEndsAfterTheCallTimeout_data();
    void callingRowEndsAfterTheCallTimeout();
    void anotherConsolesCallEndsWhenTheServerHasNoLeg_data();
    void anotherConsolesCallEndsWhenTheServerHasNoLeg();

private:
    QList<QByteArray> callBlocks() const;
    void answerWithFixedIds();

    // The simulator, console and operations are built anew by init() for each data row and deleted
    // by cleanup(), so neither rules nor model rows pass from one row to the next.
    EslSimulator *simulator = nullptr;
    TestConsole *console = nullptr;
    ConsoleOperations *operations = nullptr;
    std::unique_ptr<OperationsFixture> fixture;
    // The operations read this through a lambda each time they ask for the selected conference, so
    // a test may change or clear it after init() has built them.
    QString selected;
    // Passed after the last expected block and before a test judges what was sent, above all where
    // it claims that nothing more went out. It is the one helper that init() does not build anew.
    ReplyBarrier barrier;
};

// These settings hold for the whole run. CallTimeout 45 and AlarmDelay 20 appear in the expected
// originates as originate_timeout=45 and leg_delay_start=20, and the primary ID "0" is the name of
// one of the served conferences. A test that changes a setting which init() does not put back
// would affect the tests after it.
void CallingWireTest::initTestCase()
{
    qRegisterMetaType<CancelFrom>();
    qRegisterMetaType<ServerLeaves>();
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
    g_config.CallTimeout = 45;
    g_config.AlarmDelay = 20;
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
}

// The order matters: the simulator must listen and have its directory and conference list ready
// before the console signs in, because the sign-in loads both into the models that the tests then
// use. The three settings at the top are put back here because single tests change them.
void CallingWireTest::init()
{
    g_config.SRTPMode = 0;
    g_config.TelephoneGateway = QStringLiteral("pstn");
    g_config.CallTimeout = 45;
    selected = QStringLiteral("Sklad-1");
    simulator = new EslSimulator;
    // Port 0 lets the system pick a free port; whoever connects reads the real one back from the
    // simulator.
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.26.1")), 0));
    // Three of the display names hold characters that mean something inside an originate or a
    // format string: a quote, a closing brace and a percent mark with a digit. They are there for
    // shownNamesAreSentSafely, which calls these users.
    serveDirectory(*simulator, Domain,
                   {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {}},
                    {QStringLiteral("2001"), QStringLiteral("Иван Петров"), QStringLiteral("default"), {}},
                    {QStringLiteral("2003"), QStringLiteral("Ольга"), QString(), {}},
                    {QStringLiteral("2004"), QStringLiteral("O'Neil"), QString(), {}},
                    {QStringLiteral("2005"), QStringLiteral("Пост }"), QString(), {}},
                    {QStringLiteral("2006"), QStringLiteral("Пост %3"), QString(), {}}});
    // Each conference gets one guest with a member ID of its own, 1 to 6. No participant list
    // therefore starts empty, which is why the tests count rows from rowCount() and not from zero.
    QList<ListedConference> listed;
    int id = 1;
    for (const char *name : {"0", "Sklad-1", "Склад 2", "Room'A", "Room}B", "Room%3"})
        listed.append(
            {QString::fromUtf8(name), {{QString::number(id++), QStringLiteral("3001"), QStringLiteral("Гость")}}});
    serveConferenceList(*simulator, QSharedPointer<QString>::create(conferenceListXml(listed, Layout::FieldsFirst)));
    console = new TestConsole(Me);
    QVERIFY(signIn(*console, *simulator, barrier));
    // Six listed names show that the conference list has reached the model. Without this a call
    // could be turned down merely because its conference is not known yet.
    QCOMPARE(conferenceNames().size(), 6);
    fixture = std::make_unique<OperationsFixture>();
    // The lambda captures this, so the operations must not outlive the test object; cleanup()
    // deletes them well before that.
    operations = new ConsoleOperations(fixture->links(), g_config, Me, [this] { return selected; });
    // Drops the commands of the sign-in, so that what a test reads from received() begins with its
    // own calls.
    simulator->clearReceived();
}

// Tears down in the reverse order of init(). The operations were built on the fixture's links and
// go before the fixture; the console goes before the simulator it is connected to.
void CallingWireTest::cleanup()
{
    delete operations;
    operations = nullptr;
    fixture.reset();
    delete console;
    console = nullptr;
    delete simulator;
    simulator = nullptr;
}

// Returns whole blocks with their closing blank line, in the order in which received() lists them.
// The callers rely on that order when they take the first block as create_uuid and the last as the
// placeholder.
QList<QByteArray> CallingWireTest::callBlocks() const
{
    QList<QByteArray> blocks;
    for (const EslSimulator::ReceivedCommand &command : simulator->received()) {
        if (isCallBlock(command.firstLine()))
            blocks << command.bytes;
    }
    return blocks;
}

// onCommand takes just the answer's text, while onRaw takes the full reply with its headers, hence
// commandReply. Some tests call this first and then add another rule for create_uuid with the same
// pattern; they count on the later rule being the one that answers.
void CallingWireTest::answerWithFixedIds()
{
    simulator->onCommand(QStringLiteral("^api create_uuid"), Uuid);
    simulator->onRaw(QStringLiteral("^bgapi originate "), commandReply("+OK Job-UUID: " + Job.toLatin1()));
}

void CallingWireTest::callGoesOutAsThreeBlocks_data()
{
    QTest::addColumn<QString>("conference");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("pstn");
    QTest::addColumn<int>("srtpMode");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("originate");
    QTest::addColumn<QString>("presenceId");
    QTest::addColumn<bool>("primaryTimer");

    // The originate of a user call has two legs: the user's phone, and a loopback alarm leg that
    // starts after AlarmDelay. %1 stands in two places, the caller name and the conference dialled
    // at the end, and %5 in three: the hangup hook, the user leg and the alarm leg.
    const QString user =
        QStringLiteral("bgapi originate {originate_timeout=45,origination_caller_id_name='%1',rtp_secure_media=%2,"
                       "origination_caller_id_number='%3',origination_callee_id_name='%4'}[api_hangup_hook='originate "
                       "loopback/%5/answered 0',origination_uuid=")
        + Uuid + QStringLiteral("]user/%5,[leg_delay_start=20,origination_uuid=") + AlarmUuid
        + QStringLiteral("]loopback/%5/alarm '%1' XML conference\n\n");
    // Expected texts only: the names here hold no '%'.
    auto userCall = [&](const QString &conference, const QString &srtp, const QString &callerId, const QString &callee,
                        const QString &uri) {
        return QString(user)
            .replace(QLatin1String("%1"), conference)
            .replace(QLatin1String("%2"), srtp)
            .replace(QLatin1String("%3"), callerId)
            .replace(QLatin1String("%4"), callee)
            .replace(QLatin1String("%5"), uri);
    };
    // The plain case that the next rows vary. A Latin conference name serves as both caller name
    // and caller number, and the callee name comes from the directory, not from the URI.
    QTest::newRow("latin name, srtp 0") << "Sklad-1" << Ivan << false << 0 << "pstn"
                                        << userCall("Sklad-1", "forbidden", "Sklad-1", "Иван Петров", Ivan) << Ivan
                                        << false;
    QTest::newRow("srtp 1") << "Sklad-1" << Ivan << false << 1 << "pstn"
                            << userCall("Sklad-1", "optional", "Sklad-1", "Иван Петров", Ivan) << Ivan << false;
    QTest::newRow("srtp 2") << "Sklad-1" << Ivan << false << 2 << "pstn"
                            << userCall("Sklad-1", "mandatory", "Sklad-1", "Иван Петров", Ivan) << Ivan << false;
    // 7 is outside the modes 0 to 2 and has to give the same text as 0, so an unknown mode falls
    // back to forbidden.
    QTest::newRow("srtp 7") << "Sklad-1" << Ivan << false << 7 << "pstn"
                            << userCall("Sklad-1", "forbidden", "Sklad-1", "Иван Петров", Ivan) << Ivan << false;
    // The name still goes out as caller name and as the conference to join, but the caller number
    // becomes the fixed word "conference".
    QTest::newRow("cyrillic name with a blank")
        << "Склад 2" << Olga << false << 0 << "pstn" << userCall("Склад 2", "forbidden", "conference", "Ольга", Olga)
        << Olga << false;
    // With no directory entry the URI itself stands in as the callee name.
    QTest::newRow("uri the directory lacks")
        << "Sklad-1" << NotListed << false << 0 << "pstn"
        << userCall("Sklad-1", "forbidden", "Sklad-1", NotListed, NotListed) << NotListed << false;
    // The one row that expects primaryCallUnderWay() to be true, as "0" is the PrimaryConferenceId
    // set in initTestCase().
    QTest::newRow("primary conference") << "0" << Ivan << false << 0 << "pstn"
                                        << userCall("0", "forbidden", "0", "Иван Петров", Ivan) << Ivan << true;
    // A public-network call has a single loopback leg, with no alarm leg and no hangup hook. The
    // callee name is a fixed word, and the number is shown with the gateway in front: 89161234567
    // through pstn becomes pstn:89161234567, which is also the presence ID of the placeholder.
    QTest::newRow("pstn, default gateway")
        << "Sklad-1"
        << "89161234567" << true << 0 << "pstn"
        << QStringLiteral("bgapi originate {originate_timeout=45,origination_caller_id_name='Sklad-1',"
                          "rtp_secure_media=forbidden,origination_caller_id_number='Sklad-1',"
                          "origination_callee_id_name='ТСОП',origination_callee_id_number=pstn:89161234567}"
                          "[origination_uuid=")
            + Uuid + QStringLiteral("]loopback/89161234567/pstn/XML 'Sklad-1' XML conference\n\n")
        << "pstn:89161234567" << false;
    // The gateway setting shows up twice, as the prefix of the callee number and as the middle
    // part of the loopback address. The signs + and # pass unchanged, and SRTP mode 2 applies to
    // this kind of call as well.
    QTest::newRow("pstn, own gateway, cyrillic name")
        << "Склад 2"
        << "+7495#1" << true << 2 << "gw-2"
        << QStringLiteral("bgapi originate {originate_timeout=45,origination_caller_id_name='Склад 2',"
                          "rtp_secure_media=mandatory,origination_caller_id_number='conference',"
                          "origination_callee_id_name='ТСОП',origination_callee_id_number=gw-2:+7495#1}"
                          "[origination_uuid=")
            + Uuid + QStringLiteral("]loopback/+7495#1/gw-2/XML 'Склад 2' XML conference\n\n")
        << "gw-2:+7495#1" << false;
}

// Both settings are changed after init() has built the operations, so the test also requires them
// to be read when the call is made and not when the operations are constructed.
void CallingWireTest::callGoesOutAsThreeBlocks()
{
    QFETCH(QString, conference);
    QFETCH(QString, target);
    QFETCH(bool, pstn);
    QFETCH(int, srtpMode);
    QFETCH(QString, gateway);
    QFETCH(QString, originate);
    QFETCH(QString, presenceId);
    QFETCH(bool, primaryTimer);
    g_config.SRTPMode = srtpMode;
    g_config.TelephoneGateway = gateway;
    answerWithFixedIds();

    operations->calling()->callToConference(conference, target, pstn);
    // The placeholder is the last block of a call, so its arrival means that the two before it
    // were sent. Comparing the full list then shows that nothing was sent twice or out of order.
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());

    const QList<QByteArray> expected{"api create_uuid\n\n", originate.toUtf8(),
                                     placeholderBlock(conference, presenceId, Uuid, Job)};
    QCOMPARE(callBlocks(), expected);
    QCOMPARE(operations->ownLine().primaryCallUnderWay(), primaryTimer);
    // The placeholder came back from the server as a calling row.
    const QJsonArray rows = rowsOf(conference);
    bool calling = false;
    // The conference also holds its listed guest, so the loop looks for one row that meets the
    // three conditions together. The job UUID ties the row to this call and shows that the
    // placeholder was read back, not just sent.
    for (const QJsonValue &row : rows) {
        const QJsonObject r = row.toObject();
        calling |= r.value(QStringLiteral("memberId")).toString() == QLatin1String("virtual")
            && r.value(QStringLiteral("state")).toInt() == Calling
            && r.value(QStringLiteral("jobUuid")).toString() == Job;
    }
    QVERIFY2(calling, qPrintable(QJsonDocument(rows).toJson()));
}

// The reason travels in the field that the failed step would have filled. If create_uuid fails,
// the error text takes the place of the call UUID and the job UUID is empty; if the originate
// fails, the real call UUID stays and the error text takes the place of the job UUID.
void CallingWireTest::refusedRequestsSendTheFailureForm_data()
{
    QTest::addColumn<QByteArray>("uuidReply");      // empty: the real create_uuid with Uuid
    QTest::addColumn<QByteArray>("originateReply"); // empty: no originate expected
    QTest::addColumn<QString>("callUuid");
    QTest::addColumn<QString>("jobUuid");

    const QString error = QStringLiteral("Ошибка вызова: ");
    QTest::newRow("create_uuid refused") << apiResponse("-ERR no uuid\n") << QByteArray() << error + "-ERR no uuid"
                                         << QString();
    // An empty answer counts as a refusal too and gets a reason of its own, so the row never fails
    // without a text.
    QTest::newRow("create_uuid unanswered")
        << apiResponse(QByteArray()) << QByteArray() << error + "-ERR no reply" << QString();
    // Each line break inside the answer becomes a blank and the last one is dropped, so
    // "bad\nMember-ID: 5\n\napi shutdown\n" becomes "bad Member-ID: 5  api shutdown", with two
    // blanks where the empty line was. Left as they are, the breaks would add a header to the
    // event, or end it and begin a new command.
    QTest::newRow("create_uuid error with line break and %3")
        << apiResponse("-ERR %3 bad\nMember-ID: 5\n\napi shutdown\n") << QByteArray()
        << error + "-ERR %3 bad Member-ID: 5  api shutdown" << QString();
    // An answer that does not begin with -ERR is still a failure when it is no UUID; the answer is
    // quoted in the reason.
    QTest::newRow("create_uuid answers no uuid")
        << apiResponse("+OK") << QByteArray() << error + "-ERR unexpected reply: +OK" << QString();
    QTest::newRow("originate refused") << QByteArray() << commandReply("-ERR USER_BUSY") << Uuid
                                       << error + "-ERR USER_BUSY";
    QTest::newRow("originate unanswered")
        << QByteArray() << QByteArray("Content-Type: command/reply\n\n") << Uuid << error + "-ERR no reply";
    // A bare job ID is accepted as it stands. This row is therefore a call that succeeds, and the
    // check for a failed row at the end of the test passes it over.
    QTest::newRow("job id without the prefix") << QByteArray() << commandReply(Job.toLatin1()) << Uuid << Job;
}

// An empty QByteArray in a column means that this step takes its normal course. The rows that fail
// at create_uuid set no rule for the originate, because none may be sent.
void CallingWireTest::refusedRequestsSendTheFailureForm()
{
    QFETCH(QByteArray, uuidReply);
    QFETCH(QByteArray, originateReply);
    QFETCH(QString, callUuid);
    QFETCH(QString, jobUuid);
    if (uuidReply.isEmpty())
        simulator->onCommand(QStringLiteral("^api create_uuid"), Uuid);
    else
        simulator->onRaw(QStringLiteral("^api create_uuid"), uuidReply);
    if (!originateReply.isEmpty())
        simulator->onRaw(QStringLiteral("^bgapi originate "), originateReply);

    operations->calling()->callToConference(QStringLiteral("Sklad-1"), Ivan);
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());

    const QList<QByteArray> blocks = callBlocks();
    // Two blocks when create_uuid failed, as the chain goes straight to the placeholder; three
    // when the originate was tried. The placeholder is sent in both cases, since it is what makes
    // the failure visible on the consoles.
    QCOMPARE(blocks.size(), originateReply.isEmpty() ? 2 : 3);
    QCOMPARE(blocks.first(), QByteArray("api create_uuid\n\n"));
    QCOMPARE(blocks.last(), placeholderBlock(QStringLiteral("Sklad-1"), Ivan, callUuid, jobUuid));
    if (!originateReply.isEmpty())
        QVERIFY(blocks.at(1).startsWith("bgapi originate "));

    // Every console shows the refused call as failed, with the reason.
    if (jobUuid != Job) {
        // The row is found by URI and must be both failed and carry the server's -ERR text in its
        // tooltip; a failed row without a reason would not pass.
        bool failed = false;
        for (const QJsonValue &row : rowsOf(QStringLiteral("Sklad-1"))) {
            const QJsonObject r = row.toObject();
            failed |= r.value(QStringLiteral("uri")).toString() == Ivan
                && r.value(QStringLiteral("state")).toInt() == Failed
                && r.value(QStringLiteral("toolTip")).toString().contains(QLatin1String("-ERR"));
        }
        QVERIFY(failed);
    }
}

// These values say where the call goes, so unlike a shown name they cannot be swapped for a
// look-alike character. A quote would close the quoted conference name at the end of the
// originate, and a line break would end the command and start another one.
void CallingWireTest::hostileNamesSendNothing_data()
{
    QTest::addColumn<QString>("conference");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("pstn");

    QTest::newRow("conference with '") << "Room'A" << Ivan << false;
    QTest::newRow("conference with %3") << "Room%3" << Ivan << false;
    QTest::newRow("uri with a line break") << "Sklad-1"
                                           << "2001@example.org\n\napi shutdown" << false;
    QTest::newRow("number with a line break") << "Sklad-1"
                                              << "123\n\napi shutdown" << true;
    QTest::newRow("number with '") << "Sklad-1"
                                   << "8916'1" << true;
}

// Each special character is expected as a look-alike: ' as ’, } as the full-width ｝ and % as the
// full-width ％. A plain } would end the block of call variables early.
void CallingWireTest::shownNamesAreSentSafely_data()
{
    QTest::addColumn<QString>("conference");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("pstn");
    QTest::addColumn<QString>("shown"); // as the originate shows it

    QTest::newRow("display name with '") << "Sklad-1"
                                         << "2004@example.org" << false << "origination_callee_id_name='O’Neil'";
    QTest::newRow("display name with }") << "Sklad-1"
                                         << "2005@example.org" << false << "origination_callee_id_name='Пост ｝'";
    QTest::newRow("display name with %3") << "Sklad-1"
                                          << "2006@example.org" << false << "origination_callee_id_name='Пост ％3'";
    // The same conference name is used in two ways here: changed where it is shown as caller name,
    // unchanged where the call joins it. The second half is checked by the endsWith in the test.
    QTest::newRow("conference with }") << "Room}B" << Ivan << false << "origination_caller_id_name='Room｝B'";
    QTest::newRow("pstn into conference with }") << "Room}B"
                                                 << "89161234567" << true << "origination_caller_id_name='Room｝B'";
}

// A name that is only shown goes out made safe for its place; the call is sent.
void CallingWireTest::shownNamesAreSentSafely()
{
    QFETCH(QString, conference);
    QFETCH(QString, target);
    QFETCH(bool, pstn);
    QFETCH(QString, shown);
    answerWithFixedIds();

    operations->calling()->callToConference(conference, target, pstn);
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());

    const QList<QByteArray> blocks = callBlocks();
    QCOMPARE(blocks.size(), 3);
    QVERIFY2(blocks.at(1).contains(shown.toUtf8()), blocks.at(1).constData());
    // The name that the call joins must be the exact one, otherwise the participant would land in
    // another conference.
    QVERIFY2(blocks.at(1).endsWith(QStringLiteral(" '%1' XML conference\n\n").arg(conference).toUtf8()),
             blocks.at(1).constData());
}

void CallingWireTest::hostileNamesSendNothing()
{
    QFETCH(QString, conference);
    QFETCH(QString, target);
    QFETCH(bool, pstn);
    answerWithFixedIds();

    // The spy has to be in place before the call: the refusal is compared right after it, without
    // running the event loop, so the signal must come from within callToConference itself.
    QSignalSpy told(operations->calling(), &ConferenceCalling::callRefused);
    operations->calling()->callToConference(conference, target, pstn);
    // The dispatcher is told at once, by a box of the window.
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().first().toString(), ConferenceCalling::refusalText(conference, target));
    // A well-formed call after it shows that the refused one left nothing in the queue.
    operations->calling()->callToConference(QStringLiteral("Sklad-1"), Olga);
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());

    // Three blocks, and they belong to Olga's call. Had the refused call left anything waiting,
    // there would be more of them or the UUIDs would be used up by the wrong call.
    const QList<QByteArray> blocks = callBlocks();
    QCOMPARE(blocks.size(), 3);
    QVERIFY(blocks.at(1).contains("user/" + Olga.toUtf8()));
    QCOMPARE(blocks.at(2), placeholderBlock(QStringLiteral("Sklad-1"), Olga, Uuid, Job));
    // Goes through all received commands and not just the call blocks, because an injected line
    // would arrive as a command of its own, which callBlocks() filters out.
    for (const EslSimulator::ReceivedCommand &command : simulator->received())
        QVERIFY2(!command.bytes.contains("shutdown"), command.bytes.constData());
}

void CallingWireTest::twoUsersDroppedAtOnce()
{
    // The counter gives each request a different UUID, ending in 1 and then 2. With the fixed UUID
    // of the other tests a mix-up between the two calls would not show. There is room for one
    // digit, which is enough for up to nine calls.
    int issued = 0;
    EslSimulator::Rule uuids;
    uuids.pattern = QStringLiteral("^api create_uuid");
    uuids.handler = [&issued](const QString &) {
        return QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(++issued);
    };
    simulator->addRule(uuids);

    QModelIndexList dragged;
    // The user list is a tree of groups with users below them, so the walk has two levels. The
    // later count of two makes sure that both users were found, each of them once.
    for (int row = 0; row < g_userListModel->rowCount(); ++row) {
        const QModelIndex group = g_userListModel->index(row, 0);
        for (int child = 0; child < g_userListModel->rowCount(group); ++child) {
            const QModelIndex user = g_userListModel->index(child, 0, group);
            const QString uri = user.data(UserListModel::UriRole).toString();
            if (uri == Ivan || uri == Olga)
                dragged << user;
        }
    }
    QCOMPARE(dragged.size(), 2);
    QScopedPointer<QMimeData> payload(g_userListModel->mimeData(dragged));
    const QModelIndex target =
        g_conferenceListModel->index(g_conferenceListModel->conferenceRow(QStringLiteral("Sklad-1")), 0);
    // Row and column -1 with a valid parent are Qt's way of saying that the drop landed on the
    // item itself, here the conference, and not between two items.
    QVERIFY(g_conferenceListModel->dropMimeData(payload.data(), Qt::CopyAction, -1, -1, target));

    // Two calls of three blocks each.
    QTRY_COMPARE(callBlocks().size(), 6);
    QVERIFY(barrier.pass());
    QStringList kinds;
    QStringList originateUuids;
    QStringList placeholderUuids;
    // In an originate this pattern fits twice, for the call's leg and for the alarm leg. match()
    // returns the first, which is the call's own UUID, the one that the placeholder must repeat.
    const QRegularExpression originateUuid(QStringLiteral("origination_uuid=([0-9a-f-]+)"));
    const QRegularExpression placeholderUuid(QStringLiteral("Channel-Call-UUID: ([0-9a-f-]+)"));
    for (const QByteArray &block : callBlocks()) {
        const QString text = QString::fromUtf8(block);
        // The first cut at a blank turns "api create_uuid" into "api" but leaves
        // "sendevent\nEvent-Name:" for the placeholder; the second cut at the line break brings
        // that down to "sendevent".
        kinds << text.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('\n'), 0, 0);
        if (text.startsWith(QLatin1String("bgapi")))
            originateUuids << originateUuid.match(text).captured(1);
        if (text.startsWith(QLatin1String("sendevent")))
            placeholderUuids << placeholderUuid.match(text).captured(1);
    }
    // The two chains run side by side: both calls ask for a UUID before either originate goes out.
    // The lists of UUIDs are compared in order, so the placeholders must also follow the order of
    // the originates.
    QCOMPARE(kinds, (QStringList{"api", "api", "bgapi", "bgapi", "sendevent", "sendevent"}));
    // Each call keeps its own UUID through its chain.
    QCOMPARE(originateUuids.size(), 2);
    QCOMPARE(placeholderUuids, originateUuids);
    QCOMPARE(QSet<QString>(originateUuids.begin(), originateUuids.end()).size(), 2);
}

// The peer has a login and a connection of its own and did not place the call. It can learn of it
// solely from the server, so this covers the placeholder as other consoles receive it.
void CallingWireTest::secondConsoleSeesThePendingCall()
{
    PeerConsole peer;
    QVERIFY(peer.start(simulator->address().toString(), simulator->port(), Password, Olga));
    // Events from now on reach the peer after its conference list.
    QTRY_COMPARE(peer.snapshot().value(QStringLiteral("conferences")).toArray().size(), 6);
    answerWithFixedIds();

    operations->calling()->callToConference(QStringLiteral("Sklad-1"), Ivan);
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));

    QJsonArray seen;
    // The snapshot is taken anew at each try, because the event reaches the peer in its own time.
    // The call UUID is part of the condition: the peer needs it if it is to act on a call that it
    // did not start.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 seen = participantsIn(peer.snapshot(), QStringLiteral("Sklad-1"));
                                 for (const QJsonValue &row : seen) {
                                     const QJsonObject r = row.toObject();
                                     if (r.value(QStringLiteral("uri")).toString() == Ivan
                                         && r.value(QStringLiteral("state")).toInt() == Calling
                                         && r.value(QStringLiteral("callUuid")).toString() == Uuid)
                                         return true;
                                 }
                                 return false;
                             }()),
                             5000);
}

// The row of the first call already counts as the user being in the conference, even though nobody
// has answered. The second call below is dropped for that reason and the third because no such
// conference is listed; neither may send as much as a create_uuid.
void CallingWireTest::userAlreadyCallingIsNotCalledAgain()
{
    answerWithFixedIds();
    operations->calling()->callToConference(QStringLiteral("Sklad-1"), Ivan);
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());
    QVERIFY(g_conferenceListModel->isUserInConference(QStringLiteral("Sklad-1"), Ivan));
    simulator->clearReceived();

    operations->calling()->callToConference(QStringLiteral("Sklad-1"), Ivan);
    operations->calling()->callToConference(QStringLiteral("Нет такой"), Ivan);
    QVERIFY(barrier.pass());
    QVERIFY(callBlocks().isEmpty());
}

// The state, job UUID and tooltip are those expected after the answers are in. Before that each
// row of this table must look the same, namely calling, which is checked first in the test.
void CallingWireTest::pendingCallShowsItsRowAtOnce_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("pstn");
    QTest::addColumn<QByteArray>("uuidReply"); // empty: the fixed UUID
    QTest::addColumn<bool>("linkDown");
    QTest::addColumn<int>("state"); // once the call's requests are answered
    QTest::addColumn<QString>("jobUuid");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("user") << Ivan << false << QByteArray() << false << int(Calling) << Job << QString();
    QTest::newRow("public-network number")
        << QStringLiteral("5551000") << true << QByteArray() << false << int(Calling) << Job << QString();
    QTest::newRow("create_uuid refused") << Ivan << false << apiResponse("-ERR no such thing\n") << false << int(Failed)
                                         << QString() << QStringLiteral("Ошибка вызова: -ERR no such thing");
    // No placeholder can come back: the row fails by itself.
    QTest::newRow("link down") << Ivan << false << QByteArray() << true << int(Failed) << QString()
                               << QStringLiteral("Ошибка вызова: -ERR no reply");
}

// The calling row stands as soon as the dispatcher calls; the placeholder that comes back from
// the server takes it over, so there is one row of the call all along.
void CallingWireTest::pendingCallShowsItsRowAtOnce()
{
    QFETCH(QString, target);
    QFETCH(bool, pstn);
    QFETCH(QByteArray, uuidReply);
    QFETCH(bool, linkDown);
    QFETCH(int, state);
    QFETCH(QString, jobUuid);
    QFETCH(QString, toolTip);
    answerWithFixedIds();
    if (!uuidReply.isEmpty())
        simulator->onRaw(QStringLiteral("^api create_uuid"), uuidReply);
    // The link is closed before the call is made, so the row has to be set up without any help
    // from the server.
    if (linkDown)
        g_esl->closeConnection();
    const QString conference = QStringLiteral("Склад 2");
    const auto participants = g_conferenceListModel->getParticipantsModel(conference);
    QVERIFY(participants);
    const int before = participants->rowCount();

    // callNumber takes no conference and uses the selected one, so the selection must be set
    // before the call.
    selected = conference;
    if (pstn)
        operations->calling()->callNumber(target);
    else
        operations->calling()->callToConference(conference, target);

    // The event loop has not run since the call, so the row seen here was added by the console
    // itself and does not come from the placeholder. It already uses the member ID "virtual", as
    // the placeholder will.
    QCOMPARE(participants->rowCount(), before + 1);
    QModelIndexList rows = participants->indexesOfUri(target);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().data(ConferenceParticipantsModel::StateRole).toInt(), int(Calling));
    QCOMPARE(rows.first().data(ConferenceParticipantsModel::MemberIdRole).toString(), QStringLiteral("virtual"));
    QCOMPARE(rows.first().data(ConferenceParticipantsModel::PstnRole).toBool(), pstn);
    QVERIFY(g_conferenceListModel->isUserInConference(conference, target));

    // With the link down no placeholder can arrive, and waiting for one or passing the barrier
    // would fail; the short wait is then what lets the failed requests come back.
    if (!linkDown)
        QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QTest::qWait(50);
    if (!linkDown)
        QVERIFY(barrier.pass());
    rows = participants->indexesOfUri(target);
    // Still one row and the same total as before: the returning placeholder must update the row
    // that is there. If the two were not matched, the user would be listed twice.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(participants->rowCount(), before + 1);
    QCOMPARE(rows.first().data(ConferenceParticipantsModel::StateRole).toInt(), state);
    QCOMPARE(rows.first().data(ConferenceParticipantsModel::JobUuidRole).toString(), jobUuid);
    const QString shownTip = rows.first().data(Qt::ToolTipRole).toString();
    // An empty expectation means that there must be no tooltip at all; otherwise just its
    // beginning is compared, so more text may follow the reason.
    QVERIFY2(toolTip.isEmpty() ? shownTip.isEmpty() : shownTip.startsWith(toolTip), qPrintable(shownTip));
}

// Three rows lead to one call. Ivan has two ended rows but is called once, and the connected user
// is left alone. The rows are appended after the listed guest, who must not be called either.
void CallingWireTest::recallCallsEachUserOnce()
{
    answerWithFixedIds();
    const auto participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("Sklad-1"));
    QVERIFY(participants);
    const int first = participants->rowCount();
    QVERIFY(participants->insertRows(first, 3));
    const QList<QPair<QString, int>> rows{{Ivan, Failed}, {Ivan, Disconnected}, {Me, Connected}};
    for (int i = 0; i < rows.size(); ++i) {
        participants->setData(participants->index(first + i, 0), rows.at(i).first,
                              ConferenceParticipantsModel::UriRole);
        participants->setData(participants->index(first + i, 0), rows.at(i).second,
                              ConferenceParticipantsModel::StateRole);
    }

    operations->calling()->recall(participants.data());
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());
    const QList<QByteArray> blocks = callBlocks();
    // One call makes three blocks; a second call for the duplicate row or for the connected user
    // would add to them.
    QCOMPARE(blocks.size(), 3);
    QVERIFY(blocks.at(1).contains("user/" + Ivan.toUtf8()));
}

// A participant who came from the public network keeps the bare number as his URI: a recall
// dials it through the gateway as the dial pad does, from the button and from his row's icon.
void CallingWireTest::recallDialsAPublicNetworkNumber_data()
{
    QTest::addColumn<bool>("fromRow");
    QTest::newRow("recall button") << false;
    QTest::newRow("recall icon of the row") << true;
}

void CallingWireTest::recallDialsAPublicNetworkNumber()
{
    QFETCH(bool, fromRow);
    answerWithFixedIds();
    // The row keeps the number without a gateway, while the placeholder is expected with "pstn:"
    // in front. The recall must therefore go by the public-network mark of the row: sent as a user
    // call, the number would be dialled as user/89161234567.
    const QString number = QStringLiteral("89161234567");
    const auto participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("Sklad-1"));
    QVERIFY(participants);
    // His call ended: the row keeps the number and the public-network mark.
    const int first = participants->rowCount();
    QVERIFY(participants->insertRows(first, 1));
    const QModelIndex row = participants->index(first, 0);
    participants->setData(row, number, ConferenceParticipantsModel::UriRole);
    participants->setData(row, true, ConferenceParticipantsModel::PstnRole);
    participants->setData(row, Disconnected, ConferenceParticipantsModel::StateRole);
    QVERIFY(row.isValid());
    QVERIFY(row.data(ConferenceParticipantsModel::PstnRole).toBool());
    // Makes sure that the prepared row is one that a recall accepts; otherwise a mistake in the
    // setup would look like a call that was not sent.
    QVERIFY(row.data(ConferenceParticipantsModel::RecallableRole).toBool());
    simulator->clearReceived();

    if (fromRow)
        operations->calling()->recallParticipant(QStringLiteral("Sklad-1"), number);
    else
        operations->calling()->recall(participants.data());
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());
    const QList<QByteArray> expected{
        "api create_uuid\n\n",
        (QStringLiteral("bgapi originate {originate_timeout=45,origination_caller_id_name='Sklad-1',"
                        "rtp_secure_media=forbidden,origination_caller_id_number='Sklad-1',"
                        "origination_callee_id_name='ТСОП',origination_callee_id_number=pstn:89161234567}"
                        "[origination_uuid=")
         + Uuid + QStringLiteral("]loopback/89161234567/pstn/XML 'Sklad-1' XML conference\n\n"))
            .toUtf8(),
        placeholderBlock(QStringLiteral("Sklad-1"), QStringLiteral("pstn:") + number, Uuid, Job)};
    QCOMPARE(callBlocks(), expected);
}

// Two signals are expected for three targets: a set of users is reported once as a whole, not once
// per user, and the dialled number adds the second.
void CallingWireTest::setWithoutSelectedConferenceIsTold()
{
    QSignalSpy told(operations->calling(), &ConferenceCalling::noConferenceSelected);
    selected.clear();
    operations->calling()->callUsers({Ivan, Olga});
    operations->calling()->callNumber(QStringLiteral("112"));
    QVERIFY(barrier.pass());
    QCOMPARE(told.size(), 2);
    QVERIFY(callBlocks().isEmpty());
}

// The conference is selected after init() and is not the default one, so the test shows that the
// number follows the current selection, through to the placeholder.
void CallingWireTest::dialledNumberGoesToTheSelectedConference()
{
    answerWithFixedIds();
    selected = QStringLiteral("Склад 2");
    operations->calling()->callNumber(QStringLiteral("112"));
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());
    const QList<QByteArray> blocks = callBlocks();
    QCOMPARE(blocks.size(), 3);
    QVERIFY(blocks.at(1).contains("loopback/112/pstn/XML 'Склад 2' XML conference"));
    QCOMPARE(blocks.at(2), placeholderBlock(QStringLiteral("Склад 2"), QStringLiteral("pstn:112"), Uuid, Job));
}

void CallingWireTest::cancelBeforeTheUuidIsKnown_data()
{
    QTest::addColumn<CancelFrom>("from");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("pstn");
    QTest::newRow("remove box, user") << RemoveBox << Ivan << false;
    QTest::newRow("remove box, public-network number") << RemoveBox << QStringLiteral("5551000") << true;
    QTest::newRow("end button, user") << EndButton << Ivan << false;
}

// The row stands before create_uuid has answered; a cancel pressed then is no refusal: when the
// UUID comes the call is not started and its row reads as cancelled.
void CallingWireTest::cancelBeforeTheUuidIsKnown()
{
    QFETCH(CancelFrom, from);
    QFETCH(QString, target);
    QFETCH(bool, pstn);
    answerWithFixedIds();
    // The delay of 300 ms opens the gap in which the row exists without a UUID. The checks and the
    // cancel below have to fit into it.
    simulator->onCommand(QStringLiteral("^api create_uuid"), Uuid, 300);
    const QString conference = QStringLiteral("Склад 2");
    selected = conference;
    const auto participants = g_conferenceListModel->getParticipantsModel(conference);
    QVERIFY(participants);
    ConferenceParticipantsView view;
    view.resize(500, 300);
    view.setModel(participants.data());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy refusedInView(&view, &ConferenceParticipantsView::commandRefused);
    QSignalSpy refusedInActions(operations->actions(), &ConferenceActions::commandRefused);

    if (pstn)
        operations->calling()->callNumber(target);
    else
        operations->calling()->callToConference(conference, target);
    // A persistent index follows the row when the model changes, so the later checks speak of this
    // very row and not of one that replaced it. value(0) gives an invalid index if the row is
    // missing, which the next check reports.
    const QPersistentModelIndex row = participants->indexesOfUri(target).value(0);
    QVERIFY(row.isValid());
    QCOMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), int(Calling));
    QVERIFY(row.data(ConferenceParticipantsModel::CallUuidRole).toString().isEmpty());
    if (from == RemoveBox) {
        // The box is hit by position, 25 pixels in from the right edge of the row. That is why the
        // view is given a size and shown first: visualRect needs a laid-out view. A change to
        // where the box is drawn must be followed here.
        const QRect r = view.visualRect(row);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.right() - 25, r.center().y()));
    } else {
        // endConference() takes no argument, so the conference has to be made the selected one
        // beforehand.
        operations->actions()->conferenceSelected(
            g_conferenceListModel->index(g_conferenceListModel->conferenceRow(conference), 0));
        operations->actions()->endConference();
    }
    // Right after the cancel nothing has changed to the eye: without a UUID there is no call to
    // end yet, so the cancel waits for the answer of create_uuid.
    QCOMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), int(Calling));

    QTRY_COMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), int(Failed));
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), OriginateJob::cancelledText());
    QVERIFY(barrier.pass());
    QCOMPARE(refusedInView.count(), 0);
    QCOMPARE(refusedInActions.count(), 0);
    // A cancelled call differs from a refused one: it sends no placeholder, so other consoles
    // never hear of it. No uuid_kill goes out either, as no call was started under that UUID.
    for (const QString &line : simulator->receivedFirstLines()) {
        QVERIFY2(!line.startsWith(QLatin1String("bgapi")) && !line.startsWith(QLatin1String("sendevent"))
                     && !line.startsWith(QLatin1String("api uuid_kill")),
                 qPrintable(line));
    }
    QCOMPARE(participants->indexesOfUri(target).size(), 1);
}

// Once create_uuid has answered, the row holds the UUID before the placeholder comes back, and
// a cancel then ends the call on the server.
void CallingWireTest::cancelOnceTheUuidIsKnown()
{
    simulator->onCommand(QStringLiteral("^api create_uuid"), Uuid);
    // Holding back the reply to the originate by 500 ms also holds back the placeholder, which
    // needs the job UUID from it. This leaves time to cancel while the row knows the call UUID and
    // nothing else.
    simulator->onRaw(QStringLiteral("^bgapi originate "), commandReply("+OK Job-UUID: " + Job.toLatin1()), 500);
    simulator->onCommand(QStringLiteral("^api uuid_kill "), QStringLiteral("+OK"));
    const QString conference = QStringLiteral("Склад 2");
    const auto participants = g_conferenceListModel->getParticipantsModel(conference);
    ConferenceParticipantsView view;
    view.resize(500, 300);
    view.setModel(participants.data());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy refused(&view, &ConferenceParticipantsView::commandRefused);

    operations->calling()->callToConference(conference, Ivan);
    const QPersistentModelIndex row = participants->indexesOfUri(Ivan).value(0);
    QVERIFY(simulator->waitForCommand(QStringLiteral("^bgapi originate ")));
    QTRY_COMPARE(row.data(ConferenceParticipantsModel::CallUuidRole).toString(), Uuid);
    // Shows that the UUID on the row came from the answer to create_uuid and was not read from a
    // returned placeholder, which has not even been sent.
    QVERIFY(!simulator->receivedFirstLines().join(QLatin1Char('\n')).contains(QLatin1String("sendevent")));
    const QRect r = view.visualRect(row);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.right() - 25, r.center().y()));
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api uuid_kill ") + Uuid));
    QCOMPARE(refused.count(), 0);
    // The placeholder coming back takes the same row.
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());
    // The cancel does not stop the chain that is under way: the placeholder still goes out and is
    // matched to the same row, which then gets the job UUID instead of a second row appearing.
    QTRY_COMPARE(row.data(ConferenceParticipantsModel::JobUuidRole).toString(), Job);
    QCOMPARE(participants->indexesOfUri(Ivan).size(), 1);
}

// The first two rows fail in the same way for different reasons: in one the server never reports
// on the job, in the other it reports success but the member never joins. A successful job result
// alone must therefore not end the watch on the row.
void CallingWireTest::callingRowEndsAfterTheCallTimeout_data()
{
    QTest::addColumn<ServerLeaves>("server");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("state"); // past the call's timeout and a few seconds
    QTest::newRow("no job result") << NoJobResult << Ivan << int(Failed);
    // As the server does with a conference it cannot make: the phone answers, the call drops.
    QTest::newRow("answered, dropped before joining") << AnsweredButDropped << Ivan << int(Failed);
    QTest::newRow("the dispatcher's own call") << AnsweredButDropped << Me << int(Failed);
    QTest::newRow("the member joins") << MemberJoins << Ivan << int(Connected);
}

// No calling row stays "Вызывается..." past the call's own timeout and a few seconds.
void CallingWireTest::callingRowEndsAfterTheCallTimeout()
{
    QFETCH(ServerLeaves, server);
    QFETCH(QString, target);
    QFETCH(int, state);
    // One second instead of 45 keeps the wait short; init() restores the value for the next row.
    g_config.CallTimeout = 1;
    simulator->onCommand(QStringLiteral("^api create_uuid"), Uuid);
    EslSimulator::Rule originate;
    originate.pattern = QStringLiteral("^bgapi originate ");
    // An empty jobStarted handler leaves the job without a result, whereas setting output makes
    // the simulator report the job as done with that text.
    if (server == NoJobResult)
        originate.jobStarted = [](const QString &, const QString &) {};
    else
        originate.output = QStringLiteral("+OK ") + Uuid + QLatin1Char('\n');
    simulator->addRule(originate);
    const QString conference = QStringLiteral("Склад 2");
    const auto participants = g_conferenceListModel->getParticipantsModel(conference);
    QSignalSpy ownCallFailed(g_conferenceListModel, &ConferenceListModel::dispatcherCallError);

    // Started before the call is made, so the measured time includes the requests and can only be
    // longer than the row's own wait.
    QElapsedTimer started;
    started.start();
    operations->calling()->callToConference(conference, target);
    const QPersistentModelIndex row = participants->indexesOfUri(target).value(0);
    QVERIFY(row.isValid());
    QVERIFY(simulator->waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());
    if (server == MemberJoins) {
        // The member joins with the UUID of the call, so the waiting row itself must become
        // connected; the persistent index would show if another row took its place.
        simulator->pushEvent(EslSimulator::makeCustom(QStringLiteral("conference::maintenance"),
                                                      addMember(conference, QStringLiteral("41"), target, Uuid)));
        QTRY_COMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), int(Connected));
    }
    // The row may wait for the call's timeout plus a fixed grace time. The test looks one second
    // before this point, when the row must still be active, and then allows three seconds, which
    // is up to two seconds past it.
    const int deadlineMs = (g_config.CallTimeout + ConferenceParticipantsModel::CallGraceSeconds) * 1000;
    QTest::qWait(deadlineMs - 1000 - int(started.elapsed()));
    QVERIFY(isActiveParticipantState(row.data(ConferenceParticipantsModel::StateRole).toInt()));
    QTRY_COMPARE_WITH_TIMEOUT(row.data(ConferenceParticipantsModel::StateRole).toInt(), state, 3000);
    if (state == Failed) {
        // A coarse timer may fire up to a twentieth early.
        QVERIFY2(started.elapsed() >= deadlineMs * 19 / 20 - 100, qPrintable(QString::number(started.elapsed())));
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), ConferenceParticipantsModel::callNeverArrivedText());
        // The row failed on this console's own clock, so it keeps the member ID of a placeholder;
        // no real member ever took it over.
        QCOMPARE(row.data(ConferenceParticipantsModel::MemberIdRole).toString(), QStringLiteral("virtual"));
    } else {
        // The comparison above passes at once for a joined member, about a second before the
        // deadline. Waiting 1.5 seconds more goes past it and shows that the timer no longer
        // touches a connected row.
        QTest::qWait(1500);
        QCOMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), state);
    }
    // The dispatcher's own failed call is told as every failure of it is.
    QCOMPARE(ownCallFailed.count(), target == Me ? 1 : 0);
    QCOMPARE(participants->indexesOfUri(target).size(), 1);
}

// The position in each list is the number of the check. In the first row, check 0 finds the
// phone's leg, check 1 finds that gone but the alarm leg alive, and check 2 finds neither, which
// is when the row may fail. An empty alarm entry belongs to a check that does not ask about that
// leg.
void CallingWireTest::anotherConsolesCallEndsWhenTheServerHasNoLeg_data()
{
    QTest::addColumn<QString>("presenceId");
    // What the server answers of each leg at each check after this console's timeout.
    QTest::addColumn<QStringList>("callLeg");
    QTest::addColumn<QStringList>("alarmLeg");
    QTest::newRow("user call: its phone rings, then its alarm leg, then nothing")
        << Ivan << QStringList{"true", "false", "false"} << QStringList{"", "true", "false"};
    QTest::newRow("public-network call: one leg")
        << QStringLiteral("pstn:5551000") << QStringList{"true", "false"} << QStringList{"", ""};
    // An empty answer is what the link gives a request when it goes down: not known, asked again.
    QTest::newRow("no answer, then no leg")
        << QStringLiteral("pstn:5551000") << QStringList{"", "false"} << QStringList{"", ""};
}

// The placeholder of a call this console did not place: its row stays past this console's own
// timeout for as long as the server has a leg of that call, and fails once it has none.
void CallingWireTest::anotherConsolesCallEndsWhenTheServerHasNoLeg()
{
    QFETCH(QString, presenceId);
    QFETCH(QStringList, callLeg);
    QFETCH(QStringList, alarmLeg);
    g_config.CallTimeout = 1;
    const bool pstn = presenceId.startsWith(QLatin1String("pstn:"));
    const QString uri = pstn ? presenceId.mid(5) : presenceId;
    // The handler captures this by reference and the loop below moves it on, so the simulator's
    // answers change in step with the test. It has to be declared ahead of the rule for that
    // reason.
    int check = 0;
    QStringList asked;
    EslSimulator::Rule exists;
    exists.pattern = QStringLiteral("^api uuid_exists ");
    exists.handler = [&](const QString &line) {
        // Notes the UUID at the end of each request, so that the test can check which legs were
        // asked about and in which order. value() gives an empty text past the end of a list,
        // which counts as no answer.
        asked << line.section(QLatin1Char(' '), -1).trimmed();
        return (line.contains(AlarmUuid) ? alarmLeg : callLeg).value(check);
    };
    simulator->addRule(exists);
    const QString conference = QStringLiteral("Склад 2");
    const auto participants = g_conferenceListModel->getParticipantsModel(conference);

    QElapsedTimer started;
    started.start();
    // The event is pushed without any call from this console, so the row that appears is one whose
    // call was placed elsewhere.
    simulator->pushEvent(EslSimulator::makeCustom(QStringLiteral("conference::maintenance"),
                                                  placeholder(conference, presenceId, Uuid, Job)));
    QTRY_VERIFY(participants->indexesOfUri(uri).size() == 1);
    const QPersistentModelIndex row = participants->indexesOfUri(uri).first();
    QCOMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), int(Calling));

    QStringList expected;
    // The alarm leg is asked about just when the call's leg is gone, and never for a
    // public-network call. For the user call the list grows to one entry, then three, then five:
    // the call's leg at each check, the alarm leg at the second and third.
    for (check = 0; check < callLeg.size(); ++check) {
        expected << Uuid;
        if (callLeg.at(check) == QLatin1String("false") && !pstn)
            expected << AlarmUuid;
        QTRY_COMPARE_WITH_TIMEOUT(asked, expected, 12000);
        // The factor 950 instead of 1000 allows for a coarse timer that fires up to a twentieth
        // early.
        if (check == 0) // not before this console's own timeout
            QVERIFY2(started.elapsed() >= (1 + ConferenceParticipantsModel::CallGraceSeconds) * 950,
                     qPrintable(QString::number(started.elapsed())));
        // Leaves before the row is tested for still calling, as after the last answer it is due to
        // fail. Leaving by break also keeps check on the last entry, so a repeated question would
        // still be answered "false".
        if (check + 1 == callLeg.size())
            break;
        // Gives the answer time to reach the row. A leg that exists, or an answer that is not
        // known, must both leave the row calling.
        QTest::qWait(300);
        QCOMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), int(Calling));
    }
    QTRY_COMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), int(Failed));
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), ConferenceParticipantsModel::callNeverArrivedText());
    QCOMPARE(participants->indexesOfUri(uri).size(), 1);
}

// The tests show a real view, so they need the application object that this macro creates. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_MAIN(CallingWireTest)
#include "tst_calling_wire.moc"
