/*
 * Turns Alt+Q into a window close with g_relogin set, which makes runLoginLoop go round again.
 */
#include "app/wiring/EventFilter.h"

#include <QEvent>
#include <QKeyEvent>

#include "app/Globals.h"
#include "mainwindow/MainAppFrameWindow3.h"

bool EventFilter::eventFilter(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    if (!g_mainLoopRunning || event->type() != QEvent::KeyPress)
        return false;

    const auto *keyEvent = static_cast<QKeyEvent *>(event);
    // The modifiers must equal Alt exactly, so Ctrl+Alt+Q passes through.
    if (keyEvent->key() != Qt::Key_Q || keyEvent->modifiers() != Qt::AltModifier)
        return false;

    if (g_mainWindow) {
        g_relogin = 1;
        g_mainWindow->close();
    }
    return true;
}
