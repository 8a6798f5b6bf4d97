#pragma once

#include <QString>
#include <QStringList>

// Every text the console sends on the Event Socket, built in one place.
//
// Each builder checks every part at its place and returns the whole command, ending with the
// protocol's blank line; when a part fails it writes a WARNING line naming the command and the
// part and returns an empty string, and the caller sends nothing. Values are placed once, by
// concatenation, so a "%2" inside a name stays as it is. No state, Qt Core only.
class EslCommands
{
public:
    // The checks, one per place in a command.
    // Member id: 1 to 10 decimal digits.
    static bool isMemberId(const QString &text);
    // Call UUID or job UUID: 1 to 64 characters of hex digits and '-'.
    static bool isCallUuid(const QString &text);
    // A conference name or file path inside '…': not empty; no ', ", \, %, line break or other
    // control character (U+2028/U+2029 and NUL included). Cyrillic, blanks and '-' pass.
    static bool isQuotedText(const QString &text);
    // A user URI "user@host", exactly one '@': the user part of letters, digits and marks of any
    // script and of -_.!~*()&=+$;? (a SIP user part without what ends a word, a leg or a variable
    // block of a command); the host [A-Za-z0-9.-]+ or an IPv6 address in brackets.
    static bool isUserUri(const QString &text);
    // A dialled number: 1 to 32 of [0-9*#+].
    static bool isPhoneNumber(const QString &text);
    // A gateway or dialplan context name: [A-Za-z0-9._-]+.
    static bool isGateway(const QString &text);
    // A user id (login, file name, db key): a URI's user part that begins with a letter or digit.
    static bool isUserId(const QString &text);
    // A value of a sendevent header: one line, no control character.
    static bool isEventValue(const QString &text);
    // A dotted IPv4 address.
    static bool isIPv4Address(const QString &text);

    // A display name made safe inside a '…' value of an originate's variable block, where it is
    // only shown: ' becomes ’, " becomes “ and ” in turn, ',' ‚ (U+201A), % ％, { ｛, } ｝,
    // \ ＼ (the full-width forms); control and format characters become blanks, and blanks are
    // simplified.
    static QString displayText(const QString &text);

    // Makes a server's reply fit one sendevent header line: line breaks and other control
    // characters become blanks; the result is trimmed.
    static QString oneLine(const QString &text);

    // Directory and conference list (the models' loading).
    static QString listUsers();                                            // "api list_users"
    static QString userData(const QString &uri, const QString &attribute); // attr role|groups
    static QString conferenceXmlList();                                    // "api conference xml_list"
    // "api sofia_contact */<uri>": the user's registered contacts over every profile, as
    // list_users shows them. A '~' would start the command's user-agent filter: refused.
    static QString sofiaContact(const QString &uri);

    // Participants (views and conference actions).
    // "api conference '<conf>' mute|unmute <id>"; mute = true gives "mute".
    static QString conferenceMute(const QString &conference, const QString &memberId, bool mute);
    static QString conferenceKick(const QString &conference, const QString &memberId);
    static QString uuidKill(const QString &callUuid);
    // "api uuid_exists <uuid>": "true" while the server has that channel.
    static QString uuidExists(const QString &callUuid);
    // What cancels a ringing call, in sending order. A user call's alarm leg goes first: with
    // the user's leg gone the server would start the waiting alarm leg at once. A public-network
    // call, or a call UUID that names no alarm leg, is the one uuid_kill. Empty when refused.
    static QStringList cancelCall(const QString &callUuid, bool pstn);
    // The alarm leg's own UUID, made from the call UUID so that every console finds it from the
    // row: the first digit of the fourth group with its top bit flipped, which puts it outside
    // the variant of the UUIDs the server makes (8-b there). Empty unless the call UUID has the
    // 8-4-4-4-12 form.
    static QString alarmLegUuid(const QString &callUuid);
    // "api conference '<from>' transfer '<to>' <id>"
    static QString conferenceTransfer(const QString &fromConference, const QString &toConference,
                                      const QString &memberId);

    // Calling into conferences.
    // The leading words of the two calling commands, also what their failures are logged by.
    static QString createUuidName(); // "api create_uuid"
    static QString originateName();  // "bgapi originate"
    static QString createUuid();     // "api create_uuid"
    // The caller id number for a conference: its name when the whole name is of
    // [A-Za-z0-9-_.!~*()] (the quote excluded, it would end a '…' value), else "conference".
    static QString callerIdNumber(const QString &conference);
    // "forbidden" (0 and any other value), "optional" (1), "mandatory" (2).
    static QString srtpModeText(int srtpMode);

    struct UserOriginate
    {
        int callTimeout = 120;
        QString conference;
        int srtpMode = 0;
        QString uri;
        int alarmDelay = 0;
        QString displayName; // shown only: made safe with displayText, the URI when empty
        QString callUuid;
    };
    // The conference name is shown in the {…} block through displayText and named exactly as
    // the extension. With an IPv6 host the leg's hangup hook is written "originate::…" and
    // placed after origination_uuid. The alarm leg carries alarmLegUuid of the call UUID.
    static QString userOriginate(const UserOriginate &call);

    struct PstnOriginate
    {
        int callTimeout = 120;
        QString conference;
        int srtpMode = 0;
        QString gateway;
        QString number;
        QString callUuid;
    };
    static QString pstnOriginate(const PstnOriginate &call);

    // The injected CUSTOM conference::maintenance add-member event with Member-ID "virtual".
    // callUuid and jobUuid are ids, empty, or a failure text ("Ошибка вызова: " + reply), which
    // is made one line here.
    static QString addMemberPlaceholder(const QString &conference, const QString &presenceId, const QString &callUuid,
                                        const QString &jobUuid);

    // Recording playback.
    static QString conferencePlay(const QString &conference, const QString &filePath);
    static QString conferencePausePlay(const QString &conference);
    static QString conferenceStop(const QString &conference);
    static QString conferenceFileSeek(const QString &conference, qint64 positionMs);

    // User administration: alarm entries in the server's database API and the XML reload.
    // slot 0 gives ".1.3.6.1.4.1.69214.1.1.0", 1..21 ".1.3.6.1.4.1.69214.9999.4.<slot>.7.0";
    // any other slot is refused.
    static QString dbInsertAlarm(const QString &userId, const QString &ipAddress, int slot);
    static QString dbDeleteAlarm(const QString &userId);
    // "true" or "false", then the entry's value (empty when there is none).
    static QString dbAlarmExists(const QString &userId);
    static QString dbSelectAlarm(const QString &userId);
    static QString reloadXml(); // "api reloadxml"
};
