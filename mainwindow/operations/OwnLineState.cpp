#include "mainwindow/operations/OwnLineState.h"

OwnLineState::OwnLineState()
{
    primaryCallTimer.setSingleShot(true);
}
