// The Event Socket client against the simulator: authentication, the request queue,
// keep-alive and dead link, resets and reconnects, events and their signals.

#include <QtTest>

#include "links/esl/ESL2.h"
#include "tests/esl/EslTestSupport.h"
#include "tests/fixtures/eslsim/ESL2TestHook.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

// Runs a real ESL2 client against an EslSimulator and compares three views of the same exchange:
// the commands the simulator received, the replies a ReplySink collected, and the signals counted
// by spies. A test makes its own simulator and, in nearly all cases, an EslSession around the
// client, registers rules for the commands it wants delayed or left silent, opens the link and
// only then posts requests. Replies and signals arrive through the event loop, so results are
// awaited with the QTRY macros, while plain comparisons after them check what must already be true
// at that moment. Timing checks use the shared interval constants less a few milliseconds of
// slack.
Q_DECLARE_METATYPE(EslSimulator::CloseMode)

namespace {

// Keeps arrival order, so one comparison with a list checks both who was answered and in which
// order. The context is the value given when the request was posted, which still identifies a
// request whose reply text is empty.
QList<QVariant> contextsOf(const ReplySink &sink)
{
    QList<QVariant> contexts;
    for (const ReplySink::Reply &reply : sink.replies)
        contexts.append(reply.context);
    return contexts;
}

// The subclass goes into its own field of the event after makeEvent has built it from the name and
// headers. An empty subclass stands for events that have none.
EslSimulator::Event plainEvent(const QString &name, const QString &subclass,
                               const QList<QPair<QString, QString>> &headers = {})
{
    EslSimulator::Event event = EslSimulator::makeEvent(name, headers);
    event.subclass = subclass;
    return event;
}

} // namespace

// QtTest runs the private slots in the order declared here, and a slot with a partner ending in
// _data once for each row of that partner. Tests share no simulator or session, so one can be run
// alone; the log is read through static LogCapture functions, after a local LogCapture has been
// created.
class EslClientTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this slot by its name, once, before the first test.
    void initTestCase() { LogCapture::dropDebugOutput(); }

    void requestsGoOneAtATimeInOrderThenIdleProbe();
    void requestWithoutLinkGetsEmptyReplyAtOnce();
    void batchRequestsWaitForTheOthers_data();
    void batchRequestsWaitForTheOthers();
    void replyText_data();
    void replyText();
    void refusedPasswordRetriesEveryInterval();
    void linkDropAnswersWaitingThenInFlight();
    void socketFailsWhilePasswordInFlight();
    void reconnectBeforeAndAfterAuthentication_data();
    void reconnectBeforeAndAfterAuthentication();
    void closeConnectionAnswersAndStaysClosed();
    void lateReplyMarksLinkDeadThenAlive();
    void moduleLoadIsDebounced();
    void moduleLoadTimerAnnouncesOnlyLiveLink();
    void reloadXmlBetweenCommandAndReply();
    void eventDispatch_data();
    void eventDispatch();
    void nonStringMembersAreSkipped();
    void bytesThatAreNotUtf8AreReplaced_data();
    void bytesThatAreNotUtf8AreReplaced();
    void floodedEventsKeepTheirOwnValues();
    void connectAgain();
    void rudeRejection();
    void rudeRejectionByPeerAddress();
    void destroyedReceiverGetsNothing();
    void unknownSlotNameDoesNotStallTheQueue();
    void commandWithoutReceiverLogsOnlyBodyErrors_data();
    void commandWithoutReceiverLogsOnlyBodyErrors();
    void socketErrors_data();
    void socketErrors();
    void sendEventReachesEveryConsole();
    void destructionAnswersWaitingCallers();
};

// The reply to the first request is delayed, which gives a window to see that the second has not
// been sent. Afterwards the link is left idle to time the probes.
void EslClientTest::requestsGoOneAtATimeInOrderThenIdleProbe()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    simulator.onCommand(QStringLiteral("^api one$"), QStringLiteral("1"), 150);
    simulator.onCommand(QStringLiteral("^api two$"), QStringLiteral("2"));
    simulator.onCommand(QStringLiteral("^api three$"), QStringLiteral("3"));
    EslSession session(&simulator);
    QVERIFY(session.open());
    // Forgets the commands sent while the link was opening, so index 0 below is "api one".
    simulator.clearReceived();

    ReplySink sink;
    session.esl.postRequest(QStringLiteral("api one\n\n"), &sink, "userListReceived", 1);
    session.esl.postRequest(QStringLiteral("api two\n\n"), &sink, "userListReceived", 2);
    session.esl.postRequest(QStringLiteral("api three\n\n"), &sink, "userListReceived", 3);
    QVERIFY(simulator.waitForCommand(QStringLiteral("^api one$")));
    // 60 ms lies well inside the 150 ms for which the first reply is held. A client that sent its
    // requests without waiting for replies would have shown "api two" by now.
    QTest::qWait(60);
    QCOMPARE(simulator.receivedFirstLines(), QStringList{QStringLiteral("api one")});

    QTRY_COMPARE(sink.replies.size(), 3);
    QCOMPARE(sink.texts(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    QCOMPARE(contextsOf(sink), (QList<QVariant>{1, 2, 3}));
    const QList<EslSimulator::ReceivedCommand> sent = simulator.received();
    // The second request may leave only after the first reply, which takes 150 ms; 10 ms are
    // allowed for timer inaccuracy.
    QVERIFY(sent.at(1).msecsSinceListen - sent.at(0).msecsSinceListen >= 140);

    // Idle: the probe goes out one interval after the last reply, and again after the next.
    // Measured on the simulator's clock: the client's timer restarts when the last reply
    // arrives, which is after the simulator received the last request.
    QVERIFY(simulator.waitForCommand(QStringLiteral("^api version$"), 2000));
    const QList<EslSimulator::ReceivedCommand> withProbe = simulator.received();
    // Indexes 0 to 2 are the three requests, so index 3 is the first probe and the difference is
    // the idle time after "api three" was received.
    const qint64 idleMs = withProbe.at(3).msecsSinceListen - withProbe.at(2).msecsSinceListen;
    QVERIFY2(idleMs >= kRequestTimeoutMs - 20, qPrintable(QString::number(idleMs)));
    // The count includes the first probe, so reaching 2 shows that the answer to a probe starts
    // the idle interval again.
    QTRY_COMPARE_WITH_TIMEOUT(simulator.receivedFirstLines().count(QStringLiteral("api version")), 2, 2000);
    QCOMPARE(simulator.received().last().bytes, QByteArray("api version\n\n"));
    // Probes that get their answer in time must not report the link as dead.
    QCOMPARE(session.deadSpy.count(), 0);
}

// Posts, in order: "b<n>" a batch request, "u<n>" a usual request, "c<n>" a command without
// reply; the first one posted is held by the server for a while, so the others wait.
void EslClientTest::batchRequestsWaitForTheOthers_data()
{
    QTest::addColumn<QStringList>("posts");
    QTest::addColumn<bool>("dropLink"); // while the first is held
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QStringList>("replies"); // the order they reach their receiver

    // Traced: b1 finds the link idle and goes out at once, although it is a batch request. While
    // it is held, u4 and u6 pass b2 and b3, and the batch requests then follow in the order they
    // were posted.
    QTest::newRow("actions during a load go ahead of its waiting requests")
        << QStringList{"b1", "b2", "b3", "u4", "b5", "u6"} << false << QStringList{"b1", "u4", "u6", "b2", "b3", "b5"}
        << QStringList{"b1", "u4", "u6", "b2", "b3", "b5"};
    // c3 appears on the wire but has no receiver, so four commands are sent and three replies are
    // expected.
    QTest::newRow("a command without reply goes ahead too")
        << QStringList{"b1", "b2", "c3", "u4"} << false << QStringList{"b1", "c3", "u4", "b2"}
        << QStringList{"b1", "u4", "b2"};
    QTest::newRow("a batch alone keeps its order")
        << QStringList{"b1", "b2", "b3"} << false << QStringList{"b1", "b2", "b3"} << QStringList{"b1", "b2", "b3"};
    QTest::newRow("usual requests alone keep theirs")
        << QStringList{"u1", "u2", "u3"} << false << QStringList{"u1", "u2", "u3"} << QStringList{"u1", "u2", "u3"};
    // b2 is posted before u3 but leaves after it: the choice is made when the link becomes free,
    // not when a request is posted.
    QTest::newRow("a batch posted behind an action in flight waits for the next action")
        << QStringList{"u1", "b2", "u3"} << false << QStringList{"u1", "u3", "b2"} << QStringList{"u1", "u3", "b2"};
    // Only b1 reaches the server. The rest are answered without being sent: u3 and u5 first, then
    // b2 and b4, and b1 last because it was in flight.
    QTest::newRow("a dropped link answers the waiting actions, the waiting batch, then the one in flight")
        << QStringList{"b1", "b2", "u3", "b4", "u5"} << true << QStringList{"b1"}
        << QStringList{"u3", "u5", "b2", "b4", "b1"};
}

void EslClientTest::batchRequestsWaitForTheOthers()
{
    QFETCH(QStringList, posts);
    QFETCH(bool, dropLink);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, replies);

    EslSimulator simulator;
    QVERIFY(simulator.listen());
    EslSimulator::Rule echo;
    echo.pattern = QStringLiteral("^api echo ");
    // For "api echo u4" the answer is "u4", the same string that is posted as the context, so a
    // reply given to the wrong request shows up as a mismatch.
    echo.handler = [](const QString &line) { return line.section(QLatin1Char(' '), -1); }; // its last word
    simulator.addRule(echo);
    // In both branches the rule for the first post is added after the general echo rule, which
    // matches the same line. The test relies on the later rule winning; otherwise the first
    // request would be answered at once and nothing would have to wait.
    if (dropLink) {
        simulator.onSilence(QStringLiteral("^api echo ") + posts.first() + QLatin1Char('$'));
    } else {
        // A copy of the echo rule narrowed to one command: the answer stays the same and only
        // comes 150 ms later.
        EslSimulator::Rule held = echo;
        held.pattern = QStringLiteral("^api echo ") + posts.first() + QLatin1Char('$');
        held.delayMs = 150;
        simulator.addRule(held);
    }
    EslSession session(&simulator);
    QVERIFY(session.open());
    simulator.clearReceived();

    ReplySink sink;
    // The loop does not return to the event loop, so no reply can be handled between two posts and
    // the first request is still in flight when the last one is queued.
    for (const QString &post : posts) {
        const QString command = QStringLiteral("api echo %1\n\n").arg(post);
        if (post.startsWith(QLatin1Char('b')))
            session.esl.postBatchRequest(command, &sink, "userListReceived", post);
        else if (post.startsWith(QLatin1Char('u')))
            session.esl.postRequest(command, &sink, "userListReceived", post);
        else
            session.esl.postCommand(command);
    }
    // Taken from the expected replies and not from the posts, because a command posted without a
    // receiver adds nothing to the sink.
    const int replying = replies.size();
    if (dropLink) {
        // The drop must come after the first command has reached the server. Earlier, there would
        // be no request in flight and the expected order of answers would not apply.
        QVERIFY(simulator.waitForCommand(QStringLiteral("^api echo ") + posts.first()));
        simulator.disconnectClients(EslSimulator::CloseWithFin);
    }
    QTRY_COMPARE(sink.replies.size(), replying);

    QStringList sent;
    // Keeps only the commands of this test, so that an idle probe or a command sent on connecting
    // cannot disturb the comparison. "api echo u4" becomes "u4".
    for (const QString &line : simulator.receivedFirstLines()) {
        if (line.startsWith(QLatin1String("api echo ")))
            sent << line.mid(int(qstrlen("api echo ")));
    }
    // With a dropped link this also shows that the waiting requests were answered without ever
    // being written to the socket.
    QCOMPARE(sent, wire);
    QStringList order;
    for (const ReplySink::Reply &reply : sink.replies) {
        order << reply.context.toString();
        // Each reply reaches the receiver with its own request's context.
        QCOMPARE(reply.text, dropLink ? QString() : reply.context.toString());
    }
    QCOMPARE(order, replies);
}

// The client is never told to connect here. A request must still get exactly one reply, empty and
// with its context, because a caller waiting for it would otherwise wait forever.
void EslClientTest::requestWithoutLinkGetsEmptyReplyAtOnce()
{
    ESL2 esl;
    ReplySink sink;
    esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", QStringLiteral("ctx"));
    // Has no receiver, so it must not add a second reply to the sink.
    esl.postCommand(QStringLiteral("api version\n\n"));
    QVERIFY(sink.replies.isEmpty()); // never inside the caller's call
    QTRY_COMPARE(sink.replies.size(), 1);
    QCOMPARE(sink.replies.first().text, QString());
    QCOMPARE(sink.replies.first().context, QVariant(QStringLiteral("ctx")));
    // Leaves time for a second reply to show up before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(sink.replies.size(), 1);
}

// The rows cover both places an answer can come from. The api rows take the body of the response,
// with its closing line break; the others take the reply text from the headers of a command reply.
void EslClientTest::replyText_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected"); // regular expression on the whole reply

    QTest::newRow("api body") << "api version\n\n"
                              << "FreeSWITCH Version [^\\n]+\\n";
    QTest::newRow("unknown api command") << "api nosuch arg\n\n"
                                         << "-ERR nosuch Command not found!\\n";
    // A command that produces no output is still answered with a text, so a caller can tell it
    // from the empty reply that stands for a lost link.
    QTest::newRow("api without output") << "api db select/alarms/none\n\n"
                                        << "-ERR no reply\\n";
    // The plus sign is escaped because the column holds a regular expression. The job identifier
    // differs on each run, so only its 36 characters of hexadecimal digits and hyphens are
    // checked.
    QTest::newRow("bgapi reply text") << "bgapi status\n\n"
                                      << "\\+OK Job-UUID: [0-9a-f-]{36}";
    QTest::newRow("sendevent reply text") << "sendevent CUSTOM\nEvent-Subclass: alert::notify\n\n"
                                          << "\\+OK [0-9a-f-]{36}";
    QTest::newRow("subscription") << "event json HEARTBEAT\n\n"
                                  << "\\+OK event listener enabled json";
    QTest::newRow("unknown command") << "nosuch\n\n"
                                     << "-ERR command not found";
}

void EslClientTest::replyText()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());

    ReplySink sink;
    session.esl.postRequest(command, &sink, "userListReceived", 0);
    QTRY_COMPARE(sink.replies.size(), 1);
    const QString reply = sink.replies.first().text;
    // The group makes both anchors apply to the whole expected expression, even if a row were to
    // use alternatives.
    QVERIFY2(QRegularExpression(QStringLiteral("^(") + expected + QStringLiteral(")$")).match(reply).hasMatch(),
             qPrintable(reply));
}

// A wrong password is not final: the client reports it and tries again after each reconnect
// interval, since the password may be corrected on the server.
void EslClientTest::refusedPasswordRetriesEveryInterval()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    QList<qint64> connectTimes;
    QElapsedTimer clock;
    clock.start();
    // Notes the time of each accepted connection, so the gaps between attempts can be checked
    // after the fact.
    connect(&simulator, &EslSimulator::clientConnected, this, [&] { connectTimes.append(clock.elapsed()); });

    LogCapture log;
    EslSession session(&simulator, QStringLiteral("wrong"));
    // The signal is emitted directly because this link never gets as far as being open, which is
    // what open() is checked for elsewhere.
    emit session.esl.sigConnect(simulator.address().toString(), simulator.port(), QStringLiteral("wrong"));
    QTRY_COMPARE_WITH_TIMEOUT(connectTimes.size(), 3, 3000);
    QCOMPARE(session.connectedSpy.count(), 0);
    // Three connections guarantee only two finished refusals, as the third may still be in
    // progress. The count of auth commands below has the same lower bound for the same reason.
    QVERIFY(session.disconnectedSpy.count() >= 2);
    QCOMPARE(session.disconnectedSpy.first().first().toString(), QStringLiteral("Ошибка аутентификации"));
    // Three connections give two gaps. A client that reconnected at once after a refusal would
    // fail here.
    for (int i = 1; i < connectTimes.size(); ++i)
        QVERIFY(connectTimes.at(i) - connectTimes.at(i - 1) >= kReconnectMs - 30);
    QVERIFY(simulator.receivedFirstLines().count(QStringLiteral("auth wrong")) >= 2);
    // The password was part of commands that were sent and refused, and it must not turn up in the
    // log.
    QCOMPARE(LogCapture::count(QStringLiteral("wrong")), 0);
}

void EslClientTest::linkDropAnswersWaitingThenInFlight()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    simulator.onSilence(QStringLiteral("^api held$"));
    EslSession session(&simulator);
    // The arguments are the request timeout, the reconnect interval and the delay before connected
    // is announced. The long timeout keeps the held request from marking the link dead, and 600 ms
    // without a link leave room to post request 4 before the client is back.
    ESL2TestHook::setIntervals(&session.esl, 5000, 600, kConnectedDelayMs);
    QVERIFY(session.open());

    ReplySink sink;
    session.esl.postRequest(QStringLiteral("api held\n\n"), &sink, "userListReceived", 1);
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 2);
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 3);
    // Makes sure request 1 is in flight and requests 2 and 3 are still waiting when the link goes.
    QVERIFY(simulator.waitForCommand(QStringLiteral("^api held$")));
    simulator.disconnectClients(EslSimulator::CloseWithFin);

    QTRY_COMPARE(sink.replies.size(), 3);
    // The waiting requests are answered first, in their own order, and the one in flight last.
    QCOMPARE(contextsOf(sink), (QList<QVariant>{2, 3, 1}));
    QCOMPARE(sink.texts(), (QStringList{QString(), QString(), QString()}));
    // One loss of the link gives one signal, however many requests it ends.
    QCOMPARE(session.disconnectedSpy.count(), 1);
    QCOMPARE(session.disconnectedSpy.first().first().toString(), QStringLiteral("reconnect requested"));

    // While the link is down a request is answered at once, without waiting for the reconnect.
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 4);
    QTRY_COMPARE(sink.replies.size(), 4);
    QCOMPARE(sink.replies.last().text, QString());
    // Still one connection, so request 4 was answered while the link was down and not after it
    // came back.
    QCOMPARE(session.connectedSpy.count(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(session.connectedSpy.count(), 2, 3000);
    QCOMPARE(simulator.acceptedConnections(), 2);
}

// The connection is lost after the password was sent and before its answer. The client must not
// take itself for authenticated, and has to send the password again on the next connection.
void EslClientTest::socketFailsWhilePasswordInFlight()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    EslSimulator::Rule silentOnce;
    silentOnce.pattern = QStringLiteral("^auth ");
    silentOnce.silent = true;
    // The rule is used up by the first auth command, so the second connection is answered normally
    // and can succeed.
    silentOnce.uses = 1;
    simulator.addRule(silentOnce);

    EslSession session(&simulator);
    emit session.esl.sigConnect(simulator.address().toString(), simulator.port(), QStringLiteral("ClueCon"));
    QVERIFY(simulator.waitForCommand(QStringLiteral("^auth ")));
    simulator.disconnectClients(EslSimulator::CloseWithReset);
    QTRY_COMPARE_WITH_TIMEOUT(session.connectedSpy.count(), 1, 3000);
    const QList<EslSimulator::ReceivedCommand> received = simulator.received();
    // Two identical commands, and the second comes from client 2: the password was sent afresh on
    // the new connection and not repeated on the old one.
    QCOMPARE(received.at(0).bytes, QByteArray("auth ClueCon\n\n"));
    QCOMPARE(received.at(1).bytes, QByteArray("auth ClueCon\n\n"));
    QCOMPARE(received.at(1).client, 2);
}

void EslClientTest::reconnectBeforeAndAfterAuthentication_data()
{
    QTest::addColumn<bool>("afterAuthentication");
    // A column of this type can be stored and fetched only because the enum is declared as a
    // metatype at the top.
    QTest::addColumn<EslSimulator::CloseMode>("mode");
    QTest::newRow("before authentication, FIN") << false << EslSimulator::CloseWithFin;
    QTest::newRow("before authentication, RST") << false << EslSimulator::CloseWithReset;
    QTest::newRow("after authentication, FIN") << true << EslSimulator::CloseWithFin;
    QTest::newRow("after authentication, RST") << true << EslSimulator::CloseWithReset;
}

void EslClientTest::reconnectBeforeAndAfterAuthentication()
{
    QFETCH(bool, afterAuthentication);
    QFETCH(EslSimulator::CloseMode, mode);
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    if (!afterAuthentication) {
        connect(&simulator, &EslSimulator::clientConnected, this, [&](int client) {
            // Clients are numbered from 1. Only the first is dropped, the moment it is accepted
            // and before it can authenticate; dropping later ones as well would keep the client
            // from ever connecting.
            if (client == 1)
                simulator.disconnectClients(mode);
        });
    }
    EslSession session(&simulator);
    QSignalSpy errorSpy(&session.esl, &ESL2::connectError);
    emit session.esl.sigConnect(simulator.address().toString(), simulator.port(), QStringLiteral("ClueCon"));
    if (afterAuthentication) {
        // The connected signal is awaited first, so that the drop hits an authenticated link.
        QTRY_COMPARE(session.connectedSpy.count(), 1);
        simulator.disconnectClients(mode);
        QTRY_COMPARE(session.disconnectedSpy.count(), 1);
    }
    // A link lost after authentication is announced twice, before and after the drop. One lost
    // earlier is announced only once, when the second attempt succeeds.
    QTRY_COMPARE_WITH_TIMEOUT(session.connectedSpy.count(), afterAuthentication ? 2 : 1, 3000);
    QVERIFY(errorSpy.count() <= 1); // a reset before the first read may pass unseen; the 10 s timer recovers
    // Both cases need exactly one further connection; more would mean that two reconnects had been
    // started for a single loss.
    QCOMPARE(simulator.acceptedConnections(), 2);
    // The loss is announced only for a link that had been announced as connected.
    QCOMPARE(session.disconnectedSpy.count(), afterAuthentication ? 1 : 0);
    ReplySink sink;
    // A request after the recovery shows that nothing left over from the lost connection, such as
    // a half-read message or a pending reply, disturbs the new one.
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 0);
    QTRY_COMPARE(sink.replies.size(), 1);
    QVERIFY(sink.replies.first().text.startsWith(QLatin1String("FreeSWITCH")));
}

// Closing on request differs from losing the link in one point: the client does not reconnect by
// itself. Callers still get their empty replies.
void EslClientTest::closeConnectionAnswersAndStaysClosed()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    simulator.onSilence(QStringLiteral("^api held$"));
    EslSession session(&simulator);
    QVERIFY(session.open());

    ReplySink sink;
    session.esl.postRequest(QStringLiteral("api held\n\n"), &sink, "userListReceived", 9);
    QVERIFY(simulator.waitForCommand(QStringLiteral("^api held$")));
    session.esl.closeConnection();
    QTRY_COMPARE(sink.replies.size(), 1);
    QCOMPARE(sink.replies.first().text, QString());
    QCOMPARE(sink.replies.first().context, QVariant(9));
    QCOMPARE(session.disconnectedSpy.count(), 1);
    QCOMPARE(session.disconnectedSpy.first().first().toString(), QStringLiteral("disconnect requested"));

    // Three reconnect intervals pass with no second connection, so no reconnect timer was left
    // running.
    QTest::qWait(3 * kReconnectMs);
    QCOMPARE(simulator.acceptedConnections(), 1);
    QCOMPARE(session.connectedSpy.count(), 1);

    // Closing is not final for the object: an explicit connect brings the same client back.
    emit session.esl.sigConnect(simulator.address().toString(), simulator.port(), QStringLiteral("ClueCon"));
    QTRY_COMPARE(session.connectedSpy.count(), 2);
}

// A reply held past the timeout: dead once, alive with the reply, then the queue in order.
void EslClientTest::lateReplyMarksLinkDeadThenAlive()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    // Three timeouts long: the link is reported dead after the first, and two more pass before the
    // reply ends that state.
    simulator.onCommand(QStringLiteral("^api slow$"), QStringLiteral("late"), kRequestTimeoutMs * 3);
    simulator.onCommand(QStringLiteral("^api next$"), QStringLiteral("next"));
    EslSession session(&simulator);
    QVERIFY(session.open());

    LogCapture log;
    ReplySink sink;
    QElapsedTimer clock;
    clock.start();
    session.esl.postRequest(QStringLiteral("api slow\n\n"), &sink, "userListReceived", 1);
    session.esl.postRequest(QStringLiteral("api next\n\n"), &sink, "userListReceived", 2);
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 3);
    QTRY_COMPARE(session.deadSpy.count(), 1);
    QCOMPARE(session.deadSpy.first().first().toBool(), true);
    // The clock was started just before the request was posted, so an earlier report would mean
    // that the timeout was cut short.
    QVERIFY(clock.elapsed() >= kRequestTimeoutMs - 30);
    // A dead link is only reported. The slow request keeps waiting for its reply and the other two
    // stay queued, unlike after a disconnect, when they are answered with empty text.
    QVERIFY(sink.replies.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(sink.replies.size(), 3, 3000);
    // One signal for dead and one for alive: the further timeouts before the reply must not repeat
    // the first.
    QCOMPARE(session.deadSpy.count(), 2);
    QCOMPARE(session.deadSpy.at(1).first().toBool(), false);
    // The third reply is the version text, so only its context is checked, on the next line.
    QCOMPARE(sink.texts().mid(0, 2), (QStringList{QStringLiteral("late"), QStringLiteral("next")}));
    QCOMPARE(contextsOf(sink), (QList<QVariant>{1, 2, 3}));
    QCOMPARE(LogCapture::count(QStringLiteral("WARNING: ESL connection is dead")), 1);
    QCOMPARE(LogCapture::count(QStringLiteral("WARNING: ESL connection is alive")), 1);
    // The late reply came over the same connection, so the dead state alone must not have caused a
    // reconnect.
    QCOMPARE(session.disconnectedSpy.count(), 0);
}

// The connected signal is given again once mod_sofia has been loaded, after a delay that starts
// over with each such event. Several loads in a row thus lead to one announcement.
void EslClientTest::moduleLoadIsDebounced()
{
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    const EslSimulator::Event sofia = EslSimulator::makeEvent(
        QStringLiteral("MODULE_LOAD"),
        {{QStringLiteral("type"), QStringLiteral("endpoint")}, {QStringLiteral("key"), QStringLiteral("mod_sofia")}});
    const EslSimulator::Event other = EslSimulator::makeEvent(
        QStringLiteral("MODULE_LOAD"), {{QStringLiteral("key"), QStringLiteral("mod_conference")}});

    QElapsedTimer clock;
    simulator.pushEvent(sofia);
    // The second event arrives halfway through the delay of the first.
    QTest::qWait(kConnectedDelayMs / 2);
    simulator.pushEvent(sofia);
    // Timed from the second event. If that event did not restart the delay, the signal would come
    // after about half of it and fail the lower bound below.
    clock.start();
    // The first of the two signals comes from opening the link.
    QTRY_COMPARE(session.connectedSpy.count(), 2);
    QVERIFY(clock.elapsed() >= kConnectedDelayMs - 30);
    // Time enough for a separate announcement of the first event, which must not come.
    QTest::qWait(2 * kConnectedDelayMs);
    QCOMPARE(session.connectedSpy.count(), 2);

    // A module with another key is no reason to announce the link again.
    simulator.pushEvent(other);
    QTest::qWait(2 * kConnectedDelayMs);
    QCOMPARE(session.connectedSpy.count(), 2);
}

// A reset between MODULE_LOAD and the end of its delay must not announce a live link.
void EslClientTest::moduleLoadTimerAnnouncesOnlyLiveLink()
{
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    // Set once the link is open. With 5000 ms before a reconnect, a new connection cannot raise
    // the connected count during the wait below, so a second signal could only come from the
    // module delay.
    ESL2TestHook::setIntervals(&session.esl, kRequestTimeoutMs, 5000, kConnectedDelayMs);
    QSignalSpy eventSpy(&session.esl, &ESL2::event);
    simulator.pushEvent(
        EslSimulator::makeEvent(QStringLiteral("MODULE_LOAD"), {{QStringLiteral("key"), QStringLiteral("mod_sofia")}}));
    // Waits until the client has handled the event and its delay is running; dropping the link
    // sooner could lose the event and leave nothing to test.
    QTRY_COMPARE(eventSpy.count(), 1);
    simulator.disconnectClients(EslSimulator::CloseWithFin);
    QTRY_COMPARE(session.disconnectedSpy.count(), 1);
    QTest::qWait(2 * kConnectedDelayMs);
    QCOMPARE(session.connectedSpy.count(), 1);
}

// The server may put an event between a command and its reply. The event must be dispatched at
// once and the reply must still reach the request that is waiting for it.
void EslClientTest::reloadXmlBetweenCommandAndReply()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    EslSimulator::Rule rule;
    rule.pattern = QStringLiteral("^api list_users$");
    rule.output = QStringLiteral("userid|context\n2001|default\n\n+OK\n");
    rule.delayMs = 50;
    // Sent after the command was received and ahead of its answer, while the request is in flight.
    rule.eventsBeforeReply = {EslSimulator::makeEvent(QStringLiteral("RELOADXML"))};
    simulator.addRule(rule);
    simulator.setPacking(true);
    EslSession session(&simulator);
    QVERIFY(session.open());

    ReplySink sink;
    QSignalSpy eventSpy(&session.esl, &ESL2::event);
    session.esl.postRequest(QStringLiteral("api list_users\n\n"), &sink, "userListReceived", 1);
    QTRY_COMPARE(sink.replies.size(), 1);
    // Compared without waiting: by the time the reply arrives, RELOADXML has already given its
    // connected signal, without the delay used for MODULE_LOAD.
    QCOMPARE(session.connectedSpy.count(), 2);
    QCOMPARE(eventSpy.count(), 1);
    // The output contains an empty line, which also ends a header block in this protocol. The
    // reply must be cut by its length and not at that line.
    QCOMPARE(sink.replies.first().text, rule.output);

    // An api reloadxml makes the server fire RELOADXML as well.
    session.esl.postRequest(QStringLiteral("api reloadxml\n\n"), &sink, "userListReceived", 2);
    QTRY_COMPARE(session.connectedSpy.count(), 3);
    QTRY_COMPARE(sink.replies.size(), 2);
    QCOMPARE(sink.replies.at(1).text, QStringLiteral("+OK [Success]\n"));
}

// The signal column holds a key of the spies map in eventDispatch(), and connected counts the
// signals beyond the one given on opening the link.
void EslClientTest::eventDispatch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("subclass");
    QTest::addColumn<QString>("signal"); // which typed signal fires, "" for none
    QTest::addColumn<int>("connected");
    QTest::addColumn<QString>("warning");

    QTest::newRow("presence") << "PRESENCE_IN"
                              << ""
                              << "presence" << 0 << "";
    QTest::newRow("background job") << "BACKGROUND_JOB"
                                    << ""
                                    << "backgroundJob" << 0 << "";
    QTest::newRow("registration") << "CUSTOM"
                                  << "sofia::register"
                                  << "registeredEvent" << 0 << "";
    QTest::newRow("unregistration") << "CUSTOM"
                                    << "sofia::unregister"
                                    << "registeredEvent" << 0 << "";
    QTest::newRow("expiry") << "CUSTOM"
                            << "sofia::expire"
                            << "registeredEvent" << 0 << "";
    QTest::newRow("conference maintenance") << "CUSTOM"
                                            << "conference::maintenance"
                                            << "conferenceEvent" << 0 << "";
    // Alerts have no signal of their own and share conferenceEvent, so receivers have to look at
    // the subclass to tell them apart.
    QTest::newRow("alert") << "CUSTOM"
                           << "alert::notify"
                           << "conferenceEvent" << 0 << "";
    // A subclass without a typed signal is still delivered through event() and is not worth a
    // warning, unlike an unknown event name.
    QTest::newRow("other subclass") << "CUSTOM"
                                    << "sofia::gateway_state"
                                    << "" << 0 << "";
    QTest::newRow("reload") << "RELOADXML"
                            << ""
                            << "" << 1 << "";
    // This event has no key naming mod_sofia, so no connected signal follows.
    QTest::newRow("module of another name") << "MODULE_LOAD"
                                            << ""
                                            << "" << 0 << "";
    // Names are matched with regard to case: the lower-case form counts as unknown and is only
    // passed on through event().
    QTest::newRow("case differs") << "presence_in"
                                  << ""
                                  << "" << 0 << "ESL2: unknown event name: \"presence_in\"";
    QTest::newRow("unknown name") << "HEARTBEAT"
                                  << ""
                                  << "" << 0 << "ESL2: unknown event name: \"HEARTBEAT\"";
}

void EslClientTest::eventDispatch()
{
    QFETCH(QString, name);
    QFETCH(QString, subclass);
    QFETCH(QString, signal);
    QFETCH(int, connected);
    QFETCH(QString, warning);

    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    QSignalSpy eventSpy(&session.esl, &ESL2::event);
    QMap<QString, QSignalSpy *> spies;
    QSignalSpy presenceSpy(&session.esl, &ESL2::presence);
    QSignalSpy jobSpy(&session.esl, &ESL2::backgroundJob);
    QSignalSpy registeredSpy(&session.esl, &ESL2::registeredEvent);
    QSignalSpy conferenceSpy(&session.esl, &ESL2::conferenceEvent);
    spies.insert(QStringLiteral("presence"), &presenceSpy);
    spies.insert(QStringLiteral("backgroundJob"), &jobSpy);
    spies.insert(QStringLiteral("registeredEvent"), &registeredSpy);
    spies.insert(QStringLiteral("conferenceEvent"), &conferenceSpy);

    LogCapture log;
    const EslSimulator::Event event =
        plainEvent(name, subclass, {{QStringLiteral("Action"), QStringLiteral("add-member")}});
    simulator.writeRaw(simulator.encodeJsonEvent(event));
    // event() fires for each row, even those without a typed signal, so it is the one to wait for.
    // The typed spies are then read without waiting, as both signals come from handling the same
    // message.
    QTRY_COMPARE(eventSpy.count(), 1);
    const ESL2::Event received = eventSpy.first().first().value<ESL2::Event>();
    QCOMPARE(received.value(QStringLiteral("Event-Name")), name);
    QCOMPARE(received.value(QStringLiteral("Action")), QStringLiteral("add-member"));
    QCOMPARE(received.value(QStringLiteral("Missing")), QString());
    // Exactly the named signal fires, once, and carries the same map as event(). With an empty
    // name, all four spies must have stayed at zero.
    for (auto it = spies.cbegin(); it != spies.cend(); ++it) {
        QCOMPARE(it.value()->count(), it.key() == signal ? 1 : 0);
        if (it.key() == signal)
            QCOMPARE(it.value()->first().first().value<ESL2::Event>(), received);
    }
    QCOMPARE(session.connectedSpy.count(), 1 + connected);
    const QStringList warnings = LogCapture::lines().filter(QStringLiteral("WARNING"));
    // The whole list is compared, so an extra warning fails the row just as a missing one does.
    QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{QStringLiteral("WARNING: ") + warning});
}

void EslClientTest::nonStringMembersAreSkipped()
{
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    QSignalSpy presenceSpy(&session.esl, &ESL2::presence);

    LogCapture log;
    // Three members are not strings: a number, a boolean and an array. Each is left out with its
    // own warning, and the two strings around them survive.
    const QByteArray json =
        "{\"Event-Name\":\"PRESENCE_IN\",\"count\":5,\"flag\":true,\"list\":[],\"from\":\"2001@x\"}";
    // The length counts the bytes of the JSON alone, without the headers and the empty line that
    // ends them. The client reads exactly that many bytes as the body.
    simulator.writeRaw("Content-Length: " + QByteArray::number(json.size()) + "\nContent-Type: text/event-json\n\n"
                       + json);
    QTRY_COMPARE(presenceSpy.count(), 1);
    const ESL2::Event event = presenceSpy.first().first().value<ESL2::Event>();
    QCOMPARE(event.keys(), (QStringList{QStringLiteral("Event-Name"), QStringLiteral("from")}));
    QCOMPARE(LogCapture::count(QStringLiteral("ESL2: non-string value in JSON object is not supported")), 3);
}

// Phones and gateways send display names in their own encodings, and the server passes them
// on as bytes: the event still arrives, those bytes read as replacement characters.
void EslClientTest::bytesThatAreNotUtf8AreReplaced_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("warnings"); // for members that are not strings

    // An object left open after a comma; each row adds its members and closes it.
    const QByteArray head = "{\"Event-Name\":\"CUSTOM\",\"Event-Subclass\":\"conference::maintenance\",";
    // None of the four bytes forms a valid sequence with the one after it, so each becomes one
    // replacement character. The space and the digits are ASCII and stay.
    const QString ivan = QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD 2001");
    QTest::newRow("cp1251 caller name") << head + "\"Caller-Caller-ID-Name\":\"\xC8\xE2\xE0\xED 2001\"}"
                                        << "Caller-Caller-ID-Name" << ivan << 0;
    // The number gives the one warning expected here; the bytes that had to be replaced give none.
    QTest::newRow("cp1251 name beside a member that is not a string")
        << head + "\"Member-Count\":2,\"Caller-Caller-ID-Name\":\"\xC8\xE2\xE0\xED 2001\"}"
        << "Caller-Caller-ID-Name" << ivan << 1;
    // The value needs both treatments at once: the escaped quotes are resolved and the bytes
    // between them replaced.
    QTest::newRow("cp1251 name with an escape")
        << head + "\"Caller-Caller-ID-Name\":\"\\\"\xC8\xE2\xE0\xED\\\" 2001\"}"
        << "Caller-Caller-ID-Name" << QStringLiteral("\"\uFFFD\uFFFD\uFFFD\uFFFD\" 2001") << 0;
    // D0 announces a second byte, but the closing quote follows. The quote must not be taken as
    // part of the character, or the string would run on into the next member.
    QTest::newRow("cut sequence before the closing quote")
        << head + "\"Caller-Caller-ID-Name\":\"2001 \xD0\",\"Action\":\"add-member\"}"
        << "Caller-Caller-ID-Name" << QStringLiteral("2001 \uFFFD") << 0;
    // Both bytes are replaced separately. The literal is split before the "b" because a
    // hexadecimal escape in C++ takes in all the hexadecimal digits that follow it, and "b" is
    // one.
    QTest::newRow("overlong form") << head
            + "\"Caller-Caller-ID-Name\":\"a\xC0\xAF"
              "b\"}"
                                   << "Caller-Caller-ID-Name" << QStringLiteral("a\uFFFD\uFFFDb") << 0;
    // Here the byte is in the name of the member, so the event has to be asked for the replaced
    // name.
    QTest::newRow("member name") << head + "\"variable_\xC8\":\"1\"}" << QStringLiteral("variable_\uFFFD")
                                 << QStringLiteral("1") << 0;
}

void EslClientTest::bytesThatAreNotUtf8AreReplaced()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(int, warnings);

    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    QSignalSpy conferenceSpy(&session.esl, &ESL2::conferenceEvent);
    LogCapture log;
    // The size is that of the raw bytes; the text after replacement would have a different length
    // in UTF-8.
    simulator.writeRaw("Content-Length: " + QByteArray::number(json.size()) + "\nContent-Type: text/event-json\n\n"
                       + json);
    QTRY_COMPARE(conferenceSpy.count(), 1);
    const ESL2::Event event = conferenceSpy.first().first().value<ESL2::Event>();
    QCOMPARE(event.value(member), value);
    // The rest of the event is untouched, and it is this member that sent the event to
    // conferenceEvent.
    QCOMPARE(event.value(QStringLiteral("Event-Subclass")), QStringLiteral("conference::maintenance"));
    QCOMPARE(LogCapture::lines().filter(QStringLiteral("WARNING")).size(), warnings);
}

// The maps of events are filled again once their receivers let go of them: every queued
// receiver still sees each event as it came, and one kept by a receiver keeps its values.
void EslClientTest::floodedEventsKeepTheirOwnValues()
{
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());

    const int count = 900;
    QByteArray flood;
    for (int i = 0; i < count; ++i) {
        // The values differ from event to event: "from" repeats every 50 events and the identifier
        // never does, so a value left over from another event is noticed.
        QList<QPair<QString, QString>> headers{{QStringLiteral("from"), QStringLiteral("%1@x").arg(2000 + i % 50)},
                                               {QStringLiteral("Unique-ID"), QString::number(i)}};
        if (i % 5 == 0) // another layout now and then
            headers.append({QStringLiteral("extra"), QString::number(i)});
        EslSimulator::Event event = EslSimulator::makeEvent(QStringLiteral("PRESENCE_IN"), headers);
        // Keeps the event to its name and the headers given here, which is what makes the sizes of
        // 3 and 4 below predictable.
        event.standardHeaders = false;
        flood += simulator.encodeJsonEvent(event);
        // True for 0, 97 and so on up to 873, so ten such events are mixed in. They come on top of
        // the 900 and are recognised by the identifier "none".
        if (i % 97 == 0) { // and an event the fast reader leaves to the full one
            const QByteArray json = "{\"Event-Name\":\"PRESENCE_IN\",\"count\":5,\"Unique-ID\":\"none\"}";
            flood +=
                "Content-Length: " + QByteArray::number(json.size()) + "\nContent-Type: text/event-json\n\n" + json;
        }
    }

    QStringList seen;
    QList<ESL2::Event> kept;
    // Declared after the two lists, so it is destroyed before them and its connection ends while
    // the lists captured by reference still exist.
    QObject receiver;
    connect(
        &session.esl, &ESL2::presence, &receiver,
        [&](const ESL2::Event &event) {
            // Two members are left, because the number was skipped. Returning here keeps these
            // events out of the sequence that is compared below.
            if (event.value(QStringLiteral("Unique-ID")) == QLatin1String("none")) {
                QCOMPARE(event.size(), 2);
                return;
            }
            seen.append(event.value(QStringLiteral("Unique-ID")));
            // Keeps 128 of the 900 events beyond the call, while the client goes on to fill maps
            // for later ones.
            if (seen.size() % 7 == 0)
                kept.append(event);
        },
        Qt::QueuedConnection);
    LogCapture log;
    // Everything is written in one go, so many events can be read before the queued receiver gets
    // its turn.
    simulator.writeRaw(flood);
    QTRY_COMPARE(seen.size(), count);

    for (int i = 0; i < count; ++i)
        QCOMPARE(seen.at(i), QString::number(i));
    // Whole-number division: 900 / 7 is 128, the last one being kept when 896 events have been
    // seen.
    QCOMPARE(kept.size(), count / 7);
    for (const ESL2::Event &event : qAsConst(kept)) {
        // The identifier gives back the event's number, from which the other values are worked out
        // again. The first kept event is 6, with "2006@x" and 3 members; the third is 20, with
        // "2020@x", the extra member and 4 members in all.
        const int i = event.value(QStringLiteral("Unique-ID")).toInt();
        QCOMPARE(event.value(QStringLiteral("from")), QStringLiteral("%1@x").arg(2000 + i % 50));
        QCOMPARE(event.value(QStringLiteral("extra")), i % 5 == 0 ? QString::number(i) : QString());
        QCOMPARE(event.size(), i % 5 == 0 ? 4 : 3);
    }
}

// Connecting again with the same parameters changes nothing, while a different password drops the
// link and sets up a new one.
void EslClientTest::connectAgain()
{
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    const QString host = simulator.address().toString();

    emit session.esl.sigConnect(host, simulator.port(), QStringLiteral("ClueCon"));
    QTest::qWait(100);
    QCOMPARE(simulator.acceptedConnections(), 1);
    QCOMPARE(session.disconnectedSpy.count(), 0);

    // The open connection has already been authenticated and stays up; the new password matters
    // for the next one.
    simulator.setPassword(QStringLiteral("other"));
    simulator.onSilence(QStringLiteral("^api held$"));
    ReplySink sink;
    // Left in flight on purpose, to see that a change of parameters also answers callers who are
    // waiting.
    session.esl.postRequest(QStringLiteral("api held\n\n"), &sink, "userListReceived", 1);
    QVERIFY(simulator.waitForCommand(QStringLiteral("^api held$")));
    emit session.esl.sigConnect(host, simulator.port(), QStringLiteral("other"));
    QTRY_COMPARE(session.connectedSpy.count(), 2);
    QCOMPARE(session.disconnectedSpy.count(), 1);
    QCOMPARE(session.disconnectedSpy.first().first().toString(), QStringLiteral("reconnect requested"));
    QCOMPARE(sink.texts(), QStringList{QString()});
    QCOMPARE(simulator.acceptedConnections(), 2);
}

// The server can refuse a client before asking for a password. The reason it sends becomes part of
// the disconnected signal, and the client keeps trying.
void EslClientTest::rudeRejection()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    simulator.setRejectConnections(true);
    EslSession session(&simulator);
    emit session.esl.sigConnect(simulator.address().toString(), simulator.port(), QStringLiteral("ClueCon"));
    QTRY_VERIFY(session.disconnectedSpy.count() >= 1);
    QCOMPARE(session.disconnectedSpy.first().first().toString(),
             QStringLiteral("Отказ в доступе к FreeSwitch: Access Denied, go away.\n"));
    QTRY_COMPARE_WITH_TIMEOUT(simulator.acceptedConnections(), 2, 3000);
    QCOMPARE(session.connectedSpy.count(), 0);
    // Two connections were made and nothing was sent on them: without a request for authentication
    // the client must not give out its password.
    QVERIFY(simulator.received().isEmpty());

    // Nothing is asked of the client here; its own next attempt has to succeed once the refusal is
    // lifted.
    simulator.setRejectConnections(false);
    QTRY_COMPARE_WITH_TIMEOUT(session.connectedSpy.count(), 1, 3000);
}

// The server's access list refuses the listed source addresses only.
void EslClientTest::rudeRejectionByPeerAddress()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    simulator.setRejectedPeers({QHostAddress(QStringLiteral("127.0.0.1"))});
    EslSession session(&simulator);
    emit session.esl.sigConnect(simulator.address().toString(), simulator.port(), QStringLiteral("ClueCon"));
    QTRY_COMPARE(session.disconnectedSpy.count(), 1);
    QVERIFY(session.disconnectedSpy.first().first().toString().startsWith(
        QStringLiteral("Отказ в доступе к FreeSwitch: ")));

    // Replaces the list with an address the client does not connect from, so the next attempt is
    // let in.
    simulator.setRejectedPeers({QHostAddress(QStringLiteral("127.0.0.9"))});
    QTRY_COMPARE_WITH_TIMEOUT(session.connectedSpy.count(), 1, 3000);
}

void EslClientTest::destroyedReceiverGetsNothing()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    simulator.onCommand(QStringLiteral("^api slow$"), QStringLiteral("late"), 100);
    EslSession session(&simulator);
    QVERIFY(session.open());

    // On the heap so that it can be destroyed in the middle of the test, while its request is in
    // flight.
    auto *gone = new ReplySink;
    ReplySink sink;
    session.esl.postRequest(QStringLiteral("api slow\n\n"), gone, "userListReceived", 1);
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 2);
    QVERIFY(simulator.waitForCommand(QStringLiteral("^api slow$")));
    delete gone;
    // The reply to the first request has nobody to go to, but it must still free the link for the
    // second.
    QTRY_COMPARE(sink.replies.size(), 1);
    QCOMPARE(sink.replies.first().context, QVariant(2));
}

void EslClientTest::unknownSlotNameDoesNotStallTheQueue()
{
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    ReplySink sink;
    // The slot is given as a string and looked up only at run time, so a wrong name compiles. That
    // reply is lost, and the request behind it must still be sent.
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "noSuchSlot", 1);
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 2);
    QTRY_COMPARE(sink.replies.size(), 1);
    QCOMPARE(sink.replies.first().context, QVariant(2));
}

// A command without a receiver has nobody to report a failure to, so an error in the body of an
// api response is logged. One that comes only as reply text is not.
void EslClientTest::commandWithoutReceiverLogsOnlyBodyErrors_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("warnings");
    QTest::newRow("error in the body") << "api nosuch\n\n" << 1;
    QTest::newRow("error in reply text only") << "nosuch\n\n" << 0;
    QTest::newRow("success") << "api version\n\n" << 0;
}

void EslClientTest::commandWithoutReceiverLogsOnlyBodyErrors()
{
    QFETCH(QString, command);
    QFETCH(int, warnings);
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());

    LogCapture log;
    ReplySink sink;
    session.esl.postCommand(command);
    // Serves as a marker: requests are handled in order, so once this reply is here the answer to
    // the command has been dealt with and its warning, if any, written.
    session.esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 0);
    QTRY_COMPARE(sink.replies.size(), 1);
    const QStringList lines = LogCapture::lines().filter(QStringLiteral("returned error:"));
    QCOMPARE(lines.size(), warnings);
    // The log shows both strings quoted, with line breaks written as a backslash and an n, hence
    // the doubled backslashes in the expected text.
    if (warnings)
        QCOMPARE(lines.first(),
                 QStringLiteral("WARNING: ESL2: \"api nosuch\\n\\n\" returned error: "
                                "\"-ERR nosuch Command not found!\\n\""));
}

// The text is what connectError must carry, character for character. An empty one marks an error
// that the client ignores.
void EslClientTest::socketErrors_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("temporary") << QAbstractSocket::TemporaryError << "";
    QTest::newRow("network") << QAbstractSocket::NetworkError << "network error";
    QTest::newRow("access") << QAbstractSocket::SocketAccessError << "socker access error";
    QTest::newRow("address in use") << QAbstractSocket::AddressInUseError << "address in user";
    QTest::newRow("wrong state") << QAbstractSocket::OperationError << "operation error (wrong state)";
    QTest::newRow("unknown") << QAbstractSocket::UnknownSocketError << "unknown error";
}

void EslClientTest::socketErrors()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, text);
    EslSimulator simulator;
    EslSession session(&simulator);
    QVERIFY(session.open());
    QSignalSpy errorSpy(&session.esl, &ESL2::connectError);

    LogCapture log;
    // Calls the slot by name with a given error, as most of these are hard to provoke on a real
    // socket. The direct connection runs it inside this call, so the results can be checked at
    // once.
    QVERIFY(QMetaObject::invokeMethod(&session.esl, "socketError", Qt::DirectConnection,
                                      Q_ARG(QAbstractSocket::SocketError, error)));
    // A temporary error leaves the link as it is: no signal and no line in the log.
    if (text.isEmpty()) {
        QCOMPARE(errorSpy.count(), 0);
        QCOMPARE(session.disconnectedSpy.count(), 0);
        QVERIFY(LogCapture::lines().isEmpty());
        return;
    }
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(errorSpy.first().first().toString(), text);
    QCOMPARE(LogCapture::count(QStringLiteral("WARNING: ESL2::socketError(): \"") + text + QLatin1Char('"')), 1);
    // Any other error in the table ends the link even though the socket itself was working, and
    // the client then reconnects by itself.
    QCOMPARE(session.disconnectedSpy.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(session.connectedSpy.count(), 2, 3000);
}

// An event sent by one client comes back to all connected ones, the sender included, so both
// consoles learn of the change in the same way.
void EslClientTest::sendEventReachesEveryConsole()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    EslSession first(&simulator);
    EslSession second(&simulator);
    QVERIFY(first.open());
    QVERIFY(second.open());
    QSignalSpy firstSpy(&first.esl, &ESL2::conferenceEvent);
    QSignalSpy secondSpy(&second.esl, &ESL2::conferenceEvent);

    ReplySink sink;
    // The headers follow the command line and the empty line ends the message; without it the
    // server would go on waiting for more headers.
    first.esl.postRequest(QStringLiteral("sendevent CUSTOM\nEvent-Subclass: conference::maintenance\n"
                                         "Action: add-member\nConference-Name: 3000\nMember-ID: virtual\n\n"),
                          &sink, "userListReceived", 0);
    QTRY_COMPARE(firstSpy.count(), 1);
    QTRY_COMPARE(secondSpy.count(), 1);
    QTRY_COMPARE(sink.replies.size(), 1);
    for (QSignalSpy *spy : {&firstSpy, &secondSpy}) {
        const ESL2::Event event = spy->first().first().value<ESL2::Event>();
        QCOMPARE(event.value(QStringLiteral("Action")), QStringLiteral("add-member"));
        QCOMPARE(event.value(QStringLiteral("Member-ID")), QStringLiteral("virtual"));
        // The reply names the identifier of the new event. Finding it in both copies proves that
        // the two clients received this very event.
        QCOMPARE(QStringLiteral("+OK ") + event.value(QStringLiteral("Event-UUID")), sink.replies.first().text);
    }
}

void EslClientTest::destructionAnswersWaitingCallers()
{
    EslSimulator simulator;
    QVERIFY(simulator.listen());
    simulator.onSilence(QStringLiteral("^api held$"));
    // On the heap so that the client can be destroyed before the sink that waits for its answers.
    auto *session = new EslSession(&simulator);
    QVERIFY(session->open());
    ReplySink sink;
    session->esl.postRequest(QStringLiteral("api held\n\n"), &sink, "userListReceived", 1);
    session->esl.postRequest(QStringLiteral("api version\n\n"), &sink, "userListReceived", 2);
    QVERIFY(simulator.waitForCommand(QStringLiteral("^api held$")));
    QTest::qWait(20);
    delete session;
    // The answers are collected after the client is gone, so their delivery must not depend on it
    // still existing.
    QTRY_COMPARE(sink.replies.size(), 2);
    // The same order as after a lost link: first the waiting request, then the one in flight.
    QCOMPARE(contextsOf(sink), (QList<QVariant>{2, 1}));
    // A reconnect that outlived the client would show up as a second connection within these three
    // intervals.
    QTest::qWait(3 * kReconnectMs);
    QCOMPARE(simulator.acceptedConnections(), 1);
}

// Creates an application object without a display, which is enough for sockets, timers and queued
// calls. The moc file is included because the class with Q_OBJECT is defined in this source and
// not in a header.
QTEST_GUILESS_MAIN(EslClientTest)
#include "tst_esl_client.moc"
