/*
 * Keeps one row of a conference list selected, offers a menu that copies a name, and edits names
 * in place with a check before they reach the model. Inserts, a new model, an emptied selection
 * and finished removals end in selectFirstIfNothingSelected(), which stands back while
 * removingRows is set, from rowsAboutToBeRemoved() until the model reports the rows gone. A rename
 * goes from edit(), which remembers the row, to commitData(), which either lets the base class
 * commit or queues the refusal for tellRenameRefusal().
 */
#include "views/ConferenceListView.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDebug>
#include <QLineEdit>
#include <QMenu>

#include "models/ConferenceListModel.h"
#include "views/ConferenceListItemDelegate.h"

ConferenceListView::ConferenceListView(QWidget *parent)
    : QListView(parent)
    , contextMenu(nullptr)
    , delegate(std::make_unique<ConferenceListItemDelegate>())
{
    setViewMode(QListView::ListMode);
    setIconSize(QSize(24, 24));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(false);
    // The view does not take ownership of a delegate; the unique_ptr member keeps it alive.
    setItemDelegate(delegate.get());
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    // A drop anywhere on a row is for that row; only the space below the rows makes a new one.
    setDragDropOverwriteMode(true);

    contextMenu = new QMenu(this);
    contextMenu->setObjectName(QStringLiteral("conferenceMenu"));
    // The menu must stay the action's parent: copyName() finds the menu, and with it the name,
    // through that parent.
    auto *copy = new QAction(QStringLiteral("Копировать имя конференции"), contextMenu);
    copy->setObjectName(QStringLiteral("copyConferenceNameAction"));
    contextMenu->addAction(copy);
    connect(copy, &QAction::triggered, this, &ConferenceListView::copyName);
}

ConferenceListView::~ConferenceListView() = default;

bool ConferenceListView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    const bool opened = QListView::edit(index, trigger, event);
    // An attempt that opens nothing leaves the remembered row alone, since commitData() may still
    // need it for an editor already open.
    if (opened)
        editedRow = index;
    return opened;
}

void ConferenceListView::commitData(QWidget *editor)
{
    const auto *line = qobject_cast<QLineEdit *>(editor);
    const auto *conferences = qobject_cast<const ConferenceListModel *>(model());
    if (line && conferences) {
        // If the edited row was removed meanwhile, its persistent index is invalid and only the
        // text itself can be checked.
        const QString refusal = editedRow.isValid() ? conferences->renameRefusal(editedRow.row(), line->text())
                                                    : ConferenceListModel::renameRefusalText(line->text());
        if (!refusal.isEmpty()) {
            // Told once the editor has closed: a box opening under it would commit it again.
            refusedRenames.append({editedRow, line->text(), refusal});
            QMetaObject::invokeMethod(this, &ConferenceListView::tellRenameRefusal, Qt::QueuedConnection);
            return;
        }
    }
    QListView::commitData(editor);
}

void ConferenceListView::tellRenameRefusal()
{
    if (refusedRenames.isEmpty())
        return;
    // Taken out before the signal: a receiver that runs its own event loop, as a message box does,
    // may let the next queued call in, and that call must find the next entry.
    const RefusedRename refused = refusedRenames.takeFirst();
    emit renameRefused(refused.text);
    // Checked after the signal, because the model or the row may have changed while the receivers
    // ran.
    if (!model() || !refused.row.isValid() || !(model()->flags(refused.row) & Qt::ItemIsEditable))
        return;
    // The typed name is offered again, to be mended or dropped with Escape.
    edit(refused.row);
    // The new editor starts with the model's value, so the typed text is put in once it is open.
    if (auto *line = qobject_cast<QLineEdit *>(indexWidget(refused.row)))
        line->setText(refused.typed);
}

bool ConferenceListView::selectedConferenceName(QString &name) const
{
    const QModelIndexList selected = selectedIndexes();
    if (selected.isEmpty())
        return false;
    name = selected.first().data(ConferenceListModel::NameRole).toString();
    return true;
}

void ConferenceListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    const QModelIndexList gone = deselected.indexes();
    if (!gone.isEmpty()) {
        emit itemDeselected(gone.first());
        if (gone.size() > 1)
            qWarning() << "ConferenceListView::selectionChanged(): deselected more than one item";
    }
    QListView::selectionChanged(selected, deselected);
    const QModelIndexList added = selected.indexes();
    if (!added.isEmpty()) {
        emit itemSelected(added.first());
        if (added.size() > 1)
            qWarning() << "ConferenceListView::selectionChanged(): selected more than one item";
    } else {
        // Nothing was added, as when the selection is cleared; setCurrentIndex() then enters this
        // method again with the first row as the added one.
        selectFirstIfNothingSelected();
    }
}

void ConferenceListView::selectFirstIfNothingSelected()
{
    // With removingRows set, row 0 may itself be about to go, so the choice waits for
    // rowsRemovedFromModel().
    if (removingRows || !model() || model()->rowCount(rootIndex()) <= 0 || !selectedIndexes().isEmpty())
        return;
    qDebug() << "--> ConferenceListView::selectionChanged(): nothing selected, selecting first";
    setCurrentIndex(model()->index(0, 0, rootIndex()));
}

void ConferenceListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    selectFirstIfNothingSelected();
}

void ConferenceListView::setModel(QAbstractItemModel *newModel)
{
    for (const QMetaObject::Connection &connection : qAsConst(modelConnections))
        disconnect(connection);
    modelConnections.clear();
    // The base class connects itself to the model here, before the connections below are made, so
    // its own slots have run by the time rowsRemovedFromModel() is called.
    QListView::setModel(newModel);
    if (newModel) {
        modelConnections << connect(newModel, &QAbstractItemModel::rowsRemoved, this,
                                    &ConferenceListView::rowsRemovedFromModel)
                         << connect(newModel, &QAbstractItemModel::modelReset, this,
                                    &ConferenceListView::rowsRemovedFromModel);
    }
    selectFirstIfNothingSelected();
}

// Qt would select a neighbour of a removed selected row; here the first row takes over, once
// the removed rows are gone.
void ConferenceListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // Set before the selection is cleared: clearing calls selectionChanged() with nothing added,
    // which would otherwise select the first row at once.
    removingRows = true;
    // Both ends count: for start 2 and end 4, rows 2, 3 and 4 under the same parent match and row
    // 5 does not.
    const auto removed = [&](const QModelIndex &index) {
        return index.isValid() && index.parent() == parent && index.row() >= start && index.row() <= end;
    };
    if (selectionModel()) {
        const QModelIndexList selected = selectionModel()->selectedIndexes();
        if (std::any_of(selected.cbegin(), selected.cend(), removed))
            selectionModel()->clear();
        else if (removed(currentIndex()))
            selectionModel()->clearCurrentIndex();
    }
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

// Qt does not report every selection that goes with removed rows (nor with a reset): the rule
// is checked again once the rows are gone.
void ConferenceListView::rowsRemovedFromModel()
{
    removingRows = false;
    selectFirstIfNothingSelected();
}

void ConferenceListView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    // The title carries the row's text to copyName(). popup() returns at once, so the selection or
    // the rows may change before the action is chosen without changing what is copied.
    contextMenu->setTitle(index.data(Qt::DisplayRole).toString());
    contextMenu->popup(viewport()->mapToGlobal(event->pos()));
}

void ConferenceListView::copyName()
{
    // Works only as a slot of the menu's action: without a sending action whose parent is a menu,
    // the clipboard is left as it was.
    auto *action = qobject_cast<QAction *>(sender());
    auto *menu = action ? qobject_cast<QMenu *>(action->parentWidget()) : nullptr;
    if (!menu)
        return;
    QApplication::clipboard()->setText(menu->title(), QClipboard::Clipboard);
}
