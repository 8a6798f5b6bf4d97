#pragma once

#include <QModelIndex>
#include <QObject>
#include <QString>
#include <QStringList>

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
// through automaticActionRefused. It reads the directory as it stands when built, and an Auto
// decision on an entrant waits for the end of a directory load, which brings the roles. A
// call that got no answer (the link is down) is not retried: the link's return runs it.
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

private slots:
    void readOwnAccount();
    void directoryLoaded();

private:
    void callMyselfIn();
    void joinWhenAlone(const QString &uri);
    void transferMyselfToPrimary();
    void leaveWhenOnlyPrivileged(const QString &confName);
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
    // Who entered the primary conference in Auto mode while the directory was loading.
    QStringList entrantsAwaitingRoles;
};
