/*
 * Builds the dialog in which a user is created or edited, and turns its fields back into a
 * directory entry. buildForm reads newUser and entry, then lays the profile pane, the operator
 * blocks and the add pane side by side in a splitter. The blocks are whatever lies between the
 * splitter's first and last widget, so that order has to hold. Saving runs a chain of steps that
 * check one part and write it into entry, stopping at the first refusal. Changing the window flags
 * hides the dialog, so the steps that talk to the user show it again.
 */
#include "views/CUserAddEditDialog.h"

#include <algorithm>

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/XMLConfig.h"
#include "links/esl/EslCommands.h"
#include "models/UserListModel.h"
#include "views/EditorWithTextBackground.h"
#include "views/PlainText.h"
#include "views/UserDialogLayout.h"

using namespace UserDialogLayout;

namespace {

// The slot list runs from 0 to this value inclusive, 22 items, so an item's index equals its slot
// number.
const int kHighestSlot = 21;
// Dynamic property that marks the two editors of an operator block and tells the name from the
// telephone. Code that walks a block's line editors skips those without it, so a further marked
// editor would count as an operator field too.
const char kUseProperty[] = "Use";
const int kUseName = 0;
const int kUseTelephone = 1;

// The server's XML preprocessor replaces $${name} in a directory file by its own value when it
// loads the file, so such text would not be what the dispatcher typed.
const QString kExpansionNote = QStringLiteral("«$${» (сервер заменяет такой текст своими значениями)");

// Looks for the three opening characters alone, whether or not a closing brace follows: «a$${b» is
// refused, while «a$b», «a$$b» and «a${b}» pass.
bool isExpandedByServer(const QString &text)
{
    return text.contains(QLatin1String("$${"));
}

const char kProfileTitleStyle[] =
    "QLabel{font-family: Segoe UI Regular; font: bold 16px; color:#298FCC; border: 0px; margin-top: 0px; "
    "margin-left: 19px; margin-right: 0px; padding-right: 0px;}";
const char kFirstCaptionStyle[] =
    "QLabel{font-family: Segoe UI Regular; font-size: 13px; color:black; border: 0px; margin-top: 0px; "
    "margin-bottom: 11px; margin-left: 25px; margin-right: 1px;}";
const char kCaptionStyle[] =
    "QLabel{font-family: Segoe UI Regular; font-size: 13px; color:black; border: 0px; margin-top: 16px; "
    "margin-bottom: 11px; margin-left: 25px; margin-right: 1px;}";
const char kPasswordCaptionStyle[] =
    "QLabel{font-family: Segoe UI Regular; font-size: 13px; color:black; border: 0px; margin-top: 16px; "
    "margin-bottom: 0px; margin-left: 25px; margin-right: 1px;}";
const char kEditorStyle[] =
    "QLineEdit{border: 2px solid #DADADA; font-family: Segoe UI Regular; font-size: 15px; margin-top: 0px; "
    "margin-left: 25px; margin-right: 1px;}";
const char kIpEditorStyle[] =
    "border: 2px solid #DADADA; font-size:15px; margin-top: 3px; margin-left: 25px; margin-right: 1px;";
const char kSlotCaptionStyle[] =
    "QLabel{font-family: Segoe UI Regular; font-size: 13px; color:black; border: 0px; margin-top: 16px; "
    "margin-bottom: 14px; margin-left: 25px; margin-right: 1px;}";
const char kSaveButtonStyle[] =
    "QPushButton{font-family: Segoe UI Regular; font-size: 16px; background-color:#298FCC; color:white; "
    "border: 0px; margin-left: 25px; margin-right: 12px; padding-left: 16px; padding-right: 16px;}";
const char kCancelButtonStyle[] =
    "QPushButton{font-family: Segoe UI Regular; font-size: 16px; background-color:#CCCCCC; color:black; "
    "border: 0px; padding-left: 16px; padding-right: 16px;}";

const char kTitleRowStyle[] =
    "font: bold 14px; color:#298FCC; border: 0px; margin-top: 0px; margin-left: 16px; margin-right: 1px;";
const char kBlockTitleStyle[] =
    "QLabel{font-family: Segoe UI Regular; font: bold 16px; color:#298FCC; border: 0px; margin-top: 0px; "
    "margin-left: 16px; margin-right: 1px;}";
const char kEraseButtonStyle[] = "QToolTip{ border: 0px solid black; font:12px; margin: 0px; color:black; }";
const char kOperatorNameCaptionStyle[] =
    "QLabel{font-family: Segoe UI Regular; font-size: 13px; color:black; border: 0px; margin-top: 0px; "
    "margin-bottom: 0px; margin-left: 16px; margin-right: 1px;}";
const char kOperatorPhoneCaptionStyle[] =
    "QLabel{font-family: Segoe UI Regular; font-size: 13px; color:black; border: 0px; margin-top: 16px; "
    "margin-bottom: 0px; margin-left: 16px; margin-right: 1px;}";
const char kOperatorNameStyle[] =
    "QLineEdit{border: 2px solid #DADADA; font-family: Segoe UI Regular; font-size: 15px; margin-top: 0px; "
    "margin-left: 16px; margin-right: 1px;} QLineEdit:focus{border: 2px solid #298FCC;}";
const char kOperatorPhoneStyle[] =
    "QLineEdit {border: 2px solid #DADADA; font-family: Segoe UI Regular; font-size: 15px; margin-top: 0px; "
    "margin-left: 16px; margin-right: 1px;} QLineEdit:focus{border: 2px solid #298FCC;}";
const char kSingleBlockStyle[] =
    "border-top:0px; border-bottom: 0px solid #F0F0F0; border-left: 0px;border-right: 1px solid #F0F0F0; "
    "margin-left: 1px;";
const char kEditBlockStyle[] =
    "border-top:0px; border-bottom: 1px solid #F0F0F0; border-left: 0px;border-right: 1px solid #F0F0F0; "
    "margin-left: 1px;";
const char kLastEditBlockStyle[] =
    "border-top:0px; border-bottom: 1px solid #F0F0F0; border-left: 0px;border-right: 0px; margin-left: 1px;";
const char kAddPaneStyle[] =
    "border-top:0px; border-bottom: 0px solid #F0F0F0; border-left: 0px;border-right: 0px; margin-left: 1px;";
const char kNewUserAddButtonStyle[] =
    "QPushButton {font-family: Segoe UI Regular; font-size: 14px; background-color:#298FCC; color:white;"
    "padding-left: 16px; padding-right: 16px; margin-top: 0px; margin-left: 16px; margin-right: 1px;}";
const char kEditAddButtonStyle[] =
    "font-size: 14px; background-color:#298FCC; color:white;padding-left: 16px; padding-right: 10px; "
    "margin-top: 0px; margin-left: 16px; margin-right: 1px;";

// Starting text of the address field when a stored alarm value is present; it stays visible if
// reading that value puts nothing in its place.
const char kBadAlarmValue[] = "Неверная запись конфигурации громкого боя";
// Builds the block titles and is also the text by which setBlockTitle recognises the title label,
// so no caption inside a block may contain this word.
const char kOperatorTitle[] = "Оператор";

// The last three arguments concern the hint alone; the size of the typed text comes from the style
// sheet. In the profile pane the offset 25 equals the left margin in the editors' styles. The
// editor is returned without a parent and gets one from the layout it is added to.
EditorWithTextBackground *editor(const QString &objectName, const char *style, const QString &background, int xOffset,
                                 int fontSize)
{
    auto *field = new EditorWithTextBackground;
    field->setObjectName(objectName);
    field->setStyleSheet(utf8(style));
    field->setBackgroundText(background, xOffset);
    field->setBackgroundFontSize(fontSize);
    return field;
}

// The first block carries the bare word and later ones a number: position 1 gives «Оператор»,
// position 2 gives «Оператор 2».
QString blockTitle(int position)
{
    const QString title = utf8(kOperatorTitle);
    return position == 1 ? title : title + QLatin1Char(' ') + QString::number(position);
}

} // namespace

// Leaves the form unbuilt, because buildForm depends on newUser and entry, which have to be set
// first. The icon is loaded once here and shared by the delete buttons of the blocks, including
// those added later.
CUserAddEditDialog::CUserAddEditDialog()
{
    eraseIcon.addFile(QStringLiteral(":/Data/DisconnectFrom.png"), QSize(), QIcon::Normal, QIcon::Off);
    // The dialog deletes itself when closed, so it has to be created on the heap and its pointer
    // is no longer valid afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
}

CUserAddEditDialog::~CUserAddEditDialog() = default;

// The order matters: the container holds the splitter, the splitter takes its panes in the order
// profile, operators, add pane, and fillForm needs the widgets of all of them. The connections
// come last, once both bottom buttons exist.
void CUserAddEditDialog::buildForm()
{
    setStyleSheet(QStringLiteral("background-color:white"));
    setMinimumHeight(520);
    setMaximumHeight(630);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setInitialMinimumWidth(newUser ? 0 : int(entry.operators.size()));

    buildContainer();
    buildProfilePane();
    buildOperatorBlocks();
    buildAddPane();
    buildBottomPanel();
    fillForm();
    // Raising the dialog's minimum width has already widened it where needed, so width() is at
    // least that minimum and the container follows it.
    container->setMinimumWidth(width());
    fitToContainer(this, container);

    // The pressed signal fires when the mouse button goes down, so closing and saving start before
    // the release.
    connect(cancelButton, &QPushButton::pressed, this, &CUserAddEditDialog::CloseButtonPressed);
    connect(saveButton, &QPushButton::pressed, this, &CUserAddEditDialog::SaveButtonPressed);
}

void CUserAddEditDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The panes' style sheets and fonts are final only once shown.
    if (container)
        fitToContainer(this, container);
}

// A new user or a single operator gets the fixed 681. Two or three operators get their panes plus
// 456 for the rest of the form. From four on the screen width is taken into account and the dialog
// may be moved to the left edge.
void CUserAddEditDialog::setInitialMinimumWidth(int operatorCount)
{
    const int wanted = kPaneWidth * operatorCount + 456;
    if (operatorCount <= 1 || (operatorCount <= 3 && newUser)) {
        setMinimumWidth(681);
    } else if (operatorCount <= 3) {
        setMinimumWidth(wanted);
    } else {
        const int x = pos().x();
        const int available = QGuiApplication::primaryScreen()->availableGeometry().width();
        // The offset x counts on both sides, so the dialog stays put as long as wanted + 2x fits.
        // On a screen 1920 wide with x = 100, a wanted width of 1720 stays and 1721 moves.
        if (wanted + x > available - x) {
            move(0, pos().y());
            // After the move the extra is 231 instead of 456, so the result is 225 below wanted:
            // 1800 on the same screen gives 1575. From 1900 up the width is held at 1900, the
            // available width less 20.
            setMinimumWidth(wanted < available - 20 ? kPaneWidth * operatorCount + 231 : available - 20);
        } else {
            setMinimumWidth(wanted);
        }
    }
}

void CUserAddEditDialog::buildContainer()
{
    container = newContainer(this);
    containerLayout = newContainerLayout(container);

    splitter = newPaneSplitter();
    containerLayout->addWidget(splitter, 0, Qt::AlignTop);
}

void CUserAddEditDialog::buildProfilePane()
{
    profilePane = newProfilePane();
    profileLayout = new QVBoxLayout(profilePane);
    profileLayout->setContentsMargins(0, 0, 6, 0);
    profileLayout->setSpacing(0);

    profileLayout->addSpacing(23);
    profileLayout->addWidget(styledLabel(QStringLiteral("Профиль пользователя"), kProfileTitleStyle));
    profileLayout->addSpacing(23);

    profileLayout->addWidget(styledLabel(QStringLiteral("Имя пользователя"), kFirstCaptionStyle));
    displayNameEditor = editor(QStringLiteral("displayNameEditor"), kEditorStyle,
                               QStringLiteral("Введите новое имя пользователя"), 25, 15);
    displayNameEditor->setToolTip(QStringLiteral("Введите отображаемое имя пользователя"));
    profileLayout->addWidget(displayNameEditor);

    profileLayout->addWidget(styledLabel(QStringLiteral("Логин пользователя"), kCaptionStyle));
    loginEditor =
        editor(QStringLiteral("loginEditor"), kEditorStyle, QStringLiteral("Введите логин для авторизации"), 25, 15);
    loginEditor->setToolTip(QStringLiteral("Введите логин для SIP-подключения"));
    profileLayout->addWidget(loginEditor);

    profileLayout->addWidget(styledLabel(QStringLiteral("Тип пользователя"), kCaptionStyle));
    typeBox = new QComboBox;
    typeBox->setObjectName(QStringLiteral("typeBox"));
    // The order is part of the data: the index is read and written as the numeric user type, so
    // the items have to follow DirectoryUserType from Subscriber to Technician.
    typeBox->addItems({QStringLiteral("Абонент"), QStringLiteral("Диспетчер"), QStringLiteral("Техник")});
    typeBox->setCurrentIndex(0);
    profileLayout->addWidget(typeBox);

    profileLayout->addWidget(styledLabel(QStringLiteral("Пароль"), kPasswordCaptionStyle));
    passwordEditor = editor(QStringLiteral("passwordEditor"), kEditorStyle, QStringLiteral("Введите пароль"), 25, 15);
    passwordEditor->setEchoMode(QLineEdit::Password);
    profileLayout->addWidget(passwordEditor);

    profileLayout->addWidget(styledLabel(QStringLiteral("Группа"), kCaptionStyle));
    groupBox = new QComboBox;
    groupBox->setObjectName(QStringLiteral("groupBox"));
    // Editable because the groups are typed as one text separated by semicolons; no items are
    // offered here.
    groupBox->setEditable(true);
    profileLayout->addWidget(groupBox);

    profileLayout->addWidget(buildAlarmRow());
    profileLayout->addSpacing(25);
    profileLayout->addStretch();
    splitter->addWidget(profilePane);
}

QWidget *CUserAddEditDialog::buildAlarmRow()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("alarmRow"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);

    auto *left = new QWidget;
    left->setStyleSheet(QStringLiteral("border: 0px"));
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    leftLayout->addWidget(styledLabel(QStringLiteral("Адрес устройства громкого боя"), kCaptionStyle));
    ipEditor = editor(QStringLiteral("ipEditor"), kIpEditorStyle, QStringLiteral("IP-адрес 5R/LTX"), 25, 15);
    leftLayout->addWidget(ipEditor);

    auto *right = new QWidget;
    right->setStyleSheet(QStringLiteral("border: 0px"));
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->addWidget(styledLabel(QStringLiteral("Слот KT-19"), kSlotCaptionStyle), 100);
    slotBox = new QComboBox;
    slotBox->setObjectName(QStringLiteral("slotBox"));
    slotBox->setFixedWidth(75);
    // The text is what fillAlarmRow searches for and what takeAlarmDevice saves, so it has to stay
    // the plain number.
    for (int slot = 0; slot <= kHighestSlot; ++slot)
        slotBox->addItem(QString::number(slot));
    slotBox->setCurrentIndex(0);
    rightLayout->addWidget(slotBox, 0, Qt::AlignTop | Qt::AlignRight);

    rowLayout->addWidget(left, 0, Qt::AlignLeft);
    rowLayout->addWidget(right, 0, Qt::AlignLeft);
    return row;
}

// Ensures that the form starts with at least one block: without operators, and for a new user
// whatever entry holds, a single blank one is made. Blank blocks are dropped again in
// takeOperators, so it adds no operator by itself.
void CUserAddEditDialog::buildOperatorBlocks()
{
    const int count = newUser ? 0 : int(entry.operators.size());
    if (count == 0) {
        splitter->addWidget(operatorBlock(1, utf8(kSingleBlockStyle), OperatorEntry()));
        return;
    }
    for (int i = 0; i < count; ++i) {
        // The last of several blocks has no right border, since just the add pane follows it; a
        // lone block keeps its border.
        const bool lastOfSeveral = count >= 2 && i == count - 1;
        QWidget *block = operatorBlock(i + 1, utf8(lastOfSeveral ? kLastEditBlockStyle : kEditBlockStyle),
                                       entry.operators.at(std::size_t(i)));
        // Two or three blocks get the pane width that the dialog's minimum width was computed
        // from; with other counts the splitter shares out the room.
        if (count == 2 || count == 3)
            block->setFixedWidth(kPaneWidth);
        splitter->addWidget(block);
    }
}

// This pane has to stay the last widget of the splitter: operatorBlocks leaves the last one out
// and new blocks are inserted before it.
void CUserAddEditDialog::buildAddPane()
{
    addPane = new QWidget;
    addPane->setObjectName(QStringLiteral("addPane"));
    addPane->setStyleSheet(utf8(kAddPaneStyle));
    auto *layout = new QVBoxLayout(addPane);
    addOperatorButton = new QPushButton(QStringLiteral("Добавить оператора"));
    addOperatorButton->setObjectName(QStringLiteral("addOperatorButton"));
    addOperatorButton->setFixedHeight(28);
    addOperatorButton->setAutoDefault(false);
    if (newUser) {
        layout->addSpacing(25);
        layout->setContentsMargins(0, 0, 6, 0);
        layout->setSpacing(0);
        addOperatorButton->setStyleSheet(utf8(kNewUserAddButtonStyle));
        layout->addWidget(addOperatorButton);
    } else {
        addOperatorButton->setStyleSheet(utf8(kEditAddButtonStyle));
        layout->addWidget(addOperatorButton, 0, Qt::AlignTop);
    }
    layout->addStretch();
    connect(addOperatorButton, &QPushButton::pressed, this, &CUserAddEditDialog::AddNewUserButtonPressed);
    splitter->addWidget(addPane);
}

void CUserAddEditDialog::buildBottomPanel()
{
    bottomPanel = newBottomPanel();
    bottomLayout = newBottomLayout(bottomPanel);

    // Created without text, because fillForm chooses the caption by whether a user is added or
    // edited.
    saveButton = new QPushButton;
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setStyleSheet(utf8(kSaveButtonStyle));
    saveButton->setFixedHeight(32);
    // Return in a field presses no button: a dialog makes its first auto-default button the
    // default, which would be a block's delete button.
    saveButton->setAutoDefault(false);
    bottomLayout->addWidget(saveButton, 0, Qt::AlignLeft);
    cancelButton = new QPushButton(QStringLiteral("Отмена"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setStyleSheet(utf8(kCancelButtonStyle));
    cancelButton->setFixedHeight(32);
    cancelButton->setAutoDefault(false);
    bottomLayout->addWidget(cancelButton, 0, Qt::AlignLeft);
    bottomLayout->addStretch();
    containerLayout->addWidget(bottomPanel, 0, Qt::AlignBottom);
}

// Both modes need the delete buttons brought up to date, so that comes before the early return.
// For a new user the fields keep the blank and zero values they were built with.
void CUserAddEditDialog::fillForm()
{
    updateEraseButtons();
    if (newUser) {
        setWindowTitle(QStringLiteral("Создание нового пользователя"));
        saveButton->setText(QStringLiteral("Добавить абонента"));
        return;
    }
    setWindowTitle(entry.displayName.isEmpty()
                       ? QStringLiteral("Редактирование пользователя")
                       : QStringLiteral("Редактирование пользователя ") + PlainText::neutralised(entry.displayName));
    saveButton->setText(QStringLiteral("Сохранить настройки"));
    displayNameEditor->setText(entry.displayName);
    const QString login = UserDirectoryEntry::fromUtf8(entry.userId);
    loginEditor->setText(login);
    // An existing login cannot be changed here. An entry that came without one leaves the field
    // open, because saving refuses an empty login.
    loginEditor->setReadOnly(!login.isEmpty());
    // A type outside the known range is shown as a subscriber, and since takeType reads the box,
    // saving stores it as one.
    const bool knownType = entry.type >= int(DirectoryUserType::Subscriber)
        && entry.type <= int(DirectoryUserType::Technician);
    typeBox->setCurrentIndex(knownType ? entry.type : int(DirectoryUserType::Subscriber));
    passwordEditor->setText(UserDirectoryEntry::fromUtf8(entry.password));
    QString groups;
    // Two groups A and B become «A;B;». The trailing semicolon does no harm, as takeGroups drops
    // empty parts.
    for (const QString &group : entry.groups)
        groups += group + QLatin1Char(';');
    groupBox->setEditText(groups);
    fillAlarmRow();
}

void CUserAddEditDialog::fillAlarmRow()
{
    if (entry.alarmDevice.empty())
        return;
    // Both values are set beforehand so that the form has something to show if the stored value
    // yields nothing.
    QString ipAddress = utf8(kBadAlarmValue);
    QString slot = QStringLiteral("0");
    UserDirectoryEntry::readAlarmValue(entry.alarmDevice, &ipAddress, &slot);
    ipEditor->setText(ipAddress);
    // A slot that is not in the list, such as 22, gives index -1 and falls back to slot 0.
    const int index = slotBox->findText(slot, Qt::MatchExactly);
    slotBox->setCurrentIndex(index < 0 ? 0 : index);
}

// The position goes into the title and nowhere else; a block's real place is its place in the
// splitter. The nesting of block, title row and delete button is relied upon, because
// EraseOperatorButtonPressed climbs two parents from the button to reach the block.
QWidget *CUserAddEditDialog::operatorBlock(int position, const QString &paneStyle, const OperatorEntry &person)
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("operatorBlock"));
    block->setStyleSheet(paneStyle);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->setSpacing(0);
    layout->addSpacing(23);

    auto *titleRow = new QWidget;
    titleRow->setStyleSheet(utf8(kTitleRowStyle));
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    auto *title = styledLabel(blockTitle(position), kBlockTitleStyle);
    title->setObjectName(QStringLiteral("operatorTitle"));
    titleLayout->addWidget(title, 0, Qt::AlignLeft);
    auto *eraseButton = new QPushButton(eraseIcon, QString());
    eraseButton->setObjectName(QStringLiteral("eraseOperatorButton"));
    eraseButton->setStyleSheet(utf8(kEraseButtonStyle));
    eraseButton->setToolTip(QStringLiteral("Удалить оператора из списка"));
    eraseButton->setAutoDefault(false);
    connect(eraseButton, &QPushButton::pressed, this, &CUserAddEditDialog::EraseOperatorButtonPressed);
    titleLayout->addWidget(eraseButton, 0, Qt::AlignRight);
    layout->addWidget(titleRow);
    layout->addSpacing(23);

    layout->addWidget(styledLabel(QStringLiteral("Полное Имя"), kOperatorNameCaptionStyle));
    EditorWithTextBackground *name = editor(QStringLiteral("operatorNameEditor"), kOperatorNameStyle,
                                            QStringLiteral("Введите имя пользователя"), 4, 14);
    // Without this mark takeOperators would pass over the field and its text would be lost on
    // saving.
    name->setProperty(kUseProperty, kUseName);
    name->setText(UserDirectoryEntry::fromUtf8(person.name));
    layout->addWidget(name);

    layout->addWidget(styledLabel(QStringLiteral("Номер телефона"), kOperatorPhoneCaptionStyle));
    EditorWithTextBackground *telephone = editor(QStringLiteral("operatorTelephoneEditor"), kOperatorPhoneStyle,
                                                 QStringLiteral("Введите номер телефона"), 4, 14);
    telephone->setProperty(kUseProperty, kUseTelephone);
    telephone->setText(UserDirectoryEntry::fromUtf8(person.telephone));
    layout->addWidget(telephone);

    layout->addSpacing(26);
    layout->addStretch();
    return block;
}

// Index 0 is the profile pane and the last index the add pane, so with four widgets in the
// splitter the result is those at 1 and 2, from left to right.
QList<QWidget *> CUserAddEditDialog::operatorBlocks() const
{
    QList<QWidget *> blocks;
    for (int i = 1; i < splitter->count() - 1; ++i)
        blocks << splitter->widget(i);
    return blocks;
}

// The button is found by its object name. updateEraseButtons uses the result unchecked, so a block
// without such a button must not enter the splitter.
QPushButton *CUserAddEditDialog::eraseButtonOf(QWidget *block)
{
    return block->findChild<QPushButton *>(QStringLiteral("eraseOperatorButton"));
}

// Takes the first label whose text contains the title word, which matches numbered titles as well,
// so a block can be renumbered any number of times.
void CUserAddEditDialog::setBlockTitle(QWidget *block, int position)
{
    for (QLabel *label : block->findChildren<QLabel *>()) {
        if (label->text().contains(utf8(kOperatorTitle))) {
            label->setText(blockTitle(position));
            return;
        }
    }
}

// Hides the delete button while a single block is left and shows it on each block otherwise. It
// has to run after any change in the number of blocks.
void CUserAddEditDialog::updateEraseButtons()
{
    const QList<QWidget *> blocks = operatorBlocks();
    for (QWidget *block : blocks)
        eraseButtonOf(block)->setVisible(blocks.size() > 1);
}

// Adds a blank block unless one is already waiting to be filled in; in that case it moves the
// focus there and leaves the form as it was.
void CUserAddEditDialog::AddNewUserButtonPressed()
{
    const QList<QWidget *> blocks = operatorBlocks();
    for (QWidget *block : blocks) {
        int emptyEditors = 0;
        for (QLineEdit *field : block->findChildren<QLineEdit *>()) {
            if (field->property(kUseProperty).isValid() && field->text().isEmpty()) {
                field->setFocus(Qt::OtherFocusReason);
                ++emptyEditors;
            }
        }
        // Two is the number of marked editors in a block, so this means that both name and
        // telephone are empty. A block with one of them filled does not prevent adding another.
        if (emptyEditors >= 2) {
            block->setFocus(Qt::OtherFocusReason);
            return;
        }
    }

    const int count = blocks.size() + 1;
    // The splitter also counts the profile and add panes: with three operators it holds five
    // widgets, so adding the fourth still widens the dialog. With four it holds six and the
    // minimum width stays as it is.
    if (splitter->count() < 6) {
        setMinimumWidth(kPaneWidth * count + 456);
        container->setMinimumWidth(width());
    }
    QWidget *block = operatorBlock(count, utf8(kEditBlockStyle), OperatorEntry());
    // Inserting at count - 1 puts the block before the add pane, which thereby remains last.
    splitter->insertWidget(splitter->count() - 1, block);
    updateEraseButtons();
    fitToContainer(this, container);
    // The new block takes its final size once shown.
    QTimer::singleShot(0, this, [this] { fitToContainer(this, container); });
}

// Works out the block from the button that sent the signal, so it does nothing when called
// directly. Membership in the splitter is checked before the block is touched.
void CUserAddEditDialog::EraseOperatorButtonPressed()
{
    auto *button = qobject_cast<QWidget *>(sender());
    if (!button || !button->parentWidget())
        return;
    QWidget *block = button->parentWidget()->parentWidget();
    QList<QWidget *> blocks = operatorBlocks();
    if (!blocks.contains(block))
        return;

    // The last block is kept together with its text. Otherwise the block leaves the splitter at
    // once, so that updateEraseButtons counts without it, but is deleted later: the pressed button
    // is its child and is still sending its signal.
    if (blocks.size() > 1) {
        blocks.removeOne(block);
        block->hide();
        block->setParent(nullptr);
        block->deleteLater();
    }
    // Closes the gap in the numbering: when the second of three blocks goes, «Оператор 3» becomes
    // «Оператор 2».
    for (int i = 0; i < blocks.size(); ++i)
        setBlockTitle(blocks.at(i), i + 1);
    updateEraseButtons();
}

void CUserAddEditDialog::CloseButtonPressed()
{
    done(0);
}

// Takes the dialog off the top first so that it cannot cover a message box. That also hides it:
// after a success it stays hidden and closes with result 1, while the failing steps show it again
// themselves.
void CUserAddEditDialog::SaveButtonPressed()
{
    keepOnTop(false);
    if (save())
        done(1);
}

// setWindowFlags hides a visible window, so show() has to follow wherever the dialog is to be seen
// again. The flags are rebuilt as a whole; with onTop they equal those set in buildForm.
void CUserAddEditDialog::keepOnTop(bool onTop)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (onTop)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
}

// The steps run from left to right and the first false ends the chain, so the user sees one
// message at a time. takeLogin has to precede the confirmation, which looks up the new login.
// Values are written into entry as they pass, so a later refusal leaves the earlier ones in place.
bool CUserAddEditDialog::save()
{
    const std::string previousLogin = entry.userId;
    return takeLogin() && confirmReplacingUser(previousLogin) && takeDisplayName() && takeType() && takeAlarmDevice()
        && takePassword() && takeGroups() && takeOperators();
}

// Returns false in every case, so a step can report and fail in one statement. The first show()
// undoes the hiding by SaveButtonPressed, the second the hiding by keepOnTop.
bool CUserAddEditDialog::refuse(const QString &message)
{
    show();
    PlainText::warning(nullptr, message);
    keepOnTop(true);
    show();
    return false;
}

// Surrounding spaces are dropped, so « 1001 » is taken as «1001». The empty case is tested apart
// to give it a message of its own, and entry changes only after both checks.
bool CUserAddEditDialog::takeLogin()
{
    const QString login = loginEditor->text().trimmed();
    if (login.isEmpty())
        return refuse(QStringLiteral("Логин пользователя не должен быть пустым"));
    // The login names the user's file on the server and keys the alarm entry.
    if (!EslCommands::isUserId(login))
        return refuse(QStringLiteral("Логин пользователя может содержать только буквы, цифры и "
                                     "знаки «.», «_», «-», «+», «!», «~», «*», «(», «)», "
                                     "«&», «=», «$», «;», «?» и должен начинаться с буквы или цифры"));
    entry.userId = UserDirectoryEntry::toUtf8(login);
    return true;
}

// Asks before a user with the same address is replaced. The question is skipped without a user
// list, or when an edited user keeps the login; a new user is looked up whatever the login was
// before.
bool CUserAddEditDialog::confirmReplacingUser(const std::string &previousLogin)
{
    if (!g_userListModel || (!newUser && entry.userId == previousLogin))
        return true;
    const QString uri = UserDirectoryEntry::fromUtf8(entry.userId) + QLatin1Char('@') + g_config.sessionHost;
    // The search starts at the first top-level row and descends into child rows; one hit is
    // enough, as just its existence matters.
    const QModelIndexList found = g_userListModel->match(g_userListModel->index(0, 0), UserListModel::UriRole, uri, 1,
                                                         Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty())
        return true;

    show();
    QMessageBox box(QMessageBox::Warning, QString(),
                    QStringLiteral("Пользователь с заданным именем уже существует. Заменить?"),
                    QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    // Enter, Escape and closing the box all mean No, so replacing a user takes a deliberate
    // choice.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.button(QMessageBox::No)->setFocus();
    const bool replace = box.exec() == QMessageBox::Yes;
    keepOnTop(true);
    show();
    return replace;
}

// The trimmed name is what gets checked and stored, so a name made of spaces counts as empty.
bool CUserAddEditDialog::takeDisplayName()
{
    const QString name = displayNameEditor->text().trimmed();
    if (name.isEmpty())
        return refuse(QStringLiteral("Отображаемое имя пользователя не должно быть пустым"));
    if (UserDirectoryEntry::hasControlCharacter(name))
        return refuse(QStringLiteral("Отображаемое имя пользователя не должно содержать управляющих символов"));
    if (isExpandedByServer(name))
        return refuse(QStringLiteral("Отображаемое имя пользователя не должно содержать ") + kExpansionNote);
    entry.displayName = name;
    return true;
}

bool CUserAddEditDialog::takeType()
{
    const int type = typeBox->currentIndex();
    // The index is -1 when the box has no selection, which falls below the range and is refused.
    if (type < int(DirectoryUserType::Subscriber) || type > int(DirectoryUserType::Technician))
        return refuse(QStringLiteral("Выберите тип пользователя"));
    entry.type = type;
    return true;
}

bool CUserAddEditDialog::takeAlarmDevice()
{
    const QString ipAddress = ipEditor->text().trimmed();
    // An empty address means that the user has no alarm unit; the stored value is cleared whatever
    // slot is selected.
    if (ipAddress.isEmpty()) {
        entry.alarmDevice.clear();
        return true;
    }
    if (!UserDirectoryEntry::isAlarmUnitAddress(ipAddress))
        return refuse(QStringLiteral("Введите правильную строку настроек громкого боя"));
    entry.alarmDevice = UserDirectoryEntry::savedAlarmDevice(ipAddress, slotBox->currentText());
    return true;
}

bool CUserAddEditDialog::takePassword()
{
    // Not trimmed, unlike the login and the display name: spaces at either end belong to the
    // password.
    const QString password = passwordEditor->text();
    // An account without a password could be registered to by anyone.
    if (password.isEmpty())
        return refuse(QStringLiteral("Пароль пользователя не должен быть пустым"));
    if (UserDirectoryEntry::hasControlCharacter(password))
        return refuse(QStringLiteral("Пароль пользователя не должен содержать управляющих символов"));
    if (isExpandedByServer(password))
        return refuse(QStringLiteral("Пароль пользователя не должен содержать ") + kExpansionNote);
    entry.password = UserDirectoryEntry::toUtf8(password);
    return true;
}

// Turns the typed text into a list without blanks or repeats, keeping the order of first
// appearance: «A; B;;A» gives A and B. The comparison is case-sensitive, so «A» and «a» are two
// groups.
bool CUserAddEditDialog::takeGroups()
{
    const QString text = groupBox->currentText();
    if (UserDirectoryEntry::hasControlCharacter(text))
        return refuse(QStringLiteral("Группы пользователя не должны содержать управляющих символов"));
    if (isExpandedByServer(text))
        return refuse(QStringLiteral("Группы пользователя не должны содержать ") + kExpansionNote);
    std::vector<QString> groups;
    for (const QString &part : text.split(QLatin1Char(';'))) {
        const QString group = part.trimmed();
        if (!group.isEmpty() && std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    }
    // The name «без имени», in upper or lower case, stands for no group and outweighs the others:
    // «A; Без имени» gives an empty list.
    for (const QString &group : groups) {
        if (group.toLower() == QStringLiteral("без имени")) {
            groups.clear();
            break;
        }
    }
    entry.groups = groups;
    return true;
}

// Collects the operators in a local list in splitter order and replaces entry.operators only after
// the last block has passed, so a refusal leaves the former list whole.
bool CUserAddEditDialog::takeOperators()
{
    std::vector<OperatorEntry> people;
    for (QWidget *block : operatorBlocks()) {
        QString name;
        QString telephone;
        for (QLineEdit *field : block->findChildren<QLineEdit *>()) {
            const QVariant use = field->property(kUseProperty);
            if (!use.isValid())
                continue;
            if (use.toInt() == kUseName)
                name = field->text();
            else if (use.toInt() == kUseTelephone)
                telephone = field->text();
        }
        // A control character is a single character, so joining the two texts cannot create or
        // hide one and a single check serves both.
        if (UserDirectoryEntry::hasControlCharacter(name + telephone))
            return refuse(QStringLiteral("Данные оператора не должны содержать управляющих символов"));
        // Checked separately, because a name ending in «$» joined to a telephone starting with
        // «${» would form the sequence that neither contains.
        if (isExpandedByServer(name) || isExpandedByServer(telephone))
            return refuse(QStringLiteral("Данные оператора не должны содержать ") + kExpansionNote);
        // One filled field is enough to keep the operator. The texts are not trimmed, so a lone
        // space counts as filled.
        if (!name.isEmpty() || !telephone.isEmpty())
            people.push_back({UserDirectoryEntry::toUtf8(name), UserDirectoryEntry::toUtf8(telephone)});
    }
    entry.operators = people;
    return true;
}
