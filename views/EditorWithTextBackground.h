#pragma once

#include <QLineEdit>

// An input of the user dialogs: a grey background text, at a chosen offset and size,
// while the editor is empty.
class EditorWithTextBackground : public QLineEdit
{
    Q_OBJECT

public:
    EditorWithTextBackground();

    // Both take effect at the next paint.
    void setBackgroundText(const QString &text, int xOffset);
    void setBackgroundFontSize(int pixelSize);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString backgroundText;
    int backgroundXOffset = 0;
    int backgroundFontSize = 14;
};
