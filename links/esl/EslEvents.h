#pragma once

#include <optional>

#include <QMap>
#include <QString>

// What the server's events say, read in one place; EslCommands builds what the console sends.
//
// Each reader takes one event's headers and gives the values its receiver acts on, or nothing
// when the event does not carry them; a missing header reads as an empty text. A refused event
// is logged as its receiver has always logged it, most are refused silently. The readers take
// only the headers their kind needs. No state, Qt Core only.
class EslEvents
{
public:
    // The map of ESL2::Event: header name to text, the body under "_body".
    typedef QMap<QString, QString> Headers;

    // A CUSTOM conference::maintenance or alert::notify event, as the conference list follows it.
    struct ConferenceChange
    {
        enum Kind {
            Alert,          // alert::notify: the user in uri is ringing
            Created,        // conference-create
            Destroyed,      // conference-destroy
            MemberJoined,   // add-member, not a ghost
            MemberLeft,     // del-member
            TalkingChanged, // start-talking, stop-talking
            MuteChanged,    // mute-member, unmute-member
            Other,          // any other action, and a ghost member: nothing to follow
        };
        Kind kind = Other;
        QString conference; // every kind but Alert
        // Alert: the alerted user's URI. MemberJoined: the participant, Channel-Presence-ID or
        // else the caller number, with its telephone gateway prefix as the server sent it.
        QString uri;
        QString memberId;   // MemberJoined, MemberLeft, TalkingChanged, MuteChanged
        QString memberType; // MemberJoined
        // MemberJoined. In a placeholder either may hold a refused request's text instead.
        QString callUuid;
        QString jobUuid;          // a placeholder's originate job
        bool placeholder = false; // MemberJoined: member id "virtual", a call still pending
        // MemberJoined: Speak; MuteChanged: true for unmute-member.
        bool canSpeak = false;
        // MemberJoined: Talking; TalkingChanged: true for start-talking; MuteChanged: the
        // server's Talking when talkingGiven (a mute ends talking without a stop-talking event).
        bool talking = false;
        bool talkingGiven = false;

        // A placeholder whose call or job UUID is the text of a refused request ("-ERR").
        bool callUuidRefused() const;
        bool jobUuidRefused() const;
    };
    // Refuses a maintenance event without Conference-Name, with the WARNING line
    // "conferenceEvent(): no 'Conference-Name' field".
    static std::optional<ConferenceChange> conferenceChange(const Headers &event);

    // The placeholder add-member event as the server passes EslCommands::addMemberPlaceholder
    // on to every console, the values unchanged; an empty UUID is left out.
    static Headers placeholderEvent(const QString &conference, const QString &presenceId, const QString &callUuid,
                                    const QString &jobUuid);

    // A CUSTOM sofia::register, sofia::unregister or sofia::expire event: one device of a user.
    struct Registration
    {
        enum Kind {
            Registered,   // sofia::register
            Unregistered, // sofia::unregister, and any other subclass
            Expired,      // sofia::expire
        };
        Kind kind = Unregistered;
        QString uri;     // user@host: from-user and from-host, user and host for an expiry
        QString callId;  // the device's registration, empty when the event names none
        QString contact; // the device's contact as contactKey gives it, likewise
    };
    // Never refused: a user the directory lacks is the receiver's concern.
    static Registration registration(const Headers &event);
    // A contact as the server names it, "\"Name\" <sip:2001@192.168.20.150:63412;rinstance=8e2c>"
    // in registration events and "sofia/internal/sip:2001@192.168.20.150:63412;rinstance=8e2c" in
    // the directory list, reduced to the part both give alike: "sip:2001@192.168.20.150:63412".
    static QString contactKey(const QString &contact);

    // A PRESENCE_IN event: a user's call state.
    struct Presence
    {
        QString uri;   // "from", unchanged
        QString state; // presence-call-info-state, never empty
    };
    // Refuses an event without a state, silently.
    static std::optional<Presence> presence(const Headers &event);

    // A BACKGROUND_JOB event: the result of a bgapi command.
    struct JobResult
    {
        QString jobUuid; // never empty
        QString command; // Job-Command
        QString body;    // the result text

        bool isOriginate() const; // Job-Command "originate"
        bool failed() const;      // the body holds "-ERR"
    };
    // Refuses a result that names no job, silently: no pending call carries an empty job UUID.
    static std::optional<JobResult> jobResult(const Headers &event);

    // A conference::maintenance play-file or play-file-done event.
    struct PlayChange
    {
        enum Kind {
            Started, // play-file
            Done,    // play-file-done
            Failed,  // play-file with an Error header: the server could not play the file
        };
        Kind kind = Done;
        QString conference;
        QString file;  // File: the path the play command named
        QString error; // Failed: the server's Error text, possibly empty
    };
    // Refuses every other event, silently.
    static std::optional<PlayChange> playChange(const Headers &event);
};
