// The user directory model against the Event Socket simulator over loopback: the requests
// of a directory load on the wire, the replies of a server directory, and the live events.
#include <QAbstractItemModelTester>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include "tests/fixtures/directory/DirectoryServer.h"
#include "tests/fixtures/directory/DirectoryText.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "WarningRecorder.h"
#include "app/Globals.h"
#include "app/process/ProcessObjects.h"
#include "links/esl/ESL2.h"
#include "models/UserListModel.h"
#include "tests/fixtures/eslsim/ESL2TestHook.h"

using namespace DirectoryText;

namespace {

const QString kDomain = QStringLiteral("pbx.test");
const QString kOwn = QStringLiteral("1000@pbx.test");
const QString kNoGroup = QStringLiteral("Без группы");
const QHostAddress kAddress(QStringLiteral("127.0.6.1"));

QString uriOf(const QString &id)
{
    return id + '@' + kDomain;
}

QString reg(const QString &id, const QString &name)
{
    return userLine(id, kDomain, QStringLiteral("default"), registeredContact(id), name);
}

QString unreg(const QString &id, const QString &name)
{
    return userLine(id, kDomain, QStringLiteral("default"), unregisteredContact(), name);
}

QString roleRequest(const QString &uri)
{
    return QStringLiteral("api user_data %1 attr role").arg(uri);
}

QString groupsRequest(const QString &uri)
{
    return QStringLiteral("api user_data %1 attr groups").arg(uri);
}

EslSimulator::Event registration(const QString &subclass, const QString &id, const QString &contact)
{
    QList<QPair<QString, QString>> headers{{"profile-name", "internal"},
                                           {"from-user", id},
                                           {"from-host", kDomain},
                                           {"username", id},
                                           {"realm", kDomain},
                                           {"contact", contact},
                                           {"expires", subclass == "sofia::register" ? "3600" : "0"}};
    if (subclass == "sofia::register")
        headers.append(qMakePair(QString("status"), QString("Registered(UDP)")));
    return EslSimulator::makeCustom(subclass, headers);
}

EslSimulator::Event presence(const QString &uri, const QString &status, const QString &callState)
{
    return EslSimulator::makeEvent("PRESENCE_IN",
                                   {{"proto", "sip"},
                                    {"login", "sip:" + uri},
                                    {"from", uri},
                                    {"rpid", "unknown"},
                                    {"status", status},
                                    {"presence-call-info-state", callState},
                                    {"event_type", "presence"}});
}

} // namespace

class DirectoryLoadingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestsOnTheWire();
    void conferenceListGoesAheadOfTheLoad();
    void longListAskedAboutInSteps();
    void rolesAndGroupsFromTheServer();
    void failedListReply();
    void reloadDropsWatchedUser();
    void supersededLoad();
    void ownAccountRegistration();
    void watchedUserRegistrationEvents();
    void serverAskedAfterADeviceLeft_data();
    void serverAskedAfterADeviceLeft();
    void presenceFromTheServer();
    void linkDropsDuringLoad();
    void linkDropsWhileTheListIsOnItsWay();
    void eventsBehindAListReadInSteps();

private:
    bool loadDirectory();
    void makeModel(const UserListModel::Pacing &pacing);
    QStringList usersOfGroup(const QString &group) const;
    QStringList groupNames() const;

    DirectoryServer *server = nullptr;
    ESL2 *esl = nullptr;
    UserListModel *model = nullptr;
    QAbstractItemModelTester *tester = nullptr;
    ReplyBarrier catcher;
};

void DirectoryLoadingTest::initTestCase()
{
    g_myURI = kOwn;
    g_sipDomain = kDomain;
}

void DirectoryLoadingTest::init()
{
    server = new DirectoryServer(kAddress);
    QVERIFY(server->isListening());
    esl = new ESL2;
    g_esl = esl;
    // Long reconnect delay: a dropped link stays down for the rest of a test.
    ESL2TestHook::setIntervals(esl, 5000, 60000, 50);
    makeModel(UserListModel::Pacing());
}

// The test's model, made anew and wired to the link: a list read in steps as the pacing says.
void DirectoryLoadingTest::makeModel(const UserListModel::Pacing &pacing)
{
    delete tester;
    delete model;
    model = new UserListModel(QStringLiteral("root"), pacing);
    tester = new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    connectUserListModel(esl, model);
}

void DirectoryLoadingTest::cleanup()
{
    delete tester;
    tester = nullptr;
    delete model;
    model = nullptr;
    delete esl;
    g_esl = nullptr;
    delete server;
}

// Connects, lets the model load the directory and waits for the last of its replies.
bool DirectoryLoadingTest::loadDirectory()
{
    QSignalSpy reloaded(model, &UserListModel::userListReloaded);
    if (!server->connectClient(esl))
        return false;
    if (reloaded.isEmpty() && !reloaded.wait(5000))
        return false;
    return catcher.pass(esl, 10000);
}

QStringList DirectoryLoadingTest::groupNames() const
{
    QStringList names;
    for (int i = 1; i < model->rowCount(); ++i)
        names.append(model->index(i, 0).data().toString());
    return names;
}

QStringList DirectoryLoadingTest::usersOfGroup(const QString &group) const
{
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex row = model->index(i, 0);
        if (!model->hasChildren(row) || row.data().toString() != group)
            continue;
        QStringList uris;
        for (int j = 0; j < model->rowCount(row); ++j)
            uris.append(model->index(j, 0, row).data(UserListModel::UriRole).toString());
        return uris;
    }
    return {};
}

void DirectoryLoadingTest::requestsOnTheWire()
{
    server->setUsers({reg("1000", "Диспетчер"), unreg("2001", "Первый"),
                      userLine("2001", kDomain, "second", unregisteredContact(), "Первый"),
                      userLine("3000", "other.test", "default", unregisteredContact(), "Elsewhere"),
                      unreg("bad user", "Blank"), unreg("tab\tuser", "Tab"), unreg("del\x7fuser", "Control"),
                      reg("2002", "")});
    QVERIFY(loadDirectory());

    // Role then groups, user by user in list order; once per user; nothing for another
    // domain or for a URI that would change the command.
    const QStringList expected{"api list_users",
                               roleRequest(kOwn),
                               groupsRequest(kOwn),
                               roleRequest(uriOf("2001")),
                               groupsRequest(uriOf("2001")),
                               roleRequest(uriOf("2002")),
                               groupsRequest(uriOf("2002")),
                               "api version"};
    QCOMPARE(server->commandsAfterSubscription(), expected);
    QStringList commands;
    for (const EslSimulator::ReceivedCommand &command : server->simulator.received())
        commands.append(QString::fromUtf8(command.bytes));
    QVERIFY(commands.contains("api user_data 2001@pbx.test attr role\n\n"));
    QVERIFY(commands.contains("api user_data 2001@pbx.test attr groups\n\n"));

    // Every listed user is known, the unsafe ones too, but only requested users have rows.
    QCOMPARE(model->displayName("bad user@pbx.test"), QStringLiteral("Blank"));
    QCOMPARE(model->displayName(uriOf("2002")), uriOf("2002"));
    QCOMPARE(groupNames(), QStringList{kNoGroup});
    QCOMPARE(usersOfGroup(kNoGroup), (QStringList{uriOf("2002"), kOwn, uriOf("2001")}));
    QCOMPARE(model->userIdsInDomain("other.test"), QStringList{"3000"});
}

// The conference list model asks for its list when the directory has been reloaded: it goes
// out right after the user request in flight, ahead of the load's waiting ones, which keep
// their order.
void DirectoryLoadingTest::conferenceListGoesAheadOfTheLoad()
{
    server->setUsers({reg("1000", "Диспетчер"), reg("2001", "a"), reg("2002", "b")});
    ReplyBarrier conferences;
    connect(model, &UserListModel::userListReloaded, this,
            [&conferences] { g_esl->postRequest("api conference xml_list\n\n", &conferences, "reply"); });
    QVERIFY(loadDirectory());
    QStringList commands = server->commandsAfterSubscription();
    QCOMPARE(commands.indexOf("api conference xml_list"), 2);
    QCOMPARE(commands.at(1), roleRequest(kOwn));
    commands.removeAll("api conference xml_list");
    QCOMPARE(commands.mid(0, 7),
             (QStringList{"api list_users", roleRequest(kOwn), groupsRequest(kOwn), roleRequest(uriOf("2001")),
                          groupsRequest(uriOf("2001")), roleRequest(uriOf("2002")), groupsRequest(uriOf("2002"))}));
}

// A directory of thousands of users is asked about over several passes of the event loop, not
// in one that freezes the window; the requests keep their order and the conference list goes
// ahead of those still waiting.
void DirectoryLoadingTest::longListAskedAboutInSteps()
{
    const int users = 600;
    // Thousands of exchanges: their debug lines would only flood the test's output.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    QStringList lines{reg("1000", "Диспетчер")};
    QStringList expected{"api list_users", roleRequest(kOwn), groupsRequest(kOwn)};
    for (int i = 0; i < users; ++i) {
        const QString id = QString::number(5000 + i);
        lines << (i % 2 ? unreg(id, "Абонент " + id) : reg(id, "Абонент " + id));
        expected << roleRequest(uriOf(id)) << groupsRequest(uriOf(id));
        server->setAttribute(uriOf(id), "groups", i % 3 ? "Группа 1" : "Группа 2");
    }
    expected << "api version";
    server->setUsers(lines);
    WarningRecorder warnings(model);
    QTest::ignoreMessage(QtCriticalMsg, "UserListModel::setMandatoryUserList(): unknown user \"5599@pbx.test\" given");
    model->setMandatoryUserList({"5599"});

    ReplyBarrier conferences;
    connect(model, &UserListModel::userListReloaded, this,
            [&conferences] { g_esl->postRequest("api conference xml_list\n\n", &conferences, "reply"); });
    // The user requests posted before the loop next runs a timer: a timer started with the
    // first of them fires as soon as the pass that posts them returns.
    int posted = 0;
    int postedBeforeTheLoopRan = -1;
    QObject counting;
    QTimer loopRan;
    loopRan.setSingleShot(true);
    loopRan.setInterval(0);
    connect(&loopRan, &QTimer::timeout, &counting, [&] { postedBeforeTheLoopRan = posted; });
    connect(esl, &ESL2::sigSendBatchRequest, &counting, [&](const QString &request) {
        if (request.startsWith(QLatin1String("api user_data")) && ++posted == 1)
            loopRan.start();
    });

    QVERIFY(loadDirectory());
    QVERIFY2(postedBeforeTheLoopRan > 0 && postedBeforeTheLoopRan < 2 * users,
             qPrintable(QString::number(postedBeforeTheLoopRan)));
    QStringList commands = server->commandsAfterSubscription();
    const int conferenceList = commands.indexOf("api conference xml_list");
    QVERIFY2(conferenceList > 0 && conferenceList < expected.size() - 2, qPrintable(QString::number(conferenceList)));
    commands.removeAt(conferenceList);
    QCOMPARE(commands, expected);
    QCOMPARE(model->index(0, 0).data(UserListModel::UriRole).toString(), kOwn);
    QCOMPARE(groupNames(), (QStringList{kNoGroup, "Группа 1", "Группа 2"}));
    QCOMPARE(usersOfGroup("Группа 1").size() + usersOfGroup("Группа 2").size(), users);
    QCOMPARE(warnings.standing(), QStringList{warning("Абонент 5599", uriOf("5599"))});
}

void DirectoryLoadingTest::rolesAndGroupsFromTheServer()
{
    server->setUsers({reg("1000", "Диспетчер"), reg("2001", "Анна"), reg("2002", "Борис"), reg("2003", "Вера"),
                      reg("2004", "Глеб")});
    server->setAttribute(kOwn, "role", "DISPATCHER");
    server->setAttribute(uriOf("2001"), "role", "Technician");
    server->setAttribute(uriOf("2002"), "role", "default");
    server->setAttribute(uriOf("2003"), "role", "Boss");
    server->setAttribute(kOwn, "groups", "Диспетчеры");
    server->setAttribute(uriOf("2001"), "groups", " Связь ; ;Диспетчеры;;");
    server->setAttribute(uriOf("2002"), "groups", "Связь;Связь");
    server->setAttribute(uriOf("2004"), "groups", "Группа 2;Диспетчеры");

    QTest::ignoreMessage(QtWarningMsg,
                         "UserListModel::userRoleReceived(): user \"2003@pbx.test\" has unknown role \"Boss\"");
    QVERIFY(loadDirectory());

    QVERIFY(model->isPrivilegedUser(kOwn));
    QVERIFY(model->isPrivilegedUser(uriOf("2001")));
    QVERIFY(!model->isPrivilegedUser(uriOf("2002")));
    QVERIFY(!model->isPrivilegedUser(uriOf("2003")));
    QVERIFY(!model->isPrivilegedUser(uriOf("2004"))); // no role attribute

    QCOMPARE(model->index(0, 0).data(UserListModel::UriRole).toString(), kOwn);
    QCOMPARE(groupNames(), (QStringList{"Группа 2", "Диспетчеры", "Связь", kNoGroup}));
    QCOMPARE(usersOfGroup("Диспетчеры"), (QStringList{uriOf("2001"), uriOf("2004"), kOwn}));
    QCOMPARE(usersOfGroup("Связь"), (QStringList{uriOf("2001"), uriOf("2002")}));
    QCOMPARE(usersOfGroup(kNoGroup), QStringList{uriOf("2003")});
    QCOMPARE(usersOfGroup("Группа 2"), QStringList{uriOf("2004")});
}

void DirectoryLoadingTest::failedListReply()
{
    server->setUsers({reg("1000", "Диспетчер"), unreg("2001", "Первый")});
    QVERIFY(loadDirectory());
    model->setMandatoryUserList({"2001"});
    WarningRecorder warnings(model);
    model->setMandatoryUserList({"2001"});
    QCOMPARE(model->rowCount(), 2);

    // The directory fails to list: it stays as it was, and the load is over.
    server->failListCommand();
    server->simulator.clearReceived();
    QSignalSpy reloaded(model, &UserListModel::userListReloaded);
    QSignalSpy loaded(model, &UserListModel::userListLoaded);
    server->simulator.pushEvent(EslSimulator::makeEvent("RELOADXML"));
    QVERIFY(loaded.wait(5000));
    QVERIFY(catcher.pass(esl, 10000));
    QCOMPARE(server->simulator.receivedFirstLines(), (QStringList{"api list_users", "api version"}));
    QCOMPARE(reloaded.count(), 0);
    QVERIFY(!model->isLoading());
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->displayName(uriOf("2001")), QStringLiteral("Первый"));
    QCOMPARE(warnings.entries, QVector<WarningRecorder::Entry>());
}

// The link goes down while the directory list is on its way: the empty reply the link gives
// leaves the directory and its warnings as they were and ends the load; once the link is up
// again the list is loaded as the server answers it.
void DirectoryLoadingTest::linkDropsWhileTheListIsOnItsWay()
{
    server->setUsers({reg("1000", "Диспетчер"), reg("2001", "Первый"), unreg("2002", "Второй")});
    server->setAttribute(uriOf("2001"), "groups", "Связь");
    server->setAttribute(uriOf("2002"), "groups", "Связь");
    QVERIFY(loadDirectory());
    WarningRecorder warnings(model);
    model->setMandatoryUserList({"2001", "2002"});
    QCOMPARE(warnings.standing(), QStringList{warning("Второй", uriOf("2002"))});
    const QStringList before = usersOfGroup("Связь");
    QCOMPARE(before.size(), 2);

    // The next list comes late; the link drops before it.
    EslSimulator::Rule late;
    late.pattern = QStringLiteral("^api list_users$");
    late.output = listUsers({reg("1000", "Диспетчер"), reg("2001", "Первый (новый)"), unreg("2002", "Второй")});
    late.delayMs = 1500;
    server->simulator.addRule(late);
    server->simulator.clearReceived();
    QSignalSpy reloaded(model, &UserListModel::userListReloaded);
    QSignalSpy loaded(model, &UserListModel::userListLoaded);
    server->simulator.pushEvent(EslSimulator::makeEvent("RELOADXML"));
    QVERIFY(server->simulator.waitForCommand("^api list_users$", 5000));
    server->simulator.disconnectClients(EslSimulator::CloseWithReset);
    QVERIFY(loaded.wait(5000));
    QVERIFY(!model->isLoading());
    QCOMPARE(reloaded.count(), 0);
    QCOMPARE(usersOfGroup("Связь"), before);
    QCOMPARE(model->displayName(uriOf("2001")), QStringLiteral("Первый"));
    QVERIFY(model->index(0, 0, model->index(1, 0)).data(UserListModel::RegisteredRole).toBool());
    QCOMPARE(warnings.entries.size(), 1);

    QVERIFY(server->connectClient(esl));
    QVERIFY(reloaded.wait(5000));
    QVERIFY(catcher.pass(esl, 10000));
    QTRY_COMPARE(model->displayName(uriOf("2001")), QStringLiteral("Первый (новый)"));
    QCOMPARE(usersOfGroup("Связь").size(), 2);
    QCOMPARE(warnings.standing(), QStringList{warning("Второй", uriOf("2002"))});
}

void DirectoryLoadingTest::reloadDropsWatchedUser()
{
    server->setUsers({reg("1000", "Диспетчер"), unreg("2001", "Первый"), unreg("2002", "Второй")});
    WarningRecorder warnings(model);
    QTest::ignoreMessage(QtCriticalMsg, "UserListModel::setMandatoryUserList(): unknown user \"2001@pbx.test\" given");
    QTest::ignoreMessage(QtCriticalMsg, "UserListModel::setMandatoryUserList(): unknown user \"2002@pbx.test\" given");
    model->setMandatoryUserList({"2001", "2002@pbx.test"});
    QVERIFY(loadDirectory());
    QCOMPARE(warnings.standing(), (QStringList{warning("Первый", uriOf("2001")), warning("Второй", uriOf("2002"))}));

    // The server's XML is reloaded without user 2001 and with 2002 renamed.
    server->setUsers({reg("1000", "Диспетчер"), unreg("2002", "Второй (новый)")});
    QSignalSpy reloaded(model, &UserListModel::userListReloaded);
    server->simulator.pushEvent(EslSimulator::makeEvent("RELOADXML"));
    QVERIFY(reloaded.wait(5000));
    QCOMPARE(warnings.standing(), QStringList{warning("Второй (новый)", uriOf("2002"))});
    QVERIFY(catcher.pass(esl, 10000));
    QCOMPARE(usersOfGroup(kNoGroup), (QStringList{uriOf("2002"), kOwn}));
}

void DirectoryLoadingTest::supersededLoad()
{
    server->setUsers({reg("1000", "Диспетчер"), reg("2001", "Первый"), reg("2002", "Второй")});
    server->setAttribute(uriOf("2001"), "groups", "A;B");
    server->setAttribute(uriOf("2002"), "groups", "A");
    QVERIFY(loadDirectory());

    // Two reloads in one go: the second list request is posted before the first list reply
    // arrives, so the replies of the first load land in the tree of the second.
    server->simulator.clearReceived();
    server->simulator.setPacking(true);
    server->simulator.pushEvent(EslSimulator::makeEvent("RELOADXML"));
    server->simulator.pushEvent(EslSimulator::makeEvent("RELOADXML"));
    QVERIFY(server->simulator.waitForCommand("^api list_users$"));
    QTRY_COMPARE(server->simulator.receivedFirstLines().count("api list_users"), 2);
    QVERIFY(catcher.pass(esl, 10000));
    QCOMPARE(server->simulator.receivedFirstLines().mid(0, 2), (QStringList{"api list_users", "api list_users"}));
    QCOMPARE(server->simulator.receivedFirstLines().count(groupsRequest(uriOf("2001"))), 2);
    QCOMPARE(usersOfGroup("A"), (QStringList{uriOf("2002"), uriOf("2001")}));
    QCOMPARE(usersOfGroup("B"), QStringList{uriOf("2001")});
    QCOMPARE(usersOfGroup(kNoGroup), QStringList{kOwn});
}

void DirectoryLoadingTest::ownAccountRegistration()
{
    server->setUsers({unreg("1000", "Диспетчер"), reg("2001", "Первый")});
    server->setAttribute(kOwn, "groups", "Диспетчеры");
    QVERIFY(loadDirectory());
    QSignalSpy registered(model, &UserListModel::dispatcherRegistered);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    server->simulator.pushEvent(registration("sofia::register", "1000", "sip:1000@127.0.0.1:5070"));
    QVERIFY(registered.wait(5000));
    QCOMPARE(model->index(0, 0).data(UserListModel::RegisteredRole), QVariant(true));
    QTRY_COMPARE(changed.count(), 3); // row 0, the row in its group, that group

    // Repeated: nothing; unregistering: no dispatcherRegistered.
    server->simulator.pushEvent(registration("sofia::register", "1000", "sip:1000@127.0.0.1:5070"));
    server->simulator.pushEvent(registration("sofia::unregister", "1000", "sip:1000@127.0.0.1:5070"));
    QVERIFY(catcher.pass(esl, 10000));
    QTRY_COMPARE(model->index(0, 0).data(UserListModel::RegisteredRole), QVariant(false));
    QCOMPARE(registered.count(), 1);
}

void DirectoryLoadingTest::watchedUserRegistrationEvents()
{
    server->setUsers({reg("1000", "Диспетчер"), reg("2001", "Первый"), unreg("2002", "Второй")});
    QVERIFY(loadDirectory());
    WarningRecorder warnings(model);
    model->setMandatoryUserList({"2001", "2002"});
    QCOMPARE(warnings.standing(), QStringList{warning("Второй", uriOf("2002"))});

    // Each event names the device: the one the directory listed, the one that registered.
    server->simulator.pushEvent(registration("sofia::unregister", "2001", "sip:2001@192.168.20.219:5060"));
    server->simulator.pushEvent(registration("sofia::register", "2002", "sip:2002@10.0.0.6:5060"));
    QTRY_COMPARE(warnings.standing(), QStringList{warning("Первый", uriOf("2001"))});

    // An expiry names the user in "user" and "host".
    EslSimulator::Event expire = EslSimulator::makeCustom(
        "sofia::expire",
        {{"profile-name", "internal"}, {"user", "2002"}, {"host", kDomain}, {"contact", "sip:2002@10.0.0.6:5060"}});
    server->simulator.pushEvent(expire);
    QTRY_COMPARE(warnings.standing().size(), 2);
    QCOMPARE(warnings.standing().last(), warning("Второй", uriOf("2002")));
}

// Whether a user still has a registration after one of its devices left only the server
// knows: by its default one registration per user stands, and a device that registers
// replaces the other without an event. The console asks once per such event.
void DirectoryLoadingTest::serverAskedAfterADeviceLeft_data()
{
    QTest::addColumn<QString>("serverAfter"); // the user's contact on the server at the end
    QTest::addColumn<QStringList>("events");  // "<subclass> <device>", after "register b"
    QTest::addColumn<bool>("registered");
    QTest::addColumn<int>("asked");

    const QString a = QStringLiteral("sofia/internal/sip:2001@10.0.0.1:5060");
    const QString b = QStringLiteral("sofia/internal/sip:2001@10.0.0.2:5062;fs_nat=yes");
    QTest::newRow("one per user: the replacing device unregisters")
        << unregisteredContact() << QStringList{"unregister b"} << false << 1;
    QTest::newRow("one per user: the replaced device unregisters, taking the other")
        << unregisteredContact() << QStringList{"unregister a"} << false << 1;
    QTest::newRow("several per user: one of two unregisters") << a << QStringList{"unregister b"} << true << 1;
    QTest::newRow("several per user: both leave")
        << unregisteredContact() << QStringList{"unregister b", "expire a"} << false << 1;
    // An expiry is reported before the server's database forgets it.
    QTest::newRow("an expired device still listed") << b << QStringList{"expire b"} << false << 1;
    QTest::newRow("a device leaves and registers again before the answer")
        << b << QStringList{"unregister b", "register b"} << true << 1;
}

void DirectoryLoadingTest::serverAskedAfterADeviceLeft()
{
    QFETCH(QString, serverAfter);
    QFETCH(QStringList, events);
    QFETCH(bool, registered);
    QFETCH(int, asked);

    const QHash<QString, QString> devices{{"a", "\"\" <sip:2001@10.0.0.1:5060>"},
                                          {"b", "\"\" <sip:2001@10.0.0.2:5062;fs_nat=yes>"}};
    server->setUsers({reg("1000", "Диспетчер"),
                      userLine("2001", kDomain, "default", "sofia/internal/sip:2001@10.0.0.1:5060", "Первый")});
    QVERIFY(loadDirectory());
    WarningRecorder warnings(model);
    model->setMandatoryUserList({"2001"});

    server->setUsers({reg("1000", "Диспетчер"), userLine("2001", kDomain, "default", serverAfter, "Первый")});
    events.prepend("register b");
    for (const QString &step : qAsConst(events)) {
        const QString subclass = "sofia::" + step.section(' ', 0, 0);
        EslSimulator::Event event = registration(subclass, "2001", devices.value(step.section(' ', 1)));
        if (subclass == "sofia::expire")
            event = EslSimulator::makeCustom(subclass,
                                             {{"profile-name", "internal"},
                                              {"user", "2001"},
                                              {"host", kDomain},
                                              {"contact", devices.value(step.section(' ', 1))}});
        server->simulator.pushEvent(event);
    }
    QVERIFY(catcher.pass(esl, 10000));
    QVERIFY(catcher.pass(esl, 10000)); // the answer of a request the last event posted
    const QModelIndexList rows = model->match(model->index(0, 0), UserListModel::UriRole, uriOf("2001"), -1,
                                              Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().data(UserListModel::RegisteredRole).toBool(), registered);
    QCOMPARE(warnings.standing(), registered ? QStringList() : QStringList{warning("Первый", uriOf("2001"))});
    QCOMPARE(server->simulator.receivedFirstLines().count("api sofia_contact */" + uriOf("2001")), asked);
}

void DirectoryLoadingTest::presenceFromTheServer()
{
    server->setUsers({reg("1000", "Диспетчер"), reg("2001", "Первый"), unreg("2002", "Второй")});
    QVERIFY(loadDirectory());
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    server->simulator.pushEvent(presence(uriOf("2002"), "Unregistered", "confirmed"));
    server->simulator.pushEvent(presence(uriOf("2001"), "Registered", "progressing"));
    QTRY_COMPARE(changed.count(), 1); // only the registered user's row
    QCOMPARE(changed.at(0).at(0).toModelIndex().data(UserListModel::UriRole).toString(), uriOf("2001"));
    QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{Qt::DecorationRole});

    server->simulator.pushEvent(presence(uriOf("2001"), "Registered", "progressing"));
    server->simulator.pushEvent(presence(uriOf("2001"), "Registered", ""));
    QVERIFY(catcher.pass(esl, 10000));
    QTest::qWait(50);
    QCOMPARE(changed.count(), 1);
}

void DirectoryLoadingTest::linkDropsDuringLoad()
{
    server->setUsers({reg("1000", "Диспетчер"), reg("2001", "Первый"), reg("2002", "Второй")});
    server->setAttribute(kOwn, "groups", "Диспетчеры");
    server->setAttribute(uriOf("2001"), "groups", "Связь");
    server->setAttribute(uriOf("2002"), "groups", "Связь");
    // The groups reply of 2001 is held back; the link drops meanwhile.
    EslSimulator::Rule held;
    held.pattern = "^api user_data 2001@pbx.test attr groups$";
    held.silent = true;
    server->simulator.addRule(held);

    QSignalSpy reloaded(model, &UserListModel::userListReloaded);
    QVERIFY(server->connectClient(esl));
    QVERIFY(!reloaded.isEmpty() || reloaded.wait(5000));
    QVERIFY(server->simulator.waitForCommand(held.pattern, 5000));
    server->simulator.disconnectClients(EslSimulator::CloseWithReset);

    // The client answers the waiting requests with empty replies.
    QTRY_COMPARE(usersOfGroup(kNoGroup), (QStringList{uriOf("2002"), uriOf("2001")}));
    QCOMPARE(usersOfGroup("Диспетчеры"), QStringList{kOwn});
    QVERIFY(!model->isPrivilegedUser(uriOf("2002")));
}

// Events right behind a long list on the wire come while the list is still being read, a line
// a pass: they are applied to the listed user once the list is in place.
void DirectoryLoadingTest::eventsBehindAListReadInSteps()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    QStringList lines{reg("1000", "Диспетчер")};
    for (int i = 0; i < 300; ++i) {
        const QString id = QString::number(5000 + i);
        lines << unreg(id, "Абонент " + id);
    }
    server->setUsers(lines);
    UserListModel::Pacing pacing;
    pacing.listLinesPerPass = 1;
    makeModel(pacing);
    const QString last = uriOf("5299");
    // Written in the simulator's next turn, after the list reply.
    connect(&server->simulator, &EslSimulator::commandReceived, this, [this](int, const QByteArray &bytes) {
        if (!bytes.startsWith("api list_users"))
            return;
        QTimer::singleShot(0, &server->simulator, [this] {
            server->simulator.pushEvent(registration("sofia::register", "5299", "sip:5299@127.0.0.1:5070"));
        });
    });
    // Right after the model's own slot: the model has the list reply, not yet read to its end.
    QStringList namesAtTheEvent;
    connect(
        esl, &ESL2::registeredEvent, this, [&] { namesAtTheEvent << model->displayName(last); }, Qt::QueuedConnection);

    QVERIFY(loadDirectory());
    QCOMPARE(namesAtTheEvent, QStringList{last});
    const QModelIndexList rows =
        model->match(model->index(0, 0), UserListModel::UriRole, last, -1, Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(rows.size(), 1);
    QTRY_VERIFY(rows.first().data(UserListModel::RegisteredRole).toBool());
    QCOMPARE(rows.first().data().toString(), QStringLiteral("Абонент 5299"));
}

QTEST_MAIN(DirectoryLoadingTest)
#include "tst_directoryloading.moc"
