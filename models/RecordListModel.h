#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "models/FlatListModel.h"
#include "models/RecordEntry.h"
#include "models/RecordParticipantListModel.h"

class QDomElement;

// The recordings archive as the dispatcher browses it: conference records (table cdr) and
// recorded direct calls (table recordings) in one flat list, oldest first, loaded from the
// database twenty at a time. A last row marked MoreRowRole stands for the further records.
class RecordListModel : public FlatListModel
{
    Q_OBJECT

public:
    enum Roles {
        StartTimeRole = Qt::UserRole,
        EndTimeRole,
        IsConferenceRole,
        RecordIdRole,
        MoreRowRole,
    };

    // Which records a filter asks for: the index of the window's filter box.
    enum RecordFilterType {
        AllRecords = 0,
        ConferenceRecords = 1,
        CallRecords = 2,
    };

    // The context that travels with every query of this model.
    enum RecordQueryContext {
        List = 0,
        ConferenceCdr = 1,
        CallRecording = 2,
    };

    explicit RecordListModel(QObject *parent = nullptr);
    ~RecordListModel() override;

    void fetchNextPage();
    void loadRecordDetails(bool isConference, qint64 id);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The participants of the selected conference record; the main window shows and empties it.
    RecordParticipantListModel participantModel;

public slots:
    void ApplyRecordFilter(int iFilteredConferences, QDateTime from, QDateTime to);
    void configChanged();

signals:
    void recordFilterDone();
    void recordingTime(QDateTime start, QDateTime end, QString file);

private slots:
    void queryResult(QList<QStringList> result, QString error, int context);

private:
    void addLine(const QStringList &row, int context);
    void addPageRow(const QStringList &row);
    void addConferenceCdr(const QStringList &row);
    void addCallRecording(const QStringList &row);
    void addCdrMember(const QDomElement &member);
    void postQuery(const QString &query, RecordQueryContext context);
    static void showQueryError(const QString &text);

    QList<RecordEntry> records;
    qint64 selectedRecordId = 0;
    QString pageQuery;
    int pageOffset = 0;
    const int pageSize = 20;
    QString primaryConferenceId;
    QString primaryConferenceLabel;
};

extern RecordListModel *g_recordListModel;
