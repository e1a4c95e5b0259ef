#include "platform/window_identity.hpp"

#include <algorithm>
#include <cctype>
#include <deque>

#include "util/text.hpp"

namespace vorq::platform {

std::set<std::uint32_t> expandDescendants(const std::vector<ProcInfo>& snapshot,
                                          const std::vector<std::uint32_t>& roots) {
  std::set<std::uint32_t> set(roots.begin(), roots.end());
  std::deque<std::uint32_t> work(roots.begin(), roots.end());
  while (!work.empty()) {
    auto parent = work.front();
    work.pop_front();
    for (const auto& p : snapshot) {
      if (p.ppid == parent && p.pid != parent && set.insert(p.pid).second) work.push_back(p.pid);
    }
  }
  return set;
}

void addCmdlineMatches(std::set<std::uint32_t>& set, const std::vector<ProcInfo>& snapshot,
                       std::string_view browserExe, std::string_view prefix, std::string_view suffix,
                       const std::function<std::string(std::uint32_t)>& commandLine) {
  if (browserExe.empty()) return;
  for (const auto& p : snapshot) {
    if (!util::EqualFoldASCII(p.exe, browserExe)) continue;
    const std::string dir = cmdlineUserDataDir(commandLine(p.pid));
    if (dir.starts_with(prefix) && dir.ends_with(suffix)) set.insert(p.pid);
  }
}

void WindowIdentity::applyPass() {
  const auto snap = opts_.snapshot();
  auto set = expandDescendants(snap, opts_.processList ? opts_.processList() : std::vector<std::uint32_t>{});
  addCmdlineMatches(set, snap, opts_.browserExe, opts_.profilePrefix, opts_.portSuffix, opts_.commandLine);
  if (set.empty()) {
    stamps_.clear();
    return;
  }
  std::set<std::uint64_t> seen;
  for (const auto& w : ws_.topLevelWindows()) {
    if (!w.visible || !set.contains(w.pid)) continue;
    seen.insert(w.id);
    ws_.setIcons(w.id);
    int& count = stamps_[w.id];
    if (count < kMaxStamps && ws_.applyIdentity(w.id)) ++count;
  }
  std::erase_if(stamps_, [&](const auto& kv) { return !seen.contains(kv.first); });
}

void WindowIdentity::run(std::stop_token stop, util::OneSlotSignal& refresh, Timing t) {
  for (int i = 0; i < t.initialPasses && !stop.stop_requested(); ++i) {
    applyPass();
    if (util::SleepUnlessStopped(stop, t.initialGap)) return;
  }
  while (!stop.stop_requested()) {
    if (!refresh.WaitFor(t.idle, stop)) {
      if (stop.stop_requested()) return;
      applyPass();
      continue;
    }
    // A burst: passes until burstPasses waits in a row pass without a signal.
    int remaining = t.burstPasses;
    while (remaining > 0 && !stop.stop_requested()) {
      applyPass();
      if (refresh.WaitFor(t.burstGap, stop)) {
        remaining = t.burstPasses - 1;
      } else {
        --remaining;
      }
    }
  }
}

}  // namespace vorq::platform
