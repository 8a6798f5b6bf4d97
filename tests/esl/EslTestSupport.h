#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "links/esl/ESL2.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

// Short intervals for the client's timers in tests (ms).
constexpr int kRequestTimeoutMs = 300;
constexpr int kReconnectMs = 300;
constexpr int kConnectedDelayMs = 120;

// Receives replies the way the models do: a slot (QString reply, QVariant context).
class ReplySink : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        QString text;
        QVariant context;
    };
    QList<Reply> replies;
    QStringList texts() const;

public slots:
    void userListReceived(QString reply, QVariant context);
};

// Collects every message of the framework's debug stream while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    static QStringList lines();
    static int count(const QString &text);
    static void clear();
    // Outside a capture, debug lines are dropped and the rest goes to the test's output.
    static void dropDebugOutput();
};

// A client with short timers, connected and authenticated against the simulator.
struct EslSession
{
    explicit EslSession(EslSimulator *simulator, const QString &password = QStringLiteral("ClueCon"));
    bool open();

    EslSimulator *simulator;
    QString password;
    ESL2 esl;
    QSignalSpy connectedSpy;
    QSignalSpy disconnectedSpy;
    QSignalSpy deadSpy;
};

// Clocks for the benchmarks, in ns: the calling thread's CPU time, and the monotonic clock.
qint64 threadCpuNs();
qint64 monotonicNs();

// Runs the event loop until done() holds (asked every millisecond) or timeoutMs have passed.
bool waitFor(const std::function<bool()> &done, int timeoutMs);
