#pragma once

#include <QDateTime>
#include <QString>

// One row of the recordings archive: a conference record or a recorded direct call.
struct RecordEntry
{
    QString text;    // conference name, or "caller - callee"
    QDateTime start; // local time
    QDateTime end;
    bool isConference = false;
    qint64 id = 0;     // the row's id in table cdr or recordings
    bool more = false; // stands for the further records of the current filter
};
