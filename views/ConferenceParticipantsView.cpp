#include "views/ConferenceParticipantsView.h"

#include <QDebug>
#include <QMouseEvent>
#include <QTimer>

#include "links/esl/ESL2.h"
#include "links/esl/EslCommands.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/ParticipantRecord.h"
#include "views/ConferenceParticipantsItemDelegate.h"
#include "views/PlainText.h"

namespace {

const char kConferenceKey[] = "conference";
const char kRowKey[] = "row";
const char kCallUuidKey[] = "callUuid";
const char kTriesKey[] = "tries";
const char kLegKillKey[] = "legKill";

// The click band of both boxes: as high as their icons, centred in the row.
int clickInset(const QRect &row)
{
    return qMax(0, (row.bottom() - row.top() - 23) / 2);
}

bool inBox(const QPoint &pos, const QRect &row, int left, int right)
{
    const int inset = clickInset(row);
    return pos.x() >= left && pos.x() <= right && pos.y() >= row.top() + inset && pos.y() <= row.bottom() - inset;
}

} // namespace

ConferenceParticipantsView::ConferenceParticipantsView(QWidget *parent)
    : QListView(parent)
    , delegate(std::make_unique<ConferenceParticipantsItemDelegate>(this))
{
    setViewMode(QListView::ListMode);
    setIconSize(QSize(24, 24));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(false);
    setItemDelegate(delegate.get());
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
}

ConferenceParticipantsView::~ConferenceParticipantsView() = default;

ConferenceParticipantsModel *ConferenceParticipantsView::participantsModel() const
{
    return qobject_cast<ConferenceParticipantsModel *>(model());
}

QString ConferenceParticipantsView::conferenceName() const
{
    return model() ? model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
}

void ConferenceParticipantsView::setModel(QAbstractItemModel *newModel)
{
    for (const QMetaObject::Connection &connection : qAsConst(modelConnections))
        disconnect(connection);
    modelConnections.clear();
    // Another conference's rows: what moved in the last one says nothing about these.
    firstMovedRow = -1;
    rowsMoved.invalidate();
    QListView::setModel(newModel);
    if (newModel)
        modelConnections << connect(newModel, &QAbstractItemModel::rowsRemoved, this,
                                    &ConferenceParticipantsView::rowsRemovedFromModel);
    recomputeRecallable();
    setPresence(newModel && newModel->rowCount() > 0);
    setFocusPolicy(newModel && newModel->rowCount() > 0 ? Qt::StrongFocus : Qt::NoFocus);
}

void ConferenceParticipantsView::recomputeRecallable()
{
    QSet<int> rows;
    if (model() && model()->rowCount() > 0) {
        const QModelIndexList hits = model()->match(model()->index(0, 0), ConferenceParticipantsModel::RecallableRole,
                                                    true, -1, Qt::MatchExactly);
        for (const QModelIndex &hit : hits)
            rows.insert(hit.row());
    }
    setRecallableRows(rows);
}

void ConferenceParticipantsView::setRecallableRows(const QSet<int> &rows)
{
    const bool before = !recallableRows.isEmpty();
    recallableRows = rows;
    const bool after = !recallableRows.isEmpty();
    if (before != after)
        emit canRecallToConference(after);
}

void ConferenceParticipantsView::setPresence(bool present)
{
    if (present == participantsPresent)
        return;
    participantsPresent = present;
    emit haveParticipants(present);
}

void ConferenceParticipantsView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    // Rows appended at the end move nothing; the rows after an inserted one move down.
    if (end + 1 < model()->rowCount(parent))
        noteRowsMoved(start);
    setFocusPolicy(Qt::StrongFocus);
    setPresence(true);
}

void ConferenceParticipantsView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    QListView::rowsAboutToBeRemoved(parent, start, end);
    // The rows below the removed ones move up into their place.
    if (end + 1 < model()->rowCount(parent))
        noteRowsMoved(start);
    if (model()->rowCount(parent) - (end - start + 1) <= 0) {
        if (hasFocus())
            focusPreviousChild();
        setFocusPolicy(Qt::NoFocus);
        setPresence(false);
    }
}

// The rows after the removed ones have moved up: the recall state is read again from the model.
void ConferenceParticipantsView::rowsRemovedFromModel()
{
    recomputeRecallable();
}

void ConferenceParticipantsView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                             const QVector<int> &roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    if (!roles.contains(ConferenceParticipantsModel::RecallableRole))
        return;
    QSet<int> rows = recallableRows;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        if (model()->index(row, 0).data(ConferenceParticipantsModel::RecallableRole).toBool())
            rows.insert(row);
        else
            rows.remove(row);
    }
    setRecallableRows(rows);
}

// Tooltips hold text from the server or the directory: shown as it is, never as markup.
bool ConferenceParticipantsView::viewportEvent(QEvent *event)
{
    return PlainText::showItemToolTip(this, event) || QListView::viewportEvent(event);
}

void ConferenceParticipantsView::noteRowsMoved(int row)
{
    // A shift that comes before the last one has settled widens what has moved.
    const bool settled = !rowsMoved.isValid() || rowsMoved.elapsed() >= rowSettleMs;
    firstMovedRow = settled || firstMovedRow < 0 ? row : qMin(firstMovedRow, row);
    rowsMoved.start();
}

bool ConferenceParticipantsView::movedUnderThePointer(const QModelIndex &index) const
{
    return index.isValid() && firstMovedRow >= 0 && index.row() >= firstMovedRow && rowsMoved.isValid()
        && rowsMoved.elapsed() < rowSettleMs;
}

void ConferenceParticipantsView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    // The row under the pointer has just taken the place of another: the press, a drag
    // started by it included, was meant for that other row.
    if (movedUnderThePointer(index)) {
        qDebug() << "ConferenceParticipantsView::mousePressEvent(): row" << index.row()
                 << "has just moved under the pointer, press ignored";
        event->accept();
        return;
    }
    if (index.isValid()) {
        const QRect row = visualRect(index);
        const int state = index.data(ConferenceParticipantsModel::StateRole).toInt();
        if (inBox(event->pos(), row, row.right() - 74, row.right() - 50)) {
            actionBoxPressed(index, state);
        } else if (inBox(event->pos(), row, row.right() - 37, row.right() - 14)) {
            if (removeBoxPressed(index, state))
                return;
        }
    }
    QListView::mousePressEvent(event);
}

void ConferenceParticipantsView::actionBoxPressed(const QModelIndex &index, int state)
{
    switch (state) {
    case Connected:
        if (participantsModel()) {
            const bool mute = index.data(ConferenceParticipantsModel::CanSpeakRole).toBool();
            sendOrTell(EslCommands::conferenceMute(
                           conferenceName(), index.data(ConferenceParticipantsModel::MemberIdRole).toString(), mute),
                       mute ? "выключить микрофон" : "включить микрофон", index);
        }
        break;
    case Ended:
    case Failed:
    case Disconnected:
        emit callToConference(conferenceName(), index.data(ConferenceParticipantsModel::UriRole).toString());
        break;
    default:
        break;
    }
}

bool ConferenceParticipantsView::removeBoxPressed(const QModelIndex &index, int state)
{
    ConferenceParticipantsModel *participants = participantsModel();
    if (!participants)
        return false;
    switch (state) {
    case Calling:
    case Alerting: {
        if (participants->deferCancel(index))
            return false; // carried out when its call's UUID is known
        const QString callUuid = index.data(ConferenceParticipantsModel::CallUuidRole).toString();
        QStringList commands =
            EslCommands::cancelCall(callUuid, index.data(ConferenceParticipantsModel::PstnRole).toBool());
        if (commands.isEmpty())
            emit commandRefused(refusalText(QStringLiteral("отменить вызов"), index.data(Qt::DisplayRole).toString(),
                                            conferenceName()));
        if (commands.isEmpty() || !g_esl)
            return false;
        QVariantMap context;
        context.insert(QLatin1String(kConferenceKey), conferenceName());
        context.insert(QLatin1String(kRowKey), index.row());
        context.insert(QLatin1String(kCallUuidKey), callUuid);
        sendCancel(commands, context);
        if (g_conferenceListModel) {
            g_conferenceListModel->noteCancelledCall(index.data(ConferenceParticipantsModel::JobUuidRole).toString());
            g_conferenceListModel->noteCancelledCallUuid(callUuid);
        }
        return false;
    }
    case Connected:
        sendOrTell(EslCommands::conferenceKick(conferenceName(),
                                               index.data(ConferenceParticipantsModel::MemberIdRole).toString()),
                   "удалить из конференции", index);
        return false;
    default:
        break;
    }
    if (participants->rowCount() > 1) {
        participants->removeRows(index.row(), 1, QModelIndex());
        return false;
    }
    // The last row takes its conference with it, and the conference its model: that must not
    // happen under this press handler, which would go on with the model gone.
    deferredRemovals.append(QPersistentModelIndex(index));
    QMetaObject::invokeMethod(this, &ConferenceParticipantsView::removeDeferredRow, Qt::QueuedConnection);
    return true;
}

QString ConferenceParticipantsView::refusalText(const QString &command, const QString &participant,
                                                const QString &conference)
{
    return QStringLiteral("Команда \"%1\" не отправлена: недопустимые символы в команде участнику \"%2\" "
                          "конференции \"%3\"")
        .arg(command, participant, conference);
}

void ConferenceParticipantsView::sendOrTell(const QString &command, const char *what, const QModelIndex &index)
{
    if (command.isEmpty()) {
        emit commandRefused(
            refusalText(QString::fromUtf8(what), index.data(Qt::DisplayRole).toString(), conferenceName()));
        return;
    }
    if (g_esl)
        g_esl->postCommand(command);
}

void ConferenceParticipantsView::removeDeferredRow()
{
    if (deferredRemovals.isEmpty())
        return;
    const QPersistentModelIndex row = deferredRemovals.takeFirst();
    if (!row.isValid() || isActiveParticipantState(row.data(ConferenceParticipantsModel::StateRole).toInt()))
        return;
    // The model may already have been replaced in the view; the row goes from its own model.
    auto *participants = qobject_cast<ConferenceParticipantsModel *>(const_cast<QAbstractItemModel *>(row.model()));
    if (participants)
        participants->removeRows(row.row(), 1, QModelIndex());
}

// Each leg's kill is answered on its own: a leg the server has not made yet is killed again.
void ConferenceParticipantsView::sendCancel(const QStringList &commands, const QVariantMap &context)
{
    for (const QString &command : commands) {
        QVariantMap leg = context;
        leg.insert(QLatin1String(kLegKillKey), command);
        g_esl->postRequest(command, this, "killResponse", leg);
    }
}

// A kill that finds no channel may have come before the server made that leg (the call's own
// leg, or its alarm leg, made a moment after): the call then goes on, and so does its row. That
// kill is sent again while the row still rings; the row ends by what the server reports of the
// call (its job result, its member, its timeout).
void ConferenceParticipantsView::killResponse(const QString &res, const QVariant &ctx)
{
    if (!res.contains(QLatin1String("-ERR")) || !g_conferenceListModel || !g_esl)
        return;
    QVariantMap context = ctx.toMap();
    const QString conference = context.value(QLatin1String(kConferenceKey)).toString();
    if (g_conferenceListModel->conferenceRow(conference) < 0)
        return;
    const QSharedPointer<ConferenceParticipantsModel> participants =
        g_conferenceListModel->getParticipantsModel(conference);
    // Rows may have moved since the request went out: the call's UUID names the row.
    const QString callUuid = context.value(QLatin1String(kCallUuidKey)).toString();
    const QModelIndex row = participants ? participants->indexOfCallUuid(callUuid) : QModelIndex();
    const int state = row.data(ConferenceParticipantsModel::StateRole).toInt();
    if (!row.isValid() || (state != Calling && state != Alerting))
        return;
    const int tries = context.value(QLatin1String(kTriesKey)).toInt() + 1;
    if (tries > cancelRetries) {
        qWarning() << "ConferenceParticipantsView::killResponse(): the server has no channel of call" << callUuid
                   << "after" << tries << "cancels; its row ends by what the server reports";
        return;
    }
    context.insert(QLatin1String(kTriesKey), tries);
    const QStringList commands{context.value(QLatin1String(kLegKillKey)).toString()};
    QTimer::singleShot(cancelRetryMs, this, [this, commands, context, participants, callUuid] {
        if (!g_esl || !g_conferenceListModel)
            return;
        sendCancel(commands, context);
        // The job may have become known since the first cancel.
        const QModelIndex again = participants->indexOfCallUuid(callUuid);
        if (again.isValid())
            g_conferenceListModel->noteCancelledCall(again.data(ConferenceParticipantsModel::JobUuidRole).toString());
    });
}
