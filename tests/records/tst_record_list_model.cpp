/*
 * Runs RecordListModel against a live MariaDB server and compares its rows, signals, log messages,
 * error boxes and SQL text with expected values. A test builds a database through useSchema(),
 * inserts rows straight into the server, lets the model query them over the global link g_mySQL,
 * and reads the result back through model roles. List requests end with recordFilterDone, which
 * applyFilter() and fetchNextPage() wait for; detail requests have no such signal, so those tests
 * use waitForLink(). The server lives for the whole run, while g_config and the database are set
 * anew before each test, as tests change both.
 */
#include <memory>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "app/XMLConfig.h"
#include "links/MySQLConnection.h"
#include "models/RecordListModel.h"
#include "tests/fixtures/mariadb/ConsoleDatabaseLink.h"
#include "tests/fixtures/mariadb/MariaDBServer.h"

namespace {

// A loopback address, so the connection stays on this machine.
const QString kPreferredAddress = QStringLiteral("127.0.3.2");
// Upper bound for a single wait. The waits end as soon as their condition holds, so a large value
// costs time only when something fails.
const int kWaitMs = 20000;
const QString kPrimaryId = QStringLiteral("3000");
const QString kPrimaryLabel = QStringLiteral("Штаб");

// Expected text of a conference page: %1 and %2 are the window, %3 the row limit, %4 the start
// column and %5 the offset. The window test is an overlap: a record counts if it ends at or after
// %1 and starts at or before %2. QString::arg() fills the lowest numbers left, so the arguments
// must come in this order.
const QString kConferenceQuery = QStringLiteral(
    "SELECT 1, id, UNIX_TIMESTAMP(%4), UNIX_TIMESTAMP(endtime), conference FROM cdr WHERE UNIX_TIMESTAMP(endtime) "
    ">= %1 AND UNIX_TIMESTAMP(%4) <= %2 AND has_record=1 ORDER BY %4 LIMIT %3 OFFSET %5");
// Calls have a fixed start column, so the offset is %4 here and not %5; this text takes one arg()
// call fewer than the other two.
const QString kCallQuery = QStringLiteral(
    "SELECT 0, id, UNIX_TIMESTAMP(starttime), UNIX_TIMESTAMP(endtime), CONCAT(caller, ' - ', callee) FROM "
    "recordings WHERE UNIX_TIMESTAMP(endtime) >= %1 AND UNIX_TIMESTAMP(starttime) <= %2 ORDER BY starttime LIMIT %3 "
    "OFFSET %4");
// The brackets make ORDER BY, LIMIT and OFFSET act on the merged result and not on the second
// SELECT alone. The sort uses the alias start, as the two halves take it from different columns.
// UNION drops equal rows, but type is 1 in one half and 0 in the other, so a conference and a call
// with the same id both stay.
const QString kAllQuery = QStringLiteral(
    "(SELECT 1 AS type, id, UNIX_TIMESTAMP(%4) AS start, UNIX_TIMESTAMP(endtime), conference AS text FROM cdr WHERE "
    "UNIX_TIMESTAMP(endtime) >= %1 AND UNIX_TIMESTAMP(%4) <= %2 AND has_record=1) UNION (SELECT 0 AS type, id, "
    "UNIX_TIMESTAMP(starttime) AS start, UNIX_TIMESTAMP(endtime), CONCAT(caller, ' - ', callee) AS text FROM "
    "recordings WHERE UNIX_TIMESTAMP(endtime) >= %1 AND UNIX_TIMESTAMP(starttime) <= %2) ORDER BY start LIMIT %3 "
    "OFFSET %5");

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds);
}

// Nothing is escaped, so inner has to be well-formed XML already. Both values go in with one arg()
// call, which keeps a percent sign in inner from being taken for a placeholder.
QString member(const QString &type, const QString &inner)
{
    return QStringLiteral("<member type=\"%1\">%2</member>").arg(type, inner);
}

// The first arg() fills both %1, the opening and the closing tag. The exact spelling of the type
// attribute matters: the "times that do not count" row writes it in lower case and expects no
// valid time.
QString epochTime(const QString &name, qint64 seconds)
{
    return QStringLiteral("<%1 type=\"UNIX-epoch\">%2</%1>").arg(name).arg(seconds);
}

// The trailing arg(number) binds to the last literal only, not to the whole sum. The number serves
// as user name, caller name and caller number alike, so this helper can't show which of them the
// model reads; the data rows with a hand-written profile do that.
QString caller(const QString &number, qint64 join, qint64 leave)
{
    return member(QStringLiteral("caller"),
                  epochTime(QStringLiteral("join_time"), join) + epochTime(QStringLiteral("leave_time"), leave)
                      + QStringLiteral("<flags><is_moderator>false</is_moderator></flags>"
                                       "<caller_profile><username>%1</username><dialplan>XML</dialplan>"
                                       "<caller_id_name>%1</caller_id_name><caller_id_number>%1</caller_id_number>"
                                       "<network_addr>10.0.0.5</network_addr></caller_profile>")
                            .arg(number));
}

// A member that stands for a recording rather than a person: the tests expect a recordingTime
// signal for it and no row in the participant list.
QString recorder(const QString &path, qint64 join, qint64 leave)
{
    return member(QStringLiteral("recording_node"),
                  QStringLiteral("<record_path>%1</record_path>").arg(path)
                      + epochTime(QStringLiteral("join_time"), join) + epochTime(QStringLiteral("leave_time"), leave));
}

// A conference call-detail record as the server writes it.
QString cdrXml(const QString &members)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<cdr revision=\"2\">\n<conference>\n<name>3000-10.0.0.1</name>\n"
                          "<hostname>fs</hostname><rate>8000</rate><interval>20</interval>\n"
                          "<start_time type=\"UNIX-epoch\">1000</start_time>\n"
                          "<end_time endconf_forced=\"false\" type=\"UNIX-epoch\">2000</end_time>\n"
                          "<members>\n%1\n</members>\n<rejected></rejected>\n</conference>\n</cdr>\n")
        .arg(members);
}

// A copy of one participant row, so a test can go on comparing after the model has loaded
// something else.
struct Participant
{
    QString number;
    // Invalid if the record holds no usable time; the same goes for leave.
    QDateTime join;
    QDateTime leave;
};

struct Recording
{
    QDateTime start;
    QDateTime end;
    QString file;
};

} // namespace

// Has to stand at global scope, outside the unnamed namespace, because it specialises a Qt
// template. The registration in initTestCase() builds on it.
Q_DECLARE_METATYPE(MariaDBServer::Schema)

// Collects the replies of the database link.
class LinkWitness : public QObject
{
    Q_OBJECT

public:
    // Starts at 0 in each waitForLink() call, since the witness is created there, so the value to
    // wait for is 1.
    int replies = 0;

public slots:
    // The content of the answer doesn't matter, only that it came. The link gets this slot by name
    // as a string, so after a rename the code would still compile but waitForLink() would run into
    // its timeout.
    void reply(QList<QStringList>, QString, int) { ++replies; }
};

// Closes every modal message box as soon as it shows and keeps its text.
class MessageBoxCloser : public QObject
{
    Q_OBJECT

public:
    // One entry per closed box, in the order they showed up. An empty list is how a test proves
    // that no box appeared.
    QStringList texts;
    // Optional log shared with the test, not owned. The list has to outlive the closer, so a test
    // declares it first.
    QStringList *events = nullptr;
    // Once false it stays false, so one check covers all boxes so far. It is also true when no box
    // came, so it says something only together with texts.
    bool wellFormed = true; // no icon, no title, Ok as the one and default button

    // A modal box run with exec() blocks its caller in an event loop of its own. The timer still
    // fires inside that loop, which lets the test go on without a user.
    MessageBoxCloser()
    {
        connect(&timer, &QTimer::timeout, this, &MessageBoxCloser::closeOpenBox);
        timer.start(20);
    }

private:
    void closeOpenBox()
    {
        // The cast gives null both when no modal widget is open and when the modal widget is
        // something other than a message box; either way the next tick tries again.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        texts << box->text();
        // Logged before the click, because the click lets the blocked caller run on. Whatever that
        // caller signals afterwards lands behind "box" in the list, which failingPages() relies
        // on.
        if (events)
            *events << QStringLiteral("box");
        // All properties are read while the box is still open. The last condition asks for a box
        // without a parent.
        wellFormed = wellFormed && box->icon() == QMessageBox::NoIcon && box->windowTitle().isEmpty()
            && box->standardButtons() == QMessageBox::Ok && box->defaultButton() == box->button(QMessageBox::Ok)
            && !box->parent();
        // Ends the box the way a user would, so the code waiting behind it goes on.
        box->button(QMessageBox::Ok)->click();
    }

    // A member, so polling stops when the closer goes out of scope.
    QTimer timer;
};

// Qt Test runs the private slots in the order of declaration: initTestCase() once, init() before
// each test function and again before each of its data rows. A slot ending in _data fills the
// table for the slot of the same name. The helpers below must stay out of the slots section, or
// they would be run as tests.
class RecordListModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void flagsAndUnknownRoles();
    void primaryConferenceLabel();
    void configChangedRedrawsOnlyOnChange();

    void filterKinds_data();
    void filterKinds();
    void pageQueryTexts_data();
    void pageQueryTexts();
    void timeWindowEdges_data();
    void timeWindowEdges();
    void paging_data();
    void paging();
    void failingPages();
    void unexpectedFilterKeepsTheList();
    void nullConferenceName();
    void sampleRecords();

    void conferenceDetails_data();
    void conferenceDetails();
    void brokenCdr_data();
    void brokenCdr();
    void callRecordingDetails();
    void onlyTheLastSelectionCounts();
    void failingDetailsQuery();

private:
    void useSchema(const MariaDBServer::Schema &schema);
    void waitForLink();
    // The kind is 0 for conferences and calls together, 1 for conferences and 2 for direct calls;
    // other values are unexpected to the model.
    void applyFilter(RecordListModel &model, int kind, const QDateTime &from, const QDateTime &to);
    void fetchNextPage(RecordListModel &model);
    QStringList pageQueriesSent();
    // Returns the new id, which loadRecordDetails() takes. With hasRecord false the page queries
    // skip the row, as they ask for has_record=1.
    qint64 addConference(const QString &name, qint64 start, qint64 end, bool hasRecord = true,
                         const std::optional<QString> &xml = std::nullopt);
    qint64 addCall(const QString &caller, const QString &callee, qint64 start, qint64 end,
                   const QString &file = QString());
    static QStringList texts(const RecordListModel &model);
    static QList<Participant> participantsOf(const RecordListModel &model);

    // Started once in initTestCase() and used by all tests; useSchema() replaces the database in
    // it, not the server.
    std::unique_ptr<MariaDBServer> server;
    // The shape last passed to useSchema().
    MariaDBServer::Schema schema;
};

// If a check fails in here, Qt Test skips all the test functions, so none of them has to ask
// whether the server is up.
void RecordListModelTest::initTestCase()
{
    qRegisterMetaType<MariaDBServer::Schema>();
    g_config.PrimaryConferenceId = kPrimaryId;
    g_config.PrimaryConferenceDisplayName = kPrimaryLabel;

    server = std::make_unique<MariaDBServer>(kPreferredAddress);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    // Logging is switched on once for the run; from then on the tests only clear the log.
    QVERIFY2(server->enableQueryLog(), qPrintable(server->errorString()));
}

// configChangedRedrawsOnlyOnChange() leaves another id and name in g_config, so both are put back
// here; tests that expect the primary label would fail otherwise. The new database keeps the rows
// of one data row from showing up in the next.
void RecordListModelTest::init()
{
    g_config.PrimaryConferenceId = kPrimaryId;
    g_config.PrimaryConferenceDisplayName = kPrimaryLabel;
    useSchema(MariaDBServer::Schema());
}

// A fresh database of that shape, and the link connected to it (the probes run at connect).
void RecordListModelTest::useSchema(const MariaDBServer::Schema &newSchema)
{
    schema = newSchema;
    QString error;
    // A failing check in a helper returns from the helper only. The test is marked as failed, but
    // its remaining lines still run.
    QVERIFY2(ConsoleDatabaseLink::connect(*server, schema, kWaitMs, &error), qPrintable(error));
    // The SQL the model picks depends on these two flags. Comparing them here makes a wrong probe
    // fail at its source and not as a puzzling query text later on.
    QCOMPARE(g_mySQL.hasStartRecord.load(), schema.cdrHasStartRecord);
    QCOMPARE(g_mySQL.hasRecordings.load(), schema.withRecordings);
    // Comes last, so that what was sent while connecting doesn't count as a query of the test.
    QVERIFY(server->clearQueryLog());
}

// Replies come back in order: once a later query is answered, every earlier one was too.
void RecordListModelTest::waitForLink()
{
    // Mostly used to prove that something did not happen: after this call an answer to an earlier
    // request would have arrived, so a count that is still 0 means more than "not yet".
    LinkWitness witness;
    // Reads no table, so it is answered even in tests that have removed one.
    g_mySQL.postQuery(QStringLiteral("SELECT 1"), &witness, QStringLiteral("reply"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(witness.replies, 1, kWaitMs);
}

// Runs one filter to its end and checks that it reports back exactly once.
void RecordListModelTest::applyFilter(RecordListModel &model, int kind, const QDateTime &from, const QDateTime &to)
{
    // Must exist before the call, since the signal can come from inside ApplyRecordFilter(), for
    // example when there is nothing to query.
    QSignalSpy done(&model, &RecordListModel::recordFilterDone);
    model.ApplyRecordFilter(kind, from, to);
    // wait() only sees signals that come after it starts. Without the count check, a signal sent
    // during the call would be missed and the wait would time out.
    QVERIFY(done.count() == 1 || done.wait(kWaitMs));
    QCOMPARE(done.count(), 1);
}

// Unlike applyFilter(), this counts on the signal coming after the call has returned, as a page
// has to be fetched from the server. Call it when the list ends in a more row.
void RecordListModelTest::fetchNextPage(RecordListModel &model)
{
    QSignalSpy done(&model, &RecordListModel::recordFilterDone);
    model.fetchNextPage();
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.count(), 1);
}

// The page queries logged since the last clearQueryLog(). Tests compare the whole list, so an
// extra query or another order fails as well.
QStringList RecordListModelTest::pageQueriesSent()
{
    return ConsoleDatabaseLink::archivePageQueries(*server);
}

qint64 RecordListModelTest::addConference(const QString &name, qint64 start, qint64 end, bool hasRecord,
                                          const std::optional<QString> &xml)
{
    MariaDBServer::CdrRow row;
    row.conference = name;
    // Both start columns get the same value, so the order in the list doesn't depend on which one
    // the schema has. filterKinds() needs them to differ and fills its rows by hand.
    row.startTime = start;
    row.startRecord = start;
    row.endTime = end;
    row.hasRecord = hasRecord;
    row.xml = xml;
    const qint64 id = server->insertCdr(row);
    // QVERIFY can't be used here, as it returns without a value. The reason is printed instead,
    // and the callers check that the id is above 0.
    if (id < 0)
        qWarning() << server->errorString();
    return id;
}

qint64 RecordListModelTest::addCall(const QString &callerNumber, const QString &callee, qint64 start, qint64 end,
                                    const QString &file)
{
    MariaDBServer::RecordingRow row;
    row.caller = callerNumber;
    row.callee = callee;
    row.startTime = start;
    row.endTime = end;
    row.filename = file;
    const qint64 id = server->insertRecording(row);
    if (id < 0)
        qWarning() << server->errorString();
    return id;
}

// Reads through data(), so the result has the primary label in place of its id and includes a more
// row if there is one.
QStringList RecordListModelTest::texts(const RecordListModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row, 0), Qt::DisplayRole).toString();
    return result;
}

QList<Participant> RecordListModelTest::participantsOf(const RecordListModel &model)
{
    // Taken by reference, since Qt item models can't be copied.
    const RecordParticipantListModel &list = model.participantModel;
    QList<Participant> result;
    for (int row = 0; row < list.rowCount(); ++row) {
        const QModelIndex index = list.index(row, 0);
        result << Participant{list.data(index).toString(),
                              list.data(index, RecordParticipantListModel::JoinTimeRole).toDateTime(),
                              list.data(index, RecordParticipantListModel::LeaveTimeRole).toDateTime()};
    }
    return result;
}

void RecordListModelTest::flagsAndUnknownRoles()
{
    RecordListModel model;
    // Watches the model's signals from here on and fails the test if they don't fit its row counts
    // and indexes.
    QAbstractItemModelTester tester(&model);
    QVERIFY(model.insertRows(0, 2));
    QVERIFY(model.setData(model.index(1, 0), true, RecordListModel::MoreRowRole));
    // 161 is 1 + 32 + 128: selectable, enabled and never having children. The more row lacks the
    // 1, giving 160, so it can be clicked but not selected. An invalid index has no flags.
    QCOMPARE(int(model.flags(model.index(0, 0))), 161);
    QCOMPARE(int(model.flags(model.index(1, 0))), 160);
    QCOMPARE(int(model.flags(QModelIndex())), 0);

    // Created after the setup, so the change of MoreRowRole above isn't counted. Role 300 is one
    // the model doesn't know: writing it has to return false without a signal, and reading it
    // gives an empty QVariant.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("x"), 300));
    QVERIFY(!model.setData(QModelIndex(), QStringLiteral("x"), Qt::DisplayRole));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model.data(model.index(0, 0), 300), QVariant());
    QCOMPARE(model.data(QModelIndex(), Qt::DisplayRole), QVariant());

    // A new row: empty text, invalid times, a direct call with id 0, no more row.
    const QModelIndex fresh = model.index(0, 0);
    QCOMPARE(model.data(fresh).toString(), QString());
    QVERIFY(!model.data(fresh, RecordListModel::StartTimeRole).toDateTime().isValid());
    QVERIFY(!model.data(fresh, RecordListModel::EndTimeRole).toDateTime().isValid());
    QCOMPARE(model.data(fresh, RecordListModel::IsConferenceRole), QVariant(false));
    QCOMPARE(model.data(fresh, RecordListModel::RecordIdRole), QVariant(qint64(0)));
    QCOMPARE(model.data(fresh, RecordListModel::MoreRowRole), QVariant(false));

    // Zero rows are a success that changes nothing. Announcing the removal anyway would name the
    // range 0 to -1, which isn't valid in Qt.
    QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QVERIFY(model.removeRows(0, 0));
    QVERIFY(model.insertRows(0, 0));
    QCOMPARE(removing.count(), 0);
}

// The label replaces the id only if the row is a conference and its text equals the configured id.
// One row meets both conditions, one fails the first and one the second.
void RecordListModelTest::primaryConferenceLabel()
{
    RecordListModel model;
    QAbstractItemModelTester tester(&model);
    QVERIFY(model.insertRows(0, 3));
    const QModelIndex conference = model.index(0, 0);
    const QModelIndex call = model.index(1, 0);
    const QModelIndex other = model.index(2, 0);
    for (const QModelIndex &index : {conference, call, other})
        QVERIFY(model.setData(index, kPrimaryId, Qt::DisplayRole));
    // Set after the text, so the label has to appear even if the row becomes a conference later.
    QVERIFY(model.setData(conference, true, RecordListModel::IsConferenceRole));
    QVERIFY(model.setData(other, QStringLiteral("3001"), Qt::DisplayRole));
    QVERIFY(model.setData(other, true, RecordListModel::IsConferenceRole));

    // With the id 3000 stored in the first two rows, only the conference turns into the label; the
    // call keeps "3000", since a caller may have that number too.
    QCOMPARE(texts(model), (QStringList{kPrimaryLabel, kPrimaryId, QStringLiteral("3001")}));
}

void RecordListModelTest::configChangedRedrawsOnlyOnChange()
{
    RecordListModel model;
    QAbstractItemModelTester tester(&model);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Without rows a change is taken silently.
    g_config.PrimaryConferenceDisplayName = QStringLiteral("Пусто");
    model.configChanged();
    QCOMPARE(changed.count(), 0);

    QVERIFY(model.insertRows(0, 3));
    for (int row = 0; row < 3; ++row) {
        QVERIFY(model.setData(model.index(row, 0), kPrimaryId, Qt::DisplayRole));
        QVERIFY(model.setData(model.index(row, 0), true, RecordListModel::IsConferenceRole));
    }
    // Drops the signals of the setData() calls above, so the counts below start at 0.
    changed.clear();

    // The new name was already taken over while the list was empty, so a repeated call finds no
    // difference and must not redraw.
    model.configChanged();
    QCOMPARE(changed.count(), 0);

    g_config.PrimaryConferenceDisplayName = QStringLiteral("Новый штаб");
    model.configChanged();
    // One signal for the whole range, rows 0 to 2, and for the display role only, rather than one
    // signal per row.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), model.index(0, 0));
    QCOMPARE(changed.first().at(1).toModelIndex(), model.index(2, 0));
    QCOMPARE(changed.first().at(2).value<QVector<int>>(), QVector<int>{Qt::DisplayRole});
    QCOMPARE(model.data(model.index(2, 0)).toString(), QStringLiteral("Новый штаб"));

    // An empty display name shows the id itself; a new id stops matching the old rows.
    g_config.PrimaryConferenceDisplayName.clear();
    model.configChanged();
    QCOMPARE(model.data(model.index(0, 0)).toString(), kPrimaryId);
    g_config.PrimaryConferenceId = QStringLiteral("4000");
    g_config.PrimaryConferenceDisplayName = QStringLiteral("Другой");
    model.configChanged();
    // Three since the clear: the new name, the emptied name, and the id and name changed together,
    // which count as one. The rows still hold 3000 while the configured id is 4000, so the plain
    // id shows.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(model.data(model.index(0, 0)).toString(), kPrimaryId);
}

// Texts and starts are in the expected list order. With startrecord, c1 starts at 1010 and c2 at
// 3000; with starttime they start at 1000 and 500, so c2 moves to the front.
void RecordListModelTest::filterKinds_data()
{
    QTest::addColumn<bool>("startRecord");
    QTest::addColumn<bool>("recordings");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<qint64>>("starts");
    QTest::addColumn<int>("queries");

    const QString c1 = kPrimaryLabel;
    const QString c2 = QStringLiteral("Совещание «Пожар»");
    const QString r1 = QStringLiteral("2001 - 2002");
    const QString r2 = QStringLiteral("Дежурный - 2004");

    QTest::newRow("all kinds") << true << true << 0 << QStringList{c1, r1, c2, r2}
                               << QList<qint64>{1010, 2000, 3000, 4000} << 1;
    QTest::newRow("conferences") << true << true << 1 << QStringList{c1, c2} << QList<qint64>{1010, 3000} << 1;
    QTest::newRow("direct calls") << true << true << 2 << QStringList{r1, r2} << QList<qint64>{2000, 4000} << 1;
    QTest::newRow("all kinds by starttime")
        << false << true << 0 << QStringList{c2, c1, r1, r2} << QList<qint64>{500, 1000, 2000, 4000} << 1;
    // Without the recordings table, kind 0 comes down to the conferences alone.
    QTest::newRow("all kinds without recordings")
        << false << false << 0 << QStringList{c2, c1} << QList<qint64>{500, 1000} << 1;
    QTest::newRow("conferences without recordings")
        << true << false << 1 << QStringList{c1, c2} << QList<qint64>{1010, 3000} << 1;
    // With no table to ask, the filter ends with an empty list and sends no query.
    QTest::newRow("direct calls without recordings") << true << false << 2 << QStringList{} << QList<qint64>{} << 0;
}

void RecordListModelTest::filterKinds()
{
    QFETCH(bool, startRecord);
    QFETCH(bool, recordings);
    QFETCH(int, kind);
    QFETCH(QStringList, texts);
    QFETCH(QList<qint64>, starts);
    QFETCH(int, queries);

    MariaDBServer::Schema shape;
    shape.cdrHasStartRecord = startRecord;
    shape.withRecordings = recordings;
    // Replaces the database that init() made, so it has to come before the rows are inserted.
    useSchema(shape);

    // The recording started later than the conference (startrecord), which reorders c2.
    MariaDBServer::CdrRow c1;
    c1.conference = kPrimaryId;
    c1.startTime = 1000;
    c1.startRecord = 1010;
    c1.endTime = 1100;
    MariaDBServer::CdrRow c2 = c1;
    c2.conference = QStringLiteral("Совещание «Пожар»");
    c2.startTime = 500;
    c2.startRecord = 3000;
    c2.endTime = 3100;
    // Has the same times as c1, so only the missing recording can keep it off the list.
    MariaDBServer::CdrRow unrecorded = c1;
    unrecorded.conference = QStringLiteral("без записи");
    unrecorded.hasRecord = false;
    QVERIFY(server->insertCdr(c1) > 0);
    QVERIFY(server->insertCdr(c2) > 0);
    QVERIFY(server->insertCdr(unrecorded) > 0);
    // The later call goes in first, so the expected order can't come from the order of insertion.
    if (recordings) {
        QVERIFY(addCall(QStringLiteral("Дежурный"), QStringLiteral("2004"), 4000, 4100) > 0);
        QVERIFY(addCall(QStringLiteral("2001"), QStringLiteral("2002"), 2000, 2050) > 0);
    }

    RecordListModel model;
    QAbstractItemModelTester tester(&model);
    QVERIFY(model.insertRows(0, 2)); // rows of an earlier filter go away
    applyFilter(model, kind, at(0), at(10000));

    // The fetched column named texts hides the method, hence the explicit this.
    QCOMPARE(this->texts(model), texts);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        // Only the calls have " - " in their text, as the query joins caller and callee with it;
        // that makes the text enough to tell the two kinds apart.
        const bool isConference = !model.data(index).toString().contains(QLatin1String(" - "));
        QCOMPARE(model.data(index, RecordListModel::StartTimeRole).toDateTime().toSecsSinceEpoch(), starts.at(row));
        QCOMPARE(model.data(index, RecordListModel::IsConferenceRole).toBool(), isConference);
        QVERIFY(model.data(index, RecordListModel::RecordIdRole).toLongLong() > 0);
        QCOMPARE(model.data(index, RecordListModel::MoreRowRole).toBool(), false);
        QCOMPARE(int(model.flags(index)), 161);
        const qint64 end = model.data(index, RecordListModel::EndTimeRole).toDateTime().toSecsSinceEpoch();
        // c1 ends at 1100 whichever start column is used, c2 at 3100. The calls last 50 and 100
        // seconds: 2000 gives 2050 and 4000 gives 4100.
        QCOMPARE(end,
                 isConference ? (starts.at(row) == 1010 || starts.at(row) == 1000 ? 1100 : 3100)
                              : starts.at(row) + (starts.at(row) == 2000 ? 50 : 100));
    }
    QCOMPARE(pageQueriesSent().size(), queries);
}

void RecordListModelTest::pageQueryTexts_data()
{
    QTest::addColumn<bool>("startRecord");
    QTest::addColumn<bool>("recordings");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QString>("query");

    const QDateTime from = at(1700000000);
    const QDateTime to = at(1700086400);
    // The limit is 21 for a page of 20: the extra row tells whether there is a next page without a
    // separate count. The first arg() call fills the three lowest placeholders together, the next
    // the column, the last the offset.
    QTest::newRow("all kinds") << true << true << 0 << from << to
                               << kAllQuery.arg("1700000000", "1700086400", "21").arg("startrecord").arg(0);
    QTest::newRow("conferences") << true << true << 1 << from << to
                                 << kConferenceQuery.arg("1700000000", "1700086400", "21").arg("startrecord").arg(0);
    QTest::newRow("conferences by starttime")
        << false << true << 1 << from << to
        << kConferenceQuery.arg("1700000000", "1700086400", "21").arg("starttime").arg(0);
    QTest::newRow("direct calls") << true << true << 2 << from << to
                                  << kCallQuery.arg("1700000000", "1700086400", "21").arg(0);
    // The text is the same as for conferences alone; no UNION may name the table that isn't there.
    QTest::newRow("all kinds without recordings")
        << false << false << 0 << from << to
        << kConferenceQuery.arg("1700000000", "1700086400", "21").arg("starttime").arg(0);
    // An invalid time reaches the query as 4294967295, the largest unsigned 32-bit number, which
    // is what -1 becomes in that type. timeWindowEdges_data() shows what this means for the
    // result.
    QTest::newRow("invalid times") << true << true << 2 << QDateTime() << QDateTime()
                                   << kCallQuery.arg("4294967295", "4294967295", "21").arg(0);
}

void RecordListModelTest::pageQueryTexts()
{
    QFETCH(bool, startRecord);
    QFETCH(bool, recordings);
    QFETCH(int, kind);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QString, query);

    MariaDBServer::Schema shape;
    shape.cdrHasStartRecord = startRecord;
    shape.withRecordings = recordings;
    useSchema(shape);

    RecordListModel model;
    applyFilter(model, kind, from, to);
    // Comparing with a list of one checks the text and also that no second query was sent.
    QCOMPARE(pageQueriesSent(), QStringList{query});
}

void RecordListModelTest::timeWindowEdges_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<bool>("listed");

    // The record runs from 1000 to 2000.
    for (int kind : {1, 2}) {
        const char *name = kind == 1 ? "conference" : "direct call";
        // Both ends of the window are inclusive: a record ending at 2000 is listed for from = 2000
        // and gone for from = 2001. The same holds for its start at 1000 against to = 1000 and to
        // = 999.
        QTest::addRow("%s ended at from", name) << kind << at(2000) << at(5000) << true;
        QTest::addRow("%s ended before from", name) << kind << at(2001) << at(5000) << false;
        QTest::addRow("%s started at to", name) << kind << at(0) << at(1000) << true;
        QTest::addRow("%s started after to", name) << kind << at(0) << at(999) << false;
        QTest::addRow("%s inside the record", name) << kind << at(1200) << at(1300) << true;
        // An invalid end acts as an open end, since 1000 <= 4294967295 holds. An invalid start
        // does the opposite: 2000 >= 4294967295 is false, so nothing is listed.
        QTest::addRow("%s without an end", name) << kind << at(1500) << QDateTime() << true;
        QTest::addRow("%s without a start", name) << kind << QDateTime() << at(5000) << false;
    }
}

void RecordListModelTest::timeWindowEdges()
{
    QFETCH(int, kind);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(bool, listed);

    // Both records have the same times, so one listed row also shows that the other kind was left
    // out.
    QVERIFY(addConference(QStringLiteral("3100"), 1000, 2000) > 0);
    QVERIFY(addCall(QStringLiteral("2001"), QStringLiteral("2002"), 1000, 2000) > 0);
    RecordListModel model;
    applyFilter(model, kind, from, to);
    QCOMPARE(model.rowCount(), listed ? 1 : 0);
}

void RecordListModelTest::paging_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QList<int>>("rowsAfterEachPage");

    // While more records follow, the list shows one row beyond the full pages. With 45 records
    // that gives 20 + 1 = 21, then 40 + 1 = 41, then 45. With 21 records the count stays at 21,
    // but the last row turns from a more row into a normal record. Exactly 20 records need no
    // second page.
    QTest::newRow("nothing") << 0 << QList<int>{0};
    QTest::newRow("exactly one page") << 20 << QList<int>{20};
    QTest::newRow("one more than a page") << 21 << QList<int>{21, 21};
    QTest::newRow("25 records") << 25 << QList<int>{21, 25};
    QTest::newRow("45 records") << 45 << QList<int>{21, 41, 45};
}

void RecordListModelTest::paging()
{
    QFETCH(int, records);
    QFETCH(QList<int>, rowsAfterEachPage);

    // Start times rise with i, so row n has to show record n + 1. The names are padded to two
    // digits, as in conf-07.
    for (int i = 1; i <= records; ++i)
        QVERIFY(addConference(QStringLiteral("conf-%1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i * 10, 1005 + i * 10)
                > 0);

    RecordListModel model;
    QAbstractItemModelTester tester(&model);
    QStringList expectedQueries;
    // Leaves %5 open, so the loop can put in the offset of each page.
    const QString page = kConferenceQuery.arg("0", "100000", "21").arg("startrecord");
    for (int pageIndex = 0; pageIndex < rowsAfterEachPage.size(); ++pageIndex) {
        if (pageIndex == 0)
            applyFilter(model, 1, at(0), at(100000));
        else
            fetchNextPage(model);
        // Offsets go 0, 20, 40 and not 21, 42: the record behind the more row is fetched again as
        // the first one of the next page.
        expectedQueries << page.arg(pageIndex * 20);

        const int rows = rowsAfterEachPage.at(pageIndex);
        QCOMPARE(model.rowCount(), rows);
        // For 45 records, the second page (index 1) gives 45 > 40, so a more row is due; the third
        // gives 45 > 60, so it isn't.
        const bool hasMoreRow = records > 20 * (pageIndex + 1);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = model.index(row, 0);
            const bool isMoreRow = hasMoreRow && row == rows - 1;
            // The more row carries the data of the first record of the next page.
            QCOMPARE(model.data(index).toString(), QStringLiteral("conf-%1").arg(row + 1, 2, 10, QLatin1Char('0')));
            QCOMPARE(model.data(index, RecordListModel::MoreRowRole).toBool(), isMoreRow);
            QCOMPARE(int(model.flags(index)), isMoreRow ? 160 : 161);
        }
    }
    QCOMPARE(pageQueriesSent(), expectedQueries);
}

void RecordListModelTest::failingPages()
{
    for (int i = 1; i <= 25; ++i)
        QVERIFY(addConference(QStringLiteral("conf-%1").arg(i), 1000 + i, 1100 + i) > 0);
    RecordListModel model;
    QAbstractItemModelTester tester(&model);
    applyFilter(model, 1, at(0), at(100000));
    QCOMPARE(model.rowCount(), 21);

    // Makes the next query fail while the connection stays up. The next init() builds a new
    // database, so nothing has to be renamed back.
    QVERIFY(server->exec(QStringLiteral("RENAME TABLE dispatcher.cdr TO dispatcher.cdr_gone")));
    // Declared before the closer, so it is destroyed after it; the closer and the lambda below
    // both write to it.
    QStringList events;
    MessageBoxCloser closer;
    closer.events = &events;
    // With the closer as context object, the connection ends when the closer does.
    connect(&model, &RecordListModel::recordFilterDone, &closer, [&events]() { events << QStringLiteral("done"); });
    const QString page = kConferenceQuery.arg("0", "100000", "21").arg("startrecord");

    // A failing next page: one box, then done; the earlier rows stay, without the more row.
    model.fetchNextPage();
    QTRY_COMPARE_WITH_TIMEOUT(events, (QStringList{"box", "done"}), kWaitMs);
    // The box quotes the complete query, so this also shows that the second page was asked for
    // with offset 20.
    QCOMPARE(closer.texts,
             QStringList{QStringLiteral("Ошибка выполнения запроса SQL \"%1\": Table 'dispatcher.cdr' "
                                        "doesn't exist")
                             .arg(page.arg(20))});
    QVERIFY(closer.wellFormed);
    QCOMPARE(model.rowCount(), 20);
    QCOMPARE(model.data(model.index(19, 0), RecordListModel::MoreRowRole).toBool(), false);

    // A failing first page leaves the list empty.
    events.clear();
    // Called directly, as the order of "box" and "done" is what counts here, not only that the
    // signal came.
    model.ApplyRecordFilter(1, at(0), at(100000));
    QTRY_COMPARE_WITH_TIMEOUT(events, (QStringList{"box", "done"}), kWaitMs);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(closer.texts.size(), 2);
}

void RecordListModelTest::unexpectedFilterKeepsTheList()
{
    QVERIFY(addConference(QStringLiteral("3100"), 1000, 2000) > 0);
    RecordListModel model;
    applyFilter(model, 1, at(0), at(5000));
    QCOMPARE(model.rowCount(), 1);
    // The filter above has sent a query of its own, which must not count below.
    QVERIFY(server->clearQueryLog());

    for (int kind : {7, -1}) {
        // Has to be announced before the call. Qt Test also fails the test if an announced message
        // never comes.
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable(QStringLiteral("RecordListModel::ApplyRecordFilter(): unexpected "
                                                       "iFilteredConferences: %1")
                                            .arg(kind)));
        // Even a refused filter reports recordFilterDone once, so code that waits for the signal
        // doesn't hang.
        applyFilter(model, kind, at(0), at(5000));
        QCOMPARE(model.rowCount(), 1);
    }
    // Gives a query sent by mistake the time to reach the server before the log is read.
    waitForLink();
    QCOMPARE(pageQueriesSent(), QStringList());
}

// The row's conference name is never set. The list shows the text "NULL" for it, not an empty
// line.
void RecordListModelTest::nullConferenceName()
{
    MariaDBServer::CdrRow row;
    row.startTime = 1000;
    row.startRecord = 1000;
    row.endTime = 2000;
    QVERIFY(server->insertCdr(row) > 0);
    RecordListModel model;
    applyFilter(model, 0, at(0), at(5000));
    QCOMPARE(texts(model), QStringList{"NULL"});
}

// The fixture's sample rows, as a sign-in test lists them: the archive and one record's details.
void RecordListModelTest::sampleRecords()
{
    QVERIFY2(server->insertSampleRecords(), qPrintable(server->errorString()));
    RecordListModel model;
    QAbstractItemModelTester tester(&model);
    QAbstractItemModelTester participantsTester(&model.participantModel);
    applyFilter(model, 0, at(1700000000), at(1700010000));
    QCOMPARE(texts(model), (QStringList{kPrimaryLabel, "2001 - 2002", "Совещание"}));

    QSignalSpy recordings(&model, &RecordListModel::recordingTime);
    const QModelIndex first = model.index(0, 0);
    // Kind and id are taken from the roles of the row, so the list has to carry all that is needed
    // to load the details.
    model.loadRecordDetails(model.data(first, RecordListModel::IsConferenceRole).toBool(),
                            model.data(first, RecordListModel::RecordIdRole).toLongLong());
    waitForLink();
    const QList<Participant> participants = participantsOf(model);
    QCOMPARE(participants.size(), 2);
    QCOMPARE(participants.at(0).number, QStringLiteral("2001"));
    QCOMPARE(participants.at(1).number, QStringLiteral("2002"));
    QCOMPARE(participants.at(1).leave.toSecsSinceEpoch(), 1700000600);
    QCOMPARE(recordings.count(), 1);
    QCOMPARE(recordings.first().at(2).toString(), QStringLiteral("/recordings/3000.wav"));
}

void RecordListModelTest::conferenceDetails_data()
{
    QTest::addColumn<QString>("members");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QList<qint64>>("joins"); // -1: no usable time
    QTest::addColumn<QList<qint64>>("leaves");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("callers and a recorder")
        << caller("2001", 1000, 1500) + recorder("/var/lib/freeswitch/recordings/3000.wav", 1001, 1999)
            + caller("2002", 1100, 2000)
        << QStringList{"2001", "2002"} << QList<qint64>{1000, 1100} << QList<qint64>{1500, 2000}
        << QStringList{"/var/lib/freeswitch/recordings/3000.wav"} << QStringList{};
    // The same number may join twice; the entries aren't merged, and each recorder is reported on
    // its own.
    QTest::newRow("same number twice, two recorders")
        << caller("2001", 1000, 1200) + caller("2001", 1300, 1400) + recorder("/r/a.wav", 1000, 1200)
            + recorder("/r/b.wav", 1300, 1400)
        << QStringList{"2001", "2001"} << QList<qint64>{1000, 1300} << QList<qint64>{1200, 1400}
        << QStringList{"/r/a.wav", "/r/b.wav"} << QStringList{};
    QTest::newRow("no recorder") << caller("2001", 1000, 1500) << QStringList{"2001"} << QList<qint64>{1000}
                                 << QList<qint64>{1500} << QStringList{} << QStringList{};
    QTest::newRow("no members") << QString() << QStringList{} << QList<qint64>{} << QList<qint64>{} << QStringList{}
                                << QStringList{};
    // A missing path doesn't suppress the signal; it is sent with an empty file name.
    QTest::newRow("recorder without a path")
        << member("recording_node", epochTime("join_time", 1000) + epochTime("leave_time", 2000)) << QStringList{}
        << QList<qint64>{} << QList<qint64>{} << QStringList{""} << QStringList{};
    // Bad members are skipped one by one, and the good caller 2002 among them is still listed.
    // Missing parts lead to a warning, while the unknown type "ghost" is passed over without one.
    QTest::newRow("caller without profile, member without type, other types")
        << member("caller", epochTime("join_time", 1000)) + caller("2002", 1100, 1200)
            + QStringLiteral("<member><caller_profile><caller_id_number>9</caller_id_number></caller_profile>"
                             "</member>")
            + member("ghost", "<caller_profile><caller_id_number>8</caller_id_number></caller_profile>")
            + member("caller", "<caller_profile><caller_id_name>x</caller_id_name></caller_profile>")
        << QStringList{"2002"} << QList<qint64>{1100} << QList<qint64>{1200} << QStringList{}
        << QStringList{"no 'caller_profile' element in 'member' element at line 9",
                       "'member' element doesn't have 'type' attribute at line 9",
                       "no 'caller_id_number' element in 'caller_profile' element at line 9"};
    // For 2003 one time lacks the type attribute and the other spells it in lower case, so both
    // are invalid. For 2004 the type is right but the text is empty, which gives 0, a valid time
    // at the epoch; its leave time is absent and so invalid.
    QTest::newRow("times that do not count")
        << member("caller",
                  "<join_time>1000</join_time><leave_time type=\"unix-epoch\">2000</leave_time>"
                  "<caller_profile><caller_id_number>2003</caller_id_number></caller_profile>")
            + member("caller",
                     "<join_time type=\"UNIX-epoch\"></join_time>"
                     "<caller_profile><caller_id_number>2004</caller_id_number></caller_profile>")
        << QStringList{"2003", "2004"} << QList<qint64>{-1, 0} << QList<qint64>{-1, -1} << QStringList{}
        << QStringList{};
    // Here the caller name differs from the number, so the test fails if the model takes the wrong
    // one.
    QTest::newRow("elements in any order, Cyrillic number")
        << member("caller",
                  "<caller_profile><caller_id_name>Иван</caller_id_name>"
                  "<caller_id_number>Пост-1</caller_id_number></caller_profile>"
                      + epochTime("leave_time", 1900) + epochTime("join_time", 1010))
        << QStringList{"Пост-1"} << QList<qint64>{1010} << QList<qint64>{1900} << QStringList{} << QStringList{};
}

void RecordListModelTest::conferenceDetails()
{
    QFETCH(QString, members);
    QFETCH(QStringList, numbers);
    QFETCH(QList<qint64>, joins);
    QFETCH(QList<qint64>, leaves);
    QFETCH(QStringList, files);
    QFETCH(QStringList, warnings);

    const qint64 id = addConference(kPrimaryId, 1000, 2000, true, cdrXml(members));
    QVERIFY(id > 0);
    RecordListModel model;
    QAbstractItemModelTester tester(&model.participantModel);
    QSignalSpy recordings(&model, &RecordListModel::recordingTime);
    QSignalSpy done(&model, &RecordListModel::recordFilterDone);
    MessageBoxCloser closer;

    // The list of an earlier selection goes first.
    QVERIFY(model.participantModel.insertRows(0, 2));
    for (const QString &warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    model.loadRecordDetails(true, id);
    // Checked before the event loop runs again, so the old participants must be gone at the call
    // itself and not only when the answer comes.
    QCOMPARE(model.participantModel.rowCount(), 0);
    waitForLink();

    const QList<Participant> participants = participantsOf(model);
    QCOMPARE(participants.size(), numbers.size());
    for (int row = 0; row < participants.size(); ++row) {
        QCOMPARE(participants.at(row).number, numbers.at(row));
        const qint64 join = joins.at(row);
        const qint64 leave = leaves.at(row);
        // In the data, 0 is a real time and only -1 means none; the seconds are compared just for
        // valid times.
        QCOMPARE(participants.at(row).join.isValid(), join >= 0);
        QCOMPARE(participants.at(row).leave.isValid(), leave >= 0);
        if (join >= 0)
            QCOMPARE(participants.at(row).join.toSecsSinceEpoch(), join);
        if (leave >= 0)
            QCOMPARE(participants.at(row).leave.toSecsSinceEpoch(), leave);
    }
    QStringList reportedFiles;
    for (const QList<QVariant> &signal : qAsConst(recordings))
        reportedFiles << signal.at(2).toString();
    QCOMPARE(reportedFiles, files);
    // The other data rows compare only file names; the times in the signal are checked for this
    // one, where they differ from those of the callers and of the conference.
    if (QTest::currentDataTag() == QLatin1String("callers and a recorder")) {
        QCOMPARE(recordings.first().at(0).toDateTime().toSecsSinceEpoch(), 1001);
        QCOMPARE(recordings.first().at(1).toDateTime().toSecsSinceEpoch(), 1999);
    }
    // Faulty members are a matter for the log, without a box. Loading details must not emit
    // recordFilterDone either, as that signal belongs to the list.
    QCOMPARE(closer.texts, QStringList());
    QCOMPARE(done.count(), 0);
}

// Faults in the frame of the document, unlike those in single members, lead to a warning in the
// log and to a box. The two texts differ, and only the box names the record.
void RecordListModelTest::brokenCdr_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("box"); // a pattern; %1 is the record's id

    QTest::newRow("not XML") << "this is no XML"
                             << "^cannot parse conference list: .* at line 1 column \\d+$"
                             << "^Ошибка парсинга CDR для записи %1: XML error '.+' at line 1 column \\d+$";
    QTest::newRow("another root") << "<xml_cdr><conference><members/></conference></xml_cdr>"
                                  << "^no 'cdr' element in XML cdr data$"
                                  << "^Ошибка парсинга CDR для записи %1: отсутствует элемент 'cdr'$";
    QTest::newRow("no conference")
        << "<cdr><members>" + caller("2001", 1, 2) + "</members></cdr>"
        << "^no 'conference' element in 'cdr' element$"
        << "^Ошибка парсинга CDR для записи %1: отсутствует элемент 'conference' в элементе 'cdr'$";
    QTest::newRow("no members")
        << "<cdr>\n<conference>\n<name>3000</name>\n</conference>\n</cdr>"
        << "^no 'members' element in 'conference' element at line 2$"
        << "^Ошибка парсинга CDR для записи %1: отсутствует элемент 'members' в элементе 'conference'$";
}

void RecordListModelTest::brokenCdr()
{
    QFETCH(QString, xml);
    QFETCH(QString, warning);
    QFETCH(QString, box);

    const qint64 id = addConference(kPrimaryId, 1000, 2000, true, xml);
    QVERIFY(id > 0);
    RecordListModel model;
    QSignalSpy recordings(&model, &RecordListModel::recordingTime);
    MessageBoxCloser closer;

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    model.loadRecordDetails(true, id);
    // First waits for the box, then for the link, so the second count below would catch a box too
    // many.
    QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, kWaitMs);
    waitForLink();
    QVERIFY2(QRegularExpression(box.arg(id)).match(closer.texts.first()).hasMatch(), qPrintable(closer.texts.first()));
    QVERIFY(closer.wellFormed);
    QCOMPARE(closer.texts.size(), 1);
    QCOMPARE(model.participantModel.rowCount(), 0);
    QCOMPARE(recordings.count(), 0);
}

void RecordListModelTest::callRecordingDetails()
{
    const qint64 id = addCall(QStringLiteral("2001"), QStringLiteral("2002"), 1700000000, 1700000300,
                              QStringLiteral("/var/lib/freeswitch/recordings/2001-2002 звонок.wav"));
    // Start, end and file name stay unset, for the NULL case further down.
    MariaDBServer::RecordingRow withoutTimes;
    withoutTimes.caller = QStringLiteral("2003");
    const qint64 noTimes = server->insertRecording(withoutTimes);
    QVERIFY(id > 0 && noTimes > 0);

    RecordListModel model;
    QSignalSpy recordings(&model, &RecordListModel::recordingTime);
    QSignalSpy done(&model, &RecordListModel::recordFilterDone);
    // A call has no participant list, so a row left by an earlier conference has to go.
    QVERIFY(model.participantModel.insertRows(0, 1));
    model.loadRecordDetails(false, id);
    waitForLink();
    QCOMPARE(recordings.count(), 1);
    QCOMPARE(recordings.first().at(0).toDateTime().toSecsSinceEpoch(), 1700000000);
    QCOMPARE(recordings.first().at(1).toDateTime().toSecsSinceEpoch(), 1700000300);
    QCOMPARE(recordings.first().at(2).toString(),
             QStringLiteral("/var/lib/freeswitch/recordings/2001-2002 звонок.wav"));
    QCOMPARE(model.participantModel.rowCount(), 0);

    // NULL times and file come as the epoch and the text "NULL".
    model.loadRecordDetails(false, noTimes);
    waitForLink();
    // The spy isn't cleared in between, so the second record makes it two.
    QCOMPARE(recordings.count(), 2);
    QCOMPARE(recordings.last().at(0).toDateTime().toMSecsSinceEpoch(), 0);
    QCOMPARE(recordings.last().at(1).toDateTime().toMSecsSinceEpoch(), 0);
    QCOMPARE(recordings.last().at(2).toString(), QStringLiteral("NULL"));
    QCOMPARE(done.count(), 0);
}

// Requests are sent without waiting, so the answers to the earlier ones arrive when another record
// is already selected and have to be dropped.
void RecordListModelTest::onlyTheLastSelectionCounts()
{
    const qint64 conferenceA = addConference(QStringLiteral("A"), 1000, 2000, true,
                                             cdrXml(caller("1001", 1000, 2000) + recorder("/r/a.wav", 1000, 2000)));
    // Has no recorder, unlike conference A. A recordingTime signal after selecting A and then B
    // could therefore only come from the outdated answer.
    const qint64 conferenceB = addConference(QStringLiteral("B"), 3000, 4000, true, cdrXml(caller("2002", 3000, 4000)));
    const qint64 callA = addCall(QStringLiteral("1"), QStringLiteral("2"), 1000, 2000, QStringLiteral("/r/call-a.wav"));
    const qint64 callB = addCall(QStringLiteral("3"), QStringLiteral("4"), 3000, 4000, QStringLiteral("/r/call-b.wav"));

    RecordListModel model;
    QAbstractItemModelTester tester(&model.participantModel);
    QSignalSpy recordings(&model, &RecordListModel::recordingTime);

    model.loadRecordDetails(true, conferenceA);
    model.loadRecordDetails(true, conferenceB);
    waitForLink();
    QCOMPARE(participantsOf(model).size(), 1);
    QCOMPARE(participantsOf(model).first().number, QStringLiteral("2002"));
    QCOMPARE(recordings.count(), 0);

    // Mixes the two kinds: a newer request has to cancel an older one of the other kind as well.
    // Of three answers only that of the last call may count.
    model.loadRecordDetails(false, callA);
    model.loadRecordDetails(true, conferenceA);
    model.loadRecordDetails(false, callB);
    waitForLink();
    QCOMPARE(recordings.count(), 1);
    QCOMPARE(recordings.first().at(2).toString(), QStringLiteral("/r/call-b.wav"));
    QCOMPARE(model.participantModel.rowCount(), 0);
}

void RecordListModelTest::failingDetailsQuery()
{
    MariaDBServer::Schema shape;
    shape.withRecordings = false;
    useSchema(shape);
    RecordListModel model;
    QSignalSpy done(&model, &RecordListModel::recordFilterDone);
    QSignalSpy recordings(&model, &RecordListModel::recordingTime);
    MessageBoxCloser closer;

    // The id doesn't matter, since the query already fails on the missing table.
    model.loadRecordDetails(false, 5);
    QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, kWaitMs);
    QCOMPARE(closer.texts.first(),
             QStringLiteral("Ошибка выполнения запроса SQL \"SELECT id,UNIX_TIMESTAMP(starttime),"
                            "UNIX_TIMESTAMP(endtime),filename FROM recordings WHERE id=5\": Table "
                            "'dispatcher.recordings' doesn't exist"));
    waitForLink();
    QCOMPARE(done.count(), 0);
    QCOMPARE(recordings.count(), 0);

    // A record that is gone answers with no row: nothing happens.
    model.loadRecordDetails(true, 12345);
    waitForLink();
    // Still the one box of the failing query above, so the empty answer opened none.
    QCOMPARE(closer.texts.size(), 1);
    QCOMPARE(model.participantModel.rowCount(), 0);
}

QTEST_MAIN(RecordListModelTest)
#include "tst_record_list_model.moc"
