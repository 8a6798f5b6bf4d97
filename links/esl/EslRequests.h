#pragma once

#include <QString>
#include <QVariant>

class QObject;

// What a behaviour needs of the Event Socket link: a request whose reply comes back to a
// slot with its context, and a command without reply. ESL2 is the real one; a test may
// record what would be sent.
class EslRequests
{
public:
    virtual ~EslRequests() = default;

    // The reply arrives as a queued call of receiver's slot slotName(QString reply, QVariant
    // context); an empty reply means that no answer came.
    virtual void postRequest(const QString &command, QObject *receiver, const char *slotName,
                             const QVariant &context = QVariant()) = 0;
    virtual void postCommand(const QString &command) = 0;
};
