#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class CPJSIPSUA;
class ErrorPanel;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;
class XMLConfig;
struct SettingsValues;

// The audio sub-page of the settings page: the SIP agent's loudspeaker and microphone and the
// device of the alarm, with their volumes and two sound tests. Unlike the other sub-pages it
// acts while it is edited: the sliders and the tests reach the agent and the warnings panel at
// once; the chosen devices are stored and switched to only by Save.
class AudioSettingsPage : public QObject
{
    Q_OBJECT

public:
    // Builds the sub-page from the stored settings and switches the agent to the stored devices.
    // `warningsPanel` may be null (then the alarm is left alone).
    AudioSettingsPage(XMLConfig &config, CPJSIPSUA &agent, ErrorPanel *warningsPanel, QObject *parent = nullptr);

    // The sub-page. Each group box ("loudspeakerGroup", "microphoneGroup", "systemGroup") holds
    // its device list, volume slider and percentage label, named alike ("loudspeakerDevices",
    // "loudspeakerVolume", "loudspeakerPercent", ...).
    QWidget *page() const { return m_page; }
    // The microphone slider's level: also what the microphone button gives back to the agent
    // when it ends a mute.
    int microphoneVolume() const;

    // The devices and volumes as Save takes them.
    void readInto(SettingsValues &values) const;
    // The sliders take the stored volumes; a slider that moves passes through its slot.
    void restoreStoredVolumes();
    // Gives the agent the sliders' levels, the microphone's as 0 while it is muted: the agent
    // keeps none while it is down.
    void applyLevels(bool microphoneMuted);
    // A running loudspeaker test is stopped and its buttons show it idle.
    void endLoudspeakerTest();

    // The alarm's device: the stored system device (the system's default output device when
    // none is stored) while the alarm sound is on, no device when it is off.
    static QString alarmDevice(const XMLConfig &config);
    // The same with the system's default output device already known.
    static QString alarmDevice(const XMLConfig &config, const QString &systemDefault);
    static QString systemDefaultOutputDevice();

signals:
    // A device list or a slider changed: the settings page counts as changed.
    void changed();
    // The microphone slider moved: a muted microphone is switched on again.
    void microphoneVolumeMoved();

public slots:
    void SoundInputVolumeSliderChanged(int value);
    void SoundOutputVolumeSliderChanged(int value);
    void SystemSoundVolumeSliderChanged(int value);
    void pjsipStartSoundTest();
    void pjsipStopSoundTest();
    void systemStartSoundTest();
    void systemStopSoundTest();

private:
    struct Group
    {
        QComboBox *devices = nullptr;
        QLabel *percent = nullptr;
        QSlider *slider = nullptr;
        QPushButton *testStart = nullptr;
        QPushButton *testStop = nullptr;
    };

    QWidget *buildGroup(const QString &name, const QString &title, const QString &caption, bool withTest, Group &group);
    void fillDevices(QComboBox *list, const QStringList &names);
    // Selects the stored device, or the default one when none is stored; true when the stored
    // name was found.
    bool selectDevice(QComboBox *list, const QString &stored, const QString &defaultName);
    int checkedVolume(int &stored);
    void showVolume(QSlider *slider, QLabel *percent, int value);
    void applyStoredDevices(const QString &systemDefault);
    void applyStoredVolumes();
    void connectEditors();

    XMLConfig &config;
    CPJSIPSUA &agent;
    ErrorPanel *warningsPanel;

    QString m_defaultCapture;
    QString m_defaultPlayback;

    QWidget *m_page = nullptr;
    QComboBox *m_loudspeakerDevices = nullptr;
    QComboBox *m_microphoneDevices = nullptr;
    QComboBox *m_systemDevices = nullptr;
    QSlider *m_loudspeakerSlider = nullptr;
    QSlider *m_microphoneSlider = nullptr;
    QSlider *m_systemSlider = nullptr;
    QLabel *m_loudspeakerPercent = nullptr;
    QLabel *m_microphonePercent = nullptr;
    QLabel *m_systemPercent = nullptr;
    QPushButton *m_loudspeakerTestStart = nullptr;
    QPushButton *m_loudspeakerTestStop = nullptr;
    QPushButton *m_systemTestStart = nullptr;
    QPushButton *m_systemTestStop = nullptr;
};
