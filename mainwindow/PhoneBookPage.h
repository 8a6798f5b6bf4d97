#pragma once

#include <QFileInfo>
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
    // The file as it was at its last load; empty at first, so its time matches no real file.
    QFileInfo shownFile;
};
