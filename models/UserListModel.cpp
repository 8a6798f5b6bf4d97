#include "models/UserListModel.h"

#include <algorithm>

#include <QDataStream>
#include <QDebug>
#include <QLoggingCategory>
#include <QMimeData>
#include <QStringBuilder>

#include "app/Globals.h"
#include "app/Logger.h"
#include "links/esl/EslCommands.h"
#include "links/esl/EslEvents.h"
#include "models/GroupCompare.h"
#include "models/UserCompare.h"
#include "models/UserTreeNode.h"

// The process-wide directory, made and deleted with the process objects of the login loop.
UserListModel *g_userListModel = nullptr;

namespace {

// A line of "list_users": user id, context, domain, group, contact, call group, caller name
// and number, joined by '|'.
const int kListFields = 8;

// Splits a line into exactly kListFields fields; false for a line of another shape.
bool splitListLine(const QStringRef &line, QStringRef (&fields)[kListFields])
{
    int start = 0;
    for (int field = 0; field < kListFields - 1; ++field) {
        const int bar = line.indexOf(QLatin1Char('|'), start);
        if (bar < 0)
            return false;
        fields[field] = line.mid(start, bar - start);
        start = bar + 1;
    }
    if (line.indexOf(QLatin1Char('|'), start) >= 0)
        return false;
    fields[kListFields - 1] = line.mid(start);
    return true;
}

// The text of ref, sharing last when it is the same text (and becoming last otherwise).
QString sharedText(const QStringRef &ref, QString &last)
{
    if (ref != last)
        last = ref.toString();
    return last;
}

const QString kNoReply = QStringLiteral("-ERR no reply\n");
// Users of a list asked about in one pass: few enough that a reply arriving meanwhile waits
// a fraction of a millisecond, so the link never idles while the rest of a big list is
// asked about.
const int kUsersPerStep = 25;
// Records of a replaced directory freed in one pass.
const int kRecordsFreedPerPass = 2000;
// Calls held during a read run in one pass: a flood of events that came meanwhile is taken
// over several.
const int kHeldCallsPerPass = 250;

QIcon iconFromFile(const QString &fileName)
{
    QIcon icon;
    icon.addFile(fileName);
    return icon;
}

QString quoted(const QString &text)
{
    return ESL2::quotedForDebug(text);
}

// One event line, its pieces already joined: handed to the message handler as qInfo() or
// qCritical() hands it, without the debug stream's formatting pass.
void logEventLine(QtMsgType type, const QString &line)
{
    if (!QLoggingCategory::defaultCategory()->isEnabled(type))
        return;
    const QMessageLogContext context(nullptr, 0, nullptr, "default");
    qt_message_output(type, context, line);
}

void logUnknownUser(const char *function, const QString &uri)
{
    logEventLine(QtCriticalMsg,
                 QLatin1String(function) % QLatin1String(" user ") % quoted(uri)
                     % QLatin1String(" not found in 'users' hash"));
}

// The registrations the directory list shows: its contact names each of them, separated by commas.
QVector<UserRecord::Registration> listedRegistrations(const QString &contact)
{
    QVector<UserRecord::Registration> registrations;
    for (const QString &part : contact.split(QLatin1Char(','), Qt::SkipEmptyParts))
        registrations.append({QString(), EslEvents::contactKey(part)});
    if (registrations.isEmpty())
        registrations.append({QString(), QString()});
    return registrations;
}

// The registration an event names: by its call-id, else by its contact; -1 when none.
int registrationIndex(const QVector<UserRecord::Registration> &registrations, const QString &callId,
                      const QString &contact)
{
    for (int i = 0; !callId.isEmpty() && i < registrations.size(); ++i) {
        if (registrations.at(i).callId == callId)
            return i;
    }
    for (int i = 0; !contact.isEmpty() && i < registrations.size(); ++i) {
        if (registrations.at(i).contact == contact)
            return i;
    }
    return -1;
}

} // namespace

UserListModel::UserListModel(const QString &rootText, QObject *parent)
    : UserListModel(rootText, Pacing(), parent)
{
}

UserListModel::UserListModel(const QString &rootText, const Pacing &pacing, QObject *parent)
    : QAbstractItemModel(parent)
    , root(new UserTreeNode(nullptr, rootText))
    , redIcon(iconFromFile(QStringLiteral(":/Data/RedDot.png")))
    , violetIcon(iconFromFile(QStringLiteral(":/Data/VioletDot.png")))
    , greenIcon(iconFromFile(QStringLiteral(":/Data/GreenDot.png")))
    , blueIcon(iconFromFile(QStringLiteral(":/Data/BlueDot.png")))
    , redOwnIcon(iconFromFile(QStringLiteral(":/Data/RedDotForUser.png")))
    , violetOwnIcon(iconFromFile(QStringLiteral(":/Data/VioletDotForUser.png")))
    , greenOwnIcon(iconFromFile(QStringLiteral(":/Data/GreenDotForUser.png")))
    , blueOwnIcon(iconFromFile(QStringLiteral(":/Data/BlueDotForUser.png")))
    , listLinesPerPass(std::max(1, pacing.listLinesPerPass))
{
    listStep.setSingleShot(true);
    listStep.setInterval(0);
    connect(&listStep, &QTimer::timeout, this, &UserListModel::askAboutNextListedUsers);
    readStep.setSingleShot(true);
    readStep.setInterval(0);
    connect(&readStep, &QTimer::timeout, this, &UserListModel::readListLines);
    heldStep.setSingleShot(true);
    heldStep.setInterval(0);
    connect(&heldStep, &QTimer::timeout, this, &UserListModel::runHeldCalls);
    freeStep.setInterval(0);
    connect(&freeStep, &QTimer::timeout, this, &UserListModel::freeSomeReplaced);
}

UserListModel::~UserListModel()
{
    qDeleteAll(nodesToFree);
    delete root;
}

QString UserListModel::noGroupName()
{
    return QStringLiteral("Без группы");
}

QString UserListModel::mimeType()
{
    return QStringLiteral("application/x-useruri");
}

UserTreeNode *UserListModel::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<UserTreeNode *>(index.internalPointer()) : root;
}

const UserRecord *UserListModel::findUser(const QString &uri) const
{
    const auto it = users.constFind(uri);
    return it == users.cend() ? nullptr : &it.value();
}

// While a list is read, or calls held during one still wait, a call is kept for later (behind
// them). Asked before the call is made up: an event outside a read costs no copy.
bool UserListModel::holdingCalls() const
{
    return reading || (!heldCalls.empty() && !runningHeldCalls);
}

void UserListModel::holdCall(std::function<void()> call)
{
    heldCalls.push_back(std::move(call));
}

// The calls held during a read, oldest first, a bounded number per pass, until one starts the
// read of another list.
void UserListModel::runHeldCalls()
{
    if (runningHeldCalls)
        return;
    runningHeldCalls = true;
    for (int run = 0; run < kHeldCallsPerPass && !reading && !heldCalls.empty(); ++run) {
        const std::function<void()> call = std::move(heldCalls.front());
        heldCalls.pop_front();
        call();
    }
    runningHeldCalls = false;
    if (!reading && !heldCalls.empty())
        heldStep.start();
}

QModelIndex UserListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    UserTreeNode *child = nodeOf(parent)->children.at(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex UserListModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    UserTreeNode *parentNode = nodeOf(index)->parent;
    if (!parentNode || parentNode == root)
        return QModelIndex();
    return createIndex(parentNode->row(), 0, parentNode);
}

int UserListModel::rowCount(const QModelIndex &parent) const
{
    return nodeOf(parent)->children.size();
}

int UserListModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant UserListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const UserTreeNode *node = nodeOf(index);
    if (!node->children.isEmpty()) {
        if (role == Qt::DisplayRole)
            return node->text;
        return role == RegisteredCountRole ? QVariant(node->registeredCount) : QVariant();
    }

    switch (role) {
    case UriRole:
        return node->text;
    case Qt::DisplayRole:
    case Qt::DecorationRole:
    case Qt::ToolTipRole:
    case RegisteredRole:
        break;
    default:
        return QVariant();
    }

    const UserRecord *user = findUser(node->text);
    if (!user) {
        // A row just inserted has no text yet: nothing to report.
        if (node->text.isNull())
            return QVariant();
        qCritical() << "UserListModel::data(): user" << node->text << "not found in 'users' hash";
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return user->displayName;
    case Qt::DecorationRole:
        return statusIcon(node->text, *user);
    case Qt::ToolTipRole:
        return user->displayName + QLatin1Char('\n') + node->text;
    default:
        return user->registered;
    }
}

QIcon UserListModel::statusIcon(const QString &uri, const UserRecord &user) const
{
    const bool own = uri == g_myURI;
    if (!user.registered)
        return own ? redOwnIcon : redIcon;
    if (user.presenceState == QLatin1String("progressing"))
        return own ? violetOwnIcon : violetIcon;
    if (user.presenceState == QLatin1String("idle"))
        return own ? greenOwnIcon : greenIcon;
    return own ? blueOwnIcon : blueIcon;
}

bool UserListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::DisplayRole || !index.isValid())
        return false;
    UserTreeNode *node = nodeOf(index);
    const bool inGroup = node->parent && node->parent != root;
    const bool wasRegistered = isRegisteredNode(node);
    unindexNode(node);
    node->text = value.toString();
    indexNode(node);
    if (inGroup)
        node->parent->registeredCount += int(isRegisteredNode(node)) - int(wasRegistered);
    emit dataChanged(index, index);
    // The group's counts changed with it: a user was added to it or replaced.
    if (inGroup)
        countedChange(index.parent(), 0);
    return true;
}

bool UserListModel::isRegisteredNode(const UserTreeNode *node) const
{
    if (!node->children.isEmpty())
        return false;
    const UserRecord *user = findUser(node->text);
    return user && user->registered;
}

// Adds delta to a group row's registered count and tells the views that its counts changed.
void UserListModel::countedChange(const QModelIndex &group, int delta)
{
    nodeOf(group)->registeredCount += delta;
    emit dataChanged(group, group, {RegisteredCountRole});
}

QVariant UserListModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

QStringList UserListModel::mimeTypes() const
{
    return {mimeType()};
}

QMimeData *UserListModel::mimeData(const QModelIndexList &indexes) const
{
    auto *mime = new QMimeData;
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    const auto writeIfRegistered = [this, &stream](const QModelIndex &userIndex) {
        if (userIndex.isValid() && data(userIndex, RegisteredRole).toBool())
            stream << data(userIndex, UriRole).toString();
    };
    for (const QModelIndex &index : indexes) {
        if (!index.isValid())
            continue;
        if (hasChildren(index)) {
            for (int i = 0; i < rowCount(index); ++i)
                writeIfRegistered(this->index(i, 0, index));
        } else {
            writeIfRegistered(index);
        }
    }
    mime->setData(mimeType(), bytes);
    return mime;
}

bool UserListModel::insertRows(int row, int count, const QModelIndex &parent)
{
    UserTreeNode *parentNode = nodeOf(parent);
    if (count < 1 || row < 0 || row > parentNode->children.size())
        return false;
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i)
        parentNode->children.insert(row + i, new UserTreeNode(parentNode));
    endInsertRows();
    return true;
}

bool UserListModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (count == 0)
        return true;
    QModelIndex removedFrom = parent;
    UserTreeNode *parentNode = nodeOf(parent);
    const int existing = parentNode->children.size();
    if (count < 0 || row < 0 || row + count > existing)
        return false;
    // Emptying a group removes the group row itself.
    const bool wholeGroup = parent.isValid() && row == 0 && count == existing;
    if (wholeGroup) {
        removedFrom = parent.parent();
        row = parentNode->row();
        count = 1;
        parentNode = parentNode->parent;
    }
    int registeredRemoved = 0;
    beginRemoveRows(removedFrom, row, row + count - 1);
    for (int i = row; i < row + count; ++i) {
        registeredRemoved += int(isRegisteredNode(parentNode->children.at(i)));
        unindexSubtree(parentNode->children.at(i));
    }
    parentNode->removeChildren(row, count);
    endRemoveRows();
    if (parent.isValid() && !wholeGroup)
        countedChange(parent, -registeredRemoved);
    return true;
}

Qt::ItemFlags UserListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

QString UserListModel::displayName(const QString &uri) const
{
    const UserRecord *user = findUser(uri);
    return user ? user->displayName : uri;
}

bool UserListModel::isPrivilegedUser(const QString &uri) const
{
    return privilege(uri) == Privilege::Privileged;
}

QString UserListModel::contactUri(const QString &uri) const
{
    const UserRecord *user = findUser(uri);
    if (!user || !user->registered)
        return QString();
    // With several devices registered the server lists their contacts separated by commas.
    QStringList shown;
    for (const QString &contact : user->contact.split(QLatin1Char(','))) {
        const QStringList parts = contact.split(QLatin1Char('/'));
        shown << (parts.size() == 3 ? parts.at(2) : contact);
    }
    return shown.join(QStringLiteral(", "));
}

QStringList UserListModel::userIdsInDomain(const QString &domain) const
{
    QStringList ids;
    for (const UserRecord &user : users) {
        if (user.domain == domain)
            ids.append(user.userId);
    }
    return ids;
}

QModelIndex UserListModel::insertSorted(const QString &text, const RowCompare &predicate, const QModelIndex &parent)
{
    const int position = sortedPosition(text, predicate, parent);
    if (!insertRows(position, 1, parent))
        return QModelIndex();
    return index(position, 0, parent);
}

// The first row the predicate puts the text before; the row count when there is none.
int UserListModel::sortedPosition(const QString &text, const RowCompare &predicate, const QModelIndex &parent) const
{
    const int n = rowCount(parent);
    if (predicate.answersInOneRun()) {
        int low = 0;
        int high = n;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            const QModelIndex existing = index(middle, 0, parent);
            if (!existing.isValid() || predicate(text, existing))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }
    for (int i = 0; i < n; ++i) {
        const QModelIndex existing = index(i, 0, parent);
        if (!existing.isValid() || predicate(text, existing))
            return i;
    }
    return n;
}

// Only rows with children are groups: the own-account row never counts as one.
QModelIndex UserListModel::findGroupRow(const QString &name) const
{
    for (int i = 0; i < root->children.size(); ++i) {
        const UserTreeNode *node = root->children.at(i);
        if (!node->children.isEmpty() && node->text == name)
            return index(i, 0);
    }
    return QModelIndex();
}

// Users of equal display name stand together, just before the position a new one would take.
bool UserListModel::groupHoldsUser(const QModelIndex &group, int position, const QString &uri,
                                   const QString &name) const
{
    const UserTreeNode *groupNode = nodeOf(group);
    for (int i = position - 1; i >= 0; --i) {
        const UserTreeNode *node = groupNode->children.at(i);
        const UserRecord *user = findUser(node->text);
        if (!user || user->displayName != name)
            break;
        if (node->text == uri)
            return true;
    }
    return false;
}

// The load's requests go in the link's batch queue: the dispatcher's own requests and the
// conference list pass them.
void UserListModel::eslConnected()
{
    if (holdingCalls()) {
        holdCall([this] { eslConnected(); });
        return;
    }
    ++listRepliesDue;
    g_esl->postBatchRequest(EslCommands::listUsers(), this, "userListReceived", QVariant());
    updateLoading();
}

bool UserListModel::isLoading() const
{
    return listRepliesDue > 0 || groupsRepliesDue > 0 || listStep.isActive() || reading;
}

UserListModel::Privilege UserListModel::privilege(const QString &uri) const
{
    const auto ahead = rolesAhead.constFind(uri);
    if (ahead != rolesAhead.cend())
        return ahead.value() != 0 ? Privilege::Privileged : Privilege::NotPrivileged;
    const UserRecord *user = findUser(uri);
    if (user && rolesAnswered.contains(uri))
        return user->role != 0 ? Privilege::Privileged : Privilege::NotPrivileged;
    if (isLoading() || (user && user->domain == g_sipDomain))
        return Privilege::NotKnown;
    return Privilege::NotPrivileged;
}

bool UserListModel::isRoleKnown(const QString &uri) const
{
    return privilege(uri) != Privilege::NotKnown;
}

void UserListModel::askRole(const QString &uri)
{
    if (aheadRolesDue.contains(uri))
        return;
    const QString command = EslCommands::userData(uri, QStringLiteral("role"));
    if (command.isEmpty())
        return;
    aheadRolesDue.insert(uri);
    g_esl->postRequest(command, this, "aheadRoleReceived", QVariant(uri));
}

void UserListModel::updateLoading()
{
    const bool loading = isLoading();
    if (loading == loadingShown)
        return;
    loadingShown = loading;
    emit loadingChanged(loading);
    if (!loading) {
        // Every user of the list has had its own reply by now.
        rolesAhead.clear();
        emit userListLoaded();
    }
}

void UserListModel::userListReceived(const QString &res, const QVariant &ctx)
{
    if (holdingCalls()) {
        holdCall([this, res, ctx] { userListReceived(res, ctx); });
        return;
    }
    if (listRepliesDue > 0)
        --listRepliesDue;
    // A list still being asked about is finished first: its requests go out before this one's.
    if (listStep.isActive()) {
        listStep.stop();
        askAboutListedUsers(listedUris.size());
        finishListReload();
    }

    // No answer (the link went down) or a refusal: the directory stands until the server answers.
    if (res.isEmpty() || res.startsWith(QLatin1String("-ERR"))) {
        keepDirectory(res);
        return;
    }

    reading = std::make_unique<ListReading>();
    reading->text = res;
    // The first line is the header.
    const int headerEnd = res.indexOf(QLatin1Char('\n'));
    QStringRef header[kListFields];
    reading->listHeader = splitListLine(res.leftRef(headerEnd < 0 ? res.size() : headerEnd), header);
    reading->position = headerEnd < 0 ? res.size() + 1 : headerEnd + 1;
    const int lines = res.count(QLatin1Char('\n'));
    reading->users.reserve(lines);
    reading->uris.reserve(lines);
    readListLines();
}

// The next lines of the list being read; after its last, the list replaces the directory.
void UserListModel::readListLines()
{
    ListReading &list = *reading;
    const QString &text = list.text;
    // The lines and fields are read in place; texts that repeat from line to line (context,
    // domain, group) are shared with the line before.
    QStringRef fields[kListFields];
    for (int read = 0; read < listLinesPerPass && list.position <= text.size(); ++read) {
        int end = text.indexOf(QLatin1Char('\n'), list.position);
        if (end < 0)
            end = text.size();
        const QStringRef line(&text, list.position, end - list.position);
        list.position = end + 1;
        if (!splitListLine(line, fields))
            continue;
        UserRecord user;
        user.userId = fields[0].toString();
        user.context = sharedText(fields[1], list.context);
        user.domain = sharedText(fields[2], list.domain);
        user.group = sharedText(fields[3], list.group);
        user.contact = fields[4].toString();
        user.registered = !user.contact.startsWith(QLatin1String("error/"));
        if (user.registered)
            user.registrations = listedRegistrations(user.contact);
        user.callGroup = fields[5].toString();
        user.number = fields[7].toString();
        const QString uri = user.userId + QLatin1Char('@') + user.domain;
        user.displayName = fields[6].isEmpty() ? uri : fields[6].toString();
        // A call goes on across a reload: the directory standing meanwhile has its state.
        if (const UserRecord *standing = findUser(uri))
            user.presenceState = standing->presenceState;
        // A user in several groups is listed once per group; it is asked about once.
        const auto listed = list.users.find(uri);
        if (listed == list.users.end()) {
            list.uris.append(uri);
            list.users.insert(uri, std::move(user));
        } else {
            *listed = std::move(user);
        }
    }
    if (list.position <= text.size()) {
        readStep.start();
        return;
    }
    endListReading();
}

void UserListModel::endListReading()
{
    const std::unique_ptr<ListReading> list = std::move(reading);
    if (!list->listHeader && list->uris.isEmpty()) {
        keepDirectory(list->text);
        runHeldCalls();
        return;
    }
    if (rowCount() > 0)
        clearTree();

    QHash<QString, UserRecord> previous;
    previous.swap(users);
    users.swap(list->users);
    startListRoles();
    listedUris.swap(list->uris);
    nextListed = 0;
    // The old records, listed again or not, are sorted out when the load ends, not in this pass.
    vanishedUsers.swap(previous);

    askAboutNextListedUsers();
    updateLoading();
    runHeldCalls();
}

// A reply that is no list leaves users, rows, roles and warnings as they were; only the load it
// ended is over.
void UserListModel::keepDirectory(const QString &res)
{
    if (res.isEmpty()) {
        qWarning()
            << "UserListModel::userListReceived(): no answer to the directory list, the directory stays as it was";
    } else {
        const QString shown = res.left(200).simplified();
        qWarning()
            << "UserListModel::userListReceived(): no directory list in the reply, the directory stays as it was:"
            << shown;
        g_mainLog.write(Logger::Warning, QStringLiteral("Список пользователей не получен, ответ сервера: ") + shown);
    }
    updateLoading();
}

// Posts the role and groups requests and the watched-user warnings of the next count users of
// the list.
void UserListModel::askAboutListedUsers(int count)
{
    const int end = int(std::min<qint64>(listedUris.size(), qint64(nextListed) + count));
    for (; nextListed < end; ++nextListed) {
        const QString &uri = listedUris.at(nextListed);
        const auto it = users.constFind(uri);
        if (it == users.cend() || it->domain != g_sipDomain)
            continue;
        requestUserDetails(uri);
        if (mandatoryUsers.contains(uri)) {
            if (it->registered)
                withdrawWarning(uri, it->displayName);
            else
                postWarning(uri, it->displayName);
        }
    }
}

void UserListModel::askAboutNextListedUsers()
{
    askAboutListedUsers(kUsersPerStep);
    if (nextListed < listedUris.size()) {
        listStep.start();
        return;
    }
    finishListReload();
    updateLoading();
}

// Every listed user has been asked about: the own-account row, the announcement, and the
// warnings of watched users the list no longer holds.
void UserListModel::finishListReload()
{
    listedUris.clear();
    nextListed = 0;

    insertRows(0, 1);
    setData(index(0, 0), g_myURI, Qt::DisplayRole);

    emit userListReloaded();
    // A registration before the load leaves no event that would change it.
    const UserRecord *own = findUser(g_myURI);
    if (own && own->registered)
        emit dispatcherListedRegistered();

    QHash<QString, UserRecord> vanished;
    vanished.swap(vanishedUsers);
    for (auto it = vanished.cbegin(); it != vanished.cend(); ++it) {
        if (mandatoryUsers.contains(it.key()) && !it->registered && !users.contains(it.key()))
            withdrawWarning(it.key(), it->displayName);
    }
    // Thousands of records are freed over later passes, not in this one.
    if (!vanished.isEmpty()) {
        recordsToFree.append(vanished);
        freeStep.start();
    }
}

void UserListModel::requestUserDetails(const QString &uri)
{
    // The builder logs a URI that cannot go into the command; the user then gets no row.
    const QString roleCommand = EslCommands::userData(uri, QStringLiteral("role"));
    if (roleCommand.isEmpty())
        return;
    const QVariant context(uri);
    g_esl->postBatchRequest(roleCommand, this, "userRoleReceived", context);
    g_esl->postBatchRequest(EslCommands::userData(uri, QStringLiteral("groups")), this, "userGroupsReceived", context);
    ++groupsRepliesDue;
}

int UserListModel::roleFromReply(const QString &reply)
{
    if (reply == kNoReply || reply.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0)
        return 0;
    if (reply.compare(QLatin1String("dispatcher"), Qt::CaseInsensitive) == 0)
        return 1;
    if (reply.compare(QLatin1String("technician"), Qt::CaseInsensitive) == 0)
        return 2;
    return -1;
}

void UserListModel::userRoleReceived(const QString &res, const QVariant &ctx)
{
    if (holdingCalls()) {
        holdCall([this, res, ctx] { userRoleReceived(res, ctx); });
        return;
    }
    const QString uri = ctx.toString();
    if (!users.contains(uri)) {
        qCritical() << "UserListModel::userRoleReceived(): user" << uri << "not found in 'users' hash";
        return;
    }
    if (storeRole(uri, res, false))
        emit roleKnown(uri);
}

void UserListModel::aheadRoleReceived(const QString &res, const QVariant &ctx)
{
    if (holdingCalls()) {
        holdCall([this, res, ctx] { aheadRoleReceived(res, ctx); });
        return;
    }
    const QString uri = ctx.toString();
    aheadRolesDue.remove(uri);
    if (storeRole(uri, res, true))
        emit roleKnown(uri);
}

// False for an empty reply: no answer came (the link went down), and the role stays as it
// was known. Any other reply is the server's answer. A load's reply that names no privileged
// role leaves the role the load started from; one asked for alone is the role now, and during
// a load it also stands over a list read after it, until a reply read later replaces it.
bool UserListModel::storeRole(const QString &uri, const QString &reply, bool askedAlone)
{
    if (reply.isEmpty())
        return false;
    const int named = roleFromReply(reply);
    if (named < 0)
        qWarning() << "UserListModel::userRoleReceived(): user" << uri << "has unknown role" << reply;
    const int role = std::max(named, 0);
    const bool replacesAnswerAskedAlone = rolesAhead.remove(uri) > 0;
    if (askedAlone && isLoading())
        rolesAhead.insert(uri, role);
    const auto it = users.find(uri);
    if (it == users.end())
        return true;
    // A role named by a reply of the load before, held over this list's read, is not taken back
    // by a "default" of this load.
    if (askedAlone || replacesAnswerAskedAlone || role > 0)
        it->role = role;
    rolesAnswered.insert(uri);
    return true;
}

// A new list's roles are not known until their replies come, but for those asked for alone
// during this load.
void UserListModel::startListRoles()
{
    rolesAnswered.clear();
    for (auto it = rolesAhead.cbegin(); it != rolesAhead.cend(); ++it) {
        const auto user = users.find(it.key());
        if (user == users.end())
            continue;
        user->role = it.value();
        rolesAnswered.insert(it.key());
    }
}

void UserListModel::userGroupsReceived(const QString &res, const QVariant &ctx)
{
    if (holdingCalls()) {
        holdCall([this, res, ctx] { userGroupsReceived(res, ctx); });
        return;
    }
    if (groupsRepliesDue > 0)
        --groupsRepliesDue;
    const QString uri = ctx.toString();
    QStringList groups;
    if (res != kNoReply) {
        for (const QString &part : res.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString name = part.trimmed();
            if (!name.isEmpty())
                groups.append(name);
        }
    }
    if (groups.isEmpty())
        groups.append(noGroupName());

    const UserRecord *user = findUser(uri);
    if (!user) {
        qCritical() << "UserListModel::userGroupsReceived(): user" << uri << "not found in 'users' hash";
        updateLoading();
        return;
    }
    const UserRecord record = *user;
    for (const QString &name : qAsConst(groups))
        placeUserInGroup(uri, record, name);
    updateLoading();
}

void UserListModel::placeUserInGroup(const QString &uri, const UserRecord &user, const QString &groupName)
{
    QModelIndex group = findGroupRow(groupName);
    if (!group.isValid()) {
        group = insertSorted(groupName, GroupCompare(), QModelIndex());
        if (!group.isValid()) {
            qCritical() << "UserListModel::userGroupsReceived(): cannot insert group to user list";
            return;
        }
        setData(group, groupName, Qt::DisplayRole);
    }
    const UserCompare compare;
    const int position = sortedPosition(user.displayName, compare, group);
    if (groupHoldsUser(group, position, uri, user.displayName))
        return;
    if (insertRows(position, 1, group))
        setData(index(position, 0, group), uri, Qt::DisplayRole);
}

// The user rows (nodes without children) of that URI, in the tree's order.
QModelIndexList UserListModel::rowsOfUser(const QString &uri) const
{
    QModelIndexList rows;
    const auto it = nodesByText.constFind(uri);
    if (it == nodesByText.cend())
        return rows;
    for (UserTreeNode *node : it.value()) {
        if (node->children.isEmpty())
            rows.append(createIndex(node->row(), 0, node));
    }
    if (rows.size() > 1) {
        const auto treeOrder = [](const QModelIndex &index) {
            const QModelIndex group = index.parent();
            return group.isValid() ? qMakePair(group.row(), index.row()) : qMakePair(index.row(), -1);
        };
        std::sort(rows.begin(), rows.end(),
                  [&treeOrder](const QModelIndex &a, const QModelIndex &b) { return treeOrder(a) < treeOrder(b); });
    }
    return rows;
}

void UserListModel::indexNode(UserTreeNode *node)
{
    if (!node->text.isNull())
        nodesByText[node->text].append(node);
}

void UserListModel::unindexNode(UserTreeNode *node)
{
    const auto it = nodesByText.find(node->text);
    if (it == nodesByText.end())
        return;
    it->removeOne(node);
    if (it->isEmpty())
        nodesByText.erase(it);
}

// The whole tree removed as removeRows() does, in one pass that does not depend on the
// directory's size: the index is emptied at once, the nodes are freed later.
void UserListModel::clearTree()
{
    beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
    nodesToFree += root->children;
    root->children.clear();
    QHash<QString, QVector<UserTreeNode *>> index;
    index.swap(nodesByText);
    endRemoveRows();
    freeStep.start();
    // The index's entries are many small blocks: they go with the nodes, not in this pass.
    auto *oldIndex = new QHash<QString, QVector<UserTreeNode *>>(std::move(index));
    QTimer::singleShot(0, this, [oldIndex] { delete oldIndex; });
}

void UserListModel::freeSomeReplaced()
{
    if (nodesToFree.isEmpty() && recordsToFree.isEmpty()) {
        freeStep.stop();
        return;
    }
    if (!nodesToFree.isEmpty())
        delete nodesToFree.takeLast();
    if (!recordsToFree.isEmpty()) {
        QHash<QString, UserRecord> &records = recordsToFree.first();
        auto it = records.begin();
        for (int freed = 0; freed < kRecordsFreedPerPass && it != records.end(); ++freed)
            it = records.erase(it);
        if (records.isEmpty())
            recordsToFree.removeFirst();
    }
}

void UserListModel::unindexSubtree(UserTreeNode *node)
{
    for (UserTreeNode *child : qAsConst(node->children))
        unindexSubtree(child);
    unindexNode(node);
}

void UserListModel::registeredEvent(const ESL2::Event &event)
{
    if (holdingCalls()) {
        holdCall([this, event] { registeredEvent(event); });
        return;
    }
    const EslEvents::Registration registration = EslEvents::registration(event);
    const QString &uri = registration.uri;
    const bool registering = registration.kind == EslEvents::Registration::Registered;

    const auto it = users.find(uri);
    if (it == users.end()) {
        logUnknownUser("UserListModel::registeredEvent():", uri);
        return;
    }
    // Each device registers, unregisters and expires on its own: the user is registered while
    // any of them is counted. An event that names no device stands for all of them.
    const QString &callId = registration.callId;
    const QString &contact = registration.contact;
    QVector<UserRecord::Registration> &registrations = it->registrations;
    const int device = registrationIndex(registrations, callId, contact);
    if (registering && device < 0) {
        if (!callId.isEmpty() || !contact.isEmpty() || registrations.isEmpty())
            registrations.append({callId, contact});
    } else if (registering) {
        if (!callId.isEmpty())
            registrations[device].callId = callId;
        if (!contact.isEmpty())
            registrations[device].contact = contact;
    } else if (device >= 0) {
        registrations.remove(device);
    } else if (callId.isEmpty() && contact.isEmpty()) {
        registrations.clear();
    }
    if (registering) {
        const auto check = contactChecks.find(uri);
        if (check != contactChecks.end())
            check->endedContacts.removeAll(contact);
    }
    const bool registered = !registrations.isEmpty();
    // By the server's default one registration per user stands: a device that registers
    // replaces the others without an event. Whether any is left after one has gone only the
    // server knows.
    if (!registering && registered)
        askForContacts(uri, contact);
    showRegistration(uri, *it, registered);
}

void UserListModel::askForContacts(const QString &uri, const QString &endedContact)
{
    const QString command = EslCommands::sofiaContact(uri);
    if (command.isEmpty())
        return;
    ContactCheck &check = contactChecks[uri];
    ++check.repliesDue;
    if (!endedContact.isEmpty())
        check.endedContacts.append(endedContact);
    g_esl->postRequest(command, this, "userContactsReceived", QVariant(uri));
}

// The server's contacts of the user replace the devices counted so far. A device whose end
// was reported is left out even if the server still lists it: an expiry is reported before
// the server's database forgets it.
void UserListModel::userContactsReceived(const QString &res, const QVariant &ctx)
{
    if (holdingCalls()) {
        holdCall([this, res, ctx] { userContactsReceived(res, ctx); });
        return;
    }
    const QString uri = ctx.toString();
    QStringList ended;
    const auto check = contactChecks.find(uri);
    if (check != contactChecks.end()) {
        ended = check->endedContacts;
        if (--check->repliesDue <= 0)
            contactChecks.erase(check);
    }
    const QString contacts = res.trimmed();
    // No answer, or a server without the command: the count stands.
    if (contacts.isEmpty() || contacts.startsWith(QLatin1String("-ERR")))
        return;
    const auto it = users.find(uri);
    if (it == users.end())
        return;
    QVector<UserRecord::Registration> registrations;
    if (!contacts.startsWith(QLatin1String("error/"))) {
        for (const UserRecord::Registration &registration : listedRegistrations(contacts)) {
            if (!ended.contains(registration.contact))
                registrations.append(registration);
        }
    }
    it->registrations = registrations;
    showRegistration(uri, *it, !registrations.isEmpty());
}

void UserListModel::showRegistration(const QString &uri, UserRecord &user, bool registered)
{
    if (user.registered == registered)
        return;
    logEventLine(QtInfoMsg,
                 QStringLiteral("У пользователя ") + quoted(uri) + QStringLiteral(" изменилось состояние регистрации: ")
                     + (registered ? QStringLiteral("зарегистрирован") : QStringLiteral("не зарегистрирован")));
    user.registered = registered;
    const QString name = user.displayName;

    if (registered && uri == g_myURI)
        emit dispatcherRegistered();
    if (mandatoryUsers.contains(uri)) {
        if (registered)
            withdrawWarning(uri, name);
        else
            postWarning(uri, name);
    }

    // Every group's count is right before the first view hears of the change.
    const QModelIndexList rows = rowsOfUser(uri);
    for (const QModelIndex &row : rows) {
        if (row.parent().isValid())
            nodeOf(row.parent())->registeredCount += registered ? 1 : -1;
    }
    for (const QModelIndex &row : rows) {
        emit dataChanged(row, row, {Qt::DecorationRole, RegisteredRole});
        const QModelIndex group = row.parent();
        if (group.isValid())
            emit dataChanged(group, group, {Qt::DisplayRole, RegisteredCountRole});
    }
}

void UserListModel::presenceEvent(const ESL2::Event &event)
{
    if (holdingCalls()) {
        holdCall([this, event] { presenceEvent(event); });
        return;
    }
    const std::optional<EslEvents::Presence> presence = EslEvents::presence(event);
    if (!presence)
        return;
    const QString &uri = presence->uri;
    const QString &state = presence->state;
    const auto it = users.find(uri);
    if (it == users.end()) {
        logUnknownUser("UserListModel::presenceEvent():", uri);
        return;
    }
    if (it->presenceState == state)
        return;
    logEventLine(QtInfoMsg,
                 QStringLiteral("У пользователя ") % quoted(uri) % QStringLiteral(" изменилось состояние: ")
                     % quoted(it->presenceState) % QLatin1String(" --> ") % quoted(state));
    it->presenceState = state;
    if (!it->registered)
        return;
    static const QVector<int> iconRole{Qt::DecorationRole};
    for (const QModelIndex &row : rowsOfUser(uri))
        emit dataChanged(row, row, iconRole);
}

void UserListModel::setMandatoryUserList(const QStringList &list)
{
    if (holdingCalls()) {
        holdCall([this, list] { setMandatoryUserList(list); });
        return;
    }
    QSet<QString> previous;
    previous.swap(mandatoryUsers);
    for (const QString &entry : list) {
        const QString uri = entry.contains(QLatin1Char('@')) ? entry : entry + QLatin1Char('@') + g_sipDomain;
        mandatoryUsers.insert(uri);
        if (previous.remove(uri))
            continue;
        const UserRecord *user = findUser(uri);
        if (!user)
            qCritical() << "UserListModel::setMandatoryUserList(): unknown user" << uri << "given";
        else if (!user->registered)
            postWarning(uri, user->displayName);
    }
    for (const QString &uri : qAsConst(previous)) {
        const UserRecord *user = findUser(uri);
        if (!user) {
            qCritical() << "UserListModel::setMandatoryUserList(): unknown user" << uri << "given";
            if (postedWarnings.contains(uri))
                withdrawWarning(uri, QString());
        } else if (!user->registered) {
            withdrawWarning(uri, user->displayName);
        }
    }
}

QString UserListModel::warningText(const QString &uri, const QString &name) const
{
    return QStringLiteral("Пользователь \"%1\" <%2> не зарегистрирован в сети").arg(name, uri);
}

// A warning standing under an older display name is replaced, not left behind.
void UserListModel::postWarning(const QString &uri, const QString &name)
{
    const QString text = warningText(uri, name);
    const QString standing = postedWarnings.value(uri);
    if (!standing.isNull() && standing != text)
        emit clearWarning(standing);
    postedWarnings.insert(uri, text);
    emit setWarning(text);
}

void UserListModel::withdrawWarning(const QString &uri, const QString &name)
{
    const auto it = postedWarnings.find(uri);
    if (it == postedWarnings.end()) {
        emit clearWarning(warningText(uri, name));
        return;
    }
    const QString text = it.value();
    postedWarnings.erase(it);
    emit clearWarning(text);
}
