#pragma once

#include <QSet>
#include <QSharedPointer>
#include <QString>

class ConferenceParticipantsModel;

// One row of ConferenceListModel.
struct ConferenceRecord
{
    QString name;        // the conference's name on the server
    bool active = false; // the conference exists on the server now
    // Set through HadUsersRole, or by a telephone-network participant joining: never privileged.
    bool hadUsers = false;
    // The users who have joined since the conference became active; whether one of them is
    // not privileged is read from the directory when it is asked.
    QSet<QString> joinedUsers;
    QSharedPointer<ConferenceParticipantsModel> participants;
};
