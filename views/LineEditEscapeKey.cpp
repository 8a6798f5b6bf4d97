/*
 * Escape becomes a signal and stops before QLineEdit, while painting runs the base class first and
 * then passes the stored hint to paintBackgroundText.
 */
#include "views/LineEditEscapeKey.h"

#include <QKeyEvent>

#include "views/BackgroundText.h"

namespace {
const int kHintX = 14;
const int kHintPixelSize = 14;
} // namespace

LineEditEscapeKey::LineEditEscapeKey()
    : QLineEdit(nullptr)
{
}

void LineEditEscapeKey::setBackgroundText(const QString &text)
{
    backgroundText = text;
}

void LineEditEscapeKey::keyPressEvent(QKeyEvent *event)
{
    // Whatever the modifiers: the owner decides what Escape does to the text.
    if (event->key() == Qt::Key_Escape) {
        emit EscapeKeyPressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LineEditEscapeKey::paintEvent(QPaintEvent *event)
{
    // The base paint fills the field, so it would cover a hint drawn earlier.
    QLineEdit::paintEvent(event);
    paintBackgroundText(this, backgroundText, kHintX, kHintPixelSize);
}
