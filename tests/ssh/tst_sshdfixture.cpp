#include "tests/fixtures/sshd/SshdFixture.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

// The fixture itself: the server runs where it says, and leaves nothing behind.
class TestSshdFixture : public QObject
{
    Q_OBJECT

private slots:
    void startsAndCleansUp();
};

void TestSshdFixture::startsAndCleansUp()
{
    QString ns;
    {
        SshdFixture sshd("fixture-pass");
        QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
        ns = sshd.namespaceName();
        QVERIFY(QFile::exists("/run/netns/" + ns));
        QVERIFY(sshd.hostKeyLine().startsWith("ssh-ed25519 "));
        QCOMPARE(sshd.hostKeyMd5().count(':'), 15);
        QVERIFY(QFile::exists(sshd.serverEtcFreeswitch() + "/directory/default"));
        QVERIFY(!QFile::exists("/etc/freeswitch"));
        qDebug() << sshd.address() << sshd.serverLog();
    }
    QVERIFY(!QFile::exists("/run/netns/" + ns));
}

QTEST_GUILESS_MAIN(TestSshdFixture)
#include "tst_sshdfixture.moc"
