#include "tests/conferences/TestConsole.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include "app/Globals.h"
#include "links/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

TestConsole::TestConsole(const QString &myUri)
{
    g_myURI = myUri;
    g_sipDomain = myUri.section(QLatin1Char('@'), 1);

    g_esl = new ESL2;
    g_userListModel = new UserListModel(QStringLiteral("root"));
    QObject::connect(g_esl, &ESL2::connected, g_userListModel, &UserListModel::eslConnected,
                     Qt::QueuedConnection);
    QObject::connect(g_esl, &ESL2::registeredEvent, g_userListModel, &UserListModel::registeredEvent,
                     Qt::QueuedConnection);
    QObject::connect(g_esl, &ESL2::presence, g_userListModel, &UserListModel::presenceEvent,
                     Qt::QueuedConnection);
    g_conferenceListModel = new ConferenceListModel;
    QObject::connect(g_userListModel, &UserListModel::userListReloaded, g_conferenceListModel,
                     &ConferenceListModel::eslConnected);
    QObject::connect(g_esl, &ESL2::conferenceEvent, g_conferenceListModel,
                     &ConferenceListModel::conferenceEvent, Qt::QueuedConnection);
}

TestConsole::~TestConsole()
{
    g_esl->closeConnection();
    delete g_userListModel;
    g_userListModel = nullptr;
    delete g_conferenceListModel;
    g_conferenceListModel = nullptr;
    delete g_esl;
    g_esl = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool TestConsole::connectTo(const QString &host, quint16 port, const QString &password, int timeoutMs)
{
    QSignalSpy connected(g_esl, &ESL2::connected);
    emit g_esl->sigConnect(host, port, password);
    return connected.wait(timeoutMs);
}

bool TestConsole::connectTo(const EslSimulator &simulator, const QString &password, int timeoutMs)
{
    return connectTo(simulator.address().toString(), simulator.port(), password, timeoutMs);
}
