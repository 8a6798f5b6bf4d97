#include "models/UserCompare.h"

#include <QAbstractItemModel>

// The users of one group are kept in display-name order, so the answer runs false, then true.
UserCompare::UserCompare()
    : RowCompare(true)
{
}

bool UserCompare::operator()(const QString &text, const QModelIndex &existing) const
{
    if (existing.model()->hasChildren(existing))
        return true;
    return text < existingText(existing);
}
