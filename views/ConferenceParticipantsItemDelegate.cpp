/*
 * Draws a participant row in layers, from the separator line and colours up to the icons and
 * texts. For each paint, lookOf() turns the row's state, the mouse hover and the enabled flag into
 * a Look, which paint() and paintTexts() then follow. The call animation is not drawn by the
 * painter: paint() sets or removes a QLabel on the row through the view, so painting also changes
 * the view's widgets. The labels share one QMovie, which the delegate owns.
 */
#include "views/ConferenceParticipantsItemDelegate.h"

#include <QLabel>
#include <QMovie>
#include <QPainter>

#include "app/Globals.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/OriginateJob.h"
#include "models/ParticipantRecord.h"
#include "views/ConferenceParticipantsView.h"
#include "views/DelegatePainting.h"
#include "views/PlainText.h"

using DelegatePainting::fileIcon;
using DelegatePainting::solidPen;

namespace {

// Pixels from the row's left or right edge. From the left, the stripe takes 0 to 7 and the
// telephone box 25 to 48, so the text of a row with that box starts at 57, and at 25 without it.
const int kStripeWidth = 8;
const int kPlainTextLeft = 25;
const int kPstnTextLeft = 57;
const int kTelephoneBoxLeft = 25;
const int kIconBoxWidth = 24;
// The text ends at the column where the action icon's box begins.
const int kTextRightMargin = 74;
const int kNameBottomMargin = 11;
const int kAnimationPadding = 50;

} // namespace

// How one row is to be drawn: filled by lookOf(), read by paint() and paintTexts().
struct ConferenceParticipantsItemDelegate::Look
{
    QColor stripe;
    QColor background;
    QColor name = QColor(0, 0, 0);
    QColor status = QColor(112, 112, 112);
    // Empty means that no status line is drawn.
    QString statusText;
    // Points at one of the delegate's own icons, or is null for no icon; it is not owned here.
    const QIcon *actionIcon = nullptr;
    // When set, the animation takes the place of the action icon.
    bool calling = false;
};

// The view passes itself while it is still being constructed, so the pointer is only stored here
// and first used when painting.
ConferenceParticipantsItemDelegate::ConferenceParticipantsItemDelegate(ConferenceParticipantsView *view,
                                                                       QObject *parent)
    : QStyledItemDelegate(parent)
    , micActiveIcon(fileIcon(QStringLiteral(":/Data/mic-small-active.png")))
    , micIcon(fileIcon(QStringLiteral(":/Data/mic-small.png")))
    , micDisabledIcon(fileIcon(QStringLiteral(":/Data/mic-small-disabled.png")))
    , disconnectIcon(fileIcon(QStringLiteral(":/Data/DisconnectUser.png")))
    , recallIcon(fileIcon(QStringLiteral(":/Data/recall.png")))
    , telephoneIcon(fileIcon(QStringLiteral(":/Data/TelephoneCallSmall.png")))
    , callAnimation(new QMovie(QStringLiteral(":/Data/call-anim.gif")))
    , view(view)
{
}

ConferenceParticipantsItemDelegate::~ConferenceParticipantsItemDelegate()
{
    // The movie has no parent, and the labels showing it do not own it.
    delete callAnimation;
}

ConferenceParticipantsItemDelegate::Look ConferenceParticipantsItemDelegate::lookOf(const QStyleOptionViewItem &option,
                                                                                    const QModelIndex &index) const
{
    const bool hovered = option.state & QStyle::State_MouseOver;
    Look look;
    switch (index.data(ConferenceParticipantsModel::StateRole).toInt()) {
    case Calling:
        look.stripe = QColor(230, 0, 213);
        look.background = hovered ? QColor(254, 225, 255) : QColor(255, 255, 255);
        look.statusText = QStringLiteral("Вызывается...");
        look.calling = true;
        break;
    case Alerting:
        look.stripe = QColor(255, 242, 0);
        look.background = hovered ? QColor(253, 255, 135) : QColor(253, 255, 182);
        look.statusText = QStringLiteral("Вызывается...");
        look.calling = true;
        break;
    case Connected:
        look.stripe = QColor(0, 84, 240);
        look.background = hovered ? QColor(199, 223, 244) : QColor(225, 232, 246);
        look.statusText = QStringLiteral("Подключен");
        // The right to speak is tested first: a member without it gets the disabled microphone
        // even if the talking role is set.
        if (!index.data(ConferenceParticipantsModel::CanSpeakRole).toBool())
            look.actionIcon = &micDisabledIcon;
        else if (index.data(ConferenceParticipantsModel::TalkingRole).toBool())
            look.actionIcon = &micActiveIcon;
        else
            look.actionIcon = &micIcon;
        break;
    case Ended:
        look.stripe = QColor(77, 234, 8);
        look.background = hovered ? QColor(255, 170, 170) : QColor(255, 202, 202);
        look.actionIcon = hovered ? &recallIcon : nullptr;
        break;
    case Failed:
        // A call the dispatcher cancelled is no fault: drawn as a finished call, with its text.
        if (index.data(Qt::ToolTipRole).toString() == OriginateJob::cancelledText()) {
            look.stripe = QColor(176, 176, 176);
            look.background = hovered ? QColor(208, 208, 208) : QColor(214, 214, 214);
            look.statusText = OriginateJob::cancelledText();
            look.actionIcon = hovered ? &recallIcon : nullptr;
            break;
        }
        look.stripe = QColor(231, 0, 0);
        look.background = hovered ? QColor(255, 0, 0) : QColor(231, 0, 0);
        look.statusText = PlainText::neutralised(index.data(Qt::ToolTipRole).toString());
        look.name = QColor(255, 255, 255);
        look.status = QColor(255, 255, 255);
        look.actionIcon = hovered ? &recallIcon : nullptr;
        break;
    case Disconnected:
        look.stripe = QColor(176, 176, 176);
        look.background = hovered ? QColor(208, 208, 208) : QColor(214, 214, 214);
        look.actionIcon = hovered ? &recallIcon : nullptr;
        break;
    default: // NotCalled and anything unknown
        look.stripe = QColor(77, 234, 8);
        look.background = hovered ? QColor(243, 243, 243) : QColor(255, 255, 255);
        break;
    }
    // Comes after the switch so that it overrides the colours of every state. Status text, icon
    // and calling flag stay: a disabled connected row turns grey with white text but keeps its
    // microphone, which paint() draws in disabled mode.
    if (!(option.state & QStyle::State_Enabled)) {
        look.background = QColor(208, 208, 208);
        look.stripe = QColor(192, 192, 192);
        look.name = QColor(255, 255, 255);
        look.status = QColor(255, 255, 255);
    }
    return look;
}

void ConferenceParticipantsItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                               const QModelIndex &index) const
{
    const QRect r = option.rect;
    const bool enabled = option.state & QStyle::State_Enabled;
    const QIcon::Mode mode = enabled ? QIcon::Normal : QIcon::Disabled;
    // QRect takes its corners as inclusive, hence the minus one: left 25 and width 24 give columns
    // 25 to 48. The bottom pixel row is left out because the separator line is there.
    const auto box = [&r](int left, int width) {
        return QRect(QPoint(left, r.top()), QPoint(left + width - 1, r.bottom() - 1));
    };

    // The view uses the same painter for row after row, so pen, brush and font changes must not
    // outlive this call.
    painter->save();
    painter->setPen(solidPen(QColor(232, 232, 232), 1));
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());

    const bool pstn = index.data(ConferenceParticipantsModel::PstnRole).toBool();
    const int textLeft = r.left() + (pstn ? kPstnTextLeft : kPlainTextLeft);
    const Look look = lookOf(option, index);

    painter->fillRect(QRect(QPoint(r.left() + kStripeWidth, r.top()), QPoint(r.right(), r.bottom() - 1)),
                      look.background);
    painter->fillRect(QRect(QPoint(r.left(), r.top()), QPoint(r.left() + kStripeWidth - 1, r.bottom() - 1)),
                      look.stripe);
    if (pstn)
        telephoneIcon.paint(painter, box(r.left() + kTelephoneBoxLeft, kIconBoxWidth), Qt::AlignCenter, mode);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(solidPen(QColor(0, 255, 0), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRect(QPoint(r.left() + 1, r.top() + 1), QPoint(r.right() - 1, r.bottom() - 1)));
    }

    // Checked at each paint, so a row that stops being called loses its label the next time it is
    // drawn.
    if (look.calling) {
        showCallAnimation(index);
    } else {
        removeCallAnimation(index);
        // This box spans right - 74 to right - 50, the same columns that
        // ConferenceParticipantsView::mousePressEvent() tests for a click; move both together.
        if (look.actionIcon)
            look.actionIcon->paint(painter, box(r.right() - 74, kIconBoxWidth + 1), Qt::AlignCenter, mode);
    }
    // Spans right - 37 to right - 14, again the columns tested by the view's press handler.
    if (option.state & QStyle::State_MouseOver)
        disconnectIcon.paint(painter, box(r.right() - 37, kIconBoxWidth), Qt::AlignCenter, mode);

    paintTexts(painter, option, index, look, textLeft);
    painter->restore();
}

void ConferenceParticipantsItemDelegate::paintTexts(QPainter *painter, const QStyleOptionViewItem &option,
                                                    const QModelIndex &index, const Look &look, int textLeft) const
{
    const QRect r = option.rect;
    const int textRight = r.right() - kTextRightMargin;
    // Both edges count: in a row from 0 to 299 without the telephone box, the text runs from 25 to
    // 225, which is 201 pixels.
    const int width = textRight - textLeft + 1;

    QFont nameFont = option.font;
    // Without the test for an empty g_myURI, rows that have no URI would turn bold while the own
    // one is not set.
    if (!g_myURI.isEmpty() && index.data(ConferenceParticipantsModel::UriRole).toString() == g_myURI)
        nameFont.setWeight(QFont::Bold);
    painter->setFont(nameFont);
    painter->setPen(look.name);
    // Measured with the font that is drawn, since a bold name is wider and would otherwise be cut
    // too late.
    const QString name = QFontMetrics(nameFont).elidedText(
        PlainText::neutralised(index.data(Qt::DisplayRole).toString()), Qt::ElideRight, width);
    // Receives the area the name really took, so that the status line can start right below it
    // whatever the font's height.
    QRect covered;
    painter->drawText(QRect(QPoint(textLeft, r.top()), QPoint(textRight, r.bottom() - kNameBottomMargin)),
                      Qt::AlignLeft | Qt::AlignVCenter, name, &covered);

    if (look.statusText.isEmpty())
        return;
    QFont statusFont = option.font;
    statusFont.setWeight(QFont::Normal);
    statusFont.setItalic(true);
    statusFont.setPointSize(8);
    painter->setFont(statusFont);
    painter->setPen(look.status);
    const QString status = QFontMetrics(statusFont).elidedText(look.statusText, Qt::ElideRight, width);
    painter->drawText(QRect(QPoint(textLeft, covered.bottom()), QPoint(textRight, r.bottom() - 1)),
                      Qt::AlignLeft | Qt::AlignTop, status);
}

// Makes sure a called row carries the animation label; later paints find the existing label and
// create no second one.
void ConferenceParticipantsItemDelegate::showCallAnimation(const QModelIndex &index) const
{
    if (!view)
        return;
    auto *label = qobject_cast<QLabel *>(view->indexWidget(index));
    if (!label) {
        // Created without a parent because setIndexWidget() hands the label over to the view.
        label = new QLabel;
        label->setObjectName(QStringLiteral("callAnimationLabel"));
        // The label covers the whole row: clicks must reach the view's own boxes.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setMovie(callAnimation);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The right padding of 50 makes the animation end at about the column where the action
        // icon's box ends.
        label->setStyleSheet(QStringLiteral("QLabel { padding-right: %1px; }").arg(kAnimationPadding));
        view->setIndexWidget(index, label);
        // Starting a movie that already runs does nothing, so further labels simply join the
        // running animation.
        callAnimation->start();
    } else if (label->movie() != callAnimation) {
        label->setMovie(callAnimation);
    }
}

// Setting a null widget makes the view drop the old label and delete it later, not during the
// paint that calls this.
void ConferenceParticipantsItemDelegate::removeCallAnimation(const QModelIndex &index) const
{
    if (view && view->indexWidget(index))
        view->setIndexWidget(index, nullptr);
}

QSize ConferenceParticipantsItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // For a base hint of 180 by 24 this gives 1 by 24.
    return QSize(1, QStyledItemDelegate::sizeHint(option, index).height());
}
