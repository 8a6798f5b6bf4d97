#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "links/ESL2.h"

// What the server (and a console's main window) sends about conferences, for the tests of
// this area: conference::maintenance and alert::notify headers, the placeholder command of a
// call into a conference, and "conference xml_list" documents in both server layouts.
namespace ConferenceTestSupport {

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

} // namespace ConferenceTestSupport
