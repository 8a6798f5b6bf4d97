/*
 * Keeps the pending flag of a transfer in step with its lapse timer; for a primary call the
 * running timer is itself the state.
 */
#include "mainwindow/operations/OwnLineState.h"

OwnLineState::OwnLineState(QObject *owner)
    : transferTimer(new QTimer(owner))
{
    primaryCallTimer.setSingleShot(true);
    transferTimer->setObjectName(QStringLiteral("ownTransferLapse"));
    transferTimer->setSingleShot(true);
    transferTimer->setInterval(transferLapseMs);
}

void OwnLineState::setTransferPending(bool pending)
{
    ownTransferPending = pending;
    // A repeated true starts the 10 s again from zero.
    if (pending)
        transferTimer->start();
    else
        transferTimer->stop();
}
