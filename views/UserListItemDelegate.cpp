/*
 * Draws a row in layers: background, separator, strip, focus frame, counts, icon and finally the
 * name. The counts come before the name because the width they return decides where the name is
 * cut off. A working rectangle is narrowed from both sides along the way, while the full row
 * rectangle still serves for backgrounds and the name's right edge. The painter's state is saved
 * at the start and restored at the end, so nothing set for a row leaks into the next.
 */
#include "views/UserListItemDelegate.h"

#include <QPainter>
#include <QPixmap>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "models/UserListModel.h"
#include "views/DelegatePainting.h"
#include "views/PlainText.h"

using DelegatePainting::solidPen;

namespace {

// Pixels. Measured from the left of the working rectangle, the icon box covers 13 to 36 and the
// name starts at 44, which leaves a gap of 7.
const int kRowMargin = 13;
const int kStripWidth = 13;
const int kIconOffset = 13;
const int kIconBoxWidth = 24;
const int kTextOffset = 44;

const QColor disabledBackground(208, 208, 208);
const QColor selectedBackground(41, 143, 204);
const QColor hoveredBackground(243, 243, 243);
const QColor separatorColour(232, 232, 232);
const QColor stripColour(231, 231, 231);
const QColor focusColour(0, 255, 0);
const QColor countColour(158, 158, 158);
const QColor selectedCountColour(171, 204, 230);
const QColor registeredCountColour(0, 221, 0);

// The status picture may come as an icon, a pixmap or an image.
QIcon iconOf(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QIcon:
        return value.value<QIcon>();
    case QMetaType::QPixmap:
        return QIcon(value.value<QPixmap>());
    case QMetaType::QImage:
        return QIcon(QPixmap::fromImage(value.value<QImage>()));
    default:
        // An absent value or another type gives a null icon, which paints nothing.
        return QIcon();
    }
}

} // namespace

// Both branch icons are kept for the delegate's lifetime, so painting a row does not have to build
// them again.
UserListItemDelegate::UserListItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , branchClosedIcon(QStringLiteral(":/Data/branch-closed.png"))
    , branchOpenIcon(QStringLiteral(":/Data/branch-open.png"))
{
}

UserListItemDelegate::~UserListItemDelegate() = default;

void UserListItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect r = option.rect;
    QRect w = r;
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool selected = option.state & QStyle::State_Selected;
    // A row counts as a group only while the model reports children; without them it is drawn like
    // a user, with its own decoration and no counts.
    const bool group = index.model()->hasChildren(index);

    painter->save();
    if (!enabled)
        painter->fillRect(r, disabledBackground);
    else if (selected)
        painter->fillRect(r, selectedBackground);
    else if (option.state & QStyle::State_MouseOver)
        painter->fillRect(r, hoveredBackground);
    else
        painter->fillRect(r, option.backgroundBrush);

    painter->setPen(solidPen(separatorColour, 1));
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());

    if (index.parent().isValid()) {
        // A QRect made from two corner points includes both, hence the -1: the strip is exactly 13
        // px wide.
        painter->fillRect(QRect(QPoint(r.left(), r.top()), QPoint(r.left() + kStripWidth - 1, r.bottom())),
                          stripColour);
        w.setLeft(kStripWidth);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(solidPen(focusColour, 2));
        painter->setBrush(Qt::NoBrush);
        // The pen is 2 px wide and centred on the outline, so the inset of one pixel keeps the
        // whole frame inside the row.
        painter->drawRect(QRect(QPoint(w.left() + 1, r.top() + 1), QPoint(w.right() - 1, r.bottom() - 1)));
    }
    w.setRight(w.right() - kRowMargin);

    QFont font = option.font;
    // Set once for all texts of a disabled row: the later pen changes are made only for enabled
    // rows, so the counts and the name stay white.
    if (!enabled)
        painter->setPen(Qt::white);
    const int countWidth = group ? paintMemberCount(painter, option, index, w, font) : 0;

    const QRect iconBox(QPoint(w.left() + kIconOffset, r.top()),
                        QPoint(w.left() + kIconOffset + kIconBoxWidth - 1, r.bottom()));
    rowIcon(option, index).paint(painter, iconBox, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);

    font = option.font;
    // Without the test for an empty own URI, rows that have no URI, such as groups, would compare
    // equal and turn bold.
    if (!g_myURI.isEmpty() && index.data(UserListModel::UriRole).toString() == g_myURI)
        font.setWeight(QFont::Bold);
    if (enabled)
        painter->setPen(selected ? Qt::white : Qt::black);
    // The returned width already includes the right margin. If the row ends at 249 and the counts
    // take 20 and 7 px, it is 40: the name ends at 209 and the counts fill 210 to 236. On a user
    // row it is 0 and the name may run to the row's edge.
    const QRect textBox(QPoint(w.left() + kTextOffset, r.top()), QPoint(r.right() - countWidth, r.bottom()));
    painter->setFont(font);
    // Measured with the font that draws it, since bold text is wider and would be cut too late
    // otherwise.
    const QString text = QFontMetrics(font).elidedText(PlainText::neutralised(index.data(Qt::DisplayRole).toString()),
                                                       Qt::ElideRight, textBox.width());
    painter->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

// Works from right to left: the total is drawn first, and its measured width shifts the box for
// the registered count. The font is a copy, so the smaller size does not reach the caller's font,
// though the painter keeps it until paint sets another.
int UserListItemDelegate::paintMemberCount(QPainter *painter, const QStyleOptionViewItem &option,
                                           const QModelIndex &index, const QRect &box, QFont font) const
{
    const bool enabled = option.state & QStyle::State_Enabled;
    const QAbstractItemModel *model = index.model();
    const int total = model->rowCount(index);
    // The user model keeps each group's count; other models are counted here.
    const QVariant kept = index.data(UserListModel::RegisteredCountRole);
    int registered = kept.toInt();
    // Only a missing value leads to counting; a kept 0 is used as it is. The search covers the
    // group's direct children, and the check on total ensures there is a first child to start
    // from.
    if (!kept.isValid() && total > 0)
        registered =
            model->match(model->index(0, 0, index), UserListModel::RegisteredRole, true, -1, Qt::MatchExactly).size();
    const bool showRegistered = g_config.ShowNumRegistered;
    // The slash belongs to the total: 5 registered of 12 is drawn as "/12" with "5" to its left,
    // or as plain "12" when registered counts are switched off.
    const QString totalText = (showRegistered ? QStringLiteral("/%1") : QStringLiteral("%1")).arg(total);

    if (enabled)
        painter->setPen((option.state & QStyle::State_Selected) ? selectedCountColour : countColour);
    font.setPixelSize(13);
    painter->setFont(font);
    QRect covered;
    painter->drawText(box, Qt::AlignRight | Qt::AlignVCenter, totalText, &covered);
    const int totalWidth = covered.width();
    int registeredWidth = 0;
    if (showRegistered) {
        if (enabled)
            painter->setPen(registeredCountColour);
        painter->drawText(box.adjusted(0, 0, -totalWidth, 0), Qt::AlignRight | Qt::AlignVCenter,
                          QString::number(registered), &covered);
        registeredWidth = covered.width();
    }
    return totalWidth + registeredWidth + kRowMargin;
}

QIcon UserListItemDelegate::rowIcon(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.model()->hasChildren(index))
        return (option.state & QStyle::State_Open) ? branchOpenIcon : branchClosedIcon;
    return iconOf(index.data(Qt::DecorationRole));
}
