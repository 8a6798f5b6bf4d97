#include "views/ErrorPanel.h"

#include <QAudioDecoder>
#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include "views/PlainText.h"

namespace {

const int kMinimumDisplayMs = 5000;
const char kAlarmResource[] = ":/Data/alarm.wav";
const char kMuteIconResource[] = ":/Data/mute24.png";
const char kSoundIconResource[] = ":/Data/sound24.png";

} // namespace

ErrorPanel::ErrorPanel(QWidget *parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
    , alarmFile(QString::fromLatin1(kAlarmResource))
{
    qRegisterMetaType<QAudio::State>("QAudio::State");

    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    // The mute icon shows only while the mouse is over the panel.
    setAttribute(Qt::WA_Hover);

    minimumTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a warning must stay its full 5 s.
    minimumTimer.setTimerType(Qt::PreciseTimer);
    minimumTimer.setInterval(kMinimumDisplayMs);
    connect(&minimumTimer, &QTimer::timeout, this, &ErrorPanel::timeout);

    // Warnings carry names from the directory: never rich text.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    if (!alarmFile.open(QIODevice::ReadOnly))
        qCritical() << "ErrorPanel::ErrorPanel(): cannot open" << kAlarmResource;
    muteIcon = QIcon(QString::fromLatin1(kMuteIconResource));
    soundIcon = QIcon(QString::fromLatin1(kSoundIconResource));

    alarmBuffer.open(QIODevice::ReadOnly);
}

// A decoder lives only while it decodes: under the framework's own event dispatcher its
// media pipeline would poll its message bus four times a second for as long as it exists.
void ErrorPanel::startDecoding(const QAudioFormat &format)
{
    dropDecoder();
    decoder = new QAudioDecoder(this);
    connect(decoder, &QAudioDecoder::bufferReady, this, &ErrorPanel::audioDataReady);
    connect(decoder, &QAudioDecoder::finished, this, &ErrorPanel::audioDecodingFinished);
    connect(decoder, QOverload<QAudioDecoder::Error>::of(&QAudioDecoder::error), this,
            [this](QAudioDecoder::Error) { decodingFailed(); });
    alarmFile.seek(0);
    decoder->setSourceDevice(&alarmFile);
    decoder->setAudioFormat(format);
    alarmBuffer.buffer().clear();
    decoder->start();
}

// Later, when called from one of the decoder's own signals.
void ErrorPanel::dropDecoder()
{
    if (!decoder)
        return;
    disconnect(decoder, nullptr, this, nullptr);
    decoder->stop();
    decoder->deleteLater();
    decoder = nullptr;
}

ErrorPanel::~ErrorPanel()
{
    if (output) {
        output->stop();
        delete output;
        output = nullptr;
    }
    // The decoder reads alarmFile, which goes before the children do.
    if (decoder) {
        decoder->stop();
        delete decoder;
        decoder = nullptr;
    }
}

// --- The queue -----------------------------------------------------------------------------

void ErrorPanel::addError(QString msg)
{
    if (errors.contains(msg)) {
        // A withdrawal within the shown warning's first 5 s is cancelled.
        if (errors.first() == msg)
            removalPending = false;
        return;
    }
    const bool wasEmpty = errors.isEmpty();
    errors.append(msg);
    if (!wasEmpty) {
        // The shown one has had its 5 s: this one's turn is now.
        if (minimumElapsed)
            showNextInTurn();
        return;
    }
    showFirstError();
    if (output && decoded) {
        startAlarmFromTheBeginning();
        muted = false;
    }
}

void ErrorPanel::addUrgentError(QString msg)
{
    if (!urgentErrors.contains(msg))
        urgentErrors.append(msg);
    if (!errors.isEmpty() && errors.first() == msg) {
        removalPending = false;
        return;
    }
    const bool wasEmpty = errors.isEmpty();
    // The warning it takes the place of comes back in its turn, unless it was withdrawn.
    if (!wasEmpty && removalPending)
        urgentErrors.removeOne(errors.takeFirst());
    errors.removeOne(msg);
    errors.prepend(msg);
    showFirstError();
    if (wasEmpty && output && decoded) {
        startAlarmFromTheBeginning();
        muted = false;
    }
}

void ErrorPanel::removeError(QString msg)
{
    if (errors.isEmpty())
        return;
    if (errors.first() == msg) {
        if (minimumElapsed)
            dropFirstError();
        else
            removalPending = true;
        return;
    }
    // Withdrawn while another one is shown.
    if (errors.removeOne(msg))
        urgentErrors.removeOne(msg);
}

void ErrorPanel::timeout()
{
    minimumElapsed = true;
    if (removalPending)
        dropFirstError();
    else
        showNextInTurn();
}

// The shown warning goes to the end of the queue and the next one shows, unless it is urgent.
void ErrorPanel::showNextInTurn()
{
    if (errors.size() < 2 || urgentErrors.contains(errors.first()))
        return;
    errors.append(errors.takeFirst());
    showFirstError();
}

void ErrorPanel::showFirstError()
{
    const QString &first = errors.first();
    // A watched user's name comes from the directory.
    setText(PlainText::neutralised(first));
    setToolTip(PlainText::toolTip(first));
    show();
    minimumElapsed = false;
    removalPending = false;
    minimumTimer.start(kMinimumDisplayMs);
}

void ErrorPanel::dropFirstError()
{
    if (!errors.isEmpty())
        urgentErrors.removeOne(errors.takeFirst());
    if (!errors.isEmpty()) {
        showFirstError();
        return;
    }
    hide();
    // A running sound test outlives the warnings.
    if (!testMode)
        stopAlarm();
    muted = false;
}

// --- The sound -----------------------------------------------------------------------------

void ErrorPanel::startAlarmFromTheBeginning()
{
    if (!output)
        return;
    alarmBuffer.seek(0);
    output->start(&alarmBuffer);
}

void ErrorPanel::stopAlarm()
{
    if (output)
        output->stop();
}

void ErrorPanel::setAudioDevice(QString devName)
{
    useAudioDevice(devName, nullptr);
}

void ErrorPanel::setAudioDeviceFrom(const QString &devName, const QList<QAudioDeviceInfo> &devices)
{
    useAudioDevice(devName, &devices);
}

void ErrorPanel::useAudioDevice(const QString &devName, const QList<QAudioDeviceInfo> *listed)
{
    if (output) {
        output->stop();
        delete output;
        output = nullptr;
    }
    if (devName.isEmpty())
        return;

    QAudioDeviceInfo device;
    bool found = false;
    const QList<QAudioDeviceInfo> devices = listed ? *listed : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
    for (const QAudioDeviceInfo &candidate : devices) {
        if (candidate.deviceName() == devName) {
            device = candidate;
            found = true;
            break;
        }
    }
    if (!found) {
        qCritical() << "ErrorPanel::setAudioDevice(): device" << devName << "not found";
        return;
    }

    decoded = false;
    QAudioFormat format = device.preferredFormat();
    if (!device.isFormatSupported(format) && !findSupportedFormat(device, format)) {
        qWarning() << "ErrorPanel::setAudioDevice(): supported format for card" << devName << "not found";
        return;
    }
    qDebug() << "ErrorPanel::setAudioDevice(): selected format:" << format;

    output = new QAudioOutput(device, format, this);
    // Queued: the output is restarted from the handler, never inside its own signal.
    connect(output, &QAudioOutput::stateChanged, this, &ErrorPanel::handleStateChanged, Qt::QueuedConnection);
    output->setVolume(volume / 100.0);

    startDecoding(format);
}

// The device's own listed values, sample rates from the last to the first; the codec stays.
bool ErrorPanel::findSupportedFormat(const QAudioDeviceInfo &device, QAudioFormat &format)
{
    QAudioFormat candidate = format;
    const QList<int> rates = device.supportedSampleRates();
    for (auto rate = rates.crbegin(); rate != rates.crend(); ++rate) {
        candidate.setSampleRate(*rate);
        for (int channels : device.supportedChannelCounts()) {
            candidate.setChannelCount(channels);
            for (int size : device.supportedSampleSizes()) {
                candidate.setSampleSize(size);
                for (QAudioFormat::Endian order : device.supportedByteOrders()) {
                    candidate.setByteOrder(order);
                    for (QAudioFormat::SampleType type : device.supportedSampleTypes()) {
                        candidate.setSampleType(type);
                        if (device.isFormatSupported(candidate)) {
                            format = candidate;
                            return true;
                        }
                    }
                }
            }
        }
    }
    return false;
}

void ErrorPanel::setVolume(int v)
{
    if (v == volume)
        return;
    volume = v;
    if (output)
        output->setVolume(volume / 100.0);
}

void ErrorPanel::audioDataReady()
{
    const QAudioBuffer buffer = decoder->read();
    if (!buffer.isValid()) {
        qCritical() << "ErrorPanel::audioDataReady(): buffer is invalid";
        return;
    }
    alarmBuffer.buffer().append(buffer.constData<char>(), buffer.byteCount());
}

void ErrorPanel::audioDecodingFinished()
{
    dropDecoder();
    decoded = true;
    if (testMode || (!errors.isEmpty() && !muted))
        startAlarmFromTheBeginning();
}

void ErrorPanel::decodingFailed()
{
    qCritical() << "ErrorPanel::decodingFailed(): the alarm sound cannot be decoded:" << decoder->errorString();
    dropDecoder();
}

void ErrorPanel::handleStateChanged(QAudio::State newState)
{
    // Queued: act only on what the current output still is.
    if (!output || sender() != output)
        return;
    if (newState == QAudio::StoppedState && output->error() != QAudio::NoError) {
        qCritical() << "ErrorPanel::handleStateChanged(): the alarm output failed, error" << output->error();
        return;
    }
    // Played to its end: loop.
    if (newState == QAudio::IdleState && output->state() == QAudio::IdleState)
        startAlarmFromTheBeginning();
}

void ErrorPanel::startSoundTest()
{
    testMode = true;
    if (!decoded || !output)
        return;
    output->stop();
    startAlarmFromTheBeginning();
}

void ErrorPanel::stopSoundTest()
{
    if (!testMode)
        return;
    testMode = false;
    if (errors.isEmpty() || muted)
        stopAlarm();
}

// --- Mouse and painting --------------------------------------------------------------------

QRect ErrorPanel::muteArea() const
{
    const QRect r = rect();
    const int inset = qMax(0, (r.bottom() - r.top() - 23) / 2);
    return QRect(QPoint(r.right() - 40, r.top() + inset), QPoint(r.right() - 16, r.bottom() - inset));
}

void ErrorPanel::mousePressEvent(QMouseEvent *event)
{
    QLabel::mousePressEvent(event);
    if (!muteArea().contains(event->pos()))
        return;
    muted = true;
    stopAlarm();
    update();
}

void ErrorPanel::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    // The button at the right end shows the alarm's state at a glance: a sounding speaker
    // while it is not muted, the struck-out speaker on a pressed, light key once muted.
    const QRect r = rect();
    const QRect textArea(QPoint(r.left() + 8, r.top()), QPoint(r.right() - 48, r.bottom()));
    const QRect iconArea(QPoint(r.right() - 40, r.top()), QPoint(r.right() - 17, r.bottom()));
    if (muted) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x6b, 0x6b, 0x6b), 1));
        painter.setBrush(QColor(0xf4, 0xf4, 0xf4));
        painter.drawRoundedRect(QRectF(muteArea()).adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
        painter.restore();
        muteIcon.paint(&painter, iconArea, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    } else {
        if (option.state & QStyle::State_MouseOver) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(0xff, 0xff, 0xff), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(muteArea()).adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
            painter.restore();
        }
        soundIcon.paint(&painter, iconArea, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textArea, int(alignment()), shown);
}
