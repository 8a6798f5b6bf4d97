#pragma once

#include <QString>

#include "tests/fixtures/eslsim/EslSimDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

// The directory and conference list a benchmark's simulator serves to the console's models:
// users "20000", "20001", ... in 50 groups of the domain "pbx.bench", and one conference
// "bench" of 50 members. The rules read it on the simulator's thread; fill() comes after serve().
class BenchDirectory
{
public:
    static const QString domain;
    static const QString conference;
    static const int groups = 50;
    static const int members = 50;

    static QString userId(int i);
    // A registered user's ringing inbound call as the server reports it; callerName comes
    // before the user's id in the caller's name.
    static EslSimulator::Event presenceEvent(const QString &user, const QString &callerName, const QString &state);

    void fill(int users);
    // Adds the list_users, user_data and conference xml_list rules; call before the
    // simulator moves to its thread.
    void serve(EslSimulator *simulator);

private:
    EslSimDirectory *directory = nullptr; // owned by the simulator
};

// Signs the process objects' client in (or reloads its directory when signed in already) and
// waits until the directory of the users filled in and the conference list are loaded.
bool loadBenchDirectory(EslSimulator *simulator, BenchDirectory &directory, int users, bool connect);
