/*
 * Stacks two labels in a push button and ties their enabled state to its checked state: they are
 * built disabled, and each later change reaches both through toggled().
 */
#include "views/DoubleLineButton.h"

#include <QLabel>
#include <QVBoxLayout>

DoubleLineButton::DoubleLineButton(const QString &title, const QString &subtitle)
    : QPushButton(nullptr)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The labels let the mouse through: the button itself is under the pointer then, which
    // its hover look needs, and it takes every click on its face.
    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setTextFormat(Qt::PlainText);
    // Matches the unchecked start, since toggled is not emitted until the state first changes.
    titleLabel->setEnabled(false);
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *subtitleLabel = new QLabel(subtitle);
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setEnabled(false);
    subtitleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(titleLabel);
    layout->addWidget(subtitleLabel);
    setLayout(layout);

    setCheckable(true);
    setAutoExclusive(true);
    // The slot hides the base signal of the same name, so the signal is named through QPushButton.
    connect(this, &QPushButton::toggled, this, &DoubleLineButton::toggled);
}

QSize DoubleLineButton::sizeHint() const
{
    // The button's own text is empty, so the base hint would ignore the labels.
    if (layout())
        return layout()->sizeHint();
    return QPushButton::sizeHint();
}

void DoubleLineButton::toggled(bool checked)
{
    QLayout *labels = layout();
    if (!labels)
        return;
    for (int i = 0; i < labels->count(); ++i) {
        // An item without a widget, such as a spacer, is skipped.
        if (QWidget *widget = labels->itemAt(i)->widget())
            widget->setEnabled(checked);
    }
}
