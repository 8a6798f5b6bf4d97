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
    DeferredAutoDelete(int msec, QSharedPointer<ConferenceParticipantsModel> model,
                       QPersistentModelIndex row, QObject *parent);

public slots:
    void callBackFunc();

private:
    QSharedPointer<ConferenceParticipantsModel> model;
    QPersistentModelIndex row;
};
