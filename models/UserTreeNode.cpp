/*
 * Child ownership and row look-up for the tree: a parent deletes its children, and a node's row
 * comes from a cached hint, believed only while the parent's list still shows the node there, with
 * all siblings renumbered otherwise.
 */
#include "models/UserTreeNode.h"

#include <algorithm>

UserTreeNode::UserTreeNode(UserTreeNode *parent, const QString &text)
    : text(text)
    , parent(parent)
{
}

UserTreeNode::~UserTreeNode()
{
    qDeleteAll(children);
}

int UserTreeNode::row() const
{
    if (!parent)
        return 0;
    const QList<UserTreeNode *> &siblings = parent->children;
    if (rowHint < siblings.size() && siblings.at(rowHint) == this)
        return rowHint;
    parent->renumberChildren();
    // Still no match after renumbering means the parent's list does not hold this node.
    return rowHint < siblings.size() && siblings.at(rowHint) == this ? rowHint : -1;
}

void UserTreeNode::renumberChildren() const
{
    for (int i = 0; i < children.size(); ++i)
        children.at(i)->rowHint = i;
}

void UserTreeNode::removeChildren(int start, int count)
{
    start = std::max(start, 0);
    // Clamped to the list: of 5 children, start 3 and count 10 delete rows 3 and 4.
    const int end = std::min(start + std::max(count, 0), int(children.size()));
    for (int i = start; i < end; ++i)
        delete children.at(i);
    if (start < end)
        children.erase(children.begin() + start, children.begin() + end);
}
