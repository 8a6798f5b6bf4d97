/*
 * Turns the header map of one event into a typed value that a receiver can act on. Each reader
 * looks headers up by exact name and picks a kind from the subclass or action. It then fills only
 * the fields that kind uses and leaves the rest at their defaults. Where an event can be refused,
 * the reader returns an empty optional, so callers must test the result before using it.
 * placeholderEvent goes the other way and builds a map that conferenceChange reads back as a
 * pending member. The functions share no state and can be called in any order.
 */
#include "links/esl/EslEvents.h"

#include <QDebug>
#include <QStringRef>

namespace {

// Searched for anywhere in a text, not just at its start, because a placeholder's failure text
// puts its own words before the server's reply.
const QLatin1String kRefused("-ERR");

// A header's text, empty when missing; unlike QMap::value the text can be moved from.
QString header(const EslEvents::Headers &event, const QString &name)
{
    const auto it = event.constFind(name);
    return it != event.constEnd() ? *it : QString();
}

// Ignores case, so "True" counts; a missing header arrives as an empty text and reads as false.
bool isTrueText(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The caller has already set the kind to MemberJoined and filled the conference; a ghost turns the
// kind back to Other.
void readMemberJoined(const EslEvents::Headers &event, EslEvents::ConferenceChange &change)
{
    // A ghost member is not shown.
    if (isTrueText(header(event, QStringLiteral("Member-Ghost")))) {
        change.kind = EslEvents::ConferenceChange::Other;
        return;
    }
    change.uri = header(event, QStringLiteral("Channel-Presence-ID"));
    // An empty presence id falls back to the caller number just as a missing one does.
    if (change.uri.isEmpty())
        change.uri = header(event, QStringLiteral("Caller-Caller-ID-Number"));
    change.memberId = header(event, QStringLiteral("Member-ID"));
    change.memberType = header(event, QStringLiteral("Member-Type"));
    change.callUuid = header(event, QStringLiteral("Channel-Call-UUID"));
    change.canSpeak = isTrueText(header(event, QStringLiteral("Speak")));
    change.talking = isTrueText(header(event, QStringLiteral("Talking")));
    // Decides whether the job UUID is read at all: for a real member jobUuid stays empty, even if
    // the event has that header.
    change.placeholder = change.memberId == QLatin1String("virtual");
    if (change.placeholder)
        change.jobUuid = header(event, QStringLiteral("Member-Job-UUID"));
}

} // namespace

bool EslEvents::ConferenceChange::callUuidRefused() const
{
    return callUuid.contains(kRefused);
}

bool EslEvents::ConferenceChange::jobUuidRefused() const
{
    return jobUuid.contains(kRefused);
}

std::optional<EslEvents::ConferenceChange> EslEvents::conferenceChange(const Headers &event)
{
    // Filled in place and returned as it is, on every path.
    std::optional<ConferenceChange> result(std::in_place);
    // Refers into result, so it must not be used once result.reset() has run.
    ConferenceChange &change = *result;
    // Tested before the conference name, because an alert returns without one and would otherwise
    // be refused with a warning.
    if (header(event, QStringLiteral("Event-Subclass")) == QLatin1String("alert::notify")) {
        change.kind = ConferenceChange::Alert;
        change.uri = header(event, QStringLiteral("User-Name"));
        return result;
    }
    const QString action = header(event, QStringLiteral("Action"));
    change.conference = header(event, QStringLiteral("Conference-Name"));
    if (change.conference.isEmpty()) {
        qWarning() << "conferenceEvent(): no 'Conference-Name' field";
        result.reset();
        return result;
    }
    // An action that matches no branch, such as play-file, keeps the default kind Other and is
    // still returned, with only the conference filled.
    if (action == QLatin1String("conference-create")) {
        change.kind = ConferenceChange::Created;
    } else if (action == QLatin1String("conference-destroy")) {
        change.kind = ConferenceChange::Destroyed;
    } else if (action == QLatin1String("add-member")) {
        change.kind = ConferenceChange::MemberJoined;
        readMemberJoined(event, change);
    } else if (action == QLatin1String("del-member")) {
        change.kind = ConferenceChange::MemberLeft;
        change.memberId = header(event, QStringLiteral("Member-ID"));
    } else if (action == QLatin1String("start-talking") || action == QLatin1String("stop-talking")) {
        change.kind = ConferenceChange::TalkingChanged;
        change.memberId = header(event, QStringLiteral("Member-ID"));
        change.talking = action == QLatin1String("start-talking");
    } else if (action == QLatin1String("mute-member") || action == QLatin1String("unmute-member")) {
        change.kind = ConferenceChange::MuteChanged;
        change.memberId = header(event, QStringLiteral("Member-ID"));
        change.canSpeak = action == QLatin1String("unmute-member");
        // The real server sends the member's talking state with both.
        const auto talking = event.constFind(QStringLiteral("Talking"));
        // Tells a missing header from "false": with Talking "false" talkingGiven is true and
        // talking false, without the header both are false. The && below also keeps the end
        // iterator from being dereferenced.
        change.talkingGiven = talking != event.constEnd();
        change.talking = change.talkingGiven && isTrueText(*talking);
    }
    return result;
}

// Read back through conferenceChange, the result is a MemberJoined with placeholder set. It has no
// Speak or Talking header, so canSpeak and talking come out false. An empty conference would make
// that reader refuse it.
EslEvents::Headers EslEvents::placeholderEvent(const QString &conference, const QString &presenceId,
                                               const QString &callUuid, const QString &jobUuid)
{
    Headers event;
    event.insert(QStringLiteral("Event-Name"), QStringLiteral("CUSTOM"));
    event.insert(QStringLiteral("Event-Subclass"), QStringLiteral("conference::maintenance"));
    event.insert(QStringLiteral("Conference-Name"), conference);
    event.insert(QStringLiteral("Action"), QStringLiteral("add-member"));
    event.insert(QStringLiteral("Channel-Presence-ID"), presenceId);
    event.insert(QStringLiteral("Member-ID"), QStringLiteral("virtual"));
    event.insert(QStringLiteral("Member-Type"), QStringLiteral("member"));
    if (!callUuid.isEmpty())
        event.insert(QStringLiteral("Channel-Call-UUID"), callUuid);
    if (!jobUuid.isEmpty())
        event.insert(QStringLiteral("Member-Job-UUID"), jobUuid);
    return event;
}

EslEvents::Registration EslEvents::registration(const Headers &event)
{
    Registration registration;
    const QString subclass = header(event, QStringLiteral("Event-Subclass"));
    if (subclass == QLatin1String("sofia::register"))
        registration.kind = Registration::Registered;
    else if (subclass == QLatin1String("sofia::expire"))
        registration.kind = Registration::Expired;
    // An expiry names the user in other fields than a registration does.
    const bool expire = registration.kind == Registration::Expired;
    // The '@' is added in every case, so an event with neither header gives "@" and not an empty
    // text.
    registration.uri = header(event, expire ? QStringLiteral("user") : QStringLiteral("from-user")) + QLatin1Char('@')
        + header(event, expire ? QStringLiteral("host") : QStringLiteral("from-host"));
    // Each device registers, unregisters and expires on its own.
    registration.callId = header(event, QStringLiteral("call-id"));
    registration.contact = contactKey(header(event, QStringLiteral("contact")));
    return registration;
}

QString EslEvents::contactKey(const QString &contact)
{
    // A view into contact: the cuts below only move its bounds, and the text is copied once, at
    // the return.
    QStringRef key(&contact);
    const int open = key.indexOf(QLatin1Char('<'));
    // The brackets go first, so a ';' in the display name before them cannot end the key early.
    // Without a closing '>' the rest of the text is kept.
    if (open >= 0) {
        key = key.mid(open + 1);
        const int close = key.indexOf(QLatin1Char('>'));
        if (close >= 0)
            key = key.left(close);
    } else if (key.startsWith(QLatin1String("sofia/"))) {
        // The search starts at 6, the length of "sofia/", to find the slash after the profile. In
        // "sofia/internal/sip:2001@host" that slash is at 14 and the key starts at 15. With no
        // second slash the key is empty.
        const int slash = key.indexOf(QLatin1Char('/'), 6);
        key = slash >= 0 ? key.mid(slash + 1) : QStringRef();
    }
    // Applies to every form, a bare URI included: "sip:2001@host:63412;rinstance=8e2c" becomes
    // "sip:2001@host:63412".
    const int parameters = key.indexOf(QLatin1Char(';'));
    if (parameters >= 0)
        key = key.left(parameters);
    return key.trimmed().toString();
}

std::optional<EslEvents::Presence> EslEvents::presence(const Headers &event)
{
    std::optional<Presence> presence(std::in_place);
    presence->state = header(event, QStringLiteral("presence-call-info-state"));
    if (presence->state.isEmpty())
        presence.reset();
    else
        presence->uri = header(event, QStringLiteral("from"));
    return presence;
}

bool EslEvents::JobResult::isOriginate() const
{
    return command == QLatin1String("originate");
}

bool EslEvents::JobResult::failed() const
{
    // An empty or missing body counts as not failed; "-ERR USER_BUSY" counts as failed.
    return body.contains(kRefused);
}

std::optional<EslEvents::JobResult> EslEvents::jobResult(const Headers &event)
{
    std::optional<JobResult> result(std::in_place);
    result->jobUuid = header(event, QStringLiteral("Job-UUID"));
    if (result->jobUuid.isEmpty()) {
        result.reset();
        return result;
    }
    result->command = header(event, QStringLiteral("Job-Command"));
    result->body = header(event, QStringLiteral("_body"));
    return result;
}

std::optional<EslEvents::PlayChange> EslEvents::playChange(const Headers &event)
{
    // Starts empty, so the early returns refuse the event; it gets a value only once the action is
    // known to be one of the two.
    std::optional<PlayChange> play;
    if (header(event, QStringLiteral("Event-Subclass")) != QLatin1String("conference::maintenance"))
        return play;
    const QString action = header(event, QStringLiteral("Action"));
    if (action == QLatin1String("play-file")) {
        play.emplace();
        // The server reports a file it could not open as a play-file event with an Error.
        const auto error = event.constFind(QStringLiteral("Error"));
        // The header's presence decides, not its text: an empty Error still means Failed. Failed
        // thus guarantees that the iterator read below is valid.
        play->kind = error != event.constEnd() ? PlayChange::Failed : PlayChange::Started;
        if (play->kind == PlayChange::Failed)
            play->error = *error;
    } else if (action == QLatin1String("play-file-done")) {
        play.emplace();
        play->kind = PlayChange::Done;
    } else {
        return play;
    }
    // Filled for both actions; unlike in conferenceChange, a missing conference name is not
    // refused here and reads as empty.
    play->conference = header(event, QStringLiteral("Conference-Name"));
    play->file = header(event, QStringLiteral("File"));
    return play;
}
