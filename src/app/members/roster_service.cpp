/*
 * Keeps one roster set in memory, backed by a cache file, and replaces it as a whole after a
 * download. Both refreshes take the same path: get the held set, download against it, then let
 * finalizeRosterRefresh store the outcome. They differ in what wakes the statistics: the full one
 * compares contents, the conditional one goes by the list of changed rosters. Every download
 * carries a token of stop_, so one stop request reaches them all.
 */
#include "app/members/roster_service.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "logger/logger.hpp"
#include "util/task.hpp"
#include "util/timefmt.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

std::vector<std::string> errorStrings(const std::vector<util::Error>& errors) {
  std::vector<std::string> out;
  out.reserve(errors.size());
  for (const util::Error& e : errors) out.push_back(e.message());
  return out;
}

RosterService::RosterService(RosterEnv env) : env_(std::move(env)) {
  if (!env_.systemNow) env_.systemNow = [] { return std::chrono::system_clock::now(); };
}

RosterService::~RosterService() {
  // Stop comes first, so that awaitIdle waits for a download being cut short and not for its full
  // length. The wait is needed because the refresh works on this object.
  stop();
  fullRefresh_.awaitIdle();
}

std::string RosterService::rosterCachePath() const {
  return (std::filesystem::path(env_.dataDir()) / roster::kCacheFileName).string();
}

roster::AllRostersPtr RosterService::getRosters() const {
  {
    // The lock is released before the file is read, so a slow disk holds up no other caller.
    util::ReadLock lock(loadedRostersMu_);
    if (loadedRosters_) return loadedRosters_;
  }
  // No file, or one that cannot be read, is the same as no rosters; the
  // next call tries again.
  auto loaded = roster::LoadCache(rosterCachePath());
  if (!loaded) return nullptr;
  auto set = std::make_shared<const roster::AllRosters>(std::move(*loaded));
  util::WriteLock lock(loadedRostersMu_);
  loadedRosters_ = set;
  return set;
}

void RosterService::signalStats() const {
  if (env_.statsSignal) env_.statsSignal();
}

roster::Client RosterService::client() const {
  roster::Client c = env_.client;
  c.stop = stop_.get_token();
  return c;
}

RosterRefreshResult RosterService::finalizeRosterRefresh(const roster::AllRostersPtr& set,
                                                         const std::vector<util::Error>& errors, std::string message) {
  RosterRefreshResult r;
  r.errors = errorStrings(errors);
  // The errors are filled in before this check and so reach the caller on success too: lists that
  // failed do not fail the refresh while the set holds any roster.
  if (!set || set->Rosters.empty()) {
    r.message = "Failed to download any rosters";
    return r;
  }
  // A failed write is only logged; the set is still installed and the refresh still counts as a
  // success.
  if (auto st = set->SaveCache(rosterCachePath()); !st) {
    logger::Printf("roster: cache write failed: {}", st.error().message());
  }
  {
    util::WriteLock lock(loadedRostersMu_);
    loadedRosters_ = set;
  }
  r.success = true;
  r.message = std::move(message);
  r.awardCount = static_cast<std::int64_t>(set->Rosters.size());
  r.totalMembers = static_cast<std::int64_t>(set->totalEntries());
  return r;
}

RosterRefreshResult RosterService::refreshRosters() {
  return awaitOutsideTransfer(fullRefresh_, [this] { return refreshAll(); },
                           OutsideWait{.tasks = env_.tasks,
                                    .task = "roster-refresh-now",
                                    .wait = env_.requestWait,
                                    .waiters = env_.requestWaiters,
                                    .site = kClubSite,
                                    .what = "roster refresh",
                                    .after = "the rosters it brings are used when they arrive"});
}

RosterRefreshResult RosterService::refreshAll() {
  // Taken before finalizeRosterRefresh replaces the held set; read afterwards it would be the new
  // set, and the comparison below would find no change.
  const roster::AllRostersPtr previous = getRosters();
  roster::DownloadResult d = roster::downloadWithClient(client(), previous, /*conditional=*/false);
  RosterRefreshResult r = finalizeRosterRefresh(d.rosters, d.errors, "Rosters updated successfully");
  // Every list comes back in full, so the award progress is computed again
  // only when a roster's holders differ from those held before.
  if (r.success && (!previous || !previous->sameRosters(*d.rosters))) signalStats();
  return r;
}

RosterRefreshResult RosterService::refreshRostersIfNewer() {
  const roster::AllRostersPtr previous = getRosters();
  roster::DownloadResult d = roster::downloadWithClient(client(), previous, /*conditional=*/true);
  const std::string message = d.changed.empty() ? std::string("Rosters are already up to date")
                                                : fmt::format("Updated {} roster(s)", d.changed.size());
  RosterRefreshResult r = finalizeRosterRefresh(d.rosters, d.errors, message);
  if (r.success && !d.changed.empty()) {
    // The list of changed rosters is moved away here, so the message and the emptiness test have
    // to come before it.
    env_.push.Broadcast("roster-loaded", RosterLoadedMessage{.updatedAt = util::FormatRFC3339(d.rosters->UpdatedAt),
                                                             .changed = std::move(d.changed)});
    signalStats();
  }
  return r;
}

RosterStatusResult RosterService::getRosterStatus() const {
  RosterStatusResult r;
  const roster::AllRostersPtr set = getRosters();
  if (!set) return r;
  r.loaded = true;
  r.updatedAt = util::FormatRFC3339(set->UpdatedAt);
  r.awards = static_cast<std::int64_t>(set->Rosters.size());
  const util::SysTime now(env_.systemNow().time_since_epoch());
  // The comparison is strict: at exactly 604800 seconds the set is not yet stale. A set dated
  // ahead of the clock has a negative age and is not stale either.
  r.stale = now - set->UpdatedAt > kRosterStaleAfter;
  return r;
}

// stop_ is never reset, so stopping this task also ends a full refresh under way and every later
// download of the service.
void RosterService::refreshTask(std::stop_token stop) {
  // The program's shutdown ends a download under way at once.
  std::stop_callback onStop(stop, [this] { stop_.request_stop(); });
  util::RunPeriodic(stop, env_.refreshPeriod, [this] { (void)refreshRostersIfNewer(); });
}

}  // namespace vorq::app
