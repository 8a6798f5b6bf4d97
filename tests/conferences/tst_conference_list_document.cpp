// Reading the "conference xml_list" reply: lookup by tag name whatever the element order,
// only the first element of a name counting, and whole-document well-formedness also when
// the reply is longer than one slice of the reader.

#include <QtTest>

#include "models/ConferenceListDocument.h"

using Document = ConferenceListDocument;

// Feeds XML text to a fresh document object for each data row, then checks the returned status and
// the conferences that were read. Member rows go into a fixed, valid envelope, so only the reading
// of one member varies, while the well-formedness rows are whole replies. QtTest pairs a test with
// its rows through the _data suffix, so the two names must change together.
class ConferenceListDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void members_data();
    void members();
    void wellFormedness_data();
    void wellFormedness();
};

// Values are streamed in the order of the addColumn calls, while members() fetches them by column
// name.
void ConferenceListDocumentTest::members_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("canSpeak");
    QTest::addColumn<bool>("talking");
    QTest::addColumn<bool>("ghost");
    // The upper-case TRUE must read as true, so flag text is compared without regard to case. The
    // missing is_ghost leaves ghost false.
    QTest::newRow("flags first")
        << "<member type=\"caller\"><flags><can_speak>false</can_speak><talking>TRUE</talking></flags>"
           "<id>4</id><caller_id_number>2001</caller_id_number></member>"
        << "4"
        << "2001" << false << true << false;
    QTest::newRow("fields first") << "<member type=\"caller\"><id>4</id><caller_id_number>2001</caller_id_number>"
                                     "<flags><talking>false</talking><is_ghost>true</is_ghost></flags></member>"
                                  << "4"
                                  << "2001" << true << false << true;
    // Without a flags element a member can speak, but is neither talking nor a ghost.
    QTest::newRow("no flags") << "<member><id>4</id><caller_id_number>2001</caller_id_number></member>"
                              << "4"
                              << "2001" << true << false << false;
    // The second id 5 and number 9 are ignored. The first flags element has no talking, and the
    // second one is not merged into it, so talking stays false.
    QTest::newRow("first element of a name counts")
        << "<member><id>4</id><id>5</id><caller_id_number>2001</caller_id_number><caller_id_number>9</caller_id_number>"
           "<flags><can_speak>true</can_speak><can_speak>false</can_speak></flags><flags><talking>true</talking></"
           "flags></member>"
        << "4"
        << "2001" << true << false << false;
    // Text is joined across child elements: 1, 2 and 3 give 123. The CDATA text pstn: is followed
    // by the character reference for a plus sign and by 7, giving pstn:+7.
    QTest::newRow("text of nested elements, entities and CDATA")
        << "<member><id>1<x>2</x>3</id><caller_id_number><![CDATA[pstn:]]>&#x2B;7</caller_id_number></member>"
        << "123"
        << "pstn:+7" << true << false << false;
    // The id 9 comes first in the text but sits inside extra, so only direct children of member
    // may count.
    QTest::newRow("nested look-alikes are not fields")
        << "<member><extra><id>9</id></extra><id>4</id><caller_id_number>2001</caller_id_number></member>"
        << "4"
        << "2001" << true << false << false;
}

void ConferenceListDocumentTest::members()
{
    QFETCH(QString, member);
    QFETCH(QString, id);
    QFETCH(QString, number);
    QFETCH(bool, canSpeak);
    QFETCH(bool, talking);
    QFETCH(bool, ghost);
    Document document;
    QCOMPARE(document.parse(
                 QStringLiteral("<conferences><conference name=\"A\"><members>%1</members></conference></conferences>")
                     .arg(member)),
             Document::Parsed);
    // A failed QCOMPARE leaves the function, so these size checks guard the at(0) calls below.
    QCOMPARE(document.conferences.size(), 1);
    QCOMPARE(document.conferences.at(0).members.size(), 1);
    const Document::Member &m = document.conferences.at(0).members.at(0);
    QVERIFY(m.hasId);
    QCOMPARE(m.id, id);
    QVERIFY(m.hasCallerIdNumber);
    QCOMPARE(m.callerIdNumber, number);
    QCOMPARE(m.canSpeak, canSpeak);
    QCOMPARE(m.talking, talking);
    QCOMPARE(m.ghost, ghost);
}

void ConferenceListDocumentTest::wellFormedness_data()
{
    // A long list spans several slices of the reader.
    QString many;
    // Each entry takes about 140 characters, so the list grows to roughly 285,000.
    for (int i = 0; i < 2000; ++i)
        many += QStringLiteral("<conference name=\"Совещание %1\"><members><member type=\"recording_node\">"
                               "<record_path>/tmp/x.wav</record_path></member></members></conference>\n")
                    .arg(i);
    QTest::addColumn<QString>("text");
    // The status travels as int because a column of the enum type would need a metatype
    // declaration.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("conferences");
    QTest::newRow("declaration") << "<?xml version=\"1.0\"?>\n<conferences>\n</conferences>\n"
                                 << int(Document::Parsed) << 0;
    QTest::newRow("long") << "<conferences>" + many + "</conferences>\n" << int(Document::Parsed) << 2000;
    // The closing tag is missing after 2000 complete conferences. The expected count of 0 means
    // that entries read before an error are not kept.
    QTest::newRow("long, truncated") << "<conferences>" + many << int(Document::ParseError) << 0;
    // The error comes only after the root has closed, so reading must go on to the end of the text
    // before it reports success.
    QTest::newRow("long, trailing element")
        << "<conferences>" + many + "</conferences><conferences/>" << int(Document::ParseError) << 0;
    QTest::newRow("long, trailing text") << "<conferences>" + many + "</conferences>\n+OK\n"
                                         << int(Document::ParseError) << 0;
    // This text is well-formed, so it gets a status of its own and not ParseError.
    QTest::newRow("other root") << "<html>" + many + "</html>" << int(Document::NoConferencesElement) << 0;
    QTest::newRow("empty") << "" << int(Document::ParseError) << 0;
    QTest::newRow("error text") << "-ERR conference Command not found!\n" << int(Document::ParseError) << 0;
    // An absent name or members element must stay distinguishable from one that is present but
    // empty.
    QTest::newRow("conference without members, without name")
        << "<conferences><conference/><conference name=\"\"><members/></conference></conferences>"
        << int(Document::Parsed) << 2;
}

void ConferenceListDocumentTest::wellFormedness()
{
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(int, conferences);
    Document document;
    QCOMPARE(int(document.parse(text)), status);
    QCOMPARE(document.conferences.size(), conferences);
    if (status == Document::ParseError)
        QVERIFY(!document.errorMessage.isEmpty());
    // The expected count also selects the extra checks: 2000 occurs only in the "long" row and 2
    // only in the last row. A new row with either count would run them too.
    if (conferences == 2000) {
        // Numbering starts at 0, so the last of 2000 names ends in 1999.
        QCOMPARE(document.conferences.last().name, QStringLiteral("Совещание 1999"));
        QCOMPARE(document.conferences.last().members.size(), 1);
        // A recording node carries no id element, so hasId must stay false.
        QVERIFY(!document.conferences.last().members.at(0).hasId);
    }
    if (conferences == 2) {
        QVERIFY(!document.conferences.at(0).hasName);
        QVERIFY(!document.conferences.at(0).hasMembers);
        QVERIFY(document.conferences.at(1).hasName);
        QVERIFY(document.conferences.at(1).hasMembers);
    }
}

QTEST_MAIN(ConferenceListDocumentTest)
#include "tst_conference_list_document.moc"
