#pragma once

#include <functional>

#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include "links/esl/EslCommands.h"

class ConferenceListModel;
class ESL2;
class QAbstractItemModel;
class QTimer;
class UserListModel;
class XMLConfig;

// Calling directory users and telephone numbers into conferences. One call is three
// requests in a chain: "api create_uuid", the background originate, and the add-member
// placeholder event (Member-ID "virtual") that every console shows until the server's own
// add-member replaces it; a refused request still sends the placeholder, carrying the error.
// The parts of a call travel as the reply context of its requests, and each command is made
// from them by EslCommands when it is sent.
class ConferenceCalling : public QObject
{
    Q_OBJECT

public:
    // The parts of one call, filled when the call starts; callUuid when the server gave it.
    struct CallContext
    {
        QString conference;
        QString presenceId; // the user URI, or gateway + ":" + number
        QString target;     // the user URI, or the number as dialled
        bool pstn = false;
        EslCommands::UserOriginate user;
        EslCommands::PstnOriginate number;
        QString callUuid;
    };

    // selectedConference gives the conference chosen in the conferences pane (empty: none).
    ConferenceCalling(ESL2 *esl, ConferenceListModel *conferences, UserListModel *users,
                      const XMLConfig &config, QTimer &primaryCallTimer,
                      std::function<QString()> selectedConference, QObject *parent = nullptr);

    // One call of a user URI (or, with pstn, a dialled number) into a conference.
    void callToConference(const QString &conference, const QString &uri, bool pstn = false);
    // Every URI of the set into the selected conference.
    void callUsers(const QSet<QString> &users);
    // The recallable participants of the model shown, each URI once.
    void recall(const QAbstractItemModel *participants);
    // A dialled number into the selected conference.
    void callNumber(const QString &number);

    // The failure text placed after "Ошибка вызова: " for a reply that is not a success;
    // an empty reply (no answer came) is a failure too.
    static QString failureText(const QString &reply);

public slots:
    void doCallToConference(QString res, QVariant context);
    void saveCallJobId(QString res, QVariant context);

private:
    bool buildsCommands(const CallContext &call) const;
    QString originate(const CallContext &call) const;
    void sendPlaceholder(const CallContext &call, const QString &callUuid, const QString &jobUuid);
    bool takeSelectedConference(QString *conference);

    ESL2 *esl;
    ConferenceListModel *conferences;
    UserListModel *users;
    const XMLConfig &config;
    QTimer &primaryCallTimer;
    std::function<QString()> selectedConference;
};

Q_DECLARE_METATYPE(ConferenceCalling::CallContext)
