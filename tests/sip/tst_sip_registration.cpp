// The agent's account against kamailio as digest registrar and proxy, and calls placed by
// sipp through it (answered) or straight to the agent (refused).
#include <pjsua-lib/pjsua.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include "AlsaTestDevices.h"
#include "KamailioRegistrar.h"
#include "PrivatePulseAudio.h"
#include "SipCaller.h"
#include "tests/fixtures/sip/SipTestSupport.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"

namespace {

// The agent's transports are bound to this address too (initTestCase passes it to resetSipConfig),
// so agent and registrar differ only by port. The caller has a loopback address of its own, so a
// call it sends straight to the agent arrives from a host that is not the registrar, as
// callFromElsewhereIsRefused needs.
const QString kServer = QStringLiteral("127.0.4.2");
const QString kCallerAddress = QStringLiteral("127.0.4.3");
// The registrar URI carries no port: the registrar listens on 5060 (TLS 5061) of its own address.
const quint16 kServerPort = 5060;
// Must match kServer and the user in registrarOptions(): the host part decides where the agent
// registers, and the tests look up the binding as "2001".
const std::string kAccount = "2001@127.0.4.2";

// A function rather than a constant, because the registrar member of the test class is initialised
// from its result. User 2001 with this password is accepted, and 2002 stands for a user whose
// registration is answered with 503.
KamailioRegistrar::Options registrarOptions()
{
    KamailioRegistrar::Options options;
    options.address = kServer;
    options.port = kServerPort;
    options.user = QStringLiteral("2001");
    options.password = QStringLiteral("secret");
    options.unavailableUsers = QStringList{QStringLiteral("2002")};
    return options;
}

QString str(const pj_str_t &text)
{
    // A pj_str_t carries its length and need not end in a zero byte, so the length has to be
    // passed along.
    return QString::fromUtf8(text.ptr, static_cast<int>(text.slen));
}

// One 20 ms PCMU packet of a tone.
QByteArray rtpPacket(quint16 sequence, quint32 timestamp)
{
    // The 12 bytes are the RTP header, the 160 bytes the payload: PCMU takes one byte per sample
    // at 8000 Hz, so 20 ms are 160 bytes.
    QByteArray packet(12 + 160, '\0');
    // RTP version 2 in the top two bits, with no padding, no extension and no contributing
    // sources, which keeps the header at 12 bytes.
    packet[0] = char(0x80);
    packet[1] = 0; // PCMU
    packet[2] = char(sequence >> 8);
    packet[3] = char(sequence & 0xff);
    // Header numbers go out with the high byte first: i = 0 shifts by 24 and i = 3 by 0. The cast
    // keeps the low eight bits of each shift.
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = char(timestamp >> (24 - 8 * i));
    // The stream's source identifier. Its last two bytes stay 0 from the fill, and it is the same
    // in each packet, so the receiver sees one continuous stream.
    packet[8] = 0x12;
    packet[9] = 0x34;
    // A square wave: the two codes differ only in the sign bit and alternate every 8 samples. A
    // period is 16 samples, which gives 8000 / 16 = 500 Hz, and a packet holds exactly 10 periods,
    // so the tone continues across packets without a jump.
    for (int i = 0; i < 160; ++i)
        packet[12 + i] = (i / 8) % 2 ? char(0x20) : char(0xa0);
    return packet;
}

// The caller's media: sends a PCMU tone every 20 ms from its socket and counts what comes back.
class RtpPeer : public QObject
{
public:
    // Sending starts on construction, with no regard to whether a call exists yet. Both handlers
    // run in the test's thread and only while it processes events, so a test must wait with QTRY_
    // macros or qWait; a blocking wait would stop the tone.
    RtpPeer(const QString &address, const QString &agentAddress, quint16 agentPort)
        : agent(agentAddress)
        , agentPort(agentPort)
    {
        // Port 0 lets the system pick a free port; port() then tells the SIP caller which one to
        // offer for its media.
        socket.bind(QHostAddress(address), 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            // One readyRead can stand for several datagrams, and the signal does not come again
            // while some are left unread, so the socket is emptied here.
            while (socket.hasPendingDatagrams()) {
                socket.receiveDatagram();
                ++received;
            }
        });
        connect(&timer, &QTimer::timeout, this, [this] {
            // The timestamp counts samples, so it grows by 160 per packet: sequence 3 goes out
            // with 480. The port needs this-> because the constructor's parameter of the same name
            // hides the member and is not captured.
            socket.writeDatagram(rtpPacket(sequence, sequence * 160u), agent, this->agentPort);
            ++sequence;
        });
        timer.start(20);
    }

    quint16 port() const { return socket.localPort(); }

    // Counts datagrams whatever they contain; the tests only need to know that something came
    // back.
    int received = 0;

private:
    QUdpSocket socket;
    QTimer timer;
    QHostAddress agent;
    quint16 agentPort;
    quint16 sequence = 0;
};

// Packets the agent's side of the one call received, -1 without a call.
int agentReceivedPackets()
{
    pjsua_call_id calls[4];
    // The count goes in as the room in the array and comes back as the number of calls found.
    unsigned count = PJ_ARRAY_SIZE(calls);
    pjsua_stream_stat stat;
    // The order matters: calls[0] is read only once the listing succeeded with exactly one call.
    // Two calls at once also give -1, since it would be unclear whose packets to report.
    if (pjsua_enum_calls(calls, &count) != PJ_SUCCESS || count != 1
        || pjsua_call_get_stream_stat(calls[0], 0, &stat) != PJ_SUCCESS)
        return -1;
    // A result of -1 fails the tests' "> 0" and "> 10" conditions just as 0 does, so they can poll
    // this before the call is up.
    return int(stat.rtcp.rx.pkt);
}

} // namespace

// The slots share one agent, one registrar and g_config, and Qt Test runs them in declaration
// order. That order counts: logHoldsNoSecrets follows the registrations and calls whose log lines
// it searches, and tlsVerifiesTheServer comes last because it leaves the agent with a CA that does
// not match the registrar. A test that shuts the agent down earlier has to call Init() again for
// the next ones.
class SipRegistrationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void parseURI_data();
    void parseURI();
    void accountConfiguration_data();
    void accountConfiguration();
    void registration_data();
    void registration();
    void secondAddAccountLeavesOneBinding();
    void periodAndTransportChangesReRegister();
    void accountOperationsWithoutAccount();
    void callThroughRegistrarIsAnswered();
    void outputVolumeZeroSilencesTheCall();
    void callFromElsewhereIsRefused();
    void shutdownDuringACallHangsItUp();
    void logHoldsNoSecrets();
    void tlsVerifiesTheServer();

private:
    bool registerAccount(RegistrationSignals &spy, const std::string &password = "secret");
    QList<KamailioRegistrar::Binding> bindingsOf(const QString &aor) const;
    SipCaller::Call callThroughRegistrar(quint16 rtpPort, quint16 mediaPort, int holdMs) const;

    QTemporaryDir folder;
    PrivatePulseAudio pulse;
    AlsaTestDevices devices;
    KamailioRegistrar registrar{registrarOptions()};
    QScopedPointer<DebugLogTail> logSinceInit;
};

void SipRegistrationTest::initTestCase()
{
    // A real-time sound device gives the conference bridge its clock and lets the test
    // hear what the agent plays.
    QVERIFY(pulse.start({"speakers"}));
    // The headset plays into the "speakers" sink of the sound server started above, which is the
    // sink outputVolumeZeroSilencesTheCall records.
    QVERIFY(devices.install({{"TestHeadset", AlsaTestDevices::Both, "speakers"}}, pulse.server()));
    QVERIFY2(registrar.start(), qPrintable(registrar.log()));
    pj_init();
    resetSipConfig(kServer, 0);
    // Set after resetSipConfig, which clears the TLS files, and before Init(), so that the agent
    // starts with the CA that signed the registrar's certificate.
    g_config.CAFile = registrar.caFile();
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    // Created after Init(), so logHoldsNoSecrets judges only what was logged from here on.
    logSinceInit.reset(new DebugLogTail);
}

void SipRegistrationTest::cleanupTestCase()
{
    // The agent goes first, while the registrar and the sound server it uses are still running.
    g_sipUA.Shutdown();
    registrar.stop();
    pulse.stop();
}

void SipRegistrationTest::init()
{
    // A binding an earlier test could not take back (a registrar that dropped the connection
    // under an unregistration) must not count against this one.
    QVERIFY2(registrar.removeBindings(), qPrintable(registrar.dumpBindings()));
    // Runs before each test and each data row. Tests write to g_config and do not put it back, so
    // these values are the common starting point: UDP, one hour, and no media port, which leaves
    // RTP on the stack's default.
    g_config.SIPTransport = XMLConfig::UDP;
    g_config.SIPClientReregistration = 3600;
    g_config.MediaPort = 0;
    g_config.SIPPort = 0;
}

// Asks the registrar anew on each call, so it can stand in a QTRY_ condition. The comparison is
// exact and takes the bare user, "2001", without the domain.
QList<KamailioRegistrar::Binding> SipRegistrationTest::bindingsOf(const QString &aor) const
{
    QList<KamailioRegistrar::Binding> found;
    for (const KamailioRegistrar::Binding &binding : registrar.bindings()) {
        if (binding.aor == aor)
            found << binding;
    }
    return found;
}

// The spy must be new: one that already counted an answer would end the wait at once and report
// the old result. A refusal and a timeout both give false.
bool SipRegistrationTest::registerAccount(RegistrationSignals &spy, const std::string &password)
{
    if (!g_sipUA.addAccount(kAccount, password))
        return false;
    QElapsedTimer clock;
    clock.start();
    // The stack reports from its own threads, and the counters change only when this thread
    // processes events, which qWait does. The wait ends with the first answer of either kind or
    // after 5 s.
    while (spy.ok == 0 && spy.errors.isEmpty() && clock.elapsed() < 5000)
        QTest::qWait(10);
    return spy.ok > 0;
}

void SipRegistrationTest::parseURI_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    // A port of 0 means the URI names none; no default such as 5060 is filled in.
    QTest::addColumn<int>("port");

    QTest::newRow("user@host") << "2001@10.0.0.5" << true << "2001"
                               << "10.0.0.5" << 0;
    QTest::newRow("sip: URI with port and parameter") << "sip:2001@10.0.0.5:5080;transport=tcp" << true << "2001"
                                                      << "10.0.0.5" << 5080;
    QTest::newRow("sips: URI") << "sips:disp@pbx.example.org" << true << "disp"
                               << "pbx.example.org" << 0;
    QTest::newRow("name-addr") << "\"Dispatcher\" <sip:2001@10.0.0.5:5062>" << true << "2001"
                               << "10.0.0.5" << 5062;
    // The brackets belong to the URI's syntax and are not part of the parsed host.
    QTest::newRow("IPv6 host") << "2001@[::1]:5070" << true << "2001"
                               << "::1" << 5070;
    // A host without a user is a valid result, with an empty user; addAccount is not involved
    // here.
    QTest::newRow("host only") << "10.0.0.5" << true << ""
                               << "10.0.0.5" << 0;
    QTest::newRow("tel URI") << "tel:+123456" << false << ""
                             << "" << 0;
    QTest::newRow("not a URI") << "@@ ::" << false << ""
                               << "" << 0;
    QTest::newRow("empty") << "" << false << ""
                           << "" << 0;
}

void SipRegistrationTest::parseURI()
{
    QFETCH(QString, text);
    QFETCH(bool, parsed);
    // Start values that no row expects. They show that a failed parse leaves the caller's
    // variables alone and that a successful one writes all three, even an empty user or port 0.
    QString user = "before";
    QString host = "before";
    int port = -1;
    QCOMPARE(g_sipUA.parseURI(text, user, host, port), parsed);
    if (!parsed) {
        QCOMPARE(user, QString("before"));
        QCOMPARE(host, QString("before"));
        QCOMPARE(port, -1);
        return;
    }
    QTEST(user, "user");
    QTEST(host, "host");
    QTEST(port, "port");
}

void SipRegistrationTest::accountConfiguration_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("mediaPort");
    QTest::addColumn<int>("sipPort");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("registrar");
    QTest::addColumn<unsigned>("rtpPort"); // 4000: the stack's default

    // No registrar listens on these ports: only the configuration counts here.
    QTest::newRow("UDP") << "2009@127.0.4.2" << 0 << 0 << 0 << "sip:2009@127.0.4.2"
                         << "sip:127.0.4.2;transport=udp" << 4000u;
    // The URI's own port and parameters disappear from both the id and the registrar. The
    // transport in the registrar URI comes from the configured value 1, not from the text.
    QTest::newRow("TCP, port and parameters dropped")
        << "sip:2009@127.0.4.2:5080;transport=tcp" << 1 << 0 << 0 << "sip:2009@127.0.4.2"
        << "sip:127.0.4.2;transport=tcp" << 4000u;
    QTest::newRow("TLS keeps a sip: id") << "2009@127.0.4.2" << 2 << 0 << 0 << "sip:2009@127.0.4.2"
                                         << "sips:127.0.4.2;transport=tls" << 4000u;
    // A value outside 0 to 2 adds no transport parameter, so the registrar URI stays plain.
    QTest::newRow("other transport value") << "2009@127.0.4.2" << 3 << 0 << 0 << "sip:2009@127.0.4.2"
                                           << "sip:127.0.4.2" << 4000u;
    QTest::newRow("IPv6 host in brackets") << "2009@[::1]" << 0 << 0 << 0 << "sip:2009@[::1]"
                                           << "sip:[::1];transport=udp" << 4000u;
    QTest::newRow("media port taken") << "2009@127.0.4.2" << 0 << 40000 << 5060 << "sip:2009@127.0.4.2"
                                      << "sip:127.0.4.2;transport=udp" << 40000u;
    // Together with the 65526 row this fixes the upper limit: 65525 is still used, while 65526
    // falls back to 4000.
    QTest::newRow("media port 65525 taken") << "2009@127.0.4.2" << 0 << 65525 << 0 << "sip:2009@127.0.4.2"
                                            << "sip:127.0.4.2;transport=udp" << 65525u;
    // A media port that collides with the SIP port is not used, and RTP stays on 4000. The row
    // with 40000 and 5060 shows that a SIP port by itself does not matter.
    QTest::newRow("media port equal to SIP port") << "2009@127.0.4.2" << 0 << 5060 << 5060 << "sip:2009@127.0.4.2"
                                                  << "sip:127.0.4.2;transport=udp" << 4000u;
    QTest::newRow("media port 65526") << "2009@127.0.4.2" << 0 << 65526 << 0 << "sip:2009@127.0.4.2"
                                      << "sip:127.0.4.2;transport=udp" << 4000u;
}

void SipRegistrationTest::accountConfiguration()
{
    QFETCH(QString, uri);
    QFETCH(int, transport);
    QFETCH(int, mediaPort);
    QFETCH(int, sipPort);
    g_config.SIPTransport = transport;
    g_config.MediaPort = mediaPort;
    g_config.SIPPort = sipPort;
    // Differs from the 3600 that init() sets, so the reg_timeout check proves that the value is
    // read from g_config when the account is added.
    g_config.SIPClientReregistration = 1800;

    // The result is ignored on purpose: nobody accepts user 2009, and the registration may fail
    // before or after this returns. The configuration checked below is there in both cases.
    g_sipUA.addAccount(uri.toStdString(), "pw");
    QTEST(QString::fromUtf8(g_sipUA.accountUri.get()), "id");
    QTEST(QString::fromUtf8(g_sipUA.registrarUri.get()), "registrar");
    // The URIs are checked twice, as the agent's own strings and as the stack's structure holds
    // them, since the stack works from the latter.
    QTEST(str(g_sipUA.accountConfig.id), "id");
    QTEST(str(g_sipUA.accountConfig.reg_uri), "registrar");
    QCOMPARE(g_sipUA.accountConfig.cred_count, 1u);
    QCOMPARE(str(g_sipUA.accountConfig.cred_info[0].username), QString("2009"));
    QCOMPARE(str(g_sipUA.accountConfig.cred_info[0].scheme), QString("digest"));
    QCOMPARE(str(g_sipUA.accountConfig.cred_info[0].data), QString("pw"));
    QCOMPARE(g_sipUA.accountConfig.cred_info[0].data_type, int(PJSIP_CRED_DATA_PLAIN_PASSWD));
    QCOMPARE(g_sipUA.accountConfig.reg_timeout, 1800u);
    QTEST(g_sipUA.accountConfig.rtp_cfg.port, "rtpPort");
    QCOMPARE(g_sipUA.accountConfig.user_data, static_cast<void *>(&g_sipUA));
    // Only TLS ties the account to a particular transport; for the other values the stack chooses
    // one from the URI.
    QCOMPARE(g_sipUA.accountConfig.transport_id, transport == 2 ? g_sipUA.tls4Transport : PJSUA_INVALID_ID);
    // An id of -1 means the account was not kept. Otherwise it must have replaced the account of
    // the row before, leaving one.
    if (g_sipUA.accountId != -1)
        QCOMPARE(pjsua_acc_get_count(), 1u);
}

void SipRegistrationTest::registration_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("socket");

    const QList<QPair<int, QString>> transports = {{0, "udp"}, {1, "tcp"}, {2, "tls"}};
    // Three transports with three outcomes each make nine rows. The 403 comes from a wrong
    // password, the 503 from the user listed as unavailable in registrarOptions().
    for (const auto &transport : transports) {
        const QByteArray name = transport.second.toUpper().toLatin1();
        QTest::newRow(name + " 200") << transport.first << "2001"
                                     << "secret" << 200 << transport.second;
        QTest::newRow(name + " 403") << transport.first << "2001"
                                     << "wrong" << 403 << transport.second;
        QTest::newRow(name + " 503") << transport.first << "2002"
                                     << "secret" << 503 << transport.second;
    }
}

void SipRegistrationTest::registration()
{
    QFETCH(int, transport);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, socket);
    g_config.SIPTransport = transport;

    RegistrationSignals spy(g_sipUA);
    // The message is required as well as silenced: Qt Test fails the row if it never appears. No
    // such line is announced for 503.
    if (status == 403)
        QTest::ignoreMessage(QtCriticalMsg, "CPJSIPSUA::on_reg_state2(): SIP registration failed: \"403 Forbidden\"");
    // A refusal that is back before addAccount has read the status makes addAccount fail.
    const bool added = g_sipUA.addAccount((user + "@" + kServer).toStdString(), password.toStdString());
    if (added) {
        // The refusal came later than addAccount's return, or there was none, so the status is
        // polled until the final answer replaces the provisional one.
        QTRY_COMPARE_WITH_TIMEOUT(g_sipUA.registrationStatus(), status, 5000);
    } else {
        // A failed addAccount is acceptable only for the refusals, and then the reason is in
        // accountError and no account id is left.
        QVERIFY2(status != 200, g_sipUA.accountError.c_str());
        QCOMPARE(g_sipUA.accountId, -1);
        QCOMPARE(QString::fromStdString(g_sipUA.accountError),
                 QString(status == 403 ? "Forbidden" : "Service Unavailable"));
    }
    QTest::qWait(100); // the queued signals of that answer
    switch (status) {
    case 200: {
        QCOMPARE(spy.ok, 1);
        QVERIFY(spy.errors.isEmpty());
        const QList<KamailioRegistrar::Binding> bindings = bindingsOf(user);
        QCOMPARE(bindings.size(), 1);
        // The registrar notes the transport in front of the address, as in "tcp:", which proves
        // that the configured transport really carried the registration.
        QVERIFY2(bindings.first().socket.startsWith(socket + ":"), qPrintable(bindings.first().socket));
        break;
    }
    case 403:
        QCOMPARE(spy.ok, 0);
        QCOMPARE(spy.errors, QStringList{"403 Forbidden"});
        QVERIFY(bindingsOf(user).isEmpty());
        break;
    default:
        // A 503 shows only in the status: neither signal is emitted, unlike the 403 above, which
        // must be reported exactly once.
        QCOMPARE(spy.ok, 0);
        QVERIFY(spy.errors.isEmpty());
        QVERIFY(bindingsOf(user).isEmpty());
        break;
    }
}

void SipRegistrationTest::secondAddAccountLeavesOneBinding()
{
    RegistrationSignals spy(g_sipUA);
    QVERIFY(registerAccount(spy));
    QVERIFY(g_sipUA.addAccount(kAccount, "secret"));
    QTRY_COMPARE(spy.ok, 2);
    QCOMPARE(pjsua_acc_get_count(), 1u);
    // Leaves time for a stray second binding to show up before the bindings are counted.
    QTest::qWait(200);
    QCOMPARE(bindingsOf("2001").size(), 1);
}

void SipRegistrationTest::periodAndTransportChangesReRegister()
{
    RegistrationSignals spy(g_sipUA);
    QVERIFY(registerAccount(spy));
    QTRY_COMPARE(bindingsOf("2001").size(), 1);
    // The registrar reports the seconds left, so the check leaves room below the 3600 that were
    // asked for.
    QVERIFY(bindingsOf("2001").first().expires > 3000);

    QVERIFY(g_sipUA.setRegistrationPeriod(300));
    QTRY_COMPARE(spy.ok, 2);
    QTRY_VERIFY(bindingsOf("2001").size() == 1 && bindingsOf("2001").first().expires <= 300);
    // The new period went to the stack's account only; the agent's stored configuration keeps the
    // value it was added with.
    QCOMPARE(g_sipUA.accountConfig.reg_timeout, 3600u);

    g_config.SIPTransport = XMLConfig::TCP;
    g_sipUA.updateTransportType();
    // The registrar URI is rebuilt for the new transport while the account's id stays the same.
    QCOMPARE(QString::fromUtf8(g_sipUA.registrarUri.get()), QString("sip:127.0.4.2;transport=tcp"));
    QCOMPARE(QString::fromUtf8(g_sipUA.accountUri.get()), QString("sip:2001@127.0.4.2"));
    QTRY_COMPARE(spy.ok, 3);
    // The old binding goes with an unregistration of its own, which a busy machine answers late.
    QTRY_VERIFY_WITH_TIMEOUT(bindingsOf("2001").size() == 1 && bindingsOf("2001").first().socket.startsWith("tcp:"),
                             20000);

    g_config.SIPTransport = XMLConfig::TLS;
    g_sipUA.updateTransportType();
    QTRY_COMPARE(spy.ok, 4);
    QTRY_VERIFY_WITH_TIMEOUT(bindingsOf("2001").size() == 1 && bindingsOf("2001").first().socket.startsWith("tls:"),
                             20000);
    QVERIFY(spy.errors.isEmpty());
}

void SipRegistrationTest::accountOperationsWithoutAccount()
{
    RegistrationSignals spy(g_sipUA);
    QVERIFY(registerAccount(spy));
    // A period must be positive; 0 and negative values are refused, and the account stays usable,
    // as the renewal below shows.
    QVERIFY(!g_sipUA.setRegistrationPeriod(0));
    QVERIFY(!g_sipUA.setRegistrationPeriod(-5));
    QVERIFY(g_sipUA.renewRegistration());
    QTRY_COMPARE(spy.ok, 2);

    // A refused account leaves none behind: the next operations find nothing.
    QVERIFY(!g_sipUA.addAccount("", "secret"));
    QVERIFY(!g_sipUA.addAccount("@@ ::", "secret"));
    // The account registered above is still there: a URI that cannot be parsed is turned down
    // without removing it.
    QCOMPARE(pjsua_acc_get_count(), 1u);
    // A restart is the way to an agent with no account, which the checks below need.
    QVERIFY(g_sipUA.Shutdown());
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    QCOMPARE(g_sipUA.accountId, -1);
    QVERIFY(!g_sipUA.setRegistrationPeriod(300));
    QVERIFY(!g_sipUA.renewRegistration());
    // Without an account the status reads 100, the same as a registration still waiting for its
    // answer.
    QCOMPARE(g_sipUA.registrationStatus(), 100);
    QTest::ignoreMessage(QtCriticalMsg, "CPJSIPSUA::updateTransportType(): cannot parse current registration URI");
    g_sipUA.updateTransportType();
    // Nothing here unregisters explicitly; the binding has to go because of the Shutdown() above.
    QTRY_VERIFY(bindingsOf("2001").isEmpty());
}

SipCaller::Call SipRegistrationTest::callThroughRegistrar(quint16 rtpPort, quint16 mediaPort, int holdMs) const
{
    SipCaller::Call call;
    call.localAddress = kCallerAddress;
    // The call goes to the registrar, which passes it on to the binding of 2001, so the agent must
    // be registered before the caller starts.
    call.target = kServer + ":" + QString::number(kServerPort);
    call.user = "2001";
    call.rtpPort = rtpPort;
    call.expectedMediaPort = mediaPort;
    call.holdMs = holdMs;
    return call;
}

void SipRegistrationTest::callThroughRegistrarIsAnswered()
{
    const quint16 mediaPort = 40110;
    g_config.MediaPort = mediaPort;
    RegistrationSignals spy(g_sipUA);
    QVERIFY(registerAccount(spy));

    // Created before the caller because its port goes into the call offer. It sends to the agent's
    // media port, which is fixed through g_config so that it is known in advance.
    RtpPeer rtp(kCallerAddress, kServer, mediaPort);
    SipCaller caller;
    QVERIFY(caller.start(callThroughRegistrar(rtp.port(), mediaPort, 2000)));
    // A positive slot means the call's audio is connected to the conference bridge; -1 stands for
    // no call.
    QTRY_VERIFY_WITH_TIMEOUT(g_callConfSlot.load() > 0, 5000);
    QTRY_VERIFY(rtp.received > 0 && agentReceivedPackets() > 0); // RTP both ways
    // Polled instead of blocking in waitForFinished, because the RTP peer sends only while events
    // are processed. The call below then just collects the result.
    QTRY_VERIFY_WITH_TIMEOUT(!caller.isRunning(), 10000);
    QVERIFY2(caller.waitForFinished(0), qPrintable(caller.report()));
    QTRY_COMPARE(g_callConfSlot.load(), -1);
}

// The stack hangs the call up after the account is gone (a Save that restarts the agent, or
// signing out, during a call).
void SipRegistrationTest::shutdownDuringACallHangsItUp()
{
    const quint16 mediaPort = 40130;
    g_config.MediaPort = mediaPort;
    RegistrationSignals spy(g_sipUA);
    QVERIFY(registerAccount(spy));

    RtpPeer rtp(kCallerAddress, kServer, mediaPort);
    SipCaller caller;
    // Held for 4 s so that the call is still up when the agent shuts down, and the hang-up has to
    // come from the agent's side.
    QVERIFY(caller.start(callThroughRegistrar(rtp.port(), mediaPort, 4000)));
    QTRY_VERIFY_WITH_TIMEOUT(g_callConfSlot.load() > 0, 5000);
    QVERIFY(g_sipUA.Shutdown());
    // Checked without waiting: the slot must already be cleared when Shutdown() returns.
    QCOMPARE(g_callConfSlot.load(), -1);
    QTRY_VERIFY_WITH_TIMEOUT(!caller.isRunning(), 10000);
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
}

void SipRegistrationTest::outputVolumeZeroSilencesTheCall()
{
    const quint16 mediaPort = 40120;
    g_config.MediaPort = mediaPort;
    RegistrationSignals spy(g_sipUA);
    QVERIFY(registerAccount(spy));

    RtpPeer rtp(kCallerAddress, kServer, mediaPort);
    SipCaller caller;
    QVERIFY(caller.start(callThroughRegistrar(rtp.port(), mediaPort, 4000)));
    QTRY_VERIFY_WITH_TIMEOUT(g_callConfSlot.load() > 0, 5000);
    // More than 10 packets are over 200 ms of tone, so sound is flowing before the recording
    // begins.
    QTRY_VERIFY(agentReceivedPackets() > 10);

    // The caller's tone reaches the loudspeaker until the output level goes to 0.
    const QString file = folder.filePath("call.raw");
    QVERIFY(pulse.startRecording("speakers", file));
    QVERIFY(pulse.waitForSamples(3000));
    QTest::qWait(1200);
    // The recording's length at this moment, in seconds, marks where the mute falls in the file.
    const double beforeMute = PrivatePulseAudio::length(file);
    QVERIFY(g_sipUA.setOutputVolume(0));
    QTest::qWait(1200);
    pulse.stopRecording();
    // The level outlives this call, so it is put back for the tests that follow.
    QVERIFY(g_sipUA.setOutputVolume(100));
    QTRY_VERIFY_WITH_TIMEOUT(!caller.isRunning(), 10000);
    QVERIFY2(caller.waitForFinished(0), qPrintable(caller.report()));

    const double length = PrivatePulseAudio::length(file);
    // Makes sure both windows measured below lie inside the recording.
    QVERIFY2(beforeMute > 0.6 && length > beforeMute + 0.8,
             qPrintable(QString("%1 s before, %2 s in all").arg(beforeMute).arg(length)));
    // The windows keep clear of the switch. With 1.3 s before the mute and 2.5 s in all, the loud
    // one runs from 0.7 to 1.2 s and the silent one from 1.6 to 2.4 s, which skips sound still
    // buffered when the level changed.
    QVERIFY(PrivatePulseAudio::rms(file, beforeMute - 0.6, 0.5) > 0.02);
    QVERIFY(PrivatePulseAudio::rms(file, beforeMute + 0.3, length - beforeMute - 0.4) < 0.002);
}

void SipRegistrationTest::callFromElsewhereIsRefused()
{
    RegistrationSignals spy(g_sipUA);
    QVERIFY(registerAccount(spy));
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^CPJSIPSUA::onIncomingCall\\(\\): refused a call from "
                                            "127\\.0\\.4\\.3 \\d+$"));
    SipCaller caller;
    SipCaller::Call call;
    call.localAddress = kCallerAddress;
    // Goes round the registrar to the agent's own UDP port, which has to be asked for because
    // SIPPort is 0.
    call.target = kServer + ":" + QString::number(transportPort(g_sipUA.udp4Transport));
    call.user = "2001";
    call.answerCode = 403;
    QVERIFY(caller.start(call));
    // Blocking is fine here: no RTP peer needs this thread's events, and the stack answers on its
    // own threads.
    QVERIFY2(caller.waitForFinished(15000), qPrintable(caller.report()));
    QCOMPARE(g_callConfSlot.load(), -1);
}

void SipRegistrationTest::logHoldsNoSecrets()
{
    const QString log = logSinceInit->text();
    // Guards the checks below, which would all pass on an empty log.
    QVERIFY(log.contains("pjsua_acc.c")); // the stack's own lines arrive
    QVERIFY(!log.contains("secret"));
    QVERIFY(!log.contains("REGISTER sip:"));
    QVERIFY(!log.contains("INVITE sip:"));
    // Matches a time such as "12:34:56.789" right after a closing bracket.
    QVERIFY(!log.contains(QRegularExpression("\\] \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "))); // stack time stamps gone
}

void SipRegistrationTest::tlsVerifiesTheServer()
{
    // A CA that did not sign the registrar's certificate: the TLS registration must fail.
    QTemporaryDir folder;
    const QString otherCa = folder.filePath("other-ca.pem");
    // Makes a self-signed certificate with a new key, valid for a day; -nodes leaves the key
    // without a passphrase, so openssl does not stop to ask.
    QCOMPARE(
        QProcess::execute("openssl",
                          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", folder.filePath("k.pem"), "-out", otherCa, "-days", "1", "-subj", "/CN=other"}),
        0);
    // The agent is restarted around the change so that its TLS transport is created with the other
    // CA.
    QVERIFY(g_sipUA.Shutdown());
    g_config.CAFile = otherCa;
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    g_config.SIPTransport = XMLConfig::TLS;
    RegistrationSignals spy(g_sipUA);
    g_sipUA.addAccount(kAccount, "secret");
    QTRY_VERIFY_WITH_TIMEOUT(g_sipUA.registrationStatus() >= 400, 5000);
    // Lets queued signals arrive, so that a count of 0 means none was sent rather than none
    // delivered yet.
    QTest::qWait(100);
    QCOMPARE(spy.ok, 0);
    QVERIFY(bindingsOf("2001").isEmpty());
}

QTEST_GUILESS_MAIN(SipRegistrationTest)
#include "tst_sip_registration.moc"
