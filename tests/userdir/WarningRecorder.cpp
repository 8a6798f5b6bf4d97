#include "WarningRecorder.h"

WarningRecorder::WarningRecorder(QObject *model)
{
    connect(model, SIGNAL(setWarning(QString)), this, SLOT(addError(QString)));
    connect(model, SIGNAL(clearWarning(QString)), this, SLOT(removeError(QString)));
}

QStringList WarningRecorder::standing() const
{
    return shown;
}

// Like the panel: each distinct text stands once, and is removed by the same text.
void WarningRecorder::addError(const QString &msg)
{
    entries.append({QStringLiteral("set"), msg});
    if (!shown.contains(msg))
        shown.append(msg);
}

void WarningRecorder::removeError(const QString &msg)
{
    entries.append({QStringLiteral("clear"), msg});
    shown.removeAll(msg);
}
