#pragma once

#include <QString>

class EslSimulator;

// The process-wide objects of one console (g_esl, g_userListModel, g_conferenceListModel),
// created and connected as the main routine does before the first login, and pointed at a
// simulator. Deleting it deletes them in the main routine's order.
class TestConsole
{
public:
    explicit TestConsole(const QString &myUri);
    ~TestConsole();

    TestConsole(const TestConsole &) = delete;
    TestConsole &operator=(const TestConsole &) = delete;

    // Opens the link as the login dialog does; true once the client reports connected().
    bool connectTo(const QString &host, quint16 port, const QString &password, int timeoutMs = 5000);
    bool connectTo(const EslSimulator &simulator, const QString &password, int timeoutMs = 5000);
};
