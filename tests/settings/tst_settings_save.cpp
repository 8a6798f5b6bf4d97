// Save through the models that the Event Socket simulator feeds: every conversion with its
// default, the primary conference's new name in the conference list, the watch list's
// warnings, the log pane and the phone book font, and the file that Save writes.

#include <pjsua-lib/pjsua.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/SettingsApplier.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/settingspage/OperatedSettingsPage.h"
#include "tests/fixtures/testconsole/TestConsole.h"

namespace {

const char kAddress[] = "127.0.27.3";
const char kEslPassword[] = "ClueCon";

QString domain()
{
    return QString::fromLatin1(kAddress);
}

QString absentWarning(const QString &name, const QString &userId)
{
    return QStringLiteral("Пользователь \"%1\" <%2@%3> не зарегистрирован в сети").arg(name, userId, domain());
}

// The configuration member that an editor is saved into, as text.
QString member(const XMLConfig &config, const QString &name)
{
    // The table is built anew on each call, so it shows the configuration as it is after the Save.
    // Numbers become decimal text and the watch list is joined with "|", which lets one text
    // column serve all rows: {"1001", "1002"} reads as 1001|1002.
    const QHash<QString, QString> values{
        {"TelephoneGateway", config.TelephoneGateway},
        {"PrimaryConferenceId", config.PrimaryConferenceId},
        {"PrimaryConferenceDisplayName", config.PrimaryConferenceDisplayName},
        {"NewConferencePrefix", config.NewConferencePrefix},
        {"UserFileTemplate", config.UserFileTemplate},
        {"CallTimeout", QString::number(config.CallTimeout)},
        {"DisplayDisconnected", QString::number(config.DisplayDisconnected)},
        {"DisplayFailedCalls", QString::number(config.DisplayFailedCalls)},
        {"AlarmDelay", QString::number(config.AlarmDelay)},
        {"SIPClientReregistration", QString::number(config.SIPClientReregistration)},
        {"MediaPort", QString::number(config.MediaPort)},
        {"WarningForUser", config.WarningForUser.join(QLatin1Char('|'))},
    };
    // A misspelt name gives a text that no row expects. An empty result would not do, because the
    // row that keeps an empty display name expects exactly that.
    return values.value(name, QStringLiteral("<no such member>"));
}

} // namespace

// The test functions share one simulator, one console connection and the global configuration,
// agent and models, all set up once. Each function builds its own settings page over them, changes
// editors, saves, and then looks at g_config, the models, the widgets or the commands that the
// simulator received. What a Save leaves in g_config stays for the next function, except for the
// members that init() resets.
class SettingsSaveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void conversions_data();
    void conversions();
    void selectionsAndChecks();
    void renamedPrimaryConferenceShowsInRowZero();
    void watchListWarningsFollowSave();
    void logPaneAndPhoneBookFollowSave();
    void fileHoldsTheAutomaticBindAddress();
    void nextOriginateUsesTheSavedGatewayAndTimeout();

private:
    SettingsPages::Targets targets();

    QTemporaryDir folder;
    EslSimulator simulator;
    std::unique_ptr<TestConsole> console;
    MessageBoxAnswerer boxes;
    QWidget logPane;
    QPlainTextEdit phoneBookView;
};

// The order matters: the simulator must listen, know the password and hold the directory before
// the console connects and asks for the lists. The agent starts last, when its configuration is
// complete.
void SettingsSaveTest::initTestCase()
{
    pj_init();
    QVERIFY(simulator.listen(QHostAddress(domain())));
    simulator.setPassword(QString::fromLatin1(kEslPassword));
    SampleDirectory(domain()).install(simulator);
    console.reset(new TestConsole(QStringLiteral("1000@") + domain()));
    // A spy records only what is emitted after its construction, so it is made before the
    // connection that causes the reload.
    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    QVERIFY(console->connectTo(simulator, QString::fromLatin1(kEslPassword)));
    QVERIFY(reloaded.wait(5000));
    // The conference list fills while events are processed, hence the polling. The rename test
    // later relies on row 0 being there.
    QTRY_VERIFY_WITH_TIMEOUT(g_conferenceListModel->rowCount() >= 2, 5000);

    // Save writes to this name, so it points into the temporary folder, which is removed with the
    // test object. The bind address test reads the same file back.
    g_config.fileName = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    // An external phone: the agent starts without transports or account.
    g_config.ExternalUA = true;
    g_config.sessionURI = QStringLiteral("1000@") + domain();
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
}

// The agent is stopped while the console still exists; the console goes after it.
void SettingsSaveTest::cleanupTestCase()
{
    g_sipUA.Shutdown();
    console.reset();
}

// Qt Test calls this before each test function and also before each data row, so a template or
// watch list saved by one row does not reach the next. Members not named here, such as
// CallTimeout, keep their last saved value, and a test that depends on one has to set it itself.
void SettingsSaveTest::init()
{
    boxes.clear();
    // This is also the value that the rows with a refused template expect to find unchanged.
    g_config.UserFileTemplate = QStringLiteral("/etc/freeswitch/directory/default/%1.xml");
    g_config.WarningForUser.clear();
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
}

// Hands out pointers to widgets that are members of the test object. They outlive the settings
// pages, which are locals of the test functions, and must not be deleted through these pointers.
SettingsPages::Targets SettingsSaveTest::targets()
{
    SettingsPages::Targets targets;
    targets.logPane = &logPane;
    targets.phoneBookView = &phoneBookView;
    return targets;
}

// Each row names an editor by its object name, the text put into it, the configuration member as
// member() knows it, and the text that member must hold after Save.
void SettingsSaveTest::conversions_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("stored");

    QTest::newRow("gateway trimmed") << "telephoneGateway"
                                     << "  gw2 "
                                     << "TelephoneGateway"
                                     << "gw2";
    // Trimming comes before the check for empty text: three blanks shrink to nothing and so give
    // the default gateway, not a blank one.
    QTest::newRow("gateway of blanks") << "telephoneGateway"
                                       << "   "
                                       << "TelephoneGateway"
                                       << "pstn";
    QTest::newRow("empty call timeout") << "callTimeout"
                                        << ""
                                        << "CallTimeout"
                                        << "120";
    QTest::newRow("call timeout") << "callTimeout"
                                  << "45"
                                  << "CallTimeout"
                                  << "45";
    // The number is above 2147483647, the largest 32-bit int, so it cannot be converted and 0 is
    // stored. The default of 120 is for an empty editor only.
    QTest::newRow("unreadable call timeout") << "callTimeout"
                                             << "99999999999"
                                             << "CallTimeout"
                                             << "0";
    QTest::newRow("empty disconnected time") << "displayDisconnected"
                                             << ""
                                             << "DisplayDisconnected"
                                             << "5";
    // A typed 0 is a value of its own and is kept, whereas the empty editor in the row above gives
    // 5.
    QTest::newRow("disconnected forever") << "displayDisconnected"
                                          << "0"
                                          << "DisplayDisconnected"
                                          << "0";
    QTest::newRow("empty failed-call time") << "displayFailedCalls"
                                            << ""
                                            << "DisplayFailedCalls"
                                            << "5";
    QTest::newRow("empty alarm delay") << "alarmDelay"
                                       << ""
                                       << "AlarmDelay"
                                       << "30";
    QTest::newRow("empty period") << "reregistration"
                                  << ""
                                  << "SIPClientReregistration"
                                  << "3600";
    // A number below zero is stored as 0, not as -80 and not as its absolute value.
    QTest::newRow("negative media port") << "mediaPort"
                                         << "-80"
                                         << "MediaPort"
                                         << "0";
    QTest::newRow("empty primary conference") << "primaryConference"
                                              << ""
                                              << "PrimaryConferenceId"
                                              << "0";
    // This text has no default: empty is a valid state, in which the conference list shows the
    // conference's own name. Compare the prefix below, where empty text is replaced.
    QTest::newRow("empty display name kept") << "primaryDisplayName"
                                             << ""
                                             << "PrimaryConferenceDisplayName"
                                             << "";
    QTest::newRow("empty prefix") << "conferencePrefix"
                                  << ""
                                  << "NewConferencePrefix"
                                  << "конференция-";
    QTest::newRow("template with the id") << "userFileTemplate"
                                          << "/srv/dir/%1.xml"
                                          << "UserFileTemplate"
                                          << "/srv/dir/%1.xml";
    // Without %1 there is no place for the user id, so the old template stays. The same holds for
    // the empty template in the next row, which is refused and not replaced by a default.
    QTest::newRow("template without the id refused") << "userFileTemplate"
                                                     << "/srv/dir/all.xml"
                                                     << "UserFileTemplate"
                                                     << "/etc/freeswitch/directory/default/%1.xml";
    QTest::newRow("empty template refused") << "userFileTemplate"
                                            << ""
                                            << "UserFileTemplate"
                                            << "/etc/freeswitch/directory/default/%1.xml";
    // Runs of blanks count as one separator and the outer ones yield no empty entries: the text
    // gives two ids, not five or six parts.
    QTest::newRow("watch list split at blanks") << "watchList"
                                                << "  1001   1002 "
                                                << "WarningForUser"
                                                << "1001|1002";
}

// Runs once per row: fill one editor, save, compare one member. The page is built after init(), so
// its editors start from the reset configuration.
void SettingsSaveTest::conversions()
{
    QFETCH(QString, editor);
    QFETCH(QString, text);
    QFETCH(QString, member);
    OperatedSettingsPage settings(g_config, g_sipUA, g_userListModel, domain(), targets());
    auto *edit = settings.pages().page()->findChild<QLineEdit *>(editor);
    QVERIFY(edit);
    edit->setText(text);
    // setText() does not emit textEdited, which Qt keeps for input by the user, so the signal is
    // sent by hand. Setting the text directly also gets past a validator that could stop keys such
    // as the minus in "-80".
    emit edit->textEdited(text);
    settings.save();

    // The leading :: is needed because the local variable fetched from the row hides the function
    // of the same name.
    QTEST(::member(g_config, member), "stored");
    // The page counts as unchanged after Save even when the template was refused.
    QVERIFY(!settings.saveButton()->isEnabled());
    // Only a template lacking %1 may raise a box; for all other rows the count must stay 0.
    const bool refused = editor == QLatin1String("userFileTemplate") && !text.contains(QLatin1String("%1"));
    QCOMPARE(boxes.texts().size(), refused ? 1 : 0);
    if (refused) {
        QVERIFY(boxes.texts().first().contains(QStringLiteral("\"%1\"")));
        // The editor returns to the template still in force, so the page does not go on showing a
        // text that was not saved.
        QCOMPARE(edit->text(), g_config.UserFileTemplate);
    }
}

// Covers the combo boxes and check boxes, whose values are stored without any text conversion.
void SettingsSaveTest::selectionsAndChecks()
{
    // Sets a known start that differs from the Permanent chosen below, so the comparison after
    // Save can hold only if the choice was stored.
    g_config.SwitchToConference = XMLConfig::Auto;
    OperatedSettingsPage settings(g_config, g_sipUA, g_userListModel, domain(), targets());
    auto *showCursor = settings.checkBox(QStringLiteral("showCursor"));
    // The enum value is used as the index, so the items of the combo box must stand in the order
    // of the enum. The same goes for the transport below.
    settings.comboBox(QStringLiteral("switchToConference"))->setCurrentIndex(XMLConfig::Permanent);
    settings.comboBox(QStringLiteral("sipTransport"))->setCurrentIndex(XMLConfig::TCP);
    showCursor->setChecked(!g_config.ShowCursor);
    // The new state is noted before Save, since the start value was whatever g_config held and
    // afterwards there is nothing else to compare with.
    const bool cursor = showCursor->isChecked();
    settings.checkBox(QStringLiteral("showNumRegistered"))->setChecked(false);
    settings.checkBox(QStringLiteral("alarmSound"))->setChecked(false);
    settings.save();

    QCOMPARE(g_config.SwitchToConference, int(XMLConfig::Permanent));
    QCOMPARE(g_config.SIPTransport, int(XMLConfig::TCP));
    QCOMPARE(g_config.ShowCursor, cursor);
    QVERIFY(!g_config.ShowNumRegistered);
    QVERIFY(!g_config.AlarmSound);
    // The external phone box was not touched, so Save must leave its setting alone, even though
    // the transport changed.
    QVERIFY(g_config.ExternalUA);
    QVERIFY(boxes.texts().isEmpty());
}

// Row 0 has two texts: the display role shows the chosen name, while NameRole keeps the conference
// id "0". Renaming may change only the first.
void SettingsSaveTest::renamedPrimaryConferenceShowsInRowZero()
{
    OperatedSettingsPage settings(g_config, g_sipUA, g_userListModel, domain(), targets());
    auto *primaryDisplayName = settings.lineEdit(QStringLiteral("primaryDisplayName"));
    QSignalSpy applied(&settings.applier(), &SettingsApplier::applied);
    const QModelIndex row0 = g_conferenceListModel->index(0, 0);
    QCOMPARE(row0.data(ConferenceListModel::NameRole).toString(), QStringLiteral("0"));

    // init() cleared the display name, so the keys go into an empty editor. Unlike setText(), key
    // clicks emit textEdited by themselves.
    QTest::keyClicks(primaryDisplayName, QStringLiteral("Main hall"));
    settings.save();
    QCOMPARE(g_config.PrimaryConferenceDisplayName, QStringLiteral("Main hall"));
    // The index is asked for again because a model index may become invalid once the model has
    // changed; row0 is used only before the Save.
    QCOMPARE(g_conferenceListModel->index(0, 0).data().toString(), QStringLiteral("Main hall"));
    QCOMPARE(g_conferenceListModel->index(0, 0).data(ConferenceListModel::NameRole).toString(), QStringLiteral("0"));
    QCOMPARE(applied.count(), 1);

    primaryDisplayName->clear();
    // clear() does not emit textEdited either, so without this line the page would not learn of
    // the change.
    emit primaryDisplayName->textEdited(QString());
    settings.save();
    // With the display name empty the row falls back to the conference id.
    QCOMPARE(g_conferenceListModel->index(0, 0).data().toString(), QStringLiteral("0"));
    QCOMPARE(applied.count(), 2);
}

// Two Saves in a row: the first adds an absent user to the list, the second removes him. Both
// signals must carry the same text, by which the raised warning is withdrawn.
void SettingsSaveTest::watchListWarningsFollowSave()
{
    OperatedSettingsPage settings(g_config, g_sipUA, g_userListModel, domain(), targets());
    auto *watchList = settings.lineEdit(QStringLiteral("watchList"));
    settings.pages().startWatching();
    // Both spies start after startWatching(), so their counts cover only what the Saves cause. The
    // counts add up over the two Saves.
    QSignalSpy raised(g_userListModel, &UserListModel::setWarning);
    QSignalSpy withdrawn(g_userListModel, &UserListModel::clearWarning);
    const QString warning = absentWarning(QStringLiteral("Кузнецов Олег"), QStringLiteral("1003"));

    // 1003 is not registered, 1001 is.
    QTest::keyClicks(watchList, QStringLiteral("1001 1003"));
    settings.save();
    QCOMPARE(raised.count(), 1);
    QCOMPARE(raised.first().first().toString(), warning);
    QCOMPARE(withdrawn.count(), 0);

    watchList->setText(QStringLiteral("1001"));
    emit watchList->textEdited(QStringLiteral("1001"));
    settings.save();
    QCOMPARE(withdrawn.count(), 1);
    QCOMPARE(withdrawn.first().first().toString(), warning);
    // Still the one from the first Save: 1001 stays on the list, but it is registered and gives no
    // warning.
    QCOMPARE(raised.count(), 1);
    QCOMPARE(g_config.WarningForUser, QStringList{"1001"});
}

// Save must reach the widgets from targets() as well as the configuration: the log pane is hidden
// and shown, and the phone book view gets the new font size.
void SettingsSaveTest::logPaneAndPhoneBookFollowSave()
{
    g_config.ShowLog = true;
    g_config.PhoneBookFontSize = 14;
    // A widget that was never shown already counts as hidden, so the pane is shown first;
    // otherwise the check after Save would prove nothing.
    logPane.show();
    OperatedSettingsPage settings(g_config, g_sipUA, g_userListModel, domain(), targets());
    auto *fontSize = settings.comboBox(QStringLiteral("phoneBookFontSize"));
    auto *showLog = settings.checkBox(QStringLiteral("showLog"));
    showLog->setChecked(false);
    fontSize->setCurrentText(QStringLiteral("20"));
    settings.save();
    QVERIFY(!g_config.ShowLog);
    QVERIFY(logPane.isHidden());
    QCOMPARE(g_config.PhoneBookFontSize, 20);
    QCOMPARE(phoneBookView.font().pointSize(), 20);
    QCOMPARE(fontSize->currentText(), QStringLiteral("20"));

    showLog->setChecked(true);
    settings.save();
    QVERIFY(!logPane.isHidden());
}

// The page starts from a fixed bind address, and saving an unrelated setting must still switch to
// the automatic one, in memory and in the file.
void SettingsSaveTest::fileHoldsTheAutomaticBindAddress()
{
    g_config.BindAddressAuto = false;
    g_config.BindAddress = QStringLiteral("192.0.2.77");
    OperatedSettingsPage settings(g_config, g_sipUA, g_userListModel, domain(), targets());
    // The digit is there only to make the page count as changed. The resulting timeout is not
    // written out here but compared between file and memory below.
    QTest::keyClicks(settings.lineEdit(QStringLiteral("callTimeout")), QStringLiteral("0"));
    settings.save();
    QVERIFY(g_config.BindAddressAuto);

    // A second configuration object reads the file, so the checks see what was written and not
    // what g_config holds in memory.
    XMLConfig stored;
    stored.fileName = g_config.fileName;
    QVERIFY(stored.load());
    QVERIFY(stored.BindAddressAuto);
    QCOMPARE(stored.CallTimeout, g_config.CallTimeout);
}

// Follows two saved values to the place where they are used: the originate command sent to the
// server for the next call.
void SettingsSaveTest::nextOriginateUsesTheSavedGatewayAndTimeout()
{
    // The simulator gives the same uuid for both commands, so the reply to originate names the
    // channel id that was handed out just before.
    simulator.onCommand(QStringLiteral("^api create_uuid"), QStringLiteral("4b1f3c7e-27aa-4a9e-9c3d-27000000c0de"));
    simulator.onBgapi(QStringLiteral("^originate "), QStringLiteral("+OK 4b1f3c7e-27aa-4a9e-9c3d-27000000c0de\n"));
    OperatedSettingsPage settings(g_config, g_sipUA, g_userListModel, domain(), targets());
    auto *gateway = settings.lineEdit(QStringLiteral("telephoneGateway"));
    auto *callTimeout = settings.lineEdit(QStringLiteral("callTimeout"));
    gateway->setText(QStringLiteral("  gw2 "));
    emit gateway->textEdited(gateway->text());
    callTimeout->clear();
    emit callTimeout->textEdited(QString());
    settings.save();
    QCOMPARE(g_config.TelephoneGateway, QStringLiteral("gw2"));
    QCOMPARE(g_config.CallTimeout, 120);

    // Commands received earlier are dropped, so the search below finds only the originate of this
    // call.
    simulator.clearReceived();
    settings.operations().calling()->callToConference(QStringLiteral("3100"), QStringLiteral("5551234"), true);
    QVERIFY(simulator.waitForCommand(QStringLiteral("^bgapi originate "), 5000));
    // Stays empty if no line matches, and then both checks below fail. With several matches the
    // last one counts.
    QString originate;
    for (const QString &line : simulator.receivedFirstLines()) {
        if (line.startsWith(QLatin1String("bgapi originate ")))
            originate = line;
    }
    // The characters around the values are part of the check: "/gw2/" rules out the typed blanks,
    // and the comma after 120 below rules out a longer number such as 1200.
    QVERIFY2(originate.contains(QLatin1String("]loopback/5551234/gw2/XML ")), qPrintable(originate));
    QVERIFY2(originate.contains(QLatin1String("{originate_timeout=120,")), qPrintable(originate));
}

QTEST_MAIN(SettingsSaveTest)
#include "tst_settings_save.moc"
