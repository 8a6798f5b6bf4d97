#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QSharedPointer>

class ConferenceParticipantsModel;

// A one-shot timer that removes a finished participant row after the configured delay and then
// deletes itself. It keeps the participants model alive until it has fired.
class DeferredAutoDelete : public QObject
{
    Q_OBJECT

public:
    DeferredAutoDelete(int msec, QSharedPointer<ConferenceParticipantsModel> model, QPersistentModelIndex row,
                       QObject *parent);

    // A delay of the settings in seconds as the timer's milliseconds: 0 for none or less,
    // capped at the largest int, so that no setting can wrap into a short or negative delay.
    static int delayMsFromSeconds(int seconds);

public slots:
    void callBackFunc();

private:
    QSharedPointer<ConferenceParticipantsModel> model;
    QPersistentModelIndex row;
};
