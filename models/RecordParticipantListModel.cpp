#include "models/RecordParticipantListModel.h"

RecordParticipantListModel::RecordParticipantListModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

RecordParticipantListModel::~RecordParticipantListModel() = default;

bool RecordParticipantListModel::isOwnIndex(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && index.row() < entries.size();
}

QModelIndex RecordParticipantListModel::index(int row, int column, const QModelIndex &parent) const
{
    return hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

QModelIndex RecordParticipantListModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int RecordParticipantListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : entries.size();
}

int RecordParticipantListModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant RecordParticipantListModel::data(const QModelIndex &index, int role) const
{
    if (!isOwnIndex(index))
        return QVariant();
    const RecordParticipantEntry &entry = entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.number;
    case JoinTimeRole:
        return entry.joinTime;
    case LeaveTimeRole:
        return entry.leaveTime;
    default:
        return QVariant();
    }
}

bool RecordParticipantListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!isOwnIndex(index))
        return false;
    RecordParticipantEntry &entry = entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        entry.number = value.toString();
        break;
    case JoinTimeRole:
        entry.joinTime = value.toDateTime();
        break;
    case LeaveTimeRole:
        entry.leaveTime = value.toDateTime();
        break;
    default:
        return false;
    }
    emit dataChanged(index, index, {role});
    return true;
}

QVariant RecordParticipantListModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

// A range outside the list is refused: nothing is inserted and no signal goes out.
bool RecordParticipantListModel::insertRows(int row, int count, const QModelIndex &parent)
{
    if (count == 0)
        return true;
    if (parent.isValid() || count < 0 || row < 0 || row > entries.size())
        return false;
    beginInsertRows(QModelIndex(), row, row + count - 1);
    for (int i = 0; i < count; ++i)
        entries.insert(row, RecordParticipantEntry());
    endInsertRows();
    return true;
}

bool RecordParticipantListModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (count == 0)
        return true;
    if (parent.isValid() || count < 0 || row < 0 || row + count > entries.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    entries.erase(entries.begin() + row, entries.begin() + row + count);
    endRemoveRows();
    return true;
}

Qt::ItemFlags RecordParticipantListModel::flags(const QModelIndex &index) const
{
    if (!isOwnIndex(index))
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
