#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include "tests/fixtures/eslsim/EslSimulator.h"

class ESL2;

// An Event Socket simulator that answers "api list_users" and "api user_data <uri> attr <name>"
// from a directory the test sets up, as the real server's directory would.
class DirectoryServer
{
public:
    explicit DirectoryServer(const QHostAddress &address);

    bool isListening() const { return listening; }
    // The "list_users" output: the given lines between the header and the closing "+OK".
    void setUsers(const QStringList &lines);
    // From now on "list_users" fails as on a server without the command.
    void failListCommand();
    void setAttribute(const QString &uri, const QString &name, const QString &value);
    // Opens the client's link to this server and waits until it is authenticated.
    bool connectClient(ESL2 *esl);
    // The commands received after the event subscription, first lines only.
    QStringList commandsAfterSubscription() const;

    EslSimulator simulator;

private:
    QString userData(const QString &commandLine) const;

    bool listening = false;
    QString listText;
    bool hasList = false;
    QHash<QString, QString> attributes; // "uri attr name" -> value
};
