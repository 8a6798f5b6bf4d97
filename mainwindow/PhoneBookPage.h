#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

class QPlainTextEdit;

// The phone book page: a title and the text of the phone book file, read again only when
// the file's modification time has changed since the last load.
class PhoneBookPage : public QWidget
{
    Q_OBJECT

public:
    explicit PhoneBookPage(QWidget *parent = nullptr);

    QPlainTextEdit *view() const;

    // Shows the file at path (relative to the current directory), or the reason it cannot.
    void showFile(const QString &path);

private:
    bool readFile(const QString &path);

    QPlainTextEdit *textView = nullptr;
    // The file's modification time at its last load, taken then (a kept QFileInfo would ask
    // the file system only when read). Invalid at first, so it matches no real file.
    QDateTime shownTime;
};
