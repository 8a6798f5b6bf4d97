// The login's recording player, as the operations object makes it, with the play panel that
// shows it, against the Event Socket simulator: the commands byte for byte, the replies and
// events that move it between idle, playing and paused, the position shown, and the
// dispatcher's own call into a new conference through the calling chain.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "mainwindow/PlayPanel.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/RecordingPlayer.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/eslsim/EslSimConferences.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"

using namespace ConferenceTestSupport;

namespace {

// The same path stands in the canned play reply and in the expected commands, so a change here has
// to be made there too.
const QString file = QStringLiteral("/rec/x.wav");
// The time lies on a full hour, so an offset in seconds can be read straight off the labels: 75 s
// later is 08:01:15, shown as 01:15.
const QDateTime start(QDate(2025, 2, 3), QTime(8, 0, 0));

} // namespace

// Every test gets its own simulator, signed-in console, operations object and panel from init().
// Most tests then call the player's slots directly or move the panel's slider, and compare the
// widgets and the commands the simulator received. The configuration and the conference model are
// globals, so the tests cannot run side by side in one process.
class RecordingPlayerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formatsDurations_data();
    void formatsDurations();
    void recordTimesSetTheLabelsAndPlayButton_data();
    void recordTimesSetTheLabelsAndPlayButton();
    void positionTextFollowsTheSliderOncePerSecond();

    void playStopsFirstThenPlaysTheFile();
    void failedStopBeforePlayingPlaysNothing();
    void pauseAndResumeGoToTheConferencePlaybackStartedIn();
    void sliderReleaseSeeksToItsPosition();
    void sliderReleasedWhileIdleGoesBackToZero();
    void clickOnTheTimelineSeeksThere();
    void stopReplyTable_data();
    void stopReplyTable();
    void stopWhileIdleSendsNothing();
    void playFileDoneCountsOnlyForThisConferenceAndFile();
    void withoutConferenceTheDispatcherIsCalledIntoANewOne_data();
    void withoutConferenceTheDispatcherIsCalledIntoANewOne();
    void declinedOfferSendsNothing();
    void stopAtCloseWaitsForNoReply();

private:
    void enterConference(const QString &conference, const QString &memberId);
    void leaveConference(const QString &conference, const QString &memberId);
    void startPlaying();
    QStringList conferenceCommands() const;
    void pushFileEvent(const QString &conference, const QString &action, const QString &path);

    // The play panel's widgets, found by name.
    struct Widgets
    {
        // These point into the panel, which owns them; they are valid from init() until cleanup()
        // deletes the panel.
        QPushButton *playButton = nullptr;
        QPushButton *stopButton = nullptr;
        QLabel *startTimeLabel = nullptr;
        QLabel *endTimeLabel = nullptr;
        QSlider *playSlider = nullptr;
        QLabel *positionLabel = nullptr;
    };

    EslSimulator *simulator = nullptr;
    EslSimConferences *server = nullptr;
    TestConsole *console = nullptr;
    // Passed after events are pushed and before checks that do not retry, above all before a check
    // that nothing was sent: without it such a check could succeed merely because it came too
    // early.
    ReplyBarrier barrier;
    ConsoleOperations *operations = nullptr;
    std::unique_ptr<OperationsFixture> fixture;
    RecordingPlayer *player = nullptr;
    PlayPanel *panel = nullptr;
    Widgets ui;
    // Presses "Отмена" in message boxes during a test and keeps their texts. Tests that expect an
    // error box read it from here, and the test that answers boxes itself deletes it first.
    MessageBoxAnswerer *strayBoxes = nullptr;
};

void RecordingPlayerTest::init()
{
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
    // The served conference list is empty, so the first conference made with this prefix is
    // "конференция-1", the name the new-conference test expects.
    g_config.NewConferencePrefix = QStringLiteral("конференция-");
    simulator = new EslSimulator;
    // Port 0 lets the system choose a free one; the console is handed the simulator itself, so no
    // port number is needed elsewhere.
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.28.1")), 0));
    serveDirectory(*simulator, Domain,
                   {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {}}});
    serveConferenceList(*simulator, QSharedPointer<QString>::create(QStringLiteral("<conferences>\n</conferences>\n")));
    // The server's originate; the playback replies below are fixed and win over its own.
    server = new EslSimConferences(simulator);
    server->setRingMs(200);
    server->install();
    // The pattern takes any conference name. A test that needs another answer registers its own
    // pattern for '3000' later, and the later one wins. "Stopped 0 files" still counts as success,
    // which lets playback begin when nothing was playing before.
    simulator->onCommand(QStringLiteral("^api conference '[^']*' stop$"), QStringLiteral("+OK Stopped 0 files.\n"));
    simulator->onCommand(QStringLiteral("^api conference '[^']*' play "),
                         QStringLiteral("+OK (play) Playing file /rec/x.wav\n"));
    // The server has one command for both directions, and the text of its reply tells which way it
    // went. This one pauses; the resume test swaps it for "+OK Resume" before the second press.
    simulator->onCommand(QStringLiteral("^api conference '[^']*' pause_play$"), QStringLiteral("+OK Pause\n"));
    // The position is fixed whatever was asked for. It suits a release at a quarter of the 300 s
    // recording: 0.25 * 300 s = 75000 ms.
    simulator->onCommand(QStringLiteral("^api conference '[^']*' file_seek "),
                         QStringLiteral("+OK seek to position 75000\n"));
    console = new TestConsole(Me);
    QVERIFY(console->connectTo(*simulator, Password));
    // The console's own start-up requests have to be over before the received commands are cleared
    // below, or they could land in a test's list.
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api conference xml_list")));
    QVERIFY(barrier.pass());

    fixture = std::make_unique<OperationsFixture>();
    operations = new ConsoleOperations(fixture->links(), g_config, Me, [] { return QString(); });
    player = operations->player();
    panel = new PlayPanel(player);
    ui.playButton = panel->findChild<QPushButton *>(QStringLiteral("playButton"));
    ui.stopButton = panel->findChild<QPushButton *>(QStringLiteral("stopButton"));
    // Both time labels carry the same object name, so their order alone tells them apart: the
    // start comes first, the end second. The size check guards the two at() calls.
    const QList<QLabel *> times = panel->findChildren<QLabel *>(QStringLiteral("StartEndLabel"));
    QCOMPARE(times.size(), 2);
    ui.startTimeLabel = times.at(0);
    ui.endTimeLabel = times.at(1);
    ui.playSlider = panel->findChild<QSlider *>(QStringLiteral("playSlider"));
    ui.positionLabel = panel->findChild<QLabel *>(QStringLiteral("playPosLabel"));
    QVERIFY(ui.playButton && ui.stopButton && ui.playSlider && ui.positionLabel);
    simulator->clearReceived();
    strayBoxes = new MessageBoxAnswerer(QStringLiteral("Отмена"));
}

// Users go before what they use: the panel before the operations object that provides its player,
// the console before the simulator it is connected to, and the conference server before the
// simulator it was installed on. The player is not deleted here, as it goes with the operations
// object.
void RecordingPlayerTest::cleanup()
{
    delete strayBoxes;
    strayBoxes = nullptr;
    delete panel;
    panel = nullptr;
    delete operations;
    operations = nullptr;
    fixture.reset();
    player = nullptr;
    delete console;
    console = nullptr;
    delete server;
    server = nullptr;
    delete simulator;
    simulator = nullptr;
}

// Puts the dispatcher into a conference by events alone, as if he had dialled in himself. The
// channel id is built from the member id, so different member ids keep his memberships in two
// conferences apart.
void RecordingPlayerTest::enterConference(const QString &conference, const QString &memberId)
{
    // A negative row means the model does not know the conference yet; the create event is then
    // sent ahead of the member. A conference already listed is not created twice.
    if (g_conferenceListModel->conferenceRow(conference) < 0)
        simulator->pushEvent(EslSimulator::makeCustom(QStringLiteral("conference::maintenance"),
                                                      action(conference, QStringLiteral("conference-create"))));
    simulator->pushEvent(
        EslSimulator::makeCustom(QStringLiteral("conference::maintenance"),
                                 addMember(conference, memberId, Me, QStringLiteral("me-") + memberId)));
    QVERIFY(barrier.pass());
}

// Removes the dispatcher's membership and sends no event that ends the conference, so commands
// addressed to it still make sense.
void RecordingPlayerTest::leaveConference(const QString &conference, const QString &memberId)
{
    simulator->pushEvent(
        EslSimulator::makeCustom(QStringLiteral("conference::maintenance"), delMember(conference, memberId, Me)));
    QVERIFY(barrier.pass());
}

// Sends the server's notice about a file, with the action "play-file" or "play-file-done". The
// conference name and the path are what the player has to match against its own playback.
void RecordingPlayerTest::pushFileEvent(const QString &conference, const QString &action, const QString &path)
{
    simulator->pushEvent(EslSimulator::makeCustom(QStringLiteral("conference::maintenance"),
                                                  {{QStringLiteral("Conference-Name"), conference},
                                                   {QStringLiteral("Action"), action},
                                                   {QStringLiteral("File"), path}}));
    QVERIFY(barrier.pass());
}

// The commands of the player, in the order they went out.
QStringList RecordingPlayerTest::conferenceCommands() const
{
    QStringList commands;
    for (const EslSimulator::ReceivedCommand &command : simulator->received()) {
        const QString text = QString::fromUtf8(command.bytes);
        // The opening quote keeps out "api conference xml_list", which the console sends for
        // itself. The text is kept whole, so expected commands end with the blank line that closes
        // a command.
        if (text.startsWith(QLatin1String("api conference '")))
            commands << text;
    }
    return commands;
}

// Brings the player to playing in conference 3000 with a 300 s recording, where one second is
// about 3333 slider steps. The stop and the play it sent stay in the simulator's list, so tests
// that count later commands clear the list first.
void RecordingPlayerTest::startPlaying()
{
    enterConference(QStringLiteral("3000"), QStringLiteral("5"));
    player->recordingTime(start, start.addSecs(300), file);
    QVERIFY(ui.playButton->isEnabled());
    player->PlayButtonPressed();
    // Two replies have to arrive first, the one to the stop and then the one to the play, so the
    // state is polled.
    QTRY_VERIFY(player->isPlaying());
    QVERIFY(barrier.pass());
}

// Hours appear from 3600 s on, and the leading number is not padded. There is no unit for days:
// 90061 s is 25 * 3600 + 61 and reads 25:01:01.
void RecordingPlayerTest::formatsDurations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0:00");
    QTest::newRow("59") << qint64(59) << QStringLiteral("0:59");
    QTest::newRow("61") << qint64(61) << QStringLiteral("1:01");
    QTest::newRow("3599") << qint64(3599) << QStringLiteral("59:59");
    QTest::newRow("3600") << qint64(3600) << QStringLiteral("1:00:00");
    QTest::newRow("3725") << qint64(3725) << QStringLiteral("1:02:05");
    QTest::newRow("over a day") << qint64(90061) << QStringLiteral("25:01:01");
}

void RecordingPlayerTest::formatsDurations()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(seconds), text);
}

// The labels show minutes and seconds of the clock time, not an offset. The duration never drops
// below 1 s in these rows, and the play button needs both a valid start and a path.
void RecordingPlayerTest::recordTimesSetTheLabelsAndPlayButton_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<bool>("playable");
    // 08:01:15 to 08:03:20 gives the labels 01:15 and 03:20 and a duration of 200 - 75 = 125 s.
    QTest::newRow("ordinary") << start.addSecs(75) << start.addSecs(200) << file << QStringLiteral("01:15")
                              << QStringLiteral("03:20") << qint64(125) << true;
    QTest::newRow("end equals start") << start << start << file << QStringLiteral("00:00") << QStringLiteral("00:00")
                                      << qint64(1) << true;
    // The difference is -10 s and becomes 1, while the labels keep the times as given; the
    // recording can still be played.
    QTest::newRow("end before start") << start.addSecs(10) << start << file << QStringLiteral("00:10")
                                      << QStringLiteral("00:00") << qint64(1) << true;
    // A path alone is not enough: with no valid start the label shows question marks and the
    // button stays off.
    QTest::newRow("invalid start") << QDateTime() << start << file << QStringLiteral("??:??") << QStringLiteral("00:00")
                                   << qint64(1) << false;
    // The times and the duration are set as usual; the empty path just keeps the button off.
    QTest::newRow("no file") << start << start.addSecs(60) << QString() << QStringLiteral("00:00")
                             << QStringLiteral("01:00") << qint64(60) << false;
}

void RecordingPlayerTest::recordTimesSetTheLabelsAndPlayButton()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QString, path);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(qint64, duration);
    QFETCH(bool, playable);
    player->recordingTime(from, to, path);
    QCOMPARE(ui.startTimeLabel->text(), left);
    QCOMPARE(ui.endTimeLabel->text(), right);
    QCOMPARE(player->duration(), duration);
    QCOMPARE(ui.playButton->isEnabled(), playable);
}

void RecordingPlayerTest::positionTextFollowsTheSliderOncePerSecond()
{
    player->recordingTime(start, start.addSecs(120), file);
    QCOMPARE(ui.positionLabel->text(), QStringLiteral("03.02.2025 08:00:00 (0:00/2:00)"));
    // The slider runs to 1000000 whatever the length of the recording, so 500000 is half of 120 s,
    // which is 1:00.
    player->valueChangeForSlider(500000);
    QCOMPARE(ui.positionLabel->text(), QStringLiteral("03.02.2025 08:01:00 (1:00/2:00)"));
    // Within the same second the text is not rebuilt, even when it was changed meanwhile.
    ui.positionLabel->setText(QStringLiteral("marker"));
    // 504000 of 1000000 is 60.48 s, still whole second 60, so the marker has to survive.
    player->valueChangeForSlider(504000);
    QCOMPARE(ui.positionLabel->text(), QStringLiteral("marker"));
    // Drops the remembered second, so that the very same slider value now builds the text again.
    player->forgetShownOffset();
    player->valueChangeForSlider(504000);
    QCOMPARE(ui.positionLabel->text(), QStringLiteral("03.02.2025 08:01:00 (1:00/2:00)"));
}

void RecordingPlayerTest::playStopsFirstThenPlaysTheFile()
{
    startPlaying();
    // The stop goes out although nothing was playing, and the play follows it. Both quote the
    // conference name, and the play quotes the path as well.
    QCOMPARE(conferenceCommands(),
             (QStringList{QStringLiteral("api conference '3000' stop\n\n"),
                          QStringLiteral("api conference '3000' play '/rec/x.wav'\n\n")}));
    QVERIFY(ui.stopButton->isEnabled());
    QVERIFY(ui.playSlider->isEnabled());
    QVERIFY(!player->isPaused());
}

void RecordingPlayerTest::failedStopBeforePlayingPlaysNothing()
{
    MessageBoxAnswerer &answerer = *strayBoxes;
    // Registered after the general stop reply of init(), so it wins for conference 3000 and the
    // play has no success to follow.
    simulator->onCommand(QStringLiteral("^api conference '3000' stop$"),
                         QStringLiteral("-ERR Conference 3000 not found\n"));
    enterConference(QStringLiteral("3000"), QStringLiteral("5"));
    player->recordingTime(start, start.addSecs(300), file);
    player->PlayButtonPressed();
    QTRY_COMPARE(answerer.texts().size(), 1);
    QCOMPARE(answerer.texts().first(),
             QStringLiteral("При попытке отмены воспроизведения возникла ошибка: -ERR Conference 3000 not found\n"));
    // As plain text, markup that happens to be in a reply is shown literally instead of being
    // rendered.
    QCOMPARE(answerer.textFormats().first(), Qt::PlainText); // the server's reply
    // Gives a play command sent by mistake the time to arrive before the list is checked.
    QVERIFY(barrier.pass());
    QCOMPARE(conferenceCommands(), QStringList{QStringLiteral("api conference '3000' stop\n\n")});
    QVERIFY(!player->isPlaying());
}

void RecordingPlayerTest::pauseAndResumeGoToTheConferencePlaybackStartedIn()
{
    startPlaying();
    // The dispatcher moves to another conference: the commands stay with the first one.
    enterConference(QStringLiteral("2000"), QStringLiteral("9"));
    // He leaves the first conference after entering the second, so at no moment is he without one.
    leaveConference(QStringLiteral("3000"), QStringLiteral("5"));
    QCOMPARE(g_conferenceListModel->getCurrentConference(), QStringLiteral("2000"));
    simulator->clearReceived();

    player->PlayButtonPressed();
    QTRY_VERIFY(player->isPaused());
    // Has to be in place before the second press: the command is the same as for the pause, and
    // with the old reply the player would stay paused.
    simulator->onCommand(QStringLiteral("^api conference '3000' pause_play$"), QStringLiteral("+OK Resume\n"));
    player->PlayButtonPressed();
    QTRY_VERIFY(!player->isPaused());
    // A stopped player is not paused either, so this tells a resume from an end of playback.
    QVERIFY(player->isPlaying());
    player->StopButtonPressed();
    QTRY_VERIFY(!player->isPlaying());
    QCOMPARE(conferenceCommands(),
             (QStringList{QStringLiteral("api conference '3000' pause_play\n\n"),
                          QStringLiteral("api conference '3000' pause_play\n\n"),
                          QStringLiteral("api conference '3000' stop\n\n")}));
}

void RecordingPlayerTest::sliderReleaseSeeksToItsPosition()
{
    startPlaying();
    simulator->clearReceived();
    // Marks the handle as held, as a mouse press would; setting it back to false below emits the
    // release signal that sends the seek.
    ui.playSlider->setSliderDown(true);
    ui.playSlider->setValue(250000);
    // While the handle is held the timer leaves the slider where the dispatcher put it.
    QTest::qWait(450);
    // Left to the timer, the slider would be back near the start: 450 ms of 300 s is about 1500
    // steps.
    QCOMPARE(ui.playSlider->value(), 250000);
    QCOMPARE(ui.positionLabel->text(), QStringLiteral("03.02.2025 08:01:15 (1:15/5:00)"));
    ui.playSlider->setSliderDown(false);
    QVERIFY(barrier.pass());
    // The seek is given in milliseconds and goes out once, at the release, not while the handle
    // moves. The range checked next allows 10000 steps, which is 3 s of playback after the
    // confirmed position.
    QCOMPARE(conferenceCommands(), QStringList{QStringLiteral("api conference '3000' file_seek 75000\n\n")});
    // The confirmed position is where playback goes on from.
    QTRY_VERIFY(ui.playSlider->value() >= 250000 && ui.playSlider->value() < 260000);
}

void RecordingPlayerTest::sliderReleasedWhileIdleGoesBackToZero()
{
    player->recordingTime(start, start.addSecs(300), file);
    ui.playSlider->setSliderDown(true);
    ui.playSlider->setValue(400000);
    ui.playSlider->setSliderDown(false);
    // Checked without polling, as the handle goes back within the release itself and waits for no
    // reply.
    QCOMPARE(ui.playSlider->value(), 0);
    QVERIFY(barrier.pass());
    QVERIFY(conferenceCommands().isEmpty());
}

// A click on the groove, away from the handle, as the dispatcher clicks in any media player.
void RecordingPlayerTest::clickOnTheTimelineSeeksThere()
{
    // The click is aimed by the slider's width, so the panel needs a real size and a finished
    // layout before the point is worked out.
    panel->resize(600, 80);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    startPlaying();
    simulator->clearReceived();
    const QPoint quarter(ui.playSlider->width() / 4, ui.playSlider->height() / 2);
    QTest::mouseClick(ui.playSlider, Qt::LeftButton, Qt::NoModifier, quarter);
    QVERIFY(barrier.pass());
    const QStringList sent = conferenceCommands();
    // One click is one seek: a press and a release must not send one each.
    QCOMPARE(sent.size(), 1);
    const QString prefix = QStringLiteral("api conference '3000' file_seek ");
    QVERIFY2(sent.first().startsWith(prefix), qPrintable(sent.first()));
    // A quarter of the five minutes, give or take the handle's width.
    const qint64 target = sent.first().mid(prefix.size()).trimmed().toLongLong();
    // The exact quarter is 75000 ms; the bounds leave 15 s, or 5 % of the recording, on either
    // side.
    QVERIFY2(target > 60000 && target < 90000, qPrintable(sent.first()));
}

void RecordingPlayerTest::stopReplyTable_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("box");
    QTest::newRow("stopped") << QStringLiteral("+OK Stopped 1 files.\n") << true << QString();
    // The box repeats the reply word for word after a fixed introduction, and the player goes on
    // playing.
    QTest::newRow("not found")
        << QStringLiteral("-ERR Conference a not found") << false
        << QStringLiteral("При попытке отмены воспроизведения возникла ошибка: -ERR Conference a not found");
    // "+OK" by itself is not taken as success, so a reply without the expected text is reported
    // like an error.
    QTest::newRow("no success text") << QStringLiteral("+OK") << false
                                     << QStringLiteral("При попытке отмены воспроизведения возникла ошибка: +OK");
}

void RecordingPlayerTest::stopReplyTable()
{
    QFETCH(QString, reply);
    QFETCH(bool, stopped);
    QFETCH(QString, box);
    startPlaying();
    MessageBoxAnswerer &answerer = *strayBoxes;
    // Set after startPlaying(), whose own leading stop needs the success reply; set earlier, the
    // failing rows would never get to playing.
    simulator->onCommand(QStringLiteral("^api conference '3000' stop$"), reply);
    player->StopButtonPressed();
    // The button goes off at the press, before the reply is in, so a second click cannot send
    // another stop meanwhile.
    QVERIFY(!ui.stopButton->isEnabled());
    if (stopped) {
        QTRY_VERIFY(!player->isPlaying());
        QVERIFY(!ui.playSlider->isEnabled());
        QCOMPARE(ui.playSlider->value(), 0);
    } else {
        QTRY_COMPARE(answerer.texts(), QStringList{box});
        // After a refused stop the file may still be heard in the conference, so the player does
        // not claim to be idle.
        QVERIFY(player->isPlaying());
    }
}

// After the server ended the file there is nothing to stop.
void RecordingPlayerTest::stopWhileIdleSendsNothing()
{
    startPlaying();
    pushFileEvent(QStringLiteral("3000"), QStringLiteral("play-file-done"), file);
    QVERIFY(!ui.stopButton->isEnabled());
    simulator->clearReceived();
    // The slot is called directly because the disabled button would swallow a click; the player
    // itself has to ignore the request.
    player->StopButtonPressed();
    QVERIFY(!ui.stopButton->isEnabled());
    QVERIFY(barrier.pass());
    QVERIFY(conferenceCommands().isEmpty());
}

void RecordingPlayerTest::playFileDoneCountsOnlyForThisConferenceAndFile()
{
    startPlaying();
    // The two events each differ from the playback in a single point, first the file and then the
    // conference, so a player that compared just one of them would stop here.
    pushFileEvent(QStringLiteral("3000"), QStringLiteral("play-file-done"), QStringLiteral("/rec/other.wav"));
    pushFileEvent(QStringLiteral("2000"), QStringLiteral("play-file-done"), file);
    QVERIFY(player->isPlaying());
    pushFileEvent(QStringLiteral("3000"), QStringLiteral("play-file-done"), file);
    QVERIFY(!player->isPlaying());
    QVERIFY(!ui.stopButton->isEnabled());
    QVERIFY(!ui.playSlider->isEnabled());
    QCOMPARE(ui.playSlider->value(), 0);
    // A play-file event of another conference changes nothing; one of this file shows playing.
    pushFileEvent(QStringLiteral("2000"), QStringLiteral("play-file"), file);
    QVERIFY(!player->isPlaying());
    // No button was pressed this time: the server's event alone takes the idle player to playing.
    pushFileEvent(QStringLiteral("3000"), QStringLiteral("play-file"), file);
    QVERIFY(player->isPlaying());
    QVERIFY(ui.playSlider->isEnabled());
}

void RecordingPlayerTest::withoutConferenceTheDispatcherIsCalledIntoANewOne_data()
{
    QTest::addColumn<bool>("waitForHim");
    QTest::addColumn<QStringList>("played");
    QTest::newRow("he enters, the file plays")
        << true
        << QStringList{QStringLiteral("api conference 'конференция-1' stop\n\n"),
                       QStringLiteral("api conference 'конференция-1' play '/rec/x.wav'\n\n")};
    // Cancelling ends the wait and not the call: he still enters the conference later, but no stop
    // or play is sent for it.
    QTest::newRow("waiting cancelled, his call is left") << false << QStringList();
}

// The offer accepted: his own line goes through the calling chain to the server, and the wait
// box closes by itself when he is in the conference, or is cancelled before.
void RecordingPlayerTest::withoutConferenceTheDispatcherIsCalledIntoANewOne()
{
    QFETCH(bool, waitForHim);
    QFETCH(QStringList, played);
    // Its "Отмена" would decline the offer before the timer below could accept it.
    delete strayBoxes;
    strayBoxes = nullptr;
    QStringList boxes;
    QElapsedTimer waited;
    QTimer dispatcher;
    // The press of play runs the boxes modally and returns after they are closed, so they have to
    // be answered from a timer that fires inside their event loop.
    connect(&dispatcher, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // A box is seen on many ticks but noted once by its text, so the list's size tells which
        // one is open: 1 for the offer, 2 for the wait box. The clock restarts with each new text
        // and so measures the wait box alone.
        if (!boxes.contains(box->text())) {
            boxes << box->text();
            waited.start();
        }
        const bool offer = boxes.size() == 1;
        // A wait box that never closes by itself is given up, for the checks below to tell.
        if (!offer && waitForHim && waited.elapsed() < 10000)
            return;
        const QString answer = offer ? QStringLiteral("Прослушать в новой конференции") : QStringLiteral("Отмена");
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == answer)
                button->click();
        }
    });
    // Ticks of 30 ms are short against the 200 ms set for the ring, so in the cancelled row the
    // wait box is closed well before he is in the conference.
    dispatcher.start(30);
    player->recordingTime(start, start.addSecs(300), file);
    player->PlayButtonPressed();
    QCOMPARE(boxes,
             (QStringList{QStringLiteral("Вы должны войти в конференцию для возможности воспроизводить записи"),
                          QStringLiteral("Ожидаем подключение к конференции...")}));
    // Holds for both rows, since the call goes on after a cancelled wait; checking the player
    // before he has entered would prove nothing.
    QTRY_COMPARE(g_conferenceListModel->getCurrentConference(), QStringLiteral("конференция-1"));
    if (waitForHim)
        QTRY_VERIFY(player->isPlaying());
    QVERIFY(barrier.pass());
    // The flag has to be cleared however the wait ended, by his entry or by the cancel.
    QVERIFY(!player->isWaiting());
    QCOMPARE(player->isPlaying(), waitForHim);

    QStringList call;
    for (const EslSimulator::ReceivedCommand &command : simulator->received()) {
        const QString line = command.firstLine();
        if (line.startsWith(QLatin1String("api create_uuid")) || line.startsWith(QLatin1String("bgapi originate"))
            || line.startsWith(QLatin1String("sendevent")))
            call << line.section(QLatin1Char(' '), 0, 1);
    }
    QCOMPARE(call,
             (QStringList{QStringLiteral("api create_uuid"), QStringLiteral("bgapi originate"),
                          QStringLiteral("sendevent")}));
    // If no such command was received, value(0) gives an empty string and the checks fail with a
    // message. Parts of the line are compared, his own line first and the delayed loopback leg at
    // the end, together with the quoted conference name.
    const QString originate = simulator->receivedFirstLines().filter(QStringLiteral("bgapi originate")).value(0);
    QVERIFY2(originate.contains(QStringLiteral("]user/1000@example.org,[leg_delay_start=")), qPrintable(originate));
    QVERIFY2(originate.endsWith(QStringLiteral("loopback/1000@example.org/alarm 'конференция-1' XML conference")),
             qPrintable(originate));
    QCOMPARE(conferenceCommands(), played);
}

void RecordingPlayerTest::declinedOfferSendsNothing()
{
    MessageBoxAnswerer &answerer = *strayBoxes;
    QSignalSpy calls(player, &RecordingPlayer::callToConference);
    player->recordingTime(start, start.addSecs(300), file);
    // Taken before the press, to show that a declined offer adds no conference to the model.
    const int conferences = g_conferenceListModel->rowCount();
    player->PlayButtonPressed();
    // The box is modal, so it is already answered here; a second text would mean that the wait box
    // opened in spite of the refusal.
    QCOMPARE(answerer.texts().size(), 1);
    QCOMPARE(calls.size(), 0);
    QCOMPARE(g_conferenceListModel->rowCount(), conferences);
    QVERIFY(barrier.pass());
    QVERIFY(conferenceCommands().isEmpty());
}

void RecordingPlayerTest::stopAtCloseWaitsForNoReply()
{
    startPlaying();
    simulator->clearReceived();
    // Silences the stop after startPlaying() has had its own stop answered. From here on the
    // player can reach idle only without a reply.
    simulator->onSilence(QStringLiteral("^api conference '3000' stop$"));
    player->stopWithoutReply();
    // Checked straight after the call, with no event loop in between: the state changes as the
    // command is handed over.
    QVERIFY(!player->isPlaying());
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api conference '3000' stop$")));
    // The player is idle by now, so this second call must add no command.
    player->stopWithoutReply();
    // A fixed wait gives a surplus stop the time to arrive, as no reply is coming that could be
    // waited for.
    QTest::qWait(100);
    QCOMPARE(conferenceCommands(), QStringList{QStringLiteral("api conference '3000' stop\n\n")});
}

// The panel and the message boxes are widgets, so the test needs the full application object that
// this macro creates.
QTEST_MAIN(RecordingPlayerTest)
#include "tst_recording_player.moc"
