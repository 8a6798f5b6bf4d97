// Save beneath the widgets: the SettingsApplier of a login's ConsoleOperations over a
// configuration of the test's own and the real SIP agent (an external phone, so the stack
// starts without transports): which changes restart the agent, and that the agent starts
// with the configuration Save wrote, not with the process's.

#include <functional>

#include <pjsua-lib/pjsua.h>

#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/SettingsApplier.h"
#include "tests/fixtures/operations/OperationsFixture.h"

namespace {

using Change = std::function<void(SettingsValues &)>;

// What the page holds for a configuration nobody edited.
SettingsValues storedValues(const XMLConfig &config)
{
    // Each setting is copied from the configuration so that a row can change exactly one of them.
    // A field left at its default could look like an edit and cause a restart that the row does
    // not expect.
    SettingsValues values;
    values.sipPort = config.SIPPort;
    values.mediaPort = config.MediaPort;
    values.caFile = config.CAFile;
    values.certFile = config.certFile;
    values.keyFile = config.keyFile;
    values.transport = config.SIPTransport;
    values.srtpMode = config.SRTPMode;
    values.registrationPeriod = config.SIPClientReregistration;
    values.gateway = config.TelephoneGateway;
    values.externalUA = config.ExternalUA;
    values.primaryConference = config.PrimaryConferenceId;
    values.primaryDisplayName = config.PrimaryConferenceDisplayName;
    values.conferencePrefix = config.NewConferencePrefix;
    values.switchMode = config.SwitchToConference;
    values.callTimeout = config.CallTimeout;
    values.displayDisconnected = config.DisplayDisconnected;
    values.displayFailedCalls = config.DisplayFailedCalls;
    values.alarmDelay = config.AlarmDelay;
    values.phoneBookFontSize = config.PhoneBookFontSize;
    values.showLog = config.ShowLog;
    values.showCursor = config.ShowCursor;
    values.showNumRegistered = config.ShowNumRegistered;
    values.watchList = config.WarningForUser;
    values.userFileTemplate = config.UserFileTemplate;
    values.alarmSound = config.AlarmSound;
    values.systemDevice = config.SystemSoundDeviceName;
    values.microphoneVolume = config.InputSoundDeviceVolume;
    values.loudspeakerVolume = config.OutputSoundDeviceVolume;
    values.systemVolume = config.SystemSoundDeviceVolume;
    return values;
}

// Edits by name, because a test data column carries a plain string more easily than a function.
// Each edit must differ from what init() stores, or Save would see no change: the SIP port goes
// from 0 to 5071, the period from 3600 to 600, SRTP from disabled to mandatory.
const QHash<QString, Change> &changes()
{
    static const QHash<QString, Change> all{
        {"nothing", [](SettingsValues &) {}},
        {"sipPort", [](SettingsValues &v) { v.sipPort = 5071; }},
        {"mediaPort", [](SettingsValues &v) { v.mediaPort = 40200; }},
        {"caFile", [](SettingsValues &v) { v.caFile = QStringLiteral("/etc/ssl/ca.pem"); }},
        {"certFile", [](SettingsValues &v) { v.certFile = QStringLiteral("/etc/ssl/console.pem"); }},
        {"keyFile", [](SettingsValues &v) { v.keyFile = QStringLiteral("/etc/ssl/console.key"); }},
        {"srtpMode", [](SettingsValues &v) { v.srtpMode = XMLConfig::Mandatory; }},
        {"transport", [](SettingsValues &v) { v.transport = XMLConfig::TCP; }},
        {"period", [](SettingsValues &v) { v.registrationPeriod = 600; }},
        {"gateway", [](SettingsValues &v) { v.gateway = QStringLiteral("gw2"); }},
        {"volumes", [](SettingsValues &v) { v.microphoneVolume = 10; }},
    };
    return all;
}

} // namespace

// Each case gets its own configuration, links and operations, while the one process-wide agent
// runs on from case to case and is shut down at the end.
class SettingsApplyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void restartDecision_data();
    void restartDecision();
    void agentStartsWithTheSavedConfiguration();

private:
    // Valid only between init() and cleanup(), as the applier belongs to the operations of the
    // current case.
    SettingsApplier &applier() { return *operations->settings(); }

    QTemporaryDir folder;
    std::unique_ptr<XMLConfig> config;
    std::unique_ptr<ConsoleOperations> operations;
    std::unique_ptr<OperationsFixture> fixture;
};

void SettingsApplyTest::initTestCase()
{
    // PJLIB must be initialised before the agent's first Init() in init().
    pj_init();
}

void SettingsApplyTest::cleanupTestCase()
{
    g_sipUA.Shutdown();
}

// The configuration comes first, then the agent started from it, then the operations that refer to
// both the configuration and the fixture's links.
void SettingsApplyTest::init()
{
    config.reset(new XMLConfig);
    config->fileName = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    config->ExternalUA = true;
    config->SIPPort = 0;
    config->MediaPort = 0;
    config->SRTPMode = XMLConfig::Disabled;
    config->SIPTransport = XMLConfig::UDP;
    config->SIPClientReregistration = 3600;
    // The process's configuration says otherwise; the agent must not take it from there.
    g_config.ExternalUA = true;
    g_config.SRTPMode = XMLConfig::Disabled;
    // The previous case may have left the agent with its own changes, such as port 5071. Starting
    // it from the fresh configuration makes the running settings equal the stored ones, so that
    // only a row's edit can call for a restart.
    QVERIFY2(g_sipUA.Init(CPJSIPSUA::Settings::of(*config)), g_sipUA.initError.c_str());

    fixture = std::make_unique<OperationsFixture>();
    operations.reset(new ConsoleOperations(fixture->links(), *config, QString(), [] { return QString(); }));
    QVERIFY(operations->settings());
}

// Reverse order of creation: the operations were given the fixture's links and a reference to the
// configuration, so they go before both.
void SettingsApplyTest::cleanup()
{
    // The agent stays up for the next case, as it does between two Saves.
    operations.reset();
    fixture.reset();
    config.reset();
}

// Ports, certificate files and the SRTP mode are expected to restart the agent; the transport,
// registration period, gateway and volumes are expected to be applied while it runs.
void SettingsApplyTest::restartDecision_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("restarts");

    QTest::newRow("nothing changed") << "nothing" << false;
    QTest::newRow("SIP port") << "sipPort" << true;
    QTest::newRow("media port") << "mediaPort" << true;
    QTest::newRow("CA file") << "caFile" << true;
    QTest::newRow("certificate file") << "certFile" << true;
    QTest::newRow("key file") << "keyFile" << true;
    QTest::newRow("SRTP mode") << "srtpMode" << true;
    QTest::newRow("transport") << "transport" << false;
    QTest::newRow("registration period") << "period" << false;
    QTest::newRow("gateway") << "gateway" << false;
    QTest::newRow("volumes") << "volumes" << false;
}

// Applies one edit and counts the applier's signals. A restart shows as one agentStopping and one
// agentStarted; without one, neither appears.
void SettingsApplyTest::restartDecision()
{
    QFETCH(QString, change);
    QFETCH(bool, restarts);
    SettingsValues values = storedValues(*config);
    // The row's name must be a key of changes(): for an unknown one value() returns an empty
    // function, and calling it throws.
    changes().value(change)(values);
    QSignalSpy stopping(&applier(), &SettingsApplier::agentStopping);
    QSignalSpy started(&applier(), &SettingsApplier::agentStarted);
    QSignalSpy told(&applier(), &SettingsApplier::tellDispatcher);
    QSignalSpy saved(&applier(), &SettingsApplier::saved);
    QSignalSpy applied(&applier(), &SettingsApplier::applied);

    applier().apply(values);
    QCOMPARE(stopping.count(), restarts ? 1 : 0);
    QCOMPARE(started.count(), restarts ? 1 : 0);
    QVERIFY(g_sipUA.initialised);
    // The message argument may be evaluated even when the check passes, so it must not call
    // first() on an empty spy.
    QVERIFY2(told.isEmpty(), told.isEmpty() ? "" : qPrintable(told.first().first().toString()));
    // Saving and applying are reported once in every row, including the one that changes nothing.
    QCOMPARE(saved.count(), 1);
    QCOMPARE(applied.count(), 1);
    QVERIFY(QFile::exists(config->fileName));

    // Applying the same values again changes nothing more.
    applier().apply(values);
    // The spy keeps counting from the first call, so a restart row must still show 1. A count of 2
    // would mean the values were compared with something older than the last Save.
    QCOMPARE(stopping.count(), restarts ? 1 : 0);
}

// The two configurations are made to disagree, so the SRTP mode found in the agent tells which of
// them it was started from.
void SettingsApplyTest::agentStartsWithTheSavedConfiguration()
{
    SettingsValues values = storedValues(*config);
    values.srtpMode = XMLConfig::Optional;
    applier().apply(values);
    // The enum value is cast because QCOMPARE wants the same type on both sides and the
    // configuration keeps an int.
    QCOMPARE(config->SRTPMode, int(XMLConfig::Optional));
    QCOMPARE(g_config.SRTPMode, int(XMLConfig::Disabled));
    QCOMPARE(g_sipUA.uaConfig.use_srtp, PJMEDIA_SRTP_OPTIONAL);

    // A second change, now from optional to mandatory, shows that every restart takes the latest
    // saved values and not those of the first one.
    values.srtpMode = XMLConfig::Mandatory;
    applier().apply(values);
    QCOMPARE(g_sipUA.uaConfig.use_srtp, PJMEDIA_SRTP_MANDATORY);
}

// Nothing here creates a widget, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(SettingsApplyTest)
#include "tst_settings_apply.moc"
