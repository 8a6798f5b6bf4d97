#pragma once

#include <functional>

#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include "links/esl/EslCommands.h"

class ConferenceListModel;
class EslRequests;
class QAbstractItemModel;
class UserListModel;
class XMLConfig;

// Calling directory users and telephone numbers into conferences. One call is three
// requests in a chain: "api create_uuid", the background originate, and the add-member
// placeholder event (Member-ID "virtual") that every console shows until the server's own
// add-member replaces it; a refused request still sends the placeholder, carrying the error.
// The parts of a call travel as the reply context of its requests, and each command is made
// from them by EslCommands when it is sent. What the dispatcher must be told leaves as a
// signal; a call of his own that the command builder refuses is one of them. The calling row
// is shown at once, as the placeholder shows it; the placeholder, when it comes back from
// the server, takes that row over (the first row of the URI not connected). A cancel of that
// row before create_uuid answers is kept on the row and stops the call when the answer comes.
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

    // What became of a call asked for.
    enum Start {
        Started,      // create_uuid is on its way
        Skipped,      // no such conference
        AlreadyThere, // the user is in the conference already (calling or connected)
        Refused       // a part no command may carry; nothing was sent
    };

    // selectedConference gives the conference chosen in the conferences pane (empty: none);
    // it must be set.
    ConferenceCalling(EslRequests &esl, ConferenceListModel &conferences, UserListModel &users, const XMLConfig &config,
                      std::function<QString()> selectedConference, QObject *parent = nullptr);

    // One call of a user URI (or, with pstn, a dialled number) into a conference, asked for
    // by the dispatcher: a refusal is told through callRefused.
    void callToConference(const QString &conference, const QString &uri, bool pstn = false);
    // The same call without telling anyone of a refusal; the caller does.
    Start startCall(const QString &conference, const QString &uri, bool pstn = false);
    // Every URI of the set into the selected conference.
    void callUsers(const QSet<QString> &users);
    // The recallable participants of the model shown, each URI once; a participant who came
    // from the public network is dialled again as a number.
    void recall(const QAbstractItemModel *participants);
    // One participant of a conference called back (the recall icon of a row).
    void recallParticipant(const QString &conference, const QString &uri);
    // A dialled number into the selected conference.
    void callNumber(const QString &number);

    // The text of the box for a call the command builder refused.
    static QString refusalText(const QString &conference, const QString &target);
    // What the dispatcher is told of a call not sent because the user is already there.
    static QString alreadyThereText(const QString &conference, const QString &target);
    // A user as the dispatcher knows him: "display name" <uri>, the URI alone without a name.
    QString namedUser(const QString &uri) const;

    // The failure text placed after "Ошибка вызова: " for a reply that is not a success;
    // an empty reply (no answer came) is a failure too.
    static QString failureText(const QString &reply);

signals:
    // The server accepted an originate into the primary conference.
    void primaryCallAccepted();
    // A call or a set was asked for with no conference selected.
    void noConferenceSelected();
    // A call of the dispatcher's was refused by the command builder; nothing was sent.
    void callRefused(const QString &text);
    // A call of the dispatcher's was not sent since the user is in the conference already.
    void callSkipped(const QString &text);

public slots:
    void doCallToConference(QString res, QVariant context);
    void saveCallJobId(QString res, QVariant context);

private:
    bool buildsCommands(const CallContext &call) const;
    QString originate(const CallContext &call) const;
    bool takeUuidOrCancel(const CallContext &call);
    void sendPlaceholder(const CallContext &call, const QString &callUuid, const QString &jobUuid);
    void showPlaceholder(const CallContext &call, const QString &callUuid, const QString &jobUuid);
    bool takeSelectedConference(QString *conference);
    void callSet(const QString &conference, const QSet<QString> &uris, bool pstn);

    // Never null: given as references.
    EslRequests *esl;
    ConferenceListModel *conferences;
    UserListModel *users;
    const XMLConfig &config;
    std::function<QString()> selectedConference;
};

Q_DECLARE_METATYPE(ConferenceCalling::CallContext)
