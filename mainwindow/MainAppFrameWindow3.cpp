#include "mainwindow/MainAppFrameWindow3.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"
#include "mainwindow/AudioSettingsPage.h"
#include "mainwindow/ConferencesPage.h"
#include "mainwindow/PhoneBookPage.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/ConferenceActions.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/RecordingPlayer.h"
#include "mainwindow/operations/SshCommandsThread.h"
#include "mainwindow/RecordingsPage.h"
#include "mainwindow/SettingsPages.h"
#include "mainwindow/operations/SettingsApplier.h"
#include "mainwindow/UserAdministration.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/RecordListModel.h"
#include "models/UserListModel.h"
#include "views/ErrorPanel.h"
#include "views/KeyEnterReceiver.h"
#include "views/PlainText.h"
#include "views/TelephoneNumberDlg.h"

namespace {

const char kDeadLinkWarning[] = "Нет ответа от сервера FreeSwitch";

QIcon pageIcon(const QString &offImage, const QString &onImage)
{
    QIcon icon;
    icon.addFile(offImage, QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(onImage, QSize(), QIcon::Normal, QIcon::On);
    return icon;
}

void showNoConferenceBox()
{
    QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("Ошибка: не выбрана конференция"), QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

// Texts from the server or from names are shown as they came, never read as markup.
void showWarning(const QString &text)
{
    PlainText::warning(nullptr, text);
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
    // The SSH command object goes onto its thread before anything connects to it.
    sshThread = new SshCommandsThread(g_sshCommands, &g_sshLink, this);
    // The recordings page shows the operations' player: they come first.
    createOperations();
    buildSideMenu();
    buildCentralPanel();
    setWindowIcon(appIcon);
    createUserAdministration();

    connectPages();
    // Only now: the views' first signals reach the buttons.
    selectFirstConference();
    connectSshCommands();
    connectLinks();
    if (!g_config.ExternalUA)
        addDispatcherAccount();
    sshThread->start();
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

// A recording played into a conference would go on playing there after the console left.
void MainAppFrameWindow3::stopPlaybackOnServer()
{
    if (operations)
        operations->player()->stopWithoutReply();
}

// Closing the window deletes an open user dialog.
void MainAppFrameWindow3::closePendingUserDialogs()
{
    userAdministration->closeDialogs();
}

void MainAppFrameWindow3::stopSshThread()
{
    sshThread->stop();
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
    // An agent that is down keeps no level: the mute reaches it when a Save starts it.
    g_sipUA.setInputVolume(micMuted ? 0 : microphoneLevel());
    micAction->setIcon(micMuted ? micMutedIcon : micOnIcon);
    micAction->setToolTip(micMuted ? QStringLiteral("Включить микрофон") : QStringLiteral("Выключить микрофон"));
}

// The level the microphone returns to when a mute ends: the audio page's microphone slider.
int MainAppFrameWindow3::microphoneLevel() const
{
    return audioSettings->microphoneVolume();
}

void MainAppFrameWindow3::eslConnectionDead(bool dead)
{
    linkSilent = dead;
    showLinkState();
}

// A link the server closed or refused is down as a silent one is, until it is signed in again.
void MainAppFrameWindow3::eslDisconnected(const QString &reason)
{
    if (reason == QLatin1String("disconnect requested"))
        return;
    linkLost = true;
    showLinkState();
}

void MainAppFrameWindow3::eslConnected()
{
    linkLost = false;
    showLinkState();
}

void MainAppFrameWindow3::showLinkState()
{
    const bool down = linkSilent || linkLost;
    if (down == linkDownShown)
        return;
    linkDownShown = down;
    if (down)
        warningsPanel->addUrgentError(QString::fromUtf8(kDeadLinkWarning));
    else
        warningsPanel->removeError(QString::fromUtf8(kDeadLinkWarning));
    pageStack->widget(ConferencesPageIndex)->setEnabled(!down);
    pageStack->widget(RecordingsPageIndex)->setEnabled(!down);
}

void MainAppFrameWindow3::uaRegistrationError(const QString &error)
{
    PlainText::warning(nullptr, QStringLiteral("Ошибка регистрации SIP юзер-агента: ") + error);
}

void MainAppFrameWindow3::addDispatcherAccount()
{
    if (g_sipUA.addAccount(g_config.sessionURI.toStdString(), g_config.sessionPassword.toStdString()))
        return;
    PlainText::warning(nullptr,
                       QStringLiteral("Не удалось подключиться к ") + g_config.sessionURI + QStringLiteral(": ")
                           + QString::fromStdString(g_sipUA.accountError));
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
    const QPushButton *anchor = conferencesPage->telephone();
    const QPoint corner = anchor->mapTo(this, QPoint(0, 0));
    dialPad->move(corner.x() + anchor->width() - dialPad->width(), corner.y() - dialPad->height());
    dialPad->clearNumber();
    dialPad->raise();
    dialPad->show();
}

void MainAppFrameWindow3::TelephoneNumberaccepted()
{
    operations->calling()->callNumber(telephoneDialog->number());
}

// The view's selection signal reaches the conference actions, which show that conference's
// participants; they are asked once more directly, as the selection may not have changed.
void MainAppFrameWindow3::selectFirstConference()
{
    if (g_conferenceListModel->rowCount() == 0)
        return;
    const QModelIndex first = g_conferenceListModel->index(0, 0);
    conferenceListView.setCurrentIndex(first);
    operations->actions()->conferenceSelected(first);
}

void MainAppFrameWindow3::showParticipants(ConferenceParticipantsModel *participants)
{
    participantsView.setModel(participants);
}

// ---------------------------------------------------------------------------------------------
// Building: the frame, then the pages and their behaviour classes
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::buildSideMenu()
{
    sideMenu = new QToolBar(this);
    sideMenu->setObjectName(QStringLiteral("sideMenu"));
    sideMenu->setMovable(false);
    sideMenu->setIconSize(QSize(58, 48));
    sideMenu->setContentsMargins(0, 0, 0, 0);
    addToolBar(Qt::LeftToolBarArea, sideMenu);

    conferencesIcon =
        pageIcon(QStringLiteral(":/Data/menu_conferences.png"), QStringLiteral(":/Data/menu_conferences_white.png"));
    recordingsIcon =
        pageIcon(QStringLiteral(":/Data/menu_audiologs.png"), QStringLiteral(":/Data/menu_audiologs_white.png"));
    settingsIcon =
        pageIcon(QStringLiteral(":/Data/menu_settings.png"), QStringLiteral(":/Data/menu_settings_white.png"));
    phoneBookIcon = pageIcon(QStringLiteral(":/Data/menu_logs.png"), QStringLiteral(":/Data/menu_logs_white.png"));

    QToolButton *conferences =
        addPageButton(QStringLiteral("conferencesPageButton"), conferencesIcon, QStringLiteral("Конференции"));
    conferences->setChecked(true);
    connect(conferences, &QToolButton::clicked, this, &MainAppFrameWindow3::HomeButtonPressed);
    connect(addPageButton(QStringLiteral("recordingsPageButton"), recordingsIcon, QStringLiteral("Записи переговоров")),
            &QToolButton::clicked, this, &MainAppFrameWindow3::SoundButtonPressed);
    connect(addPageButton(QStringLiteral("settingsPageButton"), settingsIcon, QStringLiteral("Настройки программы")),
            &QToolButton::clicked, this, &MainAppFrameWindow3::PreferencesButtonPressed);
    connect(
        addPageButton(QStringLiteral("phoneBookPageButton"), phoneBookIcon, QStringLiteral("Телефонный справочник")),
        &QToolButton::clicked, this, &MainAppFrameWindow3::PhonebookButtonPressed);

    auto *spacer = new QWidget(sideMenu);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    sideMenu->addWidget(spacer);

    micAction = sideMenu->addAction(micOnIcon, QStringLiteral("Выключить микрофон"));
    micAction->setObjectName(QStringLiteral("micAction"));
    connect(micAction, &QAction::triggered, this, &MainAppFrameWindow3::MicrophoneButtonPressed);
}

QToolButton *MainAppFrameWindow3::addPageButton(const QString &objectName, const QIcon &icon, const QString &toolTip)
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
    // Before the settings page, whose Save sets the phone book's font.
    phoneBookPage = new PhoneBookPage;
    phoneBookPage->setObjectName(QStringLiteral("phoneBookPage"));
    phoneBookView = phoneBookPage->view();
    pageStack->addWidget(buildSettingsPage());
    pageStack->addWidget(phoneBookPage);

    pageStack->setCurrentIndex(ConferencesPageIndex);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(centralPanel);
}

QWidget *MainAppFrameWindow3::buildConferencesPage()
{
    ConferencesPage::Models models;
    models.users = g_userListModel;
    models.conferences = g_conferenceListModel;
    models.programLog = &g_mainLog;
    models.showLog = g_config.ShowLog;
    conferencesPage = new ConferencesPage(userListView, conferenceListView, participantsView, models,
                                          showUnregisteredIcon, hideUnregisteredIcon);

    telephoneDialog = new TelephoneNumberDlg(this);
    telephoneDialog->setObjectName(QStringLiteral("telephoneDialog"));
    telephoneDialog->setWindowFlags(Qt::Widget);
    telephoneDialog->hide();
    return conferencesPage;
}

QWidget *MainAppFrameWindow3::buildRecordingsPage()
{
    recordingsPage =
        new RecordingsPage(g_recordListModel, &recordListView, &recordParticipantsView, operations->player(), this);
    recordingsPage->widget()->setObjectName(QStringLiteral("recordingsPage"));
    return recordingsPage->widget();
}

QWidget *MainAppFrameWindow3::buildSettingsPage()
{
    SettingsPages::Targets targets;
    targets.warningsPanel = warningsPanel;
    targets.logPane = conferencesPage->log();
    targets.phoneBookView = phoneBookView;
    settingsPages = new SettingsPages(g_config, g_sipUA, g_userListModel, g_sipDomain, targets, this);
    audioSettings = &settingsPages->audio();
    return settingsPages->page();
}

void MainAppFrameWindow3::createOperations()
{
    ConsoleOperations::Links links;
    links.requests = g_esl;
    links.events = g_esl;
    links.conferences = g_conferenceListModel;
    links.users = g_userListModel;
    links.programLog = &g_mainLog;
    links.agent = &g_sipUA;
    links.records = g_recordListModel;
    links.fileLink = sshThread;
    operations = new ConsoleOperations(
        links, g_config, g_myURI,
        [this] {
            QString name;
            return conferenceListView.selectedConferenceName(name) ? name : QString();
        },
        this);
    operations->setObjectName(QStringLiteral("operations"));
}

void MainAppFrameWindow3::createUserAdministration()
{
    userAdministration = new UserAdministration(operations->directory(), this);
    userAdministration->setObjectName(QStringLiteral("userAdministration"));
}

// ---------------------------------------------------------------------------------------------
// Wiring: the pages and views to the operations' parts, the links to the frame
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::connectPages()
{
    connectConferencesPage();
    connectOperations();
    connectRecordings();
    connectSettings();
}

// The views and pane buttons, in the order the table of the window gives.
void MainAppFrameWindow3::connectConferencesPage()
{
    ConferenceCalling *calling = operations->calling();
    ConferenceActions *actions = operations->actions();
    connect(&userListView, qOverload<const QSet<QString> &>(&UserListView::callToConference), calling,
            &ConferenceCalling::callUsers);
    connect(&userListView, &UserListView::userInformation, userAdministration, &UserAdministration::userInformation);
    connect(&userListView, &UserListView::callNotSent, this,
            [](const QString &text) { g_mainLog.write(Logger::Info, text); });
    connect(&conferenceListView, &ConferenceListView::itemSelected, actions, &ConferenceActions::conferenceSelected);
    connect(&conferenceListView, &ConferenceListView::itemDeselected, actions,
            &ConferenceActions::conferenceDeselected);
    // Direct: the view tells it after its editor has closed, and offers the name again once
    // the box is closed.
    connect(&conferenceListView, &ConferenceListView::renameRefused, this, &showWarning);

    connect(conferencesPage, &ConferencesPage::addUserPressed, userAdministration,
            &UserAdministration::EditUsersButtonPressed);
    connect(conferencesPage, &ConferencesPage::newConferencePressed, actions, &ConferenceActions::newConference);
    connect(conferencesPage, &ConferencesPage::endConferencePressed, actions, &ConferenceActions::endConference);
    connect(&participantsView, &ConferenceParticipantsView::haveParticipants, conferencesPage,
            &ConferencesPage::setEndConferenceEnabled);
    connect(conferencesPage, &ConferencesPage::recallPressed, calling,
            [calling, actions] { calling->recall(actions->shownParticipants()); });
    connect(&participantsView, &ConferenceParticipantsView::canRecallToConference, conferencesPage,
            &ConferencesPage::setRecallEnabled);
    connect(conferencesPage, &ConferencesPage::telephonePressed, this, &MainAppFrameWindow3::TelephoneButtonPressed);
    connect(telephoneDialog, &QDialog::accepted, this, &MainAppFrameWindow3::TelephoneNumberaccepted);
    connect(telephoneDialog, &QDialog::rejected, telephoneDialog, &TelephoneNumberDlg::clearNumber);
    // Queued: the box opens after the pad's press handler has returned.
    connect(telephoneDialog, &TelephoneNumberDlg::numberRefused, this, &showWarning, Qt::QueuedConnection);
    connect(&participantsView, &ConferenceParticipantsView::callToConference, calling,
            &ConferenceCalling::recallParticipant);
    connect(&participantsView, &ConferenceParticipantsView::commandRefused, this, &showWarning);
    // The views may hold their models already (a second sign-in): the buttons start from them.
    conferencesPage->setEndConferenceEnabled(participantsView.participantsPresent);
    conferencesPage->setRecallEnabled(!participantsView.recallableRows.isEmpty());
}

// What the operations' parts tell the dispatcher, and the model events the window itself follows.
void MainAppFrameWindow3::connectOperations()
{
    ConferenceCalling *calling = operations->calling();
    ConferenceActions *actions = operations->actions();
    connect(actions, &ConferenceActions::participantsShown, this, &MainAppFrameWindow3::showParticipants);
    connect(actions, &ConferenceActions::titleChanged, conferencesPage, &ConferencesPage::setParticipantsTitle);
    connect(calling, &ConferenceCalling::callRefused, this, &showWarning);
    connect(calling, &ConferenceCalling::noConferenceSelected, this, &showNoConferenceBox);
    connect(actions, &ConferenceActions::transferRefused, this, &showWarning);
    connect(actions, &ConferenceActions::commandRefused, this, &showWarning);
    connect(actions, &ConferenceActions::transferFailed, this, [](const QString &reply) {
        showWarning(QStringLiteral("Ошибка перевода в основную конференцию: ") + reply);
    });

    connect(g_userListModel, &UserListModel::setWarning, warningsPanel, &ErrorPanel::addError);
    connect(g_userListModel, &UserListModel::clearWarning, warningsPanel, &ErrorPanel::removeError);
}

void MainAppFrameWindow3::connectRecordings()
{
    connect(recordingsPage, &RecordingsPage::ApplyRecordFilter, this, &MainAppFrameWindow3::ApplyRecordFilter);
}

void MainAppFrameWindow3::connectSettings()
{
    settingsPages->connectTo(*operations->settings());
    // A mute or a slider moved while the agent was down reaches it when it starts.
    connect(operations->settings(), &SettingsApplier::agentStarted, this,
            [this] { audioSettings->applyLevels(micMuted); });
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

// The directory-file requests reach the SSH worker through the operations; the window's own
// request signals go there too, and their answers come back to the same requests.
void MainAppFrameWindow3::connectSshCommands()
{
    connect(this, &MainAppFrameWindow3::LoadFile, sshThread, &SshCommandsThread::LoadFile);
    connect(this, &MainAppFrameWindow3::SaveFile, sshThread, &SshCommandsThread::SaveFile);
    connect(this, &MainAppFrameWindow3::EraseFile, sshThread, &SshCommandsThread::EraseFile);
    connect(this, &MainAppFrameWindow3::ReregisterSSHKey, sshThread, &SshCommandsThread::ReregisterSSHKey);
    // The file link's thread keeps its own copy of the template: hand it the new value.
    connect(operations->settings(), &SettingsApplier::applied, sshThread,
            [this] { sshThread->setUserFileTemplate(g_config.UserFileTemplate); });
}

void MainAppFrameWindow3::connectLinks()
{
    // The record model's search request and its answer are connected by the recordings page,
    // which re-emits the request as the window's ApplyRecordFilter (connectRecordings).
    connect(g_esl, &ESL2::connectionIsDead, this, &MainAppFrameWindow3::eslConnectionDead);
    connect(g_esl, &ESL2::disconnected, this, &MainAppFrameWindow3::eslDisconnected);
    connect(g_esl, &ESL2::connected, this, &MainAppFrameWindow3::eslConnected);
    connect(&g_sipUA, &CPJSIPSUA::registrationError, this, &MainAppFrameWindow3::uaRegistrationError,
            Qt::QueuedConnection);
}

void MainAppFrameWindow3::installKeyFilter()
{
    auto *keyFilter = new KeyEnterReceiver(this);
    keyFilter->setObjectName(QStringLiteral("keyFilter"));
    connect(keyFilter, &KeyEnterReceiver::ShowHideAllUsersGroup, &userListView, &UserListView::showHideAllUsersGroup);
    connect(keyFilter, &KeyEnterReceiver::quit, qApp, &QCoreApplication::quit);
    installEventFilter(keyFilter);
}
