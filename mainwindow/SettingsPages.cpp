/*
 * Builds the settings screen, a column of selector buttons beside a header and a stack of
 * sub-pages, and keeps its editors in step with the configuration. An edit enables the cancel and
 * save buttons. Cancel refills the editors from the configuration; save gathers them into one
 * SettingsValues for the applier given to connectTo, whose signals come back here to show
 * warnings, update the log pane and the phone book, and disable the buttons. The build methods
 * create the editors, so they run before the filling, and the filling runs before the editors'
 * signals are connected. The watch-list picker stands apart: its list is filled when it opens, and
 * its marks are written back to the watch-list editor when it closes.
 */
#include "mainwindow/SettingsPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/XMLConfig.h"
#include "mainwindow/AudioSettingsPage.h"
#include "mainwindow/operations/SettingsApplier.h"
#include "models/UserListModel.h"
#include "views/DoubleLineButton.h"
#include "views/ErrorPanel.h"
#include "views/MultiListWidget.h"

namespace {

// Letters, digits, underscores and hyphens, at least one. An empty editor is merely unfinished to
// the validator, not invalid, so the text can still be deleted.
const char kName[] = "[\\w-]+";
const char kPickerText[] = "Выбрать из списка...";

// Texts of one sub-page: title and subtitle go on its selector button, header goes above the page.
// They are UTF-8 bytes and have to be read with fromUtf8.
struct SelectorEntry
{
    const char *title;
    const char *subtitle;
    const char *header;
};

// Indexed by sub-page number, so the entries must keep the order in which the constructor adds the
// pages to the stack.
const SelectorEntry kSelectors[SettingsPages::SubPageCount] = {
    {"Сеть", "Основные настройки сети", "Настройки соединения"},
    {"Конференции", "Настройки параметров конференции", "Настройки конференций"},
    {"Внешний Вид", "Настройки внешнего вида программы", "Настройки внешнего вида"},
    {"Аудио", "Настройки аудио параметров", "Настройки аудио устройств"},
    {"Прочее", "Прочие настройки программы", "Прочие настройки"},
};

// Digits only, no more than the range's largest value has: a longer number never gets in.
QString digitsOf(const XMLConfig::NumberRange &range)
{
    // A maximum of 65535 has five digits and gives [0-9]{1,5}. That still admits 99999, which is
    // why numberValue clamps as well.
    return QStringLiteral("[0-9]{1,%1}").arg(QString::number(range.maximum).size());
}

QString numberText(int value)
{
    return QStringLiteral("%1").arg(value);
}

// Ports show an empty editor for 0 ("the stack's default", "none").
QString portText(int value)
{
    return value == 0 ? QString() : numberText(value);
}

// The label and the editor get their parent from the grid: at once if the grid already belongs to
// a page, otherwise when it is added to the page's layout.
void addRow(QGridLayout *grid, int row, const QString &label, QWidget *editor)
{
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(editor, row, 1);
}

// A number editor's value: `emptyValue` for an empty editor, 0 for text that is not an
// unsigned 32-bit decimal number, a number outside `range` clamped to it.
int numberValue(const QLineEdit *edit, int emptyValue, const XMLConfig::NumberRange &range)
{
    const QString text = edit->text();
    if (text.isEmpty())
        return emptyValue;
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // Only a number that could be read is clamped; the empty value and the 0 are returned as they
    // are.
    return ok ? range.clamp(value) : 0;
}

} // namespace

// `users` may be null: the picker then has no names and no reload signal is connected. The audio
// page is created in the initialiser list, so it exists by the time its widget goes into the
// stack.
SettingsPages::SettingsPages(XMLConfig &config, CPJSIPSUA &agent, UserListModel *users, const QString &sipDomain,
                             const Targets &targets, QObject *parent)
    : QObject(parent)
    , config(config)
    , users(users)
    , sipDomain(sipDomain)
    , targets(targets)
    , m_audio(new AudioSettingsPage(config, agent, targets.warningsPanel, this))
{
    // Created without a parent; the destructor deletes it.
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("Preferences"));
    auto *layout = new QHBoxLayout(m_page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSelector(), 0, Qt::AlignLeft);

    auto *right = new QVBoxLayout;
    right->addWidget(buildHeader());
    stack = new QStackedWidget;
    stack->setObjectName(QStringLiteral("PreferencesStack"));
    // The order of these calls gives the pages their indexes, and showSubPage uses its sub-page
    // number as that index. A page added in another place would appear under the wrong button and
    // header.
    stack->addWidget(buildConnectionPage());
    stack->addWidget(buildConferencePage());
    stack->addWidget(buildAppearancePage());
    stack->addWidget(m_audio->page());
    stack->addWidget(buildMiscPage());
    // The sub-pages' long captions must not set the window's minimum width: they scroll.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("PreferencesScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(stack);
    right->addWidget(scroll);
    layout->addLayout(right);

    // Filled before connected: lists and checkboxes also signal changes made by code, which would
    // enable the save button on an untouched page.
    fillEditors();
    connectEditors();
    connect(m_audio, &AudioSettingsPage::changed, this, &SettingsPages::configurationChanged);
    if (users)
        connect(users, &UserListModel::userListReloaded, this, &SettingsPages::userListReloaded);

    selectors[ConnectionPage]->setChecked(true);
    // setChecked does not emit clicked, click() does. It runs the handler from buildSelector,
    // which sets the header text and the page, so both the title and the stack must exist by now.
    selectors[ConnectionPage]->click();
}

// The page widget is not a QObject child of this object, so it would not be deleted along with it.
SettingsPages::~SettingsPages()
{
    delete m_page;
}

// Until this is called, save does nothing. It is meant to be called once: the connections add up,
// and a second call with the same applier would run each slot twice per signal. The applier is
// kept as a plain pointer and must stay alive as long as save can be pressed.
void SettingsPages::connectTo(SettingsApplier &target)
{
    applier = &target;
    connect(applier, &SettingsApplier::tellDispatcher, this, &SettingsPages::warn);
    connect(applier, &SettingsApplier::agentStopping, m_audio, &AudioSettingsPage::endLoudspeakerTest);
    connect(applier, &SettingsApplier::alarmChanged, this, &SettingsPages::showAlarmDevice);
    connect(applier, &SettingsApplier::userFileTemplateKept, this, &SettingsPages::showStoredUserFileTemplate);
    connect(applier, &SettingsApplier::logPaneShown, this, &SettingsPages::showLogPane);
    connect(applier, &SettingsApplier::phoneBookFontSizeChanged, this, &SettingsPages::showPhoneBookFontSize);
    connect(applier, &SettingsApplier::saved, this, &SettingsPages::setUnchanged);
}

// The buttons are not disabled here but by the applier's saved signal, so they stay enabled when
// nothing was saved.
void SettingsPages::save()
{
    if (applier)
        applier->apply(values());
}

// Only reads the editors; the configuration is left alone. Defaults for empty number editors are
// put in here, so the applier receives finished numbers.
SettingsValues SettingsPages::values() const
{
    SettingsValues values;
    // An empty port editor gives 0, which portText shows as an empty editor again.
    values.sipPort = numberValue(sipPort, 0, XMLConfig::SIPPortRange);
    values.mediaPort = numberValue(mediaPort, 0, XMLConfig::MediaPortRange);
    values.caFile = caFile->text();
    values.certFile = certFile->text();
    values.keyFile = keyFile->text();
    values.transport = transport->currentIndex();
    values.srtpMode = srtpMode->currentIndex();
    // The default must equal the placeholder of the editor, here 3600, or the dispatcher would see
    // one number and get another. The same holds for the 120, 5, 5 and 30 below.
    values.registrationPeriod = numberValue(reregistration, 3600, XMLConfig::SecondsRange);
    values.gateway = gateway->text().trimmed();
    values.externalUA = externalUA->isChecked();

    values.primaryConference = primaryConference->text();
    values.primaryDisplayName = primaryDisplayName->text();
    values.conferencePrefix = conferencePrefix->text();
    // The placeholder serves as the value here, so changing that hint changes the prefix that is
    // saved.
    if (values.conferencePrefix.isEmpty())
        values.conferencePrefix = conferencePrefix->placeholderText();
    values.switchMode = switchMode->currentIndex();
    values.callTimeout = numberValue(callTimeout, 120, XMLConfig::SecondsRange);
    values.displayDisconnected = numberValue(displayDisconnected, 5, XMLConfig::SecondsRange);
    values.displayFailedCalls = numberValue(displayFailedCalls, 5, XMLConfig::SecondsRange);
    values.alarmDelay = numberValue(alarmDelay, 30, XMLConfig::SecondsRange);

    bool readable = false;
    const uint size = fontSize->currentText().toUInt(&readable, 10);
    // The list holds plain numbers, so "14" gives 14; with no selection the size is 12.
    values.phoneBookFontSize = fontSize->currentIndex() >= 0 && readable ? static_cast<int>(size) : 12;
    values.showLog = showLog->isChecked();
    values.showCursor = showCursor->isChecked();
    values.showNumRegistered = showNumRegistered->isChecked();

    // Blanks in a row or at the ends give no empty names: " 101  102" becomes 101 and 102.
    values.watchList = watchList->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    values.userFileTemplate = userFileTemplate->text();
    values.alarmSound = alarmSound->isChecked();
    m_audio->readInto(values);
    return values;
}

// The box blocks until it is closed. When called directly through the applier's signal, the
// applier goes on only after that.
void SettingsPages::warn(const QString &text)
{
    QMessageBox::warning(m_page, QString(), text);
}

// Works from the configuration, not from the editors, so the applier must have stored the new
// values before it signals.
void SettingsPages::showAlarmDevice()
{
    if (targets.warningsPanel)
        targets.warningsPanel->setAudioDevice(AudioSettingsPage::alarmDevice(config));
}

void SettingsPages::showLogPane(bool shown)
{
    if (targets.logPane)
        targets.logPane->setVisible(shown);
}

// The list is set from the configuration and the phone book from the argument. They agree only if
// the size was stored before the signal was sent.
void SettingsPages::showPhoneBookFontSize(int pointSize)
{
    showStoredFontSize();
    if (!targets.phoneBookView)
        return;
    // Changes a copy of the view's font, so everything but the size is kept.
    QFont font = targets.phoneBookView->font();
    font.setPointSize(pointSize);
    targets.phoneBookView->setFont(font);
}

QWidget *SettingsPages::buildSelector()
{
    auto *selector = new QWidget;
    selector->setObjectName(QStringLiteral("settingsSelector"));
    auto *layout = new QVBoxLayout(selector);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *head = new QLabel(QStringLiteral("Настройки"));
    head->setObjectName(QStringLiteral("head"));
    layout->addWidget(head, 0, Qt::AlignTop);
    // The buttons are made in sub-page order, and the number also ends up in the object name:
    // settingsSelector0 is the first one.
    for (int i = 0; i < SubPageCount; ++i) {
        auto *button =
            new DoubleLineButton(QString::fromUtf8(kSelectors[i].title), QString::fromUtf8(kSelectors[i].subtitle));
        button->setObjectName(QStringLiteral("settingsSelector%1").arg(i));
        if (i == AppearancePage)
            button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        // `i` is captured by value, so each button keeps its own number. With `this` as context
        // the connection ends when this object is destroyed.
        connect(button, &QPushButton::clicked, this, [this, i] { showSubPage(i); });
        layout->addWidget(button, 0, Qt::AlignTop);
        selectors[i] = button;
    }
    layout->addStretch();
    return selector;
}

QWidget *SettingsPages::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("head"));
    auto *layout = new QHBoxLayout(header);
    title = new QLabel;
    title->setObjectName(QStringLiteral("head"));
    // A narrow window cuts the title rather than growing for it.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(title, 1);
    layout->addStretch();
    cancelButton = new QPushButton(QStringLiteral("Отмена"));
    cancelButton->setObjectName(QStringLiteral("grayButton"));
    // Both buttons start disabled, since nothing has been edited yet; configurationChanged enables
    // them.
    cancelButton->setEnabled(false);
    saveButton = new QPushButton(QStringLiteral("Сохранить Настройки"));
    saveButton->setObjectName(QStringLiteral("blueButton"));
    saveButton->setEnabled(false);
    layout->addWidget(cancelButton, 0, Qt::AlignRight);
    layout->addWidget(saveButton, 0, Qt::AlignRight);
    // Both act on pressed, that is when the mouse button goes down, not on a completed click.
    connect(cancelButton, &QPushButton::pressed, this, &SettingsPages::CancelSettingsChangePressed);
    connect(saveButton, &QPushButton::pressed, this, &SettingsPages::save);
    return header;
}

// An empty pattern means no validator. The validator checks the pattern against the whole text, so
// patterns need no anchors, and it is a child of the editor, which deletes it.
QLineEdit *SettingsPages::lineEdit(const QString &objectName, const QString &pattern, const QString &placeholder)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(objectName);
    if (!pattern.isEmpty()) {
        // \w also takes Cyrillic letters: the default prefix is "конференция-".
        const QRegularExpression rule(pattern, QRegularExpression::UseUnicodePropertiesOption);
        edit->setValidator(new QRegularExpressionValidator(rule, edit));
    }
    // A placeholder is not part of text(): an editor showing only its hint reads as empty, and
    // values() has to supply the default.
    edit->setPlaceholderText(placeholder);
    return edit;
}

// The first item added to an empty list becomes the selected one, so a list made here starts at
// index 0 until fillEditors sets the stored index.
QComboBox *SettingsPages::comboBox(const QString &objectName, const QStringList &items)
{
    auto *combo = new QComboBox;
    combo->setObjectName(objectName);
    combo->addItems(items);
    return combo;
}

QCheckBox *SettingsPages::checkBox(const QString &objectName, const QString &text)
{
    auto *box = new QCheckBox(text);
    box->setObjectName(objectName);
    return box;
}

QWidget *SettingsPages::buildConnectionPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("connectionPreferences"));
    auto *grid = new QGridLayout(page);
    sipPort = lineEdit(QStringLiteral("sipPort"), digitsOf(XMLConfig::SIPPortRange));
    // Has no validator: MediaPortEdittextEdited cleans the text after each edit instead, so a
    // pasted text is trimmed down to a port rather than rejected.
    mediaPort = lineEdit(QStringLiteral("mediaPort"));
    caFile = lineEdit(QStringLiteral("caFile"));
    certFile = lineEdit(QStringLiteral("certFile"));
    keyFile = lineEdit(QStringLiteral("keyFile"));
    // The position is what gets stored: UDP is 0, TCP 1, TLS 2. Reordering the items would change
    // the meaning of saved configurations; the same goes for the SRTP list below.
    transport = comboBox(QStringLiteral("sipTransport"), {"UDP", "TCP", "TLS"});
    srtpMode = comboBox(QStringLiteral("srtpMode"),
                        {QStringLiteral("Только RTP"), QStringLiteral("RTP / SRTP"), QStringLiteral("Только SRTP")});
    reregistration =
        lineEdit(QStringLiteral("reregistration"), digitsOf(XMLConfig::SecondsRange), QStringLiteral("3600"));
    gateway = lineEdit(QStringLiteral("telephoneGateway"));
    externalUA = checkBox(QStringLiteral("externalUA"), QStringLiteral("Внешний SIP user agent"));

    addRow(grid, 0, QStringLiteral("Локальный порт SIP:"), sipPort);
    addRow(grid, 1, QStringLiteral("Медиа-порт:"), mediaPort);
    addRow(grid, 2, QStringLiteral("файл CA:"), caFile);
    addRow(grid, 3, QStringLiteral("файл сертификата:"), certFile);
    addRow(grid, 4, QStringLiteral("файл ключа сертификата:"), keyFile);
    addRow(grid, 5, QStringLiteral("SIP транспорт:"), transport);
    addRow(grid, 6, QStringLiteral("Режим RTP / SRTP:"), srtpMode);
    addRow(grid, 7, QStringLiteral("Период регистрации (сек):"), reregistration);
    addRow(grid, 8, QStringLiteral("Контекст для вызова ТСОП:"), gateway);
    grid->addWidget(externalUA, 9, 0, 1, 2, Qt::AlignTop);
    grid->setColumnStretch(1, 1);
    // The last row takes the spare height, which keeps the rows above it together at the top.
    grid->setRowStretch(9, 1);
    return page;
}

QWidget *SettingsPages::buildConferencePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("conferencePreferences"));
    auto *layout = new QVBoxLayout(page);
    auto *grid = new QGridLayout;
    const QString digits = digitsOf(XMLConfig::SecondsRange);
    const QString name = QString::fromLatin1(kName);
    primaryConference = lineEdit(QStringLiteral("primaryConference"), name, QStringLiteral("0"));
    primaryDisplayName = lineEdit(QStringLiteral("primaryDisplayName"));
    conferencePrefix = lineEdit(QStringLiteral("conferencePrefix"), name, QStringLiteral("конференция-"));
    // Stored by position, from 0 for the first item to 3 for the last, so new items belong at the
    // end.
    switchMode = comboBox(QStringLiteral("switchToConference"),
                          {QStringLiteral("Ручное"), QStringLiteral("Автоматическое"), QStringLiteral("Постоянное"),
                           QStringLiteral("Принудительное")});
    // These hints repeat the defaults that values() uses for empty editors; change both together.
    alarmDelay = lineEdit(QStringLiteral("alarmDelay"), digits, QStringLiteral("30"));
    callTimeout = lineEdit(QStringLiteral("callTimeout"), digits, QStringLiteral("120"));
    displayDisconnected = lineEdit(QStringLiteral("displayDisconnected"), digits, QStringLiteral("5"));
    displayFailedCalls = lineEdit(QStringLiteral("displayFailedCalls"), digits, QStringLiteral("5"));

    addRow(grid, 0, QStringLiteral("Имя основной конференции:"), primaryConference);
    addRow(grid, 1, QStringLiteral("Переименовать основную конференцию в:"), primaryDisplayName);
    addRow(grid, 2, QStringLiteral("Префикс новой конференции:"), conferencePrefix);
    addRow(grid, 3, QStringLiteral("Подключение к основной конференции:"), switchMode);
    addRow(grid, 4, QStringLiteral("Ожидание ответа перед включением Громкого Боя (сек):"), alarmDelay);
    addRow(grid, 5, QStringLiteral("Ожидание ответа перед завершением вызова (сек):"), callTimeout);
    addRow(grid, 6, QStringLiteral("Отображать отключившихся абонентов (сек, 0 - вечно):"), displayDisconnected);
    addRow(grid, 7, QStringLiteral("Отображать неудачные вызовы (сек, 0 - вечно):"), displayFailedCalls);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch();
    return page;
}

QWidget *SettingsPages::buildAppearancePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("appearancePreferences"));
    auto *layout = new QVBoxLayout(page);
    QStringList sizes;
    // Gives 41 entries: 8 is at index 0, 12 at index 4. The size is looked up and read by its
    // text, not by its index, so the bounds can change without touching stored values.
    for (int size = 8; size <= 48; ++size)
        sizes << QString::number(size);
    fontSize = comboBox(QStringLiteral("phoneBookFontSize"), sizes);
    showLog = checkBox(QStringLiteral("showLog"), QStringLiteral("Отображать журнал"));
    showCursor = checkBox(QStringLiteral("showCursor"), QStringLiteral("Отображать курсор"));
    showNumRegistered = checkBox(QStringLiteral("showNumRegistered"),
                                 QStringLiteral("Отображать число зарегистрированных членов групп"));
    layout->addWidget(new QLabel(QStringLiteral("Размер шрифта телефонной книги:")), 0, Qt::AlignTop);
    // The type is spelled out because the pointers are of different classes, from which the
    // compiler could not deduce a common element type.
    for (QWidget *widget : std::initializer_list<QWidget *>{fontSize, showLog, showCursor, showNumRegistered})
        layout->addWidget(widget, 0, Qt::AlignTop);
    layout->addStretch();
    return page;
}

QWidget *SettingsPages::buildMiscPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("miscPreferences"));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Давать предупреждение при отсутствиии пользователей (имена "
                                                "пользователей разделяемые пробелом):")),
                      0, Qt::AlignTop);
    auto *row = new QHBoxLayout;
    watchList = lineEdit(QStringLiteral("watchList"));
    // Creates watchListPicker, so it has to run before the picker is added to the row.
    buildPicker();
    row->addWidget(watchList);
    row->addWidget(watchListPicker);
    layout->addLayout(row);
    layout->addWidget(
        new QLabel(QStringLiteral("Шаблон имени файла пользователя FreeSwitch (\"%1\" заменяется на username):")));
    // Has no pattern, so a text without %1 can be typed; the %1 in the hint and in the label above
    // is shown literally, as no arg() is applied.
    userFileTemplate = lineEdit(QStringLiteral("userFileTemplate"), QString(),
                                QStringLiteral("/etc/freeswitch/directory/default/%1.xml"));
    layout->addWidget(userFileTemplate);
    alarmSound = checkBox(QStringLiteral("alarmSound"), QStringLiteral("Звуковая сигнализация при аварии"));
    layout->addWidget(alarmSound, 0, Qt::AlignTop);
    layout->addStretch();
    return page;
}

void SettingsPages::buildPicker()
{
    watchListPicker = new MultiListWidget;
    watchListPicker->setObjectName(QStringLiteral("watchListPicker"));
    // Only an editable combo box has a line edit, and that is where the prompt is shown.
    // userListReloaded makes it read-only, so nothing can be typed there.
    watchListPicker->setEditable(true);
    auto *popup = new QListView;
    popup->setObjectName(QStringLiteral("watchListPopup"));
    // Fills downwards and wraps into columns: at a height of 308 and 27 per cell, a column holds
    // at most 11 names (297), and the minimum width of 500 has room for four columns of 105.
    popup->setFlow(QListView::TopToBottom);
    popup->setWrapping(true);
    popup->setGridSize(QSize(105, 27));
    popup->setMinimumWidth(500);
    popup->setFixedHeight(308);
    popup->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    watchListPicker->setView(popup);
    // Needs the popup view set above, since it asks whether that view is visible. It also puts in
    // the prompt text.
    userListReloaded();
    connect(watchListPicker, &MultiListWidget::popupOpening, this, &SettingsPages::absentApplyChecked);
    connect(watchListPicker, &MultiListWidget::popupClosed, this, &SettingsPages::absentUserDataChanged);
}

// Used at construction and by cancel. Once the editors are connected, lists and checkboxes that
// change here report an edit, so the caller has to finish with setUnchanged.
void SettingsPages::fillEditors()
{
    sipPort->setText(portText(config.SIPPort));
    mediaPort->setText(portText(config.MediaPort));
    caFile->setText(config.CAFile);
    certFile->setText(config.certFile);
    keyFile->setText(config.keyFile);
    transport->setCurrentIndex(config.SIPTransport);
    srtpMode->setCurrentIndex(config.SRTPMode);
    reregistration->setText(numberText(config.SIPClientReregistration));
    gateway->setText(config.TelephoneGateway);
    externalUA->setChecked(config.ExternalUA);

    primaryConference->setText(config.PrimaryConferenceId);
    primaryDisplayName->setText(config.PrimaryConferenceDisplayName);
    conferencePrefix->setText(config.NewConferencePrefix);
    switchMode->setCurrentIndex(config.SwitchToConference);
    alarmDelay->setText(numberText(config.AlarmDelay));
    callTimeout->setText(numberText(config.CallTimeout));
    displayDisconnected->setText(numberText(config.DisplayDisconnected));
    displayFailedCalls->setText(numberText(config.DisplayFailedCalls));

    showStoredFontSize();
    showLog->setChecked(config.ShowLog);
    showCursor->setChecked(config.ShowCursor);
    showNumRegistered->setChecked(config.ShowNumRegistered);

    watchList->setText(config.WarningForUser.join(QLatin1Char(' ')));
    showStoredUserFileTemplate();
    alarmSound->setChecked(config.AlarmSound);
}

// Looks for the whole text, so 8 does not match 18. A stored size outside the list, such as 60,
// selects the first entry, 8, and the next save then takes 8.
void SettingsPages::showStoredFontSize()
{
    const int item = fontSize->findText(numberText(config.PhoneBookFontSize), Qt::MatchFixedString);
    fontSize->setCurrentIndex(item >= 0 ? item : 0);
}

// setText does not emit textEdited, so putting the stored template back does not count as an edit.
void SettingsPages::showStoredUserFileTemplate()
{
    userFileTemplate->setText(config.UserFileTemplate);
}

// textEdited reports typing only, not setText. The signals used for lists and checkboxes have no
// such distinction and also report changes made by code.
void SettingsPages::connectEditors()
{
    for (QLineEdit *edit : {sipPort, caFile, certFile, keyFile, reregistration, gateway, primaryConference,
                            primaryDisplayName, conferencePrefix, alarmDelay, callTimeout, displayDisconnected,
                            displayFailedCalls, watchList, userFileTemplate})
        connect(edit, &QLineEdit::textEdited, this, &SettingsPages::configurationChanged);
    connect(mediaPort, &QLineEdit::textEdited, this, &SettingsPages::MediaPortEdittextEdited);
    for (QComboBox *combo : {transport, srtpMode, switchMode, fontSize})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SettingsPages::configurationChanged);
    for (QCheckBox *box : {externalUA, showLog, showCursor, showNumRegistered, alarmSound})
        connect(box, &QCheckBox::toggled, this, &SettingsPages::configurationChanged);
}

// The constructor does not call this; whoever sets up the page must do so for the stored watch
// list to reach the user model from here.
void SettingsPages::startWatching()
{
    if (users)
        users->setMandatoryUserList(config.WarningForUser);
}

void SettingsPages::setUnchanged()
{
    cancelButton->setEnabled(false);
    saveButton->setEnabled(false);
}

void SettingsPages::showSubPage(int subPage)
{
    // A number outside the range would read past the end of kSelectors, so it is ignored and the
    // current page stays.
    if (subPage < 0 || subPage >= SubPageCount)
        return;
    title->setText(QString::fromUtf8(kSelectors[subPage].header));
    stack->setCurrentIndex(subPage);
}

// Does not compare with the stored values: an edit that is typed back by hand still leaves the
// buttons enabled.
void SettingsPages::configurationChanged()
{
    cancelButton->setEnabled(true);
    saveButton->setEnabled(true);
}

// Turns what was typed or pasted into the port editor into text for a port. "5060" comes back
// untouched, "70000" is cut to "7000", and "port 5060" keeps its digits, "5060".
QString SettingsPages::cleanMediaPortText(const QString &text)
{
    if (text.isEmpty())
        return text;
    bool isNumber = false;
    const int value = text.toInt(&isNumber);
    // Four digits make at most 9999, so the cut text is within the limit whatever the number was.
    if (isNumber)
        return value <= 65535 ? text : text.left(4);
    QString digits;
    // Reached when the text is no int: either it contains other characters, which are dropped
    // here, or the number is too long.
    for (const QChar c : text) {
        if (c.isDigit())
            digits += c;
    }
    // A number too long for an int (pasted whole) is above 65535 as well.
    bool readable = false;
    const qulonglong number = digits.toULongLong(&readable);
    // The largest 64-bit number, 18446744073709551615, has 20 digits, so a number that overflows
    // has at least 20. A text without digits is unreadable too, but has length 0 and comes back
    // empty instead of being cut.
    const int longestULongLong = 20;
    if (readable ? number > 65535 : digits.size() >= longestULongLong)
        return digits.left(4);
    return digits;
}

void SettingsPages::MediaPortEdittextEdited(QString text)
{
    const QString cleaned = cleanMediaPortText(text);
    // Set only when the text differs, because setText moves the cursor to the end, which would
    // disturb typing in the middle. It does not emit textEdited, so this slot is not entered
    // again.
    if (cleaned != text)
        mediaPort->setText(cleaned);
    configurationChanged();
}

// fillEditors does not reach the audio page, so the volumes are restored separately. setUnchanged
// must come last, because refilling lists and checkboxes enables the buttons.
void SettingsPages::CancelSettingsChangePressed()
{
    fillEditors();
    m_audio->restoreStoredVolumes();
    setUnchanged();
}

// A large directory's list is only filled when the dispatcher opens the picker, not in the
// pass of every reload.
void SettingsPages::userListReloaded()
{
    // With the popup open the list is replaced at once, since the dispatcher is looking at it. A
    // picker already marked stale was emptied by an earlier reload and needs no second clearing.
    if (watchListPicker->view()->isVisible()) {
        fillPicker();
    } else if (!pickerStale) {
        // The old users and their marks go at once; the new list comes when it opens.
        pickerStale = true;
        if (auto *model = qobject_cast<QStandardItemModel *>(watchListPicker->model()))
            model->clear();
    }
    // Dropping the selection also empties the line edit, so the prompt has to be written after it.
    watchListPicker->setCurrentIndex(-1);
    watchListPicker->lineEdit()->setText(QString::fromUtf8(kPickerText));
    watchListPicker->lineEdit()->setReadOnly(true);
}

// Replaces the picker's rows with the current user ids of the SIP domain, sorted with case taken
// into account, so capitals come before small letters. Without a user model the list becomes
// empty. The new rows are unmarked; absentApplyChecked sets the marks when the picker opens.
void SettingsPages::fillPicker()
{
    pickerStale = false;
    QStringList names = users ? users->userIdsInDomain(sipDomain) : QStringList();
    names.sort(Qt::CaseSensitive);
    auto *model = qobject_cast<QStandardItemModel *>(watchListPicker->model());
    if (!model) {
        qDebug() << "MainAppFrameWindow3::userListReloaded(): cbModel is NULL!";
        return;
    }
    // Clearing and refilling the model can change the line edit, so its text is saved here and put
    // back at the end.
    const QString lineText = watchListPicker->lineEdit()->text();
    model->clear();
    // All rows in one insertion: the combo box answers each insertion with work of its own,
    // so item by item costs time in the square of the directory's size.
    QList<QStandardItem *> items;
    items.reserve(names.size());
    for (const QString &name : qAsConst(names)) {
        auto *item = new QStandardItem(name);
        // Without the selectable flag a name can be ticked but not chosen as the combo box's
        // current item.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // The box is drawn only if the item has a check state, so even an unmarked name needs one.
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
        items.append(item);
    }
    if (!items.isEmpty())
        model->invisibleRootItem()->appendRows(items);
    watchListPicker->setCurrentIndex(-1);
    watchListPicker->lineEdit()->setText(lineText);
}

// Runs as the popup opens. The list must be filled before the marks are set, as they belong to its
// rows. The marks come from the editor's text, so names typed but not yet saved count too.
void SettingsPages::absentApplyChecked()
{
    if (pickerStale)
        fillPicker();
    pickerOpen = true;
    watchListPicker->setCheckedItems(watchList->text().split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

void SettingsPages::absentUserDataChanged()
{
    // Ignores a close that no opening came before: the marks would not have been set from the
    // editor, and writing them back could wipe the watch list.
    if (!pickerOpen)
        return;
    pickerOpen = false;
    const QString picked = watchListPicker->checkedItems().join(QLatin1Char(' '));
    // Closing without a change leaves the buttons alone. The texts are compared, so the same names
    // in another order or with extra blanks count as a change.
    if (picked == watchList->text())
        return;
    watchList->setText(picked);
    // Called by hand because setText does not emit textEdited, so the editor's own connection
    // stays silent.
    configurationChanged();
}
