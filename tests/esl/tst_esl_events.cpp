// Every kind of event the console follows, from its headers (as the real FreeSWITCH sends them,
// or as a console injects them) to the values its receivers act on; a refused event gives no
// value and exactly the log line its receiver has always written.

#include <functional>
#include <type_traits>

#include <QtTest>

#include "links/esl/ESL2.h"
#include "links/esl/EslEvents.h"

// One data-driven Qt test takes rows of four parts: a reader function, the headers to give it, the
// text it should return and the log lines it should leave. Small adapters call the matching
// EslEvents function and flatten its result into one line of text, so a single string comparison
// covers the kind, the fields and the flags together. Builder functions make the header maps and
// let a row replace or drop single headers. Log lines reach the comparison through a file-level
// pointer, which init() aims at the fixture's list before a row runs and cleanup() clears after
// it.
static_assert(std::is_same<EslEvents::Headers, ESL2::Event>::value, "the readers take the client's events");

using Headers = EslEvents::Headers;
using Reader = std::function<QString(const Headers &)>;
// Qt has no built-in metatype for a std::function, so addColumn and QFETCH need this declaration.
// The macro has to stay outside the unnamed namespace below, at global scope.
Q_DECLARE_METATYPE(Reader)

namespace {

// A message handler is a plain function pointer and can't carry the fixture with it, so the list
// is reached through this pointer. It is null outside a running row and owns nothing.
QStringList *capturedLines = nullptr;

// Records the bare text whatever its severity, so a stray debug message during a row makes the log
// comparison fail just as a warning would.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (capturedLines)
        capturedLines->append(text);
}

// No kind printed by the adapters is spelled like this, so a refusal can't be mistaken for a
// value.
const QString Refused = QStringLiteral("refused");
// The call and job identifiers differ, so a reader that swapped the two would not match its row.
const QString Uuid = QStringLiteral("0f6c1a2e-5b7d-4c1e-9a3b-2d4e6f8a0b1c");
const QString JobUuid = QStringLiteral("7d1e2c3b-4a5f-4e6d-8c7b-9a0f1e2d3c4b");
const QString Conference = QStringLiteral("Оперативная 1");

// An expected value, with $conf, $uuid and $job for the texts above.
QString v(const char *text)
{
    // Decoding from UTF-8 keeps the Cyrillic error texts of some rows intact. None of the
    // substituted texts contains a dollar sign, so the order of the replacements doesn't matter.
    // For example "Created conference=$conf" becomes "Created conference=Оперативная 1".
    return QString::fromUtf8(text)
        .replace(QLatin1String("$conf"), Conference)
        .replace(QLatin1String("$uuid"), Uuid)
        .replace(QLatin1String("$job"), JobUuid);
}

// The value as one line: its kind, then each field that is set.
class Description
{
public:
    explicit Description(const char *kind)
        : text(QLatin1String(kind))
    {
    }
    // Appends to the text and returns the same object, so the calls chain. The order of the calls
    // is the order the expected strings must follow.
    Description &field(const char *name, const QString &value)
    {
        // An empty value leaves no trace, so an expected string without a field asserts that the
        // field is empty; it can't tell a null string from an empty one.
        if (!value.isEmpty())
            text += QLatin1Char(' ') + QLatin1String(name) + QLatin1Char('=') + value;
        return *this;
    }
    // A flag that is off prints nothing, so a row asserts false by leaving the flag's name out.
    Description &flag(const char *name, bool on)
    {
        if (on)
            text += QLatin1Char(' ') + QLatin1String(name);
        return *this;
    }
    // The adapters read this at the end of the chain, which copies the string out before the
    // temporary Description is destroyed.
    QString text;
};

// The switch has no default label, so a compiler that checks enum switches can point out a kind
// added later without a name here.
const char *kindName(EslEvents::ConferenceChange::Kind kind)
{
    switch (kind) {
    case EslEvents::ConferenceChange::Alert:
        return "Alert";
    case EslEvents::ConferenceChange::Created:
        return "Created";
    case EslEvents::ConferenceChange::Destroyed:
        return "Destroyed";
    case EslEvents::ConferenceChange::MemberJoined:
        return "MemberJoined";
    case EslEvents::ConferenceChange::MemberLeft:
        return "MemberLeft";
    case EslEvents::ConferenceChange::TalkingChanged:
        return "TalkingChanged";
    case EslEvents::ConferenceChange::MuteChanged:
        return "MuteChanged";
    case EslEvents::ConferenceChange::Other:
        return "Other";
    }
    return "?";
}

// The EslEvents:: qualifier selects the reader under test rather than this adapter of the same
// name; the other adapters do likewise. Fields come first and flags after them, in a fixed order,
// so a new field or flag printed here must be added at the same place in the expected strings.
QString conferenceChange(const Headers &event)
{
    const std::optional<EslEvents::ConferenceChange> change = EslEvents::conferenceChange(event);
    if (!change)
        return Refused;
    return Description(kindName(change->kind))
        .field("conference", change->conference)
        .field("uri", change->uri)
        .field("member", change->memberId)
        .field("type", change->memberType)
        .field("call", change->callUuid)
        .field("job", change->jobUuid)
        .flag("placeholder", change->placeholder)
        .flag("call-refused", change->callUuidRefused())
        .flag("job-refused", change->jobUuidRefused())
        .flag("speak", change->canSpeak)
        .flag("talking", change->talking)
        .flag("talking-given", change->talkingGiven)
        .text;
}

// This reader returns a plain struct, not an optional, so a registration row has no refused
// outcome.
QString registration(const Headers &event)
{
    const EslEvents::Registration registration = EslEvents::registration(event);
    // A kind other than Registered or Expired prints as Unregistered.
    const char *kind = registration.kind == EslEvents::Registration::Registered ? "Registered"
        : registration.kind == EslEvents::Registration::Expired                 ? "Expired"
                                                                                : "Unregistered";
    return Description(kind)
        .field("uri", registration.uri)
        .field("call-id", registration.callId)
        .field("contact", registration.contact)
        .text;
}

QString presence(const Headers &event)
{
    const std::optional<EslEvents::Presence> presence = EslEvents::presence(event);
    if (!presence)
        return Refused;
    return Description("Presence").field("uri", presence->uri).field("state", presence->state).text;
}

// The body is printed as received, trailing newline included, so the expected strings carry the
// newline too. The originate and failed flags come from the result's own methods.
QString jobResult(const Headers &event)
{
    const std::optional<EslEvents::JobResult> result = EslEvents::jobResult(event);
    if (!result)
        return Refused;
    return Description("JobResult")
        .field("job", result->jobUuid)
        .field("command", result->command)
        .field("body", result->body)
        .flag("originate", result->isOriginate())
        .flag("failed", result->failed())
        .text;
}

QString playChange(const Headers &event)
{
    const std::optional<EslEvents::PlayChange> play = EslEvents::playChange(event);
    if (!play)
        return Refused;
    const char *kind = play->kind == EslEvents::PlayChange::Started ? "Started"
        : play->kind == EslEvents::PlayChange::Failed               ? "Failed"
                                                                    : "Done";
    return Description(kind)
        .field("conference", play->conference)
        .field("file", play->file)
        .field("error", play->error)
        .text;
}

// Builds a complete maintenance event and then lays the extra headers over it. An extra header
// with the same key replaces the base value: passing an empty Conference-Name gives an event whose
// conference is present but empty.
Headers maintenance(const QString &action, const Headers &more = Headers())
{
    Headers event{{QStringLiteral("Event-Name"), QStringLiteral("CUSTOM")},
                  {QStringLiteral("Event-Subclass"), QStringLiteral("conference::maintenance")},
                  {QStringLiteral("Conference-Name"), Conference},
                  {QStringLiteral("Action"), action}};
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        event.insert(it.key(), it.value());
    return event;
}

// A member event with the flags the server sends with every one of them.
Headers member(const QString &action, const Headers &more = Headers())
{
    // Three layers, each overriding the one before: the maintenance headers, the member defaults,
    // then the caller's own. With Talking set to "true" by the caller, the default "false" is gone
    // and the rest stays as listed.
    Headers event = maintenance(action,
                                {{QStringLiteral("Member-ID"), QStringLiteral("7")},
                                 {QStringLiteral("Member-Type"), QStringLiteral("member")},
                                 {QStringLiteral("Member-Ghost"), QStringLiteral("false")},
                                 {QStringLiteral("Hear"), QStringLiteral("true")},
                                 {QStringLiteral("Speak"), QStringLiteral("true")},
                                 {QStringLiteral("Talking"), QStringLiteral("false")},
                                 {QStringLiteral("Channel-Presence-ID"), QStringLiteral("2001@pbx.local")},
                                 {QStringLiteral("Caller-Caller-ID-Number"), QStringLiteral("2001")},
                                 {QStringLiteral("Channel-Call-UUID"), Uuid}});
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        event.insert(it.key(), it.value());
    return event;
}

// The map is taken by value, so the caller's own copy keeps the header. This is how rows test a
// header that is absent, as opposed to one that is empty.
Headers without(Headers event, const QString &header)
{
    event.remove(header);
    return event;
}

Headers sofia(const char *subclass, const Headers &more)
{
    Headers event{{QStringLiteral("Event-Name"), QStringLiteral("CUSTOM")},
                  {QStringLiteral("Event-Subclass"), QLatin1String(subclass)},
                  {QStringLiteral("profile-name"), QStringLiteral("internal")}};
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        event.insert(it.key(), it.value());
    return event;
}

// The command argument stays the same whatever the command is, so a "status" job also carries an
// originate argument here.
Headers job(const QString &jobUuid, const QString &command, const QString &body)
{
    Headers event{{QStringLiteral("Event-Name"), QStringLiteral("BACKGROUND_JOB")},
                  {QStringLiteral("Job-Command"), command},
                  {QStringLiteral("Job-Command-Arg"), QStringLiteral("{originate_timeout=120}user/2001@pbx.local")},
                  {QStringLiteral("_body"), body}};
    // Null and empty differ on purpose: a null string leaves the Job-UUID header out, while an
    // empty one sends it without a value. Testing isEmpty() instead would merge the two refusal
    // rows into one case.
    if (!jobUuid.isNull())
        event.insert(QStringLiteral("Job-UUID"), jobUuid);
    return event;
}

} // namespace

// Qt Test finds the slots by name: init() and cleanup() run around each row, and read() gets its
// rows from read_data() because of the _data suffix. Renaming one of them breaks that link without
// a compile error.
class EslEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void read_data();
    void read();

private:
    // Shared by the rows in turn, so it must be emptied before each one.
    QStringList lines;
};

void EslEventsTest::init()
{
    // The list is cleared and the pointer set before the handler goes in, so the first captured
    // message already lands in an empty list.
    lines.clear();
    capturedLines = &lines;
    qInstallMessageHandler(captureMessage);
}

void EslEventsTest::cleanup()
{
    // The handler is taken out before the pointer is cleared; no message is then captured without
    // a list to go to.
    qInstallMessageHandler(nullptr);
    capturedLines = nullptr;
}

void EslEventsTest::read_data()
{
    // The order of the columns is the order of the << operands in each row, and their names and
    // types must match the QFETCH lines in read().
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<Headers>("event");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("log");

    // An empty list asserts complete silence, not merely the absence of a refusal line.
    const QStringList none;
    // The single entry asserts that the line is written exactly once and with exactly this text.
    const QStringList noConference{QStringLiteral("conferenceEvent(): no 'Conference-Name' field")};
    const auto header = [](const char *name, const char *value) {
        return Headers{{QLatin1String(name), QString::fromUtf8(value)}};
    };

    // Conference maintenance and alert.
    const Reader conference = conferenceChange;
    QTest::newRow("alert names the user, no conference needed")
        << conference
        << Headers{{QStringLiteral("Event-Name"), QStringLiteral("CUSTOM")},
                   {QStringLiteral("Event-Subclass"), QStringLiteral("alert::notify")},
                   {QStringLiteral("User-Name"), QStringLiteral("2001@pbx.local")}}
        << v("Alert uri=2001@pbx.local") << none;
    QTest::newRow("conference-create") << conference << maintenance(QStringLiteral("conference-create"))
                                       << v("Created conference=$conf") << none;
    QTest::newRow("conference-destroy") << conference << maintenance(QStringLiteral("conference-destroy"))
                                        << v("Destroyed conference=$conf") << none;
    // The Talking header is present as "false", yet talking-given is not expected: in these rows
    // that flag appears for mute changes, not for joins.
    QTest::newRow("add-member of the server")
        << conference << member(QStringLiteral("add-member"))
        << v("MemberJoined conference=$conf uri=2001@pbx.local member=7 type=member call=$uuid speak") << none;
    Headers talking = member(QStringLiteral("add-member"), header("Speak", "TRUE"));
    talking.insert(QStringLiteral("Talking"), QStringLiteral("True"));
    QTest::newRow("add-member talking, flags in any letter case")
        << conference << talking
        << v("MemberJoined conference=$conf uri=2001@pbx.local member=7 type=member call=$uuid speak talking") << none;
    // The presence id is sent but empty, which must count as not given, so the uri falls back to
    // the caller number.
    Headers pstn = member(QStringLiteral("add-member"), header("Channel-Presence-ID", ""));
    pstn.insert(QStringLiteral("Caller-Caller-ID-Number"), QStringLiteral("pstn:+74951234567"));
    QTest::newRow("add-member without presence id: the caller number")
        << conference << pstn
        << v("MemberJoined conference=$conf uri=pstn:+74951234567 member=7 type=member call=$uuid speak") << none;
    QTest::newRow("add-member of a ghost is nothing to follow")
        << conference << member(QStringLiteral("add-member"), header("Member-Ghost", "TRUE"))
        << v("Other conference=$conf") << none;
    QTest::newRow("a real member's job header is not taken")
        << conference << member(QStringLiteral("add-member"), {{QStringLiteral("Member-Job-UUID"), JobUuid}})
        << v("MemberJoined conference=$conf uri=2001@pbx.local member=7 type=member call=$uuid speak") << none;
    // The injected event goes through the same reader as the server's, which checks that the
    // builder and the reader agree. The member id reads "virtual", and the speak flag stays off.
    QTest::newRow("placeholder of a pending call")
        << conference << EslEvents::placeholderEvent(Conference, QStringLiteral("2001@pbx.local"), Uuid, JobUuid)
        << v("MemberJoined conference=$conf uri=2001@pbx.local member=virtual type=member call=$uuid job=$job "
             "placeholder")
        << none;
    // The error text stands where the call UUID would be and is kept as the value, with
    // call-refused marking it. The null job prints nothing and must not count as refused.
    QTest::newRow("placeholder whose UUID request was refused")
        << conference
        << EslEvents::placeholderEvent(Conference, QStringLiteral("2001@pbx.local"),
                                       QStringLiteral("Ошибка вызова: -ERR no reply"), QString())
        << v("MemberJoined conference=$conf uri=2001@pbx.local member=virtual type=member "
             "call=Ошибка вызова: -ERR no reply placeholder call-refused")
        << none;
    QTest::newRow("placeholder whose originate was refused")
        << conference
        << EslEvents::placeholderEvent(Conference, QStringLiteral("pstn:+74951234567"), Uuid,
                                       QStringLiteral("Ошибка вызова: -ERR USER_NOT_REGISTERED"))
        << v("MemberJoined conference=$conf uri=pstn:+74951234567 member=virtual type=member call=$uuid "
             "job=Ошибка вызова: -ERR USER_NOT_REGISTERED placeholder job-refused")
        << none;
    QTest::newRow("del-member") << conference << member(QStringLiteral("del-member"))
                                << v("MemberLeft conference=$conf member=7") << none;
    QTest::newRow("start-talking") << conference << member(QStringLiteral("start-talking"))
                                   << v("TalkingChanged conference=$conf member=7 talking") << none;
    // The header says "true" but the expected text has no talking flag: the action decides, not
    // the header.
    QTest::newRow("stop-talking, whatever its Talking header")
        << conference << member(QStringLiteral("stop-talking"), header("Talking", "true"))
        << v("TalkingChanged conference=$conf member=7") << none;
    // Speak arrives as "true" from the defaults, yet no speak flag is expected, because the mute
    // action settles it.
    QTest::newRow("mute-member of a talking member")
        << conference << member(QStringLiteral("mute-member"), header("Talking", "true"))
        << v("MuteChanged conference=$conf member=7 talking talking-given") << none;
    QTest::newRow("mute-member as the server sends it: talking ended")
        << conference << member(QStringLiteral("mute-member"))
        << v("MuteChanged conference=$conf member=7 talking-given") << none;
    // Without the header, talking-given is off as well, which separates "not talking" from "not
    // told".
    QTest::newRow("mute-member without a talking state")
        << conference << without(member(QStringLiteral("mute-member")), QStringLiteral("Talking"))
        << v("MuteChanged conference=$conf member=7") << none;
    QTest::newRow("unmute-member") << conference << member(QStringLiteral("unmute-member"))
                                   << v("MuteChanged conference=$conf member=7 speak talking-given") << none;
    QTest::newRow("floor-change is nothing to follow")
        << conference << member(QStringLiteral("floor-change")) << v("Other conference=$conf") << none;
    QTest::newRow("without a subclass: maintenance")
        << conference << without(maintenance(QStringLiteral("conference-create")), QStringLiteral("Event-Subclass"))
        << v("Created conference=$conf") << none;
    QTest::newRow("refused: no Conference-Name")
        << conference << without(member(QStringLiteral("add-member")), QStringLiteral("Conference-Name")) << Refused
        << noConference;
    QTest::newRow("refused: empty Conference-Name")
        << conference << maintenance(QStringLiteral("del-member"), header("Conference-Name", "")) << Refused
        << noConference;
    // The same headers are accepted by playChange() further down; the need for a conference
    // belongs to this reader.
    QTest::newRow("refused: any action without a conference")
        << conference << without(maintenance(QStringLiteral("play-file")), QStringLiteral("Conference-Name")) << Refused
        << noConference;

    // Registration: every device on its own.
    const Reader sofiaEvent = registration;
    Headers device{{QStringLiteral("from-user"), QStringLiteral("2001")},
                   {QStringLiteral("from-host"), QStringLiteral("pbx.local")},
                   {QStringLiteral("call-id"), QStringLiteral("a84b4c76e66710")},
                   {QStringLiteral("contact"),
                    QStringLiteral("\"Пост 1\" <sip:2001@192.168.20.150:63412;rinstance=8e2c;transport=udp>")}};
    QTest::newRow("register")
        << sofiaEvent << sofia("sofia::register", device)
        << v("Registered uri=2001@pbx.local call-id=a84b4c76e66710 contact=sip:2001@192.168.20.150:63412") << none;
    QTest::newRow("unregister")
        << sofiaEvent << sofia("sofia::unregister", device)
        << v("Unregistered uri=2001@pbx.local call-id=a84b4c76e66710 contact=sip:2001@192.168.20.150:63412") << none;
    QTest::newRow("any other subclass: not registered")
        << sofiaEvent << sofia("sofia::gateway_state", device)
        << v("Unregistered uri=2001@pbx.local call-id=a84b4c76e66710 contact=sip:2001@192.168.20.150:63412") << none;
    Headers expiry{{QStringLiteral("user"), QStringLiteral("2001")},
                   {QStringLiteral("host"), QStringLiteral("pbx.local")},
                   {QStringLiteral("from-user"), QStringLiteral("other")},
                   {QStringLiteral("call-id"), QStringLiteral("a84b4c76e66710")},
                   {QStringLiteral("contact"), QStringLiteral("sip:2001@192.168.20.150:63412;rinstance=8e2c")}};
    QTest::newRow("expire names the user by user and host")
        << sofiaEvent << sofia("sofia::expire", expiry)
        << v("Expired uri=2001@pbx.local call-id=a84b4c76e66710 contact=sip:2001@192.168.20.150:63412") << none;
    // The map is changed in place from here on, so the rows below depend on their order: first the
    // call-id goes, then the contact is replaced, then it is removed too.
    device.remove(QStringLiteral("call-id"));
    device.insert(QStringLiteral("contact"), QStringLiteral("sofia/internal/sip:2001@10.0.0.5:5060;fs_nat=yes"));
    QTest::newRow("contact in the directory list's form")
        << sofiaEvent << sofia("sofia::register", device)
        << v("Registered uri=2001@pbx.local contact=sip:2001@10.0.0.5:5060") << none;
    device.remove(QStringLiteral("contact"));
    QTest::newRow("an event that names no device")
        << sofiaEvent << sofia("sofia::unregister", device) << v("Unregistered uri=2001@pbx.local") << none;

    // Presence.
    const Reader presenceEvent = presence;
    Headers state{{QStringLiteral("Event-Name"), QStringLiteral("PRESENCE_IN")},
                  {QStringLiteral("from"), QStringLiteral("2001@pbx.local")},
                  {QStringLiteral("presence-call-info-state"), QStringLiteral("progressing")}};
    QTest::newRow("presence") << presenceEvent << state << v("Presence uri=2001@pbx.local state=progressing") << none;
    // Overwrites the state with an empty one. The refusal is silent, unlike that of a conference
    // event without its name.
    state.insert(QStringLiteral("presence-call-info-state"), QString());
    QTest::newRow("refused: presence without a state") << presenceEvent << state << Refused << none;

    // Background job results.
    const Reader jobEvent = jobResult;
    QTest::newRow("failed originate")
        << jobEvent << job(JobUuid, QStringLiteral("originate"), QStringLiteral("-ERR USER_BUSY\n"))
        << v("JobResult job=$job command=originate body=-ERR USER_BUSY\n originate failed") << none;
    QTest::newRow("answered originate") << jobEvent
                                        << job(JobUuid, QStringLiteral("originate"),
                                               QStringLiteral("+OK ") + Uuid + QLatin1Char('\n'))
                                        << v("JobResult job=$job command=originate body=+OK $uuid\n originate") << none;
    // Failure is read from the reply and does not depend on the command, so failed is set while
    // originate is not.
    QTest::newRow("failed job of another command")
        << jobEvent << job(JobUuid, QStringLiteral("status"), QStringLiteral("-ERR\n"))
        << v("JobResult job=$job command=status body=-ERR\n failed") << none;
    QTest::newRow("refused: no Job-UUID")
        << jobEvent << job(QString(), QStringLiteral("originate"), QStringLiteral("-ERR\n")) << Refused << none;
    QTest::newRow("refused: empty Job-UUID")
        << jobEvent << job(QLatin1String(""), QStringLiteral("originate"), QStringLiteral("-ERR\n")) << Refused << none;

    // Playback of a recording.
    const Reader play = playChange;
    const Headers file = header("File", "/var/lib/freeswitch/recordings/r1.wav");
    QTest::newRow("play-file") << play << maintenance(QStringLiteral("play-file"), file)
                               << v("Started conference=$conf file=/var/lib/freeswitch/recordings/r1.wav") << none;
    Headers failed = maintenance(QStringLiteral("play-file"), file);
    failed.insert(QStringLiteral("Error"), QStringLiteral("File could not be played"));
    QTest::newRow("play-file with the server's Error")
        << play << failed
        << v("Failed conference=$conf file=/var/lib/freeswitch/recordings/r1.wav error=File could not be played")
        << none;
    // The header's presence marks the failure, not its text: the kind stays Failed although the
    // error field is empty and prints nothing.
    failed.insert(QStringLiteral("Error"), QString());
    QTest::newRow("play-file with an empty Error")
        << play << failed << v("Failed conference=$conf file=/var/lib/freeswitch/recordings/r1.wav") << none;
    QTest::newRow("play-file-done") << play << maintenance(QStringLiteral("play-file-done"), file)
                                    << v("Done conference=$conf file=/var/lib/freeswitch/recordings/r1.wav") << none;
    QTest::newRow("play-file without a conference, no log line")
        << play << without(maintenance(QStringLiteral("play-file"), file), QStringLiteral("Conference-Name"))
        << v("Started file=/var/lib/freeswitch/recordings/r1.wav") << none;
    QTest::newRow("refused: another action") << play << member(QStringLiteral("add-member")) << Refused << none;
    // The action alone is not enough; the subclass must fit as well.
    QTest::newRow("refused: play-file of another subclass")
        << play
        << Headers{{QStringLiteral("Event-Subclass"), QStringLiteral("alert::notify")},
                   {QStringLiteral("Action"), QStringLiteral("play-file")}}
        << Refused << none;
}

void EslEventsTest::read()
{
    QFETCH(Reader, reader);
    QFETCH(Headers, event);
    QFETCH(QString, value);
    QFETCH(QStringList, log);

    // The reader runs inside this comparison and fills the log list as it goes, so the log can
    // only be compared afterwards. A mismatch here ends the row before the log check.
    QCOMPARE(reader(event), value);
    QCOMPARE(lines, log);
}

// Runs the test with a core application and no GUI, so no display is needed. The moc output is
// included after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(EslEventsTest)
#include "tst_esl_events.moc"
