// The console's own SIP agent against a real FreeSWITCH, with no external phone: the real
// executable signs in, its agent registers the dispatcher's account, and with the Permanent
// or Forced policy the console calls its own line into the primary conference; the agent
// answers and the server holds the dispatcher as a member there.

#include <QRegularExpression>
#include <QtTest>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/freeswitch/RealServerPeers.h"
#include "tests/fixtures/sound/AlsaTestDevices.h"
#include "tests/fixtures/support/EventLoopWait.h"

namespace {

const char kAddress[] = "127.0.66.1";
// The agent's own address (the phones of the peers take the next one after the server's).
const char kAgentAddress[] = "127.0.66.3";
const quint16 kAgentPort = 5072;
const char kPrimary[] = "0";
const int kSignInMs = 30000;

} // namespace

class RealServerOwnLineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void policyCallsTheOwnLine_data();
    void policyCallsTheOwnLine();

private:
    QString members() const;
    QString memberLines(const QString &conference) const;

    std::unique_ptr<RealServerPeers> peers;
    AlsaTestDevices devices;
};

void RealServerOwnLineTest::initTestCase()
{
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    // No sound card here: null devices the agent opens in its call.
    QVERIFY(devices.install({{QStringLiteral("TestHeadset"), AlsaTestDevices::Both}}));
    peers = std::make_unique<RealServerPeers>(QString::fromLatin1(kAddress));
    QVERIFY2(peers->start(), qPrintable(peers->errorString()));
}

void RealServerOwnLineTest::cleanup()
{
    if (!peers)
        return;
    peers->server().api(QStringLiteral("conference %1 hup all").arg(QLatin1String(kPrimary)));
    QVERIFY(EventLoopWait::runUntil([&] { return members().isEmpty(); }, 15000, 200));
}

// The members of the primary conference as the server lists them, one line each.
QString RealServerOwnLineTest::memberLines(const QString &conference) const
{
    const QString list = peers->server().api(QStringLiteral("conference %1 list").arg(conference));
    return list.startsWith(QLatin1String("-ERR")) ? QString() : list;
}

QString RealServerOwnLineTest::members() const
{
    return memberLines(QString::fromLatin1(kPrimary));
}

void RealServerOwnLineTest::policyCallsTheOwnLine_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("Permanent") << QStringLiteral("permanent");
    QTest::newRow("Forced") << QStringLiteral("forced");
}

void RealServerOwnLineTest::policyCallsTheOwnLine()
{
    QFETCH(QString, mode);
    QVERIFY(members().isEmpty());

    ConsoleProcess console;
    const ConsoleProcess::Settings settings = ConsoleProcess::ownAgentSettings(
        peers->uri(), RealServerPeers::sipPassword(), QString::fromLatin1(kAgentAddress), kAgentPort);
    QString xml = ConsoleProcess::configXml(settings);
    xml.replace(QStringLiteral("</root>"),
                QStringLiteral("<Conference><SwitchToConference>%1</SwitchToConference>"
                               "<PrimaryConferenceId>%2</PrimaryConferenceId></Conference>\n</root>")
                    .arg(mode, QLatin1String(kPrimary)));
    console.writeConfig(xml);
    QVERIFY(console.start());

    // The agent's registration reaches the server's directory.
    const QString contact =
        QStringLiteral("sip:%1@%2:%3").arg(RealServerPeers::sipUser(), QLatin1String(kAgentAddress)).arg(kAgentPort);
    QVERIFY2(EventLoopWait::runUntil(
                 [&] { return peers->server().api(QStringLiteral("list_users")).contains(contact); }, kSignInMs, 200),
             qPrintable(peers->server().api(QStringLiteral("list_users")) + console.stderrText().right(3000)));

    // The console calls its own line; the agent answers and the server holds the member.
    const QRegularExpression ownMember(
        QStringLiteral("^\\d+;sofia/internal/[^;]*%1@%2[^;]*;[^\\n]*hear\\|speak")
            .arg(RealServerPeers::sipUser(), QRegularExpression::escape(QLatin1String(kAgentAddress))),
        QRegularExpression::MultilineOption);
    const bool joined = EventLoopWait::runUntil([&] { return ownMember.match(members()).hasMatch(); }, kSignInMs, 200);
    QVERIFY2(joined,
             qPrintable(QStringLiteral("members: %1\nconsole:\n%2\nserver:\n%3")
                            .arg(members(), console.stderrText().right(4000), peers->server().complaints())));
    // Joined once, not called again and again.
    QTest::qWait(2000);
    int calls = 0;
    for (auto match = ownMember.globalMatch(members()); match.hasNext(); match.next())
        ++calls;
    QCOMPARE(calls, 1);
    console.kill();
}

QTEST_GUILESS_MAIN(RealServerOwnLineTest)
#include "tst_realserver_own_line.moc"
