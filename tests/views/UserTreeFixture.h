#pragma once

#include <QStandardItemModel>

// A small directory in the user model's roles: the dispatcher's own row, then three groups.
//
//   me@example.org "Диспетчер" (registered)
//   Alpha: "Anna K." 1001 (reg), "Boris" anna.b (unreg), "Viktor" 1003 (reg)
//   Beta:  "Galina" 2001 (unreg), "Dmitry" 2002 (unreg)
//   Gamma: "Elena" 3001 (reg), "Sabina" 3002 (reg)
class UserTreeFixture : public QStandardItemModel
{
public:
    static const char domain[];

    UserTreeFixture();

    QStandardItem *addGroup(const QString &name);
    static QStandardItem *makeUser(const QString &name, const QString &user, bool registered);
    QModelIndex userIndex(const QString &uri) const;
    QModelIndex groupIndex(const QString &name) const;
    static QString uri(const QString &user);
};
