/*
 * Turns the links of one login into working parts and joins them by signal connections made once,
 * in the constructor. The links are checked first, then the parts are built in the order their
 * references need, and then the four connect functions run. From there on control moves by
 * signals: model events reach the policy, the chain, the actions and the player, and the outcome
 * of a call or transfer comes back to the policy. ownLineState is shared: the policy holds it by
 * reference, and others read it through ownLine().
 */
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

namespace {

// qFatal ends the process, so the reference returned is never made from a null pointer. The name
// serves only the message: a Links without an agent stops with "ConsoleOperations: no SIP agent".
template <typename T>
T &required(T *collaborator, const char *name)
{
    if (!collaborator)
        qFatal("ConsoleOperations: no %s", name);
    return *collaborator;
}

} // namespace

// ownLineState is made before the body runs, so the policy can be given a reference to it; this
// object becomes the owner of its lapse timer.
ConsoleOperations::ConsoleOperations(const Links &links, XMLConfig &config, const QString &myUri,
                                     std::function<QString()> selectedConference, QObject *parent)
    : QObject(parent)
    , ownLineState(this)
{
    // All the links are checked before the first part is built, so a missing one stops the process
    // while nothing is connected yet.
    EslRequests &requests = required(links.requests, "request link");
    ESL2 &events = required(links.events, "event link");
    ConferenceListModel &conferences = required(links.conferences, "conference list model");
    UserListModel &users = required(links.users, "user list model");
    Logger &programLog = required(links.programLog, "program log");
    CPJSIPSUA &agent = required(links.agent, "SIP agent");
    RecordListModel &records = required(links.records, "record list model");
    SshCommandsThread &fileLink = required(links.fileLink, "file link");

    // The callback is moved into the chain, so selectedConference must not be called below this
    // line.
    callingChain = new ConferenceCalling(requests, conferences, users, config, std::move(selectedConference), this);
    conferenceActions = new ConferenceActions(requests, conferences, this);
    // The policy takes the chain and the actions by reference, so both have to exist already. The
    // actions are also its receiver of transfer replies: a failed transfer that the policy sent
    // itself is told there and comes back through transferFailureTold.
    primaryPolicy = new PrimaryConferencePolicy(requests, conferences, users, config, myUri, *callingChain,
                                                *conferenceActions, ownLineState, this);
    recordingPlayer = new RecordingPlayer(requests, conferences, myUri, this);
    directoryRequests = new UserDirectoryRequests(requests, config, this);
    settingsApplier = new SettingsApplier(config, agent, users, conferences, records, this);

    // The connect functions use the member pointers, which are null until the parts above are
    // built. The policy's first look at the own account waits for the event loop, so it runs after
    // this wiring.
    connectParts(programLog);
    connectModels(conferences, users);
    connectPlayer(conferences, events);
    connectFileLink(fileLink);
}

ConsoleOperations::~ConsoleOperations() = default;

void ConsoleOperations::connectParts(Logger &programLog)
{
    connect(callingChain, &ConferenceCalling::primaryCallAccepted, primaryPolicy,
            &PrimaryConferencePolicy::primaryCallAccepted);
    // The pending transfer ends once the failure has been told (its box closed).
    connect(conferenceActions, &ConferenceActions::transferFailureTold, primaryPolicy,
            &PrimaryConferencePolicy::ownTransferFailed);
    connect(conferenceActions, &ConferenceActions::transferSent, primaryPolicy, &PrimaryConferencePolicy::transferSent);
    // The log is captured by reference and has to outlive this object; with this as the context,
    // the connection ends when the object is destroyed.
    connect(primaryPolicy, &PrimaryConferencePolicy::automaticActionRefused, this,
            [&programLog](const QString &text) { programLog.write(Logger::Warning, text); });
    // A call that was not needed is told in the log pane, not in a box each time.
    connect(callingChain, &ConferenceCalling::callSkipped, this,
            [&programLog](const QString &text) { programLog.write(Logger::Info, text); });
    // Saving the settings ends here: a newly chosen Permanent or Forced mode applies at once.
    connect(settingsApplier, &SettingsApplier::applied, primaryPolicy,
            &PrimaryConferencePolicy::dispatcherLeftConference);
}

// The models' events in the order the window used to take them.
void ConsoleOperations::connectModels(ConferenceListModel &conferences, UserListModel &users)
{
    // Users dropped on a conference.
    connect(&conferences, &ConferenceListModel::callToConference, callingChain,
            [this](const QString &conference, const QString &uri) { callingChain->callToConference(conference, uri); });
    connect(&conferences, &ConferenceListModel::transferRequest, conferenceActions,
            &ConferenceActions::transferRequest);
    connect(&conferences, &ConferenceListModel::userEnteredConference, primaryPolicy,
            &PrimaryConferencePolicy::userEnteredConference);
    connect(&conferences, &ConferenceListModel::userLeftConference, primaryPolicy,
            &PrimaryConferencePolicy::userLeftConference);
    connect(&conferences, &ConferenceListModel::dispatcherLeftConference, primaryPolicy,
            &PrimaryConferencePolicy::dispatcherLeftConference);
    // Directly connected slots run in the order of connection. The player connects to the same
    // signal later, in connectPlayer, so the policy has ended its pending transfer before the
    // player hears of the arrival.
    connect(&conferences, &ConferenceListModel::dispatcherEnteredConference, primaryPolicy,
            &PrimaryConferencePolicy::dispatcherEnteredConference);
    connect(&conferences, &ConferenceListModel::dispatcherCallError, primaryPolicy,
            &PrimaryConferencePolicy::dispatcherCallError);
    // Registration leads to the slot for leaving because that slot decides on the present state,
    // not on what happened; an extra call does nothing when the dispatcher is already in a
    // conference.
    connect(&users, &UserListModel::dispatcherRegistered, primaryPolicy,
            &PrimaryConferencePolicy::dispatcherLeftConference);
    // Registered before the directory was asked for: no registration event follows.
    connect(&users, &UserListModel::dispatcherListedRegistered, primaryPolicy,
            &PrimaryConferencePolicy::dispatcherLeftConference);
}

// The player's own-line call takes the dispatcher's path through the calling chain; the
// server's events reach it after the models have taken them.
void ConsoleOperations::connectPlayer(ConferenceListModel &conferences, ESL2 &events)
{
    // A member pointer cannot fill in the default pstn argument, so this signal has to carry all
    // three; the users dropped on a conference go through a lambda for that reason.
    connect(recordingPlayer, &RecordingPlayer::callToConference, callingChain, &ConferenceCalling::callToConference);
    connect(&conferences, &ConferenceListModel::dispatcherEnteredConference, recordingPlayer,
            &RecordingPlayer::dispatcherEnteredConference);
    // A queued call copies its arguments and runs when control is back in the event loop, after
    // the direct receivers of the same event.
    connect(&events, &ESL2::conferenceEvent, recordingPlayer, &RecordingPlayer::conferenceEvent, Qt::QueuedConnection);
}

// The directory-file requests go to the file link's worker and its answers come back, queued
// both ways across the threads.
void ConsoleOperations::connectFileLink(SshCommandsThread &fileLink)
{
    UserDirectoryRequests *directory = directoryRequests;
    // No connection type is given: Qt chooses at each emit by the thread the receiver lives in, so
    // the queuing holds only while the link object lives in the worker's thread.
    connect(directory, &UserDirectoryRequests::LoadFile, &fileLink, &SshCommandsThread::LoadFile);
    connect(directory, &UserDirectoryRequests::SaveFile, &fileLink, &SshCommandsThread::SaveFile);
    connect(directory, &UserDirectoryRequests::EraseFile, &fileLink, &SshCommandsThread::EraseFile);
    connect(directory, &UserDirectoryRequests::ReregisterSSHKey, &fileLink, &SshCommandsThread::ReregisterSSHKey);
    connect(&fileLink, &SshCommandsThread::FileLoaded, directory, &UserDirectoryRequests::FileLoaded);
    connect(&fileLink, &SshCommandsThread::FileSaved, directory, &UserDirectoryRequests::FileSaved);
    connect(&fileLink, &SshCommandsThread::FileDeleted, directory, &UserDirectoryRequests::FileDeleted);
    connect(&fileLink, &SshCommandsThread::FileLoadSaveError, directory, &UserDirectoryRequests::FileLoadSaveError);
    connect(&fileLink, &SshCommandsThread::SSHKeyChanged, directory, &UserDirectoryRequests::SSHKeyChanged);
}
