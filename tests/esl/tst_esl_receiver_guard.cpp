// A request whose receiver is destroyed before its reply comes has the reply dropped, at
// every moment from the posting on; built under AddressSanitizer too, where a use of the
// destroyed receiver ends the run.

#include <QThread>
#include <QtTest>

#include "links/esl/ESL2.h"
#include "tests/esl/EslTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

namespace {

const QHostAddress kAddress(QStringLiteral("127.0.20.1"));

enum Moment {
    PostedWithoutLink, // the link answers at once with the empty reply
    PostedOnLiveLink,  // still in the posting's queued call
    WaitingInQueue,    // behind a slow request
    InFlight,          // sent, the answer not yet read
    PostedFromAnotherThread,
};

} // namespace

Q_DECLARE_METATYPE(Moment)

class EslReceiverGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogCapture::dropDebugOutput(); }
    void replyToADestroyedReceiverIsDropped_data();
    void replyToADestroyedReceiverIsDropped();
    void manyReceiversDestroyedAmongLiveOnes();
};

void EslReceiverGuardTest::replyToADestroyedReceiverIsDropped_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::newRow("posted without a link") << PostedWithoutLink;
    QTest::newRow("posted on a live link") << PostedOnLiveLink;
    QTest::newRow("waiting in the queue") << WaitingInQueue;
    QTest::newRow("in flight") << InFlight;
    QTest::newRow("posted from another thread") << PostedFromAnotherThread;
}

void EslReceiverGuardTest::replyToADestroyedReceiverIsDropped()
{
    QFETCH(Moment, moment);
    EslSimulator simulator;
    QVERIFY(simulator.listen(kAddress));
    simulator.onCommand(QStringLiteral("^api slow$"), QStringLiteral("slow"), 150);
    simulator.onCommand(QStringLiteral("^api doomed$"), QStringLiteral("doomed"), 100);
    EslSession session(&simulator);
    if (moment != PostedWithoutLink)
        QVERIFY(session.open());

    ReplySink before;
    ReplySink after;
    auto *doomed = new ReplySink;
    QThread worker;
    switch (moment) {
    case PostedWithoutLink:
    case PostedOnLiveLink:
        session.esl.postRequest(QStringLiteral("api doomed\n\n"), doomed, "userListReceived", 1);
        delete doomed;
        break;
    case WaitingInQueue:
        session.esl.postRequest(QStringLiteral("api slow\n\n"), &before, "userListReceived", 0);
        session.esl.postRequest(QStringLiteral("api doomed\n\n"), doomed, "userListReceived", 1);
        QVERIFY(simulator.waitForCommand(QStringLiteral("^api slow$")));
        delete doomed;
        break;
    case InFlight:
        session.esl.postRequest(QStringLiteral("api doomed\n\n"), doomed, "userListReceived", 1);
        QVERIFY(simulator.waitForCommand(QStringLiteral("^api doomed$")));
        delete doomed;
        break;
    case PostedFromAnotherThread:
        // The receiver lives and dies in the worker, before the link's thread runs again.
        doomed->moveToThread(&worker);
        worker.start();
        QMetaObject::invokeMethod(
            doomed,
            [doomed, &session] {
                session.esl.postRequest(QStringLiteral("api doomed\n\n"), doomed, "userListReceived", 1);
                delete doomed;
            },
            Qt::BlockingQueuedConnection);
        break;
    }
    session.esl.postRequest(QStringLiteral("api version\n\n"), &after, "userListReceived", 2);

    QTRY_COMPARE(after.replies.size(), 1);
    if (moment == WaitingInQueue)
        QCOMPARE(before.texts(), QStringList{QStringLiteral("slow")});
    if (moment != PostedWithoutLink) {
        QVERIFY(session.simulator->receivedFirstLines().contains(QStringLiteral("api doomed")));
        QVERIFY(after.replies.first().text.contains(QStringLiteral("FreeSWITCH")));
    }
    // Whatever was queued for the destroyed receiver has had its turn.
    QTest::qWait(50);
    worker.quit();
    worker.wait();
}

void EslReceiverGuardTest::manyReceiversDestroyedAmongLiveOnes()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen(kAddress));
    EslSession session(&simulator);
    QVERIFY(session.open());

    ReplySink live;
    for (int i = 0; i < 200; ++i) {
        auto *doomed = new ReplySink;
        session.esl.postRequest(QStringLiteral("api version\n\n"), doomed, "userListReceived", -i);
        session.esl.postRequest(QStringLiteral("api version\n\n"), &live, "userListReceived", i);
        if (i % 3 == 0)
            QCoreApplication::processEvents();
        delete doomed;
    }
    QTRY_COMPARE(live.replies.size(), 200);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(live.replies.at(i).context, QVariant(i));
}

QTEST_GUILESS_MAIN(EslReceiverGuardTest)
#include "tst_esl_receiver_guard.moc"
