#pragma once

#include <functional>
#include <memory>

#include <QHash>
#include <QtGlobal>
#include <QList>
#include <QString>
#include <QStringList>

class PasswordProtector;
class QXmlStreamReader;
class QXmlStreamWriter;

// The console's settings, read from and written to "TZ83Dispatcher.xml". Every part of the
// program reads and writes the public members of g_config directly; save() rewrites the file.
class XMLConfig
{
public:
    enum SwitchToConferenceMode { Manual = 0, Auto = 1, Permanent = 2, Forced = 3 };
    enum SIPTransportType { UDP = 0, TCP = 1, TLS = 2 };
    enum SRTPModeType { Disabled = 0, Optional = 1, Mandatory = 2 };

    // The values a number setting takes; one outside is clamped to the nearer end, never wrapped.
    struct NumberRange
    {
        int minimum;
        int maximum;
        int clamp(qint64 value) const { return static_cast<int>(qBound<qint64>(minimum, value, maximum)); }
    };
    // The SIP port keeps what the dispatcher may type (the agent falls back to 5060 above 65534).
    static constexpr NumberRange SIPPortRange{0, 99999};
    static constexpr NumberRange MediaPortRange{0, 65535};
    // Registration period, call timeout, alarm delay and the display times: up to a day.
    static constexpr NumberRange SecondsRange{0, 86400};

    struct LoginDialogRecord
    {
        int MonitorID = -1;
        int xPos = 0;
        int yPos = 0;
    };

    struct MainWindowRecord
    {
        int xPos = 0;
        int yPos = 0;
        int WWindow = 0;
        int HWindow = 0;
        int WindowState = -1;
    };

    struct UserEntry
    {
        QString sipUri;
        bool autoStart = false;
        // Clear text in memory; the file holds it only in protected form.
        QString password;
    };

    XMLConfig();
    // Reads and writes remembered passwords through the given protection instead of the
    // platform's per-user one.
    explicit XMLConfig(std::shared_ptr<const PasswordProtector> protector);
    virtual ~XMLConfig();

    XMLConfig(const XMLConfig &) = delete;
    XMLConfig &operator=(const XMLConfig &) = delete;

    bool load();
    // False when the file could not be written whole; the old file then stays as it was.
    bool save();
    void clearSession();
    // Why remembered passwords can be neither opened nor protected now; empty when they can.
    QString passwordProtectionProblem() const;

    // LastStart
    LoginDialogRecord LoginDialog;
    MainWindowRecord MainWindow;

    // Users: remembered logins, most recent first.
    QList<UserEntry> Users;

    // The current login; never stored.
    QString sessionURI;
    QString sessionUser;
    QString sessionHost;
    QString sessionPassword;
    QString eslPassword;

    QStringList WarningForUser;
    QStringList PstnDialHistory;

    // Connection
    QString TelephoneGateway;
    int AlarmDelay;
    int CallTimeout;
    // Conference
    int DisplayDisconnected;
    int DisplayFailedCalls;
    // Connection
    int SIPClientReregistration;
    int MediaPort;
    bool ExternalUA;
    bool BindAddressAuto;
    QString BindAddress;
    int SIPPort;
    int SIPTransport;
    int SRTPMode;
    QString CAFile;
    QString certFile;
    QString keyFile;
    // Conference
    QString PrimaryConferenceDisplayName;
    QString NewConferencePrefix;
    // Users
    QString UserFileTemplate;
    // Conference
    QString PrimaryConferenceId;
    int SwitchToConference;
    // Environment
    bool ShowLog;
    bool ShowCursor;
    bool ShowNumRegistered;
    // Mixer
    bool AlarmSound;
    QString InputSoundDeviceName;
    int InputSoundDeviceVolume;
    QString OutputSoundDeviceName;
    int OutputSoundDeviceVolume;
    QString SystemSoundDeviceName;
    int SystemSoundDeviceVolume;
    // Environment
    QString PhoneBookPath;
    int PhoneBookFontSize;

    bool loaded;
    QString fileName;
    // Why the file could not be read whole (with line and column); empty when it could.
    // While set, the next save first keeps a copy of the file beside it.
    QString readError;
    QString backupFileName;
    // By SIP URI, remembered passwords that this user cannot open (the key file refused,
    // another user's key): the entry's password stays empty and the stored form is written
    // back unchanged while no new password replaces it.
    QHash<QString, QString> unreadablePasswords;
    // Why the last save failed, as the dispatcher reads it; empty after a save that worked.
    QString saveError;
    // Called when a save fails after one that worked (or the first save fails), with
    // saveError, and with an empty text when a save works again.
    std::function<void(const QString &)> saveErrorChanged;
    // Called once per run, with the text for the dispatcher, when the password of an automatic
    // login cannot be protected (no key can be made: a full or read-only data folder). The
    // entry is then written as the file last held it.
    std::function<void(const QString &)> passwordNotStored;

private:
    void setDefaults();
    void setSaveError(const QString &reason);
    bool keepCopyOfUnreadableFile();
    void readDocument(QXmlStreamReader &xml);

    void parseLastStart(QXmlStreamReader &xml);
    void parseEnvironment(QXmlStreamReader &xml);
    void parseConnection(QXmlStreamReader &xml);
    void parseConference(QXmlStreamReader &xml);
    void parseMixer(QXmlStreamReader &xml);
    void parseUsers(QXmlStreamReader &xml);
    void parsePstnDialHistory(QXmlStreamReader &xml);
    void parseUser(QXmlStreamReader &xml);

    void writeLastStart(QXmlStreamWriter &xml) const;
    void writeEnvironment(QXmlStreamWriter &xml) const;
    void writeConnection(QXmlStreamWriter &xml) const;
    void writeConference(QXmlStreamWriter &xml) const;
    void writeMixer(QXmlStreamWriter &xml) const;
    void writeUsers(QXmlStreamWriter &xml, QHash<QString, QString> &written, QStringList &notStored,
                    QStringList &autologinOff) const;
    void tellPasswordNotStored(const QStringList &sipUris, const QStringList &autologinOff);
    void writePstnDialHistory(QXmlStreamWriter &xml) const;

    std::shared_ptr<const PasswordProtector> passwordProtector;
    // By SIP URI, the protected password of each automatic login as the file holds it.
    QHash<QString, QString> storedPasswords;
    bool passwordNotStoredTold = false;
};

extern XMLConfig g_config;
