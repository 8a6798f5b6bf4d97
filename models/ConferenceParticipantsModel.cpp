/*
 * Keeps the participant rows of one conference and ends ringing rows whose call came to nothing.
 * State changes go through setData(), where a row that starts ringing gets a serial number and a
 * timer; when the timer fires, the row is failed at once or the server is first asked whether the
 * call still exists. A timeout, a failed job result and an early cancel share one path: reason,
 * Failed state, delayed removal. Insertions and removals are reported to the global conference
 * list, which is reached by conference name, so the name must be set before rows are added.
 */
#include "models/ConferenceParticipantsModel.h"

#include <QDataStream>
#include <QDebug>
#include <QMimeData>
#include <QSharedPointer>
#include <QTimer>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/EslCommands.h"
#include "links/esl/EslEvents.h"
#include "models/ConferenceListModel.h"
#include "models/DeferredAutoDelete.h"
#include "models/OriginateJob.h"
#include "models/UserListModel.h"

// This model drags members out under the first type and takes users in under the second.
const char ConferenceParticipantsModel::MemberMimeType[] = "application/x-conference-member";
const char ConferenceParticipantsModel::UserUriMimeType[] = "application/x-useruri";

namespace {

// The states a timeout may end. The timers leave a row in another state alone.
bool isRinging(int state)
{
    return state == Calling || state == Alerting;
}

// originate_timeout 0 leaves the server's own default.
const int ServerDefaultCallTimeoutSeconds = 60;

} // namespace

ConferenceParticipantsModel::ConferenceParticipantsModel(QObject *parent)
    : FlatListModel(parent)
{
}

ConferenceParticipantsModel::~ConferenceParticipantsModel() = default;

int ConferenceParticipantsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

QVariant ConferenceParticipantsModel::data(const QModelIndex &index, int role) const
{
    // An index kept past a removal may point beyond the end; it reads as an empty value.
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const ParticipantRecord &r = rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return r.displayName;
    case Qt::ToolTipRole:
        return r.toolTip;
    case UriRole:
        return r.uri;
    case MemberIdRole:
        return r.memberId;
    case MemberTypeRole:
        return r.memberType;
    case StateRole:
        return r.state;
    case CanSpeakRole:
        return r.canSpeak;
    case TalkingRole:
        return r.talking;
    case CallUuidRole:
        return r.callUuid;
    case JobUuidRole:
        return r.jobUuid;
    case RecallableRole:
        // Derived from the state and not stored, which is why a state change in setData() has to
        // announce this role as well.
        return !isActiveParticipantState(r.state);
    case PstnRole:
        return r.pstn;
    // False for a telephone-network row without asking the directory, and false while there is no
    // user list.
    case PrivilegedRole:
        // The directory's answer now: a role is not copied onto the row.
        return !r.pstn && g_userListModel && g_userListModel->isPrivilegedUser(r.uri);
    case CancelPendingRole:
        return r.cancelPending;
    default:
        return QVariant();
    }
}

// Writes one field and announces it, even when the value is unchanged. The derived roles and
// Qt::EditRole, the default argument, end in the default branch, so callers must name a stored
// role.
bool ConferenceParticipantsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= rows.size())
        return false;
    ParticipantRecord &r = rows[index.row()];
    QVector<int> roles{role};
    switch (role) {
    case Qt::DisplayRole:
        r.displayName = value.toString();
        break;
    case Qt::ToolTipRole:
        r.toolTip = value.toString();
        break;
    case UriRole:
        r.uri = value.toString();
        break;
    case MemberIdRole:
        r.memberId = value.toString();
        break;
    case MemberTypeRole:
        r.memberType = value.toString();
        break;
    case StateRole: {
        const int old = r.state;
        r.state = value.toInt();
        // Views that draw the recall action watch RecallableRole.
        if (isActiveParticipantState(old) != isActiveParticipantState(r.state))
            roles.append(RecallableRole);
        // Only the step into ringing starts a timer. Calling to Alerting keeps the running timer
        // and serial, so the time counts from the start of the call; Failed to Calling takes a new
        // serial, and the old timer then finds no row. Leaving the ringing states also drops a
        // cancel that was still waiting.
        if (isRinging(r.state) && !isRinging(old))
            startCallTimeout(r);
        else if (!isRinging(r.state))
            r.cancelPending = false;
        break;
    }
    case CanSpeakRole:
        r.canSpeak = value.toBool();
        break;
    case TalkingRole:
        r.talking = value.toBool();
        break;
    case CallUuidRole:
        r.callUuid = value.toString();
        break;
    case JobUuidRole:
        r.jobUuid = value.toString();
        break;
    case PstnRole:
        r.pstn = value.toBool();
        break;
    case CancelPendingRole:
        r.cancelPending = value.toBool();
        break;
    default:
        qCritical() << "ConferenceParticipantsModel::setData(): unsupported role" << role;
        return false;
    }
    // Receivers may insert or remove rows here, so the record reference must not be used after
    // this line.
    emit dataChanged(index, index, roles);
    return true;
}

QVariant ConferenceParticipantsModel::headerData(int section, Qt::Orientation orientation, int) const
{
    if (section == 0 && orientation == Qt::Horizontal)
        return conferenceName;
    return QVariant();
}

// The name is the key under which drops, row notices and delayed removals find this conference in
// the list, so it has to match the list's own name for it.
bool ConferenceParticipantsModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int)
{
    if (section != 0 || orientation != Qt::Horizontal)
        return false;
    conferenceName = value.toString();
    emit headerDataChanged(Qt::Horizontal, 0, 0);
    return true;
}

QStringList ConferenceParticipantsModel::mimeTypes() const
{
    return {QString::fromLatin1(MemberMimeType)};
}

QMimeData *ConferenceParticipantsModel::mimeData(const QModelIndexList &indexes) const
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    // The payload is the conference name followed by the member ids, without a count: a reader
    // goes on until the stream ends. Invalid indexes are left out.
    stream << conferenceName;
    for (const QModelIndex &index : indexes) {
        if (index.isValid())
            stream << data(index, MemberIdRole).toString();
    }
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(MemberMimeType), payload);
    return mime;
}

bool ConferenceParticipantsModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int column,
                                                  const QModelIndex &) const
{
    // Column -1, which Qt passes for a drop onto the parent itself, is accepted like column 0.
    if (column > 0 || !data)
        return false;
    return data->hasFormat(QString::fromLatin1(UserUriMimeType));
}

bool ConferenceParticipantsModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                               const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    if (action == Qt::IgnoreAction)
        return true;
    const int conferenceRow = g_conferenceListModel ? g_conferenceListModel->conferenceRow(conferenceName) : -1;
    if (conferenceRow < 0) {
        qCritical() << "ConferenceParticipantsModel::dropMimeData(): conference" << conferenceName << "not found";
        return false;
    }
    // Users dropped here are handled as if dropped on the conference's row.
    return g_conferenceListModel->dropMimeData(data, action, row, column,
                                               g_conferenceListModel->index(conferenceRow, 0));
}

bool ConferenceParticipantsModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // Nothing changes, so the conference list gets no notice.
    if (count == 0)
        return true;
    if (!insertListRows(rows, row, count, parent, [] { return ParticipantRecord(); }))
        return false;
    notifyConferenceList();
    return true;
}

bool ConferenceParticipantsModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (count == 0)
        return true;
    if (!removeListRows(rows, row, count, parent))
        return false;
    // Has to stay last: the list may drop the conference in response, and its row owns this model.
    notifyConferenceList();
    return true;
}

// Only Connected rows can be selected and dragged, so a drag carries members who are in the
// conference. Drops are enabled for the root and not for single rows.
Qt::ItemFlags ConferenceParticipantsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    if (data(index, StateRole).toInt() == Connected)
        return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled;
}

// Ids can repeat, as calling rows share the id "virtual" and a finished row may keep its id. With
// one id on row 0 finished and on row 2 active, row 2 is returned; with both finished, row 0.
QModelIndex ConferenceParticipantsModel::participantIndex(const QString &memberId) const
{
    int firstHit = -1;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).memberId != memberId)
            continue;
        if (isActiveParticipantState(rows.at(i).state))
            return index(i, 0);
        if (firstHit < 0)
            firstHit = i;
    }
    if (firstHit >= 0)
        return index(firstHit, 0);
    qWarning() << "ConferenceParticipantsModel::participantIndex(): access to nonexistent member" << memberId;
    return QModelIndex();
}

// Unlike participantIndex(), treats a missing member as an ordinary answer and logs nothing.
QModelIndex ConferenceParticipantsModel::connectedParticipantIndex(const QString &memberId) const
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).state == Connected && rows.at(i).memberId == memberId)
            return index(i, 0);
    }
    return QModelIndex();
}

QModelIndexList ConferenceParticipantsModel::indexesOfUri(const QString &uri) const
{
    QModelIndexList hits;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).uri == uri)
            hits.append(index(i, 0));
    }
    return hits;
}

QModelIndexList ConferenceParticipantsModel::indexesInState(int state) const
{
    QModelIndexList hits;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).state == state)
            hits.append(index(i, 0));
    }
    return hits;
}

// An empty argument is compared like any other and finds the first row without a call UUID, so
// callers rule it out beforehand. The same holds for indexOfJobUuid().
QModelIndex ConferenceParticipantsModel::indexOfCallUuid(const QString &callUuid) const
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).callUuid == callUuid)
            return index(i, 0);
    }
    return QModelIndex();
}

QModelIndex ConferenceParticipantsModel::indexOfJobUuid(const QString &jobUuid) const
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).jobUuid == jobUuid)
            return index(i, 0);
    }
    return QModelIndex();
}

bool ConferenceParticipantsModel::deferCancel(const QModelIndex &row)
{
    if (!row.isValid() || row.row() >= rows.size())
        return false;
    const ParticipantRecord &r = rows.at(row.row());
    // Once the UUID is known the call can be addressed directly, so false leaves the cancel to the
    // caller.
    if (!isRinging(r.state) || !r.callUuid.isEmpty() || r.memberId != QLatin1String("virtual"))
        return false;
    qDebug() << "ConferenceParticipantsModel::deferCancel(): call of" << r.uri << "in" << conferenceName
             << "cancelled before its UUID is known";
    setData(row, true, CancelPendingRole);
    return true;
}

// Uses the conditions of deferCancel() plus the URI. If two calls to one URI are waiting, the
// upper row is returned.
QModelIndex ConferenceParticipantsModel::rowAwaitingUuid(const QString &uri) const
{
    for (int i = 0; i < rows.size(); ++i) {
        const ParticipantRecord &r = rows.at(i);
        if (r.uri == uri && isRinging(r.state) && r.callUuid.isEmpty() && r.memberId == QLatin1String("virtual"))
            return index(i, 0);
    }
    return QModelIndex();
}

void ConferenceParticipantsModel::endCancelledCall(const QModelIndex &row)
{
    // Each setData() emits a signal whose receivers may move or remove the row; the persistent
    // index follows it or turns invalid. The reason is written before the state, so whoever reacts
    // to Failed can already read it.
    const QPersistentModelIndex kept(row);
    setData(kept, OriginateJob::cancelledText(), Qt::ToolTipRole);
    setData(kept, Failed, StateRole);
    if (kept.isValid())
        scheduleFailedRowRemoval(kept);
}

QString ConferenceParticipantsModel::callNeverArrivedText()
{
    return QStringLiteral("Ошибка вызова: участник не вошёл в конференцию");
}

// A call the server ends without a result, or drops after the answer before the member joins,
// leaves nothing that would end its row: the row ends by itself after the call's timeout.
void ConferenceParticipantsModel::startCallTimeout(ParticipantRecord &record)
{
    // A serial stays with its call while row numbers shift, and a repeated call on the same row
    // gets a new one.
    record.callSerial = ++lastCallSerial;
    // A CallTimeout of 30 gives 30 + 5 = 35 seconds; 0 or less gives 60 + 5 = 65.
    const int timeout = g_config.CallTimeout > 0 ? g_config.CallTimeout : ServerDefaultCallTimeoutSeconds;
    const int serial = record.callSerial;
    // The timer carries the serial and not the record, which may move in memory as rows change.
    // With this model as context, the timer does nothing once the model is destroyed.
    QTimer::singleShot(DeferredAutoDelete::delayMsFromSeconds(timeout + CallGraceSeconds), this,
                       [this, serial] { callTimedOut(serial); });
}

// Gives -1 when the row has been removed or has since started another call.
int ConferenceParticipantsModel::rowOfCall(int serial) const
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).callSerial == serial)
            return i;
    }
    return -1;
}

// Only this console's own calls end at its own timeout. Another console's call may ring for
// longer than this one's timeout: the server is asked whether any of its legs is still there.
void ConferenceParticipantsModel::callTimedOut(int serial)
{
    const int i = rowOfCall(serial);
    // The row is gone or its call has already been answered or ended.
    if (i < 0 || !isRinging(rows.at(i).state))
        return;
    // When no question can be sent, the row ends here too; otherwise nothing would be left to end
    // it.
    if (!isPlacedHere(rows.at(i)) && askWhetherCallGoesOn(i, CallLeg))
        return;
    endCallNeverArrived(i);
}

// A calling row without a call UUID is this console's own, shown before create_uuid answered:
// another console's placeholder always carries its UUID or an error text.
bool ConferenceParticipantsModel::isPlacedHere(const ParticipantRecord &record) const
{
    // Without a conference list a call counts as this console's own and ends at the timeout
    // without a question.
    return record.callUuid.isEmpty() || !g_conferenceListModel || g_conferenceListModel->isPlacedHere(record.callUuid);
}

// True means a request was posted and callPresenceAnswer() will decide about the row. On false the
// caller has to decide.
bool ConferenceParticipantsModel::askWhetherCallGoesOn(int row, CallLegKind leg)
{
    const ParticipantRecord &r = rows.at(row);
    const QString uuid = leg == CallLeg ? r.callUuid : EslCommands::alarmLegUuid(r.callUuid);
    const QString command = uuid.isEmpty() ? QString() : EslCommands::uuidExists(uuid);
    if (command.isEmpty() || !g_esl)
        return false;
    // The answer comes later, when row numbers may have changed, so the serial identifies the
    // call. The leg tells which question was answered.
    QVariantMap context;
    context.insert(QStringLiteral("serial"), r.callSerial);
    context.insert(QStringLiteral("leg"), int(leg));
    // The slot is given by name as a string, so renaming it means changing this line too.
    g_esl->postRequest(command, this, "callPresenceAnswer", context);
    return true;
}

void ConferenceParticipantsModel::callPresenceAnswer(const QString &res, const QVariant &ctx)
{
    const QVariantMap context = ctx.toMap();
    const int serial = context.value(QStringLiteral("serial")).toInt();
    const int leg = context.value(QStringLiteral("leg")).toInt();
    const int i = rowOfCall(serial);
    // The call may have been answered, ended or removed while the request was under way.
    if (i < 0 || !isRinging(rows.at(i).state))
        return;
    // Only a literal "false" counts as proof that a leg is gone. For a row outside the telephone
    // network, "false" for the call leg leads to the question about the alarm leg, and "false" for
    // that ends the row. A telephone-network row ends at the first "false".
    if (res.trimmed() == QLatin1String("false")) {
        if (leg == CallLeg && !rows.at(i).pstn && askWhetherCallGoesOn(i, AlarmLeg))
            return;
        endCallNeverArrived(i);
        return;
    }
    // The leg is there, or no answer came: the call may still ring. Asked again later.
    if (res.trimmed() != QLatin1String("true"))
        qDebug() << "ConferenceParticipantsModel::callPresenceAnswer(): no answer for the call of" << rows.at(i).uri
                 << "in" << conferenceName << ":" << res;
    // The serial is kept, so after 5 seconds callTimedOut() starts again with the call leg. This
    // repeats while the row rings and the server does not deny the call.
    QTimer::singleShot(DeferredAutoDelete::delayMsFromSeconds(CallGraceSeconds), this,
                       [this, serial] { callTimedOut(serial); });
}

void ConferenceParticipantsModel::endCallNeverArrived(int i)
{
    // The index is persistent and the URI is a copy because the signals of the two setData() calls
    // can change the rows.
    const QPersistentModelIndex row = index(i, 0);
    const QString uri = rows.at(i).uri;
    qWarning() << "ConferenceParticipantsModel::callTimedOut(): call of" << uri << "into" << conferenceName
               << "ended without its participant";
    setData(row, callNeverArrivedText(), Qt::ToolTipRole);
    setData(row, Failed, StateRole);
    if (!row.isValid())
        return;
    // A failed call to the dispatcher's own URI is also reported as an error, unless that row is a
    // telephone-network one.
    if (g_conferenceListModel && uri == g_myURI && !row.data(PstnRole).toBool())
        emit g_conferenceListModel->dispatcherCallError(conferenceName, callNeverArrivedText());
    scheduleFailedRowRemoval(row);
}

void ConferenceParticipantsModel::conferenceEvent(const ESL2::Event &event)
{
    // Rows that never had a job carry an empty job UUID; a result without one belongs to none.
    const std::optional<EslEvents::JobResult> result = EslEvents::jobResult(event);
    if (!result)
        return;
    const QModelIndex row = indexOfJobUuid(result->jobUuid);
    // A successful result leaves the row ringing with its timeout still running; only a failure
    // ends it here.
    if (!row.isValid() || !result->failed())
        return;
    // The list is asked first because it knows which jobs the dispatcher cancelled and can word
    // the reason accordingly.
    const QString reason = g_conferenceListModel
        ? g_conferenceListModel->jobFailureReason(result->jobUuid, result->body)
        : OriginateJob::failureReason(result->body);
    setData(row, reason, Qt::ToolTipRole);
    setData(row, Failed, StateRole);
    scheduleFailedRowRemoval(row);
}

// With DisplayFailedCalls at 0 or below no removal is scheduled and the failed row stays.
void ConferenceParticipantsModel::scheduleFailedRowRemoval(const QModelIndex &row)
{
    if (g_config.DisplayFailedCalls <= 0 || !g_conferenceListModel)
        return;
    QSharedPointer<ConferenceParticipantsModel> self = g_conferenceListModel->getParticipantsModel(conferenceName);
    // A model kept alive only by a timer must not be confused with a new conference of its name.
    if (self.data() != this)
        return;
    // The persistent index keeps pointing at this row when others above it are removed during the
    // delay.
    new DeferredAutoDelete(DeferredAutoDelete::delayMsFromSeconds(g_config.DisplayFailedCalls), self,
                           QPersistentModelIndex(row), this);
}

void ConferenceParticipantsModel::notifyConferenceList()
{
    const int conferenceRow = g_conferenceListModel ? g_conferenceListModel->conferenceRow(conferenceName) : -1;
    // A match by name is not enough: the row found must hold this very model, or a replaced model
    // would report its changes for a newer conference of the same name.
    if (conferenceRow < 0 || g_conferenceListModel->participantsModelAt(conferenceRow).data() != this) {
        qCritical() << "ConferenceParticipantsModel::removeRows(): conference" << conferenceName << "not found";
        return;
    }
    // The conference list drops a row whose participants are all gone.
    g_conferenceListModel->setData(g_conferenceListModel->index(conferenceRow, 0), -1,
                                   ConferenceListModel::ParticipantCountRole);
}
