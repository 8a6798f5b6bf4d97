/*
 * The base class formats the value first, and the controls are stripped from its result.
 */
#include "views/PlainTextItemDelegate.h"

#include "views/PlainText.h"

QString PlainTextItemDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    return PlainText::neutralised(QStyledItemDelegate::displayText(value, locale));
}
