#include "tests/conferences/ReplyBarrier.h"

#include <QDeadlineTimer>
#include <QTest>

#include "links/esl/ESL2.h"

bool ReplyBarrier::pass(int timeoutMs)
{
    answered = false;
    g_esl->postRequest(QStringLiteral("api version\n\n"), this, "reply", QVariant());
    const QDeadlineTimer deadline(timeoutMs);
    while (!answered && !deadline.hasExpired())
        QTest::qWait(1);
    // Events that the same read delivered are queued behind the reply; let them run too.
    QCoreApplication::processEvents();
    return answered;
}

void ReplyBarrier::reply(QString, QVariant)
{
    answered = true;
}
