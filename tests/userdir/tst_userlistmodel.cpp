// The user directory model on its own: the Event Socket client's requests are held back
// (its signals blocked) and the tests hand the model the replies the server would give.
#include <algorithm>
#include <random>

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QScopeGuard>
#include <QDataStream>
#include <QIcon>
#include <QImage>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include "tests/fixtures/directory/DirectoryText.h"
#include "UserDot.h"
#include "WarningRecorder.h"
#include "app/Globals.h"
#include "links/esl/ESL2.h"
#include "models/UserListModel.h"

using namespace DirectoryText;

namespace {

// Feeds a UserListModel with directory lists, replies about single users and server events, then
// checks the rows, roles, signals and warnings that come out. A list has to be taken in first,
// because a reply or an event about a user the model does not know is logged and changes no row.
// With the default pacing a list stands as soon as load() returns; with a small listLinesPerPass
// the event loop must run until the model has read the last line. The link is shared through
// g_esl, so a test that puts another one there has to put the first one back.
const QString kDomain = QStringLiteral("pbx.test");
// Becomes g_myURI. Once a list is in, the model keeps this account at top row 0, even when the
// list does not name it, so the expected top-level texts start with it.
const QString kOwn = QStringLiteral("1000@pbx.test");
// The group of a user whose groups reply names none: an error text, an empty reply or ";;". Its
// place among the other groups comes from sorting this text, so groupOrder() depends on the
// wording.
const QString kNoGroup = QStringLiteral("Без группы");

QString uriOf(const QString &id)
{
    return id + '@' + kDomain;
}

// The contact is what makes the model take the user as registered. The "default" group of the line
// puts the user under no group row: rows appear only with the groups reply, so after a load alone
// the top level holds just the own account.
QString reg(const QString &id, const QString &name, const QString &domain = kDomain)
{
    return userLine(id, domain, QStringLiteral("default"), registeredContact(id), name);
}

// Takes no domain, so a test that wants an unregistered user elsewhere swaps the domain text in
// the finished line, as userOfAnotherDomain() does.
QString unreg(const QString &id, const QString &name)
{
    return userLine(id, kDomain, QStringLiteral("default"), unregisteredContact(), name);
}

// Names the user twice, as from-user and from-host and as username and realm. An expire event is
// matched by "user" and "host" instead, which the callers add, and tests about several devices add
// "call-id" and "contact".
ESL2::Event registration(const QString &subclass, const QString &id)
{
    ESL2::Event event;
    event.insert(QStringLiteral("Event-Name"), QStringLiteral("CUSTOM"));
    event.insert(QStringLiteral("Event-Subclass"), subclass);
    event.insert(QStringLiteral("from-user"), id);
    event.insert(QStringLiteral("from-host"), kDomain);
    event.insert(QStringLiteral("username"), id);
    event.insert(QStringLiteral("realm"), kDomain);
    return event;
}

// A null state leaves the header out, while an empty one sends it with an empty value. The model
// must ignore both, and presenceEvents() sends one of each.
ESL2::Event presence(const QString &uri, const QString &state)
{
    ESL2::Event event;
    event.insert(QStringLiteral("Event-Name"), QStringLiteral("PRESENCE_IN"));
    event.insert(QStringLiteral("from"), uri);
    // Says "Registered" whatever the user's real state is: a presence event must not register
    // anyone, and presenceEvents() checks that an unregistered user keeps the red icon after one.
    event.insert(QStringLiteral("status"), QStringLiteral("Registered"));
    if (!state.isNull())
        event.insert(QStringLiteral("presence-call-info-state"), state);
    return event;
}

using UserDot::imageOf;
using UserDot::resourceImage;

// Reads back what mimeData() wrote. The payload carries strings one after another with no count in
// front, so the end of the bytes is the only end mark, and an empty payload gives an empty list.
QStringList payloadUris(const QMimeData *mime)
{
    // Kept in a variable because the stream works on a pointer to these bytes and they must
    // outlive it.
    QByteArray bytes = mime->data(QStringLiteral("application/x-useruri"));
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    QStringList uris;
    while (!stream.atEnd()) {
        QString uri;
        stream >> uri;
        uris.append(uri);
    }
    return uris;
}

// Stands in for the link while a list is read: records every request the model posts, in
// order, and keeps them to be answered, oldest first, when the test says.
class RecordingLink
{
public:
    // The trace is held by reference and written to on each request, so the caller's list must
    // outlive this object.
    explicit RecordingLink(QStringList &trace)
        : trace(trace)
    {
        // The link's own handling is cut off: its requests go nowhere but here.
        QObject::disconnect(&link, &ESL2::sigSendRequest, &link, nullptr);
        QObject::disconnect(&link, &ESL2::sigSendBatchRequest, &link, nullptr);
        // The link is both sender and context, so the connection ends with it and the captured
        // pointer to this object is not used afterwards.
        QObject::connect(&link, &ESL2::sigSendRequest, &link,
                         [this](const QString &command, QPointer<QObject> receiver, const QString &slot,
                                const QVariant &context) { take("request", command, receiver, slot, context); });
        // Handled like the plain request except for the word in the trace. The word lets a
        // comparison of two traces notice a request that moved from one kind to the other.
        QObject::connect(&link, &ESL2::sigSendBatchRequest, &link,
                         [this](const QString &command, QPointer<QObject> receiver, const QString &slot,
                                const QVariant &context) { take("batch", command, receiver, slot, context); });
    }

    // Answers every request waiting, and those the answers bring, from the replies by command;
    // the list requests stay unanswered.
    void answerAll(const QHash<QString, QString> &replies)
    {
        // Checked anew on each turn, since the slot called below may make the model post further
        // requests, which take() appends to this same list while it is being worked off.
        while (!pending.isEmpty()) {
            // Copied out and removed before the slot runs, so that requests appended during the
            // call cannot disturb the one being answered.
            const Pending request = pending.takeFirst();
            // The pointer turns null when the receiver is deleted, and its request is then
            // dropped. A command without an entry gets "-ERR no reply", the text the tests use for
            // an attribute the user does not have.
            if (request.receiver)
                QMetaObject::invokeMethod(request.receiver, request.slot.toLatin1().constData(),
                                          Q_ARG(QString, replies.value(request.command, "-ERR no reply\n")),
                                          Q_ARG(QVariant, request.context));
        }
    }

    // Public because the test puts its address into g_esl before it makes the model.
    ESL2 link;

private:
    // What is needed to answer later: the receiver is guarded because it may be gone by then, the
    // slot is known by name, and the context goes back unchanged, since the model finds there
    // which user the reply is about.
    struct Pending
    {
        QString command;
        QPointer<QObject> receiver;
        QString slot;
        QVariant context;
    };

    void take(const char *kind, const QString &command, const QPointer<QObject> &receiver, const QString &slot,
              const QVariant &context)
    {
        // Trimmed so that one text serves as the trace line and as the key into the replies,
        // whatever line ends the command was sent with.
        const QString text = command.trimmed();
        trace.append(QLatin1String(kind) + ' ' + text);
        // List requests are traced but not kept: the test supplies each list itself, when it
        // chooses, through userListReceived.
        if (!text.startsWith("api list_users"))
            pending.append({text, receiver, slot, context});
    }

    QStringList &trace;
    QList<Pending> pending;
};

// The messages of a run, in the order they come with the rest of its trace.
QStringList *messageTrace = nullptr;

// A Qt message handler is a plain function and can capture nothing, hence the pointer outside it.
// The pointer is used unchecked, so it must be set before the handler is installed and cleared
// only after the old handler is back.
void traceMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The message goes in last, so place markers such as %1 inside it are left as they are.
    messageTrace->append(QStringLiteral("log %1 %2").arg(int(type)).arg(message));
}

// A row as the trace names it: its row numbers from the top, and its text.
QString rowName(const QModelIndex &index)
{
    // Ends the walk up through the parents.
    if (!index.isValid())
        return QStringLiteral("top");
    // A row with children is a group and is named by its text; a row without is a user and is
    // named by its URI, which stays unique when two users share a display name.
    const QString text = index.model()->hasChildren(index) ? index.data().toString()
                                                           : index.data(UserListModel::UriRole).toString();
    return rowName(index.parent()) + '/' + QString::number(index.row()) + ':' + text;
}

// Users of the lists read over several passes: fillers, every other one registered.
QStringList fillers()
{
    QStringList lines;
    for (int i = 0; i < 40; ++i) {
        const QString id = QString::number(5000 + i);
        // Odd numbers are registered: 5000 is not, 5001 is, and so on up to 5039.
        lines << (i % 2 ? reg(id, "Абонент " + id) : unreg(id, "Абонент " + id));
    }
    return lines;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each test and each of its data rows, so a test starts with a fresh model. The helpers further
// down are not slots and so are not run as tests. A slot ending in _data feeds the test of the
// same name.
class UserListModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyModel();
    void listReply_data();
    void listReply();
    void rolesOfGroupAndUserRows();
    void ownAccountMissingFromDirectory();
    void statusIcon_data();
    void statusIcon();
    void groupsReply_data();
    void groupsReply();
    void groupOrder();
    void ownRowNeverBecomesAGroup();
    void usersSortedByDisplayName();
    void manyUsersKeepArrivalOrderAmongEqualNames();
    void userInTwoGroupsAndRepeatedReplies();
    void roleReply_data();
    void roleReply();
    void roleAskedAloneDuringALoad_data();
    void roleAskedAloneDuringALoad();
    void dragPayload();
    void contactUri_data();
    void contactUri();
    void removeRowsOfGroup();
    void setDataOnlyDisplayRole();
    void userOfAnotherDomain();
    void unknownUserReplies();

    void registrationEvents();
    void expireUsesUserAndHost();
    void severalDevicesOfOneUser_data();
    void severalDevicesOfOneUser();
    void ownAccountRegistration();
    void presenceEvents();
    void reloadKeepsCallStates();
    void eventLinesQuoteTheirValues_data();
    void eventLinesQuoteTheirValues();
    void watchListChanges();
    void loadPostsAndWithdrawsWarnings();
    void renamedWatchedUserLeavesNoWarningBehind();
    void warningKeepsPlaceMarkersOfTheName();
    void eventsFindEveryRowOfTheUser();
    void groupCountsFollowChanges_data();
    void groupCountsFollowChanges();

    void previousDirectoryStandsWhileAListIsRead();
    void inputsDuringAReadRunAfterIt_data();
    void inputsDuringAReadRunAfterIt();
    void eventsHeldDuringAReadKeepTheirOrder();
    void modelDeletedDuringARead();

private:
    void expectEventRowsAsFound(const QString &id);
    void load(const QStringList &lines);
    void groups(const QString &uri, const QString &reply);
    void role(const QString &uri, const QString &reply);
    QStringList topLevelTexts() const;
    QStringList usersOfGroup(const QString &group) const;
    QModelIndex groupIndex(const QString &group) const;
    void reloadWith(const QStringList &inputs, int lines, QStringList &trace, QStringList &state);
    void makeModel(const UserListModel::Pacing &pacing);
    static UserListModel::Pacing linesPerPass(int lines);

    // One link for the whole run, with its signals blocked. reloadWith() replaces it in g_esl for
    // a while and restores it from here.
    ESL2 *esl = nullptr;
    // Replaced by makeModel(), also in the middle of a test, so pointers, spies and indexes taken
    // from it before that call must not be used after it.
    UserListModel *model = nullptr;
    // Watches the model above and fails the running test when a change breaks the rules of item
    // models, so each test also checks the row signals. It is deleted before the model it watches.
    QAbstractItemModelTester *tester = nullptr;
};

void UserListModelTest::initTestCase()
{
    // Set here because this runs once before the first init(), so each model of the run is made
    // with the own account and the domain in place.
    g_myURI = kOwn;
    g_sipDomain = kDomain;
    // No server: the model's requests go nowhere, the tests answer them.
    esl = new ESL2;
    esl->blockSignals(true);
    g_esl = esl;
}

// With the default pacing the tests find a list applied when load() returns, even one of 400
// users, and need not run the event loop.
void UserListModelTest::init()
{
    makeModel(UserListModel::Pacing());
}

// The test's model, made anew: a list read in steps of the given number of lines.
void UserListModelTest::makeModel(const UserListModel::Pacing &pacing)
{
    // init() has already made a pair by the time a test asks for another pacing, so the old pair
    // goes first, the tester before its model.
    delete tester;
    delete model;
    model = new UserListModel(QStringLiteral("root"), pacing);
    tester = new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

// Changes the list step alone; the other settings keep their defaults.
UserListModel::Pacing UserListModelTest::linesPerPass(int lines)
{
    UserListModel::Pacing pacing;
    pacing.listLinesPerPass = lines;
    return pacing;
}

// The pointers are cleared because makeModel() deletes whatever they hold, and the next init()
// would otherwise delete the same objects again.
void UserListModelTest::cleanup()
{
    delete tester;
    tester = nullptr;
    delete model;
    model = nullptr;
}

// Calls the reply slot by name, as the link would. The call runs at once, but with a small pacing
// it only starts the reading, and the caller has to wait for userListReloaded or for the rows. A
// failing check leaves this helper, not the test.
void UserListModelTest::load(const QStringList &lines)
{
    QVERIFY(QMetaObject::invokeMethod(model, "userListReceived", Q_ARG(QString, listUsers(lines)),
                                      Q_ARG(QVariant, QVariant())));
}

// The context carries the URI the reply is about. A reply adds rows and takes none away:
// removeRowsOfGroup() answers "G" and then "H" for 2001 and finds it under both.
void UserListModelTest::groups(const QString &uri, const QString &reply)
{
    QVERIFY(QMetaObject::invokeMethod(model, "userGroupsReceived", Q_ARG(QString, reply), Q_ARG(QVariant, uri)));
}

// Stands for the answer to the request that belongs to a list. The answer to askRole() arrives in
// another slot, aheadRoleReceived, which roleAskedAloneDuringALoad() calls itself.
void UserListModelTest::role(const QString &uri, const QString &reply)
{
    QVERIFY(QMetaObject::invokeMethod(model, "userRoleReceived", Q_ARG(QString, reply), Q_ARG(QVariant, uri)));
}

// The own account is told by its URI and a group by its text, so the two can read the same when a
// group bears the own URI. A test of that case has to look at hasChildren() too.
QStringList UserListModelTest::topLevelTexts() const
{
    QStringList texts;
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex row = model->index(i, 0);
        texts.append(model->hasChildren(row) ? row.data().toString() : row.data(UserListModel::UriRole).toString());
    }
    return texts;
}

// Asks for children as well as for the text, since the own row may display the very name of a
// group. Gives an invalid index when there is no such group. Look the group up again after rows
// change, because a plain index may then point elsewhere.
QModelIndex UserListModelTest::groupIndex(const QString &group) const
{
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex row = model->index(i, 0);
        if (model->hasChildren(row) && row.data().toString() == group)
            return row;
    }
    return QModelIndex();
}

QStringList UserListModelTest::usersOfGroup(const QString &group) const
{
    QStringList uris;
    const QModelIndex parent = groupIndex(group);
    // An invalid parent means the top level to the model, so without the second condition a
    // missing group would return the top rows instead of nothing.
    for (int i = 0; i < model->rowCount(parent) && parent.isValid(); ++i)
        uris.append(model->index(i, 0, parent).data(UserListModel::UriRole).toString());
    return uris;
}

// Before the first list there is no row at all, not even the own account's; it appears with the
// first load.
void UserListModelTest::emptyModel()
{
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->columnCount(), 1);
    QVERIFY(!model->index(0, 0).isValid());
    QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
    QCOMPARE(model->mimeTypes(), QStringList{"application/x-useruri"});

    // Gives the own account in row 0 and group "A" in row 1, which brings the three kinds of row
    // the flags are checked on: own, group and user in a group.
    load({reg("1000", "Диспетчер"), reg("2000", "Second")});
    groups(uriOf("2000"), "A");
    const QModelIndex group = model->index(1, 0);
    QCOMPARE(model->columnCount(group), 1);
    QVERIFY(!model->index(0, 1).isValid());
    QVERIFY(!model->index(0, 1, group).isValid());
    // 37 is 1 + 4 + 32: selectable, can be dragged, enabled. The model accepts no drops and no
    // editing, and the three kinds of row do not differ.
    QCOMPARE(int(model->flags(model->index(0, 0))), 37);
    QCOMPARE(int(model->flags(group)), 37);
    QCOMPARE(int(model->flags(model->index(0, 0, group))), 37);
    QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());
}

void UserListModelTest::listReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("names"); // display names of the users in the SIP domain

    // The first line of an empty list, so that hand-made lines can follow the same header the
    // other lists use.
    const QString header = listUsers({}).section('\n', 0, 0) + '\n';
    // A user without a name is shown by the URI, hence the second expected name.
    QTest::newRow("two users") << listUsers({reg("2000", "Two"), unreg("2001", "")})
                               << QStringList{"Two", "2001@pbx.test"};
    // The lines for 2000 and 2001 have 7 and 9 fields where the header has 8. They are left out
    // one by one and the good line after them is still read.
    QTest::newRow("7 and 9 fields skipped") << header
            + "2000|default|pbx.test|default|error/x||Seven\n"
              "2001|default|pbx.test|default|error/x||Nine|2001|extra\n"
            + reg("2002", "Eight")
            + "\n\n+OK\n" << QStringList{"Eight"};
    // A header with no users is a valid list and empties the directory, unlike the replies below,
    // which leave it alone.
    QTest::newRow("header only") << listUsers({}) << QStringList();
    // The closing "+OK" is not needed for the reply to count as a list.
    QTest::newRow("no trailing +OK") << header + reg("2000", "Two") << QStringList{"Two"};
    // No list: the directory before stands.
    QTest::newRow("error text") << QStringLiteral("-ERR list_users Command not found!\n") << QStringList{"Before"};
    QTest::newRow("no reply") << QString() << QStringList{"Before"};
    QTest::newRow("other text") << QStringLiteral("+OK\n") << QStringList{"Before"};
    // Here the header itself lacks the eighth field, so the whole reply is refused, not just its
    // line.
    QTest::newRow("7-field lines only") << QStringLiteral("userid|context|domain|group|contact|callgroup|name\n"
                                                          "2000|default|pbx.test|default|error/x||Seven\n\n+OK\n")
                                        << QStringList{"Before"};
}

void UserListModelTest::listReply()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, names);

    load({reg("3000", "Before")}); // an earlier load is replaced whole
    // The data rows mark a refused reply by expecting "Before", the user of the first load; the
    // number of reload signals and the last check follow from it.
    const bool isList = names != QStringList{"Before"};
    QSignalSpy reloaded(model, &UserListModel::userListReloaded);
    QVERIFY(QMetaObject::invokeMethod(model, "userListReceived", Q_ARG(QString, reply), Q_ARG(QVariant, QVariant())));
    QCOMPARE(reloaded.count(), isList ? 1 : 0);

    // No groups reply has come, so the listed users have no rows; the directory is looked at
    // through userIdsInDomain() and displayName().
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data(UserListModel::UriRole).toString(), kOwn);
    QStringList shown;
    for (const QString &id : model->userIdsInDomain(kDomain))
        shown.append(model->displayName(uriOf(id)));
    // Both sides are sorted because the test does not depend on the order in which the ids come.
    shown.sort();
    names.sort();
    QCOMPARE(shown, names);
    // For a user it does not know displayName() returns the URI it was asked about, which shows
    // here that the earlier directory is gone.
    QCOMPARE(model->displayName(uriOf("3000")), isList ? uriOf("3000") : QStringLiteral("Before"));
}

void UserListModelTest::rolesOfGroupAndUserRows()
{
    load({reg("1000", "Диспетчер"), unreg("2000", "Second")});
    groups(uriOf("2000"), "Группа 1");
    const QModelIndex group = groupIndex("Группа 1");
    QVERIFY(group.isValid());
    QCOMPARE(group.data(Qt::DisplayRole).toString(), QStringLiteral("Группа 1"));
    // A group row has only its text and its count to tell. An invalid value, rather than an empty
    // or false one, lets a view know a group from a user.
    for (int role : {int(Qt::DecorationRole), int(Qt::ToolTipRole), int(UserListModel::UriRole),
                     int(UserListModel::RegisteredRole), int(Qt::EditRole)})
        QVERIFY2(!group.data(role).isValid(), qPrintable(QString::number(role)));

    const QModelIndex user = model->index(0, 0, group);
    QCOMPARE(user.data(Qt::DisplayRole).toString(), QStringLiteral("Second"));
    QCOMPARE(user.data(Qt::ToolTipRole).toString(), QStringLiteral("Second\n2000@pbx.test"));
    QCOMPARE(user.data(UserListModel::UriRole).toString(), uriOf("2000"));
    // Compared with a real false, because toBool() would give false for a missing value too.
    QCOMPARE(user.data(UserListModel::RegisteredRole), QVariant(false));
    QVERIFY(user.data(Qt::DecorationRole).canConvert<QIcon>());
    QVERIFY(!user.data(Qt::EditRole).isValid());
    QCOMPARE(model->parent(user), group);
    QVERIFY(!model->parent(group).isValid());

    const QModelIndex own = model->index(0, 0);
    QCOMPARE(own.data().toString(), QStringLiteral("Диспетчер"));
    QCOMPARE(own.data(UserListModel::RegisteredRole), QVariant(true));
}

// The own row exists without any directory entry behind it. Its URI can still be read, while the
// roles that need the entry log an error and give nothing.
void UserListModelTest::ownAccountMissingFromDirectory()
{
    load({reg("2000", "Second")});
    const QModelIndex own = model->index(0, 0);
    QCOMPARE(own.data(UserListModel::UriRole).toString(), kOwn);
    const QByteArray message = "UserListModel::data(): user \"1000@pbx.test\" not found in 'users' hash";
    for (int role :
         {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::ToolTipRole), int(UserListModel::RegisteredRole)}) {
        // Each expectation covers one message and fails the test if the message does not come, so
        // it is renewed for each role.
        QTest::ignoreMessage(QtCriticalMsg, message.constData());
        QVERIFY(!own.data(role).isValid());
    }
    QCOMPARE(model->displayName(kOwn), kOwn);
    QVERIFY(!model->isPrivilegedUser(kOwn));
    QCOMPARE(model->contactUri(kOwn), QString());
}

// Registration decides first: an unregistered user is red whatever the call state. A registered
// one is green when "idle", violet when "progressing" and blue in any other state. The own account
// takes the same colours from its own set of images.
void UserListModelTest::statusIcon_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("image");

    QTest::newRow("unregistered") << "2000" << false << "idle"
                                  << "RedDot.png";
    QTest::newRow("unregistered, in a call") << "2000" << false << "confirmed"
                                             << "RedDot.png";
    QTest::newRow("idle") << "2000" << true << "idle"
                          << "GreenDot.png";
    QTest::newRow("progressing") << "2000" << true << "progressing"
                                 << "VioletDot.png";
    QTest::newRow("confirmed") << "2000" << true << "confirmed"
                               << "BlueDot.png";
    // The state is compared case-sensitively, so "Idle" is not "idle" and falls to blue, as
    // "early" does.
    QTest::newRow("case differs") << "2000" << true << "Idle"
                                  << "BlueDot.png";
    QTest::newRow("own unregistered") << "1000" << false << "idle"
                                      << "RedDotForUser.png";
    QTest::newRow("own idle") << "1000" << true << "idle"
                              << "GreenDotForUser.png";
    QTest::newRow("own progressing") << "1000" << true << "progressing"
                                     << "VioletDotForUser.png";
    QTest::newRow("own early") << "1000" << true << "early"
                               << "BlueDotForUser.png";
}

void UserListModelTest::statusIcon()
{
    QFETCH(QString, id);
    QFETCH(bool, registered);
    QFETCH(QString, state);
    QFETCH(QString, image);

    load({registered ? reg(id, "User") : unreg(id, "User")});
    groups(uriOf(id), "G");
    // A user fresh from the list is already idle, so the idle rows test the icon before any event
    // has come.
    if (state != "idle")
        model->presenceEvent(presence(uriOf(id), state));

    const QImage expected = resourceImage(image);
    // Without this check a missing image file and a missing icon would both be null and compare
    // equal.
    QVERIFY2(!expected.isNull(), qPrintable(image));
    const QModelIndex inGroup = model->index(0, 0, groupIndex("G"));
    QCOMPARE(imageOf(inGroup.data(Qt::DecorationRole)), expected);
    // The own account has two rows here, the fixed one at the top and one under "G", and both must
    // show the same icon.
    if (id == "1000")
        QCOMPARE(imageOf(model->index(0, 0).data(Qt::DecorationRole)), expected);
}

// The reply is split at ";", each part is trimmed, empty parts and repeats are dropped, and when
// nothing is left the user goes to the group for those without one. An error text and an empty
// reply end there as well.
void UserListModelTest::groupsReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("groups");

    QTest::newRow("one") << "A" << QStringList{"A"};
    QTest::newRow("empty part and trailing ;") << "A;;B;" << QStringList{"A", "B"};
    QTest::newRow("blanks around names") << " A ;B\t" << QStringList{"A", "B"};
    QTest::newRow("blank part") << "A; ;B" << QStringList{"A", "B"};
    QTest::newRow("only separators") << ";;" << QStringList{kNoGroup};
    QTest::newRow("named twice") << "A;A; A" << QStringList{"A"};
    QTest::newRow("no attribute") << "-ERR no reply\n" << QStringList{kNoGroup};
    QTest::newRow("no answer") << "" << QStringList{kNoGroup};
    // Blanks inside a name count, so these are two groups. The one with two blanks comes first,
    // because a blank sorts before "1" at the place where the names part.
    QTest::newRow("inner blanks kept") << "Группа 1;Группа  1" << QStringList{"Группа  1", "Группа 1"};
}

void UserListModelTest::groupsReply()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, groups);

    load({reg("2000", "Second")});
    // The fetched column is also called groups and hides the helper, hence the explicit this.
    this->groups(uriOf("2000"), reply);
    QStringList expected{kOwn};
    expected += groups;
    QCOMPARE(topLevelTexts(), expected);
    for (const QString &group : groups)
        QCOMPARE(usersOfGroup(group), QStringList{uriOf("2000")});
}

// The names arrive out of order on purpose: each reply has to insert its group at the sorted
// place, below the own row, which takes no part in the sorting.
void UserListModelTest::groupOrder()
{
    // "A" and "C" sort before "Без группы" (Latin before Cyrillic), "Я" after it.
    load({reg("2001", "u1"), reg("2002", "u2"), reg("2003", "u3"), reg("2004", "u4"), reg("2005", "u5")});
    groups(uriOf("2001"), "C");
    // The group for users without one is sorted by its text like the others, not pinned to the top
    // or the bottom.
    groups(uriOf("2002"), "-ERR no reply\n");
    groups(uriOf("2003"), "A");
    QCOMPARE(topLevelTexts(), (QStringList{kOwn, "A", "C", kNoGroup}));
    groups(uriOf("2004"), "Я");
    QCOMPARE(topLevelTexts(), (QStringList{kOwn, "A", "C", kNoGroup, "Я"}));
    groups(uriOf("2005"), "B;Ж");
    // One reply inserts two groups at different places: "B" between "A" and "C", and "Ж" after
    // "Без группы" and before "Я".
    QCOMPARE(topLevelTexts(), (QStringList{kOwn, "A", "B", "C", kNoGroup, "Ж", "Я"}));
}

void UserListModelTest::ownRowNeverBecomesAGroup()
{
    // The own account's display name equals its URI here, and a group of that name appears.
    load({reg("1000", ""), reg("2000", "Second")});
    groups(uriOf("2000"), kOwn);
    groups(kOwn, kOwn);
    // The own row and one group, although both show the same text: the second reply must join the
    // group and not mistake the own row for it.
    QCOMPARE(model->rowCount(), 2);
    QVERIFY(!model->hasChildren(model->index(0, 0)));
    QCOMPARE(usersOfGroup(kOwn), (QStringList{kOwn, uriOf("2000")}));

    // Display text of the own row equals a group name.
    load({reg("1000", "Диспетчеры"), reg("2000", "Second")});
    groups(uriOf("2000"), "Диспетчеры");
    groups(kOwn, "Диспетчеры");
    QCOMPARE(topLevelTexts(), (QStringList{kOwn, "Диспетчеры"}));
    // The members went under the group of that name, none under the own row.
    QCOMPARE(model->rowCount(model->index(0, 0)), 0);
}

// The Latin "anna" comes before the Cyrillic names. The two "Анна" follow as 2002 and 2006 and the
// two "Борис" as 2001 and 2003, each pair in the order of its groups replies.
void UserListModelTest::usersSortedByDisplayName()
{
    load({reg("2001", "Борис"), reg("2002", "Анна"), reg("2003", "Борис"), reg("2004", "Яков"), reg("2005", "anna"),
          reg("2006", "Анна")});
    for (const char *id : {"2001", "2002", "2003", "2004", "2005", "2006"})
        groups(uriOf(id), "G");
    // Code-unit order, case-sensitive; equal names keep the order of arrival.
    QCOMPARE(usersOfGroup("G"),
             (QStringList{uriOf("2005"), uriOf("2002"), uriOf("2006"), uriOf("2001"), uriOf("2003"), uriOf("2004")}));
}

void UserListModelTest::manyUsersKeepArrivalOrderAmongEqualNames()
{
    // Few distinct names, many users: the rows must come out as a stable sort of the arrivals.
    QRandomGenerator random(6);
    QStringList lines;
    QVector<QPair<QString, QString>> arrivals; // (name, uri)
    for (int i = 0; i < 400; ++i) {
        const QString id = QString::number(5000 + i);
        // 25 names over 400 users put about 16 users on each name, enough to test the order among
        // equals.
        const QString name = QStringLiteral("Имя %1").arg(random.bounded(25));
        lines.append(reg(id, name));
        arrivals.append({name, uriOf(id)});
    }
    load(lines);
    // Makes the order of the groups replies differ from the order of the list. Without it the test
    // could not tell which of the two orders the model keeps among equal names.
    std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(6));
    for (const auto &arrival : qAsConst(arrivals))
        groups(arrival.second, "G");
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList expected;
    for (const auto &arrival : qAsConst(arrivals))
        expected.append(arrival.second);
    QCOMPARE(usersOfGroup("G"), expected);
}

void UserListModelTest::userInTwoGroupsAndRepeatedReplies()
{
    // The server lists a user once per group.
    load({userLine("2000", kDomain, "A", registeredContact("2000"), "Two"),
          userLine("2000", kDomain, "B", registeredContact("2000"), "Two"), reg("2001", "One")});
    groups(uriOf("2000"), "A;B");
    groups(uriOf("2001"), "B");
    groups(uriOf("2000"), "B;A"); // a reply of an earlier load, applied to this tree
    QCOMPARE(usersOfGroup("A"), QStringList{uriOf("2000")});
    // 2001 came second but stands first, since "One" sorts before "Two". The repeated reply added
    // no second row for 2000.
    QCOMPARE(usersOfGroup("B"), (QStringList{uriOf("2001"), uriOf("2000")}));
    // Three lines but two users: the second line about 2000 does not make another user.
    QCOMPARE(model->userIdsInDomain(kDomain).size(), 2);
}

// A role and knowing the role are two things: an error text means the server answered that there
// is none, so the role is known, while an empty reply means it did not answer. Privilege comes
// with "dispatcher" and "technician" in any letter case.
void UserListModelTest::roleReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("privileged");
    QTest::addColumn<bool>("warns");
    QTest::addColumn<bool>("known");

    QTest::newRow("dispatcher") << "dispatcher" << true << false << true;
    QTest::newRow("DISPATCHER") << "DISPATCHER" << true << false << true;
    QTest::newRow("Technician") << "Technician" << true << false << true;
    QTest::newRow("tEcHnIcIaN") << "tEcHnIcIaN" << true << false << true;
    QTest::newRow("default") << "Default" << false << false << true;
    QTest::newRow("no attribute") << "-ERR no reply\n" << false << false << true;
    QTest::newRow("unknown word") << "boss" << false << true << true;
    // A role is not trimmed, unlike a group name, so the trailing blank makes it an unknown word
    // that is logged and gives no privilege.
    QTest::newRow("trailing blank") << "dispatcher " << false << true << true;
    // The link's reply to a request it could not send: the server said nothing.
    QTest::newRow("no answer") << "" << false << false << false;
}

void UserListModelTest::roleReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, privileged);
    QFETCH(bool, warns);
    QFETCH(bool, known);

    load({reg("2000", "Second")});
    // The message must match to the letter and must come, or the test fails.
    if (warns) {
        const QString message =
            QStringLiteral("UserListModel::userRoleReceived(): user \"2000@pbx.test\" has unknown role \"%1\"")
                .arg(reply);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    }
    role(uriOf("2000"), reply);
    QCOMPARE(model->isPrivilegedUser(uriOf("2000")), privileged);
    QCOMPARE(model->isRoleKnown(uriOf("2000")), known);

    // The next load starts from role 0 again.
    load({reg("2000", "Second")});
    QVERIFY(!model->isPrivilegedUser(uriOf("2000")));
}

// The first column decides on which side of the second load the lone answer comes; the second is
// what the list's own role request brings afterwards, and the last is who wins.
void UserListModelTest::roleAskedAloneDuringALoad_data()
{
    QTest::addColumn<bool>("answeredBeforeTheList");
    QTest::addColumn<QString>("listsReply");
    QTest::addColumn<bool>("privilegedAtTheEnd");
    QTest::newRow("answered while the list was asked for, its reply the same") << true << "technician" << true;
    QTest::newRow("answered while the list was asked for, demoted since") << true << "default" << false;
    QTest::newRow("answered after the list was read") << false << "technician" << true;
}

// A role asked for alone while a load runs is known from its answer on, also over a list read
// after it, so that nothing waits for the list's own reply; that reply, read later on the
// server, then decides.
void UserListModelTest::roleAskedAloneDuringALoad()
{
    QFETCH(bool, answeredBeforeTheList);
    QFETCH(QString, listsReply);
    QFETCH(bool, privilegedAtTheEnd);
    const QString uri = uriOf("2000");
    load({reg("2000", "Second")});
    QVERIFY(!model->isRoleKnown(uri));
    // The request itself ends at the blocked link. The answer is given by hand below, at the
    // moment the data row asks for.
    model->askRole(uri);
    // Built once so that the same answer can be given before or after the load without the two
    // cases drifting apart.
    const auto answer = [this, &uri] {
        QVERIFY(QMetaObject::invokeMethod(model, "aheadRoleReceived", Q_ARG(QString, QStringLiteral("technician")),
                                          Q_ARG(QVariant, uri)));
    };
    QSignalSpy known(model, &UserListModel::roleKnown);
    if (answeredBeforeTheList)
        answer();
    load({reg("2000", "Second")});
    if (!answeredBeforeTheList)
        answer();
    // One signal in both orders: taking the role over into the new list must not announce it a
    // second time.
    QCOMPARE(known.count(), 1);
    // The replies that belong to the second list have not come, so the load is still running while
    // the role is already usable.
    QVERIFY(model->isLoading());
    QCOMPARE(model->privilege(uri), UserListModel::Privilege::Privileged);

    role(uri, listsReply);
    QCOMPARE(model->isPrivilegedUser(uri), privilegedAtTheEnd);
    QVERIFY(model->isRoleKnown(uri));
    // The link's reply to a request it could not send changes nothing.
    QVERIFY(QMetaObject::invokeMethod(model, "aheadRoleReceived", Q_ARG(QString, QString()), Q_ARG(QVariant, uri)));
    QCOMPARE(model->isPrivilegedUser(uri), privilegedAtTheEnd);
}

// Registered users alone are dragged. 2002 and 2004 are unregistered, so "G" offers 2001 and 2003,
// and "H" offers 2003.
void UserListModelTest::dragPayload()
{
    load({reg("2001", "a"), unreg("2002", "b"), reg("2003", "c"), unreg("2004", "d")});
    groups(uriOf("2001"), "G");
    groups(uriOf("2002"), "G");
    groups(uriOf("2003"), "G;H");
    groups(uriOf("2004"), "H");
    const QModelIndex g = groupIndex("G");
    const QModelIndex h = groupIndex("H");

    // Row 1 is "b" in G and "d" in H, both unregistered. The format is still announced, with no
    // bytes in it, so a drop target sees an empty payload rather than none.
    std::unique_ptr<QMimeData> none(model->mimeData({model->index(1, 0, g), model->index(1, 0, h)}));
    QVERIFY(none->hasFormat("application/x-useruri"));
    QCOMPARE(none->data("application/x-useruri").size(), 0);

    std::unique_ptr<QMimeData> group(model->mimeData({g}));
    QCOMPARE(payloadUris(group.get()), (QStringList{uriOf("2001"), uriOf("2003")}));

    // In the order given: G brings 2001 and 2003, its first row 2001 again, the invalid index
    // nothing, and H 2003. Repeats are kept.
    std::unique_ptr<QMimeData> both(model->mimeData({g, model->index(0, 0, g), QModelIndex(), h}));
    QCOMPARE(payloadUris(both.get()), (QStringList{uriOf("2001"), uriOf("2003"), uriOf("2001"), uriOf("2003")}));

    // Byte for byte: 32-bit big-endian length, then UTF-16 big-endian code units; no count.
    std::unique_ptr<QMimeData> one(model->mimeData({model->index(0, 0, g)}));
    QByteArray expected("\x00\x00\x00\x1a", 4);
    for (char c : QByteArray("2001@pbx.test"))
        expected.append('\0').append(c);
    QCOMPARE(one->data("application/x-useruri"), expected);
    QCOMPARE(one->formats(), QStringList{"application/x-useruri"});
}

// A contact of exactly three parts between "/" is cut down to the last one; with two or four parts
// it stays whole. Several devices are separated by commas, cut one by one and joined with a comma
// and a blank.
void UserListModelTest::contactUri_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("result");

    QTest::newRow("three parts") << "sofia/internal/sip:2000@192.168.20.219:5060"
                                 << "sip:2000@192.168.20.219:5060";
    QTest::newRow("two parts") << "sofia/sip:2000@10.0.0.1"
                               << "sofia/sip:2000@10.0.0.1";
    QTest::newRow("four parts") << "sofia/internal/sip:2000@h/x"
                                << "sofia/internal/sip:2000@h/x";
    // Two leading slashes make two empty parts, and these count, so this is a contact of three
    // parts.
    QTest::newRow("empty parts count") << "//sip:2000@h"
                                       << "sip:2000@h";
    QTest::newRow("not registered") << "error/user_not_registered"
                                    << "";
    QTest::newRow("two devices registered")
        << "sofia/internal/sip:2000@10.0.0.1:5060,sofia/internal/sip:2000@10.0.0.2:5062"
        << "sip:2000@10.0.0.1:5060, sip:2000@10.0.0.2:5062";
}

void UserListModelTest::contactUri()
{
    QFETCH(QString, contact);
    QFETCH(QString, result);

    load({userLine("2000", kDomain, "default", contact, "Two")});
    QCOMPARE(model->contactUri(uriOf("2000")), result);
    // An unknown user gives an empty text, the same as one that is not registered.
    QCOMPARE(model->contactUri(uriOf("9999")), QString());
}

void UserListModelTest::removeRowsOfGroup()
{
    load({reg("2001", "a"), reg("2002", "b"), reg("2003", "c")});
    for (const char *id : {"2001", "2002", "2003"})
        groups(uriOf(id), "G");
    // Keeps 2001 in a second group, to show that removing its row from G leaves the row under H.
    groups(uriOf("2001"), "H");

    QVERIFY(model->removeRows(0, 2, groupIndex("G")));
    QCOMPARE(usersOfGroup("G"), QStringList{uriOf("2003")});
    // Removing no rows succeeds and must not touch the group.
    QVERIFY(model->removeRows(0, 0, groupIndex("G")));
    QCOMPARE(usersOfGroup("G"), QStringList{uriOf("2003")});
    QVERIFY(model->removeRows(0, 1, groupIndex("G")));
    // The last member has gone and the group row with it: a group without users is not kept in the
    // tree.
    QCOMPARE(topLevelTexts(), (QStringList{kOwn, "H"}));
}

// Refusing a role means returning false and sending no signal. The spy starts after the setup, so
// it counts the three attempts alone.
void UserListModelTest::setDataOnlyDisplayRole()
{
    load({reg("2000", "Second")});
    groups(uriOf("2000"), "G");
    const QModelIndex user = model->index(0, 0, groupIndex("G"));
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QVERIFY(!model->setData(user, "x", Qt::DecorationRole));
    QVERIFY(!model->setData(user, "x", UserListModel::UriRole));
    QVERIFY(!model->setData(QModelIndex(), "x", Qt::DisplayRole));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(user.data(UserListModel::UriRole).toString(), uriOf("2000"));
}

void UserListModelTest::userOfAnotherDomain()
{
    // The watched user is given by its full URI, since a bare id would be completed with the SIP
    // domain and mean somebody else.
    model->setMandatoryUserList({"3000@other.test"});
    WarningRecorder warnings(model);
    load({reg("2000", "Second"), unreg("3000", "Elsewhere").replace("pbx.test", "other.test")});
    // 3000 is watched and unregistered, yet brings no warning, because it belongs to another
    // domain. It is still in the directory and can be looked up there.
    QCOMPARE(warnings.entries.size(), 0);
    QCOMPARE(model->displayName("3000@other.test"), QStringLiteral("Elsewhere"));
    QCOMPARE(model->userIdsInDomain("other.test"), QStringList{"3000"});
    QCOMPARE(model->userIdsInDomain(kDomain), QStringList{"2000"});
    QCOMPARE(model->rowCount(), 1);
}

// A reply for a user that is not in the list creates neither the user nor the group it names.
void UserListModelTest::unknownUserReplies()
{
    load({reg("2000", "Second")});
    QTest::ignoreMessage(QtCriticalMsg,
                         "UserListModel::userGroupsReceived(): user \"9999@pbx.test\" not found in 'users' hash");
    groups(uriOf("9999"), "G");
    QTest::ignoreMessage(QtCriticalMsg,
                         "UserListModel::userRoleReceived(): user \"9999@pbx.test\" not found in 'users' hash");
    role(uriOf("9999"), "dispatcher");
    QCOMPARE(model->rowCount(), 1);
}

void UserListModelTest::registrationEvents()
{
    load({unreg("2000", "Second"), reg("2001", "Other")});
    groups(uriOf("2000"), "A;B");
    groups(uriOf("2001"), "A");
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    QTest::ignoreMessage(QtInfoMsg,
                         "У пользователя \"2000@pbx.test\" изменилось состояние регистрации: зарегистрирован");
    model->registeredEvent(registration("sofia::register", "2000"));
    QStringList refreshed;
    for (const QList<QVariant> &args : changed) {
        const QModelIndex row = args.at(0).toModelIndex();
        QCOMPARE(args.at(1).toModelIndex(), row);
        const QVector<int> roles = args.at(2).value<QVector<int>>();
        // Writes a signal as the row's name and its roles. A missing second role shows as -1, so a
        // signal with too few roles cannot pass.
        refreshed.append((model->hasChildren(row) ? row.data().toString() : row.data(UserListModel::UriRole).toString())
                         + ':' + QString::number(roles.value(0)) + ',' + QString::number(roles.value(1, -1)));
    }
    // One signal for each row: the user's row under A, then A itself, then the same for B. The
    // group is announced because its count of registered users changed.
    QCOMPARE(refreshed, (QStringList{"2000@pbx.test:1,257", "A:0,258", "2000@pbx.test:1,257", "B:0,258"}));
    // "Other" sorts before "Second", so 2000 is in row 1 of A in the checks below.
    QCOMPARE(usersOfGroup("A"), (QStringList{uriOf("2001"), uriOf("2000")}));
    QVERIFY(model->index(1, 0, groupIndex("A")).data(UserListModel::RegisteredRole).toBool());

    changed.clear();
    model->registeredEvent(registration("sofia::register", "2000"));
    // Registering again changes nothing, so views are not told to redraw.
    QCOMPARE(changed.count(), 0);

    model->registeredEvent(registration("sofia::unregister", "2000"));
    QVERIFY(!model->index(1, 0, groupIndex("A")).data(UserListModel::RegisteredRole).toBool());
    // Two rows of the user and two groups, as on registration.
    QCOMPARE(changed.count(), 4);

    QTest::ignoreMessage(QtCriticalMsg,
                         "UserListModel::registeredEvent(): user \"7777@pbx.test\" not found in 'users' hash");
    model->registeredEvent(registration("sofia::register", "7777"));
}

void UserListModelTest::expireUsesUserAndHost()
{
    load({reg("2000", "Second"), reg("2001", "Other")});
    groups(uriOf("2000"), "A");
    // The from-user of the event names 2001, while "user" and "host" name 2000. It is 2000 that
    // must lose its registration.
    ESL2::Event event = registration("sofia::expire", "2001");
    event.insert("user", "2000");
    event.insert("host", kDomain);
    model->registeredEvent(event);
    QVERIFY(!model->index(0, 0, groupIndex("A")).data(UserListModel::RegisteredRole).toBool());
    std::unique_ptr<QMimeData> payload(model->mimeData({groupIndex("A")}));
    // The only member of A has expired, so the group has nobody left to drag.
    QVERIFY(payload->data("application/x-useruri").isEmpty());
    // 2001, named only by the headers an expiry must not use, keeps its contact.
    QVERIFY(!model->contactUri(uriOf("2001")).isEmpty());
}

// With multiple registrations the server reports each device on its own: the user stays
// registered, and unwarned, while any of its devices is.
void UserListModelTest::severalDevicesOfOneUser_data()
{
    QTest::addColumn<QString>("listed");    // the directory list's contact
    QTest::addColumn<QStringList>("steps"); // "<event> <device>"
    QTest::addColumn<QString>("states");    // registered after the load and after each step

    const QString none = unregisteredContact();
    const QString phoneA = QStringLiteral("sofia/internal/sip:2000@10.0.0.1:5060;rinstance=1f");
    const QString phoneB = QStringLiteral("sofia/internal/sip:2000@10.0.0.2:5062");
    // Read digit by digit: 0 after the load, 1 with phone a, 1 with both, 1 when a leaves and b
    // remains, 0 when b leaves too.
    QTest::newRow("two devices register, each unregisters")
        << none << QStringList{"register a", "register b", "unregister a", "unregister b"} << "01110";
    QTest::newRow("two devices, the second expires first")
        << none << QStringList{"register a", "register b", "expire b", "expire a"} << "01110";
    // The list gives both phones in one contact, separated by a comma, and each has to be
    // remembered on its own, or the first expiry would already end the registration.
    QTest::newRow("both listed by the directory, each expires")
        << phoneA + ',' + phoneB << QStringList{"expire a", "expire b"} << "110";
    // A device known from the list and one known from an event are counted together: after the
    // listed phone leaves, the other keeps the user registered.
    QTest::newRow("one listed, another registers, the listed one leaves")
        << phoneA << QStringList{"register b", "unregister a", "unregister b"} << "1110";
    // "a2" is the same address and port with a new call-id, so it takes the place of "a". Counted
    // as a second device, it would leave "a" behind and the last digit would be 1.
    QTest::newRow("a device registers again with a new call-id")
        << none << QStringList{"register a", "register a2", "unregister a2"} << "0110";
    // The other way round: the call-id stays and the port changes. It is still one device, so a
    // single unregistration ends it.
    QTest::newRow("a device's port changes under the same call-id")
        << none << QStringList{"register a", "register a-moved", "unregister a-moved"} << "0110";
    // Phone b was never registered, so its leaving must not count against phone a, which the list
    // named.
    QTest::newRow("a device never seen unregisters") << phoneA << QStringList{"unregister b"} << "11";
    QTest::newRow("repeated unregistration")
        << none << QStringList{"register a", "unregister a", "unregister a"} << "0100";
}

void UserListModelTest::severalDevicesOfOneUser()
{
    QFETCH(QString, listed);
    QFETCH(QStringList, steps);
    QFETCH(QString, states);

    // call-id and contact of each device as the registration events carry them
    const QHash<QString, QPair<QString, QString>> devices{
        {"a", {"a-1@10.0.0.1", "\"\" <sip:2000@10.0.0.1:5060;rinstance=1f>"}},
        {"a2", {"a-2@10.0.0.1", "\"\" <sip:2000@10.0.0.1:5060;rinstance=2e>"}},
        {"a-moved", {"a-1@10.0.0.1", "\"\" <sip:2000@10.0.0.1:5071;rinstance=1f>"}},
        {"b", {"b-1@10.0.0.2", "\"Second\" <sip:2000@10.0.0.2:5062>"}}};
    load({userLine("2000", kDomain, QStringLiteral("default"), listed, QStringLiteral("Second"))});
    groups(uriOf("2000"), "A");
    WarningRecorder warnings(model);
    model->setMandatoryUserList({"2000"});
    const QString warned = warning("Second", uriOf("2000"));

    // Collects a digit for the load and one for each step, so that a failure shows the whole
    // course at once.
    QString seen;
    // Checks three things that must agree at each step: the user's row, the standing warning and
    // the group's count. The user is the only member of A, so the count is 0 or 1.
    const auto look = [&] {
        const bool registered = model->index(0, 0, groupIndex("A")).data(UserListModel::RegisteredRole).toBool();
        seen += registered ? '1' : '0';
        QCOMPARE(warnings.standing(), registered ? QStringList() : QStringList{warned});
        QCOMPARE(groupIndex("A").data(UserListModel::RegisteredCountRole).toInt(), int(registered));
    };
    look();
    for (const QString &step : qAsConst(steps)) {
        const QString kind = step.section(' ', 0, 0);
        const QPair<QString, QString> device = devices.value(step.section(' ', 1));
        // An expire event gets "0000" as its sender, a user that is not listed, so the step can
        // only work through "user" and "host".
        ESL2::Event event = registration("sofia::" + kind, kind == "expire" ? "0000" : "2000");
        if (kind == "expire") {
            event.insert("user", "2000");
            event.insert("host", kDomain);
        }
        event.insert("call-id", device.first);
        event.insert("contact", device.second);
        model->registeredEvent(event);
        look();
    }
    QCOMPARE(seen, states);
}

void UserListModelTest::ownAccountRegistration()
{
    QSignalSpy registered(model, &UserListModel::dispatcherRegistered);
    load({reg("1000", "Диспетчер")});
    QCOMPARE(registered.count(), 0); // a load showing it registered is no registration
    model->registeredEvent(registration("sofia::unregister", "1000"));
    QCOMPARE(registered.count(), 0);
    model->registeredEvent(registration("sofia::register", "1000"));
    QCOMPARE(registered.count(), 1);
    // Already registered: the signal tells of a change, not of each event.
    model->registeredEvent(registration("sofia::register", "1000"));
    QCOMPARE(registered.count(), 1);
    model->registeredEvent(registration("sofia::register", "2000")); // unknown: logged only
    QCOMPARE(registered.count(), 1);
}

// A reload keeps the call state of every user it lists again, in one pass and read in steps;
// the registration comes from the list. A user the list dropped comes back idle.
void UserListModelTest::reloadKeepsCallStates()
{
    const QStringList all{"2000", "2001", "2002", "2003"};
    // The first pacing holds these lists in a single pass; the second reads one line at a time, so
    // the call states must also survive a list spread over passes.
    for (const int lines : {100, 1}) {
        makeModel(linesPerPass(lines));
        QSignalSpy reloaded(model, &UserListModel::userListReloaded);
        load({reg("2000", "В разговоре"), reg("2001", "Звонит"), reg("2002", "Свободен"), reg("2003", "Уйдёт")});
        QTRY_COMPARE(reloaded.count(), 1);
        model->presenceEvent(presence(uriOf("2000"), "confirmed"));
        model->presenceEvent(presence(uriOf("2001"), "progressing"));
        // 2003 gets a state too, so that its loss after being dropped from the list can be seen.
        model->presenceEvent(presence(uriOf("2003"), "confirmed"));

        load({reg("2000", "В разговоре"), unreg("2001", "Звонит"), reg("2002", "Свободен")});
        // Sent right after the second list, so with one line per pass it arrives while that one is
        // still being read and has to wait its turn.
        load({reg("2000", "В разговоре"), reg("2001", "Звонит"), reg("2002", "Свободен"), reg("2003", "Уйдёт")});
        // Counts the three lists together, so neither of the last two was skipped in favour of the
        // other.
        QTRY_COMPARE(reloaded.count(), 3);
        for (const QString &id : all)
            groups(uriOf(id), "A");
        QCOMPARE(usersOfGroup("A").size(), 4);
        QStringList icons;
        for (int row = 0; row < 4; ++row)
            icons << UserDot::nameOf(model->index(row, 0, groupIndex("A")).data(Qt::DecorationRole));
        // The names sort in the order of the ids. 2001 is violet although the second list showed
        // it unregistered: its state was kept and the third list registers it again. 2003 was
        // missing from one list and starts anew as idle, hence green.
        QCOMPARE(icons, (QStringList{"BlueDot", "VioletDot", "GreenDot", "GreenDot"}));
    }
}

void UserListModelTest::presenceEvents()
{
    // Checks that the images can be found, for otherwise the comparisons below might be between
    // null images.
    QVERIFY(!resourceImage("RedDot.png").isNull());
    load({unreg("2000", "Second")});
    groups(uriOf("2000"), "A;B");
    // Stays usable through the test because the events change data only and neither insert nor
    // remove rows.
    const QModelIndex row = model->index(0, 0, groupIndex("A"));
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    QTest::ignoreMessage(QtInfoMsg,
                         "У пользователя \"2000@pbx.test\" изменилось состояние: \"idle\" --> \"progressing\"");
    model->presenceEvent(presence(uriOf("2000"), "progressing"));
    QCOMPARE(changed.count(), 0); // not registered: the icon stays red
    QCOMPARE(imageOf(row.data(Qt::DecorationRole)), resourceImage("RedDot.png"));

    model->registeredEvent(registration("sofia::register", "2000"));
    // The state that arrived while the user was unregistered was stored, so registering goes
    // straight to violet and not to green.
    QCOMPARE(imageOf(row.data(Qt::DecorationRole)), resourceImage("VioletDot.png"));

    changed.clear();
    model->presenceEvent(presence(uriOf("2000"), "progressing")); // same state: nothing
    model->presenceEvent(presence(uriOf("2000"), QString()));     // no state: ignored
    model->presenceEvent(presence(uriOf("2000"), ""));
    QCOMPARE(changed.count(), 0);

    model->presenceEvent(presence(uriOf("2000"), "confirmed"));
    QCOMPARE(changed.count(), 2); // both rows, not the groups
    for (const QList<QVariant> &args : changed)
        QCOMPARE(args.at(2).value<QVector<int>>(), QVector<int>{Qt::DecorationRole});
    QCOMPARE(imageOf(row.data(Qt::DecorationRole)), resourceImage("BlueDot.png"));

    QTest::ignoreMessage(QtCriticalMsg,
                         "UserListModel::presenceEvent(): user \"7777@pbx.test\" not found in 'users' hash");
    model->presenceEvent(presence(uriOf("7777"), "confirmed"));
}

// Values from the server reach the log as the debug stream quotes them, escapes included.
void UserListModelTest::eventLinesQuoteTheirValues_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("line");

    const QString known = uriOf("2000");
    // The common start of the lines; the rows below add the new state as it must appear in the
    // log.
    const QString changed = QStringLiteral("У пользователя \"2000@pbx.test\" изменилось состояние: \"idle\" --> ");
    QTest::newRow("plain") << known << "early" << int(QtInfoMsg) << changed + "\"early\"";
    QTest::newRow("quote") << known << "on \"hold\"" << int(QtInfoMsg) << changed + "\"on \\\"hold\\\"\"";
    QTest::newRow("backslash") << known << "a\\b" << int(QtInfoMsg) << changed + "\"a\\\\b\"";
    QTest::newRow("tab") << known << "a\tb" << int(QtInfoMsg) << changed + "\"a\\tb\"";
    // The literal is split because "\x01b" would be read as one character with the code 0x1b.
    QTest::newRow("control") << known
                             << "a\x01"
                                "b"
                             << int(QtInfoMsg) << changed + "\"a\\u0001b\"";
    QTest::newRow("cyrillic") << known << "занят" << int(QtInfoMsg) << changed + "\"занят\"";
    // An error line about an unknown user has to quote the URI in the same way, with the quote
    // mark inside it escaped.
    QTest::newRow("unknown user, quote") << "7\"7@pbx.test"
                                         << "early" << int(QtCriticalMsg)
                                         << "UserListModel::presenceEvent(): user \"7\\\"7@pbx.test\" not found in "
                                            "'users' hash";
    QTest::newRow("unknown user, cyrillic") << "дежурный@pbx.test"
                                            << "early" << int(QtCriticalMsg)
                                            << "UserListModel::presenceEvent(): user \"дежурный@pbx.test\" not found "
                                               "in 'users' hash";
}

void UserListModelTest::eventLinesQuoteTheirValues()
{
    QFETCH(QString, uri);
    QFETCH(QString, state);
    QFETCH(int, type);
    QFETCH(QString, line);
    load({reg("2000", "Second")});
    // Fails the test unless this exact line of this type is written, which is the whole check
    // here.
    QTest::ignoreMessage(QtMsgType(type), line.toUtf8().constData());
    model->presenceEvent(presence(uri, state));
}

void UserListModelTest::watchListChanges()
{
    load({unreg("2000", "Second"), reg("2001", "Other"), unreg("2002", "Third")});
    WarningRecorder warnings(model);
    const QString second = warning("Second", uriOf("2000"));
    const QString third = warning("Third", uriOf("2002"));

    QTest::ignoreMessage(QtCriticalMsg, "UserListModel::setMandatoryUserList(): unknown user \"9999@pbx.test\" given");
    model->setMandatoryUserList({"2000", uriOf("2001"), "9999"});
    QCOMPARE(warnings.standing(), QStringList{second});

    QTest::ignoreMessage(QtCriticalMsg, "UserListModel::setMandatoryUserList(): unknown user \"9999@pbx.test\" given");
    // The unknown user is logged again, but the warning that already stands is not posted twice.
    model->setMandatoryUserList({"2000", uriOf("2001"), "9999"}); // same list: nothing new
    QCOMPARE(warnings.entries.size(), 1);

    model->setMandatoryUserList({uriOf("2001"), "2002"}); // 2000 dropped, 2002 added
    // The new warning is posted before the old one is withdrawn, so the order of the last two
    // entries is part of the check.
    QCOMPARE(warnings.entries, (QVector<WarningRecorder::Entry>{{"set", second}, {"set", third}, {"clear", second}}));
    QCOMPARE(warnings.standing(), QStringList{third});

    // A watched user that unregisters posts the warning; registering withdraws the same text.
    model->registeredEvent(registration("sofia::unregister", "2001"));
    QCOMPARE(warnings.entries.last(), (WarningRecorder::Entry{"set", warning("Other", uriOf("2001"))}));
    model->registeredEvent(registration("sofia::register", "2001"));
    model->registeredEvent(registration("sofia::register", "2002"));
    // A warning posted by setting the list and one posted by an event are both withdrawn by a
    // registration.
    QCOMPARE(warnings.standing(), QStringList());
}

void UserListModelTest::loadPostsAndWithdrawsWarnings()
{
    WarningRecorder warnings(model);
    QTest::ignoreMessage(QtCriticalMsg, "UserListModel::setMandatoryUserList(): unknown user \"2000@pbx.test\" given");
    QTest::ignoreMessage(QtCriticalMsg, "UserListModel::setMandatoryUserList(): unknown user \"2001@pbx.test\" given");
    model->setMandatoryUserList({"2000", "2001"}); // before the first load: nothing known yet
    QCOMPARE(warnings.entries.size(), 0);

    load({unreg("2000", "Second"), reg("2001", "Other")});
    // The watch list was kept although nobody on it was known, so the first load can judge it:
    // 2000 is unregistered and warned about, 2001 is not.
    QCOMPARE(warnings.standing(), QStringList{warning("Second", uriOf("2000"))});

    // 2000 vanishes from the list while unregistered: its warning goes.
    load({reg("2001", "Other")});
    QCOMPARE(warnings.standing(), QStringList());

    load({unreg("2000", "Second"), unreg("2001", "Other")});
    QCOMPARE(warnings.standing().size(), 2);
    // No answer (the link went down): the users are as unregistered as before.
    QSignalSpy reloaded(model, &UserListModel::userListReloaded);
    QVERIFY(
        QMetaObject::invokeMethod(model, "userListReceived", Q_ARG(QString, QString()), Q_ARG(QVariant, QVariant())));
    // An empty reply is no list, so nothing is reloaded and both warnings stand. The header-only
    // list that follows is one, and it clears them.
    QCOMPARE(reloaded.count(), 0);
    QCOMPARE(warnings.standing().size(), 2);
    load({});
    QCOMPARE(warnings.standing(), QStringList());
}

// A warning is withdrawn by its text, and the text contains the name. The model therefore has to
// withdraw it with the name it was posted under, or the old line would stay for good.
void UserListModelTest::renamedWatchedUserLeavesNoWarningBehind()
{
    WarningRecorder warnings(model);
    load({unreg("2000", "Old name")});
    model->setMandatoryUserList({"2000"});
    QCOMPARE(warnings.standing(), QStringList{warning("Old name", uriOf("2000"))});

    load({unreg("2000", "New name")});
    QCOMPARE(warnings.standing(), QStringList{warning("New name", uriOf("2000"))});

    // New name and registration come together: the warning posted for "New name" has to go, though
    // the user was never warned about as "Third name".
    load({userLine("2000", kDomain, "default", registeredContact("2000"), "Third name")});
    QCOMPARE(warnings.standing(), QStringList());

    load({unreg("2000", "Fourth name")});
    load({});
    QCOMPARE(warnings.standing(), QStringList());
    model->setMandatoryUserList({});
    QCOMPARE(warnings.standing(), QStringList());
}

// The names contain the markers that QString::arg() fills in. If the text were built one argument
// after another, "%2" in the first name would be replaced by the URI.
void UserListModelTest::warningKeepsPlaceMarkersOfTheName()
{
    WarningRecorder warnings(model);
    load({unreg("2000", "Пост %2"), unreg("2001", "%1%1")});
    model->setMandatoryUserList({"2000", "2001"});
    QCOMPARE(warnings.standing(),
             (QStringList{QStringLiteral("Пользователь \"Пост %2\" <2000@pbx.test> не зарегистрирован в сети"),
                          QStringLiteral("Пользователь \"%1%1\" <2001@pbx.test> не зарегистрирован в сети")}));
    model->registeredEvent(registration("sofia::register", "2000"));
    // The withdrawal must build the same text as the posting did, or two warnings would still
    // stand.
    QCOMPARE(warnings.standing().size(), 1);
}

// A presence and a registration event change exactly the rows a search of the whole tree
// finds for the URI, in the tree's order (and the registration their groups).
void UserListModelTest::expectEventRowsAsFound(const QString &id)
{
    const QString uri = uriOf(id);
    // The slow but plain way to find the rows, with no limit on the hits, against which the
    // event's own way of finding them is compared.
    const QModelIndexList found =
        model->match(model->index(0, 0), UserListModel::UriRole, uri, -1, Qt::MatchExactly | Qt::MatchRecursive);
    QModelIndexList withGroups;
    for (const QModelIndex &row : found) {
        withGroups.append(row);
        // The fixed row of the own account has no group above it, so it adds nothing but itself.
        if (row.parent().isValid())
            withGroups.append(row.parent());
    }
    const auto changedRows = [](const QSignalSpy &spy) {
        QModelIndexList rows;
        for (const QList<QVariant> &args : spy) {
            rows.append(args.at(0).toModelIndex());
            // A signal that spans several rows adds its other end too, which makes the comparison
            // fail.
            if (args.at(1).toModelIndex() != rows.last()) // one row per signal
                rows.append(args.at(1).toModelIndex());
        }
        return rows;
    };
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // Numbers the states across calls, since a state the user already has would bring no signal.
    // The user must be registered when this helper is called, because a presence event of an
    // unregistered one changes no row.
    static int round = 0;
    model->presenceEvent(presence(uri, QStringLiteral("state-%1").arg(++round)));
    QCOMPARE(changedRows(changed), found);

    changed.clear();
    // Leaves and registers again, so the helper ends with the user as it found it and can be
    // called once more. Each of the two events must touch the rows and their groups.
    model->registeredEvent(registration("sofia::unregister", id));
    model->registeredEvent(registration("sofia::register", id));
    QCOMPARE(changedRows(changed), withGroups + withGroups);
}

void UserListModelTest::eventsFindEveryRowOfTheUser()
{
    load({userLine("2000", kDomain, "A", registeredContact("2000"), "Two"), reg("2001", "One"), reg("2002", "Three"),
          reg("1000", "Own")});
    groups(uriOf("2000"), "A;B;C");
    groups(uriOf("2001"), "B");
    groups(uriOf("2002"), "-ERR no reply\n");
    // The own account now has two rows, the fixed one and one under A, and an event has to reach
    // both.
    groups(uriOf("1000"), "A");
    for (const char *id : {"2000", "2001", "2002", "1000"})
        expectEventRowsAsFound(id);

    // A row removed from a group, a group emptied (its row goes too), a row renamed.
    const QModelIndex groupB = groupIndex("B");
    QVERIFY(model->removeRows(usersOfGroup("B").indexOf(uriOf("2000")), 1, groupB));
    // Taking out the last member removes group C as well, which moves whatever groups come after
    // it.
    QVERIFY(model->removeRows(0, model->rowCount(groupIndex("C")), groupIndex("C")));
    QVERIFY(model->setData(model->index(0, 0, groupIndex("A")), uriOf("2002"), Qt::DisplayRole));
    for (const char *id : {"2000", "2001", "2002", "1000"})
        expectEventRowsAsFound(id);

    // A reload drops every row; the groups come back with their replies.
    load({reg("2000", "Two"), reg("2001", "One")});
    // No groups reply has come since the reload, so the search finds nothing and the events must
    // change nothing: rows of the tree before must be forgotten.
    expectEventRowsAsFound("2000");
    groups(uriOf("2000"), "B");
    groups(uriOf("2001"), "B;A");
    for (const char *id : {"2000", "2001"})
        expectEventRowsAsFound(id);
    // Makes sure that the search itself finds rows, one under A and one under B. Two empty lists
    // would compare equal above.
    QCOMPARE(model
                 ->match(model->index(0, 0), UserListModel::UriRole, uriOf("2001"), -1,
                         Qt::MatchExactly | Qt::MatchRecursive)
                 .size(),
             2);
}

// The ways a group's members can change. It is a type of its own, made known to QVariant below,
// because it is a column of the test data.
enum class GroupChange { Groups, RemoveRow, Register, Unregister };
Q_DECLARE_METATYPE(GroupChange)

void UserListModelTest::groupCountsFollowChanges_data()
{
    // Each row gives a starting group, one change and the counts expected afterwards. For instance
    // {2001, 2002} with 2001 registering goes from 1 of 2 to 2 of 2.
    QTest::addColumn<QStringList>("placed"); // users already under G, in this order
    QTest::addColumn<GroupChange>("change");
    QTest::addColumn<QString>("id"); // the user the change is about
    QTest::addColumn<int>("registered");
    QTest::addColumn<int>("total");

    // 2001 is unregistered, 2002 and 2003 registered.
    QTest::newRow("registered user into a new group") << QStringList{} << GroupChange::Groups << "2002" << 1 << 1;
    QTest::newRow("unregistered user into a new group") << QStringList{} << GroupChange::Groups << "2001" << 0 << 1;
    QTest::newRow("registered user into an existing group")
        << QStringList{"2001"} << GroupChange::Groups << "2002" << 1 << 2;
    QTest::newRow("unregistered user into an existing group")
        << QStringList{"2002"} << GroupChange::Groups << "2001" << 1 << 2;
    // Of the three, 2002 and 2003 are registered; with 2002 gone one registered user of two is
    // left.
    QTest::newRow("registered user removed")
        << QStringList{"2001", "2002", "2003"} << GroupChange::RemoveRow << "2002" << 1 << 2;
    QTest::newRow("unregistered user removed")
        << QStringList{"2001", "2002"} << GroupChange::RemoveRow << "2001" << 1 << 1;
    QTest::newRow("user registers") << QStringList{"2001", "2002"} << GroupChange::Register << "2001" << 2 << 2;
    QTest::newRow("user unregisters") << QStringList{"2001", "2002"} << GroupChange::Unregister << "2002" << 0 << 2;
}

// Every change of a group's members is announced on the group row, with the counts already right.
void UserListModelTest::groupCountsFollowChanges()
{
    QFETCH(QStringList, placed);
    QFETCH(GroupChange, change);
    QFETCH(QString, id);
    QFETCH(int, registered);
    QFETCH(int, total);

    load({unreg("2001", "a"), reg("2002", "b"), reg("2003", "c")});
    // A second group with a registered member of its own, to show that a change in G leaves other
    // counts alone. 2003 may be in both.
    groups(uriOf("2003"), "Other");
    for (const QString &member : qAsConst(placed))
        groups(uriOf(member), "G");

    QStringList countsAtNotice;
    // Reads the counts inside the signal, at the moment a view would read them, so a count that is
    // put right only after the signal is caught.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this, &countsAtNotice](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                QCOMPARE(bottomRight, topLeft);
                // Signals about user rows and other groups are passed over.
                if (topLeft.data().toString() == QLatin1String("G") && model->hasChildren(topLeft))
                    countsAtNotice.append(topLeft.data(UserListModel::RegisteredCountRole).toString() + '/'
                                          + QString::number(model->rowCount(topLeft)));
            });
    // These two changes write a log line about the user; the pattern fits either direction.
    if (change == GroupChange::Register || change == GroupChange::Unregister)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("изменилось состояние регистрации"));
    switch (change) {
    case GroupChange::Groups:
        groups(uriOf(id), "G");
        break;
    case GroupChange::RemoveRow:
        QVERIFY(model->removeRows(usersOfGroup("G").indexOf(uriOf(id)), 1, groupIndex("G")));
        break;
    case GroupChange::Register:
        model->registeredEvent(registration("sofia::register", id));
        break;
    case GroupChange::Unregister:
        model->registeredEvent(registration("sofia::unregister", id));
        break;
    }
    // The lambda writes to a local list and the model lives on until cleanup(), so the connection
    // has to end here.
    disconnect(model, &QAbstractItemModel::dataChanged, this, nullptr);

    const QModelIndex group = groupIndex("G");
    const QString expected = QStringLiteral("%1/%2").arg(registered).arg(total);
    QVERIFY(!countsAtNotice.isEmpty());
    // The last notice counts: a change may be announced more than once, but what views read last
    // must be right.
    QCOMPARE(countsAtNotice.last(), expected);
    QCOMPARE(group.data(UserListModel::RegisteredCountRole).toInt(), registered);
    QCOMPARE(model->rowCount(group), total);
    // Counts the registered rows by searching the group, so the count role is compared with the
    // rows themselves as well as with the expected number.
    QCOMPARE(model->match(model->index(0, 0, group), UserListModel::RegisteredRole, true, -1).size(), registered);
    // The other group is not touched.
    QCOMPARE(groupIndex("Other").data(UserListModel::RegisteredCountRole).toInt(), 1);
}

// While a long list is read the model answers from the directory it had: its tree, names,
// roles and contacts stand until the last line, then the new list replaces them at once.
void UserListModelTest::previousDirectoryStandsWhileAListIsRead()
{
    // Small enough for the second list below to take several passes.
    makeModel(linesPerPass(3));
    load({reg("1000", "Диспетчер"), reg("2000", "Old name"), reg("2001", "Gone")});
    // The model has no rows before its first list, so the own row appearing shows that the list
    // was read to its end.
    QTRY_COMPARE(model->rowCount(), 1);
    groups(kOwn, "A");
    groups(uriOf("2000"), "A");
    groups(uriOf("2001"), "A");
    role(uriOf("2000"), "dispatcher");
    // The first load must be over here, or isLoading() below could be true because of it and not
    // because of the second list.
    QVERIFY(!model->isLoading());
    const QStringList before{"1000", "2000", "2001"};
    QCOMPARE(model->userIdsInDomain(kDomain).size(), 3);

    QSignalSpy reloaded(model, &UserListModel::userListReloaded);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy loading(model, &UserListModel::loadingChanged);
    load({reg("1000", "Диспетчер"), unreg("2000", "New name"), reg("3000", "New"), unreg("3001", "Newer")});
    // Looks twice, with a turn of the event loop in between: once right after the first step and
    // once further into the list. A model that replaced users line by line would fail the second
    // look.
    for (int pass = 0; pass < 2; ++pass) {
        QVERIFY(model->isLoading());
        QCOMPARE(model->displayName(uriOf("2000")), QStringLiteral("Old name"));
        // The new user may already have been read but must not show yet, so its name is still the
        // URI that was asked about.
        QCOMPARE(model->displayName(uriOf("3000")), uriOf("3000"));
        QVERIFY(model->isPrivilegedUser(uriOf("2000")));
        QVERIFY(model->isRoleKnown(uriOf("2000")));
        QVERIFY(!model->isRoleKnown(uriOf("3000")));
        QVERIFY(!model->contactUri(uriOf("2001")).isEmpty());
        QStringList ids = model->userIdsInDomain(kDomain);
        ids.sort();
        QCOMPARE(ids, before);
        QCOMPARE(topLevelTexts(), (QStringList{kOwn, "A"}));
        // "Gone" sorts before "Old name" and the Cyrillic name comes last, so row 1 is the user
        // the new list renames.
        QCOMPARE(model->index(1, 0, groupIndex("A")).data().toString(), QStringLiteral("Old name"));
        // No signal of any of the three kinds may come before the last line is in.
        QCOMPARE(reloaded.count() + removed.count() + loading.count(), 0);
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(reloaded.count(), 1);
    QCOMPARE(model->displayName(uriOf("2000")), QStringLiteral("New name"));
    QCOMPARE(model->displayName(uriOf("3001")), QStringLiteral("Newer"));
    QCOMPARE(model->displayName(uriOf("2001")), uriOf("2001"));
    // The role went with the old directory and has to be asked for again.
    QVERIFY(!model->isPrivilegedUser(uriOf("2000")));
    QVERIFY(!model->isRoleKnown(uriOf("2000")));
    QCOMPARE(topLevelTexts(), QStringList{kOwn});
    QCOMPARE(model->userIdsInDomain(kDomain).size(), 4);
}

// What comes while a list is read over several passes (events, replies, the watch list, a
// further list, a reconnect) runs after the list as it would after a list read in one pass:
// the same signals, requests and log lines in the same order, and the same directory.
void UserListModelTest::inputsDuringAReadRunAfterIt_data()
{
    QTest::addColumn<QStringList>("inputs");
    // A sample of the final state for each case. Comparing the two runs alone would also pass if
    // both had ignored the input in the same way.
    QTest::addColumn<QStringList>("outcome"); // lines of the final state

    // The top rows are the own account, G1, G2 and the dispatchers' group, so G2 is row 2. In it
    // "New" comes first and "Other" second, ahead of the Cyrillic fillers.
    QTest::newRow("presence of a listed user")
        << QStringList{"presence 2001 progressing"} << QStringList{"top/2:G2/1:2001@pbx.test Other VioletDot"};
    QTest::newRow("registration of a user new to the list")
        << QStringList{"register 3000"} << QStringList{"top/2:G2/0:3000@pbx.test New GreenDot", "warnings: Second"};
    // The watched users are 2000, 2001 and 3000. Two are already unregistered in the list, and the
    // event adds the third at the end.
    QTest::newRow("watched user unregisters")
        << QStringList{"unregister 2001"}
        << QStringList{"top/2:G2/1:2001@pbx.test Other RedDot", "warnings: Second,New,Other"};
    QTest::newRow("role reply of the load before")
        << QStringList{"role 3000 dispatcher"} << QStringList{"3000@pbx.test: New priv=1 known=1 contact="};
    // The reply adds the group after the four top rows, since "Прежняя" sorts behind "Диспетчеры".
    QTest::newRow("groups reply of the load before")
        << QStringList{"groups 2001 Прежняя"} << QStringList{"top/4:Прежняя/0:2001@pbx.test Other GreenDot"};
    // The reply tells that 2000 has a contact after all, so its warning goes and the one for 3000
    // stays.
    QTest::newRow("contacts reply") << QStringList{"contacts 2000"}
                                    << QStringList{
                                           "2000@pbx.test: Second priv=0 known=1 contact=error/user_not_registered",
                                           "warnings: New"};
    // 2002 is not in the second list, so of the two watched users only 3000 can be warned about.
    QTest::newRow("watch list") << QStringList{"watch 3000,2002"} << QStringList{"warnings: New"};
    // A new connection starts a new load, and the recording link leaves its list request
    // unanswered, so the model is still loading at the end.
    QTest::newRow("reconnect") << QStringList{"reconnect"} << QStringList{"loading: 1"};
    // 4000 exists only in the further list, so its event must wait for that list and not just for
    // the one being read. The list also drops 2000 and 3000, which takes their warnings away.
    QTest::newRow("a further list, and an event of it")
        << QStringList{"list", "register 4000"}
        << QStringList{"top/2:G2/0:4000@pbx.test Fourth GreenDot",
                       "2000@pbx.test: 2000@pbx.test priv=0 known=1 contact=", "warnings: "};
    QTest::newRow("all of them") << QStringList{"presence 2001 progressing",
                                                "unregister 2001",
                                                "groups 2001 Прежняя",
                                                "register 3000",
                                                "watch 3000,2002",
                                                "contacts 2000",
                                                "list",
                                                "role 4000 technician",
                                                "register 4000",
                                                "presence 4000 confirmed",
                                                "reconnect"}
                                 << QStringList{
                                        "top/2:G2/0:4000@pbx.test Fourth BlueDot",
                                        "4000@pbx.test: Fourth priv=1 known=1 contact=error/user_not_registered",
                                        "loading: 1"};
}

void UserListModelTest::inputsDuringAReadRunAfterIt()
{
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, outcome);

    QStringList onePass;
    QStringList onePassState;
    // More lines than the list has, so it is read in one pass. This run sets the order the other
    // one must reproduce.
    reloadWith(inputs, 100000, onePass, onePassState);
    // A check that fails inside the helper ends only the helper, so the test has to stop by
    // itself.
    if (QTest::currentTestFailed())
        return;
    QStringList spread;
    QStringList spreadState;
    // The list of 44 users takes at least six passes at this size, and the inputs come before the
    // second of them.
    reloadWith(inputs, 7, spread, spreadState);
    if (QTest::currentTestFailed())
        return;
    // Signals, requests and log lines are compared in one common sequence, so a shift between the
    // kinds is noticed as well.
    QCOMPARE(spread, onePass);
    QCOMPARE(spreadState, onePassState);
    for (const QString &line : qAsConst(outcome))
        QVERIFY2(spreadState.contains(line), qPrintable(line + "\n" + spreadState.join('\n')));
}

// A fresh model loads a first list and, with its replies answered, a second one; the inputs come
// right after the second list's reply. The trace holds the model's signals, requests and log
// lines; the state, its tree and what it tells of each user.
void UserListModelTest::reloadWith(const QStringList &inputs, int lines, QStringList &trace, QStringList &state)
{
    RecordingLink recording(trace);
    // Set before the model is made. The recording link is declared first and therefore outlives
    // the model.
    g_esl = &recording.link;
    // A model of its own, since the shared one has the blocked link and would add nothing to a
    // trace.
    UserListModel reading(QStringLiteral("root"), linesPerPass(lines));
    QAbstractItemModelTester checks(&reading, QAbstractItemModelTester::FailureReportingMode::QtTest);
    WarningRecorder warnings(&reading);
    messageTrace = &trace;
    const QtMessageHandler previousHandler = qInstallMessageHandler(traceMessage);
    // Runs on early returns too. The handler goes back before the pointer is cleared, because the
    // handler uses the pointer unchecked. Being declared after the model, the guard acts before
    // the model is destroyed.
    const auto restore = qScopeGuard([this, previousHandler] {
        qInstallMessageHandler(previousHandler);
        messageTrace = nullptr;
        g_esl = esl;
    });

    // The connections are made before the first list, so both loads are in the trace from their
    // first signal.
    connect(&reading, &QAbstractItemModel::rowsInserted, this,
            [&trace](const QModelIndex &parent, int first, int last) {
                trace << QStringLiteral("inserted %1 %2-%3").arg(rowName(parent)).arg(first).arg(last);
            });
    connect(&reading, &QAbstractItemModel::rowsRemoved, this, [&trace](const QModelIndex &parent, int first, int last) {
        trace << QStringLiteral("removed %1 %2-%3").arg(rowName(parent)).arg(first).arg(last);
    });
    connect(
        &reading, &QAbstractItemModel::dataChanged, this,
        [&trace](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles) {
            QStringList named;
            for (int role : roles)
                named << QString::number(role);
            trace << QStringLiteral("changed %1 %2 %3").arg(rowName(topLeft), rowName(bottomRight), named.join(','));
        });
    connect(&reading, &UserListModel::userListReloaded, this, [&trace] { trace << "userListReloaded"; });
    connect(&reading, &UserListModel::dispatcherListedRegistered, this,
            [&trace] { trace << "dispatcherListedRegistered"; });
    connect(&reading, &UserListModel::dispatcherRegistered, this, [&trace] { trace << "dispatcherRegistered"; });
    connect(&reading, &UserListModel::loadingChanged, this,
            [&trace](bool loading) { trace << QStringLiteral("loadingChanged %1").arg(loading); });
    connect(&reading, &UserListModel::userListLoaded, this, [&trace] { trace << "userListLoaded"; });
    connect(&reading, &UserListModel::setWarning, this, [&trace](const QString &text) { trace << "set " + text; });
    connect(&reading, &UserListModel::clearWarning, this, [&trace](const QString &text) { trace << "clear " + text; });

    QHash<QString, QString> replies;
    // The key has to equal the trimmed text of the model's request, since the recording link looks
    // replies up by it.
    const auto reply = [&replies](const QString &id, const QString &attribute, const QString &text) {
        replies.insert(QStringLiteral("api user_data %1 attr %2").arg(uriOf(id), attribute), text);
    };
    // What is not given here is answered with the error text: 2000 has no role, and 2002 has no
    // group and goes to the group for such users.
    reply("1000", "role", "dispatcher");
    reply("1000", "groups", "Диспетчеры");
    reply("2000", "groups", "G1");
    reply("2001", "role", "technician");
    reply("2001", "groups", "G1;G2");
    reply("3000", "groups", "G2");
    reply("4000", "groups", "G2");
    for (int i = 0; i < 40; ++i)
        reply(QString::number(5000 + i), "groups", i % 2 ? "G1" : "G2");

    // Lets every step of the model run: each pass of a read, of the asking, of the freeing.
    const auto settle = [&trace] {
        // Counts turns in which nothing new was traced and starts over when something was. Steps
        // that leave no trace, such as reading part of a list, are bridged by the long quiet run
        // that is required at the end.
        for (int quiet = 0; quiet < 50; ++quiet) {
            const int seen = trace.size();
            QCoreApplication::processEvents();
            if (trace.size() != seen)
                quiet = 0;
        }
    };
    const auto list = [&reading](const QStringList &lines) {
        QVERIFY(QMetaObject::invokeMethod(&reading, "userListReceived", Q_ARG(QString, listUsers(lines)),
                                          Q_ARG(QVariant, QVariant())));
    };

    // The connection makes the model ask for the list; the list itself is handed over by the next
    // call.
    reading.eslConnected();
    list(QStringList{reg("1000", "Диспетчер"), unreg("2000", "Second"), reg("2001", "Other"), unreg("2002", "Old")}
         + fillers());
    settle();
    recording.answerAll(replies);
    settle();
    // Set between the loads: 2000 is unregistered, 2001 registered, and 3000 is not known until
    // the second list.
    reading.setMandatoryUserList({"2000", "2001", "3000"});

    reading.eslConnected();
    list(QStringList{reg("1000", "Диспетчер"), unreg("2000", "Second"), reg("2001", "Other"), unreg("3000", "New")}
         + fillers());
    // No turn of the event loop between the list and the inputs, nor between one input and the
    // next, so with seven lines per pass they arrive while the list is being read.
    for (const QString &input : inputs) {
        const QStringList words = input.split(' ');
        const QString &kind = words.at(0);
        // value() rather than at(), because "reconnect" has no second word; the URI made then is
        // not used.
        const QString uri = uriOf(words.value(1));
        if (kind == "presence") {
            reading.presenceEvent(presence(uri, words.at(2)));
        } else if (kind == "register" || kind == "unregister") {
            reading.registeredEvent(registration("sofia::" + kind, words.at(1)));
        } else if (kind == "role" || kind == "groups") {
            QVERIFY(QMetaObject::invokeMethod(&reading, kind == "role" ? "userRoleReceived" : "userGroupsReceived",
                                              Q_ARG(QString, words.at(2)), Q_ARG(QVariant, uri)));
        } else if (kind == "contacts") {
            QVERIFY(QMetaObject::invokeMethod(&reading, "userContactsReceived",
                                              Q_ARG(QString, registeredContact(words.at(1))), Q_ARG(QVariant, uri)));
        } else if (kind == "watch") {
            reading.setMandatoryUserList(words.at(1).split(','));
        } else if (kind == "list") {
            list(QStringList{reg("1000", "Диспетчер"), reg("2001", "Other"), unreg("4000", "Fourth")} + fillers());
        } else {
            // Reports a misspelt input instead of passing over it.
            QCOMPARE(kind, QStringLiteral("reconnect"));
            reading.eslConnected();
        }
    }
    settle();
    // Answers the requests of the second load and of a further list or connection, if the inputs
    // brought one.
    recording.answerAll(replies);
    settle();

    for (int i = 0; i < reading.rowCount(); ++i) {
        const QModelIndex top = reading.index(i, 0);
        for (int j = 0; j < reading.rowCount(top); ++j) {
            const QModelIndex row = reading.index(j, 0, top);
            state << QStringLiteral("%1 %2 %3")
                         .arg(rowName(row), row.data().toString(), UserDot::nameOf(row.data(Qt::DecorationRole)));
        }
        // The own account's row has no children and would be missed by the inner loop. Groups get
        // no line of their own, as their users' lines name them.
        if (!reading.hasChildren(top))
            state << rowName(top) + ' ' + top.data().toString() + ' ' + UserDot::nameOf(top.data(Qt::DecorationRole));
    }
    // Includes users that a list has dropped, for whom the fallback answers must be the same in
    // both runs.
    for (const char *id : {"1000", "2000", "2001", "2002", "3000", "4000"}) {
        const QString uri = uriOf(id);
        state << QStringLiteral("%1: %2 priv=%3 known=%4 contact=%5")
                     .arg(uri, reading.displayName(uri))
                     .arg(int(reading.isPrivilegedUser(uri)))
                     .arg(int(reading.isRoleKnown(uri)))
                     .arg(reading.contactUri(uri));
    }
    QStringList standing;
    // The name is the text between the first two quote marks of the warning, so "Second" stands
    // for the whole line.
    for (const QString &text : warnings.standing())
        standing << text.section('"', 1, 1);
    state << "warnings: " + standing.join(',');
    state << QStringLiteral("loading: %1").arg(int(reading.isLoading()));
}

// A flood of events held during a read is taken over several passes after it, in arrival order,
// and an event that comes meanwhile goes behind them.
void UserListModelTest::eventsHeldDuringAReadKeepTheirOrder()
{
    makeModel(linesPerPass(1));
    load({reg("2000", "X")});
    QTRY_COMPARE(model->rowCount(), 1);
    QStringList logged;
    messageTrace = &logged;
    const QtMessageHandler previousHandler = qInstallMessageHandler(traceMessage);
    const auto restore = qScopeGuard([previousHandler] {
        qInstallMessageHandler(previousHandler);
        messageTrace = nullptr;
    });

    load({reg("2000", "X"), reg("2001", "Y"), reg("2002", "Z")});
    // Too many to be taken in one pass after the read, which the check of the applied count below
    // makes sure of.
    const int events = 600;
    QStringList expected;
    for (int i = 0; i < events; ++i) {
        // The states alternate, so each event is a real change and writes one line.
        const bool even = i % 2 == 0;
        model->presenceEvent(presence(uriOf("2000"), even ? "progressing" : "idle"));
        expected << QStringLiteral("log %1 У пользователя \"2000@pbx.test\" изменилось состояние: %2")
                        .arg(int(QtInfoMsg))
                        .arg(even ? "\"idle\" --> \"progressing\"" : "\"progressing\" --> \"idle\"");
    }
    // The read is still going on, so no event has been applied yet.
    QVERIFY(logged.filter("изменилось состояние").isEmpty());
    // Stops at the turn in which the new list takes effect, while held events remain. The limit
    // keeps a model that never gets there from hanging the test.
    for (int pass = 0; pass < 100 && model->displayName(uriOf("2001")) != QLatin1String("Y"); ++pass)
        QCoreApplication::processEvents();
    QCOMPARE(model->displayName(uriOf("2001")), QStringLiteral("Y"));
    const int applied = logged.filter("изменилось состояние").size();
    QVERIFY2(applied > 0 && applied < events, qPrintable(QString::number(applied)));

    // Sent while earlier events are still waiting. Its line must start from "idle", the state left
    // by event 599, which it can only do if it waited for the others.
    model->presenceEvent(presence(uriOf("2000"), "confirmed"));
    expected << QStringLiteral("log %1 У пользователя \"2000@pbx.test\" изменилось состояние: \"idle\" --> "
                               "\"confirmed\"")
                    .arg(int(QtInfoMsg));
    QTRY_COMPARE(logged.filter("изменилось состояние").size(), events + 1);
    QCOMPARE(logged.filter("изменилось состояние"), expected);
}

// The model can go while a list is being read, with calls held for after it.
void UserListModelTest::modelDeletedDuringARead()
{
    // Not the shared model, because it is deleted in the middle of the test.
    auto *reading = new UserListModel(QStringLiteral("root"), linesPerPass(2));
    QVERIFY(QMetaObject::invokeMethod(reading, "userListReceived", Q_ARG(QString, listUsers(fillers())),
                                      Q_ARG(QVariant, QVariant())));
    QCoreApplication::processEvents();
    // Makes sure that the read is still running; otherwise the calls below would not be held and
    // the test would show nothing.
    QVERIFY(reading->isLoading());
    reading->presenceEvent(presence(uriOf("5001"), "confirmed"));
    QVERIFY(
        QMetaObject::invokeMethod(reading, "userGroupsReceived", Q_ARG(QString, "G"), Q_ARG(QVariant, uriOf("5001"))));
    // An event, a reply and a new connection now wait for the end of the read, one of each kind of
    // held call.
    reading->eslConnected();
    delete reading;
    // Gives anything still scheduled for the deleted model the chance to run, which is where a
    // step that outlived it would show.
    for (int i = 0; i < 30; ++i)
        QCoreApplication::processEvents();
}

// Brings a GUI application object, which the icons and images need.
QTEST_MAIN(UserListModelTest)
#include "tst_userlistmodel.moc"
