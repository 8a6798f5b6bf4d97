#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pjsua-lib/pjsua.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "links/SipEventThread.h"

class XMLConfig;

// The console's own SIP user agent on pjsua: one stack, six transports, one account.
// The server calls the dispatcher; the agent answers and joins the call to the sound devices.
class CPJSIPSUA : public QObject
{
    Q_OBJECT

public:
    // What the agent takes from the configuration: the stack's start-up settings and those
    // of the account.
    struct Settings
    {
        bool externalUA = false;
        int srtpMode = 0;
        QString caFile;
        QString certFile;
        QString keyFile;
        int sipPort = 0;
        bool bindAddressAuto = true;
        QString bindAddress;
        int transport = 0;
        int registrationPeriod = 3600;
        int mediaPort = 0;

        static Settings of(const XMLConfig &config);
    };

    explicit CPJSIPSUA(QObject *parent = nullptr);
    ~CPJSIPSUA() override;

    // The forms without settings read the process's configuration.
    bool Init();
    bool Init(const Settings &settings);
    bool Shutdown();

    bool parseURI(const QString &text, QString &user, QString &host, int &port);
    bool addAccount(const std::string &uri, const std::string &password);
    bool addAccount(const std::string &uri, const std::string &password, const Settings &settings);
    void updateTransportType();
    void updateTransportType(int transport);
    bool setRegistrationPeriod(int seconds);
    bool renewRegistration();
    int registrationStatus();
    void on_reg_state2(pjsua_reg_info *info);

    bool listPlaybackDevices(std::vector<std::string> &names);
    bool listCaptureDevices(std::vector<std::string> &names);
    std::string defaultPlaybackDeviceName();
    std::string defaultCaptureDeviceName();
    bool setPlaybackDevice(const std::string &name);
    bool setCaptureDevice(const std::string &name);
    bool setOutputVolume(int percent);
    bool setInputVolume(int percent);
    void startSoundTest(const std::string &deviceName);
    void stopSoundTest();

    static void onIncomingCall(pjsua_acc_id accountId, pjsua_call_id callId, pjsip_rx_data *message);
    static void onCallState(pjsua_call_id callId, pjsip_event *event);
    static void onCallMediaState(pjsua_call_id callId);
    static void regStateCallback(pjsua_acc_id accountId, pjsua_reg_info *info);
    static void logWriter(int level, const char *data, int length);

signals:
    void registrationOK();
    void registrationError(const QString &error);

public:
    using OwnedCString = std::unique_ptr<char[]>;

    bool initialised = false;
    pjsua_config uaConfig;
    pjsua_logging_config logConfig;
    pjsua_transport_config transportConfig;
    pjsua_transport_id udp4Transport = -1;
    pjsua_transport_id tcp4Transport = -1;
    pjsua_transport_id tls4Transport = -1;
    pjsua_transport_id udp6Transport = -1;
    pjsua_transport_id tcp6Transport = -1;
    pjsua_transport_id tls6Transport = -1;
    QByteArray caFileUtf8;
    QByteArray certFileUtf8;
    QByteArray keyFileUtf8;
    pjsua_acc_config accountConfig;
    pj_caching_pool cachingPool;
    pj_pool_t *pool = nullptr;
    OwnedCString ipv4Address;
    OwnedCString ipv6Address;
    OwnedCString accountUri;
    OwnedCString registrarUri;
    OwnedCString accountRealm;
    OwnedCString accountUser;
    OwnedCString accountPassword;
    pjsua_acc_id accountId = -1;
    pjmedia_snd_port *soundTestPort = nullptr;
    pjmedia_port *soundTestFilePort = nullptr;
    std::string initError;
    std::string accountError;

private:
    enum class Direction { Capture, Playback, Any };

    bool fail();
    void configureStack(int srtpMode);
    void createPool();
    void releasePool();
    bool createTransports(const Settings &settings);
    void createIPv6Transports();
    const char *bindIPv4Address(const Settings &settings);
    void bindIPv6Address();
    static std::string registrarUriFor(const QString &host, int transport);
    void rememberServerAddresses(const QString &host);
    bool isServerAddress(const pj_sockaddr &address) const;
    static bool hasDirection(const pjmedia_aud_dev_info &info, Direction direction);
    bool listDevices(std::vector<std::string> &names, Direction direction);
    std::string deviceName(pjmedia_aud_dev_index id);
    pjmedia_aud_dev_index findDevice(const std::string &name, Direction direction);
    bool selectDevice(const std::string &name, Direction direction);
    void startEventThread();

    // Addresses of the login host; only calls from them are answered (read on stack threads).
    mutable std::mutex serverAddressesMutex;
    std::vector<pj_sockaddr> serverAddresses;
    // The stack keeps an account slot's last status for the next account in that slot:
    // a status counts only once this account's registration has been answered.
    std::atomic<bool> registrationAnswered{false};
    // The call whose slot g_callConfSlot holds: the stack forgets a call's slot before it
    // reports the call's end.
    std::atomic<int> joinedCall{-1};
    // Each sound test allocates from a pool of its own, released when the test stops.
    pj_pool_t *soundTestPool = nullptr;
    // Polls the stack in place of pjsua's own worker, which wakes every 10 ms when idle. The
    // operations below that send (account, registration, shutdown) pause it while they run.
    SipEventThread events;
};

extern CPJSIPSUA g_sipUA;
extern std::atomic<int> g_inputVolume;
extern std::atomic<int> g_outputVolume;
extern std::atomic<int> g_callConfSlot;
