#include "models/GroupCompare.h"

#include <QAbstractItemModel>

#include "models/UserListModel.h"

// "Без группы" may stand between other groups, so the answers need not form one run.
GroupCompare::GroupCompare()
    : RowCompare(false)
{
}

bool GroupCompare::operator()(const QString &text, const QModelIndex &existing) const
{
    if (!existing.model()->hasChildren(existing))
        return false;
    if (text == UserListModel::noGroupName())
        return false;
    return text < existingText(existing);
}
