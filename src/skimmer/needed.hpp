#pragma once
// The spot processor, and which of the operator's award goals and targets a
// spotted member would advance. The needed-for answer runs for every spot, so
// it reads only maps fixed when the processor was built, and takes no lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "skimmer/goal_index.hpp"
#include "skimmer/spot.hpp"
#include "skimmer/timers.hpp"
#include "util/mutex.hpp"

namespace vorq::skimmer {

// The Canadian Telegraph Month section of a station ("VE3"), or empty. The
// event's own package answers it (TGMSections); a test may put its own
// answers in its place.
class EventSections {
 public:
  virtual ~EventSections() = default;
  virtual std::string CTGMSection(std::string_view call, std::string_view spc) const = 0;
};
class TGMSections final : public EventSections {
 public:
  std::string CTGMSection(std::string_view call, std::string_view spc) const override;
};

// The sprint the operator takes part in now and the type of the sprint
// that runs now. Until the sprint room provides one, no sprint runs.
class SprintSource {
 public:
  virtual ~SprintSource() = default;
  virtual std::optional<SprintContext> joinedSprint() const = 0;
  virtual std::string runningSprintType() const = 0;
};
class NoSprint final : public SprintSource {
 public:
  std::optional<SprintContext> joinedSprint() const override { return std::nullopt; }
  std::string runningSprintType() const override { return {}; }
};

using GoalsAndTargets = std::pair<std::vector<std::string>, std::vector<std::string>>;
using QSOTimes = std::unordered_map<std::string, std::vector<Time>>;

// What a processor is made of. The maps are shared, never changed values: a
// rebuild after a log or settings change makes a new processor over them
// without copying them. Absent maps read as empty.
struct SpotProcessorParts {
  Config config;
  std::shared_ptr<const MemberMap> members;  // upper-case call → member
  std::shared_ptr<const Rosters> rosters;
  std::shared_ptr<const AwardMap> awards;
  std::shared_ptr<const QSOTimes> qsosByMemberNumber;  // times of the operator's contacts per member
  Time myDDate{}, myHDate{}, myJDate{};
  std::string myDXCode;
  // Built from `awards` when absent.
  std::shared_ptr<const AwardGoalIndex> goalIndex;
  // TGMSections when absent.
  std::shared_ptr<const EventSections> sections;
};

// The clock of the spot records (whole Unix seconds of the system clock, not
// the application's clock) and the timers of the spot windows.
struct SpotServices {
  std::function<std::int64_t()> unixNow;         // system clock when empty
  std::shared_ptr<TimerService> timers;          // defaultTimerService() when empty
};

// The last frequency a station passed the filters on.
struct SpotTime {
  double FrequencyKHz = 0;
  double Timestamp = 0;  // whole Unix seconds
};

// Turns feed lines into marked spots: filters, asks the award engine's goal
// index what the station is needed for, merges reports of one station in the
// spot window and hands results one at a time to the flush callback.
//
// Threads: ParseSpot, RelevantToOperator and HandleSpot on one thread;
// LastSpotKHz and the lookup from request threads; window ends on the timer
// service's thread. Everything but the pipeline's state below is fixed at
// construction and read without a lock. The flush lock comes before the
// state lock; neither is held while the engine runs, and the state lock is
// never held while the callback runs.
class SpotProcessor : public std::enable_shared_from_this<SpotProcessor> {
  struct Key {};

 public:
  using FlushCallback = std::function<void(const SpotResult&)>;

  static std::shared_ptr<SpotProcessor> New(SpotProcessorParts parts, SpotServices services = {});

  // The processor over an engine run: the award map of its contacts (with
  // the sprint entries of `sprint` and any `extra` entries added), its goal
  // index and the contact dates per member.
  static std::shared_ptr<SpotProcessor> Build(Config config, std::shared_ptr<const MemberMap> members,
                                              const AwardProcessor& engine, const SprintSource& sprint,
                                              AwardMap extra = {}, std::shared_ptr<const EventSections> sections = nullptr,
                                              std::shared_ptr<const Rosters> rosters = nullptr,
                                              SpotServices services = {});

  SpotProcessor(Key, SpotProcessorParts parts, SpotServices services);
  ~SpotProcessor();
  SpotProcessor(const SpotProcessor&) = delete;
  SpotProcessor& operator=(const SpotProcessor&) = delete;

  GoalsAndTargets buildGoalTargetReport(std::string_view call, std::string_view band) const;
  std::vector<std::string> buildAwardTargets(const std::string& memberNr, const Member& m,
                                             const std::vector<std::string>& tokens) const;
  bool isSprintSPCNeeded(std::string_view call) const;

  // Set by the owner before the first spot; runs with the flush lock held and
  // must not close this processor.
  void setFlushCallback(FlushCallback fn) EXCLUDES(mu_);

  std::optional<Spot> ParseSpot(std::string_view line) const { return parseSpotLine(line); }
  // The result when it was delivered at once; none when dropped or waiting
  // in the spot window.
  std::optional<SpotResult> HandleSpot(const std::optional<Spot>& spot) EXCLUDES(mu_, flushMu_);
  // Whether the spot passes the operator's band, nearby-spotter,
  // calling-frequency and speed filters.
  bool RelevantToOperator(const Spot& spot) const;
  // Stops every window and delivery; when it returns no callback runs any more.
  void Close() EXCLUDES(mu_, flushMu_);
  // Close for a processor that replaces this one: the reports still waiting
  // in its spot windows (one per spotter, oldest window first) are handed
  // back instead of dropped, for the successor to judge by its own marks.
  std::vector<Spot> CloseAndTakeWaiting() EXCLUDES(mu_, flushMu_);

  // The last passing spot of an upper-case call.
  std::optional<SpotTime> lastSpotted(const std::string& call) const EXCLUDES(mu_);
  // The same with its age in whole seconds by the processor's clock (never
  // below 0), unless the spot is more than `maxAgeSeconds` old: such a spot
  // is forgotten and none is answered.
  std::optional<std::pair<SpotTime, std::int64_t>> lastSpottedWithin(const std::string& call,
                                                                     std::int64_t maxAgeSeconds) EXCLUDES(mu_);
  // Whole Unix seconds of the processor's clock (the system clock unless a
  // test gave its own).
  std::int64_t unixNow() const { return services_.unixNow(); }
  // Spot windows open now.
  std::size_t pendingWindows() const EXCLUDES(mu_);

  // Output stage.
  void aggregateSpot(SpotResult result) EXCLUDES(mu_);
  void flushPendingSpot(const std::string& key) EXCLUDES(mu_, flushMu_);
  void dispatchFlush(const SpotResult& result) EXCLUDES(mu_, flushMu_);
  std::string handleNotification(const std::string& call) EXCLUDES(mu_);

  const Config config;
  const std::shared_ptr<const MemberMap> members;
  const std::shared_ptr<const Rosters> rosters;
  const std::shared_ptr<const AwardMap> awards;
  const std::shared_ptr<const QSOTimes> qsosByMemberNumber;
  const Time myDDate{}, myHDate{}, myJDate{};
  const std::string myDXCode;
  const Time myJoinDate{};  // zero when the operator is not a member
  const std::shared_ptr<const AwardGoalIndex> goalIndex;
  const std::shared_ptr<const EventSections> sections;

 private:
  struct PendingSpot {
    SpotResult Result;
    TimerService::Id Timer = 0;
    std::uint64_t Opened = 0;  // order of the windows
  };
  bool inBands(double kHz) const;
  double now() const;

  const SpotServices services_;
  // Fixed at construction from the settings and the award map.
  std::vector<const BandRow*> bandRows_;
  bool blocksWARC_ = false;
  const SprintContext* sprint_ = nullptr;

  mutable util::Mutex flushMu_ ACQUIRED_BEFORE(mu_);
  mutable util::SharedMutex mu_;
  std::unordered_map<std::string, SpotTime> lastSpotted_ GUARDED_BY(mu_);
  std::unordered_map<std::string, double> notified_ GUARDED_BY(mu_);
  double notifiedLastSweep_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, PendingSpot> pendingSpots_ GUARDED_BY(mu_);
  FlushCallback flushCallback_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::uint64_t windowsOpened_ GUARDED_BY(mu_) = 0;
};

// The processor with its full arguments: settings, member map, rosters,
// award map, contact times, the operator's level dates and DX code.
std::shared_ptr<SpotProcessor> NewSpotProcessor(Config config, std::shared_ptr<const MemberMap> members,
                                                std::shared_ptr<const Rosters> rosters,
                                                std::shared_ptr<const AwardMap> awards,
                                                std::shared_ptr<const QSOTimes> qsosByMemberNumber, Time myDDate,
                                                Time myHDate, Time myJDate, std::string myDXCode,
                                                SpotServices services = {});

std::vector<std::string> buildAwardGoalsWithBand(std::string_view call, std::string_view band,
                                                 const std::string& memberNr, const std::string& spc, const Member& m,
                                                 const AwardGoalIndex* index, Time myDDate, Time myHDate, Time myJDate,
                                                 const std::string& myDXCode, const std::vector<std::string>& goals,
                                                 const EventSections& sections);

// The lowest Aspen tier the entity is still needed for; empty for none.
std::string aspenGoalFor(const AwardGoalIndex* index, std::string_view entity, std::string_view normBand,
                         bool qrpWanted);

std::string formatDHJAwardLevel(std::string_view letter, int count, Time levelDate, int divisor);
std::string formatDXAwardLevel(std::string_view prefix, int count);
std::string formatPrefixAwardLevel(std::int64_t totalPoints, std::string_view memberNr, const ProcessedQSO* kept);

// The label when the member lacks the level and the operator has no contact
// with it on or after both dates; empty otherwise.
std::string checkDHJTarget(std::string_view label, const std::string& memberNr, Time memberLevelDate,
                           const std::unordered_map<std::string, std::vector<Time>>& contacts, Time first,
                           Time second);

}  // namespace vorq::skimmer
