/*
 * Helpers for SIP tests: they set g_config to plain UDP without SRTP on a given address, find a
 * free port, read back where a pjsua transport is bound, and collect an agent's signals and log.
 * DebugLogTail must be created before the action of interest, since it notes the log's size then
 * and text() returns what was added later. RegistrationSignals uses queued connections, so its
 * counts change only when events are processed.
 */
#include "SipTestSupport.h"

#include <pjsua-lib/pjsua.h>

#include <QUdpSocket>

#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"

DebugLogTail::DebugLogTail()
{
    if (g_debugLog.file) {
        g_debugLog.file->flush();
        start = g_debugLog.file->size();
    }
}

QString DebugLogTail::text() const
{
    if (!g_debugLog.file)
        return QString();
    // Buffered lines must reach the disk first, as the file is read through a second handle.
    g_debugLog.file->flush();
    QFile file(g_debugLog.file->fileName());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start))
        return QString();
    return QString::fromUtf8(file.readAll());
}

RegistrationSignals::RegistrationSignals(CPJSIPSUA &agent)
{
    connect(
        &agent, &CPJSIPSUA::registrationOK, this, [this] { ++ok; }, Qt::QueuedConnection);
    connect(
        &agent, &CPJSIPSUA::registrationError, this, [this](const QString &error) { errors << error; },
        Qt::QueuedConnection);
}

void resetSipConfig(const QString &address, int sipPort)
{
    g_config.ExternalUA = false;
    g_config.BindAddressAuto = false;
    g_config.BindAddress = address;
    g_config.SIPPort = sipPort;
    g_config.SIPTransport = XMLConfig::UDP;
    g_config.SRTPMode = XMLConfig::Disabled;
    g_config.CAFile.clear();
    g_config.certFile.clear();
    g_config.keyFile.clear();
    g_config.MediaPort = 0;
    g_config.SIPClientReregistration = 3600;
}

quint16 freeSipPort()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress))
            continue;
        const quint16 port = probe.localPort();
        QUdpSocket next;
        // The next port must be free too; the limit keeps port + 1 within range.
        if (port < 65000 && next.bind(QHostAddress::AnyIPv4, port + 1, QUdpSocket::DontShareAddress))
            return port;
    }
    return 0;
}

int transportPort(int transportId)
{
    pjsua_transport_info info;
    if (transportId < 0 || pjsua_transport_get_info(transportId, &info) != PJ_SUCCESS)
        return 0;
    return info.local_name.port;
}

QString transportAddress(int transportId)
{
    pjsua_transport_info info;
    if (transportId < 0 || pjsua_transport_get_info(transportId, &info) != PJ_SUCCESS)
        return QString();
    // A pj_str_t has no terminating zero, so its length is passed.
    return QString::fromUtf8(info.local_name.host.ptr, static_cast<int>(info.local_name.host.slen));
}
