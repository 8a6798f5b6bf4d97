/*
 * Follows the conference selected in the pane and carries out actions on whole conferences through
 * EslRequests. Selecting a row stores its participants model in `shown`, which endConference()
 * later works on and which the rename handlers use to keep the title current. Commands are built
 * by EslCommands, where an empty result means refused: nothing is sent and a signal carries the
 * text for the user. Transfer replies return to transferResult(), while the commands of an ending
 * are posted without a reply slot.
 */
#include "mainwindow/operations/ConferenceActions.h"

#include <QDebug>
#include <QStringList>

#include "links/esl/EslCommands.h"
#include "links/esl/EslRequests.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"

namespace {

// Servers since 2017 answer "+OK Member '3' sent to conference 100.", older ones without the "+".
const QString kTransferSuccess = QStringLiteral("OK Member ");
const QString kTransferSuccessSigned = QStringLiteral("+OK Member ");

// The conference's name is the header of column 0 in its participants model; a null model gives
// "-".
QString conferenceNameOf(const QAbstractItemModel *participants)
{
    if (!participants)
        return QStringLiteral("-");
    return participants->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
}

} // namespace

ConferenceActions::ConferenceActions(EslRequests &esl, ConferenceListModel &conferences, QObject *parent)
    : QObject(parent)
    , esl(&esl)
    , conferences(&conferences)
{
    // A Save that renames the primary conference changes its row's text, not the header of
    // its participants model.
    connect(&conferences, &QAbstractItemModel::dataChanged, this, &ConferenceActions::conferenceRowChanged);
}

ConferenceParticipantsModel *ConferenceActions::shownParticipants() const
{
    return shown.data();
}

void ConferenceActions::conferenceSelected(const QModelIndex &index)
{
    ConferenceParticipantsModel *participants = conferences->participantsModelAt(index.row()).data();
    shown = participants;
    emit participantsShown(participants);
    // Selecting the same conference again must not connect twice, or each rename would be handled
    // twice; UniqueConnection prevents that.
    if (participants)
        connect(participants, &QAbstractItemModel::headerDataChanged, this, &ConferenceActions::conferenceRenamed,
                Qt::UniqueConnection);
    showTitle(participants ? index.data(Qt::DisplayRole).toString() : QString());
}

void ConferenceActions::conferenceDeselected(const QModelIndex &index)
{
    // Cleared before the index is checked, so the pane is emptied even when the deselected row no
    // longer has a valid index.
    shown = nullptr;
    emit participantsShown(nullptr);
    if (index.row() < 0 || index.column() < 0 || !index.model())
        return;
    if (ConferenceParticipantsModel *participants = conferences->participantsModelAt(index.row()).data())
        disconnect(participants, nullptr, this, nullptr);
}

void ConferenceActions::conferenceRenamed(Qt::Orientation orientation, int first, int)
{
    // The name sits in section 0 only. A change reported for sections 0 to 2 passes, one for
    // sections 1 to 2 does not.
    if (orientation != Qt::Horizontal || first != 0)
        return;
    const auto *participants = qobject_cast<const QAbstractItemModel *>(sender());
    if (participants)
        showTitle(participants->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString());
}

// The title of a shown conference follows its row's text as a new selection of it would.
void ConferenceActions::conferenceRowChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                             const QVector<int> &roles)
{
    // A rename in the pane changes the edit text and the participants header, which is
    // followed above.
    if (!shown || topLeft.parent().isValid() || (!roles.isEmpty() && !roles.contains(Qt::DisplayRole)))
        return;
    // The change may span several rows, for example 2 to 4, so each is compared with the shown
    // model, and the title is taken only from the row that owns it.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        if (conferences->participantsModelAt(row).data() != shown)
            continue;
        showTitle(conferences->index(row, 0).data(Qt::DisplayRole).toString());
        return;
    }
}

void ConferenceActions::showTitle(const QString &text)
{
    // Selection, header changes and row changes can all report the same text; titleChanged is
    // emitted only when it differs.
    if (text == shownTitle)
        return;
    shownTitle = text;
    emit titleChanged(text);
}

QString ConferenceActions::transferRefusalText(const QString &memberId, const QString &fromConference,
                                               const QString &toConference)
{
    return QStringLiteral("Перевод не отправлен: недопустимые символы в переводе участника %1 из \"%2\" в \"%3\"")
        .arg(memberId, fromConference, toConference);
}

void ConferenceActions::transferRequest(const QString &toConference, const QString &fromConference,
                                        const QString &memberId)
{
    qDebug() << "MainAppFrameWindow3::transferRequest(): transferring" << memberId << "from conference"
             << fromConference << "to" << toConference;
    const QString command = EslCommands::conferenceTransfer(fromConference, toConference, memberId);
    // The command builder returns an empty command for parts it will not put into one. The
    // transfer then ends here, without transferSent.
    if (command.isEmpty()) {
        emit transferRefused(transferRefusalText(memberId, fromConference, toConference));
        return;
    }
    // The reply slot is named by a string, so renaming transferResult() has to be done here too;
    // the compiler will not notice.
    esl->postRequest(command, this, "transferResult", QVariant());
    emit transferSent(fromConference, toConference, memberId);
}

void ConferenceActions::transferResult(QString res, QVariant)
{
    // Both forms of success are silent. Anything else counts as a failure, an empty reply
    // included.
    if (res.startsWith(kTransferSuccess) || res.startsWith(kTransferSuccessSigned))
        return;
    qDebug() << "MainAppFrameWindow3::transferResult(): conference trancfer error:" << res;
    emit transferFailed(res);
    emit transferFailureTold();
}

void ConferenceActions::endConference()
{
    ConferenceParticipantsModel *participants = shown.data();
    // Must be read before the rows are worked on, as the name goes into the kick commands and the
    // final message.
    const QString conference = conferenceNameOf(participants);
    if (!participants)
        return;
    QStringList refused;
    int row = 0;
    // Removing a row moves the next one into its place, so `row` advances only when the current
    // row stays. With a cleared row 0 and a connected row 1, row 0 is removed, the connected one
    // becomes row 0 and is kicked on the next pass.
    while (row < participants->rowCount()) {
        const QModelIndex index = participants->index(row, 0);
        const int state = index.data(ConferenceParticipantsModel::StateRole).toInt();
        QStringList commands;
        // A ringing call may not have its UUID yet, and without it no cancel command can name the
        // call. When the model takes over the cancel, the row is left for later.
        if ((state == Calling || state == Alerting) && participants->deferCancel(index)) {
            ++row; // ended when its call's UUID is known
            continue;
        }
        if (state == Calling || state == Alerting) {
            commands = EslCommands::cancelCall(index.data(ConferenceParticipantsModel::CallUuidRole).toString(),
                                               index.data(ConferenceParticipantsModel::PstnRole).toBool());
            if (!commands.isEmpty()) {
                // The cancelled call is noted under both its job UUID and its call UUID before the
                // commands are posted below, and only if there is a command to post.
                conferences->noteCancelledCall(index.data(ConferenceParticipantsModel::JobUuidRole).toString());
                conferences->noteCancelledCallUuid(index.data(ConferenceParticipantsModel::CallUuidRole).toString());
            }
        } else if (state == Connected) {
            const QString kick = EslCommands::conferenceKick(
                conference, index.data(ConferenceParticipantsModel::MemberIdRole).toString());
            if (!kick.isEmpty())
                commands << kick;
        } else {
            // Rows that are neither ringing nor connected have nothing to end on the server and
            // are just removed. If the model refuses, the row is stepped over, since staying on it
            // would loop forever.
            if (!participants->removeRows(row, 1))
                ++row;
            continue;
        }
        for (const QString &command : qAsConst(commands))
            esl->postCommand(command);
        // An empty list here means the builder refused the cancel or the kick. The URIs are
        // collected so that one signal after the loop names them all.
        if (commands.isEmpty())
            refused << index.data(ConferenceParticipantsModel::UriRole).toString();
        ++row;
    }
    if (!refused.isEmpty())
        emit commandRefused(QStringLiteral("Конференция \"%1\" завершена не полностью: недопустимые символы в "
                                           "командах участникам %2, команды не отправлены")
                                .arg(conference, refused.join(QStringLiteral(", "))));
}

void ConferenceActions::newConference()
{
    conferences->addNewConference();
}
