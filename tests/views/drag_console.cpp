// A console window for the real drag test: the user list and the conference list side by side,
// on the real models of a console signed in to an Event Socket simulator of its own
// (127.0.22.6). It prints the screen positions of a user row and of a conference row, then
// "CALL <conference> <uri>" when a drop makes the conference model call someone, and exits.

#include <cstdio>

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <QTimer>

#include "app/StyleSheet.h"
#include "app/XMLConfig.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "views/ConferenceListView.h"
#include "views/UserListView.h"

using namespace ConferenceTestSupport;

namespace {

// Flushes after every line: stdout to a pipe is buffered in blocks, and a reader waiting for the
// positions would not see them in time.
void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Two numbers separated by a space, such as "120 85".
QString position(const QPoint &global)
{
    return QStringLiteral("%1 %2").arg(global.x()).arg(global.y());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setStyleSheet(QString::fromUtf8(styleSheetText()));
    g_config.PrimaryConferenceId = QStringLiteral("0");

    EslSimulator simulator;
    // Each failure has its own exit code: 2 no listener, 3 no link, 4 window not exposed, 5 user
    // row not found, 6 no call within the time limit.
    if (!simulator.listen(QHostAddress(QStringLiteral("127.0.22.6")), 0))
        return 2;
    serveDirectory(
        simulator, Domain,
        {{QStringLiteral("1000"), QStringLiteral("Диспетчер"), QStringLiteral("dispatcher"), {"Штаб"}, true},
         {QStringLiteral("2001"), QStringLiteral("Иван Петров"), QStringLiteral("default"), {"Штаб"}, true}});
    serveConferenceList(simulator, QSharedPointer<QString>::create(QStringLiteral("<conferences/>")));
    TestConsole console(Me);
    if (!console.connectTo(simulator, Password))
        return 3;
    ReplyBarrier barrier;
    barrier.pass();
    // qWait keeps the event loop running, so link traffic and model updates are still handled
    // between the two passes.
    QTest::qWait(200);
    barrier.pass();
    // The row number is kept for the printed target and name, so no row may be inserted or removed
    // above it before then.
    const int row = g_conferenceListModel->addNewConference();
    g_conferenceListModel->setData(g_conferenceListModel->index(row, 0), true, ConferenceListModel::ActiveRole);

    QWidget window;
    window.setWindowTitle(QStringLiteral("views-drag"));
    auto *layout = new QHBoxLayout(&window);
    UserListView users;
    ConferenceListView conferences;
    layout->addWidget(&users);
    layout->addWidget(&conferences);
    users.setModel(g_userListModel);
    users.expandAll();
    conferences.setModel(g_conferenceListModel);
    window.move(0, 0);
    window.resize(700, 400);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;
    // The positions are read once and not updated afterwards, so the window should have come to
    // rest first.
    QTest::qWait(300);

    // Users sit below their groups, so the search has to be recursive. No match leaves an invalid
    // index, which has no rectangle to print.
    const QModelIndex ivan = g_userListModel
                                 ->match(g_userListModel->index(0, 0), UserListModel::UriRole, Ivan, 1,
                                         Qt::MatchExactly | Qt::MatchRecursive)
                                 .value(0);
    if (!ivan.isValid())
        return 5;
    // Brings the row into view first; otherwise the point printed for it could lie outside the
    // visible part of the list.
    users.scrollTo(ivan);
    // Connected before any position is printed, since a reader may begin the drag as soon as it
    // has both points.
    QObject::connect(g_conferenceListModel, &ConferenceListModel::callToConference,
                     [](const QString &conference, const QString &uri) {
                         say(QStringLiteral("CALL %1 %2").arg(conference, uri));
                         // The quit is delayed so that the code which emitted this signal returns
                         // first. quit() ends with code 0, which marks success.
                         QTimer::singleShot(100, qApp, &QCoreApplication::quit);
                     });
    // visualRect() is relative to the viewport, not to the view; mapping through the view itself
    // would be off by its frame.
    say(QStringLiteral("SOURCE ") + position(users.viewport()->mapToGlobal(users.visualRect(ivan).center())));
    say(QStringLiteral("TARGET ")
        + position(conferences.viewport()->mapToGlobal(
            conferences.visualRect(g_conferenceListModel->index(row, 0)).center())));
    say(QStringLiteral("NAME ") + g_conferenceListModel->index(row, 0).data(ConferenceListModel::NameRole).toString());
    // Ends the program with code 6 if no drop leads to a call within 30 seconds, so it cannot
    // hang.
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(6); });
    return app.exec();
}
