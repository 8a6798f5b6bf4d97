#include "views/MultiListWidget.h"

#include <QAbstractItemModel>

MultiListWidget::MultiListWidget()
    : QComboBox(nullptr)
{
}

QStringList MultiListWidget::checkedItems() const
{
    QStringList texts;
    const QAbstractItemModel *entries = model();
    if (entries->rowCount() == 0)
        return texts;
    const QModelIndexList hits =
        entries->match(entries->index(0, 0), Qt::CheckStateRole, QVariant(int(Qt::Checked)), -1, Qt::MatchExactly);
    for (const QModelIndex &hit : hits)
        texts << hit.data(Qt::DisplayRole).toString();
    return texts;
}

void MultiListWidget::setCheckedItems(const QStringList &items)
{
    QAbstractItemModel *entries = model();
    for (int row = 0; row < entries->rowCount(); ++row) {
        const QModelIndex entry = entries->index(row, 0);
        const bool checked = items.contains(entry.data(Qt::DisplayRole).toString(), Qt::CaseSensitive);
        entries->setData(entry, int(checked ? Qt::Checked : Qt::Unchecked), Qt::CheckStateRole);
    }
}

void MultiListWidget::showPopup()
{
    emit popupOpening();
    QComboBox::showPopup();
}

void MultiListWidget::hidePopup()
{
    QComboBox::hidePopup();
    emit popupClosed();
}
