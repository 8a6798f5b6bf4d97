#pragma once

#include <QDialog>
#include <QPointer>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The dial pad for numbers of the public telephone network, kept by the main window as a
// floating panel over its own area. Its buttons act on press and take no focus, so the number
// editor keeps the focus and its cursor while the pad is used. The dialled numbers, most recent
// first, stand in a list beside the dialog, filtered by what is typed; accepting a number moves
// it to the top and saves the history in the configuration.
class TelephoneNumberDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TelephoneNumberDlg(QWidget *parent);
    ~TelephoneNumberDlg() override;

    void clearNumber();
    // Only a dialable number; anything else, a history entry included, gives the empty text,
    // so nothing else reaches a call.
    QString number() const;
    // Digits, with a "*" or "#" before a group of digits and a "#" at the end ("*21#").
    static bool isDialable(const QString &text);
    static QString refusedCharacterText();
    static QString notDialableText(const QString &number);

    void setVisible(bool visible) override;

signals:
    // Accepting a text that is not a dialable number: the pad stays open, nothing is called.
    void numberRefused(const QString &text);

public slots:
    void accept() override;

protected:
    void focusInEvent(QFocusEvent *event) override;

protected slots:
    void pressclose();
    void numbertextEdited(QString text);
    void returnPressed();
    void pressClearNumberEditor();
    void press();
    void pressdial();
    void historyClicked(QListWidgetItem *item);
    void tellRefusedCharacter();

private:
    QWidget *createHeader();
    QWidget *createEditPanel();
    QWidget *createDialPad();
    QPushButton *createButton(const QString &objectName);
    void moveToTopOfHistory(const QString &number);
    void saveHistory();
    void showHistoryBesideTheDialog();

    QLineEdit *numberEditor = nullptr;
    QPushButton *dialButton = nullptr;
    // Not in the dialog's layout: it stands beside the dialog, a child of the dialog's parent
    // from the first time it is shown. Guarded, since that parent may delete it first.
    QPointer<QListWidget> historyList;
};
