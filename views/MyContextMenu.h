#pragma once

#include <QMenu>
#include <QPersistentModelIndex>

// The user-row menu of the user list: it remembers the row it was last opened for, so that
// its copy actions still find that row when the model changed meanwhile.
class MyContextMenu : public QMenu
{
    Q_OBJECT

public:
    explicit MyContextMenu(QWidget *parent = nullptr);
    ~MyContextMenu() override;

    QPersistentModelIndex rowIndex;
};
