#pragma once

#include <QStyledItemDelegate>

// The standard item look for a plain list of outside text (names and numbers from the
// database): the text drawn without bidirectional controls, as the console's own delegates
// draw their rows.
class PlainTextItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant &value, const QLocale &locale) const override;
};
