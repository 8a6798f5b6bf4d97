/*
 * Drives RecordParticipantListModel through the standard Qt model calls and checks both the
 * answers and the signals. Each test builds its own model, so no state passes between tests and
 * they can run in any order. Rows are inserted first and spies attached afterwards, so a spy's
 * count covers just the calls under test. Where a QAbstractItemModelTester is attached, it follows
 * the model's signals and fails the test when they disagree with the reported structure.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "models/RecordParticipantListModel.h"

class RecordParticipantListModelTest : public QObject
{
    Q_OBJECT

private slots:
    void newRowsAreEmpty();
    void rolesRoundTrip_data();
    void rolesRoundTrip();
    void unknownRoleIsRefused();
    void flags();
    void invalidIndexAnswersNothing();
    void zeroRowsChangeNothing();
    void insertAndRemoveRanges();
    void outOfRangeRowsAreRefused();
};

void RecordParticipantListModelTest::newRowsAreEmpty()
{
    RecordParticipantListModel model;
    // Attached while the model is still empty, so that the insertion below is checked too.
    QAbstractItemModelTester tester(&model);
    QVERIFY(model.insertRows(0, 1));
    const QModelIndex row = model.index(0, 0);
    QCOMPARE(model.data(row, Qt::DisplayRole), QVariant(QString()));
    // An unset time is a QVariant that holds an invalid QDateTime, not an invalid QVariant.
    for (int role : {int(RecordParticipantListModel::JoinTimeRole), int(RecordParticipantListModel::LeaveTimeRole)}) {
        const QVariant time = model.data(row, role);
        QCOMPARE(time.userType(), int(QMetaType::QDateTime));
        QVERIFY(!time.toDateTime().isValid());
    }
    QCOMPARE(model.columnCount(), 1);
    // A row has no children: the model is a flat list, not a tree.
    QCOMPARE(model.rowCount(row), 0);
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole), QVariant());
}

// Each row here runs rolesRoundTrip once. The column names and types must match its QFETCH calls,
// and the roles are cast to int because they come from two different enums.
void RecordParticipantListModelTest::rolesRoundTrip_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("number") << int(Qt::DisplayRole) << QVariant(QStringLiteral("2001"));
    QTest::newRow("join time") << int(RecordParticipantListModel::JoinTimeRole)
                               << QVariant(QDateTime::fromSecsSinceEpoch(1700000000));
    QTest::newRow("leave time") << int(RecordParticipantListModel::LeaveTimeRole)
                                << QVariant(QDateTime::fromSecsSinceEpoch(1700000600));
}

void RecordParticipantListModelTest::rolesRoundTrip()
{
    QFETCH(int, role);
    QFETCH(QVariant, value);

    RecordParticipantListModel model;
    QAbstractItemModelTester tester(&model);
    QVERIFY(model.insertRows(0, 2));
    // The second of two rows is written, so a model that ignored the row number would fail the
    // check on row 0.
    const QModelIndex second = model.index(1, 0);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QVERIFY(model.setData(second, value, role));
    QCOMPARE(model.data(second, role), value);
    QCOMPARE(changed.count(), 1);
    // The arguments are top left, bottom right and the roles. One cell changed, so both corners
    // are the same index.
    QCOMPARE(changed.first().at(0).toModelIndex(), second);
    QCOMPARE(changed.first().at(1).toModelIndex(), second);
    QCOMPARE(changed.first().at(2).value<QVector<int>>(), QVector<int>{role});
    // The other row is untouched.
    QCOMPARE(model.data(model.index(0, 0), role), QVariant(value.userType(), nullptr));
}

void RecordParticipantListModelTest::unknownRoleIsRefused()
{
    RecordParticipantListModel model;
    QVERIFY(model.insertRows(0, 1));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("x"), Qt::UserRole + 2));
    // EditRole is not an alias for DisplayRole here: text has to be written under DisplayRole.
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("x"), Qt::EditRole));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model.data(model.index(0, 0), Qt::UserRole + 2), QVariant());
}

void RecordParticipantListModelTest::flags()
{
    RecordParticipantListModel model;
    QVERIFY(model.insertRows(0, 1));
    // 33 is ItemIsSelectable (1) plus ItemIsEnabled (32). ItemIsEditable (2) is left out, which
    // stops editing in views but not setData calls from code.
    QCOMPARE(int(model.flags(model.index(0, 0))), 33);
    QCOMPARE(int(model.flags(QModelIndex())), 0);
}

void RecordParticipantListModelTest::invalidIndexAnswersNothing()
{
    RecordParticipantListModel model;
    RecordParticipantListModel other;
    QVERIFY(model.insertRows(0, 1));
    QVERIFY(other.insertRows(0, 1));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The second index has a valid row and column but belongs to another model, so testing
    // isValid() alone would not turn it away.
    for (const QModelIndex &index : {QModelIndex(), other.index(0, 0)}) {
        QCOMPARE(model.data(index, Qt::DisplayRole), QVariant());
        QVERIFY(!model.setData(index, QStringLiteral("x"), Qt::DisplayRole));
    }
    QCOMPARE(changed.count(), 0);
    QVERIFY(!model.index(1, 0).isValid());
    QVERIFY(!model.index(0, 1).isValid());
    QVERIFY(!model.parent(model.index(0, 0)).isValid());
}

// A count of zero succeeds but must not open a change: beginInsertRows(parent, 0, -1) would be an
// invalid range. The spies watch the "about to" signals, the earliest sign of one.
void RecordParticipantListModelTest::zeroRowsChangeNothing()
{
    RecordParticipantListModel model;
    QAbstractItemModelTester tester(&model);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QVERIFY(model.removeRows(0, 0));
    QVERIFY(model.insertRows(0, 0));
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model.rowCount(), 0);
}

void RecordParticipantListModelTest::insertAndRemoveRanges()
{
    RecordParticipantListModel model;
    QAbstractItemModelTester tester(&model);
    QVERIFY(model.insertRows(0, 3));
    for (int row = 0; row < 3; ++row)
        QVERIFY(model.setData(model.index(row, 0), QString::number(row), Qt::DisplayRole));

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Rows "0", "1", "2" become "0", empty, empty, "1", "2". The signal carries the first and last
    // new row, 1 and 1 + 2 - 1 = 2.
    QVERIFY(model.insertRows(1, 2));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 1);
    QCOMPARE(inserted.first().at(2).toInt(), 2);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("0"));
    QCOMPARE(model.data(model.index(1, 0)).toString(), QString());
    QCOMPARE(model.data(model.index(3, 0)).toString(), QStringLiteral("1"));

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Takes out "0" and both empty rows in one step, leaving "1" and "2" to move up to rows 0 and
    // 1.
    QVERIFY(model.removeRows(0, 3));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(1).toInt(), 0);
    QCOMPARE(removed.first().at(2).toInt(), 2);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("1"));
    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("2"));

    // How the main window empties the list.
    QVERIFY(model.removeRows(0, model.rowCount()));
    QCOMPARE(model.rowCount(), 0);
}

void RecordParticipantListModelTest::outOfRangeRowsAreRefused()
{
    RecordParticipantListModel model;
    QAbstractItemModelTester tester(&model);
    QVERIFY(model.insertRows(0, 2));
    QSignalSpy aboutToInsert(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy aboutToRemove(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    // With two rows, 0 to 2 are valid places to insert, 2 meaning append, so 3 is refused.
    QVERIFY(!model.insertRows(3, 1));
    QVERIFY(!model.insertRows(-1, 1));
    // Rows 1 and 2 are asked for but row 1 is the last. The whole request is refused rather than
    // cut down to the row that exists.
    QVERIFY(!model.removeRows(1, 2));
    QVERIFY(!model.removeRows(-1, 1));
    QVERIFY(!model.insertRows(0, 1, model.index(0, 0)));
    QCOMPARE(aboutToInsert.count(), 0);
    QCOMPARE(aboutToRemove.count(), 0);
    QCOMPARE(model.rowCount(), 2);
}

QTEST_MAIN(RecordParticipantListModelTest)
#include "tst_record_participant_list_model.moc"
