// The recording player's states as a table of state × action × replies → requests, state
// and what the dispatcher is told, without a server: the login's operations object over the
// real conference model, and a link that records the requests and answers as the row says.

#include <QSignalSpy>
#include <QtTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "app/process/ProcessObjects.h"
#include "links/esl/ESL2.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/RecordingPlayer.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "tests/fixtures/recordingrequests/RecordingRequests.h"

using namespace ConferenceTestSupport;

namespace {

// Drives a RecordingPlayer through one button press, slider move or server event per table row and
// compares what can be observed afterwards. init builds a fresh conference, operations object and
// player for each row, reach brings the player to the row's starting state, and the test then
// acts, feeds the replies in order and checks requests, state, the refusal signal and the
// controls. The link is shared: the player's requests land in it and the test answers them from
// it, so it has to outlive operations.
const QString Conference = QStringLiteral("3000");
const QString File = QStringLiteral("/rec/x.wav");
const QDateTime Start(QDate(2025, 2, 3), QTime(8, 0, 0));
// In a row's replies: the server's play-file event with this error, in place of a reply.
const QString EventPrefix = QStringLiteral("event:");

// Conference and file are the ones the player was given in init; only the error text differs from
// row to row.
ESL2::Event playFileError(const QString &error)
{
    return maintenanceEvent({{QStringLiteral("Conference-Name"), Conference},
                             {QStringLiteral("Action"), QStringLiteral("play-file")},
                             {QStringLiteral("File"), File},
                             {QStringLiteral("Async"), QStringLiteral("false")},
                             {QStringLiteral("Error"), error}});
}

// The first three go through the player's own handlers. FileDone and FileFailed are server events
// that cause no request, so their rows have empty replies and sent lists.
enum Action { PressPlay, PressStop, ReleaseSliderHalfway, FileDone, FileFailed };

} // namespace

// Lets QVariant, and with it a column of the test table, carry an Action. The macro specialises a
// Qt template and must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)

class RecordingPlayerStatesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stateActionReplies_data();
    void stateActionReplies();

private:
    void reach(RecordingPlayer::State state);

    // Held by value and reassigned in init, so the address given to operations stays valid for as
    // long as the test object lives.
    RecordingRequests link;
    ConsoleOperations *operations = nullptr;
    std::unique_ptr<OperationsFixture> fixture;
    // Obtained from operations and not deleted here; cleanup only resets the pointer.
    RecordingPlayer *player = nullptr;
};

void RecordingPlayerStatesTest::initTestCase()
{
    qRegisterMetaType<Action>();
    // Must be set before init feeds the events: the member added there under this URI is what
    // makes conference 3000 the current one.
    g_myURI = Me;
    // The only conference the tests create is 3000, so this id cannot be what init finds as the
    // current conference.
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
    g_config.SwitchToConference = XMLConfig::Manual;
}

// The dispatcher is in the conference, a five-minute recording is selected.
void RecordingPlayerStatesTest::init()
{
    // Drops requests and unanswered entries of the previous row. The operations object that used
    // them is already gone through cleanup.
    link = RecordingRequests();
    g_esl = new ESL2;
    g_userListModel = new UserListModel(QStringLiteral("root"));
    g_conferenceListModel = new ConferenceListModel;
    // The conference is created first, then the dispatcher joins it; the second event refers to
    // the conference made by the first.
    g_conferenceListModel->conferenceEvent(maintenanceEvent(action(Conference, QStringLiteral("conference-create"))));
    g_conferenceListModel->conferenceEvent(
        maintenanceEvent(addMember(Conference, QStringLiteral("5"), Me, QStringLiteral("me-5"))));
    // The expected requests name conference 3000, so a wrong current conference is caught here
    // rather than as a puzzling mismatch in the rows.
    QCOMPARE(g_conferenceListModel->getCurrentConference(), Conference);

    fixture = std::make_unique<OperationsFixture>();
    ConsoleOperations::Links links;
    links.requests = &link;
    operations = new ConsoleOperations(fixture->links(links), g_config, Me, [] { return QString(); });
    player = operations->player();
    // Start and end are 300 s apart, which is 300000 ms; half of that gives the 150000 in the
    // expected seek request.
    player->recordingTime(Start, Start.addSecs(300), File);
    QVERIFY(player->playEnabled());
}

void RecordingPlayerStatesTest::cleanup()
{
    // Goes first because operations was built from the fixture's links and owns the way to the
    // player; the fixture and the process-wide objects follow.
    delete operations;
    operations = nullptr;
    fixture.reset();
    player = nullptr;
    deleteProcessObjects();
}

// Brings a fresh player to the given state by pressing its buttons and answering, so the starting
// state is reached by the same path the rows test. Stopped needs nothing, since that is how init
// leaves the player.
void RecordingPlayerStatesTest::reach(RecordingPlayer::State state)
{
    if (state == RecordingPlayer::State::Stopped)
        return;
    player->PlayButtonPressed();
    // Pressing play sends a stop before the file, even with nothing playing. This reply lets the
    // play request out, and the next one makes the state Playing.
    QVERIFY(link.answer(QStringLiteral("+OK Stopped 0 files.\n")));
    QVERIFY(link.answer(QStringLiteral("+OK (play) Playing file /rec/x.wav\n")));
    if (state == RecordingPlayer::State::Paused) {
        // The same button pauses when the player is already playing.
        player->PlayButtonPressed();
        QVERIFY(link.answer(QStringLiteral("+OK Pause\n")));
    }
    QCOMPARE(player->state(), state);
    // Forgets the requests made on the way here, so that the row's sent list holds only what its
    // own action causes.
    link.sent.clear();
}

void RecordingPlayerStatesTest::stateActionReplies_data()
{
    QTest::addColumn<RecordingPlayer::State>("before");
    QTest::addColumn<Action>("act");
    // Given in order. A null string stands for no answer, and an entry with the event prefix goes
    // to the player as an event instead of answering a request.
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<RecordingPlayer::State>("after");
    // The full text of the refused signal; empty means that the signal must not be emitted.
    QTest::addColumn<QString>("told");

    using S = RecordingPlayer::State;
    const QString stop = QStringLiteral("api conference '3000' stop");
    const QString play = QStringLiteral("api conference '3000' play '/rec/x.wav'");
    // One command serves both ways: the row that pauses and the row that resumes expect the same
    // request and differ only in reply and resulting state.
    const QString pause = QStringLiteral("api conference '3000' pause_play");
    const QString seek = QStringLiteral("api conference '3000' file_seek 150000");
    const QString stopped = QStringLiteral("+OK Stopped 1 files.\n");
    const QString playingFile = QStringLiteral("+OK (play) Playing file /rec/x.wav\n");
    const QString notFound = QStringLiteral("-ERR (play) File: /rec/x.wav not found.\n");
    const QString couldNotPlay = EventPrefix + QStringLiteral("File could not be played");
    // The error texts are prefixes: the server's reply follows unchanged, with its line break.
    // Without an answer nothing follows the colon.
    const QString playError = QStringLiteral("При попытке воспроизведения файла /rec/x.wav возникла ошибка: ");
    const QString noConference = QStringLiteral("-ERR Conference 3000 not found\n");
    const QString stopError = QStringLiteral("При попытке отмены воспроизведения возникла ошибка: ");
    const QString pauseError = QStringLiteral("При попытке остановки воспроизведения возникла ошибка: ");
    const QString seekError = QStringLiteral("При попытке изменить позицию воспроизведения возникла ошибка: ");
    // The position in this reply is not the 150000 that was requested; the slider is still
    // expected at half its range after it.
    const QString seeked = QStringLiteral("+OK seek to position 1200000\n");

    QTest::newRow("idle, play: stop first, then the file")
        << S::Stopped << PressPlay << QStringList{stopped, playingFile} << QStringList{stop, play} << S::Playing
        << QString();
    // A refused stop ends the attempt: the play request is not sent, so sent holds the stop alone.
    QTest::newRow("idle, play: the stop before refused")
        << S::Stopped << PressPlay << QStringList{QStringLiteral("-ERR Conference 3000 not found\n")}
        << QStringList{stop} << S::Stopped << stopError + QStringLiteral("-ERR Conference 3000 not found\n");
    QTest::newRow("idle, play: no answer to the stop before")
        << S::Stopped << PressPlay << QStringList{QString()} << QStringList{stop} << S::Stopped << stopError;
    QTest::newRow("idle, play: the file cannot be opened")
        << S::Stopped << PressPlay << QStringList{stopped, notFound} << QStringList{stop, play} << S::Stopped
        << playError + notFound;
    // The server also reports the file it could not open with a play-file event, before or after
    // its reply: told once, never playing.
    QTest::newRow("idle, play: the file cannot be opened, its event first")
        << S::Stopped << PressPlay << QStringList{stopped, couldNotPlay, notFound} << QStringList{stop, play}
        << S::Stopped << playError + notFound;
    QTest::newRow("idle, play: the file cannot be opened, its event last")
        << S::Stopped << PressPlay << QStringList{stopped, notFound, couldNotPlay} << QStringList{stop, play}
        << S::Stopped << playError + notFound;
    // The event comes before the reply and wins over it: the player stays stopped and reports the
    // event's text, although the reply claims success.
    QTest::newRow("idle, play: the event's error against a reply of success")
        << S::Stopped << PressPlay << QStringList{stopped, couldNotPlay, playingFile} << QStringList{stop, play}
        << S::Stopped << playError + QStringLiteral("File could not be played");
    QTest::newRow("idle, stop sends nothing")
        << S::Stopped << PressStop << QStringList() << QStringList() << S::Stopped << QString();
    QTest::newRow("idle, slider released sends nothing")
        << S::Stopped << ReleaseSliderHalfway << QStringList() << QStringList() << S::Stopped << QString();

    QTest::newRow("playing, play pauses") << S::Playing << PressPlay << QStringList{QStringLiteral("+OK Pause\n")}
                                          << QStringList{pause} << S::Paused << QString();
    // A refused pause leaves the file playing, so the state stays Playing and the button goes on
    // offering a pause.
    QTest::newRow("playing, pause without its success text")
        << S::Playing << PressPlay << QStringList{noConference} << QStringList{pause} << S::Playing
        << pauseError + noConference;
    QTest::newRow("playing, stop") << S::Playing << PressStop << QStringList{stopped} << QStringList{stop} << S::Stopped
                                   << QString();
    // Without a confirmed stop the file counts as still playing; only the error is told.
    QTest::newRow("playing, no answer to the stop")
        << S::Playing << PressStop << QStringList{QString()} << QStringList{stop} << S::Playing << stopError;
    QTest::newRow("playing, slider released seeks")
        << S::Playing << ReleaseSliderHalfway << QStringList{seeked} << QStringList{seek} << S::Playing << QString();
    QTest::newRow("playing, seek refused") << S::Playing << ReleaseSliderHalfway << QStringList{noConference}
                                           << QStringList{seek} << S::Playing << seekError + noConference;
    QTest::newRow("playing, the file ends")
        << S::Playing << FileDone << QStringList() << QStringList() << S::Stopped << QString();
    // Here the file was already playing, so the event alone stops the player and is reported, with
    // no reply to wait for.
    QTest::newRow("playing, the server could not play the file")
        << S::Playing << FileFailed << QStringList() << QStringList() << S::Stopped
        << playError + QStringLiteral("File could not be played");

    QTest::newRow("paused, play resumes") << S::Paused << PressPlay << QStringList{QStringLiteral("+OK Resume\n")}
                                          << QStringList{pause} << S::Playing << QString();
    QTest::newRow("paused, stop") << S::Paused << PressStop << QStringList{stopped} << QStringList{stop} << S::Stopped
                                  << QString();
    QTest::newRow("paused, slider released seeks and stays paused")
        << S::Paused << ReleaseSliderHalfway << QStringList{seeked} << QStringList{seek} << S::Paused << QString();
    QTest::newRow("paused, the file ends")
        << S::Paused << FileDone << QStringList() << QStringList() << S::Stopped << QString();
}

void RecordingPlayerStatesTest::stateActionReplies()
{
    QFETCH(RecordingPlayer::State, before);
    QFETCH(Action, act);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, sent);
    QFETCH(RecordingPlayer::State, after);
    QFETCH(QString, told);
    reach(before);
    // Created after reach, so it counts only refusals caused by the row's own action.
    QSignalSpy refusals(player, &RecordingPlayer::refused);

    switch (act) {
    case PressPlay:
        player->PlayButtonPressed();
        break;
    case PressStop:
        player->StopButtonPressed();
        // Disabled at once; the state changes only with the reply.
        QVERIFY(!player->stopEnabled());
        QCOMPARE(player->state(), before);
        break;
    case ReleaseSliderHalfway:
        // Press, move, release is the order of a real drag. The request is expected on release,
        // for half of 300000 ms.
        player->sliderPressed();
        player->valueChangeForSlider(RecordingPlayer::sliderRange / 2);
        player->recordSliderReleased();
        break;
    case FileDone:
        player->conferenceEvent(maintenanceEvent({{QStringLiteral("Conference-Name"), Conference},
                                                  {QStringLiteral("Action"), QStringLiteral("play-file-done")},
                                                  {QStringLiteral("File"), File}}));
        break;
    case FileFailed:
        player->conferenceEvent(playFileError(QStringLiteral("File could not be played")));
        break;
    }
    // Events are slipped in between replies at their place in the list, which is how the rows test
    // an event arriving before or after the reply.
    for (const QString &reply : replies) {
        if (reply.startsWith(EventPrefix))
            player->conferenceEvent(playFileError(reply.mid(EventPrefix.size())));
        else
            QVERIFY(link.answer(reply));
    }
    // A request the row has no reply for would still be waiting here, so a row must answer
    // everything its action sends.
    QVERIFY(link.pending.isEmpty());

    QCOMPARE(link.sent, sent);
    QCOMPARE(player->state(), after);
    // Exactly one refusal is allowed even where both the event and the reply report the same
    // failure.
    QCOMPARE(refusals.count(), told.isEmpty() ? 0 : 1);
    if (!told.isEmpty())
        QCOMPARE(refusals.first().first().toString(), told);

    // What the panel shows follows the state.
    const bool running = after != RecordingPlayer::State::Stopped;
    QCOMPARE(player->icon(),
             after == RecordingPlayer::State::Playing ? RecordingPlayer::Icon::Pause : RecordingPlayer::Icon::Play);
    QCOMPARE(player->sliderEnabled(), running);
    // Pressing stop disables the button, and it stays disabled even in the row where the stop gets
    // no answer and the file plays on.
    QCOMPARE(player->stopEnabled(), running && act != PressStop);
    QVERIFY(player->playEnabled());
    // A stopped player shows the slider at the start. After an accepted seek the value may have
    // moved on from the middle, but by less than 1000 slider units; a refused seek leaves the
    // position unchecked.
    if (!running)
        QCOMPARE(player->sliderValue(), 0);
    else if (act == ReleaseSliderHalfway && told.isEmpty())
        QVERIFY2(player->sliderValue() >= RecordingPlayer::sliderRange / 2
                     && player->sliderValue() < RecordingPlayer::sliderRange / 2 + 1000,
                 QByteArray::number(player->sliderValue()));
}

QTEST_MAIN(RecordingPlayerStatesTest)
#include "tst_recording_player_states.moc"
