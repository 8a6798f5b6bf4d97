#pragma once

#include <memory>
#include <set>

#include <QMap>
#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include "links/esl/ESL2.h"
#include "links/esl/EslEvents.h"
#include "models/ConferenceListDocument.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/ConferenceRecord.h"
#include "models/FlatListModel.h"
#include "models/OriginateJob.h"

class ConferenceListParser;
class QThread;

// The conferences the dispatcher sees: a flat one-column list, the primary conference always
// present, each row owning the participants model of its conference. It follows the conference
// list reply, the conference::maintenance and alert::notify events and the originate results,
// and it is the drop target for users and participants.
class ConferenceListModel : public FlatListModel
{
    Q_OBJECT

public:
    enum Roles {
        ParticipantCountRole = Qt::UserRole, // 256; setData: change notice of the participants
        NameRole,                            // 257
        ActiveRole,                          // 258
        HadUsersRole,                        // 259
        RenamableRole                        // 260
    };

    explicit ConferenceListModel(QObject *parent = nullptr);
    ~ConferenceListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Appends a new, inactive conference with a generated name; its row, or -1.
    int addNewConference();

    QSharedPointer<ConferenceParticipantsModel> participantsModelAt(int row) const;
    QString getCurrentConference() const;
    QSharedPointer<ConferenceParticipantsModel> getParticipantsModel(const QString &conference) const;
    bool hasNonPrivilegedParticipants(const QString &conference) const;
    // Read from the directory's roles as they stand; a telephone-network member is never
    // privileged. NotKnown adds to unknownRoles the users whose roles would tell.
    enum class Answer { No, Yes, NotKnown };
    // Whether a Connected member of the conference is not privileged; found gets that member's
    // URI.
    Answer nonPrivilegedConnected(const QString &conference, QStringList &unknownRoles, QString *found = nullptr) const;
    // Whether one who is not privileged has joined the conference of this row since it became
    // active (HadUsersRole answers Yes alone).
    Answer hadNonPrivileged(int row, QStringList &unknownRoles) const;
    bool isUserInConference(const QString &conference, const QString &uri) const;
    QString connectedMemberId(const QString &conference, const QString &uri) const;

    // Row of the first conference whose name is exactly this one, or -1.
    int conferenceRow(const QString &name) const;

    // What the dispatcher is told when a rename to this text is refused whatever the row: a
    // blank name, one no command could carry, or one the server would read otherwise; empty
    // when the name can be taken.
    static QString renameRefusalText(const QString &text);
    // The same for a rename of this row, a name another conference has included; empty when
    // the rename goes through or leaves the name as it is.
    QString renameRefusal(int row, const QString &text) const;

    // True while a long conference list is read on the worker thread or merged in steps;
    // conference events and further lists wait meanwhile and are handled, in their order,
    // once it is merged.
    bool isReadingList() const;
    // A conference list has been merged since the link last went down: what the rows show
    // follows the server, not a state from before.
    bool isListCurrent() const { return listCurrent; }

    // Conferences in which the dispatcher's own URI is a member, in ascending order.
    std::set<QString> dispatcherConferences;
    // Pending and failed originate jobs by job UUID.
    QMap<QString, OriginateJob> originateJobs;

    // The dispatcher hung up the pending call of this job: its failed result reads as
    // cancelled. A job without an entry is left alone.
    void noteCancelledCall(const QString &jobUuid);
    // The same for a call whose job is not known yet: its placeholder marks the job.
    void noteCancelledCallUuid(const QString &callUuid);
    // The readable reason of a failed result of this job.
    QString jobFailureReason(const QString &jobUuid, const QString &body) const;

    // Calls this console started, by call UUID: only their rows end at this console's timeout.
    void notePlacedCall(const QString &callUuid);
    bool isPlacedHere(const QString &callUuid) const { return placedCalls.contains(callUuid); }

signals:
    void callToConference(QString confName, QString uri);
    void transferRequest(QString toConference, QString fromConference, QString memberId);
    void dispatcherEnteredConference(QString conference);
    void dispatcherLeftConference(QString conference);
    void dispatcherCallError(QString conference, QString error);
    void userEnteredConference(QString conference, QString uri);
    void userLeftConference(QString conference, QString uri);
    // A conference list the server answered has been merged.
    void conferenceListMerged();
    // A background-job result handed on to the participants models, each connected as it is
    // made, and to this model's job map right after the primary conference's first model.
    void backgroundJobArrived(const ESL2::Event &event);

public slots:
    void eslConnected();
    void conferenceEvent(const ESL2::Event &event);
    void configChanged();
    // The directory has been loaded: participants shown before their users' names arrived
    // take them now.
    void directoryLoaded();
    // The Event Socket link went down: the rows may no longer be what the server has.
    void linkLost();
    // Background-job results of the Event Socket client, called directly as it emits them.
    void backgroundJob(const ESL2::Event &event);

private slots:
    void conferenceListReceived(QString res, QVariant);

private:
    bool isPrimary(int row) const;
    bool renameRow(int row, const QString &text);
    bool answerParticipantCountNotice(const QModelIndex &index);
    QString newConferenceName(qint64 n) const;
    bool isConferenceNameTaken(const QString &candidate) const;
    bool dropMembers(const QByteArray &payload, int targetRow);
    bool dropUsers(const QByteArray &payload, int targetRow);
    void prepareParticipant(ConferenceParticipantsModel *participants, const QString &uri);

    // Conference list reload.
    void applyConferenceList(const ConferenceListDocument &document);
    void keepConferences(const ConferenceListDocument &document, int status, const QString &res);
    void listParsed(const ConferenceListDocument &document, int status);
    void readListOnWorker(const QString &reply);
    void handleHeldInputs();
    void listAnswered();
    void markHadUser(int conferenceRow, const QString &uri, bool pstn);
    // One list being merged: what was listed, the rows before, how far the merge has come.
    struct ListMerge
    {
        ConferenceListDocument document;
        std::set<QString> before;
        bool primarySeen = false;
        int next = 0;
    };
    void mergeListInSteps();
    void finishConferenceList(ListMerge &merge);
    void endUnlistedPrimary();
    void mergeListedConference(const ConferenceListDocument &document, int conference, std::set<QString> &before,
                               bool &primarySeen);
    void mergeListedMember(ConferenceParticipantsModel *participants, int conferenceRow, const QString &conference,
                           const QString &memberType, const QString &memberId, const QString &uri, bool pstn,
                           bool canSpeak, bool talking, std::set<QString> &staleMembers);
    void dropStaleMember(ConferenceParticipantsModel *participants, const QString &conference, const QString &memberId);

    // Conference events.
    void handleConferenceEvent(const EslEvents::ConferenceChange &change);
    void handleAlert(const QString &user);
    void handleConferenceCreate(const QString &conference);
    void handleConferenceDestroy(const QString &conference);
    void handleAddMember(const EslEvents::ConferenceChange &joined);
    void handlePlaceholder(const EslEvents::ConferenceChange &joined, ConferenceParticipantsModel *participants,
                           const QSharedPointer<ConferenceParticipantsModel> &shared, const QModelIndex &row,
                           const QString &uri);
    void handleRealMember(const QString &conference, ConferenceParticipantsModel *participants, const QModelIndex &row,
                          const QString &uri, bool pstn);
    void handleDelMember(const QString &conference, const QString &memberId);
    void handleMemberFlag(const QString &conference, const QString &memberId, int role, bool value);
    void handleMute(const EslEvents::ConferenceChange &change);
    void enterDispatcherConference(const QString &conference);
    void leaveDispatcherConferenceUnlessConnected(ConferenceParticipantsModel *participants, const QString &conference,
                                                  bool ignorePstn);
    void scheduleRemoval(int delaySeconds, const QSharedPointer<ConferenceParticipantsModel> &model,
                         const QModelIndex &row);
    void recordJobResult(const ESL2::Event &event);
    void purgeOriginateJobs();
    static void noteCall(QHash<QString, qint64> &calls, const QString &callUuid);

    QVector<ConferenceRecord> conferences;
    QString primaryId;
    QString primaryLabel;
    // Call UUIDs with the time they were noted; an hour old they are forgotten.
    QHash<QString, qint64> placedCalls;
    QHash<QString, qint64> cancelledCalls;

    // A list reply or a conference event that came while a list was being read.
    struct HeldInput
    {
        bool isList = false;
        QString list;
        EslEvents::ConferenceChange change;
    };
    QThread *parseThread = nullptr;
    ConferenceListParser *parser = nullptr;
    bool readingList = false;
    bool listCurrent = false;
    std::unique_ptr<ListMerge> pendingMerge;
    QList<HeldInput> heldInputs;
};

extern ConferenceListModel *g_conferenceListModel;
