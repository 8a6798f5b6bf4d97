/*
 * Drives the playback of one recording in a server conference and mirrors it on the panel widgets.
 * A fresh play is a chain: a conference is chosen, a stop command is sent, its reply slot sends
 * the play command, and that reply starts the clock and the slider timer. The position isn't asked
 * from the server but reckoned from seekOffset plus the time measured by playElapsed.
 * recordingTime() supplies the file and the duration that the position arithmetic relies on.
 */
#include "mainwindow/RecordingPlayer.h"

#include <QDebug>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>

#include "app/Globals.h"
#include "links/esl/EslCommands.h"
#include "models/ConferenceListModel.h"

namespace {

const int sliderRange = 1000000;

const QString pauseSuccess = QStringLiteral("+OK Pause");
const QString resumeSuccess = QStringLiteral("+OK Resume");
const QString playSuccess = QStringLiteral("(play) Playing file");
const QString stopSuccess = QStringLiteral("Stopped ");
const QString seekSuccess = QStringLiteral("+OK seek to position ");

const QString stopFailureText = QStringLiteral("При попытке отмены воспроизведения возникла ошибка: ");

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

QString minutesAndSeconds(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("mm:ss")) : QStringLiteral("??:??");
}

} // namespace

const QString RecordingPlayer::playIconPath = QStringLiteral(":/Data/RecordPlay.png");
const QString RecordingPlayer::pauseIconPath = QStringLiteral(":/Data/RecordPause.png");

QString formatDuration(qint64 seconds)
{
    const qint64 s = seconds % 60;
    // Minutes wrap at 60 because the hours are written separately: 3725 seconds give h 1, m 2, s 5
    // and the text "1:02:05", while 65 seconds give "1:05".
    const qint64 m = (seconds / 60) % 60;
    const qint64 h = seconds / 3600;
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + twoDigits(m) + QLatin1Char(':') + twoDigits(s);
    return QString::number(m) + QLatin1Char(':') + twoDigits(s);
}

RecordingPlayer::RecordingPlayer(const PlayPanelWidgets &widgets, QObject *parent)
    : QObject(parent)
    , ui(widgets)
    , playIcon(playIconPath)
    , pauseIcon(pauseIconPath)
{
    sliderTimer.setInterval(200);
    connect(&sliderTimer, &QTimer::timeout, this, [this] { recordSliderUpdate(); });
    connect(ui.playButton, &QPushButton::pressed, this, &RecordingPlayer::PlayButtonPressed);
    connect(ui.stopButton, &QPushButton::pressed, this, &RecordingPlayer::StopButtonPressed);
    // valueChanged comes from timer updates as well as from dragging, so the text follows both; a
    // seek is sent only from sliderReleased.
    connect(ui.playSlider, &QSlider::valueChanged, this, &RecordingPlayer::valueChangeForSlider);
    connect(ui.playSlider, &QSlider::sliderReleased, this, &RecordingPlayer::recordSliderReleased);
    if (g_esl)
        connect(g_esl, &ESL2::conferenceEvent, this, &RecordingPlayer::conferenceEvent, Qt::QueuedConnection);
}

void RecordingPlayer::stopWithoutReply()
{
    if (!playing)
        return;
    const QString command = EslCommands::conferenceStop(playConference);
    if (!command.isEmpty() && g_esl)
        g_esl->postCommand(command);
    playing = false;
}

void RecordingPlayer::PlayButtonPressed()
{
    // playing stays true during a pause, so one command serves both directions, and
    // pausePlayResult() learns from the reply whether playback paused or resumed.
    if (playing) {
        const QString command = EslCommands::conferencePausePlay(playConference);
        if (!command.isEmpty())
            g_esl->postRequest(command, this, "pausePlayResult");
        return;
    }
    if (!chooseConference())
        return;
    const QString play = EslCommands::conferencePlay(playConference, playFile);
    const QString stop = EslCommands::conferenceStop(playConference);
    if (play.isEmpty() || stop.isEmpty())
        return;
    // The play command travels as the context of the stop request, and stopResult2() sends it once
    // the stop is confirmed. Reply slots are named by strings, so a renamed slot must be changed
    // here too.
    g_esl->postRequest(stop, this, "stopResult2", play);
}

// The dispatcher's current conference, or a new one the dispatcher is called into first.
bool RecordingPlayer::chooseConference()
{
    if (!g_conferenceListModel || !g_esl)
        return false;
    playConference = g_conferenceListModel->getCurrentConference();
    if (!playConference.isEmpty())
        return true;
    if (!joinNewConference())
        return false;
    playConference = g_conferenceListModel->getCurrentConference();
    if (playConference.isEmpty()) {
        qWarning() << "conferenceListModel->getCurrentConference() returned empty string after "
                      "dispatcherEnteredConference signal";
        return false;
    }
    return true;
}

bool RecordingPlayer::joinNewConference()
{
    QWidget *window = ui.playButton->window();
    QMessageBox offer(QMessageBox::Question, QString(),
                      QStringLiteral("Вы должны войти в конференцию для возможности воспроизводить записи"),
                      QMessageBox::NoButton, window);
    QPushButton *listen = offer.addButton(QStringLiteral("Прослушать в новой конференции"), QMessageBox::AcceptRole);
    QPushButton *cancel = offer.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    offer.setDefaultButton(cancel);
    offer.exec();
    if (offer.clickedButton() != listen)
        return false;

    const int row = g_conferenceListModel->addNewConference();
    if (row < 0)
        return false;
    const QString name = g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString();
    qDebug() << "MainAppFrameWindow3::PlayButtonPressed(): calling myself to conference" << name;

    QMessageBox wait(QMessageBox::Information, QString(), QStringLiteral("Ожидаем подключение к конференции..."),
                     QMessageBox::NoButton, window);
    wait.setDefaultButton(wait.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole));
    // The model's signal closes the box with Accepted, the one result that counts as success.
    // exec() runs a nested event loop, so other slots of this object can be called during the
    // wait.
    connect(g_conferenceListModel, &ConferenceListModel::dispatcherEnteredConference, &wait, &QDialog::accept);
    emit callToConference(name, g_myURI, false);
    return wait.exec() == QDialog::Accepted;
}

void RecordingPlayer::StopButtonPressed()
{
    // Disabled without waiting for the reply, and even when nothing plays; in this class only
    // playFileResult() enables it again. RecordingsPage also calls this slot when a record is
    // selected.
    ui.stopButton->setEnabled(false);
    if (!playing)
        return;
    const QString command = EslCommands::conferenceStop(playConference);
    if (!command.isEmpty())
        g_esl->postRequest(command, this, "stopResult");
}

void RecordingPlayer::stopResult2(QString res, QVariant context)
{
    if (!res.contains(stopSuccess)) {
        reportFailure("conference stop command returned error:", stopFailureText, res);
        return;
    }
    g_esl->postRequest(context.toString(), this, "playFileResult");
}

void RecordingPlayer::playFileResult(QString res, QVariant)
{
    if (!res.contains(playSuccess)) {
        reportFailure("conference play command returned error:",
                      QStringLiteral("При попытке воспроизведения файла ") + playFile
                          + QStringLiteral(" возникла ошибка: "),
                      res);
        return;
    }
    // The clock starts at the server's confirmation, not at the press, so the time spent on the
    // stop and play requests isn't counted as played.
    playElapsed.start();
    playing = true;
    paused = false;
    seekOffset = 0;
    showPlaying();
    ui.stopButton->setEnabled(true);
}

void RecordingPlayer::pausePlayResult(QString res, QVariant)
{
    ui.playButton->setEnabled(true);
    if (res.contains(pauseSuccess)) {
        paused = true;
        // The time played since the last start moves into seekOffset, and currentPositionMs()
        // ignores the clock while paused. With an offset of 10000 ms and 5000 ms on the clock, the
        // position stays at 15000.
        seekOffset += playElapsed.isValid() ? playElapsed.elapsed() : 0;
        ui.playButton->setIcon(playIcon);
        sliderTimer.stop();
        recordSliderUpdate(-1);
    } else if (res.contains(resumeSuccess)) {
        paused = false;
        ui.playButton->setIcon(pauseIcon);
        // Restarted from zero, since the earlier part is already in seekOffset; otherwise the
        // length of the pause would count as played.
        playElapsed.restart();
        sliderTimer.start();
    } else {
        reportFailure("conference pause_play command returned error:",
                      QStringLiteral("При попытке остановки воспроизведения возникла ошибка: "), res);
    }
}

void RecordingPlayer::stopResult(QString res, QVariant)
{
    if (!res.contains(stopSuccess)) {
        reportFailure("conference stop command returned error:", stopFailureText, res);
        return;
    }
    showStopped();
}

void RecordingPlayer::fileSeekResult(QString res, QVariant context)
{
    const qint64 position = context.toLongLong();
    qDebug() << "--> MainAppFrameWindow3::fileSeekResult():" << position << res;
    if (!res.contains(seekSuccess)) {
        reportFailure("conference file_seek command returned error:",
                      QStringLiteral("При попытке изменить позицию воспроизведения возникла ошибка: "), res);
        return;
    }
    // The requested position becomes the new base, so the clock must restart or the time before
    // the seek would be added again.
    seekOffset = position;
    playElapsed.restart();
    recordSliderUpdate(-1);
}

void RecordingPlayer::conferenceEvent(const ESL2::Event &event)
{
    // Events of other conferences and other files are dropped. With no file loaded nothing
    // matches, even an event whose File value is empty.
    if (event.value(QStringLiteral("Event-Subclass")) != QLatin1String("conference::maintenance")
        || event.value(QStringLiteral("Conference-Name")) != playConference
        || event.value(QStringLiteral("File")) != playFile || playFile.isEmpty())
        return;
    const QString action = event.value(QStringLiteral("Action"));
    if (action == QLatin1String("play-file")) {
        ui.playButton->setIcon(pauseIcon);
        ui.playSlider->setEnabled(true);
        playing = true;
    } else if (action == QLatin1String("play-file-done")) {
        showStopped();
        ui.stopButton->setEnabled(false);
    }
}

void RecordingPlayer::recordingTime(QDateTime start, QDateTime end, QString file)
{
    ui.startTimeLabel->setText(minutesAndSeconds(start));
    ui.endTimeLabel->setText(minutesAndSeconds(end));
    recordStart = start;
    recordEnd = end;
    playFile = file;
    // Whole seconds, raised below to at least 1 because recordSliderUpdate() divides by it.
    recordDuration = (start.isValid() && end.isValid()) ? start.secsTo(end) : 0;
    if (recordDuration <= 0)
        recordDuration = 1;
    if (start.isValid() && end.isValid()) {
        recordSliderUpdate(0);
        // Called directly because setValue() emits no valueChanged when the slider already stands
        // at 0, and the text would keep the previous recording.
        valueChangeForSlider(0);
        // A record without a file has nothing the server could play.
        ui.playButton->setEnabled(!file.isEmpty());
    } else {
        ui.playButton->setEnabled(false);
        ui.playSlider->setEnabled(false);
    }
}

void RecordingPlayer::recordSliderUpdate(qlonglong posMS)
{
    // A handle being dragged is left alone, or the timer would pull it away from the mouse.
    if (ui.playSlider->isSliderDown())
        return;
    if (posMS == -1)
        posMS = currentPositionMs();
    // Milliseconds times 1000 over seconds gives millionths of the duration: 45000 ms of a 90 s
    // recording give 500000, the middle. The bound holds the value at the end if the clock runs
    // past the duration.
    ui.playSlider->setValue(int(qBound<qint64>(0, posMS * 1000 / recordDuration, sliderRange)));
}

void RecordingPlayer::valueChangeForSlider(int value)
{
    // Back to whole seconds: 250000 of a 90 s recording gives 22. The 64-bit product matters, as a
    // million times 3600 s is beyond a 32-bit int.
    const qint64 offset = qint64(value) * recordDuration / sliderRange;
    if (offset == shownOffset)
        return;
    ui.positionLabel->setText(recordStart.addSecs(offset).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                              + QStringLiteral(" (") + formatDuration(offset) + QLatin1Char('/')
                              + formatDuration(recordDuration) + QLatin1Char(')'));
    shownOffset = offset;
}

void RecordingPlayer::recordSliderReleased()
{
    if (!playing) {
        ui.playSlider->setValue(0);
        return;
    }
    // Dividing by 1000 and not by sliderRange gives milliseconds: 250000 of 90 s is 22500. The
    // position goes along as context for fileSeekResult().
    const qint64 position = qint64(ui.playSlider->value()) * recordDuration / 1000;
    const QString command = EslCommands::conferenceFileSeek(playConference, position);
    if (!command.isEmpty())
        g_esl->postRequest(command, this, "fileSeekResult", position);
}

void RecordingPlayer::showPlaying()
{
    ui.playButton->setIcon(pauseIcon);
    ui.playSlider->setEnabled(true);
    sliderTimer.start();
}

void RecordingPlayer::showStopped()
{
    paused = false;
    playing = false;
    ui.playButton->setIcon(playIcon);
    sliderTimer.stop();
    // An explicit 0, since seekOffset and the clock still hold the last position until the next
    // playFileResult().
    recordSliderUpdate(0);
    ui.playSlider->setEnabled(false);
}

qint64 RecordingPlayer::currentPositionMs() const
{
    return seekOffset + ((paused || !playElapsed.isValid()) ? 0 : playElapsed.elapsed());
}

void RecordingPlayer::reportFailure(const char *debugText, const QString &message, const QString &reply)
{
    qWarning() << debugText << reply;
    QMessageBox box(QMessageBox::Warning, QString(), message + reply, QMessageBox::Ok);
    // The message can carry a file name and the server's reply, which must be shown as written and
    // not as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}
