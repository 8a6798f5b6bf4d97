#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include "links/esl/ESL2.h"

class ConferenceListModel;
class EslRequests;

// "m:ss", or "h:mm:ss" from one hour on.
QString formatDuration(qint64 seconds);

// Plays a recording's file into the dispatcher's conference on the server: play, pause,
// resume, seek and stop commands, their replies, the server's play-file events and the
// position on the slider while the file plays. The conference is fixed when playback
// starts; pause, seek and stop go to it even when the dispatcher moves meanwhile.
//
// The play panel shows what the accessors and the change signals give and hands its clicks
// and slider moves to the slots. Questions and refusals for the dispatcher leave as signals;
// the panel's page turns them into boxes and answers a question through the methods named
// at the signal.
class RecordingPlayer : public QObject
{
    Q_OBJECT

public:
    enum class State { Stopped, Playing, Paused };
    // The play button's image.
    enum class Icon { Play, Pause };
    Q_ENUM(State)
    Q_ENUM(Icon)

    static const int sliderRange = 1000000;
    static const int positionIntervalMs = 200;

    RecordingPlayer(EslRequests &requests, ConferenceListModel &conferences, const QString &myUri,
                    QObject *parent = nullptr);

    State state() const;
    bool isPlaying() const { return playing; }
    bool isPaused() const { return paused; }
    Icon icon() const { return playIcon; }
    bool playEnabled() const { return playButtonEnabled; }
    bool stopEnabled() const { return stopButtonEnabled; }
    bool sliderEnabled() const { return sliderIsEnabled; }
    int sliderValue() const { return sliderPosition; }
    QString startText() const { return startTime; }
    QString endText() const { return endTime; }
    QString positionText() const { return position; }
    bool isWaiting() const { return waiting; }
    QString file() const { return playFile; }
    qint64 duration() const { return recordDuration; }
    // Where playback is, in ms.
    qint64 positionMs() const;

    // Makes the next position text be written whatever it shows.
    void forgetShownOffset() { shownOffset = -1; }
    // The record list lost its selection: a playing file is stopped and the panel shows no
    // recording.
    void recordDeselected();
    // At the window's close: the stop command goes out, no reply is awaited.
    void stopWithoutReply();

    // Answers to newConferenceOffered: the dispatcher's line is called into a new conference,
    // then waitingForConference; and to that, the dispatcher gave up waiting.
    void listenInNewConference();
    void cancelWaiting();

    static QString newConferenceQuestion();
    static QString waitText();

signals:
    void stateChanged(RecordingPlayer::State state);
    void iconChanged(RecordingPlayer::Icon icon);
    void playEnabledChanged(bool enabled);
    void stopEnabledChanged(bool enabled);
    void sliderEnabledChanged(bool enabled);
    void sliderMoved(int value);
    void timesChanged(const QString &start, const QString &end);
    void positionTextChanged(const QString &text);

    // The dispatcher is in no conference: he may listen in a new one (listenInNewConference).
    void newConferenceOffered(const QString &question);
    // His line was called into the new conference; waitOver comes when he is in a conference,
    // cancelWaiting when he gives up.
    void waitingForConference(const QString &text);
    void waitOver();
    // A refused command or reply, for a box with the server's text as it came.
    void refused(const QString &text);
    // The dispatcher's own line into a new conference.
    void callToConference(const QString &confName, const QString &uri, bool pstn);

public slots:
    void PlayButtonPressed();
    void StopButtonPressed();
    void recordingTime(const QDateTime &start, const QDateTime &end, const QString &file);
    void conferenceEvent(const ESL2::Event &event);
    void dispatcherEnteredConference();
    void recordSliderUpdate(qlonglong posMS = -1);
    void valueChangeForSlider(int value);
    // The slider's handle is held down: the timer leaves it where the dispatcher puts it.
    void sliderPressed();
    void recordSliderReleased();

    void playFileResult(QString res, QVariant context);
    void pausePlayResult(QString res, QVariant context);
    void stopResult(QString res, QVariant context);
    void stopResult2(QString res, QVariant context);
    void fileSeekResult(QString res, QVariant context);

private:
    void startPlaying();
    void showStopped();
    void fileNotPlayed(const QString &error);
    QString playFailureText() const;
    void reportFailure(const char *debugText, const QString &message, const QString &reply);

    void setPlaying(bool value);
    void setPaused(bool value);
    void setIcon(Icon value);
    void setPlayEnabled(bool enabled);
    void setStopEnabled(bool enabled);
    void setSliderEnabled(bool enabled);
    void setSliderValue(int value);
    void setTimes(const QString &start, const QString &end);
    void setPositionText(const QString &text);

    // Never null: given as references.
    EslRequests *requests;
    ConferenceListModel *conferences;
    QString myUri;

    QString playConference;
    QDateTime recordStart;
    QDateTime recordEnd;
    qint64 recordDuration = 1;
    QString playFile;
    bool playing = false;
    bool paused = false;
    QElapsedTimer playElapsed;
    qint64 seekOffset = 0;
    QTimer sliderTimer;
    qint64 shownOffset = -1;
    bool waiting = false;
    // The play command went out and its reply has not come; a play-file event's error meanwhile.
    bool playReplyPending = false;
    QString playError;

    // What the play panel shows.
    Icon playIcon = Icon::Play;
    bool playButtonEnabled = false;
    bool stopButtonEnabled = false;
    bool sliderIsEnabled = false;
    bool sliderHeld = false;
    int sliderPosition = 0;
    QString startTime = QStringLiteral("00:00");
    QString endTime = QStringLiteral("00:00");
    QString position;
};
