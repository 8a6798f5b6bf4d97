#pragma once

#include <QModelIndex>
#include <QObject>
#include <QString>
#include <QVariant>

class ConferenceListModel;
class ESL2;
class QAbstractItemView;
class QLabel;

// Actions on whole conferences: the participants pane following the selected conference
// (and its renames), moving a member to another conference, ending the conference shown
// (cancel the ringing calls, kick the members, clear the rest) and opening a new one.
// Member ids and call UUIDs come from events that any console can send; the command
// builder checks them before they enter a command.
class ConferenceActions : public QObject
{
    Q_OBJECT

public:
    // ownTransferPending is the policy's flag, cleared after a failed transfer was shown. The
    // view and the title may be missing (null): the actions that need them then do nothing.
    ConferenceActions(ESL2 *esl, ConferenceListModel *conferences, QAbstractItemView *participantsView,
                      QLabel *participantsTitle, bool &ownTransferPending, QObject *parent = nullptr);

    void conferenceSelected(const QModelIndex &index);
    void conferenceDeselected(const QModelIndex &index);
    void transferRequest(const QString &toConference, const QString &fromConference, const QString &memberId);
    void endConference();
    void newConference();

public slots:
    // Reply slot of every transfer, the policy's included.
    void transferResult(QString res, QVariant context);

private slots:
    void conferenceRenamed(Qt::Orientation orientation, int first, int last);

private:
    ESL2 *esl;
    ConferenceListModel *conferences;
    QAbstractItemView *participantsView;
    QLabel *participantsTitle;
    bool &ownTransferPending;
};
