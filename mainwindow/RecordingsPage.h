#pragma once

#include <QDateTime>
#include <QModelIndex>
#include <QObject>

class DateEditWithApplyFilter;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QSplitter;
class QWidget;
class RecordListModel;
class RecordListView;
class RecordingPlayer;
class TimeEditWithApplyFilter;

// The recordings page: the filter pane that turns its editors into one search of the
// archive, the record list, and the details of the selected record with the play panel,
// which shows the login's recording player. The two list views belong to the window; the
// page lays them out and follows them.
class RecordingsPage : public QObject
{
    Q_OBJECT

public:
    RecordingsPage(RecordListModel *model, RecordListView *recordListView, QListView *recordParticipantsView,
                   RecordingPlayer *player, QObject *parent = nullptr);

    // The page widget (the splitter), parentless until the window's page stack takes it.
    QSplitter *widget() const { return recordsSplitter; }

    // The interval a search asks for: from hh:mm:00 (floored at 1970) to hh:mm:59.
    static QDateTime searchFrom(const QDate &date, const QTime &time);
    static QDateTime searchTo(const QDate &date, const QTime &time);
    // Told instead of a search whose start lies after its end.
    static QString invertedIntervalText(const QDateTime &from, const QDateTime &to);

signals:
    void ApplyRecordFilter(int iFilteredConferences, QDateTime from, QDateTime to);

public slots:
    void ApplyFilter();
    void ClearFilter();
    void recordFilterDone();
    void recordSelected(const QModelIndex &index);
    void recordDeselected();

private:
    QWidget *buildFilterPane();
    QWidget *buildListPane(RecordListView *recordListView);
    QWidget *buildDetailsPane(QListView *recordParticipantsView);
    static QWidget *editorRow(QWidget *first, QWidget *second);

    RecordListModel *model;
    QSplitter *recordsSplitter = nullptr;
    QComboBox *recordFilterCombo = nullptr;
    DateEditWithApplyFilter *fromDateEdit = nullptr;
    DateEditWithApplyFilter *toDateEdit = nullptr;
    TimeEditWithApplyFilter *fromTimeEdit = nullptr;
    TimeEditWithApplyFilter *toTimeEdit = nullptr;
    QPushButton *searchButton = nullptr;
    QPushButton *clearFilterButton = nullptr;
    QLabel *filterBusyLabel = nullptr;
    QLabel *recordTitleLabel = nullptr;
    QLabel *recordDateLabel = nullptr;
    QLabel *recordTimeLabel = nullptr;
    RecordingPlayer *recordingPlayer;
};
