// Every Event Socket command as the bytes that go on the wire, and every refused part: an
// empty command and one WARNING line that names the command and the part.

#include <functional>

#include <QtTest>

#include "links/esl/EslCommands.h"

using Build = std::function<QString()>;
using BuildWith = std::function<QString(const QString &)>;
// Rows carry the builder as a callable, not its result. QtTest runs a data function before init(),
// so a command built there would log its refusal before the capture is in place.
Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(BuildWith)

namespace {

// The two parts of a message that the tests check: its severity and its text.
struct LogLine
{
    QtMsgType type;
    QString text;
};

// Qt's message handler is a plain function with no object of its own, so it reaches the running
// test's list through this pointer. It is null outside the span between init() and cleanup().
QVector<LogLine> *capturedLines = nullptr;

// Messages are collected and not printed while this handler is installed, which is why the checks
// below pass the captured text as their failure message.
void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (capturedLines)
        capturedLines->append(LogLine{type, text});
}

// The two UUIDs differ in one digit, the first of the fourth group: 9 is binary 1001, and with its
// top bit flipped it becomes 0001, which is 1. Changing one constant means working out the other
// again.
const QString Uuid = QStringLiteral("0f6c1a2e-5b7d-4c1e-9a3b-2d4e6f8a0b1c");
// The alarm leg's UUID of that call.
const QString AlarmUuid = QStringLiteral("0f6c1a2e-5b7d-4c1e-1a3b-2d4e6f8a0b1c");

// A valid call to which the tests make one change at a time. The 120 comes out as
// originate_timeout and the 5 as leg_delay_start; srtpMode 0 gives rtp_secure_media=forbidden and
// 1 gives optional.
EslCommands::UserOriginate userCall(const QString &conference, int srtpMode)
{
    EslCommands::UserOriginate call;
    call.callTimeout = 120;
    call.conference = conference;
    call.srtpMode = srtpMode;
    call.uri = QStringLiteral("2001@pbx.local");
    call.alarmDelay = 5;
    call.displayName = QStringLiteral("Пост 1");
    call.callUuid = Uuid;
    return call;
}

// The public-network counterpart, fixed at srtpMode 2, which comes out as
// rtp_secure_media=mandatory. It has neither an alarm delay nor a display name to set.
EslCommands::PstnOriginate pstnCall(const QString &conference)
{
    EslCommands::PstnOriginate call;
    call.callTimeout = 60;
    call.conference = conference;
    call.srtpMode = 2;
    call.gateway = QStringLiteral("pstn");
    call.number = QStringLiteral("+74951234567");
    call.callUuid = Uuid;
    return call;
}

// Texts that would end a command, split it, leave its quotes or be read as a place marker.
const QVector<QPair<const char *, QString>> &hostileTexts()
{
    // Each text is tried in each place of refusesHostileParts_data(), so only a text that all
    // those places must refuse belongs here. A plain blank does not: it is legal in a conference
    // name, and its refusal elsewhere is tested in refusesNarrowParts_data().
    static const QVector<QPair<const char *, QString>> texts = {
        {"blank line and a command", QStringLiteral("x\n\nexit")},
        {"blank line after digits", QStringLiteral("17\n\napi shutdown")},
        {"line feed", QStringLiteral("a\nb")},
        {"carriage return", QStringLiteral("a\rb")},
        {"single quote", QStringLiteral("a'b")},
        {"double quote", QStringLiteral("a\"b")},
        {"backslash", QStringLiteral("a\\b")},
        {"place marker", QStringLiteral("%2")},
        {"line separator", QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b")},
        {"paragraph separator", QStringLiteral("a") + QChar(0x2029) + QStringLiteral("b")},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"tab", QStringLiteral("a\tb")},
        {"escape", QStringLiteral("a\x1b[2Jb")},
        {"C1 control", QStringLiteral("a") + QChar(0x85) + QStringLiteral("b")},
        {"empty", QString()},
    };
    return texts;
}

} // namespace

// Tests the builders and checks of EslCommands as plain functions from text to text, with no
// connection. The data functions describe rows, and the test functions run them between init() and
// cleanup(), which capture every log message in that span. A builder has two outcomes here: the
// exact command with no message at all, or an empty string with one warning. Names meant only for
// display form a third group, since they are made harmless and not refused.
class TestEslCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void builds_data();
    void builds();
    void refusesHostileParts_data();
    void refusesHostileParts();
    void refusesNarrowParts_data();
    void refusesNarrowParts();
    void checks_data();
    void checks();
    void displayNamesAreSentSafely_data();
    void displayNamesAreSentSafely();
    void conferenceNameIsShownSafelyAndNamedExactly();
    void oneLine_data();
    void oneLine();
    void placeholderKeepsMarkersAndMakesRepliesOneLine();
    void refusalLogLineCannotBreak();

private:
    // A failed check returns from this helper only, not from the test that called it, though the
    // row still counts as failed. The callers therefore use it as their last statement.
    void expectOneRefusal(const QString &command, const QString &part);

    // Filled by captureMessage() through capturedLines and emptied at the start of each row.
    QVector<LogLine> lines;
};

void TestEslCommands::init()
{
    // The list is emptied and the pointer set before the handler goes in, so the first captured
    // message already has a place to go.
    lines.clear();
    capturedLines = &lines;
    qInstallMessageHandler(captureMessage);
}

void TestEslCommands::cleanup()
{
    // The null handler gives Qt back its default one. It is set before the pointer is cleared, so
    // no message falls between the two steps.
    qInstallMessageHandler(nullptr);
    capturedLines = nullptr;
}

void TestEslCommands::builds_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QByteArray>("bytes");

    // Expected texts are written as ordinary strings and turned into UTF-8 here, so Cyrillic names
    // are compared as the bytes that are sent. The two line feeds at the end belong to every
    // single command: the blank line is what ends a command on the Event Socket.
    const auto row = [](const char *name, Build build, const QString &text) {
        QTest::newRow(name) << build << text.toUtf8();
    };
    row(
        "list_users", [] { return EslCommands::listUsers(); }, "api list_users\n\n");
    row(
        "user_data role", [] { return EslCommands::userData("2001@pbx.local", "role"); },
        "api user_data 2001@pbx.local attr role\n\n");
    // The brackets of an IPv6 host stay in the command, and the user part shows dot, plus,
    // underscore and hyphen passing unchanged.
    row(
        "user_data groups, IPv6 host", [] { return EslCommands::userData("a.b+c_d-e@[fd00::1]", "groups"); },
        "api user_data a.b+c_d-e@[fd00::1] attr groups\n\n");
    row(
        "user_data, Cyrillic user part", [] { return EslCommands::userData("иванов@example.org", "role"); },
        QStringLiteral("api user_data иванов@example.org attr role\n\n"));
    // The star takes the place of a Sofia profile name, so the lookup is not tied to one profile.
    row(
        "sofia_contact", [] { return EslCommands::sofiaContact("2001@pbx.local"); },
        "api sofia_contact */2001@pbx.local\n\n");
    // The URI goes into three places of the command: the hangup hook, the user leg and the alarm
    // leg. In all of them the Cyrillic letters stay as they are, without percent encoding.
    row(
        "user originate, Cyrillic user part",
        [] {
            auto call = userCall("room-7", 0);
            call.uri = QStringLiteral("иванов@example.org");
            return EslCommands::userOriginate(call);
        },
        QStringLiteral("bgapi originate {originate_timeout=120,origination_caller_id_name='room-7',"
                       "rtp_secure_media=forbidden,origination_caller_id_number='room-7',"
                       "origination_callee_id_name='Пост 1'}[api_hangup_hook='originate "
                       "loopback/иванов@example.org/answered 0',origination_uuid=")
            + Uuid + QStringLiteral("]user/иванов@example.org,[leg_delay_start=5,origination_uuid=") + AlarmUuid
            + QStringLiteral("]loopback/иванов@example.org/alarm "
                             "'room-7' XML conference\n\n"));
    // With a bracketed host the call leg's variables are written differently. The UUID comes
    // first, and the hook joins originate to its argument with two colons where the ordinary form
    // has a blank. The order and the colons are both part of the expected bytes.
    row(
        "user originate, IPv6 host",
        [] {
            auto call = userCall("room-7", 0);
            call.uri = QStringLiteral("2001@[::1]");
            return EslCommands::userOriginate(call);
        },
        QStringLiteral("bgapi originate {originate_timeout=120,origination_caller_id_name='room-7',"
                       "rtp_secure_media=forbidden,origination_caller_id_number='room-7',"
                       "origination_callee_id_name='Пост 1'}[origination_uuid=")
            + Uuid
            + QStringLiteral(",api_hangup_hook='originate::loopback/2001@[::1]/answered 0']user/2001@[::1],"
                             "[leg_delay_start=5,origination_uuid=")
            + AlarmUuid + QStringLiteral("]loopback/2001@[::1]/alarm 'room-7' XML conference\n\n"));
    row(
        "db delete, Cyrillic user id", [] { return EslCommands::dbDeleteAlarm("иванов.п"); },
        QStringLiteral("api db delete/alarms/иванов.п\n\n"));
    row(
        "conference xml_list", [] { return EslCommands::conferenceXmlList(); }, "api conference xml_list\n\n");
    // The quotes keep a conference name with a blank, such as this one, a single argument. The
    // last parameter picks the verb: true mutes, false unmutes.
    row(
        "mute", [] { return EslCommands::conferenceMute("Совет 1", "17", true); },
        QStringLiteral("api conference 'Совет 1' mute 17\n\n"));
    row(
        "unmute", [] { return EslCommands::conferenceMute("room-7", "0", false); },
        "api conference 'room-7' unmute 0\n\n");
    // The largest unsigned 32-bit number, and with ten digits the longest member id accepted;
    // eleven digits are refused in refusesNarrowParts_data().
    row(
        "kick, ten-digit member id", [] { return EslCommands::conferenceKick("room-7", "4294967295"); },
        "api conference 'room-7' kick 4294967295\n\n");
    row(
        "uuid_kill", [] { return EslCommands::uuidKill(Uuid); }, "api uuid_kill " + Uuid + "\n\n");
    row(
        "uuid_exists", [] { return EslCommands::uuidExists(Uuid); }, "api uuid_exists " + Uuid + "\n\n");
    // A ringing user call: its alarm leg first, then the call.
    row(
        "cancel a user call", [] { return EslCommands::cancelCall(Uuid, false).join(QLatin1Char('|')); },
        "api uuid_kill " + AlarmUuid + "\n\n|api uuid_kill " + Uuid + "\n\n");
    // A public-network call is built without an alarm leg, so the flag leaves one command, for the
    // call itself.
    row(
        "cancel a public-network call", [] { return EslCommands::cancelCall(Uuid, true).join(QLatin1Char('|')); },
        "api uuid_kill " + Uuid + "\n\n");
    // Twelve hex digits are good enough for uuid_kill but lack the groups from which the alarm
    // leg's UUID is derived. The alarm command is then left out without a warning, since builds()
    // also requires an empty log.
    row(
        "cancel a call whose UUID names no alarm leg",
        [] { return EslCommands::cancelCall("0f6c1a2e5b7d", false).join(QLatin1Char('|')); },
        "api uuid_kill 0f6c1a2e5b7d\n\n");
    // The first digit of the fourth group, its top bit flipped; the other digits as they are.
    row(
        "alarm leg UUID, variant digit 9", [] { return EslCommands::alarmLegUuid(Uuid); }, AlarmUuid.toUtf8());
    // The digit 3 is binary 0011 and becomes 1011, which is b. The new digit is written in lower
    // case while the others keep the case they came in.
    row(
        "alarm leg UUID, variant digit 3",
        [] { return EslCommands::alarmLegUuid("ABCDEF01-2345-6789-3BCD-EF0123456789"); },
        "ABCDEF01-2345-6789-bBCD-EF0123456789");
    // A zero stands in place of each dash, so the text still has 36 characters, all of them hex
    // digits. The length alone must not be enough.
    row(
        "alarm leg UUID of a UUID without dashes",
        [] { return EslCommands::alarmLegUuid("0f6c1a2e05b7d04c1e09a3b02d4e6f8a0b1c"); }, "");
    // The first group has nine characters and the second three, so the length and the number of
    // dashes are right and only the position is wrong.
    row(
        "alarm leg UUID of a dash out of place",
        [] { return EslCommands::alarmLegUuid("0f6c1a2e5-b7d-4c1e-9a3b-2d4e6f8a0b1c"); }, "");
    // The order is source, target, member: member 23 leaves the first conference for the second.
    row(
        "transfer", [] { return EslCommands::conferenceTransfer("Совет 1", "Основная", "23"); },
        QStringLiteral("api conference 'Совет 1' transfer 'Основная' 23\n\n"));
    row(
        "create_uuid", [] { return EslCommands::createUuid(); }, "api create_uuid\n\n");
    row(
        "user originate, Latin name, forbidden SRTP", [] { return EslCommands::userOriginate(userCall("room-7", 0)); },
        QStringLiteral("bgapi originate {originate_timeout=120,origination_caller_id_name='room-7',"
                       "rtp_secure_media=forbidden,origination_caller_id_number='room-7',"
                       "origination_callee_id_name='Пост 1'}[api_hangup_hook='originate "
                       "loopback/2001@pbx.local/answered 0',origination_uuid=")
            + Uuid + QStringLiteral("]user/2001@pbx.local,[leg_delay_start=5,origination_uuid=") + AlarmUuid
            + QStringLiteral("]loopback/2001@pbx.local/alarm "
                             "'room-7' XML conference\n\n"));
    // The caller id number takes the conference name only when it is plain, as with room-7. For
    // this Cyrillic name it becomes the fixed word conference, while the caller id name and the
    // extension keep the real one.
    row(
        "user originate, Cyrillic name, optional SRTP",
        [] { return EslCommands::userOriginate(userCall("Совет 1", 1)); },
        QStringLiteral("bgapi originate {originate_timeout=120,origination_caller_id_name='Совет 1',"
                       "rtp_secure_media=optional,origination_caller_id_number='conference',"
                       "origination_callee_id_name='Пост 1'}[api_hangup_hook='originate "
                       "loopback/2001@pbx.local/answered 0',origination_uuid=")
            + Uuid + QStringLiteral("]user/2001@pbx.local,[leg_delay_start=5,origination_uuid=") + AlarmUuid
            + QStringLiteral("]loopback/2001@pbx.local/alarm "
                             "'Совет 1' XML conference\n\n"));
    // Compared with a user call there is no hangup hook and no alarm leg, and the callee name is a
    // fixed text. The call UUID is the only variable of its single leg.
    row(
        "public-network originate", [] { return EslCommands::pstnOriginate(pstnCall("room-7")); },
        QStringLiteral("bgapi originate {originate_timeout=60,origination_caller_id_name='room-7',"
                       "rtp_secure_media=mandatory,origination_caller_id_number='room-7',"
                       "origination_callee_id_name='ТСОП',origination_callee_id_number=pstn:+74951234567}"
                       "[origination_uuid=")
            + Uuid + QStringLiteral("]loopback/+74951234567/pstn/XML 'room-7' XML conference\n\n"));
    // The placeholder's Member-ID is the word virtual, which the member id check refuses, so no
    // kick or mute can be built for a member that exists only as this event.
    row(
        "placeholder with ids",
        [] { return EslCommands::addMemberPlaceholder("room-7", "2001@pbx.local", Uuid, "job-1"); },
        "sendevent\nEvent-Name: CUSTOM\nEvent-Subclass: conference::maintenance\nConference-Name: room-7\n"
        "Action: add-member\nChannel-Presence-ID: 2001@pbx.local\nMember-ID: virtual\nMember-Type: member\n"
        "Channel-Call-UUID: "
            + Uuid + "\nMember-Job-UUID: job-1\n\n");
    // When no UUID was obtained, the error text travels in the UUID header. The missing job id
    // leaves its header in place with an empty value; neither counts as a refusal.
    row(
        "placeholder of a refused UUID request",
        [] {
            return EslCommands::addMemberPlaceholder("Совет 1", "pstn:112",
                                                     QStringLiteral("Ошибка вызова: -ERR no reply"), QString());
        },
        QStringLiteral("sendevent\nEvent-Name: CUSTOM\nEvent-Subclass: conference::maintenance\n"
                       "Conference-Name: Совет 1\nAction: add-member\nChannel-Presence-ID: pstn:112\n"
                       "Member-ID: virtual\nMember-Type: member\nChannel-Call-UUID: Ошибка вызова: -ERR no "
                       "reply\nMember-Job-UUID: \n\n"));
    // The path is quoted like the name, so its blanks do not split it into several arguments.
    row(
        "play", [] { return EslCommands::conferencePlay("Совет 1", "/var/rec/2026-12-16 10-00 Совет.wav"); },
        QStringLiteral("api conference 'Совет 1' play '/var/rec/2026-12-16 10-00 Совет.wav'\n\n"));
    row(
        "pause_play", [] { return EslCommands::conferencePausePlay("room-7"); },
        "api conference 'room-7' pause_play\n\n");
    row(
        "stop", [] { return EslCommands::conferenceStop("room-7"); }, "api conference 'room-7' stop\n\n");
    row(
        "file_seek", [] { return EslCommands::conferenceFileSeek("room-7", 60000); },
        "api conference 'room-7' file_seek 60000\n\n");
    // The position exceeds 4294967295, so a builder that narrowed it to 32 bits would send a
    // different number.
    row(
        "file_seek beyond 32 bits", [] { return EslCommands::conferenceFileSeek("room-7", 5000000000LL); },
        "api conference 'room-7' file_seek 5000000000\n\n");
    // Slot 0 has an ending of its own, not the pattern of the higher slots with a zero put in.
    row(
        "db insert, slot 0", [] { return EslCommands::dbInsertAlarm("1001", "10.0.0.5", 0); },
        "api db insert/alarms/1001/10.0.0.5 .1.3.6.1.4.1.69214.1.1.0\n\n");
    row(
        "db insert, slot 7", [] { return EslCommands::dbInsertAlarm("1001", "10.0.0.5", 7); },
        "api db insert/alarms/1001/10.0.0.5 .1.3.6.1.4.1.69214.9999.4.7.7.0\n\n");
    row(
        "db insert, slot 21", [] { return EslCommands::dbInsertAlarm("op.north-2", "255.255.255.255", 21); },
        "api db insert/alarms/op.north-2/255.255.255.255 .1.3.6.1.4.1.69214.9999.4.21.7.0\n\n");
    row(
        "db delete", [] { return EslCommands::dbDeleteAlarm("1001"); }, "api db delete/alarms/1001\n\n");
    row(
        "db exists", [] { return EslCommands::dbAlarmExists("1001"); }, "api db exists/alarms/1001\n\n");
    row(
        "db select", [] { return EslCommands::dbSelectAlarm("op.north-2"); }, "api db select/alarms/op.north-2\n\n");
    row(
        "reloadxml", [] { return EslCommands::reloadXml(); }, "api reloadxml\n\n");
}

void TestEslCommands::builds()
{
    QFETCH(Build, build);
    QFETCH(QByteArray, bytes);
    QCOMPARE(build().toUtf8(), bytes);
    // A valid command must log nothing. value(0) yields a default entry when the list is empty,
    // where first() would not be allowed.
    QVERIFY2(lines.isEmpty(), qPrintable(lines.value(0).text));
}

void TestEslCommands::refusesHostileParts_data()
{
    QTest::addColumn<BuildWith>("build");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("part");

    // Every place that takes outside text, with the part's name in the refusal.
    struct Place
    {
        // Both names must match the refusal's wording exactly, because expectOneRefusal() builds
        // the expected start of the warning from them.
        const char *command;
        const char *part;
        BuildWith build;
    };
    // Each builder gets the outside text in one place and valid values in all the others, so the
    // warning can name only that place. The display name of a user call is not listed, because a
    // bad one is rewritten and not refused; displayNamesAreSentSafely() covers it. A new builder
    // that takes text needs an entry here for each of its text parameters.
    const QVector<Place> places = {
        {"userData", "user URI", [](const QString &t) { return EslCommands::userData(t, "role"); }},
        {"userData", "attribute", [](const QString &t) { return EslCommands::userData("2001@pbx", t); }},
        {"sofiaContact", "user URI", [](const QString &t) { return EslCommands::sofiaContact(t); }},
        {"conferenceMute", "conference name",
         [](const QString &t) { return EslCommands::conferenceMute(t, "17", true); }},
        {"conferenceMute", "member id", [](const QString &t) { return EslCommands::conferenceMute("c", t, false); }},
        {"conferenceKick", "conference name", [](const QString &t) { return EslCommands::conferenceKick(t, "17"); }},
        {"conferenceKick", "member id", [](const QString &t) { return EslCommands::conferenceKick("c", t); }},
        {"uuidKill", "call UUID", [](const QString &t) { return EslCommands::uuidKill(t); }},
        {"uuidExists", "call UUID", [](const QString &t) { return EslCommands::uuidExists(t); }},
        {"conferenceTransfer", "source conference name",
         [](const QString &t) { return EslCommands::conferenceTransfer(t, "b", "17"); }},
        {"conferenceTransfer", "target conference name",
         [](const QString &t) { return EslCommands::conferenceTransfer("a", t, "17"); }},
        {"conferenceTransfer", "member id",
         [](const QString &t) { return EslCommands::conferenceTransfer("a", "b", t); }},
        {"userOriginate", "conference name",
         [](const QString &t) {
             // The conference name is refused and not cleaned because it is also the extension to
             // be dialled, and a changed name would lead to another conference.
             auto call = userCall(t, 0);
             return EslCommands::userOriginate(call);
         }},
        {"userOriginate", "user URI",
         [](const QString &t) {
             auto call = userCall("c", 0);
             call.uri = t;
             return EslCommands::userOriginate(call);
         }},
        {"userOriginate", "call UUID",
         [](const QString &t) {
             auto call = userCall("c", 0);
             call.callUuid = t;
             return EslCommands::userOriginate(call);
         }},
        {"pstnOriginate", "conference name", [](const QString &t) { return EslCommands::pstnOriginate(pstnCall(t)); }},
        {"pstnOriginate", "gateway",
         [](const QString &t) {
             auto call = pstnCall("c");
             call.gateway = t;
             return EslCommands::pstnOriginate(call);
         }},
        {"pstnOriginate", "number",
         [](const QString &t) {
             auto call = pstnCall("c");
             call.number = t;
             return EslCommands::pstnOriginate(call);
         }},
        {"pstnOriginate", "call UUID",
         [](const QString &t) {
             auto call = pstnCall("c");
             call.callUuid = t;
             return EslCommands::pstnOriginate(call);
         }},
        {"conferencePlay", "conference name",
         [](const QString &t) { return EslCommands::conferencePlay(t, "/f.wav"); }},
        {"conferencePlay", "file path", [](const QString &t) { return EslCommands::conferencePlay("c", t); }},
        {"conferencePausePlay", "conference name",
         [](const QString &t) { return EslCommands::conferencePausePlay(t); }},
        {"conferenceStop", "conference name", [](const QString &t) { return EslCommands::conferenceStop(t); }},
        {"conferenceFileSeek", "conference name",
         [](const QString &t) { return EslCommands::conferenceFileSeek(t, 1000); }},
        {"dbInsertAlarm", "user id", [](const QString &t) { return EslCommands::dbInsertAlarm(t, "10.0.0.5", 1); }},
        {"dbInsertAlarm", "IP address", [](const QString &t) { return EslCommands::dbInsertAlarm("1001", t, 1); }},
        {"dbDeleteAlarm", "user id", [](const QString &t) { return EslCommands::dbDeleteAlarm(t); }},
        {"dbAlarmExists", "user id", [](const QString &t) { return EslCommands::dbAlarmExists(t); }},
        {"dbSelectAlarm", "user id", [](const QString &t) { return EslCommands::dbSelectAlarm(t); }},
    };
    // All combinations are tested: 29 places by 15 texts give 435 rows. The place and the text are
    // both in the row name, so a failure points at one pair.
    for (const Place &place : places) {
        for (const auto &hostile : hostileTexts()) {
            QTest::addRow("%s, %s: %s", place.command, place.part, hostile.first)
                << place.build << hostile.second << QString::fromLatin1(place.command)
                << QString::fromLatin1(place.part);
        }
    }
    // The event's header values take any one-line text, so only breaks and empty ones fail.
    const QVector<Place> eventPlaces = {
        {"addMemberPlaceholder", "conference name",
         [](const QString &t) { return EslCommands::addMemberPlaceholder(t, "2001@pbx", Uuid, "job"); }},
        {"addMemberPlaceholder", "presence id",
         [](const QString &t) { return EslCommands::addMemberPlaceholder("c", t, Uuid, "job"); }},
    };
    // Quotes, backslashes and percent signs are missing here because header values may contain
    // them. The empty text needs its own entry: isEventValue() accepts it, yet the builder refuses
    // an empty conference name or presence id.
    const QStringList breaks = {QStringLiteral("x\n\nexit"),
                                QStringLiteral("17\n\napi shutdown"),
                                QStringLiteral("a\rb"),
                                QStringLiteral("a") + QChar(0x2028),
                                QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                                QString()};
    for (const Place &place : eventPlaces) {
        for (const QString &text : breaks) {
            // Percent encoding keeps the row name printable and on one line. A raw NUL would end
            // the name early.
            QTest::addRow("%s, %s: %s", place.command, place.part, qPrintable(text.toUtf8().toPercentEncoding()))
                << place.build << text << QString::fromLatin1(place.command) << QString::fromLatin1(place.part);
        }
    }
}

void TestEslCommands::refusesHostileParts()
{
    QFETCH(BuildWith, build);
    QFETCH(QString, text);
    QFETCH(QString, command);
    QFETCH(QString, part);
    // QString() equals any empty string, so what counts is that nothing would be sent.
    QCOMPARE(build(text), QString());
    expectOneRefusal(command, part);
}

void TestEslCommands::refusesNarrowParts_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("part");

    // Each row breaks the rule of one particular part. Several of these texts would be fine
    // elsewhere, so they cannot join hostileTexts(), whose entries must fail everywhere.
    const auto row = [](const char *name, Build build, const char *command, const char *part) {
        QTest::newRow(name) << build << QString::fromLatin1(command) << QString::fromLatin1(part);
    };
    row(
        "URI with a blank", [] { return EslCommands::userData("20 01@pbx", "role"); }, "userData", "user URI");
    // isUserUri() accepts a tilde in the user part, as a row of checks_data() shows. The contact
    // lookup is stricter than that check, so the two must not be merged.
    row(
        "contact URI with a tilde", [] { return EslCommands::sofiaContact("a~b@pbx"); }, "sofiaContact", "user URI");
    row(
        "URI with two at signs", [] { return EslCommands::userData("a@b@c", "role"); }, "userData", "user URI");
    row(
        "URI without host", [] { return EslCommands::userData("2001@", "role"); }, "userData", "user URI");
    row(
        "URI user part with a comma", [] { return EslCommands::userData("a,b@pbx", "role"); }, "userData", "user URI");
    row(
        "URI user part with a slash", [] { return EslCommands::userData("a/b@pbx", "role"); }, "userData", "user URI");
    row(
        "URI user part with a bracket", [] { return EslCommands::userData("a]b@pbx", "role"); }, "userData",
        "user URI");
    row(
        "URI user part with a brace", [] { return EslCommands::userData("a{b@pbx", "role"); }, "userData", "user URI");
    row(
        "URI user part with a no-break space",
        [] { return EslCommands::userData(QStringLiteral("a") + QChar(0xA0) + QStringLiteral("b@pbx"), "role"); },
        "userData", "user URI");
    // A soft hyphen is usually invisible, so two different URIs could look the same. Letters of
    // other scripts are allowed in the user part, but format characters are not.
    row(
        "URI user part with a soft hyphen",
        [] { return EslCommands::userData(QStringLiteral("a") + QChar(0xAD) + QStringLiteral("b@pbx"), "role"); },
        "userData", "user URI");
    // In an originate command the comma separates the legs to be rung, as between the user leg and
    // the alarm leg. A comma inside the URI would start a further leg.
    row(
        "originate to a user part with a comma",
        [] {
            auto call = userCall("c", 0);
            call.uri = "a,b@pbx";
            return EslCommands::userOriginate(call);
        },
        "userOriginate", "user URI");
    // The word has only ordinary letters, so its refusal shows that attributes are checked by
    // name; role and groups are the ones accepted in builds_data().
    row(
        "other attribute", [] { return EslCommands::userData("2001@pbx", "password"); }, "userData", "attribute");
    row(
        "member id of eleven digits", [] { return EslCommands::conferenceKick("c", "12345678901"); }, "conferenceKick",
        "member id");
    // This is the id addMemberPlaceholder() gives its member, and the server has no such member to
    // kick.
    row(
        "member id \"virtual\"", [] { return EslCommands::conferenceKick("c", "virtual"); }, "conferenceKick",
        "member id");
    row(
        "negative member id", [] { return EslCommands::conferenceMute("c", "-1", true); }, "conferenceMute",
        "member id");
    row(
        "UUID with a blank", [] { return EslCommands::uuidKill("abc def"); }, "uuidKill", "call UUID");
    // One character over the limit; checks_data() has the accepted counterpart with 64.
    row(
        "UUID of 65 characters", [] { return EslCommands::uuidKill(QString(65, QLatin1Char('a'))); }, "uuidKill",
        "call UUID");
    row(
        "UUID with a letter after f", [] { return EslCommands::uuidKill("0f6g"); }, "uuidKill", "call UUID");
    // The text starts with valid hex digits, so a check that matched only the beginning would let
    // the second command through.
    row(
        "asked UUID with a line break", [] { return EslCommands::uuidExists("0f6a\napi shutdown"); }, "uuidExists",
        "call UUID");
    // uuidKill() accepts this same text. An originate needs the full form because the alarm leg's
    // UUID is derived from the call's.
    row(
        "originate with a call UUID not of the 8-4-4-4-12 form",
        [] {
            auto call = userCall("c", 0);
            call.callUuid = "0f6c1a2e5b7d";
            return EslCommands::userOriginate(call);
        },
        "userOriginate", "call UUID");
    row(
        "number with a letter",
        [] {
            auto call = pstnCall("c");
            call.number = "8800a";
            return EslCommands::pstnOriginate(call);
        },
        "pstnOriginate", "number");
    // The limit is 32 characters, and the row with 32 digits in checks_data() passes.
    row(
        "number of 33 digits",
        [] {
            auto call = pstnCall("c");
            call.number = QString(33, QLatin1Char('1'));
            return EslCommands::pstnOriginate(call);
        },
        "pstnOriginate", "number");
    row(
        "gateway with a slash",
        [] {
            auto call = pstnCall("c");
            call.gateway = "pstn/x";
            return EslCommands::pstnOriginate(call);
        },
        "pstnOriginate", "gateway");
    // The position is a number and cannot carry a command, but one before the start of the file is
    // refused all the same.
    row(
        "negative seek", [] { return EslCommands::conferenceFileSeek("c", -1000); }, "conferenceFileSeek", "position");
    // Slots run from 0 to 21; this row and the next stand just outside each end.
    row(
        "slot 22", [] { return EslCommands::dbInsertAlarm("1001", "10.0.0.5", 22); }, "dbInsertAlarm", "slot");
    row(
        "slot -1", [] { return EslCommands::dbInsertAlarm("1001", "10.0.0.5", -1); }, "dbInsertAlarm", "slot");
    row(
        "IP part over 255", [] { return EslCommands::dbInsertAlarm("1001", "10.0.0.256", 1); }, "dbInsertAlarm",
        "IP address");
    row(
        "IP of three parts", [] { return EslCommands::dbInsertAlarm("1001", "10.0.5", 1); }, "dbInsertAlarm",
        "IP address");
    row(
        "IP with a port", [] { return EslCommands::dbInsertAlarm("1001", "10.0.0.5:7", 1); }, "dbInsertAlarm",
        "IP address");
    // The slash separates the realm, the key and the value in the db command, so one inside the
    // user id would shift the fields after it.
    row(
        "user id with a slash", [] { return EslCommands::dbInsertAlarm("10/01", "10.0.0.5", 1); }, "dbInsertAlarm",
        "user id");
    // A dot is accepted inside an id, as in op.north-2, but not as its first character.
    row(
        "user id starting with a dot", [] { return EslCommands::dbDeleteAlarm(".1001"); }, "dbDeleteAlarm", "user id");
    row(
        "user id with a blank", [] { return EslCommands::dbDeleteAlarm("10 01"); }, "dbDeleteAlarm", "user id");
    // A combining mark has no letter to attach to at the start, so it may follow one but not begin
    // an id.
    row(
        "user id starting with a combining mark",
        [] { return EslCommands::dbDeleteAlarm(QString(QChar(0x0301)) + QStringLiteral("a")); }, "dbDeleteAlarm",
        "user id");
}

void TestEslCommands::refusesNarrowParts()
{
    QFETCH(Build, build);
    QFETCH(QString, command);
    QFETCH(QString, part);
    QCOMPARE(build(), QString());
    expectOneRefusal(command, part);
}

void TestEslCommands::expectOneRefusal(const QString &command, const QString &part)
{
    // Exactly one line: a silent refusal fails as surely as a double one. The check also returns
    // before first() is called on an empty list.
    QCOMPARE(lines.size(), 1);
    const LogLine &line = lines.first();
    QCOMPARE(line.type, QtWarningMsg);
    // Both names are filled in by one arg() call, so a percent sign in the first could not be
    // taken as the marker for the second.
    const QString prefix = QStringLiteral("EslCommands::%1(): not built, invalid %2: ").arg(command, part);
    QVERIFY2(line.text.startsWith(prefix), qPrintable(line.text));
    // A refused text is quoted in the log, and a raw break in it could pass for a new log line.
    // The two separators are compared by value because Unicode does not class them as control
    // characters.
    for (const QChar c : line.text)
        QVERIFY2(c.category() != QChar::Other_Control && c != QChar(0x2028) && c != QChar(0x2029),
                 qPrintable(line.text.toUtf8().toPercentEncoding()));
}

void TestEslCommands::checks_data()
{
    using Check = bool (*)(const QString &);
    // The checks share one signature and travel as untyped pointers, a type Qt's metatypes already
    // know, so no declaration is needed for them.
    QTest::addColumn<void *>("check");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");

    const auto row = [](const char *name, Check check, const QString &text, bool passes) {
        // checks() casts the pointer back before calling it, so the Check alias must be the same
        // in both functions.
        QTest::newRow(name) << reinterpret_cast<void *>(check) << text << passes;
    };
    row("quoted: Cyrillic, blanks, hyphen", &EslCommands::isQuotedText, "Совет 1 - ночь", true);
    row("quoted: path", &EslCommands::isQuotedText, "/var/lib/rec/a_b.wav", true);
    row("quoted: empty", &EslCommands::isQuotedText, "", false);
    row("quoted: percent", &EslCommands::isQuotedText, "100%", false);
    row("member id: zero", &EslCommands::isMemberId, "0", true);
    row("member id: plus sign", &EslCommands::isMemberId, "+1", false);
    // Unicode counts this character as a digit, and so does QChar::isDigit(). A member id takes
    // ASCII digits only, unlike a user id, for which a later row accepts such digits.
    row("member id: Arabic-Indic digit", &EslCommands::isMemberId, QString(QChar(0x0661)), false);
    row("UUID: upper case", &EslCommands::isCallUuid, "0F6C1A2E-5B7D", true);
    // Sixty-four hyphens pass: this check looks at the characters and the length, not at the
    // grouping. The builders that need the grouped form check it separately.
    row("UUID: 64 characters", &EslCommands::isCallUuid, QString(64, QLatin1Char('-')), true);
    row("URI: IPv4 host", &EslCommands::isUserUri, "2001@10.0.0.1", true);
    row("URI: IPv6 host", &EslCommands::isUserUri, "2001@[::1]", true);
    row("URI: unclosed IPv6", &EslCommands::isUserUri, "2001@[::1", false);
    // Colons are allowed only inside the brackets of an IPv6 host, so a port cannot be added to
    // either kind of host.
    row("URI: host with a port", &EslCommands::isUserUri, "2001@pbx:5060", false);
    row("URI: no at sign", &EslCommands::isUserUri, "2001", false);
    row("URI: empty user", &EslCommands::isUserUri, "@pbx", false);
    row("number: star, hash, plus", &EslCommands::isPhoneNumber, "*21#+7", true);
    row("number: 32 digits", &EslCommands::isPhoneNumber, QString(32, QLatin1Char('9')), true);
    row("number: empty", &EslCommands::isPhoneNumber, "", false);
    row("number: blank", &EslCommands::isPhoneNumber, "8 800", false);
    row("gateway: dots and hyphens", &EslCommands::isGateway, "gw.main-1_x", true);
    row("gateway: colon", &EslCommands::isGateway, "gw:1", false);
    row("URI: Cyrillic user part", &EslCommands::isUserUri, "иванов@example.org", true);
    row("URI: SIP user punctuation", &EslCommands::isUserUri, "a-b_c.d!e~f*g(h)i&j=k+l$m;n?o@pbx", true);
    row("URI: Arabic letters and digits", &EslCommands::isUserUri, QStringLiteral("\u0639\u0644\u064A\u0661\u0662@pbx"),
        true);
    row("URI: Devanagari with combining marks", &EslCommands::isUserUri, QStringLiteral("\u0928\u093F\u0936@pbx"),
        true);
    // This letter takes two UTF-16 units, D835 and DC9C, so the user part has to be read by whole
    // code points. The next row holds the first unit alone, which is no character and fails.
    row("URI: letter outside the basic plane", &EslCommands::isUserUri, QString::fromUcs4(U"\U0001D49Cx@pbx"), true);
    row("URI: lone surrogate", &EslCommands::isUserUri, QString(QChar(0xD835)) + QStringLiteral("@pbx"), false);
    // Here %41 would be the encoded letter A. With the percent sign refused, a URI has no second,
    // encoded spelling.
    row("URI: percent in user part", &EslCommands::isUserUri, "a%41@pbx", false);
    row("URI: hash in user part", &EslCommands::isUserUri, "a#1@pbx", false);
    row("URI: quote in user part", &EslCommands::isUserUri, "d'art@pbx", false);
    row("URI: colon in user part", &EslCommands::isUserUri, "a:b@pbx", false);
    row("user id: digits", &EslCommands::isUserId, "1001", true);
    row("user id: Cyrillic", &EslCommands::isUserId, "иванов", true);
    row("user id: Arabic-Indic digits", &EslCommands::isUserId, QStringLiteral("\u0661\u0662"), true);
    // The plus sign is fine after the first character; the next row has it in front and fails.
    row("user id: SIP punctuation inside", &EslCommands::isUserId, "op+1(a)", true);
    row("user id: punctuation first", &EslCommands::isUserId, "+1001", false);
    row("user id: slash", &EslCommands::isUserId, "a/b", false);
    row("user id: hyphen first", &EslCommands::isUserId, "-1001", false);
    row("event value: empty", &EslCommands::isEventValue, "", true);
    row("event value: quotes and percent", &EslCommands::isEventValue, "'a' \"b\" %1 \\", true);
    row("event value: line feed", &EslCommands::isEventValue, "a\n", false);
    // Anything that could end a line counts as a break, not just line feed and carriage return.
    row("event value: vertical tab", &EslCommands::isEventValue, "a\vb", false);
    row("IPv4: zeros", &EslCommands::isIPv4Address, "0.0.0.0", true);
    row("IPv4: five parts", &EslCommands::isIPv4Address, "1.2.3.4.5", false);
    row("IPv4: empty part", &EslCommands::isIPv4Address, "1..3.4", false);
    // The value 4 is in range, so the refusal comes from the length: a part has at most three
    // digits.
    row("IPv4: four digits", &EslCommands::isIPv4Address, "1.2.3.0004", false);
    // Number parsing would take +4 as 4, so each part must be checked for digits before its value
    // is read.
    row("IPv4: sign", &EslCommands::isIPv4Address, "1.2.3.+4", false);
}

void TestEslCommands::checks()
{
    using Check = bool (*)(const QString &);
    QFETCH(void *, check);
    QFETCH(QString, text);
    QFETCH(bool, passes);
    QCOMPARE(reinterpret_cast<Check>(check)(text), passes);
    // The checks only answer yes or no. Logging a refusal is left to the builders, which know the
    // command and the part.
    QVERIFY(lines.isEmpty());
}

void TestEslCommands::displayNamesAreSentSafely_data()
{
    QTest::addColumn<QString>("name");
    // The name as the operator should still recognise it: characters with a meaning in the command
    // are replaced by look-alikes, and the rest stays.
    QTest::addColumn<QString>("shown");

    // The same straight quote turns into an opening or a closing one, depending on where it
    // stands.
    QTest::newRow("double quotes") << QStringLiteral("Пост \"Север\"") << QStringLiteral("Пост “Север”");
    QTest::newRow("apostrophe") << QStringLiteral("D'Artagnan") << QStringLiteral("D’Artagnan");
    QTest::newRow("percent") << QStringLiteral("Склад 100%") << QStringLiteral("Склад 100％");
    QTest::newRow("place marker") << QStringLiteral("%2") << QStringLiteral("％2");
    // Within the braces a comma starts the next variable. With a look-alike in its place the rest
    // stays part of the name, and the equals sign can remain.
    QTest::newRow("comma and a variable") << QStringLiteral("a,api_on_answer=x") << QStringLiteral("a‚api_on_answer=x");
    // Curly braces would close or open the block of variables and are replaced. Square brackets
    // stay as they are in a display name.
    QTest::newRow("braces") << QStringLiteral("a}[b]{c") << QStringLiteral("a｝[b]｛c");
    QTest::newRow("backslash") << QStringLiteral("a\\'b") << QStringLiteral("a＼’b");
    // A run of breaks shrinks to one blank here, whereas oneLine() puts a blank for each.
    QTest::newRow("blank line and a command") << QStringLiteral("x\n\nexit") << QStringLiteral("x exit");
    QTest::newRow("line separator and NUL") << QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b") + QChar(0)
            + QStringLiteral("c") << QStringLiteral("a b c");
    // The character reverses the direction of the text after it, so it gives way to a blank.
    QTest::newRow("format character") << QStringLiteral("a") + QChar(0x202E) + QStringLiteral("b")
                                      << QStringLiteral("a b");
    // When nothing visible is left, the URI stands in, so the callee name is never sent empty.
    QTest::newRow("only controls: the URI") << QStringLiteral("\t\n") << QStringLiteral("2001@pbx.local");
    QTest::newRow("empty: the URI") << QString() << QStringLiteral("2001@pbx.local");
}

// The call goes out with the name made safe; the rest of the command is the usual one.
void TestEslCommands::displayNamesAreSentSafely()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    EslCommands::UserOriginate call = userCall("room-7", 0);
    call.displayName = name;
    QCOMPARE(EslCommands::userOriginate(call),
             QStringLiteral("bgapi originate {originate_timeout=120,origination_caller_id_name='room-7',"
                            "rtp_secure_media=forbidden,origination_caller_id_number='room-7',"
                            "origination_callee_id_name='")
                 + shown
                 + QStringLiteral("'}[api_hangup_hook='originate loopback/2001@pbx.local/answered 0',origination_uuid=")
                 + Uuid + QStringLiteral("]user/2001@pbx.local,[leg_delay_start=5,origination_uuid=") + AlarmUuid
                 + QStringLiteral("]loopback/2001@pbx.local/alarm "
                                  "'room-7' XML conference\n\n"));
    // displayText() returns an empty string when no visible text remains; putting the URI in its
    // place is the work of userOriginate(). The URI in the shown column marks those rows, so a row
    // whose real display name is this URI would be judged wrongly.
    QCOMPARE(EslCommands::displayText(name), shown == QLatin1String("2001@pbx.local") ? QString() : shown);
    QVERIFY2(lines.isEmpty(), qPrintable(lines.value(0).text));
}

// A conference name is shown in the caller id name made safe and named exactly as the extension.
void TestEslCommands::conferenceNameIsShownSafelyAndNamedExactly()
{
    // Comma and braces are legal in a conference name. They are replaced in the caller id name,
    // which stands inside the block of variables, and kept in the quoted extension, because the
    // server finds the conference by its exact name. The number again falls back to the fixed
    // word.
    EslCommands::PstnOriginate call = pstnCall(QStringLiteral("Север, {юг}"));
    QCOMPARE(EslCommands::pstnOriginate(call),
             QStringLiteral("bgapi originate {originate_timeout=60,origination_caller_id_name='Север‚ ｛юг｝',"
                            "rtp_secure_media=mandatory,origination_caller_id_number='conference',"
                            "origination_callee_id_name='ТСОП',origination_callee_id_number=pstn:+74951234567}"
                            "[origination_uuid=")
                 + Uuid + QStringLiteral("]loopback/+74951234567/pstn/XML 'Север, {юг}' XML conference\n\n"));
    QVERIFY2(lines.isEmpty(), qPrintable(lines.value(0).text));
}

void TestEslCommands::oneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    // A line feed at the end is trimmed and leaves no blank behind.
    QTest::newRow("reply with its line feed") << "-ERR no reply\n"
                                              << "-ERR no reply";
    // Each break becomes one blank, so the two line feeds give two blanks and what looked like a
    // header stays part of the error text.
    QTest::newRow("blank line and a header") << "-ERR x\n\nContent-Length: 5"
                                             << "-ERR x  Content-Length: 5";
    QTest::newRow("separators and NUL") << QStringLiteral("-ERR a") + QChar(0x2028) + "b" + QChar(0) + "c"
                                        << "-ERR a b c";
    QTest::newRow("plain") << "Ошибка вызова: -ERR USER_BUSY"
                           << "Ошибка вызова: -ERR USER_BUSY";
}

void TestEslCommands::oneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(EslCommands::oneLine(text), line);
}

void TestEslCommands::placeholderKeepsMarkersAndMakesRepliesOneLine()
{
    // The job id may be a server's reply, so it is made one line and not refused: the two inner
    // line feeds become two blanks and the last one is dropped.
    const QString job = QStringLiteral("Ошибка вызова: -ERR x\n\napi shutdown\n");
    // The values themselves contain %1, %2 and %3. Filling the template with one arg() call after
    // another would put later values into these markers; the expected text has them unchanged.
    const QString event = EslCommands::addMemberPlaceholder("Совет %1 3", "%2@pbx", "%3", job);
    QCOMPARE(event,
             QStringLiteral("sendevent\nEvent-Name: CUSTOM\nEvent-Subclass: conference::maintenance\n"
                            "Conference-Name: Совет %1 3\nAction: add-member\nChannel-Presence-ID: %2@pbx\n"
                            "Member-ID: virtual\nMember-Type: member\nChannel-Call-UUID: %3\n"
                            "Member-Job-UUID: Ошибка вызова: -ERR x  api shutdown\n\n"));
    // One blank line, the one at the end, means that the server reads a single command and the
    // words from the reply are not run.
    QCOMPARE(event.count(QStringLiteral("\n\n")), 1);
    QVERIFY(lines.isEmpty());
}

void TestEslCommands::refusalLogLineCannotBreak()
{
    const QString forged = QStringLiteral("x\n2026-12-16 10:00:00 [INFO] forged \"line\"\\") + QChar(0x2028);
    QCOMPARE(EslCommands::conferenceStop(forged), QString());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().text,
             QStringLiteral("EslCommands::conferenceStop(): not built, invalid conference name: "
                            "\"x\\u000a2026-12-16 10:00:00 [INFO] forged \\\"line\\\"\\\\\\u2028\""));

    // The second refusal goes into the same list, so without this the count below would be two.
    lines.clear();
    // A long text is cut and its full length given instead, so 500 characters leave a line of
    // fewer than 300.
    QCOMPARE(EslCommands::conferenceStop(QString(500, QLatin1Char('\''))), QString());
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().text.endsWith(QStringLiteral("... (500 characters)")));
    QVERIFY(lines.first().text.size() < 300);
}

// The builders need no window, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestEslCommands)
#include "tst_esl_commands.moc"
