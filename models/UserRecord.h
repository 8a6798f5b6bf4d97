#pragma once

#include <QString>
#include <QVector>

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
    // One per device counted registered, from the directory list, the registration events and
    // the server's contacts asked for after a device left (several with multiple-registrations):
    // its call-id (empty for one only the directory list named) and its contact, from the
    // scheme to the first parameter ("sip:2001@192.168.20.150:63412").
    struct Registration
    {
        QString callId;
        QString contact;
    };
    QVector<Registration> registrations;
    QString presenceState = QStringLiteral("idle");
};
