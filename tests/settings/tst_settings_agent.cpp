// Save and the audio page of the real main window against the real SIP agent: kamailio as
// registrar and proxy, sipp as the server calling the dispatcher in, the Event Socket
// simulator for the directory and the policy's originate, and a private PulseAudio for the
// loudspeaker test. Loopback 127.0.27.6 (servers) and 127.0.27.7 (sipp).

#include <memory>

#include <pjsua-lib/pjsua.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include "AlsaTestDevices.h"
#include "KamailioRegistrar.h"
#include "PrivatePulseAudio.h"
#include "SipCaller.h"
#include "TestSoundDevices.h"
#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "app/Logger.h"
#include "app/process/ProcessObjects.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "models/UserListModel.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/loginwindow/LoginWindow.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/sip/SipTestSupport.h"

namespace {

const QString kServer = QStringLiteral("127.0.27.6");
const QString kCaller = QStringLiteral("127.0.27.7");
// Not on the loopback until a test puts it there: sending to it fails at once.
const QString kUnreachableServer = QStringLiteral("10.27.0.6");
// Also the prefix by which bindings() recognises the dispatcher's registrations.
const QString kUser = SampleDirectory::dispatcherId();
const QString kPassword = QStringLiteral("secret");
const char kInitFailed[] = "Ошибка инициализации SIP: ";

// The user and password match what initTestCase() puts into g_config, so the agent's account can
// register. The test of the refused account changes only the address.
KamailioRegistrar::Options registrarOptions()
{
    KamailioRegistrar::Options options;
    options.address = kServer;
    options.port = 5060;
    options.user = kUser;
    options.password = kPassword;
    return options;
}

// Key events replace the selected text, so the field emits textEdited as it does for a dispatcher;
// setText() would not emit it.
void retype(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// A null or disabled button fails the test here, but QVERIFY returns only from this helper: the
// caller's next line still runs.
void press(QAbstractButton *button)
{
    QVERIFY(button && button->isEnabled());
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
}

// Receive and transmit level factors of the conference port of the call joined to the sound
// devices; false without a call.
bool callLevels(float &receive, float &transmit)
{
    // Read once, so that the check and the query below use the same slot. A negative slot means no
    // call; a slot the bridge no longer knows makes the query fail. Both return false with the
    // outputs untouched, so a caller can simply poll.
    const int slot = g_callConfSlot;
    pjsua_conf_port_info info;
    if (slot < 0 || pjsua_conf_get_port_info(slot, &info) != PJ_SUCCESS)
        return false;
    // Directions are the conference bridge's: what it receives from the call goes to the
    // loudspeaker, what it transmits to the call comes from the microphone. A factor of 1 leaves
    // the level as it is, 0 silences it.
    receive = info.rx_level_adj;
    transmit = info.tx_level_adj;
    return true;
}

// Runs "ip addr add" or "ip addr del" for this single address (/32) and returns true only on exit
// code 0, so deleting an address that is not there gives false.
bool loopbackAddress(const QString &action, const QString &address)
{
    return QProcess::execute(QStringLiteral("ip"), {"addr", action, address + "/32", "dev", "lo"}) == 0;
}

} // namespace

// The registrar, the simulator, the sound devices and the process objects live through the whole
// run; init() and cleanup() start and shut down the agent around each data row, and each test
// opens its own main window.
class SettingsAgentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void levelsSetWhileTheAgentIsDownReachTheNextCall_data();
    void levelsSetWhileTheAgentIsDownReachTheNextCall();
    void accountRefusedAtStartIsAddedByTheNextSave();
    void restartEndsTheLoudspeakerTest();

private:
    // Searches the main window's whole widget tree by object name, so it needs openWindow() first.
    // It returns null when no object of that type has the name.
    template <typename T>
    T *child(const QString &name) const
    {
        return g_mainWindow->findChild<T *>(name);
    }
    QPushButton *button(const QString &text) const;
    void openWindow();
    void save();
    int bindings() const;
    bool originateSent() const;

    QTemporaryDir folder;
    PrivatePulseAudio pulse;
    AlsaTestDevices devices;
    KamailioRegistrar registrar{registrarOptions()};
    EslSimulator simulator;
    MessageBoxAnswerer boxes;
};

// Brings up the servers and the process objects once and ends with the directory loaded. The agent
// itself is started in init(), afresh for each case.
void SettingsAgentTest::initTestCase()
{
    QVERIFY(startTestSoundDevices(pulse, devices));
    QVERIFY2(registrar.start(), qPrintable(registrar.log()));
    // PJLIB has to be initialised before any other of its functions is used, hence ahead of the
    // process objects and the first Init().
    pj_init();
    // Save writes to this file, so it is kept in the temporary folder, which goes away with the
    // test object.
    g_config.fileName = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    g_myURI = kUser + QLatin1Char('@') + kServer;
    g_sipDomain = kServer;
    // Equal to g_myURI except while a test has moved the account to another server; cleanup()
    // relies on that difference.
    g_config.sessionURI = g_myURI;
    g_config.sessionPassword = kPassword;
    createProcessObjects();
    QVERIFY(simulator.listen(QHostAddress(kServer)));
    simulator.setPassword(QStringLiteral("ClueCon"));
    SampleDirectory(kServer).install(simulator);
    // The server's part of the policy's call is played by sipp below: the job stays open.
    EslSimulator::Rule originate;
    originate.pattern = QStringLiteral("^bgapi originate ");
    originate.jobStarted = [](const QString &, const QString &) {};
    simulator.addRule(originate);
    // The spy exists before the connection is requested, so a quick reload cannot be missed. Once
    // it fires, the user list holds the simulator's directory.
    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    emit g_esl->sigConnect(kServer, simulator.port(), QStringLiteral("ClueCon"));
    QVERIFY(reloaded.wait(5000));
}

// The registrar is stopped last, so an unregistration sent by Shutdown() still finds it.
void SettingsAgentTest::cleanupTestCase()
{
    g_esl->closeConnection();
    deleteProcessObjects();
    g_sipUA.Shutdown();
    registrar.stop();
}

void SettingsAgentTest::init()
{
    // As the login leaves it: the agent started on a port of its own, bound to the servers'
    // address, UDP, no external phone; the manual policy.
    resetSipConfig(kServer, freeSipPort());
    g_config.SwitchToConference = XMLConfig::Manual;
    g_config.PrimaryConferenceId = QStringLiteral("0");
    // The starting levels behind the expected factors of the call test: 40 becomes 0.4 for the
    // microphone, 70 becomes 0.7 for the loudspeaker.
    g_config.InputSoundDeviceVolume = 40;
    g_config.OutputSoundDeviceVolume = 70;
    QVERIFY(g_config.SIPPort != 0);
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    boxes.clear();
}

// Waits for the registrar to drop the contact, so that the single binding a later case waits for
// is its own and not a leftover of this one.
void SettingsAgentTest::cleanup()
{
    LoginWindow::close();
    g_sipUA.Shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(bindings(), 0, 8000);
    // The test of the refused account restores sessionURI as its last step, so a difference here
    // means it stopped halfway. The result of the deletion is ignored, as the address may not have
    // been added yet.
    if (g_config.sessionURI != g_myURI) {
        loopbackAddress(QStringLiteral("del"), kUnreachableServer);
        g_config.sessionURI = g_myURI;
    }
}

// Returns the first button with exactly this text, or null, which press() turns into a failure. A
// text used by several buttons needs a narrower search, as in restartEndsTheLoudspeakerTest().
QPushButton *SettingsAgentTest::button(const QString &text) const
{
    for (QPushButton *candidate : g_mainWindow->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

void SettingsAgentTest::openWindow()
{
    LoginWindow::open();
}

// The click runs the whole Save, including a restart of the agent, before it returns; the tests
// therefore check the boxes and g_sipUA straight afterwards.
void SettingsAgentTest::save()
{
    press(button(QStringLiteral("Сохранить Настройки")));
}

// Counts contacts, not accounts: if a restart on a new port left the old contact behind, the
// result would be 2 instead of 1.
int SettingsAgentTest::bindings() const
{
    int count = 0;
    for (const KamailioRegistrar::Binding &binding : registrar.bindings())
        count += binding.aor.startsWith(kUser) ? 1 : 0;
    return count;
}

// Both the command and the dispatcher's own address must match, so an originate towards somebody
// else does not count.
bool SettingsAgentTest::originateSent() const
{
    for (const EslSimulator::ReceivedCommand &command : simulator.received()) {
        if (command.firstLine().startsWith(QStringLiteral("bgapi originate "))
            && command.firstLine().contains(QStringLiteral("user/") + g_myURI))
            return true;
    }
    return false;
}

// Levels start at 40 and 70 from init(). Muting takes only the microphone to 0, unmuting brings
// back 0.4, and sliders at 65 and 30 give 0.65 and 0.3. The tooltip names what the next click
// would do, so a muted microphone offers to switch it on.
void SettingsAgentTest::levelsSetWhileTheAgentIsDownReachTheNextCall_data()
{
    QTest::addColumn<QString>("whileDown");
    QTest::addColumn<float>("transmit"); // microphone level of the next call
    QTest::addColumn<float>("receive");  // loudspeaker level
    QTest::addColumn<QString>("micToolTip");

    QTest::newRow("mute") << "mute" << 0.0f << 0.7f << "Включить микрофон";
    QTest::newRow("mute, then unmute") << "mute unmute" << 0.4f << 0.7f << "Выключить микрофон";
    QTest::newRow("sliders moved") << "sliders" << 0.65f << 0.3f << "Выключить микрофон";
}

// A Save whose restart fails, the dispatcher's changes, then a Save that starts the agent and
// the policy's call: the call carries what the window shows.
void SettingsAgentTest::levelsSetWhileTheAgentIsDownReachTheNextCall()
{
    QFETCH(QString, whileDown);
    QFETCH(float, transmit);
    QFETCH(float, receive);
    QFETCH(QString, micToolTip);
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(bindings(), 1, 8000);

    const quint16 port = freeSipPort();
    // Holds the new port without sharing it, so the agent cannot bind it. The changed port makes
    // Save restart the agent, and the occupied one makes that restart fail.
    auto holder = std::make_unique<QUdpSocket>();
    QVERIFY(holder->bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress));
    retype(child<QLineEdit>(QStringLiteral("sipPort")), QString::number(port));
    save();
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY2(boxes.texts().first().startsWith(QString::fromUtf8(kInitFailed)), qPrintable(boxes.texts().first()));
    QVERIFY(!g_sipUA.initialised);

    auto *mic = child<QAction>(QStringLiteral("micAction"));
    QVERIFY(mic);
    // Each word is one step. Any word but "sliders" triggers the same toggle, so "mute unmute"
    // triggers it twice and ends where it began.
    for (const QString &step : whileDown.split(QLatin1Char(' '))) {
        if (step == QLatin1String("sliders")) {
            child<QSlider>(QStringLiteral("microphoneVolume"))->setValue(65);
            child<QSlider>(QStringLiteral("loudspeakerVolume"))->setValue(30);
        } else {
            mic->trigger();
        }
    }
    QCOMPARE(mic->toolTip(), micToolTip);

    // The page still shows the port that failed; with the socket closed the agent can bind it now.
    holder.reset();
    // The enum value serves as the index, so the entries of the box must keep the order of the
    // enum. init() set the manual policy; the permanent one makes the console ask for the call.
    child<QComboBox>(QStringLiteral("switchToConference"))->setCurrentIndex(XMLConfig::Permanent);
    boxes.clear();
    save();
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
    QVERIFY(g_sipUA.initialised);
    QTRY_VERIFY_WITH_TIMEOUT(originateSent(), 5000);
    // The call below goes through the proxy to the registered contact, so the new registration has
    // to be in place first.
    QTRY_COMPARE_WITH_TIMEOUT(bindings(), 1, 8000);

    // Bound to port 0 to get a free port from the system. It only keeps that port for the call's
    // media; nothing reads the packets.
    QUdpSocket rtp;
    QVERIFY(rtp.bind(QHostAddress(kCaller), 0));
    SipCaller caller;
    SipCaller::Call call;
    call.localAddress = kCaller;
    call.target = kServer + QStringLiteral(":5060");
    call.user = kUser;
    call.rtpPort = rtp.localPort();
    // The call has to stay up long enough for the polling below to catch its conference port.
    call.holdMs = 3000;
    QVERIFY(caller.start(call));
    // No valid factor is negative, so -1 shows that a level was never read.
    float rx = -1;
    float tx = -1;
    QTRY_VERIFY_WITH_TIMEOUT(callLevels(rx, tx), 8000);
    QVERIFY2(qAbs(tx - transmit) < 0.01f, qPrintable(QString::number(tx)));
    QVERIFY2(qAbs(rx - receive) < 0.01f, qPrintable(QString::number(rx)));
    QCOMPARE(mic->toolTip(), micToolTip);
    QVERIFY2(caller.waitForFinished(15000), qPrintable(caller.report()));
}

// The registrar's network is down when the window opens: the account cannot be added. Once
// it is back, a Save that restarts nothing adds the account, once.
void SettingsAgentTest::accountRefusedAtStartIsAddedByTheNextSave()
{
    // The test adds and removes an address of the loopback: only in a namespace of its own.
    if (QFileInfo(QStringLiteral("/proc/self/ns/net")).symLinkTarget()
        == QFileInfo(QStringLiteral("/proc/1/ns/net")).symLinkTarget())
        QSKIP("needs a network namespace of its own (CTest runs it in one)");
    KamailioRegistrar::Options options = registrarOptions();
    options.address = kUnreachableServer;
    KamailioRegistrar far(options);
    const auto farBindings = [&far] { return far.bindings().size(); };
    // init() left an agent bound to kServer; this registrar is on another address, so the agent is
    // started again with other settings.
    g_sipUA.Shutdown();
    resetSipConfig(QString(), freeSipPort());
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    // Set before the window opens, because opening it adds the account for this URI.
    g_config.sessionURI = kUser + QLatin1Char('@') + kUnreachableServer;

    openWindow();
    QTRY_COMPARE(boxes.texts().size(), 1);
    QVERIFY2(boxes.texts().first().startsWith(QStringLiteral("Не удалось подключиться к ") + g_config.sessionURI
                                              + QStringLiteral(": ")),
             qPrintable(boxes.texts().first()));
    // -1 is PJSUA's invalid identifier: there is no account, although the agent itself is running.
    QCOMPARE(g_sipUA.accountId, -1);

    // The address has to exist before the registrar can bind to it.
    QVERIFY(loopbackAddress(QStringLiteral("add"), kUnreachableServer));
    QVERIFY2(far.start(), qPrintable(far.log()));
    boxes.clear();
    // The call timeout does not concern the agent, so whatever happens to the account comes from
    // Save noticing that it is absent.
    retype(child<QLineEdit>(QStringLiteral("callTimeout")), QStringLiteral("90"));
    save();
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
    QVERIFY(g_sipUA.accountId != -1);
    QTRY_COMPARE_WITH_TIMEOUT(farBindings(), 1, 8000);

    // The next Save keeps that account: still one binding.
    retype(child<QLineEdit>(QStringLiteral("callTimeout")), QStringLiteral("100"));
    save();
    // That nothing more arrives cannot be polled for; the pause gives a second registration time
    // to show up.
    QTest::qWait(500);
    QCOMPARE(farBindings(), 1);
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));

    // The agent goes first, while the registrar can still take its unregistration; then the
    // registrar, then the address it was bound to.
    g_sipUA.Shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(farBindings(), 0, 8000);
    far.stop();
    QVERIFY(loopbackAddress(QStringLiteral("del"), kUnreachableServer));
    g_config.sessionURI = g_myURI;
}

// A restart destroys the stack the test tone plays on, so the tone must end with it and the
// buttons must return to idle.
void SettingsAgentTest::restartEndsTheLoudspeakerTest()
{
    openWindow();
    QPushButton *start = nullptr;
    QPushButton *stop = nullptr;
    // Searches only the audio page and keeps the first match of each text, because the texts occur
    // in more than one group.
    for (QPushButton *candidate : child<QWidget>(QStringLiteral("audioPreferences"))->findChildren<QPushButton *>()) {
        if (candidate->text() == QStringLiteral("Начать тест") && !start)
            start = candidate; // the loudspeaker group comes first
        if (candidate->text() == QStringLiteral("Остановить тест") && !stop)
            stop = candidate;
    }
    QVERIFY(start && stop);
    child<QComboBox>(QStringLiteral("loudspeakerDevices"))->setCurrentText(QStringLiteral("TestSpeaker"));
    press(start);
    QVERIFY(g_sipUA.soundTestPort);
    QVERIFY(!start->isEnabled() && stop->isEnabled());

    auto *srtp = child<QComboBox>(QStringLiteral("srtpMode"));
    // Picks an index that differs from the current one (1 becomes 0, anything else becomes 1), so
    // Save sees a changed SRTP mode and has to restart the agent.
    srtp->setCurrentIndex(srtp->currentIndex() == 1 ? 0 : 1);
    save();
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
    QVERIFY(g_sipUA.initialised);
    // The port belonged to the old stack; a pointer kept past the restart would refer to a
    // destroyed object.
    QVERIFY(!g_sipUA.soundTestPort);
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());

    // The test plays again on the new stack.
    press(start);
    QVERIFY(g_sipUA.soundTestPort);
    press(stop);
    QVERIFY(!g_sipUA.soundTestPort);
}

QTEST_MAIN(SettingsAgentTest)
#include "tst_settings_agent.moc"
