/*
 * Proves the ground the SSH tests stand on. One case starts the server in an inner scope, checks
 * what it reports, and sees its namespace released once the scope ends; the other sends bytes from
 * the server's address through a forward to a listener on the host side. In both, start() has to
 * succeed before the fixture is asked for anything else.
 */
#include "tests/fixtures/sshd/SshdFixture.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The fixture itself: the server runs where it says, other peers can share its address,
// and nothing is left behind.
class SshdFixtureTest : public QObject
{
    Q_OBJECT

private slots:
    void startsAndCleansUp();
    void forwardsToTheHostSide();
};

void SshdFixtureTest::startsAndCleansUp()
{
    // Declared outside the block so that the name outlives the fixture and can be checked after
    // its destructor.
    QString ns;
    {
        SshdFixture sshd("fixture-pass");
        QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
        ns = sshd.namespaceName();
        QVERIFY(SshdFixture::isHeldByThisProcess(ns));
        QVERIFY(sshd.hostKeyLine().startsWith("ssh-ed25519 "));
        QCOMPARE(sshd.hostKeyMd5().count(':'), 15);
        QVERIFY(QFile::exists(sshd.serverEtcFreeswitch() + "/directory/default"));
        QVERIFY(sshd.serverLog().contains("Server listening on " + sshd.address() + " port 22"));
        // The server's /etc is its own.
        QVERIFY(!QFile::exists("/etc/freeswitch"));
        // Ending the logins must leave the listening server itself running.
        sshd.killSessions();
        QVERIFY(sshd.isRunning());
    }
    QVERIFY(!SshdFixture::isHeldByThisProcess(ns));
}

void SshdFixtureTest::forwardsToTheHostSide()
{
    SshdFixture sshd("fixture-pass");
    QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
    QTcpServer peer;
    // The host side listens first, so the forwarded connection finds a taker.
    QVERIFY(peer.listen(QHostAddress(sshd.hostSideAddress()), 8021));
    QVERIFY(sshd.forwardToHost(8021));

    QTcpSocket client;
    client.connectToHost(sshd.address(), 8021);
    QVERIFY(client.waitForConnected(3000));
    QVERIFY(peer.waitForNewConnection(3000));
    QTcpSocket *accepted = peer.nextPendingConnection();
    client.write("ping\n");
    QVERIFY(client.waitForBytesWritten(3000));
    QVERIFY(accepted->waitForReadyRead(3000));
    QCOMPARE(accepted->readAll(), QByteArray("ping\n"));
}

QTEST_GUILESS_MAIN(SshdFixtureTest)
#include "tst_sshdfixture.moc"
