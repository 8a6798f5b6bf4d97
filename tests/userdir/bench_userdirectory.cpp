// Loads a directory of 10,000 users in 20 groups from the Event Socket simulator over
// loopback (one list reply, then 20,000 user_data exchanges one after another) and prints
// the times; then the model's own share, fed the same replies without a link, and the
// sorted insertion of 10,000 users into a single group. The console's logging stays as it
// is in the program (debug log file and standard error): run it with 2>/dev/null.
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>

#include "tests/fixtures/directory/DirectoryServer.h"
#include "tests/fixtures/directory/DirectoryText.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "app/Globals.h"
#include "links/esl/ESL2.h"
#include "models/UserListModel.h"

using namespace DirectoryText;

namespace {

const QString kDomain = QStringLiteral("bench.test");
constexpr int kUsers = 10000;
constexpr int kGroups = 20;

struct Directory
{
    QStringList lines;
    QStringList uris;
    QHash<QString, QString> roles;
    QHash<QString, QString> groups;
};

// Names in an order unrelated to the list order, so that every insertion searches.
Directory makeDirectory(int groupCount)
{
    Directory directory;
    QRandomGenerator random(83);
    for (int i = 0; i < kUsers; ++i) {
        const QString id = QString::number(10000 + i);
        const QString uri = id + '@' + kDomain;
        const QString name = QStringLiteral("Абонент %1").arg(random.bounded(100000), 5, 10, QLatin1Char('0'));
        const bool registered = i % 3 != 0;
        const QString group = QStringLiteral("Группа %1").arg(i % groupCount, 2, 10, QLatin1Char('0'));
        directory.lines.append(
            userLine(id, kDomain, group, registered ? registeredContact(id) : unregisteredContact(), name));
        directory.uris.append(uri);
        directory.roles.insert(uri, i % 50 == 0 ? QStringLiteral("dispatcher") : QStringLiteral("default"));
        directory.groups.insert(uri, group);
    }
    return directory;
}

int userRows(const UserListModel &model)
{
    int rows = 0;
    for (int i = 0; i < model.rowCount(); ++i)
        rows += model.rowCount(model.index(i, 0));
    return rows;
}

double loadOverLoopback(const Directory &directory)
{
    QThread serverThread;
    DirectoryServer server(QHostAddress(QStringLiteral("127.0.6.200")));
    if (!server.isListening()) {
        std::fprintf(stderr, "cannot listen on 127.0.6.200\n");
        return -1;
    }
    server.setUsers(directory.lines);
    for (const QString &uri : directory.uris) {
        server.setAttribute(uri, QStringLiteral("role"), directory.roles.value(uri));
        server.setAttribute(uri, QStringLiteral("groups"), directory.groups.value(uri));
    }
    // The server runs on a thread of its own: the figure is the console's side.
    server.simulator.moveToThread(&serverThread);
    serverThread.start();

    ESL2 esl;
    g_esl = &esl;
    UserListModel model(QStringLiteral("root"));
    QObject::connect(&esl, &ESL2::connected, &model, &UserListModel::eslConnected, Qt::QueuedConnection);

    QElapsedTimer clock;
    qint64 reloadedMs = 0;
    QEventLoop loop;
    QObject::connect(&esl, &ESL2::connected, [&clock] { clock.start(); });
    QObject::connect(&model, &UserListModel::userListReloaded, [&] { reloadedMs = clock.elapsed(); });
    // The role and groups requests wait behind other requests: the load ends with its last reply.
    QObject::connect(&model, &UserListModel::userListLoaded, &loop, &QEventLoop::quit);
    emit esl.sigConnect(server.simulator.address().toString(), server.simulator.port(), QStringLiteral("ClueCon"));
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;

    std::printf("over loopback: %d users in %d groups, %d user_data exchanges\n", kUsers, kGroups, 2 * kUsers);
    std::printf("  list reply handled after %lld ms, directory complete after %.3f s (%.0f exchanges/s)\n",
                static_cast<long long>(reloadedMs), seconds, 2 * kUsers / seconds);
    std::printf("  user rows %d, top-level rows %d\n", userRows(model), model.rowCount());

    esl.closeConnection();
    serverThread.quit();
    serverThread.wait();
    g_esl = nullptr;
    return seconds;
}

// The same replies handed straight to the model's reply slots: the model's own time.
void modelAlone(const Directory &directory, int groupCount)
{
    ESL2 esl;
    esl.blockSignals(true); // requests go nowhere
    g_esl = &esl;
    UserListModel model(QStringLiteral("root"));
    const QString list = listUsers(directory.lines);

    bool reloaded = false;
    QObject::connect(&model, &UserListModel::userListReloaded, [&reloaded] { reloaded = true; });

    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(&model, "userListReceived", Q_ARG(QString, list), Q_ARG(QVariant, QVariant()));
    // A long list is read, and its users asked about, over several passes; replies that came
    // before its end would only wait for it.
    if (!EventLoopWait::runUntil([&reloaded] { return reloaded; }, 60000)) {
        std::fprintf(stderr, "model alone: the list of %d users was not read within 60 s\n", kUsers);
        g_esl = nullptr;
        return;
    }
    const qint64 listNs = clock.nsecsElapsed();
    for (const QString &uri : directory.uris) {
        QMetaObject::invokeMethod(&model, "userRoleReceived", Q_ARG(QString, directory.roles.value(uri)),
                                  Q_ARG(QVariant, uri));
        QMetaObject::invokeMethod(&model, "userGroupsReceived", Q_ARG(QString, directory.groups.value(uri)),
                                  Q_ARG(QVariant, uri));
    }
    const double totalMs = clock.nsecsElapsed() / 1e6;
    std::printf("model alone, %d users in %d group(s): list %.1f ms, list and all replies %.1f ms, user rows %d\n",
                kUsers, groupCount, listNs / 1e6, totalMs, userRows(model));
    g_esl = nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    g_myURI = QStringLiteral("10000@") + kDomain;
    g_sipDomain = kDomain;

    const Directory directory = makeDirectory(kGroups);
    const double seconds = loadOverLoopback(directory);
    modelAlone(directory, kGroups);
    modelAlone(makeDirectory(1), 1);
    std::printf("target: under 10 s over loopback: %s\n", seconds >= 0 && seconds < 10 ? "met" : "NOT met");
    std::fflush(stdout);
    return seconds >= 0 && seconds < 10 ? 0 : 1;
}
