#pragma once

#include <atomic>
#include <memory>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;
class MySQLReplyTarget;
struct st_mysql;

// The console's link to the server's database "dispatcher". It lives on a worker thread of
// its own; callers on any thread post a connect request or a query and get the answer by a
// queued call of a slot they name: slot(QList<QStringList> rows, QString error, int context).
class MySQLConnection : public QObject
{
    Q_OBJECT

public:
    MySQLConnection();
    ~MySQLConnection() override;

    bool postConnect(const QString &host, const QString &user, const QString &password);
    bool postQuery(const QString &query, QObject *receiver, const QString &slotName, int context);

    // Written by the worker on every connect, read by the GUI thread after connected().
    std::atomic<bool> hasStartRecord;
    std::atomic<bool> hasRecordings;

signals:
    void connected();
    void connectionError(QString error);

private slots:
    void _connect(QString host, QString user, QString password);

private:
    void exec(const QString &query, const std::shared_ptr<MySQLReplyTarget> &target, int context);
    bool probe(const char *query);
    void prepareHandle();

    st_mysql *mysql = nullptr;
    bool isConnected = false;
    // The connection's socket, for the destructor to cut a query that never returns.
    std::atomic<int> socketFd{-1};
    QThread *worker = nullptr;
};

extern MySQLConnection g_mySQL;
