/*
 * Checks every 30 ms for a visible modal message box, records its texts and text format, then
 * clicks a button or rejects the box, so that a box running its own event loop closes and its
 * caller goes on.
 */
#include "tests/mainwindow/MessageBoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

MessageBoxAnswerer::MessageBoxAnswerer(const QString &buttonText)
    : buttonText(buttonText)
{
    connect(&poll, &QTimer::timeout, this, &MessageBoxAnswerer::answer);
    poll.start(30);
}

void MessageBoxAnswerer::clear()
{
    shownTexts.clear();
    shownInformativeTexts.clear();
    shownFormats.clear();
}

void MessageBoxAnswerer::answer()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    shownTexts << box->text();
    shownInformativeTexts << box->informativeText();
    shownFormats << box->textFormat();
    for (QAbstractButton *button : box->buttons()) {
        // An empty buttonText accepts the first button the box lists.
        if (buttonText.isEmpty() || button->text() == buttonText) {
            button->click();
            return;
        }
    }
    box->reject();
}
