#pragma once

#include <QAbstractItemModel>
#include <QList>

#include "models/RecordParticipantEntry.h"

// The participants of the record selected in the recordings archive, one row per caller.
class RecordParticipantListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles {
        JoinTimeRole = Qt::UserRole,
        LeaveTimeRole,
    };

    explicit RecordParticipantListModel(QObject *parent = nullptr);
    ~RecordParticipantListModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    bool isOwnIndex(const QModelIndex &index) const;

    QList<RecordParticipantEntry> entries;
};
