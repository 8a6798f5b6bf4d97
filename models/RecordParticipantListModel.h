/*
 * Declares a list model that holds its rows by value in one QList and offers them to views through
 * Qt's standard read, edit, insert and remove overrides.
 */
#pragma once

#include <QList>

#include "models/FlatListModel.h"
#include "models/RecordParticipantEntry.h"

// The participants of the record selected in the recordings archive, one row per caller.
class RecordParticipantListModel : public FlatListModel
{
    Q_OBJECT

public:
    // Numbering starts at Qt::UserRole, the first value Qt leaves to applications, so
    // LeaveTimeRole is Qt::UserRole + 1 and neither collides with built-in roles.
    enum Roles {
        JoinTimeRole = Qt::UserRole,
        LeaveTimeRole,
    };

    explicit RecordParticipantListModel(QObject *parent = nullptr);
    ~RecordParticipantListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<RecordParticipantEntry> entries;
};
