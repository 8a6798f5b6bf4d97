#pragma once

#include <QModelIndexList>
#include <QString>
#include <QVector>

#include "links/esl/ESL2.h"
#include "models/FlatListModel.h"
#include "models/ParticipantRecord.h"

// The participants of one conference: a flat one-column list of ParticipantRecord rows. The
// conference is known only by name (horizontal header section 0). Every insertion or removal
// is reported to g_conferenceListModel, which drops a conference row whose list became empty.
class ConferenceParticipantsModel : public FlatListModel
{
    Q_OBJECT

public:
    enum Roles {
        UriRole = Qt::UserRole, // 256
        MemberIdRole,           // 257
        MemberTypeRole,         // 258
        StateRole,              // 259, a ParticipantState
        CanSpeakRole,           // 260
        TalkingRole,            // 261
        CallUuidRole,           // 262
        JobUuidRole,            // 263
        RecallableRole,         // 264, read only: the state is not active
        PstnRole,               // 265
        PrivilegedRole,         // 266, read only: from the directory
        CancelPendingRole       // 267: cancelled before the call had its UUID
    };

    static const char MemberMimeType[];  // "application/x-conference-member"
    static const char UserUriMimeType[]; // "application/x-useruri"

    explicit ConferenceParticipantsModel(QObject *parent = nullptr);
    ~ConferenceParticipantsModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The first row of that member id, a live (active) row taking precedence over a finished
    // one; an invalid index, with a warning, when no row has the id.
    QModelIndex participantIndex(const QString &memberId) const;

    // Typed look-ups of the conference models (exact, case-sensitive, from row 0).
    QModelIndex connectedParticipantIndex(const QString &memberId) const;
    QModelIndexList indexesOfUri(const QString &uri) const;
    QModelIndexList indexesInState(int state) const;
    QModelIndex indexOfCallUuid(const QString &callUuid) const;
    QModelIndex indexOfJobUuid(const QString &jobUuid) const;

    // A cancel of a calling row whose call has no UUID yet is kept on the row, to be carried
    // out once the UUID is known; true when it was kept so (nothing can be sent now).
    bool deferCancel(const QModelIndex &row);
    // The calling row of a call of this URI still waiting for its UUID.
    QModelIndex rowAwaitingUuid(const QString &uri) const;
    // The row of a call cancelled before it was started ends as cancelled.
    void endCancelledCall(const QModelIndex &row);

    // Seconds a calling row waits beyond the call's own timeout before it ends as failed.
    static const int CallGraceSeconds = 5;
    // The reason shown for a call whose participant never arrived.
    static QString callNeverArrivedText();

public slots:
    // Results of background jobs: a failed job marks the row that carries its job UUID.
    void conferenceEvent(const ESL2::Event &event);

private slots:
    // The server's answer whether a leg of a ringing call is still there.
    void callPresenceAnswer(const QString &res, const QVariant &ctx);

private:
    enum CallLegKind { CallLeg, AlarmLeg };
    void notifyConferenceList();
    void scheduleFailedRowRemoval(const QModelIndex &row);
    void startCallTimeout(ParticipantRecord &record);
    void callTimedOut(int serial);
    int rowOfCall(int serial) const;
    bool isPlacedHere(const ParticipantRecord &record) const;
    bool askWhetherCallGoesOn(int row, CallLegKind leg);
    void endCallNeverArrived(int row);

    QString conferenceName;
    QVector<ParticipantRecord> rows;
    int lastCallSerial = 0;
};
