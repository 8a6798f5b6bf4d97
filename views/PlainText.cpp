/*
 * Removes directional controls from text and passes it to Qt in a form that is not parsed as
 * markup. Tooltips and message boxes both start from neutralised(); the first then escape the
 * result, the second switch the box to plain text.
 */
#include "views/PlainText.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

namespace PlainText {

namespace {

bool isBidiControl(QChar c)
{
    // All these characters fit in one UTF-16 unit, so testing single QChars is enough.
    const ushort u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
}

} // namespace

QString neutralised(const QString &text)
{
    const auto first = std::find_if(text.cbegin(), text.cend(), isBidiControl);
    if (first == text.cend())
        return text;
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!isBidiControl(c))
            result += c;
    }
    return result;
}

QString toolTip(const QString &text)
{
    // Converting an empty text would give an empty paragraph, which is no longer an empty string.
    if (text.isEmpty())
        return text;
    // Escaped inside a paragraph, the text is rich text that reads as the text itself.
    return Qt::convertFromPlainText(neutralised(text), Qt::WhiteSpaceNormal);
}

void messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, QString(), neutralised(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void warning(QWidget *parent, const QString &text)
{
    messageBox(parent, QMessageBox::Warning, text);
}

bool showItemToolTip(QAbstractItemView *view, QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = view->indexAt(help->pos());
    const QString text = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    if (text.isEmpty()) {
        // Without this the tip of the item left before would stay on screen.
        QToolTip::hideText();
        event->ignore();
    } else {
        // The item's rectangle makes the tip vanish once the pointer leaves that item.
        QToolTip::showText(help->globalPos(), toolTip(text), view->viewport(), view->visualRect(index));
    }
    return true;
}

} // namespace PlainText
