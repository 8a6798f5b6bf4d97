#pragma once

#include <QDateTime>
#include <QIcon>
#include <QMainWindow>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QVariant>

#include <QListView>

#include "links/esl/ESL2.h"
#include "views/ConferenceListView.h"
#include "views/ConferenceParticipantsView.h"
#include "views/RecordListView.h"
#include "views/UserListView.h"

class AudioSettingsPage;
class ConferenceParticipantsModel;
class ConferencesPage;
class ConsoleOperations;
class ErrorPanel;
class UserAdministration;
class PhoneBookPage;
class RecordingsPage;
class TelephoneNumberDlg;
class QAction;
class QCloseEvent;
class QKeyEvent;
class QPlainTextEdit;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QWidget;
class SettingsPages;
class SshCommandsThread;

// The dispatcher console's main window. One exists per login: the login loop creates it
// after the login dialog was accepted and deletes it when the event loop of that login ends.
//
// The window is the frame: the side menu with the page toggles and the microphone, the
// warnings banner, the page stack, the dial pad's place, the SSH worker thread, the reaction
// to a silent Event Socket link and to SIP registration errors, closing, Alt+Q and Ctrl+Q
// (MainAppFrameWindow3.cpp). It builds the pages and the views, creates the login's
// ConsoleOperations, and in connectPages() connects the pages' and views' intents to the
// operations' parts (ConferenceCalling, ConferenceActions, RecordingPlayer, ...) and their
// signals back to the pages and to boxes.
//
// Who calls what:
//   the frame's own slots ........ the side menu, the dial pad, ESL2 and CPJSIPSUA, through
//                                  the connections the window makes
//   the forwarding slots ......... callers of the named slots only, nothing in production
//                                  (MainAppFrameWindow3Forwarders.cpp); each slot hands on to
//     users pane .................. ConferencesPage
//     calling into conferences .... ConferenceCalling
//     conference actions .......... ConferenceActions
//     primary-conference policy ... PrimaryConferencePolicy
//     user administration ......... UserAdministration (dialogs), UserDirectoryRequests
//     recordings page ............. RecordingsPage
//     recording playback .......... RecordingPlayer
//     settings pages and saving ... SettingsPages
//     audio settings page ......... AudioSettingsPage
class MainAppFrameWindow3 : public QMainWindow
{
    Q_OBJECT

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
    // The frame's own slots, connected by the window (this class).
    void HomeButtonPressed();
    void SoundButtonPressed();
    void PreferencesButtonPressed();
    void PhonebookButtonPressed();
    void MicrophoneButtonPressed();
    void eslConnectionDead(bool dead);
    void eslDisconnected(const QString &reason);
    void eslConnected();
    void uaRegistrationError(const QString &error);
    // The dial pad over the participants pane and its number (ConferenceCalling).
    void TelephoneButtonPressed();
    void TelephoneNumberaccepted();

    // Forwarding slots: each hands on to the class that does the work. Production code
    // connects to those classes directly and calls none of these
    // (MainAppFrameWindow3Forwarders.cpp).

    // Users pane's toggle and filter row (ConferencesPage).
    void toggleShowUnregistered();
    void FilterZoomButtonPressed();
    void FilterCloseButtonPressed();

    // Calling into conferences (ConferenceCalling).
    void StartConferenceButtonPressed();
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
    void transferRequest(const QString &toConference, const QString &fromConference, const QString &memberId);
    void transferResult(const QString &res, const QVariant &context);

    // Primary-conference policy (PrimaryConferencePolicy).
    void userEnteredConference(const QString &confName, const QString &uri);
    void userLeftConference(const QString &confName, const QString &uri);
    void dispatcherLeftConference();
    void dispatcherCallError(const QString &confName, const QString &error);

    // User administration (UserAdministration; the file answers and replies UserDirectoryRequests).
    void EditUsersButtonPressed();
    void userInformation(const QString &uri);
    void FileLoaded(const QString &qsFileText);
    void FileSaved();
    void FileDeleted();
    void FileLoadSaveError(const QString &qsWarningMessage);
    void SSHKeyChanged(const QString &qsUserToLoad, const QString &qsFileContent, bool bErase, int knownHostState,
                       const QString &hostKeyHash);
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

    // Building (this class): the frame, then the pages and their behaviour classes.
    void buildSideMenu();
    QToolButton *addPageButton(const QString &objectName, const QIcon &icon, const QString &toolTip);
    void buildCentralPanel();
    QWidget *buildConferencesPage();
    QWidget *buildRecordingsPage();
    QWidget *buildSettingsPage();
    void createOperations();
    void createUserAdministration();

    // Wiring, one place: every connection of the window is made by one of these.
    void connectPages();
    void connectConferencesPage();
    void connectOperations();
    void connectRecordings();
    void connectSettings();
    void connectSshCommands();
    void connectLinks();
    void installKeyFilter();

    void selectFirstConference();
    void showParticipants(ConferenceParticipantsModel *participants);
    void addDispatcherAccount();
    void stopPlaybackOnServer();
    void stopSshThread();
    void closePendingUserDialogs();
    int microphoneLevel() const;
    void showLinkState();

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
    // The Event Socket link: silent (a request unanswered), lost (closed, not back yet), and
    // whether its warning and the disabled pages are shown.
    bool linkSilent = false;
    bool linkLost = false;
    bool linkDownShown = false;
    QStackedWidget *pageStack = nullptr;

    // User administration (UserAdministration).
    UserAdministration *userAdministration = nullptr;

    ConferencesPage *conferencesPage = nullptr;
    TelephoneNumberDlg *telephoneDialog = nullptr;

    // The recordings page with its widgets; the playback state is the operations' player
    // (what closeEvent and the destructor stop).
    RecordingsPage *recordingsPage = nullptr;

    // Settings page widgets and Save (SettingsPages, AudioSettingsPage; the operations' SettingsApplier).
    AudioSettingsPage *audioSettings = nullptr;
    SettingsPages *settingsPages = nullptr;

    // Holds the phone book file as it was at its last load.
    PhoneBookPage *phoneBookPage = nullptr;
    QPlainTextEdit *phoneBookView = nullptr;
    // The SSH command object's worker thread; a child of the window.
    SshCommandsThread *sshThread = nullptr;

    UserListView userListView;
    ConferenceListView conferenceListView;
    RecordListView recordListView;
    ConferenceParticipantsView participantsView;
    QListView recordParticipantsView;

    // What this login does on the server: the calling chain, the conference actions, the
    // policy and the own-line state; a child of the window.
    ConsoleOperations *operations = nullptr;
};

extern MainAppFrameWindow3 *g_mainWindow;
