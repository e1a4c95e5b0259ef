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

bool WindowIdentity::applyPass() {
  ++passes_;
  const auto windows = ws_.topLevelWindows();
  // A process that shows no window any more is placed afresh should one of
  // its windows come back (or its id be given to another program).
  std::set<std::uint32_t> showing;
  for (const auto& w : windows) {
    if (w.visible) showing.insert(w.pid);
  }
  std::erase_if(ours_, [&](std::uint32_t pid) { return !showing.contains(pid); });
  std::erase_if(others_, [&](std::uint32_t pid) { return !showing.contains(pid); });
  const bool unplaced = std::ranges::any_of(windows, [&](const TopWindow& w) {
    return w.visible && !ours_.contains(w.pid) && !others_.contains(w.pid);
  });
  if (unplaced) {
    ++processReads_;
    const auto snap = opts_.snapshot();
    auto set = expandDescendants(snap, opts_.processList ? opts_.processList() : std::vector<std::uint32_t>{});
    addCmdlineMatches(set, snap, opts_.browserExe, opts_.profilePrefix, opts_.portSuffix, opts_.commandLine);
    for (const auto& w : windows) {
      if (w.visible) (set.contains(w.pid) ? ours_ : others_).insert(w.pid);
    }
  }
  bool news = false;
  std::set<std::uint64_t> seen;
  for (const auto& w : windows) {
    if (!w.visible || !ours_.contains(w.pid)) continue;
    seen.insert(w.id);
    ws_.setIcons(w.id);
    auto [it, added] = stamps_.try_emplace(w.id, 0);
    news = news || added;
    if (it->second < kMaxStamps && ws_.applyIdentity(w.id)) {
      ++it->second;
      news = true;
    }
  }
  // A window gone (closed, hidden, its process no longer the program's) is
  // forgotten, so a handle used again later starts at 0.
  std::erase_if(stamps_, [&](const auto& kv) { return !seen.contains(kv.first); });
  return news;
}

void WindowIdentity::burst(std::stop_token stop, util::OneSlotSignal& refresh, Timing t, int minPasses) {
  ours_.clear();
  others_.clear();
  int quiet = 0;
  int passes = 0;
  while (passes < std::max(t.maxPasses, minPasses) && (passes < minPasses || quiet < t.quietPasses) &&
         !stop.stop_requested()) {
    quiet = applyPass() ? 0 : quiet + 1;
    ++passes;
    if (refresh.WaitFor(t.gap, stop)) {
      // Another window on its way: the burst starts over, and the processes
      // are placed afresh.
      quiet = 0;
      passes = 0;
      ours_.clear();
      others_.clear();
    }
  }
}

void WindowIdentity::run(std::stop_token stop, util::OneSlotSignal& refresh, Timing t) {
  burst(stop, refresh, t, t.startPasses);
  while (!stop.stop_requested()) {
    // Between bursts a pass now and then puts back what something else
    // changed on a window already known (a browser that set its own icon
    // again). It costs a listing of the windows; the process table is read
    // only for a window whose process was not met before.
    if (refresh.WaitFor(t.idle, stop)) {
      burst(stop, refresh, t);
    } else if (!stop.stop_requested()) {
      applyPass();
    }
  }
}

}  // namespace vorq::platform
