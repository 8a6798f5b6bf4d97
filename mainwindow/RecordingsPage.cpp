/*
 * Builds the page as a splitter with three panes, the filter, the list of records and the details
 * with the play panel, and links them to the record model and the player. A search goes from the
 * filter controls through ApplyFilter() to the model, and the two buttons stay locked until the
 * model answers with recordFilterDone. Selecting a record stops playback, fills the labels and
 * asks the model for details; the model hands the recording's times and file straight to the
 * player. The panes must be built before the constructor connects signals, because building
 * creates the editors and buttons.
 */
#include "mainwindow/RecordingsPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "mainwindow/PlayPanel.h"
#include "mainwindow/operations/RecordingPlayer.h"
#include "models/RecordListModel.h"
#include "views/DateEditWithApplyFilter.h"
#include "views/PlainText.h"
#include "views/PlainTextItemDelegate.h"
#include "views/RecordListView.h"
#include "views/TimeEditWithApplyFilter.h"

namespace {

QLabel *label(const QString &text, const QString &objectName = QString())
{
    auto *result = new QLabel(text);
    // Titles and names come from the archive: never read as rich text.
    result->setTextFormat(Qt::PlainText);
    // A name can be shared by several labels, as "gray" and "head" are, so it marks a kind of
    // label and doesn't identify one widget.
    if (!objectName.isEmpty())
        result->setObjectName(objectName);
    return result;
}

QVBoxLayout *paneLayout(QWidget *pane)
{
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QTime withSeconds(const QTime &time, const QString &seconds)
{
    // The time is rebuilt from its text, which also drops milliseconds: 14:25:37 with "59" becomes
    // 14:25:59. The seconds must be two digits, or parsing gives an invalid time.
    return QTime::fromString(time.toString(QStringLiteral("hh:mm:")) + seconds, QStringLiteral("hh:mm:ss"));
}

// The console's texts are Russian: so are its dates and times, whatever the machine's locale.
QLocale pageLocale()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}

} // namespace

RecordingsPage::RecordingsPage(RecordListModel *model, RecordListView *recordListView,
                               QListView *recordParticipantsView, RecordingPlayer *player, QObject *parent)
    : QObject(parent)
    , model(model)
    , recordingPlayer(player)
{
    recordsSplitter = new QSplitter;
    recordsSplitter->setObjectName(QStringLiteral("recordsSplitter"));
    recordsSplitter->setChildrenCollapsible(false);
    recordsSplitter->setContentsMargins(0, 0, 0, 0);
    recordsSplitter->addWidget(buildFilterPane());
    recordsSplitter->addWidget(buildListPane(recordListView));
    recordsSplitter->addWidget(buildDetailsPane(recordParticipantsView));
    recordsSplitter->setLocale(pageLocale());

    for (DateEditWithApplyFilter *editor : {fromDateEdit, toDateEdit})
        connect(editor, &DateEditWithApplyFilter::ApplyFilterByEnterPressed, this, &RecordingsPage::ApplyFilter);
    for (TimeEditWithApplyFilter *editor : {fromTimeEdit, toTimeEdit})
        connect(editor, &TimeEditWithApplyFilter::ApplyFilterByEnterPressed, this, &RecordingsPage::ApplyFilter);
    connect(searchButton, &QPushButton::pressed, this, &RecordingsPage::ApplyFilter);
    connect(clearFilterButton, &QPushButton::pressed, this, &RecordingsPage::ClearFilter);
    connect(recordListView, &RecordListView::itemSelected, this, &RecordingsPage::recordSelected);
    connect(recordListView, &RecordListView::itemDeselected, this, &RecordingsPage::recordDeselected);
    // The page can be built without a model, so these links are optional.
    if (model) {
        connect(this, &RecordingsPage::ApplyRecordFilter, model, &RecordListModel::ApplyRecordFilter);
        connect(model, &RecordListModel::recordFilterDone, this, &RecordingsPage::recordFilterDone);
        connect(model, &RecordListModel::recordingTime, recordingPlayer, &RecordingPlayer::recordingTime);
    }
}

QWidget *RecordingsPage::buildFilterPane()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("recordFilterPane"));
    QVBoxLayout *outer = paneLayout(pane);
    outer->addWidget(label(QStringLiteral("Фильтр переговоров"), QStringLiteral("head")), 0, Qt::AlignTop);

    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(6, 6, 6, 6);
    inner->setSpacing(6);
    outer->addLayout(inner);

    QLabel *kindCaption = label(QStringLiteral("Тип конференции для фильтрации"));
    kindCaption->setMinimumHeight(14);
    inner->addWidget(kindCaption, 0, Qt::AlignTop);

    recordFilterCombo = new QComboBox;
    recordFilterCombo->setObjectName(QStringLiteral("recordFilterCombo"));
    // The index of the chosen item is sent to the model as the kind of search, so the order of
    // these items is part of that agreement.
    recordFilterCombo->addItems({QStringLiteral("Все виды переговоров"),
                                 QStringLiteral("Переговоры в составе конференций"),
                                 QStringLiteral("Прямые переговоры пользователей")});
    recordFilterCombo->setCurrentIndex(0);
    inner->addWidget(recordFilterCombo, 0, Qt::AlignTop);

    // Read once, so that the date and time editors can't disagree when midnight passes between two
    // reads.
    const QDateTime now = QDateTime::currentDateTime();
    inner->addWidget(label(QStringLiteral("Дата")), 0, Qt::AlignTop);
    fromDateEdit = new DateEditWithApplyFilter;
    toDateEdit = new DateEditWithApplyFilter;
    for (DateEditWithApplyFilter *edit : {fromDateEdit, toDateEdit}) {
        edit->setLocale(pageLocale());
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setDate(now.date());
        // Fixed only after the locale and format are set, since the size hint depends on the text
        // to be shown.
        edit->setFixedSize(edit->sizeHint());
    }
    fromDateEdit->setObjectName(QStringLiteral("fromDateEdit"));
    toDateEdit->setObjectName(QStringLiteral("toDateEdit"));
    inner->addWidget(editorRow(fromDateEdit, toDateEdit), 0, Qt::AlignTop);

    inner->addWidget(label(QStringLiteral("Время")), 0, Qt::AlignTop);
    fromTimeEdit = new TimeEditWithApplyFilter;
    toTimeEdit = new TimeEditWithApplyFilter;
    fromTimeEdit->setObjectName(QStringLiteral("fromTimeEdit"));
    toTimeEdit->setObjectName(QStringLiteral("toTimeEdit"));
    for (TimeEditWithApplyFilter *edit : {fromTimeEdit, toTimeEdit}) {
        // The editor's default format is taken from the locale it is built with.
        edit->setLocale(pageLocale());
        edit->setDisplayFormat(pageLocale().timeFormat(QLocale::ShortFormat));
        edit->setTime(now.time());
    }
    // The time editors borrow the date editors' size, so the two rows line up.
    fromTimeEdit->setFixedSize(fromDateEdit->sizeHint());
    toTimeEdit->setFixedSize(toDateEdit->sizeHint());
    inner->addWidget(editorRow(fromTimeEdit, toTimeEdit), 0, Qt::AlignTop);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(3, 26, 3, 0);
    buttons->setSpacing(0);
    searchButton = new QPushButton(QStringLiteral("Поиск"));
    searchButton->setObjectName(QStringLiteral("blueButton"));
    QLabel *gap = label(QStringLiteral(" "));
    gap->setFixedWidth(10);
    gap->setMinimumHeight(32);
    clearFilterButton = new QPushButton(QStringLiteral("Очистить"));
    clearFilterButton->setObjectName(QStringLiteral("grayButton"));
    buttons->addWidget(searchButton);
    buttons->addWidget(gap);
    buttons->addWidget(clearFilterButton);
    inner->addLayout(buttons);

    filterBusyLabel = label(QStringLiteral("Применяется фильтр, подождите"), QStringLiteral("filterBusyLabel"));
    filterBusyLabel->hide();
    inner->addWidget(filterBusyLabel, 0, Qt::AlignTop | Qt::AlignHCenter);
    inner->addStretch();

    // Measured last, when all the controls are in place; one added later wouldn't widen the pane.
    // A fixed width also means the splitter can't resize it.
    pane->setFixedWidth(pane->sizeHint().width());
    return pane;
}

QWidget *RecordingsPage::editorRow(QWidget *first, QWidget *second)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(3, 0, 3, 0);
    layout->setSpacing(0);
    // Adding to the layout makes the row the parent of both editors. The stretch after them takes
    // the spare width, so they stay together at the left.
    layout->addWidget(first, 0, Qt::AlignLeft);
    layout->addWidget(second, 0, Qt::AlignLeft);
    layout->addStretch();
    return row;
}

QWidget *RecordingsPage::buildListPane(RecordListView *recordListView)
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("recordListPane"));
    QVBoxLayout *layout = paneLayout(pane);
    layout->addWidget(label(QStringLiteral("Список записей"), QStringLiteral("head")), 0, Qt::AlignTop);
    recordListView->setModel(model);
    layout->addWidget(recordListView);
    return pane;
}

QWidget *RecordingsPage::buildDetailsPane(QListView *recordParticipantsView)
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("recordDetailsPane"));
    QVBoxLayout *layout = paneLayout(pane);
    recordTitleLabel = label(QString(), QStringLiteral("head"));
    layout->addWidget(recordTitleLabel, 0, Qt::AlignTop);

    auto *columns = new QHBoxLayout;
    auto *dateColumn = new QVBoxLayout;
    dateColumn->addWidget(label(QStringLiteral("Дата"), QStringLiteral("gray")));
    recordDateLabel = label(QString(), QStringLiteral("info"));
    dateColumn->addWidget(recordDateLabel);
    auto *timeColumn = new QVBoxLayout;
    timeColumn->addWidget(label(QStringLiteral("Время"), QStringLiteral("gray")));
    recordTimeLabel = label(QString(), QStringLiteral("info"));
    timeColumn->addWidget(recordTimeLabel);
    columns->addLayout(dateColumn);
    columns->addLayout(timeColumn);
    layout->addLayout(columns);

    layout->addWidget(label(QStringLiteral("Участники переговоров:"), QStringLiteral("gray")));
    recordParticipantsView->setObjectName(QStringLiteral("recordParticipants"));
    // The participants model is a member of the record model, so without the latter there is no
    // address to pass.
    if (model)
        recordParticipantsView->setModel(&model->participantModel);
    // setItemDelegate() doesn't take ownership, so the view is given as the delegate's parent and
    // deletes it.
    recordParticipantsView->setItemDelegate(new PlainTextItemDelegate(recordParticipantsView));
    recordParticipantsView->setSelectionMode(QAbstractItemView::NoSelection);
    recordParticipantsView->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(recordParticipantsView);
    layout->addWidget(new PlayPanel(recordingPlayer));
    return pane;
}

QDateTime RecordingsPage::searchFrom(const QDate &date, const QTime &time)
{
    const QTime from = withSeconds(time, QStringLiteral("00"));
    // Earlier dates are moved to 1 January 1970 with the time of day kept: 15.03.1965 10:20
    // becomes 01.01.1970 10:20:00.
    if (date.year() < 1970)
        return QDateTime(QDate(1970, 1, 1), from, Qt::LocalTime);
    return QDateTime(date, from, Qt::LocalTime);
}

QDateTime RecordingsPage::searchTo(const QDate &date, const QTime &time)
{
    // The end takes second 59 so that its whole minute is covered: 14:25 in both time editors on
    // one day searches from 14:25:00 to 14:25:59. A date before 1970 isn't moved here, so with
    // both dates in 1965 the start is later than the end and ApplyFilter() refuses the search.
    return QDateTime(date, withSeconds(time, QStringLiteral("59")), Qt::LocalTime);
}

void RecordingsPage::ApplyFilter()
{
    const int kind = recordFilterCombo->currentIndex();
    const QDateTime from = searchFrom(fromDateEdit->date(), fromTimeEdit->time());
    const QDateTime to = searchTo(toDateEdit->date(), toTimeEdit->time());
    // A refused interval leaves the buttons enabled and the model untouched, so it can be
    // corrected and sent again.
    if (from > to) {
        PlainText::messageBox(nullptr, QMessageBox::Warning, invertedIntervalText(from, to));
        return;
    }
    // The buttons are locked before the signal goes out. If the model answered during the emit,
    // locking afterwards would undo recordFilterDone() and leave them disabled.
    searchButton->setEnabled(false);
    clearFilterButton->setEnabled(false);
    filterBusyLabel->show();
    emit ApplyRecordFilter(kind, from, to);
}

QString RecordingsPage::invertedIntervalText(const QDateTime &from, const QDateTime &to)
{
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm");
    return QStringLiteral("Поиск не выполнен: начало интервала %1 позже его конца %2")
        .arg(from.toString(format), to.toString(format));
}

void RecordingsPage::recordFilterDone()
{
    searchButton->setEnabled(true);
    clearFilterButton->setEnabled(true);
    filterBusyLabel->hide();
}

void RecordingsPage::ClearFilter()
{
    // Only the controls go back to their initial values; no search is sent from here, so the new
    // values take effect with the next ApplyFilter().
    const QDateTime now = QDateTime::currentDateTime();
    recordFilterCombo->setCurrentIndex(0);
    fromDateEdit->setDate(now.date());
    toDateEdit->setDate(now.date());
    fromTimeEdit->setTime(now.time());
    toTimeEdit->setTime(now.time());
}

void RecordingsPage::recordSelected(const QModelIndex &index)
{
    // Stopping comes first, while the player still holds the conference and file of the recording
    // being played. With nothing playing it only disables the stop button.
    recordingPlayer->StopButtonPressed();
    if (!index.isValid() || !index.model()) {
        recordTitleLabel->clear();
        recordDateLabel->clear();
        recordTimeLabel->clear();
        return;
    }
    // Converted to local time, the same clock in which the filter's interval is given.
    const QDateTime start = index.data(RecordListModel::StartTimeRole).toDateTime().toLocalTime();
    const QDateTime end = index.data(RecordListModel::EndTimeRole).toDateTime().toLocalTime();
    const bool isConference = index.data(RecordListModel::IsConferenceRole).toBool();
    const qint64 id = index.data(RecordListModel::RecordIdRole).toLongLong();

    const QLocale locale = pageLocale();
    // Caller and callee come from the database: neither may reverse the rest of the title.
    recordTitleLabel->setText(PlainText::neutralised(index.data(Qt::DisplayRole).toString()));
    recordDateLabel->setText(locale.toString(start, QStringLiteral("d MMMM yyyy")));
    recordTimeLabel->setText(start.toString(QStringLiteral("hh:mm")) + QStringLiteral(" - ")
                             + end.toString(QStringLiteral("hh:mm")));
    // The new recording starts at offset 0, where the last one may have been left too. Without the
    // reset valueChangeForSlider() would see no change and keep the old date and time. It must
    // precede loadRecordDetails(), in case recordingTime arrives before that call returns.
    recordingPlayer->forgetShownOffset();
    if (model)
        model->loadRecordDetails(isConference, id);
}

void RecordingsPage::recordDeselected()
{
    recordingPlayer->recordDeselected();
    recordTitleLabel->clear();
    recordDateLabel->clear();
    recordTimeLabel->clear();
    // Only the rows go: the participants model is a member of the record model and stays attached
    // to the view.
    if (model)
        model->participantModel.removeRows(0, model->participantModel.rowCount());
}
