// The fast reader of event-json bodies must agree with QJsonDocument wherever it answers,
// and hand every other body to it.

#include <malloc.h>

#include <QtTest>

#include "links/esl/FlatJsonObjectReader.h"

namespace {

QMap<QString, QString> viaQJsonDocument(const QByteArray &json)
{
    QMap<QString, QString> map;
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toString());
    return map;
}

QByteArray first4()
{
    return "{\"a\":\"1\",\"b\":\"2\",\"c\":\"3\",\"d\":\"4\"}";
}

} // namespace

class EslJsonTest : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithQJsonDocument_data();
    void agreesWithQJsonDocument();
    void changingNamesBetweenObjects();
    void keptObjectsKeepTheirValues();
    void namesAndValuesDifferingInOneByte();
    void refillReplacesWhatTheObjectHeld_data();
    void refillReplacesWhatTheObjectHeld();
    void valueSlotsFollowTheObject_data();
    void valueSlotsFollowTheObject();
    void retainedMemoryStaysSmall_data();
    void retainedMemoryStaysSmall();
};

void EslJsonTest::agreesWithQJsonDocument_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("fast"); // answered by the fast reader

    QTest::newRow("compact") << QByteArray("{\"Event-Name\":\"PRESENCE_IN\",\"from\":\"2001@x\"}") << true;
    QTest::newRow("multi-line with tabs")
        << QByteArray("{\n\t\"Event-Name\":\t\"CUSTOM\",\n\t\"Event-Subclass\":\t\"sofia::register\"\n}\n") << true;
    QTest::newRow("empty object") << QByteArray(" { } ") << true;
    QTest::newRow("empty strings") << QByteArray("{\"\":\"\",\"a\":\"\"}") << true;
    QTest::newRow("escapes") << QByteArray("{\"_body\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\te\"}") << true;
    QTest::newRow("unicode escapes") << QByteArray("{\"n\":\"\\u00e9\\u0416\\ud83d\\ude00\\u0000x\"}") << true;
    QTest::newRow("raw utf-8") << QStringLiteral("{\"Имя\":\"Диспетчер 2001\",\"a\":\"é\"}").toUtf8() << true;
    QTest::newRow("repeated name") << QByteArray("{\"a\":\"1\",\"b\":\"2\",\"a\":\"3\"}") << true;
    QTest::newRow("number") << QByteArray("{\"a\":\"1\",\"n\":5}") << false;
    QTest::newRow("nested") << QByteArray("{\"a\":{\"b\":\"c\"}}") << false;
    QTest::newRow("array") << QByteArray("[\"a\"]") << false;
    QTest::newRow("trailing bytes") << QByteArray("{\"a\":\"b\"}x") << false;
    QTest::newRow("missing brace") << QByteArray("{\"a\":\"b\"") << false;
    QTest::newRow("raw line feed in a string") << QByteArray("{\"a\":\"b\nc\"}") << false;
    QTest::newRow("invalid utf-8") << QByteArray("{\"a\":\"\xff\xfe\"}") << false;
    QTest::newRow("overlong utf-8") << QByteArray("{\"a\":\"\xc0\xaf\"}") << false;
    QTest::newRow("lone surrogate escape") << QByteArray("{\"a\":\"\\ud800x\"}") << false;
    QTest::newRow("bad escape") << QByteArray("{\"a\":\"\\x41\"}") << false;

    // Every length around the eight-byte steps, with the special byte at the start and the end.
    for (int length = 1; length <= 18; ++length) {
        const QByteArray plain(length, 'v');
        QTest::newRow(qPrintable(QStringLiteral("length %1").arg(length)))
            << QByteArray("{\"k\":\"" + plain + "\"}") << true;
        QByteArray escaped = plain;
        escaped[length - 1] = '\\';
        QTest::newRow(qPrintable(QStringLiteral("length %1, escape at the end").arg(length)))
            << QByteArray("{\"k\":\"" + escaped + "n\"}") << true;
        QByteArray control = plain;
        control[0] = '\x01';
        QTest::newRow(qPrintable(QStringLiteral("length %1, control byte first").arg(length)))
            << QByteArray("{\"k\":\"" + control + "\"}") << false;
        QByteArray accented = plain + "é";
        QTest::newRow(qPrintable(QStringLiteral("length %1, non-ascii at the end").arg(length)))
            << QByteArray("{\"k\":\"" + accented + "\"}") << true;
    }
}

void EslJsonTest::agreesWithQJsonDocument()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, fast);
    for (int pass = 0; pass < 2; ++pass) { // the second pass reads through the name and value caches
        QMap<QString, QString> map;
        QCOMPARE(FlatJsonObjectReader::read(json, &map), fast);
        if (fast)
            QCOMPARE(map, viaQJsonDocument(json));
    }
}

// The reader expects the names and values of the previous object; objects whose names or
// values differ from them by a prefix, an extension or an escape must read exactly as they are.
void EslJsonTest::changingNamesBetweenObjects()
{
    const QList<QByteArray> objects = {
        "{\"abc\":\"1\",\"x\":\"2\",\"same\":\"v\"}",
        "{\"abcd\":\"1\",\"\":\"2\",\"same\":\"v\"}",
        "{\"ab\":\"1\",\"x\\\"y\":\"2\",\"same\":\"w\"}",
        "{\"abc\":\"1\",\"x\":\"2\",\"same\":\"v\",\"more\":\"3\"}",
        "{\"abc\":\"1\"}",
        "{\"abc\":\"1\",\"x\":\"2\",\"same\":\"v\"}",
        "{\"abc\":\"12\",\"x\":\"\",\"same\":\"v\\n\"}", // values extended, emptied, escaped
        "{\"abc\":\"1\",\"x\":\"2\",\"same\":\"v\"}",
    };
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray &json : objects) {
            QMap<QString, QString> map;
            QVERIFY(FlatJsonObjectReader::read(json, &map));
            QCOMPARE(map, viaQJsonDocument(json));
        }
    }
}

// A name or value the same as before but for one byte, anywhere in it, whatever its length,
// reads as itself: the previous object's texts must not be taken for it.
void EslJsonTest::namesAndValuesDifferingInOneByte()
{
    for (int size = 1; size <= 20; ++size) {
        const QByteArray same(size, 'a');
        for (int at = 0; at < size; ++at) {
            QByteArray other = same;
            other[at] = 'b';
            const QList<QByteArray> objects = {
                "{\"" + same + "\":\"" + same + "\",\"k\":\"" + same + "\"}",
                "{\"" + same + "\":\"" + other + "\",\"k\":\"" + same + "\"}",
                "{\"" + other + "\":\"" + same + "\",\"k\":\"" + other + "\"}",
            };
            for (const QByteArray &json : objects) {
                QMap<QString, QString> map;
                QVERIFY(FlatJsonObjectReader::read(json, &map));
                QCOMPARE(map, viaQJsonDocument(json));
            }
        }
    }
}

// Objects of one layout share names and short values with the previous object: one still
// held must not change, and one dropped must not leak its values into the next.
void EslJsonTest::keptObjectsKeepTheirValues()
{
    const QByteArray first = "{\"a\":\"1\",\"c\":\"x\",\"b\":\"2\"}";
    const QByteArray second = "{\"a\":\"1\",\"c\":\"y\",\"b\":\"3\"}";
    QMap<QString, QString> kept;
    QVERIFY(FlatJsonObjectReader::read(first, &kept));
    for (const QByteArray &json : {second, first, second}) {
        QMap<QString, QString> map;
        QVERIFY(FlatJsonObjectReader::read(json, &map));
        QCOMPARE(map, viaQJsonDocument(json));
        QCOMPARE(kept, viaQJsonDocument(first));
    }
    QMap<QString, QString> dropped;
    QVERIFY(FlatJsonObjectReader::read(first, &dropped));
    dropped = QMap<QString, QString>();
    QMap<QString, QString> next;
    QVERIFY(FlatJsonObjectReader::read(second, &next));
    QCOMPARE(next, viaQJsonDocument(second));
    QMap<QString, QString> filled{{QStringLiteral("z"), QStringLiteral("0")}};
    QVERIFY(FlatJsonObjectReader::read(first, &filled));
    QCOMPARE(filled.size(), 4);
    QCOMPARE(filled.value(QStringLiteral("c")), QStringLiteral("x"));
    const QByteArray other = "{\"x\":\"1\",\"y\":\"2\",\"w\":\"3\"}";
    QVERIFY(FlatJsonObjectReader::read(other, &filled));
    QMap<QString, QString> afterFilled;
    QVERIFY(FlatJsonObjectReader::read(other, &afterFilled));
    QCOMPARE(afterFilled, viaQJsonDocument(other));
}

// A refilled object reads exactly as the new JSON, whatever it held; one that another copy
// still shares must leave that copy as it was; one of the same layout held nowhere else
// keeps its nodes.
void EslJsonTest::refillReplacesWhatTheObjectHeld_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("nodesKept");

    const QByteArray first = "{\"a\":\"1\",\"c\":\"x\",\"b\":\"2\"}";
    const QByteArray sameLayout = "{\"a\":\"1\",\"c\":\"a longer value than before\",\"b\":\"\"}";
    const QByteArray otherNames = "{\"a\":\"1\",\"d\":\"y\",\"b\":\"2\"}";
    const QByteArray fewerNames = "{\"a\":\"1\",\"c\":\"x\"}";
    const QByteArray otherOrder = "{\"c\":\"x\",\"a\":\"1\",\"b\":\"2\"}";

    QTest::newRow("same layout") << first << sameLayout << false << true;
    QTest::newRow("same layout, copy held elsewhere") << first << sameLayout << true << false;
    QTest::newRow("other names") << first << otherNames << false << false;
    QTest::newRow("fewer names") << first << fewerNames << false << false;
    QTest::newRow("same names in another order") << first << otherOrder << false << false;
    QTest::newRow("repeated name") << first << QByteArray("{\"a\":\"1\",\"a\":\"3\"}") << false << false;
    QTest::newRow("into an empty object") << QByteArray() << first << false << false;
}

void EslJsonTest::refillReplacesWhatTheObjectHeld()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, json);
    QFETCH(bool, shared);
    QFETCH(bool, nodesKept);

    QMap<QString, QString> object;
    if (!before.isEmpty())
        QCOMPARE(FlatJsonObjectReader::refill(before, &object, 100), FlatJsonObjectReader::Read);
    const QMap<QString, QString> copy = shared ? object : QMap<QString, QString>();
    const QString *firstValue = object.isEmpty() ? nullptr : &qAsConst(object).first();

    QCOMPARE(FlatJsonObjectReader::refill(json, &object, 100), FlatJsonObjectReader::Read);
    QCOMPARE(object, viaQJsonDocument(json));
    QCOMPARE(&qAsConst(object).first() == firstValue, nodesKept);
    if (shared)
        QCOMPARE(copy, viaQJsonDocument(before));

    // What is not read leaves the object as it was.
    const QMap<QString, QString> read = object;
    QCOMPARE(FlatJsonObjectReader::refill("{\"a\":5}", &object, 100), FlatJsonObjectReader::NotFlat);
    QCOMPARE(FlatJsonObjectReader::refill(first4(), &object, 2), FlatJsonObjectReader::TooManyMembers);
    QCOMPARE(object, read);
}

// A refill through the object's value slots writes where the object's values are now, or not
// at all: whatever happened to the object or the layout since the slots were taken, it reads
// as the new JSON, and a copy taken before keeps its values.
void EslJsonTest::valueSlotsFollowTheObject_data()
{
    QTest::addColumn<QString>("between"); // what happens before each refill after the first

    QTest::newRow("nothing") << QString();
    QTest::newRow("another layout read") << QStringLiteral("other layout");
    QTest::newRow("object emptied") << QStringLiteral("emptied");
    QTest::newRow("object replaced by one of the same keys") << QStringLiteral("replaced");
    QTest::newRow("copy held") << QStringLiteral("copy");
    QTest::newRow("copy held, object detached from it") << QStringLiteral("copy, detached");
    QTest::newRow("object refilled without the slots") << QStringLiteral("no slots");
}

void EslJsonTest::valueSlotsFollowTheObject()
{
    QFETCH(QString, between);

    const QList<QByteArray> objects = {
        "{\"a\":\"1\",\"c\":\"x\",\"b\":\"2\"}",
        "{\"a\":\"1\",\"c\":\"a longer value than before\",\"b\":\"\"}",
        "{\"a\":\"\\u00e9\",\"c\":\"x\",\"b\":\"2\"}",
        "{\"a\":\"1\",\"c\":\"y\",\"b\":\"3\"}",
    };
    QMap<QString, QString> object;
    FlatJsonObjectReader::ValueSlots valueSlots;
    QList<QPair<QMap<QString, QString>, QByteArray>> copies;
    for (int round = 0; round < 3; ++round) {
        for (const QByteArray &json : objects) {
            if (between == QLatin1String("other layout")) {
                QMap<QString, QString> other;
                QVERIFY(FlatJsonObjectReader::read("{\"b\":\"1\",\"a\":\"2\",\"c\":\"3\"}", &other));
            } else if (between == QLatin1String("emptied")) {
                object = QMap<QString, QString>();
            } else if (between == QLatin1String("replaced")) {
                object = viaQJsonDocument(objects.first());
            } else if (between == QLatin1String("no slots") && !object.isEmpty()) {
                QCOMPARE(FlatJsonObjectReader::refill(objects.last(), &object, 100), FlatJsonObjectReader::Read);
            }
            QCOMPARE(FlatJsonObjectReader::refill(json, &object, 100, &valueSlots), FlatJsonObjectReader::Read);
            QCOMPARE(object, viaQJsonDocument(json));
            if (between.startsWith(QLatin1String("copy")))
                copies.append(qMakePair(object, json));
            if (between == QLatin1String("copy, detached"))
                object.detach();
        }
    }
    for (const auto &copy : copies)
        QCOMPARE(copy.first, viaQJsonDocument(copy.second));
}

void EslJsonTest::retainedMemoryStaysSmall_data()
{
    QTest::addColumn<int>("objects");
    QTest::addColumn<int>("membersPerObject");
    QTest::addColumn<int>("nameSize");
    QTest::addColumn<int>("valueSize");
    QTest::newRow("distinct names, 1 MB values") << 300 << 1 << 8 << (1 << 20);
    QTest::newRow("one name, 1 MB values") << 300 << 1 << 4 << (1 << 20);
    QTest::newRow("distinct 64 kB names") << 300 << 1 << (64 << 10) << 16;
    QTest::newRow("many names per object") << 20 << 20000 << 12 << 200;
}

// What the reader keeps between objects is bounded, whatever the server sends.
void EslJsonTest::retainedMemoryStaysSmall()
{
    QFETCH(int, objects);
    QFETCH(int, membersPerObject);
    QFETCH(int, nameSize);
    QFETCH(int, valueSize);
    // Bytes the heap holds for live blocks: what is kept, not what the allocator caches.
    const auto heapInUseKb = [] { return qint64(mallinfo2().uordblks + mallinfo2().hblkhd) / 1024; };
    const qint64 idleKb = heapInUseKb();
    for (int n = 0; n < objects; ++n) {
        QByteArray json = "{";
        for (int m = 0; m < membersPerObject; ++m) {
            const QByteArray number =
                QByteArray::number(objects == 300 && nameSize == 4 ? 0 : n * membersPerObject + m);
            QByteArray name = number.rightJustified(nameSize, 'n');
            json += (m ? ",\"" : "\"") + name + "\":\"" + QByteArray(valueSize, char('a' + n % 26)) + "\"";
        }
        json += "}";
        QMap<QString, QString> map;
        QVERIFY(FlatJsonObjectReader::read(json, &map));
        QCOMPARE(map.size(), membersPerObject);
    }
    const qint64 grownKb = heapInUseKb() - idleKb;
    QVERIFY2(grownKb < 4 * 1024, qPrintable(QString::number(grownKb)));
}

QTEST_GUILESS_MAIN(EslJsonTest)
#include "tst_esl_json.moc"
