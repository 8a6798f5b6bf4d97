/*
 * Keeps the marks in the model itself, as check states in column 0, so both accessors read and
 * write the same data. The popup is framed by two signals: popupOpening comes before the list is
 * shown and popupClosed after it is hidden. A read-only editor is watched through an event filter
 * that pairs a left press with its release and opens the popup on a full click.
 */
#include "views/MultiListWidget.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QMouseEvent>

MultiListWidget::MultiListWidget()
    : QComboBox(nullptr)
{
}

QStringList MultiListWidget::checkedItems() const
{
    QStringList texts;
    const QAbstractItemModel *entries = model();
    // An empty model has no index(0, 0) for match() to start from.
    if (entries->rowCount() == 0)
        return texts;
    // The -1 asks for every hit, not just the first.
    const QModelIndexList hits =
        entries->match(entries->index(0, 0), Qt::CheckStateRole, QVariant(int(Qt::Checked)), -1, Qt::MatchExactly);
    for (const QModelIndex &hit : hits)
        texts << hit.data(Qt::DisplayRole).toString();
    return texts;
}

void MultiListWidget::setCheckedItems(const QStringList &items)
{
    QAbstractItemModel *entries = model();
    for (int row = 0; row < entries->rowCount(); ++row) {
        const QModelIndex entry = entries->index(row, 0);
        const bool checked = items.contains(entry.data(Qt::DisplayRole).toString(), Qt::CaseSensitive);
        entries->setData(entry, int(checked ? Qt::Checked : Qt::Unchecked), Qt::CheckStateRole);
    }
}

void MultiListWidget::showPopup()
{
    emit popupOpening();
    QComboBox::showPopup();
}

void MultiListWidget::hidePopup()
{
    QComboBox::hidePopup();
    emit popupClosed();
}

void MultiListWidget::showEvent(QShowEvent *event)
{
    // The owner makes the box editable after construction; installing again moves, never
    // doubles, the filter.
    if (QLineEdit *editor = lineEdit())
        editor->installEventFilter(this);
    QComboBox::showEvent(event);
}

// The popup opens when the click is complete: opened on the press, it would take the
// press's release, which a real pointer delivers to it.
bool MultiListWidget::eventFilter(QObject *watched, QEvent *event)
{
    QLineEdit *editor = lineEdit();
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if (editor && watched == editor && editor->isReadOnly() && (press || release)
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // A release counts only after a recorded press and inside the editor, so dragging out
        // before letting go opens nothing.
        const bool clicked = release && editorPressed
            && editor->rect().contains(static_cast<QMouseEvent *>(event)->pos());
        // A press sets the flag and a release clears it, so one press serves one release at most.
        editorPressed = press;
        if (clicked && !view()->isVisible())
            showPopup();
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}
