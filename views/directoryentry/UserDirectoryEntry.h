#pragma once

#include <string>
#include <vector>

#include <QString>

// A user's role in the server's directory; the same numbers are the user list model's roles.
enum class DirectoryUserType { None = -1, Subscriber = 0, Dispatcher = 1, Technician = 2 };

// One person who answers for a user. Text fields are UTF-8.
struct OperatorEntry
{
    std::string name;
    std::string telephone;
};

// One user of the server's XML directory as the console edits it; a plain value shared by
// the two user dialogs and the main window. Text fields held as std::string are UTF-8.
//
// alarmDevice has two forms: the add/edit dialog writes "<ip>:<slot>" (10.0.0.5:7), the
// dialogs read the alarm realm's value "<ip> <oid>" (10.0.0.5 .1.3.6.1.4.1.69214.9999.4.7.7.0).
struct UserDirectoryEntry
{
    std::string userId;
    int type = int(DirectoryUserType::None);
    QString displayName;
    std::string password;
    std::vector<QString> groups;
    std::vector<OperatorEntry> operators;
    std::string alarmDevice;

    static QString fromUtf8(const std::string &text);
    static std::string toUtf8(const QString &text);

    // The alarm realm's value form: the text before the first blank is the address; the whole
    // value split at every "." gives the slot as part 13 when it has 16 or more parts and "0"
    // when it has exactly 14. False (nothing set) when the value has no blank or another count.
    static bool readAlarmValue(const std::string &value, QString *ipAddress, QString *slot);
    // The saved form: the address before the first ":", the slot after it as a decimal number.
    // False when there is no ":" or the slot is not a number.
    static bool readSavedAlarmDevice(const std::string &device, QString *ipAddress, int *slot);
    static std::string savedAlarmDevice(const QString &ipAddress, const QString &slot);
    // The one form of an alarm unit's address the console accepts: a dotted IPv4 address in
    // its canonical writing (no "1.2.3", no leading zeros, no blanks).
    static bool isAlarmUnitAddress(const QString &text);

    // True when a text field holds a control character, which the directory file must not
    // carry: the writer would put it there raw and the server could not parse the file.
    static bool hasControlCharacter(const QString &text);
    bool hasControlCharacter() const;
};
