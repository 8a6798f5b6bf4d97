#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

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
    // From any thread: ends what the link waits for, in every phase (name lookup, TCP connect,
    // handshake, login, transfer), so that it returns within a fraction of a second. No new
    // connection is opened until disconnect().
    void cutConnection();

    // Appends the whole file to content; on a failed read content is emptied.
    bool loadFile(const std::string &path, std::string &content);
    // Writes the content (not empty) to a new file beside the target and renames it over the
    // target, so the target holds either its old or its new content, never a part. A failed
    // save removes the new file (or, when the link is gone, the next save does).
    bool saveFile(const std::string &path, const std::string &content);
    bool eraseFile(const std::string &path);

    // Points of a request where a test may act (cut the link, freeze the server); the hook,
    // when set, runs on the link's thread.
    enum class Step { Connected, SaveFileOpened };
    std::function<void(Step)> stepHook;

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
    // The socket of the connection being made or open; guarded by socketMutex so that a cut
    // never shuts down a descriptor number that has been closed and reused meanwhile.
    std::mutex socketMutex;
    int socketFd = -1;
    std::atomic<bool> cut{false};
    // Files a save could not clean up because the connection went (its new file, or the old
    // file moved aside with the path it belongs to), put right at the next save.
    struct LeftFile
    {
        std::string name;
        std::string target; // for an old file moved aside: where it comes back when missing
    };
    std::vector<LeftFile> leftFiles;

    int openSocket(const std::string &host);
    bool publishSocket(int fd);
    bool replaceFile(sftp_session sftp, const std::string &temporary, const std::string &path);
    void removeNewFile(sftp_session sftp, const std::string &temporary);
    void putLeftFilesRight(sftp_session sftp);
    void unpublishSocket();
    void step(Step point);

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
