/*
 * Paints a conference row as an icon, the conference's name and, at the right edge, its number of
 * participants. The count is drawn before the name, because its measured width decides how much
 * room the name gets before it is elided. Row state and the model's ActiveRole together choose the
 * background and the icon.
 */
#include "views/ConferenceListItemDelegate.h"

#include <QPainter>

#include "models/ConferenceListModel.h"
#include "views/DelegatePainting.h"
#include "views/PlainText.h"

using DelegatePainting::paintSeparatorAndFocus;

namespace {

const int kRowMargin = 13;
const int kIconLeft = 13;
const int kIconBoxWidth = 24;
// Measured from the row's left edge, not from the icon, whose box ends at pixel 36.
const int kTextOffset = 44;

// The order sets the priority: disabled hides selection, and selection hides both hover and the
// active state.
QColor backgroundColour(bool enabled, bool selected, bool hovered, bool active)
{
    if (!enabled)
        return QColor(208, 208, 208);
    if (selected)
        return QColor(41, 143, 204);
    if (hovered)
        return active ? QColor(243, 243, 243) : QColor(226, 226, 226);
    return active ? QColor(255, 255, 255) : QColor(232, 232, 232);
}

} // namespace

ConferenceListItemDelegate::ConferenceListItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , normalIcon(QStringLiteral(":/Data/menu_conferences.png"))
    , whiteIcon(QStringLiteral(":/Data/menu_conferences_white.png"))
{
}

ConferenceListItemDelegate::~ConferenceListItemDelegate() = default;

void ConferenceListItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    const QRect r = option.rect;
    QRect w = r;
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool selected = option.state & QStyle::State_Selected;
    const bool active = index.data(ConferenceListModel::ActiveRole).toBool();

    painter->save();
    painter->fillRect(r, backgroundColour(enabled, selected, option.state & QStyle::State_MouseOver, active));
    // Drawn after the background, which would otherwise cover it.
    paintSeparatorAndFocus(painter, r, option.state);
    w.setRight(w.right() - kRowMargin);

    const QString countText = QStringLiteral("%1").arg(index.data(ConferenceListModel::ParticipantCountRole).toInt());
    if (!enabled)
        painter->setPen(Qt::white);
    else
        painter->setPen(selected ? QColor(171, 204, 230) : QColor(158, 158, 158));
    QFont countFont = option.font;
    countFont.setPixelSize(13);
    painter->setFont(countFont);
    QRect covered;
    // covered receives the rectangle the digits really occupy, so a longer count takes more room
    // from the name.
    painter->drawText(w, Qt::AlignRight | Qt::AlignVCenter, countText, &covered);
    const int countWidth = covered.width();

    // A QRect made from two points includes both corners, hence the - 1: pixels 13 to 36 make 24.
    const QRect iconBox(QPoint(r.left() + kIconLeft, r.top()),
                        QPoint(r.left() + kIconLeft + kIconBoxWidth - 1, r.bottom()));
    const QIcon &icon = (selected || !active) ? whiteIcon : normalIcon;
    // The icon is a centred square limited by the shorter side. A row 40 px high gives 24 px, 8 px
    // down; a row 20 px high gives 20 px, moved 2 px right.
    const int side = qMin(iconBox.width(), iconBox.height());
    const QRect iconRect(iconBox.left() + (iconBox.width() - side) / 2, iconBox.top() + (iconBox.height() - side) / 2,
                         side, side);
    icon.paint(painter, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);

    // A disabled row keeps the white pen set for the count.
    if (enabled)
        painter->setPen(selected ? Qt::white : Qt::black);
    // Puts back the row's font after the smaller count font; the name is elided with that font's
    // metrics and must be drawn in it to fit.
    painter->setFont(option.font);
    // In a row from 0 to 199 with a count 8 px wide, the count fills 179 to 186 and the name gets
    // 44 to 178, so they do not overlap.
    const QRect textBox(QPoint(r.left() + kTextOffset, r.top()),
                        QPoint(r.right() - countWidth - kRowMargin, r.bottom()));
    const QString text = option.fontMetrics.elidedText(PlainText::neutralised(index.data(Qt::DisplayRole).toString()),
                                                       Qt::ElideRight, textBox.width());
    painter->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

// Takes only the height from the base class. The width of 1 keeps a long name from widening the
// list, since paint elides it to the row it is given.
QSize ConferenceListItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QSize(1, QStyledItemDelegate::sizeHint(option, index).height());
}
