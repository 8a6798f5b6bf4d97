/*
 * Drives one FreeSWITCH process through text API commands and compares its replies with the user
 * files written for it. Qt Test runs the private slots in the order of their declaration, and they
 * share that server: the first slot writes two users and starts it, the middle ones query it, ring
 * a phone and add a user, the last stops it. The phone case logs in with the number and password
 * written at the start, so these have to stay equal.
 */
#include <QtTest>

#include "tests/fixtures/freeswitch/FreeSwitchServer.h"
#include "tests/fixtures/freeswitch/SipPhone.h"
#include "tests/fixtures/support/EventLoopWait.h"

// The real server as the other tests find it: its directory from user files, registrations of
// the test phones, a call into a conference, reloadxml of a changed directory.
class RealServerFixtureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void directoryComesFromUserFiles();
    void phoneRegistersAnswersAndUnregisters();
    void reloadSeesChangedUserFiles();
    void cleanupTestCase();

private:
    bool waitForApi(const QString &command, const QString &text, int timeoutMs = 10000);

    // Stays null when the server is not installed.
    std::unique_ptr<FreeSwitchServer> m_server;
};

namespace {
const char kAddress[] = "127.0.60.1";
}

bool RealServerFixtureTest::waitForApi(const QString &command, const QString &text, int timeoutMs)
{
    // Sends the command anew for each check, because the server's state changes some time after
    // the action that caused it.
    return EventLoopWait::runUntil([&] { return m_server->api(command).contains(text); }, timeoutMs, 100);
}

void RealServerFixtureTest::initTestCase()
{
    // A skip here also skips the test slots, but cleanupTestCase still runs.
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    FreeSwitchServer::Settings settings;
    settings.address = QLatin1String(kAddress);
    m_server = std::make_unique<FreeSwitchServer>(settings);
    // Written before the start, so the server has both users without a reloadxml. The group list
    // and the last value come back below as the attributes groups and role.
    QVERIFY(m_server->writeUser({QStringLiteral("1000"),
                                 QStringLiteral("Sip-pw-5522"),
                                 QStringLiteral("Диспетчер"),
                                 {QStringLiteral("Смена")},
                                 QStringLiteral("dispatcher")}));
    QVERIFY(m_server->writeUser(
        {QStringLiteral("1001"), QStringLiteral("pw-1001"), QStringLiteral("Пост 1"), {QStringLiteral("Посты")}}));
    QElapsedTimer started;
    started.start();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qInfo("the server answered after %lld ms", started.elapsed());
}

void RealServerFixtureTest::directoryComesFromUserFiles()
{
    const QString list = m_server->api(QStringLiteral("list_users"));
    // The contact column reads error/user_not_registered because no phone has registered as 1000.
    QVERIFY2(list.contains(QStringLiteral("1000|default|%1|default|error/user_not_registered||Диспетчер|")
                               .arg(QLatin1String(kAddress))),
             qPrintable(list));
    QCOMPARE(m_server->api(QStringLiteral("user_data 1000@%1 attr role").arg(QLatin1String(kAddress))),
             QStringLiteral("dispatcher"));
    // Each group name ends with a semicolon, so the single group gives "Посты;".
    QCOMPARE(m_server->api(QStringLiteral("user_data 1001@%1 attr groups").arg(QLatin1String(kAddress))),
             QStringLiteral("Посты;"));
}

void RealServerFixtureTest::phoneRegistersAnswersAndUnregisters()
{
    SipPhone::Settings settings;
    settings.user = QStringLiteral("1001");
    settings.password = QStringLiteral("pw-1001");
    settings.server = QLatin1String(kAddress);
    settings.localAddress = QStringLiteral("127.0.60.2");
    settings.localPort = 17001;
    settings.rtpPort = 27000;
    SipPhone phone(settings);
    QVERIFY2(phone.start(), qPrintable(phone.report()));
    QVERIFY2(phone.registerFor(3600), qPrintable(phone.report()));
    // The contact is made of the phone's own address and port, which shows that this phone
    // registered.
    QVERIFY2(m_server->api(QStringLiteral("list_users")).contains(QStringLiteral("sip:1001@127.0.60.2:17001")),
             qPrintable(m_server->api(QStringLiteral("list_users"))));

    const QString job =
        m_server->api(QStringLiteral("originate {originate_timeout=10}user/1001@%1 'fixture' XML conference")
                          .arg(QLatin1String(kAddress)));
    QVERIFY2(job.startsWith(QLatin1String("+OK ")), qPrintable(job + m_server->logText().right(3000)));
    // Either the caller number or the conference name will do; the name is looked for after the
    // first wait has run out.
    QVERIFY2(waitForApi(QStringLiteral("conference xml_list"), QStringLiteral("<caller_id_number>fixture"))
                 || m_server->api(QStringLiteral("conference xml_list")).contains(QLatin1String("name=\"fixture\"")),
             qPrintable(m_server->api(QStringLiteral("conference xml_list"))));
    QVERIFY(m_server->api(QStringLiteral("conference fixture hup all")).startsWith(QLatin1String("+OK")));

    QVERIFY2(phone.unregister(), qPrintable(phone.report()));
    // Polled, as the list may still show the old contact right after the phone unregisters.
    QVERIFY(
        waitForApi(QStringLiteral("list_users"),
                   QStringLiteral("1001|default|%1|default|error/user_not_registered").arg(QLatin1String(kAddress))));
}

void RealServerFixtureTest::reloadSeesChangedUserFiles()
{
    QVERIFY(m_server->writeUser({QStringLiteral("1002"), QStringLiteral("pw-1002"), QStringLiteral("Новый"), {}}));
    // The running server keeps its loaded directory until this command, so user 1002 is listed
    // after it.
    QCOMPARE(m_server->api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    const QString list = m_server->api(QStringLiteral("list_users"));
    QVERIFY2(list.contains(QStringLiteral("|Новый|")), qPrintable(list));
}

void RealServerFixtureTest::cleanupTestCase()
{
    // Null after a skip in initTestCase.
    if (m_server)
        m_server->stop();
}

QTEST_GUILESS_MAIN(RealServerFixtureTest)
#include "tst_realserver_fixture.moc"
