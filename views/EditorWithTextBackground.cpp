/*
 * Hands a stored text to paintBackgroundText() after the line edit's normal painting; the setters
 * only keep values for paintEvent() to read.
 */
#include "views/EditorWithTextBackground.h"

#include "views/BackgroundText.h"

namespace {
const int kTextX = 14;
} // namespace

EditorWithTextBackground::EditorWithTextBackground()
    : QLineEdit(nullptr)
{
}

void EditorWithTextBackground::setBackgroundText(const QString &text, int xOffset)
{
    backgroundText = text;
    backgroundXOffset = xOffset;
}

void EditorWithTextBackground::setBackgroundFontSize(int pixelSize)
{
    backgroundFontSize = pixelSize;
}

void EditorWithTextBackground::paintEvent(QPaintEvent *event)
{
    // Base first: its background would otherwise cover the text.
    QLineEdit::paintEvent(event);
    paintBackgroundText(this, backgroundText, kTextX + backgroundXOffset, backgroundFontSize);
}
