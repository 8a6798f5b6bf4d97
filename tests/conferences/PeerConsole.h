#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>

// A second console in its own process (the program conference_peer), signed in to the same
// simulator. Its conference models are read back as snapshots (see ConferenceTestSupport).
// Waiting never blocks the event loop, so a simulator in this process keeps serving.
class PeerConsole
{
public:
    PeerConsole();
    ~PeerConsole();

    bool start(const QString &host, quint16 port, const QString &password, const QString &myUri);
    // The peer's conference models now; an empty object when it did not answer in time.
    QJsonObject snapshot(int timeoutMs = 3000);

private:
    QString readLine(int timeoutMs);

    QProcess process;
};
