#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "links/esl/ESL2.h"

class EslSimulator;
class ReplyBarrier;
class TestConsole;

// What the server (and a console's main window) sends about conferences, for the tests of
// this area: conference::maintenance and alert::notify headers, the placeholder command of a
// call into a conference, and "conference xml_list" documents in both server layouts.
namespace ConferenceTestSupport {

// The accounts of the simulated server the tests of this area log in with and talk about.
extern const QString Domain;   // "example.org"
extern const QString Me;       // "1000@example.org", the dispatcher's own account
extern const QString Ivan;     // "2001@example.org"
extern const QString Olga;     // "2003@example.org"
extern const QString Password; // the simulator's Event Socket password

using Headers = QList<QPair<QString, QString>>;

// A real member joining, with the headers mod_conference puts into add-member.
Headers addMember(const QString &conference, const QString &memberId, const QString &presenceId,
                  const QString &callUuid, bool speak = true, bool talking = false);
// The placeholder a console's main window sends for a call (Member-ID "virtual").
Headers placeholder(const QString &conference, const QString &presenceId, const QString &callUuid,
                    const QString &jobUuid);
Headers delMember(const QString &conference, const QString &memberId, const QString &presenceId);
// start-talking, mute-member, conference-create, ... with an optional member id.
Headers action(const QString &conference, const QString &action, const QString &memberId = QString());
Headers alert(const QString &userName);
Headers backgroundJob(const QString &jobUuid, const QString &command, const QString &body);

// The headers as the Event Socket client hands them over (Event-Name and subclass added).
ESL2::Event maintenanceEvent(const Headers &headers);
ESL2::Event alertEvent(const Headers &headers);
ESL2::Event jobEvent(const Headers &headers);

// The sendevent command of a call into a conference, as the main window writes it.
QString placeholderCommand(const QString &conference, const QString &presenceId,
                           const QString &callUuid, const QString &jobUuid);

struct ListedMember
{
    QString id;
    QString number;
    QString name;
    bool canSpeak = true;
    bool talking = false;
    bool ghost = false;
    QString type = QStringLiteral("caller");
    bool recordingNode = false; // a recording: no id, no caller fields
};

struct ListedConference
{
    QString name;
    QList<ListedMember> members;
    bool membersElement = true;
};

enum class Layout {
    FlagsFirst,  // older servers: <flags> before the member's fields, plain texts
    FieldsFirst  // newer servers: fields first, URL-encoded caller texts, is_ghost flag
};

QString conferenceListXml(const QList<ListedConference> &conferences, Layout layout);

struct DirectoryUser
{
    QString id;
    QString name;
    QString role;       // "default", "dispatcher", "technician", empty for none
    QStringList groups;
    bool registered = true;
};

// Rules that answer "api list_users" and the per-user "user_data" requests for these users.
void serveDirectory(EslSimulator &simulator, const QString &domain, const QList<DirectoryUser> &users);
// A rule that answers "api conference xml_list" with the text *document holds at that moment.
void serveConferenceList(EslSimulator &simulator, QSharedPointer<QString> document);
// Signs the console in with Password and waits until it has asked for the conference list
// and handled the answer.
bool signIn(TestConsole &console, EslSimulator &simulator, ReplyBarrier &barrier);

// The conference models of this process (g_conferenceListModel) as JSON: conferences with
// name, active, hadUsers and participants (uri, memberId, name, state, toolTip, callUuid,
// jobUuid, canSpeak, talking, pstn, privileged), and dispatcherConferences.
QJsonObject snapshot();
// The participant rows of one conference in a snapshot; empty when it is not listed.
QJsonArray participantsIn(const QJsonObject &snapshot, const QString &conference);
// The participant rows of one conference of g_conferenceListModel as they are now.
QJsonArray rowsOf(const QString &conference);
// The names (NameRole) of the rows of g_conferenceListModel, in row order.
QStringList conferenceNames();

// Rows of a _data function (columns insert, row, count, underARow) for insertRows/removeRows
// calls that a flat list of two rows must refuse.
void addRefusedRangeRows();

} // namespace ConferenceTestSupport
