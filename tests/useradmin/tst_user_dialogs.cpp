// The user information dialog and the user add/edit dialog, offscreen: their forms, widths
// and operator blocks, what Save stores, and the checks that keep the dialog open behind a
// message box.
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QTextDocument>
#include <QtTest>

#include "tests/fixtures/directory/DirectoryText.h"
#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "models/UserListModel.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/useradmin/EntryText.h"
#include "views/CUserAddEditDialog.h"
#include "views/CUserInfoDialog.h"

// Makes the entry type storable in a QVariant, which addColumn<UserDirectoryEntry>() and QFETCH
// need to carry whole entries through the data tables. The macro specialises a Qt template, so it
// has to stay at global scope, outside the unnamed namespace, and before the first test that uses
// the type.
Q_DECLARE_METATYPE(UserDirectoryEntry)

namespace {

const QString kDomain = QStringLiteral("pbx.test");
// The refusal rows compare the whole message text, so a change of wording in the dialog has to be
// repeated here.
const QString kBadLogin = QStringLiteral("Логин пользователя может содержать только буквы, цифры и "
                                         "знаки «.», «_», «-», «+», «!», «~», «*», «(», «)», "
                                         "«&», «=», «$», «;», «?» и должен начинаться с буквы или цифры");
const QString kBadAlarm = QStringLiteral("Введите правильную строку настроек громкого боя");
const QString kAlarmSlot7 = QStringLiteral("10.0.0.5 .1.3.6.1.4.1.69214.9999.4.7.7.0");
const QString kAlarmSlot0 = QStringLiteral("10.0.0.5 .1.3.6.1.4.1.69214.1.1.0");

// Presses a button as the dispatcher does; the dialogs act on the press.
void press(QPushButton *button)
{
    // The press may run a handler that destroys the button, for instance one that erases its own
    // operator block. The guarded pointer turns null then, and the release is not sent to a dead
    // widget.
    QPointer<QPushButton> alive(button);
    QTest::mousePress(button, Qt::LeftButton);
    if (alive)
        QTest::mouseRelease(button, Qt::LeftButton);
}

// A missing child gives null after a warning. Most callers dereference the result at once, so the
// warning is what names the missing object in the log before the crash.
template <typename T>
T *child(QWidget *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    if (!found)
        qWarning() << "no child" << name;
    return found;
}

// Walks the panes of the splitter instead of calling findChildren(), so the blocks come in their
// order on screen and a block that was taken out but still awaits deletion is not counted. Panes
// with another name, such as addPane, are passed over. Without a splitter the list is empty.
QList<QWidget *> operatorBlocks(QWidget *dialog)
{
    QList<QWidget *> blocks;
    auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"));
    for (int i = 0; splitter && i < splitter->count(); ++i) {
        if (splitter->widget(i)->objectName() == QLatin1String("operatorBlock"))
            blocks << splitter->widget(i);
    }
    return blocks;
}

// Titles in pane order, so one comparison checks the number of blocks, their order and their
// numbering.
QStringList blockTitles(QWidget *dialog)
{
    QStringList titles;
    for (QWidget *block : operatorBlocks(dialog))
        titles << block->findChild<QLabel *>(QStringLiteral("operatorTitle"))->text();
    return titles;
}

// Reads isHidden(), the button's own state. isVisible() would also be false whenever the dialog
// itself is not on screen.
QList<bool> eraseButtonsShown(QWidget *dialog)
{
    QList<bool> shown;
    for (QWidget *block : operatorBlocks(dialog))
        shown << !block->findChild<QPushButton *>(QStringLiteral("eraseOperatorButton"))->isHidden();
    return shown;
}

// What a tooltip reads: tooltips take text that looks like markup for rich text.
QString readToolTip(const QString &toolTip)
{
    // Qt makes the same guess when it shows a tooltip. A raw "<b>x</b>" would come out of the
    // document below as "x", so a name with markup passes the comparison only if the dialog
    // escaped it.
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// Works on blocks of the add/edit dialog only: the info dialog names its fields operatorNameField
// and operatorTelephoneField, and the lookups here would give null. Whatever the block held before
// is replaced.
void fillBlock(QWidget *block, const QString &name, const QString &telephone)
{
    block->findChild<QLineEdit *>(QStringLiteral("operatorNameEditor"))->setText(name);
    block->findChild<QLineEdit *>(QStringLiteral("operatorTelephoneEditor"))->setText(telephone);
}

} // namespace

// One connection object and one user model serve the whole run, while dialogs live for a single
// data row. Qt Test calls each test once per row of the function with the same name plus _data,
// and cleanup() after each row, so a row must not count on a dialog of the row before.
class UserDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void infoDialogShowsTheEntry_data();
    void infoDialogShowsTheEntry();
    void infoDialogWidthAndOperatorBlocks_data();
    void infoDialogWidthAndOperatorBlocks();
    void infoDialogFinishesOnlyWithCancel_data();
    void infoDialogFinishesOnlyWithCancel();

    void newUserForm();
    void saveStoresTheForm_data();
    void saveStoresTheForm();
    void refusedInputKeepsTheDialogOpen_data();
    void refusedInputKeepsTheDialogOpen();
    void existingLoginAsksBeforeReplacing_data();
    void existingLoginAsksBeforeReplacing();
    void addingOperatorBlocks();
    void addingWaitsForAnEmptyBlock();
    void removingOperatorBlocks();
    void returnPressesNoButton_data();
    void returnPressesNoButton();
    void editModePrefillsTheForm_data();
    void editModePrefillsTheForm();
    void cancelLeavesTheEntry_data();
    void cancelLeavesTheEntry();

private:
    // Builds the dialog without showing it; a test that needs a window on screen calls show()
    // itself. The two builders for the add/edit dialog do show theirs.
    CUserInfoDialog *infoDialog(const UserDirectoryEntry &entry);
    CUserAddEditDialog *newUserDialog();
    CUserAddEditDialog *editDialog(const UserDirectoryEntry &entry);
    // A failed check in here ends this helper only. The test is marked as failed, but its caller
    // goes on with the next line.
    void verifyFitsItsContents(QDialog *dialog);
    void fillProfile(CUserAddEditDialog *dialog, const QString &displayName, const QString &login,
                     const QString &password);

    // Owned by the test; g_esl points to the same object from initTestCase() to cleanupTestCase().
    ESL2 *esl = nullptr;
    // Dialogs made for the current row. The pointers are guarded because a finished dialog may
    // have destroyed itself before cleanup() gets here.
    QList<QPointer<QDialog>> dialogs;
};

// Sets the globals, creates the connection object and the model, then feeds the model two users in
// one group. Later tests lean on this directory: 2001 is registered and has a contact, 2002 is not
// registered, and both logins count as taken.
void UserDialogsTest::initTestCase()
{
    g_myURI = "1000@" + kDomain;
    g_sipDomain = kDomain;
    g_config.sessionHost = kDomain;
    // No server: the model's own requests go nowhere; the test hands it the directory.
    esl = new ESL2;
    // From here on nothing the connection object emits reaches a receiver, so the directory
    // changes only through the calls below.
    esl->blockSignals(true);
    g_esl = esl;
    g_userListModel = new UserListModel(QStringLiteral("root"));
    using namespace DirectoryText;
    const QString list = listUsers({userLine("2001", kDomain, "Посты", registeredContact("2001"), "Пост 1"),
                                    userLine("2002", kDomain, "Посты", unregisteredContact(), "Пост 2")});
    // Calling by name reaches the slot whatever its access level. In the same thread the call is
    // direct, so the users are in the model when the next line runs. A wrong name or argument list
    // gives false, which QVERIFY turns into a failure.
    QVERIFY(QMetaObject::invokeMethod(g_userListModel, "userListReceived", Q_ARG(QString, list),
                                      Q_ARG(QVariant, QVariant())));
    for (const QString &id : {QStringLiteral("2001"), QStringLiteral("2002")})
        QVERIFY(QMetaObject::invokeMethod(g_userListModel, "userGroupsReceived", Q_ARG(QString, "Посты"),
                                          Q_ARG(QVariant, id + "@" + kDomain)));
    // Searches from the first top-level row down into the children and stops at the first hit. One
    // result therefore means that the user was found, and the parent check below that this hit
    // lies inside a group.
    const QModelIndexList inGroup = g_userListModel->match(g_userListModel->index(0, 0), UserListModel::UriRole,
                                                           "2001@" + kDomain, 1, Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(inGroup.size(), 1);
    QVERIFY(inGroup.first().parent().isValid()); // listed inside its group only
}

// Runs after each row, also when a failed check has left the test early, so a dialog from a failed
// row is not left open for the next one.
void UserDialogsTest::cleanup()
{
    // A dialog that has already gone is null here, and deleting null does nothing.
    for (const QPointer<QDialog> &dialog : qAsConst(dialogs))
        delete dialog.data();
    dialogs.clear();
    // Deletions posted with deleteLater() are not carried out by a plain processEvents(). They are
    // flushed here so that none is left over for the next row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The model goes first, while g_esl still points to a live object, in case its destructor has use
// for the connection. Both globals are cleared so that no dangling pointer stays behind.
void UserDialogsTest::cleanupTestCase()
{
    delete g_userListModel;
    g_userListModel = nullptr;
    delete esl;
    g_esl = nullptr;
}

// The dialog is recorded before anything else is done with it, so cleanup() finds it even if
// building the form goes wrong. The entry must be set before buildForm(), which fills the fields
// from it.
CUserInfoDialog *UserDialogsTest::infoDialog(const UserDirectoryEntry &entry)
{
    auto *dialog = new CUserInfoDialog;
    dialogs << dialog;
    dialog->entry = entry;
    dialog->buildForm();
    return dialog;
}

// The mode flag has to be set before buildForm(), since title, button text and prefilled fields
// depend on it.
CUserAddEditDialog *UserDialogsTest::newUserDialog()
{
    auto *dialog = new CUserAddEditDialog;
    dialogs << dialog;
    dialog->newUser = true;
    dialog->buildForm();
    dialog->show();
    return dialog;
}

// Both the mode and the entry go in before buildForm(). The entry member is also where Save puts
// its result, so after a cancel it can be compared with what was given here.
CUserAddEditDialog *UserDialogsTest::editDialog(const UserDirectoryEntry &entry)
{
    auto *dialog = new CUserAddEditDialog;
    dialogs << dialog;
    dialog->newUser = false;
    dialog->entry = entry;
    dialog->buildForm();
    dialog->show();
    return dialog;
}

// Fills the three fields that Save insists on. A test that wants a refusal calls this first and
// then spoils one field, so the message it gets can only be about that field.
void UserDialogsTest::fillProfile(CUserAddEditDialog *dialog, const QString &displayName, const QString &login,
                                  const QString &password)
{
    child<QLineEdit>(dialog, "displayNameEditor")->setText(displayName);
    child<QLineEdit>(dialog, "loginEditor")->setText(login);
    child<QLineEdit>(dialog, "passwordEditor")->setText(password);
}

// The eight texts are in the order in which the test collects them. The one at index 6, the alarm,
// is used a second time for the alarm tooltip.
void UserDialogsTest::infoDialogShowsTheEntry_data()
{
    QTest::addColumn<UserDirectoryEntry>("entry");
    QTest::addColumn<QStringList>("fields"); // title, name, tooltip, login, type, groups, alarm, contact

    using EntryText::make;
    // Every group is followed by a line break, so {"a", "b"} reads "a\nb\n". The contact does not
    // come from the entry but from the model, where 2001 is registered.
    QTest::newRow("registered dispatcher")
        << make("2001", 1, "Пост 1", "pw", {"a", "b"}, {}, kAlarmSlot7)
        << QStringList{
               "Информация о пользователе Пост 1", "Пост 1", "Пост 1", "2001", "Диспетчер", "a\nb\n", "10.0.0.5 - 7",
               "sip:2001@192.168.20.219:5060"};
    // User 2002 is in the model but not registered, so the contact stays empty. An empty group
    // list is shown as four lines of two blanks, not as an empty text.
    QTest::newRow("unregistered subscriber, slot 0")
        << make("2002", 0, "Пост 2", "pw", {}, {}, kAlarmSlot0) << QStringList{"Информация о пользователе Пост 2",
                                                                               "Пост 2",
                                                                               "Пост 2",
                                                                               "2002",
                                                                               "Абонент",
                                                                               "  \n  \n  \n  \n",
                                                                               "10.0.0.5 - 0",
                                                                               ""};
    // 3001 is not in the model at all, which must give an empty contact as well. With no alarm
    // value the field says so in words.
    QTest::newRow("unknown technician, no alarm")
        << make("3001", 2, "Техник", "pw") << QStringList{"Информация о пользователе Техник",
                                                          "Техник",
                                                          "Техник",
                                                          "3001",
                                                          "Техник",
                                                          "  \n  \n  \n  \n",
                                                          "Нет громкого боя",
                                                          ""};
    QTest::newRow("no type, no name, unreadable alarm")
        << make("3002", -1, "", "pw", {}, {}, "10.0.0.5:7") << QStringList{"Информация о пользователе ",
                                                                           "",
                                                                           "",
                                                                           "3002",
                                                                           "",
                                                                           "  \n  \n  \n  \n",
                                                                           "Неверная запись конфигурации громкого боя",
                                                                           ""};
    // Text from the server's file: a right-to-left override in it reverses nothing.
    const QString rlo = QString(QChar(0x202E));
    // The override character is dropped, not replaced: "Пост", U+202E and " 4" become "Пост 4" in
    // title, name and tooltip, and the group "a", U+202E, "b" becomes "ab".
    QTest::newRow("right-to-left overrides") << make("3004", 0, "Пост" + rlo + " 4", "pw", {"a" + rlo + "b"}, {})
                                             << QStringList{"Информация о пользователе Пост 4",
                                                            "Пост 4",
                                                            "Пост 4",
                                                            "3004",
                                                            "Абонент",
                                                            "ab\n",
                                                            "Нет громкого боя",
                                                            ""};
    // Two cases in one row. The name must appear literally and not in bold, in the tooltip too,
    // and an alarm value with a blank but too short a tail is refused like one without a blank.
    QTest::newRow("alarm value of another length") << make("3003", 0, "<b>x</b>", "pw", {}, {}, "10.0.0.5 .1.3.6.1")
                                                   << QStringList{"Информация о пользователе <b>x</b>",
                                                                  "<b>x</b>",
                                                                  "<b>x</b>",
                                                                  "3003",
                                                                  "Абонент",
                                                                  "  \n  \n  \n  \n",
                                                                  "Неверная запись конфигурации громкого боя",
                                                                  ""};
}

void UserDialogsTest::infoDialogShowsTheEntry()
{
    QFETCH(UserDirectoryEntry, entry);
    QFETCH(QStringList, fields);
    CUserInfoDialog *dialog = infoDialog(entry);
    auto *name = child<QLineEdit>(dialog, "displayNameField");
    // Everything is gathered into one list, so a failure reports the index of the first text that
    // differs.
    const QStringList shown{dialog->windowTitle(),
                            name->text(),
                            readToolTip(name->toolTip()),
                            child<QLineEdit>(dialog, "loginField")->text(),
                            child<QLineEdit>(dialog, "typeField")->text(),
                            child<QPlainTextEdit>(dialog, "groupsField")->toPlainText(),
                            child<QLineEdit>(dialog, "alarmField")->text(),
                            child<QLineEdit>(dialog, "contactField")->text()};
    QCOMPARE(shown, fields);
    // The alarm field has a tooltip only when the entry holds an alarm value, and then it repeats
    // the field, even when the field shows the message about an unreadable value.
    QCOMPARE(readToolTip(child<QLineEdit>(dialog, "alarmField")->toolTip()),
             entry.alarmDevice.empty() ? QString() : fields.at(6));
    for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
        QVERIFY(field->isReadOnly());
    QVERIFY(child<QPlainTextEdit>(dialog, "groupsField")->isReadOnly());
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(dialog->height() >= 492);
    // The dialog has not been shown at this point, so its size must already be right after
    // buildForm().
    verifyFitsItsContents(dialog);
}

void UserDialogsTest::infoDialogWidthAndOperatorBlocks_data()
{
    QTest::addColumn<int>("operators");
    QTest::addColumn<int>("minimumWidth");
    QTest::addColumn<int>("blockWidth"); // 0: free

    // Taken from the platform the test runs on, because the last row depends on how wide the
    // screen is.
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    // Without operators the dialog still shows one empty block, hence the same width as for one
    // operator.
    QTest::newRow("none") << 0 << 426 << 0;
    QTest::newRow("one") << 1 << 426 << 0;
    // From two operators on the width is 225 for each block plus 231: 2 * 225 + 231 = 681, and 3 *
    // 225 + 231 = 906. The blocks are then fixed at 225.
    QTest::newRow("two") << 2 << 681 << 225;
    QTest::newRow("three") << 3 << 906 << 225;
    // Wider than the screen: the dialog moves to the left edge and stays 20 pixels short.
    QTest::newRow("eight") << 8 << qMin(225 * 8 + 231, screen - 20) << 0;
}

// The dialog is as large as its contents need and no caption or button text is cut.
void UserDialogsTest::verifyFitsItsContents(QDialog *dialog)
{
    QCoreApplication::processEvents(); // a block added last takes its size once shown
    // The pane that holds the whole form. Its layout is asked for the size it would like, which
    // follows the fonts in use, so the check does not depend on fixed pixel numbers.
    auto *container = child<QWidget>(dialog, "container");
    QVERIFY(container);
    // If the wanted width exceeds the screen less 20 pixels, the helper returns before any check
    // of sizes or texts. On an 800 pixel screen that happens above 780.
    const QSize hint = container->layout()->sizeHint();
    // Wider than the screen (800 pixels offscreen) the panes share the width instead.
    if (hint.width() > QGuiApplication::primaryScreen()->availableGeometry().width() - 20)
        return;
    // The message gives the actual size first and the needed one second: a dialog of 700x500 that
    // needs 720x480 prints "700x500 for 720x480".
    QVERIFY2(dialog->width() >= hint.width() && dialog->height() >= hint.height(),
             qPrintable(QStringLiteral("%1x%2 for %3x%4")
                            .arg(dialog->width())
                            .arg(dialog->height())
                            .arg(hint.width())
                            .arg(hint.height())));
    QVERIFY(container->width() >= hint.width() && container->height() >= hint.height());
    // Labels and buttons share no base class with a text(), so they are kept as plain widgets and
    // cast back below for the failure message.
    QList<QWidget *> texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label;
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        texts << button;
    for (QWidget *widget : texts) {
        // Hidden widgets, such as the erase button of a single block, get no proper geometry from
        // the layout and would fail without reason.
        if (widget->isHidden())
            continue;
        const QString text = qobject_cast<QLabel *>(widget) ? qobject_cast<QLabel *>(widget)->text()
                                                            : qobject_cast<QPushButton *>(widget)->text();
        QVERIFY2(
            widget->width() >= widget->sizeHint().width(),
            qPrintable(
                QStringLiteral("\"%1\": %2 of %3").arg(text).arg(widget->width()).arg(widget->sizeHint().width())));
        // The widget's rectangle in the coordinates of the dialog. A widget can have its full
        // width and still stick out over the edge, which the width check above does not notice.
        const QRect inDialog(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
        QVERIFY2(dialog->rect().contains(inDialog), qPrintable(text));
    }
}

void UserDialogsTest::infoDialogWidthAndOperatorBlocks()
{
    QFETCH(int, operators);
    QFETCH(int, minimumWidth);
    QFETCH(int, blockWidth);
    QList<QStringList> people;
    // Operator 1 gets telephone 101, operator 2 gets 102 and so on, so a swapped or repeated block
    // shows up in the comparison below.
    for (int i = 1; i <= operators; ++i)
        people << QStringList{QStringLiteral("Оператор номер %1").arg(i), QString::number(100 + i)};
    CUserInfoDialog *dialog = infoDialog(EntryText::make("2001", 0, "Пост", "pw", {}, people));
    // At least the width of the rule, more where the fonts need it, never wider than the screen.
    QVERIFY2(dialog->minimumWidth() >= minimumWidth, qPrintable(QString::number(dialog->minimumWidth())));
    // The larger of the two bounds applies, because the rule may ask for more than a small screen
    // offers: for three operators on 800 pixels it is 906, not 780.
    QVERIFY(dialog->minimumWidth()
            <= qMax(minimumWidth, QGuiApplication::primaryScreen()->availableGeometry().width() - 20));

    const QList<QWidget *> blocks = operatorBlocks(dialog);
    // With no operators one block remains, and it must be empty.
    QCOMPARE(blocks.size(), qMax(operators, 1));
    QStringList titles;
    for (int i = 0; i < blocks.size(); ++i) {
        QWidget *block = blocks.at(i);
        titles << block->findChild<QLabel *>(QStringLiteral("operatorTitle"))->text();
        const QString name = block->findChild<QLineEdit *>(QStringLiteral("operatorNameField"))->text();
        const QString telephone = block->findChild<QLineEdit *>(QStringLiteral("operatorTelephoneField"))->text();
        // Without an operator for this index the expected texts are null strings, which compare
        // equal to the empty text of the fields.
        QCOMPARE(QStringList({name, telephone}), people.value(i, QStringList{QString(), QString()}));
        // Equal minimum and maximum mean a fixed block. In the rows with 0 the block only has to
        // be allowed to grow beyond 225.
        if (blockWidth) {
            QCOMPARE(block->minimumWidth(), blockWidth);
            QCOMPARE(block->maximumWidth(), blockWidth);
        } else {
            QVERIFY(block->maximumWidth() > 225);
        }
    }
    // The first block has no number and the second is number 2, so index i carries i + 1.
    QCOMPARE(titles.first(), QStringLiteral("Оператор"));
    for (int i = 1; i < titles.size(); ++i)
        QCOMPARE(titles.at(i), QStringLiteral("Оператор %1").arg(i + 1));
}

void UserDialogsTest::infoDialogFinishesOnlyWithCancel_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Отмена") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close button") << "close";
}

void UserDialogsTest::infoDialogFinishesOnlyWithCancel()
{
    QFETCH(QString, how);
    // The dialog destroys itself after finishing. The guarded pointer is what makes that visible
    // at the end of the test.
    QPointer<CUserInfoDialog> dialog = infoDialog(EntryText::make("2001", 1, "Пост 1", "pw"));
    dialog->show();
    // The window has to be on screen before pixels are read from its buttons and keys are sent to
    // it.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QSignalSpy finished(dialog.data(), &QDialog::finished);

    auto *edit = child<QPushButton>(dialog, "editButton");
    auto *erase = child<QPushButton>(dialog, "deleteButton");
    QVERIFY(!edit->isEnabled());
    QVERIFY(!erase->isEnabled());
    // Painted grey, not in the active blue of an enabled button; Cancel stays as it is.
    const auto background = [](QPushButton *button, int left) {
        // Samples one pixel, four in from the top and from the given left offset. That is x = 29
        // for the edit button and x = 4 for the other two.
        return QColor(button->grab().toImage().pixel(left + 4, 4));
    };
    // The grey of a disabled button, 0xd0, is close to the 0xcc of Cancel, so the colours are
    // compared exactly.
    QCOMPARE(background(edit, 25), QColor(0xd0, 0xd0, 0xd0));
    QCOMPARE(background(erase, 0), QColor(0xd0, 0xd0, 0xd0));
    QCOMPARE(background(child<QPushButton>(dialog, "cancelButton"), 0), QColor(0xcc, 0xcc, 0xcc));
    // A disabled button ignores the mouse, so neither press may finish the dialog.
    press(edit);
    press(erase);
    QCOMPARE(finished.count(), 0);

    if (how == "cancel")
        press(child<QPushButton>(dialog, "cancelButton"));
    else if (how == "escape")
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->close();
    // Each way out must report exactly once, with 0, which is QDialog::Rejected. A close that also
    // rejects would be counted twice.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 0);
    // The dialog is deleted through a posted event, so it is still alive until this line. Without
    // the flush the next check would fail although the dialog behaves correctly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
}

void UserDialogsTest::newUserForm()
{
    CUserAddEditDialog *dialog = newUserDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Создание нового пользователя"));
    QCOMPARE(child<QPushButton>(dialog, "saveButton")->text(), QStringLiteral("Добавить абонента"));
    QCOMPARE(child<QComboBox>(dialog, "typeBox")->currentText(), QStringLiteral("Абонент"));
    QCOMPARE(child<QComboBox>(dialog, "typeBox")->count(), 3);
    auto *slotList = child<QComboBox>(dialog, "slotBox");
    // Slots 0 to 21 make 22 items, so index and text agree: item 21 reads "21".
    QCOMPARE(slotList->count(), 22);
    QCOMPARE(slotList->itemText(21), QStringLiteral("21"));
    QCOMPARE(slotList->currentText(), QStringLiteral("0"));
    QVERIFY(child<QComboBox>(dialog, "groupBox")->isEditable());
    // The box offers nothing to pick, although the model does know a group; groups are typed in.
    QCOMPARE(child<QComboBox>(dialog, "groupBox")->count(), 0);
    QCOMPARE(child<QLineEdit>(dialog, "passwordEditor")->echoMode(), QLineEdit::Password);
    QVERIFY(!child<QLineEdit>(dialog, "loginEditor")->isReadOnly());
    // The form for a new user starts with one block and the pane for adding more. Each further
    // block adds 225 to this width, as addingOperatorBlocks() checks.
    QVERIFY(dialog->minimumWidth() >= 681);
    QVERIFY(dialog->minimumHeight() >= 520);
    verifyFitsItsContents(dialog);
    QCOMPARE(dialog->maximumHeight(), 630);
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(blockTitles(dialog), QStringList{"Оператор"});
    // The last remaining block cannot be erased, so its button is hidden.
    QCOMPARE(eraseButtonsShown(dialog), QList<bool>{false});
}

// Each row gives the texts to type, the operator blocks to fill and the entry that Save must leave
// in the dialog. The type is written as a number in text form and used as the index in the type
// box.
void UserDialogsTest::saveStoresTheForm_data()
{
    QTest::addColumn<QStringList>("form"); // name, login, type, password, groups, ip, slot
    QTest::addColumn<QList<QStringList>>("blocks");
    QTest::addColumn<UserDirectoryEntry>("entry");

    using EntryText::make;
    QTest::newRow("trimmed login and name") << QStringList{"  Пост 5 ", " alice ", "0", "pw", "", "", "0"}
                                            << QList<QStringList>{} << make("alice", 0, "Пост 5", "pw");
    // Save stores address and slot joined by a colon. This differs from the blank and dotted tail
    // that the dialogs read when they prefill a form.
    QTest::newRow("dispatcher with alarm slot 7")
        << QStringList{"Диспетчер", "d.1", "1", "pw", "", "10.0.0.5", "7"} << QList<QStringList>{}
        << make("d.1", 1, "Диспетчер", "pw", {}, {}, "10.0.0.5:7");
    // Slot 0 is a real choice and is written out as ":0"; it does not mean that there is no alarm.
    QTest::newRow("technician with alarm slot 0, blanks around the address")
        << QStringList{"Техник", "t_1", "2", "pw", "", " 10.0.0.5 ", "0"} << QList<QStringList>{}
        << make("t_1", 2, "Техник", "pw", {}, {}, "10.0.0.5:0");
    // The address decides whether there is an alarm: blanks count as empty, and the chosen slot 5
    // is then dropped with it.
    QTest::newRow("address of blanks") << QStringList{"Пост", "p-1", "0", "pw", "", "   ", "5"} << QList<QStringList>{}
                                       << make("p-1", 0, "Пост", "pw");
    // Unlike login and name, the password keeps its blanks, since they may belong to it.
    QTest::newRow("password exactly as typed") << QStringList{"Пост", "p1", "0", " p a ss ", "", "", "0"}
                                               << QList<QStringList>{} << make("p1", 0, "Пост", " p a ss ");
    // The text splits into "a", "b", "", "a" and "c" after trimming. The empty part and the second
    // "a" fall out, and the order of first appearance stays.
    QTest::newRow("groups trimmed, empty and repeated dropped")
        << QStringList{"Пост", "p1", "0", "pw", "a; b;;a ; c", "", "0"} << QList<QStringList>{}
        << make("p1", 0, "Пост", "pw", {"a", "b", "c"});
    // Repeats are found by exact comparison, so "A" and "a" are two groups.
    QTest::newRow("groups differing in case") << QStringList{"Пост", "p1", "0", "pw", "A;a", "", "0"}
                                              << QList<QStringList>{} << make("p1", 0, "Пост", "pw", {"A", "a"});
    // One "Без имени" clears the whole list, including the "x" before it.
    QTest::newRow("no-name group empties the list") << QStringList{"Пост", "p1", "0", "pw", "x;Без имени", "", "0"}
                                                    << QList<QStringList>{} << make("p1", 0, "Пост", "pw");
    // Operator texts are not trimmed: " 123 " keeps its blanks. A block is dropped only if both
    // fields are empty, so a name without a telephone stays.
    QTest::newRow("operators as typed, empty block dropped")
        << QStringList{"Пост", "p1", "0", "pw", "", "", "0"}
        << QList<QStringList>{{"", " 123 "}, {"", ""}, {"Анна", ""}}
        << make("p1", 0, "Пост", "pw", {}, {{"", " 123 "}, {"Анна", ""}});
}

void UserDialogsTest::saveStoresTheForm()
{
    QFETCH(QStringList, form);
    QFETCH(QList<QStringList>, blocks);
    QFETCH(UserDirectoryEntry, entry);

    // In place before Save is pressed, to catch any message box. Accepted input must open none, so
    // its list of texts has to stay empty.
    MessageBoxAnswerer answerer;
    CUserAddEditDialog *dialog = newUserDialog();
    QSignalSpy finished(dialog, &QDialog::finished);
    fillProfile(dialog, form.at(0), form.at(1), form.at(3));
    child<QComboBox>(dialog, "typeBox")->setCurrentIndex(form.at(2).toInt());
    child<QComboBox>(dialog, "groupBox")->setEditText(form.at(4));
    child<QLineEdit>(dialog, "ipEditor")->setText(form.at(5));
    child<QComboBox>(dialog, "slotBox")->setCurrentText(form.at(6));
    // Two passes are needed. The first creates the blocks and fills each with "x" so that the next
    // may be added; the second writes the real texts, which may leave a block empty.
    for (int i = 0; i < blocks.size(); ++i) {
        if (i > 0) {
            // A new block comes only when no block is left empty.
            fillBlock(operatorBlocks(dialog).at(i - 1), "x", "x");
            press(child<QPushButton>(dialog, "addOperatorButton"));
        }
        QCOMPARE(operatorBlocks(dialog).size(), i + 1);
    }
    for (int i = 0; i < blocks.size(); ++i)
        fillBlock(operatorBlocks(dialog).at(i), blocks.at(i).at(0), blocks.at(i).at(1));

    press(child<QPushButton>(dialog, "saveButton"));
    QCOMPARE(answerer.texts(), QStringList());
    // One finished signal with 1, which is QDialog::Accepted.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 1);
    // The entry can still be read after the dialog has finished, because a finished dialog is
    // deleted only when posted deletions are handled. A flush must not be moved above this line.
    QCOMPARE(EntryText::describe(dialog->entry), EntryText::describe(entry));
    QVERIFY(!dialog->isVisible());
}

// Each row spoils one field of a form that would otherwise be accepted and names the one message
// expected for it.
void UserDialogsTest::refusedInputKeepsTheDialogOpen_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    // Blanks are trimmed before the check, so this is reported as an empty login and not as one
    // with forbidden characters.
    QTest::newRow("login of blanks") << "loginEditor"
                                     << "   "
                                     << "Логин пользователя не должен быть пустым";
    // Fails twice over: it starts with a dot, which is allowed only after the first character, and
    // it contains slashes.
    QTest::newRow("login ../etc/x") << "loginEditor"
                                    << "../etc/x" << kBadLogin;
    QTest::newRow("login ../../tmp/evil") << "loginEditor"
                                          << "../../tmp/evil" << kBadLogin;
    QTest::newRow("login a/b") << "loginEditor"
                               << "a/b" << kBadLogin;
    QTest::newRow("login a b") << "loginEditor"
                               << "a b" << kBadLogin;
    QTest::newRow("login with an apostrophe") << "loginEditor"
                                              << "d'art" << kBadLogin;
    // The percent sign is not among the characters the message lists, although it is common in SIP
    // addresses as an escape.
    QTest::newRow("login with a percent sign") << "loginEditor"
                                               << "a%2" << kBadLogin;
    QTest::newRow("name of blanks") << "displayNameEditor"
                                    << "  "
                                    << "Отображаемое имя пользователя не должно быть пустым";
    // A character that cannot be seen in the field, so the message has to tell the user that it is
    // there.
    QTest::newRow("name with U+0001") << "displayNameEditor" << QStringLiteral("Пост\x01")
                                      << "Отображаемое имя пользователя не должно содержать управляющих символов";
    QTest::newRow("address 10") << "ipEditor"
                                << "10" << kBadAlarm;
    QTest::newRow("address 1.2.3") << "ipEditor"
                                   << "1.2.3" << kBadAlarm;
    // The address itself is complete; what follows the blank makes the row fail.
    QTest::newRow("address 10.0.0.5 x") << "ipEditor"
                                        << "10.0.0.5 x" << kBadAlarm;
    QTest::newRow("empty password") << "passwordEditor"
                                    << ""
                                    << "Пароль пользователя не должен быть пустым";
    // setText() accepts a line break that could not be typed into a single-line field, and text()
    // gives it back unchanged, as the test checks.
    QTest::newRow("password with a line break") << "passwordEditor"
                                                << "p\nw"
                                                << "Пароль пользователя не должен содержать управляющих символов";
    QTest::newRow("group with a tab") << "groupBox"
                                      << "a\tb"
                                      << "Группы пользователя не должны содержать управляющих символов";
    QTest::newRow("operator with U+0001") << "operatorNameEditor" << QStringLiteral("Анна\x01")
                                          << "Данные оператора не должны содержать управляющих символов";
    // The server's preprocessor would put its own value in place of $${name}.
    const QString expanded =
        QStringLiteral(" не долж%1 содержать «$${» (сервер заменяет такой текст своими значениями)");
    // The argument completes the verb so that it agrees with its subject: "долж" and "но" give
    // "должно", while the rows below use "ен" and "ны".
    QTest::newRow("name with $${hostname}") << "displayNameEditor"
                                            << "Пост $${hostname}"
                                            << "Отображаемое имя пользователя" + expanded.arg("но");
    QTest::newRow("password with $${") << "passwordEditor"
                                       << "pw$${x}"
                                       << "Пароль пользователя" + expanded.arg("ен");
    // The first group is fine and only the second holds the sequence, so the whole field is
    // refused for one bad group.
    QTest::newRow("group with $${") << "groupBox"
                                    << "Посты; $${domain}"
                                    << "Группы пользователя" + expanded.arg("ны");
    QTest::newRow("operator name with $${") << "operatorNameEditor"
                                            << "Анна $${x}"
                                            << "Данные оператора" + expanded.arg("ны");
    QTest::newRow("operator telephone with $${") << "operatorTelephoneEditor"
                                                 << "$${base_dir}"
                                                 << "Данные оператора" + expanded.arg("ны");
}

void UserDialogsTest::refusedInputKeepsTheDialogOpen()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);

    MessageBoxAnswerer answerer;
    // Guarded, so that the check after the flush can tell whether the dialog has destroyed itself.
    QPointer<CUserAddEditDialog> dialog = newUserDialog();
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    fillProfile(dialog, "Пост", "p1", "pw");
    // The groups sit in an editable combo box; the other fields in the table are line edits.
    if (field == "groupBox")
        child<QComboBox>(dialog, field)->setEditText(text);
    else
        child<QLineEdit>(dialog, field)->setText(text);

    // Save is pressed twice to show that a refusal leaves the dialog in working order: the first
    // press gives one message, the second the same one again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        press(child<QPushButton>(dialog, "saveButton"));
        QCOMPARE(answerer.texts().size(), attempt);
        QCOMPARE(answerer.texts().last(), message);
        // A dialog that had posted its own deletion would vanish here, and the next line would
        // notice it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog);
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog->isVisible());
        // Changing window flags hides a window in Qt. Flag and visibility are therefore checked
        // together after the box has closed.
        QVERIFY(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The input stays as it was typed.
        if (field != "groupBox")
            QCOMPARE(child<QLineEdit>(dialog, field)->text(), text);
    }
}

// The logins 2001 and 2002 are taken because initTestCase() put them into the model. An empty
// answer stands for closing the box without choosing a button.
void UserDialogsTest::existingLoginAsksBeforeReplacing_data()
{
    QTest::addColumn<bool>("newUser");
    QTest::addColumn<QString>("previousLogin");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("saved");

    QTest::newRow("new user, answer Нет") << true << ""
                                          << "2001"
                                          << "Нет" << true << false;
    QTest::newRow("new user, answer Да") << true << ""
                                         << "2002"
                                         << "Да" << true << true;
    // Closing the box counts as a refusal, the same as "Нет".
    QTest::newRow("new user, box closed") << true << ""
                                          << "2001"
                                          << "" << true << false;
    // 2999 is not in the model, so the prepared answer is never used.
    QTest::newRow("new user, free login") << true << ""
                                          << "2999"
                                          << "Да" << false << true;
    // An entry that keeps its login would only replace itself, so nothing is asked even though
    // 2001 is in the model.
    QTest::newRow("edit, login unchanged") << false << "2001"
                                           << "2001"
                                           << "Нет" << false << true;
    // An entry without a login lets the user type one, so it can collide with another user and the
    // question must come in edit mode too.
    QTest::newRow("edit, empty login given an existing one") << false << ""
                                                             << "2002"
                                                             << "Нет" << true << false;
}

void UserDialogsTest::existingLoginAsksBeforeReplacing()
{
    QFETCH(bool, newUser);
    QFETCH(QString, previousLogin);
    QFETCH(QString, login);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, saved);

    // An empty answer text: the answerer closes the box without a button.
    MessageBoxAnswerer answerer(answer.isEmpty() ? QStringLiteral("no such button") : answer);
    // The previous login matters only in edit mode; the form for a new user starts without an
    // entry.
    CUserAddEditDialog *dialog = newUser ? newUserDialog()
                                         : editDialog(EntryText::make(previousLogin, 0, "Пост", "pw"));
    QSignalSpy finished(dialog, &QDialog::finished);
    fillProfile(dialog, "Пост", login, "pw");
    press(child<QPushButton>(dialog, "saveButton"));

    // Checks both sides: exactly one question where one is due, and no box of any kind where none
    // is.
    QCOMPARE(answerer.texts(),
             asked ? QStringList{"Пользователь с заданным именем уже существует. Заменить?"} : QStringList());
    QCOMPARE(finished.count(), saved ? 1 : 0);
    // After a refusal the typed login must still be there, so the user can correct it instead of
    // starting over.
    if (!saved) {
        QVERIFY(dialog->isVisible());
        QCOMPARE(child<QLineEdit>(dialog, "loginEditor")->text(), login);
    }
}

void UserDialogsTest::addingOperatorBlocks()
{
    CUserAddEditDialog *dialog = newUserDialog();
    auto *add = child<QPushButton>(dialog, "addOperatorButton");
    // Minimum widths for two to five blocks: 681 + 225 = 906, then 1131 and 1356. The fifth block
    // adds nothing, so the last value is repeated.
    const QList<int> widths{906, 1131, 1356, 1356};
    for (int i = 0; i < widths.size(); ++i) {
        // The newest block has to be filled first, since no block is added while an empty one is
        // waiting.
        fillBlock(operatorBlocks(dialog).last(), QStringLiteral("Оператор %1").arg(i), "1");
        press(add);
        QCOMPARE(operatorBlocks(dialog).size(), i + 2);
        QVERIFY(dialog->minimumWidth() >= widths.at(i));
        verifyFitsItsContents(dialog);
    }
    QCOMPARE(blockTitles(dialog), (QStringList{"Оператор", "Оператор 2", "Оператор 3", "Оператор 4", "Оператор 5"}));
    QCOMPARE(eraseButtonsShown(dialog), (QList<bool>{true, true, true, true, true}));
    // The add pane stays the last pane.
    auto *splitter = child<QSplitter>(dialog, "splitter");
    // New blocks are inserted before this pane, so the button for adding stays at the right end.
    QCOMPARE(splitter->widget(splitter->count() - 1)->objectName(), QStringLiteral("addPane"));
}

void UserDialogsTest::addingWaitsForAnEmptyBlock()
{
    CUserAddEditDialog *dialog = newUserDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *add = child<QPushButton>(dialog, "addOperatorButton");
    // The only block is still empty: nothing is added and the focus goes to that block instead.
    press(add);
    QCOMPARE(operatorBlocks(dialog).size(), 1);
    // focusWidget() of the dialog gives the child that last asked for the focus, whether or not
    // the window is active, so the check does not depend on window activation.
    QCOMPARE(dialog->focusWidget(), operatorBlocks(dialog).first());

    // One field filled: the block counts, the empty field gets the focus on the way.
    fillBlock(operatorBlocks(dialog).first(), "", "112");
    press(add);
    QCOMPARE(operatorBlocks(dialog).size(), 2);
    // The block added just before is empty, so a second press is refused and leads to that block,
    // not to the half-filled first one.
    press(add);
    QCOMPARE(operatorBlocks(dialog).size(), 2);
    QCOMPARE(dialog->focusWidget(), operatorBlocks(dialog).at(1));
}

void UserDialogsTest::returnPressesNoButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("field");
    QTest::newRow("Return in block 1") << int(Qt::Key_Return) << "operatorNameEditor";
    QTest::newRow("Enter in block 1") << int(Qt::Key_Enter) << "operatorTelephoneEditor";
    QTest::newRow("Return in the login") << int(Qt::Key_Return) << "loginEditor";
}

// With two blocks the first block's delete button was the dialog's default button.
void UserDialogsTest::returnPressesNoButton()
{
    QFETCH(int, key);
    QFETCH(QString, field);
    CUserAddEditDialog *dialog = newUserDialog();
    QSignalSpy finished(dialog, &QDialog::finished);
    fillBlock(operatorBlocks(dialog).first(), "Анна", "101");
    press(child<QPushButton>(dialog, "addOperatorButton"));
    QCOMPARE(operatorBlocks(dialog).size(), 2);

    // Both blocks contain editors with the same names, so the lookup starts from the first block
    // and not from the dialog.
    QWidget *block = operatorBlocks(dialog).first();
    QLineEdit *editor = field == QLatin1String("loginEditor") ? child<QLineEdit>(dialog, field)
                                                              : block->findChild<QLineEdit *>(field);
    dialog->activateWindow();
    editor->setFocus();
    // A line edit passes Return and Enter on to its dialog, which would click a default button.
    // The second key goes to the dialog directly, so both routes are covered.
    QTest::keyClick(editor, Qt::Key(key));
    QTest::keyClick(dialog, Qt::Key(key));
    QCoreApplication::processEvents();

    // An erased first block would change both the count and the name in the block that is now
    // first.
    QCOMPARE(operatorBlocks(dialog).size(), 2);
    QCOMPARE(operatorBlocks(dialog).first()->findChild<QLineEdit *>("operatorNameEditor")->text(),
             QStringLiteral("Анна"));
    QCOMPARE(finished.count(), 0);
    QVERIFY(dialog->isVisible());
    // In a QDialog push buttons have autoDefault on unless it is switched off, so a button added
    // later, also one inside a new block, has to switch it off or this check fails.
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));
}

void UserDialogsTest::removingOperatorBlocks()
{
    CUserAddEditDialog *dialog = newUserDialog();
    auto *add = child<QPushButton>(dialog, "addOperatorButton");
    // Leaves three blocks: "А" and "Б" are filled here, each followed by a new block, and the
    // third gets "В" below.
    for (const QString &name : QStringList{"А", "Б"}) {
        fillBlock(operatorBlocks(dialog).last(), name, "1");
        press(add);
    }
    fillBlock(operatorBlocks(dialog).last(), "В", "1");
    QCOMPARE(blockTitles(dialog), (QStringList{"Оператор", "Оператор 2", "Оператор 3"}));
    const int widthOfThree = dialog->minimumWidth();
    QVERIFY(widthOfThree >= 1131);

    // Looks the button up afresh at each call, because erasing a block moves the later ones to
    // lower positions.
    auto eraseOf = [dialog](int block) {
        return operatorBlocks(dialog).at(block)->findChild<QPushButton *>(QStringLiteral("eraseOperatorButton"));
    };
    // With "А" gone, "Б" moves to the first place and loses its number, while "В" becomes
    // "Оператор 2".
    press(eraseOf(0));
    QCOMPARE(blockTitles(dialog), (QStringList{"Оператор", "Оператор 2"}));
    QCOMPARE(operatorBlocks(dialog).first()->findChild<QLineEdit *>("operatorNameEditor")->text(), QStringLiteral("Б"));
    QCOMPARE(eraseButtonsShown(dialog), (QList<bool>{true, true}));
    QCOMPARE(dialog->minimumWidth(), widthOfThree); // not reduced

    // Position 1 is now "В". Only "Б" remains, and its erase button is hidden again.
    press(eraseOf(1));
    QCOMPARE(blockTitles(dialog), QStringList{"Оператор"});
    QCOMPARE(eraseButtonsShown(dialog), QList<bool>{false});
    QCOMPARE(operatorBlocks(dialog).first()->findChild<QLineEdit *>("operatorNameEditor")->text(), QStringLiteral("Б"));

    // The removed blocks are gone once the presses have been handled; what remains is saved.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Searches the whole dialog and not just the splitter, so a block that was removed from view
    // but never deleted would be counted.
    QCOMPARE(dialog->findChildren<QWidget *>(QStringLiteral("operatorBlock")).size(), 1);
    fillProfile(dialog, "Пост", "p1", "pw");
    press(child<QPushButton>(dialog, "saveButton"));
    // Just the remaining operator is stored, which shows that Save no longer sees the erased
    // blocks. The type was not touched and is therefore 0.
    QCOMPARE(EntryText::describe(dialog->entry),
             EntryText::describe(EntryText::make("p1", 0, "Пост", "pw", {}, {{"Б", "1"}})));
}

// The form texts are in the order in which the test collects them; "ro" and "rw" stand for whether
// the login can be changed.
void UserDialogsTest::editModePrefillsTheForm_data()
{
    QTest::addColumn<UserDirectoryEntry>("entry");
    QTest::addColumn<QStringList>("form"); // title, name, login, read-only, type, password, groups, ip, slot
    QTest::addColumn<int>("minimumWidth");

    using EntryText::make;
    // The groups are joined with a semicolon after each one, so the text ends in one. Save drops
    // the empty part this leaves.
    QTest::newRow("slot 7, two operators")
        << make("2001", 1, "Пост 1", "pw", {"a", "b"}, {{"А", "1"}, {"Б", "2"}}, kAlarmSlot7)
        << QStringList{"Редактирование пользователя Пост 1",
                       "Пост 1",
                       "2001",
                       "ro",
                       "Диспетчер",
                       "pw",
                       "a;b;",
                       "10.0.0.5",
                       "7"}
        << 906;
    // Without a name the title has no blank at the end, unlike the title of the information
    // dialog.
    QTest::newRow("slot 0")
        << make("2001", 2, "", "pw", {}, {}, kAlarmSlot0)
        << QStringList{"Редактирование пользователя", "", "2001", "ro", "Техник", "pw", "", "10.0.0.5", "0"} << 681;
    // Differs from kAlarmSlot7 in a single number, 44 where that has 7. The box goes up to 21, so
    // it falls back to 0, while the address is kept.
    QTest::newRow("slot outside the list")
        << make("2001", 0, "П", "pw", {}, {}, "10.0.0.5 .1.3.6.1.4.1.69214.9999.4.44.7.0")
        << QStringList{"Редактирование пользователя П", "П", "2001", "ro", "Абонент", "pw", "", "10.0.0.5", "0"} << 681;
    // A type outside the box falls back to the first item. The login is empty and so stays
    // editable, and the message about the unreadable alarm value takes the place of the address.
    QTest::newRow("value without a blank, type out of range")
        << make("", 7, "П", "pw", {}, {}, "10.0.0.5:7") << QStringList{"Редактирование пользователя П",
                                                                       "П",
                                                                       "",
                                                                       "rw",
                                                                       "Абонент",
                                                                       "pw",
                                                                       "",
                                                                       "Неверная запись конфигурации громкого боя",
                                                                       "0"}
        << 681;
}

void UserDialogsTest::editModePrefillsTheForm()
{
    QFETCH(UserDirectoryEntry, entry);
    QFETCH(QStringList, form);
    QFETCH(int, minimumWidth);
    CUserAddEditDialog *dialog = editDialog(entry);
    auto *login = child<QLineEdit>(dialog, "loginEditor");
    const QStringList shown{dialog->windowTitle(),
                            child<QLineEdit>(dialog, "displayNameEditor")->text(),
                            login->text(),
                            login->isReadOnly() ? "ro" : "rw",
                            child<QComboBox>(dialog, "typeBox")->currentText(),
                            child<QLineEdit>(dialog, "passwordEditor")->text(),
                            child<QComboBox>(dialog, "groupBox")->currentText(),
                            child<QLineEdit>(dialog, "ipEditor")->text(),
                            child<QComboBox>(dialog, "slotBox")->currentText()};
    QCOMPARE(shown, form);
    QCOMPARE(child<QPushButton>(dialog, "saveButton")->text(), QStringLiteral("Сохранить настройки"));
    QVERIFY(dialog->minimumWidth() >= minimumWidth);
    verifyFitsItsContents(dialog);
    const QList<QWidget *> blocks = operatorBlocks(dialog);
    // An entry without operators still gets one empty block to type into.
    QCOMPARE(blocks.size(), qMax(1, int(entry.operators.size())));
    for (QWidget *block : blocks) {
        // Two blocks are held to 225 so that the pane for adding keeps its place beside them.
        if (entry.operators.size() == 2)
            QCOMPARE(block->maximumWidth(), 225);
    }
    // Exactly when there is a single block is an erase button hidden; with two, both are shown.
    QCOMPARE(eraseButtonsShown(dialog).contains(false), blocks.size() == 1);
}

void UserDialogsTest::cancelLeavesTheEntry_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Отмена") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close button") << "close";
}

void UserDialogsTest::cancelLeavesTheEntry()
{
    QFETCH(QString, how);
    // Type 7 is outside the type box, which would show its first item instead. If cancelling wrote
    // the form back, the type would change from 7 to 0 and the comparison below would fail.
    const UserDirectoryEntry given = EntryText::make("2001", 7, "Пост 1", "pw", {"a"}, {{"А", "1"}}, kAlarmSlot7);
    QPointer<CUserAddEditDialog> dialog = editDialog(given);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    // A real change in the form, so that an entry written back on cancel would differ from the
    // given one.
    child<QLineEdit>(dialog, "displayNameEditor")->setText("Другое");
    if (how == "cancel")
        press(child<QPushButton>(dialog, "cancelButton"));
    else if (how == "escape")
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->close();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 0);
    // Has to come before the flush below, after which the dialog and its entry are gone.
    QCOMPARE(EntryText::describe(dialog->entry), EntryText::describe(given));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
}

// Supplies main() with an application object and runs the private slots. The generated file is
// included below because a Q_OBJECT class defined in a .cpp file has no header from which its
// meta-object code could be compiled.
QTEST_MAIN(UserDialogsTest)
#include "tst_user_dialogs.moc"
