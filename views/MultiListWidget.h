#pragma once

#include <QComboBox>
#include <QStringList>

// A combo box whose entries carry check boxes. The owner fills the model (checkable, not
// selectable entries, so a click only toggles a mark and the popup stays open), sets the
// marks on popupOpening() and collects them on popupClosed().
class MultiListWidget : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(
        QStringList checkedItems READ checkedItems WRITE setCheckedItems STORED true DESIGNABLE true SCRIPTABLE true)

public:
    MultiListWidget();

    // Texts of the checked entries, in row order.
    QStringList checkedItems() const;
    // Checks exactly the entries whose text is in items (case-sensitive).
    void setCheckedItems(const QStringList &items);

    void showPopup() override;
    void hidePopup() override;

protected:
    // A read-only editor (a field that only shows a prompt) opens the popup on a click, as
    // the arrow does.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // A left press on the read-only editor whose release is still to come.
    bool editorPressed = false;

signals:
    void popupOpening();
    void popupClosed();
};
