#pragma once

#include <QString>
#include <QStringList>

// The settings page's editors as read when Save is pressed: numbers with their defaults for
// empty editors, list positions (-1 when nothing is selected) and texts as typed.
struct SettingsValues
{
    // Connection.
    int sipPort = 0;
    int mediaPort = 0;
    QString caFile;
    QString certFile;
    QString keyFile;
    int transport = 0;
    int srtpMode = 0;
    int registrationPeriod = 3600;
    // Trimmed; empty when only blanks were typed.
    QString gateway;
    bool externalUA = false;
    // Conference.
    QString primaryConference;
    QString primaryDisplayName;
    // The editor's placeholder when it is empty.
    QString conferencePrefix;
    int switchMode = -1;
    int callTimeout = 120;
    int displayDisconnected = 5;
    int displayFailedCalls = 5;
    int alarmDelay = 30;
    // Appearance.
    int phoneBookFontSize = 12;
    bool showLog = false;
    bool showCursor = false;
    bool showNumRegistered = false;
    // Miscellaneous.
    QStringList watchList;
    QString userFileTemplate;
    bool alarmSound = false;
    // Audio: the agent's devices as the lists show them (empty when none is selected); the
    // system device as stored, empty for the system's default output device.
    QString microphoneDevice;
    QString loudspeakerDevice;
    QString systemDevice;
    int microphoneVolume = 100;
    int loudspeakerVolume = 100;
    int systemVolume = 100;
};
