#include "app/ConfigSaveNotice.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "app/Logger.h"
#include "app/XMLConfig.h"

void ConfigSaveNotice::install(XMLConfig &config)
{
    config.saveErrorChanged = &ConfigSaveNotice::saveErrorChanged;
}

void ConfigSaveNotice::saveErrorChanged(const QString &error)
{
    if (error.isEmpty()) {
        g_mainLog.write(Logger::Info, QStringLiteral("Настройки сохранены"));
        return;
    }
    g_mainLog.write(Logger::Error, error);
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Shown from the event loop, over whichever window is up by then (the save after a
    // login runs between the login dialog and the main window); never blocks the caller.
    QTimer::singleShot(0, [error] {
        static QPointer<QMessageBox> box;
        if (box)
            box->close();
        box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Настройки не сохранены"), error, QMessageBox::Ok,
                              QApplication::activeWindow());
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(QStringLiteral("configSaveErrorBox"));
        box->open();
    });
}
