/*
 * Converts and checks the text of a directory user. Both alarm readers decode UTF-8 first and set
 * their outputs only on success, so a caller's values survive a false return. The member
 * control-character check applies the static one to each text field, stopping at the first hit.
 */
#include "views/directoryentry/UserDirectoryEntry.h"

#include <QHostAddress>
#include <QStringList>

QString UserDirectoryEntry::fromUtf8(const std::string &text)
{
    // The explicit length keeps embedded NULs, so hasControlCharacter can find them.
    return QString::fromUtf8(text.data(), int(text.size()));
}

std::string UserDirectoryEntry::toUtf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

bool UserDirectoryEntry::readAlarmValue(const std::string &value, QString *ipAddress, QString *slot)
{
    const QString text = fromUtf8(value);
    const int blank = text.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return false;
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() >= 16)
        *slot = parts.at(13);
    else if (parts.size() == 14)
        *slot = QStringLiteral("0");
    else
        return false;
    *ipAddress = text.left(blank);
    return true;
}

bool UserDirectoryEntry::readSavedAlarmDevice(const std::string &device, QString *ipAddress, int *slot)
{
    const QString text = fromUtf8(device);
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    bool isNumber = false;
    // Nothing after the colon also fails here, since toInt rejects empty text.
    const int number = text.mid(colon + 1).toInt(&isNumber, 10);
    if (!isNumber)
        return false;
    *ipAddress = text.left(colon);
    *slot = number;
    return true;
}

std::string UserDirectoryEntry::savedAlarmDevice(const QString &ipAddress, const QString &slot)
{
    return toUtf8(ipAddress + QLatin1Char(':') + slot);
}

bool UserDirectoryEntry::isAlarmUnitAddress(const QString &text)
{
    QHostAddress address;
    // setAddress alone accepts short forms such as "1.2.3"; comparing with toString rejects them.
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol
        && address.toString() == text;
}

bool UserDirectoryEntry::hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        // This category includes tab and line breaks.
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

bool UserDirectoryEntry::hasControlCharacter() const
{
    if (hasControlCharacter(fromUtf8(userId)) || hasControlCharacter(displayName)
        || hasControlCharacter(fromUtf8(password)) || hasControlCharacter(fromUtf8(alarmDevice)))
        return true;
    for (const QString &group : groups) {
        if (hasControlCharacter(group))
            return true;
    }
    for (const OperatorEntry &person : operators) {
        if (hasControlCharacter(fromUtf8(person.name)) || hasControlCharacter(fromUtf8(person.telephone)))
            return true;
    }
    return false;
}
