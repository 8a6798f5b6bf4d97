// Showing and creating users as the users pane does, with the login's real ConsoleOperations
// (its directory-file requests), the window's worker thread of the file link and the dialogs'
// UserAdministration, a real OpenSSH server holding the directory files (tests/fixtures/sshd)
// and the Event Socket simulator receiving the alarm entries and the XML reload.
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/SshCommandsThread.h"
#include "mainwindow/operations/UserDirectoryRequests.h"
#include "mainwindow/UserAdministration.h"
#include "tests/fixtures/useradmin/PendingUserDialogs.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/operations/OperationsFixture.h"
#include "tests/fixtures/sshd/SshClientHome.h"
#include "tests/fixtures/sshd/SshdFixture.h"
#include "views/CUserAddEditDialog.h"
#include "views/CUserInfoDialog.h"

namespace {

// Given both to the server fixture and, in init(), to the console's configuration, so the two
// agree. cleanupTestCase() searches the log files for it, which works because the text is too
// unusual to turn up there by chance.
const QByteArray kSshPassword = "Esl-pw-useradmin-2417";
// The place for the user id is %1. The tests fill it in too, to find or put a user's file on the
// server.
const QString kTemplate = QStringLiteral("/etc/freeswitch/directory/default/%1.xml");
// Compared with the whole text of a message box, so a change of the console's wording has to be
// made here as well.
const QString kNoTemplate = QStringLiteral("Ошибка: не установлен шаблон имени файла пользователя");
// The blanks at both ends are typed into the form as they stand, and the golden file shows what is
// written for them.
const QString kSipPassword = QStringLiteral(" s3cret pw ");
const QHostAddress kEslAddress(QStringLiteral("127.0.24.1"));
const QString kBadLogin = QStringLiteral("Логин пользователя может содержать только буквы, цифры и "
                                         "знаки «.», «_», «-», «+», «!», «~», «*», «(», «)», "
                                         "«&», «=», «$», «;», «?» и должен начинаться с буквы или цифры");

// The directory is a macro holding a string literal, joined to the slash when compiled. A file
// that cannot be opened gives empty bytes rather than a failure here.
QByteArray golden(const QString &name)
{
    QFile file(QStringLiteral(TZ83_USERADMIN_GOLDEN "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small user file whose id and display name are filled in. The two-argument arg() replaces both
// markers in one pass, so a name that itself contained %1 would stay as it is. Nothing in the file
// tells of a loudspeaker, which is why the dialogs have to ask the event server for it.
QByteArray userFileOf(const QString &id, const QString &name)
{
    return QStringLiteral(
               "<include>\n  <!-- kept by hand -->\n  <user id=\"%1\" groups=\"Посты;\" role=\"dispatcher\">\n"
               "    <params><param name=\"password\" value=\"x\"/></params>\n"
               "    <variables><variable name=\"effective_caller_id_name\" value=\"%2\"/></variables>\n"
               "  </user>\n</include>\n")
        .arg(id, name)
        .toUtf8();
}

// What the link and the models send by themselves: the keep-alive probe, the event
// subscription and the directory and conference loading (again after a reconnect).
bool isLoadingTraffic(const QString &command)
{
    // Showing a user reads his alarm entry too.
    static const QStringList prefixes{"api version\n",           "event ",         "api list_users", "api user_data ",
                                      "api conference xml_list", "api db exists/", "api db select/"};
    // A prefix match, so what is listed decides what the tests never see: "api db select/" is
    // dropped, while "api db insert", "api db delete" and "api reloadxml" match no entry and count
    // as the console's commands. A new kind of background query must be added to the list, or the
    // exact comparisons of sentCommands() fail.
    for (const QString &prefix : prefixes) {
        if (command.startsWith(prefix))
            return true;
    }
    return false;
}

// Searches the whole tree below the parent by object name and type and gives null when nothing
// fits. The callers use the result at once, so the names they pass must be those set in the
// dialogs.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// Hidden dialogs are left out, so one that was closed but not yet deleted is not counted. The
// order of topLevelWidgets() is not fixed; callers that expect more than one dialog sort the
// result or look for a login.
QList<CUserInfoDialog *> openInfoDialogs()
{
    QList<CUserInfoDialog *> open;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<CUserInfoDialog *>(widget);
        if (dialog && dialog->isVisible())
            open << dialog;
    }
    return open;
}

} // namespace

// The process-wide objects and the two servers last for the whole run. Each test gets its own
// client home, file link, operations and dialogs from init(), and cleanup() takes them down. Tests
// that need another password, other known hosts or the main window stop the file link themselves
// and go on from there.
class UserAdministrationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void creatingAUserWritesTheFileAndSendsItsCommands_data();
    void creatingAUserWritesTheFileAndSendsItsCommands();
    void refusedServerCommandsAreShown_data();
    void refusedServerCommandsAreShown();
    void wrongSshPasswordSendsNothing();
    void hostKeyQuestion_data();
    void hostKeyQuestion();
    void pathOutsideTheDirectoryWritesNothing();
    void templateFromTheFileWithoutUserIdTouchesNoFile_data();
    void templateFromTheFileWithoutUserIdTouchesNoFile();

    void showingUsersOpensEachRequestedUser();
    void informationShowsTheServersAlarmEntry_data();
    void informationShowsTheServersAlarmEntry();
    void unreadableFilesAreShown_data();
    void unreadableFilesAreShown();
    void saveAnsweredAfterAShownUserKeepsItsAlarmEntry();
    void addUserWaitsForOpenDialogs();
    void throughTheMainWindow();
    void aTemplateSavedInTheWindowReachesTheFileLink();

private:
    void startFileLink();
    void stopFileLink();
    CUserAddEditDialog *openNewUserForm();
    void fillForm(CUserAddEditDialog *dialog, const QString &login, const QString &ipAddress, const QString &slot);
    // The commands the console sent, without the link's and the models' own traffic.
    QStringList sentCommands() const;
    bool waitForCommands(int count, int timeoutMs = 15000) const;

    // The handler that was in place before initTestCase() installed the console's own;
    // cleanupTestCase() puts it back.
    QtMessageHandler testHandler = nullptr;
    // One server for all tests, so its files and its log carry over from one test to the next.
    // Tests therefore remove a file before they check that it is absent, and compare login counts
    // with a count taken at their start.
    SshdFixture sshd{kSshPassword};
    std::unique_ptr<SshClientHome> home;
    EslSimulator simulator;
    // This and the three members below are made together by startFileLink() and released by
    // stopFileLink(). They are null while a test works through the main window, which has its own.
    std::unique_ptr<SshCommandsThread> fileLink;
    std::unique_ptr<ConsoleOperations> operations;
    std::unique_ptr<OperationsFixture> fixture;
    std::unique_ptr<UserAdministration> admin;
};

void UserAdministrationTest::initTestCase()
{
    // Installed before anything else is started, so the messages of the whole run go through the
    // console's logging and can be searched at the end.
    testHandler = qInstallMessageHandler(logMessageHandler);
    QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
    QVERIFY(simulator.listen(kEslAddress));
    // The process-wide objects, as the window needs them.
    createProcessObjects();
    // The spy must exist before the connection is asked for, or a quick answer would go unseen.
    QSignalSpy connected(g_esl, &ESL2::connected);
    emit g_esl->sigConnect(kEslAddress.toString(), simulator.port(), QStringLiteral("ClueCon"));
    QVERIFY(connected.wait(5000));
    // Being connected is not enough: the event subscription must have reached the simulator as
    // well, so the sign-in is not still under way when the first test starts.
    QVERIFY(simulator.waitForCommand("^event json"));
}

void UserAdministrationTest::init()
{
    // Configuration and known hosts are set before startFileLink(), because the link takes
    // password and template when it is made. Setting all three values each time also undoes what
    // the test before changed.
    g_config.sessionHost = sshd.address();
    g_config.eslPassword = QString::fromLatin1(kSshPassword);
    g_config.UserFileTemplate = kTemplate;
    home = std::make_unique<SshClientHome>();
    QVERIFY(home->writeKnownHosts({sshd.knownHostsLine()}));
    // Replies and silences set up by the test before must be gone before new objects start to
    // send.
    simulator.clearRules();
    startFileLink();
    // Cleared last, so sentCommands() starts empty and counts only what the test itself causes.
    simulator.clearReceived();
}

void UserAdministrationTest::cleanup()
{
    // Harmless when the test has already stopped the link, since the pointers are null then.
    stopFileLink();
    // Deletions already asked for run first; then the loop deletes the dialogs a test left open.
    // Otherwise the next test would find them through openInfoDialogs() or PendingUserDialogs, and
    // an open one would hold the add-user button.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget))
            delete widget;
    }
    g_sshLink.disconnect();
    home.reset();
}

void UserAdministrationTest::cleanupTestCase()
{
    // The event link is closed while its object still exists; deleteProcessObjects() comes after
    // it.
    g_esl->closeConnection();
    deleteProcessObjects();
    // Restored only after the process objects are gone, so whatever they log while being deleted
    // still goes through the console's handler and is covered by the search below.
    qInstallMessageHandler(testHandler);
    // Neither the SSH password nor the users' passwords reach a log.
    for (const Logger *logger : {&g_mainLog, &g_debugLog}) {
        // A logger without a file has written nothing that could be searched.
        if (!logger->file)
            continue;
        QFile written(logger->file->fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        QVERIFY2(!text.contains(kSshPassword), "the SSH password is in a log file");
        QVERIFY2(!text.contains(kSipPassword.toUtf8()), "a user's password is in a log file");
    }
}

// One login's objects as the window makes them: the file link on its worker thread, the
// operations with their directory-file requests on it, the dialogs over those.
void UserAdministrationTest::startFileLink()
{
    // Made before the thread object that takes it, and deleted by stopFileLink() after that object
    // is gone.
    g_sshCommands = new SSHCommands;
    fileLink = std::make_unique<SshCommandsThread>(g_sshCommands, &g_sshLink);
    fixture = std::make_unique<OperationsFixture>();
    ConsoleOperations::Links links;
    // The only link set here. The operations get the set that the fixture returns for it, so their
    // directory-file requests go to this thread.
    links.fileLink = fileLink.get();
    operations =
        std::make_unique<ConsoleOperations>(fixture->links(links), g_config, g_myURI, [] { return QString(); });
    admin = std::make_unique<UserAdministration>(operations->directory());
    // Started once operations and dialogs are in place, so they miss nothing it reports. The
    // blocking call that follows needs the thread running: it returns when the worker has taken
    // the empty function from its queue, after everything queued before it, and would wait forever
    // on a thread that never started.
    fileLink->start();
    // The link's own request at sign-in is over before the test counts the server's logins.
    QMetaObject::invokeMethod(
        g_sshCommands, [] {}, Qt::BlockingQueuedConnection);
}

void UserAdministrationTest::stopFileLink()
{
    // The thread stops first, so nothing runs on it while the rest is taken down. Then users go
    // before what they use: the dialogs work on the operations' directory requests, and the
    // operations on the fixture and the file link. A second call in a row finds null pointers and
    // just closes g_sshLink again, so a test may call this and leave cleanup() to call it once
    // more.
    if (fileLink)
        fileLink->stop();
    admin.reset();
    operations.reset();
    fixture.reset();
    fileLink.reset();
    delete g_sshCommands;
    g_sshCommands = nullptr;
    // The end of a login closes the link, as the login loop does.
    g_sshLink.disconnect();
}

// Presses the add-user button and looks up the form, as the press itself returns nothing. Null
// means that an open information dialog held the button, and tests use it to check just that. A
// form that is already open is returned again instead of a second one.
CUserAddEditDialog *UserAdministrationTest::openNewUserForm()
{
    admin->EditUsersButtonPressed();
    return PendingUserDialogs::edit();
}

// Fills in every field a save needs. Login, address and slot vary between tests; the rest is
// constant, so one golden file serves all rows of the creation test.
void UserAdministrationTest::fillForm(CUserAddEditDialog *dialog, const QString &login, const QString &ipAddress,
                                      const QString &slot)
{
    child<QLineEdit>(dialog, "displayNameEditor")->setText(QStringLiteral("Диспетчер Иванов"));
    child<QLineEdit>(dialog, "loginEditor")->setText(login);
    child<QComboBox>(dialog, "typeBox")->setCurrentIndex(1);
    child<QLineEdit>(dialog, "passwordEditor")->setText(kSipPassword);
    // One text naming two groups, separated by a semicolon and a blank, typed in rather than
    // picked from the list.
    child<QComboBox>(dialog, "groupBox")->setEditText(QStringLiteral("Пост; Смена 2"));
    child<QLineEdit>(dialog, "ipEditor")->setText(ipAddress);
    // If the box is not editable, a text missing from its list leaves the choice as it was, so the
    // slot must be one the dialog offers.
    child<QComboBox>(dialog, "slotBox")->setCurrentText(slot);
}

// Built anew from everything the simulator received since it was last cleared, in order of
// arrival. Tests compare the whole list, which checks the order and that nothing extra was sent.
QStringList UserAdministrationTest::sentCommands() const
{
    QStringList commands;
    for (const EslSimulator::ReceivedCommand &command : simulator.received()) {
        const QString text = QString::fromUtf8(command.bytes);
        if (!isLoadingTraffic(text))
            commands << text;
    }
    return commands;
}

// Polls every 20 ms with qWait(), which keeps the event loop running; a plain sleep would hold up
// the answers of the file link and the event link, and the commands would never be sent. It
// returns as soon as the count is reached, so more may still follow: a test that must rule that
// out waits a little longer and compares the list.
bool UserAdministrationTest::waitForCommands(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (sentCommands().size() < count && !deadline.hasExpired())
        QTest::qWait(20);
    return sentCommands().size() >= count;
}

void UserAdministrationTest::creatingAUserWritesTheFileAndSendsItsCommands_data()
{
    QTest::addColumn<QString>("ipAddress");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("alarmCommand");

    // The slot is the number before the final ".7.0": slot 7 ends in ".4.7.7.0", where just the
    // first 7 is the slot. The next row separates the two, as slot 21 ends in ".4.21.7.0".
    QTest::newRow("slot 7") << "10.0.0.5"
                            << "7"
                            << "api db insert/alarms/2001/10.0.0.5 .1.3.6.1.4.1.69214.9999.4.7.7.0\n\n";
    QTest::newRow("slot 21") << "10.0.0.5"
                             << "21"
                             << "api db insert/alarms/2001/10.0.0.5 .1.3.6.1.4.1.69214.9999.4.21.7.0\n\n";
    // Slot 0 has an ending of its own, ".1.1.0", rather than a 0 in the place where the other rows
    // have the slot.
    QTest::newRow("slot 0") << "192.168.7.20"
                            << "0"
                            << "api db insert/alarms/2001/192.168.7.20 .1.3.6.1.4.1.69214.1.1.0\n\n";
    // With no address the user's alarm entry is deleted, although the slot box says 5: the address
    // alone decides between insert and delete.
    QTest::newRow("no device") << ""
                               << "5"
                               << "api db delete/alarms/2001\n\n";
}

void UserAdministrationTest::creatingAUserWritesTheFileAndSendsItsCommands()
{
    QFETCH(QString, ipAddress);
    QFETCH(QString, slot);
    QFETCH(QString, alarmCommand);

    MessageBoxAnswerer answerer;
    // A QPointer turns null when the dialog is deleted, which the end of the test checks.
    QPointer<CUserAddEditDialog> dialog = openNewUserForm();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // The blanks around the login must be gone from the file name, the alarm command and the
    // entry, all of which are compared with plain 2001 below.
    fillForm(dialog, QStringLiteral(" 2001 "), ipAddress, slot);
    // The form acts on the press, so no release is sent. The button belongs to a dialog that
    // closes on a successful save.
    QTest::mousePress(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    // Checked before the event loop runs again: the form is given up at once, while the save stays
    // pending until the file link answers.
    QVERIFY(!PendingUserDialogs::edit());
    QVERIFY(admin->isSavePending());

    QVERIFY(waitForCommands(2));
    QTest::qWait(300); // nothing else follows
    // The alarm entry comes first and the reload second, once each.
    QCOMPARE(sentCommands(), (QStringList{alarmCommand, "api reloadxml\n\n"}));
    // Compared byte for byte, so indentation and line ends count as well.
    QCOMPARE(sshd.fileContent(kTemplate.arg("2001")), golden("dispatcher-two-groups.xml"));
    QVERIFY(!admin->isSavePending());
    QCOMPARE(answerer.texts(), QStringList()); // the simulator accepted both
    // The entry just saved also becomes the last loaded one.
    QCOMPARE(UserDirectoryEntry::fromUtf8(admin->lastLoadedEntry().userId), QStringLiteral("2001"));
    // Runs deletions that are still waiting, so the check that follows does not depend on when the
    // event loop gets to them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());

    // The add-user button works again.
    QVERIFY(openNewUserForm());
}

void UserAdministrationTest::refusedServerCommandsAreShown_data()
{
    // Each row spoils one of the two commands that follow a saved file and leaves the other to the
    // simulator's usual answer. The expected box repeats the server's reply in full, with its
    // final line break.
    QTest::addColumn<QString>("ipAddress");
    QTest::addColumn<QString>("refused"); // pattern of the command the server refuses or leaves unanswered
    QTest::addColumn<QString>("reply");   // the server's answer to it; empty: none
    QTest::addColumn<QStringList>("boxes");

    const QString refusal = QStringLiteral("-ERR no realm\n");
    // A refused alarm command does not hold back the reload: the test waits for two commands in
    // this row too, and expects a box for the insert alone.
    QTest::newRow("insert refused") << "10.0.0.5"
                                    << "^api db insert" << refusal
                                    << QStringList{
                                           "Ошибка установки громкого боя для пользователя 2001: -ERR no realm\n"};
    QTest::newRow("delete refused")
        << ""
        << "^api db delete" << refusal
        << QStringList{"Ошибка удаления настройки громкого боя для пользователя 2001: -ERR no realm\n"};
    QTest::newRow("reload refused") << ""
                                    << "^api reloadxml" << refusal
                                    << QStringList{"Ошибка выполнения reloadxml: -ERR no realm\n"};
    // The server keeps its old directory: the saved user does not appear.
    QTest::newRow("directory the server cannot parse")
        << ""
        << "^api reloadxml"
        << "+OK [[error near line 110]: unexpected closing tag </users>]\n"
        << QStringList{"Ошибка выполнения reloadxml: +OK [[error near line 110]: unexpected closing tag </users>]\n"};
    // A bare "+OK" is not taken as success, so the console must look for more in the reply than
    // its beginning.
    QTest::newRow("reload answered without its success text") << ""
                                                              << "^api reloadxml"
                                                              << "+OK\n"
                                                              << QStringList{"Ошибка выполнения reloadxml: +OK\n"};
    // The empty reply makes the test leave the reload unanswered and then cut the connection; the
    // insert before it is answered as usual.
    QTest::newRow("link lost during the reload")
        << "10.0.0.5"
        << "^api reloadxml"
        << "" << QStringList{"Ошибка выполнения reloadxml: нет ответа от сервера"};
}

void UserAdministrationTest::refusedServerCommandsAreShown()
{
    QFETCH(QString, ipAddress);
    QFETCH(QString, refused);
    QFETCH(QString, reply);
    QFETCH(QStringList, boxes);

    // An empty reply column stands for silence, so no row can use it for an answer that is really
    // empty.
    const bool linkLost = reply.isEmpty();
    if (linkLost)
        simulator.onSilence(refused);
    else
        simulator.onCommand(refused, reply);
    MessageBoxAnswerer answerer;
    CUserAddEditDialog *dialog = openNewUserForm();
    fillForm(dialog, QStringLiteral("2001"), ipAddress, QStringLiteral("3"));
    QTest::mousePress(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    // Both commands have to be at the simulator before the link is cut, or the reload would not be
    // the one left waiting.
    QVERIFY(waitForCommands(2));
    if (linkLost) {
        // Runs the event loop a little longer before the cut, as the row expects a box for the
        // reload only.
        QTest::qWait(200);
        QSignalSpy connected(g_esl, &ESL2::connected);
        simulator.disconnectClients(EslSimulator::CloseWithFin);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts(), boxes, 5000);
        // The silence rule goes once the box has been seen, so reloads are answered again.
        simulator.clearRules();
        QVERIFY(connected.wait(15000)); // the client signs in again for the next tests
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts(), boxes, 5000);
    }
}

void UserAdministrationTest::wrongSshPasswordSendsNothing()
{
    // The file link takes the login's password when it is made.
    stopFileLink();
    // The server keeps expecting the right password. init() sets it again for the next test.
    g_config.eslPassword = QStringLiteral("not-the-password");
    startFileLink();
    MessageBoxAnswerer answerer;
    CUserAddEditDialog *dialog = openNewUserForm();
    fillForm(dialog, QStringLiteral("2002"), QStringLiteral("10.0.0.5"), QStringLiteral("7"));
    QTest::mousePress(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);

    // Exactly one box: the refused login is reported once, without a second message for the save
    // that failed with it.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts(), QStringList{"Доступ запрещён, пароль или имя пользователя неверны"},
                              20000);
    // Time for a wrongly sent command to arrive. Without a written file there must be neither an
    // alarm entry nor a reload.
    QTest::qWait(500);
    QCOMPARE(sentCommands(), QStringList());
    QVERIFY(sshd.fileContent(kTemplate.arg("2002")).isEmpty());
    QVERIFY(!admin->isSavePending());
    // A failed save must release the add-user button, or no further user could be created in this
    // login.
    QVERIFY(openNewUserForm());
}

void UserAdministrationTest::hostKeyQuestion_data()
{
    // The first column says what the client knows beforehand: "empty" is a file without lines,
    // "none" no file at all, "changed" a line with another key for this server. The first two must
    // lead to the same question, the third to its own.
    QTest::addColumn<QString>("knownHosts");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("question");

    const QString unknown = QStringLiteral("Сервер %1 отсутствует в списке известных хостов").arg(sshd.address());
    QTest::newRow("empty file, connect") << "empty"
                                         << "Подключиться" << unknown;
    QTest::newRow("empty file, cancel") << "empty"
                                        << "Отменить" << unknown;
    QTest::newRow("no file, connect") << "none"
                                      << "Подключиться" << unknown;
    QTest::newRow("changed key, connect") << "changed"
                                          << "Подключиться"
                                          << "Ключ сервера изменился";
    QTest::newRow("changed key, cancel") << "changed"
                                         << "Отменить"
                                         << "Ключ сервера изменился";
}

void UserAdministrationTest::hostKeyQuestion()
{
    QFETCH(QString, knownHosts);
    QFETCH(QString, answer);
    QFETCH(QString, question);

    // A line for the same server with a different key, which only the "changed" rows write.
    const QString staleKey = sshd.otherKnownHostsLine("ed25519");
    if (knownHosts == "empty")
        home->writeKnownHosts({});
    else if (knownHosts == "none")
        home->removeKnownHosts();
    else
        home->writeKnownHosts({staleKey});
    // A new login, which meets the known hosts as they are now.
    stopFileLink();
    startFileLink();
    const QString path = kTemplate.arg("2003");
    const bool connect = answer == QStringLiteral("Подключиться");
    // Every row saves user 2003 on the one server. Without this, the row that cancels would find
    // the file written by the row before it, which connected.
    QFile::remove(sshd.localPath(path));

    // The answerer presses the button with this text, so the row decides how the question ends.
    MessageBoxAnswerer answerer(answer);
    CUserAddEditDialog *dialog = openNewUserForm();
    fillForm(dialog, QStringLiteral("2003"), QStringLiteral("10.0.0.5"), QStringLiteral("7"));
    QTest::mousePress(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts(), QStringList{question}, 20000);
    // The box shows the fingerprint in capitals. The check that follows makes sure capitals and
    // the fixture's own form differ, as otherwise this comparison could not tell them apart.
    QCOMPARE(answerer.informativeTexts(), QStringList{"Отпечаток:" + sshd.hostKeyMd5().toUpper()});
    QVERIFY(sshd.hostKeyMd5().toUpper() != sshd.hostKeyMd5()); // the fingerprint has letters
    // Agreeing lets the interrupted save run to its end, with both commands sent and the file
    // written.
    if (connect) {
        QVERIFY(waitForCommands(2));
        QCOMPARE(sentCommands(),
                 (QStringList{"api db insert/alarms/2003/10.0.0.5 .1.3.6.1.4.1.69214.9999.4.7.7.0\n\n",
                              "api reloadxml\n\n"}));
        QVERIFY(sshd.fileContent(path).contains("id=\"2003\""));
        // Exactly one line remains: a missing file has been created, and for a changed key the old
        // line has been replaced rather than kept beside the new one.
        QCOMPARE(home->knownHostsLines(), QStringList{sshd.knownHostsLine()});
    } else {
        // Cancelling must end the save without a file, without commands and without noting the
        // key, so the wait gives any of these time to appear.
        QTest::qWait(500);
        QCOMPARE(sentCommands(), QStringList());
        QVERIFY(sshd.fileContent(path).isEmpty());
        QVERIFY(!home->knownHostsLines().contains(sshd.knownHostsLine()));
    }
    // One question for the whole save, even when it goes on to write the file.
    QCOMPARE(answerer.texts().size(), 1);
    QVERIFY(!admin->isSavePending());
    QVERIFY(openNewUserForm());
}

void UserAdministrationTest::pathOutsideTheDirectoryWritesNothing()
{
    // The server's log covers the whole run, so only a comparison with the count at the start
    // shows that this test caused no login.
    const int sessionsBefore = sshd.countLogLines("Accepted password");
    MessageBoxAnswerer answerer;
    // The spies watch the requests on their way to the file link, which shows that the login is
    // refused before anything is asked of it.
    QSignalSpy saves(operations->directory(), &UserDirectoryRequests::SaveFile);
    QSignalSpy loads(operations->directory(), &UserDirectoryRequests::LoadFile);

    QPointer<CUserAddEditDialog> dialog = openNewUserForm();
    fillForm(dialog, QStringLiteral("../../tmp/evil"), QStringLiteral("10.0.0.5"), QStringLiteral("7"));
    QTest::mousePress(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    // Compared without waiting, because the login is checked during the press itself and the box
    // has been answered by the time mousePress() returns.
    QCOMPARE(answerer.texts(), QStringList{kBadLogin});
    // After a refused login the form stays open, so the dispatcher can correct it. It has to be
    // cancelled before the next step.
    QVERIFY(dialog && dialog->isVisible());
    QTest::mousePress(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);

    // Asking for the information of such a user reads nothing either.
    admin->userInformation(QStringLiteral("../../tmp/evil@") + sshd.address());
    QCOMPARE(answerer.texts(), (QStringList{kBadLogin, kBadLogin}));

    // The zeros below mean something only after queued requests have had time to go out.
    QTest::qWait(500);
    QCOMPARE(saves.count(), 0);
    QCOMPARE(loads.count(), 0);
    QCOMPARE(sentCommands(), QStringList());
    QCOMPARE(sshd.countLogLines("Accepted password"), sessionsBefore);
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/evil.xml")));
    QVERIFY(!QFile::exists(sshd.serverEtcFreeswitch() + QStringLiteral("/../tmp/evil.xml")));
}

void UserAdministrationTest::templateFromTheFileWithoutUserIdTouchesNoFile_data()
{
    QTest::addColumn<QString>("fileTemplate");
    QTest::newRow("no marker") << QStringLiteral("/etc/freeswitch/directory/default/users.xml");
    // QString::arg() reads up to two digits after the percent sign, so this is marker ten and not
    // %1 followed by a 0. A mere search for the characters "%1" would accept it.
    QTest::newRow("only %10") << QStringLiteral("/etc/freeswitch/directory/default/%10.xml");
}

// The settings page refuses such a template, the configuration file does not: the dispatcher
// gets the box of a missing template and no user's file is read or written.
void UserAdministrationTest::templateFromTheFileWithoutUserIdTouchesNoFile()
{
    QFETCH(QString, fileTemplate);
    // Holds a configuration file for this test alone and is removed with everything in it at the
    // end.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("TZ83Dispatcher.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Escaped, so a template with characters special to XML would still be read back as it was
    // given.
    file.write(QStringLiteral("<root><Users><UserFileTemplate>%1</UserFileTemplate></Users></root>\n")
                   .arg(fileTemplate.toHtmlEscaped())
                   .toUtf8());
    file.close();
    const QString configFile = g_config.fileName;
    // The name is changed for the load only and put back before its result is checked: a failed
    // QVERIFY leaves the function at once, and the configuration would go on pointing into the
    // temporary directory.
    g_config.fileName = file.fileName();
    const bool loaded = g_config.load();
    g_config.fileName = configFile;
    QVERIFY(loaded);
    // Loading takes the template as it stands, so the refusal has to come later, when a user's
    // file is needed.
    QCOMPARE(g_config.UserFileTemplate, fileTemplate);

    // User 1001 does exist on the server, so a missing file cannot be the reason that nothing is
    // read below.
    QVERIFY(sshd.putFile(kTemplate.arg("1001"), userFileOf("1001", "Пост 1")));
    const QString sharedFile = sshd.localPath(QStringLiteral("/etc/freeswitch/directory/default/users.xml"));
    // This is the file that the template without a marker names for every user. It is removed
    // first, so finding it later would prove a write.
    QFile::remove(sharedFile);
    const int sessionsBefore = sshd.countLogLines("Accepted password");
    MessageBoxAnswerer answerer;
    QSignalSpy saves(operations->directory(), &UserDirectoryRequests::SaveFile);
    QSignalSpy loads(operations->directory(), &UserDirectoryRequests::LoadFile);

    QPointer<CUserAddEditDialog> dialog = openNewUserForm();
    QVERIFY(dialog);
    fillForm(dialog, QStringLiteral("2005"), QStringLiteral("10.0.0.5"), QStringLiteral("7"));
    QTest::mousePress(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    admin->userInformation(QStringLiteral("1001@") + sshd.address());
    // One box for the save and one for the information request; both are refused before they
    // become requests.
    QCOMPARE(answerer.texts(), (QStringList{kNoTemplate, kNoTemplate}));

    QTest::qWait(300);
    QCOMPARE(saves.count(), 0);
    QCOMPARE(loads.count(), 0);
    QCOMPARE(sentCommands(), QStringList());
    QCOMPARE(sshd.countLogLines("Accepted password"), sessionsBefore);
    QVERIFY(!QFile::exists(sharedFile));
    QVERIFY(!QFile::exists(sshd.localPath(QStringLiteral("/etc/freeswitch/directory/default/%10.xml"))));

    // Nor does the file link take a path from such a template. It copies the template when it
    // is made at sign-in, which was before this file was read: hand it over as a Save does.
    fileLink->setUserFileTemplate(fileTemplate);
    QSignalSpy refused(fileLink.get(), &SshCommandsThread::FileLoadSaveError);
    // Sent straight to the file link, past the dialogs and their checks, so this tests the link's
    // own check of the path against its template.
    emit fileLink->SaveFile(QStringLiteral("/etc/freeswitch/directory/default/users.xml"),
                            QStringLiteral("<include/>"));
    QVERIFY(refused.wait(5000));
    QCOMPARE(refused.first().first().toString(),
             QStringLiteral("Недопустимый путь к файлу пользователя на сервере SSH"));
    QVERIFY(!QFile::exists(sharedFile));
}

void UserAdministrationTest::showingUsersOpensEachRequestedUser()
{
    QVERIFY(sshd.putFile(kTemplate.arg("1001"), userFileOf("1001", "Пост 1")));
    QVERIFY(sshd.putFile(kTemplate.arg("1002"), userFileOf("1002", "Пост 2")));
    MessageBoxAnswerer answerer;

    admin->userInformation(QStringLiteral("1001@") + sshd.address());
    // Asked for while the first request may still be running. Neither may replace the other, so
    // two dialogs are expected.
    admin->userInformation(QStringLiteral("1002")); // no domain: the whole text is the user id
    QTRY_COMPARE_WITH_TIMEOUT(openInfoDialogs().size(), 2, 20000);
    QCOMPARE(answerer.texts(), QStringList());

    QStringList shown;
    for (CUserInfoDialog *dialog : openInfoDialogs())
        shown << child<QLineEdit>(dialog, "loginField")->text() + ' '
                + child<QLineEdit>(dialog, "displayNameField")->text() + ' '
                + child<QLineEdit>(dialog, "alarmField")->text();
    // The dialogs come in no fixed order, so the lines are sorted before they are compared.
    shown.sort();
    QCOMPARE(shown, (QStringList{"1001 Пост 1 Нет громкого боя", "1002 Пост 2 Нет громкого боя"}));
    // The requests are answered in the order they were made, so the second user is the last one
    // loaded.
    QCOMPARE(UserDirectoryEntry::fromUtf8(admin->lastLoadedEntry().userId), QStringLiteral("1002"));
    QVERIFY(admin->lastLoadedEntry().alarmDevice.empty());

    // The newer one is the dialog referred to: with the older one closed it still holds the
    // add-user button, and once it is closed the button works.
    CUserInfoDialog *newer = nullptr;
    // Works on the list made before the loop, so closing a dialog inside it does not disturb the
    // iteration.
    for (CUserInfoDialog *dialog : openInfoDialogs()) {
        if (child<QLineEdit>(dialog, "loginField")->text() == QStringLiteral("1002"))
            newer = dialog;
        else
            dialog->close();
    }
    QVERIFY(newer);
    QCOMPARE(PendingUserDialogs::info(), newer);
    QVERIFY(!openNewUserForm());
    newer->close();
    QVERIFY(!PendingUserDialogs::info());
    QVERIFY(openNewUserForm());
}

void UserAdministrationTest::informationShowsTheServersAlarmEntry_data()
{
    QTest::addColumn<QString>("exists"); // the answer to "db exists", empty: the simulator's own table
    QTest::addColumn<QString>("value");  // the answer to "db select"
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("asked");

    // The normal course takes two queries, first whether there is an entry and then its value.
    // Rows that expect only the first show that the second is left out.
    const QStringList both{"api db exists/alarms/1001\n\n", "api db select/alarms/1001\n\n"};
    // The reverse of what a save writes: from the ending ".4.7.7.0" the dialog gets slot 7 and
    // shows it after the address. In the next row the ending ".1.1.0" is read as slot 0.
    QTest::newRow("slot 7") << "true"
                            << "10.0.0.5 .1.3.6.1.4.1.69214.9999.4.7.7.0"
                            << "10.0.0.5 - 7" << both;
    QTest::newRow("slot 0") << "true"
                            << "192.168.7.20 .1.3.6.1.4.1.69214.1.1.0"
                            << "192.168.7.20 - 0" << both;
    // No rule is set here, so the simulator answers from its own table, which has no entry for
    // this user. The value is then not asked for.
    QTest::newRow("no entry") << ""
                              << ""
                              << "Нет громкого боя" << QStringList{"api db exists/alarms/1001\n\n"};
    // An address with nothing after it cannot be split into device and slot. The dialog says so
    // instead of showing half an entry.
    QTest::newRow("a value of another form") << "true"
                                             << "10.0.0.5"
                                             << "Неверная запись конфигурации громкого боя" << both;
    // A refused first query is shown as a failed read and not as "no loudspeaker", and the value
    // is not asked for.
    QTest::newRow("exists refused") << "-ERR no reply"
                                    << ""
                                    << "Не удалось прочитать громкий бой: -ERR no reply"
                                    << QStringList{"api db exists/alarms/1001\n\n"};
    QTest::newRow("select refused") << "true"
                                    << "-ERR no reply"
                                    << "Не удалось прочитать громкий бой: -ERR no reply" << both;
}

// The directory file does not carry the loudspeaker; the server's database answers for it.
void UserAdministrationTest::informationShowsTheServersAlarmEntry()
{
    QFETCH(QString, exists);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QFETCH(QStringList, asked);
    QVERIFY(sshd.putFile(kTemplate.arg("1001"), userFileOf("1001", "Пост 1")));
    // An empty column leaves the query to the simulator's own table.
    if (!exists.isEmpty())
        simulator.onCommand(QStringLiteral("^api db exists/alarms/1001$"), exists);
    // The rule is set for the rows in which the console gets as far as asking for the value; in
    // the others the list of queries shows that it does not.
    if (!value.isEmpty() || exists == QLatin1String("true"))
        simulator.onCommand(QStringLiteral("^api db select/alarms/1001$"), value);
    MessageBoxAnswerer answerer;
    admin->userInformation(QStringLiteral("1001@") + sshd.address());
    QTRY_COMPARE_WITH_TIMEOUT(openInfoDialogs().size(), 1, 20000);
    auto *alarm = child<QLineEdit>(openInfoDialogs().first(), "alarmField");
    // Read without a further wait: the loudspeaker text has to be there once the dialog is
    // visible.
    QCOMPARE(alarm->text(), shown);
    // Collected from the simulator directly, because sentCommands() leaves out these very queries
    // as loading traffic.
    QStringList dbCommands;
    for (const EslSimulator::ReceivedCommand &command : simulator.received()) {
        const QString text = QString::fromUtf8(command.bytes);
        if (text.startsWith(QLatin1String("api db ")))
            dbCommands << text;
    }
    QCOMPARE(dbCommands, asked);
    QCOMPARE(answerer.texts(), QStringList());
}

void UserAdministrationTest::unreadableFilesAreShown_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("message");    // a prefix of the box's text

    const QString path = kTemplate.arg("1005");
    // Only the start of this text is fixed, since the rest comes from the server; the test
    // therefore compares prefixes in every row.
    QTest::newRow("missing file") << "1005" << QByteArray() << "Ошибка на сервере SSH ,";
    // The file named after 1005 describes user 1006, so the id inside is checked against the one
    // asked for.
    QTest::newRow("another user's file") << "1005" << userFileOf("1006", "Пост 6")
                                         << "Неожиданный идентификатор пользователя в файле " + path
            + ": ожидалось 1005, найдено 1006";
    // The first 60 bytes end right after the opening quote of the groups attribute. The id 1005 is
    // still in the text, but its tag is never closed.
    QTest::newRow("cut file") << "1005" << userFileOf("1005", "Пост 5").left(60)
                              << "Неверный XML-файл с информацией о настройках пользователя";
    // A single line break, because empty content means to the test that there is no file. The file
    // exists but has no start tag.
    QTest::newRow("empty file") << "1005" << QByteArray("\n")
                                << "Ошибка парсинга файла " + path + ": отсутствует стартовый тэг";
}

void UserAdministrationTest::unreadableFilesAreShown()
{
    QFETCH(QString, userId);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    // A good read first: the failed one must leave what it read.
    QVERIFY(sshd.putFile(kTemplate.arg("1001"), userFileOf("1001", "Пост 1")));
    // Every row uses the same user id, so the file put there by the row before has to go first.
    QFile::remove(sshd.localPath(kTemplate.arg(userId)));
    if (!content.isEmpty())
        QVERIFY(sshd.putFile(kTemplate.arg(userId), content));
    MessageBoxAnswerer answerer;
    admin->userInformation(QStringLiteral("1001@") + sshd.address());
    QTRY_COMPARE_WITH_TIMEOUT(openInfoDialogs().size(), 1, 20000);

    admin->userInformation(userId + '@' + sshd.address());
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts().size(), 1, 20000);
    QVERIFY2(answerer.texts().first().startsWith(message), qPrintable(answerer.texts().first()));
    // The failed read must not touch the last loaded entry, not even in part, so the display name
    // is compared too.
    QCOMPARE(UserDirectoryEntry::fromUtf8(admin->lastLoadedEntry().userId), QStringLiteral("1001"));
    QCOMPARE(admin->lastLoadedEntry().displayName, QStringLiteral("Пост 1"));
    // A dialog given up by the failure is deleted before the open ones are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The two kinds of failure differ: when the server cannot deliver the file, the dialog that is
    // open goes as well, while a file that arrives but cannot be used leaves the first user's
    // dialog standing.
    if (message.startsWith(QStringLiteral("Ошибка на сервере")))
        QVERIFY(openInfoDialogs().isEmpty()); // a failed request drops the open dialog
    else
        QCOMPARE(openInfoDialogs().size(), 1);
}

// A user shown while a save is on its way must not lend the save its (empty) alarm device.
void UserAdministrationTest::saveAnsweredAfterAShownUserKeepsItsAlarmEntry()
{
    QVERIFY(sshd.putFile(kTemplate.arg("1001"), userFileOf("1001", "Пост 1")));
    MessageBoxAnswerer answerer;
    // The file link waits until both requests are on its queue: the load, then the save.
    QSemaphore hold;
    // Blocks the worker inside this call until release(). What is asked of it meanwhile waits
    // behind the call in its queue, so the load is handled before the save whatever the timing.
    QMetaObject::invokeMethod(
        g_sshCommands, [&hold] { hold.acquire(); }, Qt::QueuedConnection);
    admin->userInformation(QStringLiteral("1001@") + sshd.address());
    // The form can open only because the worker is held: once the first user's dialog is shown,
    // the button does nothing.
    CUserAddEditDialog *dialog = openNewUserForm();
    QVERIFY(dialog);
    fillForm(dialog, QStringLiteral("2005"), QStringLiteral("10.0.0.5"), QStringLiteral("9"));
    QTest::mousePress(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    hold.release();

    QVERIFY(waitForCommands(2));
    QTest::qWait(300);
    // Address and slot 9 belong to the saved user, giving the ending ".4.9.7.0". Had the save used
    // the entry loaded just before it, which has no device, the first command would have been a
    // delete.
    QCOMPARE(
        sentCommands(),
        (QStringList{"api db insert/alarms/2005/10.0.0.5 .1.3.6.1.4.1.69214.9999.4.9.7.0\n\n", "api reloadxml\n\n"}));
    // The load was answered too and its dialog is open, so the save did finish after a shown user.
    QVERIFY(PendingUserDialogs::info());
    QCOMPARE(child<QLineEdit>(PendingUserDialogs::info(), "loginField")->text(), QStringLiteral("1001"));
    QCOMPARE(answerer.texts(), QStringList());
}

void UserAdministrationTest::addUserWaitsForOpenDialogs()
{
    QVERIFY(sshd.putFile(kTemplate.arg("1001"), userFileOf("1001", "Пост 1")));
    admin->userInformation(QStringLiteral("1001@") + sshd.address());
    QTRY_VERIFY_WITH_TIMEOUT(PendingUserDialogs::info(), 20000);
    // An open information dialog holds the button, and closing it is enough to free it.
    QVERIFY(!openNewUserForm());
    PendingUserDialogs::info()->close();

    CUserAddEditDialog *first = openNewUserForm();
    QVERIFY(first);
    admin->EditUsersButtonPressed();
    // A second press keeps the open form, with whatever has been typed into it, instead of making
    // another.
    QCOMPARE(PendingUserDialogs::edit(), first);

    // Closing the window's side takes the dialogs with it.
    QPointer<CUserAddEditDialog> open = first;
    // No events are processed between this call and the check, so the form must be deleted during
    // the call and not merely scheduled for it.
    admin->closeDialogs();
    QVERIFY(open.isNull());
}

// The same through the window's own slots and its file link thread, as the login loop makes it.
void UserAdministrationTest::throughTheMainWindow()
{
    // createLoginObjects() makes the window's own file link, so the one from init() is taken down
    // first; both would use the same globals.
    stopFileLink();
    g_config.ExternalUA = true;
    createLoginObjects();
    // Found by object name inside the window, so the name set there must stay the same.
    auto *users = g_mainWindow->findChild<UserAdministration *>(QStringLiteral("userAdministration"));
    QVERIFY(users);
    QVERIFY(sshd.putFile(kTemplate.arg("1001"), userFileOf("1001", "Пост 1")));
    MessageBoxAnswerer answerer;

    // Called by name through Qt's meta-object system. It returns false when the window has no such
    // slot or its arguments differ, so a renamed slot fails here rather than when compiled.
    QVERIFY(QMetaObject::invokeMethod(g_mainWindow, "userInformation", Q_ARG(QString, "1001@" + sshd.address())));
    QTRY_VERIFY_WITH_TIMEOUT(PendingUserDialogs::info(), 20000);
    QCOMPARE(child<QLineEdit>(PendingUserDialogs::info(), "loginField")->text(), QStringLiteral("1001"));
    PendingUserDialogs::info()->close();

    QVERIFY(QMetaObject::invokeMethod(g_mainWindow, "EditUsersButtonPressed"));
    CUserAddEditDialog *dialog = PendingUserDialogs::edit();
    QVERIFY(dialog);
    fillForm(dialog, QStringLiteral("2004"), QStringLiteral("10.0.0.5"), QStringLiteral("7"));
    QTest::mousePress(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    QVERIFY(waitForCommands(2));
    QCOMPARE(
        sentCommands(),
        (QStringList{"api db insert/alarms/2004/10.0.0.5 .1.3.6.1.4.1.69214.9999.4.7.7.0\n\n", "api reloadxml\n\n"}));
    QVERIFY(sshd.fileContent(kTemplate.arg("2004")).contains("id=\"2004\""));
    QCOMPARE(answerer.texts(), QStringList());

    // Closing the window takes an open dialog with it.
    QVERIFY(QMetaObject::invokeMethod(g_mainWindow, "EditUsersButtonPressed"));
    QPointer<CUserAddEditDialog> open = PendingUserDialogs::edit();
    QVERIFY(open);
    // The form has to be gone when close() returns, as the check comes directly after it.
    g_mainWindow->close();
    QVERIFY(open.isNull());
    // The log lives longer than the window, so its view is cleared before the login objects are
    // deleted and later messages do not go to a deleted widget.
    g_mainLog.view = nullptr;
    deleteLoginObjects();
}

// The file link's thread keeps its own copy of the template; the window hands it the new one
// after a Save, or the link would refuse every path of the new template.
void UserAdministrationTest::aTemplateSavedInTheWindowReachesTheFileLink()
{
    stopFileLink();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configFile = g_config.fileName;
    // Saving the settings writes to this name, so it points into the temporary directory until the
    // end of the test, where the old name is put back.
    g_config.fileName = dir.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    g_config.ExternalUA = true;
    createLoginObjects();
    auto *users = g_mainWindow->findChild<UserAdministration *>(QStringLiteral("userAdministration"));
    QVERIFY(users);
    // Differs from the template of init() in its ending. The file link made just above still holds
    // the older one and takes only paths that fit it.
    const QString ownTemplate = QStringLiteral("/etc/freeswitch/directory/default/%1.conf");
    QVERIFY(sshd.putFile(ownTemplate.arg("1001"), userFileOf("1001", "Пост 1")));
    MessageBoxAnswerer answerer;

    // The dispatcher's Save: the template is taken and applied, the agent started.
    g_config.UserFileTemplate = ownTemplate;
    QVERIFY(QMetaObject::invokeMethod(g_mainWindow, "SaveSettingsPressed"));

    QVERIFY(QMetaObject::invokeMethod(g_mainWindow, "userInformation", Q_ARG(QString, "1001@" + sshd.address())));
    // Waits for either outcome, so a refused path ends the wait at once and the next comparison
    // shows the text of the box instead of a bare timeout.
    QTRY_VERIFY_WITH_TIMEOUT(PendingUserDialogs::info() || !answerer.texts().isEmpty(), 20000);
    QCOMPARE(answerer.texts(), QStringList());
    QCOMPARE(child<QLineEdit>(PendingUserDialogs::info(), "displayNameField")->text(), QStringLiteral("Пост 1"));

    g_mainWindow->close();
    g_mainLog.view = nullptr;
    deleteLoginObjects();
    g_config.fileName = configFile;
}

QTEST_MAIN(UserAdministrationTest)
#include "tst_user_administration.moc"
