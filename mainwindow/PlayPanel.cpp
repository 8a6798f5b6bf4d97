/*
 * Draws the playback controls for a recording and ties them to a RecordingPlayer that holds the
 * real state. Presses and slider moves go to the player's slots; its signals come back and set
 * icons, enabled states, times and position. The constructor builds the widgets, copies the
 * player's present state into them and then connects both directions. The player's questions and
 * refusals open modal boxes here, and the answers return to it as calls.
 */
#include "mainwindow/PlayPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "views/PlainText.h"

namespace {

QLabel *plainLabel(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    return label;
}

// A left press anywhere on the timeline puts the handle there and holds it, as a grab of the
// handle does; the release then seeks to that place.
class TimelineStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Qt's usual style may page towards the click with the left button; naming it here makes
        // the slider jump to the click instead. Other hints fall through to the base style.
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// Paths beginning with ":/" name resources built into the program, not files on disk.
const QString PlayPanel::playIconPath = QStringLiteral(":/Data/RecordPlay.png");
const QString PlayPanel::pauseIconPath = QStringLiteral(":/Data/RecordPause.png");
const QString PlayPanel::stopIconPath = QStringLiteral(":/Data/RecordStop.png");

PlayPanel::PlayPanel(RecordingPlayer *player, QWidget *parent)
    : QWidget(parent)
    , player(player)
    , playIcon(playIconPath)
    , pauseIcon(pauseIconPath)
{
    // The order matters: build() creates the widgets that the next two calls use. As connecting
    // comes last, the initial values set on the slider do not reach the player as if a user had
    // moved it. The player is used at once, so it can't be null.
    setObjectName(QStringLiteral("playRecordPanel"));
    build();
    showPlayer();
    connectPlayer();
}

void PlayPanel::build()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    playButton = new QPushButton(playIcon, QString());
    playButton->setObjectName(QStringLiteral("playButton"));
    playButton->setToolTip(QStringLiteral("Воспроизведение / пауза"));
    stopButton = new QPushButton(QIcon(stopIconPath), QString());
    stopButton->setObjectName(QStringLiteral("stopButton"));
    stopButton->setToolTip(QStringLiteral("Стоп"));
    for (QPushButton *button : {playButton, stopButton}) {
        button->setIconSize(QSize(32, 32));
        button->setEnabled(false);
        // Without focus the buttons don't take the keyboard from the view in use when they are
        // clicked.
        button->setFocusPolicy(Qt::NoFocus);
    }

    startTimeLabel = plainLabel(QStringLiteral("00:00"), QStringLiteral("StartEndLabel"));
    startTimeLabel->setAlignment(Qt::AlignCenter);
    // Shares its object name with the start label, so one style sheet rule fits both; a
    // findChild() by that name would return just one of them.
    endTimeLabel = plainLabel(QStringLiteral("00:00"), QStringLiteral("StartEndLabel"));

    auto *sliderColumn = new QVBoxLayout;
    playSlider = new QSlider(Qt::Horizontal);
    playSlider->setObjectName(QStringLiteral("playSlider"));
    playSlider->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    playSlider->setMinimumWidth(100);
    playSlider->setRange(0, RecordingPlayer::sliderRange);
    playSlider->setValue(0);
    playSlider->setEnabled(false);
    auto *timelineStyle = new TimelineStyle;
    // setStyle() does not take ownership, so the slider is made the parent and deletes the style
    // with itself.
    timelineStyle->setParent(playSlider);
    playSlider->setStyle(timelineStyle);
    positionLabel = plainLabel(QString(), QStringLiteral("playPosLabel"));
    sliderColumn->addWidget(playSlider);
    sliderColumn->addWidget(positionLabel);

    layout->addWidget(playButton);
    layout->addWidget(stopButton);
    layout->addWidget(startTimeLabel);
    layout->addLayout(sliderColumn, 1);
    layout->addWidget(endTimeLabel);
}

void PlayPanel::connectPlayer()
{
    // pressed fires when the mouse button goes down, so playback reacts before the release.
    connect(playButton, &QPushButton::pressed, player, &RecordingPlayer::PlayButtonPressed);
    connect(stopButton, &QPushButton::pressed, player, &RecordingPlayer::StopButtonPressed);
    connect(playSlider, &QSlider::valueChanged, player, &RecordingPlayer::valueChangeForSlider);
    // Press and release are reported apart from value changes, which lets the player tell a drag
    // in progress from its end.
    connect(playSlider, &QSlider::sliderPressed, player, &RecordingPlayer::sliderPressed);
    connect(playSlider, &QSlider::sliderReleased, player, &RecordingPlayer::recordSliderReleased);

    connect(player, &RecordingPlayer::iconChanged, this, &PlayPanel::showIcon);
    connect(player, &RecordingPlayer::playEnabledChanged, playButton, &QWidget::setEnabled);
    connect(player, &RecordingPlayer::stopEnabledChanged, stopButton, &QWidget::setEnabled);
    connect(player, &RecordingPlayer::sliderEnabledChanged, playSlider, &QWidget::setEnabled);
    connect(player, &RecordingPlayer::sliderMoved, this, &PlayPanel::showSliderValue);
    connect(player, &RecordingPlayer::timesChanged, this, &PlayPanel::showTimes);
    connect(player, &RecordingPlayer::positionTextChanged, positionLabel, &QLabel::setText);

    connect(player, &RecordingPlayer::newConferenceOffered, this, &PlayPanel::offerNewConference);
    connect(player, &RecordingPlayer::waitingForConference, this, &PlayPanel::waitForConference);
    connect(player, &RecordingPlayer::refused, this, &PlayPanel::showRefusal);
}

// The panel of a later sign-in starts from the player as it is.
void PlayPanel::showPlayer()
{
    showIcon(player->icon());
    playButton->setEnabled(player->playEnabled());
    stopButton->setEnabled(player->stopEnabled());
    playSlider->setEnabled(player->sliderEnabled());
    showSliderValue(player->sliderValue());
    showTimes(player->startText(), player->endText());
    positionLabel->setText(player->positionText());
}

void PlayPanel::showIcon(RecordingPlayer::Icon icon)
{
    // Any state other than Pause shows the play icon.
    playButton->setIcon(icon == RecordingPlayer::Icon::Pause ? pauseIcon : playIcon);
}

void PlayPanel::showTimes(const QString &start, const QString &end)
{
    startTimeLabel->setText(start);
    endTimeLabel->setText(end);
}

// The player has taken the value already: the slider does not hand it back.
void PlayPanel::showSliderValue(int value)
{
    // Without the blocker, setValue() would emit valueChanged, and valueChangeForSlider() would
    // take the player's own progress for a move by the user.
    const QSignalBlocker blocker(playSlider);
    playSlider->setValue(value);
}

void PlayPanel::offerNewConference(const QString &question)
{
    QMessageBox offer(QMessageBox::Question, QString(), question, QMessageBox::NoButton, window());
    QPushButton *listen = offer.addButton(QStringLiteral("Прослушать в новой конференции"), QMessageBox::AcceptRole);
    QPushButton *cancel = offer.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // Cancel is the default, so a stray Enter does not start a conference. Escape also ends
    // without calling the player.
    offer.setDefaultButton(cancel);
    offer.exec();
    if (offer.clickedButton() == listen)
        player->listenInNewConference();
}

// Closes accepted when the dispatcher is in a conference; Cancel, Escape or the close
// button give up waiting.
void PlayPanel::waitForConference(const QString &text)
{
    QMessageBox wait(QMessageBox::Information, QString(), text, QMessageBox::NoButton, window());
    wait.setDefaultButton(wait.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole));
    // Connected before exec(), which blocks in its own event loop until the box closes. The box is
    // the receiver, so the connection ends with it when the function returns.
    connect(player, &RecordingPlayer::waitOver, &wait, &QDialog::accept);
    // accept() makes exec() return Accepted; other ways out cancel the wait. For custom buttons
    // exec() returns an opaque number, so adding a second button means checking that its number
    // can't equal Accepted.
    if (wait.exec() != QDialog::Accepted)
        player->cancelWaiting();
}

// Names and the server's replies are shown as they came, never read as markup.
void PlayPanel::showRefusal(const QString &text)
{
    PlainText::warning(nullptr, text);
}
