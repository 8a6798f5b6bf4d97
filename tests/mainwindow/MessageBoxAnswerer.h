#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Stands in for the dispatcher in front of modal message boxes: every box that comes up is
// recorded (text and informative text) and answered with the button of the given text.
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT

public:
    explicit MessageBoxAnswerer(const QString &buttonText = QString());

    void setButtonText(const QString &text) { buttonText = text; }
    QStringList texts() const { return shownTexts; }
    QStringList informativeTexts() const { return shownInformativeTexts; }
    QList<Qt::TextFormat> textFormats() const { return shownFormats; }
    void clear();

private:
    void answer();

    QTimer poll;
    QString buttonText;
    QStringList shownTexts;
    QStringList shownInformativeTexts;
    QList<Qt::TextFormat> shownFormats;
};
