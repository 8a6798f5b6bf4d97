/*
 * Brings up a throwaway telephone server for a console to sign in to, either simulated or a real
 * FreeSWITCH, and fills it with sample users, archive rows and running conferences. start()
 * empties the folder first, then settles the login host, because the accounts, directory files and
 * user addresses are built from it. insertArchive() queues the length of the recordings in
 * m_pendingFiles, and both server paths read that queue later, so it has to run before them. A
 * failed step leaves its text in the error string and stops the start, while a missing SSH server
 * only adds a note.
 */
#include "tests/sandbox/Sandbox.h"

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QXmlStreamWriter>

namespace {

// Its presence is the proof prepareFolder() asks for before it deletes a folder that has content.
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
    // Each group is followed by a semicolon, the last one too, so two groups a and b give "a;b;"
    // and a user without groups gets an empty attribute.
    QString groups;
    for (const QString &group : user.groups)
        groups += group + QLatin1Char(';');
    xml.writeAttribute(QStringLiteral("groups"), groups);
    // A user without a role gets neither attribute. A role other than technician still gets an
    // allow attribute, but an empty one.
    if (!user.role.isEmpty()) {
        xml.writeAttribute(QStringLiteral("role"), user.role);
        xml.writeAttribute(QStringLiteral("allow"),
                           user.role == QLatin1String("technician") ? QStringLiteral("recordings;settings;control")
                                                                    : QString());
    }
    xml.writeStartElement(QStringLiteral("params"));
    // QXmlStreamWriter keeps an empty element open for attributes until the next element starts or
    // ends, so name and value land on param. The writeEndElement() that follows therefore closes
    // params, not param.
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

// The name fills both tags, since arg() replaces every %1: epoch("join_time", 100) gives
// <join_time type="UNIX-epoch">100</join_time>.
QString epoch(const char *name, qint64 seconds)
{
    return QStringLiteral("<%1 type=\"UNIX-epoch\">%2</%1>").arg(QLatin1String(name)).arg(seconds);
}

} // namespace

// The folder is made absolute here, so a later change of the working directory cannot move it.
// Nothing is started or written until start().
Sandbox::Sandbox(const QString &address, const QString &folder, Server server)
    : m_address(address)
    , m_folder(QDir(folder).absolutePath())
    , m_server(server)
{
}

// Members are destroyed in reverse order of declaration: the real server first, then the
// simulator, the database and last the SSH server. Reordering the fields in the class changes the
// order of shutdown.
Sandbox::~Sandbox() = default;

// Returns false so that a failing step can store its reason and leave in one statement.
bool Sandbox::fail(const QString &what)
{
    m_error = what;
    return false;
}

QString Sandbox::consoleFolder() const
{
    return QDir(m_folder).filePath(QStringLiteral("console"));
}

// Asks the running process anew at each call, so the answer can change during a run. With the real
// server the SSH server belongs to m_peers, and sshd() may be null there.
bool Sandbox::hasSshServer() const
{
    if (m_peers)
        return m_peers->sshd() && m_peers->sshd()->isRunning();
    return m_sshd && m_sshd->isRunning();
}

QString Sandbox::directoryFolder() const
{
    if (m_peers)
        return m_peers->server().directoryFolder();
    if (hasSshServer())
        return m_sshd->localPath(QString::fromLatin1(kRemoteDirectory));
    return QDir(m_folder).filePath(QStringLiteral("freeswitch/directory/default"));
}

// The order matters in the simulator path: the SSH server decides the host and listening address
// that the database needs, the archive has to be in place before the simulator is told the file
// lengths, and the directory files are written before the simulator is pointed at their folder.
// The && chain stops at the first failure.
bool Sandbox::start()
{
    if (!prepareFolder())
        return false;
    if (m_server == Server::Real)
        return startRealServer();
    startSshd();
    // m_host is the address the console signs in to, m_listen the one the database and simulator
    // bind. They differ only with an SSH server, whose forwarded ports join the two.
    m_host = hasSshServer() ? m_sshd->address() : m_address;
    m_listen = hasSshServer() ? m_sshd->hostSideAddress() : m_address;
    return startDatabase() && writeDirectoryFiles() && startEventSocket();
}

// A new run starts clean; a folder that is not a sandbox's is never emptied.
bool Sandbox::prepareFolder()
{
    QDir dir(m_folder);
    // Hidden and system entries count as content, so a folder holding nothing but a dot file is
    // refused as well. An empty folder passes without the marker.
    if (dir.exists() && !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
        && !dir.exists(QLatin1String(kMarkerFile)))
        return fail(QStringLiteral("%1 holds files of its own; name another sandbox folder").arg(m_folder));
    // This removes the folder itself too, which is why mkpath() has to make it again below.
    if (dir.exists() && !dir.removeRecursively())
        return fail(QStringLiteral("cannot empty %1").arg(m_folder));
    if (!QDir().mkpath(m_folder) || !QDir().mkpath(consoleFolder()))
        return fail(QStringLiteral("cannot make %1").arg(m_folder));
    // Without the marker the next start would refuse this folder, because the console folder
    // inside already makes it non-empty.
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
    // The first line of the error is taken before reset() destroys the fixture that holds it. With
    // m_sshd null, the later steps fall back to the given address and the sandbox folder. main()
    // looks for the "no SSH server" prefix of this note, so keep the wording in step with it.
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
    // A successful start is not enough: the server has to be on the requested address, since that
    // is where the console or the port forwarding will reach it.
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
        // MariaDB tells accounts apart by user and client host, so the same user needs a second
        // account for connections from m_host. %1 is used twice, in CREATE USER and in GRANT.
        if (!m_database->exec(
                QStringLiteral("CREATE USER %1 IDENTIFIED BY %2;GRANT ALL PRIVILEGES ON dispatcher.* TO %1")
                    .arg(account, m_database->literal(sipPassword()))))
            return fail(QStringLiteral("account: ") + m_database->errorString());
    }
    if (!insertArchive())
        return fail(QStringLiteral("archive rows: ") + m_database->errorString());
    return true;
}

// The simulator only names the files; the real server plays them from the sandbox folder.
QString Sandbox::recordingPath(const QString &name) const
{
    if (m_server == Server::Real)
        return QDir(m_folder).filePath(QStringLiteral("recordings/") + name);
    return QStringLiteral("/var/lib/freeswitch/recordings/") + name;
}

void Sandbox::recording(const QString &path, qint64 seconds)
{
    // Kept in milliseconds, as setFileLength() takes them; writeRecordings() divides by 1000 again
    // for sox.
    m_pendingFiles.append(qMakePair(path, seconds * 1000));
}

// Records around the start (two conferences, one of them short enough to hear to the end,
// and a direct call, all still going on at the sign-in minute) and some of the last days.
bool Sandbox::insertArchive()
{
    // One reading of the clock serves all rows, so the offsets between them hold however long the
    // inserts take.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const SampleDirectory directory(m_host);
    // The end is start plus length and may lie in the future: the first row began 60 s ago and
    // lasts 150 s, so it ends 90 s from now; the second began 20 minutes ago and ends in 3.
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
        // The start time keeps the names apart, as the same conference appears several times in
        // the table.
        const QString path = recordingPath(QStringLiteral("conference-%1-%2.wav").arg(name).arg(start));
        QString members;
        // The callers come from the sample conference of the same name and share one join and
        // leave time. A name unknown to the sample would leave only the recording entry.
        for (const SampleDirectory::Conference &conference : directory.conferences()) {
            if (conference.name != name)
                continue;
            for (const SampleDirectory::Member &member : conference.members)
                members += QStringLiteral("<member type=\"caller\">%1%2<caller_profile><caller_id_number>%3"
                                          "</caller_id_number></caller_profile></member>")
                               .arg(epoch("join_time", start), epoch("leave_time", end), member.userId);
        }
        // Recording begins 5 s after the conference, and three places have to agree on it: this
        // join time, startRecord and the queued length. The 150 s conference thus gets a recording
        // of 145 s, queued as 145000 ms.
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
        if (database().insertCdr(row) < 0)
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
        // The file name is built from startTime, so that has to be assigned first. Unlike a
        // conference, a direct call is queued with its full length, without the 5 s offset.
        const QString path = recordingPath(QStringLiteral("%1-%2-%3.wav")
                                               .arg(QLatin1String(call.caller), QLatin1String(call.callee))
                                               .arg(row.startTime.value()));
        row.filename = path;
        if (database().insertRecording(row) < 0)
            return false;
        recording(path, call.length);
    }
    return true;
}

bool Sandbox::writeDirectoryFiles()
{
    const SampleDirectory directory(m_host);
    // Only the plain folder is made here; with an SSH server the files go through putFile() to the
    // remote path instead.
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
    // Both objects are owned by m_eventSocket, so the raw pointers are never deleted here.
    m_directory = new EslSimDirectory(&m_eventSocket, directoryFolder(), m_host);
    m_conferences = new EslSimConferences(&m_eventSocket);
    // Users are keyed as id@host here, the form also used for the seeded members, so m_host has to
    // be final by now. A registered user gets a contact, any other an error as the outcome of a
    // call.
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
    // Listening starts only after the users, members, file lengths and handlers are set, so an
    // early client does not meet a half-filled server.
    if (!m_eventSocket.listen(QHostAddress(m_listen), kEventSocketPort))
        return fail(
            QStringLiteral("the Event Socket simulator cannot listen on %1:%2").arg(m_listen).arg(kEventSocketPort));
    if (hasSshServer() && (!m_sshd->forwardToHost(MariaDBServer::port()) || !m_sshd->forwardToHost(kEventSocketPort)))
        return fail(QStringLiteral("cannot forward the database and Event Socket ports to %1").arg(m_host));
    return true;
}

void Sandbox::keepDirectoryFiles()
{
    // Without either the files are in the sandbox folder already.
    if (!hasSshServer() && !m_peers)
        return;
    // Has to run while the servers still exist, because directoryFolder() depends on them; main()
    // calls it after the console has ended and before the sandbox is destroyed. QFile::copy() does
    // not overwrite, so a second call leaves earlier copies as they are.
    const QDir from(directoryFolder());
    const QDir to(QDir(m_folder).filePath(QStringLiteral("freeswitch/directory/default")));
    QDir().mkpath(to.path());
    for (const QString &name : from.entryList({QStringLiteral("*.xml")}, QDir::Files))
        QFile::copy(from.filePath(name), to.filePath(name));
}

// The real server in the SSH server's namespace (its directory the files SFTP writes), or on
// the sandbox's address when there is no SSH server; then the phones, the archive and its
// files, and the conferences.
bool Sandbox::startRealServer()
{
    const bool root = ::geteuid() == 0;
    if (root) {
        // A failure with SSH is only noted, and the peers are dropped and made again without it
        // below; a failure there ends the start. Once m_peers is set, database(),
        // directoryFolder() and hasSshServer() answer from it.
        m_peers = std::make_unique<RealServerPeers>(m_address, RealServerPeers::WithSsh);
        if (!m_peers->start()) {
            m_notes << QStringLiteral("no SSH server: ") + m_peers->errorString().section(QLatin1Char('\n'), 0, 0);
            m_peers.reset();
        }
    } else {
        m_notes << QStringLiteral("no SSH server: it needs root (network namespaces)");
    }
    if (!m_peers) {
        m_peers = std::make_unique<RealServerPeers>(m_address, RealServerPeers::NoSsh);
        if (!m_peers->start())
            return fail(m_peers->errorString());
    }
    m_host = m_peers->host();
    m_listen = m_peers->database().address();
    // Fills m_pendingFiles, which writeRecordings() turns into files. The phones follow, and the
    // conferences come last because their members' phones have to be there to be called.
    if (!insertArchive())
        return fail(QStringLiteral("archive rows: ") + database().errorString());
    if (!writeRecordings())
        return false;
    for (const SampleDirectory::User &user : m_peers->directory().users()) {
        // The slow phone answers after 20 s, longer than the 15 s originate_timeout in
        // callConferences(), so as a conference member it would not be joined.
        const int answerMs = user.id == slowPhoneUser() ? slowPhoneAnswerMs() : 300;
        if (user.registered && !m_peers->addPhone(user.id, SipPhone::Answer::After, 3600, answerMs))
            return fail(m_peers->errorString());
    }
    return callConferences();
}

// A tone of the record's length for each recording (8 kHz, mono, u-law: 8 KB a second).
bool Sandbox::writeRecordings()
{
    if (!QDir().mkpath(QDir(m_folder).filePath(QStringLiteral("recordings"))))
        return fail(QStringLiteral("cannot make the recordings folder in %1").arg(m_folder));
    // The pitch cycles through 330, 440, 550 and 660 Hz, so neighbouring recordings can be told
    // apart by ear; the fifth starts at 330 again.
    int tone = 0;
    for (const auto &file : qAsConst(m_pendingFiles)) {
        QProcess sox;
        // Merged so that readAll() below also returns what sox writes to standard error.
        sox.setProcessChannelMode(QProcess::MergedChannels);
        sox.start(QStringLiteral("sox"),
                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                   QStringLiteral("1"), QStringLiteral("-e"), QStringLiteral("u-law"), file.first,
                   QStringLiteral("synth"), QString::number(file.second / 1000.0, 'f', 1), QStringLiteral("sine"),
                   QString::number(330 + 110 * (tone++ % 4)), QStringLiteral("tremolo"), QStringLiteral("0.5"),
                   QStringLiteral("60")});
        // waitForFinished() is also false when sox could not be started or takes longer than two
        // minutes, so those cases end in the same error.
        if (!sox.waitForFinished(120000) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0)
            return fail(QStringLiteral("sox could not write %1: %2")
                            .arg(file.first, QString::fromLocal8Bit(sox.readAll()).trimmed()));
    }
    return true;
}

// The sample's running conferences: their members' phones called into them.
bool Sandbox::callConferences()
{
    for (const SampleDirectory::Conference &conference : m_peers->directory().conferences()) {
        for (const SampleDirectory::Member &member : conference.members) {
            const QString reply =
                m_peers->server().api(QStringLiteral("originate {originate_timeout=15}user/%1@%2 '%3' XML conference")
                                          .arg(member.userId, m_host, conference.name),
                                      30000);
            // A member who cannot be joined leaves a note, not a failure, so the sandbox still
            // starts with a smaller conference. The reply is trimmed because it would otherwise
            // carry its line end into the note.
            if (!reply.startsWith(QLatin1String("+OK")))
                m_notes << QStringLiteral("%1 is not in conference %2: %3")
                               .arg(member.userId, conference.name, reply.trimmed());
        }
    }
    return true;
}
