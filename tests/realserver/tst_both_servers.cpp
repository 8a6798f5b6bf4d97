// The same requests to a real FreeSWITCH and to the simulator, both serving the same user
// files and a conference with the same member: what the console reads of each answer (the
// whole text, with member ids and UUIDs put in place-holders) must agree.

#include <QtTest>

#include <memory>

#include "tests/fixtures/eslsim/EslSimConferences.h"
#include "tests/fixtures/eslsim/EslSimDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/freeswitch/FreeSwitchServer.h"
#include "tests/fixtures/freeswitch/SipPhone.h"
#include "tests/fixtures/support/EventLoopWait.h"

namespace {

// Separate loopback addresses keep the sockets of the server, the phone and the simulator apart on
// one machine, even where two of them use the same port number.
const char kRealAddress[] = "127.0.61.1";
const char kPhoneAddress[] = "127.0.61.2";
const char kSimulatorAddress[] = "127.0.61.3";
const char kPassword[] = "Esl-pw-both-61";
const char kConference[] = "c100";

// The member id of the conference's first caller in an xml_list answer; -1 when none.
int firstMemberId(const QString &list)
{
    // The \\s* spans the line break and indent between the two tags. An answer whose first caller
    // has <id>7</id> gives 7; later members are ignored.
    static const QRegularExpression id(QStringLiteral("<member type=\"caller\">\\s*<id>(\\d+)</id>"));
    const QRegularExpressionMatch match = id.match(list);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class BothServersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void answersAgree_data();
    void answersAgree();

private:
    // One side of the comparison. Each server numbers its members itself, so the ids may differ
    // and ask() has to hide them.
    struct Server
    {
        QString address;
        int memberId = -1;
    };

    QString ask(const Server &server, QString command) const;

    // Declared first and so destroyed last: the real server and the simulator's directory are both
    // given this folder.
    QTemporaryDir folder;
    std::unique_ptr<FreeSwitchServer> real;
    std::unique_ptr<SipPhone> phone;
    EslSimulator simulator;
    EslSimConferences *conferences = nullptr;
    Server realServer;
    Server simulatedServer;
};

// Fills the place-holders for one server and puts the member's back into its answer. With memberId
// 3, "mute ${member}" is sent as "mute 3", and a lone 3 in the answer becomes "${member}" again.
// The domain is the real server's address on both sides, because the simulator's directory is
// created under that name too.
QString BothServersTest::ask(const Server &server, QString command) const
{
    command.replace(QLatin1String("${member}"), QString::number(server.memberId));
    command.replace(QLatin1String("${domain}"), QLatin1String(kRealAddress));
    QString answer = FreeSwitchServer::ask(server.address, QLatin1String(kPassword), command);
    // The word boundaries keep longer numbers whole: with id 3, the 3 inside 13 is left alone.
    return answer.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(server.memberId)),
                          QStringLiteral("${member}"));
}

void BothServersTest::initTestCase()
{
    // A skip here skips all the rows, but cleanupTestCase() still runs, with real and phone null.
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    FreeSwitchServer::Settings settings;
    settings.address = QLatin1String(kRealAddress);
    settings.eslPassword = QLatin1String(kPassword);
    settings.directoryFolder = folder.path();
    real = std::make_unique<FreeSwitchServer>(settings);
    // User 1000 carries the role and the two groups that the "role" and "groups" rows ask for;
    // 1001 has neither, which the "absent attribute" row relies on. Both are written before the
    // start, so the server's first load finds them.
    QVERIFY(real->writeUser({QStringLiteral("1000"),
                             QStringLiteral("pw-1000"),
                             QStringLiteral("Диспетчер"),
                             {QStringLiteral("Смена"), QStringLiteral("Пост")},
                             QStringLiteral("dispatcher")}));
    QVERIFY(real->writeUser({QStringLiteral("1001"), QStringLiteral("pw-1001"), QStringLiteral("Пост 1"), {}}));
    QVERIFY2(real->start(), qPrintable(real->errorString()));

    SipPhone::Settings phoneSettings;
    phoneSettings.user = QStringLiteral("1001");
    phoneSettings.password = QStringLiteral("pw-1001");
    phoneSettings.server = QLatin1String(kRealAddress);
    phoneSettings.localAddress = QLatin1String(kPhoneAddress);
    phoneSettings.localPort = 17101;
    phoneSettings.rtpPort = 27100;
    phone = std::make_unique<SipPhone>(phoneSettings);
    // The registration has to come before the originate below, which reaches user/1001 through its
    // registered contact.
    QVERIFY2(phone->start() && phone->registerFor(3600), qPrintable(phone->report()));
    const QString job = real->api(QStringLiteral("originate user/1001@%1 '%2' XML conference")
                                      .arg(QLatin1String(kRealAddress), QLatin1String(kConference)));
    QVERIFY2(job.startsWith(QLatin1String("+OK")), qPrintable(job));
    realServer.address = QLatin1String(kRealAddress);
    // The member may show up in the list a little after "+OK". The lambda stores the id as well as
    // testing it, so the result of the wait is dropped and the id is checked instead; -1 means no
    // caller was found.
    EventLoopWait::runUntil(
        [this] { return (realServer.memberId = firstMemberId(real->api(QStringLiteral("conference xml_list")))) > 0; },
        10000, 100);
    QVERIFY(realServer.memberId > 0);

    simulator.setPassword(QLatin1String(kPassword));
    auto *directory = new EslSimDirectory(&simulator, folder.path(), QLatin1String(kRealAddress));
    directory->setContact(
        QStringLiteral("1001"),
        QStringLiteral("sofia/internal/sip:1001@%1:%2").arg(QLatin1String(kPhoneAddress)).arg(phoneSettings.localPort));
    directory->install();
    conferences = new EslSimConferences(&simulator);
    conferences->install();
    conferences->installList();
    simulatedServer.address = QLatin1String(kSimulatorAddress);
    simulatedServer.memberId =
        conferences->enter(QLatin1String(kConference), QStringLiteral("1001@%1").arg(QLatin1String(kRealAddress)));
    // Listening starts last, when the directory and the conference are in place, so no request can
    // meet a half-prepared simulator.
    QVERIFY(simulator.listen(QHostAddress(simulatedServer.address), 8021));
}

void BothServersTest::cleanupTestCase()
{
    // The phone goes before the server it is registered with.
    phone.reset();
    if (real)
        real->stop();
}

// The rows share the state of both servers and depend on their order: "transfer" moves the member
// from c100 to c200, and "kick" then needs it there. "kick" run alone would wait for c200 in vain,
// and a row that needs the member in c100 must stand before "transfer".
void BothServersTest::answersAgree_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("awaited"); // in the conference list first: a transfer ends a moment after its answer
    QTest::newRow("role") << "user_data 1000@${domain} attr role" << QString();
    QTest::newRow("groups") << "user_data 1000@${domain} attr groups" << QString();
    QTest::newRow("absent attribute") << "user_data 1001@${domain} attr role" << QString();
    QTest::newRow("unknown user") << "user_data 4321@${domain} attr role" << QString();
    QTest::newRow("other domain") << "user_data 1000@example.org attr role" << QString();
    QTest::newRow("mute") << "conference c100 mute ${member}" << QString();
    QTest::newRow("unmute") << "conference c100 unmute ${member}" << QString();
    QTest::newRow("mute unknown member") << "conference c100 mute 9999" << QString();
    QTest::newRow("mute in unknown conference") << "conference nosuch mute 1" << QString();
    QTest::newRow("kick unknown member") << "conference c100 kick 9999" << QString();
    QTest::newRow("play missing file") << "conference c100 play /nonexistent/file.wav" << QString();
    QTest::newRow("stop with nothing playing") << "conference c100 stop" << QString();
    QTest::newRow("uuid_kill of no channel") << "uuid_kill 00000000-0000-0000-0000-000000000000" << QString();
    QTest::newRow("transfer unknown member") << "conference c100 transfer c200 9999" << QString();
    QTest::newRow("transfer") << "conference c100 transfer c200 ${member}" << QString();
    QTest::newRow("kick") << "conference c200 kick ${member}"
                          << "name=\"c200\"";
    QTest::newRow("reloadxml") << "reloadxml" << QString();
}

void BothServersTest::answersAgree()
{
    QFETCH(QString, command);
    QFETCH(QString, awaited);
    // Both servers must reach the awaited state before either gets the command. Rows with an empty
    // awaited text go straight on.
    for (const Server *server : {&realServer, &simulatedServer}) {
        if (!awaited.isEmpty())
            QVERIFY(EventLoopWait::runUntil(
                [&] { return ask(*server, QStringLiteral("conference xml_list")).contains(awaited); }, 10000, 100));
    }
    const QString fromReal = ask(realServer, command);
    const QString fromSimulator = ask(simulatedServer, command);
    // Without this, two servers that both gave an empty answer would count as agreeing.
    QVERIFY2(!fromReal.isEmpty(), "the real server did not answer");
    QCOMPARE(fromSimulator, fromReal);
}

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(BothServersTest)
#include "tst_both_servers.moc"
