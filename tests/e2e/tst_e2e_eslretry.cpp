// The Event Socket refuses the password twice, then accepts it: the console retries about
// every 10 s without showing anything and signs in at the third attempt.

#include <QTest>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"

namespace {

const char kAddress[] = "127.0.9.4";
const char kSuccessLine[] = "Подключение к FreeSwitch серверу через систему ESL прошло успешно";

} // namespace

class EslRetryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedTwiceThenAccepted();

private:
    SignInPeers peers{QString::fromLatin1(kAddress)};
};

void EslRetryTest::initTestCase()
{
    QVERIFY2(peers.start(), qPrintable(peers.errorString()));
}

void EslRetryTest::refusedTwiceThenAccepted()
{
    EslSimulator &eventSocket = peers.eventSocket();
    // Set before the console starts, so that its first attempt is already refused.
    eventSocket.setPassword(QStringLiteral("the-server-wants-another"));

    ConsoleProcess console;
    ConsoleProcess::Settings settings;
    settings.uri = peers.uri();
    settings.password = SignInPeers::sipPassword();
    console.writeConfig(settings);
    QVERIFY(console.start());

    // Takes the times from the simulator's own record, so this test's polling does not blur the
    // gaps between attempts.
    const auto authAttempts = [&] {
        QList<qint64> times;
        for (const EslSimulator::ReceivedCommand &command : eventSocket.received()) {
            if (command.firstLine().startsWith(QLatin1String("auth ")))
                times << command.msecsSinceListen;
        }
        return times;
    };
    // Two attempts about 10 s apart fit into 25 s. The accepted password is set only after the
    // second, so the third is the first that can succeed.
    QVERIFY2(ConsoleProcess::waitUntil([&] { return authAttempts().size() == 2; }, 25000),
             qPrintable(console.stderrText()));
    eventSocket.setPassword(SignInPeers::eslPassword());

    // Leaves room for the wait of about 10 s before the next retry, and for the sign-in after it.
    QVERIFY2(console.waitForOutput(QString::fromUtf8(kSuccessLine), 15000), qPrintable(console.stderrText()));
    const QList<qint64> times = authAttempts();
    QCOMPARE(times.size(), 3);
    // Three attempts give two gaps: times of 400, 10450 and 20500 ms would give 10050 ms twice,
    // inside the limits.
    for (int i = 1; i < times.size(); ++i) {
        const qint64 gap = times.at(i) - times.at(i - 1);
        QVERIFY2(gap > 9000 && gap < 12000, qPrintable(QStringLiteral("retry after %1 ms").arg(gap)));
    }
    // A refused password is not an error the dialog shows.
    QVERIFY(!console.stderrText().contains(QStringLiteral("[ERROR  ]")));
    // The console's settings never changed; only the password the simulator expects did, so the
    // last attempt must carry the real one.
    QCOMPARE(peers.received(QStringLiteral("auth ")).last(), QStringLiteral("auth ") + SignInPeers::eslPassword());
    QCOMPARE(SignInPeers::secretsIn(console.stderrText()), QStringList());
    console.kill();
}

QTEST_GUILESS_MAIN(EslRetryTest)
#include "tst_e2e_eslretry.moc"
