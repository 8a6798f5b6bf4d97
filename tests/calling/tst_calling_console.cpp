// The real console on a private X display, signed in to the sandbox's peers (MariaDB and the
// Event Socket simulator with the server's conference reactions): the dispatcher selects a
// user and presses Enter, the simulator receives the three blocks of the call, and the call
// rings and connects in the selected conference.

#include <QRegularExpression>
#include <QtTest>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"
#include "tests/fixtures/console/VirtualDisplay.h"
#include "tests/fixtures/eslsim/EslSimConferences.h"

namespace {

const char kAddress[] = "127.0.26.20";
const int kLoginTimeoutMs = 30000;

} // namespace

class CallingConsoleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void selectedUserIsCalledWithEnter();

private:
    VirtualDisplay display;
    SignInPeers peers{QString::fromLatin1(kAddress)};
};

void CallingConsoleTest::initTestCase()
{
    QVERIFY2(display.start(), qPrintable(display.errorString()));
    QVERIFY2(peers.start(), qPrintable(peers.errorString()));
}

void CallingConsoleTest::selectedUserIsCalledWithEnter()
{
    ConsoleProcess console;
    console.setDisplay(display.display());
    ConsoleProcess::Settings settings;
    settings.uri = peers.uri();
    settings.password = SignInPeers::sipPassword();
    console.writeConfig(settings);
    QVERIFY(console.start());
    const QString window =
        display.waitForWindow(console.pid(), QStringLiteral("^TZ83-Dispatcher-943$"), kLoginTimeoutMs);
    QVERIFY2(!window.isEmpty(), qPrintable(console.stderrText().right(3000)));
    EslSimulator &server = peers.eventSocket();
    QVERIFY(server.waitForCommand(QStringLiteral("^api conference xml_list"), 15000));
    QTest::qWait(500);
    server.clearReceived();

    // The users pane is the first pane right of the side menu; its second row is the first
    // group below the dispatcher's own account: open it and go down to its second user (the
    // first, Волков Сергей, is not registered and cannot be called).
    // The window is placed and sized after it is first mapped; on a loaded machine that
    // can take a moment.
    QTRY_VERIFY_WITH_TIMEOUT(display.geometry(window).width() > 400, 30000);
    const QPoint user(120, 100);
    QVERIFY(display.click(window, user));
    QVERIFY(display.sendKeys(window, QStringLiteral("Right")));
    QVERIFY(display.sendKeys(window, QStringLiteral("Down")));
    QVERIFY(display.sendKeys(window, QStringLiteral("Down")));
    QTest::qWait(200);
    QVERIFY(display.sendKeys(window, QStringLiteral("Return")));

    QVERIFY2(server.waitForCommand(QStringLiteral("^sendevent"), 10000),
             qPrintable(server.receivedFirstLines().join(QLatin1Char('\n'))));
    QStringList blocks;
    for (const EslSimulator::ReceivedCommand &command : server.received()) {
        const QString text = QString::fromUtf8(command.bytes);
        if (text.startsWith(QLatin1String("api create_uuid")) || text.startsWith(QLatin1String("bgapi originate"))
            || text.startsWith(QLatin1String("sendevent")))
            blocks << text;
    }
    QVERIFY2(blocks.size() == 3, qPrintable(server.receivedFirstLines().join(QLatin1Char('\n'))));
    QCOMPARE(blocks.at(0), QStringLiteral("api create_uuid\n\n"));
    const QRegularExpressionMatch originate =
        QRegularExpression(QStringLiteral("^bgapi originate \\{.*origination_uuid=([0-9a-f-]+)\\]user/([^,]+),.*"
                                          "'([^']+)' XML conference\n\n$"))
            .match(blocks.at(1));
    QVERIFY2(originate.hasMatch(), qPrintable(server.receivedFirstLines().join(QLatin1Char('\n'))));
    const QString uuid = originate.captured(1);
    const QString uri = originate.captured(2);
    const QString conference = originate.captured(3);
    QVERIFY2(blocks.at(2).startsWith(
                 QStringLiteral("sendevent\nEvent-Name: CUSTOM\nEvent-Subclass: conference::maintenance\n"
                                "Conference-Name: %1\nAction: add-member\nChannel-Presence-ID: %2\n"
                                "Member-ID: virtual\nMember-Type: member\nChannel-Call-UUID: %3\n"
                                "Member-Job-UUID: ")
                     .arg(conference, uri, uuid)),
             qPrintable(blocks.at(2)));

    // The call rings for a moment and connects: the called user is a member on the server.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const EslSimConferences::Member &member : peers.conferences().members(conference)) {
                if (member.callUuid == uuid && member.presenceId == uri)
                    return true;
            }
            return false;
        }(),
        10000);
    console.kill();
}

QTEST_MAIN(CallingConsoleTest)
#include "tst_calling_console.moc"
