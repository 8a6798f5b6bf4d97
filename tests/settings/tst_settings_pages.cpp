// The settings page without the window: how the stored settings are shown, the input rules,
// Cancel, and the watch-list picker fed by a directory on the Event Socket simulator.

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "models/UserListModel.h"
#include "tests/fixtures/directory/DirectoryText.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/settingspage/OperatedSettingsPage.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "views/DoubleLineButton.h"
#include "views/MultiListWidget.h"

namespace {

const char kAddress[] = "127.0.27.1";
// Equal to kAddress, but used as the domain the picker filters by, whereas kAddress is where the
// simulator listens.
const char kDomain[] = "127.0.27.1";
const char kOtherDomain[] = "other.example";
const char kEslPassword[] = "ClueCon";

QStringList itemTexts(const MultiListWidget *picker)
{
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i)
        texts << picker->itemText(i);
    return texts;
}

// Types text as the keyboard does, one key event per character (Cyrillic included).
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        // The key code is 0 and the character travels as the event's text, which is what a line
        // edit inserts. So letters without a Qt key mapping can be typed, and the input rule
        // judges one character at a time. A character outside the basic plane would arrive as two
        // halves.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace

// Each test builds its own page from the shared config, operates the widgets by object name and
// compares their texts with the settings. The directory is loaded once, over a console connected
// to the simulator, and stays in the global g_userListModel, which the picker tests pass to the
// page. Tests that leave out the model have no need of the directory.
class SettingsPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void storedValuesAreShown();
    void numbersAndSelections_data();
    void numbersAndSelections();
    void selectorsShowTheirSubPages();
    void nameEditorsRefuseBlanks_data();
    void nameEditorsRefuseBlanks();
    void digitEditorsRefuseLetters();
    void mediaPortInputRule_data();
    void mediaPortInputRule();
    void cancelRestoresEveryValue();
    void pickerListsTheOwnDomainSorted();
    void pickerRewritesTheLineOnlyAfterItWasOpen();
    void directoryReloadUnchecksThePicker();

private:
    XMLConfig config;
    EslSimulator simulator;
    // Declared after the simulator, so it would also be destroyed before it; cleanupTestCase()
    // drops it earlier still, while the application exists.
    std::unique_ptr<TestConsole> console;
};

void SettingsPagesTest::initTestCase()
{
    QVERIFY(simulator.listen(QHostAddress(QString::fromLatin1(kAddress))));
    simulator.setPassword(QString::fromLatin1(kEslPassword));
    const SampleDirectory own{QString::fromLatin1(kDomain)};
    own.install(simulator);
    // Users of a second domain share the directory; the picker must leave them out.
    const SampleDirectory other{QString::fromLatin1(kOtherDomain)};
    // Registered before the console connects, so the first directory load already carries the
    // users of both domains.
    simulator.onCommand(QStringLiteral("^api list_users$"),
                        DirectoryText::listUsers(own.listLines() + other.listLines()));
    console.reset(new TestConsole(QString::fromLatin1("1000@") + QString::fromLatin1(kDomain)));
    // Created before connecting, so that the reload signal of the first load is counted even if it
    // comes during connectTo().
    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    QVERIFY(console->connectTo(simulator, QString::fromLatin1(kEslPassword)));
    QVERIFY(reloaded.wait(5000));
}

void SettingsPagesTest::cleanupTestCase()
{
    console.reset();
}

// Puts back the fields listed here. Other fields of config keep what an earlier test wrote, so a
// test that depends on one, such as PrimaryConferenceId, must set it itself before it builds the
// page.
void SettingsPagesTest::init()
{
    config.fileName = QString();
    config.SIPPort = 0;
    config.MediaPort = 0;
    config.SwitchToConference = XMLConfig::Auto;
    config.NewConferencePrefix = QStringLiteral("конференция-");
    config.SIPClientReregistration = 3600;
    config.PhoneBookFontSize = 14;
    config.WarningForUser.clear();
}

void SettingsPagesTest::storedValuesAreShown()
{
    config.SwitchToConference = XMLConfig::Forced;
    config.NewConferencePrefix = QStringLiteral("sector-");
    config.SIPPort = 5070;
    OperatedSettingsPage settings(config, g_sipUA);
    auto *saveButton = settings.saveButton();
    auto *cancelButton = settings.cancelButton();

    QCOMPARE(settings.comboBox(QStringLiteral("switchToConference"))->currentText(), QStringLiteral("Принудительное"));
    QCOMPARE(settings.lineEdit(QStringLiteral("conferencePrefix"))->text(), QStringLiteral("sector-"));
    QCOMPARE(settings.lineEdit(QStringLiteral("sipPort"))->text(), QStringLiteral("5070"));
    // Filling the widgets from the settings must not count as a change by the user, or Save would
    // be offered on a page just opened.
    QVERIFY(!cancelButton->isEnabled());
    QVERIFY(!saveButton->isEnabled());
    QCOMPARE(cancelButton->text(), QStringLiteral("Отмена"));
    QCOMPARE(saveButton->text(), QStringLiteral("Сохранить Настройки"));
}

void SettingsPagesTest::numbersAndSelections_data()
{
    QTest::addColumn<int>("sipPort");
    QTest::addColumn<int>("reregistration");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<QString>("sipPortText");
    QTest::addColumn<QString>("reregistrationText");
    QTest::addColumn<QString>("fontSizeText");

    // Zero is treated differently in the two editors: a port of 0 leaves the field empty, while a
    // period of 0 is shown as "0".
    QTest::newRow("port 0 empty, period 0 shown") << 0 << 0 << 14 << ""
                                                  << "0"
                                                  << "14";
    // 50 is above the largest item, 48, and the selection then falls back to the first item, 8,
    // not to the nearest one.
    QTest::newRow("font size without item") << 5060 << 3600 << 50 << "5060"
                                            << "3600"
                                            << "8";
    QTest::newRow("smallest font") << 1 << 60 << 8 << "1"
                                   << "60"
                                   << "8";
    QTest::newRow("largest font") << 65535 << 1 << 48 << "65535"
                                  << "1"
                                  << "48";
}

void SettingsPagesTest::numbersAndSelections()
{
    QFETCH(int, sipPort);
    QFETCH(int, reregistration);
    QFETCH(int, fontSize);
    config.SIPPort = sipPort;
    config.SIPClientReregistration = reregistration;
    config.PhoneBookFontSize = fontSize;
    OperatedSettingsPage settings(config, g_sipUA);

    QTEST(settings.lineEdit(QStringLiteral("sipPort"))->text(), "sipPortText");
    QVERIFY(settings.lineEdit(QStringLiteral("sipPort"))->placeholderText().isEmpty());
    QTEST(settings.lineEdit(QStringLiteral("reregistration"))->text(), "reregistrationText");
    QTEST(settings.comboBox(QStringLiteral("phoneBookFontSize"))->currentText(), "fontSizeText");
    // One item for each size from 8 to 48: 48 - 8 + 1 = 41.
    QCOMPARE(settings.comboBox(QStringLiteral("phoneBookFontSize"))->count(), 41);
    QVERIFY(!settings.saveButton()->isEnabled());
}

void SettingsPagesTest::selectorsShowTheirSubPages()
{
    OperatedSettingsPage settings(config, g_sipUA);
    auto *title = settings.title();
    auto *stack = settings.find<QStackedWidget>(QStringLiteral("PreferencesStack"));
    QCOMPARE(title->text(), QStringLiteral("Настройки соединения"));
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("connectionPreferences"));
    QVERIFY(settings.find<DoubleLineButton>(QStringLiteral("settingsSelector0"))->isChecked());

    // Both lists follow the order of the sub-page indexes. A new sub-page needs an entry in each,
    // since at() does not accept an index past the end.
    const QStringList titles{"Настройки соединения", "Настройки конференций", "Настройки внешнего вида",
                             "Настройки аудио устройств", "Прочие настройки"};
    const QStringList names{"connectionPreferences", "conferencePreferences", "appearancePreferences",
                            "audioPreferences", "miscPreferences"};
    // Goes from the last page down to 0. Page 0 is already open at the start, so clicking it first
    // would prove nothing; in this order its turn comes when another page is showing.
    for (int i = SettingsPages::SubPageCount - 1; i >= 0; --i) {
        auto *selector = settings.find<DoubleLineButton>(QStringLiteral("settingsSelector%1").arg(i));
        QTest::mouseClick(selector, Qt::LeftButton);
        QCOMPARE(title->text(), titles.at(i));
        QCOMPARE(stack->currentWidget()->objectName(), names.at(i));
        QVERIFY(selector->isChecked());
    }
    QVERIFY(!settings.saveButton()->isEnabled());
}

void SettingsPagesTest::nameEditorsRefuseBlanks_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("blank in the primary conference") << "primaryConference"
                                                     << "main hall"
                                                     << "mainhall";
    // With blanks alone nothing gets through, so the editor ends up empty and not with the value
    // it had before.
    QTest::newRow("only blanks") << "primaryConference"
                                 << "   "
                                 << "";
    QTest::newRow("Cyrillic and dash pass") << "primaryConference"
                                            << "цех-2"
                                            << "цех-2";
    // The quote is dropped and typing goes on: a is taken, the quote is refused, b is taken, which
    // leaves "ab".
    QTest::newRow("quote refused") << "primaryConference"
                                   << "a'b"
                                   << "ab";
    QTest::newRow("blank in the prefix") << "conferencePrefix"
                                         << "sector -"
                                         << "sector-";
}

void SettingsPagesTest::nameEditorsRefuseBlanks()
{
    QFETCH(QString, editor);
    QFETCH(QString, typed);
    config.PrimaryConferenceId = QStringLiteral("0");
    OperatedSettingsPage settings(config, g_sipUA);
    auto *edit = settings.pages().page()->findChild<QLineEdit *>(editor);
    QVERIFY(edit);
    // The editor already holds the stored value, "0" or the default prefix, which would otherwise
    // stand before the typed text.
    edit->clear();
    typeText(edit, typed);
    QTEST(edit->text(), "shown");
}

void SettingsPagesTest::digitEditorsRefuseLetters()
{
    OperatedSettingsPage settings(config, g_sipUA);
    for (QLineEdit *edit :
         {settings.lineEdit(QStringLiteral("sipPort")), settings.lineEdit(QStringLiteral("reregistration")),
          settings.lineEdit(QStringLiteral("alarmDelay")), settings.lineEdit(QStringLiteral("callTimeout")),
          settings.lineEdit(QStringLiteral("displayDisconnected")),
          settings.lineEdit(QStringLiteral("displayFailedCalls"))}) {
        edit->clear();
        // Of the five keys the letter, the blank and the minus are refused one by one, so 1 and 2
        // remain. The refusal of the minus sets these editors apart from the media port, which
        // keeps it.
        QTest::keyClicks(edit, QStringLiteral("1a -2"));
        QCOMPARE(edit->text(), QStringLiteral("12"));
    }
    QVERIFY(settings.saveButton()->isEnabled());
}

void SettingsPagesTest::mediaPortInputRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    // A number above 65535 loses its last character and is not cut to the limit: 70000 becomes
    // 7000.
    QTest::newRow("above 65535 keeps four characters") << "70000"
                                                       << "7000";
    QTest::newRow("letters dropped") << "12a4"
                                     << "124";
    // The minus sign is let through by this editor's rule, so the text alone does not guarantee a
    // number in the port range.
    QTest::newRow("negative stays") << "-80"
                                    << "-80";
    QTest::newRow("largest port") << "65535"
                                  << "65535";
    // Digits of other scripts count as digits here: the Arabic-Indic two stays between 1 and 3,
    // while the x is dropped.
    QTest::newRow("Arabic-Indic digits kept") << QString::fromUtf8("1٢3x") << QString::fromUtf8("1٢3");
}

void SettingsPagesTest::mediaPortInputRule()
{
    QFETCH(QString, typed);
    OperatedSettingsPage settings(config, g_sipUA);
    QLineEdit *edit = settings.lineEdit(QStringLiteral("mediaPort"));
    // A pasted text arrives as one edit.
    edit->setFocus();
    edit->insert(typed);
    // The signal carries the whole text, so the rule has to deal with something like "12a4" at
    // once and not key by key.
    emit edit->textEdited(edit->text());
    QTEST(edit->text(), "shown");
    QVERIFY(settings.cancelButton()->isEnabled());
    QVERIFY(settings.saveButton()->isEnabled());
}

// Changes an editor, a combo box, a check box and a slider on different sub-pages, then expects a
// single Cancel to bring them back from config. The stored values are set first, so that what
// returns can be told from what was entered.
void SettingsPagesTest::cancelRestoresEveryValue()
{
    config.SIPPort = 5070;
    config.SIPTransport = XMLConfig::TCP;
    config.ShowLog = true;
    config.WarningForUser = QStringList{"1001", "1003"};
    config.OutputSoundDeviceVolume = 70;
    config.PrimaryConferenceId = QStringLiteral("0");
    OperatedSettingsPage settings(config, g_sipUA);
    auto *sipPort = settings.lineEdit(QStringLiteral("sipPort"));
    auto *mediaPort = settings.lineEdit(QStringLiteral("mediaPort"));
    auto *primaryConference = settings.lineEdit(QStringLiteral("primaryConference"));
    auto *watchList = settings.lineEdit(QStringLiteral("watchList"));
    auto *transport = settings.comboBox(QStringLiteral("sipTransport"));
    auto *showLog = settings.checkBox(QStringLiteral("showLog"));
    auto *cancelButton = settings.cancelButton();
    auto *loudspeakerSlider = settings.slider(QStringLiteral("loudspeakerVolume"));
    auto *loudspeakerPercent = settings.label(QStringLiteral("loudspeakerPercent"));

    // Emptying the media port editor changes nothing and stays empty.
    emit mediaPort->textEdited(QString());
    QCOMPARE(mediaPort->text(), QString());

    // The key goes to the end of the text, making 50709, which is still a possible port.
    QTest::keyClicks(sipPort, QStringLiteral("9"));
    // The enum value doubles as the item index, so the items must stay in the order of the
    // XMLConfig transport values; the check after Cancel relies on the same.
    transport->setCurrentIndex(XMLConfig::TLS);
    showLog->setChecked(false);
    // The leading blank separates the new name from 1003; names in the watch list are divided by
    // blanks.
    QTest::keyClicks(watchList, QStringLiteral(" 1005"));
    QTest::keyClicks(primaryConference, QStringLiteral("x"));
    loudspeakerSlider->setValue(20);
    QCOMPARE(loudspeakerPercent->text(), QStringLiteral("20%"));
    QVERIFY(cancelButton->isEnabled());

    QTest::mouseClick(cancelButton, Qt::LeftButton);
    QCOMPARE(sipPort->text(), QStringLiteral("5070"));
    QCOMPARE(transport->currentIndex(), int(XMLConfig::TCP));
    QVERIFY(showLog->isChecked());
    QCOMPARE(watchList->text(), QStringLiteral("1001 1003"));
    QCOMPARE(primaryConference->text(), QStringLiteral("0"));
    QCOMPARE(loudspeakerSlider->value(), 70);
    QCOMPARE(loudspeakerPercent->text(), QStringLiteral("70%"));
    QVERIFY(!cancelButton->isEnabled());
    QVERIFY(!settings.saveButton()->isEnabled());
    // Cancel wrote nothing.
    QCOMPARE(config.SIPPort, 5070);
    QCOMPARE(config.OutputSoundDeviceVolume, 70);
}

void SettingsPagesTest::pickerListsTheOwnDomainSorted()
{
    OperatedSettingsPage settings(config, g_sipUA, g_userListModel, QString::fromLatin1(kDomain));
    MultiListWidget *picker = settings.find<MultiListWidget>(QStringLiteral("watchListPicker"));
    // The list is made when the picker opens, not with every directory load.
    QCOMPARE(picker->count(), 0);
    settings.pages().showSubPage(SettingsPages::MiscPage);
    picker->showPopup();

    QStringList expected;
    const SampleDirectory directory{QString::fromLatin1(kDomain)};
    for (const SampleDirectory::User &user : directory.users())
        expected << user.id;
    // Both sides are compared as whole lists, so a name listed twice, for instance once for each
    // domain, fails here as well as a wrong order. The order is that of strings, not of numbers.
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(itemTexts(picker), expected);

    auto *model = qobject_cast<QStandardItemModel *>(picker->model());
    QVERIFY(model);
    for (int i = 0; i < model->rowCount(); ++i) {
        // The items can be ticked but not selected. Hence a click changes a tick without choosing
        // a current item, the index stays at -1 and the field goes on showing its prompt.
        QCOMPARE(model->item(i)->flags(), Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        QCOMPARE(model->item(i)->checkState(), Qt::Unchecked);
    }
    QCOMPARE(picker->currentIndex(), -1);
    QCOMPARE(picker->lineEdit()->text(), QStringLiteral("Выбрать из списка..."));
    QVERIFY(picker->lineEdit()->isReadOnly());
    auto *popup = qobject_cast<QListView *>(picker->view());
    QVERIFY(popup);
    // Names run down a column and wrap into the next one, so the sorted order reads by columns.
    QCOMPARE(popup->flow(), QListView::TopToBottom);
    QVERIFY(popup->isWrapping());
    QCOMPARE(popup->gridSize(), QSize(105, 27));
    picker->hidePopup();
}

void SettingsPagesTest::pickerRewritesTheLineOnlyAfterItWasOpen()
{
    // A mix the picker cannot fully represent: names out of order, one of a foreign domain and one
    // unknown to the directory. It shows what is lost when the picker rewrites the line.
    config.WarningForUser = QStringList{"1003", "1001@elsewhere", "9999", "1001"};
    OperatedSettingsPage settings(config, g_sipUA, g_userListModel, QString::fromLatin1(kDomain));
    auto *watchList = settings.lineEdit(QStringLiteral("watchList"));
    auto *watchListPicker = settings.find<MultiListWidget>(QStringLiteral("watchListPicker"));
    auto *saveButton = settings.saveButton();
    SettingsPages &pages = settings.pages();
    // The extra blanks make any rewriting visible, even one that would keep the names. setText()
    // does not send textEdited, so this does not count as typing by the user.
    watchList->setText(QStringLiteral("1003   1001@elsewhere 9999 1001"));

    // Hiding the widget closes a popup that never opened: nothing changes.
    pages.showSubPage(SettingsPages::MiscPage);
    pages.showSubPage(SettingsPages::ConnectionPage);
    QCOMPARE(watchList->text(), QStringLiteral("1003   1001@elsewhere 9999 1001"));
    QVERIFY(!saveButton->isEnabled());

    pages.showSubPage(SettingsPages::MiscPage);
    watchListPicker->showPopup();
    // 1001 and 1003 are ticked; 9999 and 1001@elsewhere have no item in the list, so there is
    // nothing to tick for them.
    QCOMPARE(watchListPicker->checkedItems(), (QStringList{"1001", "1003"}));
    auto *model = qobject_cast<QStandardItemModel *>(watchListPicker->model());
    // findItems() gives the entry for 1005 by its text. first() needs a match, so the sample
    // directory must contain that user.
    model->item(model->findItems(QStringLiteral("1005")).first()->row())->setCheckState(Qt::Checked);
    watchListPicker->hidePopup();
    // Closing after a change builds the line from the ticks: sorted, with single blanks, and
    // without 9999 and 1001@elsewhere, which had no tick to keep them.
    QCOMPARE(watchList->text(), QStringLiteral("1001 1003 1005"));
    QVERIFY(saveButton->isEnabled());

    // Open and close again without a change: the line and the changed state stay.
    pages.setUnchanged();
    watchListPicker->showPopup();
    watchListPicker->hidePopup();
    QCOMPARE(watchList->text(), QStringLiteral("1001 1003 1005"));
    QVERIFY(!saveButton->isEnabled());
}

void SettingsPagesTest::directoryReloadUnchecksThePicker()
{
    OperatedSettingsPage settings(config, g_sipUA, g_userListModel, QString::fromLatin1(kDomain));
    auto *watchList = settings.lineEdit(QStringLiteral("watchList"));
    auto *watchListPicker = settings.find<MultiListWidget>(QStringLiteral("watchListPicker"));
    SettingsPages &pages = settings.pages();
    watchList->setText(QStringLiteral("1001"));
    // Fills the picker and ticks the names of the line, without opening the list on the screen.
    pages.absentApplyChecked();
    QCOMPARE(watchListPicker->checkedItems(), QStringList{"1001"});

    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    // Makes the model load the directory again over the existing connection. The spy is set up
    // just before, so the wait sees this reload and not the first one.
    g_userListModel->eslConnected();
    QVERIFY(reloaded.wait(5000));
    // A reload empties the picker, and its ticks go with the items. The line must not be rewritten
    // from that empty state, or the user's watch list would be lost; it stays the source from
    // which the ticks are made again.
    QVERIFY(watchListPicker->checkedItems().isEmpty());
    QCOMPARE(watchList->text(), QStringLiteral("1001"));
    QCOMPARE(watchListPicker->count(), 0);
    // Opened again, it lists the new directory with the line's marks.
    pages.absentApplyChecked();
    QVERIFY(watchListPicker->count() > 0);
    QCOMPARE(watchListPicker->checkedItems(), QStringList{"1001"});
    pages.absentUserDataChanged();
}

QTEST_MAIN(SettingsPagesTest)
#include "tst_settings_pages.moc"
