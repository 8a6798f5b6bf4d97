#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QTreeView>

class MyContextMenu;
class QMenu;
class UserListItemDelegate;

// The users pane: the directory's groups and their users, filtered by text and registration,
// with type-ahead, the user and group menus, and the call request for the selected users.
// Reads the model through item roles only; the drag payload is the model's.
class UserListView : public QTreeView
{
    Q_OBJECT

public:
    explicit UserListView(QWidget *parent = nullptr);
    ~UserListView() override;

    void setModel(QAbstractItemModel *model) override;
    void reset() override;
    void keyboardSearch(const QString &search) override;

    MyContextMenu *userMenu;
    QMenu *groupMenu;
    // While false, unregistered users are hidden; flipped by setShowUnregistered.
    bool showUnregistered = true;
    QString filterText;
    QString searchText;
    QElapsedTimer searchTimer;

    // Why a call asked for from this pane was not sent: nothing selected, or no registered
    // user among the selected users and groups (the first of them named).
    static QString nothingSelectedText();
    // The user named as the warnings do: display name in quotes, then the URI.
    static QString notRegisteredText(const QString &name, const QString &uri);
    static QString noRegisteredMembersText(const QString &group);

signals:
    void callToConference(const QSet<QString> &uris);
    void userInformation(const QString &uri);
    // A call asked for here could not go out; the text says why.
    void callNotSent(const QString &text);

public slots:
    void setFilter(const QString &filter);
    void setFilter();
    void setShowUnregistered(bool show);
    void showHideAllUsersGroup();

protected slots:
    void onCustomContextMenu(const QPoint &point);
    void copyDisplayName();
    void copyUserName();
    void copyURI();
    void callToConference();
    void userInfoSelected();

    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

protected:
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool applyFilter(const QString &filter, const QModelIndex &parent);
    bool rowMatches(const QString &filter, const QModelIndex &index) const;
    bool rowPasses(const QModelIndex &index);
    void filterRows(const QModelIndex &parent, int start, int end);
    void updateAncestors(QModelIndex parent);
    bool hasShownChild(const QModelIndex &parent) const;
    QMenu *menuOfSender() const;
    void repaintChangedRows();
    void paceRowRepaints();

    std::unique_ptr<UserListItemDelegate> delegate;
    // Status icons and group counts change with every call of every user: the rows are
    // gathered and, a moment later, only those on screen are repainted. A change of the
    // rows themselves repaints the whole viewport, so stale entries cost nothing.
    QSet<QModelIndex> changedRows;
    QTimer *rowRepaintTimer;
    // A directory load adds and fills rows on every pass, and each change of the rows
    // repaints the whole viewport: within a burst the viewport is repainted once a pause.
    QElapsedTimer lastRowChange;
    QTimer *repaintPause;
};
