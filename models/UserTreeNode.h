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

    // The node's row among its parent's children; kept from the last look-up and checked, so
    // that it costs a walk over the siblings only after they changed.
    int row() const;
    void removeChildren(int start, int count);

    QList<UserTreeNode *> children; // owned
    QString text;
    UserTreeNode *parent;
    // Group rows: how many of the children are registered users, kept by the model.
    int registeredCount = 0;

private:
    void renumberChildren() const;

    mutable int rowHint = 0;
};
