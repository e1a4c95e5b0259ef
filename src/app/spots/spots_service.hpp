#pragma once
// The spots room's service: the one spot feed of the process. It connects
// and drops the telnet feed, builds the spot processor over the operator's
// award state (member list, rosters, award log, settings, nearby spotters),
// publishes both under one lock with a generation that every asynchronous
// step of the feed checks before it publishes, turns each flushed spot into
// one "rbn-spot" message, follows the log and the operator's call with the
// skimmer refresh, and batches raw lines and spot counts for the windows.
//
// Locks: rbnMu_ (the feed state) and rawMu_ (the raw lines) are leaves and
// never held together; rbnMu_ is held only for copies, generation tests and
// swaps, never across network work, the engine, a send or a close.
// The refresh runners' locks are leaves too. Pushes happen after release.
// contactsMu_ (the engine's contact buffer) is the outermost: it is taken
// before the log's lock and rbnMu_ and held through one engine run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "app/log/api.hpp"
#include "app/spots/api.hpp"
#include "app/spots/sked_poller.hpp"
#include "rbn/connection.hpp"
#include "app/kernel/diagnostics.hpp"
#include "rbn/spotters.hpp"
#include "skimmer/awards.hpp"
#include "skimmer/input.hpp"
#include "skimmer/lookup.hpp"
#include "skimmer/needed.hpp"
#include "skimmer/observer.hpp"
#include "skimmer/spotters.hpp"
#include "util/coalescer.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace vorq::config {
class Store;
struct Config;
}  // namespace vorq::config

namespace vorq::app {

struct SpotsEnv {
  config::Store& settings;
  web::WSHub& push;
  util::TaskSet& tasks;
  // The application clock (UTC plus the skew): months and seasons.
  std::function<std::chrono::system_clock::time_point()> now;
  SpotAwardLog& awardLog;
  SpotMemberList& members;
  SpotRosters& rosters;
  SpotGrids& grids;
  TGMSeason& season;
  skimmer::SpotObserver& observer;
  const skimmer::SprintSource& sprint;
  // The member map cache shared with the other users of the engine; the
  // room's own when null.
  const skimmer::SkimmerMemberCache* memberCache = nullptr;
  // The feed's address and timings.
  rbn::Options feed;
  // Where the spotter list is fetched.
  rbn::SpotterListSource spotterList;
  // How long a build waits for the first member list.
  std::chrono::milliseconds memberWait{5000};
  // The one retry of a failed spotter discovery after a connect.
  std::chrono::milliseconds discoveryRetry{5000};
  std::chrono::milliseconds rawPeriod{100};
  std::chrono::milliseconds tickPeriod{250};
  // How long after a consumer window's browser died the backstop decides.
  std::chrono::milliseconds exitBackstop{3000};
  // The club's sked page and the sked poller's unit of time.
  SkedOptions sked;
};

// What a build produces and the feed publishes, every part together. The
// maps are shared, never changed after publication: a reader that copied a
// pointer under the lock keeps a consistent picture.
struct InitSpotProcessorResult {
  std::shared_ptr<skimmer::ExportedSpotProcessor> sp;
  // The sked monitor made beside the processor, published and cleared with it.
  std::shared_ptr<const skimmer::ExportedSkedMonitor> sked;
  std::shared_ptr<const skimmer::MemberMap> members;
  std::shared_ptr<const skimmer::Rosters> rosters;
  std::shared_ptr<const skimmer::AwardMap> awards;
  std::shared_ptr<const skimmer::QSOTimes> qsosByMember;
  std::shared_ptr<const skimmer::StringSet> spotters;
  std::shared_ptr<const std::vector<skimmer::SpotterDistance>> nearbyDetails;
  int totalRBNSpotters = 0;
  std::shared_ptr<const std::map<std::string, long>> spotterMiles;
  std::shared_ptr<const std::map<std::string, int>> spotterBearing;
  std::shared_ptr<const skimmer::AwardProcessor> awardProcessor;
  skimmer::Time myDDate{}, myHDate{}, myJDate{};
  std::string myDXCode;
  std::string scoringCall;
  // The goal index of `awards`, made once and shared by every rebuild.
  std::shared_ptr<const skimmer::AwardGoalIndex> goalIndex;
  // The number of radius and home grid changes when its spotters were
  // looked for (see SpotsService::nearbySettings_).
  std::uint64_t nearbySettings = 0;

  // Closes the processor inside, if any.
  void close() const;
};

// One reporting spotter of an "rbn-spot".
struct SpotterInfo {
  std::string call;
  int db = 0;
  std::optional<long> miles;
  std::optional<int> bearing;
};

// The "rbn-spot" payload.
struct SkimmerSpot {
  std::int64_t timestamp = 0;
  std::string source = "LIVE";
  std::string freq;
  std::string band;
  std::string callsign;
  std::string name;
  std::string vorq;
  std::string spc;
  int db = 0;
  int wpm = 0;
  std::string goals;
  std::string targets;
  bool sprintSpcNeeded = false;
  std::string spotter;
  std::vector<SpotterInfo> spotters;
  std::optional<long> miles;
  std::optional<int> bearing;
  std::string output;
  bool offFrequencyWarn = false;
  bool wpmWarn = false;
  std::string notificationFlag;
};

// The spot before its spotter fields are filled; `nowMs` is the flush's
// wall-clock time.
SkimmerSpot skimmerSpotFromResult(const skimmer::SpotResult& result, std::int64_t nowMs);
// Fills the spotter fields: the first strictly nearest spotter with a
// known distance, else the first.
void chooseSpotter(SkimmerSpot& spot, const std::vector<skimmer::SpotterSnapshot>& spotters,
                   const std::map<std::string, long>* miles, const std::map<std::string, int>* bearing);
boost::json::value skimmerSpotJSON(const SkimmerSpot& spot);

// The "sprint-workedspcs-changed" payload; `seed` adds the seed flag.
boost::json::value sprintWorkedSPCsPayload(const skimmer::SprintContext* context, bool seed = false);

// Whether the backstop drops the feed after a consumer's browser died: not
// while a consumer window is open, the feed is down or being connected, or
// it moved to another generation; and not for a connect begun less than
// three seconds before the exit.
bool rbnExitBackstopDue(bool skimmerOpen, bool liveTGMOpen, bool connected, bool connecting, std::uint64_t genAtExit,
                        std::uint64_t genNow, std::chrono::system_clock::time_point connectStartedAt,
                        std::chrono::system_clock::time_point exitAt);

// The feed's four states.
enum class FeedState { kIdle, kPrepared, kConnecting, kConnected };

class SpotsService : public SpotFeed, public ContactObserver {
  // The poller's tasks are the room's: stopped and joined with them.
  friend class SkedPoller;

 public:
  explicit SpotsService(SpotsEnv env);
  ~SpotsService() override;
  SpotsService(const SpotsService&) = delete;
  SpotsService& operator=(const SpotsService&) = delete;

  // ---- the feed ----
  // The login call: myCallsign, else apMyCallsign, trimmed and upper-cased.
  std::string operatorCallsign() const;
  util::Status ConnectRBN() EXCLUDES(rbnMu_);
  // The connect route's connect: the attempt is claimed before this returns,
  // so that a disconnect handled afterwards cancels it however late its task
  // gets going, and runs on the task "rbn-connect". A failure other than a
  // connect already under way is told to the skimmer windows as
  // "Connection failed: <error>".
  void StartConnectRBN() EXCLUDES(rbnMu_);
  void DisconnectRBN() EXCLUDES(rbnMu_);
  bool IsRBNConnected() const override EXCLUDES(rbnMu_);
  FeedState state() const EXCLUDES(rbnMu_);
  std::uint64_t generation() const EXCLUDES(rbnMu_);
  bool rbnGenCurrent(std::uint64_t gen) const EXCLUDES(rbnMu_);
  // The published state (a copy of the pointers).
  InitSpotProcessorResult published() const EXCLUDES(rbnMu_);
  // One telnet line of the current generation's connection.
  void handleRBNLine(const std::string& line) EXCLUDES(rbnMu_, rawMu_);

  // ---- the award state ----
  struct BuildOutcome {
    std::shared_ptr<InitSpotProcessorResult> result;
    bool discoveryFailed = false;
  };
  util::Result<BuildOutcome> buildSpotProcessorResult(const std::string& loginCall, std::uint64_t gen)
      EXCLUDES(rbnMu_);
  // Publishes a build (the caller checked its generation under the same
  // hold); answers the processor it replaced, to be closed after release.
  std::shared_ptr<skimmer::ExportedSpotProcessor> publishInitResultLocked(const InitSpotProcessorResult& r)
      REQUIRES(rbnMu_);
  // Publishes a build made without a connection (the Prepared state) when
  // the generation it captured is still current, closing the processor it
  // replaces; false (nothing published) otherwise.
  bool publishPrepared(std::uint64_t gen, const InitSpotProcessorResult& r) EXCLUDES(rbnMu_);
  // Swaps the processor when the generation is current and one is
  // published; (the replaced one, accepted).
  std::pair<std::shared_ptr<skimmer::ExportedSpotProcessor>, bool> publishRebuiltSpotProcessor(
      std::uint64_t gen, std::shared_ptr<skimmer::ExportedSpotProcessor> sp,
      std::shared_ptr<const skimmer::ExportedSkedMonitor> sked) EXCLUDES(rbnMu_);
  // The published sked monitor; without one, a processor is built for the
  // operator's call and published as the Prepared state unless the feed
  // moved on meanwhile (then none, and no error).
  util::Result<std::shared_ptr<const skimmer::ExportedSkedMonitor>> skedMonitor() EXCLUDES(rbnMu_);
  void rebuildSpotProcessor() override EXCLUDES(rbnMu_);
  void setSkimmerRosterNotice(const std::string& call, const std::optional<util::Error>& error) EXCLUDES(rbnMu_);
  boost::json::value skimmerRosterNoticePayload() const EXCLUDES(rbnMu_);

  // ---- following the log and the operator's call ----
  // Asks for a refresh: at most one runs and at most one waits behind it.
  void refreshSkimmerFromMemory() override;
  void onOperatorCallsignChanged() override EXCLUDES(rbnMu_);
  // The log's notices: every change of its contacts refreshes the marks; a
  // new station call is a new operator.
  void contactChanged(std::string_view, const model::QSO&) override {}
  void contactsRefreshed() override { refreshSkimmerFromMemory(); }
  void logLoaded(bool warmSkedCache) override;
  void stationCallChanged() override { onOperatorCallsignChanged(); }
  // The settings follow-ups of the spot side.
  void settingsChanged(const config::Config& before, const config::Config& after);
  // The one-slot signal the sked poller waits on; kicked after a refresh.
  util::OneSlotSignal& skedKick() { return skedKick_; }
  SkedPoller& sked() { return *sked_; }
  // Refreshes finished and published (tests wait on it).
  std::uint64_t refreshesPublished() const { return refreshesPublished_.load(); }

  // ---- nearby spotters ----
  bool commitNearbySpotters(std::vector<skimmer::SpotterDistance> nearby, int total, std::map<std::string, long> miles,
                            std::map<std::string, int> bearings,
                            const std::function<bool()>& gateLocked = nullptr) EXCLUDES(rbnMu_);
  void retryNearbySpotterDiscovery(std::uint64_t gen, std::stop_token stop) EXCLUDES(rbnMu_);
  boost::json::value nearbySpottersPayload() const EXCLUDES(rbnMu_);
  // The stored nearby-spotter state as the diagnostics report reads it: the
  // nearby count, the total at the last discovery and each spotter's miles.
  DiagSpotterNumbers storedSpotterNumbers() const EXCLUDES(rbnMu_);
  // The report's "RBN spotter coverage" check over the settings and that state.
  DiagCheck diagRBNSpotters(const DiagProbes& probes) const EXCLUDES(rbnMu_);
  // Discovers the spotters around the home grid again and commits them,
  // unless the radius or home grid changed while it looked (then nothing is
  // committed, and no error: the change asked for a run of its own); without
  // a grid it only sends the current payload.
  util::Status refreshNearbySpotters(std::stop_token stop = {}) EXCLUDES(rbnMu_);
  // After a change of radius or home grid (stored already): every answer
  // found before it is outdated, and the runner finds the spotters again as
  // "rbn-nearby-spotters-refresh", rebuilding the processor all the same
  // when the discovery fails.
  void refreshNearbySpottersAsync();
  // The refresh route's: the same runner, started as "rbn-refresh-spotters".
  // Asked for while a run is under way, either of them runs once more when
  // that run ends, with the settings of that moment.
  void startSpotterRefresh();
  // The runner's body: one rediscovery, the failure told to the skimmer
  // windows.
  void runNearbyRefresh(std::stop_token stop);
  // The runner is at work or about to be (tests wait on it).
  bool nearbyRefreshRunning() const { return nearbyRefresh_.running(); }

  // ---- the station lookup of the skimmer window ----
  // {ready, result} over the published processor, or {ready: false,
  // message}; may wait for the found station's grid.
  boost::json::value skimmerLookup(std::string_view query) EXCLUDES(rbnMu_);

  // ---- the consumer-exit backstop ----
  // A child window's browser process ended: for a skimmer or Telegraph
  // Month window the feed is dropped a little later unless a consumer
  // remains or the feed moved on.
  void onConsumerProcessExit(const std::string& windowType) EXCLUDES(rbnMu_);
  // Backstops that have decided, either way (tests wait on it).
  std::uint64_t backstopsDecided() const { return backstopsDecided_.load(); }

  // ---- windows ----
  void sendStatus(bool connected, const std::string& message, bool toTGM = true);
  void seedSprintLockTo(const web::WSClientPtr& client);
  // A window of a type left; `clean`: it said so first.
  void childGone(const std::string& windowType, bool clean);
  void spotsCleared() { env_.observer.spotsCleared(); }

  // ---- tasks ----
  // The coalescers' one period each (the tasks loop over them).
  void flushRawLines() EXCLUDES(rawMu_);
  void flushTick();
  void runRawCoalescer(std::stop_token stop);
  void runTickCoalescer(std::stop_token stop);
  // Starts "rbn-raw-coalescer" and "rbn-tick-coalescer", which run until
  // shutdown.
  void startCoalescers();
  util::TaskSet& tasks() { return env_.tasks; }
  web::WSHub& push() { return env_.push; }
  // Drops the feed and waits for the room's tasks until the deadline.
  void shutdown(std::chrono::steady_clock::time_point deadline);

  std::size_t rawLinesWaiting() const EXCLUDES(rawMu_);
  static constexpr std::size_t kMaxRawLines = 5000;

 private:
  void onFlush(const skimmer::SpotResult& result) EXCLUDES(rbnMu_);
  void progress(std::uint64_t gen, const std::string& message) EXCLUDES(rbnMu_);
  std::shared_ptr<skimmer::ExportedSpotProcessor> newProcessor(
      skimmer::Config cfg, const InitSpotProcessorResult& parts);
  std::shared_ptr<const skimmer::ExportedSkedMonitor> newSkedMonitor(const skimmer::ExportedSpotProcessor& sp,
                                                                     const InitSpotProcessorResult& parts) const;
  // The contacts are the room's reusable buffer, held for this run alone:
  // a run in another thread waits until `hold` is let go.
  struct Scoring {
    std::string call;
    std::unique_lock<std::mutex> hold;
    const std::vector<skimmer::QSO>* contacts = nullptr;
  };
  Scoring skimmerScoringSnapshot(const skimmer::MemberMap& members);
  // The award engine over the contacts: its award map with "VAUNT", the
  // contact dates per member; sets the roster notice either way.
  struct EngineRun {
    std::shared_ptr<const skimmer::AwardProcessor> processor;
    skimmer::AwardMap awards;
    std::shared_ptr<const skimmer::QSOTimes> times;
    std::size_t kept = 0;
  };
  util::Result<EngineRun> runEngine(const std::shared_ptr<const skimmer::MemberMap>& members, const Scoring& scoring,
                                    const skimmer::Config& cfg) EXCLUDES(rbnMu_);
  std::string skimmerScoringCall(const std::string& stationCall, const skimmer::MemberMap& members) const;
  std::string grid() const;
  std::shared_ptr<const config::Config> settings() const;
  // The sprint entries of the award map; sends the worked SPCs when the
  // gate allows (after every lock is released).
  void addSprintContextToAwards(skimmer::AwardMap& awards, const std::function<bool()>& gate);
  // "CTGM" and "QZ5V_WORKED" from the award log while their season runs.
  void addTGMToAwards(skimmer::AwardMap& awards) const;
  void runRefresh() EXCLUDES(rbnMu_);
  // The spotters around the grid within the radius the settings give the
  // call; the error reads "RBN discovery failed: ...".
  util::Result<skimmer::DetailedDiscovery> discoverNearby(const std::string& grid, const std::string& call,
                                                          std::stop_token stop, long& radius) const;
  void requestNearbyRefresh(std::string taskName);
  // A build published with spotters looked for before the radius or home
  // grid changed: its processor stands, and the spotters are found again.
  void findAgainIfOutdated(const InitSpotProcessorResult& published);
  void runExitBackstop(const std::string& windowType, std::uint64_t genAtExit,
                       std::chrono::system_clock::time_point exitAt, std::stop_token stop) EXCLUDES(rbnMu_);
  // The two halves of a connect. The claim answers the attempt's generation,
  // none when the feed is connected already, or the in-progress error.
  util::Result<std::optional<std::uint64_t>> claimConnect() EXCLUDES(rbnMu_);
  util::Status runConnect(std::uint64_t gen) EXCLUDES(rbnMu_);
  // False when the program is shutting down (nothing started).
  bool startTask(std::string name, util::TaskSet::Body body);

  SpotsEnv env_;
  skimmer::SkimmerMemberCache ownCache_;
  const skimmer::SkimmerMemberCache& memberCache_;

  // The engine's contacts, kept from one run to the next so that their
  // records and texts are reused: converting into fresh memory is most of a
  // refresh. Taken before the log's lock and rbnMu_, held for a whole run.
  std::mutex contactsMu_;
  skimmer::SkimmerContacts contacts_;
  mutable util::Mutex rbnMu_;
  std::uint64_t rbnGen_ GUARDED_BY(rbnMu_) = 0;
  bool rbnConnecting_ GUARDED_BY(rbnMu_) = false;
  std::chrono::system_clock::time_point rbnConnectStartedAt_ GUARDED_BY(rbnMu_){};
  std::shared_ptr<rbn::Connection> rbnConn_ GUARDED_BY(rbnMu_);
  InitSpotProcessorResult pub_ GUARDED_BY(rbnMu_);
  std::string skimmerRosterNotice_ GUARDED_BY(rbnMu_);

  mutable util::Mutex rawMu_;
  std::deque<std::string> rawLines_ GUARDED_BY(rawMu_);
  std::atomic<std::int64_t> spotCount_{0};

  std::atomic<std::uint64_t> skimmerRefreshGen_{0};
  std::atomic<bool> nearbySpottersCommitted_{false};
  // Raised by every change of the radius or the home grid. A discovery
  // reads it before the settings and commits (under rbnMu_) only while it
  // still holds that number; the change itself asks the runner for a new
  // discovery, so the last commit is always one for the settings in force.
  std::atomic<std::uint64_t> nearbySettings_{0};
  // A settings change asked for the runner's next run (it then rebuilds the
  // processor even when the discovery fails).
  std::atomic<bool> nearbySettingsChanged_{false};
  std::atomic<std::uint64_t> refreshesPublished_{0};
  std::atomic<std::uint64_t> backstopsDecided_{0};
  // The skimmer refresh: at most one runs and at most one waits behind it.
  util::Coalescer skimmerRefresh_{[this](std::stop_token) { runRefresh(); }};
  // The rediscovery, on request and after a change of radius or home grid:
  // one at a time, however fast the settings change or the route is asked
  // and however long the spotter list's site keeps a fetch waiting; a change
  // during a fetch runs it once more, with the newest settings, when it ends.
  util::Coalescer nearbyRefresh_{[this](std::stop_token stop) { runNearbyRefresh(stop); }};
  util::OneSlotSignal skedKick_;
  // After env_: it reads the settings, the windows and the other rooms.
  std::unique_ptr<SkedPoller> sked_;

  // The room's own tasks, stopped at shutdown.
  util::Mutex tasksMu_;
  std::vector<util::Task> tasks_ GUARDED_BY(tasksMu_);
};

}  // namespace vorq::app
