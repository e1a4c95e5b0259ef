#pragma once
// Keeps the program's identity on every window of its browser processes:
// the program's icons on every pass, its window class written at most three
// times per window. Densely at start (a fixed run of passes, browser or not:
// a window may register from a browser the program did not start) and after
// each signal (a child window's browser started, a window registered), a
// burst that ends once a few seconds pass without a new window of the
// program. Sparsely otherwise: a pass every few seconds for as long as the
// program runs, which puts the icon back on a window whose browser replaced
// it.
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
    std::chrono::milliseconds gap{250};  // between the passes of a burst
    int quietPasses = 20;                // passes in a row with nothing new that end a burst
    int maxPasses = 240;                 // passes at most after the last signal
    int startPasses = 60;                // passes at least at start, `gap` apart
    std::chrono::milliseconds idle{3000};  // between the passes outside bursts
  };
  static constexpr int kMaxStamps = 3;

  WindowIdentity(WindowSystem& ws, Options opts) : ws_(ws), opts_(std::move(opts)) {}

  // One pass over the desktop's windows; answers whether it met something
  // new (a window of the program not seen before, or an identity written).
  // The process table is read only when a visible window's process has not
  // been placed yet.
  bool applyPass();
  // Runs until `stop` is asked to stop: a burst of at least `startPasses`
  // at once, one after each signal, and a pass every `idle` between them.
  void run(std::stop_token stop, util::OneSlotSignal& refresh, Timing timing);
  // Passes `gap` apart until at least `minPasses` were made, `quietPasses`
  // in a row met nothing new and no signal came, or `maxPasses` were made
  // since the last signal.
  void burst(std::stop_token stop, util::OneSlotSignal& refresh, Timing timing, int minPasses = 0);

  int stampCount(std::uint64_t window) const {
    auto it = stamps_.find(window);
    return it == stamps_.end() ? 0 : it->second;
  }
  std::size_t trackedWindows() const { return stamps_.size(); }
  std::size_t passes() const { return passes_; }
  std::size_t processReads() const { return processReads_; }

 private:
  WindowSystem& ws_;
  Options opts_;
  // Owned by the task's thread.
  std::map<std::uint64_t, int> stamps_;
  // The processes of the windows met: the program's and the others
  // (forgotten at each burst, and each one once it shows no window, so a
  // reused process id is placed again).
  std::set<std::uint32_t> ours_, others_;
  std::size_t passes_ = 0;          // for the tests: passes made
  std::size_t processReads_ = 0;    // for the tests: process-table reads
};

}  // namespace vorq::platform
