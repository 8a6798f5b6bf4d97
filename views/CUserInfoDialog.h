#pragma once

#include <QDialog>

#include "views/directoryentry/UserDirectoryEntry.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QSplitter;
class QVBoxLayout;
class QWidget;

// Shows one user of the server's directory read-only: the profile pane and one pane per
// operator. Filled through entry, then buildForm(), then shown non-modal; it deletes itself
// once it has finished. Editing and deleting are shown but disabled, so it finishes with 0.
class CUserInfoDialog : public QDialog
{
    Q_OBJECT

public:
    CUserInfoDialog();
    ~CUserInfoDialog() override;

    void buildForm();

    UserDirectoryEntry entry;
    // Why the user's alarm entry could not be read from the server; empty when it was read
    // (entry.alarmDevice holds its value, or nothing when there is none).
    QString alarmReadError;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void CloseButtonPressed();
    void EditProfileButtonPressed();
    void DeleteProfileButtonPressed();

private:
    void setMinimumWidthForOperators(int count);
    void buildContainer();
    void buildProfilePane();
    void buildBottomPanel();
    void addOperatorBlocks();
    QWidget *operatorBlock(const QString &title, const QString &titleStyle, const QString &paneStyle,
                           const OperatorEntry &person);
    QLineEdit *addField(const QString &caption, const char *captionStyle, const QString &text);
    QString alarmText() const;

    QWidget *container = nullptr;
    QVBoxLayout *containerLayout = nullptr;
    QSplitter *splitter = nullptr;
    QWidget *profilePane = nullptr;
    QVBoxLayout *profileLayout = nullptr;
    QLineEdit *displayNameField = nullptr;
    QLineEdit *loginField = nullptr;
    QLineEdit *typeField = nullptr;
    QPlainTextEdit *groupsField = nullptr;
    QLineEdit *alarmField = nullptr;
    QLineEdit *contactField = nullptr;
    QWidget *bottomPanel = nullptr;
    QHBoxLayout *bottomLayout = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *deleteButton = nullptr;
    QPushButton *cancelButton = nullptr;
};
