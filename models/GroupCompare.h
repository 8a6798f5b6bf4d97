#pragma once

#include "models/RowCompare.h"

// Places a group row among the top-level rows: never before a user row, "Без группы" always last
// when it is created, any other group before the first group whose name sorts after it.
class GroupCompare : public RowCompare
{
public:
    GroupCompare();

    bool operator()(const QString &text, const QModelIndex &existing) const override;
};
