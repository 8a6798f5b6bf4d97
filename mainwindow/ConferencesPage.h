#pragma once

#include <QIcon>
#include <QSplitter>

class ConferenceListView;
class ConferenceParticipantsView;
class LineEditEscapeKey;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class UserListView;

// Page 0 of the main window: the users, conferences, participants and log panes side by
// side. The views belong to the window and are placed here; the page holds the users pane's
// own behaviour (the unregistered-users toggle and the filter row).
class ConferencesPage : public QSplitter
{
    Q_OBJECT

public:
    ConferencesPage(UserListView &users, ConferenceListView &conferences,
                    ConferenceParticipantsView &participants, const QIcon &showUnregisteredIcon,
                    const QIcon &hideUnregisteredIcon, QWidget *parent = nullptr);

    // Flips the users pane between showing and hiding unregistered users and gives the
    // toggle the icon of the new state.
    void toggleShowUnregistered(QPushButton *toggle);
    void openFilter();
    void closeFilter();

    // Users pane.
    QPushButton *showUnregisteredButton = nullptr;
    QPushButton *addUserButton = nullptr;
    QPushButton *filterButton = nullptr;
    QPushButton *closeFilterButton = nullptr;
    QStackedWidget *userPaneBottom = nullptr;
    LineEditEscapeKey *userFilterEdit = nullptr;
    // Conferences pane.
    QPushButton *newConferenceButton = nullptr;
    // Participants pane.
    QLabel *participantsTitle = nullptr;
    QPushButton *endConferenceButton = nullptr;
    QPushButton *recallButton = nullptr;
    QPushButton *telephoneButton = nullptr;
    // Log pane.
    QWidget *logPane = nullptr;
    QPlainTextEdit *logView = nullptr;

private:
    QWidget *buildUsersPane(UserListView &users);
    QWidget *buildUserButtonRow();
    QWidget *buildUserFilterRow();
    QWidget *buildConferencesPane(ConferenceListView &conferences);
    QWidget *buildParticipantsPane(ConferenceParticipantsView &participants);
    QWidget *buildLogPane();

    UserListView &userListView;
    const QIcon showUnregisteredIcon;
    const QIcon hideUnregisteredIcon;
};
