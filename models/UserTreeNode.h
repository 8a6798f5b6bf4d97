#pragma once

#include <QList>
#include <QString>

// One node of the user tree: the invisible root, a group row or a user row.
class UserTreeNode
{
public:
    explicit UserTreeNode(UserTreeNode *parent = nullptr, const QString &text = QString());
    ~UserTreeNode();

    UserTreeNode(const UserTreeNode &) = delete;
    UserTreeNode &operator=(const UserTreeNode &) = delete;

    int row() const;
    void removeChildren(int start, int count);

    QList<UserTreeNode *> children; // owned
    QString text;
    UserTreeNode *parent;
};
