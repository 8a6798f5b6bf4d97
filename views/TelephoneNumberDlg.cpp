/*
 * Collects a number from the keyboard, the pad or the history and lets it out through accept().
 * Each change of the editor's text, typed or set by code, reaches numbertextEdited(), which
 * switches the dial button and filters the history list. The dial button, Return and a click on a
 * history entry all end in accept(), which either refuses the text and stays open or updates the
 * history and closes the dialog. The history list can vanish with the dialog's parent, so the
 * slots test the pointer before using it.
 */
#include "views/TelephoneNumberDlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/XMLConfig.h"

namespace {

const int kMaxHistory = 100;
const int kHistoryTopOffset = 60;
// Looser than the pattern below, because the editor has to take unfinished input: "*" alone can be
// typed but not dialled.
const char kNumberPattern[] = "[0-9\\*#]+";
// What can be dialled: digits, a "*" or "#" before a group of digits, and a "#" at the end.
const char kDialablePattern[] = "\\A[*#]?[0-9]+([*#][0-9]+)*#?\\z";

struct PadKey
{
    const char *text;
    const char *objectName;
};

const PadKey kPad[4][3] = {
    {{"1", "key1"}, {"2", "key2"}, {"3", "key3"}},
    {{"4", "key4"}, {"5", "key5"}, {"6", "key6"}},
    {{"7", "key7"}, {"8", "key8"}, {"9", "key9"}},
    {{"*", "keyStar"}, {"0", "key0"}, {"#", "keyHash"}},
};

} // namespace

TelephoneNumberDlg::TelephoneNumberDlg(QWidget *parent)
    : QDialog(parent)
    , historyList(new QListWidget)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(createHeader(), 0, Qt::AlignTop);
    // Creates numberEditor, which the connections at the end of the constructor need.
    layout->addWidget(createEditPanel());
    layout->addWidget(createDialPad());

    dialButton = createButton(QStringLiteral("blueButton"));
    dialButton->setText(QStringLiteral("Вызвать"));
    // The editor starts empty and sends no textChanged for that, so the button's first state is
    // set by hand.
    dialButton->setEnabled(false);
    connect(dialButton, &QPushButton::pressed, this, &TelephoneNumberDlg::pressdial);
    layout->addWidget(dialButton);

    historyList->setObjectName(QStringLiteral("dialedNumbersList"));
    historyList->setFixedSize(150, 200);
    // The entries come from the configuration file.
    for (const QString &number : qAsConst(g_config.PstnDialHistory))
        historyList->addItem(number);
    connect(historyList, &QListWidget::itemClicked, this, &TelephoneNumberDlg::historyClicked);

    // Unlike textEdited, textChanged also reports setText(), which the pad keys, the backspace
    // button and the history use.
    connect(numberEditor, &QLineEdit::textChanged, this, &TelephoneNumberDlg::numbertextEdited);
    connect(numberEditor, &QLineEdit::returnPressed, this, &TelephoneNumberDlg::returnPressed);
    connect(numberEditor, &QLineEdit::inputRejected, this, &TelephoneNumberDlg::tellRefusedCharacter);

    // Comes last, since the size hint depends on everything in the layout.
    setFixedSize(sizeHint());
}

TelephoneNumberDlg::~TelephoneNumberDlg()
{
    // A list that was never shown has no parent to delete it; if the parent already did, the
    // pointer is null and this does nothing.
    delete historyList;
}

QWidget *TelephoneNumberDlg::createHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new QLabel(QStringLiteral("Вызов абонента ТСОП")));
    layout->addStretch();
    QPushButton *close = createButton(QStringLiteral("closeButton"));
    close->setIcon(QIcon(QStringLiteral(":/Data/CloseTelephoneNumber.png")));
    connect(close, &QPushButton::pressed, this, &TelephoneNumberDlg::pressclose);
    layout->addWidget(close);
    return header;
}

QWidget *TelephoneNumberDlg::createEditPanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("editPanel"));
    auto *layout = new QHBoxLayout(panel);
    numberEditor = new QLineEdit;
    numberEditor->setObjectName(QStringLiteral("numberEditor"));
    numberEditor->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kNumberPattern)), numberEditor));
    layout->addWidget(numberEditor);
    QPushButton *backspace = createButton(QStringLiteral("backspaceButton"));
    backspace->setIcon(QIcon(QStringLiteral(":/Data/ClearTelephoneNumber.png")));
    connect(backspace, &QPushButton::pressed, this, &TelephoneNumberDlg::pressClearNumberEditor);
    layout->addWidget(backspace);
    return panel;
}

QWidget *TelephoneNumberDlg::createDialPad()
{
    auto *pad = new QWidget;
    pad->setObjectName(QStringLiteral("dialPad"));
    auto *grid = new QGridLayout(pad);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            QPushButton *key = createButton(QString::fromLatin1(kPad[row][column].objectName));
            key->setText(QString::fromLatin1(kPad[row][column].text));
            connect(key, &QPushButton::pressed, this, &TelephoneNumberDlg::press);
            grid->addWidget(key, row, column);
        }
    }
    return pad;
}

QPushButton *TelephoneNumberDlg::createButton(const QString &objectName)
{
    auto *button = new QPushButton;
    button->setObjectName(objectName);
    // The number editor keeps the focus and its cursor.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void TelephoneNumberDlg::clearNumber()
{
    numberEditor->setText(QString());
    // An editor that was already empty sends no textChanged, so the list is hidden here as well.
    if (historyList)
        historyList->hide();
}

QString TelephoneNumberDlg::number() const
{
    const QString text = numberEditor->text();
    return isDialable(text) ? text : QString();
}

bool TelephoneNumberDlg::isDialable(const QString &text)
{
    // Compiled once and shared by all calls. The pattern is anchored at both ends, so "12#*" fails
    // as a whole although it begins with a valid number.
    static const QRegularExpression dialable(QString::fromLatin1(kDialablePattern));
    return dialable.match(text).hasMatch();
}

QString TelephoneNumberDlg::refusedCharacterText()
{
    return QStringLiteral("Номер может содержать только цифры, \"*\" и \"#\"");
}

QString TelephoneNumberDlg::notDialableText(const QString &number)
{
    return QStringLiteral("Вызов не отправлен: \"%1\" не номер телефона").arg(number);
}

// A "+", a letter or a blank the editor did not take: said where the dispatcher types.
void TelephoneNumberDlg::tellRefusedCharacter()
{
    // The point is the editor's lower left corner, which puts the message under the field.
    QToolTip::showText(numberEditor->mapToGlobal(QPoint(0, numberEditor->height())), refusedCharacterText(),
                       numberEditor);
}

void TelephoneNumberDlg::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    numberEditor->setFocus(Qt::OtherFocusReason);
    if (historyList) {
        // Rows follow the font in use: a font 15 pixels high gives rows of 19.
        const int itemHeight = QFontMetrics(historyList->font()).height() + 4;
        historyList->setStyleSheet(QStringLiteral("QListWidget::item { height: %1px;}").arg(itemHeight));
    }
}

void TelephoneNumberDlg::focusInEvent(QFocusEvent *event)
{
    QDialog::focusInEvent(event);
}

void TelephoneNumberDlg::accept()
{
    if (historyList)
        historyList->hide();
    // An empty text skips both conditions below and closes the dialog as accepted, with number()
    // empty and the history unchanged.
    const QString dialled = numberEditor->text();
    // The pad stays open with the number, so that it can be put right.
    if (!dialled.isEmpty() && !isDialable(dialled)) {
        emit numberRefused(notDialableText(dialled));
        return;
    }
    // A number already at the top needs no move, and the configuration is not written again.
    if (!dialled.isEmpty() && historyList && !(historyList->count() > 0 && historyList->item(0)->text() == dialled)) {
        moveToTopOfHistory(dialled);
        saveHistory();
    }
    QDialog::accept();
}

void TelephoneNumberDlg::moveToTopOfHistory(const QString &number)
{
    for (int row = 0; row < historyList->count(); ++row) {
        if (historyList->item(row)->text() == number) {
            // The item is taken out before it is inserted at row 0, so the same object is reused
            // and the count stays the same. The loop has to end here because the rows have
            // shifted.
            historyList->insertItem(0, historyList->takeItem(row));
            return;
        }
    }
    historyList->insertItem(0, number);
    // With 100 entries stored, a new one makes 101 and the last, at row 100, is dropped.
    // takeItem() hands the item over to the caller, hence the delete.
    if (historyList->count() > kMaxHistory)
        delete historyList->takeItem(historyList->count() - 1);
}

void TelephoneNumberDlg::saveHistory()
{
    // Rebuilt from the list in row order, which keeps the most recent number first in the
    // configuration.
    g_config.PstnDialHistory.clear();
    for (int row = 0; row < historyList->count(); ++row)
        g_config.PstnDialHistory.append(historyList->item(row)->text());
    g_config.save();
}

void TelephoneNumberDlg::pressclose()
{
    reject();
}

void TelephoneNumberDlg::numbertextEdited(QString text)
{
    // Any text enables the button, even one that cannot be dialled; accept() decides that.
    dialButton->setEnabled(!text.isEmpty());
    if (!historyList)
        return;
    if (text.isEmpty()) {
        historyList->hide();
        return;
    }
    bool anyShown = false;
    for (int row = 0; row < historyList->count(); ++row) {
        QListWidgetItem *entry = historyList->item(row);
        // The typed text may stand anywhere in an entry: "21" keeps both "2155" and "8121".
        const bool matches = entry->text().contains(text, Qt::CaseSensitive);
        entry->setHidden(!matches);
        anyShown = anyShown || matches;
    }
    if (!anyShown) {
        historyList->hide();
        return;
    }
    // Already shown: it keeps its place, only its entries were filtered again.
    if (!historyList->isHidden())
        return;
    showHistoryBesideTheDialog();
}

void TelephoneNumberDlg::showHistoryBesideTheDialog()
{
    // setParent() hides the widget and resets its position, so it runs once and before the move.
    if (historyList->parentWidget() != parentWidget())
        historyList->setParent(parentWidget());
    // Positions the list in the parent's coordinates: with the dialog at x 400 and a list 150
    // wide, it starts at 250 and ends at the dialog's left edge.
    historyList->move(mapToParent(QPoint(-historyList->width(), kHistoryTopOffset)));
    historyList->show();
}

void TelephoneNumberDlg::returnPressed()
{
    // Return on an empty editor does nothing, whereas accept() would close the dialog.
    if (!numberEditor->text().isEmpty())
        accept();
}

void TelephoneNumberDlg::pressClearNumberEditor()
{
    // Read before setText(), which moves the cursor to the end. In "1234" with the cursor at 2,
    // the "2" goes, leaving "134" and the cursor at 1.
    const int cursor = numberEditor->cursorPosition();
    if (cursor <= 0)
        return;
    QString text = numberEditor->text();
    text.remove(cursor - 1, 1);
    numberEditor->setText(text);
    numberEditor->setCursorPosition(cursor - 1);
}

void TelephoneNumberDlg::press()
{
    // All pad keys share this slot, and the sender's label is the text to insert; a call that did
    // not come from a button is ignored.
    auto *key = qobject_cast<QPushButton *>(sender());
    if (!key)
        return;
    const int cursor = numberEditor->cursorPosition();
    QString text = numberEditor->text();
    // Inserts at the cursor, not at the end: "12" with the cursor at 1 and key "5" becomes "152"
    // with the cursor at 2.
    text.insert(cursor, key->text());
    numberEditor->setText(text);
    numberEditor->setCursorPosition(cursor + key->text().size());
}

void TelephoneNumberDlg::pressdial()
{
    accept();
}

void TelephoneNumberDlg::historyClicked(QListWidgetItem *item)
{
    // The entry goes through the same check as typed text, so one that cannot be dialled is
    // refused and stays in the editor for correction.
    numberEditor->setText(item->text());
    accept();
}
