#pragma once

#include <QString>

// State of a participant row (StateRole). 1 to 3 are the active states, 4 to 6 the finished ones.
enum ParticipantState : int {
    NotCalled = 0,   // prepared entry of a conference that is not active yet
    Calling = 1,     // placeholder of an outgoing call
    Alerting = 2,    // the called phone rings
    Connected = 3,   // a member of the conference on the server
    Ended = 4,       // never set; counts as finished
    Failed = 5,      // the call failed, the reason is in the tool tip
    Disconnected = 6 // the member has left
};

inline bool isActiveParticipantState(int state)
{
    return state >= Calling && state <= Connected;
}

inline bool isFinishedParticipantState(int state)
{
    return state >= Ended && state <= Disconnected;
}

// One row of a ConferenceParticipantsModel.
struct ParticipantRecord
{
    int state = Connected;
    QString uri;      // "user@domain"; for a telephone-network participant the bare number
    QString memberId; // the server's member id, "virtual" for a placeholder or prepared row
    QString displayName;
    QString memberType;
    bool canSpeak = true;
    bool talking = false;
    QString toolTip; // readable reason of a failed call
    QString callUuid;
    QString jobUuid;
    bool pstn = false;
    bool cancelPending = false; // cancelled before the call had its UUID
    int callSerial = 0;         // names this call of the row for its timeout
};
