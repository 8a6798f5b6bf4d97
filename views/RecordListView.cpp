/*
 * Passes selection changes on as signals and asks the model for another page when the row marked
 * by MoreRowRole is pressed. That press then continues to QListView like any other, so the usual
 * selection handling applies to it too.
 */
#include "views/RecordListView.h"

#include <QDebug>
#include <QMouseEvent>

#include "models/RecordListModel.h"
#include "views/RecordListItemDelegate.h"

RecordListView::RecordListView(QWidget *parent)
    : QListView(parent)
    , delegate(std::make_unique<RecordListItemDelegate>())
{
    setViewMode(QListView::ListMode);
    setIconSize(QSize(24, 24));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(false);
    // The view does not take ownership of a delegate, so the unique_ptr member keeps it alive.
    setItemDelegate(delegate.get());
}

// Defined where RecordListItemDelegate is complete, as the unique_ptr needs for deleting it.
RecordListView::~RecordListView() = default;

void RecordListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && index.model() && index.data(RecordListModel::MoreRowRole).toBool()) {
        if (auto *records = qobject_cast<RecordListModel *>(model()))
            records->fetchNextPage();
        else
            qCritical() << "RecordListView::mousePressEvent(): cannot get model";
    }
    QListView::mousePressEvent(event);
}

void RecordListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QListView::selectionChanged(selected, deselected);
    const QModelIndexList added = selected.indexes();
    // Moving from one record to another adds an index and emits just itemSelected; itemDeselected
    // means that nothing took the old one's place.
    if (added.isEmpty()) {
        emit itemDeselected();
        return;
    }
    emit itemSelected(added.first());
    if (added.size() > 1)
        qWarning() << "RecordListView::selectionChanged(): selected more than one item";
}
