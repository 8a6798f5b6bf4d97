#include "DirectoryServer.h"

#include <QSignalSpy>

#include "DirectoryText.h"
#include "links/esl/ESL2.h"

DirectoryServer::DirectoryServer(const QHostAddress &address)
{
    listening = simulator.listen(address, 0);
    EslSimulator::Rule list;
    list.pattern = QStringLiteral("^api list_users$");
    list.handler = [this](const QString &command) {
        return hasList ? listText : QStringLiteral("-ERR %1 Command not found!\n").arg(command);
    };
    simulator.addRule(list);
    EslSimulator::Rule data;
    data.pattern = QStringLiteral("^api user_data ");
    data.handler = [this](const QString &command) { return userData(command); };
    simulator.addRule(data);
}

void DirectoryServer::setUsers(const QStringList &lines)
{
    hasList = true;
    listText = DirectoryText::listUsers(lines);
}

void DirectoryServer::failListCommand()
{
    hasList = false;
}

void DirectoryServer::setAttribute(const QString &uri, const QString &name, const QString &value)
{
    attributes.insert(uri + QStringLiteral(" attr ") + name, value);
}

// "user_data 2000@pbx.test attr role": the bare value, nothing (hence "-ERR no reply") when unset.
QString DirectoryServer::userData(const QString &commandLine) const
{
    return attributes.value(commandLine.mid(QStringLiteral("user_data ").size()));
}

bool DirectoryServer::connectClient(ESL2 *esl)
{
    QSignalSpy connected(esl, &ESL2::connected);
    emit esl->sigConnect(simulator.address().toString(), simulator.port(), QStringLiteral("ClueCon"));
    return connected.wait(5000) && simulator.waitForCommand(QStringLiteral("^event json "), 5000);
}

QStringList DirectoryServer::commandsAfterSubscription() const
{
    const QStringList all = simulator.receivedFirstLines();
    int first = 0;
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).startsWith(QLatin1String("event json ")))
            first = i + 1;
    }
    return all.mid(first);
}
