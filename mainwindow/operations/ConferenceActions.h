#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVector>

class ConferenceListModel;
class ConferenceParticipantsModel;
class EslRequests;

// Actions on whole conferences: the participants shown following the selected conference
// (and its renames), moving a member to another conference, ending the conference shown
// (cancel the ringing calls, kick the members, clear the rest) and opening a new one.
// Member ids and call UUIDs come from events that any console can send; the command
// builder checks them before they enter a command. The pane's view and title follow the
// signals.
class ConferenceActions : public QObject
{
    Q_OBJECT

public:
    ConferenceActions(EslRequests &esl, ConferenceListModel &conferences, QObject *parent = nullptr);

    void conferenceSelected(const QModelIndex &index);
    void conferenceDeselected(const QModelIndex &index);
    void transferRequest(const QString &toConference, const QString &fromConference, const QString &memberId);
    void endConference();
    void newConference();

    // The participants model shown in the pane; null when none is.
    ConferenceParticipantsModel *shownParticipants() const;
    QString title() const { return shownTitle; }

    // The text told for a transfer the command builder refused.
    static QString transferRefusalText(const QString &memberId, const QString &fromConference,
                                       const QString &toConference);

signals:
    void participantsShown(ConferenceParticipantsModel *participants);
    void titleChanged(const QString &title);
    // A transfer the server did not make, with its reply as it came.
    void transferFailed(const QString &reply);
    // Every receiver of transferFailed has returned (its box is closed).
    void transferFailureTold();
    // A transfer the dispatcher asked for has been sent; its reply comes to transferResult.
    void transferSent(const QString &fromConference, const QString &toConference, const QString &memberId);
    // A transfer the dispatcher asked for that the command builder refused.
    void transferRefused(const QString &text);
    // Commands of an ending the command builder refused (nothing sent for those rows).
    void commandRefused(const QString &text);

public slots:
    // Reply slot of every transfer, the policy's included.
    void transferResult(QString res, QVariant context);

private slots:
    void conferenceRenamed(Qt::Orientation orientation, int first, int last);
    void conferenceRowChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);

private:
    void showTitle(const QString &text);

    // Never null: given as references.
    EslRequests *esl;
    ConferenceListModel *conferences;
    QPointer<ConferenceParticipantsModel> shown;
    QString shownTitle;
};
