#pragma once

#include <memory>

#include <QListView>

class RecordListItemDelegate;

// The recordings archive list: a press on the trailing "Еще..." row loads the next page; the
// window hears which record was selected.
class RecordListView : public QListView
{
    Q_OBJECT

public:
    explicit RecordListView(QWidget *parent = nullptr);
    ~RecordListView() override;

signals:
    void itemSelected(const QModelIndex &index);
    void itemDeselected();

protected:
    void mousePressEvent(QMouseEvent *event) override;

protected slots:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    std::unique_ptr<RecordListItemDelegate> delegate;
};
