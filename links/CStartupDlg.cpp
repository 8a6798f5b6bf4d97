/*
 * Drives a login as a chain of asynchronous steps, each started by the success of the one before.
 * Pressing the button starts the SIP agent, splits the typed URI and posts a database connection.
 * The connected database is asked for the Event Socket password, that password opens the Event
 * Socket link, and its connected signal accepts the dialog. Database and Event Socket answers come
 * back as slot calls on the event loop, so the window stays responsive while it waits. Session
 * data travels in g_config and other globals, and waitingForEventSocket marks the last stage. A
 * failure before that stage ends the attempt and enables the button again.
 */
#include "links/CStartupDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "links/MySQLConnection.h"

namespace {

const int kEventSocketPort = 8021;
// Applied when a new login is prepended: a ninth entry pushes out the last one, which is the one
// used longest ago.
const int kMaxRememberedLogins = 8;
const char kPasswordQuery[] = "SELECT value FROM options WHERE name = 'event-socket-pwd'";

// A cell that holds no usable password: empty, or SQL NULL as the database link renders it.
bool isEmptyCell(const QString &cell)
{
    // The database link turns SQL NULL into the text NULL, so a stored password spelled exactly
    // that way also counts as missing.
    return cell.isEmpty() || cell == QLatin1String("NULL");
}

// Strips one pair of square brackets, as around an IPv6 literal: "[abc]" has size 5, so mid(1, 3)
// gives "abc". An empty pair "[]" has size 2 and is returned unchanged, so the result is never
// emptied by the stripping.
QString withoutBrackets(const QString &parsedHost)
{
    if (parsedHost.size() > 2 && parsedHost.startsWith(QLatin1Char('[')) && parsedHost.endsWith(QLatin1Char(']')))
        return parsedHost.mid(1, parsedHost.size() - 2);
    return parsedHost;
}

} // namespace

CStartupDlg::CStartupDlg(QWidget *parent)
    : QDialog(parent)
    , userBox(new QComboBox)
    , passwordEdit(new QLineEdit)
    , autoConnectBox(new QCheckBox(QStringLiteral("Автоматическое подключение")))
    , loginButton(new QPushButton(QStringLiteral("Вход")))
    , infoPanel(new QLabel)
    , errorPanel(new QLabel)
    , reasonPanel(new QLabel)
{
    setWindowTitle(QStringLiteral("TZ83-Dispatcher-943 - Авторизация"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/Data/blue.ico")));
    centreOnScreen();
    buildLayout();

    connect(loginButton, &QPushButton::pressed, this, &CStartupDlg::ConnectButton_pressed);
    // Connected before the remembered logins are added: the first item put into the empty box
    // changes its current text, and that enables the login button that buildLayout() left
    // disabled.
    connect(userBox, &QComboBox::currentTextChanged, this, &CStartupDlg::loginChanged);
    fillRememberedLogins();

    QStringList problems;
    if (!g_config.readError.isEmpty())
        problems << QStringLiteral("Файл конфигурации прочитан не полностью (") + g_config.readError
                + QStringLiteral("). Непрочитанные настройки заменены значениями по умолчанию; "
                                 "перед записью новых настроек рядом будет сохранена копия файла.");
    // A false result implies that Users is not empty, which is why first() can be called here
    // without another check.
    if (!rememberedPasswordUsable()) {
        const QString why = g_config.passwordProtectionProblem();
        const QString text = QStringLiteral("Автоматический вход пользователя ") + g_config.Users.first().sipUri
            + QStringLiteral(" отключён: сохранённый пароль не удалось расшифровать (")
            + (why.isEmpty() ? QStringLiteral("он зашифрован другим ключом") : why)
            + QStringLiteral("). Сохранённый пароль оставлен в настройках и будет использован, когда ключ "
                             "снова станет доступен. Введите пароль.");
        g_mainLog.write(Logger::Warning, text);
        problems << text;
    }
    // Problems take precedence over the missing-file notice, and are joined into one text because
    // the error panel holds a single message.
    if (!problems.isEmpty())
        showError(problems.join(QLatin1Char('\n')));
    else if (!g_config.loaded)
        showInfo(QStringLiteral("Отсутствует файл конфигурации"));
    passwordEdit->setFocus();

    // The database object lives in its own worker thread and emits from there; queued delivery
    // brings the slots into this dialog's thread, where widgets may be touched.
    connect(&g_mySQL, &MySQLConnection::connected, this, &CStartupDlg::mysqlConnected, Qt::QueuedConnection);
    connect(&g_mySQL, &MySQLConnection::connectionError, this, &CStartupDlg::ErrorReport, Qt::QueuedConnection);
    connect(g_esl, &ESL2::connected, this, &CStartupDlg::Done, Qt::QueuedConnection);
    connect(g_esl, &ESL2::disconnected, this, &CStartupDlg::eventSocketProblem, Qt::QueuedConnection);
    connect(g_esl, &ESL2::connectError, this, &CStartupDlg::eventSocketProblem, Qt::QueuedConnection);

    // Must stay last: the attempt needs the filled fields and the connections made above. Because
    // those are queued, Done() cannot run before the constructor has returned. A nonzero g_relogin
    // or a set g_autologinDisabled leaves the form waiting for the user even when the box is
    // ticked.
    if (autoConnectBox->isChecked() && rememberedPasswordUsable() && g_relogin == 0 && !g_autologinDisabled)
        ConnectButton_pressed();
}

void CStartupDlg::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect screenRect = screen->geometry();
    const QRect frame = frameGeometry();
    move(screenRect.width() / 2 - frame.width() / 2, screenRect.height() / 2 - frame.height() / 2);
}

void CStartupDlg::buildLayout()
{
    auto *blueLabelWidget = new QWidget;
    blueLabelWidget->setObjectName(QStringLiteral("blueLabelWidget"));
    auto *blueLayout = new QVBoxLayout(blueLabelWidget);
    blueLayout->setContentsMargins(30, 30, 30, 30);
    blueLayout->setSpacing(30);
    auto *logo = new QLabel;
    logo->setPixmap(QPixmap(QStringLiteral(":/Data/ketra logo.png")));
    auto *versionLabel = new QLabel(QStringLiteral("943"));
    for (QLabel *label : {logo, versionLabel}) {
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        blueLayout->addWidget(label, 0, Qt::AlignHCenter);
    }

    auto *form = new QVBoxLayout;
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(6);
    form->addWidget(new QLabel(QStringLiteral("Пользователь:")));
    form->addWidget(userBox);
    form->addWidget(new QLabel(QStringLiteral("Пароль:")));
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    passwordEdit->setPlaceholderText(QStringLiteral("Введите ваш пароль"));
    form->addWidget(passwordEdit);
    autoConnectBox->setChecked(false);
    form->addWidget(autoConnectBox);
    loginButton->setObjectName(QStringLiteral("blueButton"));
    // Stays disabled until loginChanged() sees a non-empty login.
    loginButton->setEnabled(false);
    form->addWidget(loginButton);
    form->addStretch(10);

    auto *topRow = new QHBoxLayout;
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(0);
    topRow->addWidget(blueLabelWidget);
    topRow->addLayout(form, 1);

    infoPanel->setObjectName(QStringLiteral("infoPanel"));
    errorPanel->setObjectName(QStringLiteral("errorPanel"));
    reasonPanel->setObjectName(QStringLiteral("reasonPanel"));
    for (QLabel *panel : {infoPanel, reasonPanel, errorPanel}) {
        panel->hide();
        // Server and error texts are shown as they are, never as markup.
        panel->setTextFormat(Qt::PlainText);
        panel->setWordWrap(true);
        panel->setAlignment(Qt::AlignHCenter);
        panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // This row has to remain item 0 of the outer layout, since growToContents() takes the height
    // of the logo and form from there.
    outer->addLayout(topRow);
    outer->addWidget(infoPanel);
    outer->addWidget(reasonPanel);
    outer->addWidget(errorPanel);
}

void CStartupDlg::fillRememberedLogins()
{
    for (const XMLConfig::UserEntry &entry : qAsConst(g_config.Users))
        userBox->addItem(entry.sipUri);
    // The line edit and its completer exist only once the box is editable, so this comes before
    // both are used below.
    userBox->setEditable(true);
    // Remembered logins are offered in a list under the field; what was typed stays as it is
    // unless an offer is chosen (the box's own inline completion would fill in the rest).
    if (QCompleter *completer = userBox->completer())
        completer->setCompletionMode(QCompleter::PopupCompletion);
    userBox->setToolTip(QStringLiteral("Выберите пользователя из списка или введите новый URI"));
    userBox->lineEdit()->setPlaceholderText(QStringLiteral("Введите имя пользователя"));

    // Only the first entry can fill in the password, as rememberLogin() keeps the latest
    // successful login at the front and clears the flag of the entry it displaces.
    if (!g_config.Users.isEmpty() && g_config.Users.first().autoStart) {
        autoConnectBox->setChecked(true);
        passwordEdit->setText(g_config.Users.first().password);
    }
}

// False when the first remembered login would start automatically with a stored password
// that cannot be opened: the login is offered with an empty password instead.
bool CStartupDlg::rememberedPasswordUsable() const
{
    if (g_config.Users.isEmpty())
        return true;
    const XMLConfig::UserEntry &first = g_config.Users.first();
    // All three conditions are needed: an empty password that is not listed as unreadable was
    // simply stored empty, and does not block the automatic start.
    return !(first.autoStart && first.password.isEmpty() && g_config.unreadablePasswords.contains(first.sipUri));
}

void CStartupDlg::showInfo(const QString &text)
{
    // The reason panel is hidden too, so that an Event Socket reason does not outlive the stage it
    // belongs to.
    errorPanel->hide();
    reasonPanel->hide();
    infoPanel->setText(text);
    infoPanel->show();
    growToContents();
}

void CStartupDlg::showError(const QString &text)
{
    infoPanel->hide();
    reasonPanel->hide();
    errorPanel->setText(text);
    errorPanel->show();
    growToContents();
}

// A message of two or three lines makes the dialog taller instead of cropping its logo and
// button; it never shrinks while open.
void CStartupDlg::growToContents()
{
    // Example: with a row of 300 and a shown panel of 40 at the current width, 340 are needed and
    // a window of 300 grows to 340. A later message needing 320 leaves it at 340.
    QLayout *outer = layout();
    if (!outer || outer->count() == 0)
        return;
    // Word-wrapped panels are not asked for their height at the window's width by the
    // layout itself: the logo and form row, then each shown panel at that width.
    const int width = qMax(this->width(), minimumSizeHint().width());
    int needed = outer->itemAt(0)->sizeHint().height();
    for (QLabel *panel : {infoPanel, reasonPanel, errorPanel}) {
        // isVisibleTo() asks whether the panel would show along with the dialog. The constructor
        // already reports messages before the dialog is on screen, when isVisible() would be false
        // and the panel's height would be missed.
        if (panel->isVisibleTo(this))
            needed += panel->heightForWidth(width);
    }
    if (needed > height() || width > this->width())
        resize(width, qMax(needed, height()));
}

void CStartupDlg::eventSocketProblem(QString reason)
{
    // Reports outside the Event Socket stage are dropped. Within it the attempt goes on: the info
    // text stays, the flag stays set and a later connected signal can still complete the login.
    if (!waitingForEventSocket || reason.isEmpty())
        return;
    reasonPanel->setText(reason);
    reasonPanel->show();
    growToContents();
}

void CStartupDlg::loginChanged(QString text)
{
    loginButton->setEnabled(!text.isEmpty());
}

void CStartupDlg::ConnectButton_pressed()
{
    // A new attempt begins before the Event Socket stage, so reasons left from an earlier one are
    // ignored until eventSocketPwd() sets the flag again.
    waitingForEventSocket = false;
    // A failed start shows up below as a URI that cannot be split; the window reports it.
    g_sipUA.Init();

    QString user;
    QString parsedHost;
    int port = 0;
    if (!g_sipUA.parseURI(userBox->currentText(), user, parsedHost, port)) {
        ErrorReport(QStringLiteral("Неверный URI для пользователя"));
        g_config.clearSession();
        return;
    }

    g_sipDomain = parsedHost;
    // Rebuilt from the parsed parts rather than copied from the field; rememberLogin() compares
    // this exact text with the stored entries.
    g_myURI = QStringLiteral("%1@%2").arg(user, parsedHost);
    loginButton->setEnabled(false);
    g_config.sessionURI = g_myURI;
    g_config.sessionUser = user;
    g_config.sessionHost = parsedHost;
    g_config.sessionPassword = passwordEdit->text();
    // The database and Event Socket links get the host without brackets, while the SIP domain and
    // the session host keep them.
    host = withoutBrackets(parsedHost);

    showInfo(QStringLiteral("Выполняется подключение к базе данных..."));
    // The SIP user name and password also serve as the database credentials. The call only queues
    // the work; the outcome arrives in mysqlConnected() or ErrorReport().
    g_mySQL.postConnect(host, user, g_config.sessionPassword);
}

void CStartupDlg::mysqlConnected()
{
    qDebug() << "CStartupDlg::mysqlConnected()";
    // The reply slot is given as text, so renaming eventSocketPwd() requires changing this string
    // as well; the compiler does not link the two.
    g_mySQL.postQuery(QString::fromLatin1(kPasswordQuery), this, QStringLiteral("eventSocketPwd"), 0);
}

void CStartupDlg::eventSocketPwd(QList<QStringList> result, QString error, int context)
{
    Q_UNUSED(context);
    if (!error.isEmpty()) {
        ErrorReport(error);
        return;
    }
    // The order matters: the row, then its first cell, must be known to exist before the cell is
    // read.
    if (result.isEmpty() || result.first().isEmpty() || isEmptyCell(result.first().first())) {
        ErrorReport(QStringLiteral("Ошибка запроса к базе данных: получен пустой результат"));
        return;
    }
    g_config.eslPassword = result.first().first();
    showInfo(QStringLiteral("Выполняется подключение к FreeSwitch серверу через ESL"));
    // Set before the signal is emitted, so that any problem reported from then on reaches the
    // reason panel.
    waitingForEventSocket = true;
    emit g_esl->sigConnect(host, kEventSocketPort, g_config.eslPassword);
}

// Ends the attempt for database, query and URI failures alike. The typed login and password are
// left in place for another try.
void CStartupDlg::ErrorReport(QString qsErrorMessage)
{
    waitingForEventSocket = false;
    showError(qsErrorMessage);
    g_mainLog.write(Logger::Error, qsErrorMessage);
    loginButton->setEnabled(true);
}

void CStartupDlg::Done()
{
    waitingForEventSocket = false;
    // Runs before accept(), so whoever continues after the dialog finds the list already updated.
    rememberLogin();
    g_mainLog.write(Logger::Info, QStringLiteral("Подключение к FreeSwitch серверу через систему ESL прошло успешно"));
    accept();
}

void CStartupDlg::rememberLogin()
{
    QList<XMLConfig::UserEntry> &users = g_config.Users;
    int found = -1;
    for (int i = 0; i < users.size(); ++i) {
        if (users.at(i).sipUri == g_myURI) {
            found = i;
            break;
        }
    }

    // With A, B, C stored and C logging in, found is 2: A loses its automatic start and the list
    // becomes C, A, B. A login already at index 0 needs no reordering.
    if (found != 0) {
        if (!users.isEmpty())
            users.first().autoStart = false;
        if (found > 0) {
            users.move(found, 0);
        } else {
            XMLConfig::UserEntry entry;
            entry.sipUri = g_myURI;
            entry.autoStart = false;
            users.prepend(entry);
            if (users.size() > kMaxRememberedLogins)
                users.removeLast();
        }
    }

    // The list cannot be empty here: the login was either found in it or has just been prepended.
    XMLConfig::UserEntry &first = users.first();
    // The box is read at success, so a change made while connecting still counts.
    first.autoStart = autoConnectBox->isChecked();
    // The password that this login really used, whatever the field holds by now.
    if (first.autoStart)
        first.password = g_config.sessionPassword;
}

void CStartupDlg::reject()
{
    // Cancelling stops the SIP agent that an attempt may have started; acceptance goes through
    // accept() and leaves it running for the session.
    g_sipUA.Shutdown();
    QDialog::reject();
}

void CStartupDlg::closeEvent(QCloseEvent *event)
{
    // QDialog::closeEvent() calls reject() on a visible dialog, so Shutdown() can run twice for
    // one closing and has to tolerate that.
    g_sipUA.Shutdown();
    QDialog::closeEvent(event);
}
