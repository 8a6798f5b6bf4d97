#include "app/ConfigSaveNotice.h"

#include <QApplication>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "app/Logger.h"
#include "app/XMLConfig.h"

namespace {

// Shown from the event loop, over whichever window is up by then (the save after a login runs
// between the login dialog and the main window); never blocks the caller. A box of the same
// kind still open is replaced.
void showBox(const QString &title, const QString &text, const QString &objectName)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QTimer::singleShot(0, [title, text, objectName] {
        static QHash<QString, QPointer<QMessageBox>> open;
        QPointer<QMessageBox> &box = open[objectName];
        if (box)
            box->close();
        box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(objectName);
        box->open();
    });
}

} // namespace

void ConfigSaveNotice::install(XMLConfig &config)
{
    config.saveErrorChanged = &ConfigSaveNotice::saveErrorChanged;
    config.passwordNotStored = &ConfigSaveNotice::passwordNotStored;
}

void ConfigSaveNotice::passwordNotStored(const QString &text)
{
    g_mainLog.write(Logger::Warning, text);
    showBox(QStringLiteral("Пароль не сохранён"), text, QStringLiteral("passwordNotStoredBox"));
}

void ConfigSaveNotice::saveErrorChanged(const QString &error)
{
    if (error.isEmpty()) {
        g_mainLog.write(Logger::Info, QStringLiteral("Настройки сохранены"));
        return;
    }
    g_mainLog.write(Logger::Error, error);
    showBox(QStringLiteral("Настройки не сохранены"), error, QStringLiteral("configSaveErrorBox"));
}
