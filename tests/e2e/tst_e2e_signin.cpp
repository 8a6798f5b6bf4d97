// Signing in and out with the real executable: automatic login from a configuration written
// by an older version (clear-text password), what the Event Socket receives, Ctrl+Q, Alt+Q
// and a second login in the same process, Escape in the first dialog, and the main window's
// placement kept across runs.

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include "KamailioRegistrar.h"

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"
#include "tests/fixtures/console/VirtualDisplay.h"

namespace {

// Drives the real console with key presses on a virtual display and judges it from outside: by the
// commands the Event Socket peer recorded, the process's output and logs, and the configuration it
// leaves behind. The display and peers start once and are shared, so tests that count or index
// commands clear the record first. Each test has its own ConsoleProcess, whose display and
// configuration are set before start(). Apart from the Escape test, they wait for the main window
// and end with quitWithCtrlQ(), and the final log and configuration checks come after the exit.
const char kAddress[] = "127.0.9.1";
// Holds UTF-8 bytes, so it is converted with fromUtf8(); fromLatin1() would garble the Cyrillic.
// altQSignsInAgain() counts successful logins by this line.
const char kSuccessLine[] = "Подключение к FreeSwitch серверу через систему ESL прошло успешно";
const char kDialogTitle[] = "Авторизация";
const int kLoginTimeoutMs = 20000;

} // namespace

class SignInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void automaticLoginAndCtrlQ();
    void altQSignsInAgain();
    void escapeInFirstDialog();
    void windowPlacementRoundTrip_data();
    void windowPlacementRoundTrip();
    void builtInAgentRegistersUntilTheEnd();

private:
    ConsoleProcess::Settings autoLogin() const;
    QString waitForMainWindow(const ConsoleProcess &console);
    void quitWithCtrlQ(ConsoleProcess &console, const QString &window);
    void verifyNoSecrets(const ConsoleProcess &console);

    VirtualDisplay display;
    SignInPeers peers{QString::fromLatin1(kAddress)};
};

void SignInTest::initTestCase()
{
    QVERIFY2(display.start(), qPrintable(display.errorString()));
    QVERIFY2(peers.start(), qPrintable(peers.errorString()));
}

ConsoleProcess::Settings SignInTest::autoLogin() const
{
    ConsoleProcess::Settings settings;
    settings.uri = peers.uri();
    settings.password = SignInPeers::sipPassword();
    return settings;
}

// The main window is the console's visible window that is not the login dialog.
QString SignInTest::waitForMainWindow(const ConsoleProcess &console)
{
    return display.waitForWindow(console.pid(), QStringLiteral("^TZ83-Dispatcher-943$"), kLoginTimeoutMs);
}

// A failing QVERIFY or QCOMPARE returns from this helper only: the calling test goes on to its
// next statement, already marked as failed.
void SignInTest::quitWithCtrlQ(ConsoleProcess &console, const QString &window)
{
    QVERIFY(display.sendKeys(window, QStringLiteral("ctrl+q")));
    QVERIFY2(console.waitForExit(15000), "Ctrl+Q did not end the process");
    // QProcess gives a meaningful exit code only after a normal exit, so the status is checked
    // first.
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);
}

// Called after the process has ended, so that the last log lines and the final configuration are
// covered too.
void SignInTest::verifyNoSecrets(const ConsoleProcess &console)
{
    QCOMPARE(SignInPeers::secretsIn(console.stderrText()), QStringList());
    QCOMPARE(SignInPeers::secretsIn(console.mainLog()), QStringList());
    QCOMPARE(SignInPeers::secretsIn(console.debugLog()), QStringList());
    QCOMPARE(SignInPeers::secretsIn(console.savedConfig()), QStringList());
}

void SignInTest::automaticLoginAndCtrlQ()
{
    // The checks below use positions 0 and 1 of the record, so commands kept from an earlier test
    // would shift them.
    peers.eventSocket().clearReceived();
    ConsoleProcess console;
    console.setDisplay(display.display());
    console.writeConfig(autoLogin());
    QVERIFY(console.start());
    QVERIFY2(console.waitForOutput(QString::fromUtf8(kSuccessLine), kLoginTimeoutMs), qPrintable(console.stderrText()));
    const QString window = waitForMainWindow(console);
    QVERIFY(!window.isEmpty());

    // The directory; the conference list right behind its first user request, ahead of the
    // others.
    const int users = peers.directory().users().size();
    // Each user takes two user_data requests, role and groups, so three users would mean waiting
    // for six.
    QVERIFY(ConsoleProcess::waitUntil(
        [&] {
            return !peers.received(QStringLiteral("api conference xml_list")).isEmpty()
                && peers.received(QStringLiteral("api user_data ")).size() >= 2 * users;
        },
        10000));
    const QStringList lines = peers.eventSocket().receivedFirstLines();
    QCOMPARE(lines.value(0), QStringLiteral("auth ") + SignInPeers::eslPassword());
    QCOMPARE(lines.value(1), SignInPeers::subscription());
    const int listUsers = lines.indexOf(QStringLiteral("api list_users"));
    const int conferenceList = lines.indexOf(QStringLiteral("api conference xml_list"));
    // indexOf() returns -1 for a missing line, so this also fails when list_users was not sent at
    // all.
    QVERIFY(listUsers > 1);
    // The wait above accepts more than this number; the exact comparison also catches a repeated
    // request.
    QCOMPARE(peers.received(QStringLiteral("api user_data ")).size(), 2 * users);
    for (const auto &user : peers.directory().users()) {
        const QString uri = user.id + QLatin1Char('@') + peers.address();
        const int role = lines.indexOf(QStringLiteral("api user_data %1 attr role").arg(uri));
        const int groups = lines.indexOf(QStringLiteral("api user_data %1 attr groups").arg(uri));
        // A missing role request gives -1 and fails the first half, a missing groups request the
        // second, so absence needs no check of its own.
        QVERIFY2(listUsers < role && role < groups, qPrintable(uri));
    }
    // Exactly one request may stand between the two: with list_users at 2, the first user_data is
    // at 3 and the conference list at 4.
    QCOMPARE(conferenceList, listUsers + 2);

    quitWithCtrlQ(console, window);

    const QString mainLog = console.mainLog();
    const QStringList expectedOrder = {
        QStringLiteral("[INFO   ] Программа запущенна, TZ83-Dispatcher-943"),
        QStringLiteral("[INFO   ] Конфигурация загружена"),
        QStringLiteral("[INFO   ] Начат процесс подключения к FreeSwitch серверу"),
        QStringLiteral("[INFO   ] ") + QString::fromUtf8(kSuccessLine),
        QStringLiteral("[INFO   ] Выход из программы, было подключение к Freeswitch серверу"),
    };
    // Each search begins where the previous line was found, so a line that occurs only earlier
    // counts as missing. Starting at the match and not past it is enough, as the five lines
    // differ.
    int from = 0;
    for (const QString &line : expectedOrder) {
        const int at = mainLog.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing or out of order: ") + line + QLatin1Char('\n') + mainLog));
        from = at;
    }

    // The login was remembered; the password that an older version left in clear text is
    // now stored protected.
    const QString saved = console.savedConfig();
    // The URI is escaped because its dots would otherwise match any character. The attributes must
    // stand in this order, and the + demands a password that is not empty.
    const QRegularExpression user(QStringLiteral("<User sip-uri=\"%1\" AutoStart=\"true\" Password=\"([^\"]+)\"")
                                      .arg(QRegularExpression::escape(peers.uri())));
    const QRegularExpressionMatch match = user.match(saved);
    QVERIFY2(match.hasMatch(), qPrintable(saved));
    QVERIFY(match.captured(1) != SignInPeers::sipPassword());
    verifyNoSecrets(console);
}

void SignInTest::altQSignsInAgain()
{
    peers.eventSocket().clearReceived();
    ConsoleProcess console;
    console.setDisplay(display.display());
    console.writeConfig(autoLogin());
    QVERIFY(console.start());
    const QString firstWindow = waitForMainWindow(console);
    QVERIFY2(!firstWindow.isEmpty(), qPrintable(console.stderrText()));

    QVERIFY(peers.eventSocket().connectedClients() == 1);
    QVERIFY(display.sendKeys(firstWindow, QStringLiteral("alt+q")));
    // The dialog comes up at once, while the login is still torn down behind it: the link of
    // the first login is still open when the dialog is on the screen.
    QElapsedTimer sinceAltQ;
    sinceAltQ.start();
    QString dialog;
    int linksWhenShown = -1;
    // A loop of its own and not waitForWindow(), because the links must be counted right after the
    // dialog is first seen: a look about every 10 ms, then 20 ms more and the count.
    while (dialog.isEmpty() && sinceAltQ.elapsed() < 15000) {
        dialog = display.windows(console.pid(), QString::fromUtf8(kDialogTitle)).value(0);
        QTest::qWait(dialog.isEmpty() ? 10 : 20);
        if (!dialog.isEmpty())
            linksWhenShown = peers.eventSocket().connectedClients();
    }
    QVERIFY2(!dialog.isEmpty(), "Alt+Q did not bring back the login dialog");
    qInfo("login dialog on the screen %lld ms after Alt+Q", sinceAltQ.elapsed());
    QCOMPARE(linksWhenShown, 1);
    QTRY_COMPARE_WITH_TIMEOUT(peers.eventSocket().connectedClients(), 0, 10000);
    // The first login wrote this line once. The second one appears before Return is pressed, so it
    // does not stand for a second auth, which is ruled out below.
    QTRY_COMPARE_WITH_TIMEOUT(console.countInOutput(QStringLiteral("Начат процесс подключения к FreeSwitch серверу")),
                              2, 5000);
    QVERIFY(console.isRunning());

    // No automatic login after Alt+Q: the dialog waits with the remembered password filled in.
    QTest::qWait(3000);
    QCOMPARE(peers.received(QStringLiteral("auth ")).size(), 1);
    QVERIFY(display.hasWindow(console.pid(), QString::fromUtf8(kDialogTitle)));

    // Nothing is typed before Return, so the second login has to succeed with what the dialog
    // already holds.
    QVERIFY(display.sendKeys(dialog, QStringLiteral("Return")));
    QVERIFY2(ConsoleProcess::waitUntil([&] { return console.countInOutput(QString::fromUtf8(kSuccessLine)) == 2; },
                                       kLoginTimeoutMs),
             qPrintable(console.stderrText()));
    QCOMPARE(peers.received(QStringLiteral("auth ")).size(), 2);
    const QString secondWindow = waitForMainWindow(console);
    QVERIFY(!secondWindow.isEmpty());

    quitWithCtrlQ(console, secondWindow);
    // Two logins but one line: Alt+Q must not log the end of the program, which belongs to the
    // final Ctrl+Q.
    QCOMPARE(console.mainLog().count(QStringLiteral("Выход из программы, было подключение к Freeswitch серверу")), 1);
    verifyNoSecrets(console);
}

void SignInTest::escapeInFirstDialog()
{
    ConsoleProcess console;
    console.setDisplay(display.display());
    ConsoleProcess::Settings settings = autoLogin();
    settings.autoStart = false;
    console.writeConfig(settings);
    // Read back before the start, so that the comparison at the end shows whether a cancelled run
    // left the configuration unchanged.
    const QString before = console.savedConfig();
    QVERIFY(console.start());

    const QString dialog = display.waitForWindow(console.pid(), QString::fromUtf8(kDialogTitle), 15000);
    QVERIFY2(!dialog.isEmpty(), qPrintable(console.stderrText()));
    QVERIFY(display.sendKeys(dialog, QStringLiteral("Escape")));
    QVERIFY(console.waitForExit(10000));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);
    QCOMPARE(console.savedConfig(), before);
    QVERIFY(console.mainLog().contains(
        QStringLiteral("[INFO   ] Выход из программы, подключения к Freeswitch серверу не было")));
}

void SignInTest::windowPlacementRoundTrip_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QRect>("placement");
    QTest::addColumn<QString>("savedPlacement");

    QTest::newRow("normal, position and size")
        << 0 << QRect(40, 30, 900, 600)
        << QStringLiteral("WindowState=\"0\" xPos=\"40\" yPos=\"30\" WWindow=\"900\" HWindow=\"600\"");
    QTest::newRow("maximized") << 2 << QRect(40, 30, 900, 600) << QStringLiteral("WindowState=\"2\"");
}

// The placement goes in through the configuration and must come out again in the saved one. For
// the normal window the geometry on the display is compared in between, which shows that the
// values were applied and not merely left standing in the file.
void SignInTest::windowPlacementRoundTrip()
{
    QFETCH(int, state);
    QFETCH(QRect, placement);
    QFETCH(QString, savedPlacement);

    ConsoleProcess console;
    console.setDisplay(display.display());
    ConsoleProcess::Settings settings = autoLogin();
    settings.windowState = state;
    settings.xPos = placement.x();
    settings.yPos = placement.y();
    settings.width = placement.width();
    settings.height = placement.height();
    console.writeConfig(settings);
    QVERIFY(console.start());
    const QString window = waitForMainWindow(console);
    QVERIFY2(!window.isEmpty(), qPrintable(console.stderrText()));
    // Looked up again each time: a native window made anew while the window settles has an id
    // of its own.
    if (state == 0)
        QTRY_COMPARE_WITH_TIMEOUT(display.geometry(waitForMainWindow(console)), placement, 5000);

    quitWithCtrlQ(console, waitForMainWindow(console));
    // contains() takes the attributes as one string, so their order and spacing count as well as
    // their values.
    QVERIFY2(console.savedConfig().contains(savedPlacement), qPrintable(console.savedConfig()));
}

// Without an external phone the window registers the dispatcher's account with the login
// host's registrar; the teardown takes the registration back.
void SignInTest::builtInAgentRegistersUntilTheEnd()
{
    KamailioRegistrar::Options options;
    options.address = peers.address();
    options.port = 5060;
    options.user = SignInPeers::sipUser();
    options.password = SignInPeers::sipPassword();
    KamailioRegistrar registrar(options);
    QVERIFY2(registrar.start(), qPrintable(registrar.log()));

    ConsoleProcess console;
    console.setDisplay(display.display());
    ConsoleProcess::Settings settings = autoLogin();
    settings.externalUA = false;
    // Differs from the registrar's 5060 because both use the same address.
    settings.sipPort = 25061;
    settings.bindAddress = peers.address();
    console.writeConfig(settings);
    QVERIFY(console.start());
    const QString window = waitForMainWindow(console);
    QVERIFY2(!window.isEmpty(), qPrintable(console.stderrText()));

    QTRY_COMPARE_WITH_TIMEOUT(registrar.bindings().size(), 1, 15000);
    QVERIFY2(registrar.bindings().first().aor.startsWith(SignInPeers::sipUser()), qPrintable(registrar.dumpBindings()));

    quitWithCtrlQ(console, window);
    // A registration that is not withdrawn stays until it expires, so the binding has to go soon
    // after the exit and not just eventually.
    QTRY_COMPARE_WITH_TIMEOUT(registrar.bindings().size(), 0, 5000);
    verifyNoSecrets(console);
}

QTEST_GUILESS_MAIN(SignInTest)
#include "tst_e2e_signin.moc"
