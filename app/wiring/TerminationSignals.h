#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end the console as Ctrl+Q does: the handler only writes the
// signal's number into a pipe; read on the GUI thread, it quits every running event loop, so
// that the login loop tears the login down and the process ends with 0. A second signal, or a
// teardown still running boundMs after the first, ends the process by that signal (the logs
// write what they hold first). A signal the process was told to ignore stays ignored.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    static const int defaultBoundMs = 8000;

    explicit TerminationSignals(int boundMs = defaultBoundMs, QObject *parent = nullptr);
    ~TerminationSignals() override;

    // A signal has been taken: no event loop is to be started from now on.
    static bool endRequested();

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignal();
    void startBound(int signalNumber);

    int m_boundMs;
    QSocketNotifier *m_notifier = nullptr;
};
