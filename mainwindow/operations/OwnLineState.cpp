#include "mainwindow/operations/OwnLineState.h"

int OwnLineState::transferLapseMs = 10000;

OwnLineState::OwnLineState()
{
    primaryCallTimer.setSingleShot(true);
    transferTimer.setSingleShot(true);
}

void OwnLineState::setTransferPending(bool pending)
{
    ownTransferPending = pending;
    if (pending)
        transferTimer.start(transferLapseMs);
    else
        transferTimer.stop();
}
