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
    return parent->children.indexOf(const_cast<UserTreeNode *>(this));
}

void UserTreeNode::removeChildren(int start, int count)
{
    start = std::max(start, 0);
    const int end = std::min(start + std::max(count, 0), int(children.size()));
    for (int i = start; i < end; ++i)
        delete children.at(i);
    if (start < end)
        children.erase(children.begin() + start, children.begin() + end);
}
