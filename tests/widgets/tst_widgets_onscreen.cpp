// The widgets on a real X server (a private Xvfb) under the application style sheet: the
// pointer is moved and clicked with xdotool, as a person would, and the colours are read
// back from the screen. Hover colours of the warnings panel, the page selector and the dial
// pad, a pressed pad key, and the multi-select popup kept open by two clicks.

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QtTest>

#include "WidgetPixels.h"
#include "app/StyleSheet.h"
#include "tests/fixtures/console/OnScreen.h"
#include "views/DoubleLineButton.h"
#include "views/ErrorPanel.h"
#include "views/MultiListWidget.h"
#include "views/TelephoneNumberDlg.h"

using namespace WidgetPixels;

// The functions share one window, built once before the first of them runs, so text or ticks left
// by one are seen by the next. An xdotool event reaches the application through the X server and
// is handled only when the event loop runs, which is why results are awaited with the QTRY macros.
class WidgetsOnScreenTest : public QObject
{
    Q_OBJECT

public:
    explicit WidgetsOnScreenTest(const QString &display)
        : display(display)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void hoverColours_data();
    void hoverColours();
    void pressedPadKey();
    void popupStaysOpenForTwoTicks();

private:
    bool xdotool(const QStringList &arguments);
    bool pointAt(QWidget *widget, const QPoint &local);
    QColor screenColour(QWidget *widget, const QPoint &local);
    QWidget *widget(const QString &name);

    QString display;
    // Owns the widgets below through Qt parenthood, so the three plain pointers are not deleted by
    // hand and dangle once the window is reset.
    std::unique_ptr<QWidget> window;
    ErrorPanel *panel = nullptr;
    MultiListWidget *combo = nullptr;
    TelephoneNumberDlg *pad = nullptr;
};

bool WidgetsOnScreenTest::xdotool(const QStringList &arguments)
{
    return OnScreen::xdotool(display, arguments);
}

bool WidgetsOnScreenTest::pointAt(QWidget *target, const QPoint &local)
{
    return OnScreen::pointAt(display, target, local);
}

// Grabs one pixel of the root window (id 0) at the point's global position, so the result is what
// the screen shows there, including whatever lies over the target.
QColor WidgetsOnScreenTest::screenColour(QWidget *target, const QPoint &local)
{
    const QPoint global = target->mapToGlobal(local);
    const QImage pixel = QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
    return pixel.pixelColor(0, 0);
}

// Searches the whole child tree, so keys nested inside the pad are found; the result is null when
// no child has the name.
QWidget *WidgetsOnScreenTest::widget(const QString &name)
{
    return window->findChild<QWidget *>(name);
}

void WidgetsOnScreenTest::initTestCase()
{
    window = std::make_unique<QWidget>();
    window->setGeometry(0, 0, 900, 600);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);

    panel = new ErrorPanel;
    panel->setObjectName(QStringLiteral("errorPanel"));
    layout->addWidget(panel);

    auto *selector = new DoubleLineButton(QStringLiteral("Звук"), QStringLiteral("Устройства"));
    selector->setObjectName(QStringLiteral("soundPage"));
    selector->setFixedWidth(300);
    layout->addWidget(selector);

    combo = new MultiListWidget;
    combo->setObjectName(QStringLiteral("absentUsers"));
    combo->setView(new QListView);
    auto *model = qobject_cast<QStandardItemModel *>(combo->model());
    for (const char *name : {"1001", "1002", "1003"}) {
        auto *item = new QStandardItem(QString::fromLatin1(name));
        // Replaces the default flags, so an entry can be ticked but not selected or edited. The
        // check state has to be set as well: without it the view draws no box.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
        model->appendRow(item);
    }
    layout->addWidget(combo, 0, Qt::AlignLeft);
    layout->addStretch();

    pad = new TelephoneNumberDlg(nullptr);
    // Clearing the window type bits turns the dialog into a plain child, placed in the test
    // window's coordinates instead of being a window of its own.
    pad->setParent(window.get(), pad->windowFlags() & ~Qt::WindowType_Mask);
    pad->move(550, 150);

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    panel->addError(QStringLiteral("Нет ответа от сервера FreeSwitch"));
    pad->clearNumber();
    pad->show();
    pad->raise();
    // Runs the event loop for a moment so that layout and first painting are done before a pixel
    // is read.
    QTest::qWait(200);
}

void WidgetsOnScreenTest::cleanupTestCase()
{
    window.reset();
}

void WidgetsOnScreenTest::hoverColours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("at");     // where the colour is read; negative counts from the right/bottom
    QTest::addColumn<QColor>("normal"); // invalid: the window's own background
    QTest::addColumn<QColor>("hovered");

    QTest::newRow("warnings panel") << "errorPanel" << QPoint(4, 4) << QColor(0xff, 0x30, 0x30)
                                    << QColor(0xef, 0x00, 0x00);
    QTest::newRow("page selector") << "soundPage" << QPoint(-4, 4) << QColor() << QColor(0xf6, 0xf6, 0xf6);
    QTest::newRow("pad key") << "key5" << QPoint(4, 4) << QColor(0xed, 0xed, 0xed) << QColor(0xde, 0xde, 0xde);
    QTest::newRow("pad close button") << "closeButton" << QPoint(7, 7) << QColor(0xf8, 0xf8, 0xf8)
                                      << QColor(0xe3, 0xe3, 0xe3);
}

void WidgetsOnScreenTest::hoverColours()
{
    QFETCH(QString, name);
    QFETCH(QPoint, at);
    QFETCH(QColor, normal);
    QFETCH(QColor, hovered);

    QWidget *target = widget(name);
    QVERIFY2(target, qPrintable(name));
    // On the selector, 300 wide, the offset -4 becomes x = 296, while 4 stays 4; -1 would be the
    // last column.
    const QPoint point(at.x() < 0 ? target->width() + at.x() : at.x(), at.y() < 0 ? target->height() + at.y() : at.y());
    // Parks the pointer in the bottom right corner to drop a hover left by the previous row; the
    // leave event arrives later, hence the wait.
    QVERIFY(pointAt(window.get(), QPoint(890, 590)));
    QTRY_VERIFY(!target->underMouse());
    // A row without a normal colour expects the window to show through the target, so the
    // reference is read from the screen too.
    if (!normal.isValid())
        normal = screenColour(window.get(), QPoint(890, 590));
    QTRY_VERIFY2(near(screenColour(target, point), normal), qPrintable(screenColour(target, point).name()));

    QVERIFY(pointAt(target, QPoint(target->width() / 2, target->height() / 2)));
    QTRY_VERIFY(target->underMouse());
    QTRY_VERIFY2(near(screenColour(target, point), hovered), qPrintable(screenColour(target, point).name()));

    if (target == panel) {
        // The mute icon shows while the pointer is over the panel: its grey loudspeaker.
        const int right = panel->width() - 1;
        // For a panel 900 wide, right is 899, so the strip covers x from 859 to 882 at full
        // height.
        const QImage band = QGuiApplication::primaryScreen()
                                ->grabWindow(0, panel->mapToGlobal(QPoint(right - 40, 0)).x(),
                                             panel->mapToGlobal(QPoint(0, 0)).y(), 24, panel->height())
                                .toImage();
        QVERIFY2(!inked(band, hovered).isNull(), "the mute icon is on the screen");
    }
}

void WidgetsOnScreenTest::pressedPadKey()
{
    QWidget *key = widget(QStringLiteral("key7"));
    QLineEdit *editor = pad->findChild<QLineEdit *>(QStringLiteral("numberEditor"));
    editor->clear();
    QVERIFY(pointAt(key, QPoint(key->width() / 2, key->height() / 2)));
    QVERIFY(xdotool({"mousedown", "1"}));
    QTRY_COMPARE(editor->text(), QStringLiteral("7")); // on press, before the release
    QTRY_VERIFY2(near(screenColour(key, QPoint(4, 4)), QColor(0x99, 0x99, 0x99)),
                 qPrintable(screenColour(key, QPoint(4, 4)).name()));
    QVERIFY(xdotool({"mouseup", "1"}));
    // The pointer is still over the key, so the release brings back the hover colour, not the
    // normal one. Waiting for it also ensures that the release has been handled before the text is
    // compared again, which shows that it typed no second digit.
    QTRY_VERIFY(near(screenColour(key, QPoint(4, 4)), QColor(0xde, 0xde, 0xde)));
    QCOMPARE(editor->text(), QStringLiteral("7"));
    pad->clearNumber();
}

void WidgetsOnScreenTest::popupStaysOpenForTwoTicks()
{
    // The spies have to exist before the click, or the first signal would be missed.
    QSignalSpy opening(combo, &MultiListWidget::popupOpening);
    QSignalSpy closed(combo, &MultiListWidget::popupClosed);
    QVERIFY(pointAt(combo, QPoint(combo->width() / 2, combo->height() / 2)));
    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE(opening.count(), 1);
    QAbstractItemView *view = combo->view();
    QTRY_VERIFY(view->isVisible());
    QTest::qWait(300); // past the popup's guard against the opening click's release

    for (int row : {0, 2}) {
        const QRect entry = view->visualRect(combo->model()->index(row, 0));
        // visualRect is in viewport coordinates, so the pointer is aimed through the viewport and
        // not the view.
        QVERIFY(pointAt(view->viewport(), QPoint(entry.left() + 10, entry.center().y())));
        QVERIFY(xdotool({"click", "1"}));
        QTRY_COMPARE(combo->itemData(row, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY2(view->isVisible(), "a tick keeps the popup open");
    }
    QCOMPARE(closed.count(), 0);
    // The extra parentheses keep the comma of the braced list from splitting the macro's
    // arguments.
    QCOMPARE(combo->checkedItems(), (QStringList{"1001", "1003"}));

    // A click outside closes it.
    QVERIFY(pointAt(window.get(), QPoint(450, 580)));
    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!view->isVisible());
    QCOMPARE(combo->checkedItems(), (QStringList{"1001", "1003"}));
}

namespace {

const char kDisplayVariable[] = "TZ83_WIDGETS_TEST_DISPLAY";

} // namespace

// Settles the display first, because QApplication connects to it in its constructor; otherwise the
// result of the run on the virtual display becomes the exit code. The style sheet is set before
// the test builds its widgets.
int main(int argc, char **argv)
{
    if (!OnScreen::onDisplay(kDisplayVariable))
        return OnScreen::runOnVirtualDisplay(argc, argv, kDisplayVariable);
    QApplication app(argc, argv);
    app.setStyleSheet(QString::fromUtf8(styleSheetText()));
    WidgetsOnScreenTest test(OnScreen::display(kDisplayVariable));
    return QTest::qExec(&test, argc, argv);
}

#include "tst_widgets_onscreen.moc"
