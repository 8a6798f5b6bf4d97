#pragma once

#include <QString>

#include "tests/fixtures/eslsim/EslSimulator.h"

class ConsoleProcess;
class SignInPeers;
class VirtualDisplay;

// What the benchmarks of the console's executable share.
namespace BenchConsole {

// Signs the console in as the peers' dispatcher, its window 1280 x 900 at the top left (on the
// display when one is named, else offscreen), its standard error to a file: the console's debug
// output must not compete with the simulator for the benchmark's thread.
void prepare(ConsoleProcess &console, const SignInPeers &peers, const QString &display);

// Starts the peers and then the virtual display; false, with the reason on stderr, when one fails.
bool startPeersAndDisplay(SignInPeers &peers, VirtualDisplay &display);

// A registered user's call state as the server reports it in PRESENCE_IN: ringing when busy,
// else hung up.
EslSimulator::Event presenceEvent(const QString &userId, const QString &callerName, const QString &domain, bool busy);

// The machine's load averages of 1, 5 and 15 minutes.
QString loadAverage();

} // namespace BenchConsole
