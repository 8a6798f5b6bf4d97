#pragma once

#include <QByteArray>
#include <QString>

// Decodes a body as it arrives, so that a big reply's text is ready when its last byte is:
// the result is what QString::fromUtf8 gives for the bytes up to the first zero byte, however
// the bytes were split. Bytes are decoded in runs that end between two characters the decoder
// sees the same way in the whole text (after an ASCII byte and before a byte that cannot
// start a byte order mark).
class Utf8TextAccumulator
{
public:
    void clear();
    // Room for the text of a body of this many bytes: growing a big text would copy it again
    // and again. Pages never written take no memory.
    void expect(int bytes);
    // bytes: everything received so far (the previous bytes with new ones appended).
    void decodeArrived(const QByteArray &bytes);
    // The text of all of bytes; the accumulator is empty afterwards.
    QString finish(const QByteArray &bytes);

    // True when the bytes are valid UTF-8 (no overlong forms, no surrogates).
    static bool isUtf8(const char *begin, const char *end);
    static bool isUtf8(const QByteArray &bytes);
    // No byte above 0x7f.
    static bool isAscii(const char *begin, const char *end);

private:
    void decodeUpTo(const QByteArray &bytes, int end);

    QString text;
    int decoded = 0;
    // Bytes before this were searched for a zero byte and a cut already.
    int searched = 0;
    bool zeroSeen = false;
};
