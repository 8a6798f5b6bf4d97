#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

// Paints a row of the recordings archive: the kind icon, the title and the start and end of
// the conversation (date over time, in the system locale), or the "Еще..." row.
class RecordListItemDelegate : public QStyledItemDelegate
{
public:
    explicit RecordListItemDelegate(QObject *parent = nullptr);
    ~RecordListItemDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The base class's height; no width of its own, so that a row is as wide as the pane and
    // a long text is elided rather than widening every row past the pane's edge.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Paints date over time right-aligned in area; the column's width.
    static int paintDateColumn(QPainter *painter, const QRect &area, const QDateTime &when);

    QIcon conferenceIcon;
    QIcon conferenceWhiteIcon;
    QIcon callIcon;
    QIcon callWhiteIcon;
};
