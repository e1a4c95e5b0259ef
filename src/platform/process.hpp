#pragma once
// Processes and the user's folders, Linux implementation.
#include <string>
#include <optional>
#include <sys/types.h>

namespace vorq::platform {

// The running executable's absolute path, or empty.
std::string ExecutablePath();
// The user's home folder ($HOME, else the password database), or empty.
std::string HomeDir();

// True when a process with this id exists (also one we may not signal).
// Ids of 0 or less are never alive.
bool ProcessAlive(pid_t pid);
// The start time of a process as the text "<high>-<low>" of its 64-bit start
// tick count since boot; nothing when it cannot be read.
std::optional<std::string> ProcessStartTime(pid_t pid);

// True when the standard input is a terminal.
bool StdinIsTerminal();

}  // namespace vorq::platform
