/*
 * Browses the recordings archive by posting SQL queries whose answers come back later through
 * queryResult(). ApplyRecordFilter() builds the page query and fetchNextPage() sends it with the
 * current offset; loadRecordDetails() asks for one selected record instead. A context number
 * travels with the query and decides how addLine() reads the answer: as list rows, as the XML of a
 * conference, or as the times and file of a call. pageQuery and pageOffset tie a page's answer to
 * its place in the list, and selectedRecordId ties a details answer to the current selection.
 */
#include "models/RecordListModel.h"

#include <limits>

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QMessageBox>

#include "app/XMLConfig.h"
#include "links/MySQLConnection.h"

// The recordings of one login cycle, made and deleted by the login loop.
RecordListModel *g_recordListModel = nullptr;

namespace {

// %1 from, %2 to, %3 rows per page plus one, %4 the conference start column, %5 the offset.
const char kConferenceRecordsQuery[] =
    "SELECT 1, id, UNIX_TIMESTAMP(%4), UNIX_TIMESTAMP(endtime), conference FROM cdr "
    "WHERE UNIX_TIMESTAMP(endtime) >= %1 AND UNIX_TIMESTAMP(%4) <= %2 AND has_record=1 "
    "ORDER BY %4 LIMIT %3 OFFSET %5";
// %1 from, %2 to, %3 rows per page plus one, %4 the offset.
const char kCallRecordsQuery[] =
    "SELECT 0, id, UNIX_TIMESTAMP(starttime), UNIX_TIMESTAMP(endtime), CONCAT(caller, ' - ', callee) "
    "FROM recordings WHERE UNIX_TIMESTAMP(endtime) >= %1 AND UNIX_TIMESTAMP(starttime) <= %2 "
    "ORDER BY starttime LIMIT %3 OFFSET %4";
// As the conference query.
const char kAllRecordsQuery[] =
    "(SELECT 1 AS type, id, UNIX_TIMESTAMP(%4) AS start, UNIX_TIMESTAMP(endtime), conference AS text FROM cdr "
    "WHERE UNIX_TIMESTAMP(endtime) >= %1 AND UNIX_TIMESTAMP(%4) <= %2 AND has_record=1) UNION "
    "(SELECT 0 AS type, id, UNIX_TIMESTAMP(starttime) AS start, UNIX_TIMESTAMP(endtime), "
    "CONCAT(caller, ' - ', callee) AS text FROM recordings "
    "WHERE UNIX_TIMESTAMP(endtime) >= %1 AND UNIX_TIMESTAMP(starttime) <= %2) ORDER BY start LIMIT %3 OFFSET %5";

// Both details queries return the id as the first column, because the answer is matched against
// selectedRecordId by it.
const char kConferenceCdrQuery[] = "SELECT id,xml FROM cdr WHERE id=%1";
const char kCallRecordingQuery[] =
    "SELECT id,UNIX_TIMESTAMP(starttime),UNIX_TIMESTAMP(endtime),filename FROM recordings WHERE id=%1";

// Handed to the connection as text, so the compiler does not check it: it has to be changed
// together with the name of queryResult().
const char kReplySlot[] = "queryResult";

// Seconds since the epoch as an unsigned 32-bit count; an invalid or unrepresentable time is
// the largest count.
QString epochSecondsText(const QDateTime &time)
{
    // 4294967295. As the upper bound of a filter it leaves the range practically open; as the
    // lower bound it shuts out records that ended before it.
    const quint32 none = std::numeric_limits<quint32>::max();
    if (!time.isValid())
        return QString::number(none);
    const qint64 seconds = time.toSecsSinceEpoch();
    if (seconds < 0 || seconds > qint64(none))
        return QString::number(none);
    return QString::number(quint32(seconds));
}

// Seconds since the epoch as the database sent them; a text that is no number (NULL) is 0.
QDateTime timeFromSecondsText(const QString &seconds)
{
    // The count is widened to milliseconds in 64 bits: "1700000000" becomes 1700000000000. A NULL
    // gives a valid date, the start of 1970 UTC, so isValid() cannot tell it from a real time.
    return QDateTime::fromMSecsSinceEpoch(seconds.toLongLong() * 1000);
}

// A time of the call-detail record; it counts only as seconds of type "UNIX-epoch".
QDateTime cdrTime(const QDomElement &member, const QString &name)
{
    // A missing element and one of another type both give an invalid time, which addCdrMember()
    // does not write into the participant's row.
    const QDomElement element = member.firstChildElement(name);
    if (element.isNull() || element.attribute(QStringLiteral("type")) != QLatin1String("UNIX-epoch"))
        return QDateTime();
    return timeFromSecondsText(element.text());
}

} // namespace

RecordListModel::RecordListModel(QObject *parent)
    : FlatListModel(parent)
{
    // Copies are kept so that configChanged() can tell whether the shown label is affected.
    // Without a display name the id serves as the label.
    primaryConferenceId = g_config.PrimaryConferenceId;
    primaryConferenceLabel = g_config.PrimaryConferenceDisplayName.isEmpty() ? primaryConferenceId
                                                                             : g_config.PrimaryConferenceDisplayName;
}

RecordListModel::~RecordListModel() = default;

int RecordListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : records.size();
}

QVariant RecordListModel::data(const QModelIndex &index, int role) const
{
    if (!isOwnIndex(index))
        return QVariant();
    const RecordEntry &entry = records.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // The entry keeps the stored conference name and the label is put in on reading, so a
        // changed label needs no reload. A direct call whose text equals the id is left as it is.
        if (entry.isConference && entry.text == primaryConferenceId)
            return primaryConferenceLabel;
        return entry.text;
    case StartTimeRole:
        return entry.start;
    case EndTimeRole:
        return entry.end;
    case IsConferenceRole:
        return entry.isConference;
    case RecordIdRole:
        return entry.id;
    case MoreRowRole:
        return entry.more;
    default:
        return QVariant();
    }
}

// The text is written through Qt::DisplayRole. The default Qt::EditRole is not handled, so a call
// without a role returns false and changes nothing.
bool RecordListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!isOwnIndex(index))
        return false;
    RecordEntry &entry = records[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        entry.text = value.toString();
        break;
    case StartTimeRole:
        entry.start = value.toDateTime();
        break;
    case EndTimeRole:
        entry.end = value.toDateTime();
        break;
    case IsConferenceRole:
        entry.isConference = value.toBool();
        break;
    case RecordIdRole:
        entry.id = value.toLongLong();
        break;
    case MoreRowRole:
        entry.more = value.toBool();
        break;
    default:
        return false;
    }
    emit dataChanged(index, index, {role});
    return true;
}

bool RecordListModel::insertRows(int row, int count, const QModelIndex &parent)
{
    return insertListRows(records, row, count, parent, [] { return RecordEntry(); });
}

bool RecordListModel::removeRows(int row, int count, const QModelIndex &parent)
{
    return removeListRows(records, row, count, parent);
}

Qt::ItemFlags RecordListModel::flags(const QModelIndex &index) const
{
    if (!isOwnIndex(index))
        return Qt::NoItemFlags;
    // The more row stands for a page still to load; it is clicked, never selected.
    if (data(index, MoreRowRole).toBool())
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

// Starts a new list from its first page. The arguments are checked before anything changes, so an
// unexpected filter index leaves the rows and the page query as they were. Each early return emits
// recordFilterDone(), as the answer to a posted query does, so a caller waiting for the signal
// gets it on these paths too.
void RecordListModel::ApplyRecordFilter(int iFilteredConferences, QDateTime from, QDateTime to)
{
    if (iFilteredConferences < AllRecords || iFilteredConferences > CallRecords) {
        qCritical() << "RecordListModel::ApplyRecordFilter(): unexpected iFilteredConferences:" << iFilteredConferences;
        emit recordFilterDone();
        return;
    }
    // With the list empty, fetchNextPage() below computes offset 0.
    removeRows(0, rowCount());

    // Without recordings in the database, AllRecords falls back to the conference query, and
    // CallRecords has nothing to ask for.
    const bool withRecordings = g_mySQL.hasRecordings;
    if (!withRecordings && iFilteredConferences == CallRecords) {
        // The empty query makes a later fetchNextPage() finish at once instead of continuing the
        // previous filter.
        pageQuery.clear();
        emit recordFilterDone();
        return;
    }
    const char *text = kConferenceRecordsQuery;
    if (withRecordings && iFilteredConferences == AllRecords)
        text = kAllRecordsQuery;
    else if (iFilteredConferences == CallRecords)
        text = kCallRecordsQuery;

    // Only numbers and one of two fixed column names enter the text.
    pageQuery =
        QString::fromLatin1(text).arg(epochSecondsText(from), epochSecondsText(to), QString::number(pageSize + 1));
    // The three-argument arg() has filled %1 to %3, and arg() replaces the lowest marker left. The
    // conference and combined queries therefore take the column name as %4 here and keep %5 for
    // the offset. The call query has no column to choose, and its %4 must stay free for the
    // offset. The comparison is by address, which works because text points at one of the three
    // constants.
    if (text != kCallRecordsQuery)
        pageQuery = pageQuery.arg(g_mySQL.hasStartRecord ? QStringLiteral("startrecord") : QStringLiteral("starttime"));
    fetchNextPage();
}

void RecordListModel::fetchNextPage()
{
    if (pageQuery.isEmpty()) {
        // No filter has asked for anything the database holds.
        emit recordFilterDone();
        return;
    }
    // The offset is the number of real records already listed. After a full first page there are
    // 21 rows, the last one marked; that row is removed and the offset becomes 20, so its record
    // is read again as the first of the next page.
    pageOffset = rowCount();
    if (pageOffset > 0 && data(index(pageOffset - 1, 0), MoreRowRole).toBool()) {
        --pageOffset;
        removeRows(pageOffset, 1);
    }
    // Fills the one marker still open, the offset; pageQuery itself keeps the marker for further
    // pages.
    postQuery(pageQuery.arg(pageOffset), List);
}

void RecordListModel::loadRecordDetails(bool isConference, qint64 id)
{
    // The old participants go before the query is posted, so they are not shown beside the newly
    // selected record while the answer is awaited or if it fails.
    participantModel.removeRows(0, participantModel.rowCount());
    selectedRecordId = id;
    if (isConference)
        postQuery(QString::fromLatin1(kConferenceCdrQuery).arg(id), ConferenceCdr);
    else
        postQuery(QString::fromLatin1(kCallRecordingQuery).arg(id), CallRecording);
}

void RecordListModel::configChanged()
{
    const QString id = g_config.PrimaryConferenceId;
    const QString label = g_config.PrimaryConferenceDisplayName.isEmpty() ? id : g_config.PrimaryConferenceDisplayName;
    if (id == primaryConferenceId && label == primaryConferenceLabel)
        return;
    primaryConferenceId = id;
    primaryConferenceLabel = label;
    // An empty list has no first and last index to announce.
    if (!records.isEmpty())
        emit dataChanged(index(0, 0), index(records.size() - 1, 0), {Qt::DisplayRole});
}

void RecordListModel::postQuery(const QString &query, RecordQueryContext context)
{
    g_mySQL.postQuery(query, this, QString::fromLatin1(kReplySlot), context);
}

// Receives the answers to list and details queries alike. With an error the rows are not read.
void RecordListModel::queryResult(QList<QStringList> result, QString error, int context)
{
    if (!error.isEmpty()) {
        showQueryError(error);
    } else {
        for (const QStringList &row : qAsConst(result))
            addLine(row, context);
    }
    // Emitted after a failed list query too, once the message box has been closed. Details queries
    // do not emit it.
    if (context == List)
        emit recordFilterDone();
}

void RecordListModel::addLine(const QStringList &row, int context)
{
    switch (context) {
    case List:
        addPageRow(row);
        break;
    case ConferenceCdr:
        addConferenceCdr(row);
        break;
    case CallRecording:
        addCallRecording(row);
        break;
    default:
        break;
    }
}

// Appends one record of a page. The columns are type, id, start, end and text, in the order of the
// three list queries.
void RecordListModel::addPageRow(const QStringList &row)
{
    if (row.size() < 5) {
        qCritical() << "RecordListModel::addLine(0): sql result row less than 5 columns:" << row.size();
        return;
    }
    const int n = rowCount();
    // Position within the page being loaded, from 0. With pageOffset 20 and 40 rows listed it is
    // 20, equal to pageSize, so this row becomes the more row; anything beyond it is dropped.
    const int rowOfPage = n - pageOffset;
    if (rowOfPage > pageSize)
        return;

    const bool isConference = row.at(0).toUInt() != 0;
    const qint64 id = row.at(1).toLongLong();
    if (!insertRows(n, 1)) {
        qCritical() << "RecordListModel::addLine(): cannot insert line to record list";
        return;
    }
    // The index is made after the insertion, since index() gives an invalid one for a row that
    // does not exist yet.
    const QModelIndex line = index(n, 0);
    setData(line, row.at(4), Qt::DisplayRole);
    setData(line, timeFromSecondsText(row.at(2)), StartTimeRole);
    setData(line, timeFromSecondsText(row.at(3)), EndTimeRole);
    setData(line, isConference, IsConferenceRole);
    setData(line, id, RecordIdRole);
    // The query asks for 21 rows, and the 21st shows that more records exist. It carries its
    // record's data, but fetchNextPage() removes it before loading on.
    if (rowOfPage == pageSize)
        setData(line, true, MoreRowRole);
}

void RecordListModel::addCallRecording(const QStringList &row)
{
    if (row.size() < 4) {
        qCritical() << "RecordListModel::addLine(2): sql result row less than 4 columns:" << row.size();
        return;
    }
    // An answer to an earlier selection.
    if (row.at(0).toLongLong() != selectedRecordId)
        return;
    // The same signal that a conference's recording node gives, so a receiver handles both kinds
    // of record alike.
    emit recordingTime(timeFromSecondsText(row.at(1)), timeFromSecondsText(row.at(2)), row.at(3));
}

// Walks the stored XML from cdr through conference to members and hands over each member element.
// A missing level is logged, shown to the user and ends the work, with the participant list still
// empty from loadRecordDetails().
void RecordListModel::addConferenceCdr(const QStringList &row)
{
    if (row.size() < 2) {
        qCritical() << "RecordListModel::addLine(1): sql result row less than 2 columns:" << row.size();
        return;
    }
    // An answer to an earlier selection must not add its callers to the present record's list.
    if (row.at(0).toLongLong() != selectedRecordId)
        return;
    const QString &recordId = row.at(0);

    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(row.at(1), false, &message, &line, &column)) {
        qWarning() << "cannot parse conference list:" << message << "at line" << line << "column" << column;
        // One arg() call with four texts replaces the markers in a single pass, so a "%2" inside
        // the parser's message is not taken for a marker.
        showQueryError(QStringLiteral("Ошибка парсинга CDR для записи %1: XML error '%2' at line %3 column %4")
                           .arg(recordId, message, QString::number(line), QString::number(column)));
        return;
    }
    const QDomElement cdr = document.documentElement();
    if (cdr.tagName() != QLatin1String("cdr")) {
        qWarning() << "no 'cdr' element in XML cdr data";
        showQueryError(QStringLiteral("Ошибка парсинга CDR для записи %1: отсутствует элемент 'cdr'").arg(recordId));
        return;
    }
    const QDomElement conference = cdr.firstChildElement(QStringLiteral("conference"));
    if (conference.isNull()) {
        qWarning() << "no 'conference' element in 'cdr' element";
        showQueryError(
            QStringLiteral("Ошибка парсинга CDR для записи %1: отсутствует элемент 'conference' в элементе 'cdr'")
                .arg(recordId));
        return;
    }
    const QDomElement members = conference.firstChildElement(QStringLiteral("members"));
    if (members.isNull()) {
        qWarning() << "no 'members' element in 'conference' element at line" << conference.lineNumber();
        showQueryError(
            QStringLiteral("Ошибка парсинга CDR для записи %1: отсутствует элемент 'members' в элементе 'conference'")
                .arg(recordId));
        return;
    }
    for (QDomElement member = members.firstChildElement(QStringLiteral("member")); !member.isNull();
         member = member.nextSiblingElement(QStringLiteral("member")))
        addCdrMember(member);
}

// Handles one member by its type: a recording node gives the time and file of the recording, a
// caller becomes a participant row, and other types are skipped. A faulty member is logged without
// a message box, and the loop goes on with the next one.
void RecordListModel::addCdrMember(const QDomElement &member)
{
    if (!member.hasAttribute(QStringLiteral("type"))) {
        qWarning() << "'member' element doesn't have 'type' attribute at line" << member.lineNumber();
        return;
    }
    const QString type = member.attribute(QStringLiteral("type"));
    const QDateTime joinTime = cdrTime(member, QStringLiteral("join_time"));
    const QDateTime leaveTime = cdrTime(member, QStringLiteral("leave_time"));

    if (type == QLatin1String("recording_node")) {
        // The times may be invalid here, and the path is empty when the element is missing;
        // receivers have to expect both.
        emit recordingTime(joinTime, leaveTime, member.firstChildElement(QStringLiteral("record_path")).text());
        return;
    }
    if (type != QLatin1String("caller"))
        return;

    const QDomElement profile = member.firstChildElement(QStringLiteral("caller_profile"));
    if (profile.isNull()) {
        qWarning() << "no 'caller_profile' element in 'member' element at line" << member.lineNumber();
        return;
    }
    const QDomElement number = profile.firstChildElement(QStringLiteral("caller_id_number"));
    if (number.isNull()) {
        qWarning() << "no 'caller_id_number' element in 'caller_profile' element at line" << profile.lineNumber();
        return;
    }
    // The caller's number has been found by now, so a member without one leaves no blank row
    // behind.
    const int r = participantModel.rowCount();
    if (!participantModel.insertRows(r, 1)) {
        qCritical() << "RecordListModel::addLine(): cannot insert partciipant to participantList";
        return;
    }
    const QModelIndex participant = participantModel.index(r, 0);
    participantModel.setData(participant, number.text(), Qt::DisplayRole);
    // An unusable time is not written; the new row's field is already invalid.
    if (joinTime.isValid())
        participantModel.setData(participant, joinTime, RecordParticipantListModel::JoinTimeRole);
    if (leaveTime.isValid())
        participantModel.setData(participant, leaveTime, RecordParticipantListModel::LeaveTimeRole);
}

void RecordListModel::showQueryError(const QString &text)
{
    // exec() returns when the user closes the box, so the caller's remaining steps wait for that.
    QMessageBox box;
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}
