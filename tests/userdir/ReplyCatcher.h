#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class ESL2;

// A receiver of Event Socket replies. A request posted after others is answered after them,
// so waiting for its reply waits for every earlier reply to have been delivered.
class ReplyCatcher : public QObject
{
    Q_OBJECT

public:
    bool drain(ESL2 *esl, int timeoutMs = 10000);

    QString lastReply;

signals:
    void replied();

public slots:
    void reply(const QString &res, const QVariant &ctx);
};
