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
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/ESL2.h"
#include "links/EslCommands.h"
#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"
#include "mainwindow/AudioSettingsPage.h"
#include "mainwindow/PhoneBookPage.h"
#include "mainwindow/SettingsApplier.h"
#include "mainwindow/SettingsPages.h"
#include "models/ConferenceListModel.h"
#include "models/RecordListModel.h"
#include "models/UserListModel.h"
#include "views/ErrorPanel.h"
#include "views/KeyEnterReceiver.h"

namespace {

const char kDeadLinkWarning[] = "Нет ответа от сервера FreeSwitch";

// Known-hosts verdicts of the file link that mean "the server is not in the list".
const int kHostUnknown = 0;
const int kKnownHostsFileMissing = 4;

QIcon pageIcon(const QString &offImage, const QString &onImage)
{
    QIcon icon;
    icon.addFile(offImage, QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(onImage, QSize(), QIcon::Normal, QIcon::On);
    return icon;
}

QLabel *paneTitle(const QString &text)
{
    auto *title = new QLabel(text);
    title->setObjectName(QStringLiteral("head"));
    return title;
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

    QToolButton *conferences = addPageButton(conferencesIcon, QStringLiteral("Конференции"));
    conferences->setObjectName(QStringLiteral("conferencesPageButton"));
    conferences->setChecked(true);
    connect(conferences, &QToolButton::clicked, this, &MainAppFrameWindow3::HomeButtonPressed);
    QToolButton *recordings = addPageButton(recordingsIcon, QStringLiteral("Записи переговоров"));
    recordings->setObjectName(QStringLiteral("recordingsPageButton"));
    connect(recordings, &QToolButton::clicked, this, &MainAppFrameWindow3::SoundButtonPressed);
    QToolButton *settings = addPageButton(settingsIcon, QStringLiteral("Настройки программы"));
    settings->setObjectName(QStringLiteral("settingsPageButton"));
    connect(settings, &QToolButton::clicked, this, &MainAppFrameWindow3::PreferencesButtonPressed);
    QToolButton *phoneBook = addPageButton(phoneBookIcon, QStringLiteral("Телефонный справочник"));
    phoneBook->setObjectName(QStringLiteral("phoneBookPageButton"));
    connect(phoneBook, &QToolButton::clicked, this, &MainAppFrameWindow3::PhonebookButtonPressed);

    auto *spacer = new QWidget(sideMenu);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    sideMenu->addWidget(spacer);

    micAction = sideMenu->addAction(micOnIcon, QStringLiteral("Выключить микрофон"));
    micAction->setObjectName(QStringLiteral("micAction"));
    connect(micAction, &QAction::triggered, this, &MainAppFrameWindow3::MicrophoneButtonPressed);
}

QToolButton *MainAppFrameWindow3::addPageButton(const QIcon &icon, const QString &toolTip)
{
    auto *button = new QToolButton(sideMenu);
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

    warningsPanel = new QLabel;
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
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("conferencesPage"));
    splitter->setContentsMargins(0, 0, 0, 0);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(buildLogPane());
    return splitter;
}

QWidget *MainAppFrameWindow3::buildLogPane()
{
    logPane = new QWidget;
    logPane->setObjectName(QStringLiteral("logPane"));
    logPane->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(logPane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(paneTitle(QStringLiteral("Лог программы")), 0, Qt::AlignTop);

    logView = new QPlainTextEdit;
    logView->setObjectName(QStringLiteral("logView"));
    logView->setReadOnly(true);
    logView->setLineWrapMode(QPlainTextEdit::NoWrap);
    logView->setUndoRedoEnabled(false);
    layout->addWidget(logView);

    g_mainLog.view = logView;
    g_mainLog.loadView();
    logPane->setVisible(g_config.ShowLog);
    return logPane;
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
}

void MainAppFrameWindow3::connectLinks()
{
    connect(g_esl, &ESL2::connectionIsDead, this, &MainAppFrameWindow3::eslConnectionDead);
    connect(&g_sipUA, &CPJSIPSUA::registrationError, this,
            &MainAppFrameWindow3::uaRegistrationError, Qt::QueuedConnection);
}

void MainAppFrameWindow3::addDispatcherAccount()
{
    if (g_sipUA.addAccount(g_config.sessionURI.toStdString(),
                           g_config.sessionPassword.toStdString()))
        return;
    QMessageBox::warning(nullptr, QString(),
                         QStringLiteral("Не удалось подключиться к ") + g_config.sessionURI
                             + QStringLiteral(": ") + QString::fromStdString(g_sipUA.accountError));
}

void MainAppFrameWindow3::installKeyFilter()
{
    auto *keyFilter = new KeyEnterReceiver(this);
    keyFilter->setObjectName(QStringLiteral("keyFilter"));
    connect(keyFilter, &KeyEnterReceiver::quit, qApp, &QCoreApplication::quit);
    installEventFilter(keyFilter);
}

// A recording played into a conference would go on playing there after the console left.
void MainAppFrameWindow3::stopPlaybackOnServer()
{
    if (!playing)
        return;
    const QString command = EslCommands::conferenceStop(playConference);
    if (!command.isEmpty())
        g_esl->postCommand(command);
    playing = false;
}

void MainAppFrameWindow3::stopSshThread()
{
    if (!sshThread.isRunning())
        return;
    sshThread.exit(0);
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
    if (telephoneDialog)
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
    if (telephoneDialog && telephoneDialog->isVisible())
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
}

void MainAppFrameWindow3::FilterZoomButtonPressed()
{
}

void MainAppFrameWindow3::FilterCloseButtonPressed()
{
}

void MainAppFrameWindow3::eslConnectionDead(bool dead)
{
    warningsPanel->setText(QString::fromUtf8(kDeadLinkWarning));
    warningsPanel->setVisible(dead);
    pageStack->widget(ConferencesPageIndex)->setEnabled(!dead);
    pageStack->widget(RecordingsPageIndex)->setEnabled(!dead);
}

void MainAppFrameWindow3::uaRegistrationError(const QString &error)
{
    QMessageBox box(QMessageBox::Warning, QString(),
                    QStringLiteral("Ошибка регистрации SIP юзер-агента: ") + error);
    box.exec();
}

// ---------------------------------------------------------------------------------------------
// Calling into conferences (ConferenceCalling)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::wireCalling()
{
}

void MainAppFrameWindow3::StartConferenceButtonPressed()
{
}

void MainAppFrameWindow3::TelephoneButtonPressed()
{
}

void MainAppFrameWindow3::TelephoneNumberaccepted()
{
}

void MainAppFrameWindow3::TelephoneNumberrejected()
{
}

void MainAppFrameWindow3::callToConference(const QSet<QString> &users)
{
    Q_UNUSED(users)
}

void MainAppFrameWindow3::callToConference(const QString &confName, const QString &uri, bool pstn)
{
    Q_UNUSED(confName)
    Q_UNUSED(uri)
    Q_UNUSED(pstn)
}

void MainAppFrameWindow3::doCallToConference(const QString &res, const QVariant &context)
{
    Q_UNUSED(res)
    Q_UNUSED(context)
}

void MainAppFrameWindow3::saveCallJobId(const QString &res, const QVariant &context)
{
    Q_UNUSED(res)
    Q_UNUSED(context)
}

// ---------------------------------------------------------------------------------------------
// Conference selection and conference actions (ConferenceActions)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::wireConferenceActions()
{
}

void MainAppFrameWindow3::EditUsersListButtonPressed()
{
}

void MainAppFrameWindow3::EndConferenceButtonPressed()
{
}

void MainAppFrameWindow3::conferenceSelected(const QModelIndex &index)
{
    Q_UNUSED(index)
}

void MainAppFrameWindow3::conferenceDeselected(const QModelIndex &index)
{
    Q_UNUSED(index)
}

void MainAppFrameWindow3::conferenceRenamed(Qt::Orientation orientation, int first, int last)
{
    Q_UNUSED(orientation)
    Q_UNUSED(first)
    Q_UNUSED(last)
}

void MainAppFrameWindow3::transferRequest(const QString &toConference,
                                          const QString &fromConference, const QString &memberId)
{
    Q_UNUSED(toConference)
    Q_UNUSED(fromConference)
    Q_UNUSED(memberId)
}

void MainAppFrameWindow3::transferResult(const QString &res, const QVariant &context)
{
    Q_UNUSED(res)
    Q_UNUSED(context)
}

// ---------------------------------------------------------------------------------------------
// Primary-conference policy (PrimaryConferencePolicy)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::wirePrimaryConferencePolicy()
{
}

void MainAppFrameWindow3::userEnteredConference(const QString &confName, const QString &uri)
{
    Q_UNUSED(confName)
    Q_UNUSED(uri)
}

void MainAppFrameWindow3::userLeftConference(const QString &confName, const QString &uri)
{
    Q_UNUSED(confName)
    Q_UNUSED(uri)
}

void MainAppFrameWindow3::dispatcherLeftConference()
{
}

void MainAppFrameWindow3::dispatcherCallError(const QString &confName, const QString &error)
{
    Q_UNUSED(confName)
    Q_UNUSED(error)
}

// ---------------------------------------------------------------------------------------------
// User administration (UserAdministration)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::wireUserAdministration()
{
}

// Closing the window deletes an open user dialog.
void MainAppFrameWindow3::closePendingUserDialogs()
{
}

void MainAppFrameWindow3::EditUsersButtonPressed()
{
}

void MainAppFrameWindow3::userInformation(const QString &uri)
{
    Q_UNUSED(uri)
}

void MainAppFrameWindow3::FileLoaded(const QString &qsFileText)
{
    qDebug() << "MainAppFrameWindow3::FileLoaded():" << qsFileText.size() << "characters";
}

void MainAppFrameWindow3::FileSaved()
{
    qDebug() << "MainAppFrameWindow3::FileSaved()";
}

void MainAppFrameWindow3::FileDeleted()
{
    qDebug() << "MainAppFrameWindow3::FileDeleted()";
}

void MainAppFrameWindow3::FileLoadSaveError(const QString &qsWarningMessage)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), qsWarningMessage, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void MainAppFrameWindow3::SSHKeyChanged(const QString &qsUserToLoad, const QString &qsFileContent,
                                        bool bErase)
{
    const int state = g_sshLink.knownHostState;
    const QString fingerprint = QString::fromStdString(g_sshLink.hostKeyHash);
    const QString serverHost = g_config.sessionHost;

    if (state == kHostUnknown && fingerprint.isEmpty()) {
        FileLoadSaveError(QStringLiteral("Отсуствует соединение с сервером ") + serverHost);
        return;
    }

    const QString question = (state == kHostUnknown || state == kKnownHostsFileMissing)
        ? QStringLiteral("Сервер ") + serverHost + QStringLiteral(" отсутствует в списке известных хостов")
        : QStringLiteral("Ключ сервера изменился");
    QMessageBox box(QMessageBox::Warning, QString(), question,
                    QMessageBox::Yes | QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Подключиться"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отменить"));
    box.setDefaultButton(QMessageBox::Cancel);
    if (!fingerprint.isEmpty())
        box.setInformativeText(QStringLiteral("Отпечаток:") + fingerprint.toUpper());
    if (box.exec() != QMessageBox::Yes)
        return;

    emit ReregisterSSHKey();
    if (bErase)
        emit EraseFile(qsUserToLoad);
    else if (!qsFileContent.isEmpty())
        emit SaveFile(qsUserToLoad, qsFileContent);
    else
        emit LoadFile(qsUserToLoad);
}

void MainAppFrameWindow3::UserInfoDlgFinished(int Result)
{
    Q_UNUSED(Result)
}

void MainAppFrameWindow3::UserEditDlgFinished(int Result)
{
    Q_UNUSED(Result)
}

void MainAppFrameWindow3::reportEslError(const QString &res, const QVariant &context)
{
    Q_UNUSED(res)
    Q_UNUSED(context)
}

// ---------------------------------------------------------------------------------------------
// Recordings page and playback (RecordingsPage, RecordingPlayback)
// ---------------------------------------------------------------------------------------------

QWidget *MainAppFrameWindow3::buildRecordingsPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("recordingsPage"));
    return page;
}

void MainAppFrameWindow3::wireRecordings()
{
}

void MainAppFrameWindow3::ApplyFilter()
{
}

void MainAppFrameWindow3::ClearFilter()
{
}

void MainAppFrameWindow3::recordSelected(const QModelIndex &index)
{
    Q_UNUSED(index)
}

void MainAppFrameWindow3::recordDeselected()
{
}

void MainAppFrameWindow3::recordFilterDone()
{
}

void MainAppFrameWindow3::recordingTime(const QDateTime &start, const QDateTime &end,
                                        const QString &file)
{
    Q_UNUSED(start)
    Q_UNUSED(end)
    Q_UNUSED(file)
}

void MainAppFrameWindow3::PlayButtonPressed()
{
}

void MainAppFrameWindow3::StopButtonPressed()
{
}

void MainAppFrameWindow3::recordSliderUpdate(qlonglong posMS)
{
    Q_UNUSED(posMS)
}

void MainAppFrameWindow3::recordSliderUpdate()
{
}

void MainAppFrameWindow3::valueChangeForSlider(int value)
{
    Q_UNUSED(value)
}

void MainAppFrameWindow3::recordSliderReleased()
{
}

void MainAppFrameWindow3::playFileResult(const QString &res, const QVariant &context)
{
    Q_UNUSED(res)
    Q_UNUSED(context)
}

void MainAppFrameWindow3::pausePlayResult(const QString &res, const QVariant &context)
{
    Q_UNUSED(res)
    Q_UNUSED(context)
}

void MainAppFrameWindow3::stopResult(const QString &res, const QVariant &context)
{
    Q_UNUSED(res)
    Q_UNUSED(context)
}

void MainAppFrameWindow3::stopResult2(const QString &res, const QVariant &context)
{
    Q_UNUSED(res)
    Q_UNUSED(context)
}

void MainAppFrameWindow3::fileSeekResult(const QString &res, const QVariant &context)
{
    Q_UNUSED(res)
    Q_UNUSED(context)
}

void MainAppFrameWindow3::conferenceEvent(const ESL2::Event &event)
{
    Q_UNUSED(event)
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
    // The watch list raises its first warnings at once: they must find the panel connected.
    auto *panel = qobject_cast<ErrorPanel *>(warningsPanel);
    if (panel && g_userListModel) {
        connect(g_userListModel, &UserListModel::setWarning, panel, &ErrorPanel::addError,
                Qt::UniqueConnection);
        connect(g_userListModel, &UserListModel::clearWarning, panel, &ErrorPanel::removeError,
                Qt::UniqueConnection);
    }
    settingsPages->startWatching();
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
