#pragma once

class QLineEdit;
class QString;

// Paints the grey hint of an empty line editor: the editor's font at the given pixel size,
// its baseline centred on the widget's height, starting x pixels from the left edge.
// Nothing is painted while the editor holds text or the hint is empty.
void paintBackgroundText(QLineEdit *editor, const QString &text, int x, int pixelSize);
