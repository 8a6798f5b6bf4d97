/*
 * Copies a set of edited settings into the configuration, brings the SIP agent and the list models
 * in line with it, and saves it. The order in apply matters: ports, TLS files and the SRTP mode
 * are stored before the agent is started from the configuration, while transport, registration
 * period and sound devices are handed to it afterwards. Values are compared with the stored ones
 * before being overwritten where a change calls for extra work. Problems are told through
 * tellDispatcher and do not end the run, so the remaining settings are still stored and saved.
 */
#include "mainwindow/operations/SettingsApplier.h"

#include <string>

#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "models/ConferenceListModel.h"
#include "models/RecordListModel.h"
#include "models/UserListModel.h"

namespace {

const char kUserIdPlaceholder[] = "%1";

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// A device as stored: empty for the default device of its kind (compared exactly).
QString deviceValue(const QString &shown, const std::string &defaultName)
{
    return shown == QString::fromStdString(defaultName) ? QString() : shown;
}

QString textOr(const QString &text, const QString &emptyValue)
{
    return text.isEmpty() ? emptyValue : text;
}

} // namespace

SettingsApplier::SettingsApplier(XMLConfig &config, CPJSIPSUA &agent, UserListModel &users,
                                 ConferenceListModel &conferences, RecordListModel &records, QObject *parent)
    : QObject(parent)
    , config(config)
    , agent(agent)
    , users(users)
    , conferences(conferences)
    , records(records)
{
}

void SettingsApplier::apply(const SettingsValues &values)
{
    config.BindAddressAuto = true;
    // The argument is evaluated first, so the new ports and files are already in the configuration
    // when the agent is started from it.
    restartAgentIfNeeded(takeConnectionSettings(values), values);
    takeTransportAndPeriod(values);
    takeConferenceSettings(values);
    takeDevices(values);
    config.AlarmSound = values.alarmSound;
    emit alarmChanged();
    takeUserFileTemplate(values);
    takeAppearance(values);
    config.WarningForUser = values.watchList;
    users.setMandatoryUserList(config.WarningForUser);
    takeVolumes(values);
    // Saved once, after the steps above have stored their values. The models are told of the
    // change after that.
    config.save();
    emit saved();
    conferences.configChanged();
    records.configChanged();
    emit applied();
}

// Ports and TLS files; true when one of them changed, which needs a new start of the agent.
bool SettingsApplier::takeConnectionSettings(const SettingsValues &values)
{
    const int sipPort = config.SIPPort;
    const int mediaPort = config.MediaPort;
    config.SIPPort = values.sipPort;
    config.MediaPort = values.mediaPort;
    // Compared after the assignment, so what counts is the value the configuration really holds.
    bool restart = config.SIPPort != sipPort || config.MediaPort != mediaPort;

    // The entries hold references, so assigning to member in the loop writes straight into the
    // configuration.
    const struct
    {
        QString &member;
        const QString &text;
    } files[] = {{config.CAFile, values.caFile}, {config.certFile, values.certFile}, {config.keyFile, values.keyFile}};
    for (const auto &file : files) {
        if (file.text != file.member) {
            file.member = file.text;
            restart = true;
        }
    }
    return restart;
}

void SettingsApplier::restartAgentIfNeeded(bool restart, const SettingsValues &values)
{
    // The SRTP mode is tested apart because it must be stored before the new start. One shutdown
    // is enough even if several settings changed, so the second branch is skipped then. startAgent
    // runs even without a shutdown, which gives an agent that failed to start earlier another try.
    if (values.srtpMode != config.SRTPMode) {
        config.SRTPMode = values.srtpMode;
        shutdownAgent();
    } else if (values.externalUA != config.ExternalUA || restart) {
        shutdownAgent();
    }
    config.ExternalUA = values.externalUA;
    startAgent();
}

void SettingsApplier::shutdownAgent()
{
    // Emitted first, so that directly connected receivers run while the agent is still up.
    emit agentStopping();
    agent.Shutdown();
}

void SettingsApplier::startAgent()
{
    // Read before Init, so that agentStarted is emitted for a new start and not for an agent that
    // was running already.
    const bool wasRunning = agent.initialised;
    // The settings stored so far: the account's transport and period are still the old ones.
    const CPJSIPSUA::Settings settings = CPJSIPSUA::Settings::of(config);
    if (!agent.Init(settings)) {
        emit tellDispatcher(QStringLiteral("Ошибка инициализации SIP: ") + QString::fromStdString(agent.initError));
        return;
    }
    if (!wasRunning)
        emit agentStarted();
    // A running agent keeps its account, so registrations never pile up at the registrar;
    // one without (a new start, or an addition that failed) gets it now.
    if (config.ExternalUA || agent.accountId != -1)
        return;
    if (!agent.addAccount(utf8(config.sessionURI), utf8(config.sessionPassword), settings))
        emit tellDispatcher(QStringLiteral("Не удалось подключиться к ") + config.sessionURI + QStringLiteral(": ")
                            + QString::fromStdString(agent.accountError));
}

void SettingsApplier::takeTransportAndPeriod(const SettingsValues &values)
{
    // The change is noted before the old value is overwritten. The agent is updated just when it
    // changed and the built-in agent is in use; with an external one the value is merely stored.
    // An account added a moment ago got the old transport and is switched here.
    const bool transportChanged = values.transport != config.SIPTransport;
    config.SIPTransport = values.transport;
    if (!config.ExternalUA && transportChanged)
        agent.updateTransportType(config.SIPTransport);

    config.TelephoneGateway = textOr(values.gateway, QStringLiteral("pstn"));

    const bool periodChanged = values.registrationPeriod != config.SIPClientReregistration;
    config.SIPClientReregistration = values.registrationPeriod;
    if (!config.ExternalUA && periodChanged)
        agent.setRegistrationPeriod(config.SIPClientReregistration);
}

void SettingsApplier::takeConferenceSettings(const SettingsValues &values)
{
    config.PrimaryConferenceId = textOr(values.primaryConference, QStringLiteral("0"));
    config.PrimaryConferenceDisplayName = values.primaryDisplayName;
    config.NewConferencePrefix = values.conferencePrefix;
    config.CallTimeout = values.callTimeout;
    config.DisplayDisconnected = values.displayDisconnected;
    config.DisplayFailedCalls = values.displayFailedCalls;
    config.AlarmDelay = values.alarmDelay;
    // A negative mode means no choice was made and keeps the stored one.
    if (values.switchMode >= 0)
        config.SwitchToConference = values.switchMode;
}

void SettingsApplier::takeDevices(const SettingsValues &values)
{
    // Choosing the device that the agent names as its default stores an empty name, and the agent
    // is given that same empty name. The system sound device below is stored as it comes, without
    // this mapping.
    config.InputSoundDeviceName = deviceValue(values.microphoneDevice, agent.defaultCaptureDeviceName());
    agent.setCaptureDevice(utf8(config.InputSoundDeviceName));
    config.OutputSoundDeviceName = deviceValue(values.loudspeakerDevice, agent.defaultPlaybackDeviceName());
    agent.setPlaybackDevice(utf8(config.OutputSoundDeviceName));
    config.SystemSoundDeviceName = values.systemDevice;
}

void SettingsApplier::takeUserFileTemplate(const SettingsValues &values)
{
    // A template without the user id would map every user to the same file on the server.
    if (values.userFileTemplate.contains(QLatin1String(kUserIdPlaceholder))) {
        config.UserFileTemplate = values.userFileTemplate;
        return;
    }
    // Joined with + and not filled in with arg(), which would replace the "%1" that the message
    // has to show. Just this setting is refused; the old template stays in use.
    emit tellDispatcher(QStringLiteral("Шаблон имени файла пользователя не сохранён: в нём нет \"%1\", вместо которого "
                                       "подставляется имя пользователя. Оставлен прежний шаблон: ")
                        + config.UserFileTemplate);
    emit userFileTemplateKept();
}

void SettingsApplier::takeAppearance(const SettingsValues &values)
{
    // Both signals in this method go out on each apply, whether or not the value changed.
    config.ShowLog = values.showLog;
    emit logPaneShown(config.ShowLog);
    config.PhoneBookFontSize = values.phoneBookFontSize;
    emit phoneBookFontSizeChanged(config.PhoneBookFontSize);
    config.ShowCursor = values.showCursor;
    config.ShowNumRegistered = values.showNumRegistered;
}

void SettingsApplier::takeVolumes(const SettingsValues &values)
{
    // Volumes are stored here without being passed to the agent.
    config.InputSoundDeviceVolume = values.microphoneVolume;
    config.OutputSoundDeviceVolume = values.loudspeakerVolume;
    config.SystemSoundDeviceVolume = values.systemVolume;
}
