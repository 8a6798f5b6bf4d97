#pragma once

#include <QDateEdit>

// The recordings page's date filter: Return or Enter commits the typed date, then asks for
// the filter to be applied.
class DateEditWithApplyFilter : public QDateEdit
{
    Q_OBJECT

public:
    DateEditWithApplyFilter();

signals:
    void ApplyFilterByEnterPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
