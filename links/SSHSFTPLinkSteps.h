#pragma once

#include <functional>

// Points of a connection or a save of SSHSFTPLink at which an observer may act (cut the link,
// stop the server, end the process); nothing in the console observes them.
namespace SSHSFTPLinkSteps {

enum class Step {
    Connected,          // TCP and SSH handshake done, before the key check and the login
    ChannelStarted,     // a load's, save's or erase's SFTP channel has started
    LoadFileOpened,     // the file to read is open, nothing read yet
    SaveFileOpened,     // the new file beside the target is open for writing
    SaveFileFlushing,   // the new file is written, its flush to the server's disk comes next
    SaveFileWritten,    // the new file is written, closed and has the old file's attributes
    SaveFileMovedAside, // without a one-step rename: the old file has stepped aside
    SaveFileReplaced    // the new file stands at the target's path
};

using Observer = std::function<void(Step)>;

// One observer for every link of the process, called on the link's thread; an empty one
// removes it.
void setObserver(Observer observer);
void reached(Step step);

} // namespace SSHSFTPLinkSteps
