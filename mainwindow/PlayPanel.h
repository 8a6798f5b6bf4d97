#pragma once

#include <QIcon>
#include <QWidget>

#include "mainwindow/operations/RecordingPlayer.h"

class QLabel;
class QPushButton;
class QSlider;

// The recordings page's play panel: play/pause and stop buttons, the start and end times,
// the position slider and its text. It shows the recording player's state and hands the
// dispatcher's presses and slider moves to it; the player's questions and refusals become
// boxes here.
class PlayPanel : public QWidget
{
    Q_OBJECT

public:
    explicit PlayPanel(RecordingPlayer *player, QWidget *parent = nullptr);

    static const QString playIconPath;
    static const QString pauseIconPath;
    static const QString stopIconPath;

private:
    void build();
    void connectPlayer();
    void showPlayer();
    void showIcon(RecordingPlayer::Icon icon);
    void showTimes(const QString &start, const QString &end);
    void showSliderValue(int value);
    void offerNewConference(const QString &question);
    void waitForConference(const QString &text);
    static void showRefusal(const QString &text);

    RecordingPlayer *player;
    QIcon playIcon;
    QIcon pauseIcon;
    QPushButton *playButton = nullptr;
    QPushButton *stopButton = nullptr;
    QLabel *startTimeLabel = nullptr;
    QLabel *endTimeLabel = nullptr;
    QSlider *playSlider = nullptr;
    QLabel *positionLabel = nullptr;
};
