// User administration of the console signed in to a real FreeSWITCH that reads its directory
// from the folder the console's SFTP link writes (RealServerPeers::WithSsh): a user saved in
// the window's form appears in the users pane after the server's reload, and a directory the
// server can no longer parse is told to the dispatcher.

#include <memory>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/Globals.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "mainwindow/UserAdministration.h"
#include "models/UserListModel.h"
#include "tests/fixtures/useradmin/PendingUserDialogs.h"
#include "tests/fixtures/freeswitch/RealServerPeers.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/sshd/SshClientHome.h"
#include "tests/realserver/RealServerConsole.h"
#include "views/CUserAddEditDialog.h"
#include "views/CUserInfoDialog.h"

namespace {

const char kAddress[] = "127.0.63.1";
const char kAgentAddress[] = "127.0.63.3";
// The login takes the place of %1: 2001 gives /etc/freeswitch/directory/default/2001.xml. The
// console uses this path for saving, and the tests use it to look the file up through
// peers.sshd().
const QString kTemplate = QStringLiteral("/etc/freeswitch/directory/default/%1.xml");
const QString kReloadFailed = QStringLiteral("Ошибка выполнения reloadxml: ");

template <typename T>
T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// Group name -> the URIs of its rows, as the users pane's model holds them.
QMap<QString, QStringList> groupsShown()
{
    QMap<QString, QStringList> groups;
    // Counting starts at 1, so row 0 of the model is never taken for a group.
    for (int row = 1; row < g_userListModel->rowCount(); ++row) {
        const QModelIndex group = g_userListModel->index(row, 0);
        QStringList uris;
        for (int user = 0; user < g_userListModel->rowCount(group); ++user)
            uris << g_userListModel->index(user, 0, group).data(UserListModel::UriRole).toString();
        groups.insert(group.data().toString(), uris);
    }
    return groups;
}

// The names come in the map's sorted order, not in the order shown or typed, so expected lists
// must be written sorted. An empty result means that the user is nowhere in the pane.
QStringList groupsOf(const QString &uri)
{
    QStringList found;
    const QMap<QString, QStringList> groups = groupsShown();
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (it.value().contains(uri))
            found << it.key();
    }
    return found;
}

} // namespace

class RealServerAdminTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void savedUserAppearsInTheList_data();
    void savedUserAppearsInTheList();
    void informationShowsTheLoudspeakerTheServerHolds_data();
    void informationShowsTheLoudspeakerTheServerHolds();
    void directoryTheServerCannotParseIsTold();
    void savedTextReadsBackAsTyped_data();
    void savedTextReadsBackAsTyped();

private:
    QString uriOf(const QString &id) const { return id + QLatin1Char('@') + peers.host(); }
    // The dispatcher fills the add-user form opened from the users pane and presses Save.
    void saveNewUser(const QString &login, const QString &name, int type, const QString &groups,
                     const QString &ipAddress, const QString &password = QString());

    // Declared before the console, which keeps a reference to it, and so destroyed after it.
    RealServerPeers peers{QString::fromLatin1(kAddress), RealServerPeers::WithSsh};
    std::unique_ptr<SshClientHome> home;
    std::unique_ptr<RealServerConsole> console;
};

void RealServerAdminTest::initTestCase()
{
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    QVERIFY2(peers.start(), qPrintable(peers.errorString()));
    home = std::make_unique<SshClientHome>();
    // The line comes from the running sshd, hence after peers.start(), and must be in place before
    // the sign-in, so that the SFTP link can know the host's key.
    QVERIFY(home->writeKnownHosts({peers.sshd()->knownHostsLine()}));
    console = std::make_unique<RealServerConsole>(peers, QString::fromLatin1(kAgentAddress));
    // signIn() copies the template into g_config, so a later change here would have no effect.
    console->userFileTemplate = kTemplate;
    QVERIFY2(console->signIn(), qPrintable(console->errorString()));
    // User 1012 is one that no test here saves. Waiting for it makes sure that the pane has been
    // filled once, so that a user missing later is really missing and not just unloaded.
    QTRY_VERIFY_WITH_TIMEOUT(!groupsOf(uriOf(QStringLiteral("1012"))).isEmpty(), 20000);
}

void RealServerAdminTest::cleanupTestCase()
{
    // The console signs off while the server is still running; peers lives on until the test
    // object is destroyed.
    console.reset();
    home.reset();
}

void RealServerAdminTest::saveNewUser(const QString &login, const QString &name, int type, const QString &groups,
                                      const QString &ipAddress, const QString &password)
{
    auto *addUser = child<QPushButton>(g_mainWindow, "addUserButton");
    QVERIFY(addUser);
    QTest::mouseClick(addUser, Qt::LeftButton);
    auto *admin = child<UserAdministration>(g_mainWindow, "userAdministration");
    QVERIFY(admin);
    // The form is fetched after the click has returned, so it must open without blocking in a
    // nested event loop.
    CUserAddEditDialog *dialog = PendingUserDialogs::edit();
    QVERIFY(dialog);
    child<QLineEdit>(dialog, "displayNameEditor")->setText(name);
    child<QLineEdit>(dialog, "loginEditor")->setText(login);
    child<QComboBox>(dialog, "typeBox")->setCurrentIndex(type);
    // An empty password argument stands for the fixture's usual password of that login.
    child<QLineEdit>(dialog, "passwordEditor")
        ->setText(password.isEmpty() ? RealServerPeers::userPassword(login) : password);
    // Set as free text, because the names may be new ones that the box does not list; several are
    // separated by semicolons.
    child<QComboBox>(dialog, "groupBox")->setEditText(groups);
    child<QLineEdit>(dialog, "ipEditor")->setText(ipAddress);
    // The slot is filled in for every user, also for those without an IP address. User 2001 shows
    // that a slot alone makes no loudspeaker entry.
    child<QComboBox>(dialog, "slotBox")->setCurrentText(QStringLiteral("7"));
    QTest::mouseClick(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
}

void RealServerAdminTest::savedUserAppearsInTheList_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("ipAddress");
    QTest::addColumn<QStringList>("shownIn");

    QTest::newRow("subscriber, one group") << "2001"
                                           << "Пост у ворот" << 0 << "Охрана"
                                           << "" << QStringList{"Охрана"};
    // "Смена 2; Руководство" is typed, but the expected list has "Руководство" first, since
    // groupsOf() returns the names sorted.
    QTest::newRow("dispatcher, a new and an old group, alarm device")
        << "2002"
        << "Диспетчер Иванов" << 1 << "Смена 2; Руководство"
        << "10.0.0.5" << QStringList{"Руководство", "Смена 2"};
    // A user saved without groups must still be shown, under the model's own heading for such
    // users.
    QTest::newRow("technician, no group") << "2003"
                                          << "Техник" << 2 << ""
                                          << "" << QStringList{UserListModel::noGroupName()};
}

void RealServerAdminTest::savedUserAppearsInTheList()
{
    QFETCH(QString, login);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QString, groups);
    QFETCH(QString, ipAddress);
    QFETCH(QStringList, shownIn);

    // Created before the save, so that a message box raised at any moment of it is recorded.
    MessageBoxAnswerer answerer;
    saveNewUser(login, name, type, groups, ipAddress);
    // A closed form means that the input was accepted; a refused one stays open, as
    // savedTextReadsBackAsTyped() checks.
    QVERIFY(!PendingUserDialogs::edit());
    const QString uri = uriOf(login);
    // The click only starts the work: the file has to be written, the server has to reload and the
    // pane has to refresh before the user appears.
    QTRY_COMPARE_WITH_TIMEOUT(groupsOf(uri), shownIn, 30000);
    QVERIFY(peers.sshd()->fileContent(kTemplate.arg(login)).contains(QStringLiteral("id=\"%1\"").arg(login).toUtf8()));
    QCOMPARE(g_userListModel->displayName(uri), name);
    // Types 1 (dispatcher) and 2 (technician) count as privileged, type 0 (subscriber) does not.
    QCOMPARE(g_userListModel->isPrivilegedUser(uri), type != 0);
    if (!ipAddress.isEmpty())
        QCOMPARE(peers.server().api(QStringLiteral("db select/alarms/%1").arg(login)),
                 ipAddress + QStringLiteral(" .1.3.6.1.4.1.69214.9999.4.7.7.0"));
    // Gives a late message box time to appear before the list of texts is required to be empty.
    QTest::qWait(300);
    QCOMPARE(answerer.texts(), QStringList());
}

// These rows need users 2001 and 2002 from savedUserAppearsInTheList(), which runs earlier because
// it is declared earlier. Run alone, this test would not find them.
void RealServerAdminTest::informationShowsTheLoudspeakerTheServerHolds_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("shown");
    QTest::newRow("saved with the unit 10.0.0.5, slot 7") << "2002"
                                                          << "10.0.0.5 - 7";
    QTest::newRow("saved without one") << "2001"
                                       << "Нет громкого боя";
}

// The users saved above, shown again from the users pane: the dialog reads the loudspeaker
// from the server's database, where the save put it.
void RealServerAdminTest::informationShowsTheLoudspeakerTheServerHolds()
{
    QFETCH(QString, login);
    QFETCH(QString, shown);
    MessageBoxAnswerer answerer;
    auto *admin = child<UserAdministration>(g_mainWindow, "userAdministration");
    QVERIFY(admin);
    admin->userInformation(uriOf(login));
    // The dialog appears only after the server has answered, so it is awaited, not expected at
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(PendingUserDialogs::info(), 20000);
    QCOMPARE(UserDirectoryEntry::fromUtf8(PendingUserDialogs::info()->entry.userId), login);
    QCOMPARE(child<QLineEdit>(PendingUserDialogs::info(), "alarmField")->text(), shown);
    QCOMPARE(answerer.texts(), QStringList());
    PendingUserDialogs::info()->close();
    // Waits until the dialog is really gone; otherwise the next row could pick up the old one and
    // read the previous user's data.
    QTRY_VERIFY(!PendingUserDialogs::info());
}

// A file in the server's folder that does not parse: the server keeps its old directory and
// answers the reload with the parser's complaint after "+OK".
void RealServerAdminTest::directoryTheServerCannotParseIsTold()
{
    const QString broken = kTemplate.arg(QStringLiteral("broken"));
    // The user element is never closed, so the closing include tag does not match and the parser
    // has to complain.
    QVERIFY(peers.sshd()->putFile(broken, "<include>\n  <user id=\"2098\">\n</include>\n"));
    const QString reply = peers.server().api(QStringLiteral("reloadxml"));
    // A failed parse still begins with "+OK [", so only the comparison with the plain success text
    // tells the two apart.
    QVERIFY2(reply.startsWith(QLatin1String("+OK [")) && reply != QLatin1String("+OK [Success]\n"), qPrintable(reply));
    // "+OK [[error near line N]: <message>]": N moves as files are added.
    QString complaint = reply.section(QStringLiteral("]: "), 1).trimmed();
    complaint.chop(1);
    QVERIFY2(!complaint.isEmpty(), qPrintable(reply));

    MessageBoxAnswerer answerer;
    saveNewUser(QStringLiteral("2004"), QStringLiteral("Не попадёт"), 0, QStringLiteral("Охрана"), QString());
    // The form closes as after a good save, because the entry itself is valid; the trouble shows
    // only at the reload and is told in a message box.
    QVERIFY(!PendingUserDialogs::edit());
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.texts().isEmpty(), 20000);
    QCOMPARE(answerer.texts().size(), 1);
    // The start and the complaint are checked apart, since the line number between them may differ
    // from the one in the reply above: the file of user 2004 has been added meanwhile.
    QVERIFY2(answerer.texts().first().startsWith(kReloadFailed + QStringLiteral("+OK ["))
                 && answerer.texts().first().contains(complaint),
             qPrintable(answerer.texts().first()));
    QVERIFY(groupsOf(uriOf(QStringLiteral("2004"))).isEmpty());

    // Mended on the server, the next reload brings the user.
    QVERIFY(QFile::remove(peers.sshd()->localPath(broken)));
    // The reload is asked of the server directly and not through the console. The file of user
    // 2004 is already in the folder, so the console has to notice the reload by itself and refresh
    // the pane.
    QCOMPARE(peers.server().api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    QTRY_COMPARE_WITH_TIMEOUT(groupsOf(uriOf(QStringLiteral("2004"))), QStringList{"Охрана"}, 30000);
}

void RealServerAdminTest::savedTextReadsBackAsTyped_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("refusal"); // empty: saved

    // Only "$${" is refused. A single "$", "${...}" and a "$$" with no brace after it must all
    // come through unchanged, so this name and password mix them.
    QTest::newRow("dollar signs the server leaves as they are") << "2006"
                                                                << "Касса $5 ${hostname} $$x $"
                                                                << "p$w${x}$$"
                                                                << "";
    // These characters have a meaning in XML, so they survive the way through the user file only
    // if they are escaped on writing.
    QTest::newRow("quotes, ampersand and angle brackets") << "2007"
                                                          << "«Пост» \"1\" & <2>"
                                                          << "a&b<c>\"'"
                                                          << "";
    // The common end of both refusals; each row puts the field's own beginning in front of it.
    const QString note = QStringLiteral(" содержать «$${» (сервер заменяет такой текст своими значениями)");
    QTest::newRow("$${hostname} in the name") << "2008"
                                              << "Пост $${hostname}"
                                              << "pw-2008"
                                              << "Отображаемое имя пользователя не должно" + note;
    QTest::newRow("$${ in the password") << "2009"
                                         << "Пост 9"
                                         << "$${domain}"
                                         << "Пароль пользователя не должен" + note;
}

// What the dispatcher typed is what the server holds after its reload, or the dialog refuses
// it and nothing reaches the server.
void RealServerAdminTest::savedTextReadsBackAsTyped()
{
    QFETCH(QString, login);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, refusal);

    MessageBoxAnswerer answerer;
    saveNewUser(login, name, 0, QStringLiteral("Охрана"), QString(), password);
    const QString user = login + QLatin1Char('@') + peers.host();
    if (!refusal.isEmpty()) {
        // Exactly one message is expected, and the form stays open so that the dispatcher can
        // correct the text.
        QCOMPARE(answerer.texts(), QStringList{refusal});
        QVERIFY(PendingUserDialogs::edit());
        // Closed by hand, so that the next row does not find this form still pending.
        PendingUserDialogs::edit()->close();
        // An upload started in spite of the refusal would get half a second to land before the
        // file is looked for.
        QTest::qWait(500);
        QVERIFY(peers.sshd()->fileContent(kTemplate.arg(login)).isEmpty());
        // The reload makes the check of the pane meaningful: without it, a file that did reach the
        // folder might just not have been read yet.
        QCOMPARE(peers.server().api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
        QVERIFY(groupsOf(uriOf(login)).isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(groupsOf(uriOf(login)), QStringList{"Охрана"}, 30000);
    // Asking the server and not the file compares the values after its own parsing, so wrong
    // escaping and text replaced by the server would both show up here.
    QCOMPARE(peers.server().api(QStringLiteral("user_data %1 var effective_caller_id_name").arg(user)), name);
    QCOMPARE(peers.server().api(QStringLiteral("user_data %1 param password").arg(user)), password);
    // The console must hold the same name too, so the text has made the whole way out to the
    // server and back.
    QCOMPARE(g_userListModel->displayName(uriOf(login)), name);
    QCOMPARE(answerer.texts(), QStringList());
}

// The tests drive real widgets and therefore need the full GUI application.
QTEST_MAIN(RealServerAdminTest)
#include "tst_realserver_admin.moc"
