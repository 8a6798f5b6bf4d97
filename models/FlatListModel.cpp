/*
 * Answers index and shape questions for a flat, one-column list and checks the row ranges used by
 * the insert and remove templates. It relies on the derived model's rowCount() giving 0 for a
 * valid parent; otherwise hasIndex() would accept child rows.
 */
#include "models/FlatListModel.h"

FlatListModel::FlatListModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FlatListModel::~FlatListModel() = default;

QModelIndex FlatListModel::index(int row, int column, const QModelIndex &parent) const
{
    return hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

QModelIndex FlatListModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int FlatListModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant FlatListModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

bool FlatListModel::isOwnIndex(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && index.row() < rowCount();
}

bool FlatListModel::isInsertRange(int row, int count, const QModelIndex &parent) const
{
    // Row may equal rowCount(), which appends: with 3 rows, 3 passes and 4 is refused.
    return !parent.isValid() && count > 0 && row >= 0 && row <= rowCount();
}

bool FlatListModel::isRemoveRange(int row, int count, const QModelIndex &parent) const
{
    return !parent.isValid() && count > 0 && row >= 0 && row + count <= rowCount();
}
