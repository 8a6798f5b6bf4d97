// One real drag under a private X server: xdotool presses on a user row of the user list,
// moves the pointer onto a conference row and releases; the conference model must call that
// user into that conference (the console of drag_console.cpp reports it).

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "tests/fixtures/console/VirtualDisplay.h"

// Qt Test runs the private slot below as the test. The console is a separate process, so all that
// the test learns about it comes from the lines it prints and from its exit code.
class RealDragTest : public QObject
{
    Q_OBJECT

private slots:
    void userDraggedOntoAConferenceIsCalled();

private:
    bool xdotool(const QProcessEnvironment &environment, const QStringList &arguments);
};

// Gives true when the tool ends within 5 s with exit code 0. A tool that cannot be started gives
// false too, because waitForFinished() then fails.
bool RealDragTest::xdotool(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(5000) && tool.exitCode() == 0;
}

void RealDragTest::userDraggedOntoAConferenceIsCalled()
{
    VirtualDisplay display;
    QVERIFY2(display.start(), qPrintable(display.errorString()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The console and xdotool share this environment, so the pointer events reach the server on
    // which the console has its window.
    environment.insert(QStringLiteral("DISPLAY"), display.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    // Declared after the display, so on an early return the console is ended before the display
    // is.
    QProcess console;
    console.setProcessEnvironment(environment);
    console.setProcessChannelMode(QProcess::SeparateChannels);
    console.start(QStringLiteral(DRAG_CONSOLE_PATH), QStringList());
    QVERIFY(console.waitForStarted(5000));

    QMap<QString, QString> said;
    const auto readLines = [&] {
        while (console.canReadLine()) {
            const QString line = QString::fromUtf8(console.readLine()).trimmed();
            // The first word is the key and the rest the value: "SOURCE 10 20" is stored as SOURCE
            // with "10 20". A repeated key overwrites the earlier value.
            said.insert(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 1));
        }
    };
    // The comma expression reads new lines at each poll. SOURCE and TARGET must have arrived along
    // with NAME: a missing one splits into a single empty string and fails the size check.
    QTRY_VERIFY_WITH_TIMEOUT((readLines(), said.contains(QStringLiteral("NAME"))), 20000);
    const QStringList source = said.value(QStringLiteral("SOURCE")).split(QLatin1Char(' '));
    const QStringList target = said.value(QStringLiteral("TARGET")).split(QLatin1Char(' '));
    QCOMPARE(source.size(), 2);
    QCOMPARE(target.size(), 2);

    QVERIFY(xdotool(environment, {"mousemove", source.at(0), source.at(1)}));
    QTest::qWait(200);
    QVERIFY(xdotool(environment, {"mousedown", "1"}));
    QTest::qWait(200);
    // Past the drag distance in small steps, then onto the conference row.
    const int sx = source.at(0).toInt(), sy = source.at(1).toInt();
    const int tx = target.at(0).toInt(), ty = target.at(1).toInt();
    // The last step lands exactly on the target despite integer division: from 100 to 250, step 1
    // gives 115 and step 10 gives 250.
    for (int step = 1; step <= 10; ++step) {
        QVERIFY(xdotool(
            environment,
            {"mousemove", QString::number(sx + (tx - sx) * step / 10), QString::number(sy + (ty - sy) * step / 10)}));
        QTest::qWait(60);
    }
    QTest::qWait(300);
    QVERIFY(xdotool(environment, {"mouseup", "1"}));

    QTRY_VERIFY_WITH_TIMEOUT((readLines(), said.contains(QStringLiteral("CALL"))), 10000);
    QCOMPARE(said.value(QStringLiteral("CALL")),
             said.value(QStringLiteral("NAME")) + QStringLiteral(" 2001@example.org"));
    QVERIFY(console.waitForFinished(5000));
    QCOMPARE(console.exitCode(), 0);
}

QTEST_GUILESS_MAIN(RealDragTest)
#include "tst_views_real_drag.moc"
