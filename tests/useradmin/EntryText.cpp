/*
 * Turns a directory entry into labelled text lines and builds an entry from plain Qt values,
 * passing the UTF-8 fields through UserDirectoryEntry's conversions in both directions while the
 * display name and the groups go through unchanged.
 */
#include "tests/useradmin/EntryText.h"

namespace EntryText {

QStringList describe(const UserDirectoryEntry &entry)
{
    QStringList lines;
    lines << "userId=" + UserDirectoryEntry::fromUtf8(entry.userId) << "type=" + QString::number(entry.type)
          << "displayName=" + entry.displayName << "password=" + UserDirectoryEntry::fromUtf8(entry.password);
    QStringList groups;
    for (const QString &group : entry.groups)
        groups << group;
    // The stored order is kept, so two entries with the same groups in another order give
    // different lines.
    lines << "groups=" + groups.join(QLatin1Char('|'));
    for (const OperatorEntry &person : entry.operators)
        lines << "operator=" + UserDirectoryEntry::fromUtf8(person.name) + '|'
                + UserDirectoryEntry::fromUtf8(person.telephone);
    lines << "alarmDevice=" + UserDirectoryEntry::fromUtf8(entry.alarmDevice);
    return lines;
}

UserDirectoryEntry make(const QString &userId, int type, const QString &displayName, const QString &password,
                        const QStringList &groups, const QList<QStringList> &operators, const QString &alarmDevice)
{
    UserDirectoryEntry entry;
    entry.userId = UserDirectoryEntry::toUtf8(userId);
    entry.type = type;
    entry.displayName = displayName;
    entry.password = UserDirectoryEntry::toUtf8(password);
    for (const QString &group : groups)
        entry.groups.push_back(group);
    // value() returns an empty string for an index past the end, so a list holding just a name
    // makes an operator with an empty telephone.
    for (const QStringList &person : operators)
        entry.operators.push_back(
            {UserDirectoryEntry::toUtf8(person.value(0)), UserDirectoryEntry::toUtf8(person.value(1))});
    entry.alarmDevice = UserDirectoryEntry::toUtf8(alarmDevice);
    return entry;
}

} // namespace EntryText
