#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QThread>

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QWidget;

// The dispatcher console's main window. One exists per login: the login loop creates it
// after the login dialog was accepted and deletes it when the event loop of that login ends.
class MainAppFrameWindow3 : public QMainWindow
{
    Q_OBJECT

public:
    MainAppFrameWindow3();
    ~MainAppFrameWindow3() override;

signals:
    void LoadFile(QString qsFileName);
    void SaveFile(QString qsFileName, QString qsFileContent);
    void EraseFile(QString qsFileName);
    void ReregisterSSHKey();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void HomeButtonPressed();
    void SoundButtonPressed();
    void PreferencesButtonPressed();
    void PhonebookButtonPressed();
    void eslConnectionDead(bool dead);
    void uaRegistrationError(QString error);
    void FileLoaded(QString qsFileText);
    void FileSaved();
    void FileDeleted();
    void FileLoadSaveError(QString qsWarningMessage);
    void SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase);

private:
    enum Page { ConferencesPage = 0, RecordingsPage = 1, SettingsPage = 2, PhoneBookPage = 3 };

    void buildSideMenu();
    QToolButton *addPageButton(const QIcon &icon, const QString &toolTip);
    void buildCentralPanel();
    QWidget *buildConferencesPage();
    QWidget *buildLogPane();
    void connectSshCommands();
    void connectLinks();
    void addDispatcherAccount();
    void installKeyFilter();
    void showWarning(const QString &text);
    void withdrawWarning(const QString &text);
    void stopSshThread();

    QToolBar *sideMenu = nullptr;
    QIcon conferencesIcon;
    QIcon recordingsIcon;
    QIcon settingsIcon;
    QIcon phoneBookIcon;
    QWidget *centralPanel = nullptr;
    // Stands in for the warnings panel: shows the one warning the window raises itself.
    QLabel *warningsPanel = nullptr;
    QStringList warnings;
    QIcon appIcon;
    QStackedWidget *pageStack = nullptr;
    QWidget *logPane = nullptr;
    QPlainTextEdit *logView = nullptr;
    QThread sshThread;
};

extern MainAppFrameWindow3 *g_mainWindow;
