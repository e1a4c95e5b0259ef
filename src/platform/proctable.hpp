#pragma once
// The system's process table through /proc: which processes run, their
// parents, executables and command lines. Nothing is cached.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorq::platform {


struct ProcInfo {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  std::string exe;  // executable file name without folder
};

// Every process of the system, in /proc order. Nothing is cached.
std::vector<ProcInfo> snapshotProcesses();

// The process's command line with its arguments joined by blanks; an argument
// holding a blank or a double quote is enclosed in double quotes. Empty when
// the process is gone or cannot be read.
std::string processCommandLine(uint32_t pid);

// The value of the first "--user-data-dir=" switch of a command line, or "".
std::string cmdlineUserDataDir(std::string_view cmdline);

// Ids of the processes whose executable name equals exeName (ignoring case)
// and whose profile switch names exactly dataDir; snapshot order.
std::vector<uint32_t> browserPIDsForDataDir(std::string_view exeName, std::string_view dataDir);

}  // namespace vorq::platform
