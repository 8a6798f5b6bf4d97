// Conference actions through the login's operations object against the simulator with the server's
// conference reactions: transfers and their reply check, ending a conference with rows in
// every state, member ids and call UUIDs injected by another console, the participants
// pane's title following selection and renames, and new conferences.

#include <QSignalSpy>
#include <QtTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "app/Logger.h"
#include "mainwindow/operations/ConferenceActions.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "tests/fixtures/eslsim/EslSimConferences.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

using namespace ConferenceTestSupport;
using P = ConferenceParticipantsModel;

namespace {

// Both the served conference list and the server's reactions start with this conference, holding
// members 7 and 8. The expected commands spell its name out as 'Sklad-1', so a change here must be
// carried into those strings.
const QString Sklad = QStringLiteral("Sklad-1");
const QString Post = QStringLiteral("2005@example.org");

// The verb of a conference command follows the quoted name, so kick and transfer are looked for as
// spaced words inside the line and only uuid_kill as a prefix. "api conference 'Sklad-1' kick 7"
// counts, "api conference xml_list" does not.
bool isActionLine(const QString &line)
{
    return line.startsWith(QLatin1String("api uuid_kill")) || line.contains(QLatin1String(" kick "))
        || line.contains(QLatin1String(" transfer "));
}

} // namespace

// Every test gets a fresh simulator, signed-in console and operations object from init(). A test
// calls the actions directly, passes the barrier so that what was sent has arrived, and then
// compares the simulator's record and the global conference list model with what it expects.
class CallingActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void transfer_data();
    void transfer();
    void endConference_data();
    void endConference();
    void injectedIdsSendNoCommand();
    void titleFollowsSelectionAndRenames();
    void newConferencesTakeTheNextNumbers();

private:
    QStringList actionLines() const;
    QModelIndex conferenceIndex(const QString &name) const;

    EslSimulator *simulator = nullptr;
    // Owned by the simulator it is constructed with, so cleanup() only clears this pointer;
    // deleting it there as well would free it twice.
    EslSimConferences *server = nullptr;
    TestConsole *console = nullptr;
    ConsoleOperations *operations = nullptr;
    std::unique_ptr<OperationsFixture> fixture;
    // Borrowed from the operations object and valid only as long as that lives.
    ConferenceActions *actions = nullptr;
    ReplyBarrier barrier;
};

void CallingActionsTest::initTestCase()
{
    // These globals are set once and hold for all tests. The primary conference's display name
    // differs from its id, which lets the title test tell which of the two is shown.
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName = QStringLiteral("Основная");
    // The names expected below, such as "конференция-1", are those given with an empty prefix.
    g_config.NewConferencePrefix.clear();
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
}

void CallingActionsTest::init()
{
    simulator = new EslSimulator;
    // Port 0 lets the system choose a free port; the console is handed the simulator itself, so no
    // number is fixed here.
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.26.2")), 0));
    serveDirectory(*simulator, Domain,
                   {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {}},
                    {QStringLiteral("2001"), QStringLiteral("Иван Петров"), QStringLiteral("default"), {}},
                    {QStringLiteral("2003"), QStringLiteral("Ольга"), QString(), {}}});
    // This list is what the console reads at sign-in, while the seedMember() calls below are what
    // the server's reactions act on. Both must give the same ids to the same people (7 is 2003, 8
    // is 2001), or a kick the console sends would hit another member or none.
    serveConferenceList(*simulator,
                        QSharedPointer<QString>::create(conferenceListXml(
                            {{Sklad,
                              {{QStringLiteral("7"), QStringLiteral("2003"), QStringLiteral("Ольга")},
                               {QStringLiteral("8"), QStringLiteral("2001"), QStringLiteral("Иван Петров")}}}},
                            Layout::FieldsFirst)));
    server = new EslSimConferences(simulator);
    server->seedMember(Sklad, 7, Olga);
    server->seedMember(Sklad, 8, Ivan);
    // Seeding and installing come before the console connects, so the reactions are in place for
    // its first command.
    server->install();
    console = new TestConsole(Me);
    QVERIFY(console->connectTo(*simulator, Password));
    // This wait only proves that the list was asked for. The barrier after it lets the reply be
    // handled, and the row check then confirms that the model is filled before a test relies on
    // it.
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api conference xml_list")));
    QVERIFY(barrier.pass());
    QVERIFY(conferenceIndex(Sklad).isValid());

    fixture = std::make_unique<OperationsFixture>();
    operations = new ConsoleOperations(fixture->links(), g_config, Me, [] { return Sklad; });
    actions = operations->actions();
    // Drops the sign-in traffic, so the recorded lines are those the test itself causes.
    simulator->clearReceived();
}

void CallingActionsTest::cleanup()
{
    // The operations go before the fixture whose links they were given, and the console before the
    // simulator it is connected to.
    delete operations;
    operations = nullptr;
    fixture.reset();
    actions = nullptr;
    delete console;
    console = nullptr;
    delete simulator; // and the conference reactions with it
    simulator = nullptr;
    server = nullptr;
}

// Keeps the order of arrival, so comparing the result checks the sequence of commands too. It sees
// first lines only: text smuggled in behind a line break would not show, which is why the
// injection checks search the full bytes as well.
QStringList CallingActionsTest::actionLines() const
{
    QStringList lines;
    for (const QString &line : simulator->receivedFirstLines()) {
        if (isActionLine(line))
            lines << line;
    }
    return lines;
}

QModelIndex CallingActionsTest::conferenceIndex(const QString &name) const
{
    // A negative row means the name is not listed. The invalid index returned then fails
    // isValid(), and conferenceSelected() takes it as no selection.
    const int row = g_conferenceListModel->conferenceRow(name);
    return row < 0 ? QModelIndex() : g_conferenceListModel->index(row, 0);
}

void CallingActionsTest::transfer_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("memberId");
    QTest::addColumn<QByteArray>("rawReply"); // empty: the server's own reaction
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("failures"); // the server's replies the dispatcher is shown
    QTest::addColumn<QStringList>("refusals"); // what the command builder refused, told at once

    QTest::newRow("member there") << Sklad << "7" << QByteArray()
                                  << QStringList{"api conference 'Sklad-1' transfer '0' 7"} << QStringList()
                                  << QStringList();
    // The server's error text is expected unaltered, down to its final line break.
    QTest::newRow("member unknown") << Sklad << "99" << QByteArray()
                                    << QStringList{"api conference 'Sklad-1' transfer '0' 99"}
                                    << QStringList{"-ERR No Member 99 in conference Sklad-1.\n"} << QStringList();
    QTest::newRow("conference unknown to the server")
        << "Склад 9"
        << "7" << QByteArray() << QStringList{"api conference 'Склад 9' transfer '0' 7"}
        << QStringList{"-ERR Conference Склад 9 not found\n"} << QStringList();
    // An empty body counts as a failure: one entry with empty text is expected, which is not the
    // same as an empty list.
    QTest::newRow("no reply") << Sklad << "7" << QByteArray("Content-Type: api/response\nContent-Length: 0\n\n")
                              << QStringList{"api conference 'Sklad-1' transfer '0' 7"} << QStringList{QString()}
                              << QStringList();
    // Content-Length counts the bytes of the body with its line break: 37 here, and 36 in the next
    // row, whose reply lacks the plus sign. An edited reply needs its length counted again.
    QTest::newRow("success as servers since 2017 answer")
        << Sklad << "7"
        << QByteArray("Content-Type: api/response\nContent-Length: 37\n\n+OK Member '7' sent to conference 0.\n")
        << QStringList{"api conference 'Sklad-1' transfer '0' 7"} << QStringList() << QStringList();
    QTest::newRow("success as older servers answer")
        << Sklad << "7"
        << QByteArray("Content-Type: api/response\nContent-Length: 36\n\nOK Member '7' sent to conference 0.\n")
        << QStringList{"api conference 'Sklad-1' transfer '0' 7"} << QStringList() << QStringList();
    // Beginning with OK is not enough to pass the reply check; the text has to be that of a
    // transfer.
    QTest::newRow("success text of another command")
        << Sklad << "7" << QByteArray("Content-Type: api/response\nContent-Length: 13\n\nOK kicked 7\n\n")
        << QStringList{"api conference 'Sklad-1' transfer '0' 7"} << QStringList{"OK kicked 7\n\n"} << QStringList();
    // A blank line ends an Event Socket command, so this id would turn one command into two. The
    // request must be refused before anything is sent, hence the empty list of sent lines.
    QTest::newRow("injected member id") << Sklad << "5\n\napi shutdown" << QByteArray() << QStringList()
                                        << QStringList()
                                        << QStringList{
                                               ConferenceActions::transferRefusalText("5\n\napi shutdown", Sklad, "0")};
    // The name travels between single quotes, and a quote inside it would end it early.
    QTest::newRow("conference with a quote")
        << "Sklad'1"
        << "7" << QByteArray() << QStringList() << QStringList()
        << QStringList{ConferenceActions::transferRefusalText("7", "Sklad'1", "0")};
}

void CallingActionsTest::transfer()
{
    QFETCH(QString, from);
    QFETCH(QString, memberId);
    QFETCH(QByteArray, rawReply);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, failures);
    QFETCH(QStringList, refusals);
    // A canned reply takes the place of the server's reaction, so no member is moved in those
    // rows.
    if (!rawReply.isEmpty())
        simulator->onRaw(QStringLiteral(" transfer "), rawReply);
    QStringList failed;
    connect(operations->actions(), &ConferenceActions::transferFailed, this,
            [&failed](const QString &reply) { failed << reply; });
    QStringList told;
    connect(operations->actions(), &ConferenceActions::transferRefused, this,
            [&told](const QString &text) { told << text; });

    // The target comes first, then the source and the member: ("0", "Sklad-1", "7") is sent as
    // "api conference 'Sklad-1' transfer '0' 7".
    operations->actions()->transferRequest(QStringLiteral("0"), from, memberId);
    // Compared before the event loop runs again, so a refusal has to be signalled inside the call
    // itself. A failure depends on the server's reply and is therefore checked after the barrier.
    QCOMPARE(told, refusals);
    QVERIFY(barrier.pass());
    QTRY_COMPARE(failed, failures);
    QCOMPARE(actionLines(), sent);
    // Only the "member there" row goes further; in the others nothing was sent, the transfer
    // failed, or the reply was canned.
    if (sent.isEmpty() || !failures.isEmpty() || !rawReply.isEmpty())
        return;
    // The server moved the member; its events move the row.
    QTRY_VERIFY(g_conferenceListModel->isUserInConference(QStringLiteral("0"), Olga));
    // The server reports the departure before the arrival, so once she is seen in the target a
    // single look at the source is enough.
    QVERIFY(!g_conferenceListModel->isUserInConference(Sklad, Olga));
}

void CallingActionsTest::endConference_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QStringList>("ids");  // call UUID of a calling or alerting row, else member id
    QTest::addColumn<QStringList>("sent"); // a ringing call's alarm leg first
    QTest::addColumn<QList<int>>("remaining");
    QTest::addColumn<QStringList>("refused"); // URIs of the rows whose command was refused

    const QString a = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
    const QString b = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
    // The lists run in parallel, and row i gets the URI 3000+i. Rows 0, 4, 5 and 6 are finished
    // and are removed without a command. Rows 1 and 2 are ringing and take two kills each, the
    // alarm leg's UUID differing from the call's in its fourth group (0000 for 8000). Row 3 is
    // kicked. Rows 7 and 8 carry injected ids, so they are refused and stay, which leaves rows 1,
    // 2, 3, 7 and 8.
    QTest::newRow("every state") << QList<int>{NotCalled, Calling,      Alerting,  Connected, Ended,
                                               Failed,    Disconnected, Connected, Calling}
                                 << QStringList{"", a, b, "7", "4", "5", "6", "5\n\napi shutdown", "x\n\napi shutdown"}
                                 << QStringList{"api uuid_kill aaaaaaaa-0000-4000-0000-000000000001",
                                                "api uuid_kill " + a,
                                                "api uuid_kill bbbbbbbb-0000-4000-0000-000000000002",
                                                "api uuid_kill " + b, "api conference 'конференция-1' kick 7"}
                                 << QList<int>{Calling, Alerting, Connected, Connected, Calling}
                                 << QStringList{"3007@example.org", "3008@example.org"};
    QTest::newRow("only finished rows") << QList<int>{Failed, Disconnected, Ended, NotCalled}
                                        << QStringList{"", "", "", ""} << QStringList() << QList<int>()
                                        << QStringList();
    // Two finished rows stand side by side here, so a removal that shifts the rows must not make
    // the walk skip the second. Rows 1 and 4 remain, kicked as 11 and 12.
    QTest::newRow("finished rows between live ones")
        << QList<int>{Failed, Connected, Failed, Failed, Connected} << QStringList{"", "11", "", "", "12"}
        << QStringList{"api conference 'конференция-1' kick 11", "api conference 'конференция-1' kick 12"}
        << QList<int>{Connected, Connected} << QStringList();
}

void CallingActionsTest::endConference()
{
    QFETCH(QList<int>, states);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, sent);
    QFETCH(QList<int>, remaining);
    QFETCH(QStringList, refused);
    QSignalSpy told(operations->actions(), &ConferenceActions::commandRefused);

    const int row = g_conferenceListModel->addNewConference();
    QVERIFY(row >= 0);
    const QString name = g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString();
    QCOMPARE(name, QStringLiteral("конференция-1"));
    // Holding the shared pointer keeps the participants readable after an emptied conference has
    // left the list.
    const QSharedPointer<P> participants = g_conferenceListModel->participantsModelAt(row);
    // The rows are written straight into the model, and the server knows nothing of them. No event
    // removes the ones that were kicked or killed, so they are still there to be counted.
    QVERIFY(participants->insertRows(0, states.size()));
    for (int i = 0; i < states.size(); ++i) {
        const QModelIndex index = participants->index(i, 0);
        participants->setData(index, QStringLiteral("%1@example.org").arg(3000 + i), P::UriRole);
        participants->setData(index, states.at(i), P::StateRole);
        // A ringing row is ended by its call UUID and a connected one by its member id, so each
        // test id goes into the role that its state makes relevant.
        const bool ringing = states.at(i) == Calling || states.at(i) == Alerting;
        participants->setData(index, ids.at(i), ringing ? P::CallUuidRole : P::MemberIdRole);
    }
    // endConference() takes no argument and works on the conference selected here.
    actions->conferenceSelected(g_conferenceListModel->index(row, 0));
    QCOMPARE(actions->shownParticipants(), participants.data());

    actions->endConference();
    QVERIFY(barrier.pass());
    QCOMPARE(actionLines(), sent);
    QList<int> left;
    for (int i = 0; i < participants->rowCount(); ++i)
        left << participants->index(i, 0).data(P::StateRole).toInt();
    QCOMPARE(left, remaining);
    // An emptied conference other than the primary one leaves the list.
    QCOMPARE(g_conferenceListModel->conferenceRow(name) >= 0, !remaining.isEmpty());
    // Searches whole commands, so the injected text is found whether it travels inside a command
    // or arrives as one of its own.
    for (const EslSimulator::ReceivedCommand &command : simulator->received())
        QVERIFY2(!command.bytes.contains("shutdown"), command.bytes.constData());
    // The refused rows are told in one text.
    QCOMPARE(told.count(), refused.isEmpty() ? 0 : 1);
    if (!refused.isEmpty()) {
        const QString text = told.first().first().toString();
        QVERIFY2(text.contains(name) && text.contains(refused.join(QStringLiteral(", "))), qPrintable(text));
    }
}

// Any console can send conference events; what another console injects as a member id or a
// call UUID never reaches the wire inside a command.
void CallingActionsTest::injectedIdsSendNoCommand()
{
    Headers member = addMember(Sklad, QStringLiteral("5\n\napi shutdown"), Post,
                               QStringLiteral("cccccccc-0000-4000-8000-000000000003"));
    simulator->pushEvent(EslSimulator::makeCustom(QStringLiteral("conference::maintenance"), member));
    simulator->pushEvent(EslSimulator::makeCustom(
        QStringLiteral("conference::maintenance"),
        placeholder(Sklad, QStringLiteral("2006@example.org"), QStringLiteral("x\n\napi shutdown"), QString())));
    QVERIFY(barrier.pass());
    const QSharedPointer<P> participants = g_conferenceListModel->getParticipantsModel(Sklad);
    // Two seeded members and two injected rows: the model accepts the foreign ids as they are, so
    // it is the building of commands that has to stop them.
    QCOMPARE(participants->rowCount(), 4);
    QVERIFY(participants->connectedParticipantIndex(QStringLiteral("5\n\napi shutdown")).isValid());

    actions->conferenceSelected(conferenceIndex(Sklad));
    actions->transferRequest(QStringLiteral("0"), Sklad, QStringLiteral("5\n\napi shutdown"));
    actions->endConference();
    QVERIFY(barrier.pass());

    // Refusing the injected rows must not keep the others from being ended: both real members are
    // still kicked, in row order.
    QCOMPARE(actionLines(), (QStringList{"api conference 'Sklad-1' kick 7", "api conference 'Sklad-1' kick 8"}));
    for (const EslSimulator::ReceivedCommand &command : simulator->received())
        QVERIFY2(!command.bytes.contains("shutdown"), command.bytes.constData());
    // The two real members leave as the server kicks them.
    QTRY_VERIFY(!g_conferenceListModel->isUserInConference(Sklad, Olga));
    QVERIFY(!g_conferenceListModel->isUserInConference(Sklad, Ivan));
}

void CallingActionsTest::titleFollowsSelectionAndRenames()
{
    actions->conferenceSelected(conferenceIndex(QStringLiteral("0")));
    QCOMPARE(actions->title(), QStringLiteral("Основная"));
    // A header change of the shown model shows the model's own conference name.
    g_conferenceListModel->participantsModelAt(conferenceIndex(QStringLiteral("0")).row())
        ->setHeaderData(0, Qt::Horizontal, QStringLiteral("0"));
    QCOMPARE(actions->title(), QStringLiteral("0"));

    const int row = g_conferenceListModel->addNewConference();
    const QModelIndex fresh = g_conferenceListModel->index(row, 0);
    actions->conferenceDeselected(conferenceIndex(QStringLiteral("0")));
    actions->conferenceSelected(fresh);
    QCOMPARE(actions->title(), QStringLiteral("конференция-1"));
    // The title follows the rename at once, without the conference being selected again.
    QVERIFY(g_conferenceListModel->setData(fresh, QStringLiteral("Новая"), Qt::EditRole));
    QCOMPARE(actions->title(), QStringLiteral("Новая"));

    // Renaming a conference that is no longer shown leaves the title alone.
    actions->conferenceDeselected(fresh);
    QVERIFY(!actions->shownParticipants());
    actions->conferenceSelected(conferenceIndex(Sklad));
    QCOMPARE(actions->title(), Sklad);
    QVERIFY(
        g_conferenceListModel->setData(g_conferenceListModel->index(row, 0), QStringLiteral("Другая"), Qt::EditRole));
    QCOMPARE(actions->title(), Sklad);
    QCOMPARE(actions->shownParticipants(), g_conferenceListModel->getParticipantsModel(Sklad).data());

    // A row that does not exist shows no participants and no title.
    actions->conferenceSelected(QModelIndex());
    QVERIFY(!actions->shownParticipants());
    QCOMPARE(actions->title(), QString());
}

void CallingActionsTest::newConferencesTakeTheNextNumbers()
{
    actions->newConference();
    actions->newConference();
    const QStringList names = conferenceNames();
    // The conferences from sign-in come first in the list, so only the last two names are
    // compared. Numbering starts at 1 because init() has set up a new console.
    QCOMPARE(names.mid(names.size() - 2), (QStringList{"конференция-1", "конференция-2"}));
    QVERIFY(actionLines().isEmpty());
}

QTEST_MAIN(CallingActionsTest)
#include "tst_calling_actions.moc"
