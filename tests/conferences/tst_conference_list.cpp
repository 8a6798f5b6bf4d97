// The conference list model: the primary row, flags, renaming, configuration changes, the
// queries of the main window, drops of users and participants and the naming of new
// conferences.

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"

using List = ConferenceListModel;
using Participants = ConferenceParticipantsModel;

namespace {

// Packs the URIs as consecutive QStrings with no count in front, so a reader has to go on until
// the stream ends. Duplicates and order are kept as given, which the drop tests rely on. The
// caller owns the returned object; the tests hold it in a QScopedPointer.
QMimeData *userPayload(const QStringList &uris)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (const QString &uri : uris)
        stream << uri;
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("application/x-useruri"), bytes);
    return mime;
}

// Has the same layout as the user payload except that the source conference comes first: {"7",
// "5"} from "X" is written as "X", "7", "5". The first string must be read as the conference
// before the rest are taken as member ids. The caller owns the result.
QMimeData *memberPayload(const QString &conference, const QStringList &memberIds)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << conference;
    for (const QString &id : memberIds)
        stream << id;
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("application/x-conference-member"), bytes);
    return mime;
}

// Collects the real names through NameRole. The display text would not do here, because the
// primary row shows its configured label there: with the default fixture this gives "0", not
// "Главная".
QStringList names(const List &list)
{
    QStringList result;
    for (int row = 0; row < list.rowCount(); ++row)
        result << list.index(row, 0).data(List::NameRole).toString();
    return result;
}

} // namespace

// Checks ConferenceListModel against a fresh instance for each test and each data row. init()
// resets the configuration and builds the list, the helpers fill it through the public model
// interface, and cleanup() deletes it again. Calls and transfers are observed only as signals of
// the list. Where a QAbstractItemModelTester is attached, it also fails the test when the model
// breaks the signalling rules of item models.
class ConferenceListTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void primaryRowAfterConstruction_data();
    void primaryRowAfterConstruction();
    void flagsAndRenamability();
    void setDataByRole();
    void renaming_data();
    void renaming();
    void zeroCountsAndUnnamedRows();
    void rangesOutsideTheListAreRefused_data();
    void rangesOutsideTheListAreRefused();
    void configChanged_data();
    void configChanged();
    void rowQueries();
    void currentConferenceIsTheSmallestName();
    void userInConferenceByState_data();
    void userInConferenceByState();
    void nonPrivilegedParticipants();
    void queriesOfAMissingConference();

    void canDropEitherPayload_data();
    void canDropEitherPayload();
    void usersOnAnActiveConferenceAreCalledOncePerUri();
    void usersOnAnInactiveConferenceArePrepared();
    void usersBelowTheRowsOpenANewPreparedConference();
    void membersBelowTheRowsAreTransferredIntoANewConference();
    void membersOnTheirOwnConferenceAreRefused();
    void membersOnAnotherConferenceAreTransferredInOrder_data();
    void membersOnAnotherConferenceAreTransferredInOrder();
    void newConferenceNames_data();
    void newConferenceNames();
    void newConferenceNeverTakesThePrimaryName();
    void newConferenceFromAnUnusablePrefix();

private:
    int addConference(const QString &name, bool active = false);
    // Participants added without an explicit id all share member id "1", so tests that look up a
    // member id have to pass distinct ones.
    QModelIndex addParticipant(int conferenceRow, const QString &uri, int state, bool pstn = false,
                               const QString &memberId = QStringLiteral("1"));
    // Owned by the fixture and valid only between init() and cleanup(). The same object is
    // published as g_conferenceListModel for that time.
    List *list = nullptr;
};

// Runs once, before the first init(), so these globals are already set when the first list is
// constructed, and they stay the same for the whole run. Tests may change g_config, which init()
// restores, but nothing restores the values set here.
void ConferenceListTest::initTestCase()
{
    g_esl = new ESL2;
    g_sipDomain = QStringLiteral("example.org");
    g_myURI = QStringLiteral("1000@example.org");
}

// The configuration has to be written before the list is constructed, because the constructor
// creates the primary row from it. Setting all three values each time also undoes what the
// previous test or data row changed.
void ConferenceListTest::init()
{
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName = QStringLiteral("Главная");
    g_config.NewConferencePrefix = QStringLiteral("конференция-");
    list = new List;
    g_conferenceListModel = list;
}

void ConferenceListTest::cleanup()
{
    // Deleting the list first and then clearing both pointers keeps the global from referring to a
    // destroyed model between tests.
    delete list;
    list = nullptr;
    g_conferenceListModel = nullptr;
    // A null receiver means every object: whatever was handed to deleteLater() during the test is
    // destroyed now instead of lingering into the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Appends the row, so the rows already there keep their numbers and the returned number stays
// valid until a row above it is removed. The name goes in through the display role, which skips
// the uniqueness checks of an edit, so a test can set up names that a user could not type.
int ConferenceListTest::addConference(const QString &name, bool active)
{
    const int row = list->rowCount();
    list->insertRows(row, 1);
    list->setData(list->index(row, 0), name, Qt::DisplayRole);
    list->setData(list->index(row, 0), active, List::ActiveRole);
    return row;
}

// Fills the participants model of the row directly, without any call or transfer. The row must
// exist, since participantsModelAt() gives a null pointer otherwise. The returned index is not
// persistent and should not be kept across later insertions or removals.
QModelIndex ConferenceListTest::addParticipant(int conferenceRow, const QString &uri, int state, bool pstn,
                                               const QString &memberId)
{
    const QSharedPointer<Participants> participants = list->participantsModelAt(conferenceRow);
    const int row = participants->rowCount();
    participants->insertRows(row, 1);
    const QModelIndex index = participants->index(row, 0);
    participants->setData(index, uri, Participants::UriRole);
    participants->setData(index, memberId, Participants::MemberIdRole);
    participants->setData(index, state, Participants::StateRole);
    participants->setData(index, pstn, Participants::PstnRole);
    return index;
}

void ConferenceListTest::primaryRowAfterConstruction_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("with display name") << QStringLiteral("Главная") << QStringLiteral("Главная");
    // Without a label the primary row falls back to its id, here "0".
    QTest::newRow("without display name") << QString() << QStringLiteral("0");
}

void ConferenceListTest::primaryRowAfterConstruction()
{
    QFETCH(QString, displayName);
    QFETCH(QString, shown);
    g_config.PrimaryConferenceDisplayName = displayName;
    // A second list is needed because the one from init() was already built with the default
    // label, before this data row changed it.
    List fresh;
    QAbstractItemModelTester tester(&fresh, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(fresh.rowCount(), 1);
    const QModelIndex primary = fresh.index(0, 0);
    QCOMPARE(primary.data(Qt::DisplayRole).toString(), shown);
    QCOMPARE(primary.data(Qt::EditRole).toString(), shown);
    QCOMPARE(primary.data(List::NameRole).toString(), QStringLiteral("0"));
    QCOMPARE(primary.data(List::ActiveRole).toBool(), false);
    QCOMPARE(primary.data(List::HadUsersRole).toBool(), false);
    QCOMPARE(primary.data(List::ParticipantCountRole).toInt(), 0);
    // The participants model carries the conference name in its horizontal header. It holds the id
    // even when a label is shown for the row, so the header serves as the name and not as display
    // text.
    QCOMPARE(fresh.participantsModelAt(0)->headerData(0, Qt::Horizontal).toString(), QStringLiteral("0"));
    QVERIFY(!fresh.headerData(0, Qt::Horizontal).isValid());
    QVERIFY(fresh.dispatcherConferences.empty());
    QVERIFY(fresh.originateJobs.isEmpty());
}

void ConferenceListTest::flagsAndRenamability()
{
    const int inactive = addConference(QStringLiteral("A"));
    const int active = addConference(QStringLiteral("B"), true);
    // The flag sums are spelled out as numbers: 8 is drop enabled, 41 is 32 + 8 + 1 (enabled, drop
    // enabled, selectable) and 43 adds 2 for editable. The invalid index accepts drops so that
    // users and members can be dropped below the rows.
    QCOMPARE(int(list->flags(QModelIndex())), 8);
    QCOMPARE(int(list->flags(list->index(0, 0))), 41);
    QCOMPARE(list->index(0, 0).data(List::RenamableRole).toBool(), false);
    // The primary row is never editable, whether active or not, so its flags stay at 41 after this
    // change. An ordinary row loses the editable flag only while it is active.
    list->setData(list->index(0, 0), true, List::ActiveRole);
    QCOMPARE(int(list->flags(list->index(0, 0))), 41);
    QCOMPARE(int(list->flags(list->index(inactive, 0))), 43);
    QCOMPARE(list->index(inactive, 0).data(List::RenamableRole).toBool(), true);
    QCOMPARE(int(list->flags(list->index(active, 0))), 41);
    QCOMPARE(list->index(active, 0).data(List::RenamableRole).toBool(), false);
}

void ConferenceListTest::setDataByRole()
{
    QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const int row = addConference(QStringLiteral("A"), true);
    const QModelIndex index = list->index(row, 0);
    QSignalSpy changed(list, &QAbstractItemModel::dataChanged);

    QVERIFY(list->setData(index, true, List::HadUsersRole));
    // The third argument of dataChanged is the list of roles. Exactly one role is expected, so a
    // view can limit its update to what was set.
    QCOMPARE(changed.last().at(2).value<QVector<int>>(), QVector<int>{List::HadUsersRole});
    QVERIFY(list->setData(index, false, List::ActiveRole));
    QCOMPARE(changed.last().at(2).value<QVector<int>>(), QVector<int>{List::ActiveRole});
    // Ending the activity also clears the mark set just above, although the signal names only
    // ActiveRole. A listener that shows HadUsersRole has to read it again on this signal.
    QCOMPARE(index.data(List::HadUsersRole).toBool(), false);

    // The display role names the row and its participants without any check.
    QVERIFY(list->setData(index, QStringLiteral("0"), Qt::DisplayRole));
    QCOMPARE(changed.last().at(2).value<QVector<int>>(), QVector<int>{Qt::DisplayRole});
    QCOMPARE(list->participantsModelAt(row)->headerData(0, Qt::Horizontal).toString(), QStringLiteral("0"));
    // Restores the name, so that the check at the end can tell that none of the refused calls
    // below altered it.
    list->setData(index, QStringLiteral("A"), Qt::DisplayRole);

    // NameRole and RenamableRole can be read but not set, and an unsupported role or an invalid
    // index is refused too. Comparing the signal count before and after shows that a refusal stays
    // silent as well as returning false.
    const int before = changed.count();
    QVERIFY(!list->setData(index, QStringLiteral("x"), List::NameRole));
    QVERIFY(!list->setData(index, true, List::RenamableRole));
    QVERIFY(!list->setData(index, true, Qt::ToolTipRole));
    QVERIFY(!list->setData(QModelIndex(), true, List::ActiveRole));
    QCOMPARE(changed.count(), before);
    QCOMPARE(index.data(List::NameRole).toString(), QStringLiteral("A"));
}

void ConferenceListTest::renaming_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("name");
    QTest::newRow("new name") << QStringLiteral("Штаб") << true << QStringLiteral("Штаб");
    QTest::newRow("empty") << QString() << false << QStringLiteral("A");
    // Entering the unchanged name counts as a refusal, so closing an editor without a change
    // causes no signal.
    QTest::newRow("its own name") << QStringLiteral("A") << false << QStringLiteral("A");
    QTest::newRow("another row's name") << QStringLiteral("B") << false << QStringLiteral("A");
    // Both the label and the id of the primary row are reserved. They differ in the default
    // fixture ("Главная" and "0"), hence two data rows.
    QTest::newRow("the primary label") << QStringLiteral("Главная") << false << QStringLiteral("A");
    QTest::newRow("the primary id") << QStringLiteral("0") << false << QStringLiteral("A");
    QTest::newRow("line feed") << QStringLiteral("X\nAction: del-member") << false << QStringLiteral("A");
    QTest::newRow("carriage return") << QStringLiteral("X\r") << false << QStringLiteral("A");
    QTest::newRow("tab") << QStringLiteral("X\tY") << false << QStringLiteral("A");
    QTest::newRow("line separator") << QStringLiteral("X\u2028Y") << false << QStringLiteral("A");
    // A plain blank is allowed and kept. Only the line and control characters of the rows above
    // make a text unacceptable.
    QTest::newRow("blank inside") << QStringLiteral("X Y") << true << QStringLiteral("X Y");
}

void ConferenceListTest::renaming()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, name);
    const int row = addConference(QStringLiteral("A"));
    addConference(QStringLiteral("B"));
    // The display role names without checks, except that control characters never pass.
    const bool control = text.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x{2028}]")));
    // The pattern covers U+0000 to U+001F and U+2028, which matches the line feed, carriage
    // return, tab and line separator rows. The other refused texts are left out here, because the
    // display role accepts them. The attempt comes before the spy is created, so it cannot disturb
    // the signal count.
    if (control)
        QVERIFY(!list->setData(list->index(row, 0), text, Qt::DisplayRole));
    QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
    QCOMPARE(list->setData(list->index(row, 0), text, Qt::EditRole), accepted);
    // After a refusal the name must still be "A" both in the row and in the header of its
    // participants model. After an accepted edit both must have changed together, or lookups and
    // participants would disagree about the conference.
    QCOMPARE(list->index(row, 0).data(List::NameRole).toString(), name);
    QCOMPARE(list->participantsModelAt(row)->headerData(0, Qt::Horizontal).toString(), name);
    QCOMPARE(changed.count(), accepted ? 1 : 0);
    if (accepted)
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{Qt::EditRole});
}

void ConferenceListTest::zeroCountsAndUnnamedRows()
{
    QSignalSpy inserted(list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list, &QAbstractItemModel::rowsRemoved);
    // A count of zero succeeds as a no-op: the calls return true but emit nothing. This differs
    // from a range outside the list, which returns false. Removing zero rows at row 0 therefore
    // leaves the primary row alone.
    QVERIFY(list->insertRows(1, 0));
    QVERIFY(list->removeRows(0, 0));
    QCOMPARE(inserted.count() + removed.count(), 0);
    // Inserts two rows at once that both have an empty name, so the insertion itself does not
    // require unique names. Each row still gets a participants model of its own, as the last check
    // shows.
    QVERIFY(list->insertRows(1, 2));
    QCOMPARE(list->rowCount(), 3);
    const QModelIndex unnamed = list->index(2, 0);
    QCOMPARE(unnamed.data(List::NameRole).toString(), QString());
    QCOMPARE(unnamed.data(List::ActiveRole).toBool(), false);
    QCOMPARE(unnamed.data(List::RenamableRole).toBool(), true);
    QVERIFY(list->participantsModelAt(1) != list->participantsModelAt(2));
}

void ConferenceListTest::rangesOutsideTheListAreRefused_data()
{
    ConferenceTestSupport::addRefusedRangeRows();
}

void ConferenceListTest::rangesOutsideTheListAreRefused()
{
    QFETCH(bool, insert);
    QFETCH(int, row);
    QFETCH(int, count);
    QFETCH(bool, underARow);
    // The refused ranges are meant for a list of exactly two rows, "0" and "A". Changing the
    // number of rows here could turn a refused range into a valid one.
    addConference(QStringLiteral("A"), false);
    // The spies watch the signals sent before a change, so an operation that is begun and then
    // abandoned would be noticed too.
    QSignalSpy inserting(list, &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy removing(list, &QAbstractItemModel::rowsAboutToBeRemoved);
    // The list is flat, so any valid parent has to be refused even if row and count would fit at
    // the top level.
    const QModelIndex parent = underARow ? list->index(0, 0) : QModelIndex();
    QVERIFY(!(insert ? list->insertRows(row, count, parent) : list->removeRows(row, count, parent)));
    QCOMPARE(inserting.count() + removing.count(), 0);
    QCOMPARE(names(*list), (QStringList{QStringLiteral("0"), QStringLiteral("A")}));
}

void ConferenceListTest::configChanged_data()
{
    QTest::addColumn<QStringList>("rowsBefore"); // after the primary row "0"
    QTest::addColumn<bool>("oldPrimaryHasParticipants");
    QTest::addColumn<QString>("newId");
    QTest::addColumn<QString>("newLabel");
    QTest::addColumn<QStringList>("namesAfter");
    QTest::addColumn<QStringList>("shownAfter");
    QTest::addColumn<int>("changes"); // dataChanged signals

    // Plain literals can be streamed into the QString columns because QTestData converts a const
    // char pointer to QString.
    QTest::newRow("nothing changed") << QStringList() << false << "0"
                                     << "Главная" << QStringList{"0"} << QStringList{"Главная"} << 0;
    QTest::newRow("label only") << QStringList{"A"} << false << "0"
                                << "Дежурная" << QStringList{"0", "A"} << QStringList{"Дежурная", "A"} << 1;
    // No row is called "7" yet, so the primary row is renamed in place from "0" to "7". Name and
    // label change in one signal.
    QTest::newRow("new id, no row of it") << QStringList{"A"} << false << "7"
                                          << "Дежурная" << QStringList{"7", "A"} << QStringList{"Дежурная", "A"} << 1;
    // Row "7" takes over as primary, and the old row "0" is removed because it has no
    // participants. That leaves "A" and "7", with the primary at row 1. The empty label makes it
    // show its name.
    QTest::newRow("new id of an existing row") << QStringList{"A", "7"} << false << "7"
                                               << "" << QStringList{"A", "7"} << QStringList{"A", "7"} << 1;
    // The old row "0" cannot be dropped while it has a participant, so it stays as an ordinary row
    // and shows "0" again, while "A" takes the new label. Two rows change their text, hence two
    // signals.
    QTest::newRow("old primary keeps its participants")
        << QStringList{"A"} << true << "A"
        << "Дежурная" << QStringList{"0", "A"} << QStringList{"0", "Дежурная"} << 2;
}

void ConferenceListTest::configChanged()
{
    QFETCH(QStringList, rowsBefore);
    QFETCH(bool, oldPrimaryHasParticipants);
    QFETCH(QString, newId);
    QFETCH(QString, newLabel);
    QFETCH(QStringList, namesAfter);
    QFETCH(QStringList, shownAfter);
    QFETCH(int, changes);
    // Attached before the change because configChanged() may remove a row, and the tester can
    // check the announcements of that removal only if it already follows the list.
    QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const QString &name : rowsBefore)
        addConference(name);
    if (oldPrimaryHasParticipants)
        addParticipant(0, QStringLiteral("2001@example.org"), Connected);

    // Both values are written before the single call to configChanged(), which reads them from
    // g_config. The rows above were created under the old configuration, so the call sees a real
    // transition.
    g_config.PrimaryConferenceId = newId;
    g_config.PrimaryConferenceDisplayName = newLabel;
    QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
    list->configChanged();
    QCOMPARE(names(*list), namesAfter);
    QStringList shown;
    for (int row = 0; row < list->rowCount(); ++row)
        shown << list->index(row, 0).data().toString();
    QCOMPARE(shown, shownAfter);
    QCOMPARE(changed.count(), changes);
    // The primary row is looked up by its new id because it need not be row 0: with {"A", "7"} and
    // id "7" it is row 1. Wherever it is, it must have become unrenamable.
    const int primary = namesAfter.indexOf(newId);
    QCOMPARE(list->index(primary, 0).data(List::RenamableRole).toBool(), false);
}

void ConferenceListTest::rowQueries()
{
    addConference(QStringLiteral("A"));
    // Rows just outside the range, -1 and rowCount(), give a null pointer instead of an assertion,
    // so callers have to test the result.
    QVERIFY(list->participantsModelAt(-1).isNull());
    QVERIFY(list->participantsModelAt(list->rowCount()).isNull());
    QVERIFY(!list->participantsModelAt(1).isNull());
    // Lookup by name and by row must return the same shared object, or changes made through one
    // would not be seen through the other.
    QCOMPARE(list->getParticipantsModel(QStringLiteral("A")), list->participantsModelAt(1));
    // Display texts do not count: the primary row is found by its id only.
    QTest::ignoreMessage(QtWarningMsg,
                         "ConferenceListModel::getParticipantsModel(): access to nonexistent conference \"Главная\"");
    QVERIFY(list->getParticipantsModel(QStringLiteral("Главная")).isNull());
    QCOMPARE(list->getParticipantsModel(QStringLiteral("0")), list->participantsModelAt(0));
}

void ConferenceListTest::currentConferenceIsTheSmallestName()
{
    QCOMPARE(list->getCurrentConference(), QString());
    list->dispatcherConferences.insert(QStringLiteral("b"));
    list->dispatcherConferences.insert(QStringLiteral("a"));
    // The order is by character code and not alphabetical: "B" (66) comes before "a" (97), so it
    // is picked although "a" was inserted earlier. With no dispatcher conference the answer is an
    // empty string.
    list->dispatcherConferences.insert(QStringLiteral("B"));
    QCOMPARE(list->getCurrentConference(), QStringLiteral("B"));
    list->dispatcherConferences.erase(QStringLiteral("B"));
    QCOMPARE(list->getCurrentConference(), QStringLiteral("a"));
}

void ConferenceListTest::userInConferenceByState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("inConference");
    QTest::addColumn<QString>("connectedId");
    // Only states 1 to 3 count as being in the conference, and only state 3 yields a member id.
    // Ended, failed and disconnected rows remain in the model but no longer count.
    QTest::newRow("not called") << 0 << false << QString();
    QTest::newRow("calling") << 1 << true << QString();
    QTest::newRow("alerting") << 2 << true << QString();
    QTest::newRow("connected") << 3 << true << QStringLiteral("12");
    QTest::newRow("ended") << 4 << false << QString();
    QTest::newRow("failed") << 5 << false << QString();
    QTest::newRow("disconnected") << 6 << false << QString();
}

void ConferenceListTest::userInConferenceByState()
{
    QFETCH(int, state);
    QFETCH(bool, inConference);
    QFETCH(QString, connectedId);
    const int row = addConference(QStringLiteral("A"), true);
    // Another user is connected first with id "11". If the lookups ignored the URI, they would
    // report this row for the user under test.
    addParticipant(row, QStringLiteral("2002@example.org"), Connected, false, QStringLiteral("11"));
    addParticipant(row, QStringLiteral("2001@example.org"), state, false, QStringLiteral("12"));
    QCOMPARE(list->isUserInConference(QStringLiteral("A"), QStringLiteral("2001@example.org")), inConference);
    QCOMPARE(list->connectedMemberId(QStringLiteral("A"), QStringLiteral("2001@example.org")), connectedId);
    // A finished row before a live one of the same user does not hide it.
    addParticipant(row, QStringLiteral("2001@example.org"), Connected, false, QStringLiteral("13"));
    QVERIFY(list->isUserInConference(QStringLiteral("A"), QStringLiteral("2001@example.org")));
    // The first connected row of the user wins. With state 3 that is "12"; with every other state
    // that row is passed over and "13" is found, even when it is still calling or alerting and so
    // already makes the user count as present.
    QCOMPARE(list->connectedMemberId(QStringLiteral("A"), QStringLiteral("2001@example.org")),
             state == Connected ? QStringLiteral("12") : QStringLiteral("13"));
}

void ConferenceListTest::nonPrivilegedParticipants()
{
    const int row = addConference(QStringLiteral("A"), true);
    QVERIFY(!list->hasNonPrivilegedParticipants(QStringLiteral("A")));
    // Neither user is privileged here, yet both are ignored because one is still calling and the
    // other has left. Only the connected participant added below changes the answer.
    addParticipant(row, QStringLiteral("2001@example.org"), Calling);
    addParticipant(row, QStringLiteral("2002@example.org"), Disconnected);
    QVERIFY(!list->hasNonPrivilegedParticipants(QStringLiteral("A")));
    // Without a directory nobody is privileged; a number never is.
    addParticipant(row, QStringLiteral("89001234567"), Connected, true);
    QVERIFY(list->hasNonPrivilegedParticipants(QStringLiteral("A")));
}

void ConferenceListTest::queriesOfAMissingConference()
{
    const char *warning = "ConferenceListModel::getParticipantsModel(): access to nonexistent conference \"X\"";
    // Each registration covers one message, so it is repeated before every query. The test fails
    // if an expected warning does not appear, which shows that all three queries pass through
    // getParticipantsModel() and then cope with its null result.
    QTest::ignoreMessage(QtWarningMsg, warning);
    QVERIFY(!list->hasNonPrivilegedParticipants(QStringLiteral("X")));
    QTest::ignoreMessage(QtWarningMsg, warning);
    QVERIFY(!list->isUserInConference(QStringLiteral("X"), QStringLiteral("2001@example.org")));
    QTest::ignoreMessage(QtWarningMsg, warning);
    QCOMPARE(list->connectedMemberId(QStringLiteral("X"), QStringLiteral("2001@example.org")), QString());
}

void ConferenceListTest::canDropEitherPayload_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("accepted");
    // The decision rests on the format and the column: 0 and -1 are accepted and higher columns
    // refused, whatever the drop action. Column -1 is what views pass for a drop onto an item or
    // onto empty space.
    QTest::newRow("users, column 0") << "application/x-useruri" << 0 << int(Qt::CopyAction) << true;
    QTest::newRow("users, column -1, move") << "application/x-useruri" << -1 << int(Qt::MoveAction) << true;
    QTest::newRow("users, column 1") << "application/x-useruri" << 1 << int(Qt::CopyAction) << false;
    QTest::newRow("members, column 0") << "application/x-conference-member" << 0 << int(Qt::LinkAction) << true;
    QTest::newRow("members, column -1") << "application/x-conference-member" << -1 << int(Qt::CopyAction) << true;
    QTest::newRow("members, column 2") << "application/x-conference-member" << 2 << int(Qt::CopyAction) << false;
    QTest::newRow("text") << "text/plain" << 0 << int(Qt::CopyAction) << false;
}

void ConferenceListTest::canDropEitherPayload()
{
    QFETCH(QString, format);
    QFETCH(int, column);
    QFETCH(int, action);
    QFETCH(bool, accepted);
    QMimeData mime;
    // The payload is empty, so acceptance cannot depend on its content. Row 3 in the first check
    // lies outside the list and must not matter either.
    mime.setData(format, QByteArray());
    QCOMPARE(list->canDropMimeData(&mime, Qt::DropAction(action), 3, column, list->index(0, 0)), accepted);
    QCOMPARE(list->canDropMimeData(&mime, Qt::DropAction(action), -1, column, QModelIndex()), accepted);
    if (!accepted) {
        // dropMimeData() has to repeat the refusal by itself, and it must do so before a new
        // conference is opened, so the list keeps its single row.
        QVERIFY(!list->dropMimeData(&mime, Qt::DropAction(action), -1, column, QModelIndex()));
        QCOMPARE(list->rowCount(), 1);
    }
    // The ignore action is accepted without any effect.
    if (accepted) {
        QVERIFY(list->dropMimeData(&mime, Qt::IgnoreAction, -1, column, QModelIndex()));
        QCOMPARE(list->rowCount(), 1);
    }
}

void ConferenceListTest::usersOnAnActiveConferenceAreCalledOncePerUri()
{
    const int row = addConference(QStringLiteral("A"), true);
    QSignalSpy calls(list, &List::callToConference);
    QScopedPointer<QMimeData> mime(userPayload(
        {QStringLiteral("2001@example.org"), QStringLiteral("2002@example.org"), QStringLiteral("2001@example.org")}));
    // A drop with a valid parent goes to that conference. The payload holds three URIs with one
    // repeated, so two calls are requested.
    QVERIFY(list->dropMimeData(mime.data(), Qt::CopyAction, -1, 0, list->index(row, 0)));
    QCOMPARE(calls.count(), 2);
    // The URIs are compared as a set, which leaves the order of the calls open.
    QSet<QString> called;
    for (const QList<QVariant> &call : calls) {
        QCOMPARE(call.at(0).toString(), QStringLiteral("A"));
        called.insert(call.at(1).toString());
    }
    QCOMPARE(called, (QSet<QString>{QStringLiteral("2001@example.org"), QStringLiteral("2002@example.org")}));
    // The drop only requests the calls. It adds no participant rows of its own, unlike a drop on
    // an inactive conference.
    QCOMPARE(list->participantsModelAt(row)->rowCount(), 0);
}

void ConferenceListTest::usersOnAnInactiveConferenceArePrepared()
{
    const int row = addConference(QStringLiteral("A"));
    const QSharedPointer<Participants> participants = list->participantsModelAt(row);
    QAbstractItemModelTester tester(participants.data(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // This failed participant makes 2003 a URI that is already listed, so dropping it again must
    // neither add a row nor replace this one.
    addParticipant(row, QStringLiteral("2003@example.org"), Failed);
    QSignalSpy calls(list, &List::callToConference);
    QScopedPointer<QMimeData> mime(
        userPayload({QStringLiteral("2001@example.org"), QStringLiteral("2003@example.org"),
                     QStringLiteral("2002@example.org"), QStringLiteral("2001@example.org")}));
    QVERIFY(list->dropMimeData(mime.data(), Qt::CopyAction, -1, 0, list->index(row, 0)));
    // Repeating the same drop must change nothing. The first drop adds 2001 and 2002 to the
    // existing 2003, giving 3 rows, and the second finds all of them present.
    QVERIFY(list->dropMimeData(mime.data(), Qt::CopyAction, -1, 0, list->index(row, 0)));
    QCOMPARE(calls.count(), 0);
    QCOMPARE(participants->rowCount(), 3);
    // Starts at 1 because row 0 is the failed participant from the setup. Prepared rows have no
    // real member yet, so they carry the placeholder id "virtual" and can be called later.
    for (int i = 1; i < 3; ++i) {
        const QModelIndex prepared = participants->index(i, 0);
        QCOMPARE(prepared.data(Participants::StateRole).toInt(), int(NotCalled));
        QCOMPARE(prepared.data(Participants::MemberIdRole).toString(), QStringLiteral("virtual"));
        QCOMPARE(prepared.data(Participants::MemberTypeRole).toString(), QStringLiteral("member"));
        QCOMPARE(prepared.data(Participants::RecallableRole).toBool(), true);
        // Without a directory entry the URI stands for the name.
        QCOMPARE(prepared.data(Qt::DisplayRole), prepared.data(Participants::UriRole));
    }
    // New rows follow the order of first appearance in the payload, so the later repetition of
    // 2001 does not move it behind 2002.
    QCOMPARE(participants->index(1, 0).data(Participants::UriRole).toString(), QStringLiteral("2001@example.org"));
    QCOMPARE(participants->index(2, 0).data(Participants::UriRole).toString(), QStringLiteral("2002@example.org"));
    QCOMPARE(list->index(row, 0).data(List::ParticipantCountRole).toInt(), 3);
}

void ConferenceListTest::usersBelowTheRowsOpenANewPreparedConference()
{
    QSignalSpy calls(list, &List::callToConference);
    QScopedPointer<QMimeData> mime(userPayload({QStringLiteral("2001@example.org")}));
    // The invalid parent means the drop hit no row, so a conference is created first. It starts
    // inactive, which is why the user is prepared in it and not called.
    QVERIFY(list->dropMimeData(mime.data(), Qt::CopyAction, -1, -1, QModelIndex()));
    QCOMPARE(names(*list), (QStringList{QStringLiteral("0"), QStringLiteral("конференция-1")}));
    QCOMPARE(calls.count(), 0);
    const QSharedPointer<Participants> participants = list->participantsModelAt(1);
    QCOMPARE(participants->rowCount(), 1);
    QCOMPARE(participants->index(0, 0).data(Participants::StateRole).toInt(), int(NotCalled));
    QCOMPARE(participants->headerData(0, Qt::Horizontal).toString(), QStringLiteral("конференция-1"));
}

void ConferenceListTest::membersBelowTheRowsAreTransferredIntoANewConference()
{
    QSignalSpy transfers(list, &List::transferRequest);
    QScopedPointer<QMimeData> mime(memberPayload(QStringLiteral("0"), {QStringLiteral("5")}));
    QVERIFY(list->dropMimeData(mime.data(), Qt::MoveAction, -1, -1, QModelIndex()));
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(transfers.count(), 1);
    // The arguments are target, source and member id, in that order. The target is the name just
    // generated for the new conference, so the row has to be named before the request is sent.
    QCOMPARE(transfers.at(0),
             (QList<QVariant>{QStringLiteral("конференция-1"), QStringLiteral("0"), QStringLiteral("5")}));
}

void ConferenceListTest::membersOnTheirOwnConferenceAreRefused()
{
    const int row = addConference(QStringLiteral("X"), true);
    QSignalSpy transfers(list, &List::transferRequest);
    QScopedPointer<QMimeData> mime(memberPayload(QStringLiteral("X"), {QStringLiteral("5"), QStringLiteral("6")}));
    // Source and target are both "X", so there is nothing to transfer. The drop returns false as a
    // whole, even though its format and column are acceptable.
    QVERIFY(!list->dropMimeData(mime.data(), Qt::CopyAction, -1, 0, list->index(row, 0)));
    QCOMPARE(transfers.count(), 0);
}

void ConferenceListTest::membersOnAnotherConferenceAreTransferredInOrder_data()
{
    // Both rows expect the same result: members are transferred whether or not the target is
    // active, whereas dropped users are called or prepared depending on it.
    QTest::addColumn<bool>("targetActive");
    QTest::newRow("active target") << true;
    QTest::newRow("inactive target") << false;
}

void ConferenceListTest::membersOnAnotherConferenceAreTransferredInOrder()
{
    QFETCH(bool, targetActive);
    addConference(QStringLiteral("X"), true);
    const int target = addConference(QStringLiteral("Y"), targetActive);
    QSignalSpy transfers(list, &List::transferRequest);
    // The ids are deliberately unsorted, so the comparison below can tell payload order from
    // sorted order.
    QScopedPointer<QMimeData> mime(
        memberPayload(QStringLiteral("X"), {QStringLiteral("7"), QStringLiteral("5"), QStringLiteral("6")}));
    QVERIFY(list->dropMimeData(mime.data(), Qt::CopyAction, -1, 0, list->index(target, 0)));
    QCOMPARE(transfers.count(), 3);
    QStringList ids;
    for (const QList<QVariant> &transfer : transfers) {
        QCOMPARE(transfer.at(0).toString(), QStringLiteral("Y"));
        QCOMPARE(transfer.at(1).toString(), QStringLiteral("X"));
        ids << transfer.at(2).toString();
    }
    QCOMPARE(ids, (QStringList{QStringLiteral("7"), QStringLiteral("5"), QStringLiteral("6")}));
    // As with calls, the drop only sends requests and leaves the participants of the target
    // untouched.
    QCOMPARE(list->participantsModelAt(target)->rowCount(), 0);
}

void ConferenceListTest::newConferenceNames_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("created");
    // An empty prefix falls back to "конференция-". With 1 and 3 taken, the lowest free number is
    // 2, and the next call skips 3 and gives 4.
    QTest::newRow("default prefix fills the gap")
        << QString() << QStringList{QStringLiteral("конференция-1"), QStringLiteral("конференция-3")}
        << QStringList{QStringLiteral("конференция-2"), QStringLiteral("конференция-4")};
    QTest::newRow("own prefix") << QStringLiteral("Сбор ") << QStringList{QStringLiteral("Сбор 1")}
                                << QStringList{QStringLiteral("Сбор 2"), QStringLiteral("Сбор 3")};
    // The prefix is literal text. If the number were filled in through QString::arg(), the "%1"
    // inside the prefix would be replaced as well.
    QTest::newRow("prefix with its own place marker")
        << QStringLiteral("conf-%1-") << QStringList()
        << QStringList{QStringLiteral("conf-%1-1"), QStringLiteral("conf-%1-2")};
    QTest::newRow("prefix with a place marker and a blank")
        << QStringLiteral("Совет %1 ") << QStringList{QStringLiteral("Совет %1 1"), QStringLiteral("Совет %1 2")}
        << QStringList{QStringLiteral("Совет %1 3")};
    // The number 1 is simply appended, so "%2%1" becomes "%2%11". Read as a place marker, this
    // text would mean marker 11, which makes it a sharp test for literal handling.
    QTest::newRow("prefix of two markers")
        << QStringLiteral("%2%1") << QStringList() << QStringList{QStringLiteral("%2%11")};
    // A number is appended even when the bare prefix is the primary label, so the first candidate
    // is "Главная1", which differs from the label and is free.
    QTest::newRow("primary label blocks its text")
        << QStringLiteral("Главная") << QStringList() << QStringList{QStringLiteral("Главная1")};
}

void ConferenceListTest::newConferenceNames()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, created);
    QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    g_config.NewConferencePrefix = prefix;
    // The existing rows are active, which shows that a name is taken regardless of the state of
    // its conference.
    for (const QString &name : existing)
        addConference(name, true);
    for (const QString &name : created) {
        // Each call sees the rows created by the calls before it, so the expected names depend on
        // their order in the list.
        const int row = list->addNewConference();
        QCOMPARE(row, list->rowCount() - 1);
        const QModelIndex index = list->index(row, 0);
        QCOMPARE(index.data(List::NameRole).toString(), name);
        QCOMPARE(index.data(List::ActiveRole).toBool(), false);
        QCOMPARE(index.data(List::RenamableRole).toBool(), true);
        QCOMPARE(list->participantsModelAt(row)->headerData(0, Qt::Horizontal).toString(), name);
    }
}

void ConferenceListTest::newConferenceFromAnUnusablePrefix()
{
    g_config.NewConferencePrefix = QStringLiteral("Сбор\n");
    // No number can make a name with a line feed acceptable, so the result is -1 and no row is
    // added. Callers have to check for -1 before using it as a row.
    QCOMPARE(list->addNewConference(), -1);
    QCOMPARE(list->rowCount(), 1);
    QScopedPointer<QMimeData> mime(userPayload({QStringLiteral("2001@example.org")}));
    // The drop needs a new conference and must fail with it, leaving no unnamed row behind.
    QVERIFY(!list->dropMimeData(mime.data(), Qt::CopyAction, -1, -1, QModelIndex()));
    QCOMPARE(list->rowCount(), 1);
}

void ConferenceListTest::newConferenceNeverTakesThePrimaryName()
{
    // The primary conference "конференция-1" is shown as "Главная"; its name stays taken.
    g_config.PrimaryConferenceId = QStringLiteral("конференция-1");
    list->configChanged();
    // The empty prefix selects the default one, whose first candidate is the name of the primary
    // row. That name is not visible in the list, but it blocks number 1 and the result is 2.
    g_config.NewConferencePrefix.clear();
    const int row = list->addNewConference();
    QCOMPARE(list->index(row, 0).data(List::NameRole).toString(), QStringLiteral("конференция-2"));
    // The label "Главная" is blocked too.
    g_config.NewConferencePrefix = QStringLiteral("Главная");
    // Now the label itself equals the first candidate "Главная1", so the number moves on to 2.
    // Name and label of the primary row are thus both checked against each candidate.
    g_config.PrimaryConferenceDisplayName = QStringLiteral("Главная1");
    list->configChanged();
    const int other = list->addNewConference();
    QCOMPARE(list->index(other, 0).data(List::NameRole).toString(), QStringLiteral("Главная2"));
}

// Creates the application object and runs the private slots. The moc output is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ConferenceListTest)
#include "tst_conference_list.moc"
