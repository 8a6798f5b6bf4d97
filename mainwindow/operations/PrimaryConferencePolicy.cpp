/*
 * Decides when the dispatcher's own line is called into, moved to or taken out of the primary
 * conference, by the SwitchToConference mode read anew at each decision. Auto acts on who enters
 * and leaves, Forced on entrants and on the dispatcher being in no conference, Permanent on the
 * latter. A decision that lacks the conference list or a role is parked in a member and made again
 * from the current state when the answer comes. OwnLineState holds back calls while an earlier
 * call or transfer is on its way.
 */
#include "mainwindow/operations/PrimaryConferencePolicy.h"

#include <QDebug>
#include <QTimer>

#include "app/XMLConfig.h"
#include "links/esl/EslCommands.h"
#include "links/esl/EslRequests.h"
#include "mainwindow/operations/ConferenceActions.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/OwnLineState.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"

namespace {

// The warning in dispatcherCallError gives this delay as "1 sec" in fixed text, so the two have to
// change together.
const int kRetryMs = 1000;

} // namespace

// The config is kept as a reference, so a changed mode or primary conference counts from the next
// decision on. conferencesKnown starts true when the list is already current, as there may be no
// later merge to wait for.
PrimaryConferencePolicy::PrimaryConferencePolicy(EslRequests &esl, ConferenceListModel &conferences,
                                                 UserListModel &users, const XMLConfig &config, const QString &myUri,
                                                 ConferenceCalling &calling, QObject &transferReplyReceiver,
                                                 OwnLineState &ownLine, QObject *parent)
    : QObject(parent)
    , esl(&esl)
    , conferences(&conferences)
    , users(&users)
    , config(config)
    , myUri(myUri)
    , calling(calling)
    , transferReplyReceiver(&transferReplyReceiver)
    , ownLine(ownLine)
    , conferencesKnown(conferences.isListCurrent())
{
    connect(&users, &UserListModel::userListLoaded, this, &PrimaryConferencePolicy::directoryLoaded);
    connect(&users, &UserListModel::roleKnown, this, &PrimaryConferencePolicy::roleKnown);
    connect(&conferences, &ConferenceListModel::conferenceListMerged, this,
            &PrimaryConferencePolicy::conferencesListed);
    connect(ownLine.transferTimer, &QTimer::timeout, this, &PrimaryConferencePolicy::ownTransferLapsed);
    // A load that ended before this policy was built told nobody: once the wiring around it
    // is done, the own account's row is read as that load left it.
    QTimer::singleShot(0, this, &PrimaryConferencePolicy::readOwnAccount);
}

void PrimaryConferencePolicy::readOwnAccount()
{
    // When the account has no row, the invalid index gives an empty value, which reads as not
    // registered; nothing is logged, unlike in ownAccountRegistered.
    if (ownAccountRow().data(UserListModel::RegisteredRole).toBool())
        dispatcherLeftConference();
}

// A role whose reply had no answer is still not known: its decision waits for the next load.
void PrimaryConferencePolicy::directoryLoaded()
{
    decideAwaitingEntrants();
    if (!rolesAwaitedForLeaving.isEmpty())
        leaveWhenOnlyPrivileged();
}

void PrimaryConferencePolicy::roleKnown(const QString &uri)
{
    // All the waiting entrants are decided again, not just this one; those whose roles are still
    // unknown are parked once more.
    if (entrantsAwaitingRoles.contains(uri))
        decideAwaitingEntrants();
    if (rolesAwaitedForLeaving.contains(uri))
        leaveWhenOnlyPrivileged();
}

void PrimaryConferencePolicy::decideAwaitingEntrants()
{
    QStringList waiting;
    // The member is emptied before the loop because joinWhenAlone adds to it and skips a URI it
    // already holds. In a mode other than Auto the entrants taken out here are simply dropped.
    waiting.swap(entrantsAwaitingRoles);
    if (config.SwitchToConference != XMLConfig::Auto)
        return;
    for (const QString &uri : qAsConst(waiting)) {
        // One who left meanwhile brings nobody in.
        if (conferences->isUserInConference(config.PrimaryConferenceId, uri))
            joinWhenAlone(uri);
    }
}

void PrimaryConferencePolicy::conferencesListed()
{
    // Set before the parked decisions run: dispatcherLeftConference would otherwise park its check
    // again.
    conferencesKnown = true;
    QStringList entrants;
    entrants.swap(entrantsAwaitingConferences);
    if (ownCheckAwaitingConferences) {
        ownCheckAwaitingConferences = false;
        dispatcherLeftConference();
    }
    // A parked entrant may have left before the list came, so presence is checked now. On later
    // merges both parked items are normally empty and only a departure waiting for roles is
    // decided again.
    for (const QString &uri : qAsConst(entrants)) {
        if (conferences->isUserInConference(config.PrimaryConferenceId, uri))
            decideOnEntrant(uri);
    }
    if (!rolesAwaitedForLeaving.isEmpty())
        leaveWhenOnlyPrivileged();
}

void PrimaryConferencePolicy::primaryCallAccepted()
{
    // An acceptance at 0 s holds back calls for entrants until 10 s; a second one at 6 s moves the
    // end to 16 s. The dispatcher's own arrival ends it sooner.
    ownLine.startPrimaryCall();
}

void PrimaryConferencePolicy::ownTransferFailed()
{
    // This stops the lapse timer too, so ownTransferLapsed does not follow with its own check.
    ownLine.setTransferPending(false);
}

// His member was never seen arriving (its call dropped on the way, say): the transfer is over,
// and where he is decides again.
void PrimaryConferencePolicy::ownTransferLapsed()
{
    if (!ownLine.transferPending())
        return;
    qWarning() << "PrimaryConferencePolicy: the dispatcher's own member has not arrived"
               << ownLine.transferTimer->interval() << "ms after its transfer, the transfer is given up";
    // The flag has to fall first, since dispatcherLeftConference returns at once while a transfer
    // is pending.
    ownLine.setTransferPending(false);
    dispatcherLeftConference();
}

// His own member on its way to a conference he is not in: between leaving the old one and
// joining the new one he is in no conference, and must not be called in for that.
void PrimaryConferencePolicy::transferSent(const QString &fromConference, const QString &toConference,
                                           const QString &memberId)
{
    // With the same conference, or one he is already in, there is no new arrival to wait for, and
    // the flag would hold back his calls until the lapse.
    if (fromConference == toConference || conferences->dispatcherConferences.count(toConference) > 0)
        return;
    const QSharedPointer<ConferenceParticipantsModel> participants = conferences->getParticipantsModel(fromConference);
    if (!participants)
        return;
    const QModelIndex member = participants->connectedParticipantIndex(memberId);
    // The member must be the dispatcher's console line: another user's member, or a telephone
    // member under the same URI, leaves the flag alone.
    if (!member.isValid() || member.data(ConferenceParticipantsModel::UriRole).toString() != myUri
        || member.data(ConferenceParticipantsModel::PstnRole).toBool())
        return;
    qDebug() << "PrimaryConferencePolicy: the dispatcher moves his own member" << memberId << "from" << fromConference
             << "to" << toConference;
    ownLine.setTransferPending(true);
}

void PrimaryConferencePolicy::dispatcherEnteredConference(QString)
{
    // Arrival in any conference ends the transfer, so the name is not looked at.
    ownLine.setTransferPending(false);
}

// In Permanent and Forced a refusal leads to dispatcherCallError, which comes back here through
// dispatcherLeftConference a second later. toldRefusal keeps that loop quiet: sixty equal refusals
// in a row emit one signal. Any result other than Refused clears it, so a later refusal is told
// again.
void PrimaryConferencePolicy::callMyselfIn()
{
    const QString primary = config.PrimaryConferenceId;
    if (calling.startCall(primary, myUri, false) != ConferenceCalling::Refused) {
        toldRefusal.clear();
        return;
    }
    const QString text = ConferenceCalling::refusalText(primary, myUri);
    if (text != toldRefusal) {
        toldRefusal = text;
        emit automaticActionRefused(text);
    }
    dispatcherCallError(primary, text);
}

void PrimaryConferencePolicy::userEnteredConference(QString confName, QString uri)
{
    if (confName != config.PrimaryConferenceId)
        return;
    // Done before the check of the list, so his own arrival ends the transfer and the call window
    // even while decisions are still parked.
    if (uri == myUri) {
        ownLine.setTransferPending(false);
        ownLine.stopPrimaryCall();
    }
    if (!conferencesKnown) {
        if (!entrantsAwaitingConferences.contains(uri))
            entrantsAwaitingConferences << uri;
        return;
    }
    decideOnEntrant(uri);
    // Who entered may be the member whose role a departure's decision waits for.
    if (!rolesAwaitedForLeaving.isEmpty())
        leaveWhenOnlyPrivileged();
}

// Permanent has no branch: it follows where the dispatcher is, not who enters.
void PrimaryConferencePolicy::decideOnEntrant(const QString &uri)
{
    if (config.SwitchToConference == XMLConfig::Auto)
        joinWhenAlone(uri);
    else if (config.SwitchToConference == XMLConfig::Forced)
        transferMyselfToPrimary();
}

// A call into the primary conference accepted less than 10 s ago is still on its way: the
// dispatcher is not called in for the member it brings. An entrant whose role the directory
// does not know yet waits for that role alone, asked ahead of a load's requests; a number
// needs none.
void PrimaryConferencePolicy::joinWhenAlone(const QString &uri)
{
    if (ownLine.primaryCallUnderWay() || !conferences->dispatcherConferences.empty())
        return;
    // A number is settled before the directory is asked. For a user the answer may also be that
    // the role is unknown, which passes both tests below and parks the URI.
    const UserListModel::Privilege privilege = isNumberInPrimary(uri) ? UserListModel::Privilege::NotPrivileged
                                                                      : users->privilege(uri);
    if (privilege == UserListModel::Privilege::Privileged)
        return;
    if (privilege == UserListModel::Privilege::NotPrivileged) {
        callInForSubscriber();
        return;
    }
    if (entrantsAwaitingRoles.contains(uri))
        return;
    // Parked before asking, so that roleKnown finds the URI in the list whenever the answer comes.
    entrantsAwaitingRoles << uri;
    qDebug() << "MainAppFrameWindow3::userEnteredConference(): the role of" << uri << "is not known yet, asking for it";
    users->askRole(uri);
}

// A telephone-network member of the primary conference under this number.
bool PrimaryConferencePolicy::isNumberInPrimary(const QString &uri) const
{
    const QSharedPointer<ConferenceParticipantsModel> participants =
        conferences->getParticipantsModel(config.PrimaryConferenceId);
    if (!participants)
        return false;
    // One URI can have several rows, so both conditions must hold on the same row: an inactive
    // telephone row beside an active directory user does not make the URI a number.
    for (const QModelIndex &member : participants->indexesOfUri(uri)) {
        if (member.data(ConferenceParticipantsModel::PstnRole).toBool()
            && isActiveParticipantState(member.data(ConferenceParticipantsModel::StateRole).toInt()))
            return true;
    }
    return false;
}

void PrimaryConferencePolicy::callInForSubscriber()
{
    qDebug() << "MainAppFrameWindow3::userEnteredConference(): calling myself to conference"
             << config.PrimaryConferenceId;
    callMyselfIn();
}

void PrimaryConferencePolicy::transferMyselfToPrimary()
{
    const QString primary = config.PrimaryConferenceId;
    const auto &mine = conferences->dispatcherConferences;
    if (mine.count(primary) > 0)
        return;
    // Forced only moves a member that exists; calling in a dispatcher who is in no conference is
    // the work of dispatcherLeftConference.
    if (mine.empty()) {
        qCritical() << "MainAppFrameWindow3::userEnteredConference(): диспетчер не в конференции в режиме "
                       "подключения 'Принудительное'";
        return;
    }
    // If he is in several conferences, the first one the container gives is the source.
    const QString source = *mine.begin();
    const QString memberId = conferences->connectedMemberId(source, myUri);
    // Without a connected member of his there, for example while his line is still being called,
    // there is no ID to transfer, and nothing is sent.
    if (memberId.isEmpty()) {
        qCritical() << "MainAppFrameWindow3::userEnteredConference(): cannot get my member-ID for conference" << source;
        return;
    }
    const QString command = EslCommands::conferenceTransfer(source, primary, memberId);
    if (command.isEmpty()) {
        emit automaticActionRefused(ConferenceActions::transferRefusalText(memberId, source, primary));
        return;
    }
    qDebug() << "MainAppFrameWindow3::userEnteredConference(): transferring myself from conference" << source << "to"
             << primary;
    // Set before the request goes out, so that leaving the source conference is not taken for a
    // reason to call him in. It ends with his arrival, with a failure told by the reply receiver,
    // or with the lapse after 10 s.
    ownLine.setTransferPending(true);
    // The slot is named by a string, so the compiler does not notice if transferResult is renamed.
    esl->postRequest(command, transferReplyReceiver, "transferResult", QVariant());
}

void PrimaryConferencePolicy::userLeftConference(QString confName, QString uri)
{
    qDebug() << "MainAppFrameWindow3::userLeftConference(" << confName << "," << uri
             << "): режим подключения:" << config.SwitchToConference
             << " основная конференция:" << config.PrimaryConferenceId;
    if (config.SwitchToConference != XMLConfig::Auto)
        return;
    // His own departure from the primary conference stops here as well, since he is then no longer
    // in it.
    if (confName != config.PrimaryConferenceId || !conferences->isUserInConference(confName, myUri))
        return;
    qDebug() << "MainAppFrameWindow3::userLeftConference(): dispatcher is in primary conference";
    leaveWhenOnlyPrivileged();
}

// Decided on the members and roles as they are now; while a role that would tell is not
// known, the decision waits for it and is made again.
void PrimaryConferencePolicy::leaveWhenOnlyPrivileged()
{
    // Each run replaces the earlier wait; only awaitRoles below fills the list again.
    rolesAwaitedForLeaving.clear();
    const QString confName = config.PrimaryConferenceId;
    if (config.SwitchToConference != XMLConfig::Auto || !conferences->isUserInConference(confName, myUri))
        return;
    QStringList unknownRoles;
    // One member known to be non-privileged settles it, whatever roles are unknown. Otherwise an
    // unknown role could still change the answer, so the decision waits.
    const ConferenceListModel::Answer remaining = conferences->nonPrivilegedConnected(confName, unknownRoles);
    if (remaining == ConferenceListModel::Answer::Yes || awaitRoles(unknownRoles))
        return;
    qDebug() << "MainAppFrameWindow3::userLeftConference(): only dispatchers left in primary conference";
    const int row = conferences->conferenceRow(confName);
    if (row < 0) {
        qCritical() << "MainAppFrameWindow3::userLeftConference(): cannot find primary conference";
        return;
    }
    // unknownRoles is empty again here, as awaitRoles has just returned false. The second question
    // keeps dispatchers together: if a subscriber talked with him and left, he leaves too; if only
    // another dispatcher came and went, the answer is No and he stays.
    const ConferenceListModel::Answer had = conferences->hadNonPrivileged(row, unknownRoles);
    if (had == ConferenceListModel::Answer::No || awaitRoles(unknownRoles))
        return;
    qDebug() << "MainAppFrameWindow3::userLeftConference(): non-provoleged participant(s) was there, leaving";
    kickMyself(confName);
}

// False when every role is known; otherwise asks for those that are not.
bool PrimaryConferencePolicy::awaitRoles(const QStringList &uris)
{
    if (uris.isEmpty())
        return false;
    qDebug() << "MainAppFrameWindow3::userLeftConference(): waiting for the roles of" << uris;
    // Stored before asking, so that roleKnown recognises the answers. The loop runs over the
    // caller's list because the member is cleared whenever the decision is made again.
    rolesAwaitedForLeaving = uris;
    for (const QString &uri : uris)
        users->askRole(uri);
    return true;
}

void PrimaryConferencePolicy::kickMyself(const QString &confName)
{
    const auto participants = conferences->getParticipantsModel(confName);
    if (!participants) {
        qCritical() << "MainAppFrameWindow3::userLeftConference(): cannot get primary conference model";
        return;
    }
    // The loop does not stop at the first match: each connected row with his URI gets its own
    // kick, and rows in another state are passed over. A refused command is told and the loop goes
    // on.
    for (int i = 0; i < participants->rowCount(); ++i) {
        const QModelIndex index = participants->index(i, 0);
        if (index.data(ConferenceParticipantsModel::UriRole).toString() != myUri
            || index.data(ConferenceParticipantsModel::StateRole).toInt() != Connected)
            continue;
        const QString command =
            EslCommands::conferenceKick(confName, index.data(ConferenceParticipantsModel::MemberIdRole).toString());
        if (!command.isEmpty())
            esl->postCommand(command);
        else
            emit automaticActionRefused(QStringLiteral("Выход из конференции \"%1\" не отправлен: недопустимые "
                                                       "символы в команде")
                                            .arg(confName));
    }
}

// Reached after leaving, registration, saved settings, a lapsed transfer and a retry, so every
// condition is tested afresh and a needless call ends without effect.
void PrimaryConferencePolicy::dispatcherLeftConference()
{
    qDebug() << "dispatcherLeftConference()";
    const int mode = config.SwitchToConference;
    if ((mode != XMLConfig::Permanent && mode != XMLConfig::Forced) || ownLine.transferPending())
        return;
    if (!conferencesKnown) {
        qDebug() << "dispatcherLeftConference(): waiting for the conference list";
        // A flag is enough: however many calls come before the list, conferencesListed makes one
        // check.
        ownCheckAwaitingConferences = true;
        return;
    }
    // Being in any conference is enough to stay, also in Forced, which moves him only when someone
    // enters the primary one.
    if (!conferences->dispatcherConferences.empty())
        return;
    // No retry is set for an unregistered account; the registration signals lead back to this
    // slot.
    if (!ownAccountRegistered())
        return;
    qDebug() << "MainAppFrameWindow3::dispatcherLeftConference(): calling myself to conference"
             << config.PrimaryConferenceId;
    callMyselfIn();
}

bool PrimaryConferencePolicy::ownAccountRegistered() const
{
    const QModelIndex own = ownAccountRow();
    if (!own.isValid()) {
        qCritical() << "cannot find" << myUri << "in user list";
        return false;
    }
    if (own.data(UserListModel::RegisteredRole).toBool())
        return true;
    qDebug() << "MainAppFrameWindow3::dispatcherLeftConference(): user" << myUri << "not yet registered";
    return false;
}

QModelIndex PrimaryConferencePolicy::ownAccountRow() const
{
    // Gives the first row whose URI equals myUri exactly, or an invalid index when there is none;
    // callers have to allow for that.
    for (int row = 0; users && row < users->rowCount(); ++row) {
        const QModelIndex index = users->index(row, 0);
        if (index.data(UserListModel::UriRole).toString() == myUri)
            return index;
    }
    return QModelIndex();
}

void PrimaryConferencePolicy::dispatcherCallError(QString confName, QString error)
{
    const int mode = config.SwitchToConference;
    if ((mode != XMLConfig::Permanent && mode != XMLConfig::Forced) || confName != config.PrimaryConferenceId)
        return;
    qWarning() << "error connecting to primary conference:" << error << " Will retry in 1 sec.";
    // The retry goes through dispatcherLeftConference rather than straight to callMyselfIn, so a
    // mode changed or a conference joined within that second cancels it. With this as the context,
    // the retry is dropped if the policy is destroyed first.
    QTimer::singleShot(kRetryMs, this, &PrimaryConferencePolicy::dispatcherLeftConference);
}
