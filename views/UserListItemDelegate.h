#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

// Paints a row of the user list from its item roles: the grey strip of a user inside a group,
// the branch or status icon, the name (bold for the dispatcher's own account) and, on group
// rows, the registered and total member counts.
class UserListItemDelegate : public QStyledItemDelegate
{
public:
    explicit UserListItemDelegate(QObject *parent = nullptr);
    ~UserListItemDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Paints the counts of a group row at the right of box; the width they take, margin included.
    int paintMemberCount(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                         const QRect &box, QFont font) const;
    QIcon rowIcon(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    QIcon branchClosedIcon;
    QIcon branchOpenIcon;
};
