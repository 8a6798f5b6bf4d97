/*
 * Turns a body that arrives in pieces into text without decoding any byte twice, and checks bytes
 * for valid UTF-8 or plain ASCII. Callers pass the whole body so far to decodeArrived after an
 * arrival and at the end to finish, which decodes the rest and resets the object. The offsets
 * decoded and searched count from the body's start, so one growing body must be passed until
 * finish or clear. The static checks touch none of this state.
 */
#include "links/esl/Utf8TextAccumulator.h"

#include <cstdint>
#include <cstring>

namespace {

// A run of fewer bytes waits for more: each run costs a decoder call and an append.
const int kMinimumRun = 16 * 1024;

// The last position in [from, end) where the bytes can be cut without changing their
// decoding, or -1 when there is none.
int lastSafeCut(const char *data, int from, int end)
{
    // Searched from the end to make the run as long as possible. data[cut] is read too, so cut
    // stays below end: EF there might open a byte order mark, which the decoder drops at the start
    // of a run. For "ab" D0 B0, position 3 fails because D0 stands before it, and 2 is returned.
    for (int cut = end - 1; cut >= from && cut > 0; --cut) {
        if (static_cast<unsigned char>(data[cut - 1]) < 0x80 && static_cast<unsigned char>(data[cut]) != 0xEF)
            return cut;
    }
    return -1;
}

// Length of the valid UTF-8 sequence at p (end excluded), or 0.
int utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned char lead = *p;
    int length;
    uint minimum;
    uint code;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Rejects values a shorter sequence could hold, surrogates and values past the Unicode range.
    // C0 80 gives 0, below 0x80, and fails; E2 82 AC gives 0x20AC, at least 0x800, and passes.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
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
    if (zeroSeen || bytes.size() - decoded < kMinimumRun)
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
    // Position from could not be tested last time because its byte had not arrived, so it is
    // tested now; decoded + 1 keeps the run from being empty. Without a cut the bytes wait for a
    // later call or for finish.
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

bool Utf8TextAccumulator::isUtf8(const char *begin, const char *end)
{
    auto p = reinterpret_cast<const unsigned char *>(begin);
    const auto stop = reinterpret_cast<const unsigned char *>(end);
    while (p < stop) {
        // Plain ASCII, the usual text, 32 bytes at a time, then eight.
        const std::uint64_t highBits = 0x8080808080808080u;
        std::uint64_t words[4];
        while (stop - p >= 32
               && (std::memcpy(words, p, 32), ((words[0] | words[1] | words[2] | words[3]) & highBits) == 0))
            p += 32;
        std::uint64_t word;
        while (stop - p >= 8 && (std::memcpy(&word, p, 8), (word & highBits) == 0))
            p += 8;
        if (p == stop)
            break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = utf8SequenceLength(p, stop);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

bool Utf8TextAccumulator::isAscii(const char *begin, const char *end)
{
    const std::uint64_t highBits = 0x8080808080808080u;
    std::uint64_t high = 0;
    const char *p = begin;
    for (std::uint64_t word; end - p >= 8; p += 8) {
        std::memcpy(&word, p, sizeof word);
        high |= word;
    }
    // A tail byte lands in the low byte of high, whose top bit the mask covers as well.
    for (; p < end; ++p)
        high |= static_cast<unsigned char>(*p);
    return (high & highBits) == 0;
}

bool Utf8TextAccumulator::isUtf8(const QByteArray &bytes)
{
    return isUtf8(bytes.constData(), bytes.constData() + bytes.size());
}
