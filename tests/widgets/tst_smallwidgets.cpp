// The small input widgets as their owners use them: the hints of the two line editors checked
// by pixel against a reference rendering, Escape, the main window's key filter, the page
// selector buttons under the application style sheet, Return in the date and time editors.

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include "WidgetPixels.h"
#include "app/StyleSheet.h"
#include "views/DateEditWithApplyFilter.h"
#include "views/DoubleLineButton.h"
#include "views/EditorWithTextBackground.h"
#include "views/KeyEnterReceiver.h"
#include "views/LineEditEscapeKey.h"
#include "views/TimeEditWithApplyFilter.h"

using namespace WidgetPixels;

namespace {

// The widgets under test and the reference image share this size, so a position in one means the
// same position in the other. Its height also enters the baseline formula in expectedHint().
const QSize kEditorSize(260, 36);
const QColor kHintColour(160, 160, 164);

// Where the hint must be: the text drawn in black with the given font from (x, baseline).
QRect expectedHint(const QFont &editorFont, const QString &text, int x, int pixelSize)
{
    // Family, weight and style stay those of the editor; the pixel size alone is replaced, because
    // a hint may be drawn in another size than the typed text.
    QFont font = editorFont;
    font.setPixelSize(pixelSize);
    QImage image(kEditorSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.setRenderHint(QPainter::Antialiasing);
    // The size the font system really resolved, which can differ from the one asked for. The
    // baseline follows from it in integer arithmetic: with height 36, 14 gives 14 + 22 / 2 - 2 =
    // 23, 15 gives 15 + 21 / 2 - 2 = 23 and 20 gives 20 + 16 / 2 - 2 = 26.
    const int p = painter.fontInfo().pixelSize();
    painter.drawText(x, p + (kEditorSize.height() - p) / 2 - 2, text);
    // Painting has to be finished before the image is read: the return expression is evaluated
    // before the painter's destructor would run.
    painter.end();
    return inked(image, Qt::white);
}

// Compares the four edges, not position and size, and allows each edge one pixel of rounding. Two
// boxes can therefore count as the same although their widths differ by two.
bool sameBox(const QRect &a, const QRect &b)
{
    return qAbs(a.left() - b.left()) <= 1 && qAbs(a.right() - b.right()) <= 1 && qAbs(a.top() - b.top()) <= 1
        && qAbs(a.bottom() - b.bottom()) <= 1;
}

// Counts the key presses that reach it, apart from those of the modifier keys themselves.
class KeySink : public QWidget
{
public:
    // Read by keyFilter() to tell whether a key press got past the event filter to the widget.
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // QTest::keyPress() sends separate presses for the modifiers before the key itself.
        // Alt+Shift+F arrives as three presses and has to count as one.
        static const QList<int> modifierKeys{Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta};
        if (!modifierKeys.contains(event->key()))
            ++presses;
        // QWidget's own handler would ignore the event; accepting it marks it as handled here.
        event->accept();
    }
};

} // namespace

// A slot ending in _data() fills a table, and the slot of the same name runs once per row of it.
// The class has no fields: the functions build their widgets afresh as locals, so no row or test
// depends on what ran before it.
class SmallWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void hint_data();
    void hint();
    void hintGoesWhileTextIsThere();
    void escapeIsReportedNotHandled_data();
    void escapeIsReportedNotHandled();
    void keyFilter_data();
    void keyFilter();
    void keyFilterPassesOtherEvents();
    void pageButtonsAreExclusive();
    void pageButtonsUnderTheStyleSheet();
    void returnAppliesTheCommittedValue_data();
    void returnAppliesTheCommittedValue();
    void otherKeysDoNotApply_data();
    void otherKeysDoNotApply();
};

void SmallWidgetsTest::hint_data()
{
    QTest::addColumn<bool>("filterBox"); // LineEditEscapeKey, else EditorWithTextBackground
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("xOffset");
    QTest::addColumn<int>("pixelSize"); // 0: the widget's default
    // In these rows the text starts 14 pixels to the right of the offset: 0 gives 14, 4 gives 18
    // and 25 gives 39.
    QTest::addColumn<int>("expectedX");
    QTest::addColumn<int>("expectedPixelSize"); // 0: nothing is drawn

    QTest::newRow("filter box") << true << "Введите имя" << 0 << 0 << 14 << 14;
    QTest::newRow("filter box, empty hint") << true << "" << 0 << 0 << 14 << 0;
    QTest::newRow("dialog input, default size") << false << "Имя пользователя" << 0 << 0 << 14 << 14;
    QTest::newRow("dialog input, offset 25, 15 px") << false << "Телефон" << 25 << 15 << 39 << 15;
    // A capital and a letter with a descender, so the compared box reaches both above and below
    // the baseline.
    QTest::newRow("dialog input, 20 px") << false << "Wg" << 4 << 20 << 18 << 20;
    QTest::newRow("dialog input, empty hint") << false << "" << 25 << 15 << 39 << 0;
}

// Isolates the hint by subtraction: a plain QLineEdit of the same size is photographed beside the
// tested editor, and the pixels that differ are taken as the hint. Their box is compared with the
// one from expectedHint(), then their colour is checked.
void SmallWidgetsTest::hint()
{
    QFETCH(bool, filterBox);
    QFETCH(QString, hint);
    QFETCH(int, xOffset);
    QFETCH(int, pixelSize);
    QFETCH(int, expectedX);
    QFETCH(int, expectedPixelSize);

    QLineEdit plain;
    LineEditEscapeKey filter;
    EditorWithTextBackground input;
    // Both tested editors are constructed for every row, but just the chosen one is configured,
    // shown and compared through this pointer.
    QLineEdit *editor = &input;
    if (filterBox) {
        filter.setBackgroundText(hint);
        editor = &filter;
    } else {
        input.setBackgroundText(hint, xOffset);
        // Zero leaves the setter uncalled, so the row checks the size the widget has by itself.
        if (pixelSize)
            input.setBackgroundFontSize(pixelSize);
    }
    for (QLineEdit *e : {&plain, editor}) {
        e->setFixedSize(kEditorSize);
        e->show();
        QVERIFY(QTest::qWaitForWindowExposed(e));
    }
    // Frame, background and margins are alike in both shots and cancel out, which leaves the hint.
    const QRect drawn = difference(shot(&plain), shot(editor));
    // A row without a hint has no reference to draw, so the test ends here, before expectedHint()
    // would be called with size 0.
    if (!expectedPixelSize) {
        QVERIFY2(drawn.isNull(), "an empty hint draws nothing");
        return;
    }
    const QRect expected = expectedHint(editor->font(), hint, expectedX, expectedPixelSize);
    QVERIFY2(sameBox(drawn, expected),
             qPrintable(QStringLiteral("hint at (%1,%2 %3x%4), expected (%5,%6 %7x%8)")
                            .arg(drawn.x())
                            .arg(drawn.y())
                            .arg(drawn.width())
                            .arg(drawn.height())
                            .arg(expected.x())
                            .arg(expected.y())
                            .arg(expected.width())
                            .arg(expected.height())));
    // Antialiased edges blend the hint colour with the background. The darkest pixel in the box is
    // the one nearest to the pure colour, so it is the one compared, with a tolerance of 4.
    QVERIFY(near(darkest(shot(editor), drawn), kHintColour, 4));
}

// Keeps a plain editor in step with the tested one and compares the two after every change. Equal
// text cancels out in the difference, so an empty difference means no hint and a non-empty one
// means the hint is drawn.
void SmallWidgetsTest::hintGoesWhileTextIsThere()
{
    QLineEdit plain;
    LineEditEscapeKey filter;
    filter.setBackgroundText(QStringLiteral("Введите имя"));
    for (QLineEdit *e : {&plain, static_cast<QLineEdit *>(&filter)}) {
        e->setFixedSize(kEditorSize);
        e->show();
        QVERIFY(QTest::qWaitForWindowExposed(e));
    }
    // Makes sure the hint is there to begin with; otherwise its absence after the key click would
    // prove nothing.
    QVERIFY(!difference(shot(&plain), shot(&filter)).isNull());

    QTest::keyClick(&filter, Qt::Key_A);
    // The plain editor gets the same text directly, so that the glyph itself does not show up as a
    // difference.
    plain.setText(QStringLiteral("a"));
    QCOMPARE(filter.text(), QStringLiteral("a"));
    QVERIFY2(difference(shot(&plain), shot(&filter)).isNull(), "one typed character hides the hint");

    QTest::keyClick(&filter, Qt::Key_Backspace);
    plain.clear();
    QCOMPARE(filter.text(), QString());
    QVERIFY2(!difference(shot(&plain), shot(&filter)).isNull(), "the hint is back in the emptied editor");
}

void SmallWidgetsTest::escapeIsReportedNotHandled_data()
{
    // Key and modifiers travel as plain int and are cast back to their Qt types in the test.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("reports");
    QTest::addColumn<QString>("textAfter");

    // Escape is reported once whatever modifier goes with it, and the text stays. The last two
    // rows are the counterpart: ordinary keys give no report and still edit the text.
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 1 << "abc";
    QTest::newRow("Shift+Escape") << int(Qt::Key_Escape) << int(Qt::ShiftModifier) << 1 << "abc";
    QTest::newRow("Ctrl+Escape") << int(Qt::Key_Escape) << int(Qt::ControlModifier) << 1 << "abc";
    QTest::newRow("a letter is typed") << int(Qt::Key_X) << int(Qt::NoModifier) << 0 << "abcx";
    QTest::newRow("Backspace edits") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << 0 << "ab";
}

void SmallWidgetsTest::escapeIsReportedNotHandled()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, reports);
    QFETCH(QString, textAfter);

    LineEditEscapeKey filter;
    // setText() leaves the cursor behind the last character, which is why x gives "abcx" and
    // Backspace gives "ab".
    filter.setText(QStringLiteral("abc"));
    QSignalSpy escapes(&filter, &LineEditEscapeKey::EscapeKeyPressed);
    QTest::keyClick(&filter, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(escapes.count(), reports);
    QCOMPARE(filter.text(), textAfter);
}

void SmallWidgetsTest::keyFilter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("groupToggles");
    QTest::addColumn<int>("quits");

    // For F the modifiers have to be exactly Alt or exactly Meta. Adding Shift, or holding Alt and
    // Meta together, gives no toggle.
    QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << 1 << 0;
    QTest::newRow("Meta+F") << int(Qt::Key_F) << int(Qt::MetaModifier) << 1 << 0;
    QTest::newRow("Alt+Shift+F") << int(Qt::Key_F) << int(Qt::AltModifier | Qt::ShiftModifier) << 0 << 0;
    QTest::newRow("Alt+Meta+F") << int(Qt::Key_F) << int(Qt::AltModifier | Qt::MetaModifier) << 0 << 0;
    QTest::newRow("F") << int(Qt::Key_F) << int(Qt::NoModifier) << 0 << 0;
    QTest::newRow("Ctrl+F") << int(Qt::Key_F) << int(Qt::ControlModifier) << 0 << 0;
    // For Q it is enough that Ctrl is among the modifiers, so Shift or Alt held as well still
    // quits. Without Ctrl nothing is reported.
    QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << int(Qt::ControlModifier) << 0 << 1;
    QTest::newRow("Ctrl+Shift+Q") << int(Qt::Key_Q) << int(Qt::ControlModifier | Qt::ShiftModifier) << 0 << 1;
    QTest::newRow("Ctrl+Alt+Q") << int(Qt::Key_Q) << int(Qt::ControlModifier | Qt::AltModifier) << 0 << 1;
    QTest::newRow("Alt+Q") << int(Qt::Key_Q) << int(Qt::AltModifier) << 0 << 0;
    QTest::newRow("Q") << int(Qt::Key_Q) << int(Qt::NoModifier) << 0 << 0;
}

// Checks two things per key: which signal the filter emits and whether it swallows the event. The
// second is seen from the counter of the window behind the filter.
void SmallWidgetsTest::keyFilter()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, groupToggles);
    QFETCH(int, quits);

    KeySink window;
    auto *receiver = new KeyEnterReceiver(&window);
    // An event filter sees the events before the window's own handlers, so a press it consumes is
    // missing from KeySink::presses.
    window.installEventFilter(receiver);
    QSignalSpy toggles(receiver, &KeyEnterReceiver::ShowHideAllUsersGroup);
    QSignalSpy quitRequests(receiver, &KeyEnterReceiver::quit);

    QTest::keyPress(&window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(toggles.count(), groupToggles);
    QCOMPARE(quitRequests.count(), quits);
    // No row expects both signals. A reported key must stop at the filter, giving 0 presses; an
    // unreported one such as Alt+Q must go through exactly once.
    const bool consumed = groupToggles + quits > 0;
    QCOMPARE(window.presses, consumed ? 0 : 1);
}

void SmallWidgetsTest::keyFilterPassesOtherEvents()
{
    KeySink window;
    // Declared after the window, so it is destroyed first, while the window it filters still
    // exists.
    KeyEnterReceiver receiver(&window);
    window.installEventFilter(&receiver);
    QSignalSpy toggles(&receiver, &KeyEnterReceiver::ShowHideAllUsersGroup);
    QSignalSpy quitRequests(&receiver, &KeyEnterReceiver::quit);

    // The same combinations that are reported on press. Reacting to the release too would report
    // one keystroke twice.
    QTest::keyRelease(&window, Qt::Key_F, Qt::AltModifier);
    QTest::keyRelease(&window, Qt::Key_Q, Qt::ControlModifier);
    // Qt sends ShortcutOverride ahead of the actual key press, so a filter that took it for a
    // press would ask to quit twice. sendEvent() delivers at once and takes no ownership, so the
    // event can live on the stack.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::sendEvent(&window, &override);
    QCOMPARE(toggles.count(), 0);
    QCOMPARE(quitRequests.count(), 0);
}

void SmallWidgetsTest::pageButtonsAreExclusive()
{
    QWidget page;
    auto *layout = new QHBoxLayout(&page);
    // Created without a parent; adding the buttons to the page's layout makes the page their
    // parent and owner.
    auto *first = new DoubleLineButton(QStringLiteral("Подключение"), QStringLiteral("Сервер и SIP"));
    auto *second = new DoubleLineButton(QStringLiteral("Звук"), QStringLiteral("Устройства"));
    layout->addWidget(first);
    layout->addWidget(second);
    // The order is fixed: the title is at index 0 and the subtitle at index 1. The labels are
    // found by object name, so renaming them in the button breaks these tests.
    const auto labels = [](DoubleLineButton *b) {
        return QList<QLabel *>{b->findChild<QLabel *>("title"), b->findChild<QLabel *>("subtitle")};
    };
    QCOMPARE(labels(first).at(0)->text(), QStringLiteral("Подключение"));
    QCOMPARE(labels(first).at(1)->text(), QStringLiteral("Сервер и SIP"));
    QVERIFY(first->isCheckable());
    // A stock button works out its hint from its own text and icon; here the hint has to come from
    // the layout that holds the two labels.
    QCOMPARE(first->sizeHint(), first->layout()->sizeHint());
    // The enabled state of the labels mirrors the checked state of their button, and both buttons
    // start unchecked.
    for (QLabel *label : labels(first) + labels(second))
        QVERIFY(!label->isEnabled());

    // Checked from code and before the page is shown: the labels have to follow this as well as a
    // click.
    first->setChecked(true);
    for (QLabel *label : labels(first))
        QVERIFY(label->isEnabled());
    for (QLabel *label : labels(second))
        QVERIFY(!label->isEnabled());

    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The test sets up no button group, so unchecking the first button is left to the buttons
    // themselves.
    QTest::mouseClick(second, Qt::LeftButton);
    QVERIFY(second->isChecked());
    QVERIFY(!first->isChecked());
    for (QLabel *label : labels(first))
        QVERIFY(!label->isEnabled());
    for (QLabel *label : labels(second))
        QVERIFY(label->isEnabled());

    // A click on the checked one (on its label) keeps it checked.
    QTest::mouseClick(labels(second).at(0), Qt::LeftButton);
    // A checkable button that is not exclusive would be switched off by a second click.
    QVERIFY(second->isChecked());
}

void SmallWidgetsTest::pageButtonsUnderTheStyleSheet()
{
    QWidget page;
    // Set on the page, the sheet reaches the buttons as its children and leaves the rest of the
    // application as it was.
    page.setStyleSheet(QString::fromUtf8(styleSheetText()));
    auto *layout = new QHBoxLayout(&page);
    auto *checked = new DoubleLineButton(QStringLiteral("Подключение"), QStringLiteral("Сервер и SIP"));
    auto *unchecked = new DoubleLineButton(QStringLiteral("Звук"), QStringLiteral("Устройства"));
    layout->addWidget(checked);
    layout->addWidget(unchecked);
    checked->setChecked(true);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Checked once the page is exposed, because the layout has given the button its real size by
    // then.
    QVERIFY(checked->height() >= 69);

    const QImage on = shot(checked);
    const QImage off = shot(unchecked);
    // The sample lies three pixels in from the top right corner, where the button's background is
    // expected rather than text.
    QVERIFY2(near(on.pixelColor(on.width() - 3, 3), QColor(0x29, 0x8f, 0xcc)), "checked: the accent colour");
    // In a negated check the wider tolerance is the stricter one: a colour merely close to the
    // accent fails too.
    QVERIFY(!near(off.pixelColor(off.width() - 3, 3), QColor(0x29, 0x8f, 0xcc), 20));
    // The bottom line of every selector.
    QVERIFY(near(off.pixelColor(off.width() / 2, off.height() - 1), QColor(0xea, 0xea, 0xea)));

    // The rectangle is in the coordinates of the label's parent and is used unchanged to index the
    // button's shot.
    const auto labelArea = [](DoubleLineButton *b, const char *name) {
        return b->findChild<QLabel *>(name)->geometry();
    };
    // One matching pixel is enough, since the edges of the glyphs are blended and just their cores
    // reach the full text colour.
    const auto hasColour = [](const QImage &image, const QRect &area, const QColor &colour) {
        // bottom() and right() of a QRect are the last row and column inside it, hence the <= in
        // both loops.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (near(image.pixelColor(x, y), colour, 3))
                    return true;
        return false;
    };
    QVERIFY2(hasColour(on, labelArea(checked, "title"), Qt::white), "checked title: white");
    QVERIFY2(hasColour(on, labelArea(checked, "subtitle"), QColor(0xab, 0xcc, 0xe6)), "checked subtitle");
    QVERIFY2(hasColour(off, labelArea(unchecked, "title"), Qt::black), "unchecked title: black");
    QVERIFY2(hasColour(off, labelArea(unchecked, "subtitle"), QColor(0x9e, 0x9e, 0x9e)), "unchecked subtitle");
}

void SmallWidgetsTest::returnAppliesTheCommittedValue_data()
{
    QTest::addColumn<bool>("dateEditor");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    QTest::newRow("date, Return") << true << int(Qt::Key_Return) << int(Qt::NoModifier);
    // The keypad's key has its own code, Key_Enter, and carries KeypadModifier. The rows with
    // Shift and Ctrl show that further modifiers do not stop the signal.
    QTest::newRow("date, keypad Enter") << true << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("date, Shift+Return") << true << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("time, Return") << false << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("time, keypad Enter") << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("time, Ctrl+Return") << false << int(Qt::Key_Return) << int(Qt::ControlModifier);
}

// Checks the order inside the editor: the typed value has to be committed before the signal goes
// out. The receiver reads the value during the signal, so an early signal would show it the 15th
// or 10:15.
void SmallWidgetsTest::returnAppliesTheCommittedValue()
{
    QFETCH(bool, dateEditor);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    DateEditWithApplyFilter dateEdit;
    TimeEditWithApplyFilter timeEdit;
    // The cast gives both branches of the conditional a common pointer type.
    QDateTimeEdit *editor = dateEditor ? static_cast<QDateTimeEdit *>(&dateEdit) : &timeEdit;
    // Without tracking, only the editor's own Return handling commits the typed value.
    editor->setKeyboardTracking(false);
    if (dateEditor) {
        // A fixed format makes the sections, and so the meaning of the typed digits, independent
        // of the system locale.
        dateEdit.setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        dateEdit.setDate(QDate(2024, 1, 15));
    } else {
        timeEdit.setDisplayFormat(QStringLiteral("hh:mm"));
        timeEdit.setTime(QTime(10, 15));
    }
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    // With the section selected, the digits replace its contents: 15 becomes 20 in the date, 10
    // becomes 20 in the time.
    editor->setCurrentSection(dateEditor ? QDateTimeEdit::DaySection : QDateTimeEdit::HourSection);
    editor->setSelectedSection(dateEditor ? QDateTimeEdit::DaySection : QDateTimeEdit::HourSection);
    QTest::keyClicks(editor, QStringLiteral("20"));

    QDateTime seen;
    int applies = 0;
    const auto apply = [&] {
        ++applies;
        // Read inside the slot and not after the key click, because the value at the moment of the
        // signal is what counts.
        seen = editor->dateTime();
    };
    connect(&dateEdit, &DateEditWithApplyFilter::ApplyFilterByEnterPressed, this, apply);
    connect(&timeEdit, &TimeEditWithApplyFilter::ApplyFilterByEnterPressed, this, apply);
    QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Exactly one signal for one keystroke; the typing took place before the connections and is
    // not counted.
    QCOMPARE(applies, 1);
    if (dateEditor)
        QCOMPARE(seen.date(), QDate(2024, 1, 20));
    else
        QCOMPARE(seen.time(), QTime(20, 15));
}

void SmallWidgetsTest::otherKeysDoNotApply_data()
{
    QTest::addColumn<bool>("dateEditor");
    QTest::addColumn<int>("key");

    // Two kinds of editor times four keys make eight rows. newRow() copies the name, so a
    // temporary string is enough.
    for (bool date : {true, false}) {
        const char *kind = date ? "date, " : "time, ";
        QTest::newRow(QByteArray(kind).append("Up").constData()) << date << int(Qt::Key_Up);
        QTest::newRow(QByteArray(kind).append("Escape").constData()) << date << int(Qt::Key_Escape);
        QTest::newRow(QByteArray(kind).append("Tab").constData()) << date << int(Qt::Key_Tab);
        QTest::newRow(QByteArray(kind).append("digit").constData()) << date << int(Qt::Key_1);
    }
}

void SmallWidgetsTest::otherKeysDoNotApply()
{
    QFETCH(bool, dateEditor);
    QFETCH(int, key);

    DateEditWithApplyFilter dateEdit;
    TimeEditWithApplyFilter timeEdit;
    QDateTimeEdit *editor = dateEditor ? static_cast<QDateTimeEdit *>(&dateEdit) : &timeEdit;
    // Both editors are watched and their counts added up, so the check is the same for either kind
    // of row.
    QSignalSpy dateApplies(&dateEdit, &DateEditWithApplyFilter::ApplyFilterByEnterPressed);
    QSignalSpy timeApplies(&timeEdit, &TimeEditWithApplyFilter::ApplyFilterByEnterPressed);
    const QDateTime before = editor->dateTime();
    QTest::keyClick(editor, Qt::Key(key));
    QCOMPARE(dateApplies.count() + timeApplies.count(), 0);
    // Up is the one key here whose effect on the value is certain, since it steps the current
    // section. It shows that the key still reaches the base class.
    if (key == Qt::Key_Up)
        QVERIFY2(editor->dateTime() != before, "the editor's own handling still runs");
}

// Generates the main() that creates the application object and runs the slots. The moc output is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(SmallWidgetsTest)
#include "tst_smallwidgets.moc"
