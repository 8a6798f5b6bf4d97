#pragma once

#include <QLineEdit>

// The users pane's filter box: a grey hint while empty, and Escape reported to the owner
// instead of being handled by the editor.
class LineEditEscapeKey : public QLineEdit
{
    Q_OBJECT

public:
    LineEditEscapeKey();

    // Shown from the next paint on.
    void setBackgroundText(const QString &text);

signals:
    void EscapeKeyPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString backgroundText;
};
