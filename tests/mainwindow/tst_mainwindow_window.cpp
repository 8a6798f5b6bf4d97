// The main window in process, over the process-wide objects of the login loop and a
// simulated Event Socket: the users pane's filter row and unregistered toggle, the phone book
// page, the microphone mute on the real SIP agent, the silent link, registration errors,
// a recording left playing at the end, and Alt+Q with a second window.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QTimer>
#include <QToolButton>

#include "app/wiring/EventFilter.h"
#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "links/SSHCommands.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/RecordingPlayer.h"
#include "mainwindow/RecordingsPage.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/sip/SipTestSupport.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/ESL2TestHook.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/loginwindow/LoginWindow.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "views/ErrorPanel.h"
#include "views/LineEditEscapeKey.h"
#include "views/UserListView.h"

namespace {

const char kAddress[] = "127.0.25.1";
const char kEslPassword[] = "Esl-pw-window-25";
const char kDeadLink[] = "Нет ответа от сервера FreeSwitch";

// Lowers the calling thread's file-permission override for its lifetime, so that a test
// running as root meets the permissions of a file as a dispatcher's account would.
class WithoutFileOverride
{
public:
    // capget fills the saved sets, and capset then installs a copy in which two bits of the
    // effective set are cleared. CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so the
    // cleared mask is (1 << 1) | (1 << 2) = 6, in the first word, which holds capabilities 0 to
    // 31. The permitted set stays as it was; without it the destructor could not raise the bits
    // again.
    WithoutFileOverride()
    {
        // Version 3 of this interface splits each set over two 32-bit structures, which is why
        // both arrays have two elements.
        header.version = _LINUX_CAPABILITY_VERSION_3;
        // A pid of 0 means the calling thread. Other threads of the process keep their
        // capabilities, so the object must be destroyed on the thread that made it.
        header.pid = 0;
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutFileOverride()
    {
        if (active)
            syscall(SYS_capset, &header, saved);
    }

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
    // True only when both system calls succeeded. Otherwise nothing was changed and the destructor
    // has nothing to put back.
    bool active = false;
};

// QIcon has no comparison of its own, so icons are compared as pixels. Both sides must be rendered
// at the same size, or equal icons would give different images.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(58, 48)).toImage();
}

} // namespace

// Runs the cases against one simulator, one signed-in console and one SIP agent, which
// initTestCase() sets up and cleanupTestCase() takes down. The window is built anew by init() and
// removed by cleanup() around every case and data row. What a case changes in the shared objects,
// such as the link intervals, the simulator's listening state or the loaded directory, therefore
// reaches the next cases unless it is put back.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstStateShowsTheLists();
    void filterRow_data();
    void filterRow();
    void unregisteredToggle();
    void phoneBookFile_data();
    void phoneBookFile();
    void phoneBookReadsOnlyAChangedFile();
    void microphoneMute();
    void deadLinkDisablesConferencesAndRecordings();
    void deadLinkIsToldAheadOfAStandingWarning();
    void closedLinkDisablesThemUntilItIsBack_data();
    void closedLinkDisablesThemUntilItIsBack();
    void usersPaneTellsTheDirectoryIsLoading();
    void registrationErrorsShowOneBoxEach();
    void endWithRecordingPlayingStopsIt_data();
    void endWithRecordingPlayingStopsIt();
    void altQThenASecondWindow();

private:
    void openWindow();
    void closeWindow();
    // Searches the window's whole tree by object name, hidden widgets included, and gives null
    // when the name or the type T does not match. Several callers use the result without a check,
    // so an object renamed in the window has to be renamed here too.
    template <typename T>
    T *child(const char *name) const
    {
        return g_mainWindow->findChild<T *>(QString::fromLatin1(name));
    }
    QStackedWidget *pages() const { return child<QStackedWidget>("pageStack"); }
    void pressPageButton(const char *name);
    void writePhoneBook(const QByteArray &bytes);
    void startPlayingIn(const QString &conference);

    EslSimulator simulator;
    SampleDirectory directory{QString::fromLatin1(kAddress)};
    // Declared after the simulator and the directory, so that it is destroyed before them even if
    // cleanupTestCase() has not reset it.
    QScopedPointer<TestConsole> console;
    QTemporaryDir work;
    QString phoneBookPath;
};

// The order matters: the simulator has to listen and know the directory before the console signs
// in, because the lists are filled from its answers. Waiting for the conference rows keeps the
// first case from starting with half-filled models. A failure here makes Qt Test skip the cases.
void MainWindowTest::initTestCase()
{
    QVERIFY(work.isValid());
    phoneBookPath = work.filePath(QStringLiteral("phonebook.txt"));
    simulator.setPassword(QString::fromLatin1(kEslPassword));
    QVERIFY(simulator.listen(QHostAddress(QString::fromLatin1(kAddress)), 8021));
    directory.install(simulator);

    console.reset(new TestConsole(SampleDirectory::dispatcherId() + QLatin1Char('@') + QString::fromLatin1(kAddress)));
    QVERIFY(console->connectTo(simulator, QString::fromLatin1(kEslPassword)));
    QTRY_VERIFY_WITH_TIMEOUT(g_conferenceListModel->rowCount() >= directory.conferences().size(), 10000);
    QVERIFY(g_userListModel->rowCount() > 0);

    // The real agent, bound to this test's own address, for the microphone level.
    configureAgentBesideExternalPhone(QString::fromLatin1(kAddress));
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
}

void MainWindowTest::cleanupTestCase()
{
    // The agent is stopped while the console still exists; the console goes last.
    g_sipUA.Shutdown();
    console.reset();
}

// The path is set and any old file removed before the window is built, so each case begins without
// a phone book. Removing works even after the chmod 000 row, since deleting a file needs write
// permission on its directory and not on the file.
void MainWindowTest::init()
{
    g_config.PhoneBookPath = phoneBookPath;
    QFile::remove(phoneBookPath);
    openWindow();
}

void MainWindowTest::cleanup()
{
    closeWindow();
    // phoneBookFile() replaces this process-wide codec, and the next case must not inherit KOI8-R.
    g_localeCodec = QTextCodec::codecForLocale();
}

// A failed QVERIFY in a helper records the failure but returns from the helper only; the calling
// case goes on. The same holds for pressPageButton(), writePhoneBook() and startPlayingIn().
void MainWindowTest::openWindow()
{
    QVERIFY(LoginWindow::openExposed());
}

void MainWindowTest::closeWindow()
{
    LoginWindow::close();
}

void MainWindowTest::pressPageButton(const char *name)
{
    auto *button = child<QToolButton>(name);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the whole content. The QFile destructor flushes and closes, so the bytes are on disk
// when this returns and a page opened next can read them.
void MainWindowTest::writePhoneBook(const QByteArray &bytes)
{
    QFile file(phoneBookPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void MainWindowTest::firstStateShowsTheLists()
{
    QCOMPARE(pages()->currentIndex(), 0);
    QVERIFY(child<QToolButton>("conferencesPageButton")->isChecked());
    QVERIFY(!child<ErrorPanel>("errorPanel")->isVisible());
    auto *users = child<UserListView>("userListView");
    QCOMPARE(users->model(), static_cast<QAbstractItemModel *>(g_userListModel));
    QCOMPARE(child<QStackedWidget>("userPaneBottom")->currentIndex(), 0);
    // The button has to be disabled only when there is no conference: with 0 rows the first half
    // decides, with 1 or more the check passes in either state.
    QVERIFY(!child<QPushButton>("endConferenceButton")->isEnabled() || g_conferenceListModel->rowCount() > 0);
    QVERIFY(child<QPushButton>("telephoneButton")->isEnabled());
    QVERIFY(!child<QWidget>("telephoneDialog")->isVisible());
    QVERIFY(child<QWidget>("logPane")->isVisible());
    QVERIFY(child<QPlainTextEdit>("phoneBookView")->toPlainText().isEmpty());

    // Several labels share the object name "head", so all of their texts are collected and the
    // order in which they are found does not matter.
    const QStringList titles = [&] {
        QStringList texts;
        for (auto *label : g_mainWindow->findChildren<QLabel *>(QStringLiteral("head")))
            texts << label->text();
        return texts;
    }();
    for (const char *title : {"Пользователи", "Конференции", "Лог программы", "Телефонная книга"})
        QVERIFY2(titles.contains(QString::fromUtf8(title)), title);
}

void MainWindowTest::filterRow_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Escape in the editor") << true;
    QTest::newRow("close-filter button") << false;
}

// Both ways of closing the row must end alike: the list is no longer filtered, but the typed text
// stays in the editor for the next opening.
void MainWindowTest::filterRow()
{
    QFETCH(bool, byEscape);
    auto *bottom = child<QStackedWidget>("userPaneBottom");
    auto *editor = child<LineEditEscapeKey>("userFilterEdit");
    auto *users = child<UserListView>("userListView");
    QVERIFY(bottom && editor && users);

    // Only a press is sent, without a release, so the row has to open on the press itself. The
    // same goes for the close-filter button and for the unregistered toggle.
    QTest::mousePress(child<QPushButton>("filterButton"), Qt::LeftButton);
    QCOMPARE(bottom->currentIndex(), 1);
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClicks(editor, QStringLiteral("Pe"));
    QCOMPARE(users->filterText, QStringLiteral("Pe"));

    if (byEscape)
        QTest::keyClick(editor, Qt::Key_Escape);
    else
        QTest::mousePress(child<QPushButton>("closeFilterButton"), Qt::LeftButton);
    QCOMPARE(bottom->currentIndex(), 0);
    QCOMPARE(users->filterText, QString());
    QCOMPARE(editor->text(), QStringLiteral("Pe"));

    // Opening again applies the kept text, with the editor focused and its text selected.
    QTest::mousePress(child<QPushButton>("filterButton"), Qt::LeftButton);
    QCOMPARE(bottom->currentIndex(), 1);
    QTRY_VERIFY(editor->hasFocus());
    QCOMPARE(editor->selectedText(), QStringLiteral("Pe"));
    QCOMPARE(users->filterText, QStringLiteral("Pe"));
}

// Relies on a new window starting with unregistered users shown. Two presses must return both the
// flag and the icon to that start, which shows that the icon follows the state and does not merely
// change once.
void MainWindowTest::unregisteredToggle()
{
    auto *users = child<UserListView>("userListView");
    auto *toggle = child<QPushButton>("showUnregisteredButton");
    QVERIFY(users->showUnregistered);
    QTest::mousePress(toggle, Qt::LeftButton);
    QVERIFY(!users->showUnregistered);
    QCOMPARE(iconImage(toggle->icon()), iconImage(QIcon(QStringLiteral(":/Data/hideUnregistered.png"))));
    QTest::mousePress(toggle, Qt::LeftButton);
    QVERIFY(users->showUnregistered);
    QCOMPARE(iconImage(toggle->icon()), iconImage(QIcon(QStringLiteral(":/Data/showUnregistered.png"))));
}

// Empty bytes mean that no file is written, so a row cannot describe an empty file. In "shown", %1
// stands for the phone book's path. The KOI8-R row has three lines and no break after "1003", yet
// expects one there; the CRLF row expects "a 1\r\n" to be shown as "a 1\n".
void MainWindowTest::phoneBookFile_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("shown");

    const QString text = QStringLiteral("Иванов И.И. 1001\nПетров П.П. 1002\nСидоров 1003");
    QTest::newRow("missing") << QByteArray("UTF-8") << QByteArray() << false << QStringLiteral("Файл %1 отсутствует");
    QTest::newRow("KOI8-R locale, no final line break")
        << QByteArray("KOI8-R") << QTextCodec::codecForName("KOI8-R")->fromUnicode(text) << false
        << text + QLatin1Char('\n');
    QTest::newRow("UTF-8 locale, CRLF lines")
        << QByteArray("UTF-8") << QByteArray("a 1\r\nb 2\r\n") << false << QStringLiteral("a 1\nb 2\n");
    QTest::newRow("not readable (chmod 000)") << QByteArray("UTF-8") << QByteArray("x\n") << true
                                              << QStringLiteral("Ошибка открытия файл телефонной книги - %1");
}

void MainWindowTest::phoneBookFile()
{
    QFETCH(QByteArray, codec);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, locked);
    QFETCH(QString, shown);

    // Set before the page is opened, because opening it is what reads and decodes the file.
    g_localeCodec = QTextCodec::codecForName(codec);
    if (!bytes.isEmpty())
        writePhoneBook(bytes);
    // An empty permission set is mode 000. A process running as root could still read such a file,
    // hence the lowered capabilities around the click.
    if (locked)
        QVERIFY(QFile::setPermissions(phoneBookPath, QFileDevice::Permissions()));
    {
        // The block limits the lowering to the click, which is handled on this thread before
        // pressPageButton() returns. The permissions are changed back only after the override is
        // restored.
        WithoutFileOverride asADispatcher;
        pressPageButton("phoneBookPageButton");
    }
    QCOMPARE(pages()->currentIndex(), 3);
    // Only the message rows have a %1 to fill; the file texts are compared as they stand, since
    // arg() without a placeholder prints a warning.
    QCOMPARE(child<QPlainTextEdit>("phoneBookView")->toPlainText(),
             shown.contains(QLatin1String("%1")) ? shown.arg(phoneBookPath) : shown);

    // A failed read must not be remembered as a read of that modification time, or the error text
    // would stay for as long as the file keeps its time. The page is left and entered again
    // because a press on the page already shown reads nothing.
    if (locked) {
        // Readable again with the same modification time: the next opening reads it.
        QVERIFY(QFile::setPermissions(phoneBookPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        pressPageButton("conferencesPageButton");
        pressPageButton("phoneBookPageButton");
        QCOMPARE(child<QPlainTextEdit>("phoneBookView")->toPlainText(), QStringLiteral("x\n"));
    }
}

// Two conditions for reading are checked in turn: the page has to be entered from another page,
// and the modification time has to differ from that of the last read. The content alone does not
// count.
void MainWindowTest::phoneBookReadsOnlyAChangedFile()
{
    auto *view = child<QPlainTextEdit>("phoneBookView");
    const QString missing = QStringLiteral("Файл %1 отсутствует").arg(phoneBookPath);
    pressPageButton("phoneBookPageButton");
    QCOMPARE(view->toPlainText(), missing);

    writePhoneBook("first\n");
    // Pressed again while shown: nothing is read.
    pressPageButton("phoneBookPageButton");
    QCOMPARE(view->toPlainText(), missing);
    QVERIFY(child<QToolButton>("phoneBookPageButton")->isChecked());

    pressPageButton("settingsPageButton");
    QCOMPARE(pages()->currentIndex(), 2);
    pressPageButton("phoneBookPageButton");
    QCOMPARE(view->toPlainText(), QStringLiteral("first\n"));

    // Same modification time: the text and scroll position stay.
    QFile file(phoneBookPath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Taken before the write, so that it is the time the page has already seen.
    const QDateTime time = file.fileTime(QFileDevice::FileModificationTime);
    // "first\n" and "other\n" are both 6 bytes, so the overwrite leaves no old tail and the file
    // size does not give the change away either.
    file.write("other\n");
    // The buffered bytes must reach the file before its time is set back. Written later, on close,
    // they would move the modification time forward again and the page would rightly read the
    // file.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    file.close();
    pressPageButton("conferencesPageButton");
    pressPageButton("phoneBookPageButton");
    QCOMPARE(view->toPlainText(), QStringLiteral("first\n"));

    // Nothing is written this time. Moving the time by 5 seconds is the only change, and it alone
    // must bring up the "other\n" already in the file.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time.addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    pressPageButton("recordingsPageButton");
    pressPageButton("phoneBookPageButton");
    QCOMPARE(view->toPlainText(), QStringLiteral("other\n"));
}

void MainWindowTest::microphoneMute()
{
    // Un-muting gives back the audio page's microphone slider level.
    auto *slider = child<QSlider>("microphoneVolume");
    QVERIFY(slider);
    slider->setValue(40);
    // The agent is put at 100 after the slider was put at 40. The 40 expected after un-muting can
    // then come only from the slider, not from a level remembered when muting.
    QVERIFY(g_sipUA.setInputVolume(100));
    auto *mic = child<QAction>("micAction");
    QVERIFY(mic);
    const QImage on = iconImage(QIcon(QStringLiteral(":/Data/menu_mic-10.png")));
    const QImage muted = iconImage(QIcon(QStringLiteral(":/Data/menu_mic-mute.png")));
    QCOMPARE(iconImage(mic->icon()), on);

    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 0);
    QCOMPARE(iconImage(mic->icon()), muted);
    QCOMPARE(mic->toolTip(), QStringLiteral("Включить микрофон"));

    mic->trigger();
    QCOMPARE(g_inputVolume.load(), 40);
    QCOMPARE(iconImage(mic->icon()), on);
    QCOMPARE(mic->toolTip(), QStringLiteral("Выключить микрофон"));
}

// The dead signal is sent twice and the live one once: a repeated report must not be counted, so
// that a single recovery enables everything again.
void MainWindowTest::deadLinkDisablesConferencesAndRecordings()
{
    auto *panel = child<ErrorPanel>("errorPanel");
    emit g_esl->connectionIsDead(true);
    emit g_esl->connectionIsDead(true);
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(panel->text(), QString::fromUtf8(kDeadLink));
    QVERIFY(!pages()->widget(0)->isEnabled());
    QVERIFY(!pages()->widget(1)->isEnabled());
    QVERIFY(!child<QWidget>("logView")->isEnabled());
    QVERIFY(pages()->widget(2)->isEnabled());
    QVERIFY(pages()->widget(3)->isEnabled());
    QVERIFY(child<QWidget>("sideMenu")->isEnabled());
    QVERIFY(child<QAction>("micAction")->isEnabled());

    // The side menu stays in use while the link is dead, so the two pages that do not depend on it
    // can still be reached.
    pressPageButton("settingsPageButton");
    QCOMPARE(pages()->currentIndex(), 2);
    pressPageButton("phoneBookPageButton");
    QCOMPARE(pages()->currentIndex(), 3);

    emit g_esl->connectionIsDead(false);
    // The pages come back as soon as the signal is handled, with no wait, while the warning panel
    // may still be visible.
    for (int page = 0; page < 4; ++page)
        QVERIFY(pages()->widget(page)->isEnabled());
    // A shown warning stays for its minimum time, then goes.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 8000);
}

// A watched user who stays unregistered keeps his warning standing: a dead link is told at
// once all the same, for as long as it lasts, and the user's warning comes back after it.
void MainWindowTest::deadLinkIsToldAheadOfAStandingWarning()
{
    auto *panel = child<ErrorPanel>("errorPanel");
    const QString offline = QStringLiteral("Пользователь 1010 не зарегистрирован");
    // The model's signal is emitted directly, so the warning stands without any user in the
    // directory being changed. It is taken back further down with the same text.
    emit g_userListModel->setWarning(offline);
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(panel->text(), offline);

    emit g_esl->connectionIsDead(true);
    // The short limit of 1 second is the point here: the dead link has to replace the other text
    // without waiting for its display time to run out.
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), QString::fromUtf8(kDeadLink), 1000);
    // A long wait, to show that the standing warning does not get its turn back while the link is
    // still dead.
    QTest::qWait(6000);
    QCOMPARE(panel->text(), QString::fromUtf8(kDeadLink));

    emit g_esl->connectionIsDead(false);
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), offline, 1000);
    emit g_userListModel->clearWarning(offline);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 8000);
}

void MainWindowTest::closedLinkDisablesThemUntilItIsBack_data()
{
    QTest::addColumn<bool>("notice");
    QTest::addColumn<int>("closeMode");
    QTest::newRow("shutdown notice, then closed") << true << int(EslSimulator::CloseWithFin);
    QTest::newRow("reset without a word") << false << int(EslSimulator::CloseWithReset);
}

// The server goes away and refuses the reconnects: the window says so and disables the two
// pages, as for a silent link, until the link is signed in again.
void MainWindowTest::closedLinkDisablesThemUntilItIsBack()
{
    QFETCH(bool, notice);
    QFETCH(int, closeMode);
    // Short enough for several attempts within the case: the wait of 3 * 300 = 900 ms below leaves
    // room for about three refused reconnects.
    const int reconnectMs = 300;
    ESL2TestHook::setIntervals(g_esl, 5000, reconnectMs, 500);
    auto *panel = child<ErrorPanel>("errorPanel");
    QVERIFY(!panel->isVisible());
    QSignalSpy connected(g_esl, &ESL2::connected);

    // Must come before the clients are disconnected. With the port still open, a reconnect could
    // succeed and the link would be back before the checks.
    simulator.stopListening();
    // Whatever the outcome, the later cases find the server as before.
    const auto restore = qScopeGuard([this] {
        if (!simulator.isListening())
            simulator.listen(QHostAddress(QString::fromLatin1(kAddress)), 8021);
        ESL2TestHook::setIntervals(g_esl, 5000, 10000, 500);
    });
    if (notice) {
        // The length is computed from the body, 23 + 44 = 67 bytes, because the receiver relies on
        // it to find where the notice ends after the blank line.
        const QByteArray body = "Disconnected, goodbye.\nSee you at ClueCon! http://www.cluecon.com/\n";
        simulator.writeRaw("Content-Type: text/disconnect-notice\nContent-Length: " + QByteArray::number(body.size())
                           + "\n\n" + body);
    }
    simulator.disconnectClients(EslSimulator::CloseMode(closeMode));
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(panel->text(), QString::fromUtf8(kDeadLink));
    QVERIFY(!pages()->widget(0)->isEnabled());
    QVERIFY(!pages()->widget(1)->isEnabled());
    QVERIFY(pages()->widget(2)->isEnabled());
    QVERIFY(pages()->widget(3)->isEnabled());

    // Refused reconnects leave it so.
    QTest::qWait(3 * reconnectMs);
    QVERIFY(panel->isVisible());
    QVERIFY(!pages()->widget(0)->isEnabled());
    QCOMPARE(connected.count(), 0);

    QVERIFY(simulator.listen(QHostAddress(QString::fromLatin1(kAddress)), 8021));
    // The spy has been counting since before the disconnect and was still at 0 after the refused
    // attempts, so any count now comes from the new sign-in.
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() > 0, 5000);
    for (int page = 0; page < 4; ++page)
        QVERIFY(pages()->widget(page)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 8000);
    // The directory is loaded again after the sign-in. Waiting for its end keeps the next case
    // from meeting a list that is still being filled.
    QTRY_VERIFY_WITH_TIMEOUT(!g_userListModel->isLoading(), 10000);
}

// Loading the directory again (the server's XML reload): the users pane says it is loading
// from the list request on, and no longer once the last user is in.
void MainWindowTest::usersPaneTellsTheDirectoryIsLoading()
{
    auto *loading = child<QLabel>("userListLoading");
    QVERIFY(loading);
    QCOMPARE(loading->text(), QStringLiteral("Загрузка списка пользователей…"));
    QVERIFY(!loading->isVisible());
    QVERIFY(g_mainWindow->findChild<QWidget *>(QStringLiteral("usersPane"))->isAncestorOf(loading));
    // Seen as each change is told, after the pane has taken it.
    QList<QPair<bool, bool>> seen; // loading, label shown
    // Context object of the connection below. It is declared after "seen" and so destroyed first,
    // which ends the connection before the list that the lambda holds by reference is gone.
    QObject watcher;
    // Directly connected slots run in the order of connection. The window made its own connection
    // when init() opened it, so the label has already changed when this lambda reads it.
    connect(g_userListModel, &UserListModel::loadingChanged, &watcher, [&](bool now) {
        seen.append({now, loading->isVisible()});
    });
    QSignalSpy ended(g_userListModel, &UserListModel::userListLoaded);

    simulator.pushEvent(EslSimulator::makeEvent(QStringLiteral("RELOADXML")));
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 10000);
    // The exact list also rules out extra changes: one start with the label shown, one end with it
    // hidden, and no flicker between them.
    QCOMPARE(seen, (QList<QPair<bool, bool>>{{true, true}, {false, false}}));
    QVERIFY(!loading->isVisible());
    QVERIFY(g_userListModel->rowCount() > 1);
}

void MainWindowTest::registrationErrorsShowOneBoxEach()
{
    // Has to exist before the errors are emitted, since it answers the boxes they raise. The two
    // errors have the same text on purpose: equal messages must not be merged into one box.
    MessageBoxAnswerer answerer;
    emit g_sipUA.registrationError(QStringLiteral("403 Forbidden"));
    emit g_sipUA.registrationError(QStringLiteral("403 Forbidden"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts().size(), 2, 5000);
    QCOMPARE(answerer.texts().first(), QStringLiteral("Ошибка регистрации SIP юзер-агента: 403 Forbidden"));
    QCOMPARE(answerer.textFormats().first(), Qt::PlainText); // the registrar's text
}

// Plays a recording through the window's player, the dispatcher being in that conference.
void MainWindowTest::startPlayingIn(const QString &conference)
{
    using namespace ConferenceTestSupport;
    simulator.onCommand(QStringLiteral("^api conference '[^']*' stop$"), QStringLiteral("+OK Stopped 0 files.\n"));
    simulator.onCommand(QStringLiteral("^api conference '[^']*' play "),
                        QStringLiteral("+OK (play) Playing file /rec/x.wav\n"));
    simulator.pushEvent(EslSimulator::makeCustom(QStringLiteral("conference::maintenance"),
                                                 action(conference, QStringLiteral("conference-create"))));
    simulator.pushEvent(
        EslSimulator::makeCustom(QStringLiteral("conference::maintenance"),
                                 addMember(conference, QStringLiteral("77"), g_myURI, QStringLiteral("me-77"))));
    // The events travel through the socket, so the model learns of them only while the event loop
    // runs. The player must not be started before that.
    QTRY_COMPARE(g_conferenceListModel->getCurrentConference(), conference);
    RecordingPlayer *player = g_mainWindow->findChild<ConsoleOperations *>(QStringLiteral("operations"))->player();
    const QDateTime now = QDateTime::currentDateTime();
    // Describes a recording of 60 seconds that ends now.
    player->recordingTime(now.addSecs(-60), now, QStringLiteral("/rec/x.wav"));
    player->PlayButtonPressed();
    QTRY_VERIFY(player->isPlaying());
    // Forgets the commands sent while starting, so that the caller counts only the stop commands
    // that follow.
    simulator.clearReceived();
}

void MainWindowTest::endWithRecordingPlayingStopsIt_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("window closed") << true;
    QTest::newRow("Ctrl+Q, no close event") << false;
}

// Whether the window gets a close event or is merely deleted after Ctrl+Q, the server must receive
// exactly one stop, or the conference would go on hearing the recording.
void MainWindowTest::endWithRecordingPlayingStopsIt()
{
    QFETCH(bool, closed);
    const QString stop = QStringLiteral("api conference 'Совещание 1' stop");
    simulator.clearReceived();
    startPlayingIn(QStringLiteral("Совещание 1"));

    if (closed)
        QVERIFY(g_mainWindow->close());
    else
        QTest::keyClick(g_mainWindow, Qt::Key_Q, Qt::ControlModifier);
    // The log outlives the window, whereas its view is a widget inside it. The pointer is cleared
    // before the deletion so that a later log line does not write to a destroyed widget.
    g_mainLog.view = nullptr;
    deleteLoginObjects();
    pauseBeforeClosingLinks();

    QTRY_COMPARE_WITH_TIMEOUT(simulator.receivedFirstLines().count(stop), 1, 2000);
    // The first check can pass as soon as one stop has arrived; this pause gives a second one time
    // to show up before the count is repeated.
    QTest::qWait(300);
    QCOMPARE(simulator.receivedFirstLines().count(stop), 1);
    const auto received = simulator.received();
    for (const auto &command : received) {
        // Compares the raw bytes: the conference name has to go out as UTF-8 and the command has
        // to end with an empty line, which closes a command in this protocol.
        if (command.firstLine() == stop)
            QCOMPARE(command.bytes, (stop + QStringLiteral("\n\n")).toUtf8());
    }
}

void MainWindowTest::altQThenASecondWindow()
{
    EventFilter filter;
    qApp->installEventFilter(&filter);
    // Alt+Q is taken as a request for a new login only while this flag is set, and the case stands
    // in for the running loop.
    g_mainLoopRunning = true;
    // Held in a QPointer because the thread object may be deleted along with the login objects. It
    // is still used after the key press, when the window is closed but its objects are not yet
    // deleted.
    QPointer<QThread> sshThread = g_sshCommands->thread();
    QTest::keyClick(g_mainWindow, Qt::Key_Q, Qt::AltModifier);
    qApp->removeEventFilter(&filter);
    QCOMPARE(g_relogin, 1);
    QVERIFY(!g_mainWindow->isVisible());
    QVERIFY(!sshThread->isRunning());
    closeWindow();

    // The second window must start like a first one: the request for a new login is cleared, a
    // file link thread is running, and the log writes to the new window's view. The user list
    // model is the same object as before, as it belongs to the process and not to the window.
    openWindow();
    QCOMPARE(g_relogin, 0);
    QVERIFY(g_sshCommands->thread()->isRunning());
    QCOMPARE(qobject_cast<QPlainTextEdit *>(g_mainLog.view), child<QPlainTextEdit>("logView"));
    QCOMPARE(child<UserListView>("userListView")->model(), static_cast<QAbstractItemModel *>(g_userListModel));
    QCOMPARE(pages()->currentIndex(), 0);
}

// Provides main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow_window.moc"
