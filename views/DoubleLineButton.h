#pragma once

#include <QPushButton>

// A settings page selector: a title over a subtitle, checkable, one checked per parent.
// Its labels are enabled only while it is checked, which the style sheet draws white on blue.
class DoubleLineButton : public QPushButton
{
    Q_OBJECT

public:
    DoubleLineButton(const QString &title, const QString &subtitle);

    QSize sizeHint() const override;

protected slots:
    void toggled(bool checked);
};
