#include "links/MySQLConnection.h"

#include <mysql.h>
#include <sys/socket.h>

#include <QDebug>
#include <QException>
#include <QMetaType>
#include <QThread>

#include "links/MySQLReplyTarget.h"

namespace {

// The client library is initialised once per process, however many links exist.
std::atomic<bool> libraryInitialised{false};

// Long enough for a slow network, short enough that an unreachable host does not hold the
// worker (and the exit, which waits for it) for the TCP time-out.
const unsigned int connectTimeoutSeconds = 5;
// A server that stops answering (frozen, its host gone) fails a query after this long instead
// of holding the worker in poll() for ever.
const unsigned int readWriteTimeoutSeconds = 10;
// How long closing waits for the worker before it cuts a blocked query's socket, and then again.
const unsigned long closeWaitMs = 2000;

QString clientError(MYSQL *mysql)
{
    return QString::fromUtf8(mysql_error(mysql));
}

QStringList rowCells(MYSQL_ROW row, unsigned int columns)
{
    QStringList cells;
    cells.reserve(int(columns));
    for (unsigned int column = 0; column < columns; ++column)
        cells << (row[column] ? QString::fromUtf8(row[column]) : QStringLiteral("NULL"));
    return cells;
}

} // namespace

MySQLConnection::MySQLConnection()
    : QObject(nullptr)
    , hasStartRecord(false)
    , hasRecordings(false)
{
    if (!libraryInitialised) {
        if (mysql_library_init(0, nullptr, nullptr) != 0) {
            qCritical("MySQLConnection::MySQLConnection(): cannot initialize mysql library");
            throw QException();
        }
        libraryInitialised = true;
    }
    worker = new QThread(this);
    moveToThread(worker);
    worker->start(QThread::InheritPriority);
    // The worker reads the application object as its event loop starts; the main routine
    // creates that object next, so it waits until the loop runs.
    if (worker->isRunning())
        QMetaObject::invokeMethod(
            this, [] {}, Qt::BlockingQueuedConnection);
    qRegisterMetaType<QList<QStringList>>("QList<QStringList>");
}

MySQLConnection::~MySQLConnection()
{
    worker->quit();
    if (!worker->wait(closeWaitMs)) {
        // A query waits for a server that does not answer: shutting its socket down makes the
        // call return at once with a lost connection.
        const int fd = socketFd.load();
        qWarning("MySQLConnection::~MySQLConnection(): a query is still running; its connection is cut");
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        if (!worker->wait(closeWaitMs)) {
            // Never hold the exit: the thread is left to the end of the process.
            qCritical("MySQLConnection::~MySQLConnection(): the worker does not end; it is left running");
            worker->setParent(nullptr);
            return;
        }
    }
    if (mysql)
        mysql_close(mysql);
}

bool MySQLConnection::postConnect(const QString &host, const QString &user, const QString &password)
{
    return QMetaObject::invokeMethod(
        this, [this, host, user, password] { _connect(host, user, password); }, Qt::QueuedConnection);
}

bool MySQLConnection::postQuery(const QString &query, QObject *receiver, const QString &slotName, int context)
{
    auto target = std::make_shared<MySQLReplyTarget>(receiver, slotName);
    return QMetaObject::invokeMethod(
        this, [this, query, target, context]() { exec(query, target, context); }, Qt::QueuedConnection);
}

void MySQLConnection::prepareHandle()
{
    if (isConnected) {
        socketFd = -1;
        mysql_close(mysql);
        mysql = nullptr;
        isConnected = false;
    }
    if (!mysql)
        mysql = mysql_init(nullptr);

    my_bool reconnect = 1;
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeoutSeconds);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &readWriteTimeoutSeconds);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &readWriteTimeoutSeconds);
    // Names and conference titles are Cyrillic: never depend on the library's default.
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
}

void MySQLConnection::_connect(QString host, QString user, QString password)
{
    prepareHandle();
    hasStartRecord = false;
    hasRecordings = false;

    const QByteArray hostBytes = host.toUtf8();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    if (!mysql_real_connect(mysql, hostBytes.constData(), userBytes.constData(), passwordBytes.constData(),
                            "dispatcher", 0, nullptr, 0)) {
        emit connectionError(QStringLiteral("Ошибка соединения с базой данных: ") + clientError(mysql));
        return;
    }

    qInfo("connected to MySQL database");
    isConnected = true;
    socketFd = int(mysql_get_socket(mysql));
    hasStartRecord = probe("SELECT COLUMN_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE table_schema=DATABASE() "
                           "AND table_name='cdr' AND COLUMN_NAME='startrecord'");
    hasRecordings = probe("SHOW TABLES like 'recordings'");
    emit connected();
}

// True when the query succeeds and returns at least one row.
bool MySQLConnection::probe(const char *query)
{
    if (mysql_query(mysql, query) != 0) {
        qWarning() << "MySQLConnection::_connect(): ошибка запроса INFORMATION_SCHEMA:" << mysql_error(mysql);
        return false;
    }
    MYSQL_RES *result = mysql_store_result(mysql);
    if (!result)
        return false;
    const bool found = mysql_num_rows(result) > 0;
    mysql_free_result(result);
    return found;
}

void MySQLConnection::exec(const QString &query, const std::shared_ptr<MySQLReplyTarget> &target, int context)
{
    qDebug() << "MySQLConnection::exec():" << query;

    const QString failure = QStringLiteral("Ошибка выполнения запроса SQL \"%1\": ").arg(query);
    QList<QStringList> rows;
    if (!isConnected) {
        target->deliver(rows, failure + QStringLiteral("нет соединения с базой данных"), context);
        return;
    }

    const QByteArray queryBytes = query.toUtf8();
    const int status = mysql_real_query(mysql, queryBytes.constData(), queryBytes.size());
    // A reconnect inside the call may have opened another socket.
    socketFd = int(mysql_get_socket(mysql));
    if (status != 0) {
        target->deliver(rows, failure + clientError(mysql), context);
        return;
    }

    if (MYSQL_RES *result = mysql_store_result(mysql)) {
        const unsigned int columns = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result))
            rows << rowCells(row, columns);
        mysql_free_result(result);
    } else if (mysql_field_count(mysql) != 0) {
        // The statement had a result set but it could not be read.
        target->deliver(rows, failure + clientError(mysql), context);
        return;
    }
    target->deliver(rows, QString(), context);
}
