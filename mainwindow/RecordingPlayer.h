#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include "links/esl/ESL2.h"

class QLabel;
class QPushButton;
class QSlider;

// "m:ss", or "h:mm:ss" from one hour on.
QString formatDuration(qint64 seconds);

// The widgets of the recordings page's play panel that the player drives.
struct PlayPanelWidgets
{
    QPushButton *playButton = nullptr;
    QPushButton *stopButton = nullptr;
    QLabel *startTimeLabel = nullptr;
    QLabel *endTimeLabel = nullptr;
    QSlider *playSlider = nullptr;
    QLabel *positionLabel = nullptr;
};

// Plays a recording's file into the dispatcher's conference on the server: play, pause,
// resume, seek and stop commands, their replies, the server's play-file events and the
// position shown on the slider while the file plays. The conference is fixed when playback
// starts; pause, seek and stop go to it even when the dispatcher moves meanwhile.
class RecordingPlayer : public QObject
{
    Q_OBJECT

public:
    explicit RecordingPlayer(const PlayPanelWidgets &widgets, QObject *parent = nullptr);

    bool isPlaying() const { return playing; }
    bool isPaused() const { return paused; }
    QString conference() const { return playConference; }
    QString file() const { return playFile; }
    qint64 duration() const { return recordDuration; }
    // Makes the next position text be written whatever it shows.
    void forgetShownOffset() { shownOffset = -1; }
    // At the window's close: the stop command goes out, no reply is awaited.
    void stopWithoutReply();

    static const QString playIconPath;
    static const QString pauseIconPath;

signals:
    // The dispatcher's own line into a new conference, when there is no current one.
    void callToConference(QString confName, QString uri, bool pstn);

public slots:
    void PlayButtonPressed();
    void StopButtonPressed();
    void recordingTime(QDateTime start, QDateTime end, QString file);
    void conferenceEvent(const ESL2::Event &event);
    void recordSliderUpdate(qlonglong posMS = -1);
    void valueChangeForSlider(int value);
    void recordSliderReleased();

    void playFileResult(QString res, QVariant context);
    void pausePlayResult(QString res, QVariant context);
    void stopResult(QString res, QVariant context);
    void stopResult2(QString res, QVariant context);
    void fileSeekResult(QString res, QVariant context);

private:
    bool chooseConference();
    bool joinNewConference();
    void startPlaying();
    void showPlaying();
    void showStopped();
    qint64 currentPositionMs() const;
    static void reportFailure(const char *debugText, const QString &message, const QString &reply);

    PlayPanelWidgets ui;
    QIcon playIcon;
    QIcon pauseIcon;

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
};
