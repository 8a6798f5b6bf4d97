#pragma once

#include <QObject>
#include <QSet>
#include <QString>

// Tells the dispatcher that a log cannot be written (a full disk, a lost device): the main log
// gets a line for each log that fails or recovers, and the warnings banner one notice while
// any log fails. The loggers report from whatever thread writes them out; everything here
// runs on the thread the notifier was made on (the GUI thread).
class LogFailureNotifier : public QObject
{
    Q_OBJECT

public:
    static LogFailureNotifier *instance();

    // Safe from any thread; errorNumber is the write's errno.
    void reportFailure(const QString &fileName, int errorNumber);
    void reportRecovery(const QString &fileName);

    static QString reasonText(int errorNumber);

signals:
    void warningPosted(QString text);
    void warningWithdrawn(QString text);

private:
    LogFailureNotifier() = default;

    void failed(const QString &fileName, int errorNumber);
    void recovered(const QString &fileName);

    QSet<QString> failingFiles;
    QString postedWarning;
};
