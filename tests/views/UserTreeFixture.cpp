/*
 * Builds a fixed tree of users under groups as a standard item model, so tests can look rows up by
 * URI or name. The constructor fills it once: makeUser creates an item with its roles set,
 * addGroup creates and appends a group, and the caller hangs users under the returned item. Items
 * belong to the model as soon as they are appended.
 */
#include "tests/views/UserTreeFixture.h"

#include <QIcon>

#include "models/UserListModel.h"

const char UserTreeFixture::domain[] = "example.org";

UserTreeFixture::UserTreeFixture()
{
    appendRow(makeUser(QStringLiteral("Диспетчер"), QStringLiteral("me"), true));
    QStandardItem *alpha = addGroup(QStringLiteral("Alpha"));
    alpha->appendRow(makeUser(QStringLiteral("Anna K."), QStringLiteral("1001"), true));
    // The id, not the name, holds "anna" here, so that text occurs in two rows of Alpha: once in a
    // name, once in a URI.
    alpha->appendRow(makeUser(QStringLiteral("Boris"), QStringLiteral("anna.b"), false));
    alpha->appendRow(makeUser(QStringLiteral("Viktor"), QStringLiteral("1003"), true));
    QStandardItem *beta = addGroup(QStringLiteral("Beta"));
    beta->appendRow(makeUser(QStringLiteral("Galina"), QStringLiteral("2001"), false));
    beta->appendRow(makeUser(QStringLiteral("Dmitry"), QStringLiteral("2002"), false));
    QStandardItem *gamma = addGroup(QStringLiteral("Gamma"));
    gamma->appendRow(makeUser(QStringLiteral("Elena"), QStringLiteral("3001"), true));
    gamma->appendRow(makeUser(QStringLiteral("Sabina"), QStringLiteral("3002"), true));
}

QStandardItem *UserTreeFixture::addGroup(const QString &name)
{
    auto *group = new QStandardItem(name);
    appendRow(group);
    return group;
}

QStandardItem *UserTreeFixture::makeUser(const QString &name, const QString &user, bool registered)
{
    auto *item = new QStandardItem(name);
    item->setData(uri(user), UserListModel::UriRole);
    item->setData(registered, UserListModel::RegisteredRole);
    // QPixmap needs a running GUI application, so one must exist before the fixture is
    // constructed.
    item->setData(
        QIcon(registered ? QStringLiteral(":/Data/BlueDot.png") : QStringLiteral(":/Data/RedDot.png")).pixmap(24, 24),
        Qt::DecorationRole);
    return item;
}

QModelIndex UserTreeFixture::userIndex(const QString &uri) const
{
    // The search starts at the first top-level row and descends into groups; without
    // MatchRecursive only the dispatcher's row could be found. No hit gives an invalid index.
    const QModelIndexList hits =
        match(index(0, 0), UserListModel::UriRole, uri, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return hits.value(0);
}

QModelIndex UserTreeFixture::groupIndex(const QString &name) const
{
    // Not recursive, so a user inside a group is never returned, but the dispatcher's top-level
    // row can match by its name.
    const QModelIndexList hits = match(index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
    return hits.value(0);
}

QString UserTreeFixture::uri(const QString &user)
{
    return user + QLatin1Char('@') + QLatin1String(domain);
}
