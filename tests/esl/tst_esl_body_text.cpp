// A big reply's text is decoded while its bytes arrive: whatever the bytes and however they
// are split, the text is the one QString::fromUtf8 gives for the whole body up to its first
// zero byte. And the UTF-8 check that the JSON reader, the client and the logger share.

#include <QtTest>

#include "links/esl/Utf8TextAccumulator.h"

namespace {

QString wholeText(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), zero < 0 ? bytes.size() : zero);
}

// The fragment again and again until the bytes are past size.
QByteArray repeated(const QByteArray &fragment, int size)
{
    QByteArray bytes;
    while (bytes.size() < size)
        bytes += fragment;
    return bytes;
}

} // namespace

class EslBodyTextTest : public QObject
{
    Q_OBJECT

private slots:
    void textIsTheWholeBodysDecoding_data();
    void textIsTheWholeBodysDecoding();
    void accumulatorStartsOverAfterClear();
    void utf8Check_data();
    void utf8Check();
};

void EslBodyTextTest::textIsTheWholeBodysDecoding_data()
{
    QTest::addColumn<QByteArray>("head");     // once, at the start
    QTest::addColumn<QByteArray>("fragment"); // repeated to some 300 KB
    QTest::addColumn<QByteArray>("tail");     // once, at the end

    const QByteArray cyrillic = QStringLiteral("Диспетчер смены|").toUtf8();
    QTest::newRow("user table") << QByteArray() << QByteArray("1001|default|pbx|") + cyrillic + "\n" << QByteArray();
    QTest::newRow("Cyrillic without ASCII")
        << QByteArray() << QStringLiteral("ДиспетчерСмены").toUtf8() << QByteArray("end");
    QTest::newRow("byte order mark at the start")
        << QByteArray("\xEF\xBB\xBF") << QByteArray("ab\xEF\xBB\xBF") + cyrillic << QByteArray();
    QTest::newRow("byte order marks after ASCII") << QByteArray() << QByteArray("a\xEF\xBB\xBF") << QByteArray();
    QTest::newRow("lead bytes cut short by ASCII")
        << QByteArray() << QByteArray("x\xD0y\xE2\x82z\xF0\x9F\x98w") << QByteArray();
    QTest::newRow("lone continuation bytes") << QByteArray() << QByteArray("a\x80\xBF b\x80") << QByteArray();
    QTest::newRow("overlong and surrogate forms")
        << QByteArray() << QByteArray("a\xC0\xAF b\xED\xA0\x80 c\xF4\x90\x80\x80 ") << QByteArray();
    QTest::newRow("bytes never valid") << QByteArray() << QByteArray("a\xFE\xFF\xF8 ") << QByteArray();
    QTest::newRow("truncated sequence at the end") << QByteArray() << cyrillic << QByteArray("ok\xE2\x82");
    QTest::newRow("zero byte in the middle")
        << QByteArray() << cyrillic << QByteArray("before\0after", 12) + repeated(cyrillic, 70000);
    QTest::newRow("zero byte first") << QByteArray("\0", 1) << cyrillic << QByteArray();
}

void EslBodyTextTest::textIsTheWholeBodysDecoding()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, fragment);
    QFETCH(QByteArray, tail);
    const QByteArray body = head + repeated(fragment, 300 * 1024) + tail;
    const QString expected = wholeText(body);

    // Arrival in blocks of many sizes, the socket's and odd ones.
    for (const int block : {1000, 4093, 16384, 65536, 65537, 300000}) {
        Utf8TextAccumulator accumulator;
        QByteArray arrived;
        arrived.reserve(body.size());
        for (int at = 0; at < body.size(); at += block) {
            arrived.append(body.constData() + at, qMin(block, body.size() - at));
            if (arrived.size() < body.size())
                accumulator.decodeArrived(arrived);
        }
        const QString text = accumulator.finish(arrived);
        if (text != expected) {
            int differs = 0;
            while (differs < qMin(text.size(), expected.size()) && text.at(differs) == expected.at(differs))
                ++differs;
            QFAIL(qPrintable(QStringLiteral("blocks of %1 bytes: %2 characters instead of %3, first difference at %4")
                                 .arg(block)
                                 .arg(text.size())
                                 .arg(expected.size())
                                 .arg(differs)));
        }
    }
}

// The client keeps one accumulator: a message cut short leaves nothing for the next one.
void EslBodyTextTest::accumulatorStartsOverAfterClear()
{
    Utf8TextAccumulator accumulator;
    const QByteArray first = repeated("first\n", 100000);
    accumulator.decodeArrived(first);
    accumulator.clear();
    const QByteArray second = repeated("second ", 100000);
    accumulator.decodeArrived(second.left(50000));
    QCOMPARE(accumulator.finish(second), wholeText(second));
    QCOMPARE(accumulator.finish(QByteArray("short")), QStringLiteral("short"));
}

void EslBodyTextTest::utf8Check_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    const QByteArray ascii = "eight ch"; // one word of the ASCII fast path
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("ascii over several words") << repeated(ascii, 30) << true;
    QTest::newRow("cyrillic") << QStringLiteral("Диспетчер").toUtf8() << true;
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << true;
    QTest::newRow("overlong two bytes") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("above the highest") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("five-byte lead") << QByteArray("\xF8\x88\x80\x80\x80") << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    QTest::newRow("cut at the end") << QByteArray("abc\xD0") << false;
    QTest::newRow("latin-1 after a word of ascii") << ascii + QByteArray("\xE9t\xE9") << false;
    QTest::newRow("bad byte after a word of ascii") << ascii + QByteArray("\xFF") << false;
    QTest::newRow("cyrillic after a word of ascii") << ascii + QStringLiteral("ё").toUtf8() << true;
}

void EslBodyTextTest::utf8Check()
{
    QFETCH(QByteArray, bytes);
    QTEST(Utf8TextAccumulator::isUtf8(bytes), "valid");
    // The same bytes as a range ending inside their last character, when it is not ASCII.
    const QByteArray withText = bytes + QStringLiteral("Ж").toUtf8();
    QVERIFY(!Utf8TextAccumulator::isUtf8(withText.constData(), withText.constData() + withText.size() - 1));
}

QTEST_GUILESS_MAIN(EslBodyTextTest)
#include "tst_esl_body_text.moc"
