#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "mainwindow/operations/OwnLineState.h"

class CPJSIPSUA;
class ConferenceActions;
class ConferenceCalling;
class ConferenceListModel;
class ESL2;
class EslRequests;
class Logger;
class PrimaryConferencePolicy;
class RecordListModel;
class RecordingPlayer;
class SettingsApplier;
class SshCommandsThread;
class UserDirectoryRequests;
class UserListModel;
class XMLConfig;

// What the console does on the server for one login, beneath the window's widgets. It
// creates the calling chain, the conference actions, the primary-conference policy, the
// recording player, the saving of the settings and the directory-file requests, and connects
// them to each other, to the links and to the models here, and only here. It forwards
// nothing: the window connects its widgets' intents to the parts below and turns their
// signals into boxes and views.
class ConsoleOperations : public QObject
{
    Q_OBJECT

public:
    // Every collaborator is required; the constructor stops the process when one is missing.
    struct Links
    {
        EslRequests *requests = nullptr;
        // The server's conference events, for the recording player.
        ESL2 *events = nullptr;
        ConferenceListModel *conferences = nullptr;
        UserListModel *users = nullptr;
        // The "Лог программы" pane's log, for what the policy could not do by itself.
        Logger *programLog = nullptr;
        // The SIP agent, which saving the settings reconfigures.
        CPJSIPSUA *agent = nullptr;
        RecordListModel *records = nullptr;
        // The file link's worker, for the directory-file requests.
        SshCommandsThread *fileLink = nullptr;
    };

    // selectedConference gives the conference chosen in the conferences pane (empty: none).
    // Saving the settings writes `config`.
    ConsoleOperations(const Links &links, XMLConfig &config, const QString &myUri,
                      std::function<QString()> selectedConference, QObject *parent = nullptr);
    ~ConsoleOperations() override;

    ConferenceCalling *calling() const { return callingChain; }
    ConferenceActions *actions() const { return conferenceActions; }
    PrimaryConferencePolicy *policy() const { return primaryPolicy; }
    SettingsApplier *settings() const { return settingsApplier; }
    RecordingPlayer *player() const { return recordingPlayer; }
    UserDirectoryRequests *directory() const { return directoryRequests; }
    const OwnLineState &ownLine() const { return ownLineState; }

private:
    void connectParts(Logger &programLog);
    void connectModels(ConferenceListModel &conferences, UserListModel &users);
    void connectPlayer(ConferenceListModel &conferences, ESL2 &events);
    void connectFileLink(SshCommandsThread &fileLink);

    OwnLineState ownLineState;
    ConferenceCalling *callingChain = nullptr;
    ConferenceActions *conferenceActions = nullptr;
    PrimaryConferencePolicy *primaryPolicy = nullptr;
    SettingsApplier *settingsApplier = nullptr;
    RecordingPlayer *recordingPlayer = nullptr;
    UserDirectoryRequests *directoryRequests = nullptr;
};
