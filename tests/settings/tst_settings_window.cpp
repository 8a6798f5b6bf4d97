// The settings page inside the real main window: its place in the page stack, the
// microphone button reading the audio page's slider, a slider move ending a mute, and Save
// hiding the log pane of the conferences page, and the watch-list picker opening from any
// point of its field.

#include <pjsua-lib/pjsua.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHash>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "models/UserListModel.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/loginwindow/LoginWindow.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "views/ErrorPanel.h"
#include "views/MultiListWidget.h"

// The process objects and the simulated Event Socket server live for the whole run, while
// LoginWindow::open() and close() bracket each test function and each data row. Widgets are
// therefore looked up afresh through child() in every test and never kept in members. g_config
// outlives the window too, so a test that changes a setting init() does not write has to put it
// back.
class SettingsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void settingsPageIsPageTwoAndUnchanged();
    void microphoneButtonUsesTheSlider();
    void saveHidesTheLogPane();
    void watchedAbsentUserIsOnThePanelFromTheStart();
    void numbersStayInTheirRange_data();
    void numbersStayInTheirRange();
    void watchListPickerOpensFromTheWholeField_data();
    void watchListPickerOpensFromTheWholeField();

private:
    // Searches the whole widget tree under g_mainWindow by object name and type. Gives null when
    // nothing matches both, which is why the tests verify the pointers before using them.
    template <typename T>
    T *child(const QString &name) const;
    QPushButton *settingsButton(const QString &text) const;

    // g_config.fileName points in here, so settings written under that name vanish with the test
    // object.
    QTemporaryDir folder;
    // Its texts() must be empty after Save; otherwise the assertion fails and prints the wording
    // of the box.
    MessageBoxAnswerer boxes;
    EslSimulator simulator;
};

// The order matters: configuration first, then the SIP agent, then the process objects, and the
// simulator listens before the connect request because its port is passed along. Waiting for
// userListReloaded means that the tests start with a loaded directory. A failure here keeps Qt
// Test from running any test function.
void SettingsWindowTest::initTestCase()
{
    pj_init();
    g_config.fileName = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    g_config.ExternalUA = true;
    // saveHidesTheLogPane() needs the pane shown at its start.
    g_config.ShowLog = true;
    g_myURI = QStringLiteral("1000@127.0.27.4");
    g_sipDomain = QStringLiteral("127.0.27.4");
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    createProcessObjects();
    QVERIFY(simulator.listen(QHostAddress(g_sipDomain)));
    simulator.setPassword(QStringLiteral("ClueCon"));
    SampleDirectory(g_sipDomain).install(simulator);
    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    emit g_esl->sigConnect(g_sipDomain, simulator.port(), QStringLiteral("ClueCon"));
    QVERIFY(reloaded.wait(5000));
}

// Undoes the setup in reverse: the link is closed while g_esl still exists, then the process
// objects go, and the agent is shut down last.
void SettingsWindowTest::cleanupTestCase()
{
    g_esl->closeConnection();
    deleteProcessObjects();
    g_sipUA.Shutdown();
}

// Settings are written before the window opens, because the tests expect its widgets to show them
// from the start, such as the slider standing at 40.
void SettingsWindowTest::init()
{
    g_config.InputSoundDeviceVolume = 40;
    // The watch list has to be chosen by test name here: by the time the test function itself
    // runs, the window is already open. The other tests get an empty list.
    g_config.WarningForUser = QTest::currentTestFunction() == QLatin1String("watchedAbsentUserIsOnThePanelFromTheStart")
        ? QStringList{QStringLiteral("1003")}
        : QStringList();
    LoginWindow::open();
}

void SettingsWindowTest::cleanup()
{
    LoginWindow::close();
}

template <typename T>
T *SettingsWindowTest::child(const QString &name) const
{
    return g_mainWindow->findChild<T *>(name);
}

// Finds a button by its caption, looking only below the Preferences widget, so an equal caption
// elsewhere in the window cannot match. Needs an open main window; gives null if no caption is
// equal.
QPushButton *SettingsWindowTest::settingsButton(const QString &text) const
{
    for (QPushButton *button : child<QWidget>(QStringLiteral("Preferences"))->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

void SettingsWindowTest::settingsPageIsPageTwoAndUnchanged()
{
    auto *pages = child<QStackedWidget>(QStringLiteral("pageStack"));
    QVERIFY(pages);
    QCOMPARE(pages->widget(2)->objectName(), QStringLiteral("Preferences"));
    QVERIFY(settingsButton(QStringLiteral("Отмена")));
    // Nothing has been edited yet, so there is nothing to cancel or to save.
    QVERIFY(!settingsButton(QStringLiteral("Отмена"))->isEnabled());
    QVERIFY(!settingsButton(QStringLiteral("Сохранить Настройки"))->isEnabled());
    QCOMPARE(child<QStackedWidget>(QStringLiteral("PreferencesStack"))->currentIndex(), 0);
    // The page does not widen the window beyond what the other pages need.
    QVERIFY2(pages->widget(2)->minimumSizeHint().width() < 700,
             qPrintable(QString::number(pages->widget(2)->minimumSizeHint().width())));
}

void SettingsWindowTest::microphoneButtonUsesTheSlider()
{
    auto *mic = child<QAction>(QStringLiteral("micAction"));
    auto *slider = child<QSlider>(QStringLiteral("microphoneVolume"));
    QVERIFY(mic && slider);
    // The 40 was put into g_config by init() before the window was built.
    QCOMPARE(slider->value(), 40);

    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 0);
    // The tooltip names what the next click will do, so it offers switching on while the volume is
    // 0.
    QCOMPARE(mic->toolTip(), QStringLiteral("Включить микрофон"));
    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 40);
    QCOMPARE(mic->toolTip(), QStringLiteral("Выключить микрофон"));

    // Moving the slider while muted switches the microphone on at the slider's level.
    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 0);
    // The move alone must end the mute: 65 reaches g_inputVolume and the tooltip flips without a
    // click. The two clicks that follow go 65, 0, 65, which shows that unmuting reads the slider's
    // present value and not the 40 from before.
    slider->setValue(65);
    QCOMPARE(g_inputVolume.load(), 65);
    QCOMPARE(mic->toolTip(), QStringLiteral("Выключить микрофон"));
    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 0);
    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 65);
}

void SettingsWindowTest::saveHidesTheLogPane()
{
    auto *logPane = child<QWidget>(QStringLiteral("logPane"));
    auto *showLog = child<QCheckBox>(QStringLiteral("showLog"));
    QVERIFY(logPane && showLog);
    // isHidden() asks whether the pane itself was hidden. isVisible() would also be false merely
    // because another page of the stack is in front.
    QVERIFY(!logPane->isHidden());
    // Unchecking the box is the edit that enables Save; saving must disable it again.
    showLog->setChecked(false);
    QPushButton *save = settingsButton(QStringLiteral("Сохранить Настройки"));
    QVERIFY(save->isEnabled());
    QTest::mousePress(save, Qt::LeftButton);
    QTest::mouseRelease(save, Qt::LeftButton);
    QVERIFY(logPane->isHidden());
    QVERIFY(!g_config.ShowLog);
    QVERIFY(!save->isEnabled());
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
    // init() does not set ShowLog, so the next window would otherwise open without the pane.
    g_config.ShowLog = true;
}

// No step here triggers the warning: init() put 1003 on the watch list before the window opened.
// The expected text joins the directory's name for that number with the SIP domain from
// initTestCase(). The panel is polled because it may appear only after events have run.
void SettingsWindowTest::watchedAbsentUserIsOnThePanelFromTheStart()
{
    auto *panel = child<ErrorPanel>(QStringLiteral("errorPanel"));
    QVERIFY(panel);
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(panel->text(),
             QStringLiteral("Пользователь \"Кузнецов Олег\" <1003@127.0.27.4> не зарегистрирован в сети"));
}

// "shown" is the editor's text after the input, "stored" the value in g_config after Save. They
// differ where the limit is applied on saving and not while typing.
void SettingsWindowTest::numbersStayInTheirRange_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("input"); // typed, or pasted whole after "paste:"
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("stored");

    QTest::newRow("call timeout: typing stops at five digits") << "callTimeout"
                                                               << "3000000000"
                                                               << "30000" << 30000;
    // The refused paste leaves the cleared editor empty, and Save stores 120 for an empty call
    // timeout.
    QTest::newRow("call timeout: pasted whole is refused") << "callTimeout"
                                                           << "paste:3000000000"
                                                           << "" << 120;
    // Five digits fit the editor, so 99999 stays visible, but Save caps it at 86400, the seconds
    // in a day (24 * 3600).
    QTest::newRow("call timeout: above a day") << "callTimeout"
                                               << "99999"
                                               << "99999" << 86400;
    QTest::newRow("alarm delay: above a day") << "alarmDelay"
                                              << "90000"
                                              << "90000" << 86400;
    QTest::newRow("alarm delay: a day") << "alarmDelay"
                                        << "86400"
                                        << "86400" << 86400;
    QTest::newRow("disconnected display time") << "displayDisconnected"
                                               << "3000000000"
                                               << "30000" << 30000;
    QTest::newRow("failed-call display time") << "displayFailedCalls"
                                              << "99999"
                                              << "99999" << 86400;
    QTest::newRow("registration period") << "reregistration"
                                         << "3000000000"
                                         << "30000" << 30000;
    QTest::newRow("SIP port keeps five digits") << "sipPort"
                                                << "3000000000"
                                                << "30000" << 30000;
    // The one-day cap belongs to the durations; a port goes through Save unchanged.
    QTest::newRow("SIP port 99999 is kept") << "sipPort"
                                            << "99999"
                                            << "99999" << 99999;
    QTest::newRow("media port typed") << "mediaPort"
                                      << "3000000000"
                                      << "3000" << 3000;
    // Unlike the call timeout, this editor cuts a pasted number to its first four digits, so
    // 3000000000 gives 3000 just as typing does.
    QTest::newRow("media port pasted whole") << "mediaPort"
                                             << "paste:3000000000"
                                             << "3000" << 3000;
}

// The number editors of the settings page: what the editor takes, and what Save stores
// (reaching originate_timeout=, leg_delay_start= and the registration) is never wrapped.
void SettingsWindowTest::numbersStayInTheirRange()
{
    QFETCH(QString, editor);
    QFETCH(QString, input);
    QFETCH(QString, shown);
    QFETCH(int, stored);
    // Maps an editor's object name to the g_config member it is saved into, so one test body can
    // both overwrite and read back the member of any row.
    const QHash<QString, int *> members = {
        {"callTimeout", &g_config.CallTimeout},
        {"alarmDelay", &g_config.AlarmDelay},
        {"displayDisconnected", &g_config.DisplayDisconnected},
        {"displayFailedCalls", &g_config.DisplayFailedCalls},
        {"reregistration", &g_config.SIPClientReregistration},
        {"sipPort", &g_config.SIPPort},
        {"mediaPort", &g_config.MediaPort},
    };
    auto *edit = child<QLineEdit>(editor);
    QVERIFY(edit && members.contains(editor));
    // Without this the typed digits would be added to the value loaded from the configuration and
    // count against the length limit.
    edit->clear();
    edit->setFocus();
    if (input.startsWith(QLatin1String("paste:"))) {
        // mid(6) drops the six characters of "paste:".
        QGuiApplication::clipboard()->setText(input.mid(6));
        QTest::keySequence(edit, QKeySequence::Paste);
    } else {
        QTest::keyClicks(edit, input);
    }
    QCOMPARE(edit->text(), shown);

    // Both ports are read before the row's member is set to -1, or the port rows would later
    // restore that -1. No row expects -1, so a Save that wrote nothing is caught.
    const int sipPort = g_config.SIPPort;
    const int mediaPort = g_config.MediaPort;
    *members.value(editor) = -1;
    QPushButton *save = settingsButton(QStringLiteral("Сохранить Настройки"));
    // Enabled by hand because the typed text may equal the loaded value, which would count as no
    // change and leave the button disabled.
    save->setEnabled(true);
    QTest::mousePress(save, Qt::LeftButton);
    QTest::mouseRelease(save, Qt::LeftButton);
    QCOMPARE(*members.value(editor), stored);
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
    // The agent is left as the other tests expect it.
    g_config.SIPPort = sipPort;
    g_config.MediaPort = mediaPort;
    // Saving may have stopped the agent. It is started again only after the ports are back, so
    // that it does not come up with a row's test value.
    if (!g_sipUA.initialised)
        QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
}

void SettingsWindowTest::watchListPickerOpensFromTheWholeField_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("on the prompt's text") << "text";
    QTest::newRow("at the field's left edge") << "left";
    QTest::newRow("on the arrow") << "arrow";
}

void SettingsWindowTest::watchListPickerOpensFromTheWholeField()
{
    QFETCH(QString, where);
    auto *picker = child<MultiListWidget>(QStringLiteral("watchListPicker"));
    QVERIFY(picker);
    child<QStackedWidget>(QStringLiteral("pageStack"))->setCurrentIndex(2);
    auto *subPages = child<QStackedWidget>(QStringLiteral("PreferencesStack"));
    // Climbs from the picker to the ancestor that is a direct child of PreferencesStack, since
    // setCurrentWidget() accepts only such a page. If the picker is not inside that stack the loop
    // ends with null and the check below fails.
    QWidget *page = picker;
    while (page && page->parentWidget() != subPages)
        page = page->parentWidget();
    QVERIFY(page);
    subPages->setCurrentWidget(page);
    QTRY_VERIFY(picker->isVisible());
    auto *watchList = child<QLineEdit>(QStringLiteral("watchList"));
    // Opening and closing the list without choosing anything must leave the watch list as it was.
    const QString before = watchList ? watchList->text() : QString();

    QLineEdit *field = picker->lineEdit();
    QVERIFY(field);
    // QTest sends the event to the widget it is given, not to whatever lies under the point. The
    // arrow belongs to the picker, 6 pixels from its right edge, while the text area is a line
    // edit of its own that receives its clicks itself.
    if (where == QLatin1String("arrow"))
        QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, QPoint(picker->width() - 6, picker->height() / 2));
    else if (where == QLatin1String("left"))
        QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(2, field->height() / 2));
    else
        QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
    QTRY_VERIFY(picker->view()->isVisible());
    // The prompt must stay in the field even while the list is open.
    QCOMPARE(field->text(), QStringLiteral("Выбрать из списка..."));
    picker->hidePopup();
    QTRY_VERIFY(!picker->view()->isVisible());
    if (watchList)
        QCOMPARE(watchList->text(), before);
}

QTEST_MAIN(SettingsWindowTest)
#include "tst_settings_window.moc"
