// A real recording played into a conference on a real FreeSWITCH: the archive's row in
// MariaDB names a WAV file the server reads; the dispatcher (a registered test phone) is in
// the conference; the record is chosen on the recordings page and the play panel's buttons
// and slider drive the login's player: play, pause and resume, seek, stop, the file's end,
// and a file the server does not find.

#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QtTest>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/MySQLConnection.h"
#include "links/esl/ESL2.h"
#include "mainwindow/RecordingsPage.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/RecordingPlayer.h"
#include "models/ConferenceListModel.h"
#include "models/RecordListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/freeswitch/RealServerPeers.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "views/DateEditWithApplyFilter.h"
#include "views/RecordListView.h"
#include "views/TimeEditWithApplyFilter.h"

namespace {

const char kAddress[] = "127.0.67.1";
const char kConference[] = "0";
const int kWaitMs = 20000;
// The recording: 20 s of tone, so that a seek near its end shortens the wait for its end.
const int kLengthSeconds = 20;
const qint64 kRecordStart = 1700001000;
const qint64 kMissingStart = 1700002000;

} // namespace

class RealServerPlaybackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void playPauseSeekAndTheEnd();
    void stopEndsPlayback();
    void missingFileIsToldAndNothingPlays();

private:
    void chooseRecord(qint64 start);
    void pressPlay();
    QPushButton *button(const char *name) const;

    std::unique_ptr<RealServerPeers> peers;
    std::unique_ptr<TestConsole> console;
    ConsoleOperations *operations = nullptr;
    std::unique_ptr<OperationsFixture> fixture;
    RecordListModel *model = nullptr;
    RecordListView *recordListView = nullptr;
    QListView *participantsView = nullptr;
    RecordingsPage *page = nullptr;
    MessageBoxAnswerer *boxes = nullptr;
    QString recordingPath;
    QString missingPath;
};

QPushButton *RealServerPlaybackTest::button(const char *name) const
{
    return page->widget()->findChild<QPushButton *>(QLatin1String(name));
}

void RealServerPlaybackTest::initTestCase()
{
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    g_config.PrimaryConferenceId = QString::fromLatin1(kConference);
    g_config.PrimaryConferenceDisplayName.clear();
    g_config.SwitchToConference = XMLConfig::Manual;
    qRegisterMetaType<RecordingPlayer::State>();
    peers = std::make_unique<RealServerPeers>(QString::fromLatin1(kAddress));
    QVERIFY2(peers->start(), qPrintable(peers->errorString()));

    // A real recording in the server's recordings folder, and one the archive names but
    // that is not there.
    recordingPath = QDir(peers->server().recordingsFolder()).filePath(QStringLiteral("1001-1004-call.wav"));
    missingPath = QDir(peers->server().recordingsFolder()).filePath(QStringLiteral("1001-1004-gone.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
               QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), recordingPath, QStringLiteral("synth"),
               QString::number(kLengthSeconds), QStringLiteral("sine"), QStringLiteral("440")});
    QVERIFY2(sox.waitForFinished(30000) && sox.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(sox.readAllStandardError())));
    for (const auto &record : {qMakePair(kRecordStart, recordingPath), qMakePair(kMissingStart, missingPath)}) {
        MariaDBServer::RecordingRow row;
        row.caller = QStringLiteral("1001");
        row.callee = QStringLiteral("1004");
        row.startTime = record.first;
        row.endTime = record.first + kLengthSeconds;
        row.filename = record.second;
        QVERIFY2(peers->database().insertRecording(row) >= 0, qPrintable(peers->database().errorString()));
    }

    // The dispatcher's phone, the console's links to the server and the database.
    QVERIFY2(peers->addPhone(RealServerPeers::sipUser()), qPrintable(peers->errorString()));
    console = std::make_unique<TestConsole>(peers->uri());
    QVERIFY(console->connectTo(peers->host(), 8021, RealServerPeers::eslPassword(), kWaitMs));
    QSignalSpy connected(&g_mySQL, &MySQLConnection::connected);
    QVERIFY(g_mySQL.postConnect(peers->host(), RealServerPeers::sipUser(), RealServerPeers::sipPassword()));
    QVERIFY(connected.wait(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(g_userListModel->rowCount() > 0, kWaitMs);
}

void RealServerPlaybackTest::cleanupTestCase()
{
    console.reset();
}

void RealServerPlaybackTest::init()
{
    fixture = std::make_unique<OperationsFixture>();
    operations = new ConsoleOperations(fixture->links(), g_config, peers->uri(),
                                       [] { return QString::fromLatin1(kConference); });
    model = new RecordListModel;
    g_recordListModel = model;
    recordListView = new RecordListView;
    participantsView = new QListView;
    page = new RecordingsPage(model, recordListView, participantsView, operations->player());
    page->widget()->resize(1200, 600);
    page->widget()->show();
    boxes = new MessageBoxAnswerer;

    // The dispatcher is called into the conference by the console and answers.
    if (g_conferenceListModel->getCurrentConference() != QLatin1String(kConference))
        operations->calling()->callToConference(QString::fromLatin1(kConference), peers->uri());
    QTRY_COMPARE_WITH_TIMEOUT(g_conferenceListModel->getCurrentConference(), QString::fromLatin1(kConference), kWaitMs);
}

void RealServerPlaybackTest::cleanup()
{
    delete boxes;
    boxes = nullptr;
    delete page->widget();
    delete page;
    page = nullptr;
    delete operations;
    operations = nullptr;
    fixture.reset();
    g_recordListModel = nullptr;
    delete model;
    model = nullptr;
    peers->server().api(QStringLiteral("conference %1 stop").arg(QLatin1String(kConference)));
}

// Searches the archive on the page and selects the record that starts then.
void RealServerPlaybackTest::chooseRecord(qint64 start)
{
    const QDateTime from = QDateTime::fromSecsSinceEpoch(kRecordStart - 3600);
    const QDateTime to = QDateTime::fromSecsSinceEpoch(kMissingStart + 3600);
    page->widget()->findChild<DateEditWithApplyFilter *>(QStringLiteral("fromDateEdit"))->setDate(from.date());
    page->widget()->findChild<TimeEditWithApplyFilter *>(QStringLiteral("fromTimeEdit"))->setTime(from.time());
    page->widget()->findChild<DateEditWithApplyFilter *>(QStringLiteral("toDateEdit"))->setDate(to.date());
    page->widget()->findChild<TimeEditWithApplyFilter *>(QStringLiteral("toTimeEdit"))->setTime(to.time());
    QSignalSpy done(model, &RecordListModel::recordFilterDone);
    QPushButton *search = nullptr;
    for (QPushButton *candidate : page->widget()->findChildren<QPushButton *>()) {
        if (candidate->text() == QStringLiteral("Поиск"))
            search = candidate;
    }
    QVERIFY(search);
    QTest::mouseClick(search, Qt::LeftButton);
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(model->rowCount(), 2);
    const int row = start == kRecordStart ? 0 : 1;
    QSignalSpy timeKnown(model, &RecordListModel::recordingTime);
    recordListView->setCurrentIndex(model->index(row, 0));
    QVERIFY(timeKnown.wait(kWaitMs));
    QCOMPARE(timeKnown.value(0).value(2).toString(), start == kRecordStart ? recordingPath : missingPath);
    QTRY_VERIFY(button("playButton")->isEnabled());
}

void RealServerPlaybackTest::pressPlay()
{
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
}

void RealServerPlaybackTest::playPauseSeekAndTheEnd()
{
    RecordingPlayer *player = operations->player();
    chooseRecord(kRecordStart);
    if (QTest::currentTestFailed())
        return;
    pressPlay();
    QTRY_COMPARE_WITH_TIMEOUT(player->state(), RecordingPlayer::State::Playing, kWaitMs);
    QVERIFY(button("stopButton")->isEnabled());

    // Pause keeps the position; resume goes on from it.
    QTest::qWait(1000);
    pressPlay();
    QTRY_COMPARE_WITH_TIMEOUT(player->state(), RecordingPlayer::State::Paused, kWaitMs);
    const qint64 pausedAt = player->positionMs();
    QVERIFY2(pausedAt > 500 && pausedAt < kLengthSeconds * 1000, qPrintable(QString::number(pausedAt)));
    QTest::qWait(1000);
    QCOMPARE(player->positionMs(), pausedAt);
    pressPlay();
    QTRY_COMPARE_WITH_TIMEOUT(player->state(), RecordingPlayer::State::Playing, kWaitMs);

    // The slider dragged to 90 %: the server seeks there and the file ends within seconds,
    // not the 17 s it had left.
    auto *slider = page->widget()->findChild<QSlider *>(QStringLiteral("playSlider"));
    QVERIFY(slider && slider->isEnabled());
    slider->setSliderDown(true);
    slider->setValue(RecordingPlayer::sliderRange * 9 / 10);
    slider->setSliderDown(false);
    QElapsedTimer sinceSeek;
    sinceSeek.start();
    QTRY_VERIFY_WITH_TIMEOUT(player->positionMs() >= kLengthSeconds * 900, kWaitMs);

    // The server's play-file-done stops the player.
    QTRY_COMPARE_WITH_TIMEOUT(player->state(), RecordingPlayer::State::Stopped, kWaitMs);
    QVERIFY2(sinceSeek.elapsed() < 12000, qPrintable(QString::number(sinceSeek.elapsed())));
    QVERIFY(!button("stopButton")->isEnabled());
    QCOMPARE(slider->value(), 0);
    QCOMPARE(boxes->texts(), QStringList());
}

void RealServerPlaybackTest::stopEndsPlayback()
{
    RecordingPlayer *player = operations->player();
    chooseRecord(kRecordStart);
    if (QTest::currentTestFailed())
        return;
    pressPlay();
    QTRY_COMPARE_WITH_TIMEOUT(player->state(), RecordingPlayer::State::Playing, kWaitMs);
    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(player->state(), RecordingPlayer::State::Stopped, kWaitMs);
    // The server has nothing left to pause. Its stop reply comes first; the file is closed on
    // the conference's next mixing pass, paused or not.
    QTRY_VERIFY2_WITH_TIMEOUT(peers->server()
                                  .api(QStringLiteral("conference %1 pause_play").arg(QLatin1String(kConference)))
                                  .startsWith(QLatin1String("-ERR")),
                              "the file still plays on the server", 2000);
    QCOMPARE(boxes->texts(), QStringList());

    // Played again, it starts from the beginning.
    pressPlay();
    QTRY_COMPARE_WITH_TIMEOUT(player->state(), RecordingPlayer::State::Playing, kWaitMs);
    QVERIFY(player->positionMs() < 5000);
}

void RealServerPlaybackTest::missingFileIsToldAndNothingPlays()
{
    RecordingPlayer *player = operations->player();
    QSignalSpy states(player, &RecordingPlayer::stateChanged);
    chooseRecord(kMissingStart);
    if (QTest::currentTestFailed())
        return;
    pressPlay();
    QTRY_COMPARE_WITH_TIMEOUT(boxes->texts().size(), 1, kWaitMs);
    const QString told = boxes->texts().constFirst();
    QVERIFY2(
        told.startsWith(QStringLiteral("При попытке воспроизведения файла %1 возникла ошибка: -ERR").arg(missingPath)),
        qPrintable(told));
    // The server's play-file event with its error comes after the reply: the player stays idle.
    QTest::qWait(1500);
    QCOMPARE(player->state(), RecordingPlayer::State::Stopped);
    QCOMPARE(states.count(), 0);
    QVERIFY(!button("stopButton")->isEnabled());
    QCOMPARE(player->icon(), RecordingPlayer::Icon::Play);
}

QTEST_MAIN(RealServerPlaybackTest)
#include "tst_realserver_playback.moc"
