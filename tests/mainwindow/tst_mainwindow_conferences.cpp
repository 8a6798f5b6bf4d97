// The conferences page of the real main window over the login loop's objects and a simulated
// Event Socket: a user dropped on a conference goes out as the exact call, the end and recall
// buttons follow the models in a first and in a second window, a Save that renames the
// primary conference renames the participants title, and a refused call is told in a box.

#include <pjsua-lib/pjsua.h>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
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
#include "models/UserListModel.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/loginwindow/LoginWindow.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "views/ConferenceListView.h"
#include "views/TelephoneNumberDlg.h"

namespace {

const char kAddress[] = "127.0.25.2";
const char kPassword[] = "Esl-pw-conferences-25";
const QString Uuid = QStringLiteral("5d6c4b3a-2f1e-4d0c-9b8a-7f6e5d4c3b2a");
const QString Job = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

enum Shown { NoParticipants, ConnectedParticipants, RowToCallAgain };

} // namespace

Q_DECLARE_METATYPE(Shown)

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

private:
    void openWindow();
    void closeWindow();
    template <typename T>
    T *child(const char *name) const
    {
        return g_mainWindow->findChild<T *>(QString::fromLatin1(name));
    }
    QList<QByteArray> callBlocks() const;
    void show(Shown shown);

    QTemporaryDir folder;
    EslSimulator simulator;
    SampleDirectory directory{QString::fromLatin1(kAddress)};
    QScopedPointer<TestConsole> console;
    ReplyBarrier barrier;
};

void MainWindowConferencesTest::initTestCase()
{
    qRegisterMetaType<Shown>();
    QVERIFY(folder.isValid());
    pj_init();
    g_config.fileName = folder.filePath(QStringLiteral("TZ83Dispatcher.xml"));
    g_config.ExternalUA = true;
    g_config.ShowLog = true;
    g_config.BindAddressAuto = false;
    g_config.BindAddress = QString::fromLatin1(kAddress);
    g_config.SIPPort = 0;
    QVERIFY2(g_sipUA.Init(), g_sipUA.initError.c_str());
    simulator.setPassword(QString::fromLatin1(kPassword));
    QVERIFY(simulator.listen(QHostAddress(QString::fromLatin1(kAddress)), 0));
    directory.install(simulator);
    simulator.onCommand(QStringLiteral("^api create_uuid"), Uuid);
    simulator.onRaw(QStringLiteral("^bgapi originate "),
                    "Content-Type: command/reply\nReply-Text: +OK Job-UUID: " + Job.toLatin1() + "\n\n");
}

void MainWindowConferencesTest::cleanupTestCase()
{
    g_sipUA.Shutdown();
}

// Every case starts from the server's own lists.
void MainWindowConferencesTest::init()
{
    g_config.PrimaryConferenceId = QStringLiteral("0");
    g_config.PrimaryConferenceDisplayName.clear();
    g_config.SwitchToConference = XMLConfig::Manual;
    g_config.CallTimeout = 45;
    g_config.AlarmDelay = 20;
    g_config.SRTPMode = 0;
    g_config.TelephoneGateway = QStringLiteral("pstn");
    console.reset(new TestConsole(SampleDirectory::dispatcherId() + QLatin1Char('@') + QString::fromLatin1(kAddress)));
    QVERIFY(console->connectTo(simulator, QString::fromLatin1(kPassword)));
    QTRY_VERIFY_WITH_TIMEOUT(g_conferenceListModel->rowCount() >= directory.conferences().size(), 10000);
    QVERIFY(barrier.pass());
}

void MainWindowConferencesTest::cleanup()
{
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
    const auto participants = g_conferenceListModel->getParticipantsModel(QStringLiteral("0"));
    QVERIFY(participants);
    QVERIFY(participants->rowCount() > 0);
    if (shown == NoParticipants)
        QVERIFY(participants->removeRows(0, participants->rowCount()));
    if (shown == RowToCallAgain) {
        const int row = participants->rowCount();
        QVERIFY(participants->insertRows(row, 1));
        participants->setData(participants->index(row, 0), QStringLiteral("1012@") + QString::fromLatin1(kAddress),
                              ConferenceParticipantsModel::UriRole);
        participants->setData(participants->index(row, 0), Disconnected, ConferenceParticipantsModel::StateRole);
    }
}

void MainWindowConferencesTest::droppedUserGoesOutAsTheCall()
{
    openWindow();
    auto *conferences = child<ConferenceListView>("conferenceListView");
    QVERIFY(conferences);
    const QString uri = QStringLiteral("1012@") + QString::fromLatin1(kAddress);
    QModelIndexList dragged;
    for (int row = 0; row < g_userListModel->rowCount(); ++row) {
        const QModelIndex group = g_userListModel->index(row, 0);
        for (int child = 0; child < g_userListModel->rowCount(group); ++child) {
            const QModelIndex user = g_userListModel->index(child, 0, group);
            if (user.data(UserListModel::UriRole).toString() == uri && dragged.isEmpty())
                dragged << user;
        }
    }
    QCOMPARE(dragged.size(), 1);
    QScopedPointer<QMimeData> payload(g_userListModel->mimeData(dragged));
    const QModelIndex target =
        g_conferenceListModel->index(g_conferenceListModel->conferenceRow(QStringLiteral("3100")), 0);
    const QPoint at = conferences->visualRect(target).center();
    QVERIFY(conferences->viewport()->rect().contains(at));
    simulator.clearReceived();

    QDragEnterEvent enter(at, Qt::CopyAction, payload.data(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(conferences->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, payload.data(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(conferences->viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, payload.data(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(conferences->viewport(), &drop);
    QVERIFY(simulator.waitForCommand(QStringLiteral("^sendevent")));
    QVERIFY(barrier.pass());

    const QByteArray originate =
        (QStringLiteral(
             "bgapi originate {originate_timeout=45,origination_caller_id_name='3100',rtp_secure_media=forbidden,"
             "origination_caller_id_number='3100',origination_callee_id_name='Громова Ольга'}"
             "[api_hangup_hook='originate loopback/%1/answered 0',origination_uuid=%2]user/%1,"
             "[leg_delay_start=20]loopback/%1/alarm '3100' XML conference\n\n")
             .arg(uri, Uuid))
            .toUtf8();
    const QByteArray placeholder =
        (QStringLiteral(
             "sendevent\nEvent-Name: CUSTOM\nEvent-Subclass: conference::maintenance\nConference-Name: 3100\n"
             "Action: add-member\nChannel-Presence-ID: %1\nMember-ID: virtual\nMember-Type: member\n"
             "Channel-Call-UUID: %2\nMember-Job-UUID: %3\n\n")
             .arg(uri, Uuid, Job))
            .toUtf8();
    QCOMPARE(callBlocks(), (QList<QByteArray>{"api create_uuid\n\n", originate, placeholder}));
}

void MainWindowConferencesTest::buttonsFollowTheModels_data()
{
    QTest::addColumn<Shown>("shown");
    QTest::addColumn<bool>("endEnabled");
    QTest::addColumn<bool>("recallEnabled");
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

    for (const char *window : {"first window", "second window"}) {
        openWindow();
        QCOMPARE(child<ConferenceListView>("conferenceListView")->currentIndex().row(), 0);
        auto *end = child<QPushButton>("endConferenceButton");
        auto *recall = child<QPushButton>("recallButton");
        QVERIFY(end && recall);
        QVERIFY2(end->isEnabled() == endEnabled, window);
        QVERIFY2(recall->isEnabled() == recallEnabled, window);
        closeWindow();
    }
}

void MainWindowConferencesTest::saveRenamingThePrimaryConferenceRenamesTheTitle()
{
    openWindow();
    auto *title = child<QWidget>("participantsPane")->findChild<QLabel *>(QStringLiteral("head"));
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("0"));

    auto *name = child<QLineEdit>("primaryDisplayName");
    QVERIFY(name);
    name->setText(QStringLiteral("Дежурная смена"));
    emit name->textEdited(name->text());
    QPushButton *save = nullptr;
    for (QPushButton *button : child<QWidget>("Preferences")->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Сохранить Настройки"))
            save = button;
    }
    QVERIFY(save && save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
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
    QTRY_COMPARE(answerer.texts(),
                 QStringList{ConferenceCalling::refusalText(QStringLiteral("0"), QStringLiteral("112"))});
    QVERIFY(barrier.pass());
    QVERIFY(callBlocks().isEmpty());
}

QTEST_MAIN(MainWindowConferencesTest)
#include "tst_mainwindow_conferences.moc"
