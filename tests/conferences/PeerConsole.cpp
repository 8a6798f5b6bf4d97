/*
 * Runs a second console as a child process and talks to it in lines over its standard streams.
 * start() has to see "connected" before snapshot() sends "dump". Both take their answer from
 * readLine(), which keeps this process's event loop turning so that a simulator here can serve the
 * child.
 */
#include "tests/conferences/PeerConsole.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

PeerConsole::PeerConsole()
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

PeerConsole::~PeerConsole()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.write("quit\n");
    process.closeWriteChannel();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

bool PeerConsole::start(const QString &host, quint16 port, const QString &password, const QString &myUri)
{
    process.start(QStringLiteral(CONFERENCE_PEER_PATH),
                  {host, QString::number(port), password, myUri});
    if (!process.waitForStarted(5000))
        return false;
    return readLine(10000) == QLatin1String("connected");
}

QJsonObject PeerConsole::snapshot(int timeoutMs)
{
    process.write("dump\n");
    return QJsonDocument::fromJson(readLine(timeoutMs).toUtf8()).object();
}

QString PeerConsole::readLine(int timeoutMs)
{
    // An empty string stands for a timeout or an ended child; start() then returns false and
    // snapshot() an empty object.
    const QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return QString();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process.waitForReadyRead(5);
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}
