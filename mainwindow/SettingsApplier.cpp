/*
 * Moves the edited settings from the page's widgets into the configuration and on to the parts of
 * the program that run with them. SaveSettingsPressed sets the order: the connection settings come
 * first because they decide whether the agent is shut down before it is initialised, then the
 * other groups, then the write of the file and last the notifications. A step that concerns
 * something running passes the new value on right after storing it. Configuration, agent and pages
 * are held by reference, so they have to outlive the applier.
 */
#include "mainwindow/SettingsApplier.h"

#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSlider>
#include <QWidget>

#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "mainwindow/AudioSettingsPage.h"
#include "mainwindow/SettingsPages.h"
#include "models/ConferenceListModel.h"
#include "models/RecordListModel.h"
#include "models/UserListModel.h"
#include "views/ErrorPanel.h"

namespace {

// takeUserFileTemplate refuses a template in which this text does not occur.
const char kUserIdPlaceholder[] = "%1";

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// A device list's choice as stored: empty for the default device of its kind.
QString deviceValue(const QComboBox *list, const QString &defaultName)
{
    // Nothing chosen, as in an empty list, is stored just like the default device.
    if (list->currentIndex() < 0)
        return QString();
    const QString text = list->currentText();
    return text == defaultName ? QString() : text;
}

// Tests for an empty string only: a text of blanks is kept unless the caller trims it first, as is
// done for the gateway.
QString textOr(const QString &text, const QString &emptyValue)
{
    return text.isEmpty() ? emptyValue : text;
}

} // namespace

// The audio page is fetched from `pages` here, so the pages must be built already. The targets are
// copied: later changes to the caller's struct have no effect.
SettingsApplier::SettingsApplier(XMLConfig &config, CPJSIPSUA &agent, SettingsPages &pages, const Targets &targets,
                                 QObject *parent)
    : QObject(parent)
    , config(config)
    , agent(agent)
    , pages(pages)
    , audio(pages.audio())
    , targets(targets)
{
}

int SettingsApplier::numberValue(const QString &text, int emptyValue, const XMLConfig::NumberRange &range)
{
    if (text.isEmpty())
        return emptyValue;
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // Neither the empty value nor the 0 passes through the clamp. With emptyValue 3600, "" gives
    // 3600, while "12a" and "4294967296" (one too many for 32 bits) give 0.
    return ok ? range.clamp(value) : 0;
}

void SettingsApplier::SaveSettingsPressed()
{
    config.BindAddressAuto = true;
    // The argument is evaluated first, so the new ports and files are in the configuration before
    // the agent is initialised.
    restartAgentIfNeeded(takeConnectionSettings());
    takeTransportAndPeriod();
    takeConferenceSettings();
    takeDevices();
    takeAlarm();
    takeUserFileTemplate();
    takeAppearance();
    takeWatchList();
    takeVolumes();
    config.save();
    // Has to follow the take steps: takeAppearance may move the font size list, which counts as an
    // edit and enables the buttons again.
    pages.setUnchanged();
    if (targets.conferences)
        targets.conferences->configChanged();
    if (targets.records)
        targets.records->configChanged();
    emit applied();
}

// Ports and TLS files; true when one of them changed, which needs a new start of the agent.
bool SettingsApplier::takeConnectionSettings()
{
    // The old ports are kept because the next lines overwrite them. Numbers are compared, not
    // texts: typing 05060 over 5060 does not restart the agent.
    const int sipPort = config.SIPPort;
    const int mediaPort = config.MediaPort;
    config.SIPPort = numberValue(pages.sipPort->text(), 0, XMLConfig::SIPPortRange);
    config.MediaPort = numberValue(pages.mediaPort->text(), 0, XMLConfig::MediaPortRange);
    bool restart = config.SIPPort != sipPort || config.MediaPort != mediaPort;

    const struct
    {
        // A reference, so the assignment in the loop writes straight into the configuration.
        QString &member;
        QLineEdit *editor;
    } files[] = {{config.CAFile, pages.caFile}, {config.certFile, pages.certFile}, {config.keyFile, pages.keyFile}};
    for (const auto &file : files) {
        if (file.editor->text() != file.member) {
            file.member = file.editor->text();
            restart = true;
        }
    }
    return restart;
}

// Shuts the agent down at most once, but runs startAgent on every Save, so an agent that failed to
// start gets another try. ExternalUA is compared before it is overwritten, and stored before
// startAgent reads it.
void SettingsApplier::restartAgentIfNeeded(bool restart)
{
    const int srtpMode = pages.srtpMode->currentIndex();
    if (srtpMode != config.SRTPMode) {
        config.SRTPMode = srtpMode;
        shutdownAgent();
    } else if (pages.externalUA->isChecked() != config.ExternalUA || restart) {
        shutdownAgent();
    }
    config.ExternalUA = pages.externalUA->isChecked();
    startAgent();
}

void SettingsApplier::shutdownAgent()
{
    // The agent's sound test ends with it; its buttons say so.
    audio.endLoudspeakerTest();
    agent.Shutdown();
}

void SettingsApplier::startAgent()
{
    // Read before Init, since afterwards a new start could not be told from an agent that was
    // already up.
    const bool wasRunning = agent.initialised;
    // A failed start is reported but does not end the Save: the remaining settings are still taken
    // and written.
    if (!agent.Init()) {
        warn(QStringLiteral("Ошибка инициализации SIP: ") + QString::fromStdString(agent.initError));
        return;
    }
    if (!wasRunning)
        emit agentStarted();
    // A running agent keeps its account, so registrations never pile up at the registrar;
    // one without (a new start, or an addition that failed) gets it now.
    if (config.ExternalUA || agent.accountId != -1)
        return;
    if (!agent.addAccount(utf8(config.sessionURI), utf8(config.sessionPassword)))
        warn(QStringLiteral("Не удалось подключиться к ") + config.sessionURI + QStringLiteral(": ")
             + QString::fromStdString(agent.accountError));
}

// Each value is compared with the stored one before replacing it, so the agent hears of real
// changes only, and of none while an external user agent is in use.
void SettingsApplier::takeTransportAndPeriod()
{
    const int transport = pages.transport->currentIndex();
    const bool transportChanged = transport != config.SIPTransport;
    config.SIPTransport = transport;
    if (!config.ExternalUA && transportChanged)
        agent.updateTransportType();

    config.TelephoneGateway = textOr(pages.gateway->text().trimmed(), QStringLiteral("pstn"));

    const int period = numberValue(pages.reregistration->text(), 3600, XMLConfig::SecondsRange);
    const bool periodChanged = period != config.SIPClientReregistration;
    config.SIPClientReregistration = period;
    if (!config.ExternalUA && periodChanged)
        agent.setRegistrationPeriod(period);
}

void SettingsApplier::takeConferenceSettings()
{
    config.PrimaryConferenceId = textOr(pages.primaryConference->text(), QStringLiteral("0"));
    config.PrimaryConferenceDisplayName = pages.primaryDisplayName->text();
    // The hint shown in the empty editor is also the value stored for it.
    config.NewConferencePrefix = textOr(pages.conferencePrefix->text(), pages.conferencePrefix->placeholderText());
    config.CallTimeout = numberValue(pages.callTimeout->text(), 120, XMLConfig::SecondsRange);
    config.DisplayDisconnected = numberValue(pages.displayDisconnected->text(), 5, XMLConfig::SecondsRange);
    config.DisplayFailedCalls = numberValue(pages.displayFailedCalls->text(), 5, XMLConfig::SecondsRange);
    config.AlarmDelay = numberValue(pages.alarmDelay->text(), 30, XMLConfig::SecondsRange);
    // Without a selection the index is -1; the stored mode then stays.
    if (pages.switchMode->currentIndex() >= 0)
        config.SwitchToConference = pages.switchMode->currentIndex();
}

void SettingsApplier::takeDevices()
{
    config.InputSoundDeviceName =
        deviceValue(audio.microphoneDevices(), QString::fromStdString(agent.defaultCaptureDeviceName()));
    agent.setCaptureDevice(utf8(config.InputSoundDeviceName));
    config.OutputSoundDeviceName =
        deviceValue(audio.loudspeakerDevices(), QString::fromStdString(agent.defaultPlaybackDeviceName()));
    agent.setPlaybackDevice(utf8(config.OutputSoundDeviceName));
    // The default name comes from the audio page here, not from the agent, and the choice is only
    // stored.
    config.SystemSoundDeviceName = deviceValue(audio.systemDevices(), AudioSettingsPage::systemDefaultOutputDevice());
}

void SettingsApplier::takeAlarm()
{
    // Stored first, because alarmDevice works from the configuration and not from the checkbox.
    config.AlarmSound = pages.alarmSound->isChecked();
    if (targets.warningsPanel)
        targets.warningsPanel->setAudioDevice(AudioSettingsPage::alarmDevice(config));
}

void SettingsApplier::takeUserFileTemplate()
{
    // A template without the user id would map every user to the same file on the server.
    const QString text = pages.userFileTemplate->text();
    if (text.contains(QLatin1String(kUserIdPlaceholder))) {
        config.UserFileTemplate = text;
        return;
    }
    // The parts are joined with + and never go through arg(), so the %1 appears literally in the
    // message.
    warn(QStringLiteral("Шаблон имени файла пользователя не сохранён: в нём нет \"%1\", вместо которого "
                        "подставляется имя пользователя. Оставлен прежний шаблон: ")
         + config.UserFileTemplate);
    pages.showStoredUserFileTemplate();
}

void SettingsApplier::takeAppearance()
{
    config.ShowLog = pages.showLog->isChecked();
    if (targets.logPane)
        targets.logPane->setVisible(config.ShowLog);

    bool readable = false;
    const uint size = pages.fontSize->currentText().toUInt(&readable, 10);
    // 12 is the size when nothing is selected or the entry is not a number.
    config.PhoneBookFontSize = pages.fontSize->currentIndex() >= 0 && readable ? static_cast<int>(size) : 12;
    pages.showStoredFontSize();
    if (targets.phoneBookView) {
        // Works on a copy of the view's own font, so only the size changes and the family stays.
        QFont font = targets.phoneBookView->font();
        font.setPointSize(config.PhoneBookFontSize);
        targets.phoneBookView->setFont(font);
    }

    config.ShowCursor = pages.showCursor->isChecked();
    config.ShowNumRegistered = pages.showNumRegistered->isChecked();
}

void SettingsApplier::takeWatchList()
{
    // Skipping empty parts makes extra blanks harmless: "101  102 " gives the two names 101 and
    // 102.
    config.WarningForUser = pages.watchList->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (targets.users)
        targets.users->setMandatoryUserList(config.WarningForUser);
}

void SettingsApplier::takeVolumes()
{
    config.InputSoundDeviceVolume = audio.microphoneSlider()->value();
    config.OutputSoundDeviceVolume = audio.loudspeakerSlider()->value();
    config.SystemSoundDeviceVolume = audio.systemSlider()->value();
}

// Returns only when the box is closed, so the steps of Save that follow wait for the dispatcher.
void SettingsApplier::warn(const QString &text)
{
    QMessageBox::warning(pages.page(), QString(), text);
}
