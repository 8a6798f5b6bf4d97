// The audio sub-page on sound devices of the test's own: ALSA devices of the SIP agent and
// a private PulseAudio with null sinks, whose monitors are recorded to hear what played.

#include <pjsua-lib/pjsua.h>

#include <QAudioDeviceInfo>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "AlsaScanCounter.h"
#include "AlsaTestDevices.h"
#include "PrivatePulseAudio.h"
#include "TestSoundDevices.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "tests/fixtures/settingspage/OperatedSettingsPage.h"
#include "views/ErrorPanel.h"

namespace {

// Level, as PrivatePulseAudio::rms() reports it, that the loudspeaker test must exceed to count as
// heard. It is ten times kQuiet, so in that test a level between the two passes neither as sound
// nor as silence.
const double kLoud = 0.05;
// Upper limit for the rest of a recording after a test was stopped. The system test also takes it
// as its lower limit for sound: a level of 0.01 passes there but would fail the loudspeaker test.
const double kQuiet = 0.005;

// Finds the agent's device by walking PJMEDIA's list, where the index is the device id. The
// comparison is exact and case-sensitive, and the first match wins. Without a match the result is
// -100, which stays clear of valid indexes and of PJMEDIA's own negative ids for the default
// devices.
int playbackDeviceId(const QString &name)
{
    const unsigned count = pjmedia_aud_dev_count();
    for (unsigned id = 0; id < count; ++id) {
        pjmedia_aud_dev_info info;
        // The name is read after the success check, so a device whose info cannot be had is
        // skipped and the uninitialised info is not looked at.
        if (pjmedia_aud_dev_get_info(int(id), &info) == PJ_SUCCESS && name == QString::fromUtf8(info.name))
            return int(id);
    }
    return -100;
}

int currentPlaybackDevice()
{
    // Both variables start at -100, so the result is defined even if the call leaves them
    // untouched. PJSUA hands out the two ids together; the capture id is not needed here.
    int capture = -100;
    int playback = -100;
    pjsua_get_snd_dev(&capture, &playback);
    return playback;
}

// Sends both events straight to the button, so slots connected directly to its signals have run
// when this returns. That is why callers can check button states and volumes on the very next
// line.
void press(QPushButton *button)
{
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
}

// Serves the failure message of the system test: when the expected sink is not in the list, the
// message shows what was listed instead.
QStringList itemTexts(const QComboBox *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

} // namespace

// The tests share the global g_config and g_sipUA, so init() puts the settings back before each
// test function and data row. The playback tests follow one pattern: record a sink into a file in
// folder, operate the page's buttons, then measure the part of the file before the stop and the
// part after it separately. Page objects are local to a test, while the agent and the sound server
// stay up between tests.
class SettingsAudioTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void storedVolumesAreShown_data();
    void storedVolumesAreShown();
    void sliderMovesActAtOnceAndCancelRestoresThem();
    void storedDeviceIsSelected_data();
    void storedDeviceIsSelected();
    void loudspeakerTestPlaysOnTheChosenDevice();
    void systemTestPlaysOnTheChosenDeviceWithAlarmOff();
    void saveStoresTheDefaultDevicesAsEmpty();
    void devicesAreScannedOncePerKind();

private:
    QString startRecording(const QString &sink, const QString &name);

    // Holds the settings file and the recordings. It is declared before pulse, so on destruction
    // the sound server object goes first and the directory is removed last.
    QTemporaryDir folder;
    PrivatePulseAudio pulse;
    AlsaTestDevices devices;
};

void SettingsAudioTest::initTestCase()
{
    // Has to precede the rest: pulse.server() is read right after it, and the agent lists its
    // sound devices while it starts.
    QVERIFY(startTestSoundDevices(pulse, devices));
    // The framework's audio layer (the alarm's devices) talks to the same private server.
    qputenv("PULSE_SERVER", pulse.server().toUtf8());
    // PJLIB has to be initialised before its other functions are used. It counts its
    // initialisations, so a further pj_init() during the agent's start does no harm.
    pj_init();
    // Keeps whatever is written under this file name inside the temporary folder, away from any
    // real settings.
    g_config.fileName = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    g_config.ExternalUA = true; // sound needs no transport
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    // Fails early, with a clear place, if the framework sees no output device; the system device
    // list and the alarm depend on one.
    QVERIFY(!QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty());
}

void SettingsAudioTest::cleanupTestCase()
{
    // The agent is shut down while the sound server still runs, the reverse of the order in
    // initTestCase().
    g_sipUA.Shutdown();
    pulse.stop();
}

void SettingsAudioTest::init()
{
    // An empty name stands for the default device, as saveStoresTheDefaultDevicesAsEmpty() checks
    // from the other side.
    g_config.InputSoundDeviceName.clear();
    g_config.OutputSoundDeviceName.clear();
    g_config.SystemSoundDeviceName.clear();
    // The three volumes differ on purpose of comparison: a slider wired to the wrong setting would
    // show 70 where 40 is expected.
    g_config.InputSoundDeviceVolume = 40;
    g_config.OutputSoundDeviceVolume = 70;
    g_config.SystemSoundDeviceVolume = 55;
    g_config.AlarmSound = true;
    // The agent is not recreated between test functions, so a device chosen by an earlier test has
    // to be taken back here too; clearing g_config does not reach the agent.
    g_sipUA.setPlaybackDevice(std::string());
}

// Returns the path of the recording, or an empty string if it could not be started, which callers
// must check before they measure anything. The name has to differ between tests, as it becomes the
// file name in the shared folder.
QString SettingsAudioTest::startRecording(const QString &sink, const QString &name)
{
    const QString file = folder.filePath(name + QStringLiteral(".raw"));
    return pulse.startRecording(sink, file) ? file : QString();
}

void SettingsAudioTest::storedVolumesAreShown_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("output");
    QTest::addColumn<int>("system");
    QTest::addColumn<int>("shownInput");
    QTest::addColumn<int>("shownOutput");
    QTest::addColumn<int>("shownSystem");

    QTest::newRow("in range") << 40 << 70 << 55 << 40 << 70 << 55;
    QTest::newRow("limits") << 0 << 100 << 0 << 0 << 100 << 0;
    // A value outside 0 to 100 becomes 100 and not the nearest limit: -5 is shown as 100, just
    // like 150 and 101.
    QTest::newRow("out of range become 100") << 150 << -5 << 101 << 100 << 100 << 100;
}

void SettingsAudioTest::storedVolumesAreShown()
{
    QFETCH(int, input);
    QFETCH(int, output);
    QFETCH(int, system);
    QFETCH(int, shownInput);
    QFETCH(int, shownOutput);
    QFETCH(int, shownSystem);
    g_config.InputSoundDeviceVolume = input;
    g_config.OutputSoundDeviceVolume = output;
    g_config.SystemSoundDeviceVolume = system;
    OperatedSettingsPage settings(g_config, g_sipUA);

    QCOMPARE(settings.slider(QStringLiteral("microphoneVolume"))->value(), shownInput);
    QCOMPARE(settings.slider(QStringLiteral("loudspeakerVolume"))->value(), shownOutput);
    QCOMPARE(settings.slider(QStringLiteral("systemVolume"))->value(), shownSystem);
    // For 40 this gives "40%": the last percent sign is followed by no digit, so arg() leaves it
    // as text.
    QCOMPARE(settings.label(QStringLiteral("microphonePercent"))->text(), QStringLiteral("%1%").arg(shownInput));
    QCOMPARE(settings.label(QStringLiteral("loudspeakerPercent"))->text(), QStringLiteral("%1%").arg(shownOutput));
    QCOMPARE(settings.label(QStringLiteral("systemPercent"))->text(), QStringLiteral("%1%").arg(shownSystem));
    // Building the page writes the corrected value back to the settings: a stored 150 reads 100
    // from here on. The Save button must stay disabled all the same, since the user changed
    // nothing.
    QCOMPARE(g_config.InputSoundDeviceVolume, shownInput);
    QCOMPARE(g_config.OutputSoundDeviceVolume, shownOutput);
    QCOMPARE(g_config.SystemSoundDeviceVolume, shownSystem);
    QCOMPARE(g_inputVolume.load(), shownInput);
    QCOMPARE(g_outputVolume.load(), shownOutput);
    QVERIFY(!settings.saveButton()->isEnabled());
    // Both groups have buttons with the same captions, so the group name is needed to tell them
    // apart.
    QVERIFY(!settings.button(QStringLiteral("Остановить тест"), QStringLiteral("loudspeakerGroup"))->isEnabled());
    QVERIFY(!settings.button(QStringLiteral("Остановить тест"), QStringLiteral("systemGroup"))->isEnabled());
}

void SettingsAudioTest::sliderMovesActAtOnceAndCancelRestoresThem()
{
    OperatedSettingsPage settings(g_config, g_sipUA);
    auto *saveButton = settings.saveButton();
    auto *cancelButton = settings.cancelButton();
    auto *loudspeakerSlider = settings.slider(QStringLiteral("loudspeakerVolume"));
    auto *microphoneSlider = settings.slider(QStringLiteral("microphoneVolume"));
    auto *loudspeakerPercent = settings.label(QStringLiteral("loudspeakerPercent"));
    AudioSettingsPage &audio = settings.audio();
    QSignalSpy microphoneMoved(&audio, &AudioSettingsPage::microphoneVolumeMoved);

    // From the stored 70 to 25: the label and the agent's live volume follow at once, while
    // g_config keeps 70 until Save. Cancel can therefore take its values from g_config.
    loudspeakerSlider->setValue(25);
    QCOMPARE(loudspeakerPercent->text(), QStringLiteral("25%"));
    QCOMPARE(g_outputVolume.load(), 25);
    QVERIFY(saveButton->isEnabled());
    QVERIFY(cancelButton->isEnabled());
    microphoneSlider->setValue(10);
    QCOMPARE(g_inputVolume.load(), 10);
    QCOMPARE(microphoneMoved.count(), 1);
    // Nothing is stored before Save.
    QCOMPARE(g_config.OutputSoundDeviceVolume, 70);

    press(cancelButton);
    QCOMPARE(loudspeakerSlider->value(), 70);
    QCOMPARE(loudspeakerPercent->text(), QStringLiteral("70%"));
    QCOMPARE(g_outputVolume.load(), 70);
    QCOMPARE(microphoneSlider->value(), 40);
    QCOMPARE(g_inputVolume.load(), 40);
    QVERIFY(!saveButton->isEnabled());
    QVERIFY(!cancelButton->isEnabled());
}

void SettingsAudioTest::storedDeviceIsSelected_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("agentDevice"); // empty: the agent keeps its device

    // Names are matched without regard to case, and the item shows the device's own spelling. Here
    // the agent is also switched to the device found.
    QTest::newRow("stored name, other case") << "otherspeaker"
                                             << "OtherSpeaker"
                                             << "OtherSpeaker";
    // An unknown name falls back to the first item on the screen, but the agent is not switched to
    // it; the empty agentDevice column expresses that.
    QTest::newRow("unknown name shows item 0") << "NoSuchDevice"
                                               << "TestSpeaker"
                                               << "";
    QTest::newRow("empty name shows the default") << ""
                                                  << "TestHeadset"
                                                  << "";
}

void SettingsAudioTest::storedDeviceIsSelected()
{
    QFETCH(QString, stored);
    QFETCH(QString, agentDevice);
    g_config.OutputSoundDeviceName = stored;
    // Must be read before the page is built, because building it can already switch the agent's
    // device, as in the first data row.
    const int before = currentPlaybackDevice();
    OperatedSettingsPage settings(g_config, g_sipUA);
    auto *loudspeakerDevices = settings.comboBox(QStringLiteral("loudspeakerDevices"));
    QCOMPARE(loudspeakerDevices->count(), 3);
    QTEST(loudspeakerDevices->currentText(), "shown");
    QCOMPARE(currentPlaybackDevice(), agentDevice.isEmpty() ? before : playbackDeviceId(agentDevice));
    QCOMPARE(settings.comboBox(QStringLiteral("microphoneDevices"))->currentText(), QStringLiteral("TestHeadset"));
    QVERIFY(!settings.saveButton()->isEnabled());
}

void SettingsAudioTest::loudspeakerTestPlaysOnTheChosenDevice()
{
    OperatedSettingsPage settings(g_config, g_sipUA);
    auto *loudspeakerTestStart = settings.button(QStringLiteral("Начать тест"), QStringLiteral("loudspeakerGroup"));
    auto *loudspeakerTestStop = settings.button(QStringLiteral("Остановить тест"), QStringLiteral("loudspeakerGroup"));
    // Chosen, not saved: the test plays on it all the same.
    settings.comboBox(QStringLiteral("loudspeakerDevices"))->setCurrentText(QStringLiteral("OtherSpeaker"));
    // The recording starts before the button is pressed, so the start of the sound cannot be
    // missed.
    const QString file = startRecording(QStringLiteral("other"), QStringLiteral("loudspeaker"));
    QVERIFY(!file.isEmpty());
    QTest::qWait(300);

    press(loudspeakerTestStart);
    QVERIFY(!loudspeakerTestStart->isEnabled());
    QVERIFY(loudspeakerTestStop->isEnabled());
    QVERIFY(pulse.waitForSamples(3000));
    QTest::qWait(1500);
    press(loudspeakerTestStop);
    QVERIFY(loudspeakerTestStart->isEnabled());
    QVERIFY(!loudspeakerTestStop->isEnabled());
    QTest::qWait(300);
    // Marks the border between the played part and the rest. The 300 ms before it let sound still
    // in the buffers reach the file; without them the tail would count as sound after the stop.
    const double played = PrivatePulseAudio::length(file);
    QTest::qWait(700);
    pulse.stopRecording();

    QVERIFY2(PrivatePulseAudio::soundStart(file) >= 0, "nothing was heard");
    const double level = PrivatePulseAudio::rms(file, 0, played);
    QVERIFY2(level > kLoud, qPrintable(QString("%1 over %2 s").arg(level).arg(played)));
    const double after = PrivatePulseAudio::length(file) - played;
    // With played at 2.1 s and a final length of 2.8 s, the last 0.7 s must be quiet. If less than
    // 0.05 s was added, there is too little to measure and the check passes.
    QVERIFY(after < 0.05 || PrivatePulseAudio::rms(file, played, after) < kQuiet);
    QCOMPARE(g_config.OutputSoundDeviceName, QString());
}

void SettingsAudioTest::systemTestPlaysOnTheChosenDeviceWithAlarmOff()
{
    g_config.AlarmSound = false;
    // Declared before the page, so it is destroyed after it; the page gets a bare pointer to the
    // panel through targets.
    ErrorPanel panel;
    SettingsPages::Targets targets;
    targets.warningsPanel = &panel;
    OperatedSettingsPage settings(g_config, g_sipUA, nullptr, QString(), targets);
    auto *systemDevices = settings.comboBox(QStringLiteral("systemDevices"));
    auto *systemTestStart = settings.button(QStringLiteral("Начать тест"), QStringLiteral("systemGroup"));
    auto *systemTestStop = settings.button(QStringLiteral("Остановить тест"), QStringLiteral("systemGroup"));
    // The framework's device names may hold more than the sink's name, so a part of the name is
    // enough.
    const int other = systemDevices->findText(QStringLiteral("other"), Qt::MatchContains);
    QVERIFY2(other >= 0, qPrintable(itemTexts(systemDevices).join(", ")));
    systemDevices->setCurrentIndex(other);
    settings.slider(QStringLiteral("systemVolume"))->setValue(100);

    const QString file = startRecording(QStringLiteral("other"), QStringLiteral("system"));
    QVERIFY(!file.isEmpty());
    QTest::qWait(300);
    press(systemTestStart);
    QVERIFY(systemTestStop->isEnabled());
    QVERIFY(pulse.waitForSamples(5000));
    QTest::qWait(1500);
    press(systemTestStop);
    QVERIFY(systemTestStart->isEnabled());
    QTest::qWait(300);
    const double played = PrivatePulseAudio::length(file);
    QTest::qWait(700);
    pulse.stopRecording();

    QVERIFY2(PrivatePulseAudio::soundStart(file) >= 0, "nothing was heard");
    const double level = PrivatePulseAudio::rms(file, 0, played);
    QVERIFY2(level > kQuiet, qPrintable(QString("%1 over %2 s").arg(level).arg(played)));
    // With the alarm off the panel is left without a device: silent again.
    const double after = PrivatePulseAudio::length(file) - played;
    QVERIFY(after < 0.05 || PrivatePulseAudio::rms(file, played, after) < kQuiet);
}

void SettingsAudioTest::saveStoresTheDefaultDevicesAsEmpty()
{
    OperatedSettingsPage settings(g_config, g_sipUA);
    auto *loudspeakerDevices = settings.comboBox(QStringLiteral("loudspeakerDevices"));
    // TestHeadset is the default loudspeaker, so choosing it explicitly is stored as an empty
    // name, while TestMic, not being the default, is stored by its name.
    loudspeakerDevices->setCurrentText(QStringLiteral("TestHeadset"));
    settings.comboBox(QStringLiteral("microphoneDevices"))->setCurrentText(QStringLiteral("TestMic"));
    settings.comboBox(QStringLiteral("systemDevices"))->setCurrentText(AudioSettingsPage::systemDefaultOutputDevice());
    settings.slider(QStringLiteral("loudspeakerVolume"))->setValue(33);
    settings.save();
    QCOMPARE(g_config.OutputSoundDeviceName, QString());
    QCOMPARE(g_config.InputSoundDeviceName, QStringLiteral("TestMic"));
    QCOMPARE(g_config.SystemSoundDeviceName, QString());
    QCOMPARE(g_config.OutputSoundDeviceVolume, 33);

    loudspeakerDevices->setCurrentText(QStringLiteral("OtherSpeaker"));
    settings.save();
    QCOMPARE(g_config.OutputSoundDeviceName, QStringLiteral("OtherSpeaker"));
    QCOMPARE(currentPlaybackDevice(), playbackDeviceId(QStringLiteral("OtherSpeaker")));
}

// The agent's devices come from the scan of its start, the system's from one listing, in
// which the alarm's device is found as well; the alarm then plays on the default device.
void SettingsAudioTest::devicesAreScannedOncePerKind()
{
    // The agent is restarted so that the counter sees its start alone. It is left running, as
    // cleanupTestCase() expects.
    g_sipUA.Shutdown();
    AlsaScanCounter::reset();
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    QCOMPARE(AlsaScanCounter::scans(), 1);
    AlsaScanCounter::reset();
    QVERIFY(!QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty());
    // How many scans one listing takes is measured and not fixed, since it is the framework's
    // affair. The page below must need exactly this number: one more listing, or a new scan by the
    // agent, would raise it.
    const int oneListing = AlsaScanCounter::scans();
    QVERIFY(oneListing > 0);

    const QString sink = AudioSettingsPage::systemDefaultOutputDevice();
    QVERIFY(!sink.isEmpty());
    const QString file = startRecording(sink, QStringLiteral("alarm"));
    QVERIFY(!file.isEmpty());
    ErrorPanel panel;
    SettingsPages::Targets targets;
    targets.warningsPanel = &panel;
    // Reset after the panel is made and right before the page is built, so that nothing but the
    // page's own scans is compared.
    AlsaScanCounter::reset();
    OperatedSettingsPage settings(g_config, g_sipUA, nullptr, QString(), targets);
    QCOMPARE(AlsaScanCounter::scans(), oneListing);
    QCOMPARE(settings.comboBox(QStringLiteral("systemDevices"))->currentText(), sink);

    // The alarm is decoded first, then loops while the warning is shown.
    panel.addError(QStringLiteral("Проверка"));
    QVERIFY(pulse.waitForSamples(5000));
    QTRY_VERIFY2_WITH_TIMEOUT(PrivatePulseAudio::soundStart(file) >= 0, "the alarm was not heard", 15000);
    pulse.stopRecording();
}

QTEST_MAIN(SettingsAudioTest)
#include "tst_settings_audio.moc"
