/*
 * Stores the search hint and reads an existing row's text for derived comparisons.
 */
#include "models/RowCompare.h"

RowCompare::RowCompare(bool answersInOneRun)
    : oneRun(answersInOneRun)
{
}

RowCompare::~RowCompare() = default;

QString RowCompare::existingText(const QModelIndex &existing) const
{
    return existing.data(compareRole).toString();
}
