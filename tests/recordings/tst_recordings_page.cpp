// The recordings page against a private MariaDB: the interval a search asks for (read back
// from the server's query log), the busy state, errors, and the details of a selected record.

#include <memory>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QtTest>

#include "app/XMLConfig.h"
#include "mainwindow/RecordingsPage.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "models/RecordListModel.h"
#include "tests/fixtures/mariadb/ConsoleDatabaseLink.h"
#include "tests/fixtures/mariadb/MariaDBServer.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "views/DateEditWithApplyFilter.h"
#include "views/RecordListView.h"
#include "views/TimeEditWithApplyFilter.h"

namespace {

// An upper limit for waiting, not a delay: the waits return as soon as the signal arrives. It also
// bounds the database connection in connectDatabase.
const int kWaitMs = 20000;

// Local time, because the editors show local time; the expected query bounds are derived from
// these values in the same zone.
QDateTime local(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

} // namespace

// Operates a real RecordingsPage by its buttons, editors and list selection and checks both what
// it shows and what reaches the database. One server is kept for the whole run, while init
// reconnects and builds a new model, views, player and page for each test. A search goes from the
// page's button to the model, which reports its end with recordFilterDone; selecting a row then
// makes the model deliver recordingTime, and the details and the player follow. Tests therefore
// wait for these signals before they look at results, and cleanup dismantles the page before the
// objects it uses.
class RecordingsPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void searchBounds_data();
    void searchBounds();
    void searchSendsTheEditorsInterval();
    void enterInAnEditorSearches();
    void invertedIntervalIsToldNotSearched();
    void clearRestoresTheEditors();
    void callsWithoutTheirTableComeBackAtOnce();
    void stoppedServerShowsABoxAndEnablesTheButtons();
    void selectedConferenceShowsItsDetails();
    void deselectingClearsTheDetails();
    void outsideTextInTheDetailsCannotReverseThem();
    void editorsAreRussianWhateverTheMachine();

private:
    void connectDatabase(const MariaDBServer::Schema &schema);
    void setInterval(const QDateTime &from, const QDateTime &to);
    QStringList pageQueries();
    // Looks through all descendants of the page's widget for an object of this type and name.
    // Gives null if there is none, so a renamed widget shows up as a crash or a failed check in
    // the tests.
    template <class T>
    T *find(const QString &name) const
    {
        return page->widget()->findChild<T *>(name);
    }
    QPushButton *button(const QString &text) const;

    std::unique_ptr<MariaDBServer> server;
    // Deleted by cleanup. The two views below are handed to the page and are not deleted
    // separately.
    RecordListModel *model = nullptr;
    RecordListView *recordListView = nullptr;
    QListView *participantsView = nullptr;
    RecordingsPage *page = nullptr;
    // Over an unconnected link: the player's requests go nowhere.
    std::unique_ptr<OperationsFixture> fixture;
    ConsoleOperations *operations = nullptr;
};

void RecordingsPageTest::initTestCase()
{
    g_config.PrimaryConferenceId = QStringLiteral("3000");
    g_config.PrimaryConferenceDisplayName.clear();
    server = std::make_unique<MariaDBServer>(QStringLiteral("127.0.28.2"));
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    // pageQueries reads this log; without it the tests could not tell which interval was sent or
    // that no query was made.
    QVERIFY2(server->enableQueryLog(), qPrintable(server->errorString()));
}

void RecordingsPageTest::init()
{
    // One test stops the server, so the next one has to start it again, and the query log is
    // switched on anew after each start.
    if (!server->isRunning())
        QVERIFY2(server->start() && server->enableQueryLog(), qPrintable(server->errorString()));
    connectDatabase(MariaDBServer::Schema());
    model = new RecordListModel;
    // The global must point to the same model the page is given, and cleanup clears it before the
    // model is deleted.
    g_recordListModel = model;
    recordListView = new RecordListView;
    participantsView = new QListView;
    fixture = std::make_unique<OperationsFixture>();
    operations = new ConsoleOperations(fixture->links(), g_config, QString(), [] { return QString(); });
    page = new RecordingsPage(model, recordListView, participantsView, operations->player());
    page->widget()->resize(1200, 600);
    // The tests check isVisible on the busy label, which is true only while its parents are shown
    // as well.
    page->widget()->show();
}

void RecordingsPageTest::cleanup()
{
    // The widget is reached through the page, so it goes before the page does. The page was given
    // the player, so operations outlives it, and the fixture outlives operations.
    delete page->widget();
    delete page;
    page = nullptr;
    delete operations;
    operations = nullptr;
    fixture.reset();
    g_recordListModel = nullptr;
    delete model;
    model = nullptr;
}

void RecordingsPageTest::connectDatabase(const MariaDBServer::Schema &schema)
{
    QString error;
    QVERIFY2(ConsoleDatabaseLink::connect(*server, schema, kWaitMs, &error), qPrintable(error));
    // Drops what connecting itself has logged, so that a test sees only queries made after this
    // point.
    QVERIFY(server->clearQueryLog());
}

// Fills the four editors only; no search starts. Seconds do not matter here, since the search
// bounds are rounded to whole minutes.
void RecordingsPageTest::setInterval(const QDateTime &from, const QDateTime &to)
{
    find<DateEditWithApplyFilter>(QStringLiteral("fromDateEdit"))->setDate(from.date());
    find<TimeEditWithApplyFilter>(QStringLiteral("fromTimeEdit"))->setTime(from.time());
    find<DateEditWithApplyFilter>(QStringLiteral("toDateEdit"))->setDate(to.date());
    find<TimeEditWithApplyFilter>(QStringLiteral("toTimeEdit"))->setTime(to.time());
}

QStringList RecordingsPageTest::pageQueries()
{
    return ConsoleDatabaseLink::archivePageQueries(*server);
}

// Finds a button by its visible text, for buttons the tests do not address by object name. Returns
// null when no text matches exactly.
QPushButton *RecordingsPageTest::button(const QString &text) const
{
    for (QPushButton *candidate : page->widget()->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

void RecordingsPageTest::searchBounds_data()
{
    QTest::addColumn<QDate>("fromDate");
    QTest::addColumn<QTime>("fromTime");
    QTest::addColumn<QDate>("toDate");
    QTest::addColumn<QTime>("toTime");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    // Seconds in the editors are ignored: 10:15:42 becomes 10:15:00 as the start and 10:15:07
    // becomes 10:15:59 as the end, so the same minute on both sides covers that whole minute.
    QTest::newRow("one minute") << QDate(2025, 2, 3) << QTime(10, 15, 42) << QDate(2025, 2, 3) << QTime(10, 15, 7)
                                << local(2025, 2, 3, 10, 15, 0) << local(2025, 2, 3, 10, 15, 59);
    // Only the start is limited: its date is raised to the first day of 1970 while 10:15 is kept.
    // The end stays in 1900.
    QTest::newRow("before 1970") << QDate(1900, 1, 1) << QTime(10, 15) << QDate(1900, 1, 1) << QTime(11, 0)
                                 << local(1970, 1, 1, 10, 15, 0) << local(1900, 1, 1, 11, 0, 59);
    // The bounds are neither swapped nor corrected. An inverted interval is refused later, when a
    // search is asked for.
    QTest::newRow("to before from") << QDate(2025, 2, 3) << QTime(9, 0) << QDate(2025, 2, 2) << QTime(8, 0)
                                    << local(2025, 2, 3, 9, 0, 0) << local(2025, 2, 2, 8, 0, 59);
}

void RecordingsPageTest::searchBounds()
{
    QFETCH(QDate, fromDate);
    QFETCH(QTime, fromTime);
    QFETCH(QDate, toDate);
    QFETCH(QTime, toTime);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QCOMPARE(RecordingsPage::searchFrom(fromDate, fromTime), from);
    QCOMPARE(RecordingsPage::searchTo(toDate, toTime), to);
    // QDateTime comparison already covers milliseconds; this states separately that the start
    // falls on a whole second.
    QCOMPARE(RecordingsPage::searchFrom(fromDate, fromTime).time().msec(), 0);
}

void RecordingsPageTest::searchSendsTheEditorsInterval()
{
    setInterval(local(2025, 2, 3, 8, 0, 0), local(2025, 2, 3, 9, 30, 0));
    find<QComboBox>(QStringLiteral("recordFilterCombo"))->setCurrentIndex(RecordListModel::ConferenceRecords);
    // Created before the press so that the signal cannot be missed. The wait below succeeds only
    // if the signal comes while it is waiting, so the search has to finish through the event loop.
    QSignalSpy done(model, &RecordListModel::recordFilterDone);
    QPushButton *search = button(QStringLiteral("Поиск"));
    // Press and release are separate: the search starts on the press, and the busy state can be
    // checked before the event loop delivers the result.
    QTest::mousePress(search, Qt::LeftButton);
    QVERIFY(!search->isEnabled());
    QVERIFY(!button(QStringLiteral("Очистить"))->isEnabled());
    QVERIFY(find<QLabel>(QStringLiteral("filterBusyLabel"))->isVisible());
    QVERIFY(done.wait(kWaitMs));
    // The button was disabled while held down. It must be enabled again after the search, even
    // though the release comes only now.
    QTest::mouseRelease(search, Qt::LeftButton);
    QVERIFY(search->isEnabled());
    QVERIFY(!find<QLabel>(QStringLiteral("filterBusyLabel"))->isVisible());

    const QStringList queries = pageQueries();
    QCOMPARE(queries.size(), 1);
    const qint64 from = local(2025, 2, 3, 8, 0, 0).toSecsSinceEpoch();
    // The end editor shows 09:30, and the query must reach to 09:30:59 to include records that
    // begin within that minute.
    const qint64 to = local(2025, 2, 3, 9, 30, 59).toSecsSinceEpoch();
    QVERIFY2(queries.first().startsWith(QStringLiteral("SELECT 1, id")), qPrintable(queries.first()));
    // The text after the number matters: with AND here and a space below, a longer number that
    // merely begins with the same digits does not match.
    QVERIFY2(queries.first().contains(QStringLiteral(">= %1 AND").arg(from)), qPrintable(queries.first()));
    QVERIFY2(queries.first().contains(QStringLiteral("<= %1 ").arg(to)), qPrintable(queries.first()));
}

void RecordingsPageTest::invertedIntervalIsToldNotSearched()
{
    setInterval(local(2025, 2, 3, 9, 30, 0), local(2025, 2, 3, 8, 0, 0));
    // Has to exist before the click, as it answers the message box that the click brings up.
    MessageBoxAnswerer answerer;
    QSignalSpy searches(page, &RecordingsPage::ApplyRecordFilter);
    QTest::mouseClick(button(QStringLiteral("Поиск")), Qt::LeftButton);
    QCOMPARE(answerer.texts(),
             QStringList{"Поиск не выполнен: начало интервала 03.02.2025 09:30 позже его конца 03.02.2025 08:00"});
    // The page refuses the interval itself: neither the signal is emitted nor a query logged, and
    // the page does not turn busy.
    QCOMPARE(searches.count(), 0);
    QVERIFY(pageQueries().isEmpty());
    QVERIFY(button(QStringLiteral("Поиск"))->isEnabled());
    QVERIFY(!find<QLabel>(QStringLiteral("filterBusyLabel"))->isVisible());

    // One minute on both sides is a search.
    setInterval(local(2025, 2, 3, 8, 0, 0), local(2025, 2, 3, 8, 0, 0));
    QSignalSpy done(model, &RecordListModel::recordFilterDone);
    // 08:00 to 08:00 becomes 08:00:00 to 08:00:59, which is not inverted, so it is searched and
    // the number of boxes stays at one.
    QTest::mouseClick(button(QStringLiteral("Поиск")), Qt::LeftButton);
    QCOMPARE(searches.count(), 1);
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(answerer.texts().size(), 1);
}

void RecordingsPageTest::enterInAnEditorSearches()
{
    QSignalSpy requested(page, &RecordingsPage::ApplyRecordFilter);
    QSignalSpy done(model, &RecordListModel::recordFilterDone);
    auto *toTime = find<TimeEditWithApplyFilter>(QStringLiteral("toTimeEdit"));
    toTime->setFocus();
    QTest::keyClick(toTime, Qt::Key_Return);
    // Exactly one request, already made when the key event returns.
    QCOMPARE(requested.size(), 1);
    // Lets the search finish before cleanup deletes the model.
    QVERIFY(done.wait(kWaitMs));
}

void RecordingsPageTest::clearRestoresTheEditors()
{
    setInterval(local(2020, 5, 6, 7, 8, 0), local(2021, 5, 6, 7, 8, 0));
    // Any index other than 0 would do; it makes the return to the first entry visible.
    find<QComboBox>(QStringLiteral("recordFilterCombo"))->setCurrentIndex(2);
    QSignalSpy requested(page, &RecordingsPage::ApplyRecordFilter);
    // Taken before the click, as the editors are expected to show the time of clearing. They may
    // show whole minutes, hence the tolerance of 60 seconds below.
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(button(QStringLiteral("Очистить")), Qt::LeftButton);
    // Clearing resets the editors without starting a search.
    QCOMPARE(requested.size(), 0);
    QCOMPARE(find<QComboBox>(QStringLiteral("recordFilterCombo"))->currentIndex(), 0);
    for (const char *name : {"fromDateEdit", "toDateEdit"})
        QCOMPARE(find<DateEditWithApplyFilter>(QLatin1String(name))->date(), QDate::currentDate());
    for (const char *name : {"fromTimeEdit", "toTimeEdit"}) {
        const QTime shown = find<TimeEditWithApplyFilter>(QLatin1String(name))->time();
        QVERIFY(qAbs(shown.secsTo(before.time())) <= 60);
    }
}

void RecordingsPageTest::callsWithoutTheirTableComeBackAtOnce()
{
    MariaDBServer::Schema schema;
    // Connects again with a schema that lacks the recordings table. init passes a default schema,
    // so the next test has the table back.
    schema.withRecordings = false;
    connectDatabase(schema);
    find<QComboBox>(QStringLiteral("recordFilterCombo"))->setCurrentIndex(RecordListModel::CallRecords);
    QTest::mouseClick(button(QStringLiteral("Поиск")), Qt::LeftButton);
    // Checked straight after the click without waiting for a signal: the page must not be left
    // busy by a search that cannot run.
    QVERIFY(button(QStringLiteral("Поиск"))->isEnabled());
    QVERIFY(button(QStringLiteral("Очистить"))->isEnabled());
    QVERIFY(!find<QLabel>(QStringLiteral("filterBusyLabel"))->isVisible());
    // Gives a query sent late the time to show up in the log before the log is checked to be
    // empty.
    QTest::qWait(300);
    QVERIFY(pageQueries().isEmpty());
}

void RecordingsPageTest::stoppedServerShowsABoxAndEnablesTheButtons()
{
    // The connection was made in init, so the server disappears from under an open one.
    server->stop();
    MessageBoxAnswerer answerer;
    QSignalSpy done(model, &RecordListModel::recordFilterDone);
    QTest::mouseClick(button(QStringLiteral("Поиск")), Qt::LeftButton);
    // The model reports the end of a failed search too; the page depends on this to enable its
    // buttons again.
    QVERIFY(done.wait(kWaitMs));
    // The box may come after the signal, so it is polled for rather than expected at once.
    QTRY_VERIFY(!answerer.texts().isEmpty());
    QVERIFY(button(QStringLiteral("Поиск"))->isEnabled());
    QVERIFY(button(QStringLiteral("Очистить"))->isEnabled());
    QVERIFY(!find<QLabel>(QStringLiteral("filterBusyLabel"))->isVisible());
}

void RecordingsPageTest::selectedConferenceShowsItsDetails()
{
    QVERIFY(server->insertSampleRecords());
    // Wide enough on both sides for the sample conference, which runs from 1700000000 to
    // 1700000600, ten minutes.
    setInterval(QDateTime::fromSecsSinceEpoch(1699990000), QDateTime::fromSecsSinceEpoch(1700100000));
    QSignalSpy done(model, &RecordListModel::recordFilterDone);
    QTest::mouseClick(button(QStringLiteral("Поиск")), Qt::LeftButton);
    QVERIFY(done.wait(kWaitMs));
    QVERIFY(model->rowCount() >= 2);

    QSignalSpy timeKnown(model, &RecordListModel::recordingTime);
    // Selecting the row starts the loading of its details; recordingTime follows through the event
    // loop, so its spy is set up first.
    recordListView->setCurrentIndex(model->index(0, 0));
    QVERIFY(timeKnown.wait(kWaitMs));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(1700000600);
    // Russian, whatever the machine's locale (here C): the console's texts are Russian.
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    QStringList heads;
    for (QLabel *head : page->widget()->findChildren<QLabel *>(QStringLiteral("head")))
        heads << head->text();
    QVERIFY2(heads.contains(model->index(0, 0).data().toString()), qPrintable(heads.join(QLatin1Char('|'))));
    QStringList infos;
    for (QLabel *info : page->widget()->findChildren<QLabel *>(QStringLiteral("info")))
        infos << info->text();
    // Exactly two labels, date first and then the times. In UTC the second one reads 22:13 -
    // 22:23; the expected text is built in local time, so the test does not depend on the zone.
    QCOMPARE(infos,
             (QStringList{locale.toString(start, QStringLiteral("d MMMM yyyy")),
                          start.toString(QStringLiteral("hh:mm")) + QStringLiteral(" - ")
                              + end.toString(QStringLiteral("hh:mm"))}));
    // The month is written out in Russian words.
    QVERIFY2(infos.first().contains(locale.monthName(start.date().month(), QLocale::LongFormat))
                 || infos.first().contains(locale.standaloneMonthName(start.date().month(), QLocale::LongFormat)),
             qPrintable(infos.first()));
    // Guards against the machine's C locale leaking in, which would show the English month name.
    QVERIFY2(!infos.first().contains(QLocale::c().monthName(start.date().month(), QLocale::LongFormat)),
             qPrintable(infos.first()));
    // The participants may arrive after recordingTime, so their number is polled for.
    QTRY_COMPARE(participantsView->model()->rowCount(), 2);
    QStringList numbers;
    for (int row = 0; row < participantsView->model()->rowCount(); ++row)
        numbers << participantsView->model()->index(row, 0).data().toString();
    // The order of the participants is not part of what is tested.
    numbers.sort();
    QCOMPARE(numbers, (QStringList{QStringLiteral("2001"), QStringLiteral("2002")}));
    // Selecting the record has also handed its file and times to the player, which is what enables
    // the button.
    QVERIFY(find<QPushButton>(QStringLiteral("playButton"))->isEnabled());
}

// A right-to-left override in the callee of a call recording (database text) reverses nothing
// beyond itself: the title and the participants show the text without it.
void RecordingsPageTest::outsideTextInTheDetailsCannotReverseThem()
{
    // U+202E, an invisible character that makes the text after it display from right to left.
    const QString override = QString(QChar(0x202E));
    MariaDBServer::RecordingRow call;
    call.caller = QStringLiteral("2001");
    call.callee = override + QStringLiteral("2002 Пост");
    call.startTime = 1700050000;
    call.endTime = 1700050300;
    call.filename = QStringLiteral("/recordings/call.wav");
    QVERIFY(server->insertRecording(call) > 0);
    // Spans 2000 seconds around the five-minute call, which has to be the only row found.
    setInterval(QDateTime::fromSecsSinceEpoch(1700049000), QDateTime::fromSecsSinceEpoch(1700051000));
    QSignalSpy done(model, &RecordListModel::recordFilterDone);
    QTest::mouseClick(button(QStringLiteral("Поиск")), Qt::LeftButton);
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(model->rowCount(), 1);
    // The model keeps the text as stored. The character is taken out only where the page displays
    // it, so both halves of the test are needed.
    QVERIFY(model->index(0, 0).data().toString().contains(override));

    recordListView->setCurrentIndex(model->index(0, 0));
    QStringList heads;
    for (QLabel *head : page->widget()->findChildren<QLabel *>(QStringLiteral("head")))
        heads << head->text();
    QVERIFY2(heads.contains(QStringLiteral("2001 - 2002 Пост")), qPrintable(heads.join(QLatin1Char('|'))));
    // The participants' names and numbers come from the database as well.
    auto *delegate = qobject_cast<QStyledItemDelegate *>(participantsView->itemDelegate());
    // A plain QListView also has a QStyledItemDelegate, so this alone proves little; the next
    // check does, since the standard delegate would leave the character in.
    QVERIFY(delegate);
    QCOMPARE(delegate->displayText(QVariant(override + QStringLiteral("2003")), QLocale()), QStringLiteral("2003"));
}

void RecordingsPageTest::deselectingClearsTheDetails()
{
    QVERIFY(server->insertSampleRecords());
    setInterval(QDateTime::fromSecsSinceEpoch(1699990000), QDateTime::fromSecsSinceEpoch(1700100000));
    QSignalSpy done(model, &RecordListModel::recordFilterDone);
    QTest::mouseClick(button(QStringLiteral("Поиск")), Qt::LeftButton);
    QVERIFY(done.wait(kWaitMs));
    QSignalSpy timeKnown(model, &RecordListModel::recordingTime);
    recordListView->setCurrentIndex(model->index(0, 0));
    QVERIFY(timeKnown.wait(kWaitMs));
    // The list must have something in it first, otherwise the check for an empty list after
    // deselecting would prove nothing.
    QTRY_VERIFY(participantsView->model()->rowCount() > 0);

    // The details are expected to be gone as soon as this returns, so the checks below do not
    // wait.
    recordListView->clearSelection();
    QCOMPARE(participantsView->model()->rowCount(), 0);
    QCOMPARE(find<QLabel>(QStringLiteral("playPosLabel"))->text(), QString());
    // Both ends of the slider fall back to zero time instead of keeping the times of the last
    // recording.
    for (QLabel *edge : page->widget()->findChildren<QLabel *>(QStringLiteral("StartEndLabel")))
        QCOMPARE(edge->text(), QStringLiteral("00:00"));
    // With no record selected there is no file to play.
    QVERIFY(!find<QPushButton>(QStringLiteral("playButton"))->isEnabled());
    for (QLabel *info : page->widget()->findChildren<QLabel *>(QStringLiteral("info")))
        QCOMPARE(info->text(), QString());
}

// The machine's locale here is C (English names, its own time format).
void RecordingsPageTest::editorsAreRussianWhateverTheMachine()
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    for (const char *name : {"fromDateEdit", "toDateEdit", "fromTimeEdit", "toTimeEdit"}) {
        // Date and time editors both derive from QDateTimeEdit, so one lookup type serves all four
        // names.
        auto *editor = find<QDateTimeEdit>(QString::fromLatin1(name));
        QVERIFY2(editor, name);
        QCOMPARE(editor->locale(), russian);
    }
    for (const char *name : {"fromTimeEdit", "toTimeEdit"}) {
        auto *editor = find<QDateTimeEdit>(QString::fromLatin1(name));
        QCOMPARE(editor->displayFormat(), russian.timeFormat(QLocale::ShortFormat));
        // Checks the text really shown, not just the format: hours from 00 to 23 with two digits
        // and no AM or PM.
        QCOMPARE(editor->text(), editor->time().toString(QStringLiteral("HH:mm")));
    }
    QCOMPARE(find<QDateTimeEdit>(QStringLiteral("fromDateEdit"))->displayFormat(), QStringLiteral("dd.MM.yyyy"));
    QCOMPARE(recordListView->locale(), russian);
}

QTEST_MAIN(RecordingsPageTest)
#include "tst_recordings_page.moc"
