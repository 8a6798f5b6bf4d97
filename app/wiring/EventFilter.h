#pragma once

#include <QObject>

// The application-wide key filter of the login loop: Alt+Q while the main window runs asks
// for a new login.
class EventFilter : public QObject
{
    Q_OBJECT

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
