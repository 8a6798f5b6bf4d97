// The console signed in to a real FreeSWITCH through the login dialog, its window in process:
// the directory's groups, roles and registration states from real phones, phones that
// unregister or whose registration expires (one or two per user, with several registrations
// per user and with the server's default of one), the watched-user warning in the window's
// banner, and the server stopped and started while the console is signed in.

#include <memory>

#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "app/Globals.h"
#include "links/esl/ESL2.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/freeswitch/RealServerPeers.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "tests/realserver/RealServerConsole.h"
#include "views/ErrorPanel.h"

namespace {

const char kAddress[] = "127.0.62.1";
const char kAgentAddress[] = "127.0.62.3";
const char kDeadLink[] = "Нет ответа от сервера FreeSwitch";
// The users whose registrations the table changes, and one that never registers; all watched.
const QStringList kWatched{"1003", "1004", "1005", "1007", "1010", "1012"};
// Registered before the sign-in.
const QStringList kRegisteredAtSignIn{"1001", "1002", "1008"};

QString uriOf(const QString &id)
{
    return id + QLatin1Char('@') + QLatin1String(kAddress);
}

// The warning the console raises while a watched user is not registered.
QString watchedWarning(const QString &name, const QString &id)
{
    return QStringLiteral("Пользователь \"%1\" <%2> не зарегистрирован в сети").arg(name, uriOf(id));
}

// Group name -> the URIs of its rows, as the users pane's model holds them (row 0, the own
// account, left out).
QMap<QString, QStringList> groupsShown()
{
    QMap<QString, QStringList> groups;
    for (int row = 1; row < g_userListModel->rowCount(); ++row) {
        const QModelIndex group = g_userListModel->index(row, 0);
        QStringList uris;
        for (int child = 0; child < g_userListModel->rowCount(group); ++child)
            uris << g_userListModel->index(child, 0, group).data(UserListModel::UriRole).toString();
        uris.sort();
        groups.insert(group.data().toString(), uris);
    }
    return groups;
}

QModelIndexList rowsOf(const QString &uri)
{
    QModelIndexList rows;
    for (int row = 1; row < g_userListModel->rowCount(); ++row) {
        const QModelIndex group = g_userListModel->index(row, 0);
        for (int child = 0; child < g_userListModel->rowCount(group); ++child) {
            const QModelIndex user = g_userListModel->index(child, 0, group);
            if (user.data(UserListModel::UriRole).toString() == uri)
                rows << user;
        }
    }
    return rows;
}

// 1 registered on every row of the user, 0 unregistered on every row, -1 no row or rows that
// disagree; group counts must agree with their rows.
int registrationShown(const QString &uri)
{
    const QModelIndexList rows = rowsOf(uri);
    if (rows.isEmpty())
        return -1;
    int registered = 0;
    for (const QModelIndex &row : rows) {
        registered += row.data(UserListModel::RegisteredRole).toBool() ? 1 : 0;
        const QModelIndex group = row.parent();
        int counted = 0;
        for (int child = 0; child < g_userListModel->rowCount(group); ++child)
            counted += g_userListModel->index(child, 0, group).data(UserListModel::RegisteredRole).toBool() ? 1 : 0;
        if (group.data(UserListModel::RegisteredCountRole).toInt() != counted)
            return -1;
    }
    if (registered == rows.size())
        return 1;
    return registered == 0 ? 0 : -1;
}

bool inConference(const QString &conference, const QString &uri)
{
    return g_conferenceListModel->conferenceRow(conference) >= 0
        && g_conferenceListModel->isUserInConference(conference, uri);
}

} // namespace

class RealServerDirectoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void signInShowsTheDirectory();
    void registrationsComeAndGo_data();
    void registrationsComeAndGo();
    void serverStoppedAndStartedWhileSignedIn();

private:
    template <typename T>
    T *child(const char *name) const
    {
        return g_mainWindow->findChild<T *>(QString::fromLatin1(name));
    }
    ErrorPanel *banner() const { return child<ErrorPanel>("errorPanel"); }
    bool bannerHolds(const QString &text) const { return banner()->standingErrors().contains(text); }
    bool waitForPhoneEvent(QSignalSpy &events, const QString &subclass, const SipPhone *phone, int timeoutMs);
    bool useRegistrationRule(const QString &rule);
    void loadFindsContacts(const QString &uri, const QList<SipPhone *> &phones);
    bool serverHolds(const QString &userId) const;
    QString nameOf(const QString &id) const;
    // The sample directory's groups and their users' URIs.
    QMap<QString, QStringList> expectedGroups() const;

    RealServerPeers peers{QString::fromLatin1(kAddress)};
    std::unique_ptr<RealServerConsole> console;
};

void RealServerDirectoryTest::initTestCase()
{
    if (!FreeSwitchServer::isInstalled())
        QSKIP(qPrintable(FreeSwitchServer::notInstalledReason()));
    QVERIFY2(peers.start(), qPrintable(peers.errorString()));
    for (const QString &id : kRegisteredAtSignIn)
        QVERIFY2(peers.addPhone(id), qPrintable(peers.errorString()));
    console = std::make_unique<RealServerConsole>(peers, QString::fromLatin1(kAgentAddress));
    console->watched = kWatched;
    QVERIFY2(console->signIn(), qPrintable(console->errorString()));
}

void RealServerDirectoryTest::cleanupTestCase()
{
    console.reset();
}

QMap<QString, QStringList> RealServerDirectoryTest::expectedGroups() const
{
    QMap<QString, QStringList> expected;
    for (const SampleDirectory::User &user : peers.directory().users()) {
        const QStringList groups = user.groups.isEmpty() ? QStringList{UserListModel::noGroupName()} : user.groups;
        for (const QString &group : groups)
            expected[group] << uriOf(user.id);
    }
    for (QStringList &uris : expected)
        uris.sort();
    return expected;
}

QString RealServerDirectoryTest::nameOf(const QString &id) const
{
    for (const SampleDirectory::User &user : peers.directory().users()) {
        if (user.id == id)
            return user.name;
    }
    return QString();
}

// A registration event of the user naming the phone's contact among those the spy holds.
bool RealServerDirectoryTest::waitForPhoneEvent(QSignalSpy &events, const QString &subclass, const SipPhone *phone,
                                                int timeoutMs)
{
    const QString userField = subclass == QLatin1String("sofia::expire") ? QStringLiteral("user")
                                                                         : QStringLiteral("from-user");
    const QString device =
        QStringLiteral("@%1:%2").arg(phone->settings().localAddress).arg(phone->settings().localPort);
    return EventLoopWait::runUntil(
        [&] {
            for (const QList<QVariant> &arguments : qAsConst(events)) {
                const auto event = arguments.first().value<ESL2::Event>();
                if (event.value(QStringLiteral("Event-Subclass")) == subclass
                    && event.value(userField) == phone->settings().user
                    && event.value(QStringLiteral("contact")).contains(device))
                    return true;
            }
            return false;
        },
        timeoutMs, 20);
}

void RealServerDirectoryTest::signInShowsTheDirectory()
{
    QTRY_COMPARE_WITH_TIMEOUT(groupsShown(), expectedGroups(), 20000);
    QCOMPARE(g_userListModel->index(0, 0).data(UserListModel::UriRole).toString(), peers.uri());

    for (const SampleDirectory::User &user : peers.directory().users()) {
        const QString uri = uriOf(user.id);
        QCOMPARE(g_userListModel->displayName(uri), user.name);
        QVERIFY2(g_userListModel->isPrivilegedUser(uri) == !user.role.isEmpty(), qPrintable(uri));
        const bool registered = kRegisteredAtSignIn.contains(user.id);
        QVERIFY2(registrationShown(uri) == (registered ? 1 : 0), qPrintable(uri));
        // A registered user is reached at the phone's own contact.
        QCOMPARE(g_userListModel->contactUri(uri).isEmpty(), !registered);
        if (kWatched.contains(user.id))
            QVERIFY2(bannerHolds(watchedWarning(user.name, user.id)), qPrintable(uri));
    }
    QVERIFY(banner()->isVisible());
    QVERIFY(!bannerHolds(QString::fromUtf8(kDeadLink)));
}

void RealServerDirectoryTest::registrationsComeAndGo_data()
{
    // Each phone registers for its time, in order; then the listed phones' registrations end
    // in turn: a short one expires on the server, a long one is taken back by the phone. The
    // server runs with multiple-registrations "contact" or with its default, one registration
    // per user, where a phone that registers replaces the user's other one without an event.
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QList<int>>("expires");
    QTest::addColumn<QList<int>>("ends");    // phones, by their place in expires
    QTest::addColumn<QString>("registered"); // the user on the server after each end

    const QString several = QStringLiteral("contact");
    QTest::newRow("several: phone unregisters") << several << "1004" << QList<int>{3600} << QList<int>{0} << "0";
    QTest::newRow("several: registration expires") << several << "1005" << QList<int>{6} << QList<int>{0} << "0";
    QTest::newRow("several: two phones, one unregisters, then the other")
        << several << "1007" << QList<int>{3600, 3600} << QList<int>{0, 1} << "10";
    QTest::newRow("several: two phones, one expires, then the other unregisters")
        << several << "1010" << QList<int>{6, 3600} << QList<int>{0, 1} << "10";

    const QString one;
    QTest::newRow("one: phone unregisters") << one << "1004" << QList<int>{3600} << QList<int>{0} << "0";
    QTest::newRow("one: registration expires") << one << "1005" << QList<int>{6} << QList<int>{0} << "0";
    QTest::newRow("one: the second phone replaces the first, then unregisters")
        << one << "1007" << QList<int>{3600, 3600} << QList<int>{1} << "0";
    QTest::newRow("one: the second phone replaces the first, then expires")
        << one << "1010" << QList<int>{3600, 6} << QList<int>{1} << "0";
    // Its unregistration takes the user's one registration, the second phone's.
    QTest::newRow("one: the replaced phone unregisters")
        << one << "1004" << QList<int>{3600, 3600} << QList<int>{0} << "0";
}

void RealServerDirectoryTest::registrationsComeAndGo()
{
    QFETCH(QString, rule);
    QFETCH(QString, userId);
    QFETCH(QList<int>, expires);
    QFETCH(QList<int>, ends);
    QFETCH(QString, registered);
    QVERIFY(useRegistrationRule(rule));
    const QString uri = uriOf(userId);
    const QString warning = watchedWarning(nameOf(userId), userId);
    QCOMPARE(registrationShown(uri), 0);
    QVERIFY(bannerHolds(warning));

    // A directory load comes once the server holds every phone it keeps side by side: all of
    // them with several registrations, the first alone by the default, so that the console
    // follows the replacement on its own.
    const int listedTogether = rule.isEmpty() ? 1 : int(expires.size());
    QSignalSpy events(g_esl, &ESL2::registeredEvent);
    QList<SipPhone *> phones;
    for (int seconds : expires) {
        SipPhone *phone = peers.addPhone(userId, SipPhone::Answer::After, seconds);
        QVERIFY2(phone, qPrintable(peers.errorString()));
        phones << phone;
        QVERIFY2(waitForPhoneEvent(events, QStringLiteral("sofia::register"), phone, 10000),
                 "the registration's event did not come");
        QTRY_COMPARE_WITH_TIMEOUT(registrationShown(uri), 1, 5000);
        if (phones.size() == listedTogether)
            loadFindsContacts(uri, phones);
        if (QTest::currentTestFailed())
            return;
    }
    // The warning stays its minimum time on the banner, then goes.
    QTRY_VERIFY_WITH_TIMEOUT(!bannerHolds(warning), 15000);

    for (int step = 0; step < ends.size(); ++step) {
        const int index = ends.at(step);
        SipPhone *phone = phones.at(index);
        const bool expiring = expires.at(index) < 60;
        if (!expiring)
            QVERIFY2(phone->unregister(), qPrintable(phone->report()));
        const QString subclass = expiring ? QStringLiteral("sofia::expire") : QStringLiteral("sofia::unregister");
        QVERIFY2(waitForPhoneEvent(events, subclass, phone, (expires.at(index) + 20) * 1000),
                 qPrintable(subclass + QStringLiteral(" of ") + uri + QStringLiteral(" did not come")));
        const bool stillRegistered = registered.at(step) == QLatin1Char('1');
        QTRY_COMPARE(serverHolds(userId), stillRegistered);
        if (stillRegistered) {
            QTest::qWait(500); // the event and whatever it asked have been handled
            QVERIFY2(registrationShown(uri) == 1, "shown unregistered while another phone is registered");
            QVERIFY2(!bannerHolds(warning), "warned while another phone is registered");
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(registrationShown(uri), 0, 5000);
            QVERIFY(bannerHolds(warning));
            QVERIFY(banner()->isVisible());
            QVERIFY(g_userListModel->contactUri(uri).isEmpty());
        }
    }
}

// The server runs with the given multiple-registrations, empty for its default; a change
// restarts it, and the console signs in to it again by itself.
bool RealServerDirectoryTest::useRegistrationRule(const QString &rule)
{
    FreeSwitchServer &server = peers.server();
    if (server.settings().multipleRegistrations == rule)
        return true;
    QSignalSpy loaded(g_userListModel, &UserListModel::userListLoaded);
    server.stop();
    server.setMultipleRegistrations(rule);
    if (!server.start()) {
        qWarning("%s", qPrintable(server.errorString()));
        return false;
    }
    return EventLoopWait::runUntil(
        [&] {
            return !loaded.isEmpty() && !g_userListModel->isLoading() && !bannerHolds(QString::fromUtf8(kDeadLink));
        },
        60000, 50);
}

// A reload shows the user registered at each phone's contact, as the user information dialog
// shows them.
void RealServerDirectoryTest::loadFindsContacts(const QString &uri, const QList<SipPhone *> &phones)
{
    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    QCOMPARE(peers.server().api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    QVERIFY(reloaded.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(groupsShown(), expectedGroups(), 10000);
    QCOMPARE(registrationShown(uri), 1);
    QStringList contacts;
    for (const SipPhone *phone : phones)
        contacts << QStringLiteral("sip:%1@%2:%3")
                        .arg(phone->settings().user, phone->settings().localAddress)
                        .arg(phone->settings().localPort);
    QStringList shown = g_userListModel->contactUri(uri).split(QStringLiteral(", "));
    shown.sort();
    contacts.sort();
    QCOMPARE(shown, contacts);
}

bool RealServerDirectoryTest::serverHolds(const QString &userId) const
{
    return FreeSwitchServer::ask(QString::fromLatin1(kAddress), RealServerPeers::eslPassword(),
                                 QStringLiteral("list_users user %1").arg(userId))
        .contains(QStringLiteral("sofia/internal/"));
}

// While the server is down the window says so and offers no conference actions; once it is
// back the console signs in again, subscribes again and reloads what the server has now.
void RealServerDirectoryTest::serverStoppedAndStartedWhileSignedIn()
{
    FreeSwitchServer &server = peers.server();
    auto *pages = child<QStackedWidget>("pageStack");
    QVERIFY(pages);
    const QString before = QStringLiteral("Смена до");
    const QString after = QStringLiteral("Смена после");
    QVERIFY(server
                .api(QStringLiteral("originate {origination_caller_id_name=test}user/1001@%1 '%2' XML conference")
                         .arg(QLatin1String(kAddress), before))
                .startsWith(QLatin1String("+OK")));
    QTRY_VERIFY_WITH_TIMEOUT(inConference(before, uriOf(QStringLiteral("1001"))), 15000);

    QSignalSpy connected(g_esl, &ESL2::connected);
    server.stop();
    // Read while it is down; asserted after the restart, so that the rest is seen either way.
    const bool warned = EventLoopWait::runUntil(
        [&] {
            return banner()->isVisible() && bannerHolds(QString::fromUtf8(kDeadLink)) && !pages->widget(0)->isEnabled()
                && !pages->widget(1)->isEnabled();
        },
        15000, 50);
    QVERIFY(pages->widget(2)->isEnabled());

    // A user added while the server is down.
    QVERIFY(server.writeUser({QStringLiteral("1013"),
                              RealServerPeers::userPassword(QStringLiteral("1013")),
                              QStringLiteral("Новый пост"),
                              {QStringLiteral("Охрана")}}));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(server
                .api(QStringLiteral("originate {origination_caller_id_name=test}user/1002@%1 '%2' XML conference")
                         .arg(QLatin1String(kAddress), after))
                .startsWith(QLatin1String("+OK")));

    QVERIFY(connected.wait(30000) || !connected.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(rowsOf(uriOf(QStringLiteral("1013"))).size() == 1, 20000);
    QCOMPARE(g_userListModel->displayName(uriOf(QStringLiteral("1013"))), QStringLiteral("Новый пост"));
    QTRY_VERIFY_WITH_TIMEOUT(inConference(after, uriOf(QStringLiteral("1002"))), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!inConference(before, uriOf(QStringLiteral("1001"))), 15000);
    QVERIFY(pages->widget(0)->isEnabled());
    QVERIFY(pages->widget(1)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!bannerHolds(QString::fromUtf8(kDeadLink)), 10000);

    // Subscribed again: a registration after the restart reaches the users pane.
    QCOMPARE(registrationShown(uriOf(QStringLiteral("1003"))), 0);
    QVERIFY2(peers.addPhone(QStringLiteral("1003")), qPrintable(peers.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(registrationShown(uriOf(QStringLiteral("1003"))), 1, 10000);

    QVERIFY2(warned, "the window showed neither the banner nor disabled pages while the server was down");
}

QTEST_MAIN(RealServerDirectoryTest)
#include "tst_realserver_directory.moc"
