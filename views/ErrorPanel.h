#pragma once

#include <QAudio>
#include <QAudioFormat>
#include <QBuffer>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QStringList>
#include <QTimer>

class QAudioDecoder;
class QAudioDeviceInfo;
class QAudioOutput;

// The red warnings banner. It shows the first of a queue of distinct warnings, each one that
// is shown for at least 5 s; while several stand they take turns. An urgent warning is shown
// at once ahead of the others and stays shown while it stands. It loops the alarm sound on the
// chosen device while warnings are shown, until the dispatcher presses the mute icon at the
// right end. The alarm is decoded once
// per device, in the device's format, into memory; looping replays that memory.
class ErrorPanel : public QLabel
{
    Q_OBJECT

public:
    explicit ErrorPanel(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ErrorPanel() override;

    // setAudioDevice() with the device looked up in `devices`, a listing of the output devices
    // the caller already holds, instead of a listing of its own.
    void setAudioDeviceFrom(const QString &devName, const QList<QAudioDeviceInfo> &devices);

    // Plays the alarm from its beginning whatever the queue holds, until stopSoundTest().
    void startSoundTest();
    void stopSoundTest();

    // The warnings in the queue, the shown one first (a withdrawn one stays its minimum time).
    QStringList standingErrors() const { return errors; }

public slots:
    void addError(QString msg);
    // Shown at once, before the others, for as long as it stands.
    void addUrgentError(QString msg);
    void removeError(QString msg);
    // An empty name: no alarm sound.
    void setAudioDevice(QString devName);
    // Percent.
    void setVolume(int v);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

protected slots:
    void timeout();
    void handleStateChanged(QAudio::State newState);
    void audioDataReady();
    void audioDecodingFinished();

private:
    void showFirstError();
    void dropFirstError();
    void showNextInTurn();
    void startAlarmFromTheBeginning();
    void stopAlarm();
    void decodingFailed();
    void startDecoding(const QAudioFormat &format);
    void dropDecoder();
    QRect muteArea() const;
    // `listed` null: the devices are listed now.
    void useAudioDevice(const QString &devName, const QList<QAudioDeviceInfo> *listed);
    static bool findSupportedFormat(const QAudioDeviceInfo &device, QAudioFormat &format);

    QStringList errors;
    QStringList urgentErrors; // those of `errors` that go first
    QTimer minimumTimer;
    bool minimumElapsed = false;
    bool removalPending = false;
    QAudioOutput *output = nullptr;
    QFile alarmFile;
    int volume = 0;
    bool muted = false;
    QIcon muteIcon;
    QIcon soundIcon;
    QAudioDecoder *decoder = nullptr;
    QBuffer alarmBuffer;
    bool decoded = false;
    bool testMode = false;
};
