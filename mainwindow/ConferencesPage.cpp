/*
 * Lays out the conferences page as a splitter of four panes: users, conferences, participants and
 * the program log. The constructor has each pane built first, which creates the buttons and fields
 * kept as members, and then connects them, so the connect methods rely on the builders having run.
 * The list views come from the caller and are placed into the panes. The foot of the users pane is
 * a stack of two rows, the buttons and the filter, and openFilter and closeFilter switch between
 * them while the view's filter is set or reset.
 */
#include "mainwindow/ConferencesPage.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/Logger.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "views/ElidedLabel.h"
#include "views/ConferenceListView.h"
#include "views/ConferenceParticipantsView.h"
#include "views/LineEditEscapeKey.h"
#include "views/UserListView.h"

namespace {

// Named values instead of two bools, so that the calls of paneButton can be read and their
// arguments cannot be swapped unnoticed.
enum ButtonSize { FreeSize, FixedSize };
enum ButtonFocus { TakesFocus, NoFocus };

// A flat pane button showing its image at the image's own size.
QPushButton *paneButton(const QString &objectName, const QString &image, const QString &toolTip, ButtonSize size,
                        ButtonFocus focus)
{
    const QPixmap pixmap(image);
    auto *button = new QPushButton(QIcon(pixmap), QString());
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setIconSize(pixmap.size());
    button->setToolTip(toolTip);
    // The size hint depends on the icon size, so it is read only after setIconSize.
    if (size == FixedSize)
        button->setFixedSize(button->sizeHint());
    // A click on such a button leaves the keyboard focus where it was, for example in the user
    // list.
    if (focus == NoFocus)
        button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Returns the pane and, through layout, its empty column layout for the caller to fill; what
// layout held before is overwritten. The pane has no parent until the splitter takes it.
QWidget *newPane(QVBoxLayout *&layout)
{
    auto *pane = new QWidget;
    layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return pane;
}

QLabel *paneTitle(const QString &text)
{
    auto *title = new QLabel(text);
    // The participants title carries the same name, so a search for "head" does not single out one
    // title.
    title->setObjectName(QStringLiteral("head"));
    return title;
}

// The row comes back with its layout in the second result. The layout's margins are zero in both
// forms; a caller that wants space at the sides sets it afterwards.
QFrame *buttonRow(QHBoxLayout *&layout, bool raised)
{
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("bottomPanel"));
    if (raised) {
        row->setFrameStyle(QFrame::Panel | QFrame::Raised);
        row->setContentsMargins(0, 0, 0, 0);
    }
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    return row;
}

} // namespace

ConferencesPage::ConferencesPage(UserListView &users, ConferenceListView &conferences,
                                 ConferenceParticipantsView &participants, const Models &models,
                                 const QIcon &showUnregisteredIcon, const QIcon &hideUnregisteredIcon, QWidget *parent)
    : QSplitter(Qt::Horizontal, parent)
    , models(models)
    , userListView(users)
    , showUnregisteredIcon(showUnregisteredIcon)
    , hideUnregisteredIcon(hideUnregisteredIcon)
{
    setObjectName(QStringLiteral("conferencesPage"));
    setContentsMargins(0, 0, 0, 0);
    // Dragging a splitter handle cannot shrink a pane to nothing.
    setChildrenCollapsible(false);
    // The order of these calls is the order of the panes from left to right.
    addWidget(buildUsersPane(users));
    addWidget(buildConferencesPane(conferences));
    addWidget(buildParticipantsPane(participants));
    addWidget(buildLogPane());
    // The buttons and the filter field are created by the pane builders above; connecting earlier
    // would use pointers that are not set yet.
    connectUsersPane();
    connectButtons();
}

// The users pane's foot: the toggle, the filter row and what the filter does to the view.
void ConferencesPage::connectUsersPane()
{
    connect(showUnregisteredButton, &QPushButton::pressed, this, &ConferencesPage::toggleShowUnregistered);
    connect(addUserButton, &QPushButton::pressed, this, &ConferencesPage::addUserPressed);
    connect(filterButton, &QPushButton::pressed, this, &ConferencesPage::openFilter);
    // Escape and the close button each have two effects, connected separately: closeFilter brings
    // the button row back, and the setFilter overload without a text is called on the view. Both
    // pairs must be kept alike, or the two ways of closing would differ.
    connect(userFilterEdit, &LineEditEscapeKey::EscapeKeyPressed, this, &ConferencesPage::closeFilter);
    connect(userFilterEdit, &QLineEdit::textChanged, &userListView,
            qOverload<const QString &>(&UserListView::setFilter));
    connect(userFilterEdit, &LineEditEscapeKey::EscapeKeyPressed, &userListView, qOverload<>(&UserListView::setFilter));
    connect(closeFilterButton, &QPushButton::pressed, this, &ConferencesPage::closeFilter);
    connect(closeFilterButton, &QPushButton::pressed, &userListView, qOverload<>(&UserListView::setFilter));
}

void ConferencesPage::connectButtons()
{
    // The buttons react to pressed, so the action starts when the mouse button goes down and not
    // when it is released.
    connect(newConferenceButton, &QPushButton::pressed, this, &ConferencesPage::newConferencePressed);
    connect(endConferenceButton, &QPushButton::pressed, this, &ConferencesPage::endConferencePressed);
    connect(recallButton, &QPushButton::pressed, this, &ConferencesPage::recallPressed);
    connect(telephoneButton, &QPushButton::pressed, this, &ConferencesPage::telephonePressed);
}

void ConferencesPage::setParticipantsTitle(const QString &title)
{
    participantsTitle->setText(title);
}

void ConferencesPage::setEndConferenceEnabled(bool enabled)
{
    endConferenceButton->setEnabled(enabled);
}

void ConferencesPage::setRecallEnabled(bool enabled)
{
    recallButton->setEnabled(enabled);
}

QWidget *ConferencesPage::buildUsersPane(UserListView &users)
{
    QVBoxLayout *layout = nullptr;
    QWidget *pane = newPane(layout);
    pane->setObjectName(QStringLiteral("usersPane"));
    layout->addWidget(paneTitle(QStringLiteral("Пользователи")), 0, Qt::AlignTop);

    users.setObjectName(QStringLiteral("userListView"));
    users.setModel(models.users);
    // The first user is made current only when there is one. Setting the model has to come first,
    // because the index belongs to it.
    if (models.users && models.users->rowCount() > 0)
        users.setCurrentIndex(models.users->index(0, 0));
    // The layout makes the pane the view's Qt parent, so the caller's view is deleted with the
    // pane if it is still there.
    layout->addWidget(&users);

    // A big directory takes a while: the pane says so until the last user is in.
    auto *loading = new QLabel(QStringLiteral("Загрузка списка пользователей…"));
    loading->setObjectName(QStringLiteral("userListLoading"));
    loading->setAlignment(Qt::AlignCenter);
    loading->setVisible(models.users && models.users->isLoading());
    // The model's signal carries the new loading state straight into setVisible. Qt drops the
    // connection when the label is destroyed, so the model may outlive the page.
    if (models.users)
        connect(models.users, &UserListModel::loadingChanged, loading, &QLabel::setVisible);
    layout->addWidget(loading);

    userPaneBottom = new QStackedWidget;
    userPaneBottom->setObjectName(QStringLiteral("userPaneBottom"));
    // The order counts: the button row becomes index 0 and the filter row index 1, the numbers
    // used by openFilter and closeFilter.
    userPaneBottom->addWidget(buildUserButtonRow());
    userPaneBottom->addWidget(buildUserFilterRow());
    userPaneBottom->setCurrentIndex(0);
    layout->addWidget(userPaneBottom, 0, Qt::AlignBottom);
    return pane;
}

QWidget *ConferencesPage::buildUserButtonRow()
{
    QHBoxLayout *layout = nullptr;
    QFrame *row = buttonRow(layout, false);

    // Built by hand because paneButton takes an image path and this button gets a ready icon. It
    // is the icon toggleShowUnregistered sets when unregistered users are shown.
    showUnregisteredButton = new QPushButton(showUnregisteredIcon, QString());
    showUnregisteredButton->setObjectName(QStringLiteral("showUnregisteredButton"));
    showUnregisteredButton->setFlat(true);
    // value(0) gives an invalid size when the icon has no sizes, where at(0) would fail on the
    // empty list. The size is kept when the icon is changed later, so both icons are drawn at the
    // size of this one.
    showUnregisteredButton->setIconSize(showUnregisteredIcon.availableSizes().value(0));
    showUnregisteredButton->setToolTip(QStringLiteral("Показывать/скрывать незарегистрированных пользователей"));
    showUnregisteredButton->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(showUnregisteredButton, 0, Qt::AlignHCenter);

    addUserButton = paneButton(QStringLiteral("addUserButton"), QStringLiteral(":/Data/adduser.png"),
                               QStringLiteral("Создание нового пользователя"), FixedSize, NoFocus);
    layout->addWidget(addUserButton, 0, Qt::AlignHCenter);

    filterButton = paneButton(QStringLiteral("filterButton"), QStringLiteral(":/Data/FilterZoom.png"),
                              QStringLiteral("Фильтр пользователей"), FixedSize, NoFocus);
    layout->addWidget(filterButton, 0, Qt::AlignRight);
    layout->addSpacing(25);
    return row;
}

QWidget *ConferencesPage::buildUserFilterRow()
{
    QHBoxLayout *layout = nullptr;
    QFrame *row = buttonRow(layout, true);
    layout->addSpacing(25);
    // The stretch takes the free width and keeps the field and its close button at the right edge.
    layout->addStretch();

    userFilterEdit = new LineEditEscapeKey;
    userFilterEdit->setObjectName(QStringLiteral("userFilterEdit"));
    userFilterEdit->setFixedHeight(32);
    userFilterEdit->setBackgroundText(QStringLiteral("Введите имя"));
    layout->addWidget(userFilterEdit, 0, Qt::AlignRight);

    closeFilterButton = paneButton(QStringLiteral("closeFilterButton"), QStringLiteral(":/Data/CloseFilter.png"),
                                   QStringLiteral("Закрыть фильтр"), FixedSize, NoFocus);
    layout->addWidget(closeFilterButton, 0, Qt::AlignRight);
    layout->addSpacing(25);
    return row;
}

QWidget *ConferencesPage::buildConferencesPane(ConferenceListView &conferences)
{
    QVBoxLayout *layout = nullptr;
    QWidget *pane = newPane(layout);
    pane->setObjectName(QStringLiteral("conferencesPane"));
    layout->addWidget(paneTitle(QStringLiteral("Конференции")), 0, Qt::AlignTop);

    conferences.setObjectName(QStringLiteral("conferenceListView"));
    // Unlike the users pane, no row is made current here, so this code starts with no conference
    // chosen.
    conferences.setModel(models.conferences);
    layout->addWidget(&conferences);

    QHBoxLayout *buttons = nullptr;
    QFrame *row = buttonRow(buttons, true);
    newConferenceButton = paneButton(QStringLiteral("newConferenceButton"),
                                     QStringLiteral(":/Data/EditUsersDialog.png"),
                                     QStringLiteral("Создание новой конференции"), FixedSize, NoFocus);
    buttons->addWidget(newConferenceButton, 0, Qt::AlignHCenter);
    layout->addWidget(row, 0, Qt::AlignBottom);
    return pane;
}

QWidget *ConferencesPage::buildParticipantsPane(ConferenceParticipantsView &participants)
{
    QVBoxLayout *layout = nullptr;
    QWidget *pane = newPane(layout);
    pane->setObjectName(QStringLiteral("participantsPane"));
    // A conference name of any length is cut to the pane's width.
    participantsTitle = new ElidedLabel;
    participantsTitle->setObjectName(QStringLiteral("head"));
    participantsTitle->setTextFormat(Qt::PlainText); // a conference name from the server
    layout->addWidget(participantsTitle, 0, Qt::AlignTop);

    participants.setObjectName(QStringLiteral("participantsView"));
    // The view gets no model here: which participants it shows depends on the conference chosen
    // later.
    layout->addWidget(&participants);

    QHBoxLayout *buttons = nullptr;
    QFrame *row = buttonRow(buttons, true);
    // Replaces the zero margins set by buttonRow, so the outer buttons keep 20 pixels from the
    // pane's edges.
    buttons->setContentsMargins(20, 0, 20, 0);
    // The only button on the page that keeps its usual focus policy, so it can be reached with the
    // keyboard; the others are made with NoFocus.
    endConferenceButton = paneButton(QStringLiteral("endConferenceButton"),
                                     QStringLiteral(":/Data/EndSelectedConference.png"),
                                     QStringLiteral("Завершить конференцию"), FreeSize, TakesFocus);
    // Ending and recalling start disabled, and setEndConferenceEnabled and setRecallEnabled switch
    // them on. The telephone button is usable from the start.
    endConferenceButton->setEnabled(false);
    buttons->addWidget(endConferenceButton, 0, Qt::AlignLeft);
    recallButton = paneButton(QStringLiteral("recallButton"), QStringLiteral(":/Data/StartSelectedConference.png"),
                              QStringLiteral("Вызвать участников в конференцию"), FreeSize, NoFocus);
    recallButton->setEnabled(false);
    buttons->addWidget(recallButton, 0, Qt::AlignHCenter);
    telephoneButton = paneButton(QStringLiteral("telephoneButton"), QStringLiteral(":/Data/TelephoneCall.png"),
                                 QStringLiteral("Вызов абонента телефонной сети общего пользования"), FixedSize,
                                 NoFocus);
    buttons->addWidget(telephoneButton, 0, Qt::AlignRight);
    layout->addWidget(row, 0, Qt::AlignBottom);
    return pane;
}

QWidget *ConferencesPage::buildLogPane()
{
    QVBoxLayout *layout = nullptr;
    // The pane is kept as a member, unlike the other three, which are known only to the splitter.
    logPane = newPane(layout);
    logPane->setObjectName(QStringLiteral("logPane"));
    logPane->setAutoFillBackground(true);
    layout->addWidget(paneTitle(QStringLiteral("Лог программы")), 0, Qt::AlignTop);

    logView = new QPlainTextEdit;
    logView->setObjectName(QStringLiteral("logView"));
    logView->setReadOnly(true);
    // The pane is narrow: a line is wrapped at its width, so it reads whole without scrolling.
    logView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A log only grows; without this the document would also keep undo steps for the text added to
    // it.
    logView->setUndoRedoEnabled(false);
    layout->addWidget(logView);

    // The view is handed to the log before loadView is called, and this happens even when the pane
    // is hidden, so showing it later needs no further loading. A null log leaves the view empty.
    if (models.programLog) {
        models.programLog->view = logView;
        models.programLog->loadView();
    }
    // A pane hidden explicitly stays hidden when the splitter takes it afterwards.
    logPane->setVisible(models.showLog);
    return logPane;
}

void ConferencesPage::toggleShowUnregistered()
{
    // The state is read from the view and not kept here as well, so the button cannot disagree
    // with a change made elsewhere about what to do next.
    const bool show = !userListView.showUnregistered;
    userListView.setShowUnregistered(show);
    showUnregisteredButton->setIcon(show ? showUnregisteredIcon : hideUnregisteredIcon);
}

void ConferencesPage::openFilter()
{
    userPaneBottom->setCurrentIndex(1);
    userFilterEdit->setFocus();
    // The text of the last search is still in the field, because closeFilter does not clear it.
    // Selected, it is replaced by the first key typed.
    userFilterEdit->selectAll();
    // Needed because an unchanged text emits no textChanged. After "iv" and Escape the view was
    // reset while the field kept "iv"; opening the row again applies "iv" at once.
    userListView.setFilter(userFilterEdit->text());
}

// Only switches the row. The view's filter is reset by the separate connections made in
// connectUsersPane, so calling this alone leaves the filter as it is.
void ConferencesPage::closeFilter()
{
    userPaneBottom->setCurrentIndex(0);
}
