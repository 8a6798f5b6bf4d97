#pragma once

#include <QSharedPointer>
#include <QString>

class ConferenceParticipantsModel;

// One row of ConferenceListModel.
struct ConferenceRecord
{
    QString name;          // the conference's name on the server
    bool active = false;   // the conference exists on the server now
    bool hadUsers = false; // a participant who is not privileged has joined
    QSharedPointer<ConferenceParticipantsModel> participants;
};
