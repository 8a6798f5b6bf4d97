#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// Tells the dispatcher that a log cannot be written (a full disk, a lost device, a file that
// cannot be opened): the main log gets a line for each log that fails or recovers, and the
// warnings banner one notice while any log fails. A failure told before the log pane and the
// banner exist is told again once the pane is attached. The loggers report from whatever thread
// writes them out; everything here runs on the thread the notifier was made on (the GUI thread).
class LogFailureNotifier : public QObject
{
    Q_OBJECT

public:
    static LogFailureNotifier *instance();

    // Safe from any thread; errorNumber is the write's (or the open's) errno.
    void reportFailure(const QString &fileName, int errorNumber);
    void reportRecovery(const QString &fileName);
    // A failing log was closed: it no longer counts, and nothing is written about it.
    void reportClosed(const QString &fileName);
    // The main log's pane has been attached: the failures that stand are told again.
    void viewAttached();

    static QString reasonText(int errorNumber);

signals:
    void warningPosted(QString text);
    void warningWithdrawn(QString text);

private:
    LogFailureNotifier() = default;

    void failed(const QString &fileName, int errorNumber);
    void recovered(const QString &fileName, bool told);
    void tellAgain();
    void writeFailureLine(const QString &fileName, int errorNumber);

    // The failing files and their errno.
    QHash<QString, int> failingFiles;
    QString postedWarning;
};
