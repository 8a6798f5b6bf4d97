// What the dispatcher is told when the configuration cannot be saved: one box and one ERROR
// line in the main log per run of failed saves, and a note when saving works again.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/AesGcmPasswordProtector.h"
#include "app/ConfigSaveNotice.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"

class ConfigSaveNoticeTest : public QObject
{
    Q_OBJECT

private slots:
    void failuresAreToldOnce();

private:
    static QList<QMessageBox *> boxes();
    static QString mainLogText();
};

QList<QMessageBox *> ConfigSaveNoticeTest::boxes()
{
    QList<QMessageBox *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->objectName() == QLatin1String("configSaveErrorBox"))
            found << box;
    }
    return found;
}

QString ConfigSaveNoticeTest::mainLogText()
{
    if (!g_mainLog.file)
        return QString();
    g_mainLog.file->flush();
    QFile file(g_mainLog.file->fileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void ConfigSaveNoticeTest::failuresAreToldOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    XMLConfig config(std::make_shared<AesGcmPasswordProtector>(dir.filePath("key/password.key")));
    // A folder that is not there: the save cannot even start its file.
    config.fileName = dir.filePath("missing/TZ83Dispatcher.xml");
    ConfigSaveNotice::install(config);
    const int linesBefore = mainLogText().count(QStringLiteral("Не удалось сохранить настройки"));
    const int savedBefore = mainLogText().count(QStringLiteral("[INFO   ] Настройки сохранены"));

    for (int save = 0; save < 3; ++save) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("XMLConfig::save\\(\\): .* cannot be written"));
        QVERIFY(!config.save());
        QTest::qWait(50);
    }
    QTRY_COMPARE(boxes().size(), 1);
    QMessageBox *box = boxes().first();
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY2(box->text().contains(config.fileName) && box->text().contains(QStringLiteral("файл оставлен прежним")),
             qPrintable(box->text()));
    const QString log = mainLogText();
    QCOMPARE(log.count(QStringLiteral("Не удалось сохранить настройки")) - linesBefore, 1);
    QVERIFY(log.contains(QStringLiteral("[ERROR  ] Не удалось сохранить настройки")));
    box->close();

    // Saving works again: noted once; a later failure is told again.
    QVERIFY(QDir(dir.path()).mkdir("missing"));
    QVERIFY(config.save());
    QVERIFY(config.save());
    QCOMPARE(mainLogText().count(QStringLiteral("[INFO   ] Настройки сохранены")) - savedBefore, 1);
    QTest::qWait(50);
    QVERIFY(boxes().isEmpty());
}

QTEST_MAIN(ConfigSaveNoticeTest)
#include "ConfigSaveNoticeTest.moc"
