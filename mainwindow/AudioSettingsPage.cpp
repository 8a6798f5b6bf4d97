/*
 * Builds the audio sub-page, fills it from the stored settings and passes edits on to the SIP
 * agent and the warnings panel. The constructor builds the widgets, fills the lists, applies the
 * stored devices and volumes and connects the signals last, so that start-up values do not count
 * as edits. Afterwards the slider slots send levels on, while a chosen device stays in its list
 * until readInto collects it. The enabled state of the test buttons is the record of a running
 * test. The system test borrows the warnings panel's device and puts the configured one back when
 * it stops.
 */
#include "mainwindow/AudioSettingsPage.h"

#include <string>
#include <vector>

#include <QAudioDeviceInfo>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "mainwindow/operations/SettingsValues.h"
#include "views/ErrorPanel.h"

namespace {

QStringList fromUtf8Names(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    return list;
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

QString percentText(int value)
{
    return QString::number(value) + QLatin1Char('%');
}

QStringList deviceNames(const QList<QAudioDeviceInfo> &devices)
{
    QStringList names;
    for (const QAudioDeviceInfo &device : devices)
        names << device.deviceName();
    return names;
}

// An empty list has no current entry; the name is then empty.
QString shownDevice(const QComboBox *list)
{
    return list->currentIndex() < 0 ? QString() : list->currentText();
}

} // namespace

AudioSettingsPage::AudioSettingsPage(XMLConfig &config, CPJSIPSUA &agent, ErrorPanel *warningsPanel, QObject *parent)
    : QObject(parent)
    , config(config)
    , agent(agent)
    , warningsPanel(warningsPanel)
{
    std::vector<std::string> captureNames;
    std::vector<std::string> playbackNames;
    agent.listCaptureDevices(captureNames);
    agent.listPlaybackDevices(playbackNames);
    m_defaultCapture = QString::fromStdString(agent.defaultCaptureDeviceName());
    m_defaultPlayback = QString::fromStdString(agent.defaultPlaybackDeviceName());

    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("audioPreferences"));
    auto *layout = new QVBoxLayout(m_page);
    auto *grid = new QGridLayout;
    Group loudspeaker;
    Group microphone;
    Group system;
    grid->addWidget(buildGroup(QStringLiteral("loudspeaker"), QStringLiteral("Громкоговоритель"),
                               QStringLiteral("Выберите устройство аудиовывода конференций:"), true, loudspeaker),
                    0, 0);
    grid->addWidget(buildGroup(QStringLiteral("microphone"), QStringLiteral("Микрофон"),
                               QStringLiteral("Выберите устройство аудиоввода:"), false, microphone),
                    0, 1);
    grid->addWidget(buildGroup(QStringLiteral("system"), QStringLiteral("Системные звуки"),
                               QStringLiteral("Выберите устройство воспроизведения системных звуков:"), true, system),
                    1, 0);
    layout->addLayout(grid);
    layout->addStretch();

    // Group only carries the pointers out of buildGroup. The microphone group is built without a
    // test, so its two button pointers stay null and are not copied.
    m_loudspeakerDevices = loudspeaker.devices;
    m_loudspeakerPercent = loudspeaker.percent;
    m_loudspeakerSlider = loudspeaker.slider;
    m_loudspeakerTestStart = loudspeaker.testStart;
    m_loudspeakerTestStop = loudspeaker.testStop;
    m_microphoneDevices = microphone.devices;
    m_microphonePercent = microphone.percent;
    m_microphoneSlider = microphone.slider;
    m_systemDevices = system.devices;
    m_systemPercent = system.percent;
    m_systemSlider = system.slider;
    m_systemTestStart = system.testStart;
    m_systemTestStop = system.testStop;

    // One listing of the system's output devices serves the list, and the alarm's device
    // is found in it: each listing scans the devices again.
    const QList<QAudioDeviceInfo> outputs = QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
    // Asked once and passed on, so that the entry selected in the list and the alarm's device
    // agree even if the system default changes meanwhile.
    const QString systemDefault = systemDefaultOutputDevice();
    fillDevices(m_microphoneDevices, fromUtf8Names(captureNames));
    fillDevices(m_loudspeakerDevices, fromUtf8Names(playbackNames));
    fillDevices(m_systemDevices, deviceNames(outputs));
    applyStoredDevices(systemDefault);
    applyStoredVolumes();
    // Comes after applyStoredVolumes, so the panel gets the checked volume from the slider.
    if (warningsPanel) {
        warningsPanel->setAudioDeviceFrom(alarmDevice(config, systemDefault), outputs);
        warningsPanel->setVolume(m_systemSlider->value());
    }
    // Must stay last: filling an empty list already moves its index from -1 to 0, which would emit
    // changed() if the list were connected.
    connectEditors();
}

// The group's widgets are named after `name`: "<name>Group", "<name>Devices", "<name>Percent",
// "<name>Volume".
QWidget *AudioSettingsPage::buildGroup(const QString &name, const QString &title, const QString &caption, bool withTest,
                                       Group &group)
{
    // The child widgets are made without a parent; the layouts of box make them its children. The
    // pointers in group refer to them without owning them.
    auto *box = new QGroupBox(title);
    box->setObjectName(name + QStringLiteral("Group"));
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(caption));

    group.devices = new QComboBox;
    group.devices->setObjectName(name + QStringLiteral("Devices"));
    group.devices->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(group.devices);

    auto *volumeRow = new QHBoxLayout;
    volumeRow->addWidget(new QLabel(QStringLiteral("Громкость")));
    volumeRow->addStretch();
    group.percent = new QLabel;
    group.percent->setObjectName(name + QStringLiteral("Percent"));
    volumeRow->addWidget(group.percent);
    layout->addLayout(volumeRow);

    group.slider = new QSlider(Qt::Horizontal);
    group.slider->setObjectName(name + QStringLiteral("Volume"));
    // The range also limits what setValue accepts: 150 becomes 100 and -5 becomes 0.
    group.slider->setRange(0, 100);
    layout->addWidget(group.slider);

    if (withTest) {
        auto *testRow = new QHBoxLayout;
        group.testStart = new QPushButton(QStringLiteral("Начать тест"));
        group.testStart->setObjectName(QStringLiteral("blueButton"));
        group.testStop = new QPushButton(QStringLiteral("Остановить тест"));
        group.testStop->setObjectName(QStringLiteral("blueButton"));
        // No test runs at first. endLoudspeakerTest reads this state to learn whether there is one
        // to stop.
        group.testStop->setEnabled(false);
        testRow->addWidget(group.testStart);
        testRow->addWidget(group.testStop);
        testRow->addStretch();
        layout->addLayout(testRow);
    }
    return box;
}

void AudioSettingsPage::fillDevices(QComboBox *list, const QStringList &names)
{
    list->addItems(names);
}

bool AudioSettingsPage::selectDevice(QComboBox *list, const QString &stored, const QString &defaultName)
{
    // A stored name matches whatever its case; the default device's name matches exactly.
    const int found = stored.isEmpty() ? list->findText(defaultName, Qt::MatchExactly)
                                       : list->findText(stored, Qt::MatchFixedString);
    // A name that is not found falls back to the first entry; on an empty list the index stays -1.
    // With "USB Headset" at index 2 and "usb headset" stored, entry 2 is chosen and the result is
    // true. With the stored device unplugged, entry 0 is shown and the result is false, so
    // applyStoredDevices does not switch the agent.
    list->setCurrentIndex(found >= 0 ? found : 0);
    return !stored.isEmpty() && found >= 0;
}

void AudioSettingsPage::applyStoredDevices(const QString &systemDefault)
{
    // The agent takes the name as the list shows it: it compares names exactly, the list
    // found the stored one whatever its case.
    if (selectDevice(m_microphoneDevices, config.InputSoundDeviceName, m_defaultCapture))
        agent.setCaptureDevice(utf8(m_microphoneDevices->currentText()));
    if (selectDevice(m_loudspeakerDevices, config.OutputSoundDeviceName, m_defaultPlayback))
        agent.setPlaybackDevice(utf8(m_loudspeakerDevices->currentText()));
    // The result is not needed: no agent device depends on this list, and the constructor gives
    // the alarm its device.
    selectDevice(m_systemDevices, config.SystemSoundDeviceName, systemDefault);
}

// Takes the setting by reference and writes the correction back into config, so later readers of
// the setting see it too. 150 and -5 both become 100, since -5 as unsigned is far above 100.
int AudioSettingsPage::checkedVolume(int &stored)
{
    // Compared unsigned, so that a negative volume counts as out of range too.
    if (static_cast<unsigned>(stored) > 100u)
        stored = 100;
    return stored;
}

// The label is written here and not left to the slider's slot: at start-up the slots are not
// connected yet, and setValue emits nothing when the value stays the same.
void AudioSettingsPage::showVolume(QSlider *slider, QLabel *percent, int value)
{
    slider->setValue(value);
    percent->setText(percentText(value));
}

void AudioSettingsPage::applyStoredVolumes()
{
    const int input = checkedVolume(config.InputSoundDeviceVolume);
    agent.setInputVolume(input);
    showVolume(m_microphoneSlider, m_microphonePercent, input);

    const int output = checkedVolume(config.OutputSoundDeviceVolume);
    agent.setOutputVolume(output);
    showVolume(m_loudspeakerSlider, m_loudspeakerPercent, output);

    // The warnings panel is not told here; the constructor hands it this level from the slider.
    showVolume(m_systemSlider, m_systemPercent, checkedVolume(config.SystemSoundDeviceVolume));
}

void AudioSettingsPage::connectEditors()
{
    // The list's signal is tied straight to the signal changed(), which drops the index. QOverload
    // picks the int version of an overloaded signal.
    for (QComboBox *list : {m_loudspeakerDevices, m_microphoneDevices, m_systemDevices})
        connect(list, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &AudioSettingsPage::changed);
    connect(m_microphoneSlider, &QSlider::valueChanged, this, &AudioSettingsPage::SoundInputVolumeSliderChanged);
    connect(m_loudspeakerSlider, &QSlider::valueChanged, this, &AudioSettingsPage::SoundOutputVolumeSliderChanged);
    connect(m_systemSlider, &QSlider::valueChanged, this, &AudioSettingsPage::SystemSoundVolumeSliderChanged);
    connect(m_loudspeakerTestStart, &QPushButton::pressed, this, &AudioSettingsPage::pjsipStartSoundTest);
    connect(m_loudspeakerTestStop, &QPushButton::pressed, this, &AudioSettingsPage::pjsipStopSoundTest);
    connect(m_systemTestStart, &QPushButton::pressed, this, &AudioSettingsPage::systemStartSoundTest);
    connect(m_systemTestStop, &QPushButton::pressed, this, &AudioSettingsPage::systemStopSoundTest);
}

int AudioSettingsPage::microphoneVolume() const
{
    return m_microphoneSlider->value();
}

void AudioSettingsPage::readInto(SettingsValues &values) const
{
    values.microphoneDevice = shownDevice(m_microphoneDevices);
    values.loudspeakerDevice = shownDevice(m_loudspeakerDevices);
    const QString system = shownDevice(m_systemDevices);
    // The default device is stored as an empty name, which alarmDevice turns into whatever the
    // default is at that time. If the default is "Speakers" and the list shows "Speakers", the
    // value is empty; another name is kept as shown. The default is asked afresh, since it can
    // differ from the one found at construction.
    values.systemDevice = system == systemDefaultOutputDevice() ? QString() : system;
    values.microphoneVolume = m_microphoneSlider->value();
    values.loudspeakerVolume = m_loudspeakerSlider->value();
    values.systemVolume = m_systemSlider->value();
}

// A slider that moves also emits changed() through its slot, so a caller must expect that signal
// during this call although nobody edited anything; the microphone slider emits
// microphoneVolumeMoved() as well. A slider already at the stored value emits nothing, and the
// agent or panel is not called for it.
void AudioSettingsPage::restoreStoredVolumes()
{
    m_microphoneSlider->setValue(config.InputSoundDeviceVolume);
    m_loudspeakerSlider->setValue(config.OutputSoundDeviceVolume);
    m_systemSlider->setValue(config.SystemSoundDeviceVolume);
}

// Goes past the slider slots, so no signal is emitted and a mute is not ended by it.
void AudioSettingsPage::applyLevels(bool microphoneMuted)
{
    agent.setInputVolume(microphoneMuted ? 0 : m_microphoneSlider->value());
    agent.setOutputVolume(m_loudspeakerSlider->value());
}

// The enabled stop button stands for a running test; when it is disabled the agent is not called.
void AudioSettingsPage::endLoudspeakerTest()
{
    if (m_loudspeakerTestStop->isEnabled())
        pjsipStopSoundTest();
}

QString AudioSettingsPage::alarmDevice(const XMLConfig &config)
{
    if (!config.AlarmSound)
        return QString();
    // The system is asked for its default only in the one case that needs it. The overload below
    // serves callers that have the name already.
    return config.SystemSoundDeviceName.isEmpty() ? systemDefaultOutputDevice() : config.SystemSoundDeviceName;
}

QString AudioSettingsPage::alarmDevice(const XMLConfig &config, const QString &systemDefault)
{
    if (!config.AlarmSound)
        return QString();
    return config.SystemSoundDeviceName.isEmpty() ? systemDefault : config.SystemSoundDeviceName;
}

QString AudioSettingsPage::systemDefaultOutputDevice()
{
    return QAudioDeviceInfo::defaultOutputDevice().deviceName();
}

void AudioSettingsPage::SoundInputVolumeSliderChanged(int value)
{
    m_microphonePercent->setText(percentText(value));
    // Emitted before the agent call: a directly connected listener that ends a mute may set a
    // level of its own, and the new slider value then follows as the last one.
    emit microphoneVolumeMoved();
    agent.setInputVolume(value);
    emit changed();
}

void AudioSettingsPage::SoundOutputVolumeSliderChanged(int value)
{
    m_loudspeakerPercent->setText(percentText(value));
    agent.setOutputVolume(value);
    emit changed();
}

void AudioSettingsPage::SystemSoundVolumeSliderChanged(int value)
{
    m_systemPercent->setText(percentText(value));
    if (warningsPanel)
        warningsPanel->setVolume(value);
    emit changed();
}

// Tests the device shown in the list, saved or not, so that a choice can be heard before it is
// stored.
void AudioSettingsPage::pjsipStartSoundTest()
{
    m_loudspeakerTestStart->setEnabled(false);
    m_loudspeakerTestStop->setEnabled(true);
    agent.startSoundTest(utf8(m_loudspeakerDevices->currentText()));
}

// Serves both the stop button and endLoudspeakerTest. Swapping the buttons back makes a later
// endLoudspeakerTest do nothing.
void AudioSettingsPage::pjsipStopSoundTest()
{
    m_loudspeakerTestStart->setEnabled(true);
    m_loudspeakerTestStop->setEnabled(false);
    agent.stopSoundTest();
}

void AudioSettingsPage::systemStartSoundTest()
{
    m_systemTestStart->setEnabled(false);
    m_systemTestStop->setEnabled(true);
    if (!warningsPanel)
        return;
    // For the test the panel is moved to the device shown in the list, even if that choice is
    // unsaved or the alarm sound is off.
    warningsPanel->setAudioDevice(m_systemDevices->currentText());
    warningsPanel->startSoundTest();
}

void AudioSettingsPage::systemStopSoundTest()
{
    m_systemTestStart->setEnabled(true);
    m_systemTestStop->setEnabled(false);
    if (!warningsPanel)
        return;
    warningsPanel->stopSoundTest();
    // The device comes from config and not from the list, because the list's choice was borrowed
    // for the test only. With the alarm sound off this is an empty name.
    warningsPanel->setAudioDevice(alarmDevice(config));
}
