/*
 * Keeps the console's settings as members and carries them to and from an XML file. The
 * constructor sets the defaults, and load() then replaces only what the file holds: readDocument()
 * gives each known section to its parse method, which goes through the section with walkElement().
 * save() builds the document in memory with the matching write methods and then replaces the file
 * in one step. State passes from load() to save(): readError makes save() copy a damaged file
 * aside first, and unreadablePasswords and storedPasswords, keyed by sip-uri, let writeUsers()
 * keep a protected password that cannot be made anew.
 */
#include "app/XMLConfig.h"

#include <optional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtDebug>

#include "app/PasswordProtector.h"

namespace {

const char *const kConfigFileName = "TZ83Dispatcher.xml";
// The floor that parseConnection() puts under SIPClientReregistration, in the same unit as that
// setting.
const int kMinimumReregistration = 120;

QString locateConfigFile()
{
    // Only the user's own writable directory: a system-wide one (/etc/xdg) is never used.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
    // The directory is not created here, so one that does not exist yet leads to the fallback
    // below.
    if (!dir.isEmpty() && QFileInfo(dir).isDir())
        return dir + QLatin1Char('/') + QLatin1String(kConfigFileName);
    // A bare name is relative, so the file is then looked for and written in the working
    // directory.
    return QLatin1String(kConfigFileName);
}

// Walks the element the reader stands on and calls onStartTag for every start tag inside
// it, at any depth. onStartTag returns true when it has read its element to the end tag.
// Returns on the element's end tag, at the end of the document or at the first error.
template <typename OnStartTag>
void walkElement(QXmlStreamReader &xml, OnStartTag onStartTag)
{
    // Counts the open elements, beginning with the one the reader stands on. A child left unread
    // takes it 1, 2 and back to 1 at the child's end tag. A child read by onStartTag takes it 2
    // and back to 1 at once, since its end tag is already behind. Returning true without reading
    // the element would end the walk one end tag too early.
    int depth = 1;
    while (depth > 0) {
        xml.readNext();
        // An error stops the walk without a result of its own; load() finds it later through
        // xml.hasError().
        if (xml.atEnd() || xml.hasError())
            return;
        if (xml.isStartElement()) {
            ++depth;
            if (onStartTag(xml.name()))
                --depth;
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
}

// The element's text; nothing when the document breaks off or errs inside the element, so
// a half-read value never replaces a setting.
std::optional<QString> readText(QXmlStreamReader &xml)
{
    // SkipChildElements leaves out unexpected child tags with their text instead of raising an
    // error. The reader then stands on this element's end tag, which is what lets a callback
    // return true to walkElement().
    const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
    if (xml.hasError())
        return std::nullopt;
    return text;
}

// An empty element counts as not given: the member keeps its value, so a text setting saved as
// empty does not come back as empty when its default is not.
void readTextKey(QXmlStreamReader &xml, QString &member)
{
    const std::optional<QString> text = readText(xml);
    if (text && !text->isEmpty())
        member = *text;
}

// The match is exact: "True", "1" and a missing attribute all count as no.
bool isYes(const QStringRef &text)
{
    return text == QLatin1String("true");
}

// Any text but "true" switches the setting off, an empty element included; only text that could
// not be read leaves it as it was.
void readYesNoKey(QXmlStreamReader &xml, bool &member)
{
    if (const std::optional<QString> text = readText(xml))
        member = *text == QLatin1String("true");
}

// A value that does not fit an int counts as no number too: "3000000000" gives notANumber, as does
// the empty text of a missing attribute.
int toNumber(const QString &text, int notANumber)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : notANumber;
}

void readNumberKey(QXmlStreamReader &xml, int &member, int notANumber)
{
    if (const std::optional<QString> text = readText(xml))
        member = toNumber(*text, notANumber);
}

// A number outside `range` is clamped; text that is no number gives `notANumber`.
void readNumberKey(QXmlStreamReader &xml, int &member, int notANumber, const XMLConfig::NumberRange &range)
{
    if (const std::optional<QString> text = readText(xml)) {
        bool ok = false;
        // Read as 64 bits so that a number too big for an int still reaches the clamp:
        // "5000000000" ends at the upper limit of the range instead of turning into notANumber.
        const qlonglong value = text->toLongLong(&ok, 10);
        member = ok ? range.clamp(value) : notANumber;
    }
}

// Unlike readNumberKey(), text that is no number leaves the present value in place.
void readNumberKeyIfNumber(QXmlStreamReader &xml, int &member)
{
    if (const std::optional<QString> text = readText(xml))
        member = toNumber(*text, member);
}

int attributeNumber(const QXmlStreamAttributes &attributes, const char *name, int notANumber)
{
    return toNumber(attributes.value(QLatin1String(name)).toString(), notANumber);
}

// Indexed by the switch mode, so the words must stand in the order of the values from Manual to
// Forced. They are also the words found in saved files, so changing one makes parseConference()
// ignore the old spelling.
const char *const kSwitchModeWords[] = {"manual", "auto", "permanent", "forced"};

QString switchModeWord(int mode)
{
    if (mode >= XMLConfig::Manual && mode <= XMLConfig::Forced)
        return QLatin1String(kSwitchModeWords[mode]);
    // A mode outside the table is written as "forced" rather than read past its end.
    return QLatin1String(kSwitchModeWords[XMLConfig::Forced]);
}

void writeYesNo(QXmlStreamWriter &xml, const char *name, bool value)
{
    xml.writeTextElement(QLatin1String(name), value ? QStringLiteral("true") : QStringLiteral("false"));
}

void writeNumber(QXmlStreamWriter &xml, const char *name, int value)
{
    xml.writeTextElement(QLatin1String(name), QString::number(value));
}

void writeText(QXmlStreamWriter &xml, const char *name, const QString &value)
{
    xml.writeTextElement(QLatin1String(name), value);
}

// The attribute names repeat the element's name: InputSoundDevice carries InputSoundDeviceName and
// InputSoundDeviceVolume. readSoundDevice() builds them the same way, so both must change
// together.
void writeSoundDevice(QXmlStreamWriter &xml, const char *element, const QString &name, int volume)
{
    const QString elementName = QLatin1String(element);
    // The attributes have to follow at once, because the writer adds them to the element opened
    // last.
    xml.writeEmptyElement(elementName);
    if (!name.isEmpty())
        xml.writeAttribute(elementName + QLatin1String("Name"), name);
    // A volume outside 0 to 100 is left out, and readSoundDevice() then keeps the volume it finds
    // in the member.
    if (volume >= 0 && volume <= 100)
        xml.writeAttribute(elementName + QLatin1String("Volume"), QString::number(volume));
}

void readSoundDevice(const QXmlStreamAttributes &attributes, const QString &element, QString &name, int &volume)
{
    // A missing name is read as empty, which matches writeSoundDevice() leaving out an empty one;
    // a missing volume, by contrast, keeps the present value.
    name = attributes.value(element + QLatin1String("Name")).toString();
    volume = toNumber(attributes.value(element + QLatin1String("Volume")).toString(), volume);
}

} // namespace

XMLConfig::XMLConfig()
    : XMLConfig(PasswordProtector::platformDefault())
{
}

// The file is not read here: until load() is called the object holds the defaults. The protector
// may be null; then Password values are taken as they stand and none is written back.
XMLConfig::XMLConfig(std::shared_ptr<const PasswordProtector> protector)
    : passwordProtector(std::move(protector))
{
    setDefaults();
    fileName = locateConfigFile();
}

XMLConfig::~XMLConfig() = default;

// Resets the settings, the session and the remembered forms of passwords, but not fileName,
// readError or saveError, so a damaged file is still copied aside if defaults are saved over it.
// load() does not call this, so a key absent from the file keeps whatever value the member has by
// then.
void XMLConfig::setDefaults()
{
    LoginDialog = LoginDialogRecord();
    MainWindow = MainWindowRecord();
    Users.clear();
    unreadablePasswords.clear();
    storedPasswords.clear();
    clearSession();
    WarningForUser.clear();
    PstnDialHistory.clear();

    TelephoneGateway = QStringLiteral("pstn");
    AlarmDelay = 30;
    CallTimeout = 120;
    DisplayDisconnected = 5;
    DisplayFailedCalls = 5;
    SIPClientReregistration = 3600;
    // 0 stands for no port set: writeConnection() leaves out MediaPort and SIPPort when they are
    // 0.
    MediaPort = 0;
    ExternalUA = false;
    BindAddressAuto = true;
    BindAddress.clear();
    SIPPort = 0;
    SIPTransport = UDP;
    SRTPMode = Disabled;
    CAFile.clear();
    certFile.clear();
    keyFile.clear();
    PrimaryConferenceDisplayName.clear();
    NewConferencePrefix = QStringLiteral("конференция-");
    UserFileTemplate = QStringLiteral("/etc/freeswitch/directory/default/%1.xml");
    PrimaryConferenceId = QStringLiteral("0");
    SwitchToConference = Auto;
    ShowLog = true;
    ShowCursor = true;
    ShowNumRegistered = true;
    AlarmSound = true;
    InputSoundDeviceName.clear();
    InputSoundDeviceVolume = 100;
    OutputSoundDeviceName.clear();
    OutputSoundDeviceVolume = 100;
    SystemSoundDeviceName.clear();
    SystemSoundDeviceVolume = 100;
    PhoneBookPath = QStringLiteral("phonebook.txt");
    PhoneBookFontSize = 14;

    loaded = false;
}

// None of these values is read by load() or written by save(); they live only in memory.
void XMLConfig::clearSession()
{
    sessionURI.clear();
    sessionUser.clear();
    sessionHost.clear();
    sessionPassword.clear();
    eslPassword.clear();
}

// Returns true only for a file read to its end without an error. A missing or empty file gives
// false with readError empty, which tells it apart from one that is there but cannot be read.
bool XMLConfig::load()
{
    qDebug("Loading config from %s", fileName.toUtf8().constData());
    readError.clear();

    QFile file(fileName);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Setting readError here also binds save(): it has to copy this file aside before it may
        // replace it.
        readError = file.errorString();
        qCritical("XMLConfig::load(): %s cannot be read: %s", fileName.toUtf8().constData(),
                  readError.toUtf8().constData());
        return false;
    }

    QXmlStreamReader xml(&file);
    // Passes over the XML declaration and anything else before the root element. The root's name
    // is not checked.
    while (!xml.atEnd() && !xml.isStartElement())
        xml.readNext();
    if (xml.isStartElement()) {
        readDocument(xml);
        // Set even when the document broke off later, so loaded means that some settings may have
        // come from the file, while the return value also asks for the absence of an error.
        loaded = true;
    }
    // An empty file holds nothing to lose; anything else that breaks off does.
    if (xml.hasError() && file.size() > 0) {
        // What was read before the error stays; the rest keeps its defaults. The file is
        // copied aside before it is written again, so nothing of it is lost.
        readError = QStringLiteral("строка %1, столбец %2: %3")
                        .arg(xml.lineNumber())
                        .arg(xml.columnNumber())
                        .arg(xml.errorString());
        qCritical("XMLConfig::load(): %s cannot be read whole: line %lld, column %lld: %s",
                  fileName.toUtf8().constData(), xml.lineNumber(), xml.columnNumber(),
                  xml.errorString().toUtf8().constData());
    }
    return loaded && readError.isEmpty();
}

// Looks at start tags at any depth, so a section is found inside an unknown element too. A parse
// method returns on its section's end tag and the loop goes on from there. When a section occurs
// twice, the values read later win.
void XMLConfig::readDocument(QXmlStreamReader &xml)
{
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QStringRef name = xml.name();
        if (name == QLatin1String("LastStart"))
            parseLastStart(xml);
        else if (name == QLatin1String("Environment"))
            parseEnvironment(xml);
        else if (name == QLatin1String("Connection"))
            parseConnection(xml);
        else if (name == QLatin1String("Conference"))
            parseConference(xml);
        else if (name == QLatin1String("Mixer"))
            parseMixer(xml);
        else if (name == QLatin1String("Users"))
            parseUsers(xml);
        else if (name == QLatin1String("PstnDialHistory"))
            parsePstnDialHistory(xml);
    }
}

// These elements carry only attributes, so nothing is read from them and the callback returns
// false, leaving their end tags to walkElement().
void XMLConfig::parseLastStart(QXmlStreamReader &xml)
{
    walkElement(xml, [&](const QStringRef &name) {
        const QXmlStreamAttributes attributes = xml.attributes();
        if (name == QLatin1String("LoginDialog")) {
            LoginDialog.MonitorID = attributeNumber(attributes, "MonitorID", -1);
            LoginDialog.xPos = attributeNumber(attributes, "xPos", 0);
            LoginDialog.yPos = attributeNumber(attributes, "yPos", 0);
        } else if (name == QLatin1String("MainWindow")) {
            MainWindow.WindowState = attributeNumber(attributes, "WindowState", -1);
            MainWindow.xPos = attributeNumber(attributes, "xPos", 0);
            MainWindow.yPos = attributeNumber(attributes, "yPos", 0);
            // A missing width or height becomes 0, the stored size that stands for the window's
            // own size.
            MainWindow.WWindow = attributeNumber(attributes, "WWindow", 0);
            MainWindow.HWindow = attributeNumber(attributes, "HWindow", 0);
        }
        return false;
    });
}

void XMLConfig::parseEnvironment(QXmlStreamReader &xml)
{
    walkElement(xml, [&](const QStringRef &name) {
        if (name == QLatin1String("ShowLog"))
            readYesNoKey(xml, ShowLog);
        else if (name == QLatin1String("ShowCursor"))
            readYesNoKey(xml, ShowCursor);
        else if (name == QLatin1String("ShowNumRegistered"))
            readYesNoKey(xml, ShowNumRegistered);
        else if (name == QLatin1String("PhoneBookPath"))
            readTextKey(xml, PhoneBookPath);
        else if (name == QLatin1String("PhoneBookFontSize"))
            readNumberKeyIfNumber(xml, PhoneBookFontSize);
        else
            return false;
        // Reached only after one of the branches has read its element to the end tag; an unknown
        // element returns false above, and its children are then offered to the callback in turn.
        return true;
    });
}

void XMLConfig::parseConnection(QXmlStreamReader &xml)
{
    walkElement(xml, [&](const QStringRef &name) {
        if (name == QLatin1String("BindAddress")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            // An element without the Auto attribute counts as a fixed address. With Auto="true"
            // the Address attribute is not looked at and BindAddress keeps its value.
            BindAddressAuto = isYes(attributes.value(QLatin1String("Auto")));
            if (!BindAddressAuto)
                BindAddress = attributes.value(QLatin1String("Address")).toString();
            // Only attributes were read here, so the end tag is still ahead.
            return false;
        }
        if (name == QLatin1String("TelephoneGateway"))
            readTextKey(xml, TelephoneGateway);
        else if (name == QLatin1String("AlarmDelay"))
            readNumberKey(xml, AlarmDelay, 0, SecondsRange);
        else if (name == QLatin1String("CallTimeout"))
            readNumberKey(xml, CallTimeout, 0, SecondsRange);
        else if (name == QLatin1String("SIPClientReregistration")) {
            readNumberKey(xml, SIPClientReregistration, 0, SecondsRange);
            // The floor comes after the clamp and covers text that is no number as well: "abc"
            // first gives 0 and then 120.
            SIPClientReregistration = qMax(SIPClientReregistration, kMinimumReregistration);
        } else if (name == QLatin1String("ExternalUA"))
            readYesNoKey(xml, ExternalUA);
        else if (name == QLatin1String("MediaPort"))
            readNumberKey(xml, MediaPort, 0, MediaPortRange);
        else if (name == QLatin1String("SIPPort"))
            readNumberKey(xml, SIPPort, 0);
        else if (name == QLatin1String("SIPTransport"))
            readNumberKey(xml, SIPTransport, 0);
        else if (name == QLatin1String("SRTPMode"))
            readNumberKey(xml, SRTPMode, 0);
        else if (name == QLatin1String("CAFile"))
            readTextKey(xml, CAFile);
        else if (name == QLatin1String("certFile"))
            readTextKey(xml, certFile);
        else if (name == QLatin1String("keyFile"))
            readTextKey(xml, keyFile);
        else
            return false;
        return true;
    });
}

void XMLConfig::parseConference(QXmlStreamReader &xml)
{
    walkElement(xml, [&](const QStringRef &name) {
        if (name == QLatin1String("SwitchToConference")) {
            // Text that could not be read becomes an empty word, which matches no mode, so the
            // setting stays as it was; an unknown word has the same effect.
            const QString word = readText(xml).value_or(QString());
            for (int mode = Manual; mode <= Forced; ++mode) {
                if (word == QLatin1String(kSwitchModeWords[mode]))
                    SwitchToConference = mode;
            }
        } else if (name == QLatin1String("PrimaryConferenceDisplayName"))
            readTextKey(xml, PrimaryConferenceDisplayName);
        else if (name == QLatin1String("NewConferencePrefix"))
            readTextKey(xml, NewConferencePrefix);
        else if (name == QLatin1String("DisplayDisconnected"))
            readNumberKey(xml, DisplayDisconnected, 0, SecondsRange);
        else if (name == QLatin1String("DisplayFailedCalls"))
            readNumberKey(xml, DisplayFailedCalls, 0, SecondsRange);
        else if (name == QLatin1String("PrimaryConferenceId"))
            readTextKey(xml, PrimaryConferenceId);
        else
            return false;
        return true;
    });
}

void XMLConfig::parseMixer(QXmlStreamReader &xml)
{
    walkElement(xml, [&](const QStringRef &name) {
        // Handled apart because its value is the element's text, which has to be read through to
        // the end tag, while the devices below hold theirs in attributes.
        if (name == QLatin1String("AlarmSound")) {
            readYesNoKey(xml, AlarmSound);
            return true;
        }
        // The element's own name is passed on as the prefix of its attribute names.
        const QXmlStreamAttributes attributes = xml.attributes();
        if (name == QLatin1String("InputSoundDevice"))
            readSoundDevice(attributes, name.toString(), InputSoundDeviceName, InputSoundDeviceVolume);
        else if (name == QLatin1String("OutputSoundDevice"))
            readSoundDevice(attributes, name.toString(), OutputSoundDeviceName, OutputSoundDeviceVolume);
        else if (name == QLatin1String("SystemSoundDevice"))
            readSoundDevice(attributes, name.toString(), SystemSoundDeviceName, SystemSoundDeviceVolume);
        return false;
    });
}

void XMLConfig::parseUsers(QXmlStreamReader &xml)
{
    // The three go together: the two password tables are keyed by the sip-uri of the entries in
    // Users. A file without a Users section leaves them all untouched.
    Users.clear();
    unreadablePasswords.clear();
    storedPasswords.clear();
    walkElement(xml, [&](const QStringRef &name) {
        if (name == QLatin1String("User")) {
            parseUser(xml);
            return false;
        }
        if (name == QLatin1String("WarningForUser")) {
            const QString user = readText(xml).value_or(QString());
            if (!user.isEmpty())
                WarningForUser.append(user);
        } else if (name == QLatin1String("UserFileTemplate"))
            readTextKey(xml, UserFileTemplate);
        else
            return false;
        return true;
    });
}

// Turns one User element into an entry. The password ends in one of three ways: opened by the
// protector, kept aside in its stored form because it cannot be opened, or taken as clear text. In
// the last case the next save() writes it protected.
void XMLConfig::parseUser(QXmlStreamReader &xml)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    UserEntry entry;
    entry.sipUri = attributes.value(QLatin1String("sip-uri")).toString().trimmed();
    // An entry without an address is dropped and so is missing from the file after the next save.
    if (entry.sipUri.isEmpty())
        return;
    entry.autoStart = isYes(attributes.value(QLatin1String("AutoStart")));
    // Without automatic login the Password attribute is not even looked at, and writeUsers() will
    // not write one.
    if (entry.autoStart) {
        const QString stored = attributes.value(QLatin1String("Password")).toString().trimmed();
        // Stays without a value when there is nothing stored, no protector, or a refusal by the
        // protector. An opened but empty password is a value too, which is why the test below is
        // on the optional and not on its content.
        std::optional<QByteArray> plain;
        if (!stored.isEmpty() && passwordProtector)
            plain = passwordProtector->unprotect(stored.toUtf8());
        // Kept even when the password opens, so that writeUsers() can write the same form again if
        // protecting the password fails later.
        if (passwordProtector && passwordProtector->isProtectedForm(stored.toUtf8()))
            storedPasswords.insert(entry.sipUri, stored);
        if (plain) {
            entry.password = QString::fromUtf8(*plain);
        } else if (passwordProtector && passwordProtector->isProtectedForm(stored.toUtf8())) {
            // Never sent to the server as if it were the password itself.
            unreadablePasswords.insert(entry.sipUri, stored);
            // entry.password stays empty here, and writeUsers() relies on that to tell an
            // untouched entry from one given a new password.
            qCritical("XMLConfig::load(): the remembered password of \"%s\" cannot be opened",
                      entry.sipUri.toUtf8().constData());
        } else {
            // Any other value is a clear-text password of an earlier version.
            entry.password = stored;
        }
    }
    Users.append(entry);
}

void XMLConfig::parsePstnDialHistory(QXmlStreamReader &xml)
{
    // The file's list replaces the one in memory, so loading again does not double the numbers.
    PstnDialHistory.clear();
    walkElement(xml, [&](const QStringRef &name) {
        if (name != QLatin1String("number"))
            return false;
        const QString number = readText(xml).value_or(QString());
        if (!number.isEmpty())
            PstnDialHistory.append(number);
        return true;
    });
}

// The file that could not be read whole is copied beside it, under a name of its own.
bool XMLConfig::keepCopyOfUnreadableFile()
{
    // True means that save() may go on: there was no read error, or the damaged file is gone and
    // there is nothing to keep.
    if (readError.isEmpty() || !QFile::exists(fileName))
        return true;
    const QString copy = fileName + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // QFile::copy() never overwrites, so a copy of the same name, made within the same second,
    // also fails and stops the save.
    if (!QFile::copy(fileName, copy)) {
        qCritical("XMLConfig::save(): %s cannot be copied aside to %s; it is not overwritten",
                  fileName.toUtf8().constData(), copy.toUtf8().constData());
        return false;
    }
    // The copy may hold passwords, so it gets the same owner-only access as the settings file.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qWarning("XMLConfig::save(): the unreadable %s is kept as %s", fileName.toUtf8().constData(),
             copy.toUtf8().constData());
    backupFileName = copy;
    // The damaged content is kept now, so later saves replace the file without another copy.
    readError.clear();
    return true;
}

// Empty both when the protector knows of no problem and when there is no protector.
QString XMLConfig::passwordProtectionProblem() const
{
    return passwordProtector ? passwordProtector->problem() : QString();
}

// Returns true only when the new file has taken the place of the old one. Each failure returns
// through setSaveError() and leaves the settings file and storedPasswords as they were, so a later
// call can simply try again.
bool XMLConfig::save()
{
    if (!keepCopyOfUnreadableFile()) {
        setSaveError(QStringLiteral("не удалось сохранить копию нечитаемого файла"));
        return false;
    }
    // The whole document is built in memory before the file is opened, so its size is known and a
    // short write can be detected.
    QByteArray document;
    QXmlStreamWriter xml(&document);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("root"));
    writeLastStart(xml);
    writeEnvironment(xml);
    writeConnection(xml);
    writeConference(xml);
    writeMixer(xml);
    // Filled by writeUsers() and used only after the commit, because until then nothing has really
    // been stored.
    QHash<QString, QString> writtenPasswords;
    QStringList notStored;
    QStringList autologinOff;
    writeUsers(xml, writtenPasswords, notStored, autologinOff);
    writePstnDialHistory(xml);
    xml.writeEndDocument();
#ifdef Q_OS_WIN
    // The file is opened without Text mode, so its line ends are made here; load() opens it with
    // Text, which turns them back.
    document.replace("\n", "\r\n");
#endif

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qCritical("XMLConfig::save(): %s cannot be written: %s", fileName.toUtf8().constData(),
                  file.errorString().toUtf8().constData());
        setSaveError(file.errorString());
        return false;
    }
    // It holds protected passwords: only the owner may read it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The old file is replaced only by a new one written whole: a short write or a failed
    // flush (a full disk) discards the new one. commit() alone misses a failed final flush.
    const bool written = file.write(document) == document.size() && file.flush()
        && file.error() == QFileDevice::NoError;
    if (!written) {
        // Taken before cancelWriting(), which puts an error text of its own in place of the real
        // one.
        const QString reason = file.errorString();
        file.cancelWriting();
        qCritical("XMLConfig::save(): %s cannot be written: %s; the old file is kept", fileName.toUtf8().constData(),
                  reason.toUtf8().constData());
        setSaveError(reason);
        return false;
    }
    if (!file.commit()) {
        qCritical("XMLConfig::save(): %s cannot be written: %s", fileName.toUtf8().constData(),
                  file.errorString().toUtf8().constData());
        setSaveError(file.errorString());
        return false;
    }
    // Only now does the table match the file again; updating it before the commit would lose forms
    // that the old file still holds. Entries no longer written drop out of it here.
    storedPasswords = writtenPasswords;
    setSaveError(QString());
    tellPasswordNotStored(notStored, autologinOff);
    return true;
}

// autologinOff: the entries among sipUris saved without automatic login (they held no stored
// password to keep); the others keep the stored form they had.
void XMLConfig::tellPasswordNotStored(const QStringList &sipUris, const QStringList &autologinOff)
{
    // An empty list returns before the flag is set, so saves without trouble do not use up the one
    // message.
    if (sipUris.isEmpty() || passwordNotStoredTold)
        return;
    // The message is given once in the life of this object. The flag is set whether or not a
    // callback is there to take the message, so passwordNotStored has to be set before the first
    // save.
    passwordNotStoredTold = true;
    const QString why = passwordProtectionProblem();
    // With two failed entries A and B, of which only B held no stored form, sipUris is A, B and
    // autologinOff is B. That leaves A in kept, and the message names both outcomes.
    QStringList kept = sipUris;
    for (const QString &uri : autologinOff)
        kept.removeAll(uri);
    const QString off = QStringLiteral("Автоматический вход выключен, пока пароль не удастся сохранить.");
    const QString unchanged = QStringLiteral("Запись входа в настройках оставлена прежней.");
    // Both lists go into a single arg() call, so a "%2" that happens to stand in a sip-uri is not
    // taken for a place to fill.
    QString outcome;
    if (kept.isEmpty())
        outcome = off;
    else if (autologinOff.isEmpty())
        outcome = unchanged;
    else
        outcome = QStringLiteral("Автоматический вход %1 выключен, пока пароль не удастся сохранить; запись входа %2 "
                                 "в настройках оставлена прежней.")
                      .arg(autologinOff.join(QStringLiteral(", ")), kept.join(QStringLiteral(", ")));
    const QString text = QStringLiteral("Пароль для автоматического входа пользователя ")
        + sipUris.join(QStringLiteral(", ")) + QStringLiteral(" не сохранён: его нечем зашифровать (")
        + (why.isEmpty() ? QStringLiteral("не удалось создать файл ключа") : why) + QStringLiteral("). ") + outcome;
    if (passwordNotStored)
        passwordNotStored(text);
}

// An empty reason means that the save succeeded. The callback hears only of a change between
// failing and working: two failures with different reasons call it once, though saveError holds
// the newer text, and the next success calls it with an empty text.
void XMLConfig::setSaveError(const QString &reason)
{
    const QString error = reason.isEmpty()
        ? QString()
        : QStringLiteral("Не удалось сохранить настройки в файл %1 (%2); файл оставлен прежним")
              .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()), reason);
    // Has to be worked out before saveError is replaced on the next line.
    const bool changed = error.isEmpty() != saveError.isEmpty();
    saveError = error;
    if (changed && saveErrorChanged)
        saveErrorChanged(saveError);
}

// Each writeEmptyElement() has to be followed at once by its own attributes, as the next element
// closes it. The names must match those in parseLastStart().
void XMLConfig::writeLastStart(QXmlStreamWriter &xml) const
{
    xml.writeStartElement(QStringLiteral("LastStart"));
    xml.writeEmptyElement(QStringLiteral("LoginDialog"));
    xml.writeAttribute(QStringLiteral("MonitorID"), QString::number(LoginDialog.MonitorID));
    xml.writeAttribute(QStringLiteral("xPos"), QString::number(LoginDialog.xPos));
    xml.writeAttribute(QStringLiteral("yPos"), QString::number(LoginDialog.yPos));
    xml.writeEmptyElement(QStringLiteral("MainWindow"));
    xml.writeAttribute(QStringLiteral("WindowState"), QString::number(MainWindow.WindowState));
    xml.writeAttribute(QStringLiteral("xPos"), QString::number(MainWindow.xPos));
    xml.writeAttribute(QStringLiteral("yPos"), QString::number(MainWindow.yPos));
    xml.writeAttribute(QStringLiteral("WWindow"), QString::number(MainWindow.WWindow));
    xml.writeAttribute(QStringLiteral("HWindow"), QString::number(MainWindow.HWindow));
    xml.writeEndElement();
}

void XMLConfig::writeEnvironment(QXmlStreamWriter &xml) const
{
    xml.writeStartElement(QStringLiteral("Environment"));
    writeYesNo(xml, "ShowLog", ShowLog);
    writeYesNo(xml, "ShowCursor", ShowCursor);
    writeYesNo(xml, "ShowNumRegistered", ShowNumRegistered);
    writeText(xml, "PhoneBookPath", PhoneBookPath);
    writeNumber(xml, "PhoneBookFontSize", PhoneBookFontSize);
    xml.writeEndElement();
}

void XMLConfig::writeConnection(QXmlStreamWriter &xml) const
{
    xml.writeStartElement(QStringLiteral("Connection"));
    writeText(xml, "TelephoneGateway", TelephoneGateway);
    writeNumber(xml, "AlarmDelay", AlarmDelay);
    writeNumber(xml, "CallTimeout", CallTimeout);
    writeNumber(xml, "SIPClientReregistration", SIPClientReregistration);
    writeYesNo(xml, "ExternalUA", ExternalUA);
    xml.writeEmptyElement(QStringLiteral("BindAddress"));
    xml.writeAttribute(QStringLiteral("Auto"), BindAddressAuto ? QStringLiteral("true") : QStringLiteral("false"));
    // The address is left out in automatic mode, where parseConnection() would not read it, so a
    // fixed address does not outlive a save with Auto on.
    if (!BindAddressAuto)
        xml.writeAttribute(QStringLiteral("Address"), BindAddress);
    // Leaving out an unset port means that reading the file into a fresh object keeps the default
    // 0.
    if (MediaPort != 0)
        writeNumber(xml, "MediaPort", MediaPort);
    if (SIPPort != 0)
        writeNumber(xml, "SIPPort", SIPPort);
    writeNumber(xml, "SIPTransport", SIPTransport);
    writeNumber(xml, "SRTPMode", SRTPMode);
    // Unset file paths are left out; readTextKey() would ignore empty elements in any case.
    if (!CAFile.isEmpty())
        writeText(xml, "CAFile", CAFile);
    if (!certFile.isEmpty())
        writeText(xml, "certFile", certFile);
    if (!keyFile.isEmpty())
        writeText(xml, "keyFile", keyFile);
    xml.writeEndElement();
}

void XMLConfig::writeConference(QXmlStreamWriter &xml) const
{
    xml.writeStartElement(QStringLiteral("Conference"));
    // Stored as a word and not as a number, so the file does not depend on the numeric values of
    // the modes.
    writeText(xml, "SwitchToConference", switchModeWord(SwitchToConference));
    writeText(xml, "PrimaryConferenceDisplayName", PrimaryConferenceDisplayName);
    writeText(xml, "NewConferencePrefix", NewConferencePrefix);
    writeNumber(xml, "DisplayDisconnected", DisplayDisconnected);
    writeNumber(xml, "DisplayFailedCalls", DisplayFailedCalls);
    // An empty id is written as "0", the default, since an empty element would be ignored when
    // read.
    writeText(xml, "PrimaryConferenceId", PrimaryConferenceId.isEmpty() ? QStringLiteral("0") : PrimaryConferenceId);
    xml.writeEndElement();
}

void XMLConfig::writeMixer(QXmlStreamWriter &xml) const
{
    xml.writeStartElement(QStringLiteral("Mixer"));
    writeSoundDevice(xml, "InputSoundDevice", InputSoundDeviceName, InputSoundDeviceVolume);
    writeSoundDevice(xml, "OutputSoundDevice", OutputSoundDeviceName, OutputSoundDeviceVolume);
    writeSoundDevice(xml, "SystemSoundDevice", SystemSoundDeviceName, SystemSoundDeviceVolume);
    writeYesNo(xml, "AlarmSound", AlarmSound);
    xml.writeEndElement();
}

// Writes the entries and reports through its three outputs: written gets the stored form of each
// password that went into the document, notStored the entries whose protection failed, and
// autologinOff those among them left with nothing to write. It changes no member, so autoStart
// stays set in memory and the next save tries again.
void XMLConfig::writeUsers(QXmlStreamWriter &xml, QHash<QString, QString> &written, QStringList &notStored,
                           QStringList &autologinOff) const
{
    xml.writeStartElement(QStringLiteral("Users"));
    for (const UserEntry &entry : Users) {
        QByteArray protectedPassword;
        // The file held a protected form for this entry that the protector could not open at load.
        const bool unreadable = entry.autoStart && unreadablePasswords.contains(entry.sipUri);
        bool protectionFailed = false;
        // An unreadable entry whose password is still empty is not protected anew: that would
        // replace the stored form with a protected empty text. Once a new password has been
        // entered, it is protected like any other.
        if (entry.autoStart && passwordProtector && !(unreadable && entry.password.isEmpty())) {
            protectedPassword = passwordProtector->protect(entry.password.toUtf8());
            // An empty result is how protect() reports failure, even for an empty password.
            protectionFailed = protectedPassword.isEmpty();
        }
        // Never fall back to clear text: the entry keeps what the file held for it (a stored
        // form this user cannot open now may open again once its key is usable), or goes
        // without automatic login when it held nothing.
        if (protectedPassword.isEmpty() && unreadable)
            protectedPassword = unreadablePasswords.value(entry.sipUri).toLatin1();
        // For a password that did open at load, or was stored by an earlier save, the previous
        // form is written again. A clear-text value from the file is not in this table, so such an
        // entry ends up in autologinOff.
        if (protectedPassword.isEmpty() && protectionFailed)
            protectedPassword = storedPasswords.value(entry.sipUri).toLatin1();
        if (protectionFailed) {
            notStored << entry.sipUri;
            if (protectedPassword.isEmpty())
                autologinOff << entry.sipUri;
        }
        // Without a protector protectionFailed stays false and the entry is not in notStored, so
        // this log line is what tells of it.
        if (entry.autoStart && (protectionFailed || protectedPassword.isEmpty()))
            qWarning("XMLConfig::save(): the password of \"%s\" cannot be protected and is not stored",
                     entry.sipUri.toUtf8().constData());
        xml.writeEmptyElement(QStringLiteral("User"));
        xml.writeAttribute(QStringLiteral("sip-uri"), entry.sipUri);
        // Both attributes are written together or not at all: AutoStart without a Password would
        // be read back as automatic login with an empty password.
        if (!protectedPassword.isEmpty()) {
            xml.writeAttribute(QStringLiteral("AutoStart"), QStringLiteral("true"));
            // Latin-1 here and UTF-8 in parseUser() give the same bytes only for ASCII, so a
            // protector has to produce plain ASCII text.
            xml.writeAttribute(QStringLiteral("Password"), QString::fromLatin1(protectedPassword));
            written.insert(entry.sipUri, QString::fromLatin1(protectedPassword));
        }
    }
    // These elements stand beside the User elements in the same section, where parseUsers() tells
    // them apart by name.
    for (const QString &user : WarningForUser)
        writeText(xml, "WarningForUser", user);
    writeText(xml, "UserFileTemplate", UserFileTemplate);
    xml.writeEndElement();
}

void XMLConfig::writePstnDialHistory(QXmlStreamWriter &xml) const
{
    xml.writeStartElement(QStringLiteral("PstnDialHistory"));
    // Written in list order, and parsePstnDialHistory() appends in file order, so the sequence
    // survives a save and a load.
    for (const QString &number : PstnDialHistory)
        writeText(xml, "number", number);
    xml.writeEndElement();
}
