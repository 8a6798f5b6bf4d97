#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QSplitter;
class QVBoxLayout;
class QWidget;

// Construction pieces the user profile dialogs share, so both look alike.
namespace UserDialogLayout {

const int kPaneWidth = 225;

QString utf8(const char *text);
QLabel *styledLabel(const QString &text, const char *style);

// The dialog's top widget: panes above, buttons below.
QWidget *newContainer(QWidget *dialog);
QVBoxLayout *newContainerLayout(QWidget *container);
QSplitter *newPaneSplitter();
QWidget *newProfilePane();
QWidget *newBottomPanel();
QHBoxLayout *newBottomLayout(QWidget *bottomPanel);

// Grows the dialog (its minimum, and its maximum where that is smaller) and the container to
// what the container's contents need with this machine's fonts; nothing is made smaller.
void fitToContainer(QWidget *dialog, QWidget *container);

} // namespace UserDialogLayout
