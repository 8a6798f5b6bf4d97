/*
 * Keeps one row per conference, each with its own participants model, in step with the telephony
 * server. A full list reply is merged into the rows, and single events change them afterwards;
 * while a long reply is read on a worker thread or merged in steps, further replies and events
 * wait in heldInputs and are replayed in their order. Calls being placed are tracked by job UUID
 * in originateJobs, so a failed result and the call's placeholder may come in either order. The
 * conferences the dispatcher himself is in form a set, and its changes are what the dispatcher
 * signals report.
 */
#include "models/ConferenceListModel.h"

#include <algorithm>

#include <QDataStream>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDebug>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/esl/EslCommands.h"
#include "models/ConferenceListDocument.h"
#include "models/ConferenceListParser.h"
#include "models/DeferredAutoDelete.h"
#include "models/UserListModel.h"

// The process-wide conference list, made and deleted with the process objects of the login loop.
ConferenceListModel *g_conferenceListModel = nullptr;

namespace {

// The member id of prepared rows. A row found by its call UUID with any other id is taken by
// handleAddMember for one a real member already has.
const QString Virtual = QStringLiteral("virtual");

// Lists up to this many characters are read in place: a few milliseconds, less than the trip
// to the worker thread; a server with hundreds of conferences sends megabytes.
const int ReadInPlaceLimit = 256 * 1024;
// The share of one event-loop pass that merging a long list may take.
const int MergeStepMs = 20;

// Removes "<gateway>:" from the front of a participant URI; true for a telephone number.
bool stripTelephoneGateway(QString &uri)
{
    // The colon is part of the prefix: with the gateway "gw", "gw:123" becomes "123", while
    // "gw2:123" stays whole and gives false.
    const QString prefix = g_config.TelephoneGateway + QLatin1Char(':');
    if (!uri.startsWith(prefix))
        return false;
    uri.remove(0, prefix.size());
    return true;
}

// A member named "<gateway>:<number>" is a telephone number of some gateway, as its presence
// id in the events reads: it keeps no domain, like a number of the configured gateway.
bool isNumberOfGateway(const QString &callerIdNumber)
{
    return callerIdNumber.contains(QLatin1Char(':'));
}

// Conference names go into commands and into the placeholder event every console receives:
// a name that cannot be one header line of that event is never taken.
bool isTakenAsName(const QString &text)
{
    return EslCommands::isEventValue(text);
}

// While there is no user list the URI itself serves as the name; directoryLoaded can replace it
// later.
QString userDisplayName(const QString &uri)
{
    return g_userListModel ? g_userListModel->displayName(uri) : uri;
}

// Without a user list everyone counts as not privileged, so the questions built on this answer Yes
// rather than NotKnown.
UserListModel::Privilege privilegeOf(const QString &uri)
{
    return g_userListModel ? g_userListModel->privilege(uri) : UserListModel::Privilege::NotPrivileged;
}

QString primaryLabelFromConfig()
{
    return g_config.PrimaryConferenceDisplayName.isEmpty() ? g_config.PrimaryConferenceId
                                                           : g_config.PrimaryConferenceDisplayName;
}

QSharedPointer<ConferenceParticipantsModel> newParticipantsModel(ConferenceListModel *list)
{
    // Deleted later rather than at once: a model may lose its last reference inside one of its
    // own calls (its last row removed, its conference row going with it).
    QSharedPointer<ConferenceParticipantsModel> model(new ConferenceParticipantsModel, &QObject::deleteLater);
    // The connection goes with the model, so removing a conference needs no disconnect.
    QObject::connect(list, &ConferenceListModel::backgroundJobArrived, model.data(),
                     &ConferenceParticipantsModel::conferenceEvent);
    return model;
}

} // namespace

// The list starts with the primary conference alone. A list merge puts the row back if it finds
// neither a row nor a listed conference for it.
ConferenceListModel::ConferenceListModel(QObject *parent)
    : FlatListModel(parent)
    , primaryId(g_config.PrimaryConferenceId)
    , primaryLabel(primaryLabelFromConfig())
{
    insertRows(0, 1);
    // A fresh row has an empty name and cannot be found by conferenceRow, so the name follows the
    // insertion at once, here and wherever else rows are added.
    setData(index(0, 0), primaryId, Qt::DisplayRole);
    // After the primary conference's participants, before those of later conferences.
    connect(this, &ConferenceListModel::backgroundJobArrived, this, &ConferenceListModel::recordJobResult);
}

ConferenceListModel::~ConferenceListModel()
{
    // The worker holds no more than the one list it is reading.
    if (parseThread) {
        // The order matters: quit lets the thread's event loop end after the reading in progress,
        // wait blocks until it has, and only then can the parser be deleted from this thread. The
        // thread object is a child of the model and goes with it.
        parseThread->quit();
        parseThread->wait();
        delete parser;
    }
}

// True from the hand-over to the worker until the last merge step, not just while the text is
// parsed. A list read in place never sets it.
bool ConferenceListModel::isReadingList() const
{
    return readingList;
}

int ConferenceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : conferences.size();
}

QVariant ConferenceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= conferences.size())
        return QVariant();
    const ConferenceRecord &c = conferences.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // The primary conference shows its label here; NameRole gives the name used with the
        // server.
        return isPrimary(index.row()) ? primaryLabel : c.name;
    case ParticipantCountRole:
        return c.participants->rowCount();
    case NameRole:
        return c.name;
    case ActiveRole:
        return c.active;
    // A role not yet known reads as false here. hadNonPrivileged itself tells "no" from "not
    // known" and names the users in question.
    case HadUsersRole: {
        QStringList unknownRoles;
        return hadNonPrivileged(index.row(), unknownRoles) == Answer::Yes;
    }
    case RenamableRole:
        // A running conference exists on the server under its name, so only one that is not
        // running may be renamed. flags() makes the row editable by this answer.
        return !c.active && !isPrimary(index.row());
    default:
        return QVariant();
    }
}

// DisplayRole is the way the model sets a name itself, checked only by isTakenAsName; EditRole is
// the user's renaming with all its refusals. ParticipantCountRole stores nothing: it is a notice
// that the number of participants may have changed, and it can end with the row removed.
bool ConferenceListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= conferences.size())
        return false;
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole: {
        const QString name = value.toString();
        if (!isTakenAsName(name))
            return false;
        conferences[row].name = name;
        // The participants model carries the conference name as its header, so both have to change
        // together.
        conferences[row].participants->setHeaderData(0, Qt::Horizontal, name, Qt::EditRole);
        break;
    }
    case Qt::EditRole:
        return renameRow(row, value.toString());
    case ParticipantCountRole:
        return answerParticipantCountNotice(index);
    case ActiveRole:
        conferences[row].active = value.toBool();
        // The next run of the conference must not inherit the users of this one.
        if (!conferences[row].active) {
            conferences[row].hadUsers = false;
            conferences[row].joinedUsers.clear();
        }
        break;
    case HadUsersRole:
        conferences[row].hadUsers = value.toBool();
        // Clearing the mark alone would not be enough: hadNonPrivileged would work out Yes again
        // from the users still kept.
        if (!conferences[row].hadUsers)
            conferences[row].joinedUsers.clear();
        break;
    default:
        return false;
    }
    emit dataChanged(index, index, {role});
    return true;
}

// The function passed on runs for a new record, so each conference gets its own participants model
// instead of sharing one.
bool ConferenceListModel::insertRows(int row, int count, const QModelIndex &parent)
{
    return insertListRows(conferences, row, count, parent, [this] {
        ConferenceRecord record;
        record.participants = newParticipantsModel(this);
        return record;
    });
}

bool ConferenceListModel::removeRows(int row, int count, const QModelIndex &parent)
{
    return removeListRows(conferences, row, count, parent);
}

// Empty space accepts drops as well: dropMimeData makes a new conference for them.
Qt::ItemFlags ConferenceListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    if (data(index, RenamableRole).toBool())
        f |= Qt::ItemIsEditable;
    return f;
}

// The row must exist. The comparison goes by name, so the primary conference need not stand in row
// 0.
bool ConferenceListModel::isPrimary(int row) const
{
    return conferences.at(row).name == primaryId;
}

// Gives the text to show the user, or an empty one for an acceptable name. Blank text is refused
// first, which is also what makes looking at the first character valid further down.
QString ConferenceListModel::renameRefusalText(const QString &text)
{
    const QString refused = QStringLiteral("Конференция не переименована: ");
    if (text.trimmed().isEmpty())
        return refused + QStringLiteral("название не может быть пустым");
    if (!EslCommands::isQuotedText(text))
        return refused
            + QStringLiteral("название не может содержать кавычки (' и \"), обратную косую черту (\\), "
                             "знак процента (%) и управляющие символы");
    // The server's conference application drops leading blanks and reads "+" as the start of
    // a PIN: the call would join another conference than the one shown.
    if (text.at(0).isSpace())
        return refused + QStringLiteral("название не может начинаться с пробела");
    if (text.contains(QLatin1Char('+')))
        return refused + QStringLiteral("название не может содержать знак плюс (+)");
    return QString();
}

// A row outside the list gets only the checks of the text itself. The primary label stands for the
// primary id: with id "3000" and label "Main", renaming another conference to "Main" looks for
// "3000", finds the primary row and is refused.
QString ConferenceListModel::renameRefusal(int row, const QString &text) const
{
    const QString refusal = renameRefusalText(text);
    if (!refusal.isEmpty() || row < 0 || row >= conferences.size())
        return refusal;
    const QString name = text == primaryLabel ? primaryId : text;
    // An unchanged name is no conflict; the search below would find the row itself and call the
    // name taken.
    if (name == conferences.at(row).name)
        return QString();
    // Both checks are needed: the first looks for the name a label stands for, the second for the
    // text as shown in some row.
    if (conferenceRow(name) >= 0 || isConferenceNameTaken(text))
        return QStringLiteral("Конференция не переименована: конференция \"%1\" уже есть").arg(text);
    return QString();
}

// A name that no command could carry would make every call into the conference fail.
bool ConferenceListModel::renameRow(int row, const QString &text)
{
    if (!isTakenAsName(text) || !renameRefusal(row, text).isEmpty())
        return false;
    const QString name = text == primaryLabel ? primaryId : text;
    // renameRefusal lets an unchanged name pass, but the row itself is found here, so nothing is
    // written and no change is announced.
    if (conferenceRow(name) >= 0)
        return false;
    conferences[row].name = name;
    conferences[row].participants->setHeaderData(0, Qt::Horizontal, name, Qt::EditRole);
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, {Qt::EditRole});
    return true;
}

// An ordinary conference lasts as long as it has participants: with none left its row is removed,
// while the primary row stays and only announces the new count. After the call the index and any
// reference to the record may be gone, so a caller must not go on using them.
bool ConferenceListModel::answerParticipantCountNotice(const QModelIndex &index)
{
    const int row = index.row();
    if (conferences.at(row).participants->rowCount() > 0 || isPrimary(row)) {
        emit dataChanged(index, index, {ParticipantCountRole});
        return true;
    }
    removeRows(row, 1);
    return true;
}

// Names are compared exactly, letter case included; -1 stands for no such conference.
int ConferenceListModel::conferenceRow(const QString &name) const
{
    for (int row = 0; row < conferences.size(); ++row) {
        if (conferences.at(row).name == name)
            return row;
    }
    return -1;
}

void ConferenceListModel::configChanged()
{
    const QString newId = g_config.PrimaryConferenceId;
    const QString label = primaryLabelFromConfig();
    if (newId == primaryId && label == primaryLabel)
        return;
    // Only the label differs, so the row keeps its name and participants and is merely redrawn.
    if (newId == primaryId) {
        primaryLabel = label;
        const int row = conferenceRow(primaryId);
        if (row < 0)
            qCritical() << "ConferenceListModel::configChanged(): default conference not found!";
        else
            emit dataChanged(index(row, 0), index(row, 0));
        return;
    }

    const QString oldId = primaryId;
    const int oldRow = conferenceRow(oldId);
    // The id changes before the old row is touched, because isPrimary compares with it: views that
    // redraw the old row must already find an ordinary conference there.
    primaryId = newId;
    if (oldRow < 0) {
        qCritical() << "ConferenceListModel::configChanged(): default conference" << oldId << "not found!";
    } else if (conferences.at(oldRow).participants->rowCount() <= 0) {
        removeRows(oldRow, 1);
    } else if (!primaryLabel.isEmpty()) {
        // It stays as an ordinary conference and now shows its own name.
        emit dataChanged(index(oldRow, 0), index(oldRow, 0));
    }
    primaryLabel = label;

    // Looked up only now, since removing the old row may have shifted the others. A conference
    // already listed under the new id becomes the primary one where it stands, participants
    // included.
    const int newRow = conferenceRow(primaryId);
    if (newRow < 0) {
        insertRows(0, 1);
        setData(index(0, 0), primaryId, Qt::DisplayRole);
    } else if (!primaryLabel.isEmpty()) {
        emit dataChanged(index(newRow, 0), index(newRow, 0));
    }
}

void ConferenceListModel::eslConnected()
{
    // The reply slot is given by name, so renaming conferenceListReceived means changing this text
    // too; the compiler does not connect the two. Nothing is carried along as context.
    if (g_esl)
        g_esl->postRequest(EslCommands::conferenceXmlList(), this, "conferenceListReceived", QVariant());
}

// Display names are copied into the rows when these are made, so rows older than the loaded
// directory need this pass. Telephone participants are passed over, and a name that has not
// changed is not written again.
void ConferenceListModel::directoryLoaded()
{
    for (const auto &conference : qAsConst(conferences)) {
        ConferenceParticipantsModel *participants = conference.participants.data();
        for (int row = 0; participants && row < participants->rowCount(); ++row) {
            const QModelIndex index = participants->index(row, 0);
            if (index.data(ConferenceParticipantsModel::PstnRole).toBool())
                continue;
            const QString uri = index.data(ConferenceParticipantsModel::UriRole).toString();
            const QString name = userDisplayName(uri);
            if (index.data(Qt::DisplayRole).toString() != name)
                participants->setData(index, name, Qt::DisplayRole);
        }
    }
}

// The rows stay as they are; only the claim that they match the server is dropped, until
// listAnswered restores it.
void ConferenceListModel::linkLost()
{
    listCurrent = false;
}

// Reached when a list has been merged completely, in place or in steps. A refused or broken reply
// does not come here, so it leaves listCurrent as it was.
void ConferenceListModel::listAnswered()
{
    listCurrent = true;
    emit conferenceListMerged();
}

// A telephone-network participant marks the conference at once; a user is kept, and his
// role is read when the mark is asked for.
void ConferenceListModel::markHadUser(int conferenceRow, const QString &uri, bool pstn)
{
    ConferenceRecord &conference = conferences[conferenceRow];
    if (pstn) {
        // The mark is written once: further telephone participants find it set and cause no more
        // change signals.
        if (!conference.hadUsers)
            setData(index(conferenceRow, 0), true, HadUsersRole);
        return;
    }
    const bool first = conference.joinedUsers.isEmpty();
    conference.joinedUsers.insert(uri);
    if (first)
        emit dataChanged(index(conferenceRow, 0), index(conferenceRow, 0), {HadUsersRole});
}

// One user known to be not privileged settles the answer as Yes, whatever else is unknown.
// Otherwise an unknown role gives NotKnown and its URI is appended to unknownRoles: with a
// privileged and b unknown, the answer is NotKnown and b is added; with a further user c known as
// not privileged it is Yes and unknownRoles stays untouched.
ConferenceListModel::Answer ConferenceListModel::hadNonPrivileged(int row, QStringList &unknownRoles) const
{
    if (row < 0 || row >= conferences.size())
        return Answer::No;
    const ConferenceRecord &conference = conferences.at(row);
    if (conference.hadUsers)
        return Answer::Yes;
    QStringList unknown;
    for (const QString &uri : conference.joinedUsers) {
        const UserListModel::Privilege privilege = privilegeOf(uri);
        if (privilege == UserListModel::Privilege::NotPrivileged)
            return Answer::Yes;
        if (privilege == UserListModel::Privilege::NotKnown)
            unknown << uri;
    }
    unknownRoles << unknown;
    return unknown.isEmpty() ? Answer::No : Answer::NotKnown;
}

// The same three answers for those connected at this moment. Telephone participants count as not
// privileged without a look at the user list, rows in other states are passed over, and a user
// connected twice is reported once. A conference that does not exist answers No; found is filled
// only with Yes.
ConferenceListModel::Answer ConferenceListModel::nonPrivilegedConnected(const QString &conference,
                                                                        QStringList &unknownRoles, QString *found) const
{
    const int row = conferenceRow(conference);
    const QSharedPointer<ConferenceParticipantsModel> participants = participantsModelAt(row);
    if (!participants)
        return Answer::No;
    QStringList unknown;
    for (int i = 0; i < participants->rowCount(); ++i) {
        const QModelIndex member = participants->index(i, 0);
        if (member.data(ConferenceParticipantsModel::StateRole).toInt() != Connected)
            continue;
        const QString uri = member.data(ConferenceParticipantsModel::UriRole).toString();
        const bool pstn = member.data(ConferenceParticipantsModel::PstnRole).toBool();
        const UserListModel::Privilege privilege = pstn ? UserListModel::Privilege::NotPrivileged : privilegeOf(uri);
        if (privilege == UserListModel::Privilege::NotPrivileged) {
            if (found)
                *found = uri;
            return Answer::Yes;
        }
        if (privilege == UserListModel::Privilege::NotKnown && !unknown.contains(uri))
            unknown << uri;
    }
    unknownRoles << unknown;
    return unknown.isEmpty() ? Answer::No : Answer::NotKnown;
}

// An index outside the list gives a null pointer without a log entry, so the -1 of conferenceRow
// can be passed straight in.
QSharedPointer<ConferenceParticipantsModel> ConferenceListModel::participantsModelAt(int row) const
{
    if (row < 0 || row >= conferences.size())
        return {};
    return conferences.at(row).participants;
}

// With the dispatcher in several conferences this is the one the set holds first, which need not
// be the one he entered last.
QString ConferenceListModel::getCurrentConference() const
{
    return dispatcherConferences.empty() ? QString() : *dispatcherConferences.begin();
}

// The shared pointer keeps the model usable for the caller even if his work on it makes the
// conference row disappear. The result is null for an unknown name and has to be checked.
QSharedPointer<ConferenceParticipantsModel> ConferenceListModel::getParticipantsModel(const QString &conference) const
{
    const int row = conferenceRow(conference);
    if (row < 0) {
        qWarning() << "ConferenceListModel::getParticipantsModel(): access to nonexistent conference" << conference;
        return {};
    }
    return conferences.at(row).participants;
}

// Reduces the three answers to two: unknown roles count as No and the collected URIs are dropped.
// nonPrivilegedConnected is the one to ask where that difference matters.
bool ConferenceListModel::hasNonPrivilegedParticipants(const QString &conference) const
{
    qDebug() << "ConferenceListModel::hasNonPrivilegedParticipants(" << conference << ")...";
    if (!getParticipantsModel(conference)) {
        qDebug() << "ConferenceListModel::hasNonPrivilegedParticipants(): no such conference";
        return false;
    }
    QStringList unknownRoles;
    QString found;
    if (nonPrivilegedConnected(conference, unknownRoles, &found) == Answer::Yes) {
        qDebug() << "ConferenceListModel::hasNonPrivilegedParticipants(): Yes," << found;
        return true;
    }
    qDebug() << "ConferenceListModel::hasNonPrivilegedParticipants(): No";
    return false;
}

bool ConferenceListModel::isUserInConference(const QString &conference, const QString &uri) const
{
    qDebug() << "ConferenceListModel::isUserInConference(" << conference << "," << uri << ")...";
    const QSharedPointer<ConferenceParticipantsModel> participants = getParticipantsModel(conference);
    if (!participants) {
        qDebug() << "ConferenceListModel::isUserInConference(): no such conference";
        return false;
    }
    // A user can have several rows in one conference, such as a finished call beside a new one, so
    // the search goes on until a row in an active state turns up.
    for (const QModelIndex &hit : participants->indexesOfUri(uri)) {
        const int state = hit.data(ConferenceParticipantsModel::StateRole).toInt();
        qDebug() << "ConferenceListModel::isUserInConference(): found in state" << state;
        if (isActiveParticipantState(state)) {
            qDebug() << "ConferenceListModel::isUserInConference(): Yes";
            return true;
        }
    }
    qDebug() << "ConferenceListModel::isUserInConference(): No";
    return false;
}

// Only a connected row counts, as rows still being called may hold no id the server knows. An
// empty result stands both for an unknown conference and for a user who is not connected.
QString ConferenceListModel::connectedMemberId(const QString &conference, const QString &uri) const
{
    const QSharedPointer<ConferenceParticipantsModel> participants = getParticipantsModel(conference);
    if (!participants)
        return QString();
    for (const QModelIndex &hit : participants->indexesOfUri(uri)) {
        if (hit.data(ConferenceParticipantsModel::StateRole).toInt() == Connected)
            return hit.data(ConferenceParticipantsModel::MemberIdRole).toString();
    }
    return QString();
}

// ---- Drag and drop, new conferences -------------------------------------------------------

bool ConferenceListModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int column,
                                          const QModelIndex &) const
{
    // A column of -1 passes: Qt gives it for a drop right on an item or on empty space.
    if (column > 0 || !data)
        return false;
    return data->hasFormat(QString::fromLatin1(ConferenceParticipantsModel::UserUriMimeType))
        || data->hasFormat(QString::fromLatin1(ConferenceParticipantsModel::MemberMimeType));
}

bool ConferenceListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                       const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    if (action == Qt::IgnoreAction)
        return true;
    // A drop on a row goes to that conference. A drop beside the rows first makes a new one, which
    // is not active, so dropped users are prepared there and not called.
    int target = -1;
    if (parent.isValid()) {
        if (parent.model() != this || parent.row() >= conferences.size())
            return false;
        target = parent.row();
    } else if ((target = addNewConference()) < 0) {
        return false;
    }
    const QString members = QString::fromLatin1(ConferenceParticipantsModel::MemberMimeType);
    // If the data carries both formats, the conference members win over the plain user URIs.
    if (data->hasFormat(members))
        return dropMembers(data->data(members), target);
    return dropUsers(data->data(QString::fromLatin1(ConferenceParticipantsModel::UserUriMimeType)), target);
}

// The payload is the source conference's name followed by member ids, all written as QDataStream
// strings; whoever builds the drag data has to keep this order. A payload cut short ends the loop
// at the broken entry, with the ids before it already requested.
bool ConferenceListModel::dropMembers(const QByteArray &payload, int targetRow)
{
    QDataStream stream(payload);
    QString source;
    stream >> source;
    // A copy of the name, since a receiver of transferRequest may change the rows during the loop.
    const QString target = conferences.at(targetRow).name;
    // Members dropped on the conference they came from have nowhere to move.
    if (target == source)
        return false;
    while (!stream.atEnd()) {
        QString memberId;
        stream >> memberId;
        if (stream.status() != QDataStream::Ok)
            break;
        emit transferRequest(target, source, memberId);
    }
    return true;
}

bool ConferenceListModel::dropUsers(const QByteArray &payload, int targetRow)
{
    // Each distinct URI counts once; payload order is kept for the prepared rows.
    QStringList uris;
    QDataStream stream(payload);
    while (!stream.atEnd()) {
        QString uri;
        stream >> uri;
        if (stream.status() != QDataStream::Ok)
            break;
        if (!uris.contains(uri))
            uris.append(uri);
    }
    // A copy of the record, not a reference: receivers of callToConference may add or remove rows,
    // and the copy's shared pointer keeps the participants model alive meanwhile.
    const ConferenceRecord target = conferences.at(targetRow);
    if (target.active) {
        for (const QString &uri : uris)
            emit callToConference(target.name, uri);
        return true;
    }
    // Nobody is called now: the main window calls the prepared rows when the conference starts.
    for (const QString &uri : uris)
        prepareParticipant(target.participants.data(), uri);
    return true;
}

// Adds a row in state NotCalled at the end. A URI that already has a row, in whatever state, is
// skipped, so dropping the same user twice leaves one row. When the user is called or joins,
// handleAddMember finds this row by its URI and takes it over.
void ConferenceListModel::prepareParticipant(ConferenceParticipantsModel *participants, const QString &uri)
{
    if (!participants->indexesOfUri(uri).isEmpty())
        return;
    const int row = participants->rowCount();
    if (!participants->insertRows(row, 1))
        return;
    const QModelIndex index = participants->index(row, 0);
    if (!index.isValid())
        return;
    participants->setData(index, NotCalled, ConferenceParticipantsModel::StateRole);
    participants->setData(index, uri, ConferenceParticipantsModel::UriRole);
    participants->setData(index, Virtual, ConferenceParticipantsModel::MemberIdRole);
    participants->setData(index, userDisplayName(uri), Qt::DisplayRole);
    participants->setData(index, QStringLiteral("member"), ConferenceParticipantsModel::MemberTypeRole);
}

// Takes the lowest free number: with "conf-1" and "conf-3" present the new one is "conf-2". The
// search ends because the rows are finite and each number gives another name. Returns the new row,
// or -1 if none was made.
int ConferenceListModel::addNewConference()
{
    QString candidate;
    for (qint64 n = 1;; ++n) {
        candidate = newConferenceName(n);
        if (!isConferenceNameTaken(candidate))
            break;
    }
    // A prefix from the settings that cannot make a name makes no conference.
    if (!isTakenAsName(candidate))
        return -1;
    const int row = rowCount();
    if (!insertRows(row, 1))
        return -1;
    setData(index(row, 0), candidate, Qt::DisplayRole);
    return row;
}

QString ConferenceListModel::newConferenceName(qint64 n) const
{
    QString prefix = g_config.NewConferencePrefix;
    if (prefix.isEmpty())
        prefix = QStringLiteral("конференция-");
    return prefix + QString::number(n);
}

bool ConferenceListModel::isConferenceNameTaken(const QString &candidate) const
{
    // The display text counts (the primary label), and so does every name, the primary one
    // included, so that a new conference never takes an existing conference's name.
    for (int row = 0; row < conferences.size(); ++row) {
        if (conferences.at(row).name == candidate || data(index(row, 0), Qt::DisplayRole) == candidate)
            return true;
    }
    return false;
}

// ---- Conference list reload ----------------------------------------------------------------

void ConferenceListModel::conferenceListReceived(QString res, QVariant)
{
    // A reply that comes while an earlier one is being read or merged queues behind it, so lists
    // and events take effect in the order they arrived.
    if (readingList) {
        HeldInput held;
        held.isList = true;
        held.list = res;
        heldInputs.append(held);
        return;
    }
    // No answer: the link went down. The rows stand until the server answers.
    if (res.isEmpty()) {
        qWarning() << "ConferenceListModel::conferenceListReceived(): no answer to the conference list, the "
                      "conferences stay as they were";
        return;
    }
    // The size counts characters, so the limit is 262144 of them; a reply of exactly that length
    // is still read in place.
    if (res.size() > ReadInPlaceLimit) {
        readListOnWorker(res);
        return;
    }
    ConferenceListDocument document;
    const ConferenceListDocument::Status status = document.parse(res);
    if (status != ConferenceListDocument::Parsed) {
        keepConferences(document, status, res);
        return;
    }
    // From parsing to the end of the merge this path does not return to the event loop, which is
    // why it needs no readingList.
    applyConferenceList(document);
    listAnswered();
}

// The thread and its parser are made for the first long reply and serve the later ones too.
void ConferenceListModel::readListOnWorker(const QString &reply)
{
    if (!parseThread) {
        parseThread = new QThread(this);
        parseThread->setObjectName(QStringLiteral("conference list"));
        parser = new ConferenceListParser;
        parser->moveToThread(parseThread);
        // The parser lives on the worker thread; the queued connection brings its result back to
        // this object's thread, the only one that may touch the rows.
        connect(parser, &ConferenceListParser::parsed, this, &ConferenceListModel::listParsed, Qt::QueuedConnection);
        parseThread->start();
    }
    // Set before the reading is even queued, so that every event handled from now on is held back.
    readingList = true;
    ConferenceListParser *target = parser;
    // With the parser as context the function runs on the parser's thread. It takes the pointer
    // and the text by value because this method has returned by the time it runs.
    QMetaObject::invokeMethod(
        target, [target, reply] { target->parse(reply); }, Qt::QueuedConnection);
}

void ConferenceListModel::listParsed(const ConferenceListDocument &document, int status)
{
    if (status != ConferenceListDocument::Parsed) {
        // The reply text was not brought back from the worker, so the log entry goes without the
        // server's answer.
        keepConferences(document, status, QString());
        // The flag has to fall first: handleHeldInputs does nothing while it is set.
        readingList = false;
        handleHeldInputs();
        return;
    }
    // Held as a member because the merge goes on over several passes of the event loop.
    pendingMerge = std::make_unique<ListMerge>();
    pendingMerge->document = document;
    // The names of all rows at the start. Each listed conference is crossed off, and what remains
    // at the end is no longer on the server.
    for (const ConferenceRecord &c : qAsConst(conferences))
        pendingMerge->before.insert(c.name);
    mergeListInSteps();
}

// What came during the reading, in its order; a further long list stops the round again.
void ConferenceListModel::handleHeldInputs()
{
    while (!heldInputs.isEmpty() && !readingList) {
        // Taken off the queue before it is handled. With an event A, a long list L and an event B
        // held, A is applied, L goes to the worker, and B stays queued until L is merged.
        const HeldInput held = heldInputs.takeFirst();
        if (held.isList)
            conferenceListReceived(held.list, QVariant());
        else
            handleConferenceEvent(held.change);
    }
}

// A reply that is no conference list (a refusal, a broken document): nobody has left and no
// conference has ended for it, so every row stands.
void ConferenceListModel::keepConferences(const ConferenceListDocument &document, int status, const QString &res)
{
    if (status == ConferenceListDocument::ParseError)
        qWarning() << "cannot parse conference list:" << document.errorMessage << "at line" << document.errorLine
                   << "column" << document.errorColumn;
    else
        qWarning() << "no 'conferences' element in XML conference list";
    // At most 200 characters, with line breaks and runs of blanks folded, so that the answer fits
    // one log line.
    const QString shown = res.left(200).simplified();
    g_mainLog.write(Logger::Warning,
                    shown.isEmpty() ? QStringLiteral("Список конференций не получен")
                                    : QStringLiteral("Список конференций не получен, ответ сервера: ") + shown);
}

// The merge of mergeListInSteps without its pauses, for lists short enough to be finished in one
// go.
void ConferenceListModel::applyConferenceList(const ConferenceListDocument &document)
{
    ListMerge merge;
    merge.document = document;
    for (const ConferenceRecord &c : qAsConst(conferences))
        merge.before.insert(c.name);

    while (merge.next < merge.document.conferences.size()) {
        mergeListedConference(merge.document, merge.next, merge.before, merge.primarySeen);
        ++merge.next;
    }
    finishConferenceList(merge);
}

// A long list is merged a few conferences per pass of the event loop; what comes meanwhile
// waits as during the reading.
void ConferenceListModel::mergeListInSteps()
{
    QElapsedTimer pass;
    pass.start();
    ListMerge &merge = *pendingMerge;
    // The clock is read between conferences only, so one pass can run over the limit: with 8 ms
    // for each conference it merges three and stops at 24 ms.
    while (merge.next < merge.document.conferences.size() && pass.elapsed() < MergeStepMs) {
        mergeListedConference(merge.document, merge.next, merge.before, merge.primarySeen);
        ++merge.next;
    }
    if (merge.next < merge.document.conferences.size()) {
        // A timer of zero lets waiting input and repaints go first. readingList is still set
        // meanwhile, so no event can change the half-merged rows.
        QTimer::singleShot(0, this, &ConferenceListModel::mergeListInSteps);
        return;
    }
    finishConferenceList(merge);
    // The merge reference points into pendingMerge, so this comes after its last use. The flag
    // falls before the held inputs are handled, as their loop stops while it is set, and the list
    // is announced before later events alter it.
    pendingMerge.reset();
    readingList = false;
    listAnswered();
    handleHeldInputs();
}

// Completes a merge in either path. It works on the names still in merge.before and must run once,
// after the last listed conference.
void ConferenceListModel::finishConferenceList(ListMerge &merge)
{
    // Conferences the server no longer lists: they ended while no event could tell.
    QStringList ownLineLeft;
    for (const QString &name : merge.before) {
        if (name == primaryId) {
            // The row exists and stays, so no second one may be inserted below.
            merge.primarySeen = true;
            endUnlistedPrimary();
            continue;
        }
        const int row = conferenceRow(name);
        if (row < 0) {
            qCritical() << "ConferenceListModel::conferenceListReceived(): conference" << name
                        << "is in set, but index not found!";
            continue;
        }
        removeRows(row, 1);
        // erase tells whether the dispatcher was in that conference; only then is there something
        // to report.
        if (dispatcherConferences.erase(name) > 0)
            ownLineLeft << name;
    }
    // Reached when the primary conference had no row at the start and was not in the list either.
    if (!merge.primarySeen) {
        if (insertRows(0, 1))
            setData(index(0, 0), primaryId, Qt::DisplayRole);
        else
            qCritical() << "ConferenceListModel::conferenceListReceived(): cannot insert conference row";
    }
    // Told once the rows are as the server has them, the primary one included.
    for (const QString &name : qAsConst(ownLineLeft))
        emit dispatcherLeftConference(name);
}

// The primary row stays, ended as a destroy event ends it (so that leaving members bring
// no automatic kick), and its members go as stale members do.
void ConferenceListModel::endUnlistedPrimary()
{
    const int row = conferenceRow(primaryId);
    if (row < 0)
        return;
    if (conferences.at(row).active)
        setData(index(row, 0), false, ActiveRole);
    const QSharedPointer<ConferenceParticipantsModel> participants = conferences.at(row).participants;
    // The ids are collected first because dropStaleMember removes rows, which would shift the
    // indexes being walked through.
    std::set<QString> staleMembers;
    for (const QModelIndex &connected : participants->indexesInState(Connected))
        staleMembers.insert(connected.data(ConferenceParticipantsModel::MemberIdRole).toString());
    for (const QString &memberId : staleMembers)
        dropStaleMember(participants.data(), primaryId, memberId);
}

// Brings one listed conference and its members up to date. A name found in before belongs to an
// existing row and is crossed off; another name gets a new row at the end. Entries without a name,
// or with one that isTakenAsName refuses, are skipped, so a row of theirs is not created.
void ConferenceListModel::mergeListedConference(const ConferenceListDocument &document, int conference,
                                                std::set<QString> &before, bool &primarySeen)
{
    const ConferenceListDocument::Conference &listed = document.conferences.at(conference);
    if (!listed.hasName) {
        qWarning() << "'conferences' element doesn't have 'name' attribute";
        return;
    }
    const QString &name = listed.name;
    if (!isTakenAsName(name)) {
        qWarning() << "ConferenceListModel::conferenceListReceived(): conference name with a control character ignored:"
                   << name;
        return;
    }
    int row = -1;
    const auto known = before.find(name);
    if (known != before.end()) {
        before.erase(known);
        row = conferenceRow(name);
        if (row < 0) {
            qCritical() << "ConferenceListModel::conferenceListReceived(): conference" << name
                        << "is in set, but index not found!";
            return;
        }
    } else {
        row = rowCount();
        if (!insertRows(row, 1)) {
            qCritical() << "ConferenceListModel::conferenceListReceived(): cannot insert conference row";
            return;
        }
    }
    setData(index(row, 0), name, Qt::DisplayRole);
    // Being listed means running, so a row prepared here before it was started becomes active with
    // this.
    setData(index(row, 0), true, ActiveRole);
    if (name == primaryId)
        primarySeen = true;
    // The return comes before the comparison of members, so participants already shown stay as
    // they are.
    if (!listed.hasMembers) {
        qWarning() << "no 'members' element in conference" << name;
        return;
    }

    // Held while merging: removing the last stale member may remove the conference row.
    const QSharedPointer<ConferenceParticipantsModel> participants = conferences.at(row).participants;
    // Every connected member is taken as gone until the list names him. With 5 and 7 connected and
    // 7 and 9 listed, 7 is updated, 9 is added, and 5 is left over and dropped at the end.
    std::set<QString> staleMembers;
    for (const QModelIndex &connected : participants->indexesInState(Connected))
        staleMembers.insert(connected.data(ConferenceParticipantsModel::MemberIdRole).toString());

    for (const ConferenceListDocument::Member &member : listed.members) {
        if (!member.hasId) {
            qWarning() << "no 'id' element in conference member";
            continue;
        }
        if (!member.hasCallerIdNumber) {
            qWarning() << "no 'caller_id_number' element in conference member";
            continue;
        }
        // With the gateway "gw", "gw%3A123" decodes to "gw:123" and becomes the telephone number
        // "123". "other:123" keeps its text and gets no domain, while a plain "101" becomes "101@"
        // followed by the SIP domain.
        QString uri = QUrl::fromPercentEncoding(member.callerIdNumber.toUtf8());
        const bool pstn = stripTelephoneGateway(uri);
        if (!pstn && !isNumberOfGateway(uri))
            uri += QLatin1Char('@') + g_sipDomain;
        // Skipped before its id is crossed off, so a connected row of such a member is dropped as
        // stale.
        if (member.ghost)
            continue;
        mergeListedMember(participants.data(), row, name, member.type, member.id, uri, pstn, member.canSpeak,
                          member.talking, staleMembers);
    }
    for (const QString &memberId : staleMembers)
        dropStaleMember(participants.data(), name, memberId);
}

void ConferenceListModel::mergeListedMember(ConferenceParticipantsModel *participants, int conferenceRow,
                                            const QString &conference, const QString &memberType,
                                            const QString &memberId, const QString &uri, bool pstn, bool canSpeak,
                                            bool talking, std::set<QString> &staleMembers)
{
    // A telephone number is never taken for the dispatcher, even if its text should equal his URI.
    if (!pstn && uri == g_myURI)
        enterDispatcherConference(conference);

    QModelIndex row;
    const auto known = staleMembers.find(memberId);
    if (known != staleMembers.end()) {
        // Crossed off as still present; a member whose id is not in the set gets a new row
        // instead.
        staleMembers.erase(known);
        row = participants->connectedParticipantIndex(memberId);
        if (!row.isValid()) {
            qCritical() << "ConferenceListModel::conferenceListReceived(): member ID" << memberId
                        << "is in set, but index not found!";
            return;
        }
    } else {
        const int last = participants->rowCount();
        participants->insertRows(last, 1);
        row = participants->index(last, 0);
        if (!row.isValid()) {
            qCritical() << "ConferenceListModel::conferenceListReceived(): что-то пошло не так: "
                           "не можем добавить участника"
                        << memberId << "в конференцию" << conference;
            return;
        }
    }
    // Known members are written in full as well, since events missed while the link was down may
    // have changed their mute or talking state.
    participants->setData(row, uri, ConferenceParticipantsModel::UriRole);
    participants->setData(row, memberId, ConferenceParticipantsModel::MemberIdRole);
    participants->setData(row, userDisplayName(uri), Qt::DisplayRole);
    participants->setData(row, memberType, ConferenceParticipantsModel::MemberTypeRole);
    participants->setData(row, Connected, ConferenceParticipantsModel::StateRole);
    participants->setData(row, canSpeak, ConferenceParticipantsModel::CanSpeakRole);
    participants->setData(row, talking, ConferenceParticipantsModel::TalkingRole);
    participants->setData(row, pstn, ConferenceParticipantsModel::PstnRole);
    // A list can show users whose joining brought no event here, so the mark is kept up from this
    // side too.
    markHadUser(conferenceRow, uri, pstn);
}

void ConferenceListModel::dropStaleMember(ConferenceParticipantsModel *participants, const QString &conference,
                                          const QString &memberId)
{
    const QModelIndex row = participants->connectedParticipantIndex(memberId);
    if (!row.isValid()) {
        qCritical() << "ConferenceListModel::conferenceListReceived(): member ID" << memberId << "was in conference"
                    << conference << "but index not found!";
        return;
    }
    // Read before the removal, after which the index is no longer valid.
    const QString uri = row.data(ConferenceParticipantsModel::UriRole).toString();
    const bool pstn = row.data(ConferenceParticipantsModel::PstnRole).toBool();
    // The row goes at once, without the Disconnected state and the display time that
    // handleDelMember gives a member who leaves while the link is up.
    participants->removeRows(row.row(), 1);
    emit userLeftConference(conference, uri);
    if (!pstn && uri == g_myURI)
        leaveDispatcherConferenceUnlessConnected(participants, conference, true);
}

// The set decides about the signal: a second connection of the dispatcher to the same conference
// inserts nothing and is not announced again.
void ConferenceListModel::enterDispatcherConference(const QString &conference)
{
    if (dispatcherConferences.insert(conference).second)
        emit dispatcherEnteredConference(conference);
}

// The dispatcher may be connected more than once; he has left only when no connected row with his
// URI remains. The caller must already have removed the leaving row or taken it out of Connected,
// or it would be found here and count as staying. With ignorePstn, telephone rows do not count as
// his.
void ConferenceListModel::leaveDispatcherConferenceUnlessConnected(ConferenceParticipantsModel *participants,
                                                                   const QString &conference, bool ignorePstn)
{
    for (const QModelIndex &row : participants->indexesOfUri(g_myURI)) {
        if (row.data(ConferenceParticipantsModel::StateRole).toInt() != Connected)
            continue;
        if (ignorePstn && row.data(ConferenceParticipantsModel::PstnRole).toBool())
            continue;
        return;
    }
    if (dispatcherConferences.erase(conference) > 0)
        emit dispatcherLeftConference(conference);
}

// ---- Conference maintenance and alert events ----------------------------------------------

void ConferenceListModel::conferenceEvent(const ESL2::Event &event)
{
    // Decoded on arrival, so what is held back is the change alone and not the event. Events that
    // are no conference change end here.
    const std::optional<EslEvents::ConferenceChange> change = EslEvents::conferenceChange(event);
    if (!change)
        return;
    // An event sent after the list that is being read belongs after it.
    if (readingList) {
        HeldInput held;
        held.change = *change;
        heldInputs.append(held);
        return;
    }
    handleConferenceEvent(*change);
}

void ConferenceListModel::handleConferenceEvent(const EslEvents::ConferenceChange &change)
{
    switch (change.kind) {
    case EslEvents::ConferenceChange::Alert:
        handleAlert(change.uri);
        break;
    case EslEvents::ConferenceChange::Created:
        handleConferenceCreate(change.conference);
        break;
    case EslEvents::ConferenceChange::Destroyed:
        handleConferenceDestroy(change.conference);
        break;
    case EslEvents::ConferenceChange::MemberJoined:
        handleAddMember(change);
        break;
    case EslEvents::ConferenceChange::MemberLeft:
        handleDelMember(change.conference, change.memberId);
        break;
    case EslEvents::ConferenceChange::TalkingChanged:
        handleMemberFlag(change.conference, change.memberId, ConferenceParticipantsModel::TalkingRole, change.talking);
        break;
    case EslEvents::ConferenceChange::MuteChanged:
        handleMute(change);
        break;
    case EslEvents::ConferenceChange::Other:
        break;
    }
}

// A mute ends talking without a stop-talking event; the server sends the talking state with it.
void ConferenceListModel::handleMute(const EslEvents::ConferenceChange &change)
{
    const QSharedPointer<ConferenceParticipantsModel> participants = getParticipantsModel(change.conference);
    if (!participants)
        return;
    const QModelIndex row = participants->participantIndex(change.memberId);
    if (!row.isValid())
        return;
    participants->setData(row, change.canSpeak, ConferenceParticipantsModel::CanSpeakRole);
    // A talking state sent along wins. Without one, a mute clears a set talking mark, and an
    // unmute leaves it as it is.
    if (change.talkingGiven)
        participants->setData(row, change.talking, ConferenceParticipantsModel::TalkingRole);
    else if (!change.canSpeak && row.data(ConferenceParticipantsModel::TalkingRole).toBool())
        participants->setData(row, false, ConferenceParticipantsModel::TalkingRole);
}

// An alert names the user but no conference, so all of them are searched. Only rows in Calling
// move on, so a late alert cannot pull a connected or failed row back.
void ConferenceListModel::handleAlert(const QString &user)
{
    for (int row = 0; row < conferences.size(); ++row) {
        const QSharedPointer<ConferenceParticipantsModel> participants = conferences.at(row).participants;
        for (const QModelIndex &hit : participants->indexesOfUri(user)) {
            if (hit.data(ConferenceParticipantsModel::StateRole).toInt() == Calling)
                participants->setData(hit, Alerting, ConferenceParticipantsModel::StateRole);
        }
    }
}

void ConferenceListModel::handleConferenceCreate(const QString &conference)
{
    if (!isTakenAsName(conference)) {
        qWarning() << "conferenceEvent(): conference name with a control character ignored:" << conference;
        return;
    }
    int row = conferenceRow(conference);
    // A row may already exist, prepared here or taken from the list; it keeps its participants and
    // just becomes active.
    if (row < 0) {
        row = rowCount();
        if (!insertRows(row, 1)) {
            qCritical() << "ConferenceListModel::conferenceListReceived(): cannot insert conference row";
            return;
        }
        setData(index(row, 0), conference, Qt::DisplayRole);
    }
    setData(index(row, 0), true, ActiveRole);
}

// The conference ends but its row stays. Whether the row goes is decided by the number of
// participants, in answerParticipantCountNotice.
void ConferenceListModel::handleConferenceDestroy(const QString &conference)
{
    const int row = conferenceRow(conference);
    if (row < 0) {
        qWarning() << "conferenceEvent(): received conference-destroy event for nonexistent conference" << conference;
        return;
    }
    setData(index(row, 0), false, ActiveRole);
    // The mark has already been cleared together with ActiveRole; this write announces the change
    // under its own role, which the first one did not name.
    setData(index(row, 0), false, HadUsersRole);
}

// Serves placeholders, which stand for a call being placed, and real members alike, and reuses a
// row where it can: a placeholder first looks for its call UUID, then the first row of the URI
// that is not connected is taken, and failing that a new row is added. So a user prepared by a
// drop, then called, then connected stays in one row throughout.
void ConferenceListModel::handleAddMember(const EslEvents::ConferenceChange &joined)
{
    const QString &conference = joined.conference;
    const QSharedPointer<ConferenceParticipantsModel> shared = getParticipantsModel(conference);
    if (!shared)
        return;
    ConferenceParticipantsModel *participants = shared.data();

    QString uri = joined.uri;
    const bool pstn = stripTelephoneGateway(uri);
    const QString &callUuid = joined.callUuid;

    // A placeholder is only a call under way; the dispatcher enters with his real member.
    if (!pstn && uri == g_myURI && !joined.placeholder)
        enterDispatcherConference(conference);

    // The real member of this call may have been handled first. A refused call carries an
    // error text instead of a UUID, and two refusals are two rows. The calling row of this
    // console's own call holds its UUID before the placeholder comes back, and takes it.
    QPersistentModelIndex row;
    if (joined.placeholder && !callUuid.isEmpty() && !joined.callUuidRefused()) {
        const QModelIndex known = participants->indexOfCallUuid(callUuid);
        // Some other id means that the real member has already taken this row; applying the
        // placeholder now would set a connected participant back to calling.
        if (known.isValid() && known.data(ConferenceParticipantsModel::MemberIdRole).toString() != Virtual) {
            qDebug() << "ConferenceListModel::conferenceEvent(): participant with callUUID" << callUuid
                     << "already in conference. Ignoring event.";
            return;
        }
        row = known;
    }

    for (const QModelIndex &hit : participants->indexesOfUri(uri)) {
        if (row.isValid())
            break;
        // Connected rows are left alone, so a user who joins a second time gets a second row.
        if (hit.data(ConferenceParticipantsModel::StateRole).toInt() != Connected) {
            row = hit;
            break;
        }
    }
    if (!row.isValid()) {
        const int last = participants->rowCount();
        participants->insertRows(last, 1);
        row = participants->index(last, 0);
        if (!row.isValid()) {
            qCritical() << "ConferenceListModel::conferenceEvent(): cannot create conference participant item";
            return;
        }
    }
    participants->setData(row, uri, ConferenceParticipantsModel::UriRole);
    participants->setData(row, joined.memberId, ConferenceParticipantsModel::MemberIdRole);
    participants->setData(row, userDisplayName(uri), Qt::DisplayRole);
    participants->setData(row, joined.memberType, ConferenceParticipantsModel::MemberTypeRole);
    participants->setData(row, pstn, ConferenceParticipantsModel::PstnRole);
    participants->setData(row, callUuid, ConferenceParticipantsModel::CallUuidRole);
    participants->setData(row, joined.canSpeak, ConferenceParticipantsModel::CanSpeakRole);
    participants->setData(row, joined.talking, ConferenceParticipantsModel::TalkingRole);

    // The state is written last, by one of these two, so whatever reacts to it finds the row's
    // URI, ids and name already filled in.
    if (joined.placeholder)
        handlePlaceholder(joined, participants, shared, row, uri);
    else
        handleRealMember(conference, participants, row, uri, pstn);
}

// Settles whether the call is under way or has failed. The usual order is placeholder first: the
// job is recorded without an error and recordJobResult fills one in later. If the failed result
// came first, its error is already in originateJobs and the row turns to Failed at once.
void ConferenceListModel::handlePlaceholder(const EslEvents::ConferenceChange &joined,
                                            ConferenceParticipantsModel *participants,
                                            const QSharedPointer<ConferenceParticipantsModel> &shared,
                                            const QModelIndex &row, const QString &uri)
{
    const QString &conference = joined.conference;
    const QString &job = joined.jobUuid;
    const bool cancelledHere = cancelledCalls.contains(joined.callUuid);
    QString error;
    // A refusal carries its reason where the UUID would stand, so that text is the error itself.
    if (joined.callUuidRefused()) {
        error = joined.callUuid;
    } else if (joined.jobUuidRefused()) {
        error = job;
    } else {
        const auto known = originateJobs.constFind(job);
        // The failed result came first; a call cancelled here reads as cancelled.
        if (known != originateJobs.constEnd() && !known->error.isEmpty())
            error = cancelledHere ? OriginateJob::cancelledText() : known->error;
        participants->setData(row, job, ConferenceParticipantsModel::JobUuidRole);
    }

    const QPersistentModelIndex keptRow(row);
    // The dispatcher's own failed call goes to the policy instead of the job list.
    const bool ownCallFailed = !error.isEmpty() && uri == g_myURI;
    // Replaces what recordJobResult may have left under this job. The error has been read above,
    // and the new entry adds the conference and URI which that early record lacked.
    if (!ownCallFailed)
        originateJobs[job] =
            OriginateJob{conference, uri, QString(), QDateTime::currentSecsSinceEpoch(), cancelledHere};
    int state = Calling;
    if (!error.isEmpty()) {
        participants->setData(keptRow, error, Qt::ToolTipRole);
        state = Failed;
        if (ownCallFailed)
            emit dispatcherCallError(conference, error);
    }
    // Receivers of dispatcherCallError may have removed the row; the persistent index then turns
    // invalid instead of pointing at a neighbour.
    if (!keptRow.isValid())
        return;
    participants->setData(keptRow, state, ConferenceParticipantsModel::StateRole);
    // A failed call stays visible for the configured number of seconds, with its reason as the
    // tooltip.
    if (state == Failed)
        scheduleRemoval(g_config.DisplayFailedCalls, shared, keptRow);
}

// Completes the joining of a real member: the conference is marked as having had users, and only
// then does the row become Connected. Receivers of userEnteredConference, which is sent for the
// primary conference alone, therefore still see the row in its former state.
void ConferenceListModel::handleRealMember(const QString &conference, ConferenceParticipantsModel *participants,
                                           const QModelIndex &row, const QString &uri, bool pstn)
{
    const QPersistentModelIndex keptRow(row);
    const int conferenceRow = this->conferenceRow(conference);
    if (conferenceRow < 0)
        qWarning() << "conferenceEvent(): received add-member event for nonexistent conference" << conference;
    else
        markHadUser(conferenceRow, uri, pstn);
    if (conference == primaryId)
        emit userEnteredConference(conference, uri);
    // Checked again because those receivers may have removed the row.
    if (keptRow.isValid())
        participants->setData(keptRow, Connected, ConferenceParticipantsModel::StateRole);
}

void ConferenceListModel::handleDelMember(const QString &conference, const QString &memberId)
{
    const QSharedPointer<ConferenceParticipantsModel> participants = getParticipantsModel(conference);
    if (!participants)
        return;
    // Persistent, as the state change and the signals below may move or remove rows.
    const QPersistentModelIndex row = participants->participantIndex(memberId);
    if (!row.isValid())
        return;
    // A finished row of a reused member id has already left.
    if (isFinishedParticipantState(row.data(ConferenceParticipantsModel::StateRole).toInt()))
        return;
    const QString uri = row.data(ConferenceParticipantsModel::UriRole).toString();
    // The state changes before the dispatcher's connections are counted at the end; otherwise this
    // very row would be found there as still connected.
    participants->setData(row, Disconnected, ConferenceParticipantsModel::StateRole);
    scheduleRemoval(g_config.DisplayDisconnected, participants, row);
    emit userLeftConference(conference, uri);
    if (uri == g_myURI)
        leaveDispatcherConferenceUnlessConnected(participants.data(), conference, false);
}

// Writes a single yes-or-no role of a member. A member without a row is passed over, as no row is
// made for such an event.
void ConferenceListModel::handleMemberFlag(const QString &conference, const QString &memberId, int role, bool value)
{
    const QSharedPointer<ConferenceParticipantsModel> participants = getParticipantsModel(conference);
    if (!participants)
        return;
    const QModelIndex row = participants->participantIndex(memberId);
    if (row.isValid())
        participants->setData(row, value, role);
}

// A delay of zero or less schedules nothing, so the row stays until something else removes it. The
// persistent index follows the row while others come and go, so the later removal cannot hit a
// neighbour.
void ConferenceListModel::scheduleRemoval(int delaySeconds, const QSharedPointer<ConferenceParticipantsModel> &model,
                                          const QModelIndex &row)
{
    if (delaySeconds <= 0 || !row.isValid())
        return;
    new DeferredAutoDelete(DeferredAutoDelete::delayMsFromSeconds(delaySeconds), model, QPersistentModelIndex(row),
                           this);
}

// ---- Originate job results -----------------------------------------------------------------

void ConferenceListModel::backgroundJob(const ESL2::Event &event)
{
    // One signal serves the participants models and recordJobResult, so a conference added later
    // takes part through the connection made with its model.
    emit backgroundJobArrived(event);
}

void ConferenceListModel::recordJobResult(const ESL2::Event &event)
{
    const std::optional<EslEvents::JobResult> result = EslEvents::jobResult(event);
    // Placeholders of refused calls are kept under an empty job UUID; a result without one is
    // none of them.
    if (!result || !result->isOriginate() || !result->failed())
        return;
    const QString &jobUuid = result->jobUuid;
    const QString reason = jobFailureReason(jobUuid, result->body);
    const auto known = originateJobs.find(jobUuid);
    // Found when the placeholder came before the result. Otherwise the reason is kept under the
    // job with an empty conference and URI, for handlePlaceholder to pick up.
    if (known != originateJobs.end()) {
        known->error = reason;
        // A copy, because receivers of the signal may change originateJobs and so make the
        // iterator invalid.
        const OriginateJob job = *known;
        if (job.uri == g_myURI)
            emit dispatcherCallError(job.conference, reason);
    } else {
        originateJobs.insert(jobUuid,
                             OriginateJob{QString(), QString(), reason, QDateTime::currentSecsSinceEpoch(), false});
    }
    // Old jobs are cleared out on this occasion, failed results being the only ones that get this
    // far; jobs that succeeded leave by age as well.
    purgeOriginateJobs();
}

// Works even before the placeholder has come back, when the job is not yet known:
// handlePlaceholder looks the call UUID up and records the job as cancelled. noteCancelledCall is
// the counterpart for a job already recorded.
void ConferenceListModel::noteCancelledCallUuid(const QString &callUuid)
{
    noteCall(cancelledCalls, callUuid);
}

void ConferenceListModel::notePlacedCall(const QString &callUuid)
{
    noteCall(placedCalls, callUuid);
}

void ConferenceListModel::noteCall(QHash<QString, qint64> &calls, const QString &callUuid)
{
    if (callUuid.isEmpty())
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Noting the same call again renews its time.
    calls.insert(callUuid, now);
    // Small maps are not searched at all. From 256 entries on, each new call drops those older
    // than 3600 seconds; if all are younger, the map grows past that number.
    if (calls.size() < 256)
        return;
    for (auto it = calls.begin(); it != calls.end();) {
        if (now - it.value() > 3600)
            it = calls.erase(it);
        else
            ++it;
    }
}

// Marks the recorded job, so that a failure arriving afterwards reads as cancelled. An empty UUID
// is left out because refused calls share that key, and an unknown job is passed over.
void ConferenceListModel::noteCancelledCall(const QString &jobUuid)
{
    const auto known = originateJobs.find(jobUuid);
    if (!jobUuid.isEmpty() && known != originateJobs.end())
        known->cancelled = true;
}

// A cancellation made here goes before the server's own text, since ending the call is itself what
// makes the job fail. For all other jobs the reason is drawn from the reply's body.
QString ConferenceListModel::jobFailureReason(const QString &jobUuid, const QString &body) const
{
    const auto known = originateJobs.constFind(jobUuid);
    if (!jobUuid.isEmpty() && known != originateJobs.constEnd() && known->cancelled)
        return OriginateJob::cancelledText();
    return OriginateJob::failureReason(body);
}

// An entry of exactly 3600 seconds stays, one of 3601 goes. A result whose job has been dropped
// here is handled like one that came before its placeholder. The erase call returns the next
// entry, which keeps the loop valid.
void ConferenceListModel::purgeOriginateJobs()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (auto it = originateJobs.begin(); it != originateJobs.end();) {
        if (now - it->time > 3600)
            it = originateJobs.erase(it);
        else
            ++it;
    }
}
