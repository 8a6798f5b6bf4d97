#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class RealServerPeers;

// The console of one process signed in to the real server as a dispatcher does it: the
// process-wide objects, the login dialog with the account and its password typed and the
// login button pressed, then the main window of the login. The console's own SIP agent binds
// agentAddress and does not register. Closing takes the window, the links and the objects.
//
//     RealServerConsole console(peers, "127.0.62.3");
//     console.watched = {"1003"};
//     QVERIFY2(console.signIn(), qPrintable(console.errorString()));
class RealServerConsole
{
public:
    RealServerConsole(RealServerPeers &peers, const QString &agentAddress);
    ~RealServerConsole();
    RealServerConsole(const RealServerConsole &) = delete;
    RealServerConsole &operator=(const RealServerConsole &) = delete;

    // The configuration's watch list and user-file template, taken at the sign-in.
    QStringList watched;
    QString userFileTemplate;

    bool signIn();
    void close();
    QString errorString() const { return m_error; }

private:
    RealServerPeers &m_peers;
    QString m_agentAddress;
    QTemporaryDir m_work;
    bool m_open = false;
    QString m_error;
};
