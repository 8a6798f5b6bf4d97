// The conference list reload against the Event Socket simulator: the directory is loaded
// first, then "api conference xml_list" is merged into the rows, in both server layouts.

#include <set>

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

// Has to stand at global scope, outside the anonymous namespace. It lets a Layout travel inside a
// QVariant, which is how addColumn<Layout> and QFETCH hand over the test data.
Q_DECLARE_METATYPE(ConferenceTestSupport::Layout)

namespace {

// An empty name falls back to the number, so member("3", "2003") is listed under the name "2003".
// The other ListedMember fields keep their defaults, and tests change them on the returned copy.
ListedMember member(const QString &id, const QString &number, const QString &name = QString())
{
    ListedMember m;
    m.id = id;
    m.number = number;
    m.name = name.isEmpty() ? number : name;
    return m;
}

// Ids are returned in row order, so a comparison against a list checks the order of the rows as
// well as which members are there.
QStringList memberIds(const QString &conference)
{
    QStringList ids;
    for (const QJsonValue &p : participantsIn(snapshot(), conference))
        ids << p.toObject().value(QStringLiteral("memberId")).toString();
    return ids;
}

// Returns the first row with that id. An unknown id gives an empty object, whose fields read as an
// empty string, false or 0, so pair a check for false with one for a non-empty field such as uri.
QJsonObject participant(const QString &conference, const QString &memberId)
{
    for (const QJsonValue &p : participantsIn(snapshot(), conference)) {
        if (p.toObject().value(QStringLiteral("memberId")).toString() == memberId)
            return p.toObject();
    }
    return QJsonObject();
}

} // namespace

// Runs each test against a fresh simulator and console. A test states what the server lists, has
// the model ask for that list again, waits on the barrier, and then compares the rows through
// snapshot() and the signals through spies. Spies are created after the setup reload where only
// the later merge should be counted.
class ConferenceReloadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstReloadAfterTheDirectory_data();
    void firstReloadAfterTheDirectory();
    void repeatedListChangesNothing();
    void membersAndConferencesNoLongerListed();
    void ownRowNoLongerListed_data();
    void ownRowNoLongerListed();
    void ownConferenceNoLongerListed_data();
    void ownConferenceNoLongerListed();
    void numberOfAnotherGatewayReadsAsInTheEvents_data();
    void numberOfAnotherGatewayReadsAsInTheEvents();
    void replyThatIsNoConferenceList_data();
    void replyThatIsNoConferenceList();
    void preparedConferenceGoesUnlessPrimary();
    void pendingAndFinishedRowsAreLeftAlone();
    void ghostOfAConnectedMemberRemovesIt();
    void reloadXmlEventRunsTheWholeChain();
    void longListIsMergedWithTheEventsInTheirOrder();

private:
    void reload(const QList<ListedConference> &conferences, Layout layout = Layout::FieldsFirst);
    void reloadText(const QString &text);

    // Made in init() and deleted in cleanup(), so nothing in the simulator or the console carries
    // over from one test to the next.
    EslSimulator *simulator = nullptr;
    TestConsole *console = nullptr;
    // The text the simulator answers "api conference xml_list" with. It is shared with the rule
    // that serveConferenceList() installs, so assigning to *document changes the next reply
    // without a new rule.
    QSharedPointer<QString> document;
    ReplyBarrier barrier;
};

// The configuration is global and set once for the whole run. The expected values below depend on
// it: "pstn" is the gateway prefix that gets cut from numbers, and "0" is the conference whose row
// outlives its members.
void ConferenceReloadTest::initTestCase()
{
    g_config.TelephoneGateway = QStringLiteral("pstn");
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName = QStringLiteral("Главная");
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
}

void ConferenceReloadTest::init()
{
    simulator = new EslSimulator;
    // Port 0 lets the system pick a free port, so runs in parallel do not collide. The console is
    // given the simulator itself rather than a fixed port.
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.7.1")), 0));
    // The first list is empty, so a test starts with the primary conference's row alone, at row 0.
    document = QSharedPointer<QString>::create(QStringLiteral("<conferences>\n</conferences>\n"));
    // The directory supplies what the tests expect beyond the conference list: full names and
    // roles. 1000 is the dispatcher's own number, 2002 is a technician, 2001 has the default role
    // and 2003 has none.
    serveDirectory(
        *simulator, Domain,
        {{QStringLiteral("1000"),
          QStringLiteral("Диспетчер"),
          QStringLiteral("dispatcher"),
          {QStringLiteral("Диспетчеры")}},
         {QStringLiteral("2001"), QStringLiteral("Иван Петров"), QStringLiteral("default"), {QStringLiteral("Цех 1")}},
         {QStringLiteral("2002"), QStringLiteral("Техник"), QStringLiteral("technician"), {}},
         {QStringLiteral("2003"), QStringLiteral("Ольга"), QString(), {QStringLiteral("Цех 1")}}});
    serveConferenceList(*simulator, document);
    console = new TestConsole(Me);
    QVERIFY(console->connectTo(*simulator, Password));
    // Connecting already requests the list once. Waiting for that command and then for the barrier
    // gets the empty list out of the way, so the merges and signals a test counts are its own.
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api conference xml_list")));
    QVERIFY(barrier.pass());
}

void ConferenceReloadTest::cleanup()
{
    // The client goes before the server it is connected to. The pointers are reset because
    // deleting null does nothing: if a later init() stops before it makes a new console, the old
    // one is not deleted twice.
    delete console;
    console = nullptr;
    delete simulator;
    simulator = nullptr;
}

void ConferenceReloadTest::reload(const QList<ListedConference> &conferences, Layout layout)
{
    reloadText(conferenceListXml(conferences, layout));
}

// The text must be in place before the request goes out, since the reply is taken from it. A
// failing QVERIFY here leaves only this helper; the calling test goes on to its own checks.
void ConferenceReloadTest::reloadText(const QString &text)
{
    *document = text;
    // Stands for a new connection: the model asks for the conference list as it would after the
    // link came up. The connection itself is not touched.
    g_conferenceListModel->eslConnected();
    QVERIFY(barrier.pass());
}

// The same conferences are written in two element orders and encodings. The expected rows are
// identical, so the reader may depend on neither.
void ConferenceReloadTest::firstReloadAfterTheDirectory_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::newRow("flags first, plain texts") << Layout::FlagsFirst;
    QTest::newRow("fields first, URL-encoded") << Layout::FieldsFirst;
}

void ConferenceReloadTest::firstReloadAfterTheDirectory()
{
    QFETCH(Layout, layout);
    // Listens to the model's signals during the merge and fails the test if a row insertion,
    // removal or change is announced inconsistently.
    QAbstractItemModelTester tester(g_conferenceListModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy entered(g_conferenceListModel, &List::dispatcherEnteredConference);
    QSignalSpy userEntered(g_conferenceListModel, &List::userEnteredConference);
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);

    ListedMember me = member(QStringLiteral("1"), QStringLiteral("1000"), QStringLiteral("Диспетчер"));
    ListedMember ivan = member(QStringLiteral("2"), QStringLiteral("2001"), QStringLiteral("Иван Петров"));
    // Muted and talking at once, which shows that the two flags are read independently of each
    // other.
    ivan.canSpeak = false;
    ivan.talking = true;
    ListedMember untyped = member(QStringLiteral("3"), QStringLiteral("2003"));
    // A member listed without a type must still come out as "caller", which is checked below.
    untyped.type.clear();
    // A recorder is listed among the members but is no participant. Conference "0" therefore lists
    // four entries and shows three rows.
    ListedMember recording;
    recording.recordingNode = true;
    ListedMember technician = member(QStringLiteral("4"), QStringLiteral("2002"), QStringLiteral("Техник"));
    ListedMember phone =
        member(QStringLiteral("5"), QStringLiteral("pstn:+74951234567"), QStringLiteral("Городской абонент"));
    ListedMember noNumber = member(QStringLiteral("6"), QString());
    noNumber.recordingNode = true;

    // Four conferences are listed and three rows are expected. The one with a tab in its name is
    // skipped together with its member, while the one without members still gets a row.
    reload({{QStringLiteral("0"), {me, ivan, untyped, recording}, true},
            {QStringLiteral("Совещание 1"), {technician, phone}, true},
            {QStringLiteral("пустая"), {}, false},
            {QStringLiteral("bad\tname"), {member(QStringLiteral("8"), QStringLiteral("2003"))}, true}},
           layout);

    QCOMPARE(conferenceNames(),
             (QStringList{QStringLiteral("0"), QStringLiteral("Совещание 1"), QStringLiteral("пустая")}));
    // Being listed is what makes a conference active. The empty one counts as active too.
    for (int row = 0; row < 3; ++row)
        QVERIFY(g_conferenceListModel->index(row, 0).data(List::ActiveRole).toBool());
    QCOMPARE(g_conferenceListModel->index(0, 0).data().toString(), QStringLiteral("Главная"));

    QCOMPARE(memberIds(QStringLiteral("0")),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    const QJsonObject own = participant(QStringLiteral("0"), QStringLiteral("1"));
    // The list carries the bare number 1000; the row holds the full address with the domain, the
    // same form as Me.
    QCOMPARE(own.value(QStringLiteral("uri")).toString(), Me);
    QCOMPARE(own.value(QStringLiteral("name")).toString(), QStringLiteral("Диспетчер"));
    // The role comes from the directory, which is why it has to be loaded before the list is
    // merged. Dispatcher and technician read as privileged, the default role does not.
    QCOMPARE(own.value(QStringLiteral("privileged")).toBool(), true);
    QCOMPARE(own.value(QStringLiteral("state")).toInt(), int(Connected));
    QCOMPARE(own.value(QStringLiteral("memberType")).toString(), QStringLiteral("caller"));
    const QJsonObject user = participant(QStringLiteral("0"), QStringLiteral("2"));
    QCOMPARE(user.value(QStringLiteral("uri")).toString(), QStringLiteral("2001@example.org"));
    QCOMPARE(user.value(QStringLiteral("name")).toString(), QStringLiteral("Иван Петров"));
    QCOMPARE(user.value(QStringLiteral("privileged")).toBool(), false);
    QCOMPARE(user.value(QStringLiteral("canSpeak")).toBool(), false);
    QCOMPARE(user.value(QStringLiteral("talking")).toBool(), true);
    QCOMPARE(participant(QStringLiteral("0"), QStringLiteral("3")).value(QStringLiteral("memberType")).toString(),
             QStringLiteral("caller"));

    QCOMPARE(memberIds(QStringLiteral("Совещание 1")), (QStringList{QStringLiteral("4"), QStringLiteral("5")}));
    QCOMPARE(
        participant(QStringLiteral("Совещание 1"), QStringLiteral("4")).value(QStringLiteral("privileged")).toBool(),
        true);
    const QJsonObject number = participant(QStringLiteral("Совещание 1"), QStringLiteral("5"));
    // "pstn" is the configured gateway, so the prefix is cut from "pstn:+74951234567" and the row
    // is marked as a telephone number instead.
    QCOMPARE(number.value(QStringLiteral("uri")).toString(), QStringLiteral("+74951234567"));
    QCOMPARE(number.value(QStringLiteral("pstn")).toBool(), true);
    QCOMPARE(number.value(QStringLiteral("privileged")).toBool(), false);
    QCOMPARE(memberIds(QStringLiteral("пустая")), QStringList());

    // Unlike ActiveRole, this depends on members: the conference listed without any stays false.
    QCOMPARE(g_conferenceListModel->index(0, 0).data(List::HadUsersRole).toBool(), true);
    QCOMPARE(g_conferenceListModel->index(1, 0).data(List::HadUsersRole).toBool(), true);
    QCOMPARE(g_conferenceListModel->index(2, 0).data(List::HadUsersRole).toBool(), false);

    // The dispatcher's own row in "0" is announced once and makes it the current conference. The
    // others were there already when the list was read, so userEnteredConference stays silent for
    // them.
    QCOMPARE(entered.count(), 1);
    QCOMPARE(entered.at(0).at(0).toString(), QStringLiteral("0"));
    QCOMPARE(g_conferenceListModel->getCurrentConference(), QStringLiteral("0"));
    QCOMPARE(userEntered.count(), 0);
    QCOMPARE(left.count(), 0);
}

void ConferenceReloadTest::repeatedListChangesNothing()
{
    const QList<ListedConference> list{
        {QStringLiteral("0"), {member(QStringLiteral("1"), QStringLiteral("1000"))}, true},
        {QStringLiteral("A"), {member(QStringLiteral("2"), QStringLiteral("2001"))}, true}};
    reload(list);
    const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("A"));
    // A persistent index becomes invalid once its row is removed. It would expose a merge that
    // drops the row and inserts an equal one, which a comparison of the contents alone would miss.
    const QPersistentModelIndex row = participants->index(0, 0);
    QSignalSpy entered(g_conferenceListModel, &List::dispatcherEnteredConference);
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);
    QSignalSpy inserted(participants.data(), &QAbstractItemModel::rowsInserted);
    QSignalSpy listInserted(g_conferenceListModel, &QAbstractItemModel::rowsInserted);
    reload(list);
    QCOMPARE(entered.count(), 0);
    QCOMPARE(left.count(), 0);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(listInserted.count(), 0);
    QVERIFY(row.isValid());
    QCOMPARE(conferenceNames(), (QStringList{QStringLiteral("0"), QStringLiteral("A")}));
}

void ConferenceReloadTest::membersAndConferencesNoLongerListed()
{
    QAbstractItemModelTester tester(g_conferenceListModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // One conference for each outcome: "0" is primary and will end, A will lose one of two
    // members, and B will vanish as a whole.
    reload({{QStringLiteral("0"), {member(QStringLiteral("2"), QStringLiteral("2001"))}, true},
            {QStringLiteral("A"),
             {member(QStringLiteral("3"), QStringLiteral("2002")), member(QStringLiteral("4"), QStringLiteral("2003"))},
             true},
            {QStringLiteral("B"), {member(QStringLiteral("5"), QStringLiteral("2003"))}, true}});
    const QSharedPointer<P> participantsA = g_conferenceListModel->getParticipantsModel(QStringLiteral("A"));
    QAbstractItemModelTester participantsTester(participantsA.data(),
                                                QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);

    // The primary conference is not listed at all: it ended, its row stays without its
    // members. A lost member 3; B is gone.
    reload({{QStringLiteral("A"), {member(QStringLiteral("4"), QStringLiteral("2003"))}, true}});
    QCOMPARE(conferenceNames(), (QStringList{QStringLiteral("0"), QStringLiteral("A")}));
    QCOMPARE(memberIds(QStringLiteral("A")), QStringList{QStringLiteral("4")});
    QCOMPARE(memberIds(QStringLiteral("0")), QStringList());
    // The primary row survives its conference but goes back to its idle state, with both the
    // active and the had-users marks cleared.
    QCOMPARE(g_conferenceListModel->index(0, 0).data(List::ActiveRole).toBool(), false);
    QCOMPARE(g_conferenceListModel->index(0, 0).data(List::HadUsersRole).toBool(), false);
    // Two departures, not three: B's row is removed as a whole, without a signal for its member. A
    // comes before "0" because listed conferences are merged before the unlisted ones are ended.
    QCOMPARE(left.count(), 2);
    QCOMPARE(left.at(0), (QList<QVariant>{QStringLiteral("A"), QStringLiteral("2002@example.org")}));
    QCOMPARE(left.at(1), (QList<QVariant>{QStringLiteral("0"), QStringLiteral("2001@example.org")}));

    // A member that leaves as the last one takes its conference row with it.
    reload({{QStringLiteral("A"), {}, true}});
    // A is listed without members and still goes, because its last member left in this merge. In
    // firstReloadAfterTheDirectory an empty conference stays, as it never had a member.
    QCOMPARE(conferenceNames(), QStringList{QStringLiteral("0")});
    QCOMPARE(left.count(), 3);
}

void ConferenceReloadTest::ownConferenceNoLongerListed_data()
{
    QTest::addColumn<QString>("conference");
    // The primary row stays, so its connected members are removed and announced one by one.
    // Another conference loses its whole row, and only the dispatcher's departure is announced.
    QTest::addColumn<bool>("userLeaves"); // the own row's departure is told as a member's
    QTest::newRow("the primary conference") << QStringLiteral("0") << true;
    QTest::newRow("another conference") << QStringLiteral("A") << false;
}

// A conference that ended while the link was down: the dispatcher is in no conference any
// more, whatever pending rows stay.
void ConferenceReloadTest::ownConferenceNoLongerListed()
{
    QFETCH(QString, conference);
    QFETCH(bool, userLeaves);
    reload({{conference,
             {member(QStringLiteral("1"), QStringLiteral("1000")), member(QStringLiteral("2"), QStringLiteral("2001"))},
             true},
            {QStringLiteral("B"), {member(QStringLiteral("3"), QStringLiteral("2003"))}, true}});
    QCOMPARE(g_conferenceListModel->getCurrentConference(), conference);
    const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(conference);
    // Builds a call in progress by hand, as the third row after the two listed members. Its id
    // "virtual" matches no id in the list, and its state is Calling, so the merge must not take it
    // for a member who left.
    participants->insertRows(2, 1);
    participants->setData(participants->index(2, 0), Olga, P::UriRole);
    participants->setData(participants->index(2, 0), QStringLiteral("virtual"), P::MemberIdRole);
    participants->setData(participants->index(2, 0), Calling, P::StateRole);
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);
    QSignalSpy dispatcherLeft(g_conferenceListModel, &List::dispatcherLeftConference);

    reload({{QStringLiteral("B"), {member(QStringLiteral("3"), QStringLiteral("2003"))}, true}});
    // Announced in both cases and with the conference's id, although the pending row is still
    // there in the primary one. A call in progress does not keep the dispatcher in the conference.
    QCOMPARE(dispatcherLeft.count(), 1);
    QCOMPARE(dispatcherLeft.at(0).at(0).toString(), conference);
    QCOMPARE(g_conferenceListModel->getCurrentConference(), QString());
    QCOMPARE(left.count(), userLeaves ? 2 : 0);
    if (userLeaves) {
        QCOMPARE(left.at(0), (QList<QVariant>{conference, Me}));
        QCOMPARE(left.at(1), (QList<QVariant>{conference, Ivan}));
        const QJsonArray rows = participantsIn(snapshot(), conference);
        // Both connected members are gone and the call in progress is the one row left.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value(QStringLiteral("state")).toInt(), int(Calling));
    } else {
        QCOMPARE(conferenceNames(), (QStringList{QStringLiteral("0"), QStringLiteral("B")}));
    }
    // Said once: the next list changes nothing.
    reload({{QStringLiteral("B"), {member(QStringLiteral("3"), QStringLiteral("2003"))}, true}});
    QCOMPARE(dispatcherLeft.count(), 1);
    QCOMPARE(left.count(), userLeaves ? 2 : 0);
}

void ConferenceReloadTest::numberOfAnotherGatewayReadsAsInTheEvents_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("pstn");
    QTest::newRow("configured gateway") << QStringLiteral("pstn:5551000") << QStringLiteral("5551000") << true;
    // "gsm" is not the configured gateway, so the prefix stays part of the address and the row is
    // not marked as a telephone number.
    QTest::newRow("another gateway") << QStringLiteral("gsm:5551000") << QStringLiteral("gsm:5551000") << false;
    QTest::newRow("a user") << QStringLiteral("2001") << Ivan << false;
}

// The member as an add-member event named it, and as the list names it: one row, one form.
void ConferenceReloadTest::numberOfAnotherGatewayReadsAsInTheEvents()
{
    QFETCH(QString, number);
    QFETCH(QString, uri);
    QFETCH(bool, pstn);
    // An event names a user by the full address while the list gives the bare number. "2001" has
    // no colon, so the event carries the address from the uri column; "gsm:5551000" is the same in
    // both.
    const QString presenceId = number.contains(QLatin1Char(':')) ? number : uri;
    // The event creates the row first. The list then has to find that row by member id 7 instead
    // of adding a second one.
    g_conferenceListModel->conferenceEvent(maintenanceEvent(addMember(
        QStringLiteral("0"), QStringLiteral("7"), presenceId, QStringLiteral("c0ffee00-0000-4000-8000-000000000007"))));
    QJsonObject live = participant(QStringLiteral("0"), QStringLiteral("7"));
    QCOMPARE(live.value(QStringLiteral("uri")).toString(), uri);
    QCOMPARE(live.value(QStringLiteral("pstn")).toBool(), pstn);

    reload({{QStringLiteral("0"), {member(QStringLiteral("7"), number)}, true}});
    const QJsonArray rows = participantsIn(snapshot(), QStringLiteral("0"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("uri")).toString(), uri);
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("pstn")).toBool(), pstn);
    // The list gives the number as the name, for example "pstn:5551000", because member() fills it
    // in. The name shown after the event must remain.
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("name")).toString(),
             live.value(QStringLiteral("name")).toString());
}

void ConferenceReloadTest::ownRowNoLongerListed_data()
{
    QTest::addColumn<bool>("secondOwnRow");
    QTest::newRow("the only own row") << false;
    QTest::newRow("another own row stays") << true;
}

void ConferenceReloadTest::ownRowNoLongerListed()
{
    QFETCH(bool, secondOwnRow);
    QList<ListedMember> members{member(QStringLiteral("1"), QStringLiteral("1000")),
                                member(QStringLiteral("2"), QStringLiteral("2001"))};
    // The dispatcher's number appears twice in A, under the ids 1 and 3, as when joined from two
    // devices.
    if (secondOwnRow)
        members << member(QStringLiteral("3"), QStringLiteral("1000"));
    reload({{QStringLiteral("A"), members, true}});
    QCOMPARE(g_conferenceListModel->getCurrentConference(), QStringLiteral("A"));
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);
    QSignalSpy dispatcherLeft(g_conferenceListModel, &List::dispatcherLeftConference);
    // Takes out id 1, the first of the dispatcher's own rows.
    members.removeFirst();
    reload({{QStringLiteral("A"), members, true}});
    QCOMPARE(left.count(), 1);
    QCOMPARE(left.at(0), (QList<QVariant>{QStringLiteral("A"), Me}));
    // A row of the dispatcher's that goes is always told as a member leaving. The dispatcher has
    // left the conference only when no other own row remains in it.
    QCOMPARE(dispatcherLeft.count(), secondOwnRow ? 0 : 1);
    QCOMPARE(g_conferenceListModel->getCurrentConference(), secondOwnRow ? QStringLiteral("A") : QString());
}

void ConferenceReloadTest::replyThatIsNoConferenceList_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("primaryPresent");
    QTest::newRow("no answer") << QString() << true;
    QTest::newRow("refused") << QStringLiteral("-ERR no reply\n") << true;
    QTest::newRow("truncated") << QStringLiteral("<conferences><conference name=\"A\"><members>") << true;
    QTest::newRow("other document") << QStringLiteral("<html><body/></html>") << true;
    // The first root element alone would read as a valid empty list and end every conference. The
    // document must be read to its end before anything is applied.
    QTest::newRow("trailing garbage") << QStringLiteral("<conferences/><conferences/>") << true;
    // Here the primary row is removed beforehand. A refused reply must not bring it back, while
    // the next proper list does.
    QTest::newRow("primary missing before") << QStringLiteral("+OK") << false;
}

// Nobody leaves and no conference ends on a reply that lists nothing: the rows stand as the
// last list left them until the server answers.
void ConferenceReloadTest::replyThatIsNoConferenceList()
{
    QFETCH(QString, reply);
    QFETCH(bool, primaryPresent);
    reload({{QStringLiteral("0"), {member(QStringLiteral("1"), QStringLiteral("1000"))}, true},
            {QStringLiteral("A"), {member(QStringLiteral("2"), QStringLiteral("2001"))}, true},
            {QStringLiteral("B"), {member(QStringLiteral("3"), QStringLiteral("pstn:84951234567"))}, true}});
    if (!primaryPresent)
        g_conferenceListModel->removeRows(0, 1);
    const QJsonObject before = snapshot();
    // The set of conferences the dispatcher is in is compared directly, since snapshot() is only
    // asked for the rows.
    const std::set<QString> ownBefore = g_conferenceListModel->dispatcherConferences;
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);
    QSignalSpy dispatcherLeft(g_conferenceListModel, &List::dispatcherLeftConference);
    QSignalSpy merged(g_conferenceListModel, &List::conferenceListMerged);
    if (reply.isEmpty()) {
        // An empty reply is handed straight to the slot instead of going through the simulator.
        // The call is resolved by name at run time, so a changed name or parameter type makes
        // invokeMethod return false and fails here, not at compile time.
        QVERIFY(QMetaObject::invokeMethod(g_conferenceListModel, "conferenceListReceived", Q_ARG(QString, reply),
                                          Q_ARG(QVariant, QVariant())));
    } else {
        reloadText(reply);
    }
    QCOMPARE(snapshot(), before);
    QCOMPARE(g_conferenceListModel->dispatcherConferences, ownBefore);
    // Counts cannot be negative, so a sum of 0 means that none of the three signals was sent.
    QCOMPARE(left.count() + dispatcherLeft.count() + merged.count(), 0);

    // A proper list afterwards works as usual: B goes and "0" is at the top, including where its
    // row had been removed. The single merged signal also shows that the spy would have caught one
    // earlier.
    reload({{QStringLiteral("A"), {member(QStringLiteral("2"), QStringLiteral("2001"))}, true}});
    QCOMPARE(conferenceNames(), (QStringList{QStringLiteral("0"), QStringLiteral("A")}));
    QCOMPARE(merged.count(), 1);
}

void ConferenceReloadTest::preparedConferenceGoesUnlessPrimary()
{
    const int row = g_conferenceListModel->addNewConference();
    const QSharedPointer<P> prepared = g_conferenceListModel->participantsModelAt(row);
    const QSharedPointer<P> primary = g_conferenceListModel->participantsModelAt(0);
    // Both conferences get a participant who has not been called yet, so the only difference
    // between them is that one is primary.
    for (const QSharedPointer<P> &model : {prepared, primary}) {
        model->insertRows(0, 1);
        model->setData(model->index(0, 0), NotCalled, P::StateRole);
        model->setData(model->index(0, 0), QStringLiteral("2001@example.org"), P::UriRole);
    }
    // An empty but valid list, unlike the replies above. It removes the prepared conference even
    // though it has a participant, while the primary one keeps both its row and its participant.
    reload({});
    QCOMPARE(conferenceNames(), QStringList{QStringLiteral("0")});
    QCOMPARE(primary->rowCount(), 1);
    QCOMPARE(primary->index(0, 0).data(P::StateRole).toInt(), int(NotCalled));
}

void ConferenceReloadTest::pendingAndFinishedRowsAreLeftAlone()
{
    reload({{QStringLiteral("A"), {member(QStringLiteral("5"), QStringLiteral("2002"))}, true}});
    const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("A"));
    // Member 5 left (a finished row of that id), 2001 is being called.
    participants->setData(participants->index(0, 0), Disconnected, P::StateRole);
    participants->insertRows(1, 1);
    participants->setData(participants->index(1, 0), QStringLiteral("2001@example.org"), P::UriRole);
    participants->setData(participants->index(1, 0), QStringLiteral("virtual"), P::MemberIdRole);
    participants->setData(participants->index(1, 0), Calling, P::StateRole);

    // The server reuses id 5 for someone else and lists 2001 under a new id.
    reload({{QStringLiteral("A"),
             {member(QStringLiteral("5"), QStringLiteral("2003")), member(QStringLiteral("6"), QStringLiteral("2001"))},
             true}});
    const QJsonArray rows = participantsIn(snapshot(), QStringLiteral("A"));
    // Two old rows and two new ones. Id 5 must not revive the finished row of 2002, and the
    // connected 2001 with id 6 must not take over the row still calling that number. New rows are
    // added after the old ones.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("state")).toInt(), int(Disconnected));
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("uri")).toString(), QStringLiteral("2002@example.org"));
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("state")).toInt(), int(Calling));
    QCOMPARE(rows.at(2).toObject().value(QStringLiteral("uri")).toString(), QStringLiteral("2003@example.org"));
    QCOMPARE(rows.at(2).toObject().value(QStringLiteral("state")).toInt(), int(Connected));
    QCOMPARE(rows.at(3).toObject().value(QStringLiteral("memberId")).toString(), QStringLiteral("6"));
}

void ConferenceReloadTest::ghostOfAConnectedMemberRemovesIt()
{
    reload({{QStringLiteral("A"),
             {member(QStringLiteral("2"), QStringLiteral("2001")), member(QStringLiteral("3"), QStringLiteral("2002"))},
             true}});
    // The member is still in the list under the same id and differs only by the ghost flag. That
    // is treated like being absent: the row goes and the departure is announced.
    ListedMember ghost = member(QStringLiteral("3"), QStringLiteral("2002"));
    ghost.ghost = true;
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);
    reload({{QStringLiteral("A"), {member(QStringLiteral("2"), QStringLiteral("2001")), ghost}, true}});
    QCOMPARE(memberIds(QStringLiteral("A")), QStringList{QStringLiteral("2")});
    QCOMPARE(left.count(), 1);
}

void ConferenceReloadTest::reloadXmlEventRunsTheWholeChain()
{
    *document = conferenceListXml(
        {{QStringLiteral("B"), {member(QStringLiteral("9"), QStringLiteral("2001"), QStringLiteral("Иван"))}, true}},
        Layout::FieldsFirst);
    // init() has already caused the same commands. Clearing them makes the positions below count
    // from this event.
    simulator->clearReceived();
    simulator->pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api conference xml_list")));
    QVERIFY(barrier.pass());
    // The directory's list came first, so the participant's name is known; the conference
    // list goes out right behind the user request in flight, ahead of the load's others.
    const QStringList lines = simulator->receivedFirstLines();
    QVERIFY(lines.indexOf(QStringLiteral("api list_users")) >= 0);
    // The distance of 2 leaves room for exactly one command between them, the user request already
    // sent. A change to the order or number of requests during the load shows up here.
    QCOMPARE(lines.indexOf(QStringLiteral("api conference xml_list")),
             lines.indexOf(QStringLiteral("api list_users")) + 2);
    // indexOf gives -1 for a command that was never sent. The conference list stands at position 2
    // or later, so this comparison fails in that case as well.
    QVERIFY(lines.indexOf(QStringLiteral("api user_data 2001@example.org attr groups"))
            > lines.indexOf(QStringLiteral("api conference xml_list")));
    QCOMPARE(conferenceNames(), (QStringList{QStringLiteral("0"), QStringLiteral("B")}));
    // The list names the member with the first name only, and the row shows the full name. The
    // directory's name wins over the one in the list.
    QCOMPARE(participant(QStringLiteral("B"), QStringLiteral("9")).value(QStringLiteral("name")).toString(),
             QStringLiteral("Иван Петров"));
}

// A server with many conferences sends megabytes; the list is read off the GUI thread, and an
// event the server sent after the list is still applied after it.
void ConferenceReloadTest::longListIsMergedWithTheEventsInTheirOrder()
{
    QList<ListedConference> list;
    // 40 conferences of 40 members make 1600. The id c * 100 + m stays unique because m is below
    // 100: big-39 has 3900 to 3939. The numbers start at 3000 and so miss the directory's users,
    // and id 9999 remains free for the late member.
    for (int c = 0; c < 40; ++c) {
        ListedConference conference{QStringLiteral("big-%1").arg(c), {}, true};
        for (int m = 0; m < 40; ++m)
            conference.members << member(QString::number(c * 100 + m), QString::number(3000 + c * 100 + m));
        list << conference;
    }
    const QString text = conferenceListXml(list, Layout::FieldsFirst);
    // Guards the premise of the test: a much shorter text might not take the path for long lists
    // at all.
    QVERIFY(text.size() > 1000000);
    // Member 9999 joins big-0 right after the server wrote the list.
    EslSimulator::Rule rule;
    rule.pattern = QStringLiteral("^api conference xml_list");
    rule.output = text;
    // The rule answers one request only. After that the rule serving *document applies again,
    // which the second half of the test relies on.
    rule.uses = 1;
    rule.eventsAfterReply << EslSimulator::makeCustom(
        QStringLiteral("conference::maintenance"),
        addMember(QStringLiteral("big-0"), QStringLiteral("9999"), QStringLiteral("2001@example.org"),
                  QStringLiteral("c0ffee00-0000-4000-8000-000000009999")));
    simulator->addRule(rule);
    QSignalSpy left(g_conferenceListModel, &List::userLeftConference);

    g_conferenceListModel->eslConnected();
    QVERIFY(barrier.pass());
    // For a long list the barrier shows only that the reply has arrived. Reading goes on in
    // another thread, so the end of it has to be waited for separately.
    QTRY_VERIFY_WITH_TIMEOUT(!g_conferenceListModel->isReadingList(), 20000);
    // The 40 listed conferences and the primary one, which is not in the list.
    QTRY_COMPARE(g_conferenceListModel->rowCount(), 41);
    QCOMPARE(memberIds(QStringLiteral("big-39")).size(), 40);
    // 40 listed members and the late one. Had the event been applied before the list, the merge
    // would have removed 9999 as not listed, leaving 40 rows and one departure.
    QCOMPARE(memberIds(QStringLiteral("big-0")).size(), 41);
    QCOMPARE(participant(QStringLiteral("big-0"), QStringLiteral("9999")).value(QStringLiteral("state")).toInt(),
             int(Connected));
    QCOMPARE(left.count(), 0);

    // The same list again, now with nothing after it: nothing changes but the late member goes.
    *document = text;
    g_conferenceListModel->eslConnected();
    QVERIFY(barrier.pass());
    // The count is 41 until the second merge is applied, so this wait cannot end too early.
    QTRY_VERIFY_WITH_TIMEOUT(memberIds(QStringLiteral("big-0")).size() == 40, 20000);
    // A single departure among 1601 members shows that the unchanged rows were matched and not
    // removed and added again.
    QCOMPARE(left.count(), 1);
    QCOMPARE(g_conferenceListModel->rowCount(), 41);
}

// The test class is declared in a .cpp file, so the output of moc has to be included here, after
// the class, for its slots and meta-object to be built.
QTEST_MAIN(ConferenceReloadTest)
#include "tst_conference_reload.moc"
