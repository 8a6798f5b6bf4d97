/*
 * Drives playback as a chain of server commands whose replies come later in slots, so the playing
 * state follows a reply or a play-file event, not the press itself. A start runs from
 * PlayButtonPressed, or from dispatcherEnteredConference after a wait, through startPlaying,
 * stopResult2 and playFileResult. The playing and paused flags together give state(); seekOffset
 * and a running clock give the position that a timer puts on the slider. A stop may be handled
 * twice, by its reply and by an event: the setters it goes through ignore a value already held.
 */
#include "mainwindow/operations/RecordingPlayer.h"

#include <QDebug>

#include "links/esl/EslCommands.h"
#include "links/esl/EslEvents.h"
#include "links/esl/EslRequests.h"
#include "models/ConferenceListModel.h"

namespace {

// Replies are searched for these fragments, case included, and a reply without the expected one
// counts as a failure.
const QString kPauseSuccess = QStringLiteral("+OK Pause");
const QString kResumeSuccess = QStringLiteral("+OK Resume");
const QString kPlaySuccess = QStringLiteral("(play) Playing file");
const QString kStopSuccess = QStringLiteral("Stopped ");
const QString kSeekSuccess = QStringLiteral("+OK seek to position ");

const char kPlayEventFailureLine[] = "conference play-file event carried error:";
const QString kStopFailureText = QStringLiteral("При попытке отмены воспроизведения возникла ошибка: ");
const QString kNoTime = QStringLiteral("00:00");

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

QString minutesAndSeconds(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("mm:ss")) : QStringLiteral("??:??");
}

} // namespace

QString formatDuration(qint64 seconds)
{
    // For 3725 s this gives s = 5, m = 62 % 60 = 2 and h = 1, so "1:02:05"; 125 s gives "2:05".
    const qint64 s = seconds % 60;
    const qint64 m = (seconds / 60) % 60;
    const qint64 h = seconds / 3600;
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + twoDigits(m) + QLatin1Char(':') + twoDigits(s);
    return QString::number(m) + QLatin1Char(':') + twoDigits(s);
}

RecordingPlayer::RecordingPlayer(EslRequests &requests, ConferenceListModel &conferences, const QString &myUri,
                                 QObject *parent)
    : QObject(parent)
    , requests(&requests)
    , conferences(&conferences)
    , myUri(myUri)
{
    // The lambda passes the default -1, which stands for the current position. The timer starts on
    // a play or resume reply.
    sliderTimer.setInterval(positionIntervalMs);
    connect(&sliderTimer, &QTimer::timeout, this, [this] { recordSliderUpdate(); });
}

RecordingPlayer::State RecordingPlayer::state() const
{
    if (!playing)
        return State::Stopped;
    return paused ? State::Paused : State::Playing;
}

qint64 RecordingPlayer::positionMs() const
{
    // seekOffset is the position at the last start, pause or seek, and the clock adds the time
    // since. With 30000 and 5000 ms on the clock the result is 35000 while playing, but 30000
    // while paused, when the clock is left out.
    return seekOffset + ((paused || !playElapsed.isValid()) ? 0 : playElapsed.elapsed());
}

QString RecordingPlayer::newConferenceQuestion()
{
    return QStringLiteral("Вы должны войти в конференцию для возможности воспроизводить записи");
}

QString RecordingPlayer::waitText()
{
    return QStringLiteral("Ожидаем подключение к конференции...");
}

void RecordingPlayer::recordDeselected()
{
    StopButtonPressed();
    setPlayEnabled(false);
    setSliderEnabled(false);
    setTimes(kNoTime, kNoTime);
    setPositionText(QString());
    // The next recording also begins at offset 0; if 0 still counted as shown, its text would not
    // be written over the one just cleared.
    forgetShownOffset();
}

void RecordingPlayer::stopWithoutReply()
{
    if (!playing)
        return;
    const QString command = EslCommands::conferenceStop(playConference);
    if (!command.isEmpty())
        requests->postCommand(command);
    // No reply slot will do this, so playback counts as stopped at once.
    setPlaying(false);
}

void RecordingPlayer::PlayButtonPressed()
{
    if (playing) {
        // One command both pauses and resumes; pausePlayResult learns from the reply which of the
        // two happened.
        const QString command = EslCommands::conferencePausePlay(playConference);
        if (!command.isEmpty())
            requests->postRequest(command, this, "pausePlayResult");
        return;
    }
    playConference = conferences->getCurrentConference();
    if (playConference.isEmpty()) {
        emit newConferenceOffered(newConferenceQuestion());
        return;
    }
    startPlaying();
}

void RecordingPlayer::listenInNewConference()
{
    const int row = conferences->addNewConference();
    if (row < 0)
        return;
    const QString name = conferences->index(row, 0).data(ConferenceListModel::NameRole).toString();
    qDebug() << "MainAppFrameWindow3::PlayButtonPressed(): calling myself to conference" << name;
    // Set before the signal, because a directly connected receiver could end the wait before emit
    // returns. The check after it then keeps a finished wait from being announced.
    waiting = true;
    emit callToConference(name, myUri, false);
    if (waiting)
        emit waitingForConference(waitText());
}

void RecordingPlayer::cancelWaiting()
{
    waiting = false;
}

// Whichever conference he entered, playback goes to his current one.
void RecordingPlayer::dispatcherEnteredConference()
{
    if (!waiting)
        return;
    waiting = false;
    emit waitOver();
    playConference = conferences->getCurrentConference();
    if (playConference.isEmpty()) {
        qWarning() << "conferenceListModel->getCurrentConference() returned empty string after "
                      "dispatcherEnteredConference signal";
        return;
    }
    startPlaying();
}

// The stop command first; the play command goes out from its reply.
void RecordingPlayer::startPlaying()
{
    // Both commands are built before either is sent, so a file name the builder refuses does not
    // stop what the conference is playing.
    const QString play = EslCommands::conferencePlay(playConference, playFile);
    const QString stop = EslCommands::conferenceStop(playConference);
    if (play.isEmpty() || stop.isEmpty()) {
        emit refused(QStringLiteral("Воспроизведение не начато: недопустимые символы в имени файла \"%1\" или "
                                    "конференции \"%2\"")
                         .arg(playFile, playConference));
        return;
    }
    // The finished play command travels as the context, so selecting another recording before the
    // reply does not change what is sent. The slot is named by a string: the compiler will not
    // notice a rename.
    requests->postRequest(stop, this, "stopResult2", play);
}

void RecordingPlayer::StopButtonPressed()
{
    // Switched off without waiting for the reply, while playing stays true until stopResult or a
    // Done event.
    setStopEnabled(false);
    if (!playing)
        return;
    const QString command = EslCommands::conferenceStop(playConference);
    if (!command.isEmpty())
        requests->postRequest(command, this, "stopResult");
}

void RecordingPlayer::stopResult2(QString res, QVariant context)
{
    if (!res.contains(kStopSuccess)) {
        reportFailure("conference stop command returned error:", kStopFailureText, res);
        return;
    }
    // Set before the request goes out, so that a failure event arriving ahead of the reply is kept
    // in playError. Clearing playError drops an error left from an earlier attempt.
    playReplyPending = true;
    playError.clear();
    requests->postRequest(context.toString(), this, "playFileResult");
}

QString RecordingPlayer::playFailureText() const
{
    return QStringLiteral("При попытке воспроизведения файла ") + playFile + QStringLiteral(" возникла ошибка: ");
}

void RecordingPlayer::playFileResult(QString res, QVariant)
{
    playReplyPending = false;
    // Taken and cleared before any return, so it cannot reach a later play. A bad reply is checked
    // first, so a failure that came both ways is told once.
    const QString eventError = playError;
    playError.clear();
    if (!res.contains(kPlaySuccess)) {
        reportFailure("conference play command returned error:", playFailureText(), res);
        return;
    }
    if (!eventError.isEmpty()) {
        reportFailure(kPlayEventFailureLine, playFailureText(), eventError);
        return;
    }
    // Clock and offset are set before the state changes, so a receiver of stateChanged that asks
    // for positionMs() gets a value near 0.
    playElapsed.start();
    seekOffset = 0;
    setPaused(false);
    setPlaying(true);
    setIcon(Icon::Pause);
    setStopEnabled(true);
    setSliderEnabled(true);
    sliderTimer.start();
}

void RecordingPlayer::pausePlayResult(QString res, QVariant)
{
    setPlayEnabled(true);
    if (res.contains(kPauseSuccess)) {
        // The stretch just played is added before paused is set; from then on positionMs() returns
        // the sum alone. With 10000 stored and 4000 ms on the clock the slider rests at 14000 ms.
        seekOffset += playElapsed.isValid() ? playElapsed.elapsed() : 0;
        setPaused(true);
        setIcon(Icon::Play);
        sliderTimer.stop();
        recordSliderUpdate(-1);
    } else if (res.contains(kResumeSuccess)) {
        setPaused(false);
        setIcon(Icon::Pause);
        // Restarted so that the time spent paused is not counted as played.
        playElapsed.restart();
        sliderTimer.start();
    } else {
        reportFailure("conference pause_play command returned error:",
                      QStringLiteral("При попытке остановки воспроизведения возникла ошибка: "), res);
    }
}

void RecordingPlayer::stopResult(QString res, QVariant)
{
    if (!res.contains(kStopSuccess)) {
        reportFailure("conference stop command returned error:", kStopFailureText, res);
        return;
    }
    showStopped();
}

void RecordingPlayer::fileSeekResult(QString res, QVariant context)
{
    const qint64 target = context.toLongLong();
    qDebug() << "--> MainAppFrameWindow3::fileSeekResult():" << target << res;
    if (!res.contains(kSeekSuccess)) {
        reportFailure("conference file_seek command returned error:",
                      QStringLiteral("При попытке изменить позицию воспроизведения возникла ошибка: "), res);
        return;
    }
    // The confirmed target becomes the new base. During a pause the clock is ignored, so the
    // slider shows the target itself until playback resumes.
    seekOffset = target;
    playElapsed.restart();
    recordSliderUpdate(-1);
}

void RecordingPlayer::conferenceEvent(const ESL2::Event &event)
{
    const std::optional<EslEvents::PlayChange> play = EslEvents::playChange(event);
    // The last test keeps an event with an empty file name from matching while no file is chosen.
    if (!play || play->conference != playConference || play->file != playFile || playFile.isEmpty())
        return;
    switch (play->kind) {
    case EslEvents::PlayChange::Failed:
        fileNotPlayed(play->error);
        break;
    // Marks playback as running, but leaves the clock, the slider timer and the stop button to
    // playFileResult.
    case EslEvents::PlayChange::Started:
        setIcon(Icon::Pause);
        setSliderEnabled(true);
        setPlaying(true);
        break;
    case EslEvents::PlayChange::Done:
        setStopEnabled(false);
        showStopped();
        break;
    }
}

// The server could not open the file. While the play command waits for its reply, the reply
// tells the dispatcher (the server answers a refused play with an error as well).
void RecordingPlayer::fileNotPlayed(const QString &error)
{
    if (playReplyPending) {
        // An empty error is replaced because playFileResult reads an empty playError as no
        // failure.
        playError = error.isEmpty() ? QStringLiteral("Error") : error;
        return;
    }
    if (!playing)
        return;
    setStopEnabled(false);
    showStopped();
    reportFailure(kPlayEventFailureLine, playFailureText(), error);
}

void RecordingPlayer::recordingTime(const QDateTime &start, const QDateTime &end, const QString &file)
{
    setTimes(minutesAndSeconds(start), minutesAndSeconds(end));
    recordStart = start;
    recordEnd = end;
    playFile = file;
    recordDuration = (start.isValid() && end.isValid()) ? start.secsTo(end) : 0;
    // recordSliderUpdate divides by the duration, so it is kept at 1 s or more, also for equal,
    // reversed or invalid times.
    if (recordDuration <= 0)
        recordDuration = 1;
    if (start.isValid() && end.isValid()) {
        recordSliderUpdate(0);
        // Called directly because setSliderValue returns early when the slider already stands at
        // 0.
        valueChangeForSlider(0);
        // A record without a file has nothing the server could play.
        setPlayEnabled(!file.isEmpty());
    } else {
        setPlayEnabled(false);
        setSliderEnabled(false);
    }
}

void RecordingPlayer::recordSliderUpdate(qlonglong posMS)
{
    if (sliderHeld)
        return;
    if (posMS == -1)
        posMS = positionMs();
    // Position over duration, scaled to sliderRange: 30000 ms of a 120 s recording gives 30000 *
    // 1000 / 120 = 250000, a quarter. The bound holds the handle at the end if playback outlasts
    // the recorded span.
    setSliderValue(int(qBound<qint64>(0, posMS * 1000 / recordDuration, sliderRange)));
}

void RecordingPlayer::valueChangeForSlider(int value)
{
    sliderPosition = value;
    // Widened to 64 bits first: 1000000 * 3600 for a one-hour recording exceeds an int. The result
    // is in whole seconds, so timer ticks within the same second write no new text.
    const qint64 offset = qint64(value) * recordDuration / sliderRange;
    if (offset == shownOffset)
        return;
    setPositionText(recordStart.addSecs(offset).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + QStringLiteral(" (")
                    + formatDuration(offset) + QLatin1Char('/') + formatDuration(recordDuration) + QLatin1Char(')'));
    shownOffset = offset;
}

void RecordingPlayer::sliderPressed()
{
    sliderHeld = true;
}

void RecordingPlayer::recordSliderReleased()
{
    sliderHeld = false;
    if (!playing) {
        setSliderValue(0);
        return;
    }
    // In milliseconds, hence the divisor 1000: 250000 * 120 / 1000 = 30000. seekOffset is left
    // alone until fileSeekResult gets the server's confirmation, with this target as its context.
    const qint64 target = qint64(sliderPosition) * recordDuration / 1000;
    const QString command = EslCommands::conferenceFileSeek(playConference, target);
    if (!command.isEmpty())
        requests->postRequest(command, this, "fileSeekResult", target);
}

void RecordingPlayer::showStopped()
{
    setPaused(false);
    setPlaying(false);
    setIcon(Icon::Play);
    sliderTimer.stop();
    // Does nothing while the handle is held; recordSliderReleased then returns it to 0, since
    // playing is already false.
    recordSliderUpdate(0);
    setSliderEnabled(false);
}

void RecordingPlayer::reportFailure(const char *debugText, const QString &message, const QString &reply)
{
    qWarning() << debugText << reply;
    emit refused(message + reply);
}

void RecordingPlayer::setPlaying(bool value)
{
    const State before = state();
    playing = value;
    if (state() != before)
        emit stateChanged(state());
}

void RecordingPlayer::setPaused(bool value)
{
    // The derived state is compared, not the flag: changing paused while nothing plays leaves
    // Stopped and emits nothing.
    const State before = state();
    paused = value;
    if (state() != before)
        emit stateChanged(state());
}

void RecordingPlayer::setIcon(Icon value)
{
    if (playIcon == value)
        return;
    playIcon = value;
    emit iconChanged(value);
}

void RecordingPlayer::setPlayEnabled(bool enabled)
{
    if (playButtonEnabled == enabled)
        return;
    playButtonEnabled = enabled;
    emit playEnabledChanged(enabled);
}

void RecordingPlayer::setStopEnabled(bool enabled)
{
    if (stopButtonEnabled == enabled)
        return;
    stopButtonEnabled = enabled;
    emit stopEnabledChanged(enabled);
}

void RecordingPlayer::setSliderEnabled(bool enabled)
{
    if (sliderIsEnabled == enabled)
        return;
    sliderIsEnabled = enabled;
    emit sliderEnabledChanged(enabled);
}

// As a slider does: a value it holds already changes nothing.
void RecordingPlayer::setSliderValue(int value)
{
    if (sliderPosition == value)
        return;
    // If the receiver answers by calling valueChangeForSlider itself, the call below finds that
    // offset already shown and writes no text again.
    emit sliderMoved(value);
    valueChangeForSlider(value);
}

void RecordingPlayer::setTimes(const QString &start, const QString &end)
{
    if (startTime == start && endTime == end)
        return;
    startTime = start;
    endTime = end;
    emit timesChanged(start, end);
}

void RecordingPlayer::setPositionText(const QString &text)
{
    position = text;
    emit positionTextChanged(text);
}
