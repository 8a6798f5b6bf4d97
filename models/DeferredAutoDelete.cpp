#include "models/DeferredAutoDelete.h"

#include <limits>

#include <QTimer>

#include "models/ConferenceParticipantsModel.h"

DeferredAutoDelete::DeferredAutoDelete(int msec, QSharedPointer<ConferenceParticipantsModel> model,
                                       QPersistentModelIndex row, QObject *parent)
    : QObject(parent)
    , model(std::move(model))
    , row(std::move(row))
{
    QTimer::singleShot(msec, this, &DeferredAutoDelete::callBackFunc);
}

void DeferredAutoDelete::callBackFunc()
{
    // A row taken over by a new call (or prepared again) in the meantime stays.
    if (row.isValid() && row.model() == model.data()
        && isFinishedParticipantState(row.data(ConferenceParticipantsModel::StateRole).toInt()))
        model->removeRows(row.row(), 1);
    // The model may be this object's parent and may go with the last reference.
    setParent(nullptr);
    delete this;
}

int DeferredAutoDelete::delayMsFromSeconds(int seconds)
{
    return int(qBound<qint64>(0, qint64(seconds) * 1000, std::numeric_limits<int>::max()));
}
