#include "tests/sandbox/Sandbox.h"

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QXmlStreamWriter>

namespace {

const char kMarkerFile[] = ".tz83-sandbox";
const char kRemoteDirectory[] = "/etc/freeswitch/directory/default";
const quint16 kEventSocketPort = 8021;

QString registeredContact(const QString &userId)
{
    return QStringLiteral("sofia/internal/sip:%1@192.0.2.%2:5060;rinstance=8e2c8b86809a%1")
        .arg(userId)
        .arg(userId.toInt() % 200 + 10);
}

// A user's directory file in the form the console itself writes.
QByteArray userFile(const SampleDirectory::User &user)
{
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("include"));
    xml.writeStartElement(QStringLiteral("user"));
    xml.writeAttribute(QStringLiteral("id"), user.id);
    QString groups;
    for (const QString &group : user.groups)
        groups += group + QLatin1Char(';');
    xml.writeAttribute(QStringLiteral("groups"), groups);
    if (!user.role.isEmpty()) {
        xml.writeAttribute(QStringLiteral("role"), user.role);
        xml.writeAttribute(QStringLiteral("allow"),
                           user.role == QLatin1String("technician") ? QStringLiteral("recordings;settings;control")
                                                                    : QString());
    }
    xml.writeStartElement(QStringLiteral("params"));
    xml.writeEmptyElement(QStringLiteral("param"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("password"));
    xml.writeAttribute(QStringLiteral("value"), QStringLiteral("pw-") + user.id);
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("variables"));
    xml.writeEmptyElement(QStringLiteral("variable"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("user_context"));
    xml.writeAttribute(QStringLiteral("value"), QStringLiteral("default"));
    xml.writeEmptyElement(QStringLiteral("variable"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("effective_caller_id_name"));
    xml.writeAttribute(QStringLiteral("value"), user.name);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return text;
}

QString epoch(const char *name, qint64 seconds)
{
    return QStringLiteral("<%1 type=\"UNIX-epoch\">%2</%1>").arg(QLatin1String(name)).arg(seconds);
}

} // namespace

Sandbox::Sandbox(const QString &address, const QString &folder)
    : m_address(address)
    , m_folder(QDir(folder).absolutePath())
{
}

Sandbox::~Sandbox() = default;

bool Sandbox::fail(const QString &what)
{
    m_error = what;
    return false;
}

QString Sandbox::consoleFolder() const
{
    return QDir(m_folder).filePath(QStringLiteral("console"));
}

QString Sandbox::directoryFolder() const
{
    if (hasSshServer())
        return m_sshd->localPath(QString::fromLatin1(kRemoteDirectory));
    return QDir(m_folder).filePath(QStringLiteral("freeswitch/directory/default"));
}

bool Sandbox::start()
{
    if (!prepareFolder())
        return false;
    startSshd();
    m_host = hasSshServer() ? m_sshd->address() : m_address;
    m_listen = hasSshServer() ? m_sshd->hostSideAddress() : m_address;
    return startDatabase() && writeDirectoryFiles() && startEventSocket();
}

// A new run starts clean; a folder that is not a sandbox's is never emptied.
bool Sandbox::prepareFolder()
{
    QDir dir(m_folder);
    if (dir.exists() && !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
        && !dir.exists(QLatin1String(kMarkerFile)))
        return fail(QStringLiteral("%1 holds files of its own; name another sandbox folder").arg(m_folder));
    if (dir.exists() && !dir.removeRecursively())
        return fail(QStringLiteral("cannot empty %1").arg(m_folder));
    if (!QDir().mkpath(m_folder) || !QDir().mkpath(consoleFolder()))
        return fail(QStringLiteral("cannot make %1").arg(m_folder));
    QFile marker(dir.filePath(QLatin1String(kMarkerFile)));
    if (!marker.open(QIODevice::WriteOnly))
        return fail(marker.errorString());
    marker.write("A folder of the local sandbox (scripts/run.sh); emptied at its next start.\n");
    return true;
}

void Sandbox::startSshd()
{
    if (::geteuid() != 0) {
        m_notes << QStringLiteral("no SSH server: it needs root (network namespaces)");
        return;
    }
    m_sshd = std::make_unique<SshdFixture>(eslPassword().toUtf8());
    if (!m_sshd->start()) {
        m_notes << QStringLiteral("no SSH server: ") + m_sshd->errorString().section(QLatin1Char('\n'), 0, 0);
        m_sshd.reset();
    }
}

bool Sandbox::startDatabase()
{
    m_database = std::make_unique<MariaDBServer>(m_listen);
    if (!m_database->start())
        return fail(QStringLiteral("database: ") + m_database->errorString());
    if (m_database->address() != m_listen)
        return fail(QStringLiteral("database: something else listens on %1:3306").arg(m_listen));
    MariaDBServer::Schema schema;
    schema.eventSocketPassword = eslPassword();
    if (!m_database->createDispatcherDatabase(schema))
        return fail(QStringLiteral("schema: ") + m_database->errorString());
    const QString user = SampleDirectory::dispatcherId();
    if (!m_database->createAccount(user, sipPassword()))
        return fail(QStringLiteral("account: ") + m_database->errorString());
    if (hasSshServer()) {
        // The forwarder in the namespace connects from the login host.
        const QString account = m_database->literal(user) + QLatin1Char('@') + m_database->literal(m_host);
        if (!m_database->exec(
                QStringLiteral("CREATE USER %1 IDENTIFIED BY %2;GRANT ALL PRIVILEGES ON dispatcher.* TO %1")
                    .arg(account, m_database->literal(sipPassword()))))
            return fail(QStringLiteral("account: ") + m_database->errorString());
    }
    if (!insertArchive())
        return fail(QStringLiteral("archive rows: ") + m_database->errorString());
    return true;
}

void Sandbox::recording(const QString &path, qint64 seconds)
{
    m_pendingFiles.append(qMakePair(path, seconds * 1000));
}

// Records around the start (two conferences, one of them short enough to hear to the end,
// and a direct call, all still going on at the sign-in minute) and some of the last days.
bool Sandbox::insertArchive()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const SampleDirectory directory(m_host);
    const struct
    {
        const char *conference;
        qint64 start; // relative to now
        qint64 length;
    } conferences[] = {{"3100", -60, 150},
                       {"0", -20 * 60, 23 * 60},
                       {"0", -3 * 3600, 25 * 60},
                       {"3100", -26 * 3600, 8 * 60},
                       {"0", -50 * 3600, 42 * 60}};
    for (const auto &record : conferences) {
        const QString name = QString::fromLatin1(record.conference);
        const qint64 start = now + record.start;
        const qint64 end = start + record.length;
        const QString path = QStringLiteral("/var/lib/freeswitch/recordings/conference-%1-%2.wav").arg(name).arg(start);
        QString members;
        for (const SampleDirectory::Conference &conference : directory.conferences()) {
            if (conference.name != name)
                continue;
            for (const SampleDirectory::Member &member : conference.members)
                members += QStringLiteral("<member type=\"caller\">%1%2<caller_profile><caller_id_number>%3"
                                          "</caller_id_number></caller_profile></member>")
                               .arg(epoch("join_time", start), epoch("leave_time", end), member.userId);
        }
        members += QStringLiteral("<member type=\"recording_node\">%1%2<record_path>%3</record_path></member>")
                       .arg(epoch("join_time", start + 5), epoch("leave_time", end), path);
        MariaDBServer::CdrRow row;
        row.conference = name;
        row.startTime = start;
        row.startRecord = start + 5;
        row.endTime = end;
        row.hasRecord = true;
        row.xml = QStringLiteral("<cdr><conference><name>%1</name><members>%2</members></conference></cdr>")
                      .arg(name, members);
        if (m_database->insertCdr(row) < 0)
            return false;
        recording(path, end - start - 5);
    }
    const struct
    {
        const char *caller;
        const char *callee;
        qint64 start;
        qint64 length;
    } calls[] = {{"1001", "1004", -4 * 60, 5 * 60}, {"1001", "1004", -2 * 3600, 95}, {"1008", "1000", -30 * 3600, 95}};
    for (const auto &call : calls) {
        MariaDBServer::RecordingRow row;
        row.caller = QString::fromLatin1(call.caller);
        row.callee = QString::fromLatin1(call.callee);
        row.startTime = now + call.start;
        row.endTime = now + call.start + call.length;
        const QString path = QStringLiteral("/var/lib/freeswitch/recordings/%1-%2-%3.wav")
                                 .arg(QLatin1String(call.caller), QLatin1String(call.callee))
                                 .arg(row.startTime.value());
        row.filename = path;
        if (m_database->insertRecording(row) < 0)
            return false;
        recording(path, call.length);
    }
    return true;
}

bool Sandbox::writeDirectoryFiles()
{
    const SampleDirectory directory(m_host);
    if (!hasSshServer() && !QDir().mkpath(directoryFolder()))
        return fail(QStringLiteral("cannot make %1").arg(directoryFolder()));
    for (const SampleDirectory::User &user : directory.users()) {
        const QString remote = QStringLiteral("%1/%2.xml").arg(QLatin1String(kRemoteDirectory), user.id);
        bool written = false;
        if (hasSshServer()) {
            written = m_sshd->putFile(remote, userFile(user));
        } else {
            QFile file(QDir(directoryFolder()).filePath(user.id + QStringLiteral(".xml")));
            written = file.open(QIODevice::WriteOnly) && file.write(userFile(user)) > 0;
        }
        if (!written)
            return fail(QStringLiteral("cannot write the directory file of %1").arg(user.id));
    }
    return true;
}

bool Sandbox::startEventSocket()
{
    const SampleDirectory directory(m_host);
    m_eventSocket.setPassword(eslPassword());
    m_directory = new EslSimDirectory(&m_eventSocket, directoryFolder(), m_host);
    m_conferences = new EslSimConferences(&m_eventSocket);
    for (const SampleDirectory::User &user : directory.users()) {
        const QString presence = user.id + QLatin1Char('@') + m_host;
        m_conferences->setCallerName(presence, user.name);
        if (user.registered)
            m_directory->setContact(user.id, registeredContact(user.id));
        else
            m_conferences->setOutcome(presence, QStringLiteral("-ERR USER_NOT_REGISTERED\n"));
    }
    for (const SampleDirectory::Conference &conference : directory.conferences()) {
        for (const SampleDirectory::Member &member : conference.members)
            m_conferences->seedMember(conference.name, member.id, member.userId + QLatin1Char('@') + m_host);
    }
    for (const auto &file : qAsConst(m_pendingFiles))
        m_conferences->setFileLength(file.first, file.second);
    m_conferences->setRingMs(2500);
    m_directory->install();
    m_conferences->install();
    m_conferences->installList();
    if (!m_eventSocket.listen(QHostAddress(m_listen), kEventSocketPort))
        return fail(
            QStringLiteral("the Event Socket simulator cannot listen on %1:%2").arg(m_listen).arg(kEventSocketPort));
    if (hasSshServer() && (!m_sshd->forwardToHost(MariaDBServer::port()) || !m_sshd->forwardToHost(kEventSocketPort)))
        return fail(QStringLiteral("cannot forward the database and Event Socket ports to %1").arg(m_host));
    return true;
}

void Sandbox::keepDirectoryFiles()
{
    if (!hasSshServer())
        return;
    const QDir from(directoryFolder());
    const QDir to(QDir(m_folder).filePath(QStringLiteral("freeswitch/directory/default")));
    QDir().mkpath(to.path());
    for (const QString &name : from.entryList({QStringLiteral("*.xml")}, QDir::Files))
        QFile::copy(from.filePath(name), to.filePath(name));
}
