#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The login dialog: picks or takes a SIP URI and its password and drives the connection
// sequence (SIP agent, database, Event Socket password, Event Socket login). It is accepted
// once the Event Socket client has logged in.
class CStartupDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CStartupDlg(QWidget *parent = nullptr);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void ConnectButton_pressed();
    void mysqlConnected();
    void eventSocketPwd(QList<QStringList> result, QString error, int context);
    void ErrorReport(QString qsErrorMessage);
    void Done();
    void loginChanged(QString text);
    void eventSocketProblem(QString reason);

private:
    void centreOnScreen();
    void buildLayout();
    void fillRememberedLogins();
    void showInfo(const QString &text);
    void rememberLogin();
    void showError(const QString &text);
    void growToContents();
    bool rememberedPasswordUsable() const;

    QComboBox *userBox;
    QLineEdit *passwordEdit;
    QCheckBox *autoConnectBox;
    QPushButton *loginButton;
    QLabel *infoPanel;
    QLabel *errorPanel;
    // Why the Event Socket has not let us in yet, under the info text while we retry.
    QLabel *reasonPanel;
    bool waitingForEventSocket = false;
    QString host;
};
