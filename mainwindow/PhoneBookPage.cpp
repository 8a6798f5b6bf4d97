/*
 * Shows the phone book file as read-only plain text under a title. A call to showFile() compares
 * the file's modification time with the remembered one and lets readFile() replace the text only
 * when they differ. A missing or unopenable file puts a message in the same view.
 */
#include "mainwindow/PhoneBookPage.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

#include "app/Globals.h"
#include "app/XMLConfig.h"

PhoneBookPage::PhoneBookPage(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *title = new QLabel(QStringLiteral("Телефонная книга"));
    title->setObjectName(QStringLiteral("head"));
    layout->addWidget(title);

    textView = new QPlainTextEdit;
    textView->setObjectName(QStringLiteral("phoneBookView"));
    textView->setReadOnly(true);
    textView->setLineWrapMode(QPlainTextEdit::NoWrap);
    textView->setUndoRedoEnabled(false);
    QFont font = textView->font();
    // Taken from the configuration once, at construction.
    font.setPointSize(g_config.PhoneBookFontSize);
    textView->setFont(font);
    layout->addWidget(textView);
}

QPlainTextEdit *PhoneBookPage::view() const
{
    return textView;
}

void PhoneBookPage::showFile(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        textView->setPlainText(QStringLiteral("Файл ") + path + QStringLiteral(" отсутствует"));
    else if (file.lastModified() != shownTime && !readFile(path)) {
        // Not remembered: a file made readable again keeps its time and must be read then.
        shownTime = QDateTime();
        return;
    }
    // A missing file has an invalid time, so storing it makes the file count as changed when it
    // reappears.
    shownTime = file.lastModified();
}

bool PhoneBookPage::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        textView->setPlainText(QStringLiteral("Ошибка открытия файл телефонной книги - ") + path);
        return false;
    }
    QTextStream stream(&file);
    // Must be set before the first read, or text would already be decoded with the default codec.
    if (g_localeCodec)
        stream.setCodec(g_localeCodec);
    QString text;
    QString line;
    while (stream.readLineInto(&line)) {
        // readLineInto() strips line ends, so one is added back.
        text += line;
        text += QLatin1Char('\n');
    }
    textView->setPlainText(text);
    return true;
}
