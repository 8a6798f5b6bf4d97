#include "ReplyCatcher.h"

#include <QSignalSpy>

#include "links/esl/ESL2.h"

bool ReplyCatcher::drain(ESL2 *esl, int timeoutMs)
{
    QSignalSpy spy(this, &ReplyCatcher::replied);
    esl->postRequest(QStringLiteral("api version\n\n"), this, "reply");
    return spy.wait(timeoutMs);
}

void ReplyCatcher::reply(const QString &res, const QVariant &)
{
    lastReply = res;
    emit replied();
}
