// The participants model on its own and with its conference row: roles, flags, the member
// payload byte for byte, the row-count notice and the timed removal of finished rows.

#include <limits>

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/DeferredAutoDelete.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"

using Model = ConferenceParticipantsModel;

// Exercises the participants model mostly through a conference row of a real list model, and alone
// where no row is wanted. Every test starts with a new list in the global pointer and with reset
// settings, then adds a conference and fills participant rows through setData. The results are
// read back as role values, recorded signals, row counts and expected log messages. Tests of timed
// removal let the event loop run until the timer object has deleted itself.
class ParticipantsModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void insertedRowIsAnUnfilledConnectedRow();
    void stateChangeSignalsRecallable_data();
    void stateChangeSignalsRecallable();
    void writableRolesRoundTrip_data();
    void writableRolesRoundTrip();
    void unsupportedRolesAreRefused_data();
    void unsupportedRolesAreRefused();
    void flagsFollowTheState_data();
    void flagsFollowTheState();
    void headerCarriesTheConferenceName();
    void memberPayloadByteForByte();
    void memberPayloadOfNoRowsHoldsTheNameAlone();
    void canDropOnlyUsers_data();
    void canDropOnlyUsers();
    void userDropIsForwardedToTheConferenceRow();
    void dropOnAModelWithoutConferenceRowIsRefused();
    void zeroCountsChangeNothing();
    void rangesOutsideTheListAreRefused_data();
    void rangesOutsideTheListAreRefused();
    void emptiedConferenceRowGoesAwayUnlessPrimary();
    void participantIndexPrefersTheLiveRow();
    void timedRemovalDependsOnTheStateAtFiring_data();
    void timedRemovalDependsOnTheStateAtFiring();
    void timedRemovalOfARowRemovedMeanwhile();
    void timerKeepsTheModelAliveAfterItsConferenceWent();
    void noticeOfAModelWhoseNameWasTakenOverTouchesNothing();
    void removalDelayIsCappedNotWrapped_data();
    void removalDelayIsCappedNotWrapped();
    void hugeFailedCallsDelayKeepsTheFailedRow();

private:
    // The returned pointer shares ownership, so a test that holds it keeps the model alive even
    // after the conference row is removed.
    QSharedPointer<Model> addConference(const QString &name);
    // The result is a plain index. It stays usable while rows are only appended, but not after a
    // row before it is inserted or removed.
    static QModelIndex appendRow(Model *model, int state, const QString &memberId, const QString &uri = QString());

    // Created once in initTestCase() and shared by all tests. The global g_esl points to the same
    // object.
    ESL2 *esl = nullptr;
};

// QtTest runs this once before the first test, so g_esl is set before init() builds any list
// model.
void ParticipantsModelTest::initTestCase()
{
    esl = new ESL2;
    g_esl = esl;
}

// Runs before each test. The settings are written before the list is built, so every list starts
// from the same values. A new list already holds one row, the primary conference named "0", which
// is why the first added conference is row 1.
void ParticipantsModelTest::init()
{
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
    // hugeFailedCallsDelayKeepsTheFailedRow() raises this value, and the reset here keeps that
    // from reaching other tests.
    g_config.DisplayFailedCalls = 0;
    g_config.DisplayDisconnected = 0;
    g_conferenceListModel = new ConferenceListModel;
}

// Runs after each test, also after a failed one. The global is cleared before pending deletions
// are delivered, so a destructor that runs then sees null and not a dangling pointer.
void ParticipantsModelTest::cleanup()
{
    delete g_conferenceListModel;
    g_conferenceListModel = nullptr;
    // Objects handed to deleteLater() would otherwise wait for an event loop. Delivering the
    // events here stops them from surviving into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Appends a row to the list and names it through DisplayRole. The row's model then reports that
// name as its header, which the payload and the log messages rely on.
QSharedPointer<Model> ParticipantsModelTest::addConference(const QString &name)
{
    const int row = g_conferenceListModel->rowCount();
    g_conferenceListModel->insertRows(row, 1);
    g_conferenceListModel->setData(g_conferenceListModel->index(row, 0), name, Qt::DisplayRole);
    return g_conferenceListModel->participantsModelAt(row);
}

// Appends one participant and sets its state, member id and URI, each through its own setData
// call. Tests therefore create their signal spies after this call, so that setup signals are not
// counted.
QModelIndex ParticipantsModelTest::appendRow(Model *model, int state, const QString &memberId, const QString &uri)
{
    const int row = model->rowCount();
    model->insertRows(row, 1);
    const QModelIndex index = model->index(row, 0);
    model->setData(index, state, Model::StateRole);
    model->setData(index, memberId, Model::MemberIdRole);
    model->setData(index, uri.isEmpty() ? memberId + QStringLiteral("@example.org") : uri, Model::UriRole);
    return index;
}

void ParticipantsModelTest::insertedRowIsAnUnfilledConnectedRow()
{
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    // The tester rechecks the model's consistency whenever it signals a change, and in this mode a
    // violation fails the test.
    QAbstractItemModelTester tester(model.data(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model->insertRows(0, 1));
    const QModelIndex row = model->index(0, 0);
    QCOMPARE(row.data(Model::StateRole).toInt(), int(Connected));
    QCOMPARE(row.data(Model::CanSpeakRole).toBool(), true);
    QCOMPARE(row.data(Model::TalkingRole).toBool(), false);
    QCOMPARE(row.data(Model::RecallableRole).toBool(), false);
    QCOMPARE(row.data(Model::PstnRole).toBool(), false);
    QCOMPARE(row.data(Model::PrivilegedRole).toBool(), false);
    QCOMPARE(row.data(Qt::DisplayRole).toString(), QString());
    QCOMPARE(row.data(Model::UriRole).toString(), QString());
    // 37 is 32 + 4 + 1: enabled, drag enabled and selectable. The drop flag 8 is absent, because
    // drops are accepted by the list as a whole and not by a row.
    QCOMPARE(int(model->flags(row)), 37);
    QVERIFY(!row.data(Qt::DecorationRole).isValid());
    QVERIFY(!model->data(QModelIndex(), Model::StateRole).isValid());
    QCOMPARE(model->columnCount(), 1);
    // The model is flat, so a row has no children.
    QCOMPARE(model->rowCount(row), 0);
    QVERIFY(!model->index(1, 0).isValid());
    QVERIFY(!model->index(0, 1).isValid());
}

// Recallable is derived from the state: false for 1 to 3, true otherwise. A state change must
// announce it only when it crosses that boundary.
void ParticipantsModelTest::stateChangeSignalsRecallable_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QVector<int>>("roles");
    const QVector<int> stateOnly{Model::StateRole};
    const QVector<int> withRecallable{Model::StateRole, Model::RecallableRole};
    QTest::newRow("calling to connected") << 1 << 3 << stateOnly;
    QTest::newRow("alerting to calling") << 2 << 1 << stateOnly;
    // 3 is inside the range and 5 is outside, so recallable turns from false to true and both
    // roles are signalled.
    QTest::newRow("connected to failed") << 3 << 5 << withRecallable;
    QTest::newRow("not called to calling") << 0 << 1 << withRecallable;
    // 5 and 6 are both outside the range, so recallable stays true and only the state is
    // signalled.
    QTest::newRow("failed to disconnected") << 5 << 6 << stateOnly;
    QTest::newRow("disconnected to connected") << 6 << 3 << withRecallable;
    // Writing the same state again still signals the state role.
    QTest::newRow("unchanged") << 3 << 3 << stateOnly;
}

void ParticipantsModelTest::stateChangeSignalsRecallable()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QVector<int>, roles);
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    const QModelIndex row = appendRow(model.data(), from, QStringLiteral("7"));
    QSignalSpy changed(model.data(), &QAbstractItemModel::dataChanged);
    QVERIFY(model->setData(row, to, Model::StateRole));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), row);
    QCOMPARE(changed.at(0).at(1).toModelIndex(), row);
    QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), roles);
    // The same rule written out, so the value read from the row is checked as well as the list of
    // signalled roles.
    QCOMPARE(row.data(Model::RecallableRole).toBool(), !(to >= 1 && to <= 3));
}

void ParticipantsModelTest::writableRolesRoundTrip_data()
{
    QTest::addColumn<int>("role");
    // A QVariant column lets one table carry both strings and booleans.
    QTest::addColumn<QVariant>("value");
    QTest::newRow("display") << int(Qt::DisplayRole) << QVariant(QStringLiteral("Иван Петров"));
    QTest::newRow("tool tip") << int(Qt::ToolTipRole) << QVariant(QStringLiteral("Пользователь занят"));
    QTest::newRow("uri") << int(Model::UriRole) << QVariant(QStringLiteral("2001@example.org"));
    QTest::newRow("member id") << int(Model::MemberIdRole) << QVariant(QStringLiteral("12"));
    QTest::newRow("member type") << int(Model::MemberTypeRole) << QVariant(QStringLiteral("caller"));
    QTest::newRow("can speak") << int(Model::CanSpeakRole) << QVariant(false);
    QTest::newRow("talking") << int(Model::TalkingRole) << QVariant(true);
    QTest::newRow("call uuid") << int(Model::CallUuidRole) << QVariant(QStringLiteral("c0ffee"));
    QTest::newRow("job uuid") << int(Model::JobUuidRole) << QVariant(QStringLiteral("b0b"));
    QTest::newRow("pstn") << int(Model::PstnRole) << QVariant(true);
}

void ParticipantsModelTest::writableRolesRoundTrip()
{
    QFETCH(int, role);
    QFETCH(QVariant, value);
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    // Also watches the signals sent while appendRow() fills the row.
    QAbstractItemModelTester tester(model.data(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex row = appendRow(model.data(), Connected, QStringLiteral("1"));
    QSignalSpy changed(model.data(), &QAbstractItemModel::dataChanged);
    QVERIFY(model->setData(row, value, role));
    QCOMPARE(row.data(role), value);
    QCOMPARE(changed.count(), 1);
    // None of these roles affects another one, so just the written role may be listed.
    QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{role});
    // The same value again still answers true and signals.
    QVERIFY(model->setData(row, value, role));
    QCOMPARE(changed.count(), 2);
}

// These roles are either unknown to the model or computed, so writing them must fail and signal
// nothing.
void ParticipantsModelTest::unsupportedRolesAreRefused_data()
{
    QTest::addColumn<int>("role");
    QTest::newRow("decoration") << int(Qt::DecorationRole);
    // EditRole is not treated as another name for DisplayRole when writing.
    QTest::newRow("edit") << int(Qt::EditRole);
    QTest::newRow("status tip") << int(Qt::StatusTipRole);
    QTest::newRow("255") << 255;
    QTest::newRow("recallable") << int(Model::RecallableRole);
    // The directory tells who is privileged; a row holds no copy.
    QTest::newRow("privileged") << int(Model::PrivilegedRole);
    // Takes CancelPendingRole to be the last role. A role added after it would get this number,
    // and this row would then test a real role.
    QTest::newRow("after the last") << int(Model::CancelPendingRole) + 1;
}

void ParticipantsModelTest::unsupportedRolesAreRefused()
{
    QFETCH(int, role);
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    // Failed lies outside states 1 to 3, so the row reads as recallable. The check after the
    // refused write expects that to be unchanged.
    const QModelIndex row = appendRow(model.data(), Failed, QStringLiteral("1"));
    QSignalSpy changed(model.data(), &QAbstractItemModel::dataChanged);
    // The expected message must be registered before the call that logs it. The test fails if the
    // message never arrives, so this also proves that it was logged, with the exact role number.
    QTest::ignoreMessage(
        QtCriticalMsg,
        qPrintable(QStringLiteral("ConferenceParticipantsModel::setData(): unsupported role %1").arg(role)));
    QVERIFY(!model->setData(row, true, role));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(row.data(Model::RecallableRole).toBool(), true);
    // An invalid index is refused without a message.
    QVERIFY(!model->setData(QModelIndex(), 3, Model::StateRole));
}

// Only a connected row gets 37 and so can be selected and dragged. Every other state gives 32,
// enabled and nothing else.
void ParticipantsModelTest::flagsFollowTheState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("flags");
    QTest::newRow("not called") << 0 << 32;
    QTest::newRow("calling") << 1 << 32;
    QTest::newRow("alerting") << 2 << 32;
    QTest::newRow("connected") << 3 << 37;
    QTest::newRow("ended") << 4 << 32;
    QTest::newRow("failed") << 5 << 32;
    QTest::newRow("disconnected") << 6 << 32;
}

void ParticipantsModelTest::flagsFollowTheState()
{
    QFETCH(int, state);
    QFETCH(int, flags);
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    const QModelIndex row = appendRow(model.data(), state, QStringLiteral("1"));
    QCOMPARE(int(model->flags(row)), flags);
    // The invalid index stands for the area outside the rows, and this is where the view may drop
    // users.
    QCOMPARE(int(model->flags(QModelIndex())), int(Qt::ItemIsDropEnabled));
}

void ParticipantsModelTest::headerCarriesTheConferenceName()
{
    const QSharedPointer<Model> model = addConference(QStringLiteral("Штаб"));
    // The role is ignored when reading: even EditRole and the arbitrary 300 return the conference
    // name.
    for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::ToolTipRole), 300})
        QCOMPARE(model->headerData(0, Qt::Horizontal, role).toString(), QStringLiteral("Штаб"));
    QVERIFY(!model->headerData(1, Qt::Horizontal).isValid());
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());

    QSignalSpy header(model.data(), &QAbstractItemModel::headerDataChanged);
    QList<Qt::Orientation> orientations;
    // The orientation is collected as a typed value here, while the spy supplies the signal count
    // and the section numbers.
    connect(model.data(), &QAbstractItemModel::headerDataChanged, this,
            [&orientations](Qt::Orientation orientation) { orientations.append(orientation); });
    // The header has one horizontal section. Any other orientation or section is refused, without
    // a signal.
    QVERIFY(!model->setHeaderData(0, Qt::Vertical, QStringLiteral("x")));
    QVERIFY(!model->setHeaderData(1, Qt::Horizontal, QStringLiteral("x")));
    QCOMPARE(header.count(), 0);
    // The role is ignored when writing too: a name set under ToolTipRole is read back below under
    // DisplayRole.
    QVERIFY(model->setHeaderData(0, Qt::Horizontal, QStringLiteral("B"), Qt::ToolTipRole));
    QCOMPARE(header.count(), 1);
    QCOMPARE(orientations, QList<Qt::Orientation>{Qt::Horizontal});
    QCOMPARE(header.at(0).at(1).toInt(), 0);
    QCOMPARE(header.at(0).at(2).toInt(), 0);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("B"));
}

// Fixes the drag format at byte level, because whoever reads the payload depends on the exact
// layout: the conference name first, then the member ids in index order.
void ParticipantsModelTest::memberPayloadByteForByte()
{
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    QCOMPARE(model->mimeTypes(), QStringList{QStringLiteral("application/x-conference-member")});
    // Braced initialisers are evaluated left to right, so the rows are appended as 12, 13 and 14.
    // The invalid index among them must be skipped without leaving a gap in the payload.
    const QModelIndexList indexes{appendRow(model.data(), Connected, QStringLiteral("12")),
                                  appendRow(model.data(), Connected, QStringLiteral("13")), QModelIndex(),
                                  appendRow(model.data(), Connected, QStringLiteral("14"))};
    // The caller owns the object returned by mimeData(), so the scoped pointer deletes it.
    QScopedPointer<QMimeData> mime(model->mimeData(indexes));
    QCOMPARE(mime->formats(), QStringList{QStringLiteral("application/x-conference-member")});
    // QDataStream writes a string as a big-endian 32-bit length in bytes followed by UTF-16 units.
    // "A" is length 2 and 0041, and "12" is length 4, then 0031 0032. No member count is written,
    // so a reader has to go on to the end of the data.
    const QByteArray expected = QByteArray::fromHex("00000002"
                                                    "0041"
                                                    "00000004"
                                                    "00310032"
                                                    "00000004"
                                                    "00310033"
                                                    "00000004"
                                                    "00310034");
    QCOMPARE(mime->data(QStringLiteral("application/x-conference-member")), expected);
}

// With no rows the payload ends right after the name. A model that was never named has a null
// string, which QDataStream writes as the length ffffffff with no text. The one-letter Cyrillic
// name takes 2 bytes, 0416.
void ParticipantsModelTest::memberPayloadOfNoRowsHoldsTheNameAlone()
{
    Model unnamed;
    QScopedPointer<QMimeData> nullName(unnamed.mimeData({}));
    QCOMPARE(nullName->data(QStringLiteral("application/x-conference-member")), QByteArray::fromHex("ffffffff"));

    const QSharedPointer<Model> model = addConference(QStringLiteral("Ж"));
    QScopedPointer<QMimeData> mime(model->mimeData({}));
    QCOMPARE(mime->data(QStringLiteral("application/x-conference-member")),
             QByteArray::fromHex("00000002"
                                 "0416"));
}

// The format and the column decide, and the action does not. Column -1 is what Qt passes for a
// drop on the area itself, so it is accepted like column 0, while column 1 does not exist in this
// model. Members dragged from a conference are refused in either place.
void ParticipantsModelTest::canDropOnlyUsers_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("users, column 0") << "application/x-useruri" << 0 << int(Qt::CopyAction) << true;
    QTest::newRow("users, column -1, move") << "application/x-useruri" << -1 << int(Qt::MoveAction) << true;
    QTest::newRow("users, ignore action") << "application/x-useruri" << 0 << int(Qt::IgnoreAction) << true;
    QTest::newRow("users, column 1") << "application/x-useruri" << 1 << int(Qt::CopyAction) << false;
    QTest::newRow("members, column 0") << "application/x-conference-member" << 0 << int(Qt::CopyAction) << false;
    QTest::newRow("members, column -1") << "application/x-conference-member" << -1 << int(Qt::CopyAction) << false;
    QTest::newRow("text") << "text/plain" << 0 << int(Qt::CopyAction) << false;
}

void ParticipantsModelTest::canDropOnlyUsers()
{
    QFETCH(QString, format);
    QFETCH(int, column);
    QFETCH(int, action);
    QFETCH(bool, accepted);
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    QMimeData mime;
    // The data is empty on purpose: canDropMimeData() must decide by the format's presence and not
    // by its content.
    mime.setData(format, QByteArray());
    QCOMPARE(model->canDropMimeData(&mime, Qt::DropAction(action), 0, column, QModelIndex()), accepted);
    // What canDropMimeData() refuses, dropMimeData() must refuse too. Accepted drops are carried
    // out in userDropIsForwardedToTheConferenceRow().
    if (!accepted)
        QVERIFY(!model->dropMimeData(&mime, Qt::DropAction(action), 0, column, QModelIndex()));
}

// Writes the URIs one after another, with no count and, unlike the member payload, no conference
// name in front. The caller takes ownership of the result.
static QMimeData *userPayload(const QStringList &uris)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (const QString &uri : uris)
        stream << uri;
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("application/x-useruri"), bytes);
    return mime;
}

void ParticipantsModelTest::userDropIsForwardedToTheConferenceRow()
{
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    QScopedPointer<QMimeData> mime(userPayload({QStringLiteral("2001@example.org")}));
    // An ignored drop reports success but must add no row.
    QVERIFY(model->dropMimeData(mime.data(), Qt::IgnoreAction, -1, -1, QModelIndex()));
    QCOMPARE(model->rowCount(), 0);

    // The conference is not active yet, so the dropped user is only prepared: one row appears in
    // the state NotCalled.
    QVERIFY(model->dropMimeData(mime.data(), Qt::CopyAction, -1, -1, QModelIndex()));
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data(Model::StateRole).toInt(), int(NotCalled));

    // On an active conference the same drop is a call request.
    g_conferenceListModel->setData(g_conferenceListModel->index(1, 0), true, ConferenceListModel::ActiveRole);
    // The call request is a signal of the list model, which shows that the participants model
    // passes the drop on and does not handle it alone.
    QSignalSpy calls(g_conferenceListModel, &ConferenceListModel::callToConference);
    QScopedPointer<QMimeData> other(userPayload({QStringLiteral("2002@example.org")}));
    QVERIFY(model->dropMimeData(other.data(), Qt::CopyAction, 0, 0, QModelIndex()));
    QCOMPARE(calls.count(), 1);
    // The signal carries the conference name first and the dropped URI second.
    QCOMPARE(calls.at(0), (QList<QVariant>{QStringLiteral("A"), QStringLiteral("2002@example.org")}));
}

// This model has a name but belongs to no row of the list, so there is nothing to forward the drop
// to. It must log the name it looked for and return false.
void ParticipantsModelTest::dropOnAModelWithoutConferenceRowIsRefused()
{
    Model orphan;
    orphan.setHeaderData(0, Qt::Horizontal, QStringLiteral("gone"));
    QScopedPointer<QMimeData> mime(userPayload({QStringLiteral("2001@example.org")}));
    QTest::ignoreMessage(QtCriticalMsg, "ConferenceParticipantsModel::dropMimeData(): conference \"gone\" not found");
    QVERIFY(!orphan.dropMimeData(mime.data(), Qt::CopyAction, -1, -1, QModelIndex()));
}

// A count of zero is a valid request that does nothing: it returns true, but sends no row signal
// and no notice to the conference row.
void ParticipantsModelTest::zeroCountsChangeNothing()
{
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    QSignalSpy inserted(model.data(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model.data(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy notices(g_conferenceListModel, &QAbstractItemModel::dataChanged);
    QVERIFY(model->insertRows(0, 0));
    QVERIFY(model->removeRows(0, 0));
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(notices.count(), 0);
    // The model is empty here, and removing zero rows must not pass for removing the last one.
    // Both the primary conference and A stay.
    QCOMPARE(g_conferenceListModel->rowCount(), 2);
}

void ParticipantsModelTest::rangesOutsideTheListAreRefused_data()
{
    // The refused ranges come from the shared test support. They must supply the columns insert,
    // row, count and underARow that the test fetches.
    ConferenceTestSupport::addRefusedRangeRows();
}

void ParticipantsModelTest::rangesOutsideTheListAreRefused()
{
    QFETCH(bool, insert);
    QFETCH(int, row);
    QFETCH(int, count);
    QFETCH(bool, underARow);
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    appendRow(model.data(), Connected, QStringLiteral("7"));
    appendRow(model.data(), Connected, QStringLiteral("8"));
    // The spies watch the signals sent before a change, so a refused call may not even begin one.
    QSignalSpy inserting(model.data(), &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy removing(model.data(), &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy notices(g_conferenceListModel, &QAbstractItemModel::dataChanged);
    // A row used as parent must be refused as well, since rows have no children.
    const QModelIndex parent = underARow ? model->index(0, 0) : QModelIndex();
    QVERIFY(!(insert ? model->insertRows(row, count, parent) : model->removeRows(row, count, parent)));
    QCOMPARE(inserting.count() + removing.count(), 0);
    QCOMPARE(notices.count(), 0);
    QCOMPARE(model->rowCount(), 2);
}

void ParticipantsModelTest::emptiedConferenceRowGoesAwayUnlessPrimary()
{
    QAbstractItemModelTester listTester(g_conferenceListModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QSharedPointer<Model> other = addConference(QStringLiteral("B"));
    // Row 0 is the primary conference that every new list starts with.
    const QSharedPointer<Model> primary = g_conferenceListModel->participantsModelAt(0);
    appendRow(other.data(), Connected, QStringLiteral("1"));
    appendRow(other.data(), Connected, QStringLiteral("2"));
    appendRow(primary.data(), Connected, QStringLiteral("3"));

    QSignalSpy notices(g_conferenceListModel, &QAbstractItemModel::dataChanged);
    // One of two participants goes, so the conference row stays and only its participant count is
    // signalled as changed.
    other->removeRows(0, 1);
    QCOMPARE(g_conferenceListModel->rowCount(), 2);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(2).value<QVector<int>>(), QVector<int>{ConferenceListModel::ParticipantCountRole});
    QCOMPARE(g_conferenceListModel->index(1, 0).data(ConferenceListModel::ParticipantCountRole).toInt(), 1);

    // The last participant goes, and the conference row goes with it, taking the list from 2 rows
    // to 1. The model itself lives on through the pointer held here.
    other->removeRows(0, 1);
    QCOMPARE(g_conferenceListModel->rowCount(), 1);
    // The primary conference is emptied in the same way, but its row must remain.
    primary->removeRows(0, 1);
    QCOMPARE(g_conferenceListModel->rowCount(), 1);
    QCOMPARE(g_conferenceListModel->index(0, 0).data(ConferenceListModel::NameRole).toString(), QStringLiteral("0"));
}

// The same member id can occur twice, once in a finished row and once in a live one. The live row
// must be found even though it stands second.
void ParticipantsModelTest::participantIndexPrefersTheLiveRow()
{
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    appendRow(model.data(), Disconnected, QStringLiteral("5"));
    const QModelIndex live = appendRow(model.data(), Connected, QStringLiteral("5"));
    QCOMPARE(model->participantIndex(QStringLiteral("5")), live);
    // With no live row left, the first match is returned, which is row 0.
    model->setData(live, Disconnected, Model::StateRole);
    QCOMPARE(model->participantIndex(QStringLiteral("5")).row(), 0);
    QTest::ignoreMessage(QtWarningMsg,
                         "ConferenceParticipantsModel::participantIndex(): access to nonexistent member \"9\"");
    QVERIFY(!model->participantIndex(QStringLiteral("9")).isValid());
}

// The timer must judge the state the row has when it fires, not the one it had when the timer was
// started. States 4 to 6 are finished and the row is removed. In states 0 to 3 the row is in use
// again and must stay.
void ParticipantsModelTest::timedRemovalDependsOnTheStateAtFiring_data()
{
    QTest::addColumn<int>("stateAtFiring");
    QTest::addColumn<bool>("removed");
    QTest::newRow("ended") << 4 << true;
    QTest::newRow("failed") << 5 << true;
    QTest::newRow("disconnected") << 6 << true;
    QTest::newRow("taken over, calling") << 1 << false;
    QTest::newRow("taken over, alerting") << 2 << false;
    QTest::newRow("taken over, connected") << 3 << false;
    QTest::newRow("prepared again") << 0 << false;
}

void ParticipantsModelTest::timedRemovalDependsOnTheStateAtFiring()
{
    QFETCH(int, stateAtFiring);
    QFETCH(bool, removed);
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    QAbstractItemModelTester tester(model.data(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    appendRow(model.data(), Connected, QStringLiteral("1"));
    const QModelIndex row = appendRow(model.data(), Failed, QStringLiteral("2"));
    // The timer gets the delay in milliseconds, a shared pointer to the model, a persistent index
    // of the row and a parent object. The QPointer turns null when the timer has deleted itself,
    // which marks the end of its work.
    QPointer<DeferredAutoDelete> timer = new DeferredAutoDelete(30, model, QPersistentModelIndex(row), model.data());
    // The state changes while the timer is already running.
    model->setData(row, stateAtFiring, Model::StateRole);
    // QTRY_VERIFY runs the event loop while it waits, and without that the timer could not fire.
    QTRY_VERIFY(timer.isNull());
    QCOMPARE(model->rowCount(), removed ? 1 : 2);
    // The connected neighbour in row 0 must be untouched in every case.
    QCOMPARE(model->index(0, 0).data(Model::MemberIdRole).toString(), QStringLiteral("1"));
}

void ParticipantsModelTest::timedRemovalOfARowRemovedMeanwhile()
{
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    appendRow(model.data(), Connected, QStringLiteral("1"));
    const QModelIndex failed = appendRow(model.data(), Failed, QStringLiteral("2"));
    appendRow(model.data(), Failed, QStringLiteral("3"));
    QPointer<DeferredAutoDelete> timer =
        new DeferredAutoDelete(30, model, QPersistentModelIndex(failed), g_conferenceListModel);
    // Removing the row makes the timer's persistent index invalid. A remembered row number 1 would
    // now point to member 3, which moves up from row 2 and is also in the Failed state, so the
    // state check alone would not protect it.
    model->removeRows(failed.row(), 1);
    QTRY_VERIFY(timer.isNull());
    // Row 3 moved into the removed row's place and must not be taken instead.
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(1, 0).data(Model::MemberIdRole).toString(), QStringLiteral("3"));
}

void ParticipantsModelTest::timerKeepsTheModelAliveAfterItsConferenceWent()
{
    // These pointers only observe. They do not keep the model or the timer alive.
    QPointer<Model> watched;
    QPointer<DeferredAutoDelete> timer;
    {
        // The test's own reference ends with this block. Once the conference row is removed too,
        // the timer holds the last one.
        const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
        watched = model.data();
        const QModelIndex row = appendRow(model.data(), Disconnected, QStringLiteral("2"));
        // The timer is a child of the model and also holds a reference to it, so the two stay
        // alive together until it fires.
        timer = new DeferredAutoDelete(50, model, QPersistentModelIndex(row), model.data());
    }
    g_conferenceListModel->removeRows(1, 1);
    // Delivers pending deletions first, so a model that was merely waiting to be deleted would be
    // gone before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!watched.isNull());
    QCOMPARE(watched->rowCount(), 1);

    // When the timer fires, it removes the row, and the model then looks for its conference to
    // report the new count. That row no longer exists, so this message is expected.
    QTest::ignoreMessage(QtCriticalMsg, "ConferenceParticipantsModel::removeRows(): conference \"A\" not found");
    QTRY_VERIFY(timer.isNull());
    // With the timer gone the last reference is released, and the model must follow.
    QTRY_VERIFY(watched.isNull());
}

// Two models share the name "A", but only the successor belongs to the list. Emptying the old one
// must not be matched by name alone, or the successor's row would be signalled or removed in its
// place.
void ParticipantsModelTest::noticeOfAModelWhoseNameWasTakenOverTouchesNothing()
{
    QSharedPointer<Model> old = addConference(QStringLiteral("A"));
    appendRow(old.data(), Disconnected, QStringLiteral("2"));
    g_conferenceListModel->removeRows(1, 1);
    const QSharedPointer<Model> successor = addConference(QStringLiteral("A"));
    appendRow(successor.data(), NotCalled, QStringLiteral("virtual"));
    QSignalSpy notices(g_conferenceListModel, &QAbstractItemModel::dataChanged);

    // The message says "not found" although a conference "A" is listed, because that row holds a
    // different model.
    QTest::ignoreMessage(QtCriticalMsg, "ConferenceParticipantsModel::removeRows(): conference \"A\" not found");
    old->removeRows(0, 1);
    QCOMPARE(notices.count(), 0);
    QCOMPARE(g_conferenceListModel->rowCount(), 2);
    QCOMPARE(g_conferenceListModel->participantsModelAt(1), successor);
}

// Seconds are multiplied by 1000 to fit a 32-bit int of milliseconds. Negative input gives 0, and
// a product that is too large gives the largest int.
void ParticipantsModelTest::removalDelayIsCappedNotWrapped_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("msec");
    const int largest = std::numeric_limits<int>::max();
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("negative") << -5 << 0;
    QTest::newRow("one second") << 1 << 1000;
    // 2147483 * 1000 is 2147483000, still below the limit of 2147483647. One second more gives
    // 2147484000, which is above it.
    QTest::newRow("largest that fits") << 2147483 << 2147483000;
    QTest::newRow("first that would overflow") << 2147484 << largest;
    // The product 4294968000 is 704 more than 2 to the power of 32, so cut to 32 bits it would
    // look like a short, valid delay. Checking the result for a negative sign would not catch it.
    QTest::newRow("would wrap to one second") << 4294968 << largest;
    QTest::newRow("largest int") << largest << largest;
}

void ParticipantsModelTest::removalDelayIsCappedNotWrapped()
{
    QFETCH(int, seconds);
    QFETCH(int, msec);
    QCOMPARE(DeferredAutoDelete::delayMsFromSeconds(seconds), msec);
}

void ParticipantsModelTest::hugeFailedCallsDelayKeepsTheFailedRow()
{
    // 4294968 s in 32-bit milliseconds wraps to 1000 ms: the row went after a second.
    g_config.DisplayFailedCalls = 4294968;
    const QSharedPointer<Model> model = addConference(QStringLiteral("A"));
    const QModelIndex row = appendRow(model.data(), Calling, QStringLiteral("virtual"));
    // The job id ties the row to the background result below, which carries the same value under
    // Job-UUID.
    model->setData(row, QStringLiteral("job-1"), Model::JobUuidRole);
    ESL2::Event result;
    result.insert(QStringLiteral("Event-Name"), QStringLiteral("BACKGROUND_JOB"));
    result.insert(QStringLiteral("Job-UUID"), QStringLiteral("job-1"));
    // A body that starts with -ERR reports a failed call, which moves the row from Calling to
    // Failed and brings the configured delay into play.
    result.insert(QStringLiteral("_body"), QStringLiteral("-ERR USER_BUSY\n"));
    // The handler is called by name through the meta-object. The model lives in the same thread,
    // so it runs at once and the state can be checked on the next line.
    QVERIFY(QMetaObject::invokeMethod(model.data(), "conferenceEvent", Q_ARG(ESL2::Event, result)));
    QCOMPARE(row.data(Model::StateRole).toInt(), int(Failed));
    // Keeps the event loop running for longer than the wrapped delay of 704 ms, so a timer started
    // with that value would have removed the row by now.
    QTest::qWait(1300);
    QCOMPARE(model->rowCount(), 1);
}

QTEST_MAIN(ParticipantsModelTest)
#include "tst_conference_participants.moc"
