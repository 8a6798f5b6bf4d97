#pragma once

#include <QModelIndex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class ConferenceCalling;
class ConferenceListModel;
class EslRequests;
class OwnLineState;
class UserListModel;
class XMLConfig;

// How the dispatcher's own line follows the primary conference (XMLConfig::SwitchToConference):
// Manual does nothing; Auto calls him in when a subscriber enters while he is in no conference
// and kicks him when only privileged members remain; Permanent calls him in whenever he is in
// no conference and retries a failed call after 1 s; Forced also transfers his member into the
// primary conference from another one when someone enters it. The mode and the primary
// conference are read at each event. No widgets. It alone writes the own-line state. Its
// own call that the command builder refuses is a failed call (retried as one) and is told
// through automaticActionRefused; every failed call is retried, the link down or not.
// It reads the directory as it stands when built. Until the login's first conference list
// has been merged it decides nothing: where the dispatcher is is not known yet. Auto decides on
// the roles the directory knows at the moment, a telephone-network member counting as not
// privileged: a decision that needs a role not known yet asks the server for that role alone
// and is made again when it comes (or when a load ends, a member enters or leaves, a list is
// merged), on the state then. While a transfer of his own member is on its way (his drag or
// Forced's) his leaving the old conference calls nothing; a transfer whose member never arrives
// lapses, and then his being in no conference counts again.
class PrimaryConferencePolicy : public QObject
{
    Q_OBJECT

public:
    // transferReplyReceiver gets the transfer's reply in its slot transferResult(QString, QVariant).
    PrimaryConferencePolicy(EslRequests &esl, ConferenceListModel &conferences, UserListModel &users,
                            const XMLConfig &config, const QString &myUri, ConferenceCalling &calling,
                            QObject &transferReplyReceiver, OwnLineState &ownLine, QObject *parent = nullptr);

signals:
    // A call or transfer of its own that the command builder refused; nothing was sent.
    void automaticActionRefused(const QString &text);

public slots:
    void userEnteredConference(QString confName, QString uri);
    void userLeftConference(QString confName, QString uri);
    void dispatcherLeftConference();
    void dispatcherCallError(QString confName, QString error);
    // An originate into the primary conference was accepted (anyone's call).
    void primaryCallAccepted();
    // The transfer's failure has been shown.
    void ownTransferFailed();
    // A transfer the dispatcher asked for was sent.
    void transferSent(const QString &fromConference, const QString &toConference, const QString &memberId);
    void dispatcherEnteredConference(QString confName);
    // The conference list has been merged: the decisions that waited for it are made.
    void conferencesListed();

private slots:
    void readOwnAccount();
    void directoryLoaded();
    void roleKnown(const QString &uri);
    void ownTransferLapsed();

private:
    void callMyselfIn();
    void decideOnEntrant(const QString &uri);
    void joinWhenAlone(const QString &uri);
    void decideAwaitingEntrants();
    bool isNumberInPrimary(const QString &uri) const;
    void callInForSubscriber();
    void transferMyselfToPrimary();
    void leaveWhenOnlyPrivileged();
    bool awaitRoles(const QStringList &uris);
    void kickMyself(const QString &confName);
    bool ownAccountRegistered() const;
    QModelIndex ownAccountRow() const;

    // Never null: given as references.
    EslRequests *esl;
    ConferenceListModel *conferences;
    UserListModel *users;
    const XMLConfig &config;
    QString myUri;
    ConferenceCalling &calling;
    QObject *transferReplyReceiver;
    OwnLineState &ownLine;
    // The last refusal told, so that the retries of one refused call add no line each.
    QString toldRefusal;
    // Who entered the primary conference in Auto mode before the directory knew their role.
    QStringList entrantsAwaitingRoles;
    // A departure's decision in Auto mode waits for these roles, not known yet; empty when none
    // waits.
    QStringList rolesAwaitedForLeaving;
    // A conference list has been merged since the link came up before this login's policy was
    // built: until then where the dispatcher is is not known.
    bool conferencesKnown;
    // Who entered the primary conference before the conference list was in.
    QStringList entrantsAwaitingConferences;
    // dispatcherLeftConference ran before the conference list was in.
    bool ownCheckAwaitingConferences = false;
};
