#pragma once

#include <QModelIndex>
#include <QString>

// Decides where a new row goes among its future siblings: true when the row with the given
// text belongs before the existing row.
class RowCompare
{
public:
    virtual ~RowCompare();

    virtual bool operator()(const QString &text, const QModelIndex &existing) const = 0;

    int role() const { return compareRole; }
    // True when, over the rows it is used on, the answer is false for a leading run of rows
    // and true for the rest, so the first row that answers true can be found by bisection.
    bool answersInOneRun() const { return oneRun; }

protected:
    explicit RowCompare(bool answersInOneRun);

    QString existingText(const QModelIndex &existing) const;

private:
    int compareRole = Qt::DisplayRole;
    bool oneRun;
};
