#pragma once

#include <QIcon>
#include <QSplitter>

class ConferenceListModel;
class ConferenceListView;
class ConferenceParticipantsView;
class LineEditEscapeKey;
class Logger;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class UserListModel;
class UserListView;

// Page 0 of the main window: the users, conferences, participants and log panes side by
// side. The views belong to the window and are placed here; the page holds the users pane's
// own behaviour (the unregistered-users toggle and the filter row) and turns the other
// buttons into intent signals.
class ConferencesPage : public QSplitter
{
    Q_OBJECT

public:
    struct Models
    {
        UserListModel *users = nullptr;
        ConferenceListModel *conferences = nullptr;
        // Shown in the log pane, newest line first.
        Logger *programLog = nullptr;
        bool showLog = true;
    };

    ConferencesPage(UserListView &users, ConferenceListView &conferences, ConferenceParticipantsView &participants,
                    const Models &models, const QIcon &showUnregisteredIcon, const QIcon &hideUnregisteredIcon,
                    QWidget *parent = nullptr);

    // Flips the users pane between showing and hiding unregistered users and gives the
    // toggle the icon of the new state.
    void toggleShowUnregistered();
    void openFilter();
    void closeFilter();

    // The dial pad's anchor.
    const QPushButton *telephone() const { return telephoneButton; }
    QWidget *log() const { return logPane; }

public slots:
    void setParticipantsTitle(const QString &title);
    void setEndConferenceEnabled(bool enabled);
    void setRecallEnabled(bool enabled);

signals:
    void addUserPressed();
    void newConferencePressed();
    void endConferencePressed();
    void recallPressed();
    void telephonePressed();

private:
    void connectUsersPane();
    void connectButtons();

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

    QWidget *buildUsersPane(UserListView &users);
    QWidget *buildUserButtonRow();
    QWidget *buildUserFilterRow();
    QWidget *buildConferencesPane(ConferenceListView &conferences);
    QWidget *buildParticipantsPane(ConferenceParticipantsView &participants);
    QWidget *buildLogPane();

    const Models models;
    UserListView &userListView;
    const QIcon showUnregisteredIcon;
    const QIcon hideUnregisteredIcon;
};
