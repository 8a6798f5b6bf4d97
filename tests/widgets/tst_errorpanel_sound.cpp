// The warnings panel's alarm through Qt Multimedia into a private PulseAudio with two null
// sinks. Each sink's monitor is recorded; events are marked by the recording's length at the
// moment they happen, and the sound around them is measured with sox. A silent stream keeps
// every sink running, so a recording grows in real time also while the alarm is silent.

#include <QAudioDeviceInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "PrivatePulseAudio.h"
#include "views/ErrorPanel.h"

namespace {

// A stretch counts as sounding above kLoud and as silent below kQuiet. The gap between them
// belongs to neither, so a level such as 0.05 fails both kinds of check.
const double kLoud = 0.1; // the alarm's RMS at full volume is about 0.4
const double kQuiet = 0.005;

// sox's rough frequency of a stretch of a recording (raw s16le, 44100 Hz, mono).
double roughFrequency(const QString &file, double start, double length)
{
    QProcess sox;
    // sox writes the report of its stat effect to standard error, so the channels are merged for
    // readAll() to find it.
    sox.setProcessChannelMode(QProcess::MergedChannels);
    sox.start(QStringLiteral("sox"),
              {"-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "1", file, "-n", "trim",
               QString::number(start), QString::number(length), "stat"});
    sox.waitForFinished(10000);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Rough\\s+frequency:\\s+(\\S+)")).match(QString::fromUtf8(sox.readAll()));
    // -1 stands for no reading, for example when sox did not start or its report lacks the line.
    // It lies outside the range the caller accepts, so a missing reading fails the test.
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

} // namespace

// Tests share one server and its silent fillers, but each gets its own host and panel. A test
// marks events with now(), lets the recording reach the next mark with waitUntil(), stops the
// recording and then measures stretches between the marks. Marks are valid only for the recording
// they were taken from, because now() reads the file named last.
class ErrorPanelSoundTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void alarmLoopsUntilMuted();
    void deviceChangeMovesTheAlarm();
    void unknownDeviceIsLoggedAndSilent();
    void soundTestOutlivesTheQueue();
    void volumeActsOnTheRunningAlarm();
    void withoutDeviceNothingSounds();

private:
    // Seconds recorded so far: the mark of an event on the recording's time line.
    double now() const { return PrivatePulseAudio::length(recording); }
    bool record(const QString &sink, const QString &name);
    void waitUntil(double mark);
    double rms(double start, double length) const { return PrivatePulseAudio::rms(recording, start, length); }
    void pressMute();
    QString describe(double from, double to) const;

    QTemporaryDir folder;
    PrivatePulseAudio pulse;
    QList<QProcess *> fillers;
    QString recording;
    // Owns the panel through the widget tree, so resetting it deletes the panel as well.
    std::unique_ptr<QWidget> host;
    ErrorPanel *panel = nullptr;
};

void ErrorPanelSoundTest::initTestCase()
{
    QVERIFY(pulse.start({"alarm", "other"}));
    // Before Qt Multimedia talks to any server.
    qputenv("PULSE_SERVER", pulse.server().toUtf8());
    // Zero bytes are silence in s16le, and /dev/zero never ends, so the fillers play until
    // cleanupTestCase() kills them.
    for (const char *sink : {"alarm", "other"}) {
        auto *filler = new QProcess(this);
        filler->setStandardInputFile(QStringLiteral("/dev/zero"));
        filler->start(QStringLiteral("pacat"),
                      {"--server=" + pulse.server(), "--playback", "--raw", "--format=s16le", "--rate=44100",
                       "--channels=1", QStringLiteral("--device=%1").arg(sink)});
        QVERIFY(filler->waitForStarted(5000));
        fillers << filler;
    }
    // The sink names double as the device names the tests pass to setAudioDevice(). If Qt does not
    // list both, the run ends here, since Qt Test runs no test function after a failed
    // initTestCase().
    QStringList names;
    for (const QAudioDeviceInfo &device : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput))
        names << device.deviceName();
    QVERIFY2(names.contains("alarm") && names.contains("other"), qPrintable(names.join(", ")));
}

void ErrorPanelSoundTest::cleanupTestCase()
{
    // The fillers are clients of the private server, so they end before it is stopped.
    for (QProcess *filler : qAsConst(fillers)) {
        filler->kill();
        filler->waitForFinished(3000);
    }
    pulse.stop();
}

void ErrorPanelSoundTest::init()
{
    host = std::make_unique<QWidget>();
    host->resize(600, 100);
    panel = new ErrorPanel(host.get());
    panel->setGeometry(0, 0, 600, 45);
    // An explicitly hidden child stays hidden when its parent is shown. The later isVisible()
    // checks therefore see what the panel did by itself.
    panel->hide();
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
}

void ErrorPanelSoundTest::cleanup()
{
    // Qt Test calls this after a failed test too, so a recording left running by an early return
    // still stops here.
    host.reset();
    panel = nullptr;
    pulse.stopRecording();
}

bool ErrorPanelSoundTest::record(const QString &sink, const QString &name)
{
    pulse.stopRecording();
    // Test name and sink together make the file name, as in move-alarm.raw and move-other.raw, so
    // a test that records both sinks keeps two files.
    recording = folder.filePath(QStringLiteral("%1-%2.raw").arg(name, sink));
    return pulse.startRecording(sink, recording) && pulse.waitForSamples(5000);
}

void ErrorPanelSoundTest::waitUntil(double mark)
{
    // Waits in recorded time, not by the clock, so the marks match the file. The macro keeps the
    // event loop running meanwhile, which the panel's timers and signals need.
    QTRY_VERIFY_WITH_TIMEOUT(now() >= mark, 20000);
}

void ErrorPanelSoundTest::pressMute()
{
    // With the 600 by 45 panel from init() this is the point (571, 22): 28 pixels in from the last
    // column, at half height.
    const QPoint band(panel->width() - 1 - 28, panel->height() / 2);
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, band);
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, band);
}

QString ErrorPanelSoundTest::describe(double from, double to) const
{
    // Levels in half-second steps for the failure texts, timed from the start of the recording. A
    // range that is no multiple of 0.5 gets a last window reaching past its end: 0 to 1.2 gives
    // windows at 0, 0.5 and 1.0.
    QStringList levels;
    for (double t = from; t < to; t += 0.5)
        levels << QStringLiteral("%1 s: %2").arg(t, 0, 'f', 1).arg(rms(t, 0.5), 0, 'f', 3);
    return levels.join(QStringLiteral("; "));
}

void ErrorPanelSoundTest::alarmLoopsUntilMuted()
{
    panel->setVolume(100);
    panel->setAudioDevice(QStringLiteral("alarm"));
    QVERIFY(record("alarm", "loop"));
    QTest::qWait(500); // decoding has finished long before
    const double added = now();
    panel->addError(QStringLiteral("Пользователь 1001 не зарегистрирован"));
    // The checks below need whole windows before the mute: the one from 6 to 7 s, and the loop's
    // last, which starts at 6.5 s when the mute comes at 7.2 s.
    waitUntil(added + 7.2);
    const double muted = now();
    pressMute();
    waitUntil(muted + 1.5);
    pulse.stopRecording();

    const QString levels = describe(added, muted + 1.5);
    QVERIFY2(rms(added + 0.6, 0.4) > kLoud, qPrintable("sounding within 1 s: " + levels));
    // Looped without a gap: every half second up to the mute is loud.
    for (double t = added + 1.0; t + 0.5 < muted; t += 0.5)
        QVERIFY2(rms(t, 0.5) > kLoud, qPrintable(QStringLiteral("at %1 s: ").arg(t - added) + levels));
    QVERIFY2(rms(added + 6.0, 1.0) > kLoud, qPrintable("still sounding at 6-7 s: " + levels));
    // Loudness alone would accept any noise, so the pitch is checked too, over four seconds that
    // lie wholly before the mute.
    const double frequency = roughFrequency(recording, added + 1.0, 4.0);
    QVERIFY2(frequency > 700 && frequency < 1000, qPrintable(QString::number(frequency)));
    QVERIFY2(rms(muted + 0.5, 1.0) < kQuiet, qPrintable("silent 0.5 s after the mute: " + levels));
    // Muting ends the sound but not the warning, which stays on show.
    QVERIFY(panel->isVisible());
}

void ErrorPanelSoundTest::deviceChangeMovesTheAlarm()
{
    panel->setVolume(100);
    panel->setAudioDevice(QStringLiteral("alarm"));
    QVERIFY(record("alarm", "move"));
    const double added = now();
    panel->addError(QStringLiteral("A"));
    waitUntil(added + 1.5);
    const double changed = now();
    panel->setAudioDevice(QStringLiteral("other"));
    waitUntil(changed + 1.5);
    pulse.stopRecording();
    QVERIFY2(rms(added + 0.7, 0.8) > kLoud, qPrintable(describe(added, changed + 1.5)));
    // The first 0.3 s after the change are left out, for sound already on its way to the old sink.
    QVERIFY2(rms(changed + 0.3, 1.2) < kQuiet, qPrintable(describe(added, changed + 1.5)));

    // The marks start anew with this file. No second warning is added, so what is heard on the
    // other sink is the alarm that was already running.
    QVERIFY(record("other", "move"));
    const double start = now();
    waitUntil(start + 1.0);
    pulse.stopRecording();
    QVERIFY2(rms(start, 1.0) > kLoud, qPrintable(describe(start, start + 1.0)));
}

void ErrorPanelSoundTest::unknownDeviceIsLoggedAndSilent()
{
    panel->setVolume(100);
    // A valid device comes first, so the silence below shows that the unknown name replaced it and
    // not merely that none was ever set.
    panel->setAudioDevice(QStringLiteral("alarm"));
    // Has to come before the call that logs. Qt Test also fails the test if this message never
    // arrives.
    QTest::ignoreMessage(QtCriticalMsg, "ErrorPanel::setAudioDevice(): device \"alarm2\" not found");
    panel->setAudioDevice(QStringLiteral("alarm2"));
    QVERIFY(record("alarm", "unknown"));
    const double added = now();
    panel->addError(QStringLiteral("A"));
    panel->startSoundTest();
    waitUntil(added + 1.5);
    pulse.stopRecording();
    QVERIFY2(rms(added, 1.5) < kQuiet, qPrintable(describe(added, added + 1.5)));
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->text(), QStringLiteral("A"));
}

void ErrorPanelSoundTest::soundTestOutlivesTheQueue()
{
    panel->setVolume(100);
    QVERIFY(record("alarm", "test"));
    const double started = now();
    // Right after the device change: it plays once decoding has finished.
    panel->setAudioDevice(QStringLiteral("alarm"));
    panel->startSoundTest();
    waitUntil(started + 1.0);
    panel->addError(QStringLiteral("A"));
    // Added at about 1 s and kept for 5 s, the warning leaves at about 6 s, so the panel is hidden
    // by the 6.5 s mark.
    panel->removeError(QStringLiteral("A")); // goes after its 5 s
    waitUntil(started + 6.5);
    QVERIFY(!panel->isVisible());
    // Leaves room for the window from 6.2 to 7.4 s, in which the sound test plays on with the
    // queue empty.
    waitUntil(started + 7.5);
    const double stopped = now();
    panel->stopSoundTest();
    waitUntil(stopped + 1.2);

    // A test while a warning is shown: ending it leaves the alarm on.
    const double warned = now();
    panel->addError(QStringLiteral("B"));
    panel->startSoundTest();
    waitUntil(warned + 1.0);
    panel->stopSoundTest();
    const double testEnded = now();
    // The window checked after the test's end runs from 0.2 to 1.2 s, so the mute must not come
    // earlier.
    waitUntil(testEnded + 1.2);
    // Muted: the next warnings of the run stay silent.
    const double muted = now();
    pressMute();
    panel->addError(QStringLiteral("C"));
    waitUntil(muted + 1.2);
    pulse.stopRecording();

    const QString levels = describe(started, muted + 1.2);
    QVERIFY2(rms(started + 0.6, 0.4) > kLoud, qPrintable("the test sounds within 1 s: " + levels));
    QVERIFY2(rms(started + 6.2, 1.2) > kLoud, qPrintable("the emptied queue leaves the test on: " + levels));
    QVERIFY2(rms(stopped + 0.5, 0.7) < kQuiet, qPrintable("the ended test is silent: " + levels));
    QVERIFY2(rms(warned + 0.5, 0.5) > kLoud, qPrintable("the next warning sounds: " + levels));
    QVERIFY2(rms(testEnded + 0.2, 1.0) > kLoud, qPrintable("the warning keeps sounding: " + levels));
    QVERIFY2(rms(muted + 0.5, 0.7) < kQuiet, qPrintable("muted: " + levels));
}

void ErrorPanelSoundTest::volumeActsOnTheRunningAlarm()
{
    panel->setVolume(100);
    panel->setAudioDevice(QStringLiteral("alarm"));
    QVERIFY(record("alarm", "volume"));
    const double added = now();
    panel->addError(QStringLiteral("A"));
    waitUntil(added + 2.6);
    const double lowered = now();
    panel->setVolume(25);
    waitUntil(lowered + 2.6);
    pulse.stopRecording();
    // What the output had buffered still plays at the old volume for a moment.
    const double full = rms(added + 0.6, 1.8);
    const double quarter = rms(lowered + 0.6, 1.8);
    QVERIFY2(full > kLoud, qPrintable(describe(added, lowered + 2.6)));
    // A quarter of the volume should give a quarter of the RMS, for instance 0.4 falling to 0.1.
    // The ratio is compared because the lowered level lies right at kLoud.
    QVERIFY2(quarter / full > 0.2 && quarter / full < 0.3,
             qPrintable(QStringLiteral("%1 / %2: ").arg(quarter).arg(full) + describe(added, lowered + 2.6)));
}

void ErrorPanelSoundTest::withoutDeviceNothingSounds()
{
    panel->setVolume(100);
    panel->setAudioDevice(QStringLiteral("alarm"));
    panel->setAudioDevice(QString()); // the alarm sound switched off
    QVERIFY(record("alarm", "off"));
    const double added = now();
    panel->addError(QStringLiteral("A"));
    // Both ways to start the sound are tried, a warning and the sound test, and neither may be
    // heard.
    panel->startSoundTest();
    waitUntil(added + 1.5);
    pulse.stopRecording();
    QVERIFY2(rms(added, 1.5) < kQuiet, qPrintable(describe(added, added + 1.5)));
}

QTEST_MAIN(ErrorPanelSoundTest)
#include "tst_errorpanel_sound.moc"
