// The configuration file: reading rules key by key, the written form, and a round trip.

#include <sys/vfs.h>
#include <linux/magic.h>

#include <QFile>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>

#include "app/AesGcmPasswordProtector.h"
#include "app/XMLConfig.h"

namespace {

// Every stored member under a name, so table rows can name what they check.
QVariant member(const XMLConfig &c, const QString &name)
{
    // Built once, on the first call. The lambdas take the configuration as a parameter, so the one
    // table serves every XMLConfig the tests create. A stored member without a row here cannot be
    // named by a data row, and one that is also absent from kDefaults is skipped silently by the
    // default and round-trip checks.
    static const QMap<QString, std::function<QVariant(const XMLConfig &)>> members = {
        {"LoginDialog.MonitorID", [](const XMLConfig &c) { return QVariant(c.LoginDialog.MonitorID); }},
        {"LoginDialog.xPos", [](const XMLConfig &c) { return QVariant(c.LoginDialog.xPos); }},
        {"LoginDialog.yPos", [](const XMLConfig &c) { return QVariant(c.LoginDialog.yPos); }},
        {"MainWindow.WindowState", [](const XMLConfig &c) { return QVariant(c.MainWindow.WindowState); }},
        {"MainWindow.xPos", [](const XMLConfig &c) { return QVariant(c.MainWindow.xPos); }},
        {"MainWindow.yPos", [](const XMLConfig &c) { return QVariant(c.MainWindow.yPos); }},
        {"MainWindow.WWindow", [](const XMLConfig &c) { return QVariant(c.MainWindow.WWindow); }},
        {"MainWindow.HWindow", [](const XMLConfig &c) { return QVariant(c.MainWindow.HWindow); }},
        {"ShowLog", [](const XMLConfig &c) { return QVariant(c.ShowLog); }},
        {"ShowCursor", [](const XMLConfig &c) { return QVariant(c.ShowCursor); }},
        {"ShowNumRegistered", [](const XMLConfig &c) { return QVariant(c.ShowNumRegistered); }},
        {"PhoneBookPath", [](const XMLConfig &c) { return QVariant(c.PhoneBookPath); }},
        {"PhoneBookFontSize", [](const XMLConfig &c) { return QVariant(c.PhoneBookFontSize); }},
        {"TelephoneGateway", [](const XMLConfig &c) { return QVariant(c.TelephoneGateway); }},
        {"AlarmDelay", [](const XMLConfig &c) { return QVariant(c.AlarmDelay); }},
        {"CallTimeout", [](const XMLConfig &c) { return QVariant(c.CallTimeout); }},
        {"SIPClientReregistration", [](const XMLConfig &c) { return QVariant(c.SIPClientReregistration); }},
        {"ExternalUA", [](const XMLConfig &c) { return QVariant(c.ExternalUA); }},
        {"BindAddressAuto", [](const XMLConfig &c) { return QVariant(c.BindAddressAuto); }},
        {"BindAddress", [](const XMLConfig &c) { return QVariant(c.BindAddress); }},
        {"MediaPort", [](const XMLConfig &c) { return QVariant(c.MediaPort); }},
        {"SIPPort", [](const XMLConfig &c) { return QVariant(c.SIPPort); }},
        {"SIPTransport", [](const XMLConfig &c) { return QVariant(c.SIPTransport); }},
        {"SRTPMode", [](const XMLConfig &c) { return QVariant(c.SRTPMode); }},
        {"CAFile", [](const XMLConfig &c) { return QVariant(c.CAFile); }},
        {"certFile", [](const XMLConfig &c) { return QVariant(c.certFile); }},
        {"keyFile", [](const XMLConfig &c) { return QVariant(c.keyFile); }},
        {"SwitchToConference", [](const XMLConfig &c) { return QVariant(c.SwitchToConference); }},
        {"PrimaryConferenceDisplayName", [](const XMLConfig &c) { return QVariant(c.PrimaryConferenceDisplayName); }},
        {"NewConferencePrefix", [](const XMLConfig &c) { return QVariant(c.NewConferencePrefix); }},
        {"DisplayDisconnected", [](const XMLConfig &c) { return QVariant(c.DisplayDisconnected); }},
        {"DisplayFailedCalls", [](const XMLConfig &c) { return QVariant(c.DisplayFailedCalls); }},
        {"PrimaryConferenceId", [](const XMLConfig &c) { return QVariant(c.PrimaryConferenceId); }},
        {"InputSoundDeviceName", [](const XMLConfig &c) { return QVariant(c.InputSoundDeviceName); }},
        {"InputSoundDeviceVolume", [](const XMLConfig &c) { return QVariant(c.InputSoundDeviceVolume); }},
        {"OutputSoundDeviceName", [](const XMLConfig &c) { return QVariant(c.OutputSoundDeviceName); }},
        {"OutputSoundDeviceVolume", [](const XMLConfig &c) { return QVariant(c.OutputSoundDeviceVolume); }},
        {"SystemSoundDeviceName", [](const XMLConfig &c) { return QVariant(c.SystemSoundDeviceName); }},
        {"SystemSoundDeviceVolume", [](const XMLConfig &c) { return QVariant(c.SystemSoundDeviceVolume); }},
        {"AlarmSound", [](const XMLConfig &c) { return QVariant(c.AlarmSound); }},
        {"UserFileTemplate", [](const XMLConfig &c) { return QVariant(c.UserFileTemplate); }},
        {"WarningForUser", [](const XMLConfig &c) { return QVariant(c.WarningForUser); }},
        {"PstnDialHistory", [](const XMLConfig &c) { return QVariant(c.PstnDialHistory); }},
        {"Users",
         [](const XMLConfig &c) {
             // Each login is flattened into one string, so the whole list compares as a
             // QStringList, order and duplicates included: {"2001@h", true, "typed"} becomes
             // "2001@h|auto|typed". The three-argument arg() substitutes in a single pass, so a %1
             // inside a password is left alone.
             QStringList users;
             for (const XMLConfig::UserEntry &u : c.Users)
                 users << QString("%1|%2|%3").arg(u.sipUri, u.autoStart ? "auto" : "manual", u.password);
             return QVariant(users);
         }},
    };
    // An unknown name is a mistake in a test table, not a result to compare, so the run is aborted
    // with the name. Without this, value() would return an empty std::function and calling it
    // would throw.
    if (!members.contains(name))
        qFatal("no member %s", qPrintable(name));
    return members.value(name)(c);
}

// Used in three ways: as the expected state after a load that fails, as the expected state after
// reading an empty root, and as the list of members that the round trip walks. A new setting has
// to be added here and in member(), and given another value in roundTripKeepsEveryValue().
const QVariantMap kDefaults = {
    {"LoginDialog.MonitorID", -1},
    {"LoginDialog.xPos", 0},
    {"LoginDialog.yPos", 0},
    {"MainWindow.WindowState", -1},
    {"MainWindow.xPos", 0},
    {"MainWindow.yPos", 0},
    {"MainWindow.WWindow", 0},
    {"MainWindow.HWindow", 0},
    {"ShowLog", true},
    {"ShowCursor", true},
    {"ShowNumRegistered", true},
    {"PhoneBookPath", "phonebook.txt"},
    {"PhoneBookFontSize", 14},
    {"TelephoneGateway", "pstn"},
    {"AlarmDelay", 30},
    {"CallTimeout", 120},
    {"SIPClientReregistration", 3600},
    {"ExternalUA", false},
    {"BindAddressAuto", true},
    {"BindAddress", ""},
    {"MediaPort", 0},
    {"SIPPort", 0},
    {"SIPTransport", 0},
    {"SRTPMode", 0},
    {"CAFile", ""},
    {"certFile", ""},
    {"keyFile", ""},
    {"SwitchToConference", 1},
    {"PrimaryConferenceDisplayName", ""},
    {"NewConferencePrefix", QString::fromUtf8("конференция-")},
    {"DisplayDisconnected", 5},
    {"DisplayFailedCalls", 5},
    {"PrimaryConferenceId", "0"},
    {"InputSoundDeviceName", ""},
    {"InputSoundDeviceVolume", 100},
    {"OutputSoundDeviceName", ""},
    {"OutputSoundDeviceVolume", 100},
    {"SystemSoundDeviceName", ""},
    {"SystemSoundDeviceVolume", 100},
    {"AlarmSound", true},
    {"UserFileTemplate", "/etc/freeswitch/directory/default/%1.xml"},
    {"WarningForUser", QStringList()},
    {"PstnDialHistory", QStringList()},
    {"Users", QStringList()},
};

// The exact text a save of untouched settings has to produce, compared as a whole, so indentation,
// element order and the final newline count too. It also shows what is left out at its default:
// ports that are 0, the three certificate paths, empty sound device names and the bind address
// while it is automatic. An empty PrimaryConferenceDisplayName is still written.
const char *const kDefaultDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
    <LastStart>
        <LoginDialog MonitorID="-1" xPos="0" yPos="0"/>
        <MainWindow WindowState="-1" xPos="0" yPos="0" WWindow="0" HWindow="0"/>
    </LastStart>
    <Environment>
        <ShowLog>true</ShowLog>
        <ShowCursor>true</ShowCursor>
        <ShowNumRegistered>true</ShowNumRegistered>
        <PhoneBookPath>phonebook.txt</PhoneBookPath>
        <PhoneBookFontSize>14</PhoneBookFontSize>
    </Environment>
    <Connection>
        <TelephoneGateway>pstn</TelephoneGateway>
        <AlarmDelay>30</AlarmDelay>
        <CallTimeout>120</CallTimeout>
        <SIPClientReregistration>3600</SIPClientReregistration>
        <ExternalUA>false</ExternalUA>
        <BindAddress Auto="true"/>
        <SIPTransport>0</SIPTransport>
        <SRTPMode>0</SRTPMode>
    </Connection>
    <Conference>
        <SwitchToConference>auto</SwitchToConference>
        <PrimaryConferenceDisplayName></PrimaryConferenceDisplayName>
        <NewConferencePrefix>конференция-</NewConferencePrefix>
        <DisplayDisconnected>5</DisplayDisconnected>
        <DisplayFailedCalls>5</DisplayFailedCalls>
        <PrimaryConferenceId>0</PrimaryConferenceId>
    </Conference>
    <Mixer>
        <InputSoundDevice InputSoundDeviceVolume="100"/>
        <OutputSoundDevice OutputSoundDeviceVolume="100"/>
        <SystemSoundDevice SystemSoundDeviceVolume="100"/>
        <AlarmSound>true</AlarmSound>
    </Mixer>
    <Users>
        <UserFileTemplate>/etc/freeswitch/directory/default/%1.xml</UserFileTemplate>
    </Users>
    <PstnDialHistory/>
</root>
)";

// A file that cannot be opened gives an empty array, just as an empty file does. Where the
// difference matters, ask QFile::exists() instead.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns only from this helper: if the file cannot be opened the test is marked as
// failed, but the caller carries on. The content is on disk when the function returns, because the
// QFile is flushed and closed as it goes out of scope.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

// Each slot with a _data partner runs once per row, and init() gives every run a fresh folder, so
// no test sees a file left by another. Function names and row tags are more than labels here: the
// small-disk test passes its own to a second run of this program, so renaming it means changing
// the strings inside it as well.
class XMLConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fileLocation_data();
    void fileLocation();
    void unreadableFileKeepsDefaults_data();
    void unreadableFileKeepsDefaults();
    void readsKeys_data();
    void readsKeys();
    void rememberedPasswords_data();
    void rememberedPasswords();
    void writesDefaultDocument();
    void writesOnlyWhatTheRulesAllow_data();
    void writesOnlyWhatTheRulesAllow();
    void roundTripKeepsEveryValue();
    void savedFileIsPrivateAndReplacedWhole();
    void saveIntoMissingDirectoryKeepsValues();
    void clearSessionEmptiesTheLoginValues();
    void brokenFileIsCopiedBeforeItIsOverwritten_data();
    void brokenFileIsCopiedBeforeItIsOverwritten();
    void failedSaveIsLogged();
    void saveOnFullOrReadOnlyDiskKeepsTheFile_data();
    void saveOnFullOrReadOnlyDiskKeepsTheFile();

private:
    // Sets up a configuration that points into the current test folder but reads nothing;
    // loadFrom() builds on it and also puts a file there and loads it.
    std::unique_ptr<XMLConfig> makeConfig();
    std::unique_ptr<XMLConfig> loadFrom(const QByteArray &content);

    // Holds the key files for the whole run. It is apart from dir, so keys outlive the folder of a
    // single test and do not turn up when a test lists the files beside the configuration.
    QTemporaryDir keyDir;
    // Null until the first init(), then replaced before every test function and data row;
    // assigning a new one deletes the previous folder with all that is in it.
    std::unique_ptr<QTemporaryDir> dir;
    // Shared by every configuration made here, so a password protected by one XMLConfig can be
    // opened by the next one that reads the file.
    std::shared_ptr<const PasswordProtector> protector;
};

// Runs once, before the first init(). The key path lies in a subfolder that the test does not
// create itself.
void XMLConfigTest::initTestCase()
{
    QVERIFY(keyDir.isValid());
    protector = std::make_shared<AesGcmPasswordProtector>(keyDir.filePath("mine/password.key"));
}

void XMLConfigTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The constructor picks a path from the user's configuration directory, as fileLocation() shows.
// Replacing fileName before any load() or save() keeps the tests away from the real settings of
// whoever runs them.
std::unique_ptr<XMLConfig> XMLConfigTest::makeConfig()
{
    auto config = std::make_unique<XMLConfig>(protector);
    config->fileName = dir->filePath("TZ83Dispatcher.xml");
    return config;
}

// The result of load() is dropped on purpose of use by many callers: some documents are broken.
// Callers look at loaded, readError or the members instead. The path written first must be the one
// makeConfig() sets.
std::unique_ptr<XMLConfig> XMLConfigTest::loadFrom(const QByteArray &content)
{
    writeFile(dir->filePath("TZ83Dispatcher.xml"), content);
    auto config = makeConfig();
    config->load();
    return config;
}

void XMLConfigTest::fileLocation_data()
{
    QTest::addColumn<bool>("configDirExists");
    QTest::newRow("user's config directory") << true;
    QTest::newRow("no config directory: current directory") << false;
}

void XMLConfigTest::fileLocation()
{
    QFETCH(bool, configDirExists);
    const QString configHome = dir->filePath("config-home");
    if (configDirExists)
        QVERIFY(QDir().mkpath(configHome));
    // The location is settled while XMLConfig is constructed, so the variable has to be changed
    // before that and can be put back right after. It is restored ahead of the comparison because
    // a failing QCOMPARE leaves the function at once and later tests would inherit the changed
    // value.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configHome.toLocal8Bit());
    XMLConfig config(protector);
    qputenv("XDG_CONFIG_HOME", saved);
    // Without a configuration directory the expected name is relative, so the file then belongs to
    // whatever directory the program was started in.
    QCOMPARE(config.fileName, configDirExists ? configHome + "/TZ83Dispatcher.xml" : QString("TZ83Dispatcher.xml"));
}

void XMLConfigTest::unreadableFileKeepsDefaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("isDirectory");
    // A null array and an empty one mean different things in this table: QByteArray() makes the
    // test write no file at all, while QByteArray("") in the next row is not null and creates a
    // file of zero bytes.
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("empty file") << QByteArray("") << false;
    QTest::newRow("not XML") << QByteArray("ShowLog=false\n") << false;
    QTest::newRow("declaration only") << QByteArray("<?xml version=\"1.0\"?>\n") << false;
    // A folder standing at the file's path cannot be opened as a file by anyone, root included,
    // whereas removed permission bits would not stop root.
    QTest::newRow("cannot be opened") << QByteArray() << true;
}

void XMLConfigTest::unreadableFileKeepsDefaults()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, isDirectory);
    const QString path = dir->filePath("TZ83Dispatcher.xml");
    if (isDirectory)
        QVERIFY(QDir().mkdir(path));
    else if (!content.isNull())
        writeFile(path, content);

    auto config = makeConfig();
    // Both the return value and the loaded flag have to report the failure, and the loop that
    // follows checks that no member was touched on the way.
    QVERIFY(!config->load());
    QVERIFY(!config->loaded);
    for (auto it = kDefaults.begin(); it != kDefaults.end(); ++it)
        QCOMPARE(member(*config, it.key()), it.value());
}

// Each row pairs a document with only those members it is about; members not listed in expected
// are not checked. The first row is the exception and lists them all.
void XMLConfigTest::readsKeys_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QVariantMap>("expected");

    QVariantMap all = kDefaults;
    QTest::newRow("empty root of any name: every default") << QByteArray("<settings/>") << all;

    // The text is compared as it stands, without trimming or ignoring case. "True", "1" and "
    // true" therefore all turn a setting off, even though the default of these three is on; an
    // unrecognised word does not fall back to the default.
    QTest::newRow("yes/no is exactly true")
        << QByteArray("<root><Environment><ShowLog>True</ShowLog><ShowCursor>1</ShowCursor>"
                      "<ShowNumRegistered> true</ShowNumRegistered></Environment>"
                      "<Connection><ExternalUA>true</ExternalUA></Connection></root>")
        << QVariantMap{{"ShowLog", false}, {"ShowCursor", false}, {"ShowNumRegistered", false}, {"ExternalUA", true}};
    // "Auto" is not recognised because of its capital and changes nothing; the second section then
    // sets permanent, which is stored as 2.
    QTest::newRow("switch mode words are exact")
        << QByteArray("<root><Conference><SwitchToConference>Auto</SwitchToConference></Conference>"
                      "<Conference><SwitchToConference>permanent</SwitchToConference></Conference></root>")
        << QVariantMap{{"SwitchToConference", 2}};
    // The file holds words for this setting, so a digit is an unknown word, and unlike the yes/no
    // keys an unknown word leaves the previous value, here the default 1.
    QTest::newRow("unknown switch word keeps the value")
        << QByteArray("<root><Conference><SwitchToConference>7</SwitchToConference></Conference></root>")
        << QVariantMap{{"SwitchToConference", 1}};
    // An empty element counts as not set for these five keys. That is why a prefix or phone book
    // path cleared by the user comes back as the default after a save and a load.
    QTest::newRow("empty text keys keep their defaults")
        << QByteArray("<root><Conference><NewConferencePrefix/><PrimaryConferenceId></PrimaryConferenceId></Conference>"
                      "<Environment><PhoneBookPath></PhoneBookPath></Environment>"
                      "<Connection><TelephoneGateway/></Connection>"
                      "<Users><UserFileTemplate/></Users></root>")
        << QVariantMap{{"NewConferencePrefix", QString::fromUtf8("конференция-")},
                       {"PrimaryConferenceId", "0"},
                       {"PhoneBookPath", "phonebook.txt"},
                       {"TelephoneGateway", "pstn"},
                       {"UserFileTemplate", "/etc/freeswitch/directory/default/%1.xml"}};
    QTest::newRow("text keeps its white space") << QByteArray(
        "<root><Conference><PrimaryConferenceDisplayName>  Штаб &amp; центр </PrimaryConferenceDisplayName>"
        "</Conference></root>") << QVariantMap{{"PrimaryConferenceDisplayName", QString::fromUtf8("  Штаб & центр ")}};
    // Text that is no number gives 0 rather than the default: an empty AlarmDelay becomes 0, not
    // 30. Only the font size keeps its 14. The twenty-digit DisplayDisconnected does not fit in 64
    // bits and so counts as no number, unlike the eleven-digit one in the next row, which is read
    // and then clamped.
    QTest::newRow("numbers that are not numbers")
        << QByteArray("<root><Conference><DisplayFailedCalls>soon</DisplayFailedCalls>"
                      "<DisplayDisconnected>99999999999999999999</DisplayDisconnected></Conference>"
                      "<Environment><PhoneBookFontSize>big</PhoneBookFontSize></Environment>"
                      "<Connection><AlarmDelay/><CallTimeout>1.5</CallTimeout><SIPPort>x</SIPPort></Connection></root>")
        << QVariantMap{{"DisplayFailedCalls", 0}, {"DisplayDisconnected", 0}, {"PhoneBookFontSize", 14},
                       {"AlarmDelay", 0},         {"CallTimeout", 0},         {"SIPPort", 0}};
    // The large values are chosen to exceed a 32-bit int: 3000000000 cut to 32 bits would be
    // -1294967296, yet it has to end at the upper limit of 86400 seconds. Ports stop at 65535, and
    // a negative DisplayFailedCalls rises to 0.
    QTest::newRow("numbers outside their range are clamped, never wrapped")
        << QByteArray("<root><Conference><DisplayDisconnected>99999999999</DisplayDisconnected>"
                      "<DisplayFailedCalls>-5</DisplayFailedCalls></Conference>"
                      "<Connection><CallTimeout>3000000000</CallTimeout><AlarmDelay>86401</AlarmDelay>"
                      "<SIPClientReregistration>3000000000</SIPClientReregistration>"
                      "<MediaPort>70000</MediaPort></Connection></root>")
        << QVariantMap{{"DisplayDisconnected", 86400}, {"DisplayFailedCalls", 0},          {"CallTimeout", 86400},
                       {"AlarmDelay", 86400},          {"SIPClientReregistration", 86400}, {"MediaPort", 65535}};
    // The limits themselves are allowed: 0, 86400 and 65535 come through unchanged.
    QTest::newRow("numbers at the ends of their range")
        << QByteArray("<root><Conference><DisplayDisconnected>0</DisplayDisconnected></Conference>"
                      "<Connection><CallTimeout>86400</CallTimeout><MediaPort>65535</MediaPort></Connection></root>")
        << QVariantMap{{"DisplayDisconnected", 0}, {"CallTimeout", 86400}, {"MediaPort", 65535}};
    // Numbers tolerate surrounding blanks and a plus sign, which the yes/no keys do not. SRTPMode
    // has no range applied on reading, so -3 is kept.
    QTest::newRow("numbers with sign and blanks")
        << QByteArray("<root><Environment><PhoneBookFontSize> 20 </PhoneBookFontSize></Environment>"
                      "<Connection><MediaPort>+4000</MediaPort><SIPTransport>2</SIPTransport><SRTPMode>-3</SRTPMode>"
                      "</Connection></root>")
        << QVariantMap{{"PhoneBookFontSize", 20}, {"MediaPort", 4000}, {"SIPTransport", 2}, {"SRTPMode", -3}};
    // Values below 120 are raised to 120, so 60 becomes 120. The next row shows that a word
    // instead of a number ends at the same floor and not at the default of 3600.
    QTest::newRow("registration period floor")
        << QByteArray("<root><Connection><SIPClientReregistration>60</SIPClientReregistration></Connection></root>")
        << QVariantMap{{"SIPClientReregistration", 120}};
    QTest::newRow("registration period not a number")
        << QByteArray("<root><Connection><SIPClientReregistration>hourly</SIPClientReregistration></Connection></root>")
        << QVariantMap{{"SIPClientReregistration", 120}};
    // Positions may be negative, so -40 stays; an attribute that is no number gives 0, and an
    // absent one, here WindowState, leaves the default of -1.
    QTest::newRow("placement records") << QByteArray(
        "<root><LastStart><LoginDialog MonitorID=\"2\" xPos=\"x\" yPos=\"-40\"/>"
        "<MainWindow xPos=\"10\" yPos=\"20\" WWindow=\"800\" HWindow=\"600\"/></LastStart></root>")
                                       << QVariantMap{{"LoginDialog.MonitorID", 2}, {"LoginDialog.xPos", 0},
                                                      {"LoginDialog.yPos", -40},    {"MainWindow.WindowState", -1},
                                                      {"MainWindow.xPos", 10},      {"MainWindow.yPos", 20},
                                                      {"MainWindow.WWindow", 800},  {"MainWindow.HWindow", 600}};
    // The element's mere presence matters: without an Auto attribute it switches automatic binding
    // off, although a file with no BindAddress element at all leaves it on.
    QTest::newRow("bind address without attributes")
        << QByteArray("<root><Connection><BindAddress/></Connection></root>")
        << QVariantMap{{"BindAddressAuto", false}, {"BindAddress", ""}};
    QTest::newRow("bind address ignored while automatic")
        << QByteArray("<root><Connection><BindAddress Auto=\"true\" Address=\"10.0.0.1\"/></Connection></root>")
        << QVariantMap{{"BindAddressAuto", true}, {"BindAddress", ""}};
    QTest::newRow("fixed bind address") << QByteArray(
        "<root><Connection><BindAddress Auto=\"false\" Address=\"10.0.0.1\"/></Connection></root>")
                                        << QVariantMap{{"BindAddressAuto", false}, {"BindAddress", "10.0.0.1"}};
    // Volumes are read without a range check, so 150 and -5 are kept in memory, while "loud"
    // leaves the default of 100. The range is applied when saving, as the volumes row of
    // writesOnlyWhatTheRulesAllow_data() shows.
    QTest::newRow("sound devices") << QByteArray(
        "<root><Mixer><InputSoundDevice InputSoundDeviceName=\"Mic\" InputSoundDeviceVolume=\"150\"/>"
        "<OutputSoundDevice OutputSoundDeviceVolume=\"loud\"/>"
        "<SystemSoundDevice SystemSoundDeviceName=\"Speaker\" SystemSoundDeviceVolume=\"-5\"/>"
        "<AlarmSound>false</AlarmSound></Mixer></root>")
                                   << QVariantMap{{"InputSoundDeviceName", "Mic"},
                                                  {"InputSoundDeviceVolume", 150},
                                                  {"OutputSoundDeviceName", ""},
                                                  {"OutputSoundDeviceVolume", 100},
                                                  {"SystemSoundDeviceName", "Speaker"},
                                                  {"SystemSoundDeviceVolume", -5},
                                                  {"AlarmSound", false}};
    // Unknown elements are looked through, not skipped. Leaving Group must not end the Connection
    // section either, or the AlarmDelay after it would be lost.
    QTest::newRow("key wrapped in an unknown element")
        << QByteArray("<root><Connection><Group><CallTimeout>7</CallTimeout></Group><AlarmDelay>9</AlarmDelay>"
                      "</Connection></root>")
        << QVariantMap{{"CallTimeout", 7}, {"AlarmDelay", 9}};
    // A key counts only within its own section: neither the CallTimeout under Environment nor the
    // one directly under the root is taken.
    QTest::newRow("key outside its section is ignored") << QByteArray(
        "<root><Environment><CallTimeout>7</CallTimeout></Environment><CallTimeout>8</CallTimeout></root>")
                                                        << QVariantMap{{"CallTimeout", 120}};
    QTest::newRow("section inside an unknown element")
        << QByteArray("<root><old><Connection><CallTimeout>7</CallTimeout></Connection></old></root>")
        << QVariantMap{{"CallTimeout", 7}};
    QTest::newRow("section names are case-sensitive")
        << QByteArray("<root><connection><CallTimeout>7</CallTimeout></connection></root>")
        << QVariantMap{{"CallTimeout", 120}};
    // A second section does not reset the first. Only the key it repeats changes, from 7 to 8,
    // while AlarmDelay keeps the 3 read earlier.
    QTest::newRow("a repeated section overwrites")
        << QByteArray("<root><Connection><CallTimeout>7</CallTimeout><AlarmDelay>3</AlarmDelay></Connection>"
                      "<Connection><CallTimeout>8</CallTimeout></Connection></root>")
        << QVariantMap{{"CallTimeout", 8}, {"AlarmDelay", 3}};
    // A value is taken only once its closing tag has been read. AlarmDelay was complete and
    // counts; the 7 of CallTimeout was cut off in its closing tag, so the default of 120 stays.
    QTest::newRow("file cut inside Connection")
        << QByteArray("<root><Environment><ShowLog>false</ShowLog></Environment><Connection><AlarmDelay>11</AlarmDelay>"
                      "<CallTimeout>7</Call")
        << QVariantMap{{"ShowLog", false},
                       {"AlarmDelay", 11},
                       {"CallTimeout", 120},
                       {"SIPClientReregistration", 3600},
                       {"DisplayFailedCalls", 5}};
    // Values read before the error are kept, and nothing after it is: DisplayFailedCalls stays at
    // 5 although its own element is well formed.
    QTest::newRow("malformed tag stops reading")
        << QByteArray("<root><Connection><AlarmDelay>11</AlarmDelay><CallTimeout 7></CallTimeout></Connection>"
                      "<Conference><DisplayFailedCalls>9</DisplayFailedCalls></Conference></root>")
        << QVariantMap{{"AlarmDelay", 11}, {"CallTimeout", 120}, {"DisplayFailedCalls", 5}};
    // The two lists follow different rules. A later Users section replaces the logins, so only b@h
    // is left, but the warnings of both sections add up; an empty warning is dropped.
    QTest::newRow("two Users sections") << QByteArray(
        "<root><Users><User sip-uri=\"a@h\"/><WarningForUser>w1</WarningForUser><WarningForUser/>"
        "</Users><Users><User sip-uri=\"b@h\"/><WarningForUser>w2</WarningForUser></Users></root>")
                                        << QVariantMap{{"Users", QStringList{"b@h|manual|"}},
                                                       {"WarningForUser", QStringList{"w1", "w2"}}};
    // A later history section replaces the earlier one, so the number 1 disappears. Empty numbers
    // and elements of another name are passed over, and characters such as * and # are kept.
    QTest::newRow("dial history") << QByteArray(
        "<root><PstnDialHistory><number>1</number></PstnDialHistory>"
        "<PstnDialHistory><number>84951234567</number><number/><number>*1#</number><other>5</other>"
        "</PstnDialHistory></root>")
                                  << QVariantMap{{"PstnDialHistory", QStringList{"84951234567", "*1#"}}};
    // A login with a blank address is dropped, and the blanks around addresses and passwords are
    // trimmed. A password is taken only when AutoStart is exactly "true", so the one beside "TRUE"
    // is ignored. The same address may appear twice, and both entries stay.
    QTest::newRow("remembered logins")
        << QByteArray("<root><Users><User sip-uri=\"  \" AutoStart=\"true\" Password=\"x\"/>"
                      "<User sip-uri=\" 2001@10.0.0.1 \" AutoStart=\"true\" Password=\"  clear  \"/>"
                      "<User sip-uri=\"2002@10.0.0.1\" AutoStart=\"TRUE\" Password=\"never\"/>"
                      "<User sip-uri=\"2001@10.0.0.1\" Password=\"never\"/></Users></root>")
        << QVariantMap{
               {"Users", QStringList{"2001@10.0.0.1|auto|clear", "2002@10.0.0.1|manual|", "2001@10.0.0.1|manual|"}}};

    // Builds logins 2000@h to 2011@h together with the expected list, to show that neither their
    // number nor their order changes on reading.
    QByteArray many = "<root><Users>";
    QStringList manyUsers;
    for (int i = 0; i < 12; ++i) {
        many += QString("<User sip-uri=\"%1@h\"/>").arg(2000 + i).toUtf8();
        manyUsers << QString("%1@h|manual|").arg(2000 + i);
    }
    QTest::newRow("twelve remembered logins") << many + "</Users></root>" << QVariantMap{{"Users", manyUsers}};
}

void XMLConfigTest::readsKeys()
{
    QFETCH(QByteArray, content);
    QFETCH(QVariantMap, expected);
    auto config = loadFrom(content);
    // Holds for every row, also for the cut and malformed documents: once reading has got into the
    // root element the file counts as loaded, and a syntax error further on does not undo that.
    QVERIFY(config->loaded);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        // QCOMPARE reports the expressions and values but not which key the loop had reached, so
        // the key is printed before the comparison ends the test.
        if (member(*config, it.key()) != it.value())
            qWarning() << it.key() << member(*config, it.key()) << "expected" << it.value();
        QCOMPARE(member(*config, it.key()), it.value());
    }
}

void XMLConfigTest::rememberedPasswords_data()
{
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<QString>("expectedPassword");

    // Protected forms are made at run time, since the keys live in a temporary folder and a stored
    // sample could not be opened. The second protector has a key file of its own, which makes its
    // output unreadable for the configurations under test.
    const QString mine = QString::fromLatin1(protector->protect(QString::fromUtf8("пароль 1").toUtf8()));
    const AesGcmPasswordProtector otherUser(keyDir.filePath("other/password.key"));
    const QString theirs = QString::fromLatin1(otherUser.protect("secret"));
    QVERIFY(!mine.isEmpty() && !theirs.isEmpty());

    QTest::newRow("protected by this user") << mine << QString::fromUtf8("пароль 1");
    QTest::newRow("legacy clear text") << "secret"
                                       << "secret";
    // Looking like Base64 is not enough to be taken for a protected password; the text is used as
    // the password exactly as stored.
    QTest::newRow("legacy clear text that is Base64") << "c2VjcmV0"
                                                      << "c2VjcmV0";
    // Never sent as if it were the password; kept as it is for the key that can open it.
    QTest::newRow("protected by another key: not a password") << theirs << "";
    QTest::newRow("no password") << ""
                                 << "";
}

void XMLConfigTest::rememberedPasswords()
{
    QFETCH(QString, storedPassword);
    QFETCH(QString, expectedPassword);
    QByteArray content = "<root><Users><User sip-uri=\"2001@h\" AutoStart=\"true\" Password=\"";
    content += storedPassword.toUtf8();
    content += "\"/></Users></root>";
    auto config = loadFrom(content);
    QCOMPARE(config->Users.size(), 1);
    QCOMPARE(config->Users.first().password, expectedPassword);
    // True only for the row with the other key: something is stored, but no password is expected.
    // Clear text rows expect a password, and the last row stores nothing, so both give false.
    const bool unopenable = expectedPassword.isEmpty() && !storedPassword.isEmpty();
    // value() returns an empty string for an address that is not in the map, so this one
    // comparison covers both cases: the stored text is held back, or nothing is.
    QCOMPARE(config->unreadablePasswords.value("2001@h"), unopenable ? storedPassword : QString());

    // Whatever form it was read in, it is written protected and reads back the same.
    config->save();
    const QByteArray saved = readAll(config->fileName);
    if (!expectedPassword.isEmpty())
        QVERIFY2(!saved.contains("Password=\"" + expectedPassword.toUtf8() + "\""), saved.constData());
    // The text that could not be opened must return to the file unchanged. If the save dropped it
    // or protected it again, the owner of the other key could no longer recover the password.
    if (unopenable)
        QVERIFY2(saved.contains("Password=\"" + storedPassword.toUtf8() + "\""), saved.constData());
    // A new object is used so that the password can only have come from the file, not from memory.
    auto reloaded = makeConfig();
    QVERIFY(reloaded->load());
    QCOMPARE(reloaded->Users.size(), 1);
    QCOMPARE(reloaded->Users.first().password, expectedPassword);
    QVERIFY(reloaded->Users.first().autoStart);
}

// The result of save() needs no check of its own: if nothing was written, readAll() returns an
// empty array and the comparison fails.
void XMLConfigTest::writesDefaultDocument()
{
    auto config = makeConfig();
    config->save();
    QCOMPARE(QString::fromUtf8(readAll(config->fileName)), QString::fromUtf8(kDefaultDocument));
}

// The change column picks a branch in the test below and has to match the text compared there. The
// present and absent texts are searched for in the whole saved file.
void XMLConfigTest::writesOnlyWhatTheRulesAllow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Three ways to treat an empty text: the prefix and phone book path are written as empty
    // elements, the conference id is replaced by 0, and the certificate paths are left out. The
    // absent texts have no closing bracket, so the element would be found in any form.
    QTest::newRow("empty texts") << "empty texts"
                                 << QStringList{"<NewConferencePrefix></NewConferencePrefix>",
                                                "<PrimaryConferenceId>0</PrimaryConferenceId>",
                                                "<PhoneBookPath></PhoneBookPath>"}
                                 << QStringList{"<CAFile", "<certFile", "<keyFile"};
    // A volume outside the range loses its attribute but not its element: 150 leaves just the
    // name, and -5 without a name leaves a bare element. 0 is a valid volume and is written.
    QTest::newRow("out-of-range volumes")
        << "volumes"
        << QStringList{"<InputSoundDevice InputSoundDeviceName=\"Mic\"/>", "<OutputSoundDevice/>",
                       "<SystemSoundDevice SystemSoundDeviceVolume=\"0\"/>"}
        << QStringList{"150", "-5"};
    // A mode that is neither of the known numbers is written as forced, so 7 becomes Forced on the
    // next load.
    QTest::newRow("unknown switch mode") << "switch 7" << QStringList{"<SwitchToConference>forced</SwitchToConference>"}
                                         << QStringList();
    QTest::newRow("fixed bind address and ports")
        << "bind"
        << QStringList{"<BindAddress Auto=\"false\" Address=\"10.1.2.3\"/>", "<MediaPort>4000</MediaPort>",
                       "<SIPPort>5070</SIPPort>"}
        << QStringList();
    // Both logins hold the password "typed". The one without automatic start is written with its
    // address alone, not even AutoStart="false", and the other has its password protected, so the
    // word must not occur anywhere in the file.
    QTest::newRow("logins without automatic start keep no password")
        << "logins"
        << QStringList{"<User sip-uri=\"2002@h\"/>", "<User sip-uri=\"2001@h\" AutoStart=\"true\" Password=\""}
        << QStringList{"typed", "AutoStart=\"false\""};
}

void XMLConfigTest::writesOnlyWhatTheRulesAllow()
{
    QFETCH(QString, change);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    auto config = makeConfig();
    if (change == "empty texts") {
        config->NewConferencePrefix.clear();
        config->PrimaryConferenceId.clear();
        config->PhoneBookPath.clear();
    } else if (change == "volumes") {
        config->InputSoundDeviceName = "Mic";
        config->InputSoundDeviceVolume = 150;
        config->OutputSoundDeviceVolume = -5;
        config->SystemSoundDeviceVolume = 0;
    } else if (change == "switch 7") {
        config->SwitchToConference = 7;
    } else if (change == "bind") {
        config->BindAddressAuto = false;
        config->BindAddress = "10.1.2.3";
        config->MediaPort = 4000;
        config->SIPPort = 5070;
    } else if (change == "logins") {
        config->Users = {{"2001@h", true, "typed"}, {"2002@h", false, "typed"}};
    }
    config->save();
    const QString saved = QString::fromUtf8(readAll(config->fileName));
    for (const QString &text : present)
        QVERIFY2(saved.contains(text), qPrintable(text + " missing in\n" + saved));
    for (const QString &text : absent)
        QVERIFY2(!saved.contains(text), qPrintable(text + " present in\n" + saved));

    // What was written reads back as the rules say.
    auto reloaded = makeConfig();
    QVERIFY(reloaded->load());
    // Checks what the left-out or emptied values turn into: the prefix and phone book path return
    // to their defaults, and both rejected volumes, 150 and -5, come back as 100, while 0
    // survives.
    if (change == "empty texts") {
        QCOMPARE(reloaded->NewConferencePrefix, QString::fromUtf8("конференция-"));
        QCOMPARE(reloaded->PhoneBookPath, QString("phonebook.txt"));
    } else if (change == "volumes") {
        QCOMPARE(reloaded->InputSoundDeviceVolume, 100);
        QCOMPARE(reloaded->OutputSoundDeviceVolume, 100);
        QCOMPARE(reloaded->SystemSoundDeviceVolume, 0);
    } else if (change == "switch 7") {
        QCOMPARE(reloaded->SwitchToConference, int(XMLConfig::Forced));
    }
}

// Every member has to be set to something other than its default, otherwise a setting that is not
// saved at all would still seem to survive. The loop at the end enforces this with kDefaults.
void XMLConfigTest::roundTripKeepsEveryValue()
{
    auto config = makeConfig();
    config->LoginDialog = {1, -20, 30};
    config->MainWindow = {15, 25, 1024, 768, 2};
    // The second login has no automatic start and hence no password here; a password given to it
    // would be dropped on saving and the comparison would fail.
    config->Users = {{"2001@10.0.0.1", true, QString::fromUtf8("пароль \"&<'>")}, {"2002@[::1]", false, ""}};
    config->WarningForUser = QStringList{"2003@10.0.0.1", QString::fromUtf8("Дежурный")};
    config->PstnDialHistory = QStringList{"84950000000", "112"};
    config->TelephoneGateway = "gw1";
    config->AlarmDelay = 11;
    config->CallTimeout = 45;
    config->DisplayDisconnected = 0;
    config->DisplayFailedCalls = 86400;
    config->SIPClientReregistration = 600;
    config->MediaPort = 40000;
    config->ExternalUA = true;
    // Must be off for the address to be tested at all, because an address is ignored while binding
    // is automatic.
    config->BindAddressAuto = false;
    config->BindAddress = "192.168.1.5";
    config->SIPPort = 5062;
    config->SIPTransport = XMLConfig::TLS;
    config->SRTPMode = XMLConfig::Mandatory;
    config->CAFile = "/etc/ssl/ca.pem";
    config->certFile = "c.pem";
    config->keyFile = "k.pem";
    config->PrimaryConferenceDisplayName = QString::fromUtf8("Общая");
    config->NewConferencePrefix = "conf-";
    config->UserFileTemplate = "/srv/dir/%1.xml";
    config->PrimaryConferenceId = "3000";
    config->SwitchToConference = XMLConfig::Permanent;
    config->ShowLog = false;
    config->ShowCursor = false;
    config->ShowNumRegistered = false;
    config->AlarmSound = false;
    config->InputSoundDeviceName = "In";
    config->InputSoundDeviceVolume = 10;
    config->OutputSoundDeviceName = "Out";
    config->OutputSoundDeviceVolume = 20;
    config->SystemSoundDeviceName = "Sys";
    config->SystemSoundDeviceVolume = 30;
    config->PhoneBookPath = "/home/d/book.txt";
    config->PhoneBookFontSize = 18;
    // These two belong to the running session only. They are filled in so that the search through
    // the saved file has something to find if they were ever written.
    config->sessionPassword = "session-secret";
    config->eslPassword = "esl-secret";
    config->save();

    const QByteArray saved = readAll(config->fileName);
    QVERIFY(!saved.contains("session-secret"));
    QVERIFY(!saved.contains("esl-secret"));
    QVERIFY(!saved.contains(QString::fromUtf8("пароль").toUtf8()));

    auto reloaded = makeConfig();
    QVERIFY(reloaded->load());
    // The first check compares the reloaded value with the one set above, the second makes sure
    // that value differs from the default. Logins are compared like the rest but left out of the
    // second check.
    for (auto it = kDefaults.begin(); it != kDefaults.end(); ++it) {
        QCOMPARE(member(*reloaded, it.key()), member(*config, it.key()));
        if (it.key() != "Users")
            QVERIFY2(member(*reloaded, it.key()) != it.value(), qPrintable(it.key() + " was not changed by the test"));
    }
    QVERIFY(reloaded->sessionPassword.isEmpty());
    QVERIFY(reloaded->eslPassword.isEmpty());
}

void XMLConfigTest::savedFileIsPrivateAndReplacedWhole()
{
    auto config = makeConfig();
    // The old content is far longer than the new document, so a save that wrote over it without
    // replacing it would leave a tail of x. The permission for others is set so that the test can
    // see it being taken away.
    writeFile(config->fileName, QByteArray(100000, 'x'));
    QFile::setPermissions(config->fileName, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    config->save();
    // Only the owner may read and write afterwards, since the file can hold passwords. Qt reports
    // the rights of the current user in the User bits besides the Owner bits, so both are
    // expected.
    QCOMPARE(QFile::permissions(config->fileName),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QCOMPARE(QString::fromUtf8(readAll(config->fileName)), QString::fromUtf8(kDefaultDocument));
    // No temporary file may stay behind, and no copy of the old content either: this configuration
    // was not loaded, so it has no read error that would call for one.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{"TZ83Dispatcher.xml"});
}

// A save does not create the folder for its file; it fails, and the values in memory stay usable
// for a later attempt.
void XMLConfigTest::saveIntoMissingDirectoryKeepsValues()
{
    auto config = makeConfig();
    config->fileName = dir->filePath("missing/TZ83Dispatcher.xml");
    config->CallTimeout = 77;
    config->save();
    QVERIFY(!QFile::exists(config->fileName));
    QCOMPARE(config->CallTimeout, 77);
}

void XMLConfigTest::clearSessionEmptiesTheLoginValues()
{
    auto config = makeConfig();
    config->sessionURI = "2001@h";
    config->sessionUser = "2001";
    config->sessionHost = "h";
    config->sessionPassword = "p";
    config->eslPassword = "e";
    // A stored setting, changed to show that clearing the session leaves the rest of the
    // configuration alone.
    config->CallTimeout = 9;
    config->clearSession();
    QVERIFY(config->sessionURI.isEmpty() && config->sessionUser.isEmpty() && config->sessionHost.isEmpty());
    QVERIFY(config->sessionPassword.isEmpty() && config->eslPassword.isEmpty());
    QCOMPARE(config->CallTimeout, 9);
}

void XMLConfigTest::brokenFileIsCopiedBeforeItIsOverwritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("usersRead");

    const QByteArray users = "<root><Users><User sip-uri=\"2001@h\"/></Users>\n";
    QTest::newRow("a bad ampersand") << users
            + "<Conference><NewConferencePrefix>Совет & Ко</NewConferencePrefix>"
              "</Conference><PstnDialHistory><number>8</number></PstnDialHistory></root>"
                                     << 2 << true;
    QTest::newRow("cut off") << users + "<PstnDialHistory><num" << 2 << true;
    // Noise from a fixed seed, so every run sees the same bytes. The 32-bit arithmetic wraps by
    // design: the first step gives 3554416254, and its bits 16 to 23 become the byte 0xDC.
    QByteArray noise(4096, '\0');
    quint32 seed = 12345;
    for (char &c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    QTest::newRow("random bytes") << noise << 1 << false;
}

// One bad byte used to make the rest be ignored and the next save replace the file with
// defaults; now the file is copied aside first and the error names its place.
void XMLConfigTest::brokenFileIsCopiedBeforeItIsOverwritten()
{
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QFETCH(bool, usersRead);

    // The message has to be announced before the call that logs it. QTest also fails the test if
    // it does not appear, so this line checks the log as well.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("cannot be read whole: line \\d+, column \\d+"));
    auto config = loadFrom(content);
    QVERIFY(!config->readError.isEmpty());
    QVERIFY2(config->readError.startsWith(QString::fromUtf8("строка %1, столбец ").arg(line)),
             qPrintable(config->readError));
    QCOMPARE(config->Users.size(), usersRead ? 1 : 0);

    // Loading only records the problem; the copy is made by the first save, just before the broken
    // file would be replaced.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the unreadable .* is kept as .*unreadable-"));
    config->save();
    QVERIFY(!config->backupFileName.isEmpty());
    // The copy must match the damaged original byte for byte, including the part that could not be
    // parsed, since that is all that is left to repair by hand.
    QCOMPARE(readAll(config->backupFileName), content);
    // The User bits are masked out, leaving the comparison to the owner, group and other rights:
    // the copy may hold passwords just like the original.
    QCOMPARE(QFile::permissions(config->backupFileName) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto reloaded = makeConfig();
    QVERIFY(reloaded->load());

    // Only the first save keeps a copy.
    config->save();
    QCOMPARE(QDir(dir->path()).entryList({"TZ83Dispatcher.xml.unreadable-*"}).size(), 1);
}

void XMLConfigTest::failedSaveIsLogged()
{
    auto config = loadFrom(QByteArray(kDefaultDocument));
    const QByteArray before = readAll(config->fileName);
    config->NewConferencePrefix = "changed";
    // An immutable folder refuses new, renamed and removed entries even to root, which plain
    // permissions would not. The expected message is registered only after the possible skip, so a
    // skipped run is not left waiting for it.
    if (QProcess::execute("chattr", {"+i", dir->path()}) != 0)
        QSKIP("chattr +i is not available here");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("XMLConfig::save\\(\\): .* cannot be written: "));
    config->save();
    // The flag has to go before anything is compared: a failing QCOMPARE returns at once, and the
    // temporary folder could then not be deleted.
    QProcess::execute("chattr", {"-i", dir->path()});
    QCOMPARE(readAll(config->fileName), before);
}

void XMLConfigTest::saveOnFullOrReadOnlyDiskKeepsTheFile_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("full") << false;
    QTest::newRow("read-only") << true;
}

// A save whose file cannot be written whole (no space, a read-only folder) leaves the old
// file byte for byte, and the failure is announced once until a save works again.
void XMLConfigTest::saveOnFullOrReadOnlyDiskKeepsTheFile()
{
    QFETCH(bool, readOnly);
    // The same function runs in two roles. Without the variable it is the outer run, which only
    // starts this program again on a small disk and judges the outcome; with it, it is the inner
    // run that does the saving.
    const QByteArray folder = qgetenv("TZ83_SMALL_DISK");
    if (folder.isEmpty()) {
        // Run again on a 64 KiB tmpfs of a private mount namespace.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        // The folder of the outer run serves as the mount point and its path is handed over in the
        // variable. The inner process gets another dir from its own init(), so it cannot work the
        // path out for itself.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZ83_SMALL_DISK", dir->path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The arguments after the script become $0, $1 and $2: this program, the mount point and
        // the test function with its row tag. exec puts the program in place of the shell, so its
        // exit code is the one seen here. With private propagation the mount does not show outside
        // and goes away with the child.
        child.start("unshare",
                    {"--mount", "--propagation", "private", "sh", "-c",
                     "mount -t tmpfs -o size=64k tmpfs \"$1\" && exec \"$0\" \"$2\"",
                     QCoreApplication::applicationFilePath(), dir->path(),
                     "saveOnFullOrReadOnlyDiskKeepsTheFile:" + tag});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray output = child.readAll();
        // An exit code of 0 would also come from a run in which the test was skipped, so the PASS
        // line for this very row is required too. On failure the last 3000 bytes of the merged
        // output are shown.
        QVERIFY2(
            child.exitCode() == 0
                && output.contains("PASS   : XMLConfigTest::saveOnFullOrReadOnlyDiskKeepsTheFile(" + tag.toLatin1()),
            output.right(3000).constData());
        return;
    }

    // Only ever fill the small tmpfs mounted for this run.
    const QString disk = QString::fromLocal8Bit(folder);
    // Guards the filling below: if the variable names an ordinary folder, the test stops here and
    // does not use up a real disk. A 64 KiB tmpfs reports blocks times block size as 65536, well
    // under the 1 MiB allowed.
    struct statfs info;
    QVERIFY(::statfs(folder.constData(), &info) == 0 && info.f_type == TMPFS_MAGIC);
    QVERIFY(qint64(info.f_blocks) * qint64(info.f_bsize) <= 1024 * 1024);

    auto config = makeConfig();
    config->fileName = disk + QStringLiteral("/TZ83Dispatcher.xml");
    // Collects every call of the callback in order: an error text when saving starts to fail and
    // an empty string when it works again.
    QStringList announced;
    config->saveErrorChanged = [&](const QString &error) { announced << error; };
    config->Users.append({"2001@h", true, "secret"});
    config->PstnDialHistory = QStringList{"89001234567"};
    // The disk still has room, so this gives the file that later failures must not damage. A save
    // that succeeds with no failure before it announces nothing.
    QVERIFY(config->save());
    QVERIFY(announced.isEmpty());
    const QByteArray before = readAll(config->fileName);
    QVERIFY(before.contains("2001@h"));

    const QString filler = disk + QStringLiteral("/filler");
    if (readOnly) {
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", disk}), 0);
    } else {
        // Writes 1 KiB at a time until the disk refuses, with a cap of 1024 blocks, or 1 MiB, the
        // same limit as checked above. flush() is needed because a block could otherwise wait in
        // the buffer and the lack of space would go unnoticed.
        QFile fill(filler);
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray block(1024, 'f');
        for (int i = 0; i < 1024 && fill.write(block) == block.size() && fill.flush(); ++i) {}
    }

    // Makes the next document differ from the one on disk, so that a save which got through in
    // spite of everything would show in the comparison.
    config->NewConferencePrefix = "changed";
    // Two failures in a row: each one logs its own message, but only the first may reach the
    // callback, which is counted after the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("XMLConfig::save\\(\\): .* cannot be written: "));
        QVERIFY(!config->save());
        QCOMPARE(readAll(config->fileName), before);
        // Counts hidden files as well, to catch a half-written temporary file. Two are expected on
        // the full disk, the configuration and the filler, and one on the read-only disk, where no
        // filler was made.
        QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden).size(), readOnly ? 1 : 2);
    }
    QCOMPARE(announced.size(), 1);
    // The announced text has to name the file and the cause, and the two rows expect different
    // causes.
    QVERIFY2(announced.first().contains(config->fileName)
                 && announced.first().contains(readOnly ? "not writable" : "No space left"),
             qPrintable(announced.first()));
    QCOMPARE(config->saveError, announced.first());

    // Removes the cause of the failure, so the same object can save again without being loaded or
    // set up anew.
    if (readOnly)
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,rw", disk}), 0);
    else
        QVERIFY(QFile::remove(filler));
    QVERIFY(config->save());
    // After recovery the list is the one error followed by one empty string, which tells the
    // listener that the error is over; saveError is emptied along with it.
    QCOMPARE(announced, QStringList({announced.first(), QString()}));
    QVERIFY(config->saveError.isEmpty());
    QVERIFY(readAll(config->fileName).contains("changed"));
}

// Starts a QCoreApplication without any GUI, so no display is needed. The inner run of the
// small-disk test enters here too, with a function name and row tag as its argument.
QTEST_GUILESS_MAIN(XMLConfigTest)
#include "tst_config_file.moc"
