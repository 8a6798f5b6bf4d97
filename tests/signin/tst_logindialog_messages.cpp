// What the login dialog tells while it waits or fails: the Event Socket's last reason under
// the info text, a broken configuration file, a remembered password that cannot be opened
// (no automatic login), and a long message that makes the dialog grow instead of cropping.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/CStartupDlg.h"
#include "links/esl/ESL2.h"

class LoginDialogMessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void eventSocketReasonShowsUnderTheInfo();
    void brokenConfigurationIsReported();
    void unopenablePasswordIsNotUsed();
    void longMessagesGrowTheDialog_data();
    void longMessagesGrowTheDialog();

private:
    QLabel *panel(const char *name) const { return dialog->findChild<QLabel *>(QLatin1String(name)); }
    void open();

    CStartupDlg *dialog = nullptr;
};

void LoginDialogMessagesTest::initTestCase()
{
    g_esl = new ESL2;
}

void LoginDialogMessagesTest::init()
{
    g_config.Users.clear();
    g_config.unreadablePasswords.clear();
    g_config.readError.clear();
    g_config.loaded = true;
    g_relogin = 0;
    g_autologinDisabled = false;
}

void LoginDialogMessagesTest::cleanup()
{
    delete dialog;
    dialog = nullptr;
}

void LoginDialogMessagesTest::open()
{
    dialog = new CStartupDlg;
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
}

void LoginDialogMessagesTest::eventSocketReasonShowsUnderTheInfo()
{
    open();
    // The database gave the Event Socket password: the dialog now waits for the link.
    QVERIFY(QMetaObject::invokeMethod(dialog, "eventSocketPwd", Q_ARG(QList<QStringList>, {{"Esl-pw"}}),
                                      Q_ARG(QString, QString()), Q_ARG(int, 0)));
    QLabel *reason = panel("reasonPanel");
    // The link's own socket error (no host was given) arrives first.
    QTRY_COMPARE(reason->text(), QStringLiteral("host not found"));
    g_esl->closeConnection();
    emit g_esl->disconnected(QStringLiteral("Ошибка аутентификации"));
    QTRY_COMPARE(reason->text(), QStringLiteral("Ошибка аутентификации"));
    QVERIFY(reason->isVisible());
    QVERIFY(panel("infoPanel")->isVisible());
    QCOMPARE(panel("infoPanel")->text(), QStringLiteral("Выполняется подключение к FreeSwitch серверу через ESL"));
    QVERIFY(reason->geometry().top() >= panel("infoPanel")->geometry().bottom());

    // The last reason replaces the one before; a server's text is never markup.
    emit g_esl->connectError(QStringLiteral("<b>connection refused</b>"));
    QTRY_COMPARE(reason->text(), QStringLiteral("<b>connection refused</b>"));
    QCOMPARE(reason->textFormat(), Qt::PlainText);

    // A new try starts without the old reason.
    QVERIFY(QMetaObject::invokeMethod(dialog, "ErrorReport", Q_ARG(QString, QStringLiteral("Ошибка"))));
    QVERIFY(!reason->isVisible());
    emit g_esl->connectError(QStringLiteral("late"));
    QTest::qWait(50);
    QVERIFY(!reason->isVisible());
}

void LoginDialogMessagesTest::brokenConfigurationIsReported()
{
    g_config.readError = QStringLiteral("строка 3, столбец 17: Expected '#' or '[a-zA-Z]', but got ' '.");
    open();
    QVERIFY(panel("errorPanel")->isVisible());
    QVERIFY(panel("errorPanel")->text().contains(g_config.readError));
    QVERIFY(!panel("infoPanel")->isVisible());
}

void LoginDialogMessagesTest::unopenablePasswordIsNotUsed()
{
    XMLConfig::UserEntry user;
    user.sipUri = QStringLiteral("2001@192.0.2.1");
    user.autoStart = true;
    g_config.Users = {user};
    g_config.unreadablePasswords.insert(user.sipUri, QStringLiteral("AXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"));
    open();
    QVERIFY(panel("errorPanel")->isVisible());
    QVERIFY(panel("errorPanel")->text().contains(QStringLiteral("не удалось расшифровать")));
    // No automatic login: nothing is being connected.
    QVERIFY(!panel("infoPanel")->isVisible());
    QVERIFY(dialog->findChild<QLineEdit *>()->isEnabled());
    const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits) {
        if (edit->echoMode() == QLineEdit::Password)
            QCOMPARE(edit->text(), QString());
    }
}

void LoginDialogMessagesTest::longMessagesGrowTheDialog_data()
{
    QTest::addColumn<QString>("message");
    const QString sentence =
        QStringLiteral("Ошибка соединения с базой данных: Can't connect to server on '192.0.2.1' (115). ");
    QTest::newRow("one line") << QStringLiteral("Неверный URI для пользователя");
    QTest::newRow("two lines") << sentence + sentence;
    QTest::newRow("three lines") << sentence + sentence + sentence + sentence;
}

void LoginDialogMessagesTest::longMessagesGrowTheDialog()
{
    QFETCH(QString, message);
    open();
    QPushButton *button = dialog->findChild<QPushButton *>(QStringLiteral("blueButton"));
    QWidget *logoBox = dialog->findChild<QWidget *>(QStringLiteral("blueLabelWidget"));
    const QSize buttonSize = button->size();
    const QSize logoBoxSize = logoBox->size();

    QVERIFY(QMetaObject::invokeMethod(dialog, "ErrorReport", Q_ARG(QString, message)));
    QApplication::processEvents();
    QLabel *error = panel("errorPanel");
    QVERIFY(error->isVisible());
    // Nothing cropped: the logo's box and the button keep their size, the whole text shows.
    QCOMPARE(button->size(), buttonSize);
    QVERIFY2(logoBox->height() >= logoBoxSize.height(), qPrintable(QString::number(logoBox->height())));
    QVERIFY2(error->height() >= error->heightForWidth(error->width()),
             qPrintable(QString("%1 < %2, dialog %3x%4")
                            .arg(error->height())
                            .arg(error->heightForWidth(error->width()))
                            .arg(dialog->width())
                            .arg(dialog->height())));
    QVERIFY(error->geometry().bottom() < dialog->height());
}

QTEST_MAIN(LoginDialogMessagesTest)
#include "tst_logindialog_messages.moc"
