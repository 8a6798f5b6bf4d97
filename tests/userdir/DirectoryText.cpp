#include "DirectoryText.h"

namespace DirectoryText {

QString userLine(const QString &id, const QString &domain, const QString &group, const QString &contact,
                 const QString &name)
{
    return QStringList{id, QStringLiteral("default"), domain, group, contact, QString(), name, id}.join('|');
}

QString registeredContact(const QString &id)
{
    return QStringLiteral("sofia/internal/sip:%1@192.168.20.219:5060").arg(id);
}

QString unregisteredContact()
{
    return QStringLiteral("error/user_not_registered");
}

QString listUsers(const QStringList &lines)
{
    QString text = QStringLiteral(
        "userid|context|domain|group|contact|callgroup|effective_caller_id_name|effective_caller_id_number\n");
    for (const QString &line : lines)
        text += line + '\n';
    return text + QStringLiteral("\n+OK\n");
}

QString warning(const QString &name, const QString &uri)
{
    return QStringLiteral("Пользователь \"%1\" <%2> не зарегистрирован в сети").arg(name, uri);
}

} // namespace DirectoryText
