#pragma once

#include <QString>
#include <QtGlobal>

// One entry of ConferenceListModel::originateJobs: pairs the placeholder of a pending call with
// the result of its originate job, whichever of the two arrives first.
struct OriginateJob
{
    QString conference;     // empty when the failed result came before the placeholder
    QString uri;            // participant URI (a telephone number without the gateway prefix)
    QString error;          // readable failure reason; empty while no failure is known
    qint64 time = 0;        // seconds since 1970 UTC of creation or of the last placeholder
    bool cancelled = false; // this console hung the pending call up

    // The text shown for a failed result.
    static QString failureReason(const QString &body);
    // The text shown for a call that this console cancelled, whatever the server's cause.
    static QString cancelledText();
};
