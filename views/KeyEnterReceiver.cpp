/*
 * Turns two key chords into signals and consumes them, so the watched object does not see those
 * presses; other events go on to it.
 */
#include "views/KeyEnterReceiver.h"

#include <QEvent>
#include <QKeyEvent>

KeyEnterReceiver::KeyEnterReceiver(QObject *parent)
    : QObject(parent)
{
}

bool KeyEnterReceiver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);

    const auto *keyEvent = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers modifiers = keyEvent->modifiers();
    // The modifiers must equal Alt or Meta alone, so Ctrl+Alt+F passes through.
    if (keyEvent->key() == Qt::Key_F && (modifiers == Qt::AltModifier || modifiers == Qt::MetaModifier)) {
        emit ShowHideAllUsersGroup();
        return true;
    }
    if (keyEvent->key() == Qt::Key_Q && modifiers.testFlag(Qt::ControlModifier)) {
        emit quit();
        return true;
    }
    return false;
}
