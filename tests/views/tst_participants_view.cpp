// The participants pane on a real participants model of a console signed in to the Event
// Socket simulator (127.0.22.2): the exact bytes of mute, unmute, kick and uuid_kill and the
// hostile texts that send nothing, the click bands of both boxes, recall, the cancel reply,
// the presence and recall signals, removing rows (the last one deferred out of the press
// handler), and row painting by pixels.

#include <QLabel>
#include <QMimeData>
#include <QMovie>
#include <QSignalSpy>
#include <QTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/ParticipantRecord.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "tests/fixtures/views/ViewTestSupport.h"
#include "views/ConferenceListView.h"
#include "views/ConferenceParticipantsItemDelegate.h"
#include "views/ConferenceParticipantsView.h"

using namespace ViewTestSupport;
using namespace ConferenceTestSupport;
using Model = ConferenceParticipantsModel;

namespace {

// The space and the Cyrillic letters are deliberate test material: the name must arrive at the
// server whole, in single quotes and as UTF-8.
const QString kConferenceName = QStringLiteral("Совет 1");
// Rows are given only this id. The alarm leg's id in the expected commands differs from it in one
// digit, the first of the fourth group (a0e5 against 20e5), and so has to be worked out from the
// call's.
const QString callUuid = QStringLiteral("0c2ad2e8-66f6-4d57-a0e5-1b3a6c9c3f21");
// Its alarm leg, cancelled first.
const QString alarmUuid = QStringLiteral("0c2ad2e8-66f6-4d57-20e5-1b3a6c9c3f21");
// Used for the view and for rows painted into an image alike. In such an image the last column is
// 399, from which the places of the two boxes are counted.
const int kViewWidth = 400;
const QColor white(255, 255, 255);
const QColor micGrey(0x6b, 0x6b, 0x6b);
// Not only the talking microphone: rowPainting expects the same green in the action box of a
// finished row under the mouse.
const QColor micGreen(0x2e, 0xaa, 0x4a);
// Also the colour of the disconnect icon, so a search for it has to be limited to one box to say
// which icon was found.
const QColor micRed(0xe5, 0x39, 0x35);
const QColor phoneBlue(0x29, 0x8F, 0xCC);

// Passed through the data tables as int and cast back in the tests, which spares a metatype for
// the enum.
enum Box { ActionBox, RemoveBox };

// The defaults describe a connected participant who may speak, so a test sets only the fields it
// is about. Two default rows have the same member id and uri; a test that must tell them apart
// changes those.
struct Row
{
    int state = Connected;
    QString memberId = QStringLiteral("17");
    QString uri = QStringLiteral("2001@example.org");
    QString name = QStringLiteral("Иван Петров");
    // Empty by default. Inside this struct the name hides the constant callUuid, while in
    // calling.callUuid = callUuid the right side is the constant.
    QString callUuid;
    bool canSpeak = true;
    bool talking = false;
    bool pstn = false;
    QString toolTip;
};

} // namespace

// Needed before Row can be a column of test data. The macro has to stand at global scope, hence
// after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Row)

class ParticipantsViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void boxClicksSendExactBytes_data();
    void boxClicksSendExactBytes();
    void hostileTextsSendNothing_data();
    void hostileTextsSendNothing();
    void clickBands_data();
    void clickBands();
    void clickBoxesFollowScrolledRows();
    void recallEmitsTheConferenceAndUri_data();
    void recallEmitsTheConferenceAndUri();
    void cancelReplyKeepsTheRowOfItsCall_data();
    void cancelReplyKeepsTheRowOfItsCall();
    void cancelReplyAfterSwitchingConferenceRemovesNothing();
    void finishedRowIsRemovedAtOnce();
    void pressOnARowThatHasJustMoved_data();
    void pressOnARowThatHasJustMoved();
    void lastRowIsRemovedAfterThePress();
    void presenceAndRecallSignals();
    void recallStateIsReadAgainAfterRemoval();
    void usersDroppedOnTheListAreCalled();

    void rowPainting_data();
    void rowPainting();
    void disabledRowsAreGrey();
    void callAnimationLabel();
    void ownLineIsBoldAndPstnIsIndented();
    void longNameStopsBeforeTheActionBox();

private:
    QModelIndex addRow(const Row &row);
    QPoint boxPoint(int row, Box box, int dx = 0, int dy = 0) const;
    // The commands that reached the simulator since the last call, the barrier's excluded.
    QStringList commandsSent();
    QImage paintRow(const QModelIndex &index, QStyle::State state) const;

    EslSimulator *simulator = nullptr;
    TestConsole *console = nullptr;
    // One barrier serves both signIn and commandsSent, and its own command is left out of what
    // commandsSent returns.
    ReplyBarrier barrier;
    // This reference keeps the model alive even when its conference leaves the list.
    // lastRowIsRemovedAfterThePress gives it up early to see the model deleted.
    QSharedPointer<Model> participants;
    ConferenceParticipantsView *view = nullptr;
};

void ParticipantsViewTest::initTestCase()
{
    qRegisterMetaType<Row>();
    useApplicationLook();
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
}

// Brings up the whole chain anew for each test: simulator, signed-in console, a named active
// conference with an empty participants model, and the view on it. The replies must be prepared
// before the console signs in.
void ParticipantsViewTest::init()
{
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
    simulator = new EslSimulator;
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.22.2")), 0));
    serveDirectory(*simulator, Domain,
                   {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {}, true},
                    {QStringLiteral("2001"), QStringLiteral("Иван Петров"), QStringLiteral("default"), {}, true}});
    auto document = QSharedPointer<QString>::create(QStringLiteral("<conferences>\n</conferences>\n"));
    serveConferenceList(*simulator, document);
    console = new TestConsole(Me);
    QVERIFY(signIn(*console, *simulator, barrier));

    const int row = g_conferenceListModel->addNewConference();
    // Row 0 is the primary conference. The tests need a second one, which they can rename and
    // which can vanish.
    QVERIFY(row > 0);
    const QModelIndex conference = g_conferenceListModel->index(row, 0);
    QVERIFY(g_conferenceListModel->setData(conference, kConferenceName, Qt::DisplayRole));
    g_conferenceListModel->setData(conference, true, ConferenceListModel::ActiveRole);
    participants = g_conferenceListModel->participantsModelAt(row);

    view = new ConferenceParticipantsView;
    view->setModel(participants.data());
    QVERIFY(showView(view, QSize(kViewWidth, 300)));
    // Signing in has sent commands of its own. They are dropped here, so a test's first
    // commandsSent returns only what the test caused.
    simulator->clearReceived();
}

// Taken down in the reverse order of init: the view first, then the reference to its model, then
// the console, and the simulator last.
void ParticipantsViewTest::cleanup()
{
    delete view;
    view = nullptr;
    participants.reset();
    delete console;
    console = nullptr;
    delete simulator;
    simulator = nullptr;
}

// Appends a row and fills it as the real model would be filled. The returned index is a plain one:
// it is valid only until a row above it is inserted or removed.
QModelIndex ParticipantsViewTest::addRow(const Row &row)
{
    const int n = participants->rowCount();
    participants->insertRows(n, 1);
    const QModelIndex index = participants->index(n, 0);
    participants->setData(index, row.name, Qt::DisplayRole);
    participants->setData(index, row.memberId, Model::MemberIdRole);
    participants->setData(index, row.uri, Model::UriRole);
    participants->setData(index, row.callUuid, Model::CallUuidRole);
    participants->setData(index, row.canSpeak, Model::CanSpeakRole);
    participants->setData(index, row.talking, Model::TalkingRole);
    participants->setData(index, row.pstn, Model::PstnRole);
    participants->setData(index, row.toolTip, Qt::ToolTipRole);
    // The state comes last. Whatever reacts to a change of state then finds the name, ids and
    // flags already in place.
    participants->setData(index, row.state, Model::StateRole);
    return index;
}

// Gives a point inside a box in viewport coordinates. For a row whose last column is 399, the
// action box starts at 325 and is hit at 337, the remove box starts at 362 and is hit at 374. The
// height is the row's middle.
QPoint ParticipantsViewTest::boxPoint(int row, Box box, int dx, int dy) const
{
    const QRect r = view->visualRect(participants->index(row, 0));
    const int left = box == ActionBox ? r.right() - 74 : r.right() - 37;
    return QPoint(left + 12 + dx, r.center().y() + dy);
}

QStringList ParticipantsViewTest::commandsSent()
{
    // Without waiting, an empty list could merely mean that a command is still on its way. When
    // the barrier fails, the text returned matches no expectation, so even a test that expects no
    // commands fails.
    if (!barrier.pass())
        return {QStringLiteral("no barrier reply")};
    QStringList sent;
    for (const EslSimulator::ReceivedCommand &command : simulator->received()) {
        const QString text = QString::fromUtf8(command.bytes);
        if (text != QLatin1String("api version\n\n"))
            sent << text;
    }
    // The next call then reports only what was sent after this one.
    simulator->clearReceived();
    return sent;
}

void ParticipantsViewTest::boxClicksSendExactBytes_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<int>("box");
    QTest::addColumn<QStringList>("sent");
    Row speaking;
    Row muted;
    muted.canSpeak = false;
    Row calling;
    calling.state = Calling;
    // A participant who is still being called has no member number the server knows. Cancelling
    // must therefore go by the call's uuid, and "virtual" must appear in no command.
    calling.memberId = QStringLiteral("virtual");
    calling.callUuid = callUuid;
    Row alerting = calling;
    alerting.state = Alerting;
    QTest::newRow("mute") << speaking << int(ActionBox) << QStringList{"api conference 'Совет 1' mute 17\n\n"};
    QTest::newRow("unmute") << muted << int(ActionBox) << QStringList{"api conference 'Совет 1' unmute 17\n\n"};
    QTest::newRow("kick") << speaking << int(RemoveBox) << QStringList{"api conference 'Совет 1' kick 17\n\n"};
    Row number = calling;
    number.pstn = true;
    // The order is part of the expectation: the alarm leg is killed before the call itself.
    const QStringList cancel{"api uuid_kill " + alarmUuid + "\n\n", "api uuid_kill " + callUuid + "\n\n"};
    QTest::newRow("cancel calling") << calling << int(RemoveBox) << cancel;
    QTest::newRow("cancel alerting") << alerting << int(RemoveBox) << cancel;
    // A call to the public network has no alarm leg here, so one kill is expected instead of two,
    // although the row holds the same uuid.
    QTest::newRow("cancel a public-network call")
        << number << int(RemoveBox) << QStringList{"api uuid_kill " + callUuid + "\n\n"};
    // While a call is being set up there is nobody to mute and nothing to recall, so a click on
    // the action box has to do nothing.
    QTest::newRow("action box of a calling row") << calling << int(ActionBox) << QStringList();
    QTest::newRow("action box of an alerting row") << alerting << int(ActionBox) << QStringList();
}

void ParticipantsViewTest::boxClicksSendExactBytes()
{
    QFETCH(Row, row);
    QFETCH(int, box);
    QFETCH(QStringList, sent);
    // With a good reply the kill is not repeated, so the commands are exactly one round.
    simulator->onCommand(QStringLiteral("^api uuid_kill"), QStringLiteral("+OK"));
    Row other;
    other.memberId = QStringLiteral("18");
    addRow(other); // the row clicked is not the only one
    addRow(row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, boxPoint(1, Box(box)));
    QCOMPARE(commandsSent(), sent);
    // Kick and cancel leave the row where it is. It is the server's report that takes a
    // participant off the list, not the click.
    QCOMPARE(participants->rowCount(), 2);
}

void ParticipantsViewTest::hostileTextsSendNothing_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("conference");
    QTest::addColumn<int>("box");
    Row injected;
    // An Event Socket command ends with an empty line. Put into a command unchecked, this id would
    // end the mute early and the rest would be read as a second command.
    injected.memberId = QStringLiteral("17\n\napi shutdown");
    Row plain;
    Row badUuid;
    badUuid.state = Calling;
    // The same trick through the other text that reaches a command, the uuid in uuid_kill.
    badUuid.callUuid = QStringLiteral("x\n\nexit");
    Row blank;
    // An empty id would leave the command without its participant.
    blank.memberId.clear();
    QTest::newRow("member id with a command, mute") << injected << kConferenceName << int(ActionBox);
    QTest::newRow("member id with a command, kick") << injected << kConferenceName << int(RemoveBox);
    QTest::newRow("empty member id") << blank << kConferenceName << int(ActionBox);
    // The conference name is sent in single quotes, so a quote inside it would end the name too
    // soon.
    QTest::newRow("quote in the conference name, mute") << plain << "a'b" << int(ActionBox);
    QTest::newRow("quote in the conference name, kick") << plain << "a'b" << int(RemoveBox);
    QTest::newRow("percent in the conference name") << plain << "50%" << int(ActionBox);
    QTest::newRow("call uuid with a command") << badUuid << kConferenceName << int(RemoveBox);
}

void ParticipantsViewTest::hostileTextsSendNothing()
{
    QFETCH(Row, row);
    QFETCH(QString, conference);
    QFETCH(int, box);
    // The row is looked up by the old name, so this must come before the rename. The cases that
    // attack through the row's own texts keep the conference as init named it.
    if (conference != kConferenceName) {
        const int at = g_conferenceListModel->conferenceRow(kConferenceName);
        QVERIFY(g_conferenceListModel->setData(g_conferenceListModel->index(at, 0), conference, Qt::DisplayRole));
    }
    addRow(row);
    addRow(Row());
    // Refusing silently would look like a click that missed, so the signal is watched along with
    // the commands.
    QSignalSpy told(view, &ConferenceParticipantsView::commandRefused);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, boxPoint(0, Box(box)));
    QCOMPARE(commandsSent(), QStringList());
    // A refused command changes nothing in the list.
    QCOMPARE(participants->rowCount(), 2);
    // The dispatcher is told, once, which participant and conference it was.
    QCOMPARE(told.count(), 1);
    const QString text = told.first().first().toString();
    QVERIFY2(text.startsWith(QStringLiteral("Команда \"")) && text.contains(QStringLiteral("не отправлена"))
                 && text.contains(row.name) && text.contains(conference),
             qPrintable(text));
}

void ParticipantsViewTest::clickBands_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<int>("x"); // from the row's right edge
    QTest::addColumn<int>("y"); // from the row's top
    QTest::addColumn<bool>("sends");
    // The band is 24 px high and centred in the 40 px row: (40 - 24) / 2 = 8, so it covers y 8 to
    // 31. The cases stand on both sides of each limit.
    QTest::newRow("action, one above the band") << int(ActionBox) << -62 << 7 << false;
    QTest::newRow("action, top of the band") << int(ActionBox) << -62 << 8 << true;
    QTest::newRow("action, bottom of the band") << int(ActionBox) << -62 << 31 << true;
    QTest::newRow("action, one below the band") << int(ActionBox) << -62 << 32 << false;
    // Counted from the row's last column, the action box reaches from -74 to -50 and the remove
    // box from -37 to -14. In a row ending at x 399 that is 325 to 349 and 362 to 385.
    QTest::newRow("action, left edge") << int(ActionBox) << -74 << 20 << true;
    QTest::newRow("action, right edge") << int(ActionBox) << -50 << 20 << true;
    QTest::newRow("action, left of it") << int(ActionBox) << -75 << 20 << false;
    // First column right of the action box. The gap runs to -38, and a click in it belongs to
    // neither box.
    QTest::newRow("between the boxes") << int(ActionBox) << -49 << 20 << false;
    QTest::newRow("remove, left edge") << int(RemoveBox) << -37 << 20 << true;
    QTest::newRow("remove, right edge") << int(RemoveBox) << -14 << 20 << true;
    QTest::newRow("remove, right of it") << int(RemoveBox) << -13 << 20 << false;
    QTest::newRow("remove, top of the band") << int(RemoveBox) << -20 << 8 << true;
    QTest::newRow("remove, above the band") << int(RemoveBox) << -20 << 7 << false;
}

// The box only decides which verb is expected; where the click falls is set by x and y alone.
void ParticipantsViewTest::clickBands()
{
    QFETCH(int, box);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(bool, sends);
    addRow(Row());
    const QRect r = view->visualRect(participants->index(0, 0));
    // The y values of the table hold only for this height, so a change of it should fail here and
    // not as a puzzling missed click.
    QCOMPARE(r.height(), 40);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.right() + x, r.top() + y));
    const QString verb = box == ActionBox ? QStringLiteral("mute") : QStringLiteral("kick");
    QCOMPARE(commandsSent(), sends ? QStringList{"api conference 'Совет 1' " + verb + " 17\n\n"} : QStringList());
}

void ParticipantsViewTest::clickBoxesFollowScrolledRows()
{
    // At 40 px a row, 100 px show two and a half of the ten rows, so the list has to scroll.
    view->resize(kViewWidth, 100);
    for (int i = 0; i < 10; ++i) {
        Row row;
        row.memberId = QString::number(20 + i);
        addRow(row);
    }
    view->scrollToBottom();
    // The scroll may take effect only after events have run. Until the last row is fully inside
    // the viewport, the point computed from it could lie outside.
    QTRY_VERIFY(view->visualRect(participants->index(9, 0)).bottom() < view->viewport()->height());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, boxPoint(9, ActionBox));
    // The ids start at 20, so row 9 is participant 29. A view that forgot the scroll offset would
    // mute another participant or none.
    QCOMPARE(commandsSent(), QStringList{"api conference 'Совет 1' mute 29\n\n"});
}

void ParticipantsViewTest::recallEmitsTheConferenceAndUri_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("recalls");
    QTest::newRow("ended") << int(Ended) << true;
    QTest::newRow("failed") << int(Failed) << true;
    QTest::newRow("disconnected") << int(Disconnected) << true;
    // The row was never called, so there is no call to repeat from its action box.
    QTest::newRow("not called") << int(NotCalled) << false;
}

void ParticipantsViewTest::recallEmitsTheConferenceAndUri()
{
    QFETCH(int, state);
    QFETCH(bool, recalls);
    Row row;
    row.state = state;
    // Differs from the default uri, so the signal is known to carry this row's own value.
    row.uri = QStringLiteral("2003@example.org");
    addRow(row);
    QSignalSpy recall(view, &ConferenceParticipantsView::callToConference);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, boxPoint(0, ActionBox));
    QCOMPARE(recall.count(), recalls ? 1 : 0);
    if (recalls) {
        QCOMPARE(recall.at(0).at(0).toString(), kConferenceName);
        QCOMPARE(recall.at(0).at(1).toString(), QStringLiteral("2003@example.org"));
    }
    // The view only announces the recall through its signal and sends nothing to the server
    // itself.
    QCOMPARE(commandsSent(), QStringList());
}

void ParticipantsViewTest::cancelReplyKeepsTheRowOfItsCall_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("sentAgain");
    // The kill may have come before the server made the call's channel: the call goes on.
    QTest::newRow("no such channel") << "-ERR No such channel!\n" << true;
    QTest::newRow("done") << "+OK\n" << false;
}

// Whatever the kill's reply, the row stays until the server reports the call's end; a kill
// that found no channel is sent again, both legs, while the row rings.
void ParticipantsViewTest::cancelReplyKeepsTheRowOfItsCall()
{
    QFETCH(QString, reply);
    QFETCH(bool, sentAgain);
    // The reply is held back for 300 ms, which leaves time to change the rows while the kill is
    // still unanswered.
    simulator->onCommand(QStringLiteral("^api uuid_kill"), reply, 300);
    Row finished;
    finished.state = Disconnected;
    finished.memberId = QStringLiteral("5");
    addRow(finished);
    Row calling;
    calling.state = Calling;
    calling.memberId = QStringLiteral("virtual");
    calling.callUuid = callUuid;
    addRow(calling);
    Row kept;
    kept.memberId = QStringLiteral("9");
    addRow(kept);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, boxPoint(1, RemoveBox));
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api uuid_kill")));
    // The row above goes away meanwhile: the reply must still find the row of its call.
    participants->removeRows(0, 1);
    // Four commands are two rounds of two legs. After "+OK" there is nothing to wait for, so the
    // test sits out both replies, the pause before a retry and a margin of 300 ms, and then sees
    // that nothing followed.
    if (sentAgain)
        QTRY_VERIFY_WITH_TIMEOUT(simulator->received().size() >= 4, 5000);
    else
        QTest::qWait(2 * 300 + ConferenceParticipantsView::cancelRetryMs + 300);
    const QStringList cancel{"api uuid_kill " + alarmUuid + "\n\n", "api uuid_kill " + callUuid + "\n\n"};
    // Read without a barrier: the kills sent again go ahead of it.
    QStringList sent;
    for (const EslSimulator::ReceivedCommand &command : simulator->received())
        sent << QString::fromUtf8(command.bytes);
    // The first round is the same for both replies. mid() past the end gives an empty list, so the
    // next check also proves that no third command came after "+OK".
    QCOMPARE(sent.mid(0, 2), cancel);
    QCOMPARE(sent.mid(2, 2), sentAgain ? cancel : QStringList());
    QCOMPARE(participants->rowCount(), 2);
    // The row called moved from 1 to 0 while the reply was pending. Had the view kept the row
    // number, it would now point at participant 9.
    QCOMPARE(participants->index(0, 0).data(Model::CallUuidRole).toString(), callUuid);
    QCOMPARE(participants->index(1, 0).data(Model::MemberIdRole).toString(), QStringLiteral("9"));

    // Once the row no longer rings, a kill that finds nothing is not sent again.
    participants->setData(participants->index(0, 0), Failed, Model::StateRole);
    // A round that was already due when the state changed may still run out. It is waited for and
    // then cleared away, and only the time after it is judged.
    QTest::qWait(2 * 300 + ConferenceParticipantsView::cancelRetryMs);
    simulator->clearReceived();
    // Twice the length of a full round, so a retry that was still alive would certainly show.
    QTest::qWait(2 * (2 * 300 + ConferenceParticipantsView::cancelRetryMs));
    QCOMPARE(commandsSent(), QStringList());
    QCOMPARE(participants->rowCount(), 2);
}

void ParticipantsViewTest::cancelReplyAfterSwitchingConferenceRemovesNothing()
{
    simulator->onCommand(QStringLiteral("^api uuid_kill"), QStringLiteral("-ERR No such channel!\n"), 300);
    Row calling;
    calling.state = Calling;
    calling.callUuid = callUuid;
    addRow(calling);
    addRow(Row());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, boxPoint(0, RemoveBox));
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api uuid_kill")));
    // Shows the primary conference's participants, so the pending reply finds the view on a model
    // that does not hold its row.
    view->setModel(g_conferenceListModel->participantsModelAt(0).data());
    // The call goes on whichever conference is shown: it is still cancelled.
    simulator->clearReceived();
    // Only the call's own leg is waited for. It goes second in a round, after the alarm leg.
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api uuid_kill ") + callUuid, 3000));
    QCOMPARE(participants->rowCount(), 2);
    // Ends the ringing and with it the repeated kills, so the barrier does not keep waiting behind
    // new ones.
    participants->setData(participants->index(0, 0), Failed, Model::StateRole);
    // The longer limit allows for kills that are still queued ahead with their 300 ms replies.
    QVERIFY(barrier.pass(10000));
    QCOMPARE(participants->rowCount(), 2);
}

void ParticipantsViewTest::finishedRowIsRemovedAtOnce()
{
    // Besides the finished and never called states there is 9, which is none of the named ones: a
    // row in an unknown state must be removable too.
    for (int state : {int(NotCalled), int(Ended), int(Failed), int(Disconnected), 9}) {
        Row row;
        row.state = state;
        addRow(row);
    }
    addRow(Row());
    for (int i = 0; i < 5; ++i) {
        // Each removal moves the rows below up: the next press waits until they have settled.
        if (i > 0)
            QTest::qWait(ConferenceParticipantsView::rowSettleMs + 50);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, boxPoint(0, RemoveBox));
        // Six rows at the start, so 5 are left after the first press (i = 0) and 1 after the last
        // (i = 4). It is checked directly after the press, without running events.
        QCOMPARE(participants->rowCount(), 5 - i);
    }
    QCOMPARE(participants->index(0, 0).data(Model::StateRole).toInt(), int(Connected));
    // Nobody in these rows is connected or ringing, so removing them is purely local.
    QCOMPARE(commandsSent(), QStringList());
}

// The view ignores a press on a row that has moved less than rowSettleMs ago, because the pointer
// was aimed at the row that was there before. The cases separate rows that moved from rows that
// stayed.
void ParticipantsViewTest::pressOnARowThatHasJustMoved_data()
{
    QTest::addColumn<QString>("shift"); // what happens to the rows just before the press
    QTest::addColumn<int>("pressed");   // the row whose action box is pressed then
    QTest::addColumn<bool>("waited");   // the press comes after the rows have settled
    QTest::addColumn<QStringList>("sent");

    const QStringList muteEleven{"api conference 'Совет 1' mute 11\n\n"};
    // The pointer is on participant 10, which is removed, and 11 comes up under it. Neither a
    // recall of 10 nor a mute of 11 may follow.
    QTest::newRow("finished row above removed") << "remove first" << 0 << false << QStringList();
    // The pointer is on 11, but after the insertion row 1 is participant 10, a failed one. Acting
    // on it would recall somebody the dispatcher did not aim at.
    QTest::newRow("row inserted before it") << "insert first" << 1 << false << QStringList();
    // Participant 13 goes from the bottom and 11 stays in row 1. A view that blocked all presses
    // after any change would fail here.
    QTest::newRow("row below removed: the rows above stay") << "remove last" << 1 << false << muteEleven;
    QTest::newRow("row appended: nothing moved") << "append" << 1 << false << muteEleven;
    // The same shift as in the first case. Only the pause differs, and now the press mutes the
    // participant who is visibly there.
    QTest::newRow("pressed after the rows settled") << "remove first" << 0 << true << muteEleven;
}

// Rows 10 (failed), 11 and 12 (connected), 13 (failed); the pointer stays where it was.
void ParticipantsViewTest::pressOnARowThatHasJustMoved()
{
    QFETCH(QString, shift);
    QFETCH(int, pressed);
    QFETCH(bool, waited);
    QFETCH(QStringList, sent);
    for (int id = 10; id <= 13; ++id) {
        Row row;
        row.memberId = QString::number(id);
        row.state = id == 10 || id == 13 ? Failed : Connected;
        addRow(row);
    }
    QTest::qWait(ConferenceParticipantsView::rowSettleMs + 50); // the rows as they were added have settled
    QSignalSpy recall(view, &ConferenceParticipantsView::callToConference);
    // Computed before the rows shift, since the pointer does not follow them.
    const QPoint at = boxPoint(pressed, ActionBox);
    if (shift == QLatin1String("remove first")) {
        participants->removeRows(0, 1);
    } else if (shift == QLatin1String("remove last")) {
        participants->removeRows(3, 1);
    } else {
        // Appending uses the current count as the row, here 4, which puts the new row after
        // participant 13.
        const int row = shift == QLatin1String("insert first") ? 0 : participants->rowCount();
        participants->insertRows(row, 1);
        participants->setData(participants->index(row, 0), int(Failed), Model::StateRole);
    }
    if (waited)
        QTest::qWait(ConferenceParticipantsView::rowSettleMs + 50);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(commandsSent(), sent);
    // Rows 10 and 13 are failed and would answer a press with a recall, which sends no command.
    // The spy catches that.
    QCOMPARE(recall.count(), 0);
}

// The last row takes its conference row and the participants model with it; the main window
// then shows another conference. None of that may happen inside the press handler.
void ParticipantsViewTest::lastRowIsRemovedAfterThePress()
{
    // Plays the part of the main window: when its selection moves to another conference, the view
    // is given that conference's model.
    ConferenceListView conferences;
    conferences.setModel(g_conferenceListModel);
    connect(&conferences, &ConferenceListView::itemSelected, view, [this](const QModelIndex &index) {
        view->setModel(g_conferenceListModel->participantsModelAt(index.row()).data());
    });
    // The list selected its first row, the primary conference, when it got its model. Selecting
    // this one brings the view back to the model under test.
    conferences.setCurrentIndex(g_conferenceListModel->index(g_conferenceListModel->conferenceRow(kConferenceName), 0));
    QCOMPARE(view->model(), participants.data());
    Row prepared;
    prepared.state = NotCalled;
    addRow(prepared);
    // Becomes null by itself when the model is deleted, so it can show the deletion without
    // keeping the model alive.
    QPointer<Model> watched(participants.data());
    // Has to be taken before participants is reset, because boxPoint asks that model for the row.
    const QPoint removeBox = boxPoint(0, RemoveBox);
    participants.reset(); // the conference list holds the only reference now
    QSignalSpy presence(view, &ConferenceParticipantsView::haveParticipants);

    // Press and release are sent apart, so that the state right after the press handler can be
    // seen. No events are run in between.
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, removeBox);
    QCOMPARE(watched->rowCount(), 1);         // still there while the press is handled
    QVERIFY(!view->currentIndex().isValid()); // the press went no further
    // Now events run and the deferred removal takes place. conferenceRow gives a negative number
    // once the name is no longer listed.
    QTRY_VERIFY(g_conferenceListModel->conferenceRow(kConferenceName) < 0);
    // The button comes up away from both boxes, after the model the press began on has already
    // been replaced.
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTRY_VERIFY(watched.isNull());
    QCOMPARE(view->model(), g_conferenceListModel->participantsModelAt(0).data());
    // Emptying the old model and switching to the primary conference's empty one is one change
    // from the outside: one signal, not two.
    QCOMPARE(presence.count(), 1);
    QCOMPARE(presence.at(0).at(0).toBool(), false);
    QCOMPARE(commandsSent(), QStringList());
}

void ParticipantsViewTest::presenceAndRecallSignals()
{
    QSignalSpy presence(view, &ConferenceParticipantsView::haveParticipants);
    QSignalSpy recall(view, &ConferenceParticipantsView::canRecallToConference);
    addRow(Row());
    Row prepared;
    prepared.state = NotCalled;
    addRow(prepared);
    // The signals report changes, not rows. The second participant does not alter the fact that
    // there are some.
    QCOMPARE(presence.count(), 1);
    QCOMPARE(presence.at(0).at(0).toBool(), true);
    // The prepared row counts as one to recall here, although recallEmitsTheConferenceAndUri shows
    // that a click on its own action box does nothing.
    QCOMPARE(recall.count(), 1);
    QCOMPARE(recall.at(0).at(0).toBool(), true);
    // The view takes keyboard focus only while there are participants in it.
    QCOMPARE(view->focusPolicy(), Qt::StrongFocus);

    // Taking the model away must withdraw both reports, as if the list had become empty.
    view->setModel(nullptr);
    QCOMPARE(presence.count(), 2);
    QCOMPARE(presence.at(1).at(0).toBool(), false);
    QCOMPARE(recall.count(), 2);
    QCOMPARE(recall.at(1).at(0).toBool(), false);
    QCOMPARE(view->focusPolicy(), Qt::NoFocus);

    view->setModel(participants.data());
    QCOMPARE(presence.count(), 3);
    QCOMPARE(recall.count(), 3);
    // The rows already in the model are read when it is set: row 0 is connected, row 1 is the
    // prepared one.
    QCOMPARE(view->recallableRows, QSet<int>{1});

    // Both rows go at once, and each report changes once.
    participants->removeRows(0, 2);
    QCOMPARE(presence.count(), 4);
    QCOMPARE(presence.at(3).at(0).toBool(), false);
    QCOMPARE(recall.count(), 4);
    QCOMPARE(recall.at(3).at(0).toBool(), false);
    QCOMPARE(view->focusPolicy(), Qt::NoFocus);
}

void ParticipantsViewTest::recallStateIsReadAgainAfterRemoval()
{
    addRow(Row());
    Row failed;
    failed.state = Failed;
    addRow(failed);
    addRow(Row());
    // Row numbers are stored, not ids, so a removal above them makes them stale.
    QCOMPARE(view->recallableRows, QSet<int>{1});
    QSignalSpy recall(view, &ConferenceParticipantsView::canRecallToConference);
    participants->removeRows(0, 1);
    // The failed row has moved from 1 to 0. Had the set kept {1}, the view would take the
    // connected participant below for one to recall.
    QCOMPARE(view->recallableRows, QSet<int>{0});
    // The failed row is called again: nobody is left to recall.
    participants->setData(participants->index(0, 0), int(Calling), Model::StateRole);
    QCOMPARE(view->recallableRows, QSet<int>());
    // The single signal belongs to the new call. Renumbering the set did not change the answer to
    // whether anybody can be recalled, so it emitted nothing.
    QCOMPARE(recall.count(), 1);
    QCOMPARE(recall.at(0).at(0).toBool(), false);
}

void ParticipantsViewTest::usersDroppedOnTheListAreCalled()
{
    addRow(Row());
    const QModelIndexList ivan = g_userListModel->match(g_userListModel->index(0, 0), UserListModel::UriRole, Ivan, 1,
                                                        Qt::MatchExactly | Qt::MatchRecursive);
    // If the user were missing, the payload would be empty and the later checks would fail without
    // saying why.
    QCOMPARE(ivan.size(), 1);
    QMimeData *mime = g_userListModel->mimeData(ivan);
    QSignalSpy calls(g_conferenceListModel, &ConferenceListModel::callToConference);
    // The only row is 40 px high, so y 200 is empty space. In this pane the users go to the
    // conference shown, wherever they are dropped.
    const QPoint below(50, 200);
    QDragEnterEvent enter(below, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(below, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QVERIFY(move.isAccepted());
    QDropEvent drop(below, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    QCOMPARE(calls.count(), 1);
    QCOMPARE(calls.at(0).at(0).toString(), kConferenceName);
    QCOMPARE(calls.at(0).at(1).toString(), Ivan);
    // mimeData returns an object the caller owns, and the events sent here do not take it over.
    delete mime;
}

// Paints a row outside the view, with a delegate made for it, so hover and the enabled state are
// what the caller passes and not what the real mouse or window gives.
QImage ParticipantsViewTest::paintRow(const QModelIndex &index, QStyle::State state) const
{
    ConferenceParticipantsItemDelegate delegate(view);
    return paintDelegateRow(delegate, index, state, kViewWidth, view->font(), Qt::black);
}

void ParticipantsViewTest::rowPainting_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<QColor>("stripe");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("actionIconColour"); // invalid: no icon in the action box
    QTest::addColumn<bool>("statusLine");
    QTest::addColumn<bool>("whiteText");
    Row notCalled;
    notCalled.state = NotCalled;
    Row connected;
    Row talking;
    talking.talking = true;
    Row muted;
    muted.canSpeak = false;
    Row ended;
    ended.state = Ended;
    Row failed;
    failed.state = Failed;
    failed.toolTip = QStringLiteral("Пользователь занят");
    Row gone;
    gone.state = Disconnected;
    Row alerting;
    alerting.state = Alerting;
    Row unknown;
    // Matches none of the named states. Such a row must look like one not called, without a status
    // line or an icon.
    unknown.state = 42;
    // A default QColor is invalid, and rowPainting takes that to mean that the action box must be
    // empty.
    const QColor none;
    QTest::newRow("not called") << notCalled << false << QColor(77, 234, 8) << white << none << false << false;
    QTest::newRow("not called, hovered") << notCalled << true << QColor(77, 234, 8) << QColor(243, 243, 243) << none
                                         << false << false;
    QTest::newRow("unknown state") << unknown << false << QColor(77, 234, 8) << white << none << false << false;
    QTest::newRow("alerting") << alerting << false << QColor(255, 242, 0) << QColor(253, 255, 182) << none << true
                              << false;
    QTest::newRow("alerting, hovered") << alerting << true << QColor(255, 242, 0) << QColor(253, 255, 135) << none
                                       << true << false;
    QTest::newRow("connected") << connected << false << QColor(0, 84, 240) << QColor(225, 232, 246) << micGrey << true
                               << false;
    QTest::newRow("connected, talking") << talking << true << QColor(0, 84, 240) << QColor(199, 223, 244) << micGreen
                                        << true << false;
    QTest::newRow("connected, muted") << muted << false << QColor(0, 84, 240) << QColor(225, 232, 246) << micRed << true
                                      << false;
    QTest::newRow("ended") << ended << false << QColor(77, 234, 8) << QColor(255, 202, 202) << none << false << false;
    // The recall icon of a finished row shows only under the mouse, while a connected row shows
    // its microphone all the time.
    QTest::newRow("ended, hovered") << ended << true << QColor(77, 234, 8) << QColor(255, 170, 170) << micGreen << false
                                    << false;
    // The only state with white text: stripe and background are the same strong red, on which dark
    // text would be hard to read.
    QTest::newRow("failed") << failed << false << QColor(231, 0, 0) << QColor(231, 0, 0) << none << true << true;
    QTest::newRow("failed, hovered") << failed << true << QColor(231, 0, 0) << QColor(255, 0, 0) << micGreen << true
                                     << true;
    QTest::newRow("disconnected") << gone << false << QColor(176, 176, 176) << QColor(214, 214, 214) << none << false
                                  << false;
    QTest::newRow("disconnected, hovered")
        << gone << true << QColor(176, 176, 176) << QColor(208, 208, 208) << micGreen << false << false;
}

void ParticipantsViewTest::rowPainting()
{
    QFETCH(Row, row);
    QFETCH(bool, hovered);
    QFETCH(QColor, stripe);
    QFETCH(QColor, background);
    QFETCH(QColor, actionIconColour);
    QFETCH(bool, statusLine);
    QFETCH(bool, whiteText);
    const QModelIndex index = addRow(row);
    QStyle::State state = QStyle::State_Enabled;
    if (hovered)
        state |= QStyle::State_MouseOver;
    const QImage image = paintRow(index, state);
    const int right = kViewWidth - 1;
    QCOMPARE(pixel(image, 0, 0), stripe);
    // The stripe is 8 px wide, x 0 to 7, and ends at y 38. The next check finds the background
    // directly beside it, at x 8.
    QCOMPARE(pixel(image, 7, 38), stripe);
    QCOMPARE(pixel(image, 8, 0), background);
    QCOMPARE(pixel(image, right, 38), background);
    // The separator line at y 39 crosses the whole width, the stripe included.
    QCOMPARE(pixel(image, 3, 39), QColor(232, 232, 232));
    QCOMPARE(pixel(image, right, 39), QColor(232, 232, 232));

    // Columns 325 to 349, the same 25 that answer a click in clickBands, so the icon is looked for
    // where it can be pressed.
    const QRect actionBox(right - 74, 0, 25, 39);
    // For a box without an icon it is not enough that one colour is missing: all 25 * 39 = 975
    // pixels must be background.
    if (actionIconColour.isValid())
        QVERIFY(countColour(image, actionBox, actionIconColour) > 0);
    else if (row.state != Alerting) // the animation is a label, not painted here
        QCOMPARE(countColour(image, actionBox, background), actionBox.width() * actionBox.height());
    // The disconnect icon only under the mouse.
    QCOMPARE(countColour(image, QRect(right - 37, 0, 24, 39), micRed) > 0, hovered);

    // Name in the upper part, the status line under it.
    const QRect name(25, 2, 200, 25);
    const QRect status(25, 27, 200, 12);
    QVERIFY(countColour(image, name, background) < name.width() * name.height());
    // When no status is shown, the lower band, y 27 to 38, must be entirely background. This also
    // catches a name drawn too low.
    QCOMPARE(countColour(image, status, background) < status.width() * status.height(), statusLine);
    QCOMPARE(countDark(image, QRect(25, 2, 200, 37)) == 0, whiteText);
}

void ParticipantsViewTest::disabledRowsAreGrey()
{
    Row failed;
    failed.state = Failed;
    failed.toolTip = QStringLiteral("Ошибка");
    const QModelIndex index = addRow(failed);
    addRow(Row());
    // The mouse is over the row but State_Enabled is missing. Neither the bright red of a hovered
    // failed row nor its coloured icons may appear.
    const QImage image = paintRow(index, QStyle::State_MouseOver);
    QCOMPARE(pixel(image, 3, 5), QColor(192, 192, 192));
    QCOMPARE(pixel(image, 100, 5), QColor(208, 208, 208));
    QCOMPARE(countDark(image, QRect(25, 2, 300, 36)), 0);
    // No dark pixels alone could also mean that no text was drawn, so white ones are asked for
    // too.
    QVERIFY(countColour(image, QRect(25, 2, 200, 36), white) > 0);
    QCOMPARE(countColour(image, QRect(kViewWidth - 37, 0, 24, 39), micRed), 0); // disabled-mode icon
    // And in the view, disabled as a whole.
    view->setEnabled(false);
    const QImage shown = grabViewport(view);
    // This is the connected row, while the one painted above was the failed one: the same two
    // greys replace the colours of both states.
    const QRect r = view->visualRect(participants->index(1, 0));
    QCOMPARE(pixel(shown, 100, r.top() + 5), QColor(208, 208, 208));
    QCOMPARE(pixel(shown, 3, r.top() + 5), QColor(192, 192, 192));
}

void ParticipantsViewTest::callAnimationLabel()
{
    Row calling;
    calling.state = Calling;
    calling.callUuid = callUuid;
    const QModelIndex index = addRow(calling);
    addRow(Row());
    // The label is put in place while the row is painted, so it appears only after events have
    // run.
    QTRY_VERIFY(view->indexWidget(index));
    auto *label = qobject_cast<QLabel *>(view->indexWidget(index));
    QVERIFY(label);
    QVERIFY(label->movie());
    QCOMPARE(label->movie()->fileName(), QStringLiteral(":/Data/call-anim.gif"));
    QCOMPARE(label->movie()->state(), QMovie::Running);
    QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The label covers the whole row, remove box included. That is why it must let the mouse
    // through.
    QCOMPARE(label->geometry(), view->visualRect(index));
    // A click on the remove box reaches the view through the label.
    simulator->onCommand(QStringLiteral("^api uuid_kill"), QStringLiteral("+OK"));
    // QTest sends a click to the widget it is given, without looking what lies on top. childAt
    // does that search and passes over widgets that are transparent for the mouse, so it finds
    // nothing if the label is set up correctly.
    QWidget *under = view->viewport()->childAt(boxPoint(0, RemoveBox));
    QTest::mouseClick(under ? under : view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      under ? under->mapFrom(view->viewport(), boxPoint(0, RemoveBox)) : boxPoint(0, RemoveBox));
    QCOMPARE(commandsSent(),
             (QStringList{"api uuid_kill " + alarmUuid + "\n\n", "api uuid_kill " + callUuid + "\n\n"}));

    // Connected: the next painting takes the label away.
    QPointer<QWidget> gone(label);
    participants->setData(index, int(Connected), Model::StateRole);
    QTRY_VERIFY(gone.isNull());
    QVERIFY(!view->indexWidget(index));
}

void ParticipantsViewTest::ownLineIsBoldAndPstnIsIndented()
{
    Row own;
    // The uri of the signed-in user is what makes a row the dispatcher's own.
    own.uri = Me;
    own.name = QStringLiteral("Диспетчер");
    // Copied with the name, so the rows compared have the same letters and differ only in weight.
    Row other = own;
    other.uri = QStringLiteral("2005@example.org");
    Row pstn = other;
    pstn.pstn = true;
    const QRect name(25, 2, 200, 25);
    const QImage ownImage = paintRow(addRow(own), QStyle::State_Enabled);
    const QImage otherImage = paintRow(addRow(other), QStyle::State_Enabled);
    const QImage pstnImage = paintRow(addRow(pstn), QStyle::State_Enabled);
    const QColor background(225, 232, 246);
    // Bold letters cover more pixels. A fifth more is asked for, so that small differences in
    // smoothing cannot pass for bold.
    QVERIFY(countDark(ownImage, name) > countDark(otherImage, name) * 1.2);
    QCOMPARE(countColour(otherImage, QRect(25, 0, 24, 39), phoneBlue), 0);
    QVERIFY(countColour(pstnImage, QRect(25, 0, 24, 39), phoneBlue) > 0);
    // The phone icon takes x 25 to 48, so the search starts at 49. The text then begins at about
    // 57, which is 32 px to the right of where it stands without the icon.
    const int textLeft = firstColumnNotOf(pstnImage, QRect(49, 2, 100, 25), background);
    QVERIFY2(textLeft >= 57 && textLeft <= 60, qPrintable(QString::number(textLeft)));
    // Starts at x 9, clear of the coloured stripe, and finds the name at its usual place.
    const int plainLeft = firstColumnNotOf(otherImage, QRect(9, 2, 100, 25), background);
    QVERIFY2(plainLeft >= 25 && plainLeft <= 28, qPrintable(QString::number(plainLeft)));
}

void ParticipantsViewTest::longNameStopsBeforeTheActionBox()
{
    Row row;
    row.name = QString(80, QLatin1Char('W'));
    const QImage image = paintRow(addRow(row), QStyle::State_Enabled);
    const int right = kViewWidth - 1;
    // The columns searched are 25 to 324, the last one before the action box. The name must reach
    // beyond 289, so it is shortened only as far as it has to be.
    const int nameRight = lastColumnNotOf(image, QRect(25, 2, right - 74 - 25, 25), QColor(225, 232, 246));
    QVERIFY(nameRight > right - 110);
    // Looks inside the box at x 326 to 348, where the microphone is drawn. Dark pixels there would
    // be letters running under it.
    QCOMPARE(countDark(image, QRect(right - 73, 2, 23, 25)), 0);
}

QTEST_MAIN(ParticipantsViewTest)
#include "tst_participants_view.moc"
