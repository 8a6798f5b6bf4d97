#pragma once

#include <QLabel>

// A one-line label for outside text (a conference name): the text is shown plain and cut
// with an ellipsis to the width it is given, and never asks its layout for that text's width,
// so a long name cannot widen the window. text() keeps the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as painted at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
