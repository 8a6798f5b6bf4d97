#include "mainwindow/MainAppFrameWindow3.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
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
#include "links/SSHCommands.h"
#include "links/SSHSFTPLink.h"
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

QWidget *paneTitle(const QString &text)
{
    auto *title = new QLabel(text);
    title->setObjectName(QStringLiteral("head"));
    return title;
}

} // namespace

MainAppFrameWindow3::MainAppFrameWindow3()
    : appIcon(QStringLiteral(":/Data/blue.ico"))
{
    buildSideMenu();
    buildCentralPanel();
    setWindowIcon(appIcon);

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
    // Ctrl+Q ends the event loop without a close event: the thread may still run here.
    stopSshThread();
}

void MainAppFrameWindow3::buildSideMenu()
{
    sideMenu = new QToolBar(this);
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
    conferences->setChecked(true);
    connect(conferences, &QToolButton::clicked, this, &MainAppFrameWindow3::HomeButtonPressed);
    connect(addPageButton(recordingsIcon, QStringLiteral("Записи переговоров")),
            &QToolButton::clicked, this, &MainAppFrameWindow3::SoundButtonPressed);
    connect(addPageButton(settingsIcon, QStringLiteral("Настройки программы")),
            &QToolButton::clicked, this, &MainAppFrameWindow3::PreferencesButtonPressed);
    connect(addPageButton(phoneBookIcon, QStringLiteral("Телефонный справочник")),
            &QToolButton::clicked, this, &MainAppFrameWindow3::PhonebookButtonPressed);

    auto *spacer = new QWidget(sideMenu);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    sideMenu->addWidget(spacer);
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
    warningsPanel->setAlignment(Qt::AlignCenter);
    warningsPanel->hide();
    layout->addWidget(warningsPanel);

    pageStack = new QStackedWidget;
    pageStack->setContentsMargins(0, 0, 0, 0);
    pageStack->addWidget(buildConferencesPage());
    // The recordings, settings and phone book pages keep their places in the stack.
    for (int page = RecordingsPage; page <= PhoneBookPage; ++page)
        pageStack->addWidget(new QWidget);
    layout->addWidget(pageStack);

    pageStack->setCurrentIndex(ConferencesPage);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(centralPanel);
}

QWidget *MainAppFrameWindow3::buildConferencesPage()
{
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setContentsMargins(0, 0, 0, 0);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(buildLogPane());
    return splitter;
}

QWidget *MainAppFrameWindow3::buildLogPane()
{
    logPane = new QWidget;
    logPane->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(logPane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(paneTitle(QStringLiteral("Лог программы")), 0, Qt::AlignTop);

    logView = new QPlainTextEdit;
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
    connect(g_esl, &ESL2::connectionIsDead, this, &MainAppFrameWindow3::eslConnectionDead,
            Qt::DirectConnection);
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
    connect(keyFilter, &KeyEnterReceiver::quit, qApp, &QCoreApplication::quit);
    installEventFilter(keyFilter);
}

void MainAppFrameWindow3::stopSshThread()
{
    if (!sshThread.isRunning())
        return;
    sshThread.exit(0);
    sshThread.wait();
}

void MainAppFrameWindow3::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    stopSshThread();
}

void MainAppFrameWindow3::HomeButtonPressed()
{
    pageStack->setCurrentIndex(ConferencesPage);
}

void MainAppFrameWindow3::SoundButtonPressed()
{
    pageStack->setCurrentIndex(RecordingsPage);
}

void MainAppFrameWindow3::PreferencesButtonPressed()
{
    pageStack->setCurrentIndex(SettingsPage);
}

void MainAppFrameWindow3::PhonebookButtonPressed()
{
    pageStack->setCurrentIndex(PhoneBookPage);
}

void MainAppFrameWindow3::showWarning(const QString &text)
{
    if (!warnings.contains(text))
        warnings.append(text);
    warningsPanel->setText(warnings.join(QLatin1Char('\n')));
    warningsPanel->show();
}

void MainAppFrameWindow3::withdrawWarning(const QString &text)
{
    warnings.removeAll(text);
    warningsPanel->setText(warnings.join(QLatin1Char('\n')));
    warningsPanel->setVisible(!warnings.isEmpty());
}

void MainAppFrameWindow3::eslConnectionDead(bool dead)
{
    if (dead)
        showWarning(QString::fromUtf8(kDeadLinkWarning));
    else
        withdrawWarning(QString::fromUtf8(kDeadLinkWarning));
    pageStack->widget(ConferencesPage)->setEnabled(!dead);
    pageStack->widget(RecordingsPage)->setEnabled(!dead);
}

void MainAppFrameWindow3::uaRegistrationError(QString error)
{
    QMessageBox box(QMessageBox::Warning, QString(),
                    QStringLiteral("Ошибка регистрации SIP юзер-агента: ") + error);
    box.exec();
}

void MainAppFrameWindow3::FileLoaded(QString qsFileText)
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

void MainAppFrameWindow3::FileLoadSaveError(QString qsWarningMessage)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), qsWarningMessage, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void MainAppFrameWindow3::SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase)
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
