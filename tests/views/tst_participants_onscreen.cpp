// The participants pane on a private X server, clicked with xdotool as a person clicks: a
// finished row is removed while the pointer rests on its recall box and the row below moves
// up under it; the click that comes at once must not mute that participant. Once the rows
// have settled, the same click acts on the row that is there. The console is signed in to the
// Event Socket simulator (127.0.22.7), which records what was sent.

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include "app/Globals.h"
#include "app/StyleSheet.h"
#include "app/XMLConfig.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/ParticipantRecord.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/console/OnScreen.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "views/ConferenceParticipantsView.h"

using namespace ConferenceTestSupport;
using Model = ConferenceParticipantsModel;

namespace {

const char kDisplayVariable[] = "TZ83_PARTICIPANTS_TEST_DISPLAY";
const QString kConferenceName = QStringLiteral("3100");

} // namespace

class ParticipantsOnScreenTest : public QObject
{
    Q_OBJECT

public:
    explicit ParticipantsOnScreenTest(const QString &display)
        : display(display)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rowMovingUpUnderThePointerIsNotActedOn();

private:
    void addRow(const QString &memberId, int state);
    QPoint actionBox(int row) const;
    QStringList commandsSent();

    QString display;
    EslSimulator simulator;
    std::unique_ptr<TestConsole> console;
    ReplyBarrier barrier;
    QSharedPointer<Model> participants;
    std::unique_ptr<ConferenceParticipantsView> view;
};

void ParticipantsOnScreenTest::initTestCase()
{
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
    QVERIFY(simulator.listen(QHostAddress(QStringLiteral("127.0.22.7")), 0));
    serveDirectory(simulator, Domain,
                   {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {}, true}});
    serveConferenceList(simulator, QSharedPointer<QString>::create(QStringLiteral("<conferences>\n</conferences>\n")));
    console = std::make_unique<TestConsole>(Me);
    QVERIFY(signIn(*console, simulator, barrier));

    const int row = g_conferenceListModel->addNewConference();
    const QModelIndex conference = g_conferenceListModel->index(row, 0);
    QVERIFY(g_conferenceListModel->setData(conference, kConferenceName, Qt::DisplayRole));
    g_conferenceListModel->setData(conference, true, ConferenceListModel::ActiveRole);
    participants = g_conferenceListModel->participantsModelAt(row);

    view = std::make_unique<ConferenceParticipantsView>();
    view->setModel(participants.data());
    view->setGeometry(100, 100, 400, 300);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void ParticipantsOnScreenTest::cleanupTestCase()
{
    view.reset();
    participants.reset();
    console.reset();
}

void ParticipantsOnScreenTest::addRow(const QString &memberId, int state)
{
    const int n = participants->rowCount();
    participants->insertRows(n, 1);
    const QModelIndex index = participants->index(n, 0);
    participants->setData(index, QStringLiteral("Участник ") + memberId, Qt::DisplayRole);
    participants->setData(index, memberId, Model::MemberIdRole);
    participants->setData(index, memberId + QStringLiteral("@example.org"), Model::UriRole);
    participants->setData(index, true, Model::CanSpeakRole);
    participants->setData(index, state, Model::StateRole);
}

// The middle of the action box (recall for a finished row, mute for a connected one).
QPoint ParticipantsOnScreenTest::actionBox(int row) const
{
    const QRect r = view->visualRect(participants->index(row, 0));
    return QPoint(r.right() - 62, r.center().y());
}

QStringList ParticipantsOnScreenTest::commandsSent()
{
    if (!barrier.pass())
        return {QStringLiteral("no barrier reply")};
    QStringList sent;
    for (const EslSimulator::ReceivedCommand &command : simulator.received()) {
        const QString text = QString::fromUtf8(command.bytes);
        if (text != QLatin1String("api version\n\n"))
            sent << text;
    }
    simulator.clearReceived();
    return sent;
}

void ParticipantsOnScreenTest::rowMovingUpUnderThePointerIsNotActedOn()
{
    addRow(QStringLiteral("7"), Failed);
    addRow(QStringLiteral("10"), Connected);
    QTest::qWait(ConferenceParticipantsView::rowSettleMs + 100);
    simulator.clearReceived();
    QSignalSpy recall(view.get(), &ConferenceParticipantsView::callToConference);

    // The pointer rests on the failed row's recall box; the row goes, the connected one moves up.
    const QPoint box = actionBox(0);
    QVERIFY(OnScreen::pointAt(display, view->viewport(), box));
    QTRY_VERIFY(view->viewport()->underMouse());
    QTest::qWait(100);
    // The click is made before the row goes and handled only after it, with no event handled
    // in between: it comes at once after the move however long the click tool takes.
    QVERIFY(OnScreen::click(display));
    participants->removeRows(0, 1);
    QCOMPARE(participants->index(0, 0).data(Model::MemberIdRole).toString(), QStringLiteral("10"));
    QTest::qWait(300);
    QCOMPARE(commandsSent(), QStringList());
    QCOMPARE(recall.count(), 0);

    // Settled: the dispatcher sees the row there, and his click mutes it.
    QTest::qWait(ConferenceParticipantsView::rowSettleMs);
    QVERIFY(OnScreen::click(display));
    QTest::qWait(300);
    QCOMPARE(commandsSent(), QStringList{"api conference '3100' mute 10\n\n"});
    QCOMPARE(recall.count(), 0);
}

int main(int argc, char **argv)
{
    if (!OnScreen::onDisplay(kDisplayVariable))
        return OnScreen::runOnVirtualDisplay(argc, argv, kDisplayVariable);
    QApplication app(argc, argv);
    app.setStyleSheet(QString::fromUtf8(styleSheetText()));
    ParticipantsOnScreenTest test(OnScreen::display(kDisplayVariable));
    return QTest::qExec(&test, argc, argv);
}

#include "tst_participants_onscreen.moc"
