#include "links/esl/Utf8TextAccumulator.h"

#include <cstring>

namespace {

// A run of fewer bytes waits for more: each run costs a decoder call and an append.
const int minimumRun = 16 * 1024;

// The last position in [from, end) where the bytes can be cut without changing their
// decoding, or -1 when there is none.
int lastSafeCut(const char *data, int from, int end)
{
    for (int cut = end - 1; cut >= from && cut > 0; --cut) {
        if (static_cast<unsigned char>(data[cut - 1]) < 0x80 && static_cast<unsigned char>(data[cut]) != 0xEF)
            return cut;
    }
    return -1;
}

} // namespace

void Utf8TextAccumulator::clear()
{
    text = QString();
    decoded = 0;
    searched = 0;
    zeroSeen = false;
}

void Utf8TextAccumulator::expect(int bytes)
{
    text.reserve(bytes);
}

void Utf8TextAccumulator::decodeArrived(const QByteArray &bytes)
{
    if (zeroSeen || bytes.size() - decoded < minimumRun)
        return;
    // Each byte is searched once: a long run without a cut costs no more than its length.
    const char *data = bytes.constData();
    const int from = qMax(searched, decoded);
    searched = bytes.size();
    if (const void *zero = std::memchr(data + from, 0, size_t(bytes.size() - from))) {
        decodeUpTo(bytes, int(static_cast<const char *>(zero) - data));
        zeroSeen = true;
        return;
    }
    const int cut = lastSafeCut(data, qMax(from, decoded + 1), bytes.size());
    if (cut > 0)
        decodeUpTo(bytes, cut);
}

QString Utf8TextAccumulator::finish(const QByteArray &bytes)
{
    if (!zeroSeen) {
        const char *data = bytes.constData();
        const int from = qMax(searched, decoded);
        const void *zero = std::memchr(data + from, 0, size_t(bytes.size() - from));
        decodeUpTo(bytes, zero ? int(static_cast<const char *>(zero) - data) : bytes.size());
    }
    QString whole;
    whole.swap(text);
    clear();
    return whole;
}

void Utf8TextAccumulator::decodeUpTo(const QByteArray &bytes, int end)
{
    if (end <= decoded)
        return;
    text += QString::fromUtf8(bytes.constData() + decoded, end - decoded);
    decoded = end;
}
