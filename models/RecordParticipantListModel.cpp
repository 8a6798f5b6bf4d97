/*
 * Keeps the callers of one recorded conference as a flat list. RecordListModel fills it in two
 * steps: insertRows() appends a blank entry, then setData() writes the number and the usable times
 * by role. Selecting another record empties it first.
 */
#include "models/RecordParticipantListModel.h"

RecordParticipantListModel::RecordParticipantListModel(QObject *parent)
    : FlatListModel(parent)
{
}

RecordParticipantListModel::~RecordParticipantListModel() = default;

int RecordParticipantListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : entries.size();
}

QVariant RecordParticipantListModel::data(const QModelIndex &index, int role) const
{
    if (!isOwnIndex(index))
        return QVariant();
    // The reference is taken after the index check, because at() requires a row inside the list.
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

// Writes one field and announces just its role. An unknown role, Qt::EditRole included, returns
// false without a signal.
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

bool RecordParticipantListModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // New entries start with an empty number and invalid times, so a time left unset reads as
    // unknown.
    return insertListRows(entries, row, count, parent, [] { return RecordParticipantEntry(); });
}

bool RecordParticipantListModel::removeRows(int row, int count, const QModelIndex &parent)
{
    return removeListRows(entries, row, count, parent);
}

Qt::ItemFlags RecordParticipantListModel::flags(const QModelIndex &index) const
{
    if (!isOwnIndex(index))
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
