#pragma once
// The sked poller: keeps the sked pane of the skimmer windows current. At the
// configured interval it has the club's sked page fetched and judged by the
// sked monitor published with the spot processor, turns every reported
// station into one row, keeps the last result in a cache and pushes
// "sked-entries-updated" to the skimmer windows. It runs while a consumer
// window is open, can be kicked for an immediate refresh, and can warm its
// cache once before any window asks.
//
// Locks, in nesting order: refreshMu_ (one refresh at a time, held across
// the network fetch); inside it, one at a time and briefly, the feed's lock,
// the spot processor's lock and the member list; then mu_ (the poller state
// and the cache, with the message sent under it so that cache and windows
// agree). mu_ is also taken alone and never held while waiting for the
// poller to end. warmMu_ guards only the warm-up flag. Its tasks are the
// spots room's: the room's shutdown stops them with its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "membership/membership.hpp"
#include "skimmer/sked.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

class SpotsService;
struct SpotsEnv;

// One row of the sked pane.
struct SkedEntry {
  std::string Callsign;  // the base call
  std::string VORQ;      // member number with level suffix and multiple
  std::string Name;
  std::string SPC;
  std::string Goals;    // tokens joined by ",", sprint tokens with their band
  std::string Targets;  // tokens joined by ","
  std::string Status;   // trimmed
  std::string Freq;     // MHz with four decimals, or empty
  std::string Output;   // the one-line report
  std::optional<long> Miles;
  std::optional<int> Bearing;
  bool SprintSPCNeeded = false;
};
// Its JSON form: "miles" and "bearing" left out when unknown,
// "sprintSpcNeeded" when false.
boost::json::value skedEntryJSON(const SkedEntry& e);

// The result of one fetch.
struct SkedSnapshot {
  std::vector<SkedEntry> Entries;
  std::optional<std::string> MyStatus;  // none: the operator is not logged in
  std::int64_t LoginCount = 0;          // every login of the page
};

// Where the sked page is asked for, and the poller's unit of time (a second;
// tests shorten it).
struct SkedOptions {
  skimmer::SkedServer server;
  std::chrono::milliseconds second{1000};
};

// The poll interval in seconds for a configured value: 0 or less 60, 1 to 14
// 15, above 600 600.
std::int64_t skedPollSeconds(std::int64_t checkSeconds);
// Both absent, or both present with equal text.
bool eqStringPtr(const std::optional<std::string>& a, const std::optional<std::string>& b);
// A sked status frequency token in kHz, read as the spot side reads one;
// none when it is no number.
std::optional<double> parseSkedFreqToken(std::string_view token);
// The first status frequency above 0 kHz in a spot band, in MHz with four
// decimals; empty for none.
std::string extractFreqFromStatus(std::string_view status);
// The goals with each sprint token ("GRM", "QDR-A-BONUS", ...) followed by
// the band of the frequency (MHz); unchanged without a band.
std::string annotateSprintBand(std::string_view goals, std::string_view freqMHz);
struct SkedDistance {
  std::optional<long> miles;
  std::optional<int> bearing;
};
// From the own grid to another; neither is known when a grid is empty or
// not a grid.
SkedDistance callsignDistanceBearing(std::string_view ownGrid, std::string_view otherGrid);
// The row of one reported station as its report lines give it: member
// fields (the number as the member list writes it when `db` knows the
// call), goals, targets, status and frequency. Distance, bearing and the
// sprint flag are the poller's.
SkedEntry skedEntryFromHit(const skimmer::SkedHit& hit, const membership::MemberDB* db);

class SkedPoller {
 public:
  SkedPoller(SpotsService& feed, const SpotsEnv& env);
  ~SkedPoller() = default;
  SkedPoller(const SkedPoller&) = delete;
  SkedPoller& operator=(const SkedPoller&) = delete;

  // Starts the poller when sked checking is enabled (a start while it
  // stops is remembered); sends the disabled form when it is not.
  void Start() EXCLUDES(mu_);
  // Stops it, waits up to 10 seconds for its end, clears the cache, and
  // starts it again when a start came meanwhile and a consumer is open.
  void Stop() EXCLUDES(mu_);
  // After a change of the sked settings, while a skimmer window is open.
  void RestartForConfig() EXCLUDES(mu_);
  // One background fetch when enabled, nothing is cached and no poller runs.
  void Warm() EXCLUDES(mu_, warmMu_);
  // The cache to one connection, when enabled and there is one.
  void SendCachedTo(const web::WSClientPtr& client) EXCLUDES(mu_);
  // The refresh route: a kick when enabled, else the disabled form.
  void RefreshNow();
  // After the feed connected: one forced refresh in the background while a
  // consumer window is open and sked checking is enabled.
  void PostConnectRefresh();
  // A skimmer or Telegraph Month window went away: the poller stops when no
  // consumer is left.
  void ConsumerGone();

  // One fetch turned into rows; no snapshot (and no error) when the feed
  // moved on while a spot processor was being built for it.
  util::Result<std::optional<SkedSnapshot>> GetSkedLogins(std::stop_token cancel = {});
  // One refresh: fetch, compare with the cache, store, send. `stopTest`
  // (may be empty) abandons it between its steps; `cancel` ends the fetch.
  void refreshSkedEntries(bool force, const std::function<bool()>& stopTest, std::stop_token cancel = {})
      EXCLUDES(refreshMu_, mu_);

  bool enabled() const;
  enum class State { kIdle, kRunning, kStopping };
  State state() const EXCLUDES(mu_);
  bool restartPending() const EXCLUDES(mu_);
  bool cached() const EXCLUDES(mu_);
  // Pollers started so far (tests count them).
  std::uint64_t pollersStarted() const EXCLUDES(mu_);

 private:
  void startLocked() REQUIRES(mu_);
  void runSkedPoller(std::stop_token stopSignal, std::stop_token cancel);
  void sendDisabled();
  bool consumerOpen() const;
  boost::json::value cacheMessageLocked() const REQUIRES(mu_);

  SpotsService& feed_;
  const SpotsEnv& env_;

  util::Mutex refreshMu_ ACQUIRED_BEFORE(mu_);
  mutable util::Mutex mu_;
  std::shared_ptr<std::stop_source> stop_ GUARDED_BY(mu_);
  std::shared_ptr<util::QuitSignal> done_ GUARDED_BY(mu_);
  bool restartPending_ GUARDED_BY(mu_) = false;
  std::optional<std::string> cachedEntries_ GUARDED_BY(mu_);
  std::optional<std::string> cachedMyStatus_ GUARDED_BY(mu_);
  std::int64_t cachedLoginCount_ GUARDED_BY(mu_) = 0;
  std::uint64_t started_ GUARDED_BY(mu_) = 0;

  util::Mutex warmMu_;
  bool warming_ GUARDED_BY(warmMu_) = false;
};

}  // namespace vorq::app
