#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

class ConferenceParticipantsView;
class QMovie;

// Paints a participant row by its state: the state stripe and background, the name (bold for
// the dispatcher's own line), the status line, the microphone or recall icon, the disconnect
// icon under the mouse, the telephone mark of public-network numbers, and the call animation,
// which stands as a label over a row that is being called.
class ConferenceParticipantsItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    ConferenceParticipantsItemDelegate(ConferenceParticipantsView *view, QObject *parent = nullptr);
    ~ConferenceParticipantsItemDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The base class's height; no width of its own, so that a row is as wide as the pane and
    // a long text is elided rather than widening every row past the pane's edge.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    struct Look;
    Look lookOf(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void showCallAnimation(const QModelIndex &index) const;
    void removeCallAnimation(const QModelIndex &index) const;
    void paintTexts(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index, const Look &look,
                    int textLeft) const;

    QIcon micActiveIcon;
    QIcon micIcon;
    QIcon micDisabledIcon;
    QIcon disconnectIcon;
    QIcon recallIcon;
    QIcon telephoneIcon;
    QMovie *callAnimation;
    ConferenceParticipantsView *view;
};
