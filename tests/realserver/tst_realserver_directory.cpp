// The console signed in to a real FreeSWITCH through the login dialog, its window in process:
// the directory's groups, roles and registration states from real phones, phones that
// unregister or whose registration expires (one or two per user), the watched-user warning in
// the window's banner, and the server stopped and started while the console is signed in.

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
    bool waitForRegistrationEvent(QSignalSpy &events, const QString &subclass, const QString &userId, int timeoutMs);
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

bool RealServerDirectoryTest::waitForRegistrationEvent(QSignalSpy &events, const QString &subclass,
                                                       const QString &userId, int timeoutMs)
{
    const QString userField = subclass == QLatin1String("sofia::expire") ? QStringLiteral("user")
                                                                         : QStringLiteral("from-user");
    return EventLoopWait::runUntil(
        [&] {
            for (const QList<QVariant> &arguments : qAsConst(events)) {
                const auto event = arguments.first().value<ESL2::Event>();
                if (event.value(QStringLiteral("Event-Subclass")) == subclass && event.value(userField) == userId)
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
    // Each phone registers for its time; then, in order, each one's registration ends: a short
    // one expires on the server, a long one is taken back by the phone.
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QList<int>>("expires");

    QTest::newRow("phone unregisters") << "1004" << QList<int>{3600};
    QTest::newRow("registration expires") << "1005" << QList<int>{6};
    QTest::newRow("two phones, one unregisters, then the other") << "1007" << QList<int>{3600, 3600};
    QTest::newRow("two phones, one expires, then the other unregisters") << "1010" << QList<int>{6, 3600};
}

void RealServerDirectoryTest::registrationsComeAndGo()
{
    QFETCH(QString, userId);
    QFETCH(QList<int>, expires);
    const QString uri = uriOf(userId);
    const QString warning = watchedWarning(nameOf(userId), userId);
    QCOMPARE(registrationShown(uri), 0);
    QVERIFY(bannerHolds(warning));

    QList<SipPhone *> phones;
    for (int seconds : expires) {
        SipPhone *phone = peers.addPhone(userId, SipPhone::Answer::After, seconds);
        QVERIFY2(phone, qPrintable(peers.errorString()));
        phones << phone;
    }
    QTRY_COMPARE_WITH_TIMEOUT(registrationShown(uri), 1, 10000);
    // The warning stays its minimum time on the banner, then goes.
    QTRY_VERIFY_WITH_TIMEOUT(!bannerHolds(warning), 15000);

    // A directory load finds the registrations on the server's list.
    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    QCOMPARE(peers.server().api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    QVERIFY(reloaded.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(groupsShown(), expectedGroups(), 10000);
    QCOMPARE(registrationShown(uri), 1);
    // Each device's contact, as the user information dialog shows them.
    QStringList contacts;
    for (const SipPhone *phone : qAsConst(phones))
        contacts << QStringLiteral("sip:%1@%2:%3")
                        .arg(userId, phone->settings().localAddress)
                        .arg(phone->settings().localPort);
    QStringList shown = g_userListModel->contactUri(uri).split(QStringLiteral(", "));
    shown.sort();
    contacts.sort();
    QCOMPARE(shown, contacts);
    QTest::qWait(500);
    QVERIFY(!bannerHolds(warning));

    for (int i = 0; i < phones.size(); ++i) {
        QSignalSpy events(g_esl, &ESL2::registeredEvent);
        const bool expiring = expires.at(i) < 60;
        if (!expiring)
            QVERIFY2(phones.at(i)->unregister(), qPrintable(phones.at(i)->report()));
        const QString subclass = expiring ? QStringLiteral("sofia::expire") : QStringLiteral("sofia::unregister");
        QVERIFY2(waitForRegistrationEvent(events, subclass, userId, (expires.at(i) + 20) * 1000),
                 qPrintable(subclass + QStringLiteral(" of ") + uri + QStringLiteral(" did not come")));
        if (i + 1 < phones.size()) {
            // Another phone of the user is still registered on the server.
            QTRY_VERIFY(FreeSwitchServer::ask(QString::fromLatin1(kAddress), RealServerPeers::eslPassword(),
                                              QStringLiteral("list_users user %1").arg(userId))
                            .contains(QStringLiteral("sofia/internal/")));
            QTest::qWait(300); // the event has been handled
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
