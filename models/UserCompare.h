#pragma once

#include "models/RowCompare.h"

// Places a user row by display name, after users of an equal name and before any group row.
class UserCompare : public RowCompare
{
public:
    UserCompare();

    bool operator()(const QString &text, const QModelIndex &existing) const override;
};
