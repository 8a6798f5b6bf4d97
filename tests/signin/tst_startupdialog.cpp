// The login dialog against real peers: the remembered logins after a successful login, the
// automatic connection and when it is held back, a failed login followed by a new try, and
// typing a login that begins like a remembered one.

#include <pjlib.h>

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/CStartupDlg.h"
#include "links/esl/ESL2.h"
#include "tests/fixtures/console/SignInPeers.h"

namespace {

const char kAddress[] = "127.0.9.6";

// By default a login that is remembered without a password and does not connect by itself.
XMLConfig::UserEntry entry(const QString &uri, bool autoStart = false, const QString &password = QString())
{
    XMLConfig::UserEntry user;
    user.sipUri = uri;
    user.autoStart = autoStart;
    user.password = password;
    return user;
}

QStringList urisOf(const QList<XMLConfig::UserEntry> &users)
{
    QStringList uris;
    for (const XMLConfig::UserEntry &user : users)
        uris << user.sipUri;
    return uris;
}

// Builds logins that differ from the peers' user: others(3) gives the users 3001, 3002 and 3003. A
// shorter list is always the beginning of a longer one, so others(n).last() is the n-th login and
// others(7) is others(8) without its last.
QStringList others(int count)
{
    QStringList uris;
    for (int i = 1; i <= count; ++i)
        uris << QStringLiteral("30%1@192.0.2.1").arg(i, 2, 10, QLatin1Char('0'));
    return uris;
}

} // namespace

// Each test fills g_config and the two login flags first and only then calls createDialog(), as
// the dialog shows the remembered logins and may connect without a click. The small finders below
// work on the current dialog, so they are valid only between createDialog() and cleanup().
class StartupDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void rememberedLoginsAfterLogin_data();
    void rememberedLoginsAfterLogin();
    void automaticConnection_data();
    void automaticConnection();
    void failedLoginThenNewTry();
    void typedLoginIsNotCompleted_data();
    void typedLoginIsNotCompleted();

private:
    // The returned pointer is the member itself; cleanup() deletes it, so callers must not.
    CStartupDlg *createDialog();
    QPushButton *loginButton() const { return dialog->findChild<QPushButton *>(QStringLiteral("blueButton")); }
    QLabel *panel(const char *name) const { return dialog->findChild<QLabel *>(QLatin1String(name)); }
    QLineEdit *passwordEdit() const;
    QComboBox *userBox() const { return dialog->findChild<QComboBox *>(); }
    QCheckBox *autoConnectBox() const { return dialog->findChild<QCheckBox *>(); }
    void press();

    // Started once and shared by all tests; cleanup() empties only what its Event Socket has
    // recorded.
    SignInPeers peers{QString::fromLatin1(kAddress)};
    CStartupDlg *dialog = nullptr;
};

void StartupDialogTest::initTestCase()
{
    // As the main routine does before any login.
    pj_init();
    QVERIFY2(peers.start(), qPrintable(peers.errorString()));
    g_config.ExternalUA = true;
    // One link object serves every dialog of the run; cleanup() closes its connection but keeps
    // the object.
    g_esl = new ESL2;
}

// The dialog goes first, so it no longer exists when the link closes and cannot react to that. The
// session data and both login flags are global and would otherwise decide whether the next test's
// dialog connects by itself.
void StartupDialogTest::cleanup()
{
    delete dialog;
    dialog = nullptr;
    g_esl->closeConnection();
    g_sipUA.Shutdown();
    g_config.clearSession();
    g_relogin = 0;
    g_autologinDisabled = false;
    // Tests compare the full list of "auth " commands, so those of an earlier login must not
    // remain.
    peers.eventSocket().clearReceived();
}

void StartupDialogTest::cleanupTestCase()
{
    delete g_esl;
    g_esl = nullptr;
    pj_shutdown();
}

CStartupDlg *StartupDialogTest::createDialog()
{
    dialog = new CStartupDlg;
    dialog->show();
    return dialog;
}

// Recognises the field by its hidden input, because the user box's own line edit is found by the
// same search.
QLineEdit *StartupDialogTest::passwordEdit() const
{
    for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
        if (edit->echoMode() == QLineEdit::Password)
            return edit;
    }
    return nullptr;
}

void StartupDialogTest::press()
{
    QTest::mousePress(loginButton(), Qt::LeftButton);
    QTest::mouseRelease(loginButton(), Qt::LeftButton);
}

// "before" and "after" are the remembered logins in order, newest first; "typed" is what goes into
// the user field.
void StartupDialogTest::rememberedLoginsAfterLogin_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("autoConnect");
    QTest::addColumn<QStringList>("after");

    const QString uri = SignInPeers::sipUser() + QLatin1Char('@') + QLatin1String(kAddress);
    QTest::newRow("first login") << QStringList() << uri << false << QStringList{uri};
    // With 3001, 3002, the user and 3003 remembered, the user moves to the front and the other
    // three keep their order.
    QTest::newRow("third remembered moves to the front")
        << QStringList{others(1).first(), others(2).last(), uri, others(3).last()} << uri << true
        << QStringList{uri, others(1).first(), others(2).last(), others(3).last()};
    // Eight is the limit: the new login takes the front, 3001 to 3007 move down one place and 3008
    // falls out.
    QTest::newRow("a ninth login drops the oldest") << others(8) << uri << true << (QStringList{uri} + others(7));
    // The scheme is removed before comparing, so the list still holds two entries, not three, and
    // the stored form has no "sip:".
    QTest::newRow("typed with the scheme is the same login")
        << QStringList{others(1).first(), uri} << QStringLiteral("sip:") + uri << false
        << QStringList{uri, others(1).first()};
    QTest::newRow("already first stays") << QStringList{uri, others(1).first()} << uri << true
                                         << QStringList{uri, others(1).first()};
}

void StartupDialogTest::rememberedLoginsAfterLogin()
{
    QFETCH(QStringList, before);
    QFETCH(QString, typed);
    QFETCH(bool, autoConnect);
    QFETCH(QStringList, after);

    g_config.Users.clear();
    // Only the first entry gets the automatic flag, and each password carries its index. After the
    // login the flag may be set on the new first entry alone, so the old first entry has to lose
    // it.
    for (int i = 0; i < before.size(); ++i)
        g_config.Users << entry(before.at(i), i == 0, QStringLiteral("remembered-%1").arg(i));
    // No automatic connection for the entry that stood first.
    g_relogin = 1;
    createDialog();

    // With no remembered login the user field starts empty and the button stays disabled until
    // something is typed.
    QCOMPARE(loginButton()->isEnabled(), !before.isEmpty());
    if (before.isEmpty())
        QCOMPARE(panel("infoPanel")->text(), QStringLiteral("Отсутствует файл конфигурации"));
    userBox()->setEditText(typed);
    QVERIFY(loginButton()->isEnabled());
    passwordEdit()->setText(SignInPeers::sipPassword());
    autoConnectBox()->setChecked(autoConnect);
    press();
    QVERIFY(!loginButton()->isEnabled());
    // What the field holds by the end is not what the login used.
    passwordEdit()->setText(QStringLiteral("typed-afterwards"));

    // The login runs in the event loop, which this macro keeps turning for up to 15 seconds. The
    // result is 0 until the dialog is accepted.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), int(QDialog::Accepted), 15000);
    QCOMPARE(urisOf(g_config.Users), after);
    const XMLConfig::UserEntry &first = g_config.Users.first();
    QCOMPARE(first.autoStart, autoConnect);
    // The stored password is checked only when automatic connection was asked for; the other rows
    // make no statement about it.
    if (autoConnect)
        QCOMPARE(first.password, SignInPeers::sipPassword());
    for (int i = 1; i < g_config.Users.size(); ++i)
        QVERIFY2(!g_config.Users.at(i).autoStart, qPrintable(g_config.Users.at(i).sipUri));

    // Holds for the row typed with "sip:" as well: the global URI carries no scheme.
    QCOMPARE(g_myURI, SignInPeers::sipUser() + QLatin1Char('@') + QLatin1String(kAddress));
    QCOMPARE(g_sipDomain, QString::fromLatin1(kAddress));
    QCOMPARE(g_config.eslPassword, SignInPeers::eslPassword());
    // Comparing whole lists also proves that there was exactly one attempt, made with the password
    // now in g_config.eslPassword.
    QCOMPARE(peers.received(QStringLiteral("auth ")),
             QStringList{QStringLiteral("auth ") + SignInPeers::eslPassword()});
}

// Each of the two flags alone is enough to hold the connection back; the first row has neither.
void StartupDialogTest::automaticConnection_data()
{
    QTest::addColumn<int>("relogin");
    QTest::addColumn<bool>("autologinDisabled");
    QTest::addColumn<bool>("connects");

    QTest::newRow("remembered with the automatic flag") << 0 << false << true;
    QTest::newRow("after Alt+Q") << 1 << false << false;
    QTest::newRow("disable-autologin") << 0 << true << false;
}

void StartupDialogTest::automaticConnection()
{
    QFETCH(int, relogin);
    QFETCH(bool, autologinDisabled);
    QFETCH(bool, connects);

    // The first entry has everything an automatic login needs. The second shows that the dialog
    // preselects the first.
    g_config.Users = {entry(peers.uri(), true, SignInPeers::sipPassword()), entry(others(1).first())};
    g_relogin = relogin;
    g_autologinDisabled = autologinDisabled;
    createDialog();

    // The fields are filled in all three rows: holding back the connection does not hold back the
    // remembered values.
    QVERIFY(autoConnectBox()->isChecked());
    QCOMPARE(passwordEdit()->text(), SignInPeers::sipPassword());
    QCOMPARE(userBox()->currentText(), peers.uri());
    if (connects) {
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), int(QDialog::Accepted), 15000);
    } else {
        // That nothing happens can only be shown by waiting. After two seconds the dialog must
        // still be open, the button usable and no "auth " command received.
        QTest::qWait(2000);
        QCOMPARE(dialog->result(), 0);
        QVERIFY(loginButton()->isEnabled());
        QCOMPARE(peers.received(QStringLiteral("auth ")), QStringList());
    }
}

void StartupDialogTest::failedLoginThenNewTry()
{
    // No automatic flag here, so the dialog waits for the button although g_relogin is 0.
    g_config.Users = {entry(peers.uri())};
    createDialog();
    passwordEdit()->setText(QStringLiteral("not-the-password"));
    press();

    QTRY_VERIFY_WITH_TIMEOUT(panel("errorPanel")->isVisible(), 15000);
    // The wrong password already fails at the database, the first step of the login, so the
    // message carries that prefix.
    QVERIFY2(panel("errorPanel")->text().startsWith(QStringLiteral("Ошибка соединения с базой данных: ")),
             qPrintable(panel("errorPanel")->text()));
    QVERIFY(!panel("infoPanel")->isVisible());
    QVERIFY(loginButton()->isEnabled());
    QCOMPARE(dialog->result(), 0);

    passwordEdit()->setText(SignInPeers::sipPassword());
    press();
    // Checked right after the click, before events run again: the new try itself removes the old
    // error and shows the first step.
    QVERIFY(!panel("errorPanel")->isVisible());
    QCOMPARE(panel("infoPanel")->text(), QStringLiteral("Выполняется подключение к базе данных..."));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), int(QDialog::Accepted), 15000);
}

// "login" is the text expected in the end. It equals "typed" in every row but the last, where the
// offer is taken.
void StartupDialogTest::typedLoginIsNotCompleted_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("then"); // "", "choose" the offer, or "Enter" in the field
    QTest::addColumn<QString>("login");

    const QString remembered = QStringLiteral("1000@") + QLatin1String(kAddress);
    QTest::newRow("user and at sign") << QStringLiteral("1000@") << QString() << QStringLiteral("1000@");
    QTest::newRow("part of the user") << QStringLiteral("10") << QString() << QStringLiteral("10");
    QTest::newRow("user and part of the host") << QStringLiteral("1000@127") << QString() << QStringLiteral("1000@127");
    QTest::newRow("Enter while offered") << QStringLiteral("1000@") << QStringLiteral("Enter")
                                         << QStringLiteral("1000@");
    QTest::newRow("the offer chosen") << QStringLiteral("1000@") << QStringLiteral("choose") << remembered;
}

// What the dispatcher types stays as typed; the remembered login is only offered.
void StartupDialogTest::typedLoginIsNotCompleted()
{
    QFETCH(QString, typed);
    QFETCH(QString, then);
    QFETCH(QString, login);

    g_config.Users.clear();
    g_config.Users << entry(QStringLiteral("1000@") + QLatin1String(kAddress)) << entry(others(1).first());
    // Keeps the dialog idle while the test types.
    g_relogin = 1;
    createDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QLineEdit *field = userBox()->lineEdit();
    QVERIFY(field);
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, typed);
    QCOMPARE(field->text(), typed);
    // A completer working inside the field would append the rest of the remembered login as
    // selected text.
    QVERIFY2(!field->hasSelectedText(), qPrintable(field->selectedText()));
    QCompleter *completer = userBox()->completer();
    QVERIFY(completer);
    if (!then.isEmpty()) {
        QTRY_VERIFY(completer->popup()->isVisible());
        // Keys go to the popup because it takes the keyboard while open. Down selects the first
        // offer, which Return then accepts; Return without Down has no offer selected and must
        // leave the typed text.
        if (then == QLatin1String("choose"))
            QTest::keyClick(completer->popup(), Qt::Key_Down);
        QTest::keyClick(completer->popup(), Qt::Key_Return);
    }
    QTRY_COMPARE(userBox()->currentText(), login);
    QCOMPARE(field->text(), login);
}

QTEST_MAIN(StartupDialogTest)
#include "tst_startupdialog.moc"
