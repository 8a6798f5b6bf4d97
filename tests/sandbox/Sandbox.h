#pragma once

#include <memory>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimConferences.h"
#include "tests/fixtures/eslsim/EslSimDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/freeswitch/RealServerPeers.h"
#include "tests/fixtures/mariadb/MariaDBServer.h"
#include "tests/fixtures/sshd/SshdFixture.h"

// The simulated server of the local sandbox, on one address the console signs in to:
//   - an OpenSSH server in a network namespace of its own (SshdFixture) holding the users'
//     directory files; its address is the login host, and the database and Event Socket
//     ports there are forwarded to the machine's end of the namespace, where they listen;
//   - a MariaDB with the "dispatcher" schema, the dispatcher's account and an archive whose
//     records lie around the start time (so the default search of the sign-in minute finds
//     some) and days back;
//   - the Event Socket simulator serving the directory from those files (re-read at
//     "reloadxml"), two running conferences, calls that ring and connect, mute, deaf, kick,
//     transfer and the playback of the archive's recordings for their real length.
// Without root or network namespaces there is no SSH server: everything listens on the
// given loopback address and the directory files lie in the sandbox folder.
//
// With Server::Real a real FreeSWITCH (tests/fixtures/freeswitch) takes the simulator's place,
// inside the SSH server's namespace when there is one: every registered user of the sample
// directory has a test phone that answers, the two running conferences are made by calling
// their members' phones into them, and the archive's recordings are WAV files of their
// length in the sandbox folder, which the server plays.
class Sandbox
{
public:
    enum class Server { Simulator, Real };

    Sandbox(const QString &address, const QString &folder, Server server = Server::Simulator);
    ~Sandbox();

    // Empties the folder (it must be absent, empty or an earlier sandbox folder) and starts
    // the servers. Notes (such as a missing SSH server) are collected in notes().
    bool start();
    QString errorString() const { return m_error; }
    QStringList notes() const { return m_notes; }
    bool hasSshServer() const;
    bool isRealServer() const { return m_server == Server::Real; }

    QString host() const { return m_host; }
    QString uri() const { return SampleDirectory::dispatcherId() + QLatin1Char('@') + m_host; }
    static QString sipPassword() { return QStringLiteral("Sip-pw-5522"); }
    static QString eslPassword() { return QStringLiteral("Esl-pw-7319"); }
    // On the real server this user's phone rings this long before it answers, so that a
    // ringing call can be cancelled by hand; every other phone answers after a short ring.
    static QString slowPhoneUser() { return QStringLiteral("1007"); }
    static int slowPhoneAnswerMs() { return 20000; }
    QString folder() const { return m_folder; }
    QString consoleFolder() const;
    // Where the server's directory files are (in the SSH server's folder while it runs).
    QString directoryFolder() const;

    // Copies the server's directory files into the sandbox folder (they go with the SSH server
    // or the real server).
    void keepDirectoryFiles();

private:
    bool fail(const QString &what);
    bool prepareFolder();
    void startSshd();
    bool startDatabase();
    bool insertArchive();
    bool writeDirectoryFiles();
    QString recordingPath(const QString &name) const;
    void recording(const QString &path, qint64 seconds);
    bool startEventSocket();
    bool startRealServer();
    bool writeRecordings();
    bool callConferences();
    MariaDBServer &database() { return m_peers ? m_peers->database() : *m_database; }

    QString m_address;
    QString m_folder;
    Server m_server;
    QString m_host;
    QString m_listen;
    QString m_error;
    QStringList m_notes;
    std::unique_ptr<SshdFixture> m_sshd;
    std::unique_ptr<MariaDBServer> m_database;
    EslSimulator m_eventSocket;
    EslSimConferences *m_conferences = nullptr;   // owned by m_eventSocket
    EslSimDirectory *m_directory = nullptr;       // owned by m_eventSocket
    QList<QPair<QString, qint64>> m_pendingFiles; // recordings and their length in ms
    std::unique_ptr<RealServerPeers> m_peers;     // the real server and its database
};
