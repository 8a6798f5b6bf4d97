#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <QListView>

#include "links/esl/ESL2.h"
#include "views/ConferenceListView.h"
#include "views/ConferenceParticipantsView.h"
#include "views/RecordListView.h"
#include "views/UserListView.h"

class AudioSettingsPage;
class ConferenceActions;
class ConferenceCalling;
class ConferencesPage;
class CUserAddEditDialog;
class CUserInfoDialog;
class ErrorPanel;
class LineEditEscapeKey;
class UserAdministration;
class PhoneBookPage;
class RecordingsPage;
class PrimaryConferencePolicy;
class TelephoneNumberDlg;
class QAction;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QWidget;
class SettingsApplier;
class SettingsPages;

// The dispatcher console's main window. One exists per login: the login loop creates it
// after the login dialog was accepted and deletes it when the event loop of that login ends.
//
// The window holds the frame: the side menu with the page toggles and the microphone, the
// warnings banner, the page stack, the SSH worker thread, the reaction to a silent Event
// Socket link and to SIP registration errors, closing, Alt+Q and Ctrl+Q. Every other slot is
// a short forwarder to the class that holds its behaviour:
//
//   conferences page, its panes, the
//   users pane's toggle and filter row . ConferencesPage (the views are members here)
//   phone book page .................... PhoneBookPage
//   calling into conferences ........... ConferenceCalling
//   conference actions ................. ConferenceActions
//   primary-conference policy .......... PrimaryConferencePolicy
//   user administration ................ UserAdministration
//   recordings page and playback ....... RecordingsPage, RecordingPlayer
//   settings pages and saving .......... SettingsPages
//   audio settings page ................ AudioSettingsPage
//
// Each of them is created by one build or wire function of the constructor and given its
// collaborators there.
class MainAppFrameWindow3 : public QMainWindow
{
    Q_OBJECT
    // Reaches the pages and the player to check what closing does with them.
    friend class MainWindowTest;

public:
    MainAppFrameWindow3();
    ~MainAppFrameWindow3() override;

signals:
    void ApplyRecordFilter(int iFilteredConferences, QDateTime from, QDateTime to);
    void LoadFile(QString qsFileName);
    void SaveFile(QString qsFileName, QString qsFileContent);
    void EraseFile(QString qsFileName);
    void ReregisterSSHKey();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    // Frame: page switching, microphone, users pane foot, link health (this class).
    void HomeButtonPressed();
    void SoundButtonPressed();
    void PreferencesButtonPressed();
    void PhonebookButtonPressed();
    void MicrophoneButtonPressed();
    void toggleShowUnregistered();
    void FilterZoomButtonPressed();
    void FilterCloseButtonPressed();
    void eslConnectionDead(bool dead);
    void uaRegistrationError(const QString &error);

    // Calling into conferences (ConferenceCalling).
    void StartConferenceButtonPressed();
    void TelephoneButtonPressed();
    void TelephoneNumberaccepted();
    void TelephoneNumberrejected();
    void callToConference(const QSet<QString> &users);
    void callToConference(const QString &confName, const QString &uri, bool pstn = false);
    void doCallToConference(const QString &res, const QVariant &context);
    void saveCallJobId(const QString &res, const QVariant &context);

    // Conference selection and conference actions (ConferenceActions).
    void EditUsersListButtonPressed();
    void EndConferenceButtonPressed();
    void conferenceSelected(const QModelIndex &index);
    void conferenceDeselected(const QModelIndex &index);
    void conferenceRenamed(Qt::Orientation orientation, int first, int last);
    void transferRequest(const QString &toConference, const QString &fromConference,
                         const QString &memberId);
    void transferResult(const QString &res, const QVariant &context);

    // Primary-conference policy (PrimaryConferencePolicy).
    void userEnteredConference(const QString &confName, const QString &uri);
    void userLeftConference(const QString &confName, const QString &uri);
    void dispatcherLeftConference();
    void dispatcherCallError(const QString &confName, const QString &error);

    // User administration (UserAdministration).
    void EditUsersButtonPressed();
    void userInformation(const QString &uri);
    void FileLoaded(const QString &qsFileText);
    void FileSaved();
    void FileDeleted();
    void FileLoadSaveError(const QString &qsWarningMessage);
    void SSHKeyChanged(const QString &qsUserToLoad, const QString &qsFileContent, bool bErase,
                       int knownHostState, const QString &hostKeyHash);
    void UserInfoDlgFinished(int Result);
    void UserEditDlgFinished(int Result);
    void reportEslError(const QString &res, const QVariant &context);

    // Recordings page and playback (RecordingsPage, RecordingPlayer).
    void ApplyFilter();
    void ClearFilter();
    void recordSelected(const QModelIndex &index);
    void recordDeselected();
    void recordFilterDone();
    void recordingTime(const QDateTime &start, const QDateTime &end, const QString &file);
    void PlayButtonPressed();
    void StopButtonPressed();
    void recordSliderUpdate(qlonglong posMS);
    void recordSliderUpdate();
    void valueChangeForSlider(int value);
    void recordSliderReleased();
    void playFileResult(const QString &res, const QVariant &context);
    void pausePlayResult(const QString &res, const QVariant &context);
    void stopResult(const QString &res, const QVariant &context);
    void stopResult2(const QString &res, const QVariant &context);
    void fileSeekResult(const QString &res, const QVariant &context);
    void conferenceEvent(const ESL2::Event &event);

    // Settings pages and saving (SettingsPages).
    void ConnectionEditButtonPressed();
    void ConferencesEditButtonPressed();
    void AppearanceEditButtonPressed();
    void AudioEditButtonPressed();
    void MiscalleousButtonPressed();
    void configurationChanged();
    void MediaPortEdittextEdited(const QString &text);
    void SaveSettingsPressed();
    void CancelSettingsChangePressed();
    void absentUserDataChanged();
    void absentApplyChecked();
    void userListReloaded();

    // Audio settings page (AudioSettingsPage).
    void SoundInputVolumeSliderChanged(int value);
    void SoundOutputVolumeSliderChanged(int value);
    void SystemSoundVolumeSliderChanged(int value);
    void systemStartSoundTest();
    void systemStopSoundTest();
    void pjsipStartSoundTest();
    void pjsipStopSoundTest();

private:
    enum Page { ConferencesPageIndex = 0, RecordingsPageIndex = 1, SettingsPageIndex = 2, PhoneBookPageIndex = 3 };

    // Frame (this class).
    void buildSideMenu();
    QToolButton *addPageButton(const QString &objectName, const QIcon &icon, const QString &toolTip);
    void buildCentralPanel();
    QWidget *buildConferencesPage();
    void connectConferencesPage();
    void connectModels();
    void selectFirstConference();
    void connectSshCommands();
    void connectLinks();
    void addDispatcherAccount();
    void installKeyFilter();
    void stopPlaybackOnServer();
    void stopSshThread();

    // One per later behaviour; each creates its class and makes that class's own connections.
    QWidget *buildRecordingsPage();
    QWidget *buildSettingsPage();
    void wireCalling();
    void wireConferenceActions();
    void wirePrimaryConferencePolicy();
    void wireUserAdministration();
    void wireRecordings();
    void wireSettings();
    void closePendingUserDialogs();
    int microphoneLevel() const;

    QToolBar *sideMenu = nullptr;
    QIcon conferencesIcon;
    QIcon recordingsIcon;
    QIcon settingsIcon;
    QIcon phoneBookIcon;
    QIcon micOnIcon;
    QIcon micMutedIcon;
    QIcon showUnregisteredIcon;
    QIcon hideUnregisteredIcon;
    QAction *micAction = nullptr;
    QWidget *centralPanel = nullptr;
    ErrorPanel *warningsPanel = nullptr;
    QIcon appIcon;
    bool micMuted = false;
    QStackedWidget *pageStack = nullptr;

    // User administration (UserAdministration).
    UserAdministration *userAdministration = nullptr;

    ConferencesPage *conferencesPage = nullptr;
    QStackedWidget *userPaneBottom = nullptr;
    LineEditEscapeKey *userFilterEdit = nullptr;
    QLabel *participantsTitle = nullptr;
    QPushButton *endConferenceButton = nullptr;
    QPushButton *recallButton = nullptr;
    QPushButton *telephoneButton = nullptr;
    TelephoneNumberDlg *telephoneDialog = nullptr;
    CUserInfoDialog *pendingInfoDialog = nullptr;
    CUserAddEditDialog *pendingEditDialog = nullptr;
    QWidget *logPane = nullptr;
    QPlainTextEdit *logView = nullptr;

    // The recordings page with its widgets and the player that holds the playback state
    // (what closeEvent and the destructor stop).
    RecordingsPage *recordingsPage = nullptr;

    // Settings page widgets and Save (SettingsPages, AudioSettingsPage, SettingsApplier).
    AudioSettingsPage *audioSettings = nullptr;
    SettingsPages *settingsPages = nullptr;
    SettingsApplier *settingsApplier = nullptr;

    // Holds the phone book file as it was at its last load.
    PhoneBookPage *phoneBookPage = nullptr;
    QPlainTextEdit *phoneBookView = nullptr;
    QThread sshThread;

    UserListView userListView;
    ConferenceListView conferenceListView;
    RecordListView recordListView;
    ConferenceParticipantsView participantsView;
    QListView recordParticipantsView;

    bool ownTransferPending = false;
    QTimer primaryCallTimer;

    // Calling, conference actions and the policy; children of the window.
    ConferenceCalling *calling = nullptr;
    ConferenceActions *conferenceActions = nullptr;
    PrimaryConferencePolicy *primaryConferencePolicy = nullptr;
};

extern MainAppFrameWindow3 *g_mainWindow;
