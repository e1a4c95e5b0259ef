#pragma once
// The award rosters in the running program: one set for the whole process,
// read from "award-rosters.json" on first use, refreshed from the club web
// site by the task "roster-refresh" (at start, then every 2 hours, asking
// only for the lists that changed) and on request (every list in full).
// A refresh that changed rosters tells the windows ("roster-loaded") and
// wakes the statistics, whose award progress depends on the rosters.
//
// Locks: loadedRostersMu guards only the reference to the set in use (a set
// is never changed once installed); nothing else is taken while it is held.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "app/members/api.hpp"
#include "app/members/club_wait.hpp"
#include "roster/roster.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"
#include "util/single_flight.hpp"
#include "util/task.hpp"

namespace vorq::web {
class WSHub;
}

namespace vorq::app {

struct RosterRefreshResult {
  bool success = false;
  std::string message;
  std::int64_t awardCount = 0;
  std::vector<std::string> errors;  // "<award>: <why>", one per roster that failed
  std::int64_t totalMembers = 0;
  // The refresh had not ended when the request stopped waiting for it: it
  // goes on, and the message says so.
  bool pending = false;
};
BOOST_DESCRIBE_STRUCT(RosterRefreshResult, (), (success, message, awardCount, errors, totalMembers, pending))
VORQ_JSON_OMIT_EMPTY(RosterRefreshResult, "errors", "pending")

struct RosterStatusResult {
  bool success = true;
  bool loaded = false;
  std::string updatedAt;  // whole seconds, UTC
  bool stale = true;
  std::int64_t awards = 0;
};
BOOST_DESCRIBE_STRUCT(RosterStatusResult, (), (success, loaded, updatedAt, stale, awards))
VORQ_JSON_OMIT_EMPTY(RosterStatusResult, "updatedAt")

// The data of "roster-loaded".
struct RosterLoadedMessage {
  std::string updatedAt;
  std::vector<std::string> changed;
};
BOOST_DESCRIBE_STRUCT(RosterLoadedMessage, (), (updatedAt, changed))

// A set older than this (on the computer's clock) is stale: the club site
// has not answered a roster request for that long.
inline constexpr std::chrono::seconds kRosterStaleAfter{7 * 24 * 3600};

// What the roster service needs of the program.
struct RosterEnv {
  web::WSHub& push;
  // Where a refresh asked for by a request runs.
  util::TaskSet& tasks;
  // The data folder now (the cache follows a move).
  std::function<std::string()> dataDir;
  // Wakes the statistics task without waiting.
  std::function<void()> statsSignal;
  // The club site, the User-Agent, the time limit of each request.
  roster::Client client;
  // The task "roster-refresh" runs (not in the end-to-end test mode).
  bool refresh = true;
  std::chrono::steady_clock::duration refreshPeriod = std::chrono::hours(2);
  // How long a request waits for the refresh it asked for, and how many
  // wait for one refresh at a time.
  std::chrono::steady_clock::duration requestWait = kClubWait;
  std::size_t requestWaiters = kClubWaiters;
  // The computer's clock, for staleness (tests set it).
  std::function<std::chrono::system_clock::time_point()> systemNow = [] { return std::chrono::system_clock::now(); };
};

class RosterService final : public AwardRosters {
 public:
  explicit RosterService(RosterEnv env);
  // Ends the refresh under way, if any, and waits for its task.
  ~RosterService() override;
  RosterService(const RosterService&) = delete;
  RosterService& operator=(const RosterService&) = delete;

  const RosterEnv& env() const { return env_; }
  // Ends the downloads under way and every later one (shutdown).
  void stop() { stop_.request_stop(); }

  // The set in use; on first use (and after a failed read) the cache file.
  roster::AllRostersPtr getRosters() const override;

  // Every list in full, in a task of its own. Wakes the statistics when a
  // roster's content changed; tells the windows nothing. Asked for while one
  // runs, it waits for that one. It waits up to `requestWait` and answers
  // the refresh's result, or, when the refresh has not ended by then (or
  // `requestWaiters` requests wait for it already: at once), a `pending`
  // answer saying so; the refresh goes on and installs what it brings.
  RosterRefreshResult refreshRosters();
  // Only the lists changed since their Last-Modified time; when any changed,
  // "roster-loaded" to every window and the statistics woken.
  RosterRefreshResult refreshRostersIfNewer();
  RosterStatusResult getRosterStatus() const;
  std::string rosterCachePath() const;

  // The body of the task "roster-refresh": a conditional refresh now, then
  // one every refreshPeriod until stopped.
  void refreshTask(std::stop_token stop);

 private:
  // Installs a set that holds rosters (cache file first, then memory) and
  // answers for it; a set without any answers the failure.
  RosterRefreshResult finalizeRosterRefresh(const roster::AllRostersPtr& set, const std::vector<util::Error>& errors,
                                            std::string message);
  roster::Client client() const;
  void signalStats() const;

  RosterRefreshResult refreshAll();

  RosterEnv env_;
  std::stop_source stop_;
  util::SingleFlight<RosterRefreshResult> fullRefresh_;
  mutable util::SharedMutex loadedRostersMu_;
  mutable roster::AllRostersPtr loadedRosters_ GUARDED_BY(loadedRostersMu_);
};

// The texts of errors, in order.
std::vector<std::string> errorStrings(const std::vector<util::Error>& errors);

}  // namespace vorq::app
