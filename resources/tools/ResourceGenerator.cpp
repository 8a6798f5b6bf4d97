// Build-time generator of the compiled-in resources: renders the SVG icons to PNG (the
// application icon to ICO, the calling animation's frames to one animated GIF) and
// synthesises the alarm sound and the sound-test sample.
//
// Usage: tz83_resource_generator <icon sources dir> <output dir>

#include <cmath>
#include <cstdio>

#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <QVector>

namespace {

const double pi = 3.14159265358979323846;
const char *const animationFramePrefix = "call-anim-";

// Returns a null image for an SVG that cannot be loaded, which generate() turns into a failure.
QImage renderSvg(const QString &path)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return QImage();
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this the parts the SVG leaves unpainted
    // would show noise.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Replaces an existing file. False when it cannot be opened or takes fewer bytes than given.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// --- Animated GIF ------------------------------------------------------------------------

// Index 0 is transparent; the others are the colours the animation's frames use.
const QVector<QColor> gifPalette = {QColor(255, 255, 255), QColor(0x29, 0x8F, 0xCC), QColor(0x2e, 0xaa, 0x4a),
                                    QColor(0x6b, 0x6b, 0x6b)};

// GIF has no partial transparency, so alpha is cut at half. Other pixels take the entry with the
// smallest squared RGB distance: (48, 144, 208) is 66 from entry 1 and over 15000 from the other
// two, giving 1. The search starts at 1, so an opaque pixel never lands on the transparent entry,
// even a white one.
int paletteIndex(QRgb pixel)
{
    if (qAlpha(pixel) < 128)
        return 0;
    int best = 1;
    int bestDistance = INT_MAX;
    for (int i = 1; i < gifPalette.size(); ++i) {
        const QColor &c = gifPalette.at(i);
        const int dr = qRed(pixel) - c.red(), dg = qGreen(pixel) - c.green(), db = qBlue(pixel) - c.blue();
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Packs codes into bytes from the lowest bit up, the order GIF requires. The 3-bit codes 4, 1, 5
// become 0x4C, 0x01: the top bit of the 5 spills into the second byte.
class BitWriter
{
public:
    void put(int code, int width)
    {
        for (int i = 0; i < width; ++i) {
            if (code & (1 << i))
                current |= char(1 << used);
            if (++used == 8)
                flushByte();
        }
    }
    QByteArray finish()
    {
        // The last partial byte goes out with its unused high bits zero; a stream ending on a byte
        // boundary gets no extra byte.
        if (used > 0)
            flushByte();
        return bytes;
    }

private:
    void flushByte()
    {
        bytes.append(current);
        current = 0;
        used = 0;
    }
    QByteArray bytes;
    char current = 0;
    int used = 0;
};

// LZW without compression: a clear code before every second pixel keeps the dictionary, and
// so the code width, from growing. Larger than real LZW, but tiny images do not care.
QByteArray gifImageData(const QImage &frame)
{
    // Two bits cover the four palette entries, so codes 0 to 3 are pixels, 4 clears, 5 ends, and
    // each code is written in 3 bits.
    const int minimumCodeSize = 2;
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    const int width = minimumCodeSize + 1;
    BitWriter bits;
    int pixelCount = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // After a clear, the second pixel makes the decoder add entry 6; a third would add 7,
            // fill the 3-bit range and widen the next code to 4 bits. Pixels 1, 1, 2 are therefore
            // sent as 4, 1, 1, 4, 2, 5.
            if (pixelCount++ % 2 == 0)
                bits.put(clearCode, width);
            bits.put(paletteIndex(frame.pixel(x, y)), width);
        }
    }
    bits.put(endCode, width);
    const QByteArray packed = bits.finish();

    QByteArray data(1, char(minimumCodeSize));
    // A block's length is one byte, so the stream is cut at 255: 600 bytes give blocks of 255, 255
    // and 90. The zero-length block after the loop ends the data.
    for (int offset = 0; offset < packed.size(); offset += 255) {
        const QByteArray block = packed.mid(offset, 255);
        data.append(char(block.size()));
        data.append(block);
    }
    data.append('\0');
    return data;
}

// Keeps the low 16 bits, so it serves GIF sizes and signed samples alike: 300 becomes 2C 01, -2
// becomes FE FF.
void appendLittleEndian16(QByteArray &data, int value)
{
    data.append(char(value & 0xff));
    data.append(char((value >> 8) & 0xff));
}

QByteArray animatedGif(const QVector<QImage> &frames, int delayHundredths)
{
    // Needs at least one frame, which generate() checks. The first one sets the canvas size, and
    // each frame is placed at its top left corner.
    const QSize size = frames.first().size();
    QByteArray gif("GIF89a");
    appendLittleEndian16(gif, size.width());
    appendLittleEndian16(gif, size.height());
    // The low three bits, 1, declare 2^(1+1) entries; a change in the palette's size must be
    // matched here and in the minimum code size of gifImageData().
    gif.append(char(0xF1)); // global colour table of 4 entries, 8 bits per primary
    gif.append('\0');       // background colour index
    gif.append('\0');       // pixel aspect ratio
    for (const QColor &c : gifPalette) {
        gif.append(char(c.red()));
        gif.append(char(c.green()));
        gif.append(char(c.blue()));
    }
    // The explicit length matters: the data contains zero bytes, at which a plain string
    // conversion would stop.
    gif.append(QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19)); // loop for ever
    for (const QImage &frame : frames) {
        // Without restoring the background, the previous frame would show through this one's
        // transparent pixels.
        gif.append(QByteArray("\x21\xF9\x04\x09", 4)); // restore background, transparent index
        appendLittleEndian16(gif, delayHundredths);
        // Transparent index 0, as paletteIndex() assigns it, then the end of the extension.
        gif.append(QByteArray("\x00\x00", 2));
        gif.append(char(0x2C));
        appendLittleEndian16(gif, 0);
        appendLittleEndian16(gif, 0);
        appendLittleEndian16(gif, frame.width());
        appendLittleEndian16(gif, frame.height());
        // No colour table of its own and no interlacing: rows follow from top to bottom, as
        // gifImageData() writes them.
        gif.append('\0');
        gif.append(gifImageData(frame));
    }
    gif.append(char(0x3B));
    return gif;
}

// --- Sounds ------------------------------------------------------------------------------

// Short fades at both ends of a tone keep it from clicking.
double fade(int sample, int total, int fadeSamples)
{
    // Rises from 0 and falls to 1/fadeSamples at the last sample. With a fade of 55, sample 11 is
    // scaled by 0.2.
    if (sample < fadeSamples)
        return double(sample) / fadeSamples;
    if (total - sample < fadeSamples)
        return double(total - sample) / fadeSamples;
    return 1.0;
}

// The alarm: a two-tone siren, PCM WAV mono, 8 bits, 11025 Hz, 2.4 s.
QByteArray alarmWav()
{
    const int rate = 11025;
    // 3307 samples, about 0.3 s; the eight tones make 26456.
    const int toneSamples = rate * 3 / 10;
    const double tones[] = {960.0, 770.0};
    QByteArray pcm;
    for (int tone = 0; tone < 8; ++tone) {
        for (int i = 0; i < toneSamples; ++i) {
            const double envelope = 0.6 * fade(i, toneSamples, rate / 200);
            // The phase restarts with each tone; the fades bring the level down at the joins,
            // which hides the jump.
            const double s = envelope * std::sin(2 * pi * tones[tone % 2] * i / rate);
            // 8-bit WAV samples are unsigned with silence at 128, so a 0.6 envelope swings between
            // about 52 and 204.
            pcm.append(char(qBound(0, int(std::lround(128 + 127 * s)), 255)));
        }
    }

    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    // QDataStream is big-endian by default, while WAV numbers are little-endian. The tags and
    // samples use writeRawData because operator<< would put a length before a byte array.
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus the samples. The sample count must be known by now.
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    // PCM, one channel, the rate, bytes per second, bytes per sample, bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate) << quint16(1) << quint16(8);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), pcm.size());
    return wav;
}

// The sound-test sample: a short tune, headerless 16-bit little-endian mono, 44100 Hz, 5.4 s.
QByteArray toyTune()
{
    const int rate = 44100;
    const int noteSamples = rate * 6 / 10;
    const double notes[] = {523.25, 659.25, 783.99, 1046.50, 783.99, 659.25, 523.25, 392.00, 523.25};
    QByteArray pcm;
    for (double frequency : notes) {
        for (int i = 0; i < noteSamples; ++i) {
            const double t = double(i) / rate;
            // A 10 ms fade at both ends over a decay that brings the note to about 22% of its
            // level by 0.6 s, like a struck bar.
            const double envelope = fade(i, noteSamples, rate / 100) * std::exp(-2.5 * t);
            const double s =
                envelope * (0.8 * std::sin(2 * pi * frequency * t) + 0.2 * std::sin(4 * pi * frequency * t));
            // The two partials' weights add up to 1, so half scale keeps peaks within about 16384.
            const int value = qBound(-32768, int(std::lround(0.5 * 32767 * s)), 32767);
            appendLittleEndian16(pcm, value);
        }
    }
    return pcm;
}

// The result is always false, so a caller can report and give up in one return expression.
bool fail(const QString &what)
{
    std::fprintf(stderr, "tz83_resource_generator: %s\n", qPrintable(what));
    return false;
}

bool generate(const QDir &sources, const QDir &output)
{
    QVector<QImage> frames;
    // Name order becomes frame order, so frame numbers need equal digits: "call-anim-10" sorts
    // before "call-anim-2".
    const QFileInfoList svgs = sources.entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QFileInfo &svg : svgs) {
        const QImage image = renderSvg(svg.filePath());
        // The first failure ends the run; outputs already written stay in place.
        if (image.isNull())
            return fail(QStringLiteral("cannot render ") + svg.filePath());
        const QString name = svg.completeBaseName();
        if (name.startsWith(QLatin1String(animationFramePrefix))) {
            frames.append(image);
        } else if (name == QLatin1String("blue")) {
            QImageWriter writer(output.filePath(QStringLiteral("blue.ico")), "ico");
            if (!writer.write(image))
                return fail(writer.errorString());
        } else if (!image.save(output.filePath(name + QStringLiteral(".png")), "PNG")) {
            return fail(QStringLiteral("cannot write ") + name);
        }
    }
    if (frames.isEmpty())
        return fail(QStringLiteral("no frames of the calling animation"));
    // Writing stops at the first file that fails, and only then does fail() run, supplying the
    // message and the false result. 25 hundredths show each frame for a quarter of a second.
    return (writeFile(output.filePath(QStringLiteral("call-anim.gif")), animatedGif(frames, 25))
            && writeFile(output.filePath(QStringLiteral("alarm.wav")), alarmWav())
            && writeFile(output.filePath(QStringLiteral("toy-mono.raw")), toyTune()))
        || fail(QStringLiteral("cannot write into ") + output.path());
}

} // namespace

// Exit status 2 means wrong usage, 1 a failed run and 0 success, so a build step can stop on it.
int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <icon sources dir> <output dir>\n", argv[0]);
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    // Creates missing parent directories too, and succeeds when the directory already exists.
    if (!QDir().mkpath(output.path()))
        return 1;
    return generate(QDir(QString::fromLocal8Bit(argv[1])), output) ? 0 : 1;
}
