/*
 * Places calls from a conference to users and telephone numbers. startCall() checks the target,
 * asks the server for a UUID and shows a placeholder row at once; doCallToConference() receives
 * the UUID and posts the originate command; saveCallJobId() receives the job id and sends the
 * placeholder with it. A CallContext travels with each request inside a QVariant, so several calls
 * can run side by side without shared state. Failures are shown by putting the error text into the
 * placeholder in place of a UUID.
 */
#include "mainwindow/operations/ConferenceCalling.h"

#include <QAbstractItemModel>
#include <QDebug>
#include <QStringList>

#include "app/XMLConfig.h"
#include "links/esl/EslEvents.h"
#include "links/esl/EslRequests.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/UserListModel.h"

namespace {

const QString kCallError = QStringLiteral("Ошибка вызова: ");
// What precedes the job id in an accepted originate reply; saveCallJobId() cuts it off.
const QString kJobPrefix = QStringLiteral("+OK Job-UUID: ");

// Stands in for the call UUID when the commands of a call are checked before it starts.
const QString kSampleUuid = QStringLiteral("00000000-0000-0000-0000-000000000000");

} // namespace

ConferenceCalling::ConferenceCalling(EslRequests &esl, ConferenceListModel &conferences, UserListModel &users,
                                     const XMLConfig &config, std::function<QString()> selectedConference,
                                     QObject *parent)
    : QObject(parent)
    , esl(&esl)
    , conferences(&conferences)
    , users(&users)
    , config(config)
    , selectedConference(std::move(selectedConference))
{
    // `this->` is needed: the parameter has the same name and was emptied by the move above.
    // Without a source no call could find its conference, so the program stops here.
    if (!this->selectedConference)
        qFatal("ConferenceCalling: no source of the selected conference");
    qRegisterMetaType<ConferenceCalling::CallContext>();
}

QString ConferenceCalling::failureText(const QString &reply)
{
    // Whatever the reply, the result contains "-ERR". An empty or blank one gives "-ERR no reply",
    // one that already has the mark is kept, and "busy" becomes "-ERR unexpected reply: busy".
    if (reply.trimmed().isEmpty())
        return QStringLiteral("-ERR no reply");
    if (reply.contains(QLatin1String("-ERR")))
        return reply;
    return QStringLiteral("-ERR unexpected reply: ") + reply;
}

QString ConferenceCalling::refusalText(const QString &conference, const QString &target)
{
    return QStringLiteral("Вызов не отправлен: в вызове \"%1\" в конференцию \"%2\" есть недопустимые символы")
        .arg(target, conference);
}

QString ConferenceCalling::alreadyThereText(const QString &conference, const QString &target)
{
    return QStringLiteral("Вызов не отправлен: %1 уже в конференции \"%2\"").arg(target, conference);
}

QString ConferenceCalling::namedUser(const QString &uri) const
{
    // A user without a name, or whose name is just the URI, is shown by the URI alone; otherwise
    // the form is "Desk" <1001>.
    const QString name = users->displayName(uri);
    return name.isEmpty() || name == uri ? uri : QStringLiteral("\"%1\" <%2>").arg(name, uri);
}

void ConferenceCalling::callToConference(const QString &conference, const QString &uri, bool pstn)
{
    // Only Refused and AlreadyThere are reported to the user; Skipped leaves just a log line, and
    // Started shows itself through its placeholder row.
    switch (startCall(conference, uri, pstn)) {
    case Refused:
        emit callRefused(refusalText(conference, uri));
        break;
    case AlreadyThere:
        emit callSkipped(alreadyThereText(conference, namedUser(uri)));
        break;
    default:
        break;
    }
}

ConferenceCalling::Start ConferenceCalling::startCall(const QString &conference, const QString &uri, bool pstn)
{
    // Checked first, so that a second call to someone who is already in the conference is not
    // placed.
    if (conferences->isUserInConference(conference, uri)) {
        qDebug() << "callToConference(): user" << uri << "is already in confefence" << conference;
        return AlreadyThere;
    }
    if (conferences->conferenceRow(conference) < 0) {
        qDebug() << "MainAppFrameWindow3::callToConference(): attempt to call to nonexistent conference" << conference;
        return Skipped;
    }

    CallContext call;
    call.conference = conference;
    call.target = uri;
    call.pstn = pstn;
    // A telephone number is identified together with its gateway: number 112 through gateway "gw1"
    // gives "gw1:112". A user is identified by the URI itself.
    call.presenceId = pstn ? config.TelephoneGateway + QLatin1Char(':') + uri : uri;
    // Both parameter sets are filled, and originate() picks one by `pstn`. The settings are copied
    // now, so a Save between the request and its reply does not change a call already under way.
    call.user.callTimeout = config.CallTimeout;
    call.user.conference = conference;
    call.user.srtpMode = config.SRTPMode;
    call.user.uri = uri;
    call.user.alarmDelay = config.AlarmDelay;
    call.user.displayName = users->displayName(uri);
    call.number.callTimeout = config.CallTimeout;
    call.number.conference = conference;
    call.number.srtpMode = config.SRTPMode;
    call.number.gateway = config.TelephoneGateway;
    call.number.number = uri;

    // A part that no command may carry stops the call before anything is sent.
    if (!buildsCommands(call)) {
        qWarning() << "MainAppFrameWindow3::callToConference(): call of" << uri << "to" << conference
                   << "refused, nothing sent";
        return Refused;
    }
    // Only a UUID is requested here; the call itself starts in doCallToConference(). The
    // placeholder with empty ids makes the row appear without waiting for the server, and
    // takeUuidOrCancel() later looks for that row.
    esl->postRequest(EslCommands::createUuid(), this, "doCallToConference", QVariant::fromValue(call));
    showPlaceholder(call, QString(), QString());
    return Started;
}

void ConferenceCalling::callUsers(const QSet<QString> &uris)
{
    QString conference;
    if (!takeSelectedConference(&conference))
        return;
    callSet(conference, uris, false);
}

// One box for the whole set: a drop of many users refused for one reason is one refusal.
void ConferenceCalling::callSet(const QString &conference, const QSet<QString> &uris, bool pstn)
{
    qDebug() << "calling" << uris.size() << "user(s) to conference" << conference;
    QStringList refused;
    QStringList there;
    // One target's refusal does not stop the rest; the outcomes are gathered and told after the
    // loop, at most one signal of each kind.
    for (const QString &uri : uris) {
        const Start start = startCall(conference, uri, pstn);
        if (start == Refused)
            refused << uri;
        else if (start == AlreadyThere)
            there << namedUser(uri);
    }
    if (!refused.isEmpty())
        emit callRefused(refusalText(conference, refused.join(QStringLiteral(", "))));
    if (!there.isEmpty()) {
        // A QSet has no defined order, so the names are sorted for a readable message.
        there.sort();
        emit callSkipped(alreadyThereText(conference, there.join(QStringLiteral(", "))));
    }
}

void ConferenceCalling::recall(const QAbstractItemModel *participants)
{
    if (!participants)
        return;
    QSet<QString> uris;
    QSet<QString> numbers;
    // Targets are gathered before any call starts, because starting one hands a placeholder event
    // to the conference model while the rows would still be walked. The sets also merge rows with
    // the same URI into one call.
    for (int row = 0; row < participants->rowCount(); ++row) {
        const QModelIndex index = participants->index(row, 0);
        if (!index.data(ConferenceParticipantsModel::RecallableRole).toBool())
            continue;
        const QString uri = index.data(ConferenceParticipantsModel::UriRole).toString();
        if (index.data(ConferenceParticipantsModel::PstnRole).toBool())
            numbers.insert(uri);
        else
            uris.insert(uri);
    }
    // callUsers() looks up the selected conference itself. Leaving it to do so keeps the lookup,
    // and a possible noConferenceSelected, to one per recall.
    if (numbers.isEmpty()) {
        callUsers(uris);
        return;
    }
    QString conference;
    if (!takeSelectedConference(&conference))
        return;
    // With only numbers to recall, the users' pass is left out.
    if (!uris.isEmpty())
        callSet(conference, uris, false);
    callSet(conference, numbers, true);
}

void ConferenceCalling::recallParticipant(const QString &conference, const QString &uri)
{
    // Whether the target is a telephone number is known only from its row. The first row with this
    // URI decides; without one, or without a participants model, it is called as a user.
    bool pstn = false;
    const auto participants = conferences->getParticipantsModel(conference);
    for (int row = 0; participants && row < participants->rowCount(); ++row) {
        const QModelIndex index = participants->index(row, 0);
        if (index.data(ConferenceParticipantsModel::UriRole).toString() == uri) {
            pstn = index.data(ConferenceParticipantsModel::PstnRole).toBool();
            break;
        }
    }
    callToConference(conference, uri, pstn);
}

void ConferenceCalling::callNumber(const QString &number)
{
    QString conference;
    if (!takeSelectedConference(&conference))
        return;
    qDebug() << "calling pstn number" << number << "to conference" << conference;
    callToConference(conference, number, true);
}

void ConferenceCalling::doCallToConference(QString res, QVariant context)
{
    // A reply whose context holds no call cannot be tied to a conference or a target, so it is
    // only logged.
    if (!context.canConvert<CallContext>()) {
        qDebug() << "MainAppFrameWindow3::doCallToConference(): context is not a call:" << context.typeName();
        return;
    }
    CallContext call = context.value<CallContext>();
    const QString uuid = res.trimmed();
    // The reply is used in further commands, so it must look like a call UUID as well as carry no
    // error mark.
    if (uuid.isEmpty() || res.contains(QLatin1String("-ERR")) || !EslCommands::isCallUuid(uuid)) {
        qDebug() << qUtf8Printable(EslCommands::createUuidName() + QStringLiteral(" returned error:")) << res;
        // No UUID exists yet, so the error text takes the call UUID's place and the job id stays
        // empty.
        sendPlaceholder(call, kCallError + failureText(res), QString());
        // No answer: the link is down and the placeholder will not come back.
        if (res.isEmpty())
            showPlaceholder(call, kCallError + failureText(res), QString());
        return;
    }
    call.callUuid = uuid;
    // Noted before the originate command is posted, so the model knows the UUID before the call
    // can produce events.
    conferences->notePlacedCall(uuid);
    if (!takeUuidOrCancel(call))
        return;
    const QString command = originate(call);
    if (command.isEmpty())
        return; // the command builder has said why
    esl->postRequest(command, this, "saveCallJobId", QVariant::fromValue(call));
}

// The row shown at once learns its call's UUID here, so that a cancel from now on can end the
// call; a cancel pressed before is carried out here: the call is never started.
bool ConferenceCalling::takeUuidOrCancel(const CallContext &call)
{
    // The shared pointer keeps the participants model alive until the row has been dealt with.
    const QSharedPointer<ConferenceParticipantsModel> participants = conferences->getParticipantsModel(call.conference);
    const QModelIndex row = participants ? participants->rowAwaitingUuid(call.target) : QModelIndex();
    // With no row waiting for this target there is no cancel to honour, and the call goes ahead.
    if (!row.isValid())
        return true;
    if (row.data(ConferenceParticipantsModel::CancelPendingRole).toBool()) {
        qDebug() << "MainAppFrameWindow3::doCallToConference(): call of" << call.target << "to" << call.conference
                 << "cancelled before it started";
        // Returning false stops the caller before it posts the originate command, so there is no
        // call on the server to hang up.
        participants->endCancelledCall(row);
        return false;
    }
    participants->setData(row, call.callUuid, ConferenceParticipantsModel::CallUuidRole);
    return true;
}

void ConferenceCalling::saveCallJobId(QString res, QVariant context)
{
    if (!context.canConvert<CallContext>()) {
        qDebug() << "MainAppFrameWindow3::saveCallJobId(): context is not a call:" << context.typeName();
        return;
    }
    const CallContext call = context.value<CallContext>();
    if (res.trimmed().isEmpty() || res.contains(QLatin1String("-ERR"))) {
        qDebug() << qUtf8Printable(EslCommands::originateName() + QStringLiteral(" error:")) << res;
        // The call already has its UUID here, so the error text takes the place of the job id
        // instead.
        sendPlaceholder(call, call.callUuid, kCallError + failureText(res));
        // As in doCallToConference(), a completely empty reply means the server will not pass the
        // placeholder on, so it is shown locally.
        if (res.isEmpty())
            showPlaceholder(call, call.callUuid, kCallError + failureText(res));
        return;
    }
    // Emitted once the server has accepted the originate command, which is not yet an answer from
    // the called party.
    if (call.conference == config.PrimaryConferenceId)
        emit primaryCallAccepted();
    // "+OK Job-UUID: 7f00" gives "7f00"; a reply without the prefix is used whole.
    const QString job = res.startsWith(kJobPrefix) ? res.mid(kJobPrefix.size()) : res;
    sendPlaceholder(call, call.callUuid, job);
}

bool ConferenceCalling::buildsCommands(const CallContext &call) const
{
    // The check runs on a copy with a sample UUID, as the real one comes later. Both the originate
    // and the placeholder command must build; otherwise a call could start whose row could not be
    // announced, or the reverse.
    CallContext sample = call;
    sample.callUuid = kSampleUuid;
    return !originate(sample).isEmpty()
        && !EslCommands::addMemberPlaceholder(call.conference, call.presenceId, kSampleUuid, kSampleUuid).isEmpty();
}

QString ConferenceCalling::originate(const CallContext &call) const
{
    if (call.pstn) {
        // The parameters were filled before the server gave a UUID, so it is added to a copy here.
        EslCommands::PstnOriginate number = call.number;
        number.callUuid = call.callUuid;
        return EslCommands::pstnOriginate(number);
    }
    EslCommands::UserOriginate user = call.user;
    user.callUuid = call.callUuid;
    return EslCommands::userOriginate(user);
}

void ConferenceCalling::sendPlaceholder(const CallContext &call, const QString &callUuid, const QString &jobUuid)
{
    // The last two arguments may hold error text instead of ids; if the builder refuses them,
    // nothing is sent.
    const QString command = EslCommands::addMemberPlaceholder(call.conference, call.presenceId, callUuid, jobUuid);
    if (!command.isEmpty())
        esl->postCommand(command);
}

// The placeholder event as the server passes it on, handed to the conference model here.
void ConferenceCalling::showPlaceholder(const CallContext &call, const QString &callUuid, const QString &jobUuid)
{
    // This goes straight to the model without the server, which is why the row also appears when
    // the link is down.
    conferences->conferenceEvent(EslEvents::placeholderEvent(call.conference, call.presenceId, callUuid, jobUuid));
}

bool ConferenceCalling::takeSelectedConference(QString *conference)
{
    *conference = selectedConference();
    // An empty name means that no conference is selected. The signal tells the user, and callers
    // must stop on false.
    if (!conference->isEmpty())
        return true;
    qDebug() << "MainAppFrameWindow3::callToConference(): no selected conference";
    emit noConferenceSelected();
    return false;
}
