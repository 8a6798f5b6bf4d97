/*
 * Builds the process-wide console objects for one account, links them to a server and takes them
 * down again. The objects live in globals, so only one such console can exist in a process at a
 * time.
 */
#include "tests/conferences/TestConsole.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "links/esl/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

TestConsole::TestConsole(const QString &myUri)
{
    g_myURI = myUri;
    g_sipDomain = myUri.section(QLatin1Char('@'), 1);

    createProcessObjects();
}

TestConsole::~TestConsole()
{
    g_esl->closeConnection();
    deleteProcessObjects();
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
