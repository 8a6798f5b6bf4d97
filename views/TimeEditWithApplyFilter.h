#pragma once

#include <QTimeEdit>

// The recordings page's time filter: Return or Enter commits the typed time, then asks for
// the filter to be applied.
class TimeEditWithApplyFilter : public QTimeEdit
{
    Q_OBJECT

public:
    TimeEditWithApplyFilter();

signals:
    void ApplyFilterByEnterPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
