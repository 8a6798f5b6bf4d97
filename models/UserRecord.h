#pragma once

#include <QString>

// One user of the server's directory, as the last directory list showed it.
struct UserRecord
{
    QString userId;
    QString context;
    QString domain;
    int role = 0; // numbering of DirectoryUserType: 0 subscriber, 1 dispatcher, 2 technician
    QString group;
    QString contact; // begins with "error/" while the user is not registered
    QString callGroup;
    QString displayName;
    QString number;
    bool registered = false;
    QString presenceState = QStringLiteral("idle");
};
