// The warnings panel without sound: the queue's real 5-second windows (independent scenarios
// run side by side on panels of their own, so the whole timing costs one run of about 18 s),
// the text and tool tip as plain text, and the look under the application style sheet: its
// colours, the hover colour, the mute button showing the alarm's state and the mute band's
// edges.

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

#include "WidgetPixels.h"
#include "app/StyleSheet.h"
#include "views/ErrorPanel.h"

using namespace WidgetPixels;

namespace {

// The panel's background without and with the mouse over it. inked() needs the one that applies at
// the time of the shot: with the other, the whole background would count as ink.
const QColor kPanelColour(0xff, 0x30, 0x30);
const QColor kHoverColour(0xef, 0x00, 0x00);

// One independent run of the queue: commands at given times after the start, "+X" adds X,
// "!X" adds X as urgent, "-X" withdraws X, "=X" checks that X is shown, "=" that the panel is
// hidden. `seen` is every
// text the panel showed, in order, sampled while the run goes on.
struct Scenario
{
    QString name;
    // Pairs of milliseconds after the start and a command; steps with the same time run in the
    // order written.
    QList<QPair<int, QString>> script;
    QStringList seen;
    QStringList expectedSeen;

    // Owns the panel through its layout, so the pointer below must not be deleted separately. As a
    // widget it also makes a scenario impossible to copy.
    QWidget host;
    ErrorPanel *panel = nullptr;
    QStringList failures;
};

// Records a text when it differs from the last one recorded. A hidden panel leaves no entry, so A,
// hidden, A again counts as a single A.
void sample(Scenario &s)
{
    const QString now = s.panel->isVisible() ? s.panel->text() : QString();
    if (!now.isEmpty() && (s.seen.isEmpty() || s.seen.last() != now))
        s.seen << now;
}

// Carries out one command. A failed check is noted rather than asserted, so the other scenarios go
// on. The sample at the end catches a text that a command brings up at once.
void run(Scenario &s, int at, const QString &command)
{
    const QString text = command.mid(1);
    if (command.startsWith('+')) {
        s.panel->addError(text);
    } else if (command.startsWith('!')) {
        s.panel->addUrgentError(text);
    } else if (command.startsWith('-')) {
        s.panel->removeError(text);
    } else {
        // A hidden panel counts as the empty text, which is what a bare "=" compares with.
        const QString shown = s.panel->isVisible() ? s.panel->text() : QString();
        if (shown != text)
            s.failures << QStringLiteral("at %1 ms: shown \"%2\", expected \"%3\"").arg(at).arg(shown, text);
    }
    sample(s);
}

} // namespace

class ErrorPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void queueTiming();
    void textAndToolTipArePlain();
    void longWarningIsElided();
    void lookUnderTheStyleSheet();
    void muteButtonShowsTheAlarmState();
    // Qt Test pairs this with muteBand() by its name and runs that test once for each row.
    void muteBand_data();
    void muteBand();
    void noDeviceIsSilentButShows();

private:
    ErrorPanel *styledPanel(QWidget &host, int width = 600);
};

// Builds the scenarios, merges their scripts into one list ordered by time and plays it against a
// single clock. Failures are collected from all scenarios and reported together.
void ErrorPanelTest::queueTiming()
{
    std::vector<std::unique_ptr<Scenario>> scenarios;
    const auto add = [&](const QString &name, QList<QPair<int, QString>> script, QStringList expectedSeen) {
        auto s = std::make_unique<Scenario>();
        s->name = name;
        s->script = script;
        s->expectedSeen = expectedSeen;
        scenarios.push_back(std::move(s));
    };
    // A holds the panel from 0 to 5000 and B from 5000 to 10000, each although withdrawn early.
    // The checks at 4600, 5400, 9600 and 10400 keep 400 ms away from these changes to allow for
    // late timers.
    add("withdrawn at 2 s: stays its 5 s, the next gets its own 5 s",
        {{0, "+A"}, {0, "+B"}, {2000, "-A"}, {4600, "=A"}, {5400, "=B"}, {6000, "-B"}, {9600, "=B"}, {10400, "="}},
        {"A", "B"});
    // Adding A again cancels its withdrawal, so it is still there at 6000. By 9000 its 5 s are
    // long over and the next withdrawal hides the panel at once.
    add("withdrawn and added again within 5 s: stays",
        {{0, "+A"}, {1000, "-A"}, {2000, "+A"}, {6000, "=A"}, {9000, "=A"}, {9000, "-A"}, {9000, "="}}, {"A"});
    add("withdrawn after its 5 s: goes at once",
        {{0, "+A"}, {5500, "=A"}, {5500, "-A"}, {5500, "="}, {6000, "+B"}, {6100, "=B"}}, {"A", "B"});
    // B has the panel by 5400, so withdrawing A does not disturb it. With nothing else queued, B
    // stays beyond its own 5 s until it is withdrawn.
    add("withdrawn after its 5 s: the next shows at once",
        {{0, "+A"}, {0, "+B"}, {4600, "=A"}, {5400, "=B"}, {5400, "-A"}, {10400, "=B"}, {10400, "-B"}, {10400, "="}},
        {"A", "B"});
    // B is withdrawn while it waits and is skipped; A still fills its 5 s, and C follows directly.
    add("withdrawn before its turn: never shown",
        {{0, "+A"},
         {0, "+B"},
         {0, "+C"},
         {1000, "-B"},
         {1000, "-A"},
         {4600, "=A"},
         {5400, "=C"},
         {5400, "-C"},
         {10000, "=C"},
         {10600, "="}},
        {"A", "C"});
    // A is added three times, yet one withdrawal removes it: after B the panel is hidden instead
    // of showing A again.
    add("the same text twice is queued once",
        {{0, "+A"}, {0, "+A"}, {0, "+B"}, {500, "+A"}, {1000, "-A"}, {5400, "=B"}, {5400, "-B"}, {10600, "="}},
        {"A", "B"});
    // B waits until 5000, when A's window ends, not 5 s from its own arrival at 1500. A returns at
    // 10000 and, withdrawn at 10400, stays until 15000.
    add("a second warning waits for the first one's 5 s, then they take turns",
        {{0, "+A"},
         {1500, "+B"},
         {1600, "=A"},
         {4600, "=A"},
         {5400, "=B"},
         {9600, "=B"},
         {10400, "=A"},
         {10400, "-B"},
         {10400, "-A"},
         {15400, "="}},
        {"A", "B", "A"});
    // A's window ended at 5000, so B takes over at 7000 without waiting. It holds the panel until
    // 12000, when A gets its next turn.
    add("a warning added long after the shown one's 5 s shows at once",
        {{0, "+A"}, {7000, "=A"}, {7000, "+B"}, {7000, "=B"}, {11600, "=B"}, {12400, "=A"}, {12400, "-B"}, {16600, "=A"}},
        {"A", "B", "A"});
    add("three standing warnings are each shown in turn",
        {{0, "+A"}, {0, "+B"}, {0, "+C"}, {5400, "=B"}, {10400, "=C"}, {15400, "=A"}, {15400, "-B"}, {15400, "-C"}},
        {"A", "B", "C", "A"});
    // D interrupts A at 1000 and takes no turns: it is still shown at 11000, and the plain C does
    // not displace it. Withdrawn after its 5 s, it gives way at once to A, which gets a full new
    // window from 12000 to 17000 before B. The last step here, at 17400, sets the length of the
    // whole run.
    add("an urgent warning shows at once and stays while it stands",
        {{0, "+A"},
         {0, "+B"},
         {1000, "!D"},
         {1000, "=D"},
         {11000, "=D"},
         {11000, "+C"},
         {11100, "=D"},
         {12000, "-D"},
         {12000, "=A"},
         {16600, "=A"},
         {17400, "=B"},
         {17400, "-A"}},
        {"A", "D", "A", "B"});
    // D's window runs from 5400 to 10400, so the withdrawal at 6000 takes effect only then and A
    // returns before 10800.
    add("an urgent warning withdrawn within its 5 s stays its 5 s, then the others come back",
        {{0, "+A"}, {5400, "!D"}, {6000, "-D"}, {10000, "=D"}, {10800, "=A"}}, {"A", "D", "A"});
    // A is withdrawn but still filling its 5 s when D arrives at 2000. D cuts that short and A is
    // dropped, so B follows when D goes at 7500.
    add("an urgent warning takes the place of one withdrawn, which does not come back",
        {{0, "+A"}, {0, "+B"}, {1000, "-A"}, {2000, "!D"}, {2100, "=D"}, {7500, "-D"}, {7500, "=B"}, {13000, "=B"}},
        {"A", "D", "B"});
    add("an urgent warning already queued as a plain one goes first",
        {{0, "+A"}, {0, "+D"}, {1000, "!D"}, {1000, "=D"}, {11000, "=D"}}, {"A", "D"});
    add("a withdrawn text that is not queued changes nothing",
        {{0, "="}, {0, "-X"}, {0, "="}, {100, "+A"}, {200, "-X"}, {5400, "-X"}, {5500, "=A"}}, {"A"});
    // The first A is gone by 5400. The one added at 5500 gets a window of its own up to 10500,
    // hence the checks at 10300 and 10700.
    add("a text added after the panel emptied starts afresh",
        {{0, "+A"}, {0, "-A"}, {5400, "="}, {5500, "+A"}, {6000, "-A"}, {10300, "=A"}, {10700, "="}}, {"A"});

    QList<std::tuple<int, Scenario *, QString>> steps;
    for (auto &s : scenarios) {
        s->host.setLayout(new QVBoxLayout);
        s->panel = new ErrorPanel;
        s->host.layout()->addWidget(s->panel);
        // A child hidden explicitly stays hidden when its host is shown; the checks for a hidden
        // panel at 0 ms rely on this.
        s->panel->hide();
        s->host.show();
        for (const auto &step : s->script)
            steps << std::make_tuple(step.first, s.get(), step.second);
    }
    // The sort must be stable: at 0 ms "+A" has to stay before "+B", and at 5400 "=B" before "-B".
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto &a, const auto &b) { return std::get<0>(a) < std::get<0>(b); });

    QElapsedTimer clock;
    clock.start();
    for (const auto &step : steps) {
        // Waiting runs the event loop, which lets the panels' timers fire. Every panel is sampled
        // about every 10 ms, also those with no step due, so that `seen` misses no turn.
        while (clock.elapsed() < std::get<0>(step)) {
            QTest::qWait(10);
            for (auto &s : scenarios)
                sample(*s);
        }
        run(*std::get<1>(step), std::get<0>(step), std::get<2>(step));
    }

    QStringList report;
    for (auto &s : scenarios) {
        if (s->seen != s->expectedSeen)
            s->failures << QStringLiteral("showed %1, expected %2").arg(s->seen.join(','), s->expectedSeen.join(','));
        for (const QString &failure : qAsConst(s->failures))
            report << s->name + ": " + failure;
    }
    QVERIFY2(report.isEmpty(), qPrintable(report.join('\n')));
}

// Puts a hidden panel at the top of the host, without margins, so that it spans the host's width.
// The host owns the panel and must outlive its use; it must come without a layout, since one is
// set here.
ErrorPanel *ErrorPanelTest::styledPanel(QWidget &host, int width)
{
    host.setStyleSheet(QString::fromUtf8(styleSheetText()));
    host.setLayout(new QVBoxLayout);
    host.layout()->setContentsMargins(0, 0, 0, 0);
    auto *panel = new ErrorPanel;
    panel->setObjectName(QStringLiteral("errorPanel"));
    host.layout()->addWidget(panel);
    // Takes the room below the panel, which gives the tests a place to move the mouse off it.
    host.layout()->addWidget(new QWidget);
    host.resize(width, 200);
    panel->hide();
    host.show();
    return panel;
}

void ErrorPanelTest::textAndToolTipArePlain()
{
    QWidget host;
    ErrorPanel *panel = styledPanel(host);
    // Markup, an ampersand and Cyrillic letters in one text: if it were read as HTML, the tags
    // would vanish and the comparisons below would fail.
    const QString warning = QStringLiteral("<b>Пользователь</b> & 1001 <img src=x> не зарегистрирован");
    panel->addError(warning);
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(panel->text(), warning);
    QCOMPARE(panel->textFormat(), Qt::PlainText);
    // The tool tip is rich text that shows the warning's characters as they are.
    QTextDocument tip;
    tip.setHtml(panel->toolTip());
    QCOMPARE(tip.toPlainText(), warning);
}

void ErrorPanelTest::longWarningIsElided()
{
    QWidget host;
    ErrorPanel *panel = styledPanel(host, 300);
    const QString start = QStringLiteral("Пользователь");
    const QString warning = start + QString(" очень длинное предупреждение").repeated(10);
    panel->addError(warning);
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage image = shot(panel);
    // The text area ends 48 pixels before the right edge, where the mute button begins; the
    // text fills it up to there.
    const QRect ink = inked(image.copy(0, 0, panel->width() - 44, image.height()), kPanelColour);
    QVERIFY2(ink.right() <= panel->width() - 48, qPrintable(QString::number(ink.right())));
    QVERIFY(ink.right() > panel->width() - 72);
    QVERIFY2(ink.left() >= 8 && ink.left() <= 10, qPrintable(QString::number(ink.left())));
    // What it draws is the elided text.
    QTextDocument tip;
    tip.setHtml(panel->toolTip());
    QCOMPARE(tip.toPlainText(), warning);
    // Takes off 48 pixels for the button and 8 for the left margin, 244 of 300, and confirms that
    // the warning is really too long for what remains.
    const QString elided = panel->fontMetrics().elidedText(warning, Qt::ElideRight, panel->width() - 48 - 8);
    QVERIFY(elided.endsWith(QChar(0x2026)));
}

void ErrorPanelTest::lookUnderTheStyleSheet()
{
    QWidget host;
    ErrorPanel *panel = styledPanel(host);
    QVERIFY(!panel->isVisible());
    panel->addError(QStringLiteral("Нет ответа от сервера FreeSwitch"));
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(panel->isVisible());
    QVERIFY(panel->height() >= 40);
    const QImage image = shot(panel);
    // Two opposite corners, a few pixels in, must show the bare background.
    QVERIFY2(near(image.pixelColor(2, 2), kPanelColour), qPrintable(image.pixelColor(2, 2).name()));
    QVERIFY(near(image.pixelColor(image.width() - 3, image.height() - 3), kPanelColour));
    // Black text, no frame.
    const QRect ink = inked(image, kPanelColour);
    QVERIFY(near(darkest(image, ink), Qt::black, 30));
    // A frame would put ink on the outermost lines, so the ink has to keep clear of the top and
    // bottom ones.
    QVERIFY(ink.top() > 0 && ink.bottom() < image.height() - 1 && ink.left() >= 8);
    QCOMPARE(panel->font().pointSize(), 12);
}

// The button is drawn with and without the mouse over the panel; once muted it looks
// different (a light key behind the struck-out speaker) also when the mouse has gone.
void ErrorPanelTest::muteButtonShowsTheAlarmState()
{
    QWidget host;
    ErrorPanel *panel = styledPanel(host);
    panel->addError(QStringLiteral("Нет ответа от сервера FreeSwitch"));
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const int right = panel->width() - 1;
    // QRect takes both corner points as inside, so this is the 24 columns from right-40 to
    // right-17 over the full height.
    const QRect iconArea(QPoint(right - 40, 0), QPoint(right - 17, panel->height() - 1));
    // The mouse has to be off the panel first: under it the background is the hover colour, and
    // all of it would count as ink. The leave event arrives through the event loop, hence the
    // polling.
    QTest::mouseMove(&host, QPoint(2, host.height() - 2));
    QTRY_VERIFY(!panel->underMouse());
    const QImage away = shot(panel);
    QVERIFY2(!inked(away.copy(iconArea), kPanelColour).isNull(), "the button is drawn without the mouse");

    QTest::mouseMove(panel, QPoint(panel->width() / 2, panel->height() / 2));
    QTRY_VERIFY(panel->underMouse());
    const QImage over = shot(panel);
    QVERIFY2(near(over.pixelColor(2, 2), kHoverColour), qPrintable(over.pixelColor(2, 2).name()));
    QVERIFY2(!inked(over.copy(iconArea), kHoverColour).isNull(), "the button is drawn under the mouse");

    QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(right - 28, panel->height() / 2));
    // Moving away again restores the normal background, so that a difference from the first shot
    // comes from the button alone.
    QTest::mouseMove(&host, QPoint(2, host.height() - 2));
    QTRY_VERIFY(!panel->underMouse());
    const QImage muted = shot(panel);
    QVERIFY2(!difference(away.copy(iconArea), muted.copy(iconArea)).isNull(), "muted looks as unmuted");
    // The light key: a pixel near white in the middle band, which the red panel never has.
    bool light = false;
    for (int x = iconArea.left(); x <= iconArea.right(); ++x)
        light = light || muted.pixelColor(x, iconArea.center().y() - 10).lightness() > 230;
    QVERIFY2(light, "no light key behind the muted speaker");
    QVERIFY(panel->isVisible());
}

void ErrorPanelTest::muteBand_data()
{
    QTest::addColumn<int>("fromRight");  // x = right - fromRight
    QTest::addColumn<int>("fromMiddle"); // y = middle + fromMiddle
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("mutes");

    // The rows sit on both sides of each edge. The band takes in the columns right-40 to right-16
    // and 12 lines either way from the middle; one pixel further does not mute.
    QTest::newRow("x = right-41") << 41 << 0 << int(Qt::LeftButton) << false;
    QTest::newRow("x = right-40") << 40 << 0 << int(Qt::LeftButton) << true;
    QTest::newRow("x = right-16") << 16 << 0 << int(Qt::LeftButton) << true;
    QTest::newRow("x = right-15") << 15 << 0 << int(Qt::LeftButton) << false;
    // The right mouse button mutes as well as the left one.
    QTest::newRow("right button") << 28 << 0 << int(Qt::RightButton) << true;
    QTest::newRow("top edge of the band") << 28 << -12 << int(Qt::LeftButton) << true;
    QTest::newRow("above the band") << 28 << -13 << int(Qt::LeftButton) << false;
    QTest::newRow("bottom edge of the band") << 28 << 12 << int(Qt::LeftButton) << true;
    QTest::newRow("below the band") << 28 << 13 << int(Qt::LeftButton) << false;
    QTest::newRow("on the text") << 200 << 0 << int(Qt::LeftButton) << false;
}

void ErrorPanelTest::muteBand()
{
    QFETCH(int, fromRight);
    QFETCH(int, fromMiddle);
    QFETCH(int, button);
    QFETCH(bool, mutes);

    QWidget host;
    ErrorPanel *panel = styledPanel(host);
    panel->addError(QStringLiteral("Пользователь 1001 не зарегистрирован"));
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // An odd height, so that the band (24 lines high) has a middle line.
    panel->setFixedHeight(45);
    QTRY_COMPARE(panel->height(), 45);
    const int right = panel->width() - 1;
    const int bottom = panel->height() - 1;
    const int inset = (bottom - 23) / 2;
    QCOMPARE(inset, 10);
    const int middle = bottom / 2; // the band is lines 10 .. 34 of 0 .. 44
    const QPoint press(right - fromRight, middle + fromMiddle);

    // The mouse goes onto the panel before the first shot, so that both shots have the hover
    // background. Otherwise the change of background would pass for muting.
    QTest::mouseMove(panel, press);
    QTRY_VERIFY(panel->underMouse());
    const QRect iconArea(QPoint(right - 40, 0), QPoint(right - 17, bottom));
    const QImage before = shot(panel).copy(iconArea);
    QTest::mouseClick(panel, Qt::MouseButton(button), Qt::NoModifier, press);
    // Muting is read from the look of the button: any changed pixel in the icon's area counts.
    const bool mutedLook = !difference(before, shot(panel).copy(iconArea)).isNull();
    QCOMPARE(mutedLook, mutes);
    QVERIFY(panel->isVisible());
}

// Neither an empty device name nor an unknown one may keep a warning from being shown.
void ErrorPanelTest::noDeviceIsSilentButShows()
{
    QWidget host;
    ErrorPanel *panel = styledPanel(host);
    panel->setVolume(80);
    panel->setAudioDevice(QString());
    // Must be set up before the call that logs the message; Qt Test fails the test if the message
    // does not come.
    QTest::ignoreMessage(QtCriticalMsg, "ErrorPanel::setAudioDevice(): device \"no such card\" not found");
    panel->setAudioDevice(QStringLiteral("no such card"));
    panel->startSoundTest();
    panel->addError(QStringLiteral("A"));
    // Checked without running the event loop, so addError() has to show the panel before it
    // returns.
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->text(), QStringLiteral("A"));
    panel->stopSoundTest();
    // Repeated on purpose: this call finds no sound test running.
    panel->stopSoundTest();
}

// Creates the QApplication that the widgets need, unlike a main function without GUI.
QTEST_MAIN(ErrorPanelTest)
#include "tst_errorpanel.moc"
