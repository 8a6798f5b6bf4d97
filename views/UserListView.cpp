/*
 * Shows the tree of groups and users, hides the rows that fail the text and registration filter,
 * and turns Enter, double clicks and menu choices into signals for the rest of the program. The
 * filter's state lives in filterText and showUnregistered: a change of either runs over the whole
 * tree, while inserted or refilled rows are judged alone and their ancestors adjusted afterwards.
 * Repainting is held back in two ways, one timer gathering icon and count changes per row, the
 * other freezing the viewport during bursts of row changes. Calls are made from the current
 * selection and end in either a set of URIs or a text saying why none was sent.
 */
#include "views/UserListView.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>

#include "models/UserListModel.h"
#include "views/MyContextMenu.h"
#include "views/UserListItemDelegate.h"
#include "views/PlainText.h"

namespace {

const int kToggleZoneWidth = 40;
const int kGroupCallOffset = 37;
const qint64 typeAheadPauseMs = 1000;
const int kRowRepaintDelayMs = 40;
const int kRepaintPauseMs = 100;

// The menu must be the action's parent: menuOfSender finds the menu through it, and the copy and
// information slots depend on that.
QAction *addMenuAction(QMenu *menu, const QString &text, const QString &objectName)
{
    auto *action = new QAction(text, menu);
    action->setObjectName(objectName);
    menu->addAction(action);
    return action;
}

QString uriOf(const QModelIndex &index)
{
    return index.data(UserListModel::UriRole).toString();
}

// The user model announces a row's new text without roles; others name the roles.
bool isRowTextChange(const QVector<int> &roles)
{
    // An empty role list means that anything may have changed, so it has to count as a text
    // change.
    return roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(UserListModel::UriRole);
}

bool isRegistered(const QModelIndex &index)
{
    return index.data(UserListModel::RegisteredRole).toBool();
}

} // namespace

UserListView::UserListView(QWidget *parent)
    : QTreeView(parent)
    , userMenu(nullptr)
    , groupMenu(nullptr)
    , delegate(std::make_unique<UserListItemDelegate>())
    , rowRepaintTimer(new QTimer(this))
    , repaintPause(new QTimer(this))
{
    rowRepaintTimer->setSingleShot(true);
    rowRepaintTimer->setInterval(kRowRepaintDelayMs);
    connect(rowRepaintTimer, &QTimer::timeout, this, &UserListView::repaintChangedRows);
    repaintPause->setSingleShot(true);
    repaintPause->setInterval(kRepaintPauseMs);
    // Updates enabled again repaint the whole viewport, every change of the pause at once.
    connect(repaintPause, &QTimer::timeout, this, [this] { viewport()->setUpdatesEnabled(true); });
    setHeaderHidden(true);
    // Every row is 40 px high: the view need not ask each row for its height.
    setUniformRowHeights(true);
    setIconSize(QSize(24, 24));
    // Double clicks place calls here, and opening a group is left to a press at the row's left;
    // with the default, a double click on a group would do both.
    setExpandsOnDoubleClick(false);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTabKeyNavigation(false);
    // The view does not take ownership of a delegate, which is why a member holds it.
    setItemDelegate(delegate.get());
    setDragDropMode(QAbstractItemView::DragOnly);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &UserListView::onCustomContextMenu);

    userMenu = new MyContextMenu(this);
    userMenu->setObjectName(QStringLiteral("userMenu"));
    QAction *call = addMenuAction(userMenu, QStringLiteral("Вызвать выбранных в текущую конференцию"),
                                  QStringLiteral("callUsersAction"));
    call->setShortcut(QKeySequence(Qt::Key_Enter));
    // Ties the key to the menu having focus, so it does not compete with keyPressEvent for Enter
    // pressed in the tree.
    call->setShortcutContext(Qt::WidgetShortcut);
    // The signal with the URI set has the same name; the empty qOverload picks the slot without
    // arguments.
    connect(call, &QAction::triggered, this, qOverload<>(&UserListView::callToConference));
    userMenu->addSeparator();
    connect(addMenuAction(userMenu, QStringLiteral("Копировать отображаемое имя пользователя"),
                          QStringLiteral("copyDisplayNameAction")),
            &QAction::triggered, this, &UserListView::copyDisplayName);
    connect(addMenuAction(userMenu, QStringLiteral("Копировать username пользователя"),
                          QStringLiteral("copyUserNameAction")),
            &QAction::triggered, this, &UserListView::copyUserName);
    connect(addMenuAction(userMenu, QStringLiteral("Копировать URI пользователя"), QStringLiteral("copyUriAction")),
            &QAction::triggered, this, &UserListView::copyURI);
    userMenu->addSeparator();
    connect(addMenuAction(userMenu, QStringLiteral("Информация о пользователе"), QStringLiteral("userInfoAction")),
            &QAction::triggered, this, &UserListView::userInfoSelected);

    groupMenu = new QMenu(this);
    groupMenu->setObjectName(QStringLiteral("groupMenu"));
    QAction *callGroup = addMenuAction(groupMenu, QStringLiteral("Вызвать выбранных в текущую конференцию"),
                                       QStringLiteral("callGroupAction"));
    callGroup->setShortcut(QKeySequence(Qt::Key_Enter));
    callGroup->setShortcutContext(Qt::WidgetShortcut);
    connect(callGroup, &QAction::triggered, this, qOverload<>(&UserListView::callToConference));
    groupMenu->addSeparator();
    // copyURI copies the menu's title, and for this menu the title is the group's name.
    connect(addMenuAction(groupMenu, QStringLiteral("Копировать имя группы"), QStringLiteral("copyGroupNameAction")),
            &QAction::triggered, this, &UserListView::copyURI);
}

// Defined here, where UserListItemDelegate is a complete type, as the unique_ptr needs it to
// delete the delegate.
UserListView::~UserListView() = default;

void UserListView::setModel(QAbstractItemModel *newModel)
{
    QTreeView::setModel(newModel);
    // The filter outlives the model, so a new one is shown filtered from the start; with a null
    // model this does nothing.
    applyFilter(filterText, QModelIndex());
}

// A reset forgets which rows were hidden: the filter goes over the new rows at once.
void UserListView::reset()
{
    QTreeView::reset();
    if (model())
        applyFilter(filterText, QModelIndex());
}

// Groups opened by a search stay open when the text is cleared, because filtering expands but
// never collapses.
void UserListView::setFilter(const QString &filter)
{
    if (filter == filterText)
        return;
    filterText = filter;
    applyFilter(filterText, QModelIndex());
}

void UserListView::setFilter()
{
    setFilter(QString());
}

void UserListView::setShowUnregistered(bool show)
{
    if (show == showUnregistered)
        return;
    showUnregistered = show;
    applyFilter(filterText, QModelIndex());
}

void UserListView::showHideAllUsersGroup()
{
    if (!model() || model()->rowCount() <= 0)
        return;
    // The wildcard matches any name, which yields all top-level rows.
    const QModelIndexList groups =
        model()->match(model()->index(0, 0), Qt::DisplayRole, QStringLiteral("*"), -1, Qt::MatchWildcard);
    // Decided before anything is toggled, since the second loop changes what isExpanded reports.
    // With one of three groups open, the first call closes it and the next opens all three.
    bool anyExpanded = false;
    for (const QModelIndex &group : groups)
        anyExpanded = anyExpanded || isExpanded(group);
    for (const QModelIndex &group : groups)
        setExpanded(group, !anyExpanded);
}

// Goes depth first and returns whether a child of the parent stays visible, which is also the
// verdict on the parent. With the filter "an", a group holding "anna" and "boris" stays and is
// opened, showing only "anna". A group's own name is not tested while it has children. The loop
// does not stop at the first match, because each row needs its own state set.
bool UserListView::applyFilter(const QString &filter, const QModelIndex &parent)
{
    if (!model())
        return false;
    const int n = model()->rowCount(parent);
    if (n <= 0)
        return false;
    bool anyMatched = false;
    for (int i = 0; i < n; ++i) {
        const QModelIndex child = model()->index(i, 0, parent);
        const bool group = model()->hasChildren(child);
        const bool matched = group ? applyFilter(filter, child) : rowMatches(filter, child);
        // Only real changes: every hidden or expanded row costs the view a persistent index.
        if (isRowHidden(i, parent) == matched)
            setRowHidden(i, parent, !matched);
        if (matched) {
            anyMatched = true;
            if (group && !filter.isEmpty())
                expand(child);
        }
    }
    return anyMatched;
}

bool UserListView::rowMatches(const QString &filter, const QModelIndex &index) const
{
    if (!index.isValid())
        return false;
    // Registration is checked before the text, so an unregistered user stays hidden even when the
    // name matches.
    if (!showUnregistered && !isRegistered(index))
        return false;
    if (filter.isEmpty())
        return true;
    return uriOf(index).contains(filter, Qt::CaseInsensitive)
        || index.data(Qt::DisplayRole).toString().contains(filter, Qt::CaseInsensitive);
}

// The filter's verdict on one row, applied to it (a group's children included).
bool UserListView::rowPasses(const QModelIndex &index)
{
    const bool group = model()->hasChildren(index);
    const bool matched = group ? applyFilter(filterText, index) : rowMatches(filterText, index);
    if (isRowHidden(index.row(), index.parent()) == matched)
        setRowHidden(index.row(), index.parent(), !matched);
    if (group && matched && !filterText.isEmpty())
        expand(index);
    return matched;
}

// Rows the model added or filled in after the filter ran get the same verdict as the rest.
void UserListView::filterRows(const QModelIndex &parent, int start, int end)
{
    if (!model())
        return;
    for (int i = start; i <= end; ++i) {
        const QModelIndex child = model()->index(i, 0, parent);
        if (child.isValid())
            rowPasses(child);
    }
    // Must follow the loop, as the ancestors are judged by the hidden flags just set on these
    // rows.
    updateAncestors(parent);
}

// Climbs to the top level, hiding a group that has lost its last visible child and bringing back
// one that gained its first. Only hidden flags are read, so siblings are not matched against the
// filter again.
void UserListView::updateAncestors(QModelIndex parent)
{
    while (parent.isValid()) {
        const bool shown = hasShownChild(parent);
        if (isRowHidden(parent.row(), parent.parent()) == shown)
            setRowHidden(parent.row(), parent.parent(), !shown);
        if (shown && !filterText.isEmpty())
            expand(parent);
        parent = parent.parent();
    }
}

bool UserListView::hasShownChild(const QModelIndex &parent) const
{
    const int n = model()->rowCount(parent);
    for (int i = 0; i < n; ++i) {
        if (!isRowHidden(i, parent))
            return true;
    }
    return false;
}

void UserListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    // The base class has to take in the new rows before the filter can hide or expand them.
    QTreeView::rowsInserted(parent, start, end);
    filterRows(parent, start, end);
    paceRowRepaints();
}

// A change of the rows long after the last one is painted as usual; one that follows
// another closely starts a pause that gathers the burst's repaints into one.
void UserListView::paceRowRepaints()
{
    // For changes at 0, 60 and 90 ms, the first is painted normally, the second freezes the
    // viewport until 160 ms, and the third joins that pause. The timer is invalid before the very
    // first change, which therefore never counts as a burst.
    const bool burst = lastRowChange.isValid() && lastRowChange.elapsed() < kRepaintPauseMs;
    lastRowChange.start();
    // A running pause is not extended, so a long load still shows progress about every 100 ms.
    if (!burst || repaintPause->isActive())
        return;
    viewport()->setUpdatesEnabled(false);
    repaintPause->start();
}

void UserListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    // A new status icon or group count changes neither filter nor layout; the tree's own
    // handling looks the row up in a linear list, too slow for thousands of calls a second.
    if (topLeft == bottomRight && roles.size() == 1
        && (roles.first() == Qt::DecorationRole || roles.first() == UserListModel::RegisteredCountRole)) {
        // Being a set, it merges repeated changes of one row. The timer is not restarted while
        // running, otherwise a steady stream of changes could postpone the repaint forever.
        changedRows.insert(topLeft);
        if (!rowRepaintTimer->isActive())
            rowRepaintTimer->start();
        return;
    }
    // A changed registration can show or hide a user, and with it the group, but only while
    // unregistered users are hidden.
    if (roles.contains(UserListModel::RegisteredRole) && !showUnregistered)
        applyFilter(filterText, QModelIndex());
    else if (topLeft.isValid() && bottomRight.isValid() && isRowTextChange(roles)) {
        // A row the model has just inserted gets its user or group this way.
        filterRows(topLeft.parent(), topLeft.row(), bottomRight.row());
        paceRowRepaints();
    }
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

// Walks the rows on screen (a look-up by position costs the same for any tree) and repaints
// those that changed; rows in collapsed groups or scrolled away are never looked at.
void UserListView::repaintChangedRows()
{
    QSet<QModelIndex> changed;
    // Emptied before the early returns, so entries do not pile up while the pane is hidden; it is
    // painted in full when shown again.
    changed.swap(changedRows);
    if (!model() || changed.isEmpty() || !viewport()->isVisible())
        return;
    const QModelIndex first = indexAt(QPoint(0, 0));
    if (!first.isValid())
        return;
    const int rowHeight = indexRowSizeHint(first);
    if (rowHeight <= 0) {
        viewport()->update();
        return;
    }
    const int width = viewport()->width();
    const int height = viewport()->height();
    // Finds the top of the first, perhaps partly scrolled, row: an offset of 100 with 40 px rows
    // gives -20. Adding rowHeight before the second remainder keeps the result in range for a
    // negative offset too.
    int top = -((verticalOffset() % rowHeight + rowHeight) % rowHeight);
    for (; top < height && !changed.isEmpty(); top += rowHeight) {
        // The first row may begin above the viewport, where no row can be looked up, so the
        // position is clamped to 0 while the repaint below uses the true top.
        const QModelIndex row = indexAt(QPoint(0, std::max(top, 0)));
        if (!row.isValid())
            break;
        if (changed.remove(row))
            viewport()->update(QRect(0, top, width, rowHeight));
    }
}

void UserListView::keyboardSearch(const QString &search)
{
    if (!model() || model()->rowCount() <= 0)
        return;
    QModelIndex start = currentIndex().isValid() ? currentIndex() : model()->index(0, 0);

    if (searchTimer.isValid()) {
        // restart returns the time since the previous key. Up to and including 1000 ms the
        // character is appended; after a longer pause it begins a new search.
        const qint64 pause = searchTimer.restart();
        if (search.isEmpty() || pause > typeAheadPauseMs)
            searchText = search;
        else
            searchText += search;
    } else {
        searchTimer.start();
        searchText = search;
    }

    QString key = searchText;
    // One key pressed repeatedly is searched as a single letter: "aaa" becomes "a", while "aab" is
    // used whole. searchText keeps everything typed, so later keys still extend it.
    if (key.size() > 1 && key.count(key.at(key.size() - 1)) == key.size())
        key = key.left(1);

    const Qt::MatchFlags flags = Qt::MatchContains | Qt::MatchWrap | Qt::MatchRecursive;
    // Searches the start's level and what lies below it, names before URIs, then moves up to the
    // parent and tries again. It ends with a hit or once the start has climbed past the top level.
    for (;;) {
        QModelIndexList hits = model()->match(start, Qt::DisplayRole, key, 1, flags);
        if (hits.isEmpty())
            hits = model()->match(start, UserListModel::UriRole, key, 1, flags);
        if (!hits.isEmpty()) {
            // Moves the current row without touching the selection, so type-ahead does not alter
            // who would be called.
            selectionModel()->setCurrentIndex(hits.first(), QItemSelectionModel::NoUpdate);
            scrollTo(hits.first());
            return;
        }
        if (!start.isValid())
            return;
        start = start.parent();
    }
}

QString UserListView::nothingSelectedText()
{
    return QStringLiteral("Вызов не отправлен: не выбран пользователь");
}

QString UserListView::notRegisteredText(const QString &name, const QString &uri)
{
    // An empty name, or one equal to the URI, leaves the URI alone; otherwise "Desk" and 101 give
    // "Desk" <101>. Both are filled in by one arg call, so a percent sign in the name is not taken
    // for a placeholder.
    const QString user = name.isEmpty() || name == uri ? uri : QStringLiteral("\"%1\" <%2>").arg(name, uri);
    return QStringLiteral("Вызов не отправлен: пользователь %1 не зарегистрирован").arg(user);
}

QString UserListView::noRegisteredMembersText(const QString &group)
{
    return QStringLiteral("Вызов не отправлен: в группе \"%1\" нет зарегистрированных пользователей").arg(group);
}

void UserListView::callToConference()
{
    // A set, so a user selected both directly and through a group is called once.
    QSet<QString> uris;
    // Holds the first reason met and is used only if nobody can be called; unregistered users are
    // left out silently when at least one other is registered.
    QString refusal;
    const QModelIndexList selected = selectedIndexes();
    for (const QModelIndex &index : selected) {
        if (model()->hasChildren(index)) {
            // Members are read from the model, so the filter does not narrow a call to a selected
            // group.
            const int n = model()->rowCount(index);
            bool any = false;
            for (int i = 0; i < n; ++i) {
                const QModelIndex child = model()->index(i, 0, index);
                if (child.isValid() && isRegistered(child)) {
                    uris.insert(uriOf(child));
                    any = true;
                }
            }
            if (!any && refusal.isEmpty())
                refusal = noRegisteredMembersText(index.data(Qt::DisplayRole).toString());
        } else if (isRegistered(index)) {
            uris.insert(uriOf(index));
        } else if (refusal.isEmpty()) {
            // A row without a URI that reached this point is a group with no children, so it gets
            // the group's text.
            refusal = uriOf(index).isEmpty() ? noRegisteredMembersText(index.data(Qt::DisplayRole).toString())
                                             : notRegisteredText(index.data(Qt::DisplayRole).toString(), uriOf(index));
        }
    }
    if (!uris.isEmpty())
        emit callToConference(uris);
    else
        emit callNotSent(selected.isEmpty() ? nothingSelectedText() : refusal);
}

// Tooltips hold text from the server or the directory: shown as it is, never as markup.
bool UserListView::viewportEvent(QEvent *event)
{
    return PlainText::showItemToolTip(this, event) || QTreeView::viewportEvent(event);
}

void UserListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    // The zone is counted from the viewport's left edge, not from the row's. The press then goes
    // on to the base class, so it also selects as usual.
    if (index.isValid() && event->pos().x() <= kToggleZoneWidth)
        setExpanded(index, !isExpanded(index));
    QTreeView::mousePressEvent(event);
}

// A user is called from anywhere in the row, a group only from 37 px right of its left edge, which
// keeps quick clicks meant to open or close it from calling everyone in it. The call goes to the
// whole selection, not just to the row under the cursor.
void UserListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    const QRect rect = visualRect(index);
    if (index.isValid() && rect.isValid()) {
        if (!uriOf(index).isEmpty())
            callToConference();
        else if (QRect(QPoint(rect.left() + kGroupCallOffset, rect.top()), rect.bottomRight()).contains(event->pos()))
            callToConference();
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void UserListView::keyPressEvent(QKeyEvent *event)
{
    // The base class goes first and handles navigation and typed characters, which it passes to
    // keyboardSearch.
    QTreeView::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        callToConference();
}

void UserListView::onCustomContextMenu(const QPoint &point)
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return;
    const QString uri = uriOf(index);
    const QPoint global = viewport()->mapToGlobal(point);
    if (!uri.isEmpty()) {
        userMenu->setTitle(uri);
        // popup returns at once, so the menu has to carry its target until an action fires: the
        // URI in the title and the row as a persistent index, which follows the row if others are
        // added or removed meanwhile.
        userMenu->rowIndex = QPersistentModelIndex(index);
        userMenu->popup(global);
    } else {
        groupMenu->setTitle(index.data(Qt::DisplayRole).toString());
        groupMenu->popup(global);
    }
}

// Works only inside a slot triggered by a menu action; called directly it yields null, and the
// slots using it then do nothing.
QMenu *UserListView::menuOfSender() const
{
    auto *action = qobject_cast<QAction *>(sender());
    return action ? qobject_cast<QMenu *>(action->parentWidget()) : nullptr;
}

void UserListView::copyDisplayName()
{
    auto *menu = qobject_cast<MyContextMenu *>(menuOfSender());
    // The index turns invalid if the row is removed while the menu is open; the clipboard is then
    // left as it was.
    if (!menu || !menu->rowIndex.isValid())
        return;
    QApplication::clipboard()->setText(menu->rowIndex.data(Qt::DisplayRole).toString(), QClipboard::Clipboard);
}

void UserListView::copyUserName()
{
    auto *menu = qobject_cast<MyContextMenu *>(menuOfSender());
    if (!menu)
        return;
    // Takes what precedes the first '@'. A title without one is copied whole, since split returns
    // at least one part.
    QApplication::clipboard()->setText(menu->title().split(QLatin1Char('@')).first(), QClipboard::Clipboard);
}

void UserListView::copyURI()
{
    QMenu *menu = menuOfSender();
    if (!menu)
        return;
    QApplication::clipboard()->setText(menu->title(), QClipboard::Clipboard);
}

void UserListView::userInfoSelected()
{
    QMenu *menu = menuOfSender();
    if (!menu)
        return;
    emit userInformation(menu->title());
}
