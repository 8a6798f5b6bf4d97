#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVector>

#include "links/esl/ESL2.h"
#include "models/UserRecord.h"

class RowCompare;
class UserTreeNode;

// The server's user directory as a one-column tree: the dispatcher's own account at row 0,
// then one row per group with its users below. Also the watch list of users whose absence
// raises a warning, and the drag source of "application/x-useruri".
class UserListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles {
        UriRole = Qt::UserRole,
        RegisteredRole,
        // Group rows: the number of registered users among the children.
        RegisteredCountRole
    };

    // How much of a directory list one pass of the event loop takes on.
    struct Pacing
    {
        // Lines of a list reply read in one pass (at least one): a few milliseconds of reading.
        int listLinesPerPass = 2000;
    };

    explicit UserListModel(const QString &rootText, QObject *parent = nullptr);
    UserListModel(const QString &rootText, const Pacing &pacing, QObject *parent = nullptr);
    ~UserListModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // What the directory knows of a user's role now.
    enum class Privilege { NotKnown, Privileged, NotPrivileged };

    QString displayName(const QString &uri) const;
    // Known and privileged (a dispatcher or a technician).
    bool isPrivilegedUser(const QString &uri) const;
    QString contactUri(const QString &uri) const;
    QStringList userIdsInDomain(const QString &domain) const;
    void setMandatoryUserList(const QStringList &users);
    // From the list request of a load until the groups reply of its last user.
    bool isLoading() const;
    // A role is known once the server has answered for it: a load's role reply, or one asked
    // for alone. During a load the roles of the list it replaces stand until that list has
    // been read. Out of a load, a URI the directory lacks, or one of another domain, is not
    // privileged; a user whose role request had no answer is not known.
    Privilege privilege(const QString &uri) const;
    bool isRoleKnown(const QString &uri) const;
    // Asks the server for one user's role ahead of a load's requests; roleKnown follows its
    // answer. Its answer stands for the rest of the load, also in a list read after it.
    void askRole(const QString &uri);
    // The role a role reply names (0 subscriber, 1 dispatcher, 2 technician); -1 when the
    // reply names none (an empty reply among them).
    static int roleFromReply(const QString &reply);

    // Inserts one row with a null text where the predicate puts the given text; the caller
    // sets the row's text. An invalid index when the row could not be inserted.
    QModelIndex insertSorted(const QString &text, const RowCompare &predicate, const QModelIndex &parent);

    static QString noGroupName();
    static QString mimeType();

signals:
    void userListReloaded();
    void setWarning(const QString &msg);
    void clearWarning(const QString &msg);
    void dispatcherRegistered();
    // A directory load found the dispatcher's own account registered (its row is in place).
    void dispatcherListedRegistered();
    void loadingChanged(bool loading);
    // Every user of the last load has its role and groups.
    void userListLoaded();
    // The server has answered for this user's role.
    void roleKnown(const QString &uri);

public slots:
    void eslConnected();
    void registeredEvent(const ESL2::Event &event);
    void presenceEvent(const ESL2::Event &event);

private slots:
    void userListReceived(const QString &res, const QVariant &ctx);
    void userGroupsReceived(const QString &res, const QVariant &ctx);
    void userRoleReceived(const QString &res, const QVariant &ctx);
    void aheadRoleReceived(const QString &res, const QVariant &ctx);
    void userContactsReceived(const QString &res, const QVariant &ctx);

private:
    UserTreeNode *nodeOf(const QModelIndex &index) const;
    const UserRecord *findUser(const QString &uri) const;
    QIcon statusIcon(const QString &uri, const UserRecord &user) const;
    int sortedPosition(const QString &text, const RowCompare &predicate, const QModelIndex &parent) const;
    QModelIndex findGroupRow(const QString &name) const;
    bool groupHoldsUser(const QModelIndex &group, int position, const QString &uri, const QString &name) const;
    void placeUserInGroup(const QString &uri, const UserRecord &user, const QString &groupName);
    void requestUserDetails(const QString &uri);
    bool storeRole(const QString &uri, const QString &reply, bool askedAlone);
    void startListRoles();
    bool holdingCalls() const;
    void holdCall(std::function<void()> call);
    void runHeldCalls();
    void readListLines();
    void endListReading();
    void keepDirectory(const QString &res);
    void askAboutListedUsers(int count);
    void askAboutNextListedUsers();
    void finishListReload();
    void updateLoading();
    QModelIndexList rowsOfUser(const QString &uri) const;
    bool isRegisteredNode(const UserTreeNode *node) const;
    void countedChange(const QModelIndex &group, int delta);
    void indexNode(UserTreeNode *node);
    void unindexNode(UserTreeNode *node);
    void unindexSubtree(UserTreeNode *node);
    void clearTree();
    void freeSomeReplaced();

    void askForContacts(const QString &uri, const QString &endedContact);
    void showRegistration(const QString &uri, UserRecord &user, bool registered);

    QString warningText(const QString &uri, const QString &name) const;
    void postWarning(const QString &uri, const QString &name);
    void withdrawWarning(const QString &uri, const QString &name);

    QHash<QString, UserRecord> users;
    // The users whose role reply has come since the last list reply.
    QSet<QString> rolesAnswered;
    // Roles asked for alone during the load under way, by URI: they stand over a list read
    // after their answer, until that list's own replies come.
    QHash<QString, int> rolesAhead;
    // Roles asked for alone whose answer has not come.
    QSet<QString> aheadRolesDue;
    UserTreeNode *root;
    // Every node under its text, kept on every change of the tree, so that an event finds a
    // user's rows at the same cost whatever the size of the directory.
    QHash<QString, QVector<UserTreeNode *>> nodesByText;
    QIcon redIcon;
    QIcon violetIcon;
    QIcon greenIcon;
    QIcon blueIcon;
    QIcon redOwnIcon;
    QIcon violetOwnIcon;
    QIcon greenOwnIcon;
    QIcon blueOwnIcon;
    QSet<QString> mandatoryUsers;
    // The warning text standing for each watched URI, so that exactly that text is withdrawn.
    QHash<QString, QString> postedWarnings;
    // A long list is asked about in steps of a bounded number of users, one step per pass of
    // the event loop, so that no pass holds thousands of requests; the own-account row and
    // userListReloaded follow the last step, so every request of the load stays ahead of what
    // that signal posts.
    QStringList listedUris;
    int nextListed = 0;
    QHash<QString, UserRecord> vanishedUsers;
    QTimer listStep;
    // A list reply is read a bounded number of lines per pass. Until its last line the
    // previous directory stands whole (users, tree, roles answered), and every call that
    // would read or change it waits in heldCalls, in arrival order, to run after the list
    // (a bounded number per pass; what comes meanwhile waits behind them).
    struct ListReading
    {
        QString text;
        // The header line has the list's fields: a list, even one without users.
        bool listHeader = false;
        // Start of the next line; past the end when every line has been read.
        int position = 0;
        QHash<QString, UserRecord> users;
        QStringList uris;
        // Texts shared with the line before.
        QString context;
        QString domain;
        QString group;
    };
    std::unique_ptr<ListReading> reading;
    QTimer readStep;
    int listLinesPerPass;
    std::deque<std::function<void()>> heldCalls;
    QTimer heldStep;
    bool runningHeldCalls = false;
    // The nodes of a tree taken down whole, freed a group at a time in later passes, and the
    // records of the directories a load replaced, a bounded number at a time.
    QList<UserTreeNode *> nodesToFree;
    QList<QHash<QString, UserRecord>> recordsToFree;
    QTimer freeStep;
    // Requests of the loads still unanswered: list requests, and groups requests (each user's
    // last reply).
    int listRepliesDue = 0;
    int groupsRepliesDue = 0;
    bool loadingShown = false;
    // The users whose contacts have been asked for after a device left: the replies due and
    // the devices (contactKey) reported gone meanwhile.
    struct ContactCheck
    {
        int repliesDue = 0;
        QStringList endedContacts;
    };
    QHash<QString, ContactCheck> contactChecks;
};

extern UserListModel *g_userListModel;
