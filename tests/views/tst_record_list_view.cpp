// The recordings archive list: paging through "Еще..." against a private MariaDB server
// (127.0.22.3) holding 25 records, the selection signals, and row painting by pixels with
// dates and times in the system locale.

#include <memory>

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "app/XMLConfig.h"
#include "links/MySQLConnection.h"
#include "models/RecordListModel.h"
#include "tests/fixtures/mariadb/MariaDBServer.h"
#include "tests/fixtures/views/ViewTestSupport.h"
#include "views/RecordListItemDelegate.h"
#include "views/RecordListView.h"

using namespace ViewTestSupport;

namespace {

// Upper bound in milliseconds for each wait on the database server; the waits end as soon as the
// signal arrives, so only a failing run lasts this long.
const int kWaitMs = 20000;
// Start of the earliest record in seconds since the epoch; the other starts and the filter's upper
// bound are offsets from it.
const qint64 firstStart = 1700000000;
const QColor white(255, 255, 255);
const QColor blue(41, 143, 204);
const QColor grey(0x6b, 0x6b, 0x6b);

// Builds one list row from the roles the tests need. The item has no owner until the caller hands
// it to a model with appendRow().
QStandardItem *record(const QString &title, bool conference, const QDateTime &start, const QDateTime &end)
{
    auto *item = new QStandardItem(title);
    item->setData(conference, RecordListModel::IsConferenceRole);
    item->setData(start, RecordListModel::StartTimeRole);
    item->setData(end, RecordListModel::EndTimeRole);
    item->setData(false, RecordListModel::MoreRowRole);
    return item;
}

} // namespace

// The server and its records are made once and shared by all tests, while the model and view are
// new for each one. A test that changed the stored records would therefore affect those after it.
class RecordListViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void moreRowLoadsTheNextPage();
    void pressOnTheMoreRowOfAnotherModelLoadsNothing();
    void selectionSignals();
    void rowPainting_data();
    void rowPainting();
    void dateColumnsInRussian();
    void longTitleIsElidedBeforeTheDates();
    void invalidTimesDrawNothing();

private:
    // The pixel tests count on the default width of 500: their right-hand limits are written as
    // distances from 500.
    QImage paintRow(const QModelIndex &index, QStyle::State state, int width = 500) const;

    std::unique_ptr<MariaDBServer> server;
    // The model and view have no parent; init() creates them and cleanup() deletes them.
    RecordListModel *records = nullptr;
    RecordListView *view = nullptr;
};

// Each step needs the one before it: a running server, then the database and account, then the
// rows, then the connection. A failure here makes Qt Test skip the test functions.
void RecordListViewTest::initTestCase()
{
    useApplicationLook();
    g_config.PrimaryConferenceId = QStringLiteral("3000");
    g_config.PrimaryConferenceDisplayName = QStringLiteral("Штаб");
    server = std::make_unique<MariaDBServer>(QStringLiteral("127.0.22.3"));
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    QVERIFY2(server->createDispatcherDatabase(), qPrintable(server->errorString()));
    QVERIFY2(server->createAccount(MariaDBServer::defaultUser, MariaDBServer::defaultPassword),
             qPrintable(server->errorString()));
    // Records start an hour apart and last ten minutes, numbered from 1. For i = 24 the title is
    // "Совещание 25" and the start is firstStart + 86400.
    for (int i = 0; i < 25; ++i) {
        MariaDBServer::CdrRow row;
        row.conference = QStringLiteral("Совещание %1").arg(i + 1);
        row.startTime = firstStart + i * 3600;
        row.startRecord = row.startTime;
        row.endTime = *row.startTime + 600;
        QVERIFY2(server->insertCdr(row) > 0, qPrintable(server->errorString()));
    }
    // Both spies exist before the connection is requested, so neither outcome can be missed.
    QSignalSpy connected(&g_mySQL, &MySQLConnection::connected);
    QSignalSpy failed(&g_mySQL, &MySQLConnection::connectionError);
    g_mySQL.postConnect(server->address(), MariaDBServer::defaultUser, MariaDBServer::defaultPassword);
    // Waiting for either signal lets a refused connection end the wait at once instead of using up
    // the whole timeout.
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() + failed.count() > 0, kWaitMs);
    // value(0) gives an empty default when nothing failed, so building the message is harmless on
    // an empty list.
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
}

void RecordListViewTest::init()
{
    records = new RecordListModel;
    view = new RecordListView;
    view->setModel(records);
    // The height leaves room for the whole first page: 21 rows of 40 px would take 840 px, so the
    // last row can be clicked without scrolling.
    QVERIFY(showView(view, QSize(500, 1200)));
}

// Runs after failed tests too. The view goes first because it still refers to the model, which it
// does not own.
void RecordListViewTest::cleanup()
{
    delete view;
    view = nullptr;
    delete records;
    records = nullptr;
}

void RecordListViewTest::moreRowLoadsTheNextPage()
{
    QSignalSpy done(records, &RecordListModel::recordFilterDone);
    // The range runs from the epoch to 100 hours after firstStart, while the last record starts 24
    // hours after it, so the filter drops none of the 25 by date.
    records->ApplyRecordFilter(RecordListModel::ConferenceRecords, QDateTime::fromSecsSinceEpoch(0),
                               QDateTime::fromSecsSinceEpoch(firstStart + 100 * 3600));
    QVERIFY(done.wait(kWaitMs));
    // The first page is 20 records plus the row that loads more, which therefore has index 20.
    QCOMPARE(records->rowCount(), 21);
    const QModelIndex more = records->index(20, 0);
    QVERIFY(more.data(RecordListModel::MoreRowRole).toBool());

    QSignalSpy selected(view, &RecordListView::itemSelected);
    // Views postpone their layout after a model change; forcing it now gives visualRect() the
    // current position of the row to click.
    view->doItemsLayout();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(more).center());
    QVERIFY(done.wait(kWaitMs));
    // The remaining 5 records take the place of the extra row: 20 + 5 = 25, with no such row left
    // at the end.
    QCOMPARE(records->rowCount(), 25);
    QCOMPARE(records->index(24, 0).data().toString(), QStringLiteral("Совещание 25"));
    QVERIFY(!records->index(24, 0).data(RecordListModel::MoreRowRole).toBool());
    QCOMPARE(done.count(), 2);
    QCOMPARE(selected.count(), 0); // the more row is never selected
}

// The row carries the right role, but its model is not a RecordListModel, so the view must report
// this and leave the model alone.
void RecordListViewTest::pressOnTheMoreRowOfAnotherModelLoadsNothing()
{
    QStandardItemModel other;
    auto *more = new QStandardItem;
    more->setData(true, RecordListModel::MoreRowRole);
    other.appendRow(more);
    view->setModel(&other);
    // The message has to be announced before the click. Qt Test also fails the test if it never
    // appears, so this line checks the report as well as silencing it.
    QTest::ignoreMessage(QtCriticalMsg, "RecordListView::mousePressEvent(): cannot get model");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(more->index()).center());
    QCOMPARE(other.rowCount(), 1);
}

void RecordListViewTest::selectionSignals()
{
    QStandardItemModel model;
    const QDateTime t = QDateTime::fromSecsSinceEpoch(firstStart);
    model.appendRow(record(QStringLiteral("A"), true, t, t));
    model.appendRow(record(QStringLiteral("B"), false, t, t));
    view->setModel(&model);
    QSignalSpy selected(view, &RecordListView::itemSelected);
    QSignalSpy deselected(view, &RecordListView::itemDeselected);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(model.index(0, 0)).center());
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toModelIndex(), model.index(0, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(model.index(1, 0)).center());
    QCOMPARE(selected.count(), 2);
    QCOMPARE(selected.at(1).at(0).toModelIndex(), model.index(1, 0));
    // Moving the selection from one row to another emits only itemSelected; itemDeselected is
    // expected only when nothing stays selected.
    QCOMPARE(deselected.count(), 0);
    view->clearSelection();
    QCOMPARE(deselected.count(), 1);
    QCOMPARE(selected.count(), 2);
}

// Paints through a delegate of its own, without the view's painting. The view's font is passed so
// that widths measured from that font match the image.
QImage RecordListViewTest::paintRow(const QModelIndex &index, QStyle::State state, int width) const
{
    RecordListItemDelegate delegate;
    return paintDelegateRow(delegate, index, state, width, view->font(), Qt::black);
}

void RecordListViewTest::rowPainting_data()
{
    QTest::addColumn<bool>("conference");
    // The state travels as an int and is turned back into QStyle::State in rowPainting().
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("whiteIcon");
    QTest::addColumn<bool>("whiteTitle");
    const int enabled = QStyle::State_Enabled;
    QTest::newRow("conference, selected") << true << (enabled | QStyle::State_Selected) << blue << true << true;
    QTest::newRow("conference, hovered") << true << (enabled | QStyle::State_MouseOver) << QColor(243, 243, 243)
                                         << false << false;
    QTest::newRow("call, plain") << false << enabled << white << false << false;
    QTest::newRow("call, selected") << false << (enabled | QStyle::State_Selected) << blue << true << true;
    // Selected but without State_Enabled: the disabled background wins over the selection blue,
    // while the title stays white. The icon column has no effect here, since the icon checks need
    // an enabled row.
    QTest::newRow("disabled") << true << int(QStyle::State_Selected) << QColor(208, 208, 208) << false << true;
}

void RecordListViewTest::rowPainting()
{
    QFETCH(bool, conference);
    QFETCH(int, state);
    QFETCH(QColor, background);
    QFETCH(bool, whiteIcon);
    QFETCH(bool, whiteTitle);
    QStandardItemModel model;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(firstStart);
    model.appendRow(record(QStringLiteral("Совещание"), conference, start, start.addSecs(600)));
    const QImage image = paintRow(model.index(0, 0), QStyle::State(state));
    QCOMPARE(pixel(image, 2, 2), background);
    // The bottom line of the row keeps one colour in every state, selected and disabled included.
    QCOMPARE(pixel(image, 2, 39), QColor(232, 232, 232));
    // Icon box x 8..31; the coloured icons carry grey (conference) or blue (call) pixels.
    const QRect icon(8, 0, 24, 39);
    const QColor iconColour = conference ? grey : QColor(0x29, 0x8F, 0xCC);
    if (state & QStyle::State_Enabled) {
        // A selected call has an icon colour equal to its blue background (41, 143, 204), so
        // counting those pixels would say nothing about the icon.
        if (iconColour != background)
            QCOMPARE(countColour(image, icon, iconColour) > 0, !whiteIcon);
        // On a white row the background itself supplies white pixels, so they are expected there
        // even with a coloured icon.
        QCOMPARE(countColour(image, icon, white) > 0, whiteIcon || background == white);
    }
    QCOMPARE(firstColumnNotOf(image, QRect(0, 2, 40, 36), background) >= 8, true);
    // Title from x 40, black or white; the dates at the right in grey or light blue.
    const int titleLeft = firstColumnNotOf(image, QRect(32, 3, 100, 33), background);
    // The few pixels of tolerance allow for the blank space a font leaves before the first letter.
    QVERIFY2(titleLeft >= 40 && titleLeft <= 43, qPrintable(QString::number(titleLeft)));
    QCOMPARE(countDark(image, QRect(40, 3, 150, 33)) == 0, whiteTitle);
    const int datesRight = lastColumnNotOf(image, QRect(300, 3, 200, 33), background);
    QVERIFY2(datesRight <= 500 - 9 && datesRight >= 500 - 14, qPrintable(QString::number(datesRight)));
    // Smoothed glyph edges mix text and background, so the strongest red stands for the text
    // colour. The background has red 41 and white text would reach 255; the range accepts only the
    // light blue between them.
    if ((state & QStyle::State_Enabled) && (state & QStyle::State_Selected)) {
        int maxRed = 0;
        for (int x = 400; x < 492; ++x)
            for (int y = 3; y < 36; ++y)
                maxRed = qMax(maxRed, QColor(image.pixel(x, y)).red());
        QVERIFY(maxRed >= 150 && maxRed <= 185); // (171, 204, 230)
    }
}

void RecordListViewTest::dateColumnsInRussian()
{
    QStandardItemModel model;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(firstStart);
    const QDateTime end = start.addDays(1);
    model.appendRow(record(QStringLiteral("x"), true, start, end));
    const QImage image = paintRow(model.index(0, 0), QStyle::State_Enabled);
    // The end column: date over time, both centred, its right edge at 8 px from the row's.
    QFont font = view->font();
    // The widths below are only comparable if this is the size the delegate uses for dates.
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    // Russian whatever the machine's locale (C here): the date as 15.11.2023.
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    const QString date = locale.toString(end.toLocalTime().date(), QLocale::ShortFormat);
    const QString time = locale.toString(end.toLocalTime().time(), QLocale::ShortFormat);
    const int w = qMax(metrics.boundingRect(date).width(), metrics.boundingRect(time).width());
    // The last pixel of the row is 499 and the column ends 8 px before it, at 491. With w = 60 it
    // covers 432 to 491.
    const int columnLeft = 500 - 1 - 8 - w + 1;
    // Dates are searched in y 3 to 18 and times in y 20 to 35, with 5 px to spare on both sides so
    // that misplaced text shows up.
    const int dateLeft = firstColumnNotOf(image, QRect(columnLeft - 5, 3, w + 10, 16), white);
    const int timeLeft = firstColumnNotOf(image, QRect(columnLeft - 5, 20, w + 10, 16), white);
    QVERIFY(dateLeft >= columnLeft - 2);
    QVERIFY(timeLeft >= columnLeft - 2);
    // The wider of the two starts the column: the texts drawn are these.
    QVERIFY2(qAbs(dateLeft - columnLeft) <= 2 || qAbs(timeLeft - columnLeft) <= 2,
             qPrintable(QStringLiteral("%1 %2 %3 %4").arg(date).arg(columnLeft).arg(dateLeft).arg(timeLeft)));
    // The narrower of the two stands in the middle of the wider.
    const int dateRight = lastColumnNotOf(image, QRect(columnLeft - 5, 3, w + 10, 16), white);
    const int timeRight = lastColumnNotOf(image, QRect(columnLeft - 5, 20, w + 10, 16), white);
    // Left plus right is twice the centre, so a difference of 3 lets the centres lie 1.5 px apart.
    // A date at 432 to 491 and a time at 446 to 477 both give 923.
    QVERIFY(qAbs((dateLeft + dateRight) - (timeLeft + timeRight)) <= 3);
}

void RecordListViewTest::longTitleIsElidedBeforeTheDates()
{
    QStandardItemModel model;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(firstStart);
    model.appendRow(record(QString(100, QLatin1Char('W')), true, start, start.addSecs(60)));
    // The reference row differs only in its title, which is too short to come near the dates.
    model.appendRow(record(QStringLiteral("W"), true, start, start.addSecs(60)));
    const QImage longTitle = paintRow(model.index(0, 0), QStyle::State_Enabled);
    const QImage shortTitle = paintRow(model.index(1, 0), QStyle::State_Enabled);
    // The date columns stand where they stand for a short title.
    const QRect dates(250, 3, 250, 33);
    int datesLeft = 500;
    // Scanning from right to left leaves datesLeft at the leftmost column that is not entirely
    // white; a blank column counts 33 white pixels.
    for (int x = dates.right(); x >= dates.left(); --x)
        if (countColour(shortTitle, QRect(x, 3, 1, 33), white) < 33)
            datesLeft = x;
    QCOMPARE(longTitle.copy(datesLeft, 3, 500 - datesLeft, 33), shortTitle.copy(datesLeft, 3, 500 - datesLeft, 33));
    // The shortened title must also leave a gap of at least 4 px before the dates.
    QVERIFY(countDark(longTitle, QRect(datesLeft - 4, 3, 4, 33)) == 0);
}

void RecordListViewTest::invalidTimesDrawNothing()
{
    QStandardItemModel model;
    model.appendRow(record(QStringLiteral("x"), false, QDateTime(), QDateTime()));
    const QImage image = paintRow(model.index(0, 0), QStyle::State_Enabled);
    // Only the dash is left at the right.
    const int right = lastColumnNotOf(image, QRect(200, 3, 300, 33), white);
    // The limit is 483, whereas valid times reach 486 to 491 in rowPainting(), so text drawn for a
    // null time would cross it.
    QVERIFY(right <= 500 - 1 - 8 - 8);
}

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(RecordListViewTest)
#include "tst_record_list_view.moc"
