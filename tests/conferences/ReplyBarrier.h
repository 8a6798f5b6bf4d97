#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// Waits until the console has handled everything the server sent before: it posts a request
// through g_esl and waits for its reply, which is delivered after every earlier reply and
// every event that arrived before it.
class ReplyBarrier : public QObject
{
    Q_OBJECT

public:
    bool pass(int timeoutMs = 5000);

private slots:
    void reply(QString res, QVariant context);

private:
    bool answered = false;
};
