#include "mainwindow/MainAppFrameWindow3.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "links/esl/EslCommands.h"
#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"
#include "mainwindow/AudioSettingsPage.h"
#include "mainwindow/ConferenceActions.h"
#include "mainwindow/ConferenceCalling.h"
#include "mainwindow/ConferencesPage.h"
#include "mainwindow/PhoneBookPage.h"
#include "mainwindow/PrimaryConferencePolicy.h"
#include "mainwindow/RecordingPlayer.h"
#include "mainwindow/RecordingsPage.h"
#include "mainwindow/SettingsApplier.h"
#include "mainwindow/SettingsPages.h"
#include "mainwindow/UserAdministration.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/RecordListModel.h"
#include "models/UserListModel.h"
#include "views/ErrorPanel.h"
#include "views/KeyEnterReceiver.h"
#include "views/LineEditEscapeKey.h"
#include "views/PlainText.h"
#include "views/TelephoneNumberDlg.h"

namespace {

const char kDeadLinkWarning[] = "Нет ответа от сервера FreeSwitch";
// How long closing waits for the file link's thread before and after cutting its connection.
const unsigned long kSshThreadWaitMs = 2000;

QIcon pageIcon(const QString &offImage, const QString &onImage)
{
    QIcon icon;
    icon.addFile(offImage, QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(onImage, QSize(), QIcon::Normal, QIcon::On);
    return icon;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------------------------

MainAppFrameWindow3::MainAppFrameWindow3()
    : micOnIcon(QStringLiteral(":/Data/menu_mic-10.png"))
    , micMutedIcon(QStringLiteral(":/Data/menu_mic-mute.png"))
    , showUnregisteredIcon(QStringLiteral(":/Data/showUnregistered.png"))
    , hideUnregisteredIcon(QStringLiteral(":/Data/hideUnregistered.png"))
    , appIcon(QStringLiteral(":/Data/blue.ico"))
{
    primaryCallTimer.setSingleShot(true);

    buildSideMenu();
    buildCentralPanel();
    setWindowIcon(appIcon);

    wireCalling();
    wireConferenceActions();
    wirePrimaryConferencePolicy();
    wireUserAdministration();
    wireRecordings();
    wireSettings();

    connectModels();
    g_sshCommands->moveToThread(&sshThread);
    connectSshCommands();
    connectLinks();
    if (!g_config.ExternalUA)
        addDispatcherAccount();
    sshThread.start(QThread::InheritPriority);
    g_relogin = 0;
    installKeyFilter();
}

MainAppFrameWindow3::~MainAppFrameWindow3()
{
    // Ctrl+Q ends the event loop without a close event: a recording may still play and the
    // thread may still run here.
    stopPlaybackOnServer();
    stopSshThread();
    delete telephoneDialog;
    telephoneDialog = nullptr;
}

void MainAppFrameWindow3::buildSideMenu()
{
    sideMenu = new QToolBar(this);
    sideMenu->setObjectName(QStringLiteral("sideMenu"));
    sideMenu->setMovable(false);
    sideMenu->setIconSize(QSize(58, 48));
    sideMenu->setContentsMargins(0, 0, 0, 0);
    addToolBar(Qt::LeftToolBarArea, sideMenu);

    conferencesIcon = pageIcon(QStringLiteral(":/Data/menu_conferences.png"),
                               QStringLiteral(":/Data/menu_conferences_white.png"));
    recordingsIcon = pageIcon(QStringLiteral(":/Data/menu_audiologs.png"),
                              QStringLiteral(":/Data/menu_audiologs_white.png"));
    settingsIcon = pageIcon(QStringLiteral(":/Data/menu_settings.png"),
                            QStringLiteral(":/Data/menu_settings_white.png"));
    phoneBookIcon = pageIcon(QStringLiteral(":/Data/menu_logs.png"),
                             QStringLiteral(":/Data/menu_logs_white.png"));

    QToolButton *conferences = addPageButton(QStringLiteral("conferencesPageButton"),
                                             conferencesIcon, QStringLiteral("Конференции"));
    conferences->setChecked(true);
    connect(conferences, &QToolButton::clicked, this, &MainAppFrameWindow3::HomeButtonPressed);
    connect(addPageButton(QStringLiteral("recordingsPageButton"), recordingsIcon,
                          QStringLiteral("Записи переговоров")),
            &QToolButton::clicked, this, &MainAppFrameWindow3::SoundButtonPressed);
    connect(addPageButton(QStringLiteral("settingsPageButton"), settingsIcon,
                          QStringLiteral("Настройки программы")),
            &QToolButton::clicked, this, &MainAppFrameWindow3::PreferencesButtonPressed);
    connect(addPageButton(QStringLiteral("phoneBookPageButton"), phoneBookIcon,
                          QStringLiteral("Телефонный справочник")),
            &QToolButton::clicked, this, &MainAppFrameWindow3::PhonebookButtonPressed);

    auto *spacer = new QWidget(sideMenu);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    sideMenu->addWidget(spacer);

    micAction = sideMenu->addAction(micOnIcon, QStringLiteral("Выключить микрофон"));
    micAction->setObjectName(QStringLiteral("micAction"));
    connect(micAction, &QAction::triggered, this, &MainAppFrameWindow3::MicrophoneButtonPressed);
}

QToolButton *MainAppFrameWindow3::addPageButton(const QString &objectName, const QIcon &icon,
                                                const QString &toolTip)
{
    auto *button = new QToolButton(sideMenu);
    button->setObjectName(objectName);
    button->setIcon(icon);
    button->setIconSize(sideMenu->iconSize());
    button->setToolTip(toolTip);
    button->setCheckable(true);
    button->setAutoExclusive(true);
    sideMenu->addWidget(button);
    return button;
}

void MainAppFrameWindow3::buildCentralPanel()
{
    centralPanel = new QWidget;
    auto *layout = new QVBoxLayout(centralPanel);

    warningsPanel = new ErrorPanel(nullptr, Qt::WindowFlags());
    warningsPanel->setObjectName(QStringLiteral("errorPanel"));
    warningsPanel->hide();
    layout->addWidget(warningsPanel);

    pageStack = new QStackedWidget;
    pageStack->setObjectName(QStringLiteral("pageStack"));
    pageStack->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageStack);

    pageStack->addWidget(buildConferencesPage());
    pageStack->addWidget(buildRecordingsPage());
    pageStack->addWidget(buildSettingsPage());
    phoneBookPage = new PhoneBookPage;
    phoneBookPage->setObjectName(QStringLiteral("phoneBookPage"));
    phoneBookView = phoneBookPage->view();
    pageStack->addWidget(phoneBookPage);

    pageStack->setCurrentIndex(ConferencesPageIndex);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(centralPanel);
}

QWidget *MainAppFrameWindow3::buildConferencesPage()
{
    conferencesPage = new ConferencesPage(userListView, conferenceListView, participantsView,
                                          showUnregisteredIcon, hideUnregisteredIcon);
    userPaneBottom = conferencesPage->userPaneBottom;
    userFilterEdit = conferencesPage->userFilterEdit;
    participantsTitle = conferencesPage->participantsTitle;
    endConferenceButton = conferencesPage->endConferenceButton;
    recallButton = conferencesPage->recallButton;
    telephoneButton = conferencesPage->telephoneButton;
    logPane = conferencesPage->logPane;
    logView = conferencesPage->logView;

    telephoneDialog = new TelephoneNumberDlg(this);
    telephoneDialog->setObjectName(QStringLiteral("telephoneDialog"));
    telephoneDialog->setWindowFlags(Qt::Widget);
    telephoneDialog->hide();

    connectConferencesPage();
    selectFirstConference();
    return conferencesPage;
}

// The view's selection signal reaches conferenceSelected, which shows that conference's
// participants; they are handed to the participants view once more directly, as the
// selection may not have changed.
void MainAppFrameWindow3::selectFirstConference()
{
    if (g_conferenceListModel->rowCount() == 0)
        return;
    conferenceListView.setCurrentIndex(g_conferenceListModel->index(0, 0));
    participantsView.setModel(g_conferenceListModel->participantsModelAt(0).data());
}

// The connections of the views and pane buttons, in the order the table of the window gives.
void MainAppFrameWindow3::connectConferencesPage()
{
    connect(&userListView, qOverload<const QSet<QString> &>(&UserListView::callToConference), this,
            qOverload<const QSet<QString> &>(&MainAppFrameWindow3::callToConference));
    connect(&userListView, &UserListView::userInformation, this,
            &MainAppFrameWindow3::userInformation);
    connect(&conferenceListView, &ConferenceListView::itemSelected, this,
            &MainAppFrameWindow3::conferenceSelected);
    connect(&conferenceListView, &ConferenceListView::itemDeselected, this,
            &MainAppFrameWindow3::conferenceDeselected);
}

void MainAppFrameWindow3::connectModels()
{
    auto *conferences = g_conferenceListModel;
    // By signature: the slot's third parameter has a default.
    connect(conferences, SIGNAL(callToConference(QString, QString)), this,
            SLOT(callToConference(QString, QString)));
    connect(conferences, &ConferenceListModel::transferRequest, this,
            &MainAppFrameWindow3::transferRequest);
    connect(conferences, &ConferenceListModel::userEnteredConference, this,
            &MainAppFrameWindow3::userEnteredConference);
    connect(conferences, &ConferenceListModel::userLeftConference, this,
            &MainAppFrameWindow3::userLeftConference);
    connect(conferences, &ConferenceListModel::dispatcherLeftConference, this,
            &MainAppFrameWindow3::dispatcherLeftConference);
    connect(conferences, &ConferenceListModel::dispatcherCallError, this,
            &MainAppFrameWindow3::dispatcherCallError);

    // The record list's selection and the record's times reach the recordings page, which
    // connects them itself (wireRecordings).

    connect(conferencesPage->showUnregisteredButton, &QPushButton::pressed, this,
            &MainAppFrameWindow3::toggleShowUnregistered);
    connect(conferencesPage->addUserButton, &QPushButton::pressed, this,
            &MainAppFrameWindow3::EditUsersButtonPressed);
    connect(conferencesPage->filterButton, &QPushButton::pressed, this,
            &MainAppFrameWindow3::FilterZoomButtonPressed);
    connect(userFilterEdit, &LineEditEscapeKey::EscapeKeyPressed, this,
            &MainAppFrameWindow3::FilterCloseButtonPressed);
    connect(userFilterEdit, &QLineEdit::textChanged, &userListView,
            qOverload<const QString &>(&UserListView::setFilter));
    connect(userFilterEdit, &LineEditEscapeKey::EscapeKeyPressed, &userListView,
            qOverload<>(&UserListView::setFilter));
    connect(conferencesPage->closeFilterButton, &QPushButton::pressed, this,
            &MainAppFrameWindow3::FilterCloseButtonPressed);
    connect(conferencesPage->closeFilterButton, &QPushButton::pressed, &userListView,
            qOverload<>(&UserListView::setFilter));
    connect(conferencesPage->newConferenceButton, &QPushButton::pressed, this,
            &MainAppFrameWindow3::EditUsersListButtonPressed);
    connect(endConferenceButton, &QPushButton::pressed, this,
            &MainAppFrameWindow3::EndConferenceButtonPressed);
    connect(&participantsView, &ConferenceParticipantsView::haveParticipants, endConferenceButton,
            &QPushButton::setEnabled);
    connect(recallButton, &QPushButton::pressed, this,
            &MainAppFrameWindow3::StartConferenceButtonPressed);
    connect(&participantsView, &ConferenceParticipantsView::canRecallToConference, recallButton,
            &QPushButton::setEnabled);
    connect(telephoneButton, &QPushButton::pressed, this,
            &MainAppFrameWindow3::TelephoneButtonPressed);
    connect(telephoneDialog, &QDialog::accepted, this, &MainAppFrameWindow3::TelephoneNumberaccepted);
    connect(telephoneDialog, &QDialog::rejected, this, &MainAppFrameWindow3::TelephoneNumberrejected);
    connect(&participantsView, SIGNAL(callToConference(QString, QString)), this,
            SLOT(callToConference(QString, QString)));

    connect(g_userListModel, &UserListModel::userListReloaded, this,
            &MainAppFrameWindow3::userListReloaded);
    connect(g_userListModel, &UserListModel::setWarning, warningsPanel, &ErrorPanel::addError);
    connect(g_userListModel, &UserListModel::clearWarning, warningsPanel, &ErrorPanel::removeError);
    connect(g_userListModel, &UserListModel::dispatcherRegistered, this,
            &MainAppFrameWindow3::dispatcherLeftConference);
}

void MainAppFrameWindow3::connectSshCommands()
{
    connect(this, &MainAppFrameWindow3::LoadFile, g_sshCommands, &SSHCommands::LoadFile);
    connect(this, &MainAppFrameWindow3::SaveFile, g_sshCommands, &SSHCommands::SaveFile);
    connect(this, &MainAppFrameWindow3::EraseFile, g_sshCommands, &SSHCommands::EraseFile);
    connect(this, &MainAppFrameWindow3::ReregisterSSHKey, g_sshCommands,
            &SSHCommands::ReregisterSSHKey);
    connect(g_sshCommands, &SSHCommands::FileLoaded, this, &MainAppFrameWindow3::FileLoaded);
    connect(g_sshCommands, &SSHCommands::FileSaved, this, &MainAppFrameWindow3::FileSaved);
    connect(g_sshCommands, &SSHCommands::FileDeleted, this, &MainAppFrameWindow3::FileDeleted);
    connect(g_sshCommands, &SSHCommands::FileLoadSaveError, this,
            &MainAppFrameWindow3::FileLoadSaveError);
    connect(g_sshCommands, &SSHCommands::SSHKeyChanged, this, &MainAppFrameWindow3::SSHKeyChanged);
    // The file link's thread keeps its own copy of the template.
    connect(settingsApplier, &SettingsApplier::applied, this, [] {
        QMetaObject::invokeMethod(g_sshCommands, "setUserFileTemplate", Qt::QueuedConnection,
                                  Q_ARG(QString, g_config.UserFileTemplate));
    });
}

void MainAppFrameWindow3::connectLinks()
{
    // The record model's search request and its answer are connected by the recordings page,
    // which re-emits the request as the window's ApplyRecordFilter (wireRecordings).
    connect(g_esl, &ESL2::connectionIsDead, this, &MainAppFrameWindow3::eslConnectionDead);
    connect(&g_sipUA, &CPJSIPSUA::registrationError, this,
            &MainAppFrameWindow3::uaRegistrationError, Qt::QueuedConnection);
}

void MainAppFrameWindow3::addDispatcherAccount()
{
    if (g_sipUA.addAccount(g_config.sessionURI.toStdString(),
                           g_config.sessionPassword.toStdString()))
        return;
    PlainText::warning(nullptr, QStringLiteral("Не удалось подключиться к ") + g_config.sessionURI
                             + QStringLiteral(": ") + QString::fromStdString(g_sipUA.accountError));
}

void MainAppFrameWindow3::installKeyFilter()
{
    auto *keyFilter = new KeyEnterReceiver(this);
    keyFilter->setObjectName(QStringLiteral("keyFilter"));
    connect(keyFilter, &KeyEnterReceiver::ShowHideAllUsersGroup, &userListView,
            &UserListView::showHideAllUsersGroup);
    connect(keyFilter, &KeyEnterReceiver::quit, qApp, &QCoreApplication::quit);
    installEventFilter(keyFilter);
}

// A recording played into a conference would go on playing there after the console left.
void MainAppFrameWindow3::stopPlaybackOnServer()
{
    if (recordingsPage)
        recordingsPage->player()->stopWithoutReply();
}

void MainAppFrameWindow3::stopSshThread()
{
    if (!sshThread.isRunning())
        return;
    sshThread.exit(0);
    if (sshThread.wait(kSshThreadWaitMs))
        return;
    // A request waits for a server that stopped answering: cut it off.
    qWarning("MainAppFrameWindow3::stopSshThread(): a file request is still running; its connection is cut");
    g_sshLink.cutConnection();
    if (!sshThread.wait(kSshThreadWaitMs))
        qCritical("MainAppFrameWindow3::stopSshThread(): the file link's thread does not end");
    sshThread.wait();
}

void MainAppFrameWindow3::keyPressEvent(QKeyEvent *event)
{
    QMainWindow::keyPressEvent(event);
}

void MainAppFrameWindow3::closeEvent(QCloseEvent *event)
{
    stopPlaybackOnServer();
    closePendingUserDialogs();
    QMainWindow::closeEvent(event);
    telephoneDialog->close();
    stopSshThread();
}

void MainAppFrameWindow3::HomeButtonPressed()
{
    pageStack->setCurrentIndex(ConferencesPageIndex);
}

void MainAppFrameWindow3::SoundButtonPressed()
{
    pageStack->setCurrentIndex(RecordingsPageIndex);
}

void MainAppFrameWindow3::PreferencesButtonPressed()
{
    pageStack->setCurrentIndex(SettingsPageIndex);
}

void MainAppFrameWindow3::PhonebookButtonPressed()
{
    if (pageStack->currentIndex() == PhoneBookPageIndex)
        return;
    pageStack->setCurrentIndex(PhoneBookPageIndex);
    if (telephoneDialog->isVisible())
        telephoneDialog->hide();
    phoneBookPage->showFile(g_config.PhoneBookPath);
}

void MainAppFrameWindow3::MicrophoneButtonPressed()
{
    micMuted = !micMuted;
    g_sipUA.setInputVolume(micMuted ? 0 : microphoneLevel());
    micAction->setIcon(micMuted ? micMutedIcon : micOnIcon);
    micAction->setToolTip(micMuted ? QStringLiteral("Включить микрофон")
                                   : QStringLiteral("Выключить микрофон"));
}

void MainAppFrameWindow3::toggleShowUnregistered()
{
    conferencesPage->toggleShowUnregistered(qobject_cast<QPushButton *>(sender()));
}

void MainAppFrameWindow3::FilterZoomButtonPressed()
{
    conferencesPage->openFilter();
}

void MainAppFrameWindow3::FilterCloseButtonPressed()
{
    conferencesPage->closeFilter();
}

void MainAppFrameWindow3::eslConnectionDead(bool dead)
{
    if (dead)
        warningsPanel->addError(QString::fromUtf8(kDeadLinkWarning));
    else
        warningsPanel->removeError(QString::fromUtf8(kDeadLinkWarning));
    pageStack->widget(ConferencesPageIndex)->setEnabled(!dead);
    pageStack->widget(RecordingsPageIndex)->setEnabled(!dead);
}

void MainAppFrameWindow3::uaRegistrationError(const QString &error)
{
    QMessageBox box(QMessageBox::Warning, QString(),
                    QStringLiteral("Ошибка регистрации SIP юзер-агента: ") + error);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// ---------------------------------------------------------------------------------------------
// Calling into conferences (ConferenceCalling)
// ---------------------------------------------------------------------------------------------

// The frame connects the views, buttons and models to the slots below (connectModels).
void MainAppFrameWindow3::wireCalling()
{
    calling = new ConferenceCalling(
        g_esl, g_conferenceListModel, g_userListModel, g_config, primaryCallTimer,
        [this] {
            QString name;
            return conferenceListView.selectedConferenceName(name) ? name : QString();
        },
        this);
}

void MainAppFrameWindow3::StartConferenceButtonPressed()
{
    calling->recall(participantsView.model());
}

// The dial pad floats over the participants pane, its bottom-right corner at the top-right
// corner of the telephone button.
void MainAppFrameWindow3::TelephoneButtonPressed()
{
    TelephoneNumberDlg *dialPad = telephoneDialog;
    if (dialPad->isVisible()) {
        dialPad->reject();
        return;
    }
    const QPoint corner = telephoneButton->mapTo(this, QPoint(0, 0));
    dialPad->move(corner.x() + telephoneButton->width() - dialPad->width(), corner.y() - dialPad->height());
    dialPad->clearNumber();
    dialPad->raise();
    dialPad->show();
}

void MainAppFrameWindow3::TelephoneNumberaccepted()
{
    calling->callNumber(telephoneDialog->number());
}

void MainAppFrameWindow3::TelephoneNumberrejected()
{
    telephoneDialog->clearNumber();
}

void MainAppFrameWindow3::callToConference(const QSet<QString> &users)
{
    calling->callUsers(users);
}

void MainAppFrameWindow3::callToConference(const QString &confName, const QString &uri, bool pstn)
{
    calling->callToConference(confName, uri, pstn);
}

void MainAppFrameWindow3::doCallToConference(const QString &res, const QVariant &context)
{
    calling->doCallToConference(res, context);
}

void MainAppFrameWindow3::saveCallJobId(const QString &res, const QVariant &context)
{
    calling->saveCallJobId(res, context);
}

// ---------------------------------------------------------------------------------------------
// Conference selection and conference actions (ConferenceActions)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::wireConferenceActions()
{
    conferenceActions = new ConferenceActions(g_esl, g_conferenceListModel, &participantsView, participantsTitle,
                                              ownTransferPending, this);
    // The first conference was selected while the page was built, before this existed.
    const QModelIndex current = conferenceListView.currentIndex();
    if (current.isValid())
        conferenceActions->conferenceSelected(current);
}

void MainAppFrameWindow3::EditUsersListButtonPressed()
{
    conferenceActions->newConference();
}

void MainAppFrameWindow3::EndConferenceButtonPressed()
{
    conferenceActions->endConference();
}

void MainAppFrameWindow3::conferenceSelected(const QModelIndex &index)
{
    if (conferenceActions)
        conferenceActions->conferenceSelected(index);
}

void MainAppFrameWindow3::conferenceDeselected(const QModelIndex &index)
{
    if (conferenceActions)
        conferenceActions->conferenceDeselected(index);
}

// ConferenceActions follows the header of the model it shows itself.
void MainAppFrameWindow3::conferenceRenamed(Qt::Orientation orientation, int first, int last)
{
    Q_UNUSED(orientation)
    Q_UNUSED(first)
    Q_UNUSED(last)
}

void MainAppFrameWindow3::transferRequest(const QString &toConference,
                                          const QString &fromConference, const QString &memberId)
{
    conferenceActions->transferRequest(toConference, fromConference, memberId);
}

void MainAppFrameWindow3::transferResult(const QString &res, const QVariant &context)
{
    conferenceActions->transferResult(res, context);
}

// ---------------------------------------------------------------------------------------------
// Primary-conference policy (PrimaryConferencePolicy)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::wirePrimaryConferencePolicy()
{
    primaryConferencePolicy = new PrimaryConferencePolicy(g_esl, g_conferenceListModel, g_userListModel, g_config,
                                                          g_myURI, *calling, conferenceActions, primaryCallTimer,
                                                          ownTransferPending, this);
}

void MainAppFrameWindow3::userEnteredConference(const QString &confName, const QString &uri)
{
    primaryConferencePolicy->userEnteredConference(confName, uri);
}

void MainAppFrameWindow3::userLeftConference(const QString &confName, const QString &uri)
{
    primaryConferencePolicy->userLeftConference(confName, uri);
}

void MainAppFrameWindow3::dispatcherLeftConference()
{
    primaryConferencePolicy->dispatcherLeftConference();
}

void MainAppFrameWindow3::dispatcherCallError(const QString &confName, const QString &error)
{
    primaryConferencePolicy->dispatcherCallError(confName, error);
}

// ---------------------------------------------------------------------------------------------
// User administration (UserAdministration)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::wireUserAdministration()
{
    userAdministration = new UserAdministration(g_esl, &g_config, &g_sshLink, this);
    userAdministration->setObjectName(QStringLiteral("userAdministration"));
    connect(userAdministration, &UserAdministration::LoadFile, this, &MainAppFrameWindow3::LoadFile);
    connect(userAdministration, &UserAdministration::SaveFile, this, &MainAppFrameWindow3::SaveFile);
    connect(userAdministration, &UserAdministration::EraseFile, this, &MainAppFrameWindow3::EraseFile);
    connect(userAdministration, &UserAdministration::ReregisterSSHKey, this,
            &MainAppFrameWindow3::ReregisterSSHKey);
}

// Closing the window deletes an open user dialog.
void MainAppFrameWindow3::closePendingUserDialogs()
{
    userAdministration->closeDialogs();
}

void MainAppFrameWindow3::EditUsersButtonPressed()
{
    userAdministration->EditUsersButtonPressed();
}

void MainAppFrameWindow3::userInformation(const QString &uri)
{
    userAdministration->userInformation(uri);
}

void MainAppFrameWindow3::FileLoaded(const QString &qsFileText)
{
    userAdministration->FileLoaded(qsFileText);
}

void MainAppFrameWindow3::FileSaved()
{
    userAdministration->FileSaved();
}

void MainAppFrameWindow3::FileDeleted()
{
    userAdministration->FileDeleted();
}

void MainAppFrameWindow3::FileLoadSaveError(const QString &qsWarningMessage)
{
    userAdministration->FileLoadSaveError(qsWarningMessage);
}

void MainAppFrameWindow3::SSHKeyChanged(const QString &qsUserToLoad, const QString &qsFileContent,
                                        bool bErase, int knownHostState, const QString &hostKeyHash)
{
    userAdministration->SSHKeyChanged(qsUserToLoad, qsFileContent, bErase, knownHostState, hostKeyHash);
}

void MainAppFrameWindow3::UserInfoDlgFinished(int Result)
{
    userAdministration->UserInfoDlgFinished(Result);
}

void MainAppFrameWindow3::UserEditDlgFinished(int Result)
{
    userAdministration->UserEditDlgFinished(Result);
}

void MainAppFrameWindow3::reportEslError(const QString &res, const QVariant &context)
{
    userAdministration->reportEslError(res, context);
}

// ---------------------------------------------------------------------------------------------
// Recordings page and playback (RecordingsPage, RecordingPlayback)
// ---------------------------------------------------------------------------------------------

QWidget *MainAppFrameWindow3::buildRecordingsPage()
{
    recordingsPage = new RecordingsPage(g_recordListModel, &recordListView, &recordParticipantsView, this);
    recordingsPage->widget()->setObjectName(QStringLiteral("recordingsPage"));
    return recordingsPage->widget();
}

void MainAppFrameWindow3::wireRecordings()
{
    connect(recordingsPage, &RecordingsPage::ApplyRecordFilter, this, &MainAppFrameWindow3::ApplyRecordFilter);
    connect(recordingsPage->player(), &RecordingPlayer::callToConference, this,
            qOverload<const QString &, const QString &, bool>(&MainAppFrameWindow3::callToConference));
}

void MainAppFrameWindow3::ApplyFilter()
{
    recordingsPage->ApplyFilter();
}

void MainAppFrameWindow3::ClearFilter()
{
    recordingsPage->ClearFilter();
}

void MainAppFrameWindow3::recordSelected(const QModelIndex &index)
{
    recordingsPage->recordSelected(index);
}

void MainAppFrameWindow3::recordDeselected()
{
    recordingsPage->recordDeselected();
}

void MainAppFrameWindow3::recordFilterDone()
{
    recordingsPage->recordFilterDone();
}

void MainAppFrameWindow3::recordingTime(const QDateTime &start, const QDateTime &end,
                                        const QString &file)
{
    recordingsPage->player()->recordingTime(start, end, file);
}

void MainAppFrameWindow3::PlayButtonPressed()
{
    recordingsPage->player()->PlayButtonPressed();
}

void MainAppFrameWindow3::StopButtonPressed()
{
    recordingsPage->player()->StopButtonPressed();
}

void MainAppFrameWindow3::recordSliderUpdate(qlonglong posMS)
{
    recordingsPage->player()->recordSliderUpdate(posMS);
}

void MainAppFrameWindow3::recordSliderUpdate()
{
    recordingsPage->player()->recordSliderUpdate();
}

void MainAppFrameWindow3::valueChangeForSlider(int value)
{
    recordingsPage->player()->valueChangeForSlider(value);
}

void MainAppFrameWindow3::recordSliderReleased()
{
    recordingsPage->player()->recordSliderReleased();
}

void MainAppFrameWindow3::playFileResult(const QString &res, const QVariant &context)
{
    recordingsPage->player()->playFileResult(res, context);
}

void MainAppFrameWindow3::pausePlayResult(const QString &res, const QVariant &context)
{
    recordingsPage->player()->pausePlayResult(res, context);
}

void MainAppFrameWindow3::stopResult(const QString &res, const QVariant &context)
{
    recordingsPage->player()->stopResult(res, context);
}

void MainAppFrameWindow3::stopResult2(const QString &res, const QVariant &context)
{
    recordingsPage->player()->stopResult2(res, context);
}

void MainAppFrameWindow3::fileSeekResult(const QString &res, const QVariant &context)
{
    recordingsPage->player()->fileSeekResult(res, context);
}

void MainAppFrameWindow3::conferenceEvent(const ESL2::Event &event)
{
    recordingsPage->player()->conferenceEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Settings pages and saving (SettingsPages)
// ---------------------------------------------------------------------------------------------

QWidget *MainAppFrameWindow3::buildSettingsPage()
{
    audioSettings = new AudioSettingsPage(g_config, g_sipUA, qobject_cast<ErrorPanel *>(warningsPanel), this);
    settingsPages = new SettingsPages(g_config, g_userListModel, g_sipDomain, *audioSettings, this);
    return settingsPages->page();
}

void MainAppFrameWindow3::wireSettings()
{
    SettingsApplier::Targets targets;
    targets.warningsPanel = qobject_cast<ErrorPanel *>(warningsPanel);
    targets.logPane = logPane;
    targets.phoneBookView = phoneBookView;
    targets.users = g_userListModel;
    targets.conferences = g_conferenceListModel;
    targets.records = g_recordListModel;
    settingsApplier = new SettingsApplier(g_config, g_sipUA, *settingsPages, targets, this);
    connect(settingsPages, &SettingsPages::saveRequested, this, &MainAppFrameWindow3::SaveSettingsPressed);
    connect(settingsApplier, &SettingsApplier::applied, this, &MainAppFrameWindow3::dispatcherLeftConference);
    connect(audioSettings, &AudioSettingsPage::microphoneVolumeMoved, this, [this] {
        if (!micMuted)
            return;
        micMuted = false;
        micAction->setIcon(micOnIcon);
        micAction->setToolTip(QStringLiteral("Выключить микрофон"));
    });
    // The watch list raises its first warnings at once: it is handed over once the
    // constructor has connected the user model's warnings to the panel.
    QTimer::singleShot(0, settingsPages, &SettingsPages::startWatching);
}

void MainAppFrameWindow3::ConnectionEditButtonPressed()
{
    settingsPages->showSubPage(SettingsPages::ConnectionPage);
}

void MainAppFrameWindow3::ConferencesEditButtonPressed()
{
    settingsPages->showSubPage(SettingsPages::ConferencePage);
}

void MainAppFrameWindow3::AppearanceEditButtonPressed()
{
    settingsPages->showSubPage(SettingsPages::AppearancePage);
}

void MainAppFrameWindow3::AudioEditButtonPressed()
{
    settingsPages->showSubPage(SettingsPages::AudioPage);
}

void MainAppFrameWindow3::MiscalleousButtonPressed()
{
    settingsPages->showSubPage(SettingsPages::MiscPage);
}

void MainAppFrameWindow3::configurationChanged()
{
    settingsPages->configurationChanged();
}

void MainAppFrameWindow3::MediaPortEdittextEdited(const QString &text)
{
    settingsPages->MediaPortEdittextEdited(text);
}

void MainAppFrameWindow3::SaveSettingsPressed()
{
    settingsApplier->SaveSettingsPressed();
}

void MainAppFrameWindow3::CancelSettingsChangePressed()
{
    settingsPages->CancelSettingsChangePressed();
}

void MainAppFrameWindow3::absentUserDataChanged()
{
    settingsPages->absentUserDataChanged();
}

void MainAppFrameWindow3::absentApplyChecked()
{
    settingsPages->absentApplyChecked();
}

void MainAppFrameWindow3::userListReloaded()
{
    settingsPages->userListReloaded();
}

// ---------------------------------------------------------------------------------------------
// Audio settings page (AudioSettingsPage)
// ---------------------------------------------------------------------------------------------

// The level the microphone returns to when a mute ends: the audio page's microphone slider.
int MainAppFrameWindow3::microphoneLevel() const
{
    return audioSettings->microphoneSlider()->value();
}

void MainAppFrameWindow3::SoundInputVolumeSliderChanged(int value)
{
    audioSettings->SoundInputVolumeSliderChanged(value);
}

void MainAppFrameWindow3::SoundOutputVolumeSliderChanged(int value)
{
    audioSettings->SoundOutputVolumeSliderChanged(value);
}

void MainAppFrameWindow3::SystemSoundVolumeSliderChanged(int value)
{
    audioSettings->SystemSoundVolumeSliderChanged(value);
}

void MainAppFrameWindow3::systemStartSoundTest()
{
    audioSettings->systemStartSoundTest();
}

void MainAppFrameWindow3::systemStopSoundTest()
{
    audioSettings->systemStopSoundTest();
}

void MainAppFrameWindow3::pjsipStartSoundTest()
{
    audioSettings->pjsipStartSoundTest();
}

void MainAppFrameWindow3::pjsipStopSoundTest()
{
    audioSettings->pjsipStopSoundTest();
}
