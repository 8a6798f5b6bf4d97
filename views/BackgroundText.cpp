/*
 * Draws the hint straight onto the editor, placing it by the pixel size the font really resolved
 * to.
 */
#include "views/BackgroundText.h"

#include <QLineEdit>
#include <QPainter>
#include <QString>

void paintBackgroundText(QLineEdit *editor, const QString &text, int x, int pixelSize)
{
    if (!editor->text().isEmpty() || text.isEmpty())
        return;
    QPainter painter(editor);
    painter.setPen(QColor(Qt::gray));
    QFont font = painter.font();
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setRenderHint(QPainter::Antialiasing);
    const int fontPixels = painter.fontInfo().pixelSize();
    // With height 30 and 16 font pixels: 16 + 7 - 2 = 21.
    const int baseline = fontPixels + (editor->height() - fontPixels) / 2 - 2;
    painter.drawText(x, baseline, text);
}
