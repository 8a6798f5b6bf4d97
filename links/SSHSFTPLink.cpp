#include "links/SSHSFTPLink.h"

#include "links/SSHSFTPLinkSteps.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

using Clock = std::chrono::steady_clock;

const int kReadChunk = 16384;
const long kConnectTimeoutUsec = 10000000;
// How often a wait for the name lookup or the TCP connection looks whether it was cut.
const int kCutCheckMs = 50;
const char *const kSshPort = "22";
const long kLoggedInTimeoutUsec = 1000000;
// What an operation that got no answer within that time fails with.
const char kNoAnswerText[] = "Timeout: no answer from the server";
// What an operation whose connection was closed by the server or the network fails with.
const char kConnectionLostText[] = "Connection to the server lost";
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
    bool start();
    // start() without its report, to learn whether the connection still serves.
    bool startQuietly() { return m_sftp && sftp_init(m_sftp) == SSH_OK; }

private:
    ssh_session m_connection;
    sftp_session m_sftp;
};

// Starts the SFTP subsystem on the channel; on failure reports it.
bool SftpChannel::start()
{
    if (!m_sftp) {
        std::fprintf(stderr, "Error allocating SFTP session: %s\n", ssh_get_error(m_connection));
        return false;
    }
    if (sftp_init(m_sftp) != SSH_OK) {
        std::fprintf(stderr, "Error initializing SFTP session: %d.\n", sftp_get_error(m_sftp));
        return false;
    }
    return true;
}

// A name lookup on a thread of its own, so that a cut never waits for a silent name server:
// the thread touches only this shared state and ends by itself.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    addrinfo *result = nullptr;
    ~Lookup()
    {
        if (result)
            freeaddrinfo(result);
    }
};

addrinfo streamHints(int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

std::shared_ptr<Lookup> startLookup(const std::string &host)
{
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        const addrinfo hints = streamHints(AI_NUMERICSERV);
        addrinfo *result = nullptr;
        if (getaddrinfo(host.c_str(), kSshPort, &hints, &result) != 0)
            result = nullptr;
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->result = result;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    return lookup;
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// A path beside the target with a name of its own that the server's "*.xml" includes never
// match: ".<name>.<kind>-<random>".
std::string sideName(const std::string &path, const char *kind)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char random[9];
    std::snprintf(random, sizeof random, "%08x", unsigned(QRandomGenerator::global()->generate()));
    return folder + "." + name + "." + kind + "-" + random;
}

bool exists(sftp_session sftp, const std::string &path, bool regularFileOnly = false)
{
    sftp_attributes attributes = sftp_lstat(sftp, path.c_str());
    if (!attributes)
        return false;
    const bool regular = attributes->type == SSH_FILEXFER_TYPE_REGULAR;
    sftp_attributes_free(attributes);
    return regular || !regularFileOnly;
}

// Leftovers of a cut-off save older than this belong to no save still running.
const int kSideFileStaleSeconds = 600;

// What a save keeps of the file it replaces.
struct TargetFile
{
    bool exists = false;
    bool regular = false;
    uint32_t permissions = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
};

TargetFile readTarget(sftp_session sftp, const std::string &path)
{
    TargetFile target;
    sftp_attributes attributes = sftp_lstat(sftp, path.c_str());
    if (!attributes)
        return target;
    target.exists = true;
    target.regular = attributes->type == SSH_FILEXFER_TYPE_REGULAR;
    target.permissions = attributes->permissions & 07777;
    target.uid = attributes->uid;
    target.gid = attributes->gid;
    sftp_attributes_free(attributes);
    return target;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file sideName() made: ".<target>.old-<8 hex>" or ".<target>.new-<8 hex>".
struct SideFile
{
    std::string name;
    std::string target;
    bool movedAside = false;
    uint64_t modified = 0;
};

bool parseSideName(const std::string &name, SideFile &side)
{
    const size_t suffix = 13; // ".old-" + 8 hex digits
    if (name.size() <= suffix + 1 || name.front() != '.')
        return false;
    const std::string kind = name.substr(name.size() - suffix, 5);
    if (kind != ".old-" && kind != ".new-")
        return false;
    for (size_t i = name.size() - 8; i < name.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    side.name = name;
    side.target = name.substr(1, name.size() - suffix - 1);
    side.movedAside = kind == ".old-";
    return !side.target.empty();
}

std::vector<SideFile> listSideFiles(sftp_session sftp, const std::string &folder)
{
    std::vector<SideFile> found;
    sftp_dir dir = sftp_opendir(sftp, folder.empty() ? "." : folder.c_str());
    if (!dir)
        return found;
    while (sftp_attributes entry = sftp_readdir(sftp, dir)) {
        SideFile side;
        if (entry->name && entry->type == SSH_FILEXFER_TYPE_REGULAR && parseSideName(entry->name, side)) {
            side.modified = entry->mtime64 ? entry->mtime64 : entry->mtime;
            found.push_back(side);
        }
        sftp_attributes_free(entry);
    }
    sftp_closedir(dir);
    return found;
}

// The new file gets the old one's owner and group where the server lets this user give them
// (the group alone when not the owner), then its mode, which the server's umask may have cut.
void keepAttributes(sftp_session sftp, const std::string &temporary, const TargetFile &target)
{
    const TargetFile made = readTarget(sftp, temporary);
    if (made.exists && (made.uid != target.uid || made.gid != target.gid)
        && sftp_chown(sftp, temporary.c_str(), target.uid, target.gid) != SSH_OK
        && (made.gid == target.gid || sftp_chown(sftp, temporary.c_str(), made.uid, target.gid) != SSH_OK))
        qDebug("SSHSFTPLink: the server keeps the new file of %s from taking the old one's owner or group",
               temporary.c_str());
    if ((!made.exists || made.permissions != target.permissions)
        && sftp_chmod(sftp, temporary.c_str(), target.permissions) != SSH_OK)
        qDebug("SSHSFTPLink: the new file %s keeps its own mode", temporary.c_str());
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
    repairedFolders.clear();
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
    // The socket is made here, not by libssh, so that a cut finds it in every phase.
    int fd = openSocket(target);
    if (fd < 0) {
        ssh_free(connection);
        connection = nullptr;
        return false;
    }
    ssh_options_set(connection, SSH_OPTIONS_FD, &fd);
    // From here on the connection owns the socket and closes it when it is freed.
    if (ssh_connect(connection) != SSH_OK) {
        unpublishSocket();
        ssh_free(connection);
        connection = nullptr;
        return false;
    }
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::Connected);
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
    if (isConnected())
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

bool SSHSFTPLink::isConnected() const
{
    return connection && !isSocketClosed();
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
        return storeHostKey(acceptNewKey, approvedKeyHash);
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
    // A key of another type than the known one: the server no longer shows the known key.
    if (knownHostState == HostKeyChanged || knownHostState == HostOtherKeyType)
        removeStaleHostEntries(knownHostState == HostOtherKeyType);
    if (ssh_session_update_known_hosts(connection) != SSH_OK) {
        closeAndFree();
        return false;
    }
    return true;
}

// A changed key replaces the host's entries of that key type (of every type with allTypes)
// instead of being added beside them, so the file holds one entry per host and type.
void SSHSFTPLink::removeStaleHostEntries(bool allTypes)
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
            && entry->publickey && (allTypes || ssh_key_type(entry->publickey) == serverType);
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

bool SSHSFTPLink::loadFile(const std::string &path, std::string &content, size_t maxBytes)
{
    if (!connection || path.empty())
        return false;
    startOperation();
    return finishOperation(loadFileOnChannel(path, content, maxBytes));
}

bool SSHSFTPLink::loadFileOnChannel(const std::string &path, std::string &content, size_t maxBytes)
{
    SftpChannel channel(connection);
    if (!channel.start()) {
        storeError(channel.get());
        return false;
    }
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::ChannelStarted);
    repairFolderOnce(channel.get(), path);
    settleProbes(channel.get());
    sftp_file file = sftp_open(channel.get(), path.c_str(), O_RDONLY, 0);
    if (!file) {
        storeError(channel.get());
        std::fprintf(stderr, "Can't open file for reading: %s\n", lastError.c_str());
        return false;
    }
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::LoadFileOpened);
    // The size first, so that a huge file is refused unread; the reading is bounded as well,
    // for a file that grows meanwhile or tells no size.
    sftp_attributes attributes = sftp_fstat(file);
    const bool tooLarge = attributes && (attributes->flags & SSH_FILEXFER_ATTR_SIZE) && attributes->size > maxBytes;
    if (attributes)
        sftp_attributes_free(attributes);
    if (tooLarge)
        return refuseLargeFile(file, path, content);
    const size_t before = content.size();
    const bool read = readFile(channel.get(), file, content, maxBytes);
    if (read && content.size() - before > maxBytes)
        return refuseLargeFile(file, path, content);
    sftp_close(file);
    return read;
}

bool SSHSFTPLink::readFile(sftp_session sftp, sftp_file file, std::string &content, size_t maxBytes)
{
    const size_t start = content.size();
    std::vector<char> buffer(kReadChunk);
    while (content.size() - start <= maxBytes) {
        const ssize_t count = sftp_read(file, buffer.data(), buffer.size());
        if (count == 0)
            return true;
        if (count < 0) {
            storeError(sftp);
            std::fprintf(stderr, "Error while reading file: %s\n", lastError.c_str());
            content.clear();
            return false;
        }
        content.append(buffer.data(), size_t(count));
    }
    return true;
}

bool SSHSFTPLink::refuseLargeFile(sftp_file file, const std::string &path, std::string &content)
{
    sftp_close(file);
    content.clear();
    lastError = "File too large: " + path;
    std::fprintf(stderr, "Can't read file: %s\n", lastError.c_str());
    lastFailure = FileTooLarge;
    return false;
}

bool SSHSFTPLink::saveFile(const std::string &path, const std::string &content)
{
    if (!connection || path.empty() || content.empty())
        return false;
    startOperation();
    return finishOperation(saveFileOnChannel(path, content));
}

bool SSHSFTPLink::saveFileOnChannel(const std::string &path, const std::string &content)
{
    SftpChannel channel(connection);
    if (!channel.start()) {
        storeError(channel.get());
        return false;
    }
    sftp_session sftp = channel.get();
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::ChannelStarted);
    putLeftFilesRight(sftp);
    repairFolderOnce(sftp, path);
    const TargetFile target = readTarget(sftp, path);
    settleProbes(sftp);
    if (target.exists && !target.regular) {
        qDebug("SSHSFTPLink: %s is not a plain file, written in place", path.c_str());
        return writeInPlace(sftp, path, content);
    }
    // The target is never opened for writing: a save cut short leaves it as it was.
    const std::string temporary = sideName(path, "new");
    const mode_t mode = target.exists ? target.permissions : kDirectoryFileMode;
    sftp_file file = sftp_open(sftp, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!file && sftp_get_error(sftp) == SSH_FX_PERMISSION_DENIED) {
        qDebug("SSHSFTPLink: the folder of %s takes no new file, the file is written in place", path.c_str());
        settleProbes(sftp);
        return writeInPlace(sftp, path, content);
    }
    if (!file) {
        storeError(sftp);
        std::fprintf(stderr, "Can't open file for writing: %s\n", lastError.c_str());
        return false;
    }
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::SaveFileOpened);
    if (!writeNewFile(sftp, file, content)) {
        removeNewFile(sftp, temporary);
        return false;
    }
    if (target.exists) {
        keepAttributes(sftp, temporary, target);
        settleProbes(sftp);
    }
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::SaveFileWritten);
    if (!replaceFile(sftp, temporary, path)) {
        std::fprintf(stderr, "Can't put the written file in place: %s\n", lastError.c_str());
        removeNewFile(sftp, temporary);
        return false;
    }
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::SaveFileReplaced);
    return true;
}

// Writes, flushes to the server's disk where the server can, and closes the file. One write
// takes at most what the server's limits let a request carry, so a long content takes several.
bool SSHSFTPLink::writeNewFile(sftp_session sftp, sftp_file file, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = sftp_write(file, content.data() + done, content.size() - done);
        if (written <= 0) {
            storeError(sftp);
            std::fprintf(stderr, "Can't write data to file: %s\n", lastError.c_str());
            sftp_close(file);
            return false;
        }
        done += size_t(written);
    }
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::SaveFileFlushing);
    if (sftp_extension_supported(sftp, "fsync@openssh.com", "1") && sftp_fsync(file) != SSH_OK) {
        storeError(sftp);
        std::fprintf(stderr, "Can't write data to file: %s\n", lastError.c_str());
        sftp_close(file);
        return false;
    }
    if (sftp_close(file) != SSH_OK) {
        storeError(sftp);
        std::fprintf(stderr, "Can't close the written file: %s\n", lastError.c_str());
        return false;
    }
    return true;
}

// The target opened for writing with truncation, as where no file can be made beside it.
bool SSHSFTPLink::writeInPlace(sftp_session sftp, const std::string &path, const std::string &content)
{
    sftp_file file = sftp_open(sftp, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kDirectoryFileMode);
    if (!file) {
        storeError(sftp);
        std::fprintf(stderr, "Can't open file for writing: %s\n", lastError.c_str());
        return false;
    }
    return writeNewFile(sftp, file, content);
}

// Where the server offers a rename that replaces its target (posix-rename@openssh.com, which
// sftp_rename then sends), the path holds the old or the new file at every moment. lastError
// holds the failure.
bool SSHSFTPLink::replaceFile(sftp_session sftp, const std::string &temporary, const std::string &path)
{
    if (sftp_extension_supported(sftp, "posix-rename@openssh.com", "1")) {
        if (sftp_rename(sftp, temporary.c_str(), path.c_str()) == SSH_OK)
            return true;
        storeError(sftp);
        return false;
    }
    return replaceInTwoSteps(sftp, temporary, path);
}

// The SFTP version 3 rename never replaces a file (OpenSSH links, then unlinks). An existing
// target therefore steps aside first and is removed only once the new file stands in its
// place; when that fails, it comes back, and when the link goes in between, the next
// connection brings it back (repairFolderOnce).
bool SSHSFTPLink::replaceInTwoSteps(sftp_session sftp, const std::string &temporary, const std::string &path)
{
    if (sftp_rename(sftp, temporary.c_str(), path.c_str()) == SSH_OK)
        return true;
    storeError(sftp);
    if (!exists(sftp, path, true))
        return false;
    settleProbes(sftp);
    const std::string aside = sideName(path, "old");
    if (sftp_rename(sftp, path.c_str(), aside.c_str()) != SSH_OK) {
        storeError(sftp);
        return false;
    }
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::SaveFileMovedAside);
    if (sftp_rename(sftp, temporary.c_str(), path.c_str()) != SSH_OK) {
        storeError(sftp);
        if (sftp_rename(sftp, aside.c_str(), path.c_str()) != SSH_OK)
            leftFiles.push_back({aside, path});
        return false;
    }
    if (sftp_unlink(sftp, aside.c_str()) != SSH_OK)
        leftFiles.push_back({aside, std::string()});
    return true;
}

void SSHSFTPLink::removeNewFile(sftp_session sftp, const std::string &temporary)
{
    if (sftp_unlink(sftp, temporary.c_str()) != SSH_OK && sftp_get_error(sftp) != SSH_FX_NO_SUCH_FILE)
        leftFiles.push_back({temporary, std::string()});
}

// An old file moved aside comes back when its path is still empty; anything else goes.
void SSHSFTPLink::putLeftFilesRight(sftp_session sftp)
{
    std::vector<LeftFile> still;
    for (const LeftFile &left : leftFiles) {
        bool done = false;
        if (!left.target.empty() && !exists(sftp, left.target))
            done = sftp_rename(sftp, left.name.c_str(), left.target.c_str()) == SSH_OK;
        else
            done = sftp_unlink(sftp, left.name.c_str()) == SSH_OK;
        if (!done && sftp_get_error(sftp) != SSH_FX_NO_SUCH_FILE)
            still.push_back(left);
    }
    leftFiles.swap(still);
}

// Once per connection and folder, the files of saves that were cut off (the process ended or
// the link went while saving, so nothing remembers them): a user's file that had stepped aside
// comes back where its path is empty (the latest of them when there are several); the rest
// goes once it is old enough that no save of another console can still be using it.
void SSHSFTPLink::repairFolderOnce(sftp_session sftp, const std::string &path)
{
    const std::string folder = folderOf(path);
    if (!repairedFolders.insert(folder).second)
        return;
    std::vector<SideFile> sideFiles = listSideFiles(sftp, folder);
    std::sort(sideFiles.begin(), sideFiles.end(),
              [](const SideFile &a, const SideFile &b) { return a.modified > b.modified; });
    const std::time_t staleBefore = std::time(nullptr) - kSideFileStaleSeconds;
    for (const SideFile &side : sideFiles) {
        const std::string sidePath = folder + side.name;
        const std::string targetPath = folder + side.target;
        if (side.movedAside && !exists(sftp, targetPath)) {
            if (sftp_rename(sftp, sidePath.c_str(), targetPath.c_str()) == SSH_OK)
                qDebug("SSHSFTPLink: %s brought back from an interrupted save", targetPath.c_str());
            continue;
        }
        if (std::time_t(side.modified) < staleBefore)
            sftp_unlink(sftp, sidePath.c_str());
    }
}

bool SSHSFTPLink::eraseFile(const std::string &path)
{
    if (!connection || path.empty())
        return false;
    startOperation();
    return finishOperation(eraseFileOnChannel(path));
}

bool SSHSFTPLink::repairFolder(const std::string &path)
{
    if (!connection || path.empty())
        return false;
    startOperation();
    SftpChannel channel(connection);
    const bool started = channel.start();
    if (started)
        repairFolderOnce(channel.get(), path);
    else
        storeError(channel.get());
    return finishOperation(started);
}

bool SSHSFTPLink::eraseFileOnChannel(const std::string &path)
{
    SftpChannel channel(connection);
    if (!channel.start()) {
        storeError(channel.get());
        return false;
    }
    SSHSFTPLinkSteps::reached(SSHSFTPLinkSteps::Step::ChannelStarted);
    repairFolderOnce(channel.get(), path);
    settleProbes(channel.get());
    if (sftp_unlink(channel.get(), path.c_str()) != SSH_OK) {
        storeError(channel.get());
        std::fprintf(stderr, "Error deleting of file: %s %d.\n", path.c_str(), sftp_get_error(channel.get()));
        return false;
    }
    return true;
}

void SSHSFTPLink::cutConnection()
{
    cut = true;
    std::lock_guard<std::mutex> lock(socketMutex);
    if (socketFd >= 0)
        ::shutdown(socketFd, SHUT_RDWR);
}

// A connected TCP socket to the target's port 22, or -1. The lookup and the connection
// together take at most the connection time-out, and a cut ends either at once.
int SSHSFTPLink::openSocket(const std::string &host)
{
    // An IPv6 address may come in brackets, as libssh accepts it.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    const std::string target = bracketed ? host.substr(1, host.size() - 2) : host;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(kConnectTimeoutUsec);
    addrinfo *numeric = nullptr;
    const addrinfo numericHints = streamHints(AI_NUMERICHOST | AI_NUMERICSERV);
    std::shared_ptr<Lookup> lookup;
    addrinfo *addresses = nullptr;
    if (getaddrinfo(target.c_str(), kSshPort, &numericHints, &numeric) == 0) {
        addresses = numeric;
    } else {
        lookup = startLookup(target);
        std::unique_lock<std::mutex> lock(lookup->mutex);
        while (!lookup->finished && !cut && remainingMs(deadline) > 0)
            lookup->done.wait_for(lock, std::chrono::milliseconds(kCutCheckMs));
        if (!lookup->finished)
            return -1;
        addresses = lookup->result;
    }

    int connected = -1;
    for (const addrinfo *address = addresses; address && connected < 0 && !cut; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        if (!publishSocket(fd)) {
            ::close(fd);
            break;
        }
        bool ok = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            int ready = 0;
            while (!cut && ready == 0 && remainingMs(deadline) > 0) {
                ready = ::poll(&waiting, 1, std::min(kCutCheckMs, remainingMs(deadline)));
                if (ready < 0 && errno == EINTR)
                    ready = 0;
            }
            int error = -1;
            socklen_t length = sizeof error;
            ok = ready > 0 && !cut && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (ok) {
            // libssh expects the socket as connect() leaves a blocking one.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            connected = fd;
        } else {
            unpublishSocket();
            ::close(fd);
        }
    }
    if (numeric)
        freeaddrinfo(numeric);
    return connected;
}

// False when the link was cut already: the socket must not be used then.
bool SSHSFTPLink::publishSocket(int fd)
{
    std::lock_guard<std::mutex> lock(socketMutex);
    if (cut)
        return false;
    socketFd = fd;
    return true;
}

void SSHSFTPLink::unpublishSocket()
{
    std::lock_guard<std::mutex> lock(socketMutex);
    socketFd = -1;
}

// A failed operation says nothing sure about its connection (libssh's texts and codes do not
// tell a lost connection from a refusal): one that was cut, whose socket is closed or that
// opens no new channel serves nothing any more and is closed.
bool SSHSFTPLink::finishOperation(bool succeeded)
{
    if (succeeded) {
        lastFailure = NoFailure;
        return true;
    }
    if (lastFailure == FileTooLarge || !connection)
        return false;
    if (!cut && connectionServes()) {
        lastFailure = OperationFailed;
        return false;
    }
    const bool silent = !cut && !isSocketClosed();
    lastFailure = silent ? NoAnswer : ConnectionLost;
    lastError = silent ? kNoAnswerText : kConnectionLostText;
    std::fprintf(stderr, "Closing the connection: %s\n", lastError.c_str());
    closeAndFree();
    return false;
}

// A server that let the operation run out of time is not waited for once more.
bool SSHSFTPLink::connectionServes()
{
    if (lastError == kNoAnswerText || isSocketClosed())
        return false;
    SftpChannel probe(connection);
    return probe.startQuietly();
}

bool SSHSFTPLink::isSocketClosed() const
{
    return !connection || !ssh_is_connected(connection)
        || (ssh_get_status(connection) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

void SSHSFTPLink::closeAndFree()
{
    unpublishSocket();
    ssh_disconnect(connection);
    ssh_free(connection);
    connection = nullptr;
}

// libssh keeps the session's last error until the next one: a failure it gives no text of its
// own (a server that does not answer in time) would show the earlier one, say a missing file.
// The text is taken when the server answered with a status, when the connection is gone, or
// when the text is new since the operation began or its probes were settled.
void SSHSFTPLink::storeError(sftp_session sftp)
{
    const std::string text = ssh_get_error(connection);
    const bool answered = sftp && sftp_get_error(sftp) != SSH_FX_OK;
    if (answered || !ssh_is_connected(connection) || text != errorBeforeOperation)
        lastError = text;
    else
        lastError = kNoAnswerText;
}

void SSHSFTPLink::startOperation()
{
    lastFailure = NoFailure;
    beginOperation();
}

void SSHSFTPLink::beginOperation()
{
    errorBeforeOperation = ssh_get_error(connection);
}

// Probes whose failure is an answer (no such file, a folder that takes no new file) leave their
// status and text on the session: the requests after them are judged on their own.
void SSHSFTPLink::settleProbes(sftp_session sftp)
{
    sftp->errnum = SSH_FX_OK;
    beginOperation();
}
