#include "views/DateEditWithApplyFilter.h"

#include <QKeyEvent>

DateEditWithApplyFilter::DateEditWithApplyFilter()
    : QDateEdit(nullptr)
{
}

void DateEditWithApplyFilter::keyPressEvent(QKeyEvent *event)
{
    const bool applies = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The editor's own handling first, so the receiver reads the committed date.
    QDateEdit::keyPressEvent(event);
    if (applies)
        emit ApplyFilterByEnterPressed();
}
