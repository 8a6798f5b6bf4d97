/*
 * Runs one SIP user agent on top of the pjsua library: it brings the stack and its transports up,
 * registers an account, answers calls coming from the registrar's addresses and plays a sound
 * test. Init has to succeed before an account, a volume or a device can be set, and Shutdown takes
 * the stack down again. The stack is polled by the agent's own event thread, which is paused while
 * the account is changed. The library's static callbacks find their agent through the account's
 * user data; the volumes and the slot of the joined call are atomics shared by the whole process.
 */
#include "links/CPJSIPSUA.h"

#include <cstring>

#include <QDebug>
#include <QLocale>
#include <QResource>

#include "app/Logger.h"
#include "app/XMLConfig.h"

// Shared with the stack's callbacks on the stack's threads; constant-initialised, so no
// construction order applies.
std::atomic<int> g_inputVolume{100};
std::atomic<int> g_outputVolume{100};
// Conference slot of the call joined last, -1 while there is none; a volume change reaches a
// running call only through this slot.
std::atomic<int> g_callConfSlot{-1};

namespace {

constexpr int kDefaultSipPort = 5060;
constexpr int kAddressBufferSize = 64;
// Bytes, used both as the first block of a pool and as the step by which it grows.
constexpr unsigned kPoolSize = 4000;
constexpr unsigned kSampleRate = 44100;
// 882 samples at 44100 Hz are 20 ms of mono sound.
constexpr unsigned kSamplesPerFrame = 882;
constexpr unsigned kBitsPerSample = 16;
// Bare samples without a header, so the rate, the width and the channel count given to the player
// have to match this data.
const char kSoundTestResource[] = ":/Data/toy-mono.raw";

// The library returns the text with its length, so the string is built from both and does not rely
// on a terminator.
std::string errorText(pj_status_t status)
{
    char buffer[1024];
    const pj_str_t text = pj_strerror(status, buffer, sizeof buffer);
    return std::string(text.ptr, static_cast<size_t>(text.slen));
}

// "text" + error + "[status:n]", the form of the agent's failure texts.
std::string statusText(const char *prefix, pj_status_t status, const char *tag = "status:")
{
    // With status 70001 and the default tag the text ends in "[status:70001]"; with an empty tag
    // it ends in "[70001]".
    return prefix + errorText(status) + "[" + tag + std::to_string(status) + "]";
}

// Copies one byte more than the size, which takes along the terminating zero QByteArray keeps
// after its data; an empty array gives a buffer holding just that zero.
CPJSIPSUA::OwnedCString copyString(const QByteArray &bytes)
{
    CPJSIPSUA::OwnedCString copy(new char[static_cast<size_t>(bytes.size()) + 1]);
    std::memcpy(copy.get(), bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return copy;
}

// The result points into the owned buffer and copies nothing: the buffer has to outlive it, and
// whoever replaces the buffer must set the pj_str_t again.
pj_str_t pjString(const CPJSIPSUA::OwnedCString &text)
{
    return pj_str(text.get());
}

QString fromPjString(const pj_str_t &text)
{
    return QString::fromUtf8(text.ptr, static_cast<int>(text.slen));
}

// The sound-device layer refuses (and asserts on) every call while it is shut down.
bool audioLayerUp()
{
    const pjmedia_aud_subsys *subsystem = pjmedia_get_aud_subsys();
    return subsystem && subsystem->init_count > 0 && subsystem->pf;
}

// The library counts from 1 for errors towards more detail; whatever lies outside 1 to 3 is logged
// as Debug.
int loggerLevel(int stackLevel)
{
    switch (stackLevel) {
    case 1:
        return Logger::Error;
    case 2:
        return Logger::Warning;
    case 3:
        return Logger::Info;
    default:
        return Logger::Debug;
    }
}

// An IPv6 host needs its brackets back inside a URI.
QString uriHost(const QString &host)
{
    // The colon tells the cases apart: host names and IPv4 addresses have none and pass unchanged.
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

// The structure is zeroed first, so a field the driver leaves unset reads as zero or an empty
// name, not as leftovers of the stack frame.
bool readDeviceInfo(pjmedia_aud_dev_index id, pjmedia_aud_dev_info &info)
{
    pj_bzero(&info, sizeof info);
    return pjmedia_aud_dev_get_info(id, &info) == PJ_SUCCESS;
}

// The agent of an account; none once the account is gone, as when the stack hangs up the calls
// of an agent that shuts down (the stack asserts on a deleted account's user data).
CPJSIPSUA *agentOf(pjsua_acc_id accountId)
{
    if (!pjsua_acc_is_valid(accountId))
        return nullptr;
    // The pointer addAccount stored in the account's user_data.
    return static_cast<CPJSIPSUA *>(pjsua_acc_get_user_data(accountId));
}

using LevelAdjuster = pj_status_t (*)(pjsua_conf_port_id slot, float level);

// Keeps a volume (0 to 100 %) for the calls to come and applies it to the call under way.
bool storeVolume(int percent, std::atomic<int> &volume, LevelAdjuster adjustLevel)
{
    // A refused value changes nothing. True means that the volume is kept, not that a running call
    // took it, as the adjuster's result is not looked at.
    if (percent < 0 || percent > 100)
        return false;
    volume = percent;
    // Read once into a local: the call may end on the stack's thread and reset the global to -1
    // between the test and the use. The factor turns 75 % into the level 0.75; 1.0 leaves the
    // signal as it is.
    const int slot = g_callConfSlot;
    if (slot != -1)
        adjustLevel(slot, static_cast<float>(percent * 0.01));
    return true;
}

} // namespace

// The zeroed structures count as "nothing set up yet": renewRegistration, for one, takes an empty
// accountConfig.id as a missing account.
CPJSIPSUA::CPJSIPSUA(QObject *parent)
    : QObject(parent)
{
    pj_bzero(&uaConfig, sizeof uaConfig);
    pj_bzero(&logConfig, sizeof logConfig);
    pj_bzero(&transportConfig, sizeof transportConfig);
    pj_bzero(&accountConfig, sizeof accountConfig);
    pj_bzero(&cachingPool, sizeof cachingPool);
}

CPJSIPSUA::~CPJSIPSUA()
{
    Shutdown();
}

// Takes a snapshot of the configuration, so the methods given it work on one consistent set of
// values even if the configuration changes meanwhile.
CPJSIPSUA::Settings CPJSIPSUA::Settings::of(const XMLConfig &config)
{
    Settings settings;
    settings.externalUA = config.ExternalUA;
    settings.srtpMode = config.SRTPMode;
    settings.caFile = config.CAFile;
    settings.certFile = config.certFile;
    settings.keyFile = config.keyFile;
    settings.sipPort = config.SIPPort;
    settings.bindAddressAuto = config.BindAddressAuto;
    settings.bindAddress = config.BindAddress;
    settings.transport = config.SIPTransport;
    settings.registrationPeriod = config.SIPClientReregistration;
    settings.mediaPort = config.MediaPort;
    return settings;
}

// The configuration has to be loaded before this call. The transports keep the values read here
// until a Shutdown and another Init.
bool CPJSIPSUA::Init()
{
    return Init(Settings::of(g_config));
}

// Goes through create, initialise, pool and event thread, transports, start. Before pjsua_create
// succeeds there is nothing to undo; after it, a failing step leaves through fail(), which
// destroys the stack again.
bool CPJSIPSUA::Init(const Settings &settings)
{
    // A repeated call succeeds without looking at its settings; new ones count only after a
    // Shutdown.
    if (initialised)
        return true;

    // Set before pjsua_create, so that what the library logs before pjsua_init has read logConfig
    // reaches the same log.
    pj_log_set_log_func(&CPJSIPSUA::logWriter);
    pj_status_t status = pjsua_create();
    if (status != PJ_SUCCESS) {
        initError = "Cannot create PJSIP: " + errorText(status);
        qCritical() << "CPJSIPSUA::Init() failed:" << initError.c_str();
        return false;
    }
    initialised = true;

    configureStack(settings.srtpMode);
    status = pjsua_init(&uaConfig, &logConfig, nullptr);
    if (status != PJ_SUCCESS) {
        initError = statusText("Error creating PJSUA instance:", status);
        return fail();
    }
    // The order matters: the event thread is started with this pool, and startEventThread does
    // nothing without one.
    createPool();
    startEventThread();

    // With an external user agent no transport is created and pjsua_start is not called, yet Init
    // reports success and the pool the sound test needs exists.
    if (settings.externalUA)
        return true;

    if (!createTransports(settings))
        return fail();
    if (pjsua_start() != PJ_SUCCESS)
        return fail();
    return true;
}

// The event thread stops first, because it polls the stack destroyed next. The transport ids are
// reset so that none of the destroyed stack is taken for one of the next. Returns false so that
// Init can pass the result straight on.
bool CPJSIPSUA::fail()
{
    events.stop();
    pjsua_destroy();
    initialised = false;
    udp4Transport = tcp4Transport = tls4Transport = -1;
    udp6Transport = tcp6Transport = tls6Transport = -1;
    qCritical() << "CPJSIPSUA::Init() failed:" << initError.c_str();
    return false;
}

// Fills the two configurations pjsua_init reads, so it has to run before that call. SRTP mode 1
// makes encrypted media optional, 2 makes it mandatory, and any other value turns it off.
void CPJSIPSUA::configureStack(int srtpMode)
{
    pjsua_config_default(&uaConfig);
    switch (srtpMode) {
    case 1:
        uaConfig.use_srtp = PJMEDIA_SRTP_OPTIONAL;
        break;
    case 2:
        uaConfig.use_srtp = PJMEDIA_SRTP_MANDATORY;
        break;
    default:
        uaConfig.use_srtp = PJMEDIA_SRTP_DISABLED;
        break;
    }
    // With 1 the library wants a secure transport such as TLS for the signalling before it uses
    // SRTP, so modes 1 and 2 depend on the SIP transport chosen.
    uaConfig.srtp_secure_signaling = 1;
    // The agent polls the stack from a thread of its own (startEventThread).
    uaConfig.thread_cnt = 0;
    // The library takes plain function pointers, hence static methods; each gets an account or
    // call id and looks the agent up from it, if it needs one.
    uaConfig.cb.on_call_state = &CPJSIPSUA::onCallState;
    uaConfig.cb.on_incoming_call = &CPJSIPSUA::onIncomingCall;
    uaConfig.cb.on_call_media_state = &CPJSIPSUA::onCallMediaState;
    uaConfig.cb.on_reg_state2 = &CPJSIPSUA::regStateCallback;

    pjsua_logging_config_default(&logConfig);
    logConfig.console_level = 3;
    logConfig.cb = &CPJSIPSUA::logWriter;
}

void CPJSIPSUA::createPool()
{
    // A failed Init keeps its pool until the next attempt; do not leak it then.
    stopSoundTest();
    // The sound test had to stop before this: its pool comes from the caching pool destroyed here.
    releasePool();
    // With a capacity of 0 a released pool is freed at once and not kept for reuse.
    pj_caching_pool_init(&cachingPool, &pj_pool_factory_default_policy, 0);
    pool = pj_pool_create(&cachingPool.factory, "app", kPoolSize, kPoolSize, nullptr);
}

// Since the library has no worker thread of its own, this thread handles the network events and
// timers. It is given the pool, which is why it is stopped before the pool is released. A thread
// that cannot start is logged and does not fail Init.
void CPJSIPSUA::startEventThread()
{
    if (pool && !events.isRunning() && !events.start(pool))
        qCritical() << "CPJSIPSUA::Init(): cannot start the event thread";
}

// The pool goes back before the factory it came from is destroyed. The null pointer makes a second
// call return at once.
void CPJSIPSUA::releasePool()
{
    if (!pool)
        return;
    pj_pool_release(pool);
    pool = nullptr;
    pj_caching_pool_destroy(&cachingPool);
    pj_bzero(&cachingPool, sizeof cachingPool);
}

// Creates UDP, TCP and TLS for IPv4, then for IPv6. TCP shares the UDP port and TLS takes the next
// one: with 5060 configured, UDP and TCP use 5060 and TLS 5061. Returns false, with the reason in
// initError, only if a fixed port was asked for and IPv4 UDP or TCP is missing.
bool CPJSIPSUA::createTransports(const Settings &settings)
{
    pjsua_transport_config_default(&transportConfig);
    pjsip_tls_setting_default(&transportConfig.tls_setting);
    // Kept in members, because pj_str stores just the pointer and transportConfig refers to these
    // bytes.
    caFileUtf8 = settings.caFile.toUtf8();
    certFileUtf8 = settings.certFile.toUtf8();
    keyFileUtf8 = settings.keyFile.toUtf8();
    pjsip_tls_setting &tls = transportConfig.tls_setting;
    tls.ca_list_file = pj_str(caFileUtf8.data());
    tls.cert_file = pj_str(certFileUtf8.data());
    tls.privkey_file = pj_str(keyFileUtf8.data());
    tls.reuse_addr = PJ_TRUE;
    tls.proto = PJ_SSL_SOCK_PROTO_TLS1_2 | PJ_SSL_SOCK_PROTO_TLS1_3;
    tls.verify_server = caFileUtf8.isEmpty() ? PJ_FALSE : PJ_TRUE;

    const int configuredPort = settings.sipPort;
    // The limit is 65534, not 65535, because TLS needs the port above. A value out of range, such
    // as 70000, falls back to 5060; 0 lets the system choose a free port.
    if (configuredPort != 0)
        transportConfig.port = configuredPort >= 1 && configuredPort <= 65534 ? configuredPort : kDefaultSipPort;
    else
        transportConfig.port = 0;

    // The pointer belongs to ipv4Address. Without an address the empty string binds the transports
    // to all interfaces.
    const char *ipv4 = bindIPv4Address(settings);
    transportConfig.bound_addr = ipv4 ? pj_str(const_cast<char *>(ipv4)) : pj_str(const_cast<char *>(""));

    pj_status_t udpStatus = pjsua_transport_create(PJSIP_TRANSPORT_UDP, &transportConfig, &udp4Transport);
    if (udpStatus != PJ_SUCCESS)
        udp4Transport = -1;
    // Tells a TCP transport that failed from one never tried for want of a UDP port; initError may
    // name TCP only in the first case.
    bool tcpAttempted = false;
    pj_status_t tcpStatus = PJ_SUCCESS;
    pjsua_transport_info info;
    if (udp4Transport != -1 && pjsua_transport_get_info(udp4Transport, &info) == PJ_SUCCESS) {
        // The port really bound is read back, because with 0 the system chose it: if it gave 40000
        // to UDP, TCP asks for 40000 and TLS for 40001.
        transportConfig.port = info.local_name.port;
        tcpAttempted = true;
        tcpStatus = pjsua_transport_create(PJSIP_TRANSPORT_TCP, &transportConfig, &tcp4Transport);
        if (tcpStatus != PJ_SUCCESS)
            tcp4Transport = -1;
        ++transportConfig.port;
        const pj_status_t status = pjsua_transport_create(PJSIP_TRANSPORT_TLS, &transportConfig, &tls4Transport);
        if (status != PJ_SUCCESS) {
            tls4Transport = -1;
            qCritical() << "CPJSIPSUA::Init(): cannot create IPv4 TLS transport:" << errorText(status).c_str();
        }
        // Back to the shared number, as the IPv6 transports start from the same transportConfig.
        --transportConfig.port;
    }

    createIPv6Transports();

    // With port 0 whatever could be created is enough. TLS and IPv6 failures have been logged and
    // do not count here.
    if (configuredPort == 0 || (udp4Transport != -1 && tcp4Transport != -1))
        return true;

    bool udpFailed = udp4Transport == -1;
    // UDP is open here only if TCP is missing. A fixed port needs both, so the lone transport is
    // closed; an error in closing it is reported as a UDP error.
    if (udp4Transport != -1) {
        const pj_status_t status = pjsua_transport_close(udp4Transport, PJ_FALSE);
        udp4Transport = -1;
        if (status != PJ_SUCCESS) {
            udpStatus = status;
            udpFailed = true;
        }
    }
    if (udpFailed)
        initError = statusText("Error creating SIP UDP listener:", udpStatus);
    // Written last, so a TCP error replaces a UDP text set just above.
    if (tcpAttempted && tcpStatus != PJ_SUCCESS)
        initError = statusText("Error creating SIP TCP listener:", tcpStatus);
    return false;
}

// Returns a pointer into ipv4Address, which has to stay unchanged while transportConfig refers to
// it. A configured address is passed on as it stands; in automatic mode the default interface's
// address is taken, and null means that it could not be found.
const char *CPJSIPSUA::bindIPv4Address(const Settings &settings)
{
    if (!settings.bindAddressAuto) {
        ipv4Address = copyString(settings.bindAddress.toUtf8());
        return ipv4Address.get();
    }
    pj_sockaddr address;
    const pj_status_t status = pj_getdefaultipinterface(pj_AF_INET(), &address);
    if (status != PJ_SUCCESS) {
        qCritical() << "error getting local IPv4 address" << errorText(status).c_str();
        ipv4Address.reset();
        return nullptr;
    }
    ipv4Address.reset(new char[kAddressBufferSize]);
    // Flags of 0 print the bare address, without port or brackets, as bound_addr expects it.
    pj_sockaddr_print(&address, ipv4Address.get(), kAddressBufferSize, 0);
    qDebug() << "local IPv4 address is" << ipv4Address.get();
    return ipv4Address.get();
}

// Overwrites the bound address in the shared transportConfig, so it may run only after the IPv4
// transports exist. The configured bind address is not used here; it applies to IPv4 alone.
void CPJSIPSUA::bindIPv6Address()
{
    pj_sockaddr address;
    const pj_status_t status = pj_getdefaultipinterface(pj_AF_INET6(), &address);
    if (status != PJ_SUCCESS) {
        // A workstation without an IPv6 route still gets its agent: bind to all interfaces.
        qCritical() << "error getting local IPv6 address" << errorText(status).c_str();
        ipv6Address.reset();
        transportConfig.bound_addr = pj_str(const_cast<char *>(""));
        return;
    }
    ipv6Address.reset(new char[kAddressBufferSize]);
    pj_sockaddr_print(&address, ipv6Address.get(), kAddressBufferSize, 0);
    qDebug() << "local IPv6 address is" << ipv6Address.get();
    transportConfig.bound_addr = pj_str(ipv6Address.get());
}

// The three attempts do not depend on each other: a failure is logged, leaves its id at -1 and the
// next is still tried. The port arrives as createTransports left it, is raised by one for TLS and
// then restored.
void CPJSIPSUA::createIPv6Transports()
{
    bindIPv6Address();
    pj_status_t status = pjsua_transport_create(PJSIP_TRANSPORT_UDP6, &transportConfig, &udp6Transport);
    if (status != PJ_SUCCESS) {
        udp6Transport = -1;
        qCritical() << "CPJSIPSUA::Init(): cannot create IPv6 UDP transport:" << errorText(status).c_str();
    }
    status = pjsua_transport_create(PJSIP_TRANSPORT_TCP6, &transportConfig, &tcp6Transport);
    if (status != PJ_SUCCESS) {
        tcp6Transport = -1;
        qCritical() << "CPJSIPSUA::Init(): cannot create IPv6 TCP transport:" << errorText(status).c_str();
    }
    ++transportConfig.port;
    status = pjsua_transport_create(PJSIP_TRANSPORT_TLS6, &transportConfig, &tls6Transport);
    if (status != PJ_SUCCESS) {
        tls6Transport = -1;
        qCritical() << "CPJSIPSUA::Init(): cannot create IPv6 TLS transport:" << errorText(status).c_str();
    }
    --transportConfig.port;
}

// Returns false if the agent is not initialised, or if the account or the stack cannot be removed;
// in the latter cases it stays marked as initialised. The account goes first, while the stack can
// still send its unregistration, and the pool last, after everything allocated from it.
bool CPJSIPSUA::Shutdown()
{
    if (!initialised)
        return false;
    if (accountId != -1) {
        // The pause covers just the deletion and ends with this block, before the event thread is
        // stopped for good.
        const SipEventThread::Pause pause(events);
        if (pjsua_acc_del(accountId) != PJ_SUCCESS)
            return false;
        accountId = -1;
        pj_bzero(&accountConfig, sizeof accountConfig);
    }
    stopSoundTest();
    ipv4Address.reset();
    ipv6Address.reset();
    accountUri.reset();
    registrarUri.reset();
    accountRealm.reset();
    accountUser.reset();
    accountPassword.reset();
    {
        // The event thread still runs at this point, and onIncomingCall may be reading the list on
        // it.
        std::lock_guard<std::mutex> lock(serverAddressesMutex);
        serverAddresses.clear();
    }
    // pjsua_destroy polls the stack itself while it waits for the unregistration.
    events.stop();
    // The agent's own pool is released through the base library: keep it up until then, or
    // a process that never called pj_init() itself ends in a freed mutex.
    pj_init();
    if (pjsua_destroy() != PJ_SUCCESS) {
        // Gives back the reference taken by pj_init() above on the failing path too, so that the
        // library's count stays balanced.
        pj_shutdown();
        return false;
    }
    udp4Transport = tcp4Transport = tls4Transport = -1;
    udp6Transport = tcp6Transport = tls6Transport = -1;
    g_callConfSlot = -1;
    joinedCall = -1;
    // Between pjsua_destroy, which ends the stack's use of the base library, and pj_shutdown,
    // which gives up the reference held for this very call.
    releasePool();
    pj_shutdown();
    initialised = false;
    return true;
}

// Answers without asking anyone: 200 for the server, 403 for others. A call without an agent or
// without its message cannot be checked and is refused as well.
void CPJSIPSUA::onIncomingCall(pjsua_acc_id accountId, pjsua_call_id callId, pjsip_rx_data *message)
{
    // Only the server may call: anyone else reaching the port would open the microphone.
    const auto *agent = agentOf(accountId);
    if (!agent || !message || !agent->isServerAddress(message->pkt_info.src_addr)) {
        qDebug() << "CPJSIPSUA::onIncomingCall(): refused a call from"
                 << (message ? message->pkt_info.src_name : "unknown") << (message ? message->pkt_info.src_port : 0);
        pjsua_call_answer(callId, PJSIP_SC_FORBIDDEN, nullptr, nullptr);
        return;
    }
    pjsua_call_answer(callId, PJSIP_SC_OK, nullptr, nullptr);
}

// Looks only at calls that have ended. The slot is cleared if the ended call is the one joined
// last: with call 2 joined, the end of a refused call 3 changes nothing and call 2 keeps its
// volume control.
void CPJSIPSUA::onCallState(pjsua_call_id callId, pjsip_event *)
{
    pjsua_call_info info;
    if (pjsua_call_get_info(callId, &info) != PJ_SUCCESS || info.state != PJSIP_INV_STATE_DISCONNECTED)
        return;
    auto *agent = agentOf(info.acc_id);
    // A copy, because compare_exchange_strong writes the value it found into this variable when
    // the two differ.
    int joined = callId;
    if (agent && agent->joinedCall.compare_exchange_strong(joined, -1))
        g_callConfSlot = -1;
}

// Runs when a call's media changes, which can happen more than once in a call; each time the media
// is active the call is joined to the sound device and gets the kept volumes again.
void CPJSIPSUA::onCallMediaState(pjsua_call_id callId)
{
    pjsua_call_info info;
    if (pjsua_call_get_info(callId, &info) != PJ_SUCCESS || info.media_status != PJSUA_CALL_MEDIA_ACTIVE)
        return;
    const pjsua_conf_port_id slot = info.conf_slot;
    // Slot 0 of the conference bridge is the sound device: the first connection brings the caller
    // to the speaker, the second the microphone to the caller.
    pjsua_conf_connect(slot, 0);
    pjsua_conf_connect(0, slot);
    // Published before the volumes are read, while storeVolume stores its value before it reads
    // the slot. A change made at this moment is therefore noticed by at least one of the two
    // sides.
    g_callConfSlot = slot;
    if (auto *agent = agentOf(info.acc_id))
        agent->joinedCall = callId;
    // The bridge's receive level is what comes in from the call, hence the output volume; the
    // transmit level is what the microphone sends. An output of 80 becomes 0.8.
    const int output = g_outputVolume;
    if (output <= 100)
        pjsua_conf_adjust_rx_level(slot, static_cast<float>(output * 0.01));
    const int input = g_inputVolume;
    if (input <= 100)
        pjsua_conf_adjust_tx_level(slot, static_cast<float>(input * 0.01));
}

// Needs no agent, as lines also come while none is initialised. The text is read up to its length
// or a zero byte, whichever comes first; then everything through the first blank and one final
// newline are cut, so "abc def" with a newline is logged as "def".
void CPJSIPSUA::logWriter(int level, const char *data, int length)
{
    if (!data || length <= 0)
        return;
    QString line = QString::fromLocal8Bit(data, static_cast<int>(qstrnlen(data, static_cast<uint>(length))));
    const int blank = line.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        line.remove(0, blank + 1);
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    g_debugLog.write(loggerLevel(level), line);
}

// ---- Account and registration ----

bool CPJSIPSUA::parseURI(const QString &text, QString &user, QString &host, int &port)
{
    if (!initialised || !pool)
        return false;
    // A local copy, since the parser wants a writable buffer and its result may point into it; it
    // lives until the parts have been copied out.
    QByteArray bytes = text.toUtf8();
    pjsip_uri *uri = pjsip_parse_uri(pool, bytes.data(), static_cast<pj_size_t>(bytes.size()), 0);
    // Text without a scheme, such as "user@host", gets a second try as "sip:user@host".
    if (!uri) {
        bytes.prepend("sip:");
        uri = pjsip_parse_uri(pool, bytes.data(), static_cast<pj_size_t>(bytes.size()), 0);
    }
    if (!uri)
        return false;
    // Unwraps the form with a display name, "Name <sip:user@host>", to the address inside. Other
    // schemes are refused, as the cast below fits only sip and sips, which share one structure.
    auto *inner = static_cast<pjsip_uri *>(pjsip_uri_get_uri(uri));
    if (!inner || !(PJSIP_URI_SCHEME_IS_SIP(inner) || PJSIP_URI_SCHEME_IS_SIPS(inner)))
        return false;
    const auto *sipUri = reinterpret_cast<const pjsip_sip_uri *>(inner);
    user = fromPjString(sipUri->user);
    host = fromPjString(sipUri->host);
    port = sipUri->port;
    return true;
}

// Transport 0 is UDP, 1 TCP and 2 TLS, which also switches the scheme: host "pbx" with 2 gives
// "sips:pbx;transport=tls". With any other value the URI names no transport and the library
// chooses.
std::string CPJSIPSUA::registrarUriFor(const QString &host, int transport)
{
    const std::string h = uriHost(host).toStdString();
    switch (transport) {
    case 0:
        return "sip:" + h + ";transport=udp";
    case 1:
        return "sip:" + h + ";transport=tcp";
    case 2:
        return "sips:" + h + ";transport=tls";
    default:
        return "sip:" + h;
    }
}

// Reads the configuration afresh, so a transport or period changed since Init applies to the new
// account.
bool CPJSIPSUA::addAccount(const std::string &uri, const std::string &password)
{
    return addAccount(uri, password, Settings::of(g_config));
}

// Replaces the present account and starts its registration. True does not mean registered: while
// the answer is outstanding accountError is "In Progress", and the outcome follows through
// registrationOK, registrationError or registrationStatus. An empty or unreadable address returns
// false before the present account is touched.
bool CPJSIPSUA::addAccount(const std::string &uri, const std::string &password, const Settings &settings)
{
    if (uri.empty())
        return false;
    QString user;
    QString host;
    int port = 0;
    if (!parseURI(QString::fromStdString(uri), user, host, port))
        return false;
    // Held until the method returns, so that the event thread does not poll between removing the
    // old account and reading the state of the new one.
    const SipEventThread::Pause pause(events);
    if (accountId != -1) {
        pjsua_acc_del(accountId);
        accountId = -1;
    }

    // These strings are members because accountConfig points into them, and updateTransportType
    // hands that structure to the library again later.
    accountUri = copyString(("sip:" + user + QLatin1Char('@') + uriHost(host)).toUtf8());
    registrarUri = copyString(QByteArray::fromStdString(registrarUriFor(host, settings.transport)));
    accountRealm = copyString(host.toUtf8());
    accountUser = copyString(user.toUtf8());
    accountPassword = copyString(QByteArray::fromStdString(password));

    pjsua_acc_config_default(&accountConfig);
    // Has to be set before the account is added: a registration callback may come during that call
    // and finds the agent only through this pointer.
    accountConfig.user_data = this;
    accountConfig.id = pjString(accountUri);
    accountConfig.reg_uri = pjString(registrarUri);
    accountConfig.cred_count = 1;
    pjsip_cred_info &credential = accountConfig.cred_info[0];
    // The library uses these credentials for a challenge whose realm matches, so the server has to
    // name the host given in the address as its realm.
    credential.realm = pjString(accountRealm);
    credential.scheme = pj_str(const_cast<char *>("digest"));
    credential.username = pjString(accountUser);
    credential.data_type = PJSIP_CRED_DATA_PLAIN_PASSWD;
    credential.data = pjString(accountPassword);
    // A negative period would turn into a huge unsigned number; it becomes 0.
    accountConfig.reg_timeout = static_cast<unsigned>(qMax(0, settings.registrationPeriod));
    const int mediaPort = settings.mediaPort;
    // A port out of range, or equal to the SIP port, which the media could not bind as well,
    // leaves the library's default in place.
    if (mediaPort >= 1 && mediaPort <= 65525 && mediaPort != settings.sipPort)
        accountConfig.rtp_cfg.port = static_cast<unsigned>(mediaPort);
    // This pjproject refuses a TLS registration unless the account is bound to a TLS transport.
    if (settings.transport == 2)
        accountConfig.transport_id = host.contains(QLatin1Char(':')) ? tls6Transport : tls4Transport;
    // Done before the registration starts, so that a call the server sends right after it is
    // already recognised.
    rememberServerAddresses(host);

    // Cleared before pjsua_acc_add and not after it: the callback may set it while that call runs,
    // and the answer would be lost.
    registrationAnswered = false;
    pj_status_t status = pjsua_acc_add(&accountConfig, PJ_TRUE, &accountId);
    if (status != PJ_SUCCESS) {
        accountId = -1;
        accountError = statusText("Error creating PJSUA account:", status);
        return false;
    }
    pjsua_acc_info info;
    status = pjsua_acc_get_info(accountId, &info);
    if (status != PJ_SUCCESS) {
        accountError = statusText("Error creating PJSUA account:", status, "");
        // The account was added but cannot be read, so it is removed again; accountId must not
        // name an account reported as failed.
        pjsua_acc_del(accountId);
        accountId = -1;
        return false;
    }
    if (!registrationAnswered) {
        accountError = "In Progress";
        return true;
    }
    accountError = std::string(info.status_text.ptr, static_cast<size_t>(info.status_text.slen));
    // A refusal that is already known, such as 403, removes the account here. One that arrives
    // later leaves the account in place and is reported by on_reg_state2.
    if (info.status >= 400) {
        pjsua_acc_del(accountId);
        accountId = -1;
        return false;
    }
    return true;
}

// Looks the host up for IPv4 and IPv6 and keeps at most eight addresses. The lookup blocks the
// caller. If it fails the list becomes empty, and every incoming call is then refused.
void CPJSIPSUA::rememberServerAddresses(const QString &host)
{
    const QByteArray name = host.toUtf8();
    pj_str_t hostName = pj_str(const_cast<char *>(name.constData()));
    pj_addrinfo found[8];
    unsigned count = PJ_ARRAY_SIZE(found);
    std::vector<pj_sockaddr> addresses;
    if (pj_getaddrinfo(pj_AF_UNSPEC(), &hostName, &count, found) == PJ_SUCCESS) {
        for (unsigned i = 0; i < count; ++i)
            addresses.push_back(found[i].ai_addr);
    } else {
        qDebug() << "CPJSIPSUA::addAccount(): cannot resolve" << host;
    }
    // Locked only for the exchange: a call that arrives during the lookup is checked against the
    // old list and does not wait for the name server.
    std::lock_guard<std::mutex> lock(serverAddressesMutex);
    serverAddresses = std::move(addresses);
}

// Compares family and address but not the port, so a call from another port of the same server
// matches. The family comes first because the lengths differ, 4 bytes for IPv4 and 16 for IPv6.
bool CPJSIPSUA::isServerAddress(const pj_sockaddr &address) const
{
    std::lock_guard<std::mutex> lock(serverAddressesMutex);
    for (const pj_sockaddr &server : serverAddresses) {
        if (server.addr.sa_family == address.addr.sa_family
            && pj_memcmp(pj_sockaddr_get_addr(&server), pj_sockaddr_get_addr(&address),
                         pj_sockaddr_get_addr_len(&server))
                == 0)
            return true;
    }
    return false;
}

void CPJSIPSUA::updateTransportType()
{
    updateTransportType(g_config.SIPTransport);
}

// Recovers the host from the present registrar URI and builds that URI anew. The parser drops the
// brackets of an IPv6 host, registrarUriFor puts them back, and the colon still tells the family
// for the choice of TLS transport.
void CPJSIPSUA::updateTransportType(int transport)
{
    QString user;
    QString host;
    int port = 0;
    if (accountId == -1 || !registrarUri || !parseURI(QString::fromUtf8(registrarUri.get()), user, host, port)) {
        qCritical() << "CPJSIPSUA::updateTransportType(): cannot parse current registration URI";
        return;
    }
    registrarUri = copyString(QByteArray::fromStdString(registrarUriFor(host, transport)));
    // The assignment above freed the buffer this field pointed into, so it has to be set again
    // before accountConfig is used.
    accountConfig.reg_uri = pjString(registrarUri);
    // Leaving TLS has to lift the binding too, or the account would stay tied to the TLS
    // transport.
    if (transport == 2)
        accountConfig.transport_id = host.contains(QLatin1Char(':')) ? tls6Transport : tls4Transport;
    else
        accountConfig.transport_id = PJSUA_INVALID_ID;
    const SipEventThread::Pause pause(events);
    const pj_status_t status = pjsua_acc_modify(accountId, &accountConfig);
    if (status != PJ_SUCCESS)
        qCritical() << "CPJSIPSUA::updateTransportType():" << errorText(status).c_str();
}

// Reads the account's settings back from the library and changes just the period, so the rest
// stays as the account has it. Unlike in addAccount, 0 is refused.
bool CPJSIPSUA::setRegistrationPeriod(int seconds)
{
    if (accountId == -1 || seconds <= 0)
        return false;
    pjsua_acc_config config;
    if (pjsua_acc_get_config(accountId, pool, &config) != PJ_SUCCESS)
        return false;
    config.reg_timeout = static_cast<unsigned>(seconds);
    const SipEventThread::Pause pause(events);
    return pjsua_acc_modify(accountId, &config) == PJ_SUCCESS;
}

// True means that the request was started; the server's answer arrives in on_reg_state2.
bool CPJSIPSUA::renewRegistration()
{
    if (!initialised || accountId == -1 || accountConfig.id.slen == 0)
        return false;
    const SipEventThread::Pause pause(events);
    return pjsua_acc_set_registration(accountId, PJ_TRUE) == PJ_SUCCESS;
}

// Returns 100, SIP's code for "trying", as long as there is no result to report: no account, no
// answer yet, or no status in the account's data.
int CPJSIPSUA::registrationStatus()
{
    pjsua_acc_info info;
    if (accountId == -1 || !registrationAnswered || pjsua_acc_get_info(accountId, &info) != PJ_SUCCESS
        || info.status == 0)
        return 100;
    return info.status;
}

void CPJSIPSUA::regStateCallback(pjsua_acc_id accountId, pjsua_reg_info *info)
{
    auto *agent = agentOf(accountId);
    if (!agent) {
        qCritical() << "CPJSIPSUA::on_reg_state2(): cannot get user agent object";
        return;
    }
    agent->on_reg_state2(info);
}

void CPJSIPSUA::on_reg_state2(pjsua_reg_info *info)
{
    if (!info) {
        qCritical() << "CPJSIPSUA::on_reg_state2(): no registration data in callback";
        return;
    }
    const pjsip_regc_cbparam *result = info->cbparam;
    if (!result)
        return;
    // Set before the error check, because a failed attempt is an answer too: registrationStatus
    // then reads the account's state instead of returning 100.
    registrationAnswered = true;
    if (result->status != PJ_SUCCESS) {
        qCritical() << "CPJSIPSUA::on_reg_state2(): SIP registration error:" << errorText(result->status).c_str();
        return;
    }
    // Signals go out for 200 and for 400 to 499, the latter with a text such as "403 Forbidden".
    // Other codes, 503 for example, show only in registrationStatus. The signals are emitted on
    // the thread that runs the callback, so a receiver living in another thread gets them through
    // its event loop.
    if (result->code == PJSIP_SC_OK) {
        emit registrationOK();
    } else if (result->code >= 400 && result->code <= 499) {
        const QString text = QString::number(result->code) + QLatin1Char(' ') + fromPjString(result->reason);
        qCritical() << "CPJSIPSUA::on_reg_state2(): SIP registration failed:" << text;
        emit registrationError(text);
    }
}

// ---- Sound devices and sound test ----

bool CPJSIPSUA::listPlaybackDevices(std::vector<std::string> &names)
{
    return listDevices(names, Direction::Playback);
}

bool CPJSIPSUA::listCaptureDevices(std::vector<std::string> &names)
{
    return listDevices(names, Direction::Capture);
}

// The list is emptied first, so it never keeps old names. False means that the sound layer is down
// or that no device fits; a device that cannot be read is left out.
bool CPJSIPSUA::listDevices(std::vector<std::string> &names, Direction direction)
{
    names.clear();
    if (!audioLayerUp())
        return false;
    const unsigned count = pjmedia_aud_dev_count();
    for (unsigned id = 0; id < count; ++id) {
        pjmedia_aud_dev_info info;
        if (readDeviceInfo(static_cast<pjmedia_aud_dev_index>(id), info) && hasDirection(info, direction))
            names.emplace_back(info.name);
    }
    return !names.empty();
}

bool CPJSIPSUA::hasDirection(const pjmedia_aud_dev_info &info, Direction direction)
{
    switch (direction) {
    case Direction::Capture:
        return info.input_count > 0;
    case Direction::Playback:
        return info.output_count > 0;
    // Accepts a device whatever its channel counts are.
    case Direction::Any:
        break;
    }
    return true;
}

// Also takes the library's constants for the default devices, which it resolves to a real one. The
// name is empty if the layer is down, there is no device or the device cannot be read.
std::string CPJSIPSUA::deviceName(pjmedia_aud_dev_index id)
{
    if (!audioLayerUp() || pjmedia_aud_dev_count() == 0)
        return std::string();
    pjmedia_aud_dev_info info;
    if (!readDeviceInfo(id, info))
        return std::string();
    return info.name;
}

std::string CPJSIPSUA::defaultPlaybackDeviceName()
{
    return deviceName(PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV);
}

std::string CPJSIPSUA::defaultCaptureDeviceName()
{
    return deviceName(PJMEDIA_AUD_DEFAULT_CAPTURE_DEV);
}

// Names need not be unique: the first device with this name and direction wins. The comparison is
// exact, so the name should come from the lists above.
pjmedia_aud_dev_index CPJSIPSUA::findDevice(const std::string &name, Direction direction)
{
    if (!audioLayerUp())
        return PJMEDIA_AUD_INVALID_DEV;
    const unsigned count = pjmedia_aud_dev_count();
    for (unsigned id = 0; id < count; ++id) {
        pjmedia_aud_dev_info info;
        const auto index = static_cast<pjmedia_aud_dev_index>(id);
        if (readDeviceInfo(index, info) && hasDirection(info, direction) && name == info.name)
            return index;
    }
    return PJMEDIA_AUD_INVALID_DEV;
}

// The library sets both devices in one call, so the current pair is read first and only the wanted
// half is replaced; setting the speaker keeps the microphone.
bool CPJSIPSUA::selectDevice(const std::string &name, Direction direction)
{
    if (!initialised)
        return false;
    int capture = PJMEDIA_AUD_DEFAULT_CAPTURE_DEV;
    int playback = PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV;
    pjsua_get_snd_dev(&capture, &playback);
    const bool playbackRole = direction == Direction::Playback;
    int &device = playbackRole ? playback : capture;
    // An empty name asks for the system's default device. If that is already selected the result
    // is false, which here means that nothing was changed.
    if (name.empty()) {
        const int defaultDevice = playbackRole ? PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV : PJMEDIA_AUD_DEFAULT_CAPTURE_DEV;
        if (device == defaultDevice)
            return false;
        device = defaultDevice;
    } else {
        const pjmedia_aud_dev_index found = findDevice(name, direction);
        if (found == PJMEDIA_AUD_INVALID_DEV)
            return false;
        device = found;
    }
    return pjsua_set_snd_dev(capture, playback) == PJ_SUCCESS;
}

bool CPJSIPSUA::setPlaybackDevice(const std::string &name)
{
    return selectDevice(name, Direction::Playback);
}

bool CPJSIPSUA::setCaptureDevice(const std::string &name)
{
    return selectDevice(name, Direction::Capture);
}

// The value is global and outlasts Shutdown, so calls after a later Init start with it.
bool CPJSIPSUA::setOutputVolume(int percent)
{
    return initialised && storeVolume(percent, g_outputVolume, pjsua_conf_adjust_rx_level);
}

bool CPJSIPSUA::setInputVolume(int percent)
{
    return initialised && storeVolume(percent, g_inputVolume, pjsua_conf_adjust_tx_level);
}

// Chains three parts: a player over the built-in sample, a sound port on the device, and their
// connection. If a step fails, what exists by then stays in the members until the next
// stopSoundTest releases it.
void CPJSIPSUA::startSoundTest(const std::string &deviceName)
{
    stopSoundTest();
    pjmedia_aud_dev_index device = findDevice(deviceName, Direction::Any);
    // An unknown name does not prevent the test; it plays on the default device.
    if (device == PJMEDIA_AUD_INVALID_DEV)
        device = PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV;

    const QResource sample(QString::fromLatin1(kSoundTestResource), QLocale());
    // This error stands if the pool is missing or the sample cannot be used. A compressed resource
    // is refused because its raw bytes would be played as noise.
    pj_status_t status = PJ_EINVALIDOP;
    if (pool && sample.isValid() && sample.data() && sample.compressionAlgorithm() == QResource::NoCompression) {
        soundTestPool = pj_pool_create(&cachingPool.factory, "soundtest", kPoolSize, kPoolSize, nullptr);
        // The player reads the compiled-in bytes in place and never writes them.
        status = pjmedia_mem_player_create(soundTestPool, const_cast<uchar *>(sample.data()),
                                           static_cast<pj_size_t>(sample.size()), kSampleRate, 1, kSamplesPerFrame,
                                           kBitsPerSample, 0, &soundTestFilePort);
    }
    if (status != PJ_SUCCESS) {
        soundTestFilePort = nullptr;
        qCritical() << "CPJSIPSUA::startSoundTest(): cannot create file media port from the WAV file:" << status;
        return;
    }

    // Stands if the sound layer is down, where creating the port would trip an assertion.
    status = PJMEDIA_EAUD_INIT;
    if (audioLayerUp()) {
        // The device is opened with the format the player reports, so that both ends agree on
        // rate, channels, frame size and width.
        const pjmedia_port_info &info = soundTestFilePort->info;
        status = pjmedia_snd_port_create_player(soundTestPool, device, PJMEDIA_PIA_SRATE(&info),
                                                PJMEDIA_PIA_CCNT(&info), PJMEDIA_PIA_SPF(&info),
                                                PJMEDIA_PIA_BITS(&info), 0, &soundTestPort);
    }
    if (status != PJ_SUCCESS) {
        soundTestPort = nullptr;
        qCritical() << "CPJSIPSUA::startSoundTest(): cannot create sound player port:" << status;
        return;
    }
    status = pjmedia_snd_port_connect(soundTestPort, soundTestFilePort);
    if (status != PJ_SUCCESS)
        qCritical() << "CPJSIPSUA::startSoundTest(): cannot connect file port to the sound player:" << status;
}

// Releases whatever parts exist, in the reverse order of their creation, and so also cleans up
// after a test that started only half. Errors are logged and the pointers cleared all the same, so
// no part is destroyed twice.
void CPJSIPSUA::stopSoundTest()
{
    if (soundTestPort) {
        pj_status_t status = pjmedia_snd_port_disconnect(soundTestPort);
        if (status != PJ_SUCCESS)
            qCritical() << "CPJSIPSUA::stopSoundTest(): cannot disconnect sound port from file port:" << status;
        // Let the sound device's thread leave the player before it goes.
        pj_thread_sleep(100);
        status = pjmedia_snd_port_destroy(soundTestPort);
        if (status != PJ_SUCCESS)
            qCritical() << "CPJSIPSUA::stopSoundTest(): cannot destroy sound device:" << status;
        soundTestPort = nullptr;
    }
    if (soundTestFilePort) {
        const pj_status_t status = pjmedia_port_destroy(soundTestFilePort);
        if (status != PJ_SUCCESS)
            qCritical() << "CPJSIPSUA::stopSoundTest(): cannot destroy file port:" << status;
        soundTestFilePort = nullptr;
    }
    if (soundTestPool) {
        // Last, because both ports were allocated from this pool.
        pj_pool_release(soundTestPool);
        soundTestPool = nullptr;
    }
}
