#pragma once

#include <atomic>
#include <string>

#include <libssh/libssh.h>

// One SSH connection to the server (libssh) for its users' directory files: known-hosts
// check with the key's MD5 fingerprint, password login, and file operations on a fresh
// SFTP channel each. Every operation blocks the calling thread; use it from one thread.
// Diagnostics go to stderr only; the password is never printed.
class SSHSFTPLink
{
public:
    // Result of the last host-key check (the numbers the main window reads).
    enum KnownHostState {
        HostError = -1,
        HostUnknown = 0,
        HostKnown = 1,
        HostKeyChanged = 2,
        HostOtherKeyType = 3,
        HostFileMissing = 4
    };

    SSHSFTPLink();
    virtual ~SSHSFTPLink();
    SSHSFTPLink(const SSHSFTPLink &) = delete;
    SSHSFTPLink &operator=(const SSHSFTPLink &) = delete;

    // Opens a new connection and logs in; true when logged in. A key that is absent from the
    // known hosts or has changed is stored only with acceptNewKey and only when its
    // fingerprint equals approvedKeyHash (the one the dispatcher was shown).
    bool connect(const std::string &host, const std::string &user, const std::string &password, bool acceptNewKey,
                 const std::string &approvedKeyHash = std::string());
    // False at once when a connection is open; otherwise connect().
    bool connectIfClosed(const std::string &host, const std::string &user, const std::string &password,
                         bool acceptNewKey, const std::string &approvedKeyHash = std::string());
    // Closes the connection and opens it again with the stored login, accepting no new key.
    bool reconnect();
    // True when a connection was open and is now closed.
    bool disconnect();
    bool isConnected() const { return connection != nullptr; }
    // From any thread: shuts the connection's socket down, so that an operation blocked on a
    // server that stopped answering returns at once (closing never waits for it). No new
    // connection is opened until disconnect().
    void cutConnection();

    // Appends the whole file to content; on a failed read content is emptied.
    bool loadFile(const std::string &path, std::string &content);
    // Creates or truncates the file and writes the content (not empty).
    bool saveFile(const std::string &path, const std::string &content);
    bool eraseFile(const std::string &path);

    ssh_session connection = nullptr;
    std::string host;
    std::string user;
    std::string password;
    std::string lastError;
    int knownHostState = HostUnknown;
    int authResult = 0;
    int connectResult = 0;
    std::string hostKeyHash;

private:
    std::atomic<int> socketFd{-1};
    std::atomic<bool> cut{false};

    bool verifyHostKey(bool acceptNewKey, const std::string &approvedKeyHash);
    bool storeHostKey(bool acceptNewKey, const std::string &approvedKeyHash);
    bool authenticate();
    void readHostKeyHash();
    int checkKnownHosts();
    std::string knownHostsPath() const;
    void removeStaleHostEntries();
    void closeAndFree();
    void storeError();
};

extern SSHSFTPLink g_sshLink;
