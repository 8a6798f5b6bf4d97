/*
 * Paints a row by using up its width from the right: end time, dash and start time each move the
 * right edge of one rectangle, and the title is elided into what remains. paintDateColumn() draws
 * with the painter's current font and pen and returns the width it took, so the caller sets both
 * beforehand and subtracts the result. The row that loads more records leaves early with just a
 * centred label. Both exits restore the painter.
 */
#include "views/RecordListItemDelegate.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>

#include "models/RecordListModel.h"
#include "views/DelegatePainting.h"
#include "views/PlainText.h"

using DelegatePainting::fileIcon;
using DelegatePainting::paintSeparatorAndFocus;
using DelegatePainting::solidPen;

RecordListItemDelegate::RecordListItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , conferenceIcon(fileIcon(QStringLiteral(":/Data/menu_conferences.png")))
    , conferenceWhiteIcon(fileIcon(QStringLiteral(":/Data/menu_conferences_white.png")))
    , callIcon(fileIcon(QStringLiteral(":/Data/TelephoneCallSmall.png")))
    , callWhiteIcon(fileIcon(QStringLiteral(":/Data/units_phonecall_white.png")))
{
}

RecordListItemDelegate::~RecordListItemDelegate() = default;

void RecordListItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    const QRect r = option.rect;
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool selected = option.state & QStyle::State_Selected;

    painter->save();
    // Selection wins over hover, and the disabled grey below replaces either.
    QColor background = selected                   ? QColor(41, 143, 204)
        : (option.state & QStyle::State_MouseOver) ? QColor(243, 243, 243)
                                                   : QColor(255, 255, 255);
    if (!enabled)
        background = QColor(208, 208, 208);
    painter->fillRect(r, background);
    paintSeparatorAndFocus(painter, r, option.state);
    // On a disabled row every text turns white, whatever colour is asked for, to stand out from
    // the grey fill.
    const auto pen = [painter, enabled](const QColor &colour) {
        painter->setPen(solidPen(enabled ? colour : QColor(255, 255, 255), 1));
    };

    if (index.data(RecordListModel::MoreRowRole).toBool()) {
        pen(selected ? QColor(255, 255, 255) : QColor(0, 0, 255));
        painter->drawText(r, Qt::AlignCenter, QStringLiteral("Еще..."));
        painter->restore();
        return;
    }

    // A QRect built from two corners includes both, so offsets 8 to 31 make a box 24 pixels wide;
    // the text area from 40 leaves 8 pixels between them.
    const QRect iconBox(QPoint(r.left() + 8, r.top()), QPoint(r.left() + 31, r.bottom()));
    QRect t(QPoint(r.left() + 40, r.top() + 3), QPoint(r.right() - 8, r.bottom() - 4));
    const QDateTime start = index.data(RecordListModel::StartTimeRole).toDateTime().toLocalTime();
    const QDateTime end = index.data(RecordListModel::EndTimeRole).toDateTime().toLocalTime();

    pen(selected ? QColor(171, 204, 230) : QColor(158, 158, 158));
    QFont small = option.font;
    small.setPixelSize(12);
    // Must precede the date columns, which measure with the painter's font.
    painter->setFont(small);
    // With the right edge at 300 and a column 60 wide, the dates cover 241 to 300 and the edge
    // moves to 232, leaving a gap of 8 pixels.
    t.setRight(t.right() - paintDateColumn(painter, t, end) - 8);
    QRect dash;
    // drawText reports the rectangle it used in dash, which gives the width to subtract next.
    painter->drawText(t, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("-"), &dash);
    t.setRight(t.right() - dash.width() - 8);
    t.setRight(t.right() - paintDateColumn(painter, t, start) - 4);

    const bool conference = index.data(RecordListModel::IsConferenceRole).toBool();
    const QIcon &icon = conference ? (selected ? conferenceWhiteIcon : conferenceIcon)
                                   : (selected ? callWhiteIcon : callIcon);
    icon.paint(painter, iconBox, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled, QIcon::On);

    pen(selected ? QColor(255, 255, 255) : QColor(0, 0, 0));
    painter->setFont(option.font);
    // Controls are removed before eliding, so the text measured is the text drawn.
    const QString title = QFontMetrics(option.font)
                              .elidedText(PlainText::neutralised(index.data(Qt::DisplayRole).toString()),
                                          Qt::ElideRight, t.right() - t.left() + 1);
    painter->drawText(t, Qt::AlignLeft | Qt::AlignVCenter, title);
    painter->restore();
}

int RecordListItemDelegate::paintDateColumn(QPainter *painter, const QRect &area, const QDateTime &when)
{
    // The console's texts are Russian: so are its dates, whatever the machine's locale.
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    // An invalid time gives empty strings, so its column stays blank.
    const QString date = when.isValid() ? locale.toString(when.date(), QLocale::ShortFormat) : QString();
    const QString time = when.isValid() ? locale.toString(when.time(), QLocale::ShortFormat) : QString();
    const QFontMetrics metrics = painter->fontMetrics();
    // The wider of the two lines sets the column, and both are centred in it.
    const int w = qMax(metrics.boundingRect(area, Qt::AlignRight | Qt::AlignVCenter, date).width(),
                       metrics.boundingRect(area, Qt::AlignRight | Qt::AlignVCenter, time).width());
    const QRect column(QPoint(area.right() - w + 1, area.top()), QPoint(area.right(), area.bottom()));
    painter->drawText(column, Qt::AlignTop | Qt::AlignHCenter, date);
    painter->drawText(column, Qt::AlignBottom | Qt::AlignHCenter, time);
    return w;
}

QSize RecordListItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QSize(1, QStyledItemDelegate::sizeHint(option, index).height());
}
