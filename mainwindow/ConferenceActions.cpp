/*
 * Connects the choice of a conference with the participants pane and sends the commands that move
 * members or end a conference. Selecting a row puts that conference's participants model into the
 * view and follows its header, whose section 0 holds the conference name; deselecting undoes both.
 * endConference works on the model the view shows at that moment. ownTransferPending is a
 * reference to the caller's flag, which is cleared here when a transfer fails and left alone when
 * it succeeds.
 */
#include "mainwindow/ConferenceActions.h"

#include <QAbstractItemView>
#include <QDebug>
#include <QLabel>
#include <QMessageBox>

#include "links/esl/ESL2.h"
#include "links/esl/EslCommands.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"

namespace {

const QString kTransferSuccess = QStringLiteral("OK Member ");

// The server's reply is shown as it came, never read as markup.
void showTransferError(const QString &reply)
{
    QMessageBox box(QMessageBox::Warning, QString(),
                    QStringLiteral("Ошибка перевода в основную конференцию: ") + reply, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString conferenceNameOf(const QAbstractItemModel *participants)
{
    if (!participants)
        return QStringLiteral("-");
    return participants->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
}

} // namespace

ConferenceActions::ConferenceActions(ESL2 *esl, ConferenceListModel *conferences,
                                     QAbstractItemView *participantsView, QLabel *participantsTitle,
                                     bool &ownTransferPending, QObject *parent)
    : QObject(parent)
    , esl(esl)
    , conferences(conferences)
    , participantsView(participantsView)
    , participantsTitle(participantsTitle)
    , ownTransferPending(ownTransferPending)
{
}

void ConferenceActions::conferenceSelected(const QModelIndex &index)
{
    ConferenceParticipantsModel *participants =
        conferences ? conferences->participantsModelAt(index.row()).data() : nullptr;
    if (participantsView)
        participantsView->setModel(participants);
    // Selecting the same conference twice would otherwise connect it twice and run
    // conferenceRenamed twice for one rename.
    if (participants)
        connect(participants, &QAbstractItemModel::headerDataChanged, this, &ConferenceActions::conferenceRenamed,
                Qt::UniqueConnection);
    if (participantsTitle)
        participantsTitle->setText(participants ? index.data(Qt::DisplayRole).toString() : QString());
}

// Empties the view whichever model it shows, so it has to run before conferenceSelected for the
// next conference.
void ConferenceActions::conferenceDeselected(const QModelIndex &index)
{
    if (participantsView)
        participantsView->setModel(nullptr);
    if (!conferences || index.row() < 0 || index.column() < 0 || !index.model())
        return;
    if (ConferenceParticipantsModel *participants = conferences->participantsModelAt(index.row()).data())
        disconnect(participants, nullptr, this, nullptr);
}

void ConferenceActions::conferenceRenamed(Qt::Orientation orientation, int first, int)
{
    if (orientation != Qt::Horizontal || first != 0)
        return;
    // sender() is set only while a signal runs this slot; a plain call changes nothing.
    const auto *participants = qobject_cast<const QAbstractItemModel *>(sender());
    if (participants && participantsTitle)
        participantsTitle->setText(participants->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString());
}

void ConferenceActions::transferRequest(const QString &toConference, const QString &fromConference,
                                        const QString &memberId)
{
    qDebug() << "MainAppFrameWindow3::transferRequest(): transferring" << memberId << "from conference"
             << fromConference << "to" << toConference;
    const QString command = EslCommands::conferenceTransfer(fromConference, toConference, memberId);
    // The reply slot is named as text, so renaming transferResult means changing this string too;
    // the compiler does not check it.
    if (!command.isEmpty())
        esl->postRequest(command, this, "transferResult", QVariant());
}

void ConferenceActions::transferResult(QString res, QVariant)
{
    // Anything without this exact start counts as a failure, an empty reply included.
    if (res.startsWith(kTransferSuccess))
        return;
    qDebug() << "MainAppFrameWindow3::transferResult(): conference trancfer error:" << res;
    showTransferError(res);
    // Reached only once the message box is closed, since exec() waits for the user.
    ownTransferPending = false;
}

void ConferenceActions::endConference()
{
    QAbstractItemModel *participants = participantsView ? participantsView->model() : nullptr;
    const QString conference = conferenceNameOf(participants);
    if (!participants)
        return;
    // Commands are sent row by row, and the rows they concern stay in the model. With the states
    // Connected, another one, Calling: row 0 is kicked, row 1 is removed, the Calling row moves up
    // to 1 and is killed, and the loop ends at row 2 of 2.
    int row = 0;
    while (row < participants->rowCount()) {
        const QModelIndex index = participants->index(row, 0);
        const int state = index.data(ConferenceParticipantsModel::StateRole).toInt();
        QString command;
        if (state == Calling || state == Alerting) {
            command = EslCommands::uuidKill(index.data(ConferenceParticipantsModel::CallUuidRole).toString());
        } else if (state == Connected) {
            command = EslCommands::conferenceKick(conference,
                                                  index.data(ConferenceParticipantsModel::MemberIdRole).toString());
        } else {
            // After a removal the next participant has this row number, so row must not advance.
            // If the model refuses, row advances, or the loop would never end.
            if (!participants->removeRows(row, 1))
                ++row;
            continue;
        }
        if (!command.isEmpty())
            esl->postCommand(command);
        ++row;
    }
}

void ConferenceActions::newConference()
{
    if (conferences)
        conferences->addNewConference();
}
