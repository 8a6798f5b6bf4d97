/*
 * Lays out one directory user read-only, with a profile pane at the left, operator panes beside it
 * in a splitter, and a row of buttons below. The caller fills entry and alarmReadError first,
 * since buildForm copies their text into the widgets and later changes to them are not shown.
 * buildForm sets the width, then the container, then the panes and buttons, because each step uses
 * widgets or sizes left by the one before. Strings from entry pass through PlainText on their way
 * to the screen. The window ends through done(), whose result code tells the caller which button
 * was used.
 */
#include "views/CUserInfoDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/Globals.h"
#include "models/UserListModel.h"
#include "views/UserDialogLayout.h"
#include "views/PlainText.h"

using namespace UserDialogLayout;

namespace {

// The QMenu rules style the field's context menu, which would otherwise inherit the white
// background that buildForm sets on the whole dialog.
const char kFieldStyle[] =
    "QLineEdit {font-family: Segoe UI Regular; font-size: 14px; color:black; border: 0px; margin-top: 3px; "
    "margin-left: 25px; margin-right: 1px;} QMenu {background-color: #F0F0F0; border: 1px solid black;} "
    "QMenu::item:selected {background-color: #ECF0F6; color:black}";
const char kCaptionStyle[] =
    "QLabel {font-family: Segoe UI Regular; font-size: 10px; color:#B0B0B0; border: 0px; margin-top: 16px; "
    "margin-left: 25px; margin-right: 1px;}";
// Differs from kCaptionStyle only in its top margin, 0 instead of 16 px, because the first caption
// already has the spacing under the pane title above it.
const char kFirstCaptionStyle[] =
    "QLabel {font-family: Segoe UI Regular; font-size: 10px; color:#B0B0B0; border: 0px; margin-top: 0px; "
    "margin-left: 25px; margin-right: 1px;}";
const char kTitleStyle[] =
    "QLabel{font-family: Segoe UI Regular; font: bold 16px; color:#298FCC; border: 0px; margin-top: 0px; "
    "margin-bottom:0px; margin-left: 21px; margin-right: 1px;}";
// Has no selector, so Qt applies it to the text edit and its child widgets alike.
const char kGroupsStyle[] =
    "font-family: Segoe UI Regular; font-size: 14px; color:black; border-top: 1px; border-left: 0px; "
    "border-right: 0px; border-bottom: 0px;margin-top: 3px; margin-left: 1px; margin-right: 1px; "
    "padding-left: 25px;";
const char kContactStyle[] =
    "QLineEdit {font-family: Segoe UI Regular; font-size: 10px; color:black; border: 0px; margin-top: 3px; "
    "margin-left: 25px; margin-right: 1px;} QMenu {background-color: #F0F0F0; border: 1px solid black;} "
    "QMenu::item:selected {background-color: #ECF0F6; color:black}";
const char kEditButtonStyle[] =
    "QPushButton{font-family: Segoe UI Regular; font-size: 16px; background-color:#298FCC; color:white; "
    "border: 0px; margin-left: 25px; margin-right: 12px; padding-left: 16px; padding-right: 16px;}"
    " QPushButton:disabled{background-color:#d0d0d0;}";
const char kDeleteButtonStyle[] =
    "QPushButton{font-family: Segoe UI Regular; font-size: 16px; background-color:#298FCC; color:white; "
    "border: 0px; margin-right: 12px; padding-left: 16px; padding-right: 16px;}"
    " QPushButton:disabled{background-color:#d0d0d0;}";
const char kCancelButtonStyle[] =
    "QPushButton{font-family: Segoe UI Regular; font-size: 16px; background-color:#CCCCCC; color:black; "
    "border: 0px; padding-left: 16px; padding-right: 16px;}";

const char kOperatorNameCaptionStyle[] =
    "QLabel {font-family: Segoe UI Regular; font-size: 10px; color:#B0B0B0; border: 0px; margin-top: 0px; "
    "margin-left: 16px; margin-right: 1px;}";
const char kOperatorPhoneCaptionStyle[] =
    "QLabel {font-family: Segoe UI Regular; font-size: 10px; color:#B0B0B0; border: 0px; margin-top: 16px; "
    "margin-left: 16px; margin-right: 1px;}";
const char kOperatorFieldStyle[] =
    "QLineEdit {font-family: Segoe UI Regular; font-size: 14px; color:black; border: 0px; margin-top: 3px; "
    "margin-left: 16px; margin-right: 1px;} QMenu {background-color: #F0F0F0; border: 1px solid black;} "
    "QMenu::item:selected {background-color: #ECF0F6; color:black}";
const char kEmptyOperatorTitleStyle[] =
    "QLabel {font-family: Segoe UI Regular; font-family: Segoe UI Regular; font: bold 16px; color:#298FCC; "
    "border: 0px;  margin-top: 0px; margin-bottom:0px; margin-left: 12px; margin-right: 1px;}";
// The pane sheets have no selector and therefore reach the labels and fields inside the pane too.
// Those carry sheets of their own, which win over the pane's: a field keeps its 16 px left margin
// instead of the pane's 1 px.
const char kEmptyOperatorPaneStyle[] =
    "border-top:0px; border-bottom: 0px solid #F0F0F0; border-left: 0 px;border-right: 0px; margin-left: 1px;";
const char kOperatorTitleStyle[] =
    "QLabel{font-family: Segoe UI Regular; font: bold 16px; color:#298FCC; border: 0px; margin-top: 0px; "
    "margin-left: 12px; margin-right: 1px;}";
const char kOperatorPaneStyle[] =
    "border-top:0px; border-bottom: 0px solid #F0F0F0; border-left: 0px;border-right: 1px solid #F0F0F0; "
    "margin-left: 1px;";
const char kLastOperatorPaneStyle[] =
    "border-top:0px; border-bottom: 0px solid #F0F0F0; border-left: 0px;border-right: 0px; margin-left: 1px;";

const char kBadAlarmValue[] = "Неверная запись конфигурации громкого боя";

// A number outside the three known types gives an empty string, so the type field stays blank
// instead of showing a wrong caption.
QString typeCaption(int type)
{
    switch (DirectoryUserType(type)) {
    case DirectoryUserType::Subscriber:
        return QStringLiteral("Абонент");
    case DirectoryUserType::Dispatcher:
        return QStringLiteral("Диспетчер");
    case DirectoryUserType::Technician:
        return QStringLiteral("Техник");
    default:
        return QString();
    }
}

// The fields show the user's directory file: text from the server.
QLineEdit *readOnlyField(const QString &text, const char *style, const QString &objectName)
{
    // Created without a parent; the layout the caller adds it to gives it one, and with that an
    // owner.
    auto *field = new QLineEdit(PlainText::neutralised(text));
    field->setReadOnly(true);
    field->setStyleSheet(utf8(style));
    field->setObjectName(objectName);
    return field;
}

} // namespace

CUserInfoDialog::CUserInfoDialog()
{
    // done() and closing both delete the dialog because of this attribute, so it has to be created
    // with new, and the caller must not use its pointer after it has finished.
    setAttribute(Qt::WA_DeleteOnClose);
}

CUserInfoDialog::~CUserInfoDialog() = default;

// Call it once, after entry is filled and before the dialog is shown: a second call would build
// another container and connect the buttons again, and setWindowFlags hides a window that is
// already visible.
void CUserInfoDialog::buildForm()
{
    // Comes before buildContainer, which takes the container's minimum width from the dialog's
    // current width.
    setMinimumWidthForOperators(int(entry.operators.size()));
    setFixedHeight(492);
    setStyleSheet(QStringLiteral("background-color:white"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);

    buildContainer();
    buildProfilePane();
    buildBottomPanel();
    setWindowTitle(QStringLiteral("Информация о пользователе ") + PlainText::neutralised(entry.displayName));
    // Follows buildProfilePane, since the splitter places panes from left to right in the order
    // they are added.
    addOperatorBlocks();
    fitToContainer(this, container);

    // The buttons exist only after buildBottomPanel. The pressed signal fires when the mouse
    // button goes down, not when it is released.
    connect(cancelButton, &QPushButton::pressed, this, &CUserInfoDialog::CloseButtonPressed);
    connect(editButton, &QPushButton::pressed, this, &CUserInfoDialog::EditProfileButtonPressed);
    connect(deleteButton, &QPushButton::pressed, this, &CUserInfoDialog::DeleteProfileButtonPressed);
}

// Chooses the width by operator count; from four operators on, the result also depends on the
// screen and on where the dialog stands.
void CUserInfoDialog::setMinimumWidthForOperators(int count)
{
    // Zero shares this case with one, because addOperatorBlocks still adds a single blank pane
    // when there are no operators.
    if (count <= 1) {
        setMinimumWidth(426);
        return;
    }
    const int wanted = kPaneWidth * count + 231;
    if (count <= 3) {
        setMinimumWidth(wanted);
        return;
    }
    const int x = pos().x();
    const int available = QGuiApplication::primaryScreen()->availableGeometry().width();
    // Asks for the same gap x at the right as at the left. With x = 300 and 1920 px available, a
    // wanted width of 1300 fits (1600 against 1620) and the dialog stays put. At 1400 the sum is
    // 1700, so it moves to the left edge and keeps its 1400; at 2000 it moves and is cut to 1900.
    if (wanted + x > available - x) {
        move(0, pos().y());
        setMinimumWidth(wanted < available - 20 ? wanted : available - 20);
    } else {
        setMinimumWidth(wanted);
    }
}

void CUserInfoDialog::buildContainer()
{
    container = newContainer(this);
    container->setMinimumWidth(width());
    containerLayout = newContainerLayout(container);

    splitter = newPaneSplitter();
    containerLayout->addWidget(splitter, 0, Qt::AlignTop);
}

// Appends a caption with its field below it, so the order of calls is the order on screen. The
// field has no object name yet; the caller sets it on the returned pointer. Needs profileLayout to
// exist.
QLineEdit *CUserInfoDialog::addField(const QString &caption, const char *captionStyle, const QString &text)
{
    profileLayout->addWidget(styledLabel(caption, captionStyle));
    QLineEdit *field = readOnlyField(text, kFieldStyle, QString());
    profileLayout->addWidget(field);
    return field;
}

void CUserInfoDialog::buildProfilePane()
{
    profilePane = newProfilePane();
    profileLayout = new QVBoxLayout(profilePane);
    profileLayout->setContentsMargins(0, 0, 0, 0);
    profileLayout->setSpacing(0);

    profileLayout->addSpacing(23);
    profileLayout->addWidget(styledLabel(QStringLiteral("Профиль пользователя"), kTitleStyle));
    profileLayout->addSpacing(24);

    displayNameField = addField(QStringLiteral("Имя пользователя"), kFirstCaptionStyle, entry.displayName);
    displayNameField->setObjectName(QStringLiteral("displayNameField"));
    // The field is limited to 256 px and may cut a long name, so the tooltip carries it in full.
    // Qt shows a tooltip that looks like HTML as rich text, which is why this text goes through
    // PlainText::toolTip.
    if (!entry.displayName.isEmpty())
        displayNameField->setToolTip(PlainText::toolTip(entry.displayName));
    displayNameField->setMaximumWidth(256);

    loginField =
        addField(QStringLiteral("Логин пользователя"), kCaptionStyle, UserDirectoryEntry::fromUtf8(entry.userId));
    loginField->setObjectName(QStringLiteral("loginField"));
    typeField = addField(QStringLiteral("Тип пользователя"), kCaptionStyle, typeCaption(entry.type));
    typeField->setObjectName(QStringLiteral("typeField"));

    profileLayout->addWidget(styledLabel(QStringLiteral("Группы пользователя"), kCaptionStyle));
    QString groups;
    for (const QString &group : entry.groups)
        groups += group + QLatin1Char('\n');
    // Without groups the box gets four lines of blanks instead of no text.
    if (entry.groups.empty())
        groups = QStringLiteral("  \n  \n  \n  \n");
    groupsField = new QPlainTextEdit(PlainText::neutralised(groups));
    groupsField->setObjectName(QStringLiteral("groupsField"));
    groupsField->setReadOnly(true);
    groupsField->setFixedHeight(80);
    groupsField->setStyleSheet(utf8(kGroupsStyle));
    profileLayout->addWidget(groupsField);

    const QString alarm = alarmText();
    alarmField = addField(QStringLiteral("Адрес устройства громкого боя"), kCaptionStyle, alarm);
    alarmField->setObjectName(QStringLiteral("alarmField"));
    // Tested on the stored value, not on the shown text, so the "no device" message gets no
    // tooltip. A value that cannot be parsed does get one, with the error message.
    if (!entry.alarmDevice.empty())
        alarmField->setToolTip(PlainText::toolTip(alarm));

    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls, a login containing "%2" would have the domain inserted into it.
    const QString uri = QStringLiteral("%1@%2").arg(UserDirectoryEntry::fromUtf8(entry.userId), g_sipDomain);
    profileLayout->addWidget(styledLabel(QStringLiteral("Contact:"), kCaptionStyle));
    // The contact comes from the user list model, looked up by login and domain; with no model the
    // field is left empty.
    contactField = readOnlyField(g_userListModel ? g_userListModel->contactUri(uri) : QString(), kContactStyle,
                                 QStringLiteral("contactField"));
    contactField->setFixedHeight(20);
    profileLayout->addWidget(contactField);

    profileLayout->addSpacing(25);
    profileLayout->addStretch();
    splitter->addWidget(profilePane);
}

// The order of the tests matters. A read error comes first, because an empty alarmDevice would
// otherwise be reported as a user without a device. Only a non-empty value is parsed, and one that
// readAlarmValue rejects gives a fixed message; otherwise address and slot are joined as "address
// - slot".
QString CUserInfoDialog::alarmText() const
{
    if (!alarmReadError.isEmpty())
        return QStringLiteral("Не удалось прочитать громкий бой: ") + alarmReadError;
    if (entry.alarmDevice.empty())
        return QStringLiteral("Нет громкого боя");
    QString ipAddress;
    QString slot;
    if (!UserDirectoryEntry::readAlarmValue(entry.alarmDevice, &ipAddress, &slot))
        return utf8(kBadAlarmValue);
    return ipAddress + QStringLiteral(" - ") + slot;
}

void CUserInfoDialog::buildBottomPanel()
{
    bottomPanel = newBottomPanel();
    bottomLayout = newBottomLayout(bottomPanel);

    // Adds each button to the row as it is made, so the calls below fix the order from left to
    // right.
    auto makeButton = [this](const QString &text, const char *style, const QString &name) {
        auto *button = new QPushButton(text);
        button->setObjectName(name);
        button->setStyleSheet(utf8(style));
        button->setFixedHeight(32);
        bottomLayout->addWidget(button, 0, Qt::AlignLeft);
        return button;
    };
    editButton = makeButton(QStringLiteral("Редактировать"), kEditButtonStyle, QStringLiteral("editButton"));
    deleteButton = makeButton(QStringLiteral("Удалить"), kDeleteButtonStyle, QStringLiteral("deleteButton"));
    cancelButton = makeButton(QStringLiteral("Отмена"), kCancelButtonStyle, QStringLiteral("cancelButton"));
    // A disabled button emits no pressed signal, so the slots that finish with 1 and 2 are not
    // reached by clicking.
    editButton->setEnabled(false);
    deleteButton->setEnabled(false);
    bottomLayout->addStretch();
    containerLayout->addWidget(bottomPanel, 0, Qt::AlignBottom);
}

void CUserInfoDialog::addOperatorBlocks()
{
    const int count = int(entry.operators.size());
    // A default OperatorEntry fills the blank pane, which keeps the captions visible and the
    // second column in place.
    if (count == 0) {
        splitter->addWidget(operatorBlock(QStringLiteral("Оператор"), utf8(kEmptyOperatorTitleStyle),
                                          utf8(kEmptyOperatorPaneStyle), OperatorEntry()));
        return;
    }
    for (int i = 0; i < count; ++i) {
        // The first operator has no number and the next is 2, so three operators are titled plain,
        // 2 and 3.
        const QString title = i == 0 ? QStringLiteral("Оператор")
                                     : QStringLiteral("Оператор ") + QString::number(i + 1);
        // The right border separates neighbouring panes, so the last of several drops it. With
        // three operators, panes 0 and 1 have the line and pane 2 does not; a single operator
        // keeps it.
        const bool lastOfSeveral = count >= 2 && i == count - 1;
        QWidget *block = operatorBlock(title, utf8(kOperatorTitleStyle),
                                       utf8(lastOfSeveral ? kLastOperatorPaneStyle : kOperatorPaneStyle),
                                       entry.operators.at(std::size_t(i)));
        // Two or three panes get a fixed width. For other counts the splitter shares out the
        // space, which matters from four on, where the dialog may have been cut to the screen.
        if (count == 2 || count == 3)
            block->setFixedWidth(kPaneWidth);
        splitter->addWidget(block);
    }
}

// Builds one operator column and returns it without a parent; adding it to the splitter hands over
// ownership.
QWidget *CUserInfoDialog::operatorBlock(const QString &title, const QString &titleStyle, const QString &paneStyle,
                                        const OperatorEntry &person)
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("operatorBlock"));
    block->setStyleSheet(paneStyle);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(23);
    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("operatorTitle"));
    titleLabel->setStyleSheet(titleStyle);
    layout->addWidget(titleLabel);
    layout->addSpacing(24);
    layout->addWidget(styledLabel(QStringLiteral("Полное Имя"), kOperatorNameCaptionStyle));
    layout->addWidget(readOnlyField(UserDirectoryEntry::fromUtf8(person.name), kOperatorFieldStyle,
                                    QStringLiteral("operatorNameField")));
    layout->addWidget(styledLabel(QStringLiteral("Номер телефона"), kOperatorPhoneCaptionStyle));
    layout->addWidget(readOnlyField(UserDirectoryEntry::fromUtf8(person.telephone), kOperatorFieldStyle,
                                    QStringLiteral("operatorTelephoneField")));
    // Takes up the spare height, so the fields stay at the top of the pane.
    layout->addStretch();
    return block;
}

// Fits the dialog again on each show; container is still null if the dialog is shown before
// buildForm.
void CUserInfoDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The panes' style sheets and fonts are final only once shown.
    if (container)
        fitToContainer(this, container);
}

void CUserInfoDialog::CloseButtonPressed()
{
    // Gives the same result as Escape or the title bar's close button, which QDialog treats as a
    // rejection with code 0.
    done(0);
}

void CUserInfoDialog::EditProfileButtonPressed()
{
    done(1);
}

void CUserInfoDialog::DeleteProfileButtonPressed()
{
    done(2);
}
