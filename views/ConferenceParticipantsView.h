#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QVariantMap>
#include <QListView>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVector>

class ConferenceParticipantsItemDelegate;
class ConferenceParticipantsModel;

// The participants pane: the rows of the selected conference's participants model, with an
// action box (mute/unmute, recall) and a remove box (kick, cancel a ringing call, drop a
// finished row) at the right end of each row. Commands come from the command builder.
class ConferenceParticipantsView : public QListView
{
    Q_OBJECT

public:
    explicit ConferenceParticipantsView(QWidget *parent = nullptr);
    ~ConferenceParticipantsView() override;

    void setModel(QAbstractItemModel *model) override;

    // The row numbers whose RecallableRole was last seen true.
    QSet<int> recallableRows;
    // What haveParticipants() last said.
    bool participantsPresent = false;

    // For so long after rows moved, a press on a row that moved acts on nothing: it was aimed
    // at the row that stood there before.
    static const int rowSettleMs = 600;
    // A cancel the server found no channel for is sent again so often, so many times.
    static const int cancelRetryMs = 250;
    static const int cancelRetries = 12;

    // What the dispatcher is told when the command builder refuses a participant command.
    static QString refusalText(const QString &command, const QString &participant, const QString &conference);

signals:
    void callToConference(const QString &confName, const QString &uri);
    // A mute, unmute, kick or cancel the command builder refused: nothing was sent.
    void commandRefused(const QString &text);
    void canRecallToConference(bool canRecall);
    void haveParticipants(bool present);

protected slots:
    void killResponse(const QString &res, const QVariant &ctx);

    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

protected:
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private slots:
    void removeDeferredRow();
    void rowsRemovedFromModel();

private:
    // This view's own connections to the model, undone when another model is set.
    QVector<QMetaObject::Connection> modelConnections;

    ConferenceParticipantsModel *participantsModel() const;
    QString conferenceName() const;
    void sendCancel(const QStringList &commands, const QVariantMap &context);
    void recomputeRecallable();
    void setRecallableRows(const QSet<int> &rows);
    void setPresence(bool present);
    void actionBoxPressed(const QModelIndex &index, int state);
    // Sends the command, or tells that it was refused.
    void sendOrTell(const QString &command, const char *what, const QModelIndex &index);
    // True when the row's removal was deferred: the press must not go on to the base class.
    bool removeBoxPressed(const QModelIndex &index, int state);
    // Rows from this one on have just moved (rows removed above them or inserted before them).
    void noteRowsMoved(int firstMovedRow);
    bool movedUnderThePointer(const QModelIndex &index) const;

    std::unique_ptr<ConferenceParticipantsItemDelegate> delegate;
    QList<QPersistentModelIndex> deferredRemovals;
    // The first row that moved in the last shift of rows, and when the shift came.
    int firstMovedRow = -1;
    QElapsedTimer rowsMoved;
};
