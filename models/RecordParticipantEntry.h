#pragma once

#include <QDateTime>
#include <QString>

// One caller of a recorded conference.
struct RecordParticipantEntry
{
    QString number;
    QDateTime joinTime; // invalid when the record gives no usable time
    QDateTime leaveTime;
};
