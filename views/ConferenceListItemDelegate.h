#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

// Paints a conference row from its item roles: an active or inactive background, the
// conference icon, the name and the participant count.
class ConferenceListItemDelegate : public QStyledItemDelegate
{
public:
    explicit ConferenceListItemDelegate(QObject *parent = nullptr);
    ~ConferenceListItemDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The base class's height; no width of its own, so that a row is as wide as the pane and
    // a long text is elided rather than widening every row past the pane's edge.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QIcon normalIcon;
    QIcon whiteIcon;
};
