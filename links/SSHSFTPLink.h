#pragma once

#include <atomic>
#include <mutex>
#include <set>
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
    // known hosts, has changed or is of another type than the known one is stored only with
    // acceptNewKey and only when its fingerprint equals approvedKeyHash (the one the
    // dispatcher was shown).
    bool connect(const std::string &host, const std::string &user, const std::string &password, bool acceptNewKey,
                 const std::string &approvedKeyHash = std::string());
    // False at once when a connection is open that has not been found broken; otherwise connect().
    bool connectIfClosed(const std::string &host, const std::string &user, const std::string &password,
                         bool acceptNewKey, const std::string &approvedKeyHash = std::string());
    // Closes the connection and opens it again with the stored login, accepting no new key.
    bool reconnect();
    // True when a connection was open and is now closed.
    bool disconnect();
    // A failed operation closes a connection it finds broken, so this is false after it.
    bool isConnected() const;
    // From any thread: ends what the link waits for, in every phase (name lookup, TCP connect,
    // handshake, login, transfer), so that it returns within a fraction of a second. No new
    // connection is opened until disconnect().
    void cutConnection();

    // Appends the whole file to content; on a failed read content is emptied. A file of more
    // than maxBytes is not read (lastFailure FileTooLarge).
    bool loadFile(const std::string &path, std::string &content, size_t maxBytes = std::string::npos);
    // Writes the content (not empty) to a new file beside the target, with the target's mode,
    // owner and group where the server allows, and renames it over the target in one step
    // where the server offers that (posix-rename@openssh.com), else in two (the old file steps
    // aside first). A failed save removes the new file (or, when the link is gone, the next
    // save does). A folder that takes no new file gets the content written into the target.
    bool saveFile(const std::string &path, const std::string &content);
    bool eraseFile(const std::string &path);
    // Puts right what interrupted saves left beside the file at path, as the first operation of
    // a connection on that folder does; false when that could not be done.
    bool repairFolder(const std::string &path);

    // What the last operation met. After every failure the link finds out whether its connection
    // still serves: one that does not is closed (the next operation connects again), and
    // lastError then says why: the connection was lost, or the server gave no answer in time.
    enum Failure {
        NoFailure,
        OperationFailed, // the connection still serves
        NoAnswer,
        ConnectionLost,
        FileTooLarge
    };
    Failure lastFailure = NoFailure;

    ssh_session connection = nullptr;
    std::string host;
    std::string user;
    std::string password;
    std::string lastError;
    // The session's error text when the running operation began.
    std::string errorBeforeOperation;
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
    // Folders whose files left by an interrupted save were put right on this connection.
    std::set<std::string> repairedFolders;

    int openSocket(const std::string &host);
    bool publishSocket(int fd);
    bool loadFileOnChannel(const std::string &path, std::string &content, size_t maxBytes);
    bool readFile(sftp_session sftp, sftp_file file, std::string &content, size_t maxBytes);
    bool refuseLargeFile(sftp_file file, const std::string &path, std::string &content);
    bool saveFileOnChannel(const std::string &path, const std::string &content);
    bool eraseFileOnChannel(const std::string &path);
    bool writeNewFile(sftp_session sftp, sftp_file file, const std::string &content);
    bool writeInPlace(sftp_session sftp, const std::string &path, const std::string &content);
    bool replaceFile(sftp_session sftp, const std::string &temporary, const std::string &path);
    bool replaceInTwoSteps(sftp_session sftp, const std::string &temporary, const std::string &path);
    void removeNewFile(sftp_session sftp, const std::string &temporary);
    void putLeftFilesRight(sftp_session sftp);
    void repairFolderOnce(sftp_session sftp, const std::string &path);
    void unpublishSocket();

    bool verifyHostKey(bool acceptNewKey, const std::string &approvedKeyHash);
    bool storeHostKey(bool acceptNewKey, const std::string &approvedKeyHash);
    bool authenticate();
    void readHostKeyHash();
    int checkKnownHosts();
    std::string knownHostsPath() const;
    void removeStaleHostEntries(bool allTypes);
    bool finishOperation(bool succeeded);
    bool connectionServes();
    bool isSocketClosed() const;
    void closeAndFree();
    void storeError(sftp_session sftp);
    void startOperation();
    void beginOperation();
    void settleProbes(sftp_session sftp);
};

extern SSHSFTPLink g_sshLink;
