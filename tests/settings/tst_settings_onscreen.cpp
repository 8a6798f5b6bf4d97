// The settings page on a private X server, clicked with xdotool as a person clicks: a click on
// the watch-list picker's field "Выбрать из списка..." opens its list, a tick in the list is
// taken over into the watch-list line when the list closes. The picker's names come from a
// directory on the Event Socket simulator (127.0.27.8).

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include "app/Globals.h"
#include "app/StyleSheet.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "models/UserListModel.h"
#include "tests/fixtures/console/OnScreen.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/settingspage/OperatedSettingsPage.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "views/MultiListWidget.h"

namespace {

// The same name has to go to each of the three OnScreen calls in main(), as it is how they know
// the private display.
const char kDisplayVariable[] = "TZ83_SETTINGS_TEST_DISPLAY";
const char kAddress[] = "127.0.27.8";
const char kEslPassword[] = "ClueCon";

} // namespace

// Uses real pointer input where the other tests send events: OnScreen moves and clicks the pointer
// on the display named in the constructor, and the window system delivers the result. Effects
// therefore arrive later, and the checks after a click wait with QTRY macros.
class SettingsOnScreenTest : public QObject
{
    Q_OBJECT

public:
    explicit SettingsOnScreenTest(const QString &display)
        : display(display)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void clickOnThePickersFieldOpensItsList();

private:
    QString display;
    XMLConfig config;
    EslSimulator simulator;
    std::unique_ptr<TestConsole> console;
};

void SettingsOnScreenTest::initTestCase()
{
    QVERIFY(simulator.listen(QHostAddress(QString::fromLatin1(kAddress))));
    simulator.setPassword(QString::fromLatin1(kEslPassword));
    const SampleDirectory directory{QString::fromLatin1(kAddress)};
    directory.install(simulator);
    console = std::make_unique<TestConsole>(QStringLiteral("1000@") + QString::fromLatin1(kAddress));
    // The spy must exist before the console connects, or a quick directory load could be missed
    // and the wait would time out.
    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    QVERIFY(console->connectTo(simulator, QString::fromLatin1(kEslPassword)));
    QVERIFY(reloaded.wait(5000));
}

void SettingsOnScreenTest::cleanupTestCase()
{
    console.reset();
}

void SettingsOnScreenTest::clickOnThePickersFieldOpensItsList()
{
    config.WarningForUser = QStringList{"1004"};
    OperatedSettingsPage settings(config, g_sipUA, g_userListModel, QString::fromLatin1(kAddress));
    QWidget *page = settings.pages().page();
    page->setGeometry(0, 0, 1000, 700);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    settings.pages().showSubPage(SettingsPages::MiscPage);
    auto *picker = settings.find<MultiListWidget>(QStringLiteral("watchListPicker"));
    auto *watchList = settings.lineEdit(QStringLiteral("watchList"));
    QTRY_VERIFY(picker->isVisible());
    QLineEdit *field = picker->lineEdit();
    QCOMPARE(field->text(), QStringLiteral("Выбрать из списка..."));

    QSignalSpy opening(picker, &MultiListWidget::popupOpening);
    // A point inside the text field itself, a third of the way in, and not on the combo box's
    // arrow, which would open the list anyway.
    QVERIFY(OnScreen::pointAt(display, field, QPoint(field->width() / 3, field->height() / 2)));
    // Waits until Qt has seen the pointer arrive; otherwise the click could come before the move
    // was handled.
    QTRY_VERIFY(field->underMouse());
    QVERIFY(OnScreen::click(display));
    QAbstractItemView *list = picker->view();
    QTRY_VERIFY2(list->isVisible(), "a click on the field opens the list");
    QCOMPARE(opening.count(), 1);
    // Gives the release of the same click time to take effect, as that is what could close the
    // list again.
    QTest::qWait(300);
    QVERIFY2(list->isVisible(), "the list stays open after the click");

    // A tick on 1001, then a click outside: the line takes the ticked names.
    const QModelIndex first =
        picker->model()
            ->match(picker->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("1001"), 1, Qt::MatchExactly)
            .value(0);
    QVERIFY(first.isValid());
    // visualRect() is in viewport coordinates, so the point below is given relative to the
    // viewport and not to the list.
    const QRect entry = list->visualRect(first);
    QVERIFY(OnScreen::pointAt(display, list->viewport(), QPoint(entry.left() + 10, entry.center().y())));
    QVERIFY(OnScreen::click(display));
    // 1004 was ticked from the stored watch list when the picker opened; the click adds 1001.
    QTRY_COMPARE(picker->checkedItems(), (QStringList{"1001", "1004"}));
    QVERIFY(OnScreen::pointAt(display, page, QPoint(page->width() - 20, page->height() - 20)));
    QVERIFY(OnScreen::click(display));
    QTRY_VERIFY(!list->isVisible());
    QTRY_COMPARE(watchList->text(), QStringLiteral("1001 1004"));
}

int main(int argc, char **argv)
{
    // Outside the private display this process creates no QApplication: it hands its arguments
    // over and returns the result as its own exit code.
    if (!OnScreen::onDisplay(kDisplayVariable))
        return OnScreen::runOnVirtualDisplay(argc, argv, kDisplayVariable);
    QApplication app(argc, argv);
    app.setStyleSheet(QString::fromUtf8(styleSheetText()));
    SettingsOnScreenTest test(OnScreen::display(kDisplayVariable));
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_onscreen.moc"
