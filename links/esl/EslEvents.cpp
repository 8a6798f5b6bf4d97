#include "links/esl/EslEvents.h"

#include <QDebug>
#include <QStringRef>

namespace {

const QLatin1String Refused("-ERR");

bool isTrueText(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

void readMemberJoined(const EslEvents::Headers &event, EslEvents::ConferenceChange &change)
{
    // A ghost member is not shown.
    if (isTrueText(event.value(QStringLiteral("Member-Ghost")))) {
        change.kind = EslEvents::ConferenceChange::Other;
        return;
    }
    change.uri = event.value(QStringLiteral("Channel-Presence-ID"));
    if (change.uri.isEmpty())
        change.uri = event.value(QStringLiteral("Caller-Caller-ID-Number"));
    change.memberId = event.value(QStringLiteral("Member-ID"));
    change.memberType = event.value(QStringLiteral("Member-Type"));
    change.callUuid = event.value(QStringLiteral("Channel-Call-UUID"));
    change.canSpeak = isTrueText(event.value(QStringLiteral("Speak")));
    change.talking = isTrueText(event.value(QStringLiteral("Talking")));
    change.placeholder = change.memberId == QLatin1String("virtual");
    if (change.placeholder)
        change.jobUuid = event.value(QStringLiteral("Member-Job-UUID"));
}

} // namespace

bool EslEvents::ConferenceChange::callUuidRefused() const
{
    return callUuid.contains(Refused);
}

bool EslEvents::ConferenceChange::jobUuidRefused() const
{
    return jobUuid.contains(Refused);
}

std::optional<EslEvents::ConferenceChange> EslEvents::conferenceChange(const Headers &event)
{
    ConferenceChange change;
    if (event.value(QStringLiteral("Event-Subclass")) == QLatin1String("alert::notify")) {
        change.kind = ConferenceChange::Alert;
        change.uri = event.value(QStringLiteral("User-Name"));
        return change;
    }
    const QString action = event.value(QStringLiteral("Action"));
    change.conference = event.value(QStringLiteral("Conference-Name"));
    if (change.conference.isEmpty()) {
        qWarning() << "conferenceEvent(): no 'Conference-Name' field";
        return std::nullopt;
    }
    if (action == QLatin1String("conference-create")) {
        change.kind = ConferenceChange::Created;
    } else if (action == QLatin1String("conference-destroy")) {
        change.kind = ConferenceChange::Destroyed;
    } else if (action == QLatin1String("add-member")) {
        change.kind = ConferenceChange::MemberJoined;
        readMemberJoined(event, change);
    } else if (action == QLatin1String("del-member")) {
        change.kind = ConferenceChange::MemberLeft;
        change.memberId = event.value(QStringLiteral("Member-ID"));
    } else if (action == QLatin1String("start-talking") || action == QLatin1String("stop-talking")) {
        change.kind = ConferenceChange::TalkingChanged;
        change.memberId = event.value(QStringLiteral("Member-ID"));
        change.talking = action == QLatin1String("start-talking");
    } else if (action == QLatin1String("mute-member") || action == QLatin1String("unmute-member")) {
        change.kind = ConferenceChange::MuteChanged;
        change.memberId = event.value(QStringLiteral("Member-ID"));
        change.canSpeak = action == QLatin1String("unmute-member");
        // The real server sends the member's talking state with both.
        const auto talking = event.constFind(QStringLiteral("Talking"));
        change.talkingGiven = talking != event.constEnd();
        change.talking = change.talkingGiven && isTrueText(*talking);
    }
    return change;
}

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
    const QString subclass = event.value(QStringLiteral("Event-Subclass"));
    if (subclass == QLatin1String("sofia::register"))
        registration.kind = Registration::Registered;
    else if (subclass == QLatin1String("sofia::expire"))
        registration.kind = Registration::Expired;
    // An expiry names the user in other fields than a registration does.
    const bool expire = registration.kind == Registration::Expired;
    registration.uri = event.value(expire ? QStringLiteral("user") : QStringLiteral("from-user")) + QLatin1Char('@')
        + event.value(expire ? QStringLiteral("host") : QStringLiteral("from-host"));
    // Each device registers, unregisters and expires on its own.
    registration.callId = event.value(QStringLiteral("call-id"));
    registration.contact = contactKey(event.value(QStringLiteral("contact")));
    return registration;
}

QString EslEvents::contactKey(const QString &contact)
{
    QStringRef key(&contact);
    const int open = key.indexOf(QLatin1Char('<'));
    if (open >= 0) {
        key = key.mid(open + 1);
        const int close = key.indexOf(QLatin1Char('>'));
        if (close >= 0)
            key = key.left(close);
    } else if (key.startsWith(QLatin1String("sofia/"))) {
        const int slash = key.indexOf(QLatin1Char('/'), 6);
        key = slash >= 0 ? key.mid(slash + 1) : QStringRef();
    }
    const int parameters = key.indexOf(QLatin1Char(';'));
    if (parameters >= 0)
        key = key.left(parameters);
    return key.trimmed().toString();
}

std::optional<EslEvents::Presence> EslEvents::presence(const Headers &event)
{
    Presence presence;
    presence.state = event.value(QStringLiteral("presence-call-info-state"));
    if (presence.state.isEmpty())
        return std::nullopt;
    presence.uri = event.value(QStringLiteral("from"));
    return presence;
}

bool EslEvents::JobResult::isOriginate() const
{
    return command == QLatin1String("originate");
}

bool EslEvents::JobResult::failed() const
{
    return body.contains(Refused);
}

std::optional<EslEvents::JobResult> EslEvents::jobResult(const Headers &event)
{
    JobResult result;
    result.jobUuid = event.value(QStringLiteral("Job-UUID"));
    if (result.jobUuid.isEmpty())
        return std::nullopt;
    result.command = event.value(QStringLiteral("Job-Command"));
    result.body = event.value(QStringLiteral("_body"));
    return result;
}

std::optional<EslEvents::PlayChange> EslEvents::playChange(const Headers &event)
{
    if (event.value(QStringLiteral("Event-Subclass")) != QLatin1String("conference::maintenance"))
        return std::nullopt;
    PlayChange play;
    const QString action = event.value(QStringLiteral("Action"));
    if (action == QLatin1String("play-file")) {
        // The server reports a file it could not open as a play-file event with an Error.
        const auto error = event.constFind(QStringLiteral("Error"));
        play.kind = error != event.constEnd() ? PlayChange::Failed : PlayChange::Started;
        if (play.kind == PlayChange::Failed)
            play.error = *error;
    } else if (action == QLatin1String("play-file-done")) {
        play.kind = PlayChange::Done;
    } else {
        return std::nullopt;
    }
    play.conference = event.value(QStringLiteral("Conference-Name"));
    play.file = event.value(QStringLiteral("File"));
    return play;
}
