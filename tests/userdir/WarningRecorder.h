#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

// Stands in for the warnings panel: records every warning posted and withdrawn, in order,
// and keeps the set of warnings that stand.
class WarningRecorder : public QObject
{
    Q_OBJECT

public:
    using Entry = QPair<QString, QString>; // ("set" or "clear", text)

    // Connects the model's setWarning/clearWarning as the main window does.
    explicit WarningRecorder(QObject *model);

    QVector<Entry> entries;
    QStringList standing() const;

public slots:
    void addError(const QString &msg);
    void removeError(const QString &msg);

private:
    QStringList shown;
};
