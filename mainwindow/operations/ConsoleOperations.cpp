#include "mainwindow/operations/ConsoleOperations.h"

#include "app/Logger.h"
#include "links/esl/ESL2.h"
#include "mainwindow/operations/ConferenceActions.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/PrimaryConferencePolicy.h"
#include "mainwindow/operations/RecordingPlayer.h"
#include "mainwindow/operations/SettingsApplier.h"
#include "mainwindow/operations/SshCommandsThread.h"
#include "mainwindow/operations/UserDirectoryRequests.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"

ConsoleOperations::ConsoleOperations(const Links &links, XMLConfig &config, const QString &myUri,
                                     std::function<QString()> selectedConference, QObject *parent)
    : QObject(parent)
{
    callingChain = new ConferenceCalling(links.requests, links.conferences, links.users, config,
                                         std::move(selectedConference), this);
    conferenceActions = new ConferenceActions(links.requests, links.conferences, this);
    primaryPolicy = new PrimaryConferencePolicy(links.requests, links.conferences, links.users, config, myUri,
                                                *callingChain, conferenceActions, ownLineState, this);
    recordingPlayer = new RecordingPlayer(links.requests, links.conferences, myUri, this);
    directoryRequests = new UserDirectoryRequests(links.requests, config, this);

    connect(callingChain, &ConferenceCalling::primaryCallAccepted, primaryPolicy,
            &PrimaryConferencePolicy::primaryCallAccepted);
    connect(callingChain, &ConferenceCalling::callRefused, this, &ConsoleOperations::tellDispatcher);
    connect(callingChain, &ConferenceCalling::noConferenceSelected, this, &ConsoleOperations::noConferenceSelected);
    connect(conferenceActions, &ConferenceActions::transferRefused, this, &ConsoleOperations::tellDispatcher);
    connect(conferenceActions, &ConferenceActions::commandRefused, this, &ConsoleOperations::tellDispatcher);
    connect(conferenceActions, &ConferenceActions::transferFailed, this, [this](const QString &reply) {
        emit transferFailed(reply);
        primaryPolicy->ownTransferFailed();
    });
    connect(conferenceActions, &ConferenceActions::participantsShown, this, &ConsoleOperations::participantsShown);
    connect(conferenceActions, &ConferenceActions::titleChanged, this, &ConsoleOperations::participantsTitleChanged);
    Logger *programLog = links.programLog;
    connect(primaryPolicy, &PrimaryConferencePolicy::automaticActionRefused, this, [programLog](const QString &text) {
        if (programLog)
            programLog->write(Logger::Warning, text);
    });
    // A call that was not needed is told in the log pane, not in a box each time.
    connect(callingChain, &ConferenceCalling::callSkipped, this, [programLog](const QString &text) {
        if (programLog)
            programLog->write(Logger::Info, text);
    });
    connectModels(links);
    if (links.agent)
        createSettingsApplier(links, config);
    connectPlayer(links);
    if (links.fileLink)
        connectFileLink(links.fileLink);
}

ConsoleOperations::~ConsoleOperations() = default;

void ConsoleOperations::createSettingsApplier(const Links &links, XMLConfig &config)
{
    SettingsApplier::Models models;
    models.users = links.users;
    models.conferences = links.conferences;
    models.records = links.records;
    settingsApplier = new SettingsApplier(config, *links.agent, models, this);
    connect(settingsApplier, &SettingsApplier::applied, this, &ConsoleOperations::settingsApplied);
}

// The models' events in the order the window used to take them.
void ConsoleOperations::connectModels(const Links &links)
{
    if (ConferenceListModel *conferences = links.conferences) {
        // Users dropped on a conference.
        connect(conferences, &ConferenceListModel::callToConference, this,
                [this](const QString &conference, const QString &uri) { callToConference(conference, uri); });
        connect(conferences, &ConferenceListModel::transferRequest, this, &ConsoleOperations::transferRequest);
        connect(conferences, &ConferenceListModel::userEnteredConference, primaryPolicy,
                &PrimaryConferencePolicy::userEnteredConference);
        connect(conferences, &ConferenceListModel::userLeftConference, primaryPolicy,
                &PrimaryConferencePolicy::userLeftConference);
        connect(conferences, &ConferenceListModel::dispatcherLeftConference, primaryPolicy,
                &PrimaryConferencePolicy::dispatcherLeftConference);
        connect(conferences, &ConferenceListModel::dispatcherCallError, primaryPolicy,
                &PrimaryConferencePolicy::dispatcherCallError);
    }
    if (links.users) {
        connect(links.users, &UserListModel::dispatcherRegistered, primaryPolicy,
                &PrimaryConferencePolicy::dispatcherLeftConference);
        // Registered before the directory was asked for: no registration event follows.
        connect(links.users, &UserListModel::dispatcherListedRegistered, primaryPolicy,
                &PrimaryConferencePolicy::dispatcherLeftConference);
    }
}

// The player's own-line call takes the dispatcher's path through the calling chain; the
// server's events reach it after the models have taken them.
void ConsoleOperations::connectPlayer(const Links &links)
{
    connect(recordingPlayer, &RecordingPlayer::callToConference, callingChain, &ConferenceCalling::callToConference);
    if (links.conferences)
        connect(links.conferences, &ConferenceListModel::dispatcherEnteredConference, recordingPlayer,
                &RecordingPlayer::dispatcherEnteredConference);
    if (links.events)
        connect(links.events, &ESL2::conferenceEvent, recordingPlayer, &RecordingPlayer::conferenceEvent,
                Qt::QueuedConnection);
}

// The directory-file requests go to the file link's worker and its answers come back, queued
// both ways across the threads.
void ConsoleOperations::connectFileLink(SshCommandsThread *fileLink)
{
    UserDirectoryRequests *directory = directoryRequests;
    connect(directory, &UserDirectoryRequests::LoadFile, fileLink, &SshCommandsThread::LoadFile);
    connect(directory, &UserDirectoryRequests::SaveFile, fileLink, &SshCommandsThread::SaveFile);
    connect(directory, &UserDirectoryRequests::EraseFile, fileLink, &SshCommandsThread::EraseFile);
    connect(directory, &UserDirectoryRequests::ReregisterSSHKey, fileLink, &SshCommandsThread::ReregisterSSHKey);
    connect(fileLink, &SshCommandsThread::FileLoaded, directory, &UserDirectoryRequests::FileLoaded);
    connect(fileLink, &SshCommandsThread::FileSaved, directory, &UserDirectoryRequests::FileSaved);
    connect(fileLink, &SshCommandsThread::FileDeleted, directory, &UserDirectoryRequests::FileDeleted);
    connect(fileLink, &SshCommandsThread::FileLoadSaveError, directory, &UserDirectoryRequests::FileLoadSaveError);
    connect(fileLink, &SshCommandsThread::SSHKeyChanged, directory, &UserDirectoryRequests::SSHKeyChanged);
}

void ConsoleOperations::callToConference(const QString &conference, const QString &uri, bool pstn)
{
    callingChain->callToConference(conference, uri, pstn);
}

void ConsoleOperations::callUsers(const QSet<QString> &users)
{
    callingChain->callUsers(users);
}

void ConsoleOperations::callNumber(const QString &number)
{
    callingChain->callNumber(number);
}

void ConsoleOperations::recall()
{
    callingChain->recall(conferenceActions->shownParticipants());
}

void ConsoleOperations::recallParticipant(const QString &conference, const QString &uri)
{
    callingChain->recallParticipant(conference, uri);
}

void ConsoleOperations::conferenceSelected(const QModelIndex &index)
{
    conferenceActions->conferenceSelected(index);
}

void ConsoleOperations::conferenceDeselected(const QModelIndex &index)
{
    conferenceActions->conferenceDeselected(index);
}

void ConsoleOperations::endConference()
{
    conferenceActions->endConference();
}

void ConsoleOperations::newConference()
{
    conferenceActions->newConference();
}

void ConsoleOperations::transferRequest(const QString &toConference, const QString &fromConference,
                                        const QString &memberId)
{
    conferenceActions->transferRequest(toConference, fromConference, memberId);
}

void ConsoleOperations::settingsApplied()
{
    primaryPolicy->dispatcherLeftConference();
}
