#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

class CPJSIPSUA;

// What the debug log received since this object was made (the log flushes line by line).
class DebugLogTail
{
public:
    DebugLogTail();
    QString text() const;

private:
    qint64 start = 0;
};

// Counts the agent's signals on the test's thread: the stack emits them on its own threads.
class RegistrationSignals : public QObject
{
    Q_OBJECT

public:
    explicit RegistrationSignals(CPJSIPSUA &agent);

    int ok = 0;
    QStringList errors;
};

// Sets the agent's part of g_config to a known state: no external phone, IPv4 transports
// bound to `address`, the given SIP port, UDP, no SRTP, no TLS files, no media port.
void resetSipConfig(const QString &address, int sipPort);

// A UDP port that nobody holds on any address, with the next one (the agent's TLS port) free
// too; 0 when none was found.
quint16 freeSipPort();

// The port a transport of the agent holds, 0 when it has none.
int transportPort(int transportId);
QString transportAddress(int transportId);
