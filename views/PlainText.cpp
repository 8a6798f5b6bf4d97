#include "views/PlainText.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMessageBox>
#include <QTextDocument>
#include <QToolTip>

namespace PlainText {

QString toolTip(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Escaped inside a paragraph, the text is rich text that reads as the text itself.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void warning(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

bool showItemToolTip(QAbstractItemView *view, QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = view->indexAt(help->pos());
    const QString text = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), toolTip(text), view->viewport(), view->visualRect(index));
    }
    return true;
}

} // namespace PlainText
