#pragma once

#include <QString>
#include <QStringList>

// Texts shaped like the server's directory replies.
namespace DirectoryText {

// One "list_users" line: userid|context|domain|group|contact|callgroup|name|number.
QString userLine(const QString &id, const QString &domain, const QString &group, const QString &contact,
                 const QString &name);
QString registeredContact(const QString &id);
QString unregisteredContact();
// Header line, the given user lines, an empty line and "+OK", as "api list_users" answers.
QString listUsers(const QStringList &lines);
QString warning(const QString &name, const QString &uri);

} // namespace DirectoryText
