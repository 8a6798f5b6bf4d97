/*
 * Runs MySQLConnection against a real MariaDB server on a loopback address and checks replies,
 * error texts, connecting, reply order, receiver lifetime and shutdown. initTestCase() starts one
 * server and one connected link that many tests share, while init() gives each run an empty
 * scratch table. Tests that break, replace or destroy a connection build a link of their own.
 * Replies reach a ReplyCollector and connect results a ConnectOutcome through the test thread's
 * event loop, so a test has to keep that loop running while it waits. Several tests count sessions
 * on the server, so a link left open by one test would upset another.
 */
#include <memory>

#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include "links/MySQLConnection.h"
#include "tests/fixtures/mariadb/MariaDBServer.h"

namespace {

const QString kPreferredAddress = QStringLiteral("127.0.3.1");
// Longer than the 16 s that the frozen-server test allows, so that ask() still receives that late
// error instead of giving up first.
const int kReplyTimeoutMs = 20000;

struct Reply
{
    // Cells are plain text, and a SQL NULL is expected as the string "NULL", so a reply cannot
    // tell it from a stored text of that spelling.
    QList<QStringList> rows;
    QString error;
    // The number given to postQuery(), handed back unchanged; ask() uses -1 when no reply came.
    int context;
};

} // namespace

// Collects the replies of the link's reply slot in arrival order.
class ReplyCollector : public QObject
{
    Q_OBJECT

public:
    QList<Reply> replies;
    int *deliveries = nullptr; // counts outside the object, to see past its deletion

    // What still watches for this object's destruction.
    int destroyedWatchers() const { return receivers(SIGNAL(destroyed(QObject *))); }

public slots:
    // The link is given this slot as the string "reply", so the compiler does not notice a rename,
    // and it has to stay a slot to be found by name.
    void reply(QList<QStringList> rows, QString error, int context)
    {
        replies << Reply{rows, error, context};
        if (deliveries)
            ++*deliveries;
    }
};

// What the link's worker thread emits about connecting, recorded on the test's thread through
// queued calls, so that the test reads it without racing the worker.
class ConnectOutcome : public QObject
{
public:
    // Has to exist before postConnect() is called, since a signal emitted earlier is not recorded.
    explicit ConnectOutcome(MySQLConnection &link)
    {
        // With this object as the context, the queued lambda runs in the thread of the object and
        // is dropped if the object is destroyed first.
        connect(
            &link, &MySQLConnection::connected, this, [this] { ++connected; }, Qt::QueuedConnection);
        connect(
            &link, &MySQLConnection::connectionError, this, [this](const QString &error) { errors << error; },
            Qt::QueuedConnection);
    }

    // Waits for one more error than is recorded at the call. An error emitted between
    // postConnect() and this call still counts, because the queued lambda cannot run before the
    // event loop does.
    bool waitForError(int timeoutMs)
    {
        const int before = errors.size();
        return QTest::qWaitFor([&]() { return errors.size() > before; }, timeoutMs);
    }

    int connected = 0;
    QStringList errors;
};

class MySQLConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void queryReplies_data();
    void queryReplies();
    void cyrillicTextRoundTrip();
    void queryErrorQuotesTheQuery_data();
    void queryErrorQuotesTheQuery();
    void queryWithoutConnection();
    void connectErrors_data();
    void connectErrors();
    void silentServerTimesOut();
    void schemaProbes_data();
    void schemaProbes();
    void secondConnectReplacesTheFirst();
    void reconnectsAfterTheServerKilledTheSession();
    void repliesComeBackInOrderWithoutBlockingTheGuiThread();
    void deletedReceiverGetsNothing_data();
    void deletedReceiverGetsNothing();
    void receiversDeletedAtAnyMoment();
    void destructorWaitsForTheRunningQuery();
    void frozenServerFailsTheQuery();
    void closingDoesNotWaitForAFrozenServer();

private:
    bool connectLink(MySQLConnection &link, const QString &password = MariaDBServer::defaultPassword);
    Reply ask(MySQLConnection &link, const QString &query, int context = 0);
    int sessionsOf(const QString &user);

    // Declared before the link, so it is destroyed after it: the link closes while the server
    // object still exists.
    std::unique_ptr<MariaDBServer> server;
    std::unique_ptr<MySQLConnection> link;
    // Nothing listens there: the whole 127.0.0.0/8 is local, so a refused connect comes at once.
    QString silentAddress;
};

// Returns true only when a connected signal arrived in time; an error and a time-out both give
// false, and tests with a wrong password rely on that. The target may have been connected before,
// since the outcome object counts from zero for each call.
bool MySQLConnectionTest::connectLink(MySQLConnection &target, const QString &password)
{
    ConnectOutcome outcome(target);
    target.postConnect(server->address(), MariaDBServer::defaultUser, password);
    const bool answered =
        QTest::qWaitFor([&]() { return outcome.connected + outcome.errors.size() > 0; }, kReplyTimeoutMs);
    // The caller gets only a bool, so the reason for a failure has to go to the log here.
    if (!outcome.errors.isEmpty())
        qDebug() << "connect failed:" << outcome.errors.first();
    return answered && outcome.connected == 1;
}

// Posts one query and runs the event loop until its reply arrives. After a time-out it returns the
// error "no reply" with context -1, which no caller expects. The collector then dies with the
// query possibly still pending, so this helper itself depends on the link dropping replies to
// deleted receivers.
Reply MySQLConnectionTest::ask(MySQLConnection &target, const QString &query, int context)
{
    ReplyCollector collector;
    target.postQuery(query, &collector, QStringLiteral("reply"), context);
    if (!QTest::qWaitFor([&]() { return !collector.replies.isEmpty(); }, kReplyTimeoutMs))
        return Reply{{}, QStringLiteral("no reply"), -1};
    return collector.replies.first();
}

// Asks the server through the fixture's own client, so the count does not depend on the link under
// test. A closed session can stay listed for a moment, so callers that expect a drop poll this.
int MySQLConnectionTest::sessionsOf(const QString &user)
{
    return server
        ->query(
            QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE USER=%1").arg(server->literal(user)))
        .size();
}

// Each step needs the one before it, and QVERIFY2 leaves the function at the first failure. Qt
// Test then runs none of the test functions, so they can use the server and the link without
// checking them.
void MySQLConnectionTest::initTestCase()
{
    server = std::make_unique<MariaDBServer>(kPreferredAddress);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    QVERIFY2(server->createDispatcherDatabase(), qPrintable(server->errorString()));
    QVERIFY2(server->createAccount(MariaDBServer::defaultUser, MariaDBServer::defaultPassword),
             qPrintable(server->errorString()));
    silentAddress = MariaDBServer::unusedAddress(QStringLiteral("127.0.3.99"));
    QVERIFY(!silentAddress.isEmpty());
    link = std::make_unique<MySQLConnection>();
    QVERIFY(connectLink(*link));
}

// Qt Test calls this before each data row too, not only once per test function. Without the fresh
// table, the insert row and the Cyrillic test would collide on primary key 1. The table needs
// utf8mb4 because the emoji in that test takes four bytes in UTF-8.
void MySQLConnectionTest::init()
{
    QVERIFY2(server->exec(QStringLiteral("DROP TABLE IF EXISTS dispatcher.scratch;"
                                         "CREATE TABLE dispatcher.scratch (id INT PRIMARY KEY, name VARCHAR(255))"
                                         " DEFAULT CHARSET=utf8mb4")),
             qPrintable(server->errorString()));
}

void MySQLConnectionTest::queryReplies_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<QStringList>>("rows");

    QTest::newRow("options row") << "SELECT value FROM options WHERE name = 'event-socket-pwd'"
                                 << QList<QStringList>{{MariaDBServer::defaultEventSocketPassword}};
    QTest::newRow("NULL cell among others") << "SELECT 1, NULL, 'x'" << QList<QStringList>{{"1", "NULL", "x"}};
    QTest::newRow("several rows in order")
        << "SELECT 3 UNION ALL SELECT 1 UNION ALL SELECT 2" << QList<QStringList>{{"3"}, {"1"}, {"2"}};
    QTest::newRow("empty result") << "SELECT name FROM scratch" << QList<QStringList>{};
    QTest::newRow("insert") << "INSERT INTO scratch VALUES (1, 'a')" << QList<QStringList>{};
    // The table is empty for this row, so no record matches; the reply must still come, with
    // neither rows nor an error.
    QTest::newRow("update") << "UPDATE scratch SET name='b'" << QList<QStringList>{};
    // The server returns five bytes, a, b, zero, c, d, and the reply keeps the first two.
    QTest::newRow("text up to its first zero byte")
        << "SELECT CONCAT('ab', CHAR(0), 'cd')" << QList<QStringList>{{"ab"}};
}

void MySQLConnectionTest::queryReplies()
{
    QFETCH(QString, query);
    QFETCH(QList<QStringList>, rows);

    // Context 7 differs from both the default 0 and the -1 of a missing reply, so a lost context
    // shows.
    const Reply reply = ask(*link, query, 7);
    QCOMPARE(reply.error, QString());
    QCOMPARE(reply.rows, rows);
    QCOMPARE(reply.context, 7);
}

void MySQLConnectionTest::cyrillicTextRoundTrip()
{
    const QString name = QStringLiteral("Совещание «Штаб» — ёж 🚒");
    // The text contains no quote or backslash, so it can go into the statement unescaped. Reading
    // it back only through the link would not be enough: a wrong conversion on writing could be
    // undone by the same mistake on reading.
    QCOMPARE(ask(*link, QStringLiteral("INSERT INTO scratch VALUES (1, '%1')").arg(name)).error, QString());

    // What the server stored, read by another client, and what the link reads back.
    QCOMPARE(server->query(QStringLiteral("SELECT name FROM dispatcher.scratch")), QList<QStringList>{{name}});
    QCOMPARE(ask(*link, QStringLiteral("SELECT name FROM scratch WHERE name = '%1'").arg(name)).rows,
             QList<QStringList>{{name}});
}

void MySQLConnectionTest::queryErrorQuotesTheQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing table")
        << "SELECT id FROM nosuchtable"
        << "Ошибка выполнения запроса SQL \"SELECT id FROM nosuchtable\": Table 'dispatcher.nosuchtable' doesn't exist";
    // The quoted message is the server's own text, so this expectation depends on the wording of
    // the MariaDB in use.
    QTest::newRow("syntax error")
        << "SELEC 1"
        << "Ошибка выполнения запроса SQL \"SELEC 1\": You have an error in your SQL syntax; check the manual that "
           "corresponds to your MariaDB server version for the right syntax to use near 'SELEC 1' at line 1";
}

void MySQLConnectionTest::queryErrorQuotesTheQuery()
{
    QFETCH(QString, query);
    QFETCH(QString, error);

    const Reply reply = ask(*link, query, 3);
    QCOMPARE(reply.error, error);
    QVERIFY(reply.rows.isEmpty());
    QCOMPARE(reply.context, 3);
}

// Goes through three states of one link: never connected, after a refused login, and connected.
// The first two must give the same error, and as a reply to the receiver rather than as silence.
void MySQLConnectionTest::queryWithoutConnection()
{
    MySQLConnection fresh;
    const QString expected =
        QStringLiteral("Ошибка выполнения запроса SQL \"SELECT 1\": нет соединения с базой данных");
    QCOMPARE(ask(fresh, QStringLiteral("SELECT 1")).error, expected);

    QVERIFY(!connectLink(fresh, QStringLiteral("wrong")));
    QCOMPARE(ask(fresh, QStringLiteral("SELECT 1")).error, expected);

    // A failed attempt leaves the link usable for the next one.
    QVERIFY(connectLink(fresh));
    QCOMPARE(ask(fresh, QStringLiteral("SELECT 1")).rows, QList<QStringList>{{"1"}});
}

// Qt Test calls this after initTestCase(), so the server's address and the silent address are
// already known.
void MySQLConnectionTest::connectErrors_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("errorPattern");

    QTest::newRow("wrong password")
        << server->address() << "wrong"
        << "^Ошибка соединения с базой данных: Access denied for user '2001'@'127.0.0.1' \\(using password: YES\\)$";
    // The library appends the system's error number, which depends on how it waited.
    QTest::newRow("no server") << silentAddress << MariaDBServer::defaultPassword
                               << "^Ошибка соединения с базой данных: Can't connect to server on '"
            + QRegularExpression::escape(silentAddress) + "' \\(\\d+\\)$";
}

void MySQLConnectionTest::connectErrors()
{
    QFETCH(QString, host);
    QFETCH(QString, password);
    QFETCH(QString, errorPattern);

    MySQLConnection fresh;
    ConnectOutcome outcome(fresh);
    fresh.postConnect(host, MariaDBServer::defaultUser, password);
    QVERIFY(outcome.waitForError(kReplyTimeoutMs));
    const QString error = outcome.errors.first();
    QVERIFY2(QRegularExpression(errorPattern).match(error).hasMatch(), qPrintable(error));
    QCOMPARE(outcome.connected, 0);
}

void MySQLConnectionTest::silentServerTimesOut()
{
    // Takes the connection but never greets, like a host that swallows the handshake.
    const QString address = MariaDBServer::unusedAddress();
    // Nobody needs to accept the connection: the system completes the TCP handshake for a
    // listening socket, so the link gets as far as waiting for a greeting.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress(address), quint16(MariaDBServer::port())));

    MySQLConnection fresh;
    ConnectOutcome outcome(fresh);
    QElapsedTimer clock;
    clock.start();
    fresh.postConnect(address, MariaDBServer::defaultUser, MariaDBServer::defaultPassword);
    // The wait is longer than the 12 s limit checked next, so a failure after 13 s, say, is
    // reported with its measured time and not just as a missing error.
    QVERIFY(outcome.waitForError(15000));
    QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(outcome.errors.first().startsWith(QStringLiteral("Ошибка соединения с базой данных: ")));
}

// The four combinations show that each flag follows its own part of the schema and not the
// other's.
void MySQLConnectionTest::schemaProbes_data()
{
    QTest::addColumn<bool>("startRecord");
    QTest::addColumn<bool>("recordings");

    QTest::newRow("both") << true << true;
    QTest::newRow("neither") << false << false;
    QTest::newRow("startrecord only") << true << false;
    QTest::newRow("recordings only") << false << true;
}

void MySQLConnectionTest::schemaProbes()
{
    QFETCH(bool, startRecord);
    QFETCH(bool, recordings);

    MariaDBServer::Schema schema;
    schema.cdrHasStartRecord = startRecord;
    schema.withRecordings = recordings;
    QVERIFY2(server->createDispatcherDatabase(schema), qPrintable(server->errorString()));
    // The grants name the database, so they survive its re-creation.
    MySQLConnection fresh;
    QVERIFY(connectLink(fresh));
    // The flags are read as soon as the connected signal has been handled, so the link has to
    // finish probing before it emits that signal.
    QCOMPARE(fresh.hasStartRecord.load(), startRecord);
    QCOMPARE(fresh.hasRecordings.load(), recordings);

    // Every connect probes again; a column of that name in another table does not count.
    QVERIFY(server->exec(QStringLiteral("DROP TABLE IF EXISTS dispatcher.recordings;"
                                        "ALTER TABLE dispatcher.options ADD COLUMN startrecord DATETIME NULL")));
    // Dropping a column that was never created would be an error, so this runs only for schemas
    // that have it. Afterwards both flags must be false for every row; in the "both" row they have
    // to change from true, which shows that old results are not kept.
    if (startRecord)
        QVERIFY(server->exec(QStringLiteral("ALTER TABLE dispatcher.cdr DROP COLUMN startrecord")));
    QVERIFY(connectLink(fresh));
    QCOMPARE(fresh.hasStartRecord.load(), false);
    QCOMPARE(fresh.hasRecordings.load(), false);

    // Puts the default schema back for the shared link and the tests that follow.
    QVERIFY2(server->createDispatcherDatabase(), qPrintable(server->errorString()));
}

void MySQLConnectionTest::secondConnectReplacesTheFirst()
{
    MySQLConnection fresh;
    ConnectOutcome outcome(fresh);
    // Includes the session of the shared link, so the checks below compare with this number and
    // not with zero.
    const int before = sessionsOf(MariaDBServer::defaultUser);

    fresh.postConnect(server->address(), MariaDBServer::defaultUser, MariaDBServer::defaultPassword);
    // Posted without waiting for the first result. Both attempts must report success, yet only one
    // session may remain.
    fresh.postConnect(server->address(), MariaDBServer::defaultUser, MariaDBServer::defaultPassword);
    QTRY_COMPARE_WITH_TIMEOUT(outcome.connected, 2, kReplyTimeoutMs);
    QCOMPARE(outcome.errors.size(), 0);
    QTRY_COMPARE(sessionsOf(MariaDBServer::defaultUser), before + 1);

    // A failing connect closes the working connection too.
    fresh.postConnect(server->address(), MariaDBServer::defaultUser, QStringLiteral("wrong"));
    QVERIFY(outcome.waitForError(kReplyTimeoutMs));
    QTRY_COMPARE(sessionsOf(MariaDBServer::defaultUser), before);
}

void MySQLConnectionTest::reconnectsAfterTheServerKilledTheSession()
{
    // value() gives an empty string when there is no row or cell, so a missing reply fails the
    // next check instead of indexing out of range.
    const QString id = ask(*link, QStringLiteral("SELECT CONNECTION_ID()")).rows.value(0).value(0);
    QVERIFY(!id.isEmpty());
    // The fixture's client ends the session behind the link's back; the next query must succeed
    // without an error reaching the receiver and without a new postConnect().
    QVERIFY2(server->exec(QStringLiteral("KILL ") + id), qPrintable(server->errorString()));

    // The new session keeps the character set chosen for the link.
    const Reply reply = ask(*link, QStringLiteral("SELECT CONNECTION_ID(), @@character_set_connection, 'Пульт'"));
    QCOMPARE(reply.error, QString());
    QCOMPARE(reply.rows.size(), 1);
    QVERIFY(reply.rows.first().value(0) != id);
    // The first cell is the unpredictable session number, so it is skipped. A new session starts
    // with default settings, so the character set has to be applied again on reconnecting.
    QCOMPARE(reply.rows.first().mid(1), (QStringList{"utf8mb4", "Пульт"}));
}

void MySQLConnectionTest::repliesComeBackInOrderWithoutBlockingTheGuiThread()
{
    const int queries = 200;
    const int slowOne = 50;
    ReplyCollector collector;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, [&ticks]() { ++ticks; });
    timer.start();

    QElapsedTimer clock;
    clock.start();
    for (int context = 0; context < queries; ++context) {
        // SLEEP returns 0 when it runs to its end, so query 50 answers "0", "50" in the same shape
        // as query 51 with "0", "51", and one check fits all 200 replies. A reply overtaking the
        // slow query would show up as a wrong context.
        const QString query = context == slowOne ? QStringLiteral("SELECT SLEEP(0.6), %1").arg(context)
                                                 : QStringLiteral("SELECT 0, %1").arg(context);
        QVERIFY(link->postQuery(query, &collector, QStringLiteral("reply"), context));
    }
    // Posting never waits for the worker.
    QVERIFY(clock.elapsed() < 500);

    // The timer ticks only from here on, because the posting loop runs no events.
    QTRY_COMPARE_WITH_TIMEOUT(collector.replies.size(), queries, kReplyTimeoutMs);
    for (int context = 0; context < queries; ++context) {
        const Reply &reply = collector.replies.at(context);
        QCOMPARE(reply.context, context);
        QCOMPARE(reply.error, QString());
        QCOMPARE(reply.rows, (QList<QStringList>{{"0", QString::number(context)}}));
    }
    // The GUI thread went on while the slow query ran (0.6 s at 10 ms would be 60 ticks; a
    // blocked thread would see one or two).
    QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("timer ticks: %1").arg(ticks)));
    // An answered query leaves nothing behind on a receiver that lives on.
    QTRY_COMPARE_WITH_TIMEOUT(collector.destroyedWatchers(), 0, kReplyTimeoutMs);
}

void MySQLConnectionTest::deletedReceiverGetsNothing_data()
{
    QTest::addColumn<int>("deleteAfterMs");

    QTest::newRow("before the worker takes the query") << 0;
    // 200 ms falls inside the 500 ms sleep, so the first query is running and the second still
    // waits when the receiver goes.
    QTest::newRow("while the query runs") << 200;
}

void MySQLConnectionTest::deletedReceiverGetsNothing()
{
    QFETCH(int, deleteAfterMs);

    int doomedDeliveries = 0;
    QPointer<ReplyCollector> doomed = new ReplyCollector;
    doomed->deliveries = &doomedDeliveries;
    ReplyCollector witness;

    link->postQuery(QStringLiteral("SELECT SLEEP(0.5)"), doomed, QStringLiteral("reply"), 1);
    link->postQuery(QStringLiteral("SELECT 2"), doomed, QStringLiteral("reply"), 2);
    // Replies come in posting order, so the witness's reply shows that the worker is done with
    // both queries of the deleted receiver.
    link->postQuery(QStringLiteral("SELECT 3"), &witness, QStringLiteral("reply"), 3);
    if (deleteAfterMs > 0)
        QTest::qWait(deleteAfterMs);
    delete doomed;

    QTRY_COMPARE_WITH_TIMEOUT(witness.replies.size(), 1, kReplyTimeoutMs);
    // Gives a stray delivery that is still queued time to arrive before the count is checked.
    QTest::qWait(50);
    QCOMPARE(doomedDeliveries, 0);
    QCOMPARE(witness.replies.first().rows, QList<QStringList>{{"3"}});
}

// Deletion races the worker's delivery at every stage: nothing may reach a deleted receiver.
void MySQLConnectionTest::receiversDeletedAtAnyMoment()
{
    int deliveriesToDeleted = 0;
    for (int round = 0; round < 200; ++round) {
        auto *receiver = new ReplyCollector;
        receiver->deliveries = &deliveriesToDeleted;
        link->postQuery(QStringLiteral("SELECT %1").arg(round), receiver, QStringLiteral("reply"), round);
        // No events run in between: anything that arrives went to a deleted receiver.
        QThread::usleep(quint64(QRandomGenerator::global()->bounded(800)));
        delete receiver;
        // Handles what the worker has queued so far, so a wrongly kept delivery would raise the
        // counter.
        QCoreApplication::processEvents();
    }
    // A last query shows that the worker got through all 200 rounds and still answers.
    ReplyCollector witness;
    link->postQuery(QStringLiteral("SELECT 1"), &witness, QStringLiteral("reply"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(witness.replies.size(), 1, kReplyTimeoutMs);
    QCOMPARE(deliveriesToDeleted, 0);
}

void MySQLConnectionTest::destructorWaitsForTheRunningQuery()
{
    auto doomed = std::make_unique<MySQLConnection>();
    QVERIFY(connectLink(*doomed));
    ReplyCollector collector;
    doomed->postQuery(QStringLiteral("SELECT SLEEP(0.5)"), &collector, QStringLiteral("reply"), 0);
    // Matches the whole statement text, so this query does not find itself in the process list.
    // Waiting for the match ensures that the destructor meets a running query and not one still
    // queued.
    const QString running =
        QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(0.5)'");
    QTRY_COMPARE_WITH_TIMEOUT(server->query(running).size(), 1, kReplyTimeoutMs);

    QElapsedTimer clock;
    clock.start();
    doomed.reset();
    // The poll may notice the query late: if it is seen after 300 ms of the 500 ms sleep, only 200
    // ms are left to wait, so the limit is well below 500.
    QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
    // The worker has ended and the connection is closed.
    QTRY_COMPARE(sessionsOf(MariaDBServer::defaultUser), 1);
}

// A server that stops answering (SIGSTOP) keeps the connection open: the query fails after
// the read time-out like any failed query, and the link works again once the server does.
void MySQLConnectionTest::frozenServerFailsTheQuery()
{
    // Shows that the link works before the freeze, so the later error comes from the freeze.
    QCOMPARE(ask(*link, QStringLiteral("SELECT 1")).rows, QList<QStringList>{QStringList{"1"}});
    QVERIFY(server->setFrozen(true));
    QElapsedTimer clock;
    clock.start();
    const Reply reply = ask(*link, QStringLiteral("SELECT 2"), 7);
    const qint64 elapsed = clock.elapsed();
    // Thawed before any check, because a failing check leaves the function at once and would leave
    // the server stopped for the following tests.
    QVERIFY(server->setFrozen(false));
    qInfo("a query to the frozen server failed after %lld ms", elapsed);
    QCOMPARE(reply.context, 7);
    QVERIFY2(reply.error.startsWith(QStringLiteral("Ошибка выполнения запроса SQL \"SELECT 2\": ")),
             qPrintable(reply.error));
    // A failure before 5 s would not be the read time-out; the upper limit stays below the time
    // ask() waits.
    QVERIFY2(elapsed >= 5000 && elapsed < 16000, qPrintable(QString::number(elapsed)));
    QCOMPARE(ask(*link, QStringLiteral("SELECT 3")).rows, QList<QStringList>{QStringList{"3"}});
}

void MySQLConnectionTest::closingDoesNotWaitForAFrozenServer()
{
    auto doomed = std::make_unique<MySQLConnection>();
    QVERIFY(connectLink(*doomed));
    QVERIFY(server->setFrozen(true));
    ReplyCollector collector;
    doomed->postQuery(QStringLiteral("SELECT 4"), &collector, QStringLiteral("reply"), 0);
    // Time for the worker to send it (a loaded machine is slow to switch threads).
    QTest::qWait(1000);

    QElapsedTimer clock;
    clock.start();
    // Has to be registered before the destructor runs. Qt Test also fails the test if the expected
    // warning never comes, so this checks that the connection was really cut.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a query is still running; its connection is cut"));
    doomed.reset();
    const qint64 elapsed = clock.elapsed();
    QVERIFY(server->setFrozen(false));
    qInfo("closing with a query to the frozen server took %lld ms", elapsed);
    // Less than the 5 s that the frozen-server test sets as the shortest read time-out, so simply
    // waiting for that time-out would fail here.
    QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
}

// The .moc file included after this is needed because the Q_OBJECT classes are defined in this
// source file and not in a header.
QTEST_MAIN(MySQLConnectionTest)
#include "tst_mysql_connection.moc"
