#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class AudioSettingsPage;
class DoubleLineButton;
class MultiListWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class UserListModel;
class XMLConfig;

// The settings page of the main window: five selectors, the connection, conference,
// appearance, audio and miscellaneous sub-pages, Cancel and Save. It shows the stored settings,
// counts as changed while Cancel and Save are enabled, and puts the editors back on Cancel;
// writing the settings is SettingsApplier's.
class SettingsPages : public QObject
{
    Q_OBJECT

public:
    enum SubPage { ConnectionPage = 0, ConferencePage, AppearancePage, AudioPage, MiscPage, SubPageCount };

    // `users` may be null (then the watch-list picker stays empty). The owner connects the
    // model's userListReloaded() to userListReloaded().
    SettingsPages(XMLConfig &config, UserListModel *users, const QString &sipDomain, AudioSettingsPage &audio,
                  QObject *parent = nullptr);

    QWidget *page() const { return m_page; }
    AudioSettingsPage &audio() const { return m_audio; }

    // Hands the stored watch list to the user model; call once the model's warnings reach
    // the warnings panel, so that the first warnings are not lost.
    void startWatching();

    bool isChanged() const;
    void setUnchanged();
    // Makes the font-size list show the item of the stored size.
    void showStoredFontSize();
    // Puts the stored user-file template back into its editor.
    void showStoredUserFileTemplate();

    // The input rule of the media port editor.
    static QString cleanMediaPortText(const QString &text);

    // Connection.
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

signals:
    void saveRequested();

public slots:
    void showSubPage(int subPage);
    void configurationChanged();
    void MediaPortEdittextEdited(QString text);
    void CancelSettingsChangePressed();
    void userListReloaded();
    void absentApplyChecked();
    void absentUserDataChanged();

private:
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

    XMLConfig &config;
    UserListModel *users;
    QString sipDomain;
    AudioSettingsPage &m_audio;
    QWidget *m_page = nullptr;
    // The picker's popup was opened; a popupClosed() without it is the widget being hidden.
    bool pickerOpen = false;
};
