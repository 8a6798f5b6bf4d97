#pragma once

#include <QAbstractItemModel>

// The plumbing every flat, one-column list model of this console shares: indexes without a
// parent, one column, no header, and row insertion and removal that refuse a range outside
// the list (nothing changes and no signal goes out). A model keeps its own rows and calls
// insertListRows()/removeListRows() on them from its insertRows()/removeRows().
class FlatListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit FlatListModel(QObject *parent = nullptr);
    ~FlatListModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    // A valid index of this model that names one of its rows.
    bool isOwnIndex(const QModelIndex &index) const;

    // Inserts count entries made by makeEntry() at row; true for an empty range too.
    template <typename List, typename MakeEntry>
    bool insertListRows(List &list, int row, int count, const QModelIndex &parent, MakeEntry makeEntry);
    // Removes count entries from row; true for an empty range too.
    template <typename List>
    bool removeListRows(List &list, int row, int count, const QModelIndex &parent);

private:
    bool isInsertRange(int row, int count, const QModelIndex &parent) const;
    bool isRemoveRange(int row, int count, const QModelIndex &parent) const;
};

template <typename List, typename MakeEntry>
bool FlatListModel::insertListRows(List &list, int row, int count, const QModelIndex &parent, MakeEntry makeEntry)
{
    if (count == 0)
        return true;
    if (!isInsertRange(row, count, parent))
        return false;
    beginInsertRows(QModelIndex(), row, row + count - 1);
    for (int i = 0; i < count; ++i)
        list.insert(row + i, makeEntry());
    endInsertRows();
    return true;
}

template <typename List>
bool FlatListModel::removeListRows(List &list, int row, int count, const QModelIndex &parent)
{
    if (count == 0)
        return true;
    if (!isRemoveRange(row, count, parent))
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    list.erase(list.begin() + row, list.begin() + row + count);
    endRemoveRows();
    return true;
}
