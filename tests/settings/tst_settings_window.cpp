// The settings page inside the real main window: its place in the page stack, the
// microphone button reading the audio page's slider, a slider move ending a mute, and Save
// hiding the log pane of the conferences page.

#include <pjsua-lib/pjsua.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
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
#include "tests/fixtures/console/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/mainwindow/MessageBoxAnswerer.h"
#include "views/ErrorPanel.h"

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

private:
    template<typename T> T *child(const QString &name) const;
    QPushButton *settingsButton(const QString &text) const;

    QTemporaryDir folder;
    MessageBoxAnswerer boxes;
    EslSimulator simulator;
};

void SettingsWindowTest::initTestCase()
{
    pj_init();
    g_config.fileName = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    g_config.ExternalUA = true;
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

void SettingsWindowTest::cleanupTestCase()
{
    g_esl->closeConnection();
    deleteProcessObjects();
    g_sipUA.Shutdown();
}

void SettingsWindowTest::init()
{
    g_config.InputSoundDeviceVolume = 40;
    g_config.WarningForUser = QTest::currentTestFunction() == QLatin1String("watchedAbsentUserIsOnThePanelFromTheStart")
        ? QStringList{QStringLiteral("1003")}
        : QStringList();
    createLoginObjects();
    g_mainWindow->show();
}

void SettingsWindowTest::cleanup()
{
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    g_mainLog.view = nullptr;
    deleteLoginObjects();
}

template<typename T> T *SettingsWindowTest::child(const QString &name) const
{
    return g_mainWindow->findChild<T *>(name);
}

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
    QCOMPARE(slider->value(), 40);

    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 0);
    QCOMPARE(mic->toolTip(), QStringLiteral("Включить микрофон"));
    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 40);
    QCOMPARE(mic->toolTip(), QStringLiteral("Выключить микрофон"));

    // Moving the slider while muted switches the microphone on at the slider's level.
    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 0);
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
    QVERIFY(!logPane->isHidden());
    showLog->setChecked(false);
    QPushButton *save = settingsButton(QStringLiteral("Сохранить Настройки"));
    QVERIFY(save->isEnabled());
    QTest::mousePress(save, Qt::LeftButton);
    QTest::mouseRelease(save, Qt::LeftButton);
    QVERIFY(logPane->isHidden());
    QVERIFY(!g_config.ShowLog);
    QVERIFY(!save->isEnabled());
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
    g_config.ShowLog = true;
}

void SettingsWindowTest::watchedAbsentUserIsOnThePanelFromTheStart()
{
    auto *panel = child<ErrorPanel>(QStringLiteral("errorPanel"));
    QVERIFY(panel);
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(panel->text(),
             QStringLiteral("Пользователь \"Кузнецов Олег\" <1003@127.0.27.4> не зарегистрирован в сети"));
}

QTEST_MAIN(SettingsWindowTest)
#include "tst_settings_window.moc"
