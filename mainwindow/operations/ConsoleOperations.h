#pragma once

#include <functional>

#include <QModelIndex>
#include <QObject>
#include <QSet>
#include <QString>

#include "mainwindow/operations/OwnLineState.h"

class CPJSIPSUA;
class ConferenceActions;
class ConferenceCalling;
class ConferenceListModel;
class ConferenceParticipantsModel;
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
// them to each other, to the links and to the models here, and only here. The window connects
// its widgets' intents to the methods below and turns the signals into boxes and views.
class ConsoleOperations : public QObject
{
    Q_OBJECT

public:
    struct Links
    {
        EslRequests *requests = nullptr;
        // The server's conference events, for the recording player.
        ESL2 *events = nullptr;
        ConferenceListModel *conferences = nullptr;
        UserListModel *users = nullptr;
        // The "Лог программы" pane's log, for what the policy could not do by itself.
        Logger *programLog = nullptr;
        // Saving the settings needs the agent; without it there is no settings().
        CPJSIPSUA *agent = nullptr;
        RecordListModel *records = nullptr;
        // The file link's worker, for the directory-file requests (none: they go nowhere).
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

    // The dispatcher's own actions; what they cannot do is told through tellDispatcher.
    void callToConference(const QString &conference, const QString &uri, bool pstn = false);
    void callUsers(const QSet<QString> &users);
    void callNumber(const QString &number);
    void recall();
    void recallParticipant(const QString &conference, const QString &uri);
    void conferenceSelected(const QModelIndex &index);
    void conferenceDeselected(const QModelIndex &index);
    void endConference();
    void newConference();
    void transferRequest(const QString &toConference, const QString &fromConference, const QString &memberId);
    // Saving the settings ends here: a newly chosen Permanent or Forced mode applies at once.
    void settingsApplied();

signals:
    // A refusal of the dispatcher's own action, for a box.
    void tellDispatcher(const QString &text);
    void noConferenceSelected();
    // A transfer the server did not make; the policy clears its pending transfer once every
    // receiver has returned (the box closed).
    void transferFailed(const QString &reply);
    void participantsShown(ConferenceParticipantsModel *participants);
    void participantsTitleChanged(const QString &title);

private:
    void connectModels(const Links &links);
    void createSettingsApplier(const Links &links, XMLConfig &config);
    void connectPlayer(const Links &links);
    void connectFileLink(SshCommandsThread *fileLink);

    OwnLineState ownLineState;
    ConferenceCalling *callingChain = nullptr;
    ConferenceActions *conferenceActions = nullptr;
    PrimaryConferencePolicy *primaryPolicy = nullptr;
    SettingsApplier *settingsApplier = nullptr;
    RecordingPlayer *recordingPlayer = nullptr;
    UserDirectoryRequests *directoryRequests = nullptr;
};
