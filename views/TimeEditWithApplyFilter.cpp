#include "views/TimeEditWithApplyFilter.h"

#include <QKeyEvent>

TimeEditWithApplyFilter::TimeEditWithApplyFilter()
    : QTimeEdit(nullptr)
{
}

void TimeEditWithApplyFilter::keyPressEvent(QKeyEvent *event)
{
    const bool applies = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The editor's own handling first, so the receiver reads the committed time.
    QTimeEdit::keyPressEvent(event);
    if (applies)
        emit ApplyFilterByEnterPressed();
}
