// The users pane on a small directory in the user model's roles: the row filter (text and
// registration, also over rows added later), type-ahead, expanding all groups, the call
// request, the mouse rules, both context menus with their copy actions, and row painting
// checked by pixels.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

#include "app/Globals.h"
#include "links/esl/ESL2.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "app/XMLConfig.h"
#include "models/UserListModel.h"
#include "tests/fixtures/views/UserTreeFixture.h"
#include "tests/fixtures/views/ViewTestSupport.h"
#include "views/MyContextMenu.h"
#include "views/UserListItemDelegate.h"
#include "views/UserListView.h"

using namespace ViewTestSupport;
using UriSet = QSet<QString>;

namespace {

// Rows are compared with these values pixel by pixel, so a colour changed in the painting code has
// to be changed here too. Text edges are blended with the background, so the count tests use the
// tolerant predicates below instead.
const QColor white(255, 255, 255);
const QColor selectedBlue(41, 143, 204);
const QColor hoverGrey(243, 243, 243);
const QColor disabledGrey(208, 208, 208);
const QColor separator(232, 232, 232);
const QColor strip(231, 231, 231);
const QColor focusGreen(0, 255, 0);
const QColor dotBlue(0x29, 0x8F, 0xCC);

UriSet uris(std::initializer_list<const char *> users)
{
    UriSet set;
    for (const char *user : users)
        set.insert(UserTreeFixture::uri(QString::fromUtf8(user)));
    return set;
}

// The margin of 60 over both other channels accepts the blended edges of green text, while white
// and greys, whose channels are equal, fail. The blue of the status dot fails as well, because its
// blue channel is above its green one.
bool isGreenish(const QColor &c)
{
    return c.green() > c.red() + 60 && c.green() > c.blue() + 60;
}

// Accepts near-equal channels with red below 235. The row separator (232, 232, 232) passes as
// well, so an area searched with this must leave out the last pixel line of a row.
bool isGreyText(const QColor &c)
{
    return c != white && qAbs(c.red() - c.green()) < 8 && qAbs(c.green() - c.blue()) < 8 && c.red() < 235;
}

// QRect::bottom() and right() are the last line and column inside the rectangle, hence the
// inclusive loops. The area has to lie within the image, because QImage::pixel() gives no usable
// colour outside it.
int countWhere(const QImage &image, const QRect &area, bool (*predicate)(const QColor &))
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += predicate(QColor(image.pixel(x, y))) ? 1 : 0;
    return n;
}

// Used to tell the count text of a selected group from white: the selected background has red 41,
// the expected text 171, and white text would give 255.
int maxRed(const QImage &image, const QRect &area)
{
    int red = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            red = qMax(red, QColor(image.pixel(x, y)).red());
    return red;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // Counting starts with construction, so tests first let pending paints finish and only then
    // create the counter. Qt drops the filter when the counter is destroyed at the end of the
    // test.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;
    // The union of all regions painted since construction, in the widget's coordinates. One
    // unwanted repaint elsewhere widens its bounding rectangle, which is how a test notices it.
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            painted += static_cast<QPaintEvent *>(event)->region();
        }
        // Returning false lets the widget handle the event as usual; true would swallow the paint
        // and the change would not reach the screen.
        return false;
    }
};

} // namespace

// Qt Test pairs a test slot with the slot of the same name ending in _data and runs it once per
// row. It calls init() and cleanup() around each of those runs, so expansion, filter, selection
// and model changes do not carry over, while globals do unless they are reset.
class UserListViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void filterShowsMatchingRows_data();
    void filterShowsMatchingRows();
    void filterExpandsAndNeverCollapses();
    void registrationChangeRefiltersWhileUnregisteredAreHidden();
    void rowsAddedLaterAreFiltered();
    void resetModelIsFiltered();
    void directoryReloadKeepsTheFilter();
    void typeAhead();
    void typeAheadStaysOnAMatchingCurrentRow();
    void showHideAllGroups();
    void callCollectsRegisteredUsers_data();
    void callCollectsRegisteredUsers();
    void pressNearTheLeftEdgeToggles_data();
    void pressNearTheLeftEdgeToggles();
    void doubleClickCalls_data();
    void doubleClickCalls();
    void returnKeyCalls();
    void menusCarryTheRowTheyWereOpenedFor();
    void copyUserNameTakesThePartBeforeTheAt_data();
    void copyUserNameTakesThePartBeforeTheAt();
    void menuSlotsIgnoreForeignSenders();

    void rowGeometryInTheView();
    void rowStates_data();
    void rowStates();
    void groupCounts_data();
    void groupCounts();
    void ownAccountIsBold();
    void focusFrame_data();
    void focusFrame();
    void displayNameIsPlainText();
    void newStatusIconIsShown();
    void onlyChangedRowsOnScreenAreRepainted_data();
    void onlyChangedRowsOnScreenAreRepainted();
    void burstOfNewRowsIsPaintedOncePerPause();

private:
    QSet<QString> shownUris() const;
    bool isShown(const QModelIndex &index) const;
    QPoint centreOf(const QModelIndex &index) const;
    // The fixed coordinates in the painting tests assume the default width of 300, for example the
    // right frame line at 300 - 2 and the count area ending at x 286.
    QImage paintRow(const QModelIndex &index, QStyle::State state, int width = 300) const;

    // Both pointers are set only between init() and cleanup(). A view does not own its model, so
    // each is deleted separately.
    UserTreeFixture *model = nullptr;
    UserListView *view = nullptr;
};

void UserListViewTest::initTestCase()
{
    useApplicationLook();
    // Set once for the whole run: the user "me" is the own account in all tests, and a test that
    // may disturb this global has to put it back.
    g_myURI = UserTreeFixture::uri(QStringLiteral("me"));
}

void UserListViewTest::init()
{
    // groupCounts() changes this global, so it is reset before each run rather than once.
    g_config.ShowNumRegistered = true;
    model = new UserTreeFixture;
    view = new UserListView;
    view->setModel(model);
    // Mouse, geometry and repaint tests need real row rectangles, so the view has to be on screen
    // before they start. The height matters to the menu test, which needs empty space below the
    // last row.
    QVERIFY(showView(view, QSize(320, 480)));
}

void UserListViewTest::cleanup()
{
    // The view goes first, while the model it displays still exists.
    delete view;
    view = nullptr;
    delete model;
    model = nullptr;
}

// Walks from the row up to the top level, since a row under a hidden group cannot be seen even
// when it is not hidden itself. Collapsed groups are not considered: a user in a collapsed but
// visible group counts as shown. An invalid index gives true, so callers look up rows that exist.
bool UserListViewTest::isShown(const QModelIndex &index) const
{
    for (QModelIndex i = index; i.isValid(); i = i.parent()) {
        if (view->isRowHidden(i.row(), i.parent()))
            return false;
    }
    return true;
}

// Collects the users left by the filter. A set is returned, so order plays no part and a user
// listed in several groups appears once if at least one of those rows is shown.
QSet<QString> UserListViewTest::shownUris() const
{
    QSet<QString> shown;
    // The wildcard with -1 hits and the recursive flag asks for every row at every level, starting
    // from the first top-level one.
    const QModelIndexList all = model->match(model->index(0, 0), UserListModel::UriRole, QStringLiteral("*"), -1,
                                             Qt::MatchWildcard | Qt::MatchRecursive);
    for (const QModelIndex &index : all) {
        // Having children is what marks a row as a group here, so groups are kept out of the
        // result as long as they contain users.
        if (!model->hasChildren(index) && isShown(index))
            shown.insert(index.data(UserListModel::UriRole).toString());
    }
    return shown;
}

// The point is in viewport coordinates, which is why mouse events are sent to the viewport and not
// to the view. A row inside a collapsed group has an empty rectangle, so tests expand the groups
// before asking for a user's centre.
QPoint UserListViewTest::centreOf(const QModelIndex &index) const
{
    return view->visualRect(index).center();
}

void UserListViewTest::filterShowsMatchingRows_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("showUnregistered");
    QTest::addColumn<UriSet>("shown");
    QTest::addColumn<QStringList>("hiddenGroups");
    // Alpha holds 1001, anna.b and 1003, Beta 2001 and 2002, Gamma 3001 and 3002, while "me"
    // stands at the top level outside the groups.
    const UriSet everyone = uris({"me", "1001", "anna.b", "1003", "2001", "2002", "3001", "3002"});
    QTest::newRow("no filter") << "" << true << everyone << QStringList();
    // 2001 and 2002 are both unregistered, so Beta has no row left and must disappear with them;
    // Alpha loses only anna.b.
    QTest::newRow("registered only") << "" << false << uris({"me", "1001", "1003", "3001", "3002"})
                                     << QStringList{"Beta"};
    QTest::newRow("name or uri, any case")
        << "ANNA" << true << uris({"1001", "anna.b"}) << QStringList{"Beta", "Gamma"};
    QTest::newRow("registered and matching") << "ANNA" << false << uris({"1001"}) << QStringList{"Beta", "Gamma"};
    // A group's own name is not searched: no user matches "Alpha", so even the group of that name
    // is hidden.
    QTest::newRow("group name alone") << "Alpha" << true << UriSet() << QStringList{"Alpha", "Beta", "Gamma"};
    // The text is looked for in the whole URI, so part of the domain, in another case, matches all
    // users.
    QTest::newRow("domain") << "EXAMPLE" << true << everyone << QStringList();
    // Checks case folding beyond ASCII. The match is the top-level own account, so all three
    // groups are hidden although a user is still shown.
    QTest::newRow("cyrillic name") << "диспет" << true << uris({"me"}) << QStringList{"Alpha", "Beta", "Gamma"};
}

void UserListViewTest::filterShowsMatchingRows()
{
    QFETCH(QString, filter);
    QFETCH(bool, showUnregistered);
    QFETCH(UriSet, shown);
    QFETCH(QStringList, hiddenGroups);
    // The two rules are set one after the other and must combine, whichever of them changed last.
    view->setShowUnregistered(showUnregistered);
    view->setFilter(filter);
    QCOMPARE(view->filterText, filter);
    QCOMPARE(view->showUnregistered, showUnregistered);
    QCOMPARE(shownUris(), shown);
    // Group visibility is compared in both directions, so a group wrongly left visible and empty
    // fails as well as one wrongly hidden.
    for (const QString &group : {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")})
        QCOMPARE(isShown(model->groupIndex(group)), !hiddenGroups.contains(group));

    // Clearing the text keeps the registration rule.
    view->setFilter();
    QCOMPARE(view->filterText, QString());
    // With the text gone, Beta depends on the registration rule alone. As it has only unregistered
    // users, its visibility equals showUnregistered for every data row, whatever text was set
    // before.
    QCOMPARE(isShown(model->groupIndex(QStringLiteral("Beta"))), showUnregistered);
    QCOMPARE(shownUris().contains(UserTreeFixture::uri(QStringLiteral("2001"))), showUnregistered);
}

void UserListViewTest::filterExpandsAndNeverCollapses()
{
    const QModelIndex alpha = model->groupIndex(QStringLiteral("Alpha"));
    const QModelIndex gamma = model->groupIndex(QStringLiteral("Gamma"));
    // Groups start collapsed, so an expanded Alpha further down can only be the work of the
    // filter.
    QVERIFY(!view->isExpanded(alpha));
    view->setFilter(QStringLiteral("anna"));
    QVERIFY(view->isExpanded(alpha));
    // Gamma has no match for "anna" and must not be opened on the way.
    QVERIFY(!view->isExpanded(gamma));
    view->setFilter();
    // Alpha stays open once the text is cleared, as the filter keeps no record to restore from
    // that the user would see.
    QVERIFY(view->isExpanded(alpha));
    QVERIFY(!view->isExpanded(gamma));
    // The registration rule alone expands nothing.
    view->setShowUnregistered(false);
    QVERIFY(!view->isExpanded(gamma));
}

void UserListViewTest::registrationChangeRefiltersWhileUnregisteredAreHidden()
{
    view->setShowUnregistered(false);
    // 2001 sits in Beta, whose users are all unregistered, so the group is hidden along with her.
    const QModelIndex galina = model->userIndex(UserTreeFixture::uri(QStringLiteral("2001")));
    QVERIFY(!isShown(galina));
    QVERIFY(!isShown(galina.parent()));
    // No filter call follows this change: the data change coming from the model has to be enough
    // for the view to judge the row and its group again.
    model->setData(galina, true, UserListModel::RegisteredRole);
    QVERIFY(isShown(galina));
    QVERIFY(isShown(galina.parent()));
    // The other user of Beta is still unregistered; the group reappears for one child without
    // bringing back the rest.
    QVERIFY(!isShown(model->userIndex(UserTreeFixture::uri(QStringLiteral("2002")))));
    model->setData(galina, false, UserListModel::RegisteredRole);
    // When the last registered user goes, the group has to go too.
    QVERIFY(!isShown(galina.parent()));
}

void UserListViewTest::rowsAddedLaterAreFiltered()
{
    view->setShowUnregistered(false);
    view->setFilter(QStringLiteral("anna"));
    QStandardItem *gamma = model->itemFromIndex(model->groupIndex(QStringLiteral("Gamma")));
    // The three new users separate the rules: 3003 passes both, 3004 matches the text but is
    // unregistered, 3005 is registered but does not match. Gamma was hidden until now, so 3003
    // must also bring back and expand its group.
    gamma->appendRow(UserTreeFixture::makeUser(QStringLiteral("Anna M."), QStringLiteral("3003"), true));
    gamma->appendRow(UserTreeFixture::makeUser(QStringLiteral("Anna U."), QStringLiteral("3004"), false));
    gamma->appendRow(UserTreeFixture::makeUser(QStringLiteral("Zoya"), QStringLiteral("3005"), true));
    // anna.b matches the text and is missing because it is unregistered; 3004 is missing for the
    // same reason.
    QCOMPARE(shownUris(), uris({"1001", "3003"}));
    QVERIFY(isShown(gamma->index()));
    QVERIFY(view->isExpanded(gamma->index()));

    // A new group whose users all fail stays hidden; a row filled in after its insertion, as
    // the user model does it, is judged by its final text.
    QStandardItem *delta = model->addGroup(QStringLiteral("Delta"));
    delta->appendRow(UserTreeFixture::makeUser(QStringLiteral("Oleg"), QStringLiteral("4001"), true));
    QVERIFY(!isShown(delta->index()));
    // This row enters the model with no text, URI or registration, so at the moment of insertion
    // it cannot pass the filter.
    auto *late = new QStandardItem;
    delta->appendRow(late);
    late->setData(true, UserListModel::RegisteredRole);
    // Only this value makes the row match. It has no display name, and being registered is not
    // enough while the text "anna" is required.
    late->setData(UserTreeFixture::uri(QStringLiteral("anna.d")), UserListModel::UriRole);
    QVERIFY(isShown(late->index()));
    QVERIFY(isShown(delta->index()));
    QCOMPARE(shownUris(), uris({"1001", "3003", "anna.d"}));
}

void UserListViewTest::resetModelIsFiltered()
{
    view->setShowUnregistered(false);
    // The proxy has no source yet, so the view is first attached to an empty model. Giving it a
    // source then announces a model reset rather than inserted rows, which is a separate path into
    // the filter.
    QSortFilterProxyModel proxy;
    view->setModel(&proxy);
    UserTreeFixture other;
    proxy.setSourceModel(&other); // a reset with the rows already there
    // When nothing matches, value(0) returns an invalid index instead of failing, and the next
    // check reports it.
    const QModelIndex beta = proxy.match(proxy.index(0, 0), Qt::DisplayRole, QStringLiteral("Beta")).value(0);
    QVERIFY(beta.isValid());
    QVERIFY(view->isRowHidden(beta.row(), QModelIndex()));
    // The proxy and its source are locals, so the view returns to the fixture's model before they
    // are destroyed.
    view->setModel(model);
}

// The real user model rebuilds its rows after every XML reload of the server: the rows come
// back one by one and must pass the same filter.
void UserListViewTest::directoryReloadKeepsTheFilter()
{
    using namespace ConferenceTestSupport;
    EslSimulator simulator;
    QVERIFY(simulator.listen(QHostAddress(QStringLiteral("127.0.22.5")), 0));
    // The filter "200" matches 2001, 2002 and 2003 but not 1000, and 2002 drops out as
    // unregistered. Анна belongs to two groups and must appear under both, which gives the three
    // expected rows.
    serveDirectory(simulator, Domain,
                   {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {"Штаб"}, true},
                    {QStringLiteral("2001"), QStringLiteral("Анна"), QStringLiteral("default"), {"Штаб", "Цех"}, true},
                    {QStringLiteral("2002"), QStringLiteral("Борис"), QStringLiteral("default"), {"Цех"}, false},
                    {QStringLiteral("2003"), QStringLiteral("Вера"), QStringLiteral("default"), {"Склад"}, true}});
    serveConferenceList(simulator, QSharedPointer<QString>::create(QStringLiteral("<conferences/>")));
    // Kept so that later tests, such as ownAccountIsBold(), find the own URI set in
    // initTestCase().
    const QString myUri = g_myURI;
    TestConsole console(Me);
    // Model and filter are in place before connecting, so the rows arrive in a view that is
    // already filtering.
    view->setModel(g_userListModel);
    view->setShowUnregistered(false);
    view->setFilter(QStringLiteral("200"));
    QVERIFY(console.connectTo(simulator, Password));

    // Lists the visible rows as "group/user". A visible top-level row without children is listed
    // by its own name, so a group left empty, or a stray top-level user, adds an entry and breaks
    // the comparison.
    const auto shown = [this] {
        QStringList rows;
        QAbstractItemModel *users = view->model();
        for (int g = 0; g < users->rowCount(); ++g) {
            const QModelIndex group = users->index(g, 0);
            if (view->isRowHidden(g, QModelIndex()))
                continue;
            for (int u = 0; u < users->rowCount(group); ++u) {
                if (!view->isRowHidden(u, group))
                    rows << group.data().toString() + QLatin1Char('/') + users->index(u, 0, group).data().toString();
            }
            if (users->rowCount(group) == 0)
                rows << group.data().toString();
        }
        // Arrival order is not under test. The expected list must therefore be written in sorted
        // order as well.
        rows.sort();
        return rows;
    };
    const QStringList expected{"Склад/Вера", "Цех/Анна", "Штаб/Анна"};
    // The rows come in through the event loop after the connection, so the list is polled until it
    // matches.
    QTRY_COMPARE(shown(), expected);

    // The spy exists before the command is sent, so the signal cannot slip past it.
    QSignalSpy reloaded(g_userListModel, &UserListModel::userListReloaded);
    g_esl->postCommand(QStringLiteral("api reloadxml\n\n"));
    QVERIFY(reloaded.wait(5000));
    ReplyBarrier barrier;
    QVERIFY(barrier.pass());
    // The expected list is the same as before the reload. Without having waited for the signal,
    // this comparison could succeed on the old rows.
    QTRY_COMPARE(shown(), expected);
    view->setModel(model);
    g_myURI = myUri;
}

void UserListViewTest::typeAhead()
{
    view->setFocus();
    view->keyboardSearch(QStringLiteral("v"));
    QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("Viktor"));
    QCOMPARE(view->searchText, QStringLiteral("v"));

    // Keys within a second add up.
    view->keyboardSearch(QStringLiteral("a"));
    view->keyboardSearch(QStringLiteral("b"));
    // The buffer now holds all three keys, although no earlier check needs a row that matches
    // "vab".
    QCOMPARE(view->searchText, QStringLiteral("vab"));
    // NoUpdate moves the current row without selecting it. The check for an empty selection
    // further down relies on this.
    view->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);
    // Longer than the one second in which keys add up, so the next key starts a new search text.
    QTest::qWait(1100);
    view->keyboardSearch(QStringLiteral("a"));
    view->keyboardSearch(QStringLiteral("b"));
    QCOMPARE(view->searchText, QStringLiteral("ab"));
    // "ab" stands inside "Sabina", so the search finds text anywhere in a name and not just at its
    // start.
    QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("Sabina"));

    // The same key again and again searches for it once.
    QTest::qWait(1100);
    view->keyboardSearch(QStringLiteral("k"));
    view->keyboardSearch(QStringLiteral("k"));
    view->keyboardSearch(QStringLiteral("k"));
    QCOMPARE(view->searchText, QStringLiteral("kkk"));
    // The text searched for is a single "k", although the buffer keeps all three. "Viktor"
    // contains that letter too, so the result also fixes the order of the search, which starts
    // from Sabina here.
    QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("Anna K."));

    // Failing on display names, the URIs are searched.
    QTest::qWait(1100);
    view->keyboardSearch(QStringLiteral("2002@"));
    // No display name contains "2002@"; the row is found through its URI, while the check reads
    // its display name.
    QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("Dmitry"));
    // The search moves the current row only.
    QVERIFY(view->selectionModel()->selectedIndexes().isEmpty());

    // Nothing found: the current row stays.
    QTest::qWait(1100);
    view->keyboardSearch(QStringLiteral("zzz"));
    QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("Dmitry"));
}

// "Anna K." contains an "a" as well and comes earlier in the tree. A search that began after the
// current row, or at the top, would leave Sabina.
void UserListViewTest::typeAheadStaysOnAMatchingCurrentRow()
{
    const QModelIndex sabina = model->userIndex(UserTreeFixture::uri(QStringLiteral("3002")));
    view->selectionModel()->setCurrentIndex(sabina, QItemSelectionModel::NoUpdate);
    view->keyboardSearch(QStringLiteral("a"));
    QCOMPARE(view->currentIndex(), sabina);
}

void UserListViewTest::showHideAllGroups()
{
    const QModelIndex alpha = model->groupIndex(QStringLiteral("Alpha"));
    const QModelIndex beta = model->groupIndex(QStringLiteral("Beta"));
    view->showHideAllUsersGroup();
    QVERIFY(view->isExpanded(alpha) && view->isExpanded(beta));
    view->showHideAllUsersGroup();
    QVERIFY(!view->isExpanded(alpha) && !view->isExpanded(beta));
    // With just one group open the next call must collapse, not expand: a single expanded group is
    // enough to choose collapsing.
    view->expand(beta);
    view->showHideAllUsersGroup();
    QVERIFY(!view->isExpanded(alpha) && !view->isExpanded(beta));
}

void UserListViewTest::callCollectsRegisteredUsers_data()
{
    QTest::addColumn<QStringList>("selected"); // group names or user ids
    QTest::addColumn<QString>("filter");
    QTest::addColumn<UriSet>("called");
    // Alpha contributes 1001 and 1003 but not the unregistered anna.b, and the separately selected
    // 3001 is added to the same set.
    QTest::newRow("group and user of another group")
        << QStringList{"Alpha", "3001"} << "" << uris({"1001", "1003", "3001"});
    QTest::newRow("unregistered only") << QStringList{"2001", "anna.b"} << "" << UriSet();
    QTest::newRow("group of unregistered") << QStringList{"Beta"} << "" << UriSet();
    // The filter hides 1003, yet selecting the group stands for all its registered users, shown or
    // not.
    QTest::newRow("hidden children of a group count") << QStringList{"Alpha"} << "anna" << uris({"1001", "1003"});
    // 3001 is selected directly and then hidden by the filter, so it is left out; compare the row
    // above, where the hidden user comes in through its group.
    QTest::newRow("a hidden row does not") << QStringList{"3001", "1001"} << "anna" << uris({"1001"});
    QTest::newRow("own account") << QStringList{"me"} << "" << uris({"me"});
}

void UserListViewTest::callCollectsRegisteredUsers()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, filter);
    QFETCH(UriSet, called);
    view->expandAll();
    for (const QString &name : selected) {
        // A name is tried as a group first and as a user id second, so the table can mix both.
        QModelIndex index = model->groupIndex(name);
        if (!index.isValid())
            index = model->userIndex(UserTreeFixture::uri(name));
        QVERIFY(index.isValid());
        view->selectionModel()->select(index, QItemSelectionModel::Select);
    }
    // The filter follows the selection on purpose: rows have to be selected first and hidden
    // afterwards to reach the hidden-row cases.
    view->setFilter(filter);
    // callToConference names both a slot without arguments and a signal carrying the set;
    // qOverload picks the signal, and the call by name below runs the slot.
    QSignalSpy calls(view, qOverload<const QSet<QString> &>(&UserListView::callToConference));
    QMetaObject::invokeMethod(view, "callToConference");
    // With nobody to call, the signal must not be emitted at all, not even with an empty set.
    QCOMPARE(calls.count(), called.isEmpty() ? 0 : 1);
    if (!called.isEmpty())
        QCOMPARE(calls.at(0).at(0).value<UriSet>(), called);
}

void UserListViewTest::pressNearTheLeftEdgeToggles_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<bool>("toggles");
    QTest::newRow("x 0") << 0 << true;
    // 40 is the last column that toggles and 41 the first that does not, so the two rows pin the
    // boundary.
    QTest::newRow("x 40") << 40 << true;
    QTest::newRow("x 41") << 41 << false;
}

void UserListViewTest::pressNearTheLeftEdgeToggles()
{
    QFETCH(int, x);
    QFETCH(bool, toggles);
    const QModelIndex alpha = model->groupIndex(QStringLiteral("Alpha"));
    const QPoint at(x, centreOf(alpha).y());
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Alpha starts collapsed, so being expanded after one click means exactly that the press
    // toggled it.
    QCOMPARE(view->isExpanded(alpha), toggles);
    QCOMPARE(view->currentIndex(), alpha); // the base handling follows
}

void UserListViewTest::doubleClickCalls_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("x");
    QTest::addColumn<bool>("calls");
    QTest::newRow("group at x 30") << "Alpha" << 30 << false;
    // On a group, a call begins at x 37, right of the branch icon, whereas the toggle zone of a
    // press reaches x 40. From 37 to 40 both can apply, so the expansion check at the end is
    // limited to x above 40.
    QTest::newRow("group at x 36") << "Alpha" << 36 << false;
    QTest::newRow("group at x 37") << "Alpha" << 37 << true;
    QTest::newRow("group at x 200") << "Alpha" << 200 << true;
    // For a user there is no such zone: even a double click on the grey strip at the left calls.
    QTest::newRow("user at x 5") << "1001" << 5 << true;
}

void UserListViewTest::doubleClickCalls()
{
    QFETCH(QString, row);
    QFETCH(int, x);
    QFETCH(bool, calls);
    view->expandAll();
    QModelIndex index = model->groupIndex(row);
    if (!index.isValid())
        index = model->userIndex(UserTreeFixture::uri(row));
    view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    QSignalSpy spy(view, qOverload<const QSet<QString> &>(&UserListView::callToConference));
    const QPoint at(x, centreOf(index).y());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(spy.count(), calls ? 1 : 0);
    // Beyond the toggle zone of the press, a double click neither expands nor collapses.
    if (x > 40)
        QVERIFY(view->isExpanded(model->groupIndex(QStringLiteral("Alpha"))));
}

void UserListViewTest::returnKeyCalls()
{
    view->expandAll();
    view->setFocus();
    const QModelIndex anna = model->userIndex(UserTreeFixture::uri(QStringLiteral("1001")));
    // QAbstractItemView::setCurrentIndex() also selects the row, which gives the call its user.
    view->setCurrentIndex(anna);
    QSignalSpy spy(view, qOverload<const QSet<QString> &>(&UserListView::callToConference));
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Enter, Qt::KeypadModifier);
    // Return and the keypad's Enter have different key codes, and each must lead to one call of
    // its own.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).value<UriSet>(), uris({"1001"}));
}

void UserListViewTest::menusCarryTheRowTheyWereOpenedFor()
{
    // Expanded, the 8 users and 3 groups take 11 rows of 40 px, or 440 px of a view 480 px high.
    // The point 2 px above the bottom is therefore below the last row; another row in the fixture
    // would use up that space.
    view->expandAll();
    const QModelIndex anna = model->userIndex(UserTreeFixture::uri(QStringLiteral("1001")));
    const QModelIndex alpha = anna.parent();

    // Empty space below the rows opens nothing.
    emit view->customContextMenuRequested(QPoint(100, view->viewport()->height() - 2));
    QVERIFY(!view->userMenu->isVisible() && !view->groupMenu->isVisible());

    emit view->customContextMenuRequested(centreOf(anna));
    QVERIFY(view->userMenu->isVisible());
    QCOMPARE(view->userMenu->title(), UserTreeFixture::uri(QStringLiteral("1001")));
    // The menu keeps both the URI, as its title, and the row itself. The copy actions below work
    // from these and not from the current row.
    QCOMPARE(QModelIndex(view->userMenu->rowIndex), anna);
    QStringList texts;
    for (QAction *action : view->userMenu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // Checks wording, order and separators at once, so adding or moving an entry means updating
    // this list.
    QCOMPARE(texts,
             (QStringList{"Вызвать выбранных в текущую конференцию", "-", "Копировать отображаемое имя пользователя",
                          "Копировать username пользователя", "Копировать URI пользователя", "-",
                          "Информация о пользователе"}));
    QCOMPARE(view->userMenu->actions().at(0)->shortcut(), QKeySequence(Qt::Key_Enter));
    // Hiding the menu leaves its title and row in place, so its actions can still be triggered for
    // the same user.
    view->userMenu->hide();

    QClipboard *clipboard = QApplication::clipboard();
    view->userMenu->findChild<QAction *>(QStringLiteral("copyDisplayNameAction"))->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("Anna K."));
    view->userMenu->findChild<QAction *>(QStringLiteral("copyUserNameAction"))->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("1001"));
    view->userMenu->findChild<QAction *>(QStringLiteral("copyUriAction"))->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("1001@example.org"));
    QSignalSpy info(view, &UserListView::userInformation);
    view->userMenu->findChild<QAction *>(QStringLiteral("userInfoAction"))->trigger();
    QCOMPARE(info.count(), 1);
    QCOMPARE(info.at(0).at(0).toString(), QStringLiteral("1001@example.org"));

    // The row went away: the display name is no longer copied.
    clipboard->setText(QStringLiteral("before"));
    // Row 0 of Alpha is the user the menu was opened for. Alpha's own index stays valid, because
    // only a child of it is removed.
    model->itemFromIndex(alpha)->removeRow(0);
    view->userMenu->findChild<QAction *>(QStringLiteral("copyDisplayNameAction"))->trigger();
    // The earlier clipboard text has to survive: a vanished row means no copy, not an empty one.
    QCOMPARE(clipboard->text(), QStringLiteral("before"));

    emit view->customContextMenuRequested(centreOf(alpha));
    QVERIFY(view->groupMenu->isVisible());
    QCOMPARE(view->groupMenu->title(), QStringLiteral("Alpha"));
    view->groupMenu->hide();
    view->groupMenu->findChild<QAction *>(QStringLiteral("copyGroupNameAction"))->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("Alpha"));

    view->selectionModel()->select(alpha, QItemSelectionModel::ClearAndSelect);
    QSignalSpy calls(view, qOverload<const QSet<QString> &>(&UserListView::callToConference));
    view->groupMenu->findChild<QAction *>(QStringLiteral("callGroupAction"))->trigger();
    QCOMPARE(calls.count(), 1);
    // 1001 was removed above and anna.b is unregistered, so 1003 is the only user of Alpha left to
    // call.
    QCOMPARE(calls.at(0).at(0).value<UriSet>(), uris({"1003"}));
}

void UserListViewTest::copyUserNameTakesThePartBeforeTheAt_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("copied");
    QTest::newRow("uri") << "alice@example.org"
                         << "alice";
    QTest::newRow("no at") << "alice"
                           << "alice";
    // An empty name is still copied, so the clipboard changes from the preset "x" to an empty
    // text.
    QTest::newRow("leading at") << "@host"
                                << "";
    // The cut is at the first at sign, giving "a" and not "a@b".
    QTest::newRow("two ats") << "a@b@c"
                             << "a";
}

void UserListViewTest::copyUserNameTakesThePartBeforeTheAt()
{
    QFETCH(QString, title);
    QFETCH(QString, copied);
    QApplication::clipboard()->setText(QStringLiteral("x"));
    // The title is what the action reads the URI from, so setting it directly allows texts that no
    // fixture user has.
    view->userMenu->setTitle(title);
    view->userMenu->findChild<QAction *>(QStringLiteral("copyUserNameAction"))->trigger();
    QCOMPARE(QApplication::clipboard()->text(), copied);
}

void UserListViewTest::menuSlotsIgnoreForeignSenders()
{
    // A preset text makes any copy visible, even a copy of an empty string.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    QSignalSpy info(view, &UserListView::userInformation);
    // Called directly, and from an action of another widget.
    for (const char *slot : {"copyDisplayName", "copyUserName", "copyURI", "userInfoSelected"})
        QMetaObject::invokeMethod(view, slot);
    QWidget other;
    // The title gives a slot that read the sender's parent widget without checking for a menu
    // something wrong to copy, so the mistake would show on the clipboard.
    other.setWindowTitle(QStringLiteral("other"));
    auto *action = new QAction(&other);
    // The string-based connect reaches the slots by name, whatever their access level.
    connect(action, SIGNAL(triggered()), view, SLOT(copyURI()));
    connect(action, SIGNAL(triggered()), view, SLOT(copyUserName()));
    action->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(info.count(), 0);
}

void UserListViewTest::rowGeometryInTheView()
{
    view->expandAll();
    const QModelIndex alpha = model->groupIndex(QStringLiteral("Alpha"));
    const QModelIndex anna = model->userIndex(UserTreeFixture::uri(QStringLiteral("1001")));
    const QRect g = view->visualRect(alpha);
    const QRect u = view->visualRect(anna);
    QCOMPARE(g.height(), 40);
    // Group and user rows both start at x 0: users get no tree indentation, and the grey strip
    // marks their level instead.
    QCOMPARE(g.left(), 0);
    QCOMPARE(u.left(), 0);
    const QImage image = grabViewport(view);
    const int right = g.right();

    // Group row: white, branch icon within x 13..36, name from x 44, count ending 13 px
    // before the right edge.
    QCOMPARE(pixel(image, 5, g.top() + 5), white);
    // The last of the 40 pixel lines is the separator, which is why the areas below are at most 39
    // high.
    QCOMPARE(pixel(image, 5, g.bottom()), separator);
    // The 36 lines from the third one on leave out the separator, which would otherwise count as a
    // non-white pixel in every column.
    const QRect band(0, g.top() + 2, right + 1, 36);
    QCOMPARE(countColour(image, QRect(0, g.top(), 13, 39), white), 13 * 39);
    const int iconLeft = firstColumnNotOf(image, QRect(0, g.top() + 2, 40, 36), white);
    // The icon's drawing need not touch the edge of its box, so its first column is allowed a
    // range, while the right limit of 36 is strict.
    QVERIFY2(iconLeft >= 13 && iconLeft <= 24, qPrintable(QString::number(iconLeft)));
    QVERIFY(lastColumnNotOf(image, QRect(0, g.top() + 2, 44, 36), white) <= 36);
    // The search starts at x 37 so that the branch icon is not taken for the name. The 3 px of
    // tolerance after 44 allow for the space a font leaves before its first letter.
    const int nameLeft = firstColumnNotOf(image, QRect(37, g.top() + 2, 100, 36), white);
    QVERIFY2(nameLeft >= 44 && nameLeft <= 47, qPrintable(QString::number(nameLeft)));
    const int countRight = lastColumnNotOf(image, band, white);
    QVERIFY2(countRight <= right - 13 && countRight >= right - 16, qPrintable(QString::number(countRight)));

    // User row: the grey strip x 0..12, the status dot centred in x 26..49, name from x 57.
    QCOMPARE(countColour(image, QRect(0, u.top(), 13, 39), strip), 13 * 39);
    QCOMPARE(pixel(image, 13, u.top() + 5), white);
    QCOMPARE(pixel(image, 37, u.top() + 20), dotBlue);
    QCOMPARE(firstColumnNotOf(image, QRect(13, u.top() + 2, 40, 36), white), 32); // the dot's left edge
    const int userNameLeft = firstColumnNotOf(image, QRect(50, u.top() + 2, 100, 36), white);
    QVERIFY2(userNameLeft >= 57 && userNameLeft <= 60, qPrintable(QString::number(userNameLeft)));
}

// Paints a single row into an image through a separate delegate, so any state can be forced
// without real hovering, selecting or disabling. The row fills the image from the top, with the
// separator at y 39. The view's font keeps the text as it is on screen.
QImage UserListViewTest::paintRow(const QModelIndex &index, QStyle::State state, int width) const
{
    UserListItemDelegate delegate;
    return paintDelegateRow(delegate, index, state, width, view->font(), white);
}

void UserListViewTest::rowStates_data()
{
    QTest::addColumn<bool>("group");
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("whiteText");
    const int enabled = QStyle::State_Enabled;
    QTest::newRow("user plain") << false << enabled << white << false;
    QTest::newRow("user hovered") << false << (enabled | QStyle::State_MouseOver) << hoverGrey << false;
    // Selection wins over hovering when both are set.
    QTest::newRow("user selected") << false << (enabled | QStyle::State_Selected | QStyle::State_MouseOver)
                                   << selectedBlue << true;
    // Disabled is expressed by leaving out State_Enabled, and it wins over selection: grey
    // background, still white text.
    QTest::newRow("user disabled") << false << int(QStyle::State_Selected) << disabledGrey << true;
    QTest::newRow("group hovered") << true << (enabled | QStyle::State_MouseOver) << hoverGrey << false;
    QTest::newRow("group selected") << true << (enabled | QStyle::State_Selected) << selectedBlue << true;
    QTest::newRow("group disabled") << true << 0 << disabledGrey << true;
}

void UserListViewTest::rowStates()
{
    QFETCH(bool, group);
    QFETCH(int, state);
    QFETCH(QColor, background);
    QFETCH(bool, whiteText);
    const QModelIndex index = group ? model->groupIndex(QStringLiteral("Alpha"))
                                    : model->userIndex(UserTreeFixture::uri(QStringLiteral("1001")));
    const QImage image = paintRow(index, QStyle::State(state));
    QCOMPARE(pixel(image, 200, 3), background);
    QCOMPARE(pixel(image, 200, 39), separator);
    // The strip of a user row keeps its colour in all states, while a group row shows the
    // background up to its left edge.
    QCOMPARE(pixel(image, 5, 20), group ? background : strip);
    const QRect text(group ? 44 : 57, 2, 80, 36);
    // Dark pixels are expected exactly when the text is not white.
    QCOMPARE(countDark(image, text) == 0, whiteText);
    // Without this, a row painted with no text at all would pass as white text.
    if (whiteText)
        QVERIFY(countColour(image, text, white) > 0);
    if (!group) {
        const bool enabled = state & QStyle::State_Enabled;
        QCOMPARE(pixel(image, 37, 20) == dotBlue, enabled); // disabled mode greys the dot
    }
}

void UserListViewTest::groupCounts_data()
{
    QTest::addColumn<bool>("showRegistered");
    QTest::addColumn<int>("state");
    QTest::newRow("registered and total") << true << int(QStyle::State_Enabled);
    QTest::newRow("total only") << false << int(QStyle::State_Enabled);
    QTest::newRow("selected") << true << int(QStyle::State_Enabled | QStyle::State_Selected);
}

void UserListViewTest::groupCounts()
{
    QFETCH(bool, showRegistered);
    QFETCH(int, state);
    g_config.ShowNumRegistered = showRegistered;
    // Alpha: 2 of 3 registered.
    const QImage image = paintRow(model->groupIndex(QStringLiteral("Alpha")), QStyle::State(state));
    // Covers x 200 to 286, which ends where the 13 px margin of a row 300 wide begins, and stops
    // above the separator, whose grey would count as text.
    const QRect counts(200, 2, 87, 36);
    QCOMPARE(countWhere(image, counts, isGreenish) > 0, showRegistered);
    // On the selected background the grey count turns light blue with red 171. The lower limit
    // requires that text to be present, and the upper one rules out white, with red 255.
    if (!(state & QStyle::State_Selected))
        QVERIFY(countWhere(image, counts, isGreyText) > 0);
    else
        QVERIFY(maxRed(image, counts) >= 150 && maxRed(image, counts) <= 185); // (171, 204, 230), not white
    if (showRegistered) {
        // The green count stands left of the grey one.
        int greenRight = -1, greyLeft = 300;
        // Columns are visited from left to right, so the last green hit is the rightmost one,
        // while the grey side keeps its minimum. Comparing the two shows that the counts do not
        // overlap.
        for (int x = counts.left(); x <= counts.right(); ++x)
            for (int y = counts.top(); y <= counts.bottom(); ++y) {
                const QColor c(image.pixel(x, y));
                if (isGreenish(c))
                    greenRight = x;
                else if (isGreyText(c) || c == QColor(171, 204, 230))
                    greyLeft = qMin(greyLeft, x);
            }
        QVERIFY(greenRight < greyLeft);
    }
}

void UserListViewTest::ownAccountIsBold()
{
    // The same text painted for the own URI and for another one.
    QStandardItem *other = UserTreeFixture::makeUser(QStringLiteral("Диспетчер"), QStringLiteral("other"), true);
    // The new user goes to the top level like the own account in row 0, so both are painted with
    // the same layout and differ only in the URI.
    model->appendRow(other);
    const QRect text(44, 2, 200, 36);
    const int bold = countDark(paintRow(model->index(0, 0), QStyle::State_Enabled), text);
    const int normal = countDark(paintRow(other->index(), QStyle::State_Enabled), text);
    // Bold strokes cover more pixels. The factor of 1.2 requires a clear difference, so slight
    // variations in edge blending cannot decide the result.
    QVERIFY2(bold > normal * 1.2, qPrintable(QStringLiteral("%1 vs %2").arg(bold).arg(normal)));
}

void UserListViewTest::focusFrame_data()
{
    QTest::addColumn<bool>("group");
    QTest::addColumn<int>("left");
    QTest::newRow("group") << true << 1;
    // The frame of a user begins after the strip at x 0..12, one pixel further in, while a group's
    // frame is one pixel in from the edge of the row.
    QTest::newRow("user") << false << 14;
}

void UserListViewTest::focusFrame()
{
    QFETCH(bool, group);
    QFETCH(int, left);
    const QModelIndex index = group ? model->groupIndex(QStringLiteral("Beta"))
                                    : model->userIndex(UserTreeFixture::uri(QStringLiteral("2001")));
    const QImage image = paintRow(index, QStyle::State_Enabled | QStyle::State_HasFocus);
    QCOMPARE(pixel(image, left, 20), focusGreen);
    QCOMPARE(pixel(image, 100, 1), focusGreen);
    QCOMPARE(pixel(image, 300 - 2, 20), focusGreen);
    QCOMPARE(pixel(image, 100, 38), focusGreen);
}

void UserListViewTest::displayNameIsPlainText()
{
    QStandardItem *rich = UserTreeFixture::makeUser(QStringLiteral("<b>x</b>"), QStringLiteral("rich"), true);
    model->appendRow(rich);
    // Markup would paint one bold letter; as plain text it paints all eight characters.
    const QRect text(44, 2, 240, 36);
    const QImage image = paintRow(rich->index(), QStyle::State_Enabled);
    // The difference is the painted width of the text. A single letter would stay well below 30
    // px.
    QVERIFY(lastColumnNotOf(image, text, white) - firstColumnNotOf(image, text, white) > 30);
}

void UserListViewTest::newStatusIconIsShown()
{
    view->expandAll();
    const QModelIndex anna = model->userIndex(UserTreeFixture::uri(QStringLiteral("1001")));
    const QRect r = view->visualRect(anna);
    QCOMPARE(pixel(grabViewport(view), 37, r.top() + 20), dotBlue);
    // Lets the paints caused by showing and expanding finish, so that the counter sees the icon
    // change alone.
    QTest::qWait(50);
    PaintCounter paints(view->viewport());
    model->setData(anna, QIcon(QStringLiteral(":/Data/RedDot.png")).pixmap(24, 24), Qt::DecorationRole);
    // Checked before the next grab, because grabbing renders the viewport anew and would show the
    // new icon even if the view had not asked for a repaint.
    QTRY_VERIFY_WITH_TIMEOUT(paints.count > 0, 1000);
    QVERIFY(pixel(grabViewport(view), 37, r.top() + 20) != dotBlue);
}

void UserListViewTest::onlyChangedRowsOnScreenAreRepainted_data()
{
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<QString>("topGroup"); // the group scrolled to the top, or none
    QTest::addColumn<QString>("changed");  // a user's id, or a group's name
    QTest::addColumn<bool>("repainted");

    // Unscrolled, the three rows on screen are "me", Alpha and, below it, 1001 when expanded or
    // Beta when collapsed. With Gamma at the top they are Gamma, 3001 and 3002. The expected
    // values follow from this.
    QTest::newRow("icon inside a collapsed group") << false << ""
                                                   << "1001" << false;
    QTest::newRow("icon of a row on screen") << true << ""
                                             << "1001" << true;
    QTest::newRow("icon of a row scrolled away below") << true << ""
                                                       << "3002" << false;
    QTest::newRow("icon of a row scrolled away above") << true << "Gamma"
                                                       << "1001" << false;
    QTest::newRow("icon of a row on screen after scrolling") << true << "Gamma"
                                                             << "3002" << true;
    QTest::newRow("counts of a collapsed group on screen") << false << ""
                                                           << "Beta" << true;
    QTest::newRow("counts of a group scrolled away") << true << ""
                                                     << "Gamma" << false;
}

// The view is three rows high; a change repaints its own row when that row is on screen,
// and nothing otherwise.
void UserListViewTest::onlyChangedRowsOnScreenAreRepainted()
{
    QFETCH(bool, expanded);
    QFETCH(QString, topGroup);
    QFETCH(QString, changed);
    QFETCH(bool, repainted);

    // The frame is added on both sides so that the viewport itself is exactly 120 px, three full
    // rows with no part of a fourth.
    view->resize(320, 3 * 40 + 2 * view->frameWidth());
    if (expanded)
        view->expandAll();
    view->scrollToTop();
    if (!topGroup.isEmpty())
        view->scrollTo(model->groupIndex(topGroup), QAbstractItemView::PositionAtTop);
    // User ids in the table begin with 1 or 3 and everything else is taken for a group name. An id
    // such as 2001 would need this condition extended.
    const bool group = !changed.startsWith(QLatin1Char('1')) && !changed.startsWith(QLatin1Char('3'));
    const QModelIndex row = group ? model->groupIndex(changed) : model->userIndex(UserTreeFixture::uri(changed));
    QVERIFY(row.isValid());
    // Resizing, expanding and scrolling all cause paints of their own, which must be over before
    // counting begins.
    QTest::qWait(100);

    PaintCounter paints(view->viewport());
    if (group)
        model->setData(row, 1, UserListModel::RegisteredCountRole);
    else
        model->setData(row, QIcon(QStringLiteral(":/Data/RedDot.png")).pixmap(24, 24), Qt::DecorationRole);
    QTest::qWait(150);
    if (!repainted) {
        // Even a small repaint counts as a failure: a change off screen must not lead to any paint
        // event.
        QCOMPARE(paints.count, 0);
        return;
    }
    QVERIFY(paints.count > 0);
    const QRect rowRect = view->visualRect(row);
    QVERIFY(view->viewport()->rect().intersects(rowRect));
    // Top and bottom must match the row exactly, so repainting a neighbour or the whole viewport
    // fails.
    QCOMPARE(paints.painted.boundingRect().top(), rowRect.top());
    QCOMPARE(paints.painted.boundingRect().bottom(), rowRect.bottom());
}

// A directory load adds rows on every pass: its burst is painted once a pause of 100 ms, its
// end included, not once a pass; a row added after a quiet moment is painted at once.
void UserListViewTest::burstOfNewRowsIsPaintedOncePerPause()
{
    view->expandAll();
    // Longer than the 100 ms pause, so the paint from expanding is done and does not delay the
    // first paint of the burst.
    QTest::qWait(150);
    QStandardItem *group = model->itemFromIndex(model->groupIndex(QStringLiteral("Alpha")));
    PaintCounter paints(view->viewport());
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 50; ++i) {
        group->appendRow(UserTreeFixture::makeUser(QStringLiteral("Z %1").arg(i), QString::number(5000 + i), true));
        // Returns to the event loop after each row, giving the view a chance to paint 50 times if
        // it did not hold paints back.
        QTest::qWait(2);
    }
    const int duringBurst = paints.count;
    // The limit grows with the time measured, so a slow machine does not fail: 150 ms allow 1 + 3
    // = 4 paints, far from the 50 of one per row.
    QVERIFY2(duringBurst <= burst.elapsed() / 100 + 3,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(duringBurst).arg(burst.elapsed())));
    // The rows added last still have to reach the screen, so at least one more paint must follow
    // the burst.
    QTRY_VERIFY_WITH_TIMEOUT(paints.count > duringBurst, 1000);

    // Creates the quiet moment: the pause after the last paint has run out before the single row
    // is added.
    QTest::qWait(150);
    const int beforeQuietChange = paints.count;
    group->appendRow(UserTreeFixture::makeUser(QStringLiteral("A"), QStringLiteral("6000"), true));
    QElapsedTimer quiet;
    quiet.start();
    // Events are handled in slices of at most 5 ms and the loop ends with the first paint, so the
    // time read below is close to the real delay. The limit of 1000 ms keeps it from hanging, and
    // such a timeout fails the next check.
    while (paints.count == beforeQuietChange && quiet.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // 90 ms is below the pause of 100 ms, so a paint that had been held back for a full pause
    // would be noticed.
    QVERIFY2(quiet.elapsed() < 90, qPrintable(QStringLiteral("painted after %1 ms").arg(quiet.elapsed())));
}

// Provides main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(UserListViewTest)
#include "tst_user_list_view.moc"
