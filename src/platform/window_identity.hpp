#pragma once
// Keeps the program's identity on every window of its browser processes:
// the program's icons on every pass, its window class written at most three
// times per window. Runs densely at start-up and after each new child window
// (a burst), sparsely otherwise.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/proctable.hpp"
#include "platform/windows.hpp"
#include "util/task.hpp"

namespace vorq::platform {

// The listed processes and all their descendants in the snapshot.
std::set<std::uint32_t> expandDescendants(const std::vector<ProcInfo>& snapshot,
                                          const std::vector<std::uint32_t>& roots);

// Adds every process of the browser executable (name compared ignoring case)
// whose profile folder begins with `prefix` and ends with `suffix`: windows
// handed to browser processes the program did not start itself.
void addCmdlineMatches(std::set<std::uint32_t>& set, const std::vector<ProcInfo>& snapshot,
                       std::string_view browserExe, std::string_view prefix, std::string_view suffix,
                       const std::function<std::string(std::uint32_t)>& commandLine);

class WindowIdentity {
 public:
  struct Options {
    // The main browser's id (when started) and every child browser's id.
    std::function<std::vector<std::uint32_t>()> processList;
    std::string browserExe;     // file name of the browser; empty: no browser
    std::string profilePrefix;  // "<runtime folder>/vorqlogger-"
    std::string portSuffix;     // "-<port>"
    std::function<std::vector<ProcInfo>()> snapshot = snapshotProcesses;
    std::function<std::string(std::uint32_t)> commandLine = processCommandLine;
  };
  struct Timing {
    int initialPasses = 60;
    std::chrono::milliseconds initialGap{250};
    std::chrono::milliseconds idle{3000};
    int burstPasses = 20;
    std::chrono::milliseconds burstGap{250};
  };
  static constexpr int kMaxStamps = 3;

  WindowIdentity(WindowSystem& ws, Options opts) : ws_(ws), opts_(std::move(opts)) {}

  // One pass over the desktop's windows.
  void applyPass();
  // Passes until `stop` is asked to stop.
  void run(std::stop_token stop, util::OneSlotSignal& refresh, Timing timing);

  int stampCount(std::uint64_t window) const {
    auto it = stamps_.find(window);
    return it == stamps_.end() ? 0 : it->second;
  }
  std::size_t trackedWindows() const { return stamps_.size(); }

 private:
  WindowSystem& ws_;
  Options opts_;
  std::map<std::uint64_t, int> stamps_;  // owned by the task's thread
};

}  // namespace vorq::platform
