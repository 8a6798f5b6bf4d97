/*
 * Builds the empty frame of a profile dialog and later sizes it to what was put inside. A caller
 * makes the container, gives it its layout, fills it with a splitter of panes and a bottom panel,
 * and calls fitToContainer once the contents are in place. That last call dereferences the
 * container's layout, so newContainerLayout has to come first. Widgets made here without a parent
 * belong to the caller until a layout or splitter takes them in.
 */
#include "views/UserDialogLayout.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// With no selector, these declarations reach the pane's child widgets too, unless a child's own
// style sheet sets the same property.
const char kProfilePaneStyle[] =
    "border-top:0px; border-bottom: 0px solid #F0F0F0; border-left: 0px;border-right: 1px solid #F0F0F0; "
    "margin-left: 1px;";
const char kBottomPanelStyle[] =
    "border-top: 1px solid #F0F0F0; border-bottom: 0px; border-left: 0px; border-right: 0px; margin-left: 1px; "
    "margin-right: 1px;";

} // namespace

namespace UserDialogLayout {

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

QLabel *styledLabel(const QString &text, const char *style)
{
    auto *label = new QLabel(text);
    label->setStyleSheet(utf8(style));
    return label;
}

QWidget *newContainer(QWidget *dialog)
{
    auto *container = new QWidget(dialog);
    container->setObjectName(QStringLiteral("container"));
    container->move(0, 0);
    container->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    return container;
}

QVBoxLayout *newContainerLayout(QWidget *container)
{
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetMaximumSize);
    return layout;
}

QSplitter *newPaneSplitter()
{
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    splitter->setHandleWidth(1);
    splitter->setContentsMargins(0, 0, 0, 0);
    // Stops a drag of the handle from squeezing a pane to nothing; it halts at the pane's minimum
    // width.
    splitter->setChildrenCollapsible(false);
    QPalette palette = QApplication::palette(splitter);
    palette.setColor(QPalette::Active, QPalette::Window, QColor(218, 218, 218));
    palette.setColor(QPalette::Inactive, QPalette::Window, QColor(218, 218, 218));
    splitter->setPalette(palette);
    return splitter;
}

QWidget *newProfilePane()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("profilePane"));
    pane->setMinimumWidth(kPaneWidth);
    pane->setStyleSheet(utf8(kProfilePaneStyle));
    return pane;
}

QWidget *newBottomPanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("bottomPanel"));
    panel->setFixedHeight(60);
    panel->setStyleSheet(utf8(kBottomPanelStyle));
    return panel;
}

QHBoxLayout *newBottomLayout(QWidget *bottomPanel)
{
    auto *layout = new QHBoxLayout(bottomPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

void fitToContainer(QWidget *dialog, QWidget *container)
{
    // Style sheets of panes added since the last show only count once polished.
    container->ensurePolished();
    // Drops the cached size hints, so that the ones read below are worked out from the present
    // contents.
    container->layout()->invalidate();
    container->layout()->activate();
    // Never wider or higher than the screen leaves room for; there the panes share the width.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(20, 20);
    const QSize hint = container->sizeHint().expandedTo(container->minimumSizeHint());
    // On a screen with 1366x728 available the limit is 1346x708: a hint of 1500x600 becomes
    // 1346x600, differs from the hint, and the pane widths below are left alone.
    const QSize needed = hint.boundedTo(screen);

    // A splitter shares out its width by the panes' sizes, which may leave a pane a pixel
    // short of its texts; where all fit, a pane that may grow keeps the width they need.
    auto *splitter = container->findChild<QSplitter *>();
    if (splitter && needed == hint) {
        for (int i = 0; i < splitter->count(); ++i) {
            QWidget *pane = splitter->widget(i);
            const int wanted = pane->sizeHint().width();
            // A pane whose maximum is below its hint is skipped, since a minimum above the maximum
            // would contradict it.
            if (pane->maximumWidth() >= wanted && pane->minimumWidth() < wanted)
                pane->setMinimumWidth(wanted);
        }
    }

    // With a minimum of 600x500 and contents needing 820x480, least is 820x500. The maximum is
    // raised first because resize is held within both limits.
    const QSize least = dialog->minimumSize().expandedTo(needed);
    dialog->setMaximumSize(dialog->maximumSize().expandedTo(least));
    dialog->setMinimumSize(least);
    dialog->resize(dialog->size().expandedTo(least));
    // Read after the resize, so a dialog wider than its contents still has its container stretched
    // across the full width.
    container->setMinimumWidth(dialog->width());
    container->resize(container->size().expandedTo(needed).expandedTo(QSize(dialog->width(), 0)));
}

} // namespace UserDialogLayout
