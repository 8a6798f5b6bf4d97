#pragma once

#include <QMessageBox>
#include <QString>

class QAbstractItemView;
class QEvent;
class QWidget;

// Text from the server, the registrar, the directory or the database shown as it is, never
// read as markup. Labels and message boxes take Qt::PlainText; tooltips have no such setting
// and take anything that looks like markup for rich text, so they get the text escaped.
namespace PlainText {

// The text without bidirectional controls (embeddings, overrides, isolates and the directional
// marks), so that outside text cannot reverse or reorder itself or what is shown beside it.
// Every place that shows outside text shows it through this.
QString neutralised(const QString &text);

// The tooltip text that shows text literally.
QString toolTip(const QString &text);

// A modal box with the one button OK (the default) that shows text literally (and neutralised).
void messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &text);
// The same with the warning icon.
void warning(QWidget *parent, const QString &text);

// For an item view's viewportEvent: answers a tooltip event with the index's tooltip shown
// literally. True when the event was a tooltip event and has been handled.
bool showItemToolTip(QAbstractItemView *view, QEvent *event);

} // namespace PlainText
