// The signed-in main window of the real executable on a private X display, checked by what
// it shows: the conferences page and the phone book page by the pixels of their style, the
// banner and the disabled pages while the Event Socket server is silent, and the box of a
// registration refused by kamailio.

#include <functional>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "KamailioRegistrar.h"

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"
#include "tests/fixtures/console/VirtualDisplay.h"

namespace {

const char kAddress[] = "127.0.25.2";
const int kLoginTimeoutMs = 45000;
const QSize kWindowSize(1200, 760);

// Colours of the style sheet and of the list delegates.
const QRgb kAccent = qRgb(41, 143, 204);       // a side-menu button that is on
const QRgb kAccentHover = qRgb(50, 159, 221);  // the same under the mouse
const QRgb kHeadLine = qRgb(218, 218, 218);    // the bottom border of a pane title
const QRgb kRowLine = qRgb(232, 232, 232);     // the bottom line of a list row
const QRgb kDisabledRow = qRgb(208, 208, 208); // a row of a disabled list
const QRgb kBanner = qRgb(255, 48, 48);
const QRgb kBannerHover = qRgb(239, 0, 0);

int countPixels(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &match)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += match(image.pixel(x, y)) ? 1 : 0;
    return count;
}

int countColour(const QImage &image, const QRect &area, QRgb colour)
{
    return countPixels(image, area, [colour](QRgb pixel) { return (pixel & 0xffffff) == (colour & 0xffffff); });
}

bool isDark(QRgb pixel)
{
    return qGray(pixel) < 110;
}

// The rows of the image whose pixels in [left, right) are of the colour for at least the
// given share of that width.
QList<int> linesOf(const QImage &image, int left, int right, QRgb colour, double share)
{
    QList<int> lines;
    for (int y = 0; y < image.height(); ++y) {
        if (countColour(image, QRect(left, y, right - left, 1), colour) >= share * (right - left))
            lines << y;
    }
    return lines;
}

// Columns of dark pixels in the band, merged into runs separated by gaps of at least minGap:
// one run per piece of text.
int textRuns(const QImage &image, const QRect &band, int minGap)
{
    int runs = 0;
    int lastDark = -minGap - 1;
    for (int x = band.left(); x <= band.right(); ++x) {
        if (countPixels(image, QRect(x, band.top(), 1, band.height()), isDark) == 0)
            continue;
        if (x - lastDark > minGap)
            ++runs;
        lastDark = x;
    }
    return runs;
}

} // namespace

class MainWindowEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void conferencesPageAndPhoneBook();
    void silentServer();
    void registrarRefusalShowsOneBoxPerReport();
    void longConferenceNameAndHugeStoredSize();

private:
    ConsoleProcess::Settings signIn() const;
    bool startConsole(const ConsoleProcess::Settings &settings);
    QImage shot();
    QImage windowNow();
    QRect sideMenuButton(const QImage &image) const;
    void clickPage(int page);
    void clickMicrophone();
    QRect usersPane(const QImage &image) const;
    int headLine(const QImage &image) const;

    VirtualDisplay display;
    SignInPeers peers{QString::fromLatin1(kAddress)};
    QScopedPointer<ConsoleProcess> console;
    QString window;
    QString artifacts;
};

void MainWindowEndToEndTest::initTestCase()
{
    QVERIFY2(display.start(), qPrintable(display.errorString()));
    QVERIFY2(peers.start(), qPrintable(peers.errorString()));
    artifacts = QDir::current().filePath(QStringLiteral("tst_e2e_mainwindow-shots"));
    QDir().mkpath(artifacts);
}

void MainWindowEndToEndTest::init()
{
    console.reset(new ConsoleProcess);
    window.clear();
}

void MainWindowEndToEndTest::cleanup()
{
    if (console && console->isRunning() && !window.isEmpty()) {
        display.sendKeys(window, QStringLiteral("ctrl+q"));
        console->waitForExit(10000);
    }
    console.reset();
}

ConsoleProcess::Settings MainWindowEndToEndTest::signIn() const
{
    ConsoleProcess::Settings settings;
    settings.uri = peers.uri();
    settings.password = SignInPeers::sipPassword();
    settings.windowState = 0;
    settings.width = kWindowSize.width();
    settings.height = kWindowSize.height();
    return settings;
}

bool MainWindowEndToEndTest::startConsole(const ConsoleProcess::Settings &settings)
{
    console->setDisplay(display.display());
    console->writeConfig(settings);
    if (!console->start())
        return false;
    window = display.waitForWindow(console->pid(), QStringLiteral("^TZ83-Dispatcher-943$"), kLoginTimeoutMs);
    return !window.isEmpty();
}

QImage MainWindowEndToEndTest::shot()
{
    QTest::qWait(400);
    return windowNow();
}

// An untitled window of the console that went away may have been found first: the window is
// looked for again when its picture cannot be taken.
QImage MainWindowEndToEndTest::windowNow()
{
    const QImage image = display.screenshot(window);
    if (!image.isNull())
        return image;
    window = display.waitForWindow(console->pid(), QStringLiteral("^TZ83-Dispatcher-943$"), 5000);
    return display.screenshot(window);
}

// The side-menu button that is on: the block of the accent colour at the left edge. The
// settings page's checked selector, right of the side menu, has the same colour.
QRect MainWindowEndToEndTest::sideMenuButton(const QImage &image) const
{
    QRect found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < 50 && x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) & 0xffffff;
            if (pixel == (kAccent & 0xffffff) || pixel == (kAccentHover & 0xffffff))
                found = found.isNull() ? QRect(x, y, 1, 1) : found.united(QRect(x, y, 1, 1));
        }
    }
    return found;
}

// The four page buttons are stacked from the top of the side menu, all of one size.
void MainWindowEndToEndTest::clickPage(int page)
{
    const QImage image = shot();
    const QRect on = sideMenuButton(image);
    QVERIFY(!on.isNull());
    const int current = on.top() / on.height();
    const QPoint target(on.center().x(), on.center().y() + (page - current) * on.height());
    QVERIFY(display.click(window, target));
    QTRY_COMPARE_WITH_TIMEOUT(sideMenuButton(windowNow()).top() / on.height(), page, 3000);
}

// The microphone is the last entry, at the foot of the side menu.
void MainWindowEndToEndTest::clickMicrophone()
{
    const QImage image = shot();
    const QRect on = sideMenuButton(image);
    QVERIFY(display.click(window, QPoint(on.center().x(), image.height() - on.height() / 2 - 2)));
}

// The first title's bottom border, a long grey line near the top of the pages.
int MainWindowEndToEndTest::headLine(const QImage &image) const
{
    const QList<int> lines = linesOf(image, 100, image.width() - 10, kHeadLine, 0.6);
    return lines.isEmpty() ? -1 : lines.first();
}

// The users pane: from the side menu's edge to the first splitter handle under the titles.
QRect MainWindowEndToEndTest::usersPane(const QImage &image) const
{
    const int line = headLine(image);
    int left = sideMenuButton(image).right() + 1;
    while (left < image.width() && (image.pixel(left, line) & 0xffffff) != (kHeadLine & 0xffffff))
        ++left;
    int right = left;
    while (right < image.width() && (image.pixel(right, line) & 0xffffff) == (kHeadLine & 0xffffff))
        ++right;
    while (right < image.width() && (image.pixel(right, line) & 0xffffff) != (kHeadLine & 0xffffff)
           && right - left < 40)
        ++right;
    return QRect(left, line + 1, right - left, image.height() - line - 60);
}

void MainWindowEndToEndTest::conferencesPageAndPhoneBook()
{
    ConsoleProcess::Settings settings = signIn();
    QFile phoneBook(QDir(console->workDir()).filePath(QStringLiteral("phonebook.txt")));
    QVERIFY(phoneBook.open(QIODevice::WriteOnly));
    phoneBook.write("Иванов Иван Иванович   1001\nПетров Пётр            1002\n");
    phoneBook.close();
    QVERIFY2(startConsole(settings), qPrintable(console->stderrText().right(4000)));
    QVERIFY(ConsoleProcess::waitUntil(
        [&] { return !peers.received(QStringLiteral("api conference xml_list")).isEmpty(); }, 15000));
    QTest::qWait(1500);

    QImage image = shot();
    image.save(artifacts + QStringLiteral("/conferences.png"));
    QVERIFY(image.width() >= kWindowSize.width() - 20);

    // Four pane titles side by side, with the grey line under them.
    const int line = headLine(image);
    QVERIFY2(line > 30 && line < 90, qPrintable(QString::number(line)));
    QCOMPARE(sideMenuButton(image).top() / sideMenuButton(image).height(), 0);
    // The users, conferences and log titles, and the participants title beside them.
    const int titles = textRuns(image, QRect(100, 5, image.width() - 110, line - 10), 60);
    QVERIFY2(titles >= 3, qPrintable(QString::number(titles)));

    // One row line per row of the users pane, 40 pixels apart: the own account and the groups,
    // then, with every group opened (Alt+F), a row more for each user in a group.
    const QRect users = usersPane(image);
    const auto rowLines = [&](const QImage &shown) {
        return linesOf(shown, users.left() + 4, users.right() - 20, kRowLine, 0.8);
    };
    const QList<int> closedRows = rowLines(image);
    QVERIFY2(closedRows.size() >= 2, qPrintable(QString::number(closedRows.size())));
    QVERIFY(display.sendKeys(window, QStringLiteral("alt+f")));
    const QImage opened = shot();
    opened.save(artifacts + QStringLiteral("/conferences-opened.png"));
    const QList<int> openRows = rowLines(opened);
    const int directoryUsers = peers.directory().users().size();
    QVERIFY2(openRows.size() - closedRows.size()
                 >= qMin(directoryUsers - 1, (opened.height() - line) / 40 - closedRows.size() - 2),
             qPrintable(QStringLiteral("%1 rows closed, %2 open").arg(closedRows.size()).arg(openRows.size())));
    for (int i = 1; i < openRows.size(); ++i)
        QCOMPARE(openRows.at(i) - openRows.at(i - 1), 40);

    // The phone book: one title over the whole width and the file's two lines.
    clickPage(3);
    image = shot();
    image.save(artifacts + QStringLiteral("/phonebook.png"));
    const int bookLine = headLine(image);
    QVERIFY(bookLine > 30 && bookLine < 90);
    QCOMPARE(textRuns(image, QRect(100, 5, image.width() - 110, bookLine - 10), 60), 1);
    int textLines = 0;
    bool inText = false;
    for (int y = bookLine + 2; y < bookLine + 200; ++y) {
        const bool dark = countPixels(image, QRect(100, y, 500, 1), isDark) > 0;
        textLines += dark && !inText ? 1 : 0;
        inText = dark;
    }
    QCOMPARE(textLines, 2);
}

void MainWindowEndToEndTest::silentServer()
{
    QVERIFY2(startConsole(signIn()), qPrintable(console->stderrText().right(4000)));
    QVERIFY(ConsoleProcess::waitUntil(
        [&] { return !peers.received(QStringLiteral("api conference xml_list")).isEmpty(); }, 15000));
    QImage image = shot();
    const QRect users = usersPane(image);
    const QRect bannerBand(users.left(), 0, image.width() - users.left(), 30);
    QCOMPARE(countColour(image, bannerBand, kBanner), 0);

    // The idle probe goes unanswered for 5 s: the link is declared dead.
    peers.eventSocket().stall(16000);
    QVERIFY2(console->waitForOutput(QStringLiteral("ESL connection is dead"), 15000),
             qPrintable(console->stderrText()));
    QTRY_VERIFY_WITH_TIMEOUT(
        countColour(windowNow(), bannerBand, kBanner) + countColour(windowNow(), bannerBand, kBannerHover) > 1000,
        3000);
    image = shot();
    image.save(artifacts + QStringLiteral("/silent.png"));
    QCOMPARE(console->countInOutput(QStringLiteral("ESL connection is dead")), 1);
    // One banner line: the red band is no higher than one message.
    const QList<int> bannerRows = linesOf(image, users.left() + 200, image.width() - 200, kBanner, 0.5);
    QVERIFY2(!bannerRows.isEmpty() && bannerRows.size() < 70, qPrintable(QString::number(bannerRows.size())));
    const QRect shiftedUsers = usersPane(image);
    QVERIFY(countColour(image, shiftedUsers, kDisabledRow) > 2000);

    // Settings, the phone book and the microphone still answer.
    clickPage(2);
    clickPage(3);
    const QImage before = shot();
    clickMicrophone();
    QImage after = shot();
    const QRect micArea(0, after.height() - 70, sideMenuButton(after).right() + 1, 70);
    QVERIFY(before.copy(micArea) != after.copy(micArea));
    clickMicrophone();
    clickPage(0);

    // The next reply brings the pages back and, after its minimum time, takes the banner away.
    QTRY_VERIFY_WITH_TIMEOUT(countColour(windowNow(), usersPane(windowNow()), kDisabledRow) < 100, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(countColour(windowNow(), bannerBand, kBanner) == 0, 10000);
    QCOMPARE(console->countInOutput(QStringLiteral("ESL connection is dead")), 1);
}

void MainWindowEndToEndTest::registrarRefusalShowsOneBoxPerReport()
{
    KamailioRegistrar::Options options;
    options.address = peers.address();
    options.port = 5060;
    options.user = SignInPeers::sipUser();
    options.password = QStringLiteral("not-the-sip-password");
    KamailioRegistrar registrar(options);
    QVERIFY2(registrar.start(), qPrintable(registrar.log()));

    ConsoleProcess::Settings settings = signIn();
    settings.externalUA = false;
    settings.sipPort = 25062;
    settings.bindAddress = peers.address();
    QVERIFY2(startConsole(settings), qPrintable(console->stderrText().right(4000)));

    const QString title = QStringLiteral("^TZ83-Dispatcher-943$");
    QTRY_COMPARE_WITH_TIMEOUT(display.windows(console->pid(), title).size(), 2, 15000);
    QTest::qWait(2000);
    const QStringList shown = display.windows(console->pid(), title);
    QCOMPARE(shown.size(), 2);
    // The box is the smaller of the two windows.
    const bool firstIsSmaller = display.geometry(shown.at(0)).width() < display.geometry(shown.at(1)).width();
    const QString box = firstIsSmaller ? shown.at(0) : shown.at(1);
    QImage boxImage = display.screenshot(box);
    boxImage.save(artifacts + QStringLiteral("/registration-box.png"));
    QVERIFY(display.geometry(box).width() < kWindowSize.width() / 2);
    QVERIFY(countPixels(boxImage, boxImage.rect(), isDark) > 100);
    QVERIFY(display.sendKeys(box, QStringLiteral("Return")));
    QTRY_COMPARE_WITH_TIMEOUT(display.windows(console->pid(), title).size(), 1, 5000);
    QVERIFY2(console->debugLog().contains(QStringLiteral("403")), qPrintable(console->debugLog().right(3000)));
}

// A 10,000-character conference name once widened the window to 32767 px, which was saved
// and restored: the name is now cut to its pane, and a stored size larger than the screen
// (from that fault, or from another screen) is fitted to the screen at start.
void MainWindowEndToEndTest::longConferenceNameAndHugeStoredSize()
{
    ConsoleProcess::Settings settings = signIn();
    settings.width = 32767;
    settings.height = 32767;
    settings.xPos = 5000;
    settings.yPos = -300;
    const QString name = QString(10000, QChar(0x416));
    QString xml = ConsoleProcess::configXml(settings);
    xml.replace(QStringLiteral("</root>"),
                QStringLiteral("<Conference><PrimaryConferenceDisplayName>") + name
                    + QStringLiteral("</PrimaryConferenceDisplayName></Conference></root>"));
    console->setDisplay(display.display());
    console->writeConfig(xml);
    QVERIFY(console->start());
    window = display.waitForWindow(console->pid(), QStringLiteral("^TZ83-Dispatcher-943$"), kLoginTimeoutMs);
    QVERIFY(!window.isEmpty());
    // The conference list arrives after the window opens; the title follows it.
    QTest::qWait(2500);
    const QRect screen(0, 0, 1280, 800);
    const QRect placed = display.geometry(window);
    qInfo("the window opened at %d,%d %dx%d", placed.x(), placed.y(), placed.width(), placed.height());
    QVERIFY(screen.contains(placed));
    shot().save(artifacts + QStringLiteral("/long-name.png"));

    display.sendKeys(window, QStringLiteral("ctrl+q"));
    QVERIFY(console->waitForExit(10000));
    window.clear();
    const QString saved = console->savedConfig();
    const QRegularExpressionMatch width = QRegularExpression(QStringLiteral("WWindow=\"(\\d+)\"")).match(saved);
    QVERIFY2(width.hasMatch() && width.captured(1).toInt() <= 1280, qPrintable(width.captured(0)));
}

QTEST_GUILESS_MAIN(MainWindowEndToEndTest)
#include "tst_e2e_mainwindow.moc"
