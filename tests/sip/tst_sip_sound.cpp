// The agent's sound devices, volumes and sound test on ALSA devices of the test's own; the
// sound test plays into a private PulseAudio, whose sink monitors are recorded and measured.
#include <pjsua-lib/pjsua.h>

#include <QTemporaryDir>
#include <QtTest>

#include "AlsaTestDevices.h"
#include "PrivatePulseAudio.h"
#include "TestSoundDevices.h"
#include "tests/fixtures/sip/SipTestSupport.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"

namespace {

// The two limits lie a factor of ten apart, so moderate changes in level cannot turn sound into
// silence or the reverse.
const double kLoud = 0.05; // the sample's RMS is about 0.15
const double kQuiet = 0.005;

// One string lets a single QCOMPARE check names, number and order, and print the whole list on
// failure.
QString joined(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    return list.join(", ");
}

int deviceId(const std::string &name)
{
    const unsigned count = pjmedia_aud_dev_count();
    for (unsigned id = 0; id < count; ++id) {
        pjmedia_aud_dev_info info;
        if (pjmedia_aud_dev_get_info(int(id), &info) == PJ_SUCCESS && name == info.name)
            return int(id);
    }
    // No real device and neither default has this id (the defaults are small negative numbers), so
    // a missing name cannot be mistaken for a selection.
    return -100;
}

} // namespace

// The slots share one running agent and run in declaration order. shutdownStopsARunningSoundTest
// has to stay last, since it leaves the agent shut down and the others need its devices.
class SipSoundTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void deviceLists();
    void selectDevice_data();
    void selectDevice();
    void volumes_data();
    void volumes();
    void soundTestPlaysLoopsAndStops();
    void soundTestDevice_data();
    void soundTestDevice();
    void soundTestOnCaptureOnlyDevice();
    void soundTestRestartsAndStopsTwice();
    void shutdownStopsARunningSoundTest();

private:
    QString recordingFile(const QString &name) const { return folder.filePath(name + ".raw"); }
    QString record(const QString &sink, const QString &name, int milliseconds);

    QTemporaryDir folder;
    PrivatePulseAudio pulse;
    AlsaTestDevices devices;
};

void SipSoundTest::initTestCase()
{
    // The devices have to be in place before Init(), as the lists and ids in the tests are those
    // the stack found.
    QVERIFY(startTestSoundDevices(pulse, devices));
    pj_init();
    resetSipConfig(QStringLiteral("127.0.4.5"), 0);
    g_config.ExternalUA = true; // sound needs no transport
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
}

void SipSoundTest::cleanupTestCase()
{
    g_sipUA.Shutdown();
    pulse.stop();
}

QString SipSoundTest::record(const QString &sink, const QString &name, int milliseconds)
{
    const QString file = recordingFile(name);
    if (!pulse.startRecording(sink, file))
        return QString();
    QTest::qWait(milliseconds);
    pulse.stopRecording();
    return file;
}

void SipSoundTest::deviceLists()
{
    std::vector<std::string> names;
    QVERIFY(g_sipUA.listPlaybackDevices(names));
    QCOMPARE(joined(names), QString("TestSpeaker, TestHeadset, OtherSpeaker"));
    QVERIFY(g_sipUA.listCaptureDevices(names));
    // The same vector is passed again, so this also shows that a listing replaces the old
    // contents. TestHeadset works in both directions and appears in both lists.
    QCOMPARE(joined(names), QString("TestMic, TestHeadset"));
    // The layer prefers a device with both directions as its default.
    QCOMPARE(QString::fromStdString(g_sipUA.defaultPlaybackDeviceName()), QString("TestHeadset"));
    QCOMPARE(QString::fromStdString(g_sipUA.defaultCaptureDeviceName()), QString("TestHeadset"));
}

void SipSoundTest::selectDevice_data()
{
    QTest::addColumn<bool>("playback");  // setPlaybackDevice, else setCaptureDevice
    QTest::addColumn<QString>("before"); // selected before the call, empty for the default
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("after");

    // Choosing what is already selected counts as not taken, so false does not by itself mean an
    // error.
    QTest::newRow("playback: default again") << true << ""
                                             << "" << false << "";
    QTest::newRow("playback: named device") << true << ""
                                            << "OtherSpeaker" << true << "OtherSpeaker";
    QTest::newRow("playback: back to default") << true << "TestHeadset"
                                               << "" << true << "";
    // A refused name leaves the earlier selection in place, whether the device lacks the direction
    // or does not exist.
    QTest::newRow("playback: capture-only device") << true << ""
                                                   << "TestMic" << false << "";
    QTest::newRow("playback: unknown name") << true << "TestHeadset"
                                            << "NoSuchDevice" << false << "TestHeadset";
    QTest::newRow("capture: default again") << false << ""
                                            << "" << false << "";
    QTest::newRow("capture: named device") << false << ""
                                           << "TestHeadset" << true << "TestHeadset";
    QTest::newRow("capture: back to default") << false << "TestHeadset"
                                              << "" << true << "";
    QTest::newRow("capture: playback-only device") << false << ""
                                                   << "TestSpeaker" << false << "";
    QTest::newRow("capture: unknown name") << false << "TestHeadset"
                                           << "NoSuchDevice" << false << "TestHeadset";
}

void SipSoundTest::selectDevice()
{
    QFETCH(bool, playback);
    QFETCH(QString, before);
    QFETCH(QString, name);
    QFETCH(bool, taken);
    QFETCH(QString, after);

    // Turns the table's names into the stack's ids; an empty name becomes the default id of the
    // direction under test, which differs between playback and capture.
    const auto id = [playback](const QString &device) {
        if (device.isEmpty())
            return playback ? int(PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV) : int(PJMEDIA_AUD_DEFAULT_CAPTURE_DEV);
        return deviceId(device.toStdString());
    };
    const int otherBefore = playback ? PJMEDIA_AUD_DEFAULT_CAPTURE_DEV : PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV;
    // The stack takes the capture device first and playback second, hence the swapped arguments.
    // Both are set, so a row does not depend on the one before.
    QCOMPARE(playback ? pjsua_set_snd_dev(otherBefore, id(before)) : pjsua_set_snd_dev(id(before), otherBefore),
             PJ_SUCCESS);

    const bool result = playback ? g_sipUA.setPlaybackDevice(name.toStdString())
                                 : g_sipUA.setCaptureDevice(name.toStdString());
    QCOMPARE(result, taken);
    int capture = -100;
    int play = -100;
    QCOMPARE(pjsua_get_snd_dev(&capture, &play), PJ_SUCCESS);
    QCOMPARE(playback ? play : capture, id(after));
    QCOMPARE(playback ? capture : play, otherBefore); // the other direction stays
}

void SipSoundTest::volumes_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("taken");
    // The rows sit on both edges of the range: 0 and 100 are taken, -1 and 101 are not.
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("0") << 0 << true;
    QTest::newRow("50") << 50 << true;
    QTest::newRow("100") << 100 << true;
    QTest::newRow("101") << 101 << false;
}

void SipSoundTest::volumes()
{
    QFETCH(int, percent);
    QFETCH(bool, taken);
    // Two values that no row uses and that differ from each other, so a refused call that still
    // wrote, or one that wrote to the wrong direction, would show.
    g_outputVolume = 77;
    g_inputVolume = 66;
    QCOMPARE(g_sipUA.setOutputVolume(percent), taken);
    QCOMPARE(g_sipUA.setInputVolume(percent), taken);
    QCOMPARE(g_outputVolume.load(), taken ? percent : 77);
    QCOMPARE(g_inputVolume.load(), taken ? percent : 66);
    // Full level again, because the sound tests that follow measure loudness.
    g_outputVolume = 100;
    g_inputVolume = 100;
}

void SipSoundTest::soundTestPlaysLoopsAndStops()
{
    // The sample: 5.4 s of tones, repeated until stopped.
    const QString file = recordingFile("loop");
    QVERIFY(pulse.startRecording("speakers", file));
    QTest::qWait(200);
    g_sipUA.startSoundTest("TestSpeaker");
    QVERIFY(g_sipUA.soundTestPort);
    // Longer than the sample, so about 2.4 s of its second round are played before the stop.
    QTest::qWait(7800);
    g_sipUA.stopSoundTest();
    QVERIFY(!g_sipUA.soundTestPort);
    QVERIFY(!g_sipUA.soundTestFilePort);
    // Gives sound already on its way at the stop time to reach the recording, so it is counted as
    // played.
    QTest::qWait(300);
    const double playedLength = PrivatePulseAudio::length(file);
    QTest::qWait(700);
    pulse.stopRecording();

    // The recording holds what played: a sound still there after the sample's 5.4 s loops.
    const double start = PrivatePulseAudio::soundStart(file);
    // The last window measured below ends 6.1 s after the start, so 6.2 s must have been recorded.
    // With sound from 0.5 s, the windows run from 0.6 to 5.6 s and from 6.1 to 6.6 s; the second
    // lies past the sample's end at 5.9 s. A negative start means no sound was found.
    QVERIFY2(start >= 0 && playedLength > start + 6.2,
             qPrintable(QString("sound from %1 s of %2 s").arg(start).arg(playedLength)));
    QVERIFY(PrivatePulseAudio::rms(file, start + 0.1, 5.0) > kLoud);
    QVERIFY(PrivatePulseAudio::rms(file, start + 5.6, 0.5) > kLoud);
    // Stopped: nothing more reached the loudspeaker.
    const double after = PrivatePulseAudio::length(file) - playedLength;
    // The recording may hardly grow once nothing plays; under 0.05 s there is too little to
    // measure, and that counts as silence.
    QVERIFY(after < 0.05 || PrivatePulseAudio::rms(file, playedLength, after) < kQuiet);
}

void SipSoundTest::soundTestDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("sink");
    QTest::newRow("named device") << "OtherSpeaker"
                                  << "other";
    // The default playback device is TestHeadset, as deviceLists shows, and its sound arrives at
    // this sink.
    QTest::newRow("unknown name plays on the default device") << "NoSuchDevice"
                                                              << "speakers";
}

void SipSoundTest::soundTestDevice()
{
    QFETCH(QString, device);
    QFETCH(QString, sink);
    const QString file = recordingFile(QTest::currentDataTag());
    QVERIFY(pulse.startRecording(sink, file));
    QTest::qWait(300);
    g_sipUA.startSoundTest(device.toStdString());
    QTest::qWait(2000);
    g_sipUA.stopSoundTest();
    QTest::qWait(300);
    pulse.stopRecording();
    // Measured over the whole file, silent ends included. About 2 s of sound in 2.6 s lowers an
    // RMS of 0.15 to roughly 0.13, still well above the limit.
    const double level = PrivatePulseAudio::rms(file, 0, PrivatePulseAudio::length(file));
    QVERIFY2(level > kLoud, qPrintable(QString::number(level)));
}

void SipSoundTest::soundTestOnCaptureOnlyDevice()
{
    QTest::ignoreMessage(
        QtCriticalMsg,
        QRegularExpression("^CPJSIPSUA::startSoundTest\\(\\): cannot create sound player port: -?\\d+$"));
    g_sipUA.startSoundTest("TestMic");
    QVERIFY(!g_sipUA.soundTestPort);
    // The file port is made before the sound port, so it is left over when the device cannot play;
    // stopSoundTest() must cope with only one of the two.
    QVERIFY(g_sipUA.soundTestFilePort);
    g_sipUA.stopSoundTest();
    QVERIFY(!g_sipUA.soundTestFilePort);
}

void SipSoundTest::soundTestRestartsAndStopsTwice()
{
    // Memory in a pool is not given back piece by piece, so anything a sound test took from the
    // agent's own pool would remain visible in this number.
    const size_t used = pj_pool_get_used_size(g_sipUA.pool);
    for (int round = 0; round < 3; ++round) {
        g_sipUA.startSoundTest("TestHeadset");
        pjmedia_snd_port *first = g_sipUA.soundTestPort;
        QVERIFY(first);
        g_sipUA.startSoundTest("TestHeadset"); // stops the running one first
        QVERIFY(g_sipUA.soundTestPort);
        g_sipUA.stopSoundTest();
        // The second stop finds nothing to release and must do no harm.
        g_sipUA.stopSoundTest();
        QVERIFY(!g_sipUA.soundTestPort);
        QVERIFY(!g_sipUA.soundTestFilePort);
    }
    QCOMPARE(pj_pool_get_used_size(g_sipUA.pool), used); // each test's ports were released
}

void SipSoundTest::shutdownStopsARunningSoundTest()
{
    g_sipUA.startSoundTest("TestSpeaker");
    QVERIFY(g_sipUA.soundTestPort);
    QVERIFY(g_sipUA.Shutdown());
    QVERIFY(!g_sipUA.soundTestPort);
    QVERIFY(!g_sipUA.soundTestFilePort);
    const QString file = record("speakers", "after-shutdown", 800);
    // No recorded data and a recording of silence both mean the sound ended with the agent.
    QVERIFY(PrivatePulseAudio::length(file) < 0.05 || PrivatePulseAudio::rms(file, 0, 1) < kQuiet);

    std::vector<std::string> names;
    // After a shutdown the queries report failure or an empty name instead of the devices known
    // before.
    QVERIFY(!g_sipUA.listPlaybackDevices(names));
    QCOMPARE(g_sipUA.defaultPlaybackDeviceName(), std::string());
}

QTEST_GUILESS_MAIN(SipSoundTest)
#include "tst_sip_sound.moc"
