// The agent's stack: transports and their ports, the external phone, the log bridge, and
// every operation before Init and after Shutdown.
#include <pjsua-lib/pjsua.h>

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

#include "AlsaTestDevices.h"
#include "tests/fixtures/sip/SipTestSupport.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"

namespace {
const QString kAddress = QStringLiteral("127.0.4.1");
}

class SipStackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Must stay the first test: Qt Test runs the functions in declaration order, and its "before
    // Init" row means what it says only while no other test has started the agent.
    void harmlessWhileDown_data();
    void harmlessWhileDown();
    void portRules_data();
    void portRules();
    void secondInitChangesNothing();
    void stackSettings_data();
    void stackSettings();
    void fixedPortTaken_data();
    void fixedPortTaken();
    void externalPhone();
    void logBridge_data();
    void logBridge();
    void startsWithoutDefaultRoutes();

private:
    // Filled once in initTestCase() and kept as a member, so that the devices last through all
    // test functions.
    AlsaTestDevices devices;
};

void SipStackTest::initTestCase()
{
    QVERIFY(devices.install({{"TestHeadset", AlsaTestDevices::Both}}));
    // PJLIB wants pj_init() before its other functions, and the first row below calls the agent
    // before any Init().
    pj_init();
}

void SipStackTest::init()
{
    // Runs before each data row, not just each function. Tests then change single fields of
    // g_config, and must do so before they call Init().
    resetSipConfig(kAddress, 0);
}

void SipStackTest::cleanup()
{
    // The result is ignored, since Shutdown() returns false when the test has already stopped the
    // agent or never started it. A failed QVERIFY leaves its test early, and this call still
    // brings the agent down for the next row.
    g_sipUA.Shutdown();
}

void SipStackTest::harmlessWhileDown_data()
{
    QTest::addColumn<bool>("afterShutdown");
    QTest::newRow("before Init") << false;
    QTest::newRow("after Shutdown") << true;
}

void SipStackTest::harmlessWhileDown()
{
    QFETCH(bool, afterShutdown);
    if (afterShutdown) {
        QVERIFY(g_sipUA.Init());
        // With an account added first, the "after Shutdown" row also shows that none is left to
        // work on: the registration calls below must fail and the status must read 100, as before
        // Init.
        QVERIFY(g_sipUA.addAccount("2001@127.0.4.250", "secret"));
        QVERIFY(g_sipUA.Shutdown());
    }
    CPJSIPSUA &agent = g_sipUA;
    QVERIFY(!agent.Shutdown());
    // Marker values: a refused parseURI() must leave its output arguments alone, and -7 is no port
    // a parse could give.
    QString user = "unchanged";
    QString host;
    int port = -7;
    QVERIFY(!agent.parseURI("sip:2001@10.0.0.5", user, host, port));
    QCOMPARE(user, QString("unchanged"));
    QCOMPARE(port, -7);
    QVERIFY(!agent.addAccount("2001@10.0.0.5", "secret"));
    QVERIFY(!agent.setRegistrationPeriod(300));
    QVERIFY(!agent.renewRegistration());
    QCOMPARE(agent.registrationStatus(), 100);
    // Has to be announced before the call that logs it. Qt Test also fails the test if an
    // announced message never comes, so this checks the message as well.
    QTest::ignoreMessage(QtCriticalMsg, "CPJSIPSUA::updateTransportType(): cannot parse current registration URI");
    agent.updateTransportType();

    // Unlike parseURI(), the device lists must empty their output even when they fail, so no
    // caller goes on with old names. The vector is filled again for the second list.
    std::vector<std::string> names{"stale"};
    QVERIFY(!agent.listPlaybackDevices(names));
    QVERIFY(names.empty());
    names.push_back("stale");
    QVERIFY(!agent.listCaptureDevices(names));
    QVERIFY(names.empty());
    QCOMPARE(agent.defaultPlaybackDeviceName(), std::string());
    QCOMPARE(agent.defaultCaptureDeviceName(), std::string());
    QVERIFY(!agent.setPlaybackDevice("TestHeadset"));
    QVERIFY(!agent.setCaptureDevice(""));
    QVERIFY(!agent.setOutputVolume(50));
    QVERIFY(!agent.setInputVolume(50));
    // The refused 50 must not have been stored either.
    QCOMPARE(g_outputVolume.load(), 100);

    // The status number is left open in the pattern; only the text around it is fixed.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^CPJSIPSUA::startSoundTest\\(\\): cannot create file media port from "
                                            "the WAV file: -?\\d+$"));
    agent.startSoundTest("TestHeadset");
    QVERIFY(!agent.soundTestPort);
    // Called twice, because stopping must be harmless both with no sound test running and when
    // repeated.
    agent.stopSoundTest();
    agent.stopSoundTest();
}

void SipStackTest::portRules_data()
{
    QTest::addColumn<int>("configured");
    QTest::addColumn<int>("expected"); // 0: the stack's choice

    QTest::newRow("0 lets the stack choose") << 0 << 0;
    // Ports below 1024 are privileged on Linux by default, so this row needs a process that may
    // bind them.
    QTest::newRow("1 stays") << 1 << 1;
    // The highest port that can be kept: TLS takes the next one, here 65535. A configured 65535
    // would put TLS on 65536, which does not exist, so the next row falls back to 5060.
    QTest::newRow("65534 stays") << 65534 << 65534;
    QTest::newRow("65535 gives 5060") << 65535 << 5060;
    QTest::newRow("70000 gives 5060") << 70000 << 5060;
    QTest::newRow("-1 gives 5060") << -1 << 5060;
}

void SipStackTest::portRules()
{
    QFETCH(int, configured);
    QFETCH(int, expected);
    g_config.SIPPort = configured;

    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    QVERIFY(g_sipUA.initialised);
    const int udp = transportPort(g_sipUA.udp4Transport);
    // With 0 the number is not known beforehand, so the row only asks for a real port. The checks
    // below compare with the port read back, not with the configured one.
    if (expected == 0)
        QVERIFY(udp > 0);
    else
        QCOMPARE(udp, expected);
    // UDP and TCP have separate port spaces and can share a number. TLS runs over TCP and needs
    // one of its own: UDP and TCP on 5060 put TLS on 5061.
    QCOMPARE(transportPort(g_sipUA.tcp4Transport), udp);
    QCOMPARE(transportPort(g_sipUA.tls4Transport), udp + 1);
    QCOMPARE(transportAddress(g_sipUA.udp4Transport), kAddress);
    QCOMPARE(transportAddress(g_sipUA.tcp4Transport), kAddress);
    QCOMPARE(transportAddress(g_sipUA.tls4Transport), kAddress);
    const pjsip_tls_setting &tls = g_sipUA.transportConfig.tls_setting;
    QVERIFY(tls.reuse_addr);
    QCOMPARE(tls.proto, pj_uint32_t(PJ_SSL_SOCK_PROTO_TLS1_2 | PJ_SSL_SOCK_PROTO_TLS1_3));
    QVERIFY(!tls.verify_server); // no CA file configured
    // The IPv6 transports take the same ports where their address lets them bind.
    if (g_sipUA.udp6Transport != -1)
        QCOMPARE(transportPort(g_sipUA.udp6Transport), udp);
    if (g_sipUA.tls6Transport != -1)
        QCOMPARE(transportPort(g_sipUA.tls6Transport), udp + 1);

    QVERIFY(g_sipUA.Shutdown());
    QVERIFY(!g_sipUA.initialised);
    // The mark for "no transport" is -1 and not 0, because 0 is a valid pjsua id.
    QCOMPARE(g_sipUA.udp4Transport, -1);
    QCOMPARE(g_sipUA.tls6Transport, -1);
    QVERIFY(!g_sipUA.pool);
    QVERIFY(!g_sipUA.ipv4Address);
}

void SipStackTest::secondInitChangesNothing()
{
    QVERIFY(g_sipUA.Init());
    const int udp = transportPort(g_sipUA.udp4Transport);
    pj_pool_t *pool = g_sipUA.pool;
    // Both changes would show if the second Init() built the stack anew: the port would become
    // 5099, or the transports would be missing altogether.
    g_config.SIPPort = 5099;
    g_config.ExternalUA = true;
    QVERIFY(g_sipUA.Init());
    QCOMPARE(transportPort(g_sipUA.udp4Transport), udp);
    QCOMPARE(g_sipUA.pool, pool);
    // Init() calls are not counted: after two of them the first Shutdown() ends the agent and the
    // second finds nothing to stop.
    QVERIFY(g_sipUA.Shutdown());
    QVERIFY(!g_sipUA.Shutdown());
}

void SipStackTest::stackSettings_data()
{
    QTest::addColumn<int>("srtpMode");
    QTest::addColumn<int>("useSrtp");
    QTest::newRow("disabled") << 0 << int(PJMEDIA_SRTP_DISABLED);
    QTest::newRow("optional") << 1 << int(PJMEDIA_SRTP_OPTIONAL);
    QTest::newRow("mandatory") << 2 << int(PJMEDIA_SRTP_MANDATORY);
    // A mode outside 0 to 2 must end as disabled and not be passed on to pjsua as 5.
    QTest::newRow("unknown value") << 5 << int(PJMEDIA_SRTP_DISABLED);
}

void SipStackTest::stackSettings()
{
    QFETCH(int, srtpMode);
    g_config.SRTPMode = srtpMode;
    // The settings are filled in without transports too, so this test needs no ports.
    g_config.ExternalUA = true;
    QVERIFY(g_sipUA.Init());
    QTEST(int(g_sipUA.uaConfig.use_srtp), "useSrtp");
    // In pjsua 1 means that SRTP asks for a secure signalling transport such as TLS.
    QCOMPARE(g_sipUA.uaConfig.srtp_secure_signaling, 1);
    QVERIFY(g_sipUA.uaConfig.cb.on_incoming_call == &CPJSIPSUA::onIncomingCall);
    QVERIFY(g_sipUA.uaConfig.cb.on_reg_state2 == &CPJSIPSUA::regStateCallback);
    QCOMPARE(g_sipUA.logConfig.console_level, 3u);
    QVERIFY(g_sipUA.logConfig.cb == &CPJSIPSUA::logWriter);
    QVERIFY(g_sipUA.pool);
    QCOMPARE(QString(pj_pool_getobjname(g_sipUA.pool)), QString("app"));
}

void SipStackTest::fixedPortTaken_data()
{
    QTest::addColumn<bool>("takeUdp");
    QTest::addColumn<QString>("error");
    QTest::newRow("UDP taken") << true << "Error creating SIP UDP listener:";
    QTest::newRow("TCP taken") << false << "Error creating SIP TCP listener:";
}

// Holds the port with a socket of its own while Init() tries to bind it, then frees it and starts
// the agent on the same number.
void SipStackTest::fixedPortTaken()
{
    QFETCH(bool, takeUdp);
    QFETCH(QString, error);

    QUdpSocket udp;
    QTcpServer tcp;
    quint16 port = 0;
    if (takeUdp) {
        QVERIFY(udp.bind(QHostAddress(kAddress), 0));
        port = udp.localPort();
    } else {
        // Only the TCP side is held, so the UDP listener comes up first and Init() fails one step
        // later. It then has to undo the UDP listener, which the checks on udp4Transport and the
        // probe look at.
        QVERIFY(tcp.listen(QHostAddress(kAddress), 0));
        port = tcp.serverPort();
    }
    g_config.SIPPort = port;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^CPJSIPSUA::Init\\(\\) failed: " + error));
    QVERIFY(!g_sipUA.Init());
    QVERIFY(!g_sipUA.initialised);
    // The same text is expected twice: in initError, and in the log behind "CPJSIPSUA::Init()
    // failed: ".
    QVERIFY2(QString::fromStdString(g_sipUA.initError).startsWith(error), g_sipUA.initError.c_str());
    QVERIFY(g_sipUA.initError.find("[status:") != std::string::npos);
    QCOMPARE(g_sipUA.udp4Transport, -1);
    // A failed Init() counts as not started, so there is nothing to shut down.
    QVERIFY(!g_sipUA.Shutdown());

    // The UDP listener was closed again, and the agent starts once the port is free.
    udp.close();
    tcp.close();
    QUdpSocket probe;
    // This bind fails if the failed Init() still holds the UDP port. The probe must be closed
    // before the next Init(), or it would itself be in the way.
    QVERIFY(probe.bind(QHostAddress(kAddress), port));
    probe.close();
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    QCOMPARE(transportPort(g_sipUA.tcp4Transport), int(port));
}

void SipStackTest::externalPhone()
{
    g_config.ExternalUA = true;
    // A fixed port is configured on purpose: with an external phone it must not be bound.
    g_config.SIPPort = 5060;
    QVERIFY(g_sipUA.Init());
    QVERIFY(g_sipUA.initialised);
    for (int id : {g_sipUA.udp4Transport, g_sipUA.tcp4Transport, g_sipUA.tls4Transport, g_sipUA.udp6Transport,
                   g_sipUA.tcp6Transport, g_sipUA.tls6Transport})
        QCOMPARE(id, -1);
    // Asks pjsua itself as well, since the ids above show only what the agent has noted. count
    // goes in as the room in the array and comes back as the number found.
    pjsua_transport_id ids[8];
    unsigned count = PJ_ARRAY_SIZE(ids);
    QCOMPARE(pjsua_enum_transports(ids, &count), PJ_SUCCESS);
    QCOMPARE(count, 0u);

    // The stack itself is running: sound devices and URI parsing work without any transport.
    std::vector<std::string> names;
    QVERIFY(g_sipUA.listPlaybackDevices(names));
    QCOMPARE(names, std::vector<std::string>{"TestHeadset"});
    QCOMPARE(g_sipUA.defaultPlaybackDeviceName(), std::string("TestHeadset"));

    QString user;
    QString host;
    int port = 0;
    // The address has no "sip:" in front, and the host must still be found.
    QVERIFY(g_sipUA.parseURI("2001@10.0.0.5", user, host, port));
    QCOMPARE(host, QString("10.0.0.5"));
    QVERIFY(g_sipUA.Shutdown());
}

void SipStackTest::logBridge_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("line");

    // The bridge drops the text up to the first blank, here "07:31:05.123", and puts the level
    // name in its place.
    const QByteArray stamped = "07:31:05.123 sip_endpoint.c Module registered\n";
    QTest::newRow("level 1 is ERROR") << 1 << stamped << stamped.size() << "[ERROR  ] sip_endpoint.c Module registered";
    QTest::newRow("level 2 is WARNING") << 2 << stamped << stamped.size()
                                        << "[WARNING] sip_endpoint.c Module registered";
    QTest::newRow("level 3 is INFO") << 3 << stamped << stamped.size() << "[INFO   ] sip_endpoint.c Module registered";
    QTest::newRow("level 4 is DEBUG") << 4 << stamped << stamped.size() << "[DEBUG  ] sip_endpoint.c Module registered";
    // Levels other than 1, 2 and 3 come out as DEBUG, as 0 and 4 show.
    QTest::newRow("level 0 is DEBUG") << 0 << stamped << stamped.size() << "[DEBUG  ] sip_endpoint.c Module registered";
    // Without a blank there is no time to drop. The length 12 is 11 characters and the newline,
    // which must not reach the log line.
    QTest::newRow("no blank stays whole") << 3 << QByteArray("single-word\n") << 12 << "[INFO   ] single-word";
    // The time and its blank take 13 characters and "first part" 10, so a length of 23 ends just
    // before the comma. The bridge must go by the length, not by the end of the string.
    QTest::newRow("length cuts") << 3 << QByteArray("12:00:00.000 first part, not this") << 23
                                 << "[INFO   ] first part";
    // The size 26 is given to QByteArray because it would otherwise stop at the NUL itself. The
    // bridge gets all 26 bytes and must end the line after "before".
    QTest::newRow("NUL cuts") << 3 << QByteArray("12:00:00.000 before\0after\n", 26) << 26 << "[INFO   ] before";
}

void SipStackTest::logBridge()
{
    QFETCH(int, level);
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    QFETCH(QString, line);

    // Made before the call, so that its text covers the line logWriter() is about to write.
    const DebugLogTail tail;
    CPJSIPSUA::logWriter(level, data.constData(), length);
    const QStringList lines = tail.text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    // Only the end is compared, as the log puts text of its own in front of the level.
    QVERIFY2(lines.first().endsWith(" " + line), qPrintable(lines.first()));
    QVERIFY(!lines.first().contains("07:31:05"));
}

void SipStackTest::startsWithoutDefaultRoutes()
{
    // Outside, run this very test again in a network namespace of its own: only loopback, no routes.
    if (!qEnvironmentVariableIsSet("TZ83_SIP_IN_NETNS")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Tells the child that it is already inside the namespace; without it each child would
        // start another one.
        env.insert("TZ83_SIP_IN_NETNS", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // sh takes the argument after the script as $0, so exec starts this same test program with
        // one function name. A new namespace has its loopback interface down, hence the ip
        // command. Creating one needs root or CAP_SYS_ADMIN.
        child.start("unshare",
                    {"--net", "sh", "-c", "ip link set lo up && exec \"$0\" startsWithoutDefaultRoutes",
                     QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray output = child.readAll();
        // The exit code alone is not enough, since a skipped test also ends with 0. The PASS line
        // proves that the function ran through in the child.
        QVERIFY2(child.exitCode() == 0 && output.contains("PASS   : SipStackTest::startsWithoutDefaultRoutes()"),
                 output.right(3000).constData());
        return;
    }
    // From here on the code runs in the child only. With no route the search for the local address
    // fails for IPv4 and IPv6, each with its message, and Init() must go on with both addresses
    // null.
    g_config.BindAddressAuto = true;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^error getting local IPv4 address"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^error getting local IPv6 address"));
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    QVERIFY(!g_sipUA.ipv4Address);
    QVERIFY(!g_sipUA.ipv6Address);
    // The transports must be there all the same, with an address and a port, although no local
    // address was found.
    QCOMPARE(transportAddress(g_sipUA.udp4Transport).isEmpty(), false);
    QVERIFY(transportPort(g_sipUA.udp4Transport) > 0);
    QVERIFY(g_sipUA.udp6Transport != -1);
    QString user;
    QString host;
    int port = 0;
    QVERIFY(g_sipUA.parseURI("2001@127.0.0.1", user, host, port));
}

// The main() made here takes test function names as arguments, which the child run above relies
// on.
QTEST_GUILESS_MAIN(SipStackTest)
#include "tst_sip_stack.moc"
