// The conferences pane: one conference always selected while rows exist (deselection reported
// first), the selected conference's raw name, the copy action, renaming in place, row painting
// by pixels, and drops of users and participants through the models' own payloads, with a
// console signed in to the Event Socket simulator on 127.0.22.1.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "tests/fixtures/views/ViewTestSupport.h"
#include "views/ConferenceListItemDelegate.h"
#include "views/ConferenceListView.h"

using namespace ViewTestSupport;
using namespace ConferenceTestSupport;

namespace {

const QColor white(255, 255, 255);

// The item gets the same text for display and NameRole. Tests that must tell the two apart
// overwrite NameRole afterwards. It has no parent until appendRow hands it to the model, which
// then owns it.
QStandardItem *conference(const QString &name, bool active = true, int count = 0)
{
    auto *item = new QStandardItem(name);
    item->setData(name, ConferenceListModel::NameRole);
    item->setData(active, ConferenceListModel::ActiveRole);
    item->setData(count, ConferenceListModel::ParticipantCountRole);
    return item;
}

// Records the view's two signals in order, with the row each one named.
class SelectionLog : public QObject
{
public:
    // The log hears only what happens after it is made, so tests create it once the starting rows
    // and selection are in place. Both connections have the log as their context object and end
    // with it, since it is a local that dies before the view.
    explicit SelectionLog(ConferenceListView *view)
    {
        // The text is read while the signal is being delivered. In the removal tests the index
        // names a row that is about to go, so an index kept for later could no longer give its
        // name.
        connect(view, &ConferenceListView::itemDeselected, this,
                [this](const QModelIndex &index) { entries << QStringLiteral("-%1").arg(index.data().toString()); });
        connect(view, &ConferenceListView::itemSelected, this,
                [this](const QModelIndex &index) { entries << QStringLiteral("+%1").arg(index.data().toString()); });
    }
    // One list for both signals, because the order between them is part of what is tested: "-C",
    // "+A" means C was reported deselected before A was reported selected.
    QStringList entries;
};

} // namespace

// A test works in one of two ways. Most give the view the plain item model, which needs no
// connection and lets rows be shaped freely. The drop and rename tests call signIn first and work
// on the global conference list model, because the payloads, call signals and rename rules belong
// to the real models. The view is new for each test either way.
class ConferenceListViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstConferenceIsSelectedAtOnce();
    void removingTheSelectedRowSelectsTheFirst_data();
    void removingTheSelectedRowSelectsTheFirst();
    void removingEveryRowLeavesNothingSelected();
    void clickingAnotherRowDeselectsFirst();
    void ctrlClickOnTheSelectedRowSelectsTheFirstAgain();
    void selectedNameIsTheRawName();
    void contextMenuCopiesTheShownName();
    void rowPainting_data();
    void rowPainting();
    void longNameIsElidedBeforeTheCount();

    void droppedUsersLandOnTheRowUnderTheCursor_data();
    void droppedUsersLandOnTheRowUnderTheCursor();
    void dropBelowTheRowsOpensANewConference();
    void droppedParticipantsAreTransferred();
    void renameInPlace();

private:
    void signIn();
    QMimeData *usersPayload(const QStringList &uris) const;
    // True only if the view accepted both the move and the drop.
    bool drop(QMimeData *mime, const QPoint &pos);

    QStandardItemModel *model = nullptr;
    ConferenceListView *view = nullptr;
    // Null, like the console, unless the test has called signIn.
    EslSimulator *simulator = nullptr;
    TestConsole *console = nullptr;
};

void ConferenceListViewTest::initTestCase()
{
    useApplicationLook();
    // This id comes back in droppedParticipantsAreTransferred as the name of the conference the
    // participant leaves. It has to be set before signIn brings the conference list up.
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName = QStringLiteral("Штаб");
}

// The view is shown without a model, so that a test can attach its log first and see the very
// first selection. It has to be on screen because the tests click at positions taken from
// visualRect and grab its pixels.
void ConferenceListViewTest::init()
{
    model = new QStandardItemModel;
    view = new ConferenceListView;
    QVERIFY(showView(view, QSize(300, 400)));
}

// The view goes before the models it shows, and the console before the simulator it talks to.
// Setting the pointers back to null matters because most tests never call signIn: without it the
// next cleanup would delete the same console and simulator a second time.
void ConferenceListViewTest::cleanup()
{
    delete view;
    view = nullptr;
    delete model;
    model = nullptr;
    delete console;
    console = nullptr;
    delete simulator;
    simulator = nullptr;
}

// The simulator must be listening and have its directory and conference list ready before the
// console connects, because the console asks for them as soon as it signs in. The view gets the
// global model only at the end, when the list has been read.
void ConferenceListViewTest::signIn()
{
    simulator = new EslSimulator;
    // Port 0 lets the system pick a free port; the console is given the simulator itself and needs
    // no fixed number.
    QVERIFY(simulator->listen(QHostAddress(QStringLiteral("127.0.22.1")), 0));
    serveDirectory(*simulator, Domain,
                   {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {}, true},
                    {QStringLiteral("2001"), QStringLiteral("Иван Петров"), QStringLiteral("default"), {}, true},
                    {QStringLiteral("2003"), QStringLiteral("Ольга"), QString(), {}, true}});
    // With no conferences on the server only the primary one is listed, as row 0. That is why
    // dropBelowTheRowsOpensANewConference starts from one row, and why the first conference a test
    // adds becomes row 1.
    auto document = QSharedPointer<QString>::create(QStringLiteral("<conferences>\n</conferences>\n"));
    serveConferenceList(*simulator, document);
    console = new TestConsole(Me);
    QVERIFY(console->connectTo(*simulator, Password));
    QVERIFY(simulator->waitForCommand(QStringLiteral("^api conference xml_list")));
    // That the list command has arrived says nothing yet about its reply. The barrier waits for a
    // later exchange to finish, so the rows no longer change under the test.
    ReplyBarrier barrier;
    QVERIFY(barrier.pass());
    view->setModel(g_conferenceListModel);
}

void ConferenceListViewTest::firstConferenceIsSelectedAtOnce()
{
    SelectionLog log(view);
    view->setModel(model);
    // A marker text shows that a failed call leaves the caller's string alone, where an empty
    // string could not be told from one that had been cleared.
    QString name = QStringLiteral("untouched");
    QVERIFY(!view->selectedConferenceName(name));
    QCOMPARE(name, QStringLiteral("untouched"));
    QVERIFY(log.entries.isEmpty());

    model->appendRow(conference(QStringLiteral("A")));
    model->appendRow(conference(QStringLiteral("B")));
    model->appendRow(conference(QStringLiteral("C")));
    // Three rows were added but there is one entry: A was selected as soon as it arrived, and B
    // and C did not move the selection.
    QCOMPARE(log.entries, QStringList{"+A"});
    QVERIFY(view->selectedConferenceName(name));
    QCOMPARE(name, QStringLiteral("A"));
}

void ConferenceListViewTest::removingTheSelectedRowSelectsTheFirst_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("nowSelected");
    // C is removed from row 2. The selection goes to the first row, not to the neighbour B.
    QTest::newRow("third row") << 2 << QStringList{"-C", "+A"} << "A";
    // Here the first row is itself the one removed, so "the first" means the first of those that
    // remain: B, which moves from row 1 to row 0.
    QTest::newRow("first row") << 0 << QStringList{"-A", "+B"} << "B";
}

void ConferenceListViewTest::removingTheSelectedRowSelectsTheFirst()
{
    QFETCH(int, selected);
    QFETCH(QStringList, log);
    QFETCH(QString, nowSelected);
    view->setModel(model);
    for (const char *name : {"A", "B", "C"})
        model->appendRow(conference(QString::fromLatin1(name)));
    // Done before the recorder exists, so the signals of this change stay out of the log. For row
    // 0 it changes nothing, since A was selected when it was added.
    view->setCurrentIndex(model->index(selected, 0));
    SelectionLog recorded(view);
    model->removeRow(selected);
    QCOMPARE(recorded.entries, log);
    QString name;
    QVERIFY(view->selectedConferenceName(name));
    QCOMPARE(name, nowSelected);
    // The signals could be right while the selection model held no row or two, so the real
    // selection is counted as well.
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
}

void ConferenceListViewTest::removingEveryRowLeavesNothingSelected()
{
    view->setModel(model);
    model->appendRow(conference(QStringLiteral("A")));
    model->appendRow(conference(QStringLiteral("B")));
    SelectionLog log(view);
    // Both rows go in a single removal. The log must not contain "+B": B is leaving in the same
    // step, and selecting it would report a conference that is gone a moment later.
    model->removeRows(0, 2);
    QCOMPARE(log.entries, QStringList{"-A"});
    QString name;
    QVERIFY(!view->selectedConferenceName(name));
}

void ConferenceListViewTest::clickingAnotherRowDeselectsFirst()
{
    view->setModel(model);
    for (const char *name : {"A", "B", "C"})
        model->appendRow(conference(QString::fromLatin1(name)));
    SelectionLog log(view);
    // The click goes to the viewport, because that is the widget that receives the mouse in an
    // item view and the one whose coordinates visualRect uses. A was selected on insertion, so the
    // log has to begin with its deselection.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(model->index(1, 0)).center());
    QCOMPARE(log.entries, (QStringList{"-A", "+B"}));
}

void ConferenceListViewTest::ctrlClickOnTheSelectedRowSelectsTheFirstAgain()
{
    view->setModel(model);
    for (const char *name : {"A", "B"})
        model->appendRow(conference(QString::fromLatin1(name)));
    SelectionLog log(view);
    const QPoint first = view->visualRect(model->index(0, 0)).center();
    // In Qt's item views a click with Ctrl on a selected row clears it, which would leave nothing
    // selected. The view has to put a selection back, and both steps show in the log although they
    // name the same row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, first);
    QCOMPARE(log.entries, (QStringList{"-A", "+A"}));
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
}

void ConferenceListViewTest::selectedNameIsTheRawName()
{
    view->setModel(model);
    QStandardItem *primary = conference(QStringLiteral("Штаб"));
    // Now the shown text and the raw name differ, "Штаб" against "0", so the comparison below can
    // tell which of them the view returns.
    primary->setData(QStringLiteral("0"), ConferenceListModel::NameRole);
    model->appendRow(primary);
    QString name;
    QVERIFY(view->selectedConferenceName(name));
    QCOMPARE(name, QStringLiteral("0"));
    // A selected row that the view hides does not count.
    view->setRowHidden(0, true);
    name = QStringLiteral("kept");
    QVERIFY(!view->selectedConferenceName(name));
    QCOMPARE(name, QStringLiteral("kept"));
}

void ConferenceListViewTest::contextMenuCopiesTheShownName()
{
    view->setModel(model);
    QStandardItem *primary = conference(QStringLiteral("Штаб"));
    primary->setData(QStringLiteral("0"), ConferenceListModel::NameRole);
    model->appendRow(primary);

    // Five pixels above the bottom of the viewport, far below the only row. A context menu asked
    // for on empty space must not open, as there is no name to copy.
    const QPoint below(50, view->viewport()->height() - 5);
    QContextMenuEvent outside(QContextMenuEvent::Mouse, below, view->viewport()->mapToGlobal(below));
    // sendEvent returns only after the handler has run, so the menu's visibility can be checked on
    // the next line without waiting.
    QApplication::sendEvent(view->viewport(), &outside);
    QVERIFY(!view->contextMenu->isVisible());

    const QPoint on = view->visualRect(model->index(0, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, on, view->viewport()->mapToGlobal(on));
    QApplication::sendEvent(view->viewport(), &event);
    QVERIFY(view->contextMenu->isVisible());
    QCOMPARE(view->contextMenu->title(), QStringLiteral("Штаб"));
    QCOMPARE(view->contextMenu->actions().size(), 1);
    // The action is found by its object name, so that its text can be compared on its own.
    QAction *copy = view->contextMenu->findChild<QAction *>(QStringLiteral("copyConferenceNameAction"));
    QCOMPARE(copy->text(), QStringLiteral("Копировать имя конференции"));
    // trigger() runs the action but does not close an open popup, so the menu is hidden first.
    view->contextMenu->hide();
    copy->trigger();
    // The raw name of this row is "0". The clipboard must hold what the dispatcher sees, the
    // opposite of what selectedConferenceName returns.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Штаб"));
}

void ConferenceListViewTest::rowPainting_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("whiteIcon");
    QTest::addColumn<bool>("whiteName");
    // The flags travel as a plain int, which needs no registered type, and rowPainting turns them
    // back into a QStyle::State.
    const int enabled = QStyle::State_Enabled;
    QTest::newRow("active") << true << enabled << white << false << false;
    QTest::newRow("active hovered") << true << (enabled | QStyle::State_MouseOver) << QColor(243, 243, 243) << false
                                    << false;
    QTest::newRow("inactive") << false << enabled << QColor(232, 232, 232) << true << false;
    QTest::newRow("inactive hovered") << false << (enabled | QStyle::State_MouseOver) << QColor(226, 226, 226) << true
                                      << false;
    QTest::newRow("selected") << true << (enabled | QStyle::State_Selected) << QColor(41, 143, 204) << true << true;
    // Selected but without State_Enabled: the grey must win over the blue of a selected row. The
    // whiteIcon value is not looked at here, since rowPainting checks the icon by other means when
    // the row is disabled.
    QTest::newRow("disabled") << true << int(QStyle::State_Selected) << QColor(208, 208, 208) << false << true;
}

// The delegate paints straight into an image, so hover, selection and the enabled state are
// exactly those of the table and do not depend on the mouse or on the window being active.
void ConferenceListViewTest::rowPainting()
{
    QFETCH(bool, active);
    QFETCH(int, state);
    QFETCH(QColor, background);
    QFETCH(bool, whiteIcon);
    QFETCH(bool, whiteName);
    model->appendRow(conference(QStringLiteral("Совещание"), active, 0));
    ConferenceListItemDelegate delegate;
    QImage image(300, 40, QImage::Format_RGB32);
    // Black is none of the expected colours. A spot the delegate leaves unpainted therefore fails
    // the background checks.
    image.fill(Qt::black);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 40);
    option.state = QStyle::State(state);
    option.font = view->font();
    // A size in pixels keeps the glyph positions the same whatever the screen's resolution.
    option.font.setPixelSize(15);
    option.fontMetrics = QFontMetrics(option.font);
    QPainter painter(&image);
    delegate.paint(&painter, option, model->index(0, 0));
    painter.end();

    QCOMPARE(pixel(image, 5, 5), background);
    // The row is 40 px high, y 0 to 39, and its last line is a separator in the same grey for all
    // states. For this reason the areas counted below stop at y 38 or earlier.
    QCOMPARE(pixel(image, 5, 39), QColor(232, 232, 232));
    // The icon stays within x 13..36; the white one has white pixels, the grey one has none.
    QCOMPARE(firstColumnNotOf(image, QRect(0, 2, 40, 36), background) >= 13, true);
    QVERIFY(lastColumnNotOf(image, QRect(0, 2, 44, 36), background) <= 36);
    // The area covers x 13 to 36 and y 0 to 38: the icon's columns without the separator line.
    const int iconGrey = countColour(image, QRect(13, 0, 24, 39), QColor(0x6b, 0x6b, 0x6b));
    const int iconWhite = countColour(image, QRect(13, 0, 24, 39), white);
    if (state & QStyle::State_Enabled) {
        // The count of white is tested only where a white icon is expected. In the plain active
        // row the background is white too, so white pixels there prove nothing, and the absence of
        // grey has to do.
        QCOMPARE(iconGrey > 0, !whiteIcon);
        if (whiteIcon)
            QVERIFY(iconWhite > 0);
    } else {
        QCOMPARE(iconGrey, 0); // disabled mode
    }
    // The name from x 44, black or white; the count "0" ending 13 px before the right edge.
    const int nameLeft = firstColumnNotOf(image, QRect(37, 2, 100, 36), background);
    QVERIFY2(nameLeft >= 44 && nameLeft <= 47, qPrintable(QString::number(nameLeft)));
    QCOMPARE(countDark(image, QRect(44, 2, 150, 36)) == 0, whiteName);
    // The image's last column is 299, and 299 - 13 = 286. The digit may end up to 4 px before
    // that, because glyphs carry some empty space at their sides.
    const int countRight = lastColumnNotOf(image, QRect(200, 2, 100, 36), background);
    QVERIFY2(countRight <= 286 && countRight >= 282, qPrintable(QString::number(countRight)));
}

void ConferenceListViewTest::longNameIsElidedBeforeTheCount()
{
    view->setModel(model);
    model->appendRow(conference(QString(60, QLatin1Char('W')), true, 12));
    const QImage image = grabViewport(view);
    const QRect r = view->visualRect(model->index(0, 0));
    // Taken from the picture instead of a fixed colour: this first row is selected at once, so its
    // background is not the plain one.
    const QColor background = pixel(image, 5, r.top() + 5);
    const QRect band(3, r.top() + 3, r.width() - 6, 34); // inside the focus frame
    // The count ends 13 px before the right edge; walking left, its first gap of 4 empty
    // columns marks its left edge.
    const int countRight = lastColumnNotOf(image, band, background);
    QVERIFY(countRight <= r.right() - 13);
    // Each step tests the column left of countLeft and then moves there. If the count begins at x
    // 266, columns 265 to 262 are empty, the loop ends with countLeft at 262, and adding 4 gives
    // 266 again. The narrow gap between the digits 1 and 2 resets the counter before it reaches 4.
    int countLeft = countRight;
    for (int empty = 0; empty < 4; --countLeft)
        empty = countColour(image, QRect(countLeft - 1, band.top(), 1, band.height()), background) == band.height()
            ? empty + 1
            : 0;
    countLeft += 4;
    // The searched columns end at countLeft - 5, just before the four empty ones. With the count
    // at 266 they are 44 to 261, and the name must end beyond 236: shortened, yet using nearly all
    // the room it has.
    const int nameRight = lastColumnNotOf(image, QRect(44, band.top(), countLeft - 44 - 4, band.height()), background);
    // The name's box ends where the count's begins.
    QVERIFY2(nameRight > countLeft - 30 && nameRight < countLeft,
             qPrintable(QStringLiteral("%1 %2").arg(nameRight).arg(countLeft)));
}

// Builds the payload with the user model itself, so the drop sees the same format as a real drag.
// The order of the uris is kept. A uri that is not in the model is skipped, and the test then
// notices too few calls.
QMimeData *ConferenceListViewTest::usersPayload(const QStringList &uris) const
{
    QModelIndexList indexes;
    for (const QString &uri : uris) {
        // Users can sit below other items in the tree, so the search goes down into children,
        // beginning at the first top-level row and stopping at the first hit.
        const QModelIndexList hits = g_userListModel->match(g_userListModel->index(0, 0), UserListModel::UriRole, uri,
                                                            1, Qt::MatchExactly | Qt::MatchRecursive);
        if (!hits.isEmpty())
            indexes << hits.first();
    }
    return g_userListModel->mimeData(indexes);
}

// Plays the enter, move and drop of one drag at a single point. When the move is refused no drop
// is sent, because a real drag would not deliver one there either.
bool ConferenceListViewTest::drop(QMimeData *mime, const QPoint &pos)
{
    QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    if (!move.isAccepted())
        return false;
    QDropEvent dropEvent(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &dropEvent);
    return dropEvent.isAccepted();
}

// Qt's item views take a point close to an item's edge as lying between two rows. The offsets 0,
// 2, 37 and 39 in a 40 px row check that such points still count as the row itself.
void ConferenceListViewTest::droppedUsersLandOnTheRowUnderTheCursor_data()
{
    QTest::addColumn<int>("dy"); // from the row's top
    QTest::newRow("top line") << 0;
    QTest::newRow("upper edge") << 2;
    QTest::newRow("middle") << 20;
    QTest::newRow("lower edge") << 37;
    QTest::newRow("bottom line") << 39;
}

void ConferenceListViewTest::droppedUsersLandOnTheRowUnderTheCursor()
{
    QFETCH(int, dy);
    signIn();
    const int row = g_conferenceListModel->addNewConference();
    // Only an active conference calls the dropped users at once; an inactive one would just keep
    // them as prepared rows and the spy would stay empty.
    g_conferenceListModel->setData(g_conferenceListModel->index(row, 0), true, ConferenceListModel::ActiveRole);
    // A further row below the target gives a drop on the lower edge a neighbour it could wrongly
    // land on.
    g_conferenceListModel->addNewConference();
    QCOMPARE(g_conferenceListModel->rowCount(), 3);
    const QString target = g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString();

    QSignalSpy calls(g_conferenceListModel, &ConferenceListModel::callToConference);
    const QRect r = view->visualRect(g_conferenceListModel->index(row, 0));
    QVERIFY(drop(usersPayload({Ivan, Olga}), QPoint(r.center().x(), r.top() + dy)));
    // Still three rows: a drop taken as falling between rows could have opened another conference.
    QCOMPARE(g_conferenceListModel->rowCount(), 3);
    QCOMPARE(calls.count(), 2);
    QCOMPARE(calls.at(0).at(0).toString(), target);
    QCOMPARE(calls.at(0).at(1).toString(), Ivan);
    QCOMPARE(calls.at(1).at(1).toString(), Olga);
}

void ConferenceListViewTest::dropBelowTheRowsOpensANewConference()
{
    signIn();
    QCOMPARE(g_conferenceListModel->rowCount(), 1);
    const QRect last = view->visualRect(g_conferenceListModel->index(0, 0));
    // Well under the last row, where no conference can be meant.
    QVERIFY(drop(usersPayload({Ivan}), QPoint(50, last.bottom() + 30)));
    QCOMPARE(g_conferenceListModel->rowCount(), 2);
    // An inactive new conference holds the user as a prepared row.
    const QSharedPointer<ConferenceParticipantsModel> participants = g_conferenceListModel->participantsModelAt(1);
    QCOMPARE(participants->rowCount(), 1);
    QCOMPARE(participants->index(0, 0).data(ConferenceParticipantsModel::UriRole).toString(), Ivan);
}

void ConferenceListViewTest::droppedParticipantsAreTransferred()
{
    signIn();
    const int row = g_conferenceListModel->addNewConference();
    g_conferenceListModel->setData(g_conferenceListModel->index(row, 0), true, ConferenceListModel::ActiveRole);
    const QSharedPointer<ConferenceParticipantsModel> primary = g_conferenceListModel->participantsModelAt(0);
    primary->insertRows(0, 1);
    primary->setData(primary->index(0, 0), QStringLiteral("17"), ConferenceParticipantsModel::MemberIdRole);
    primary->setData(primary->index(0, 0), Ivan, ConferenceParticipantsModel::UriRole);
    QSignalSpy transfers(g_conferenceListModel, &ConferenceListModel::transferRequest);
    const QRect r = view->visualRect(g_conferenceListModel->index(row, 0));
    // One pixel below the row's top, so the edge rule holds for participants as well as for users.
    QVERIFY(drop(primary->mimeData({primary->index(0, 0)}), QPoint(r.center().x(), r.top() + 1)));
    QCOMPARE(transfers.count(), 1);
    // The signal carries the target conference, then the source, then the member id. The source
    // "0" is not in the data set here; it is the primary conference's id.
    QCOMPARE(transfers.at(0).at(0).toString(),
             g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString());
    QCOMPARE(transfers.at(0).at(1).toString(), QStringLiteral("0"));
    QCOMPARE(transfers.at(0).at(2).toString(), QStringLiteral("17"));
    // Onto its own conference nothing happens.
    const QRect own = view->visualRect(g_conferenceListModel->index(0, 0));
    // Whether this drop is accepted is left open. What counts is that the number of transfer
    // requests stays at one.
    drop(primary->mimeData({primary->index(0, 0)}), own.center());
    QCOMPARE(transfers.count(), 1);
}

void ConferenceListViewTest::renameInPlace()
{
    signIn();
    const int row = g_conferenceListModel->addNewConference();
    const QModelIndex index = g_conferenceListModel->index(row, 0);
    // F2 edits the current row, so the new conference has to be made current first.
    view->setCurrentIndex(index);
    view->activateWindow();
    // Keyboard focus is given only to a widget in the active window.
    QVERIFY(QTest::qWaitForWindowActive(view));
    // The primary conference is not renamable; an inactive new one is.
    QVERIFY(!(g_conferenceListModel->flags(g_conferenceListModel->index(0, 0)) & Qt::ItemIsEditable));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);
    auto *editor = view->findChild<QLineEdit *>();
    QVERIFY(editor);
    editor->setText(QStringLiteral("Планёрка"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Qt's delegate lets the editor finish with the Return key before it commits the text, so the
    // model may change only once events have run. The check is therefore repeated until it holds.
    QTRY_COMPARE(index.data(ConferenceListModel::NameRole).toString(), QStringLiteral("Планёрка"));
    // The title of the participants list is kept in another model and has to follow the rename.
    QCOMPARE(g_conferenceListModel->participantsModelAt(row)->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("Планёрка"));
}

QTEST_MAIN(ConferenceListViewTest)
#include "tst_conference_list_view.moc"
