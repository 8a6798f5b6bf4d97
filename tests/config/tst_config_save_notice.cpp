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
    void unstorablePasswordKeepsTheEntry_data();
    void unstorablePasswordKeepsTheEntry();

private:
    static QList<QMessageBox *> boxes(const QString &objectName = QStringLiteral("configSaveErrorBox"));
    static QString mainLogText();
};

QList<QMessageBox *> ConfigSaveNoticeTest::boxes(const QString &objectName)
{
    QList<QMessageBox *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->objectName() == objectName)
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

void ConfigSaveNoticeTest::unstorablePasswordKeepsTheEntry_data()
{
    QTest::addColumn<QString>("before"); // "none", "lost key" or "clear text": the entry in the file
    QTest::addColumn<bool>("kept");      // the file keeps its automatic login as it was

    QTest::newRow("first automatic login") << "none" << false;
    QTest::newRow("password stored with a key that is gone") << "lost key" << true;
    QTest::newRow("clear-text password of an earlier version") << "clear text" << false;
}

// The key folder cannot be written (here a file stands where its folder should be): the
// password of an automatic login cannot be protected. The saved entry keeps the stored form it
// had or goes without automatic login, no clear text is written, and the dispatcher is told
// once which of the two it is.
void ConfigSaveNoticeTest::unstorablePasswordKeepsTheEntry()
{
    QFETCH(QString, before);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configPath = dir.filePath("TZ83Dispatcher.xml");
    auto readFile = [&] {
        QFile file(configPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto writeFile = [&](const QByteArray &users) {
        QFile file(configPath);
        return file.open(QIODevice::WriteOnly) && file.write("<root><Users>" + users + "</Users></root>\n") > 0;
    };
    if (before == "none") {
        QVERIFY(writeFile("<User sip-uri=\"2001@h\"/>"));
    } else if (before == "clear text") {
        QVERIFY(writeFile("<User sip-uri=\"2001@h\" AutoStart=\"true\" Password=\"old-clear\"/>"));
    } else {
        XMLConfig earlier(std::make_shared<AesGcmPasswordProtector>(dir.filePath("old/password.key")));
        earlier.fileName = configPath;
        earlier.Users = {{"2001@h", true, "stored-secret"}};
        QVERIFY(earlier.save());
    }
    const QByteArray storedPassword =
        QRegularExpression("Password=\"([^\"]*)\"").match(QString::fromUtf8(readFile())).captured(1).toUtf8();

    QFile blocker(dir.filePath("data"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XMLConfig config(std::make_shared<AesGcmPasswordProtector>(dir.filePath("data/TZ83Dispatcher/password.key")));
    config.fileName = configPath;
    ConfigSaveNotice::install(config);
    if (before == "lost key")
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("password of \"2001@h\" cannot be opened"));
    config.load();
    const QString linePart = QStringLiteral("Пароль для автоматического входа пользователя 2001@h не сохранён");
    const int linesBefore = mainLogText().count(linePart);

    // The dispatcher signs in with automatic login ticked, twice in this run.
    for (int save = 0; save < 2; ++save) {
        config.Users = {{"2001@h", true, "typed-secret"}};
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot create|не удалось создать файл ключа"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("password of \"2001@h\" cannot be protected"));
        QVERIFY(config.save());
        QTest::qWait(50);
    }
    const QByteArray saved = readFile();
    QVERIFY2(!saved.contains("typed-secret") && !saved.contains("old-clear"), saved.constData());
    if (kept) {
        QVERIFY(!storedPassword.isEmpty());
        QVERIFY2(saved.contains("AutoStart=\"true\" Password=\"" + storedPassword + "\""), saved.constData());
    } else {
        QVERIFY2(saved.contains("<User sip-uri=\"2001@h\"/>"), saved.constData());
    }

    QTRY_COMPARE(boxes(QStringLiteral("passwordNotStoredBox")).size(), 1);
    QMessageBox *box = boxes(QStringLiteral("passwordNotStoredBox")).first();
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY2(box->text().startsWith(linePart) && box->text().contains(dir.filePath("data")), qPrintable(box->text()));
    // The box tells what the saved entry does at the next start.
    const QString outcome = kept ? QStringLiteral("Запись входа в настройках оставлена прежней.")
                                 : QStringLiteral("Автоматический вход выключен, пока пароль не удастся сохранить.");
    QVERIFY2(box->text().endsWith(outcome), qPrintable(box->text()));
    const QString log = mainLogText();
    QCOMPARE(log.count(linePart) - linesBefore, 1);
    QVERIFY(log.contains(QStringLiteral("[WARNING] ") + linePart));
    box->close();
}

QTEST_MAIN(ConfigSaveNoticeTest)
#include "tst_config_save_notice.moc"
