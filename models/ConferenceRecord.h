#pragma once

#include <QSet>
#include <QSharedPointer>
#include <QString>

class ConferenceParticipantsModel;

// One row of ConferenceListModel.
struct ConferenceRecord
{
    QString name;          // the conference's name on the server
    bool active = false;   // the conference exists on the server now
    bool hadUsers = false; // a participant who is not privileged has joined
    // Who set hadUsers while the directory had not yet told their roles; the end of the load
    // keeps the mark only if one of them is not privileged.
    QSet<QString> usersOfUnknownRole;
    QSharedPointer<ConferenceParticipantsModel> participants;
};
