// The conferences page of the real main window over the login loop's objects and a simulated
// Event Socket: a user dropped on a conference goes out as the exact call, the end and recall
// buttons follow the models in a first and in a second window, a Save that renames the
// primary conference renames the participants title, and a refused call is told in a box; a
// rename to a name no command can carry, a blank one, one the server reads otherwise or one
// taken is refused in a box and offered again; calls that are not needed or
// have nobody to call are told in the log pane; a call the dispatcher cancelled reads as
// cancelled.

#include <pjsua-lib/pjsua.h>

#include <functional>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTest>
#include <QTimer>

#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/esl/ESL2.h"
#include "mainwindow/MainAppFrameWindow3.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "models/ConferenceListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "models/OriginateJob.h"
#include "models/ParticipantRecord.h"
#include "models/UserListModel.h"
#include "tests/fixtures/sip/SipTestSupport.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/loginwindow/LoginWindow.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "views/ConferenceListView.h"
#include "views/ConferenceParticipantsView.h"
#include "views/TelephoneNumberDlg.h"
#include "views/UserListView.h"

namespace {

const char kAddress[] = "127.0.25.2";
const char kPassword[] = "Esl-pw-conferences-25";
const QString Uuid = QStringLiteral("5d6c4b3a-2f1e-4d0c-9b8a-7f6e5d4c3b2a");
// Differs from Uuid in one digit, the first of the fourth group (9 against 1). The test expects a
// single create_uuid request, so the console has to derive this one from the answer itself.
const QString AlarmUuid = QStringLiteral("5d6c4b3a-2f1e-4d0c-1b8a-7f6e5d4c3b2a"); // its alarm leg
// The simulator's answer to every originate. Tests use it to find the row of a call and to deliver
// the result of that call.
const QString Job = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

enum Shown { NoParticipants, ConnectedParticipants, RowToCallAgain };

// What the dispatcher does in the users pane that cannot call anybody.
enum QuietAction { DropUserAlreadyThere, EnterOnUnregistered, DoubleClickOnUnregistered, EnterWithNothingSelected };

} // namespace

// Lets QFETCH columns carry the enums. The macro has to stand at global scope, which is why the
// namespace is closed before it.
Q_DECLARE_METATYPE(Shown)
Q_DECLARE_METATYPE(QuietAction)

class MainWindowConferencesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void droppedUserGoesOutAsTheCall();
    void buttonsFollowTheModels_data();
    void buttonsFollowTheModels();
    void saveRenamingThePrimaryConferenceRenamesTheTitle();
    void refusedDialledNumberIsToldInABox();
    void textThatIsNoNumberIsToldInABox();
    void renameToANameNoCommandCarries_data();
    void renameToANameNoCommandCarries();
    void callsThatCannotGoOutAreToldInTheLog_data();
    void callsThatCannotGoOutAreToldInTheLog();
    void cancelledCallReadsAsCancelled_data();
    void cancelledCallReadsAsCancelled();

private:
    void openWindow();
    void closeWindow();
    // Finds a widget of the open window by type and object name; null when there is none. The
    // window must exist, as g_mainWindow is used unchecked.
    template <typename T>
    T *child(const char *name) const
    {
        return g_mainWindow->findChild<T *>(QString::fromLatin1(name));
    }
    QList<QByteArray> callBlocks() const;
    void show(Shown shown);
    QModelIndex userIndex(const std::function<bool(const QModelIndex &)> &matches) const;
    void dropUser(const QModelIndex &user, const QString &conference);
    QString logText() const;

    QTemporaryDir folder;
    EslSimulator simulator;
    SampleDirectory directory{QString::fromLatin1(kAddress)};
    QScopedPointer<TestConsole> console;
    ReplyBarrier barrier;
};

void MainWindowConferencesTest::initTestCase()
{
    qRegisterMetaType<Shown>();
    qRegisterMetaType<QuietAction>();
    QVERIFY(folder.isValid());
    // The configuration file name points into the temporary folder, so a Save in a test writes
    // there and not over a real configuration.
    g_config.fileName = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    configureAgentBesideExternalPhone(QString::fromLatin1(kAddress));
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    simulator.setPassword(QString::fromLatin1(kPassword));
    // Port 0 lets the system pick a free port. init() hands the simulator itself to the console,
    // so no number has to be known in advance.
    QVERIFY(simulator.listen(QHostAddress(QString::fromLatin1(kAddress)), 0));
    directory.install(simulator);
    // Every request gets the same uuid, which lets the tests compare whole commands against fixed
    // text.
    simulator.onCommand(QStringLiteral("^api create_uuid"), Uuid);
    // The blank line at the end closes the Event Socket message; without it the console would go
    // on waiting for headers.
    simulator.onRaw(QStringLiteral("^bgapi originate "),
                    "Content-Type: command/reply\nReply-Text: +OK Job-UUID: " + Job.toLatin1() + "\n\n");
    simulator.onCommand(QStringLiteral("^api uuid_kill "), QStringLiteral("+OK"));
}

void MainWindowConferencesTest::cleanupTestCase()
{
    g_sipUA.Shutdown();
}

// Every case starts from the server's own lists.
void MainWindowConferencesTest::init()
{
    // The settings are global and some cases change them: one saves a display name, another spoils
    // the gateway. They are all set again here, before the console is created.
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
    g_config.SwitchToConference = XMLConfig::Manual;
    // This and the alarm delay below come back in droppedUserGoesOutAsTheCall() as
    // originate_timeout=45 and leg_delay_start=20, so the values there have to change along with
    // these.
    g_config.CallTimeout = 45;
    g_config.AlarmDelay = 20;
    g_config.SRTPMode = 0;
    g_config.TelephoneGateway = QStringLiteral("pstn");
    console.reset(new TestConsole(SampleDirectory::dispatcherId() + QLatin1Char('@') + QString::fromLatin1(kAddress)));
    QVERIFY(console->connectTo(simulator, QString::fromLatin1(kPassword)));
    // The lists arrive asynchronously after the sign-in; a test that started earlier would look
    // for users and conferences that are not there yet.
    QTRY_VERIFY_WITH_TIMEOUT(g_conferenceListModel->rowCount() >= directory.conferences().size(), 10000);
    QVERIFY(barrier.pass());
}

void MainWindowConferencesTest::cleanup()
{
    // The window goes before the console, while the models it shows still exist. cleanup() also
    // runs after a failed case, so the next one does not meet a leftover window.
    closeWindow();
    console.reset();
}

void MainWindowConferencesTest::openWindow()
{
    QVERIFY(LoginWindow::openExposed());
}

void MainWindowConferencesTest::closeWindow()
{
    LoginWindow::close();
}

// The raw bytes of the commands that make up a call, in the order received since the last
// clearReceived(). Other traffic, uuid_kill and list requests among it, is left out, so an empty
// list means that no call was attempted.
QList<QByteArray> MainWindowConferencesTest::callBlocks() const
{
    QList<QByteArray> blocks;
    for (const EslSimulator::ReceivedCommand &command : simulator.received()) {
        const QString line = command.firstLine();
        if (line.startsWith(QLatin1String("api create_uuid")) || line.startsWith(QLatin1String("bgapi "))
            || line.startsWith(QLatin1String("sendevent")))
            blocks << command.bytes;
    }
    return blocks;
}

// The primary conference (the first row, the one a new window shows) with no participants,
// with its connected members, or with a finished row besides them.
void MainWindowConferencesTest::show(Shown shown)
{
    // init() sets the primary conference's id to "0", the name it is looked up by here.
    const auto participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("0"));
    QVERIFY(participants);
    QVERIFY(participants->rowCount() > 0);
    // Changes the model alone; the simulated server keeps its members, and the next case loads
    // them again with a new console.
    if (shown == NoParticipants)
        QVERIFY(participants->removeRows(0, participants->rowCount()));
    if (shown == RowToCallAgain) {
        const int row = participants->rowCount();
        QVERIFY(participants->insertRows(row, 1));
        participants->setData(participants->index(row, 0), QStringLiteral("1012@") + QString::fromLatin1(kAddress),
                              ConferenceParticipantsModel::UriRole);
        // The Disconnected state is what makes this a finished row. It is appended behind the
        // connected members, so both kinds stand in the list together.
        participants->setData(participants->index(row, 0), Disconnected, ConferenceParticipantsModel::StateRole);
    }
}

// Searches the two levels of the user model, groups and the users below them, and returns the
// first match. A user listed in several groups is found under the first of them. The index is
// invalid when nothing matches, which callers have to check.
QModelIndex MainWindowConferencesTest::userIndex(const std::function<bool(const QModelIndex &)> &matches) const
{
    for (int row = 0; row < g_userListModel->rowCount(); ++row) {
        const QModelIndex group = g_userListModel->index(row, 0);
        for (int child = 0; child < g_userListModel->rowCount(group); ++child) {
            const QModelIndex user = g_userListModel->index(child, 0, group);
            if (matches(user))
                return user;
        }
    }
    return QModelIndex();
}

// A user dragged from the users pane and dropped on the conference's row.
void MainWindowConferencesTest::dropUser(const QModelIndex &user, const QString &conference)
{
    auto *conferences = child<ConferenceListView>("conferenceListView");
    QVERIFY(conferences);
    // mimeData() returns a new object that belongs to the caller, and the events below merely
    // borrow it. The scoped pointer frees it after the drop, or when a check returns early.
    QScopedPointer<QMimeData> payload(g_userListModel->mimeData({user}));
    const QModelIndex target = g_conferenceListModel->index(g_conferenceListModel->conferenceRow(conference), 0);
    const QPoint at = conferences->visualRect(target).center();
    // The events carry viewport coordinates, so the row has to be in view for the drop to land on
    // it.
    QVERIFY(conferences->viewport()->rect().contains(at));

    // Enter, move and drop are sent in the order of a real drag, since a view decides on enter and
    // move whether it accepts the data. sendEvent() is synchronous: the drop has been handled when
    // dropUser() returns.
    QDragEnterEvent enter(at, Qt::CopyAction, payload.data(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(conferences->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, payload.data(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(conferences->viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, payload.data(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(conferences->viewport(), &drop);
}

QString MainWindowConferencesTest::logText() const
{
    auto *log = child<QPlainTextEdit>("logView");
    return log ? log->toPlainText() : QString();
}

void MainWindowConferencesTest::droppedUserGoesOutAsTheCall()
{
    openWindow();
    const QString uri = QStringLiteral("1012@") + QString::fromLatin1(kAddress);
    const QModelIndex user =
        userIndex([&](const QModelIndex &index) { return index.data(UserListModel::UriRole).toString() == uri; });
    QVERIFY(user.isValid());
    // Cleared once the window is open, so that what is compared below stems from the drop alone.
    simulator.clearReceived();
    dropUser(user, QStringLiteral("3100"));
    // A failed QVERIFY inside a helper returns from the helper only. Without this check the test
    // would carry on after a drop that never took place.
    if (QTest::currentTestFailed())
        return;
    // The sendevent is the last of the three commands, so once it has arrived the two before it
    // are in as well.
    QVERIFY(simulator.waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());

    // The variables in braces apply to the whole call, those in brackets to one leg. The first leg
    // rings the user; the second, after the comma, is the alarm, held back by the 20 seconds of
    // AlarmDelay. The blank line at the end terminates the command.
    const QByteArray originate =
        (QStringLiteral(
             "bgapi originate {originate_timeout=45,origination_caller_id_name='3100',rtp_secure_media=forbidden,"
             "origination_caller_id_number='3100',origination_callee_id_name='Громова Ольга'}"
             "[api_hangup_hook='originate loopback/%1/answered 0',origination_uuid=%2]user/%1,"
             "[leg_delay_start=20,origination_uuid=%3]loopback/%1/alarm '3100' XML conference\n\n")
             .arg(uri, Uuid, AlarmUuid))
            .toUtf8();
    // Adds a member with the id "virtual" to the conference, tied to the call by its channel uuid
    // and its job uuid. cancelledCallReadsAsCancelled() later finds the ringing row by that same
    // job.
    const QByteArray placeholder =
        (QStringLiteral(
             "sendevent\nEvent-Name: CUSTOM\nEvent-Subclass: conference::maintenance\nConference-Name: 3100\n"
             "Action: add-member\nChannel-Presence-ID: %1\nMember-ID: virtual\nMember-Type: member\n"
             "Channel-Call-UUID: %2\nMember-Job-UUID: %3\n\n")
             .arg(uri, Uuid, Job))
            .toUtf8();
    // The order follows from the data: the originate carries the uuid from the first reply, and
    // the sendevent the job uuid from the reply to the originate.
    QCOMPARE(callBlocks(), (QList<QByteArray>{"api create_uuid\n\n", originate, placeholder}));
}

void MainWindowConferencesTest::buttonsFollowTheModels_data()
{
    QTest::addColumn<Shown>("shown");
    QTest::addColumn<bool>("endEnabled");
    QTest::addColumn<bool>("recallEnabled");
    // In this table the end button depends on there being participants at all, the recall button
    // on there being a finished one.
    QTest::newRow("no participants") << NoParticipants << false << false;
    QTest::newRow("connected participants") << ConnectedParticipants << true << false;
    QTest::newRow("a row to call again") << RowToCallAgain << true << true;
}

// The models hold their rows before either window exists, as after Alt+Q.
void MainWindowConferencesTest::buttonsFollowTheModels()
{
    QFETCH(Shown, shown);
    QFETCH(bool, endEnabled);
    QFETCH(bool, recallEnabled);
    show(shown);
    if (QTest::currentTestFailed())
        return;

    // The second pass opens a new window on models that have not changed since the first, so its
    // buttons cannot count on a model signal to reach the right state.
    for (const char *window : {"first window", "second window"}) {
        openWindow();
        QCOMPARE(child<ConferenceListView>("conferenceListView")->currentIndex().row(), 0);
        auto *end = child<QPushButton>("endConferenceButton");
        auto *recall = child<QPushButton>("recallButton");
        QVERIFY(end && recall);
        // The message passed to QVERIFY2 tells which of the two windows failed.
        QVERIFY2(end->isEnabled() == endEnabled, window);
        QVERIFY2(recall->isEnabled() == recallEnabled, window);
        closeWindow();
    }
}

void MainWindowConferencesTest::saveRenamingThePrimaryConferenceRenamesTheTitle()
{
    openWindow();
    // Searched within the participants pane, because child() would look through the whole window
    // and could return a label of the same name from another pane.
    auto *title = child<QWidget>("participantsPane")->findChild<QLabel *>(QStringLiteral("head"));
    QVERIFY(title);
    // init() clears the display name, so the title starts with the conference's id.
    QCOMPARE(title->text(), QStringLiteral("0"));

    auto *name = child<QLineEdit>("primaryDisplayName");
    QVERIFY(name);
    name->setText(QStringLiteral("Дежурная смена"));
    // setText() emits textChanged but not textEdited, which Qt reserves for input by the user. The
    // signal is emitted by hand so that the preferences page learns of the edit.
    emit name->textEdited(name->text());
    QPushButton *save = nullptr;
    for (QPushButton *button : child<QWidget>("Preferences")->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Сохранить Настройки"))
            save = button;
    }
    // The button has to be enabled by the edit above; a click on a disabled one would do nothing.
    QVERIFY(save && save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    // One Save has to reach three places: the stored configuration, the row in the conference list
    // and the title of the participants pane.
    QCOMPARE(g_config.PrimaryConferenceDisplayName, QStringLiteral("Дежурная смена"));
    QCOMPARE(g_conferenceListModel->index(0, 0).data(Qt::DisplayRole).toString(), QStringLiteral("Дежурная смена"));
    QCOMPARE(title->text(), QStringLiteral("Дежурная смена"));

    // Back to no display name: the title shows the conference's own name again.
    name->setText(QString());
    emit name->textEdited(name->text());
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(title->text(), QStringLiteral("0"));
}

// The dial pad takes only what a number may hold; a gateway that no command may carry (a
// line break typed into the configuration) refuses the call.
void MainWindowConferencesTest::refusedDialledNumberIsToldInABox()
{
    // A blank line ends an Event Socket command, so an originate with this gateway written into it
    // would be read as two commands. init() puts the plain gateway back for the next case.
    g_config.TelephoneGateway = QStringLiteral("pstn\n\napi shutdown");
    openWindow();
    MessageBoxAnswerer answerer;
    simulator.clearReceived();
    QTest::mouseClick(child<QPushButton>("telephoneButton"), Qt::LeftButton);
    auto *dialPad = child<TelephoneNumberDlg>("telephoneDialog");
    QVERIFY(dialPad && dialPad->isVisible());
    auto *number = dialPad->findChild<QLineEdit *>(QStringLiteral("numberEditor"));
    QVERIFY(number);
    QTest::keyClicks(number, QStringLiteral("112"));
    QTest::keyClick(number, Qt::Key_Return);
    // The text comes from the same function the console uses, so this checks that the refusal for
    // this conference and number is shown, not how it is worded. "0" is the conference a new
    // window has selected.
    QTRY_COMPARE(answerer.texts(),
                 QStringList{ConferenceCalling::refusalText(QStringLiteral("0"), QStringLiteral("112"))});
    QVERIFY(barrier.pass());
    QVERIFY(callBlocks().isEmpty());
}

// The pad stays open with what was typed; nothing goes out.
void MainWindowConferencesTest::textThatIsNoNumberIsToldInABox()
{
    openWindow();
    MessageBoxAnswerer answerer;
    simulator.clearReceived();
    QTest::mouseClick(child<QPushButton>("telephoneButton"), Qt::LeftButton);
    auto *dialPad = child<TelephoneNumberDlg>("telephoneDialog");
    QVERIFY(dialPad && dialPad->isVisible());
    auto *number = dialPad->findChild<QLineEdit *>(QStringLiteral("numberEditor"));
    // The number editor takes these characters, as a dial pad has them, so the refusal can come
    // only when the text is submitted.
    QTest::keyClicks(number, QStringLiteral("12#*"));
    QTest::keyClick(number, Qt::Key_Return);
    QTRY_COMPARE(answerer.texts(), QStringList{QStringLiteral("Вызов не отправлен: \"12#*\" не номер телефона")});
    QVERIFY(dialPad->isVisible());
    QCOMPARE(number->text(), QStringLiteral("12#*"));
    QVERIFY(barrier.pass());
    QVERIFY(callBlocks().isEmpty());
}

void MainWindowConferencesTest::renameToANameNoCommandCarries_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("told"); // what the box says; empty: the rename goes through
    // One message covers all the forbidden characters, so the rows for the backslash, the percent
    // sign and the tab look for the word for quotes as well.
    const QString quotes = QStringLiteral("кавычки");
    QTest::newRow("apostrophes") << QStringLiteral("Штаб 'Север'") << quotes;
    QTest::newRow("double quotes") << QStringLiteral("Штаб \"Север\"") << quotes;
    QTest::newRow("backslash") << QStringLiteral("Север\\Юг") << quotes;
    QTest::newRow("percent") << QStringLiteral("50% состава") << quotes;
    QTest::newRow("tab") << QStringLiteral("Штаб\tСевер") << quotes;
    QTest::newRow("emptied") << QString() << QStringLiteral("не может быть пустым");
    // The server's conference application takes such a name as none: it answers the phone
    // and drops the call.
    QTest::newRow("three blanks") << QStringLiteral("   ") << QStringLiteral("не может быть пустым");
    // It drops leading blanks, and reads "+" as the start of a PIN.
    QTest::newRow("leading blank") << QStringLiteral(" Штаб") << QStringLiteral("не может начинаться с пробела");
    QTest::newRow("plus") << QStringLiteral("Штаб+1") << QStringLiteral("знак плюс");
    QTest::newRow("another conference's name")
        << QStringLiteral("3100") << QStringLiteral("конференция \"3100\" уже есть");
    // The primary conference counts as taken too, although it is the console's own setting that
    // names it.
    QTest::newRow("the primary conference's name")
        << QStringLiteral("0") << QStringLiteral("конференция \"0\" уже есть");
    // The counterpart to the refusals: a blank inside the name and a dash are allowed, so the
    // check must not reject more than a leading blank.
    QTest::newRow("Cyrillic, blanks and a dash") << QStringLiteral("Штаб Север-2") << QString();
}

// The name is typed into the row's own editor, as the dispatcher renames a new conference. A
// refused name is told in a box and offered again in the row's editor.
void MainWindowConferencesTest::renameToANameNoCommandCarries()
{
    QFETCH(QString, typed);
    QFETCH(QString, told);
    openWindow();
    MessageBoxAnswerer answerer;
    QTest::mouseClick(child<QPushButton>("newConferenceButton"), Qt::LeftButton);
    // The new conference is expected as the last row; the check of RenamableRole below confirms
    // that it is the right one.
    const int row = g_conferenceListModel->rowCount() - 1;
    const QModelIndex index = g_conferenceListModel->index(row, 0);
    QVERIFY(index.data(ConferenceListModel::RenamableRole).toBool());
    const QString before = index.data(ConferenceListModel::NameRole).toString();

    auto *conferences = child<ConferenceListView>("conferenceListView");
    conferences->setCurrentIndex(index);
    conferences->edit(index);
    // For an item being edited, indexWidget() returns its open editor.
    auto *editor = qobject_cast<QLineEdit *>(conferences->indexWidget(index));
    QVERIFY(editor);
    // Set as a whole and not typed key by key, because the item delegate would take a typed Tab as
    // leaving the editor.
    editor->setText(typed);
    QTest::keyClick(editor, Qt::Key_Return);

    if (!told.isEmpty()) {
        QTRY_COMPARE(answerer.texts().size(), 1);
        // The table holds just a fragment of the reason, so the fixed opening of the message is
        // checked separately.
        QVERIFY2(answerer.texts().first().startsWith(QStringLiteral("Конференция не переименована: "))
                     && answerer.texts().first().contains(told),
                 qPrintable(answerer.texts().first()));
        QCOMPARE(g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString(), before);
        // The typed name is not lost.
        QTRY_VERIFY(conferences->indexWidget(index));
        // Fetched anew: the first editor closes when it commits, and its pointer must not be used
        // after that.
        auto *again = qobject_cast<QLineEdit *>(conferences->indexWidget(index));
        QVERIFY(again);
        QCOMPARE(again->text(), typed);
        // Escape closes the editor without committing, so the refused name is not submitted again.
        QTest::keyClick(again, Qt::Key_Escape);
        QTRY_VERIFY(!conferences->indexWidget(index));
        // Time for a second box to show up, should closing the editor submit the name after all;
        // the count below must still be 1.
        QTest::qWait(100);
        QCOMPARE(answerer.texts().size(), 1);
        QCOMPARE(g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString(), before);
    } else {
        // The item editor commits on its next turn of the event loop.
        QTRY_COMPARE(g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString(), typed);
        QTest::qWait(100);
        QVERIFY(answerer.texts().isEmpty());
    }
}

void MainWindowConferencesTest::callsThatCannotGoOutAreToldInTheLog_data()
{
    QTest::addColumn<QuietAction>("action");
    QTest::newRow("drop of a user already in the conference") << DropUserAlreadyThere;
    QTest::newRow("Enter on an unregistered user") << EnterOnUnregistered;
    QTest::newRow("double click on an unregistered user") << DoubleClickOnUnregistered;
    QTest::newRow("Enter with nothing selected") << EnterWithNothingSelected;
}

void MainWindowConferencesTest::callsThatCannotGoOutAreToldInTheLog()
{
    QFETCH(QuietAction, action);
    openWindow();
    MessageBoxAnswerer answerer;
    auto *users = child<UserListView>("userListView");
    // Falls back to the type when no list carries the expected object name.
    if (!users)
        users = g_mainWindow->findChild<UserListView *>();
    QVERIFY(users);
    // Both calls are needed for the clicks below: a hidden user, or one in a collapsed group, has
    // no rectangle to click on.
    users->setShowUnregistered(true);
    users->expandAll();
    simulator.clearReceived();
    // The pane starts with the lines of the log file, earlier cases' included.
    const QString logBefore = logText();

    QString expected;
    if (action == DropUserAlreadyThere) {
        // A connected member of the primary conference who is a user of the directory.
        const auto participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("0"));
        QString uri;
        // Stops at the first connected member who is also in the directory. Members known to the
        // conference alone cannot be dragged from the users pane.
        for (int row = 0; row < participants->rowCount() && uri.isEmpty(); ++row) {
            const QModelIndex member = participants->index(row, 0);
            const QString candidate = member.data(ConferenceParticipantsModel::UriRole).toString();
            if (member.data(ConferenceParticipantsModel::StateRole).toInt() == Connected
                && userIndex([&](const QModelIndex &u) {
                       return u.data(UserListModel::UriRole) == candidate;
                   }).isValid())
                uri = candidate;
        }
        QVERIFY(!uri.isEmpty());
        dropUser(userIndex([&](const QModelIndex &u) { return u.data(UserListModel::UriRole).toString() == uri; }),
                 QStringLiteral("0"));
        expected = QStringLiteral("Вызов не отправлен: \"%1\" <%2> уже в конференции \"0\"")
                       .arg(g_userListModel->displayName(uri), uri);
    } else if (action == EnterWithNothingSelected) {
        users->clearSelection();
        // Without the focus the Return key might not be handled as input to the list; the
        // selection stays cleared.
        users->setFocus();
        QTest::keyClick(users, Qt::Key_Return);
        expected = UserListView::nothingSelectedText();
    } else {
        // Entries without a URI are passed over, since the expected message quotes the URI.
        const QModelIndex user = userIndex([](const QModelIndex &u) {
            return !u.data(UserListModel::UriRole).toString().isEmpty()
                && !u.data(UserListModel::RegisteredRole).toBool();
        });
        QVERIFY(user.isValid());
        const QRect rect = users->visualRect(user);
        QVERIFY(rect.isValid());
        users->scrollTo(user);
        // The rectangle is worked out again because scrollTo() may have moved the row since the
        // check above.
        QTest::mouseClick(users->viewport(), Qt::LeftButton, Qt::NoModifier, users->visualRect(user).center());
        QVERIFY(users->selectionModel()->isSelected(user));
        // The single click above has selected the row, which Enter then acts on. The double click
        // repeats the click position.
        if (action == EnterOnUnregistered)
            QTest::keyClick(users, Qt::Key_Return);
        else
            QTest::mouseDClick(users->viewport(), Qt::LeftButton, Qt::NoModifier, users->visualRect(user).center());
        expected = QStringLiteral("Вызов не отправлен: пользователь \"%1\" <%2> не зарегистрирован")
                       .arg(user.data(Qt::DisplayRole).toString(), user.data(UserListModel::UriRole).toString());
    }
    // Counted against the earlier state, as the pane may hold the same line from before: with two
    // old ones, a third has to appear.
    QTRY_VERIFY2(logText().count(expected) > logBefore.count(expected),
                 qPrintable(expected + QLatin1String("\n---\n") + logText()));
    QTest::qWait(100);
    // After a further 100 ms there must be exactly one new line, so a double click that was
    // reported twice would fail here.
    QCOMPARE(logText().count(expected), logBefore.count(expected) + 1);
    // The narrow pane wraps the line: it reads whole, without a horizontal scroll bar.
    auto *log = child<QPlainTextEdit>("logView");
    QVERIFY(log->isVisible());
    // A precondition of the wrapping checks: if the text fitted on one line, they would pass or
    // fail without saying anything about wrapping.
    QVERIFY(log->fontMetrics().horizontalAdvance(expected) > log->viewport()->width());
    // A maximum of 0 means there is nothing to scroll to sideways.
    QTRY_COMPARE(log->horizontalScrollBar()->maximum(), 0);
    // Takes the last occurrence, the line this case has added. findBlock() turns the character
    // position into the paragraph holding it, which may span several lines on screen.
    QTextBlock line = log->document()->findBlock(log->toPlainText().lastIndexOf(expected));
    QVERIFY(line.isValid());
    // The pane lays out the lines it shows: the line is brought into view first (the log of
    // earlier runs may stand below it).
    log->setTextCursor(QTextCursor(line));
    log->ensureCursorVisible();
    QTRY_VERIFY2(line.layout()->lineCount() > 1, qPrintable(line.text()));
    QVERIFY(barrier.pass());
    QVERIFY(callBlocks().isEmpty());
    QVERIFY(answerer.texts().isEmpty());
}

void MainWindowConferencesTest::cancelledCallReadsAsCancelled_data()
{
    QTest::addColumn<bool>("cancelledHere");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("shown");
    // The first two rows differ in the server's cause but show the same text, while the second and
    // third share the cause and differ in the text. What decides is whether this console cancelled
    // the call, not what the server answered.
    QTest::newRow("cancelled here, the server's own cause")
        << true << QStringLiteral("-ERR NORMAL_CLEARING\n") << OriginateJob::cancelledText();
    QTest::newRow("cancelled here, originator cancel")
        << true << QStringLiteral("-ERR ORIGINATOR_CANCEL\n") << OriginateJob::cancelledText();
    QTest::newRow("cancelled elsewhere") << false << QStringLiteral("-ERR ORIGINATOR_CANCEL\n")
                                         << QStringLiteral("Ошибка вызова: -ERR ORIGINATOR_CANCEL\n");
}

// The dispatcher calls a user into 3100 and presses the ringing row's remove box.
void MainWindowConferencesTest::cancelledCallReadsAsCancelled()
{
    QFETCH(bool, cancelledHere);
    QFETCH(QString, result);
    QFETCH(QString, shown);
    const int displayFailedCalls = g_config.DisplayFailedCalls;
    // init() does not reset this setting, so the guard restores it, also when a failed check
    // returns early.
    const auto restore = qScopeGuard([displayFailedCalls] { g_config.DisplayFailedCalls = displayFailedCalls; });
    g_config.DisplayFailedCalls = 1;
    openWindow();
    const QString uri = QStringLiteral("1012@") + QString::fromLatin1(kAddress);
    dropUser(userIndex([&](const QModelIndex &u) { return u.data(UserListModel::UriRole).toString() == uri; }),
             QStringLiteral("3100"));
    if (QTest::currentTestFailed())
        return;
    const auto participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("3100"));
    QVERIFY(participants);
    // Finds the row through the job uuid and not through its position. An invalid index means that
    // it has not appeared yet, which is what the wait below polls for.
    const auto callingRow = [&] {
        for (int row = 0; row < participants->rowCount(); ++row) {
            const QModelIndex index = participants->index(row, 0);
            if (index.data(ConferenceParticipantsModel::JobUuidRole).toString() == Job)
                return QPersistentModelIndex(index);
        }
        return QPersistentModelIndex();
    };
    QTRY_VERIFY(callingRow().isValid());
    // A persistent index follows the row when others are inserted or removed, and turns invalid
    // once the row itself is removed. The last check of the test rests on that.
    QPersistentModelIndex row = callingRow();
    QCOMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), int(Calling));

    auto *conferences = child<ConferenceListView>("conferenceListView");
    conferences->setCurrentIndex(g_conferenceListModel->index(g_conferenceListModel->conferenceRow("3100"), 0));
    auto *view = g_mainWindow->findChild<ConferenceParticipantsView *>();
    QVERIFY(view);
    // The view has to show the participants of 3100 before visualRect() is asked about one of
    // their rows; an index of another model would give no usable rectangle.
    QTRY_COMPARE(view->model(), participants.data());
    simulator.clearReceived();
    if (cancelledHere) {
        const QRect r = view->visualRect(row);
        // The remove box is hit 25 pixels in from the right edge of the row, so a change to the
        // row's layout can make this click miss.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.right() - 25, r.center().y()));
        // The kill has to be out before the result below is delivered, otherwise the failure would
        // arrive for a call that nobody had cancelled yet.
        QVERIFY(simulator.waitForCommand(QStringLiteral("^api uuid_kill ") + Uuid));
    }
    simulator.finishJob(Job, QStringLiteral("originate"), result);
    QTRY_COMPARE(row.data(ConferenceParticipantsModel::StateRole).toInt(), int(Failed));
    // The same text has to be in the row's tooltip and in the stored job, checked on the next
    // line.
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), shown);
    QCOMPARE(g_conferenceListModel->originateJobs.value(Job).error, shown);
    // Then it goes as a failed row does.
    QTRY_VERIFY_WITH_TIMEOUT(!row.isValid(), 3000);
}

QTEST_MAIN(MainWindowConferencesTest)
#include "tst_mainwindow_conferences.moc"
