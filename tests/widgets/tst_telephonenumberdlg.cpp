// The dial pad as the main window keeps it: a child panel of a host window, its editor and
// validator, the pad and backspace acting on press at the cursor, the history list beside the
// dialog and the configuration file that accepting a number writes.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include "WidgetPixels.h"
#include "app/StyleSheet.h"
#include "app/XMLConfig.h"
#include "views/TelephoneNumberDlg.h"

using namespace WidgetPixels;

namespace {

// Builds distinct entries by appending a running index to the prefix: numbers(3, "9") gives "90",
// "91", "92", and a count of 100 ends with "999".
QStringList numbers(int count, const QString &prefix)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << prefix + QString::number(i);
    return list;
}

// Reads the file into a separate XMLConfig, so the result shows what was really written and not
// what g_config holds in memory. A failed load gives a marker entry instead of an empty list,
// which keeps it apart from a saved empty history.
QStringList savedHistory(const QString &fileName)
{
    XMLConfig config;
    config.fileName = fileName;
    if (!config.load())
        return {QStringLiteral("<not loaded>")};
    return config.PstnDialHistory;
}

} // namespace

// init() and cleanup() run around every test function and every data row. The dialog is not made
// in init(), because the tests need different histories; each test calls createDialog() itself
// before it uses the accessors.
class TelephoneNumberDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typingTakesOnlyDialCharacters_data();
    void typingTakesOnlyDialCharacters();
    void padInsertsAtTheCursor_data();
    void padInsertsAtTheCursor();
    void backspace_data();
    void backspace();
    void buttonsTakeNoFocusAndActOnPress();
    void dialButtonAndReturn();
    void historyIsFilteredBesideTheDialog();
    void clickingAnEntryDialsIt();
    void accepting_data();
    void accepting();
    void refusedEntryNeverReachesTheNumber();
    void textThatIsNoNumberIsRefused_data();
    void textThatIsNoNumberIsRefused();
    void closeAndEscapeReject();
    void historyListIsFreedWithTheDialog_data();
    void historyListIsFreedWithTheDialog();
    void lookUnderTheStyleSheet();

private:
    void createDialog(const QStringList &history);
    // Looked up by object name on each call, since the dialog is new in each run. The accessors
    // dereference dialog or host, so they need createDialog() first.
    QLineEdit *editor() const { return dialog->findChild<QLineEdit *>("numberEditor"); }
    QPushButton *button(const char *name) const { return dialog->findChild<QPushButton *>(name); }
    // Searched below the host and not below the dialog: the list becomes a child of the host when
    // it is shown. Before that this may return null.
    QListWidget *historyList() const { return host->findChild<QListWidget *>("dialedNumbersList"); }
    QStringList shownEntries() const;

    // One directory for the whole run, deleted together with the test object. The file in it is
    // reused, which is why init() removes it.
    QTemporaryDir folder;
    QString configFile;
    // Owns the dialog through the parent relation, so resetting it deletes the dialog too.
    std::unique_ptr<QWidget> host;
    // A plain pointer that does not own. It has to be cleared whenever the host or the dialog
    // itself is deleted.
    TelephoneNumberDlg *dialog = nullptr;
};

void TelephoneNumberDlgTest::init()
{
    configFile = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    // With the old file gone, a file found at the end of a test was written by that test; several
    // checks rest on QFile::exists().
    QFile::remove(configFile);
    // The configuration is a global object, so its file name is redirected here before any dialog
    // can save through it.
    g_config.fileName = configFile;
}

void TelephoneNumberDlgTest::cleanup()
{
    // Deletes the dialog as a child of the host. This also holds when a test has deleted the
    // dialog before, because a destroyed child leaves its parent's list.
    host.reset();
    dialog = nullptr;
}

// As the main window does: created without a parent, then made a child panel of the window.
void TelephoneNumberDlgTest::createDialog(const QStringList &history)
{
    // Set before the dialog is constructed, so the dialog finds this history whenever it reads it.
    g_config.PstnDialHistory = history;
    host = std::make_unique<QWidget>();
    host->resize(800, 600);
    dialog = new TelephoneNumberDlg(nullptr);
    // Clearing the window type bits makes the dialog an embedded child instead of a window of its
    // own. setParent() also hides the widget, hence the show() further down.
    dialog->setParent(host.get(), dialog->windowFlags() & ~Qt::WindowType_Mask);
    // Leaves room in the 800 by 600 host for the list of width 150 on the left of the dialog.
    dialog->move(400, 100);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    dialog->clearNumber();
    dialog->show();
    // A widget gets the keyboard focus just in an active window, and the focus checks depend on
    // it.
    QApplication::setActiveWindow(host.get());
}

// Gives what a user would see: nothing while the list is missing or hidden, otherwise the rows the
// filter left, in the order of the list.
QStringList TelephoneNumberDlgTest::shownEntries() const
{
    QStringList shown;
    QListWidget *list = historyList();
    if (!list || !list->isVisible())
        return shown;
    // Filtering hides rows and does not remove them, so count() includes entries that do not match
    // and they have to be skipped here.
    for (int row = 0; row < list->count(); ++row)
        if (!list->item(row)->isHidden())
            shown << list->item(row)->text();
    return shown;
}

void TelephoneNumberDlgTest::typingTakesOnlyDialCharacters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("number"); // what a call gets
    QTest::addColumn<bool>("told");      // a refused character is said at the editor

    // All twelve characters may be typed, yet number() is empty: accepting a character while
    // editing and accepting the whole text as a number are two separate checks.
    QTest::newRow("digits, star, hash") << "0123456789*#"
                                        << "0123456789*#"
                                        << "" << false;
    QTest::newRow("service code") << "*21#"
                                  << "*21#"
                                  << "*21#" << false;
    QTest::newRow("letters refused") << "12ab3"
                                     << "123"
                                     << "123" << true;
    // Refused characters are dropped one by one and the rest goes on: of "+7 495-1" the plus, the
    // blank and the dash disappear, which leaves 74951.
    QTest::newRow("plus, blank, dash refused") << "+7 495-1"
                                               << "74951"
                                               << "74951" << true;
    QTest::newRow("Cyrillic refused") << "8Ж9"
                                      << "89"
                                      << "89" << true;
}

void TelephoneNumberDlgTest::typingTakesOnlyDialCharacters()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, number);
    QFETCH(bool, told);
    createDialog({});
    // A tool tip left by an earlier row would otherwise be taken for the message of this one.
    QToolTip::hideText();
    for (const QChar c : typed) {
        // keyClick() with a char covers ASCII. For other characters a press event is built by
        // hand, because a line edit inserts the text an event carries, whatever its key code.
        if (c.unicode() < 128) {
            QTest::keyClick(editor(), c.toLatin1());
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(editor(), &press);
        }
    }
    QCOMPARE(editor()->text(), text);
    QCOMPARE(dialog->number(), number);
    // Both visibility and text are compared, so an unrelated tool tip does not count as the
    // refusal message.
    QCOMPARE(QToolTip::isVisible() && QToolTip::text() == TelephoneNumberDlg::refusedCharacterText(), told);
    QToolTip::hideText();
}

void TelephoneNumberDlgTest::padInsertsAtTheCursor_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursorAfter");

    // Inserting moves the cursor behind the new character: in "125" with the cursor at 1, the 3
    // gives "1325" and cursor 2.
    QTest::newRow("3 after the 1 of 125") << "125" << 1 << "key3"
                                          << "1325" << 2;
    QTest::newRow("at the start") << "125" << 0 << "keyStar"
                                  << "*125" << 1;
    QTest::newRow("at the end") << "125" << 3 << "keyHash"
                                << "125#" << 4;
    QTest::newRow("into the empty editor") << "" << 0 << "key0"
                                           << "0" << 1;
    QTest::newRow("9") << "1" << 1 << "key9"
                       << "19" << 2;
}

void TelephoneNumberDlgTest::padInsertsAtTheCursor()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, key);
    QFETCH(QString, after);
    QFETCH(int, cursorAfter);
    createDialog({});
    // The order matters: setText() puts the cursor at the end, so the wanted position has to be
    // set after it.
    editor()->setText(before);
    editor()->setCursorPosition(cursor);
    // Press and release are sent separately to show that the character is inserted by the press
    // and that the release adds no second one.
    QTest::mousePress(button(qPrintable(key)), Qt::LeftButton);
    QCOMPARE(editor()->text(), after);
    QCOMPARE(editor()->cursorPosition(), cursorAfter);
    QTest::mouseRelease(button(qPrintable(key)), Qt::LeftButton);
    QCOMPARE(editor()->text(), after);
}

void TelephoneNumberDlgTest::backspace_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursorAfter");

    // The character before the cursor goes: in "1325" at position 2 that is the 3, leaving "125"
    // and cursor 1. At position 0 and in the empty editor nothing changes.
    QTest::newRow("the 3 of 1325") << "1325" << 2 << "125" << 1;
    QTest::newRow("cursor at the start") << "1325" << 0 << "1325" << 0;
    QTest::newRow("the last character") << "1325" << 4 << "132" << 3;
    QTest::newRow("empty") << "" << 0 << "" << 0;
}

void TelephoneNumberDlgTest::backspace()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, after);
    QFETCH(int, cursorAfter);
    createDialog({});
    editor()->setText(before);
    editor()->setCursorPosition(cursor);
    QTest::mousePress(button("backspaceButton"), Qt::LeftButton);
    QCOMPARE(editor()->text(), after);
    QCOMPARE(editor()->cursorPosition(), cursorAfter);
    QTest::mouseRelease(button("backspaceButton"), Qt::LeftButton);
}

void TelephoneNumberDlgTest::buttonsTakeNoFocusAndActOnPress()
{
    createDialog({});
    const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 15); // close, backspace, twelve keys, dial
    const QStringList keys{"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    // A button that accepted the focus would take it from the editor on each click.
    for (QPushButton *b : buttons)
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
    // Activation of the window and the focus arrive through the event loop, so the check is
    // repeated until it holds or times out.
    QTRY_VERIFY(editor()->hasFocus());
    for (const QString &key : keys) {
        // The button is chosen by its visible caption and not by its object name, which ties what
        // the key shows to what it inserts.
        QPushButton *b = nullptr;
        for (QPushButton *candidate : buttons)
            if (candidate->text() == key)
                b = candidate;
        QVERIFY2(b, qPrintable(key));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // One character per full click, in the order of the keys: "123456789*0#", twelve in all, so
    // the cursor ends at 12.
    QCOMPARE(editor()->text(), keys.join(QString()));
    QVERIFY2(editor()->hasFocus(), "the editor keeps the focus while the pad is used");
    QCOMPARE(editor()->cursorPosition(), 12);
}

void TelephoneNumberDlgTest::dialButtonAndReturn()
{
    createDialog({});
    QSignalSpy accepted(dialog, &QDialog::accepted);
    QPushButton *dial = button("blueButton");
    QCOMPARE(dial->text(), QStringLiteral("Вызвать"));
    QVERIFY(!dial->isEnabled());
    // With an empty editor Return must do nothing, just as the disabled dial button cannot be
    // used.
    QTest::keyClick(editor(), Qt::Key_Return);
    QCOMPARE(accepted.count(), 0);
    QVERIFY(dialog->isVisible());

    // The dial button follows the text on every change: one digit enables it, erasing that digit
    // disables it again.
    QTest::keyClicks(editor(), QStringLiteral("5"));
    QVERIFY(dial->isEnabled());
    QTest::keyClick(editor(), Qt::Key_Backspace);
    QVERIFY(!dial->isEnabled());

    QTest::keyClicks(editor(), QStringLiteral("2001"));
    QTest::keyClick(editor(), Qt::Key_Return);
    QCOMPARE(accepted.count(), 1);
    // Accepting hides the dialog but does not destroy it. The number can still be read afterwards,
    // and the second half of the test shows the same object again.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->number(), QStringLiteral("2001"));

    // The dial button acts on press.
    dialog->clearNumber();
    dialog->show();
    QTest::keyClicks(editor(), QStringLiteral("2002"));
    QTest::mousePress(dial, Qt::LeftButton);
    // The spy counts over the whole test, so this is the second acceptance, counted before the
    // button is released.
    QCOMPARE(accepted.count(), 2);
    QTest::mouseRelease(dial, Qt::LeftButton);
    // The latest number comes first, and the second save keeps what the first one wrote.
    QCOMPARE(savedHistory(configFile), (QStringList{"2002", "2001"}));
}

void TelephoneNumberDlgTest::historyIsFilteredBesideTheDialog()
{
    createDialog({"3125", "555", "12"});
    // Before the first match the list may not be a child of the host yet, so either absence or
    // invisibility is accepted.
    QVERIFY(!historyList() || !historyList()->isVisible());
    QTest::keyClicks(editor(), QStringLiteral("1"));
    // The typed text may stand anywhere in an entry: "1" finds 3125 as well as 12, and 555 drops
    // out.
    QCOMPARE(shownEntries(), (QStringList{"3125", "12"}));
    QListWidget *list = historyList();
    QCOMPARE(list->parentWidget(), host.get());
    QCOMPARE(list->size(), QSize(150, 200));
    // Dialog and list are both children of the host, so their positions share one coordinate
    // system. From (400, 100) the list goes to (250, 160): left by its own width and 60 down.
    const QPoint beside = dialog->pos() + QPoint(-150, 60);
    QCOMPARE(list->pos(), beside);
    // The row height is derived from the font of the list, its line height plus 4 pixels, and
    // passed on through the style sheet.
    QVERIFY2(list->styleSheet().contains(
                 QStringLiteral("QListWidget::item { height: %1px;}").arg(QFontMetrics(list->font()).height() + 4)),
             qPrintable(list->styleSheet()));

    // Typing on re-filters it where it stands, even after the dialog moved.
    dialog->move(500, 150);
    QTest::keyClicks(editor(), QStringLiteral("2"));
    QCOMPARE(shownEntries(), (QStringList{"3125", "12"}));
    QCOMPARE(list->pos(), beside);
    QTest::keyClicks(editor(), QStringLiteral("5"));
    // The text is now "125", which 3125 contains and 12 does not.
    QCOMPARE(shownEntries(), (QStringList{"3125"}));
    QTest::keyClicks(editor(), QStringLiteral("9"));
    QVERIFY2(!list->isVisible(), "a text that matches nothing hides the list");

    // Shown again: at the dialog's new place.
    QTest::keyClick(editor(), Qt::Key_Backspace);
    QCOMPARE(shownEntries(), (QStringList{"3125"}));
    // The position is worked out again when a hidden list appears: the dialog at (500, 150) puts
    // it at (350, 210).
    QCOMPARE(list->pos(), dialog->pos() + QPoint(-150, 60));
    editor()->clear();
    // An empty text would match every entry, but it hides the list instead of showing the whole
    // history.
    QVERIFY(!list->isVisible());
    QTest::keyClicks(editor(), QStringLiteral("55"));
    QCOMPARE(shownEntries(), (QStringList{"555"}));
    dialog->clearNumber();
    QVERIFY(!list->isVisible());
    QVERIFY(!button("blueButton")->isEnabled());
}

void TelephoneNumberDlgTest::clickingAnEntryDialsIt()
{
    createDialog({"3125", "555", "7001"});
    QSignalSpy accepted(dialog, &QDialog::accepted);
    QTest::keyClicks(editor(), QStringLiteral("5"));
    QListWidget *list = historyList();
    QCOMPARE(shownEntries(), (QStringList{"3125", "555"}));
    // item() counts hidden rows too. Index 1 is "555" here because the one filtered entry, 7001,
    // comes after it.
    QListWidgetItem *entry = list->item(1);
    // The rows are painted on the viewport and visualItemRect() is in its coordinates, so the
    // click is sent there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(entry).center());
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(dialog->number(), QStringLiteral("555"));
    QVERIFY(!dialog->isVisible());
    QVERIFY(!list->isVisible());
    // The dialled entry moves to the front and the others keep their order, in memory as well as
    // in the file.
    QCOMPARE(g_config.PstnDialHistory, (QStringList{"555", "3125", "7001"}));
    QCOMPARE(savedHistory(configFile), (QStringList{"555", "3125", "7001"}));
}

void TelephoneNumberDlgTest::accepting_data()
{
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("saved");

    QTest::newRow("new number on top") << QStringList{"1", "2"} << "3" << QStringList{"3", "1", "2"} << true;
    QTest::newRow("further down moves up") << QStringList{"1", "2", "3"} << "3" << QStringList{"3", "1", "2"} << true;
    // Dialling the first entry again leaves the order as it is, so no file may appear.
    QTest::newRow("already first: nothing written") << QStringList{"1", "2"} << "1" << QStringList{"1", "2"} << false;
    QTest::newRow("first number of all") << QStringList() << "*7#" << QStringList{"*7#"} << true;
    // A new number at 100 entries pushes out the last one, "999": one new entry and the first 99
    // old ones make 100 again.
    QTest::newRow("100 entries: the last goes")
        << numbers(100, "9") << "5" << (QStringList{"5"} + numbers(99, "9")) << true;
    // "950" has index 50. Behind it follow the entries 0 to 49 and 51 to 99, so 1 + 50 + 49 = 100
    // and nothing is dropped.
    QTest::newRow("100 entries, one moves up")
        << numbers(100, "9") << "950" << (QStringList{"950"} + numbers(50, "9") + numbers(100, "9").mid(51)) << true;
    // A longer list is not cut down to 100. Just its last entry makes way: 1 + 102 = 103.
    QTest::newRow("more than 100 from the file keep their length")
        << numbers(103, "8") << "5" << (QStringList{"5"} + numbers(102, "8")) << true;
}

void TelephoneNumberDlgTest::accepting()
{
    QFETCH(QStringList, history);
    QFETCH(QString, number);
    QFETCH(QStringList, expected);
    QFETCH(bool, saved);
    createDialog(history);
    QSignalSpy accepted(dialog, &QDialog::accepted);
    QSignalSpy finished(dialog, &QDialog::finished);
    QTest::keyClicks(editor(), number);
    QTest::keyClick(editor(), Qt::Key_Return);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(finished.count(), 1);
    // The argument of finished() is the result code; 1 is QDialog::Accepted.
    QCOMPARE(finished.first().first().toInt(), 1);
    QCOMPARE(g_config.PstnDialHistory, expected);
    QCOMPARE(QFile::exists(configFile), saved);
    if (saved)
        QCOMPARE(savedHistory(configFile), expected);
}

void TelephoneNumberDlgTest::refusedEntryNeverReachesTheNumber()
{
    // An entry of the configuration file that the validator refuses.
    createDialog({"12; rm", "12"});
    QSignalSpy accepted(dialog, &QDialog::accepted);
    QSignalSpy refused(dialog, &TelephoneNumberDlg::numberRefused);
    QTest::keyClicks(editor(), QStringLiteral("12"));
    QListWidget *list = historyList();
    // The filter looks for the typed text and does not validate the entries, so "12; rm" is
    // offered like any other. The refusal comes when it is chosen.
    QCOMPARE(shownEntries(), (QStringList{"12; rm", "12"}));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.first().first().toString(), TelephoneNumberDlg::notDialableText(QStringLiteral("12; rm")));
    // The refused entry must not be left behind as the number of a call, so number() is empty.
    QCOMPARE(dialog->number(), QString());
}

void TelephoneNumberDlgTest::textThatIsNoNumberIsRefused_data()
{
    QTest::addColumn<QString>("typed");
    // Each of these characters may be typed; it is the text as a whole that fails. Compare "*21#",
    // which typingTakesOnlyDialCharacters_data() expects to be a number.
    QTest::newRow("hash and star at the end") << "12#*";
    QTest::newRow("star at the end") << "12*";
    QTest::newRow("a star alone") << "*";
    QTest::newRow("a hash alone") << "#";
    QTest::newRow("two stars") << "**1";
}

// Dial and Return alike: the pad stays open with the text, the history is left alone and the
// refusal is said.
void TelephoneNumberDlgTest::textThatIsNoNumberIsRefused()
{
    QFETCH(QString, typed);
    createDialog({"555"});
    QSignalSpy accepted(dialog, &QDialog::accepted);
    QSignalSpy refused(dialog, &TelephoneNumberDlg::numberRefused);
    QTest::keyClicks(editor(), typed);
    QCOMPARE(editor()->text(), typed);
    QTest::keyClick(editor(), Qt::Key_Return);
    // The dial button is enabled because the text is not empty, so this is a second attempt with
    // the same text and brings the refusals to two.
    QTest::mousePress(button("blueButton"), Qt::LeftButton);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(refused.count(), 2);
    // The message is written out in full here, which also fixes its wording and the quotes around
    // the typed text.
    QCOMPARE(refused.first().first().toString(),
             QStringLiteral("Вызов не отправлен: \"%1\" не номер телефона").arg(typed));
    QVERIFY(dialog->isVisible());
    QCOMPARE(editor()->text(), typed);
    QCOMPARE(g_config.PstnDialHistory, QStringList{"555"});
    QVERIFY(!QFile::exists(configFile));
}

void TelephoneNumberDlgTest::closeAndEscapeReject()
{
    createDialog({"555"});
    QSignalSpy rejected(dialog, &QDialog::rejected);
    QTest::keyClicks(editor(), QStringLiteral("5"));
    QVERIFY(historyList()->isVisible());
    QTest::mousePress(button("closeButton"), Qt::LeftButton);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!dialog->isVisible());
    // What the owner does after a rejection.
    dialog->clearNumber();
    // The list belongs to the host, so hiding the dialog alone does not hide it. It has to be gone
    // after clearNumber().
    QVERIFY(!historyList()->isVisible());
    QCOMPARE(editor()->text(), QString());
    QTest::mouseRelease(button("closeButton"), Qt::LeftButton);

    dialog->show();
    QTest::keyClicks(editor(), QStringLiteral("7"));
    QTest::keyClick(editor(), Qt::Key_Escape);
    // Escape counts as a rejection like the close button, and neither of them writes the
    // configuration.
    QCOMPARE(rejected.count(), 2);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!QFile::exists(configFile));
}

void TelephoneNumberDlgTest::historyListIsFreedWithTheDialog_data()
{
    QTest::addColumn<bool>("shownOnce");
    QTest::newRow("never shown") << false;
    QTest::newRow("shown beside the dialog") << true;
}

void TelephoneNumberDlgTest::historyListIsFreedWithTheDialog()
{
    QFETCH(bool, shownOnce);
    createDialog({"555"});
    // A QPointer turns null when its object is destroyed, which is how the end of the test sees
    // the deletion.
    QPointer<QListWidget> list;
    // historyList() searches below the host and cannot find a list that has no parent yet, so all
    // widgets of the application are scanned.
    for (QWidget *w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("dialedNumbersList"))
            list = qobject_cast<QListWidget *>(w);
    QVERIFY(list);
    if (shownOnce) {
        QTest::keyClicks(editor(), QStringLiteral("5"));
        QCOMPARE(list->parentWidget(), host.get());
    } else {
        // Without a parent, no other widget frees the list; the dialog has to do it.
        QCOMPARE(list->parentWidget(), nullptr);
    }
    // Deleted before the host, so it is the dialog and not the host that has to take the list
    // along, even when the host is its parent.
    delete dialog;
    dialog = nullptr;
    QVERIFY(!list);
}

void TelephoneNumberDlgTest::lookUnderTheStyleSheet()
{
    createDialog({});
    // Set on the host, the sheet reaches the dialog as its child, the way it is inherited in the
    // real window.
    host->setStyleSheet(QString::fromUtf8(styleSheetText()));
    // Gives the event loop time to apply the sheet and lay the widgets out again before the shot.
    QTest::qWait(50);
    // Type selectors in a style sheet are matched against the class name in the meta-object, so
    // the name is part of the look.
    QCOMPARE(QString::fromLatin1(dialog->metaObject()->className()), QStringLiteral("TelephoneNumberDlg"));
    const QImage image = shot(dialog);
    // The dialog's own background and border, the grey of the disabled dial button, the keys.
    const QPoint inside = dialog->findChild<QWidget *>("dialPad")->geometry().topLeft() + QPoint(1, 1);
    QVERIFY2(near(image.pixelColor(inside), QColor(0xf8, 0xf8, 0xf8)), qPrintable(image.pixelColor(inside).name()));
    // The leftmost column at half height: a point on the border, away from the corners.
    QVERIFY2(near(image.pixelColor(0, image.height() / 2), QColor(0x69, 0xbc, 0xee)),
             qPrintable(image.pixelColor(0, image.height() / 2).name()));
    QPushButton *dial = button("blueButton");
    // The dial button is disabled here because the editor is empty, so the grey of that state is
    // expected.
    const QPoint dialInside = dial->geometry().topLeft() + QPoint(12, 10); // inside its 8-pixel margin
    QVERIFY2(near(image.pixelColor(dialInside), QColor(0xd0, 0xd0, 0xd0)),
             qPrintable(image.pixelColor(dialInside).name()));
    QPushButton *key = button("key5");
    // mapTo() converts through all widgets between the key and the dialog. The point lies near the
    // key's corner, clear of the digit in the middle.
    const QPoint keyInside = key->mapTo(dialog, QPoint(6, 6));
    QVERIFY2(near(image.pixelColor(keyInside), QColor(0xed, 0xed, 0xed)),
             qPrintable(image.pixelColor(keyInside).name()));
    QCOMPARE(key->font().pointSize(), 12);
    QVERIFY(key->font().bold());
}

QTEST_MAIN(TelephoneNumberDlgTest)
#include "tst_telephonenumberdlg.moc"
