/*
 * Plays the server side of conference tests and reads back what the conference models hold. The
 * header functions return lists of name and value pairs, which maintenanceEvent(), alertEvent()
 * and jobEvent() turn into events. conferenceListXml() writes a conference listing, while
 * serveConferenceList() and serveDirectory() add rules that let the simulator answer requests.
 * signIn() connects the console to that simulator and waits for its listing request. The reading
 * functions go through the global g_conferenceListModel, which must exist before they are called.
 */
#include "tests/conferences/ConferenceTestSupport.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>
#include <QTest>
#include <QXmlStreamWriter>

#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "tests/conferences/ReplyBarrier.h"
#include "tests/conferences/TestConsole.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

namespace ConferenceTestSupport {

const QString Domain = QStringLiteral("example.org");
// The addresses spell out the domain instead of being built from Domain, so the two have to be
// changed together. serveDirectory() compares domains for equality and answers a foreign one with
// an empty string.
const QString Me = QStringLiteral("1000@example.org");
const QString Ivan = QStringLiteral("2001@example.org");
const QString Olga = QStringLiteral("2003@example.org");
const QString Password = QStringLiteral("ClueCon");

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Gives the headers that the maintenance events share, to which callers append their own. The
// values are fixed apart from the name, the id made from it and the action, so Conference-Size
// stays 1 however many members a test adds.
Headers conferenceHeaders(const QString &conference, const QString &action)
{
    // Conference-Unique-ID ends in the first 12 hex digits of the name's UTF-8 bytes, so a name
    // keeps its id: conf-1 gives 636f6e662d31. Names that agree in their first six bytes share an
    // id, and a shorter name gives a shorter ending, as 3000 gives 33303030.
    return {{QStringLiteral("Conference-Name"), conference},
            {QStringLiteral("Conference-Size"), QStringLiteral("1")},
            {QStringLiteral("Conference-Ghosts"), QStringLiteral("0")},
            {QStringLiteral("Conference-Profile-Name"), QStringLiteral("default")},
            {QStringLiteral("Conference-Unique-ID"), QStringLiteral("9d1d3a4e-1111-4c3a-9a7e-") + conference.toUtf8().toHex().left(12)},
            {QStringLiteral("Action"), action}};
}

ESL2::Event toEvent(const QString &name, const QString &subclass, const Headers &headers)
{
    ESL2::Event event;
    event.insert(QStringLiteral("Event-Name"), name);
    // An empty subclass leaves the header out instead of sending it blank, which is what
    // jobEvent() relies on.
    if (!subclass.isEmpty())
        event.insert(QStringLiteral("Event-Subclass"), subclass);
    for (const auto &header : headers)
        event.insert(header.first, header.second);
    return event;
}

void writeTextElement(QXmlStreamWriter &xml, const QString &name, const QString &text)
{
    xml.writeTextElement(name, text);
}

// Speaking, talking and ghost state come from the member; the other flags are constants that a
// test cannot vary through ListedMember.
void writeFlags(QXmlStreamWriter &xml, const ListedMember &member, Layout layout)
{
    xml.writeStartElement(QStringLiteral("flags"));
    writeTextElement(xml, QStringLiteral("can_hear"), QStringLiteral("true"));
    writeTextElement(xml, QStringLiteral("can_see"), QStringLiteral("true"));
    writeTextElement(xml, QStringLiteral("can_speak"), boolText(member.canSpeak));
    writeTextElement(xml, QStringLiteral("mute_detect"), QStringLiteral("false"));
    writeTextElement(xml, QStringLiteral("talking"), boolText(member.talking));
    writeTextElement(xml, QStringLiteral("has_video"), QStringLiteral("false"));
    writeTextElement(xml, QStringLiteral("video_bridge"), QStringLiteral("false"));
    writeTextElement(xml, QStringLiteral("has_floor"), QStringLiteral("false"));
    writeTextElement(xml, QStringLiteral("is_moderator"), QStringLiteral("false"));
    writeTextElement(xml, QStringLiteral("end_conference"), QStringLiteral("false"));
    // The ghost flag is written in the FieldsFirst layout alone, so member.ghost has no effect on
    // a FlagsFirst document.
    if (layout == Layout::FieldsFirst)
        writeTextElement(xml, QStringLiteral("is_ghost"), boolText(member.ghost));
    xml.writeEndElement();
}

void writeFields(QXmlStreamWriter &xml, const ListedMember &member, Layout layout)
{
    // FieldsFirst percent-encodes the caller name and number, so a blank becomes %20 and a plus
    // sign %2B. In the other layout the text goes in raw, and the XML writer escapes characters
    // such as & by itself.
    const bool encoded = layout == Layout::FieldsFirst;
    // Padding the id to four digits completes the 12-digit last group of the uuid: id 7 ends in
    // 000000000007. rightJustified() does not cut longer text, so an id of five characters makes
    // the group too long.
    writeTextElement(xml, QStringLiteral("uuid"), QStringLiteral("5b2f1f5e-8c42-4f5e-a0d1-00000000") + member.id.rightJustified(4, QLatin1Char('0')));
    writeTextElement(xml, QStringLiteral("caller_id_name"),
                     encoded ? QString::fromLatin1(QUrl::toPercentEncoding(member.name)) : member.name);
    writeTextElement(xml, QStringLiteral("caller_id_number"),
                     encoded ? QString::fromLatin1(QUrl::toPercentEncoding(member.number)) : member.number);
    writeTextElement(xml, QStringLiteral("join_time"), QStringLiteral("42"));
    writeTextElement(xml, QStringLiteral("last_talking"), member.talking ? QStringLiteral("0") : QStringLiteral("N/A"));
    writeTextElement(xml, QStringLiteral("energy"), QStringLiteral("100"));
    writeTextElement(xml, QStringLiteral("volume_in"), QStringLiteral("0"));
    writeTextElement(xml, QStringLiteral("volume_out"), QStringLiteral("0"));
    writeTextElement(xml, QStringLiteral("output-volume"), QStringLiteral("0"));
    writeTextElement(xml, QStringLiteral("input-volume"), QStringLiteral("0"));
}

void writeMember(QXmlStreamWriter &xml, const ListedMember &member, Layout layout)
{
    xml.writeStartElement(QStringLiteral("member"));
    // A recording node has a path and a join time but no id, flags or caller fields, so the rest
    // of the member is ignored. This branch must close its element before returning, or the
    // following members would be nested inside it.
    if (member.recordingNode) {
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("recording_node"));
        writeTextElement(xml, QStringLiteral("record_path"), QStringLiteral("/var/lib/freeswitch/recordings/conf.wav"));
        writeTextElement(xml, QStringLiteral("join_time"), QStringLiteral("42"));
        xml.writeEndElement();
        return;
    }
    // A null type omits the attribute, while an empty but non-null one is written with an empty
    // value. This has to precede the child elements, because the stream writer accepts attributes
    // only directly after a start element.
    if (!member.type.isNull())
        xml.writeAttribute(QStringLiteral("type"), member.type);
    // The id comes first in both layouts; what changes is whether the flags stand before or after
    // the caller fields.
    if (layout == Layout::FlagsFirst) {
        writeTextElement(xml, QStringLiteral("id"), member.id);
        writeFlags(xml, member, layout);
        writeFields(xml, member, layout);
    } else {
        writeTextElement(xml, QStringLiteral("id"), member.id);
        writeFields(xml, member, layout);
        writeFlags(xml, member, layout);
    }
    xml.writeEndElement();
}

} // namespace

// Describes a member joining on a channel. callUuid fills Unique-ID, Caller-Unique-ID and
// Channel-Call-UUID alike, so these three cannot differ here.
Headers addMember(const QString &conference, const QString &memberId, const QString &presenceId,
                  const QString &callUuid, bool speak, bool talking)
{
    Headers headers = conferenceHeaders(conference, QStringLiteral("add-member"));
    const QString number = presenceId.section(QLatin1Char('@'), 0, 0);
    headers += Headers{{QStringLiteral("Channel-State"), QStringLiteral("CS_EXECUTE")},
                       {QStringLiteral("Channel-Call-State"), QStringLiteral("ACTIVE")},
                       {QStringLiteral("Unique-ID"), callUuid},
                       {QStringLiteral("Call-Direction"), QStringLiteral("outbound")},
                       {QStringLiteral("Caller-Caller-ID-Name"), number},
                       {QStringLiteral("Caller-Caller-ID-Number"), number},
                       {QStringLiteral("Caller-Unique-ID"), callUuid},
                       {QStringLiteral("Channel-Presence-ID"), presenceId},
                       {QStringLiteral("Channel-Call-UUID"), callUuid},
                       {QStringLiteral("Hear"), QStringLiteral("true")},
                       {QStringLiteral("See"), QStringLiteral("true")},
                       {QStringLiteral("Speak"), boolText(speak)},
                       {QStringLiteral("Talking"), boolText(talking)},
                       {QStringLiteral("Mute-Detect"), QStringLiteral("false")},
                       {QStringLiteral("Member-ID"), memberId},
                       {QStringLiteral("Member-Type"), QStringLiteral("member")},
                       {QStringLiteral("Member-Ghost"), QStringLiteral("false")},
                       {QStringLiteral("Energy-Level"), QStringLiteral("100")}};
    return headers;
}

// Announces a member under the fixed id "virtual". Given the same jobUuid, its Member-Job-UUID
// equals the Job-UUID of backgroundJob(), which links the two events. It bypasses
// conferenceHeaders(), so it has no size, profile or Conference-Unique-ID.
Headers placeholder(const QString &conference, const QString &presenceId, const QString &callUuid,
                    const QString &jobUuid)
{
    return {{QStringLiteral("Conference-Name"), conference},
            {QStringLiteral("Action"), QStringLiteral("add-member")},
            {QStringLiteral("Channel-Presence-ID"), presenceId},
            {QStringLiteral("Member-ID"), QStringLiteral("virtual")},
            {QStringLiteral("Member-Type"), QStringLiteral("member")},
            {QStringLiteral("Channel-Call-UUID"), callUuid},
            {QStringLiteral("Member-Job-UUID"), jobUuid}};
}

// Carries no call uuid, so the leaving member can be matched only by Member-ID or
// Channel-Presence-ID.
Headers delMember(const QString &conference, const QString &memberId, const QString &presenceId)
{
    Headers headers = conferenceHeaders(conference, QStringLiteral("del-member"));
    headers += Headers{{QStringLiteral("Channel-Presence-ID"), presenceId},
                       {QStringLiteral("Member-ID"), memberId},
                       {QStringLiteral("Member-Type"), QStringLiteral("member")},
                       {QStringLiteral("Member-Ghost"), QStringLiteral("false")}};
    return headers;
}

Headers action(const QString &conference, const QString &actionName, const QString &memberId)
{
    Headers headers = conferenceHeaders(conference, actionName);
    // Without a member id the event concerns the conference as a whole, and both member headers
    // are left out rather than sent empty.
    if (!memberId.isEmpty())
        headers += Headers{{QStringLiteral("Member-ID"), memberId},
                           {QStringLiteral("Member-Type"), QStringLiteral("member")}};
    return headers;
}

Headers alert(const QString &userName)
{
    return {{QStringLiteral("User-Name"), userName}};
}

// The command's output travels as one more pair under the _body key. Job-Command-Arg is a fixed
// text that follows neither the command nor the conference of the test.
Headers backgroundJob(const QString &jobUuid, const QString &command, const QString &body)
{
    return {{QStringLiteral("Job-UUID"), jobUuid},
            {QStringLiteral("Job-Command"), command},
            {QStringLiteral("Job-Command-Arg"), QStringLiteral("{origination_uuid=x}user/2001 &conference(0)")},
            {QStringLiteral("_body"), body}};
}

ESL2::Event maintenanceEvent(const Headers &headers)
{
    return toEvent(QStringLiteral("CUSTOM"), QStringLiteral("conference::maintenance"), headers);
}

ESL2::Event alertEvent(const Headers &headers)
{
    return toEvent(QStringLiteral("CUSTOM"), QStringLiteral("alert::notify"), headers);
}

ESL2::Event jobEvent(const Headers &headers)
{
    return toEvent(QStringLiteral("BACKGROUND_JOB"), QString(), headers);
}

// Spells out the headers of placeholder() in the same order as raw command text, so a change to
// one needs the same change in the other. The empty line at the end belongs to the text, since it
// ends a command in the event socket protocol.
QString placeholderCommand(const QString &conference, const QString &presenceId,
                           const QString &callUuid, const QString &jobUuid)
{
    // Passing four strings to one arg() call replaces the markers in a single pass, so a value
    // that itself contains %1 stays intact. Chained calls could expand it.
    return QStringLiteral("sendevent\nEvent-Name: CUSTOM\nEvent-Subclass: conference::maintenance\n"
                          "Conference-Name: %1\nAction: add-member\nChannel-Presence-ID: %2\n"
                          "Member-ID: virtual\nMember-Type: member\nChannel-Call-UUID: %3\n"
                          "Member-Job-UUID: %4\n\n")
        .arg(conference, presenceId, callUuid, jobUuid);
}

QString conferenceListXml(const QList<ListedConference> &conferences, Layout layout)
{
    QString text;
    QXmlStreamWriter xml(&text);
    // The server's XML writer indents by two blanks; newer ones start with a declaration.
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    // The writer appends to this same string, so the declaration has to be in place before the
    // first element. Assigned later, it would wipe out what was already written.
    if (layout == Layout::FieldsFirst)
        text = QStringLiteral("<?xml version=\"1.0\"?>\n");
    xml.writeStartElement(QStringLiteral("conferences"));
    for (const ListedConference &conference : conferences) {
        xml.writeStartElement(QStringLiteral("conference"));
        xml.writeAttribute(QStringLiteral("name"), conference.name);
        // This is the length of the list, recording nodes included, and it is written even when
        // the members element is left out.
        xml.writeAttribute(QStringLiteral("member-count"), QString::number(conference.members.size()));
        xml.writeAttribute(QStringLiteral("ghost-count"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("rate"), QStringLiteral("8000"));
        // Conferences in one document share this uuid, so they have to be told apart by name.
        xml.writeAttribute(QStringLiteral("uuid"), QStringLiteral("0f7c2a6e-3b0e-4b43-8c5b-6d1a4f2e9b10"));
        xml.writeAttribute(QStringLiteral("running"), QStringLiteral("true"));
        xml.writeAttribute(QStringLiteral("answered"), QStringLiteral("true"));
        xml.writeAttribute(QStringLiteral("dynamic"), QStringLiteral("true"));
        xml.writeAttribute(QStringLiteral("run_time"), QStringLiteral("93"));
        // When membersElement is false the element is missing; when it is true and the list is
        // empty, an empty element is written. A reader may meet either form.
        if (conference.membersElement) {
            xml.writeStartElement(QStringLiteral("members"));
            for (const ListedMember &member : conference.members)
                writeMember(xml, member, layout);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    return text + QLatin1Char('\n');
}

// Serves the same users in two ways: as a list_users table rendered once, here, and through a
// user_data handler that looks up a role or groups on request. Later changes to the caller's list
// reach neither.
void serveDirectory(EslSimulator &simulator, const QString &domain, const QList<DirectoryUser> &users)
{
    QStringList lines{QStringLiteral("userid|context|domain|group|contact|callgroup|"
                                     "effective_caller_id_name|effective_caller_id_number")};
    for (const DirectoryUser &user : users) {
        const QString contact = user.registered
            ? QStringLiteral("sofia/internal/sip:%1@192.168.20.150:63412;rinstance=8e2c8b86809acf2a").arg(user.id)
            : QStringLiteral("error/user_not_registered");
        // A user takes one row per group with the other columns repeated, so two groups give two
        // rows. A user without groups is listed once under default, whereas the user_data handler
        // returns an empty string for that user's groups.
        for (const QString &group : user.groups.isEmpty() ? QStringList{QStringLiteral("default")} : user.groups)
            lines << QStringList{user.id, QStringLiteral("default"), domain, group, contact,
                                 QStringLiteral("techsupport"), user.name, user.id}.join(QLatin1Char('|'));
    }
    simulator.onCommand(QStringLiteral("^api list_users"), lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n+OK\n"));

    EslSimulator::Rule userData;
    userData.pattern = QStringLiteral("^api user_data ");
    // The users and the domain are captured by copy, because the handler can run after this
    // function has returned and references to its parameters might dangle.
    userData.handler = [users, domain](const QString &command) {
        static const QRegularExpression request(QStringLiteral("^user_data (\\S+)@(\\S+) attr (\\S+)"));
        const QRegularExpressionMatch match = request.match(command);
        if (!match.hasMatch() || match.captured(2) != domain)
            return QString();
        for (const DirectoryUser &user : users) {
            if (user.id != match.captured(1))
                continue;
            if (match.captured(3) == QLatin1String("role"))
                return user.role;
            if (match.captured(3) == QLatin1String("groups"))
                return user.groups.join(QLatin1Char(';'));
        }
        // Reached for an unknown user or an attribute other than role and groups. The result is
        // the same as for a malformed request or a foreign domain, so the answer does not show
        // which case applied.
        return QString();
    };
    simulator.addRule(userData);
}

void serveConferenceList(EslSimulator &simulator, QSharedPointer<QString> document)
{
    EslSimulator::Rule rule;
    rule.pattern = QStringLiteral("^api conference xml_list");
    // The text is read when a request arrives, so a test can assign a new listing to the shared
    // string between requests without adding another rule. The pointer must not be null by then.
    rule.handler = [document](const QString &) { return *document; };
    simulator.addRule(rule);
}

bool signIn(TestConsole &console, EslSimulator &simulator, ReplyBarrier &barrier)
{
    // The order matters and the first failure ends the chain: connect, wait for the console's
    // listing request, then pass the barrier. A false result does not tell which step failed.
    return console.connectTo(simulator, Password)
        && simulator.waitForCommand(QStringLiteral("^api conference xml_list")) && barrier.pass();
}

QJsonObject snapshot()
{
    using P = ConferenceParticipantsModel;
    QJsonArray conferences;
    for (int row = 0; row < g_conferenceListModel->rowCount(); ++row) {
        const QModelIndex conference = g_conferenceListModel->index(row, 0);
        // participantsModelAt() must return a model for each row, as it is dereferenced right
        // away. Holding the shared pointer keeps that model alive while its rows are read.
        const QSharedPointer<P> model = g_conferenceListModel->participantsModelAt(row);
        QJsonArray participants;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex p = model->index(i, 0);
            // The values pass through QVariant conversions, so a role without data appears as an
            // empty string, 0 or false and looks like a real value of that kind.
            participants.append(QJsonObject{
                {QStringLiteral("uri"), p.data(P::UriRole).toString()},
                {QStringLiteral("memberId"), p.data(P::MemberIdRole).toString()},
                {QStringLiteral("name"), p.data(Qt::DisplayRole).toString()},
                {QStringLiteral("memberType"), p.data(P::MemberTypeRole).toString()},
                {QStringLiteral("state"), p.data(P::StateRole).toInt()},
                {QStringLiteral("toolTip"), p.data(Qt::ToolTipRole).toString()},
                {QStringLiteral("callUuid"), p.data(P::CallUuidRole).toString()},
                {QStringLiteral("jobUuid"), p.data(P::JobUuidRole).toString()},
                {QStringLiteral("canSpeak"), p.data(P::CanSpeakRole).toBool()},
                {QStringLiteral("talking"), p.data(P::TalkingRole).toBool()},
                {QStringLiteral("pstn"), p.data(P::PstnRole).toBool()},
                {QStringLiteral("privileged"), p.data(P::PrivilegedRole).toBool()}});
        }
        conferences.append(QJsonObject{
            {QStringLiteral("name"), conference.data(ConferenceListModel::NameRole).toString()},
            {QStringLiteral("active"), conference.data(ConferenceListModel::ActiveRole).toBool()},
            {QStringLiteral("hadUsers"), conference.data(ConferenceListModel::HadUsersRole).toBool()},
            {QStringLiteral("participants"), participants}});
    }
    // These names come from a separate member of the list model and are not checked against the
    // rows collected above.
    QJsonArray dispatcherConferences;
    for (const QString &name : g_conferenceListModel->dispatcherConferences)
        dispatcherConferences.append(name);
    return QJsonObject{{QStringLiteral("conferences"), conferences},
                       {QStringLiteral("dispatcherConferences"), dispatcherConferences}};
}

// The parameter hides the snapshot() function, so this searches the object passed in, which may be
// an earlier state, and not the live models. The first conference with an equal name wins. An
// unknown name gives an empty array, just like a conference without participants.
QJsonArray participantsIn(const QJsonObject &snapshot, const QString &conference)
{
    for (const QJsonValue &value : snapshot.value(QStringLiteral("conferences")).toArray()) {
        if (value.toObject().value(QStringLiteral("name")).toString() == conference)
            return value.toObject().value(QStringLiteral("participants")).toArray();
    }
    return QJsonArray();
}

// Takes a new snapshot on each call, so two calls can differ if the models changed in between.
QJsonArray rowsOf(const QString &conference)
{
    return participantsIn(snapshot(), conference);
}

// Shows whether a conference is present at all, which an empty result from rowsOf() leaves open.
QStringList conferenceNames()
{
    QStringList names;
    for (int row = 0; row < g_conferenceListModel->rowCount(); ++row)
        names << g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString();
    return names;
}

// Fills the current Qt Test data table, so it has to be called from a _data() function. Values are
// streamed in column order and must match the column types.
void addRefusedRangeRows()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("underARow");
    QTest::newRow("insert before the first row") << true << -1 << 1 << false;
    // Inserting is valid from 0 up to the row count, so 3 is past the end only while the model has
    // at most two rows.
    QTest::newRow("insert past the end") << true << 3 << 1 << false;
    QTest::newRow("insert a negative count") << true << 0 << -1 << false;
    // Row 0 with count 1 would be acceptable at the top level, so here the parent is the sole
    // reason to refuse.
    QTest::newRow("insert below a row") << true << 0 << 1 << true;
    QTest::newRow("remove before the first row") << false << -1 << 1 << false;
    // The start can be valid while the range is not: from row 1, a count of 2 needs rows 1 and 2,
    // and a model of two rows ends at row 1.
    QTest::newRow("remove past the end") << false << 1 << 2 << false;
    QTest::newRow("remove a negative count") << false << 0 << -1 << false;
    QTest::newRow("remove below a row") << false << 0 << 1 << true;
}

} // namespace ConferenceTestSupport
