/*
 * Builds the text of the FreeSWITCH commands that the console sends over the event socket; nothing
 * is sent here and no state is kept between calls. A builder that takes outside text first passes
 * it through the checks (isQuotedText, isUserUri, isCallUuid and the like), then joins it into one
 * string closed by a blank line. If a part fails its check, refuse() logs the reason and the
 * builder returns an empty string, so a caller must test for empty before posting. Text meant only
 * for display is rewritten by displayText() instead of refused. The UUID of a call's alarm leg is
 * computed from the call's own UUID, so userOriginate() and cancelCall() agree on it without
 * storing it.
 */
#include "links/esl/EslCommands.h"

#include <algorithm>
#include <cstring>

#include <QDebug>
#include <QStringList>

namespace {

// The event socket reads a command up to an empty line, so a command without this ending would
// leave the server waiting for more.
const QLatin1String End("\n\n");

// ASCII only, unlike QChar::isDigit(), which also accepts the digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiLetterOrDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Line breaks of every kind and the C0/C1 controls, NUL included.
bool isControl(QChar c)
{
    // Tab counts as a control too. Invisible format characters (Other_Format) do not, so forLog()
    // and displayText() test for them separately.
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

// Every character of a non-empty text is one of the ASCII letters and digits or of extra.
bool isMadeOf(const QString &text, const char *extra)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (isAsciiLetterOrDigit(c))
            continue;
        // The range test must precede the cast: U+012E cut to a char would be 0x2E and pass as a
        // dot. The zero test is needed because strchr() also finds the terminating NUL of extra.
        if (c.unicode() > 0x7f || c.unicode() == 0 || !std::strchr(extra, char(c.unicode())))
            return false;
    }
    return true;
}

// Letters, digits and combining marks of any script, and the punctuation a SIP user part
// carries that neither ends a word of a command (blank, quote, backslash), nor a leg (',', '/'),
// nor a variable block ('{', '}', '[', ']'), nor reads as a place marker ('%').
bool isUserPartChar(uint c)
{
    // Takes a whole code point rather than a QChar, since a letter beyond U+FFFF has its category
    // only as a whole. The default branch admits the ASCII punctuation, with the same guards
    // before strchr() as in isMadeOf().
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
        return true;
    default:
        return c < 0x80 && c != 0 && std::strchr("-_.!~*()&=+$;?", char(c));
    }
}

bool isUserPart(const QString &text)
{
    if (text.isEmpty())
        return false;
    // UCS-4 joins surrogate pairs. Checked as single QChars, the two halves would have the
    // surrogate category and the letter would be refused.
    const QVector<uint> chars = text.toUcs4();
    return std::all_of(chars.cbegin(), chars.cend(), isUserPartChar);
}

bool isIPv6InBrackets(const QString &host)
{
    // The shortest text that can pass is "[::]", four characters.
    if (host.size() < 4 || !host.startsWith(QLatin1Char('[')) || !host.endsWith(QLatin1Char(']')))
        return false;
    bool colon = false;
    for (int i = 1; i < host.size() - 1; ++i) {
        const QChar c = host.at(i);
        if (c == QLatin1Char(':'))
            colon = true;
        else if (!isHexDigit(c) && c != QLatin1Char('.'))
            return false;
    }
    return colon;
}

// A refused part in the log: quoted, controls and quotes escaped, so that the text can neither
// break the line nor pass for another log line; long texts are cut.
QString forLog(const QString &text)
{
    const int shown = 120;
    QString out = QStringLiteral("\"");
    for (int i = 0; i < text.size() && i < shown; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (isControl(c) || c.category() == QChar::Other_Format || c.isSurrogate()) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    if (text.size() > shown)
        out += QStringLiteral("... (%1 characters)").arg(text.size());
    return out;
}

// Logs why a command is not built and gives the empty command.
QString refuse(const char *command, const char *part, const QString &value)
{
    // noquote() because forLog() has already quoted and escaped the value. The arg() call with
    // three texts fills the places in one pass, so a "%1" inside the refused value stays as it is.
    qWarning().noquote() << QStringLiteral("EslCommands::%1(): not built, invalid %2: %3")
                                .arg(QLatin1String(command), QLatin1String(part), forLog(value));
    return QString();
}

// For numeric parts such as a slot or a position; the number is logged in the same form as a text.
QString refuse(const char *command, const char *part, qint64 value)
{
    return refuse(command, part, QString::number(value));
}

// Escapes nothing: the text must have passed isQuotedText(), or come from displayText() or
// callerIdNumber(), whose results hold no quote or backslash.
QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// "api conference '<conference>' <action>" with the conference checked.
QString conferenceCommand(const char *command, const QString &conference, const QString &action)
{
    // Only the conference is checked here. The action goes in unchanged, so the caller must have
    // checked whatever it put there.
    if (!EslCommands::isQuotedText(conference))
        return refuse(command, "conference name", conference);
    return QLatin1String("api conference ") + quoted(conference) + QLatin1Char(' ') + action + End;
}

QString memberCommand(const char *command, const QString &conference, const char *action, const QString &memberId)
{
    // conferenceCommand() checks the conference again, but testing it here first makes the log
    // name the conference when both parts are bad.
    if (!EslCommands::isQuotedText(conference))
        return refuse(command, "conference name", conference);
    if (!EslCommands::isMemberId(memberId))
        return refuse(command, "member id", memberId);
    return conferenceCommand(command, conference, QLatin1String(action) + QLatin1Char(' ') + memberId);
}

} // namespace

// Digits only, so the "virtual" id that addMemberPlaceholder() gives its member is refused by the
// mute, kick and transfer commands.
bool EslCommands::isMemberId(const QString &text)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    return std::all_of(text.cbegin(), text.cend(), isAsciiDigit);
}

// Checks characters and length, not the layout: a UUID without dashes passes. alarmLegUuid() is
// the stricter test, asking for the 36-character form.
bool EslCommands::isCallUuid(const QString &text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return isHexDigit(c) || c == QLatin1Char('-'); });
}

bool EslCommands::isQuotedText(const QString &text)
{
    // none_of() is true for an empty range, so the empty text has to be refused separately.
    if (text.isEmpty())
        return false;
    // Blanks, commas and braces pass, as they stand inside the quotes that the builder adds. A
    // quote or backslash could end or alter the quoted part, and '%' can read as a place marker.
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('%')
            || isControl(c);
    });
}

bool EslCommands::isUserUri(const QString &text)
{
    // Exactly one '@' is allowed. An empty side fails below, as both isUserPart() and the host
    // checks refuse empty text, so "@host" and "user@" do not pass.
    const int at = text.indexOf(QLatin1Char('@'));
    if (at < 0 || text.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return false;
    const QString host = text.mid(at + 1);
    return isUserPart(text.left(at)) && (isMadeOf(host, ".-") || isIPv6InBrackets(host));
}

// Blanks, dashes and brackets are refused, not stripped, so a number formatted for reading must be
// reduced before the call.
bool EslCommands::isPhoneNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 32)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return isAsciiDigit(c) || c == QLatin1Char('*') || c == QLatin1Char('#') || c == QLatin1Char('+');
    });
}

bool EslCommands::isGateway(const QString &text)
{
    return isMadeOf(text, "._-");
}

bool EslCommands::isUserId(const QString &text)
{
    // isUserPart() must come first: it refuses the empty text, on which at(0) would be out of
    // range. The second test refuses ids that begin with punctuation, such as "-5".
    return isUserPart(text) && text.at(0).isLetterOrNumber();
}

// Empty text passes here; a caller that needs a value tests for that itself, as
// addMemberPlaceholder() does.
bool EslCommands::isEventValue(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(), isControl);
}

bool EslCommands::isIPv4Address(const QString &text)
{
    // split() keeps empty parts, so "10..0.1" gives four parts of which one is empty and is
    // refused in the loop.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        // The limit of three digits also keeps toInt() below from overflowing, which would give 0
        // and pass the range test.
        if (part.isEmpty() || part.size() > 3 || !std::all_of(part.cbegin(), part.cend(), isAsciiDigit))
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// Each control becomes one blank, so words on both sides of a line break stay apart; blanks inside
// the line are not merged, only the ends are trimmed.
QString EslCommands::oneLine(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        if (isControl(c))
            c = QLatin1Char(' ');
    }
    return line.trimmed();
}

// Replaces the characters that have a meaning in a variable block with similar-looking Unicode
// ones, so that a name can be shown almost as written and still be placed in single quotes. The
// result can be empty, for instance for a text of blanks only, and is for display: it must not be
// used to address a conference or user.
QString EslCommands::displayText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Straight double quotes carry no direction, so they alternate: the first opens, the second
    // closes, the third opens again.
    bool openQuote = true;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\'':
            out += QChar(0x2019);
            break;
        case '"':
            out += QChar(openQuote ? 0x201C : 0x201D);
            openQuote = !openQuote;
            break;
        case ',':
            out += QChar(0x201A);
            break;
        case '%':
            out += QChar(0xFF05);
            break;
        case '{':
            out += QChar(0xFF5B);
            break;
        case '}':
            out += QChar(0xFF5D);
            break;
        case '\\':
            out += QChar(0xFF3C);
            break;
        default:
            out += isControl(c) || c.category() == QChar::Other_Format ? QChar(QLatin1Char(' ')) : c;
        }
    }
    // Merges the blanks left by replaced controls: "A\r\nB" becomes "A B".
    return out.simplified();
}

QString EslCommands::listUsers()
{
    return QStringLiteral("api list_users\n\n");
}

QString EslCommands::userData(const QString &uri, const QString &attribute)
{
    if (!isUserUri(uri))
        return refuse("userData", "user URI", uri);
    // Only these two attributes can be asked for; a new one has to be added here before a caller
    // can use it.
    if (attribute != QLatin1String("role") && attribute != QLatin1String("groups"))
        return refuse("userData", "attribute", attribute);
    return QLatin1String("api user_data ") + uri + QLatin1String(" attr ") + attribute + End;
}

QString EslCommands::sofiaContact(const QString &uri)
{
    // isUserUri() allows '~' in the user part, so this command has to exclude it on its own.
    if (!isUserUri(uri) || uri.contains(QLatin1Char('~')))
        return refuse("sofiaContact", "user URI", uri);
    return QLatin1String("api sofia_contact */") + uri + End;
}

QString EslCommands::conferenceXmlList()
{
    return QStringLiteral("api conference xml_list\n\n");
}

QString EslCommands::conferenceMute(const QString &conference, const QString &memberId, bool mute)
{
    return memberCommand("conferenceMute", conference, mute ? "mute" : "unmute", memberId);
}

QString EslCommands::conferenceKick(const QString &conference, const QString &memberId)
{
    return memberCommand("conferenceKick", conference, "kick", memberId);
}

QString EslCommands::uuidKill(const QString &callUuid)
{
    if (!isCallUuid(callUuid))
        return refuse("uuidKill", "call UUID", callUuid);
    return QLatin1String("api uuid_kill ") + callUuid + End;
}

QString EslCommands::uuidExists(const QString &callUuid)
{
    if (!isCallUuid(callUuid))
        return refuse("uuidExists", "call UUID", callUuid);
    return QLatin1String("api uuid_exists ") + callUuid + End;
}

// Returns the commands to post, in order. The list is empty for an invalid UUID and holds one
// command for a PSTN call, which is originated without an alarm leg.
QStringList EslCommands::cancelCall(const QString &callUuid, bool pstn)
{
    const QString call = uuidKill(callUuid);
    if (call.isEmpty())
        return {};
    const QString alarmLeg = pstn ? QString() : alarmLegUuid(callUuid);
    // A UUID that is valid but not in the 36-character form has no alarm leg, and the call alone
    // is killed.
    if (alarmLeg.isEmpty())
        return {call};
    return {uuidKill(alarmLeg), call};
}

// Derives the second UUID of a user call by flipping the top bit of the first digit in the fourth
// group. The same input gives the same result, and applying it twice returns to the original
// value. An empty result means that the input is not in the 8-4-4-4-12 form.
QString EslCommands::alarmLegUuid(const QString &callUuid)
{
    if (callUuid.size() != 36 || !isCallUuid(callUuid))
        return QString();
    for (int i = 0; i < callUuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Works both ways: a dash is required at these four places and refused elsewhere. This
        // also ensures that the digit at index 19 is a hex digit.
        if ((callUuid.at(i) == QLatin1Char('-')) != dash)
            return QString();
    }
    const int variantDigit = 19;
    QString uuid = callUuid;
    // For example 'a' (10) ^ 8 is 2, so "-a234-" becomes "-2234-". Standard random UUIDs have 8,
    // 9, a or b here and map to 0 to 3, so the result cannot equal another call's UUID of that
    // kind.
    uuid[variantDigit] = QLatin1Char("0123456789abcdef"[QString(callUuid.at(variantDigit)).toInt(nullptr, 16) ^ 8]);
    return uuid;
}

QString EslCommands::conferenceTransfer(const QString &fromConference, const QString &toConference,
                                        const QString &memberId)
{
    // Checked one by one, so that the log tells the source conference from the target.
    if (!isQuotedText(fromConference))
        return refuse("conferenceTransfer", "source conference name", fromConference);
    if (!isQuotedText(toConference))
        return refuse("conferenceTransfer", "target conference name", toConference);
    if (!isMemberId(memberId))
        return refuse("conferenceTransfer", "member id", memberId);
    return QLatin1String("api conference ") + quoted(fromConference) + QLatin1String(" transfer ")
        + quoted(toConference) + QLatin1Char(' ') + memberId + End;
}

// The bare command without the closing blank line; createUuid() adds it.
QString EslCommands::createUuidName()
{
    return QStringLiteral("api create_uuid");
}

// With bgapi the server answers at once with a job UUID and reports the outcome later in a
// BACKGROUND_JOB event, so a long ring does not hold up the link.
QString EslCommands::originateName()
{
    return QStringLiteral("bgapi originate");
}

QString EslCommands::createUuid()
{
    return createUuidName() + End;
}

// A conference name serves as the number only if it consists of plain ASCII signs: "room-5" is
// kept, while "Room 5", with its blank, becomes "conference".
QString EslCommands::callerIdNumber(const QString &conference)
{
    return isMadeOf(conference, "-_.!~*()") ? conference : QStringLiteral("conference");
}

QString EslCommands::srtpModeText(int srtpMode)
{
    // Any value other than 1 and 2 means no media encryption, unknown ones included.
    switch (srtpMode) {
    case 1:
        return QStringLiteral("optional");
    case 2:
        return QStringLiteral("mandatory");
    default:
        return QStringLiteral("forbidden");
    }
}

// Originates two legs, separated by a comma: the user itself and, alarmDelay later, a loopback leg
// to the "/alarm" context. The {...} block applies to both legs, each [...] block to its own. The
// leg that answers is sent to the conference name as an extension in the "conference" context.
QString EslCommands::userOriginate(const UserOriginate &call)
{
    if (!isQuotedText(call.conference))
        return refuse("userOriginate", "conference name", call.conference);
    if (!isUserUri(call.uri))
        return refuse("userOriginate", "user URI", call.uri);
    // Also serves as the check of callUuid, stricter than in pstnOriginate(): without the
    // 36-character form no alarm leg UUID can be made.
    const QString alarmLeg = alarmLegUuid(call.callUuid);
    if (alarmLeg.isEmpty())
        return refuse("userOriginate", "call UUID", call.callUuid);
    // A name that is missing or has nothing visible in it is replaced by the URI, which has passed
    // its check and so is not empty.
    QString calleeName = displayText(call.displayName);
    if (calleeName.isEmpty())
        calleeName = displayText(call.uri);
    // The server splits the hangup hook into command and argument at its first "::", so an IPv6
    // host ("[::1]") would split it there unless the hook names that separator itself; and with
    // the hook last in its [...] block no comma of the block follows the host's nested brackets.
    const bool ipv6Host = call.uri.endsWith(QLatin1Char(']'));
    // The hook is an API command that the server runs when the user's leg hangs up. For
    // "1001@[::1]" its value is 'originate::loopback/1001@[::1]/answered 0'; other hosts get a
    // blank after "originate".
    const QString hook =
        QLatin1String(ipv6Host ? "api_hangup_hook='originate::loopback/" : "api_hangup_hook='originate loopback/")
        + call.uri + QLatin1String("/answered 0'");
    const QString uuid = QLatin1String("origination_uuid=") + call.callUuid;
    const QString legVariables = ipv6Host ? uuid + QLatin1Char(',') + hook : hook + QLatin1Char(',') + uuid;
    // The conference appears in two forms. The variables carry displayText(), because a comma
    // there could split the block; the extension at the end carries the exact name, because that
    // selects the conference. "Ops, north" thus shows with a look-alike comma but is dialled
    // unchanged.
    return originateName() + QLatin1String(" {originate_timeout=") + QString::number(call.callTimeout)
        + QLatin1String(",origination_caller_id_name=") + quoted(displayText(call.conference))
        + QLatin1String(",rtp_secure_media=") + srtpModeText(call.srtpMode)
        + QLatin1String(",origination_caller_id_number=") + quoted(callerIdNumber(call.conference))
        + QLatin1String(",origination_callee_id_name=") + quoted(calleeName) + QLatin1String("}[") + legVariables
        + QLatin1String("]user/") + call.uri + QLatin1String(",[leg_delay_start=") + QString::number(call.alarmDelay)
        + QLatin1String(",origination_uuid=") + alarmLeg + QLatin1String("]loopback/") + call.uri
        + QLatin1String("/alarm ") + quoted(call.conference) + QLatin1String(" XML conference") + End;
}

// Originates a single loopback leg, in which the number is the extension and the gateway name is
// the dialplan context. There is no alarm leg or hangup hook, so any UUID that isCallUuid()
// accepts will do.
QString EslCommands::pstnOriginate(const PstnOriginate &call)
{
    if (!isQuotedText(call.conference))
        return refuse("pstnOriginate", "conference name", call.conference);
    if (!isGateway(call.gateway))
        return refuse("pstnOriginate", "gateway", call.gateway);
    if (!isPhoneNumber(call.number))
        return refuse("pstnOriginate", "number", call.number);
    if (!isCallUuid(call.callUuid))
        return refuse("pstnOriginate", "call UUID", call.callUuid);
    const QString conference = quoted(call.conference);
    // The callee number has the form "gateway:number", for example "gw1:123". It can stand without
    // quotes, because the checks above let no blank, comma or quote into either part, and the
    // gateway cannot contain a colon.
    return originateName() + QLatin1String(" {originate_timeout=") + QString::number(call.callTimeout)
        + QLatin1String(",origination_caller_id_name=") + quoted(displayText(call.conference))
        + QLatin1String(",rtp_secure_media=") + srtpModeText(call.srtpMode)
        + QLatin1String(",origination_caller_id_number=") + quoted(callerIdNumber(call.conference))
        + QStringLiteral(",origination_callee_id_name='ТСОП',origination_callee_id_number=") + call.gateway
        + QLatin1Char(':') + call.number + QLatin1String("}[origination_uuid=") + call.callUuid
        + QLatin1String("]loopback/") + call.number + QLatin1Char('/') + call.gateway + QLatin1String("/XML ")
        + conference + QLatin1String(" XML conference") + End;
}

// Makes the server fire a conference event for a member with the id "virtual", which subscribers
// receive like any other conference event. The job UUID links this member to the background job of
// its call.
QString EslCommands::addMemberPlaceholder(const QString &conference, const QString &presenceId, const QString &callUuid,
                                          const QString &jobUuid)
{
    // Header values are not quoted, so quotes and commas are allowed; only controls matter. A line
    // break would start a new header, and a blank line would end the command early.
    if (conference.isEmpty() || !isEventValue(conference))
        return refuse("addMemberPlaceholder", "conference name", conference);
    if (presenceId.isEmpty() || !isEventValue(presenceId))
        return refuse("addMemberPlaceholder", "presence id", presenceId);
    // The two UUIDs are flattened by oneLine() rather than refused, so an empty or odd one still
    // gives an event.
    return QLatin1String("sendevent\nEvent-Name: CUSTOM\nEvent-Subclass: conference::maintenance\n"
                         "Conference-Name: ")
        + conference + QLatin1String("\nAction: add-member\nChannel-Presence-ID: ") + presenceId
        + QLatin1String("\nMember-ID: virtual\nMember-Type: member\nChannel-Call-UUID: ") + oneLine(callUuid)
        + QLatin1String("\nMember-Job-UUID: ") + oneLine(jobUuid) + End;
}

QString EslCommands::conferencePlay(const QString &conference, const QString &filePath)
{
    if (!isQuotedText(conference))
        return refuse("conferencePlay", "conference name", conference);
    // Must be checked here, as conferenceCommand() does not look into the action. The quotes allow
    // blanks in the path.
    if (!isQuotedText(filePath))
        return refuse("conferencePlay", "file path", filePath);
    return conferenceCommand("conferencePlay", conference, QLatin1String("play ") + quoted(filePath));
}

QString EslCommands::conferencePausePlay(const QString &conference)
{
    return conferenceCommand("conferencePausePlay", conference, QStringLiteral("pause_play"));
}

QString EslCommands::conferenceStop(const QString &conference)
{
    return conferenceCommand("conferenceStop", conference, QStringLiteral("stop"));
}

QString EslCommands::conferenceFileSeek(const QString &conference, qint64 positionMs)
{
    // A signed position would be a step relative to where the file plays.
    if (positionMs < 0)
        return refuse("conferenceFileSeek", "position", positionMs);
    // Without a sign the number is an absolute position in milliseconds: 90000 goes to one minute
    // and thirty seconds, 0 to the start.
    return conferenceCommand("conferenceFileSeek", conference,
                             QLatin1String("file_seek ") + QString::number(positionMs));
}

// Stores one entry per user in the realm "alarms": the user id is the key, and the value is the
// address and the OID with a blank between them. Slashes separate realm, key and value, and
// isUserId() lets none into the key.
QString EslCommands::dbInsertAlarm(const QString &userId, const QString &ipAddress, int slot)
{
    if (!isUserId(userId))
        return refuse("dbInsertAlarm", "user id", userId);
    if (!isIPv4Address(ipAddress))
        return refuse("dbInsertAlarm", "IP address", ipAddress);
    if (slot < 0 || slot > 21)
        return refuse("dbInsertAlarm", "slot", slot);
    // Slot 0 has a fixed OID of its own; slots 1 to 21 put their number into the second form, so
    // slot 5 ends in ".4.5.7.0".
    const QString oid = slot == 0
        ? QStringLiteral(".1.3.6.1.4.1.69214.1.1.0")
        : QLatin1String(".1.3.6.1.4.1.69214.9999.4.") + QString::number(slot) + QLatin1String(".7.0");
    return QLatin1String("api db insert/alarms/") + userId + QLatin1Char('/') + ipAddress + QLatin1Char(' ') + oid
        + End;
}

// Uses the realm and key that dbInsertAlarm() writes, as do the exists and select commands below.
// The id check has to stay the same in all four, or an entry could be stored that the others
// refuse to address.
QString EslCommands::dbDeleteAlarm(const QString &userId)
{
    if (!isUserId(userId))
        return refuse("dbDeleteAlarm", "user id", userId);
    return QLatin1String("api db delete/alarms/") + userId + End;
}

QString EslCommands::dbAlarmExists(const QString &userId)
{
    if (!isUserId(userId))
        return refuse("dbAlarmExists", "user id", userId);
    return QLatin1String("api db exists/alarms/") + userId + End;
}

QString EslCommands::dbSelectAlarm(const QString &userId)
{
    if (!isUserId(userId))
        return refuse("dbSelectAlarm", "user id", userId);
    return QLatin1String("api db select/alarms/") + userId + End;
}

QString EslCommands::reloadXml()
{
    return QStringLiteral("api reloadxml\n\n");
}
