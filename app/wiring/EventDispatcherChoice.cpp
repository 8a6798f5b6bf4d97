#include "app/wiring/EventDispatcherChoice.h"

#include <QByteArray>

// The glib dispatcher writes its wake-up descriptor for every posted event, a system call
// per queued event of a flood, even when the loop's own thread posts it; the framework's own
// dispatcher (like the Windows one) wakes a sleeping loop once.
void chooseEventDispatcher()
{
    qputenv("QT_NO_GLIB", "1");
}
