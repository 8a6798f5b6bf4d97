#include "links/SSHSFTPLink.h"

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <libssh/sftp.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

const int kReadChunk = 16384;
const long kConnectTimeoutUsec = 10000000;
const long kLoggedInTimeoutUsec = 1000000;
// Directory files hold the user's SIP password: not for everyone on the server.
const mode_t kDirectoryFileMode = 0640;

// An SFTP channel on the connection, freed when it goes out of scope.
class SftpChannel
{
public:
    explicit SftpChannel(ssh_session connection)
        : m_connection(connection)
        , m_sftp(sftp_new(connection))
    {
    }
    ~SftpChannel()
    {
        if (m_sftp)
            sftp_free(m_sftp);
    }
    SftpChannel(const SftpChannel &) = delete;
    SftpChannel &operator=(const SftpChannel &) = delete;
    sftp_session get() const { return m_sftp; }
    bool start(std::string &error);

private:
    ssh_session m_connection;
    sftp_session m_sftp;
};

// Starts the SFTP subsystem on the channel; on failure reports it and stores libssh's error.
bool SftpChannel::start(std::string &error)
{
    if (!m_sftp) {
        error = ssh_get_error(m_connection);
        std::fprintf(stderr, "Error allocating SFTP session: %s\n", error.c_str());
        return false;
    }
    if (sftp_init(m_sftp) != SSH_OK) {
        error = ssh_get_error(m_connection);
        std::fprintf(stderr, "Error initializing SFTP session: %d.\n", sftp_get_error(m_sftp));
        return false;
    }
    return true;
}

} // namespace

SSHSFTPLink::SSHSFTPLink() = default;

SSHSFTPLink::~SSHSFTPLink()
{
    disconnect();
}

bool SSHSFTPLink::connect(const std::string &host, const std::string &user, const std::string &password,
                          bool acceptNewKey, const std::string &approvedKeyHash)
{
    this->host = host;
    this->user = user;
    this->password = password;
    // A fingerprint read for an earlier attempt must never be shown for this one.
    knownHostState = HostUnknown;
    hostKeyHash.clear();

    if (connection)
        closeAndFree();
    if (cut) {
        connectResult = -1;
        return false;
    }
    connection = ssh_new();
    if (!connection)
        return false;

    const std::string target = host.empty() ? std::string("localhost") : host;
    const int verbosity = SSH_LOG_PROTOCOL;
    const unsigned int port = 22;
    const long timeout = kConnectTimeoutUsec;
    // The known hosts of the account running the console, from its home as Qt resolves it
    // (libssh alone would take the home from the password database, not from HOME).
    const QByteArray sshDir = QFile::encodeName(QDir::homePath() + QStringLiteral("/.ssh"));
    ssh_options_set(connection, SSH_OPTIONS_HOST, target.c_str());
    ssh_options_set(connection, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(connection, SSH_OPTIONS_PORT, &port);
    ssh_options_set(connection, SSH_OPTIONS_TIMEOUT_USEC, &timeout);
    ssh_options_set(connection, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(connection, SSH_OPTIONS_SSH_DIR, sshDir.constData());

    connectResult = -1;
    if (ssh_connect(connection) != SSH_OK) {
        ssh_free(connection);
        connection = nullptr;
        return false;
    }
    socketFd = ssh_get_fd(connection);
    int flushed = ssh_blocking_flush(connection, 100);
    if (flushed == SSH_AGAIN)
        flushed = ssh_blocking_flush(connection, 100);
    connectResult = flushed;

    readHostKeyHash();
    knownHostState = checkKnownHosts();
    return verifyHostKey(acceptNewKey, approvedKeyHash) && authenticate();
}

bool SSHSFTPLink::connectIfClosed(const std::string &host, const std::string &user, const std::string &password,
                                  bool acceptNewKey, const std::string &approvedKeyHash)
{
    if (connection)
        return false;
    return connect(host, user, password, acceptNewKey, approvedKeyHash);
}

bool SSHSFTPLink::reconnect()
{
    // Not disconnect(): a cut connection stays cut.
    if (connection) {
        closeAndFree();
        knownHostState = HostError;
    }
    return connect(host, user, password, false);
}

bool SSHSFTPLink::disconnect()
{
    cut = false;
    if (!connection)
        return false;
    closeAndFree();
    knownHostState = HostError;
    return true;
}

void SSHSFTPLink::readHostKeyHash()
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(connection, &key) != SSH_OK || !key)
        return;
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_MD5, &hash, &length) == SSH_OK) {
        char *hex = ssh_get_hexa(hash, length);
        if (hex) {
            hostKeyHash = hex;
            ssh_string_free_char(hex);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
}

std::string SSHSFTPLink::knownHostsPath() const
{
    char *path = nullptr;
    if (ssh_options_get(connection, SSH_OPTIONS_KNOWNHOSTS, &path) != SSH_OK || !path)
        return std::string();
    const std::string result(path);
    ssh_string_free_char(path);
    return result;
}

// libssh's verdict in the numbers of KnownHostState. This libssh reports a missing
// known-hosts file as "unknown"; the file is looked at to tell the two apart.
int SSHSFTPLink::checkKnownHosts()
{
    switch (ssh_session_is_known_server(connection)) {
    case SSH_KNOWN_HOSTS_OK:
        return HostKnown;
    case SSH_KNOWN_HOSTS_CHANGED:
        return HostKeyChanged;
    case SSH_KNOWN_HOSTS_OTHER:
        return HostOtherKeyType;
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        return HostFileMissing;
    case SSH_KNOWN_HOSTS_UNKNOWN: {
        const std::string path = knownHostsPath();
        const bool fileMissing = !path.empty() && !QFile::exists(QFile::decodeName(path.c_str()));
        return fileMissing ? HostFileMissing : HostUnknown;
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    return HostError;
}

bool SSHSFTPLink::verifyHostKey(bool acceptNewKey, const std::string &approvedKeyHash)
{
    switch (knownHostState) {
    case HostKnown:
        return true;
    case HostFileMissing:
        std::fprintf(stderr, "Could not find known host file.\n");
        std::fprintf(stderr, "If you accept the host key here, the file will be automatically created.\n");
        [[fallthrough]];
    case HostUnknown:
        std::fprintf(stderr, "The server is unknown.\n");
        return storeHostKey(acceptNewKey, approvedKeyHash);
    case HostKeyChanged:
        std::fprintf(stderr, "Host key for server changed: it is now:\n");
        if (!acceptNewKey)
            std::fprintf(stderr, "For security reasons, connection will be stopped\n");
        return storeHostKey(acceptNewKey, approvedKeyHash);
    case HostOtherKeyType:
        std::fprintf(stderr, "The host key for this server was not found but an other type of key exists.\n");
        std::fprintf(stderr,
                     "An attacker might change the default server key toconfuse your client into "
                     "thinking the key does not exist\n");
        closeAndFree();
        return false;
    default:
        lastError = ssh_get_error(connection);
        std::fprintf(stderr, "Error %s", lastError.c_str());
        closeAndFree();
        return false;
    }
}

// The key the dispatcher approved is the key that gets stored: a server that shows another
// key than the one approved is refused, and its key stays in hostKeyHash for the next ask.
bool SSHSFTPLink::storeHostKey(bool acceptNewKey, const std::string &approvedKeyHash)
{
    if (!acceptNewKey || approvedKeyHash.empty() || approvedKeyHash != hostKeyHash) {
        if (acceptNewKey)
            std::fprintf(stderr, "The host key is not the one that was approved.\n");
        closeAndFree();
        return false;
    }
    if (knownHostState == HostKeyChanged)
        removeStaleHostEntries();
    if (ssh_session_update_known_hosts(connection) != SSH_OK) {
        closeAndFree();
        return false;
    }
    return true;
}

// A changed key replaces the host's entries of that key type instead of being added beside
// them, so the file holds one entry per host and type.
void SSHSFTPLink::removeStaleHostEntries()
{
    ssh_key serverKey = nullptr;
    char *hostEntry = nullptr;
    if (ssh_get_server_publickey(connection, &serverKey) != SSH_OK)
        return;
    const ssh_keytypes_e serverType = ssh_key_type(serverKey);
    ssh_key_free(serverKey);
    if (ssh_session_export_known_hosts_entry(connection, &hostEntry) != SSH_OK || !hostEntry)
        return;
    // "host key-type key": the host as libssh writes it ("[host]:port" off port 22).
    const std::string hostName = std::string(hostEntry).substr(0, std::string(hostEntry).find(' '));
    ssh_string_free_char(hostEntry);

    QFile file(QFile::decodeName(knownHostsPath().c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();

    QSaveFile rewritten(file.fileName());
    if (!rewritten.open(QIODevice::WriteOnly))
        return;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        struct ssh_knownhosts_entry *entry = nullptr;
        const bool stale = ssh_known_hosts_parse_line(hostName.c_str(), line.constData(), &entry) == SSH_OK && entry
            && entry->publickey && ssh_key_type(entry->publickey) == serverType;
        ssh_knownhosts_entry_free(entry);
        if (!stale)
            rewritten.write(line + '\n');
    }
    rewritten.commit();
}

bool SSHSFTPLink::authenticate()
{
    authResult = -1;
    authResult = ssh_userauth_password(connection, user.c_str(), password.c_str());
    if (authResult == SSH_AUTH_SUCCESS) {
        const long timeout = kLoggedInTimeoutUsec;
        ssh_options_set(connection, SSH_OPTIONS_TIMEOUT_USEC, &timeout);
        return true;
    }
    if (authResult == SSH_AUTH_AGAIN) {
        std::fprintf(stderr, "%d - Error authenticating with password: %s\n, trying again", authResult,
                     ssh_get_error(connection));
        authResult = ssh_userauth_password(connection, user.c_str(), password.c_str());
        if (authResult == SSH_AUTH_SUCCESS)
            return true;
    }
    lastError = ssh_get_error(connection);
    std::fprintf(stderr, "%d - Error authenticating with password: %s\n", authResult, lastError.c_str());
    closeAndFree();
    return false;
}

bool SSHSFTPLink::loadFile(const std::string &path, std::string &content)
{
    if (!connection || path.empty())
        return false;
    SftpChannel channel(connection);
    if (!channel.start(lastError))
        return false;
    sftp_file file = sftp_open(channel.get(), path.c_str(), O_RDONLY, 0);
    if (!file) {
        storeError();
        std::fprintf(stderr, "Can't open file for reading: %s\n", lastError.c_str());
        return false;
    }
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        const ssize_t count = sftp_read(file, buffer.data(), buffer.size());
        if (count == 0)
            break;
        if (count < 0) {
            storeError();
            std::fprintf(stderr, "Error while reading file: %s\n", lastError.c_str());
            content.clear();
            sftp_close(file);
            return false;
        }
        content.append(buffer.data(), size_t(count));
    }
    sftp_close(file);
    return true;
}

bool SSHSFTPLink::saveFile(const std::string &path, const std::string &content)
{
    if (!connection || path.empty() || content.empty())
        return false;
    SftpChannel channel(connection);
    if (!channel.start(lastError))
        return false;
    sftp_file file = sftp_open(channel.get(), path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kDirectoryFileMode);
    if (!file) {
        storeError();
        std::fprintf(stderr, "Can't open file for writing: %s\n", lastError.c_str());
        return false;
    }
    const ssize_t written = sftp_write(file, content.data(), content.size());
    if (written < 0 || size_t(written) != content.size()) {
        storeError();
        std::fprintf(stderr, "Can't write data to file: %s\n", lastError.c_str());
        sftp_close(file);
        return false;
    }
    if (sftp_close(file) != SSH_OK) {
        storeError();
        std::fprintf(stderr, "Can't close the written file: %s\n", lastError.c_str());
        return false;
    }
    return true;
}

bool SSHSFTPLink::eraseFile(const std::string &path)
{
    if (!connection || path.empty())
        return false;
    SftpChannel channel(connection);
    if (!channel.start(lastError))
        return false;
    if (sftp_unlink(channel.get(), path.c_str()) != SSH_OK) {
        storeError();
        std::fprintf(stderr, "Error deleting of file: %s %d.\n", path.c_str(), sftp_get_error(channel.get()));
        return false;
    }
    return true;
}

void SSHSFTPLink::cutConnection()
{
    cut = true;
    const int fd = socketFd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void SSHSFTPLink::closeAndFree()
{
    socketFd = -1;
    ssh_disconnect(connection);
    ssh_free(connection);
    connection = nullptr;
}

void SSHSFTPLink::storeError()
{
    lastError = ssh_get_error(connection);
}
