#pragma once

#include <memory>

#include <QListView>
#include <QVector>

class ConferenceListItemDelegate;
class QMenu;

// The conferences pane: one conference is always selected while the list has rows, and the
// window hears of every change (the deselected row first). Drops of users and participants
// land on the row under the cursor and are the model's to handle.
class ConferenceListView : public QListView
{
    Q_OBJECT

public:
    explicit ConferenceListView(QWidget *parent = nullptr);
    ~ConferenceListView() override;

    // The raw name of the selected conference; false, name untouched, when none is selected.
    bool selectedConferenceName(QString &name) const;

    void setModel(QAbstractItemModel *model) override;
    using QListView::edit;

    QMenu *contextMenu;

signals:
    void itemDeselected(const QModelIndex &index);
    void itemSelected(const QModelIndex &index);
    // A rename was refused; the old name stays, and once every receiver has returned the
    // row's editor opens again with the name as typed.
    void renameRefused(const QString &text);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;

protected slots:
    void commitData(QWidget *editor) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private slots:
    void copyName();
    void rowsRemovedFromModel();
    void tellRenameRefusal();

private:
    void selectFirstIfNothingSelected();

    // Between the start and the end of a row removal the rows about to go are still there:
    // the first row is selected only once they are gone.
    bool removingRows = false;
    // This view's own connections to the model, undone when another model is set.
    QVector<QMetaObject::Connection> modelConnections;
    std::unique_ptr<ConferenceListItemDelegate> delegate;
    // The row whose editor is open, and a refused rename waiting to be told and offered again.
    QPersistentModelIndex editedRow;
    struct RefusedRename
    {
        QPersistentModelIndex row;
        QString typed;
        QString text;
    };
    QVector<RefusedRename> refusedRenames;
};
