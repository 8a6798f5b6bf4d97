#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "mainwindow/operations/SettingsValues.h"

class AudioSettingsPage;
class CPJSIPSUA;
class DoubleLineButton;
class ErrorPanel;
class MultiListWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class SettingsApplier;
class UserListModel;
class XMLConfig;

// The settings page of the main window: five selectors, the connection, conference,
// appearance, audio and miscellaneous sub-pages, Cancel and Save. It shows the stored settings,
// counts as changed while Cancel and Save are enabled, and puts the editors back on Cancel.
// Save hands the editors' values to the SettingsApplier it is connected to, and shows what
// that reports: its boxes, the log pane, the phone book's font and the alarm's device.
class SettingsPages : public QObject
{
    Q_OBJECT

public:
    enum SubPage { ConnectionPage = 0, ConferencePage, AppearancePage, AudioPage, MiscPage, SubPageCount };

    // The window's widgets that Save reconfigures; any of them may be null.
    struct Targets
    {
        ErrorPanel *warningsPanel = nullptr;
        QWidget *logPane = nullptr;
        QPlainTextEdit *phoneBookView = nullptr;
    };

    // Builds the audio sub-page first (it switches the agent to the stored devices). `users`
    // may be null (then the watch-list picker stays empty); its reloads refill the picker.
    SettingsPages(XMLConfig &config, CPJSIPSUA &agent, UserListModel *users, const QString &sipDomain,
                  const Targets &targets, QObject *parent = nullptr);
    ~SettingsPages() override;

    // The page. Its editors are found by object name ("sipPort", "mediaPort", "sipTransport",
    // "primaryConference", "phoneBookFontSize", "watchList", "watchListPicker", ...; see the
    // build functions), the selector buttons as "settingsSelector0" to "settingsSelector4".
    QWidget *page() const { return m_page; }
    AudioSettingsPage &audio() const { return *m_audio; }

    // Save applies the page through `applier` from now on.
    void connectTo(SettingsApplier &applier);
    // Hands the stored watch list to the user model; call once the model's warnings reach
    // the warnings panel, so that the first warnings are not lost.
    void startWatching();

    // Disables Cancel and Save.
    void setUnchanged();

public slots:
    void save();
    void showSubPage(int subPage);
    void configurationChanged();
    void MediaPortEdittextEdited(QString text);
    void CancelSettingsChangePressed();
    void userListReloaded();
    void fillPicker();
    void absentApplyChecked();
    void absentUserDataChanged();

private:
    // The editors as Save takes them.
    SettingsValues values() const;
    // Makes the font-size list show the item of the stored size.
    void showStoredFontSize();
    // Puts the stored user-file template back into its editor.
    void showStoredUserFileTemplate();
    // The input rule of the media port editor.
    static QString cleanMediaPortText(const QString &text);

    QWidget *buildSelector();
    QWidget *buildHeader();
    QWidget *buildConnectionPage();
    QWidget *buildConferencePage();
    QWidget *buildAppearancePage();
    QWidget *buildMiscPage();
    void buildPicker();
    QLineEdit *lineEdit(const QString &objectName, const QString &pattern = QString(),
                        const QString &placeholder = QString());
    QComboBox *comboBox(const QString &objectName, const QStringList &items);
    QCheckBox *checkBox(const QString &objectName, const QString &text);
    void fillEditors();
    void connectEditors();
    void warn(const QString &text);
    void showAlarmDevice();
    void showLogPane(bool shown);
    void showPhoneBookFontSize(int pointSize);

    // The editors. Connection.
    QLineEdit *sipPort = nullptr;
    QLineEdit *mediaPort = nullptr;
    QLineEdit *caFile = nullptr;
    QLineEdit *certFile = nullptr;
    QLineEdit *keyFile = nullptr;
    QComboBox *transport = nullptr;
    QComboBox *srtpMode = nullptr;
    QLineEdit *reregistration = nullptr;
    QLineEdit *gateway = nullptr;
    QCheckBox *externalUA = nullptr;
    // Conference.
    QLineEdit *primaryConference = nullptr;
    QLineEdit *primaryDisplayName = nullptr;
    QLineEdit *conferencePrefix = nullptr;
    QComboBox *switchMode = nullptr;
    QLineEdit *alarmDelay = nullptr;
    QLineEdit *callTimeout = nullptr;
    QLineEdit *displayDisconnected = nullptr;
    QLineEdit *displayFailedCalls = nullptr;
    // Appearance.
    QComboBox *fontSize = nullptr;
    QCheckBox *showLog = nullptr;
    QCheckBox *showCursor = nullptr;
    QCheckBox *showNumRegistered = nullptr;
    // Miscellaneous.
    QLineEdit *watchList = nullptr;
    MultiListWidget *watchListPicker = nullptr;
    QLineEdit *userFileTemplate = nullptr;
    QCheckBox *alarmSound = nullptr;
    // Frame.
    DoubleLineButton *selectors[SubPageCount] = {};
    QLabel *title = nullptr;
    QStackedWidget *stack = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *saveButton = nullptr;

    XMLConfig &config;
    UserListModel *users;
    QString sipDomain;
    Targets targets;
    AudioSettingsPage *m_audio = nullptr;
    SettingsApplier *applier = nullptr;
    // Deleted with this object, unless the widget it was put into went first.
    QPointer<QWidget> m_page;
    // The picker's popup was opened; a popupClosed() without it is the widget being hidden.
    bool pickerOpen = false;
    // The directory changed since the picker's list was filled: it is filled again when it opens.
    bool pickerStale = true;
};
