#pragma once

#include <QString>
#include <QStringList>

#include "views/directoryentry/UserDirectoryEntry.h"

// An entry as lines of text, so that a comparison failure shows every field.
namespace EntryText {

QStringList describe(const UserDirectoryEntry &entry);
UserDirectoryEntry make(const QString &userId, int type, const QString &displayName, const QString &password,
                        const QStringList &groups = {}, const QList<QStringList> &operators = {},
                        const QString &alarmDevice = QString());

} // namespace EntryText
