// A user's directory file as the console writes it (against files written by hand, byte for
// byte) and reads it (server-style files, cut and broken ones), and the entry's two forms of
// the alarm device.
#include <QFile>
#include <QtTest>

#include "mainwindow/operations/UserDirectoryFile.h"
#include "tests/fixtures/useradmin/EntryText.h"
#include "views/directoryentry/UserDirectoryEntry.h"

Q_DECLARE_METATYPE(UserDirectoryEntry)

namespace {

const QString kTemplate = QStringLiteral("/etc/freeswitch/directory/default/%1.xml");
const QString kPath1001 = QStringLiteral("/etc/freeswitch/directory/default/1001.xml");
const QString kInvalid = QStringLiteral("Неверный XML-файл с информацией о настройках пользователя");

QByteArray golden(const QString &name)
{
    QFile file(QStringLiteral(TZ83_USERADMIN_GOLDEN "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(name));
    return file.readAll();
}

const char kServerStyle[] = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- 1001: written by hand on the server -->
<include>
  <user id="1001" groups="a;;b;" role="admin" allow="everything">
    <params>
      <param name="vm-password" value="9999"/>
      <param name="password" value="p w"/>
    </params>
    <variables>
      <variable name="toll_allow" value="domestic,international"/>
      <!-- the name the consoles show -->
      <variable name="effective_caller_id_name" value="Пост 1"/>
      <variable name="effective_caller_id_number" value="1001"/>
    </variables>
    <operators>
      <operator name="Сидорова Анна" telephone="+7 495 123"/>
      <operator telephone="112"/>
    </operators>
  </user>
</include>
)";

} // namespace

class UserDirectoryFileTest : public QObject
{
    Q_OBJECT

private slots:
    void writesTheFileByteForByte_data();
    void writesTheFileByteForByte();
    void writtenFilesReadBack_data();
    void writtenFilesReadBack();
    void refusesEntriesThatWouldBreakTheFile_data();
    void refusesEntriesThatWouldBreakTheFile();
    void pathOfAUser_data();
    void pathOfAUser();

    void readsAServerStyleFile();
    void readsElementsWhereverTheyStand();
    void readingFails_data();
    void readingFails();
    void twoUserElements();

    void alarmValueForm_data();
    void alarmValueForm();
    void savedAlarmDeviceForm_data();
    void savedAlarmDeviceForm();
    void alarmUnitAddress_data();
    void alarmUnitAddress();
};

void UserDirectoryFileTest::writesTheFileByteForByte_data()
{
    QTest::addColumn<UserDirectoryEntry>("entry");
    QTest::addColumn<QString>("goldenFile");

    using EntryText::make;
    QTest::newRow("dispatcher, two groups")
        << make("2001", 1, "Диспетчер Иванов", " s3cret pw ", {"Пост", "Смена 2"}) << "dispatcher-two-groups.xml";
    QTest::newRow("technician, operators")
        << make("tech.7", 2, "Техник", "pw", {}, {{"Сидорова Анна", "+7 495 123"}, {"", "112"}})
        << "technician-operators.xml";
    QTest::newRow("no type, markup in the name") << make("1001", -1, "<&>\"", "a&b") << "no-type-markup-name.xml";
    QTest::newRow("subscriber, empty password")
        << make("1001", 0, "Пост 1", "", {"a", "b"}) << "subscriber-empty-password.xml";
    // The alarm device is not part of the file.
    QTest::newRow("alarm device left out")
        << make("2001", 1, "Диспетчер Иванов", " s3cret pw ", {"Пост", "Смена 2"}, {}, "10.0.0.5:7")
        << "dispatcher-two-groups.xml";
}

void UserDirectoryFileTest::writesTheFileByteForByte()
{
    QFETCH(UserDirectoryEntry, entry);
    QFETCH(QString, goldenFile);
    QCOMPARE(UserDirectoryFile::write(entry).toUtf8(), golden(goldenFile));
}

void UserDirectoryFileTest::writtenFilesReadBack_data()
{
    writesTheFileByteForByte_data();
}

void UserDirectoryFileTest::writtenFilesReadBack()
{
    QFETCH(UserDirectoryEntry, entry);
    const QString id = UserDirectoryEntry::fromUtf8(entry.userId);
    UserDirectoryEntry read;
    QString error;
    QVERIFY2(UserDirectoryFile::read(UserDirectoryFile::write(entry), id, kTemplate.arg(id), &read, &error),
             qPrintable(error));
    entry.alarmDevice.clear();
    QCOMPARE(EntryText::describe(read), EntryText::describe(entry));
}

void UserDirectoryFileTest::refusesEntriesThatWouldBreakTheFile_data()
{
    QTest::addColumn<UserDirectoryEntry>("entry");

    using EntryText::make;
    QTest::newRow("U+0001 in the name") << make("1001", 0, QStringLiteral("Пост\x01"), "pw");
    QTest::newRow("line break in the name") << make("1001", 0, "Пост\n1", "pw");
    QTest::newRow("tab in the password") << make("1001", 0, "Пост", "p\tw");
    QTest::newRow("NUL in a group") << make("1001", 0, "Пост", "pw", {QString("a") + QChar(0) + "b"});
    QTest::newRow("escape in an operator") << make("1001", 0, "Пост", "pw", {}, {{"Анна\x1b", "1"}});
    QTest::newRow("DEL in a telephone") << make("1001", 0, "Пост", "pw", {}, {{"Анна", "1\x7f"}});
    QTest::newRow("path in the login") << make("../etc/x", 0, "Пост", "pw");
    QTest::newRow("slash in the login") << make("a/b", 0, "Пост", "pw");
    QTest::newRow("blank in the login") << make("a b", 0, "Пост", "pw");
    QTest::newRow("empty login") << make("", 0, "Пост", "pw");
}

void UserDirectoryFileTest::refusesEntriesThatWouldBreakTheFile()
{
    QFETCH(UserDirectoryEntry, entry);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UserDirectoryFile::write\\(\\): refused "));
    QCOMPARE(UserDirectoryFile::write(entry), QString());
}

void UserDirectoryFileTest::pathOfAUser_data()
{
    QTest::addColumn<QString>("fileTemplate");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("path");

    QTest::newRow("default template") << kTemplate << "1001" << kPath1001;
    QTest::newRow("dots and dashes") << kTemplate << "a.b_c-d"
                                     << "/etc/freeswitch/directory/default/a.b_c-d.xml";
    QTest::newRow("other template") << "/srv/users/%1/%1.xml"
                                    << "7"
                                    << "/srv/users/7/7.xml";
    QTest::newRow("parent folders") << kTemplate << "../../tmp/evil" << QString();
    QTest::newRow("leading dot") << kTemplate << ".hidden" << QString();
    QTest::newRow("slash") << kTemplate << "a/b" << QString();
    QTest::newRow("blank") << kTemplate << "a b" << QString();
    QTest::newRow("percent") << kTemplate << "%2" << QString();
    QTest::newRow("empty") << kTemplate << "" << QString();
    QTest::newRow("Cyrillic") << kTemplate << "иванов"
                              << "/etc/freeswitch/directory/default/иванов.xml";
    // Without its own %1 a template would give every user the same file.
    QTest::newRow("template without %1") << "/etc/freeswitch/directory/default/users.xml"
                                         << "1001" << QString();
    QTest::newRow("template with %10 only") << "/srv/users/%10.xml"
                                            << "1001" << QString();
    QTest::newRow("template with %2 only") << "/srv/users/%2.xml"
                                           << "1001" << QString();
    QTest::newRow("empty template") << ""
                                    << "1001" << QString();
}

void UserDirectoryFileTest::pathOfAUser()
{
    QFETCH(QString, fileTemplate);
    QFETCH(QString, userId);
    QFETCH(QString, path);
    QCOMPARE(UserDirectoryFile::filePath(fileTemplate, userId), path);
}

void UserDirectoryFileTest::readsAServerStyleFile()
{
    UserDirectoryEntry entry;
    QString error;
    QVERIFY2(UserDirectoryFile::read(QString::fromUtf8(kServerStyle), "1001", kPath1001, &entry, &error),
             qPrintable(error));
    // role "admin" is no role of the console: the type stays as it was.
    QCOMPARE(EntryText::describe(entry),
             EntryText::describe(EntryText::make("1001", -1, "Пост 1", "p w", {"a", "b"},
                                                 {{"Сидорова Анна", "+7 495 123"}, {"", "112"}})));
}

void UserDirectoryFileTest::readsElementsWhereverTheyStand()
{
    const QString text =
        QStringLiteral("<document type=\"freeswitch/xml\"><section name=\"directory\"><domain name=\"pbx\">"
                       "<variables><variable name=\"effective_caller_id_name\" value=\"Домен\"/></variables>"
                       "<groups><group name=\"x\"><users>"
                       "<user id=\"1001\" role=\"technician\"><variables>"
                       "<variable name=\"effective_caller_id_name\" value=\"Техник\"/></variables></user>"
                       "</users></group></groups></domain></section>"
                       "<param name=\"password\" value=\"last\"/></document>");
    UserDirectoryEntry entry;
    QString error;
    QVERIFY2(UserDirectoryFile::read(text, "1001", kPath1001, &entry, &error), qPrintable(error));
    QCOMPARE(EntryText::describe(entry), EntryText::describe(EntryText::make("1001", 2, "Техник", "last")));
}

void UserDirectoryFileTest::readingFails_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    const QString written = UserDirectoryFile::write(EntryText::make("1001", 1, "Пост 1", "pw", {"a"}));
    QTest::newRow("empty text") << ""
                                << "Ошибка парсинга файла " + kPath1001 + ": отсутствует стартовый тэг";
    QTest::newRow("only a declaration and a comment")
        << "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"
        << "Ошибка парсинга файла " + kPath1001 + ": отсутствует стартовый тэг";
    QTest::newRow("empty root") << "<include/>" << kInvalid;
    QTest::newRow("root without elements") << "<include>text</include>" << kInvalid;
    QTest::newRow("not XML") << "user 1001" << kInvalid;
    QTest::newRow("cut inside an element") << written.left(written.indexOf("<variables>") + 15) << kInvalid;
    QTest::newRow("cut inside a tag") << written.left(written.indexOf("effective_caller")) << kInvalid;
    QTest::newRow("cut before the root's end") << written.left(written.lastIndexOf("</include>")) << kInvalid;
    QTest::newRow("U+0001 as a reference") << QString(written).replace("Пост 1", "Пост&#1;") << kInvalid;
    QTest::newRow("U+0001 as it is") << QString(written).replace("Пост 1", QStringLiteral("Пост\x01")) << kInvalid;
    QTest::newRow("mismatched tags") << "<include><user id=\"1001\"></include></user>" << kInvalid;
    QTest::newRow("another user") << QString(written).replace("id=\"1001\"", "id=\"1002\"")
                                  << "Неожиданный идентификатор пользователя в файле " + kPath1001
            + ": ожидалось 1001, найдено 1002";
    QTest::newRow("ids differ in case only")
        << "<include><user id=\"1001A\"/></include>"
        << "Неожиданный идентификатор пользователя в файле " + kPath1001 + ": ожидалось 1001a, найдено 1001A";
}

void UserDirectoryFileTest::readingFails()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    const QString userId = QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("ids differ in case only")
        ? QStringLiteral("1001a")
        : QStringLiteral("1001");
    UserDirectoryEntry entry;
    QString message;
    QVERIFY(!UserDirectoryFile::read(text, userId, kPath1001, &entry, &message));
    QCOMPARE(message, error);
}

void UserDirectoryFileTest::twoUserElements()
{
    const QString both = QStringLiteral("<include><user id=\"1001\" groups=\"a;\"/>"
                                        "<user id=\"1001\" groups=\"b;a;\" role=\"dispatcher\"/></include>");
    UserDirectoryEntry entry;
    QString error;
    QVERIFY2(UserDirectoryFile::read(both, "1001", kPath1001, &entry, &error), qPrintable(error));
    QCOMPARE(EntryText::describe(entry), EntryText::describe(EntryText::make("1001", 1, "", "", {"a", "b", "a"})));

    const QString second = QStringLiteral("<include><user id=\"1001\"/><user id=\"2002\"/></include>");
    UserDirectoryEntry other;
    QVERIFY(!UserDirectoryFile::read(second, "1001", kPath1001, &other, &error));
    QCOMPARE(error, "Неожиданный идентификатор пользователя в файле " + kPath1001 + ": ожидалось 1001, найдено 2002");
}

void UserDirectoryFileTest::alarmValueForm_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("ipAddress");
    QTest::addColumn<QString>("slot");

    QTest::newRow("slot 7") << "10.0.0.5 .1.3.6.1.4.1.69214.9999.4.7.7.0" << true << "10.0.0.5"
                            << "7";
    QTest::newRow("slot 21") << "10.0.0.5 .1.3.6.1.4.1.69214.9999.4.21.7.0" << true << "10.0.0.5"
                             << "21";
    QTest::newRow("slot 0") << "10.0.0.5 .1.3.6.1.4.1.69214.1.1.0" << true << "10.0.0.5"
                            << "0";
    QTest::newRow("longer OID") << "10.0.0.5 .1.3.6.1.4.1.69214.9999.4.3.7.0.1" << true << "10.0.0.5"
                                << "3";
    QTest::newRow("no blank") << "10.0.0.5:7" << false << ""
                              << "";
    QTest::newRow("other count") << "10.0.0.5 .1.3.6" << false << ""
                                 << "";
    QTest::newRow("empty") << "" << false << ""
                           << "";
}

void UserDirectoryFileTest::alarmValueForm()
{
    QFETCH(QString, value);
    QFETCH(bool, readable);
    QFETCH(QString, ipAddress);
    QFETCH(QString, slot);
    QString readAddress;
    QString readSlot;
    QCOMPARE(UserDirectoryEntry::readAlarmValue(UserDirectoryEntry::toUtf8(value), &readAddress, &readSlot), readable);
    QCOMPARE(readAddress, ipAddress);
    QCOMPARE(readSlot, slot);
}

void UserDirectoryFileTest::savedAlarmDeviceForm_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("ipAddress");
    QTest::addColumn<int>("slot");

    QTest::newRow("slot 7") << "10.0.0.5:7" << true << "10.0.0.5" << 7;
    QTest::newRow("slot 0") << "10.0.0.5:0" << true << "10.0.0.5" << 0;
    QTest::newRow("slot not a number") << "10.0.0.5:x" << false << "" << -1;
    QTest::newRow("no slot") << "10.0.0.5" << false << "" << -1;
}

void UserDirectoryFileTest::savedAlarmDeviceForm()
{
    QFETCH(QString, device);
    QFETCH(bool, readable);
    QFETCH(QString, ipAddress);
    QFETCH(int, slot);
    QString readAddress;
    int readSlot = -1;
    QCOMPARE(UserDirectoryEntry::readSavedAlarmDevice(UserDirectoryEntry::toUtf8(device), &readAddress, &readSlot),
             readable);
    QCOMPARE(readAddress, ipAddress);
    QCOMPARE(readSlot, slot);
    if (readable)
        QCOMPARE(UserDirectoryEntry::savedAlarmDevice(ipAddress, QString::number(slot)), device.toStdString());
}

void UserDirectoryFileTest::alarmUnitAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("dotted") << "10.0.0.5" << true;
    QTest::newRow("highest") << "255.255.255.255" << true;
    QTest::newRow("three parts") << "1.2.3" << false;
    QTest::newRow("trailing word") << "10.0.0.5 x" << false;
    QTest::newRow("leading zero") << "010.0.0.5" << false;
    QTest::newRow("out of range") << "10.0.0.256" << false;
    QTest::newRow("blank around") << " 10.0.0.5" << false;
    QTest::newRow("host name") << "alarm.local" << false;
    QTest::newRow("IPv6") << "::1" << false;
    QTest::newRow("with port") << "10.0.0.5:7" << false;
}

void UserDirectoryFileTest::alarmUnitAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(UserDirectoryEntry::isAlarmUnitAddress(text), accepted);
}

QTEST_GUILESS_MAIN(UserDirectoryFileTest)
#include "tst_userdirectory_file.moc"
