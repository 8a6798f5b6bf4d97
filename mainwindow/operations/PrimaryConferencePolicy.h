#pragma once

#include <QObject>
#include <QString>

class ConferenceCalling;
class ConferenceListModel;
class ESL2;
class QTimer;
class UserListModel;
class XMLConfig;

// How the dispatcher's own line follows the primary conference (XMLConfig::SwitchToConference):
// Manual does nothing; Auto calls him in when a subscriber enters while he is in no conference
// and kicks him when only privileged members remain; Permanent calls him in whenever he is in
// no conference and retries a failed call after 1 s; Forced also transfers his member into the
// primary conference from another one when someone enters it. The mode and the primary
// conference are read at each event. No widgets.
class PrimaryConferencePolicy : public QObject
{
    Q_OBJECT

public:
    // transferReplyReceiver gets the transfer's reply in its slot transferResult(QString, QVariant).
    PrimaryConferencePolicy(ESL2 *esl, ConferenceListModel *conferences, UserListModel *users,
                            const XMLConfig &config, const QString &myUri, ConferenceCalling &calling,
                            QObject *transferReplyReceiver, QTimer &primaryCallTimer,
                            bool &ownTransferPending, QObject *parent = nullptr);

public slots:
    void userEnteredConference(QString confName, QString uri);
    void userLeftConference(QString confName, QString uri);
    void dispatcherLeftConference();
    void dispatcherCallError(QString confName, QString error);

private:
    void joinWhenAlone(const QString &uri);
    void transferMyselfToPrimary();
    void leaveWhenOnlyPrivileged(const QString &confName);
    bool ownAccountRegistered() const;

    ESL2 *esl;
    ConferenceListModel *conferences;
    UserListModel *users;
    const XMLConfig &config;
    QString myUri;
    ConferenceCalling &calling;
    QObject *transferReplyReceiver;
    QTimer &primaryCallTimer;
    bool &ownTransferPending;
};
