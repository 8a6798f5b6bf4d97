/*
 * Builds the menu with rowIndex invalid until a row is assigned.
 */
#include "views/MyContextMenu.h"

MyContextMenu::MyContextMenu(QWidget *parent)
    : QMenu(parent)
{
}

MyContextMenu::~MyContextMenu() = default;
