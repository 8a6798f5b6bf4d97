// Save against the real SIP agent and kamailio as registrar: a changed SIP port restarts the
// agent and leaves exactly one binding at the registrar, Saves that need no restart add no
// registration, and a failed start shows its box and is retried by the next Save.

#include <pjsua-lib/pjsua.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "KamailioRegistrar.h"
#include "tests/fixtures/sip/SipTestSupport.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/settingspage/OperatedSettingsPage.h"

namespace {

// The registrar listens on this address, and it is also the domain of the account, so the agent's
// registration goes to the local registrar.
const QString kServer = QStringLiteral("127.0.27.2");
const QString kAccount = QStringLiteral("2001@127.0.27.2");
const QString kAor = QStringLiteral("2001@127.0.27.2");

// The user and password here must match the account that initTestCase() adds, or the registrar
// would turn the registration away.
KamailioRegistrar::Options registrarOptions()
{
    KamailioRegistrar::Options options;
    options.address = kServer;
    options.port = 5060;
    options.user = QStringLiteral("2001");
    options.password = QStringLiteral("secret");
    return options;
}

// Types into a line editor as the dispatcher does: the page counts as changed.
void retype(QLineEdit *edit, const QString &text)
{
    // With the old text selected, the first key replaces it; otherwise typing 90 over 62 would
    // give 6290.
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

} // namespace

// One agent and one registrar serve all test functions, which build on each other's state: each
// finds the agent on the port and with the settings that the last Save left. A check usually has
// two sides, the agent's own fields right after Save and the registrar's bindings, which follow
// with a delay and are therefore polled.
class SettingsSipTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void changedPortRestartsTheAgentWithOneBinding();
    void savesWithoutRestartAddNoRegistration();
    void failedRestartShowsItsBoxAndIsRetried();
    void restartingChanges_data();
    void restartingChanges();

private:
    QList<KamailioRegistrar::Binding> bindings() const;
    bool hasOneBindingOnPort(quint16 port) const;

    QTemporaryDir folder;
    KamailioRegistrar registrar{registrarOptions()};
    MessageBoxAnswerer boxes;
};

// The registrar must answer before the account is added, and the configuration must be filled
// before Init() reads it. UDP is chosen because the tests read the port of the UDP transport.
void SettingsSipTest::initTestCase()
{
    QVERIFY2(registrar.start(), qPrintable(registrar.log()));
    // As the main routine does: the library outlives every start and stop of the stack.
    pj_init();
    g_config.fileName = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    g_config.ExternalUA = false;
    g_config.BindAddressAuto = true;
    g_config.SIPPort = 0;
    g_config.SIPTransport = XMLConfig::UDP;
    g_config.SRTPMode = XMLConfig::Disabled;
    g_config.SIPClientReregistration = 3600;
    g_config.sessionURI = kAccount;
    g_config.sessionPassword = QStringLiteral("secret");
    // As the main window finds the agent: started by the login, with the account added.
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    QVERIFY2(g_sipUA.addAccount(kAccount.toStdString(), "secret"), g_sipUA.accountError.c_str());
    // Registration goes on in the background after addAccount() returns. The tests start only when
    // exactly one binding is there, the state they compare with.
    QTRY_COMPARE_WITH_TIMEOUT(bindings().size(), 1, 5000);
}

// The agent stops first, while the registrar can still take its unregistration.
void SettingsSipTest::cleanupTestCase()
{
    g_sipUA.Shutdown();
    registrar.stop();
}

// Keeps only the bindings of the test account. The address is matched by its beginning, so it
// counts with or without the domain part.
QList<KamailioRegistrar::Binding> SettingsSipTest::bindings() const
{
    QList<KamailioRegistrar::Binding> found;
    for (const KamailioRegistrar::Binding &binding : registrar.bindings()) {
        if (binding.aor.startsWith(QStringLiteral("2001")))
            found << binding;
    }
    return found;
}

// The size is checked first, so first() is not called on an empty list. A binding left over from
// the previous port makes the size 2 and the result false, even if the new port is registered as
// well.
bool SettingsSipTest::hasOneBindingOnPort(quint16 port) const
{
    const QList<KamailioRegistrar::Binding> all = bindings();
    return all.size() == 1 && all.first().contact.contains(QStringLiteral(":%1").arg(port));
}

// Three rounds, each moving the agent away from the port of the round before, so a binding that
// was not removed would show up in the next count.
void SettingsSipTest::changedPortRestartsTheAgentWithOneBinding()
{
    OperatedSettingsPage settings(g_config, g_sipUA);
    auto *saveButton = settings.saveButton();
    for (int round = 0; round < 3; ++round) {
        const quint16 port = freeSipPort();
        // A port of 0 means that no free one was found.
        QVERIFY(port);
        retype(settings.lineEdit(QStringLiteral("sipPort")), QString::number(port));
        QVERIFY(saveButton->isEnabled());
        settings.save();

        QCOMPARE(g_config.SIPPort, int(port));
        QVERIFY(g_sipUA.initialised);
        // Asks the running transport for its port, which shows that the agent really moved and not
        // merely that the number was stored.
        QCOMPARE(transportPort(g_sipUA.udp4Transport), int(port));
        QVERIFY(g_sipUA.accountId != -1);
        // The old binding goes and the new one comes while messages are exchanged, so both
        // conditions are polled together for up to 8 seconds.
        QTRY_VERIFY2_WITH_TIMEOUT(hasOneBindingOnPort(port), qPrintable(registrar.dumpBindings()), 8000);
        QVERIFY(!saveButton->isEnabled());
    }
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
    QVERIFY(g_config.BindAddressAuto);
}

void SettingsSipTest::savesWithoutRestartAddNoRegistration()
{
    OperatedSettingsPage settings(g_config, g_sipUA);
    // The state before the Saves, compared afterwards to show that the agent kept running.
    const quint16 port = quint16(transportPort(g_sipUA.udp4Transport));
    const int udpTransport = g_sipUA.udp4Transport;
    const char *accountUri = g_sipUA.accountUri.get();
    for (int round = 0; round < 3; ++round) {
        // The rounds type 60, 61 and 62, so each Save has a real change to store, but one that
        // does not concern the agent.
        retype(settings.lineEdit(QStringLiteral("callTimeout")), QString::number(60 + round));
        settings.save();
        QCOMPARE(g_config.CallTimeout, 60 + round);
    }
    // The same stack and account: nothing was shut down or added.
    QCOMPARE(g_sipUA.udp4Transport, udpTransport);
    QCOMPARE(transportPort(g_sipUA.udp4Transport), int(port));
    QCOMPARE(g_sipUA.accountUri.get(), accountUri);
    // A fixed wait, not polling: the single binding is there already, so a polled check would pass
    // at once, before an unwanted second registration could arrive.
    QTest::qWait(500);
    QVERIFY2(hasOneBindingOnPort(port), qPrintable(registrar.dumpBindings()));
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
}

// Makes the start fail by occupying the chosen port, then frees the port and expects the next Save
// to bring the agent back on it.
void SettingsSipTest::failedRestartShowsItsBoxAndIsRetried()
{
    OperatedSettingsPage settings(g_config, g_sipUA);
    const quint16 port = freeSipPort();
    QVERIFY(port);
    auto holder = std::make_unique<QUdpSocket>();
    // DontShareAddress keeps the agent from binding the same port next to this socket. The socket
    // lives on the heap so that it can be released in the middle of the test.
    QVERIFY(holder->bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress));

    boxes.clear();
    retype(settings.lineEdit(QStringLiteral("sipPort")), QString::number(port));
    settings.save();
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY2(boxes.texts().first().startsWith(QStringLiteral("Ошибка инициализации SIP: ")),
             qPrintable(boxes.texts().first()));
    // Some text has to follow the prefix, so the box must also give the reason.
    QVERIFY(boxes.texts().first().size() > QStringLiteral("Ошибка инициализации SIP: ").size());
    QVERIFY(!g_sipUA.initialised);
    // The rest of Save went on: the file holds the new port, the page is unchanged.
    QCOMPARE(g_config.SIPPort, int(port));
    QVERIFY(QFile::exists(g_config.fileName));
    QVERIFY(!settings.saveButton()->isEnabled());
    // The old stack was shut down before the new start failed, so its binding has to disappear
    // from the registrar too.
    QTRY_VERIFY_WITH_TIMEOUT(bindings().isEmpty(), 8000);

    // Whatever the next Save changes, it starts the agent again, with the account.
    holder.reset();
    boxes.clear();
    // The call timeout alone needs no restart, as the test above shows, so it is the stopped agent
    // that makes this Save start it.
    retype(settings.lineEdit(QStringLiteral("callTimeout")), QStringLiteral("90"));
    settings.save();
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
    QVERIFY(g_sipUA.initialised);
    // The port from the failed Save stayed in the configuration and is the one used now.
    QCOMPARE(transportPort(g_sipUA.udp4Transport), int(port));
    QTRY_VERIFY2_WITH_TIMEOUT(hasOneBindingOnPort(port), qPrintable(registrar.dumpBindings()), 8000);
}

// The order of the rows counts: the configuration is not reset between them, so the last row
// switches off the external phone that the row before it switched on.
void SettingsSipTest::restartingChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("registered"); // afterwards

    QTest::newRow("SRTP mode") << "srtp" << true;
    QTest::newRow("media port") << "mediaPort" << true;
    QTest::newRow("external phone on: no account") << "externalOn" << false;
    QTest::newRow("external phone off: account again") << "externalOff" << true;
}

void SettingsSipTest::restartingChanges()
{
    QFETCH(QString, change);
    QFETCH(bool, registered);
    OperatedSettingsPage settings(g_config, g_sipUA);
    auto *srtpMode = settings.comboBox(QStringLiteral("srtpMode"));
    // Picks an index other than the current one whatever the start: 1 becomes 0, anything else
    // becomes 1. Choosing the current item again would be no change and cause no restart.
    if (change == QLatin1String("srtp"))
        srtpMode->setCurrentIndex(srtpMode->currentIndex() == 1 ? 0 : 1);
    else if (change == QLatin1String("mediaPort"))
        retype(settings.lineEdit(QStringLiteral("mediaPort")), QString::number(freeSipPort()));
    else
        settings.checkBox(QStringLiteral("externalUA"))->setChecked(change == QLatin1String("externalOn"));
    // None of these changes touches the SIP port, so the restarted agent must come back on the
    // same one.
    const quint16 port = quint16(g_config.SIPPort);
    boxes.clear();
    settings.save();

    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('\n')));
    // Holds for the external phone as well: the agent is started then too, only without transport
    // and account.
    QVERIFY(g_sipUA.initialised);
    QCOMPARE(g_sipUA.accountId != -1, registered);
    if (registered) {
        QCOMPARE(transportPort(g_sipUA.udp4Transport), int(port));
        QTRY_VERIFY2_WITH_TIMEOUT(hasOneBindingOnPort(port), qPrintable(registrar.dumpBindings()), 8000);
    } else {
        // With an external phone the agent opens no UDP transport, and -1 marks its absence.
        QCOMPARE(g_sipUA.udp4Transport, -1);
        QTRY_VERIFY_WITH_TIMEOUT(bindings().isEmpty(), 8000);
        // Later period changes are not passed to an agent without account.
        retype(settings.lineEdit(QStringLiteral("reregistration")), QStringLiteral("600"));
        settings.save();
        // The new period is stored all the same, and the Save must not create an account on the
        // way.
        QCOMPARE(g_config.SIPClientReregistration, 600);
        QCOMPARE(g_sipUA.accountId, -1);
    }
}

QTEST_MAIN(SettingsSipTest)
#include "tst_settings_sip.moc"
