#pragma once

#include <QObject>

// Key filter of the main window: Alt+F (or Meta+F) toggles every user group open or shut,
// Ctrl+Q ends the program.
class KeyEnterReceiver : public QObject
{
    Q_OBJECT

public:
    explicit KeyEnterReceiver(QObject *parent);

signals:
    void ShowHideAllUsersGroup();
    void quit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
