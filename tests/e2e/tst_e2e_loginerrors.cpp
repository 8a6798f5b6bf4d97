// Logins that fail before the Event Socket: each shows its own text in the dialog's error
// panel (and the main log, at ERROR), the process stays up and the Event Socket is never asked.

#include <QTest>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"

namespace {

// Runs the real console once for each data row, with one thing wrong on the way to a login, and
// waits for the error text that belongs to it. The peers start once for the whole class, while
// init() sets up the database before each row, because some rows delete or change its contents.
// failedLogin_data() supplies the URI, password, SQL and expected text; failedLogin() applies the
// SQL before the console starts, then checks that no auth command was recorded.
const char kAddress[] = "127.0.9.2";
// Nothing listens there.
const char kNoServerAddress[] = "127.0.9.3";

} // namespace

class LoginErrorsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void failedLogin_data();
    void failedLogin();

private:
    SignInPeers peers{QString::fromLatin1(kAddress)};
};

void LoginErrorsTest::initTestCase()
{
    QVERIFY2(peers.start(), qPrintable(peers.errorString()));
}

// Qt Test calls this before each data row, not once per test function. Without it the DELETE or
// DROP TABLE of one row would decide the result of the next.
void LoginErrorsTest::init()
{
    peers.eventSocket().clearReceived();
    MariaDBServer::Schema schema;
    // The console asks for this password with the SELECT quoted in the "no options table" row, so
    // the rows that alter options break that step.
    schema.eventSocketPassword = SignInPeers::eslPassword();
    QVERIFY(peers.database().createDispatcherDatabase(schema));
}

void LoginErrorsTest::failedLogin_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("errorText");

    const QString uri = SignInPeers::sipUser() + QLatin1Char('@') + QLatin1String(kAddress);
    const QString emptyResult = QStringLiteral("Ошибка запроса к базе данных: получен пустой результат");
    QTest::newRow("wrong database password") << uri << QStringLiteral("not-the-password") << QString()
                                             << QStringLiteral("Ошибка соединения с базой данных: Access denied");
    // A missing row, a NULL and an empty string must all end in the same message, so the three
    // rows share emptyResult.
    QTest::newRow("no options row") << uri << SignInPeers::sipPassword()
                                    << QStringLiteral("DELETE FROM dispatcher.options") << emptyResult;
    QTest::newRow("NULL password cell") << uri << SignInPeers::sipPassword()
                                        << QStringLiteral("UPDATE dispatcher.options SET value = NULL") << emptyResult;
    QTest::newRow("empty password cell") << uri << SignInPeers::sipPassword()
                                         << QStringLiteral("UPDATE dispatcher.options SET value = ''") << emptyResult;
    // The expected text stops after the colon, so the wording of the database's own message does
    // not matter here.
    QTest::newRow("no options table") << uri << SignInPeers::sipPassword()
                                      << QStringLiteral("DROP TABLE dispatcher.options")
                                      << QStringLiteral("Ошибка выполнения запроса SQL \"SELECT value FROM options "
                                                        "WHERE name = 'event-socket-pwd'\": ");
    QTest::newRow("no database server") << SignInPeers::sipUser() + QLatin1Char('@') + QLatin1String(kNoServerAddress)
                                        << SignInPeers::sipPassword() << QString()
                                        << QStringLiteral("Ошибка соединения с базой данных: ");
    QTest::newRow("URI that cannot be split") << QStringLiteral("sip:@@") << SignInPeers::sipPassword() << QString()
                                              << QStringLiteral("Неверный URI для пользователя");
}

void LoginErrorsTest::failedLogin()
{
    QFETCH(QString, uri);
    QFETCH(QString, password);
    QFETCH(QString, sql);
    QFETCH(QString, errorText);

    if (!sql.isEmpty())
        QVERIFY2(peers.database().exec(sql), qPrintable(peers.database().errorString()));

    ConsoleProcess console;
    ConsoleProcess::Settings settings;
    settings.uri = uri;
    settings.password = password;
    console.writeConfig(settings);
    QVERIFY(console.start());
    // The level is padded to seven characters, hence the two spaces after ERROR.
    QVERIFY2(console.waitForOutput(QStringLiteral("[ERROR  ] ") + errorText, 20000), qPrintable(console.stderrText()));

    // The dialog stays open for another try.
    QTest::qWait(1000);
    QVERIFY(console.isRunning());
    // init() emptied the record, so even one auth line here comes from this row's console. The
    // second of waiting above gives a late one time to arrive.
    QCOMPARE(peers.received(QStringLiteral("auth ")), QStringList());
    QVERIFY(!console.stderrText().contains(QStringLiteral("прошло успешно")));
    QCOMPARE(SignInPeers::secretsIn(console.stderrText()), QStringList());
    console.kill();
}

QTEST_GUILESS_MAIN(LoginErrorsTest)
#include "tst_e2e_loginerrors.moc"
