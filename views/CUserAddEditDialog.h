#pragma once

#include <QDialog>
#include <QIcon>

#include "views/directoryentry/UserDirectoryEntry.h"

class EditorWithTextBackground;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSplitter;
class QVBoxLayout;
class QWidget;

// The form in which the dispatcher creates a user of the server's directory (newUser), or
// edits entry. Save checks the input, asks before a login replaces an existing user, writes
// the form into entry and finishes with 1; Cancel, the close button and Escape finish with 0.
// Shown non-modal and kept on top; it deletes itself once it has finished.
class CUserAddEditDialog : public QDialog
{
    Q_OBJECT

public:
    CUserAddEditDialog();
    ~CUserAddEditDialog() override;

    void buildForm();

    bool newUser = false;
    UserDirectoryEntry entry;

private slots:
    void CloseButtonPressed();
    void SaveButtonPressed();
    void AddNewUserButtonPressed();
    void EraseOperatorButtonPressed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setInitialMinimumWidth(int operatorCount);
    void buildContainer();
    void buildProfilePane();
    QWidget *buildAlarmRow();
    void buildBottomPanel();
    void buildOperatorBlocks();
    void buildAddPane();
    void fillForm();
    void fillAlarmRow();

    QWidget *operatorBlock(int position, const QString &paneStyle, const OperatorEntry &person);
    QList<QWidget *> operatorBlocks() const;
    static QPushButton *eraseButtonOf(QWidget *block);
    static void setBlockTitle(QWidget *block, int position);
    void updateEraseButtons();

    // The steps of a save; each false return has shown its message.
    bool save();
    bool takeLogin();
    bool confirmReplacingUser(const std::string &previousLogin);
    bool takeDisplayName();
    bool takeType();
    bool takeAlarmDevice();
    bool takePassword();
    bool takeGroups();
    bool takeOperators();
    bool refuse(const QString &message);
    void keepOnTop(bool onTop);

    QIcon eraseIcon;
    QWidget *container = nullptr;
    QVBoxLayout *containerLayout = nullptr;
    QSplitter *splitter = nullptr;
    QWidget *profilePane = nullptr;
    QVBoxLayout *profileLayout = nullptr;
    EditorWithTextBackground *displayNameEditor = nullptr;
    EditorWithTextBackground *loginEditor = nullptr;
    QComboBox *typeBox = nullptr;
    EditorWithTextBackground *passwordEditor = nullptr;
    QComboBox *groupBox = nullptr;
    EditorWithTextBackground *ipEditor = nullptr;
    QComboBox *slotBox = nullptr;
    QWidget *addPane = nullptr;
    QPushButton *addOperatorButton = nullptr;
    QWidget *bottomPanel = nullptr;
    QHBoxLayout *bottomLayout = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;
};
