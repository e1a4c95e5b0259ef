#pragma once
// The full award progress: one record with a row per award (its overall
// level and its per-band endorsements), the Tri-Lever and Vaunt counts, the
// Aspen tiers, the operator's goals and the state of the rosters and of the
// award log. The rows come from the award engine run over the award log;
// the band endorsements and the Aspen tiers from the award status
// computations, compared with the club's rosters.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/awards/award_common.hpp"
#include "skimmer/input.hpp"
#include "app/members/api.hpp"
#include "roster/roster.hpp"
#include "skimmer/award_map.hpp"
#include "util/json.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

// One band (or "ALL") line of an award row.
struct BandProgress {
  std::string band;
  std::int64_t progress = 0;
  std::int64_t target = 0;
  std::int64_t qualifiedLevel = 0;
  std::int64_t awardedLevel = 0;
  std::int64_t nextLevel = 0;
  std::int64_t nextRequired = 0;
  std::int64_t remaining = 0;
  bool isNew = false;
};
BOOST_DESCRIBE_STRUCT(BandProgress, (),
                      (band, progress, target, qualifiedLevel, awardedLevel, nextLevel, nextRequired, remaining, isNew))

// One award row; `bands` is null without band lines.
struct AwardProgress {
  std::string award;
  std::string key;
  std::optional<std::vector<BandProgress>> bands;
  BandProgress overall;
  std::int64_t baseUnit = 0;
  std::vector<std::string> missingStates;  // the four WAS rows only
};
BOOST_DESCRIBE_STRUCT(AwardProgress, (), (award, key, bands, overall, baseUnit, missingStates))
VORQ_JSON_OMIT_EMPTY(AwardProgress, "missingStates")

struct TLVProgressData {
  std::int64_t skCount = 0, bugCount = 0, ssCount = 0, uniqueCount = 0;
  std::int64_t target = 100, uniqueTarget = 300;
  bool qualified = false;
  std::int64_t awardedLevel = 0;
};
BOOST_DESCRIBE_STRUCT(TLVProgressData, (),
                      (skCount, bugCount, ssCount, uniqueCount, target, uniqueTarget, qualified, awardedLevel))

struct VAUNTMonth {
  std::string name;
  std::int64_t year = 0;
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(VAUNTMonth, (), (name, year, count))

// This month, then the month before.
struct VAUNTProgressData {
  std::vector<VAUNTMonth> months;
};
BOOST_DESCRIBE_STRUCT(VAUNTProgressData, (), (months))

struct AspenTierProgress {
  std::string tier;
  std::int64_t progress = 0, target = 0, toGo = 0;
  bool achieved = false, awarded = false;
  std::string band;  // Orange rows only
};
BOOST_DESCRIBE_STRUCT(AspenTierProgress, (), (tier, progress, target, toGo, achieved, awarded, band))
VORQ_JSON_OMIT_EMPTY(AspenTierProgress, "band")

struct AspenProgressData {
  std::vector<AspenTierProgress> tiers;
  std::vector<std::string> missingEntities;
  std::int64_t entityTotal = 16;
};
BOOST_DESCRIBE_STRUCT(AspenProgressData, (), (tiers, missingEntities, entityTotal))
VORQ_JSON_OMIT_EMPTY(AspenProgressData, "missingEntities")

struct FullAwardProgressResult {
  bool success = true;
  std::string message;
  std::optional<std::vector<AwardProgress>> awards;
  std::optional<TLVProgressData> tlv;
  std::optional<VAUNTProgressData> vaunt;
  std::optional<AspenProgressData> aspen;
  std::optional<std::vector<std::string>> goals;
  bool rosterLoaded = false;
  bool rosterStale = false;
  std::string awardLogPath;
  bool awardLogIsWatchLog = false;
};
BOOST_DESCRIBE_STRUCT(FullAwardProgressResult, (),
                      (success, message, awards, tlv, vaunt, aspen, goals, rosterLoaded, rosterStale, awardLogPath,
                       awardLogIsWatchLog))
VORQ_JSON_OMIT_EMPTY(FullAwardProgressResult, "tlv", "vaunt", "aspen")

// The operator's goals when the settings name none: fourteen tokens.
const std::vector<std::string>& defaultProgressGoals();

// ---- the level rules of the thirteen award rows ----

using LevelRule = std::int64_t (*)(std::int64_t);

// The DX rules: levels 10, 25, 50 and then every 25; the count a DX level
// requires is the level itself.
std::int64_t dxLevel(std::int64_t count);
std::int64_t dxNext(std::int64_t level);
// The points a Prefix level requires.
std::int64_t prefixRequired(std::int64_t level);

// One award row: its names, target, roster and rules. The same rules serve
// the overall line and the band lines.
struct AwardRowRule {
  std::string_view award;   // display name
  std::string_view key;     // row key
  std::string_view list;    // the engine's award list
  std::int64_t target;
  std::int64_t baseUnit;
  std::string_view roster;  // the award roster of granted levels
  bool rosterByCall;        // keyed by the member's call, else by number
  LevelRule level, next, required;
};
// The thirteen rows in their order: D, H, J, WAS, WASD, WASH, WASJ, PREFIX,
// DXC, DXQ, RC, QRPx1, QRPx2.
std::span<const AwardRowRule> awardRowRules();
const AwardRowRule* findAwardRowRule(std::string_view key);

// The entry of `key` in the roster of `type`; null without rosters, key,
// roster or entry.
const roster::MemberAward* rosterEntry(const roster::AllRosters* rosters, std::string_view type,
                                       std::string_view key);

// The overall line of a row for progress n and the granted level g.
BandProgress overallProgress(const AwardRowRule& rule, std::int64_t n, std::int64_t g);

// ---- rows from the engine ----

// The thirteen rows from the engine's award lists, with the operator's
// granted levels from the rosters.
std::vector<AwardProgress> buildProgressFromSkimmerAwards(const skimmer::AwardMap& awards,
                                                          const skimmer::Member& me,
                                                          const roster::AllRosters* rosters);
std::vector<std::string> missingWASStates(const skimmer::QSOList& list);
// The x1 and x2 points of the QRP list (band multipliers summed).
std::pair<double, double> qrpPoints(const skimmer::QSOList& list);
TLVProgressData buildTLVData(const skimmer::AwardMap& awards, const skimmer::Member& me,
                             const roster::AllRosters* rosters);

// The Vaunt count of one month over the award log's contacts (every mode).
using VauntCounter = std::function<std::int64_t(std::span<const model::QSO> qsos, int year, unsigned month)>;
// This month of `now` and the month before.
std::array<std::chrono::year_month, 2> vauntMonths(util::SysTime now);
// This month of `now` and the month before, counted by `counter`.
VAUNTProgressData buildVAUNTData(util::SysTime now, const std::function<std::int64_t(int, unsigned)>& count);

// ---- band endorsements ----

// Per-band counts of one award (band name to count).
using BandCounts = std::map<std::string, std::int64_t, std::less<>>;
using BandPoints = std::map<std::string, double, std::less<>>;

// The band lines of one award: for each award band with a count, from 6m
// down to 160m. Null when no band has a count.
std::optional<std::vector<BandProgress>> buildBandProgress(const roster::AllRosters* rosters,
                                                           const BandCounts& counts, const AwardRowRule& rule,
                                                           std::string_view rosterKey);

// What the band endorsements and the Aspen tiers read of the award status
// computations, for one member. Each source is optional: an award whose
// status is not given gets no band lines.
struct AspenTierStatusView {
  bool achieved = false;
  std::int64_t progress = 0, target = 0, toGo = 0;
};
struct AspenStatusView {
  AspenTierStatusView yellow, orange, red, gold;
  // The plain Aspen progress of each Aspen band.
  BandCounts bands;
  // The entity codes of the contacts of the "ALL" band.
  std::vector<std::string> workedEntities;
};
struct EndorsementSources {
  // Keyed by row key ("D", "H", "J"); the member number is plain.
  std::function<std::map<std::string, BandCounts>(std::string_view vorqNr)> dhj;
  std::function<std::map<std::string, BandCounts>(std::string_view vorqNr)> was;  // "WAS".."WASJ"
  std::function<BandCounts(std::string_view vorqNr)> prefix;                       // prefix points
  std::function<std::map<std::string, BandCounts>(std::string_view vorqNr, std::int64_t dxcc)> dx;  // "DXC", "DXQ"
  // "QRPx1", "QRPx2": the points of each band (cut to whole points here).
  std::function<std::map<std::string, BandPoints>(std::string_view vorqNr)> qrp;
  std::function<BandCounts(std::string_view vorqNr)> ragChew;                      // minutes per band
  std::function<std::optional<AspenStatusView>(std::string_view vorqNr)> aspen;
};

// The band counts of the three levels from their status record.
struct DHJAwardStatusResult;
std::map<std::string, BandCounts> dhjBandCounts(const DHJAwardStatusResult& status);
struct WASAwardStatusResult;
std::map<std::string, BandCounts> wasBandCounts(const WASAwardStatusResult& status);
struct PrefixAwardStatusResult;
BandCounts prefixBandCounts(const PrefixAwardStatusResult& status);
struct DXAwardStatusResult;
std::map<std::string, BandCounts> dxBandCounts(const DXAwardStatusResult& status);
struct QRPAwardStatusResult;
std::map<std::string, BandPoints> qrpBandPoints(const QRPAwardStatusResult& status);
struct RagChewAwardStatusResult;
BandCounts ragChewBandCounts(const RagChewAwardStatusResult& status);
// The tiers, the Aspen bands' progress and the entities worked.
struct AspenAwardStatusResult;
AspenStatusView aspenStatusView(const AspenAwardStatusResult& status);

// Sets the band lines of every row of the endorsement table, for the
// member whose call is the station call. Nothing without rows, list, call
// or member.
void attachBandEndorsements(std::vector<AwardProgress>& rows, const membership::MemberDB* db,
                            std::string_view stationCall, const roster::AllRosters* rosters,
                            const EndorsementSources& sources);

// The same in two steps: the per-band counts of the status computations for
// the station's member (none without list, call or member), then the band
// lines made from them. The counts do not depend on the rows, so they can be
// made while the engine runs.
struct EndorsementCounts {
  const membership::Member* member = nullptr;  // of the list the counts were made with
  std::map<std::string, BandCounts> counts;
};
EndorsementCounts endorsementCounts(const membership::MemberDB* db, std::string_view stationCall,
                                    const EndorsementSources& sources);
void attachBandEndorsements(std::vector<AwardProgress>& rows, const EndorsementCounts& counted,
                            const roster::AllRosters* rosters);

// The Orange rows: one per Aspen band with progress, else one without band.
std::vector<AspenTierProgress> aspenOrangeRows(const roster::AllRosters* rosters, std::string_view vorqNr,
                                               const AspenStatusView& status);
// The tiers for a status: Yellow, the Orange rows, Red, Gold, and the
// Canadian entities not yet worked.
AspenProgressData aspenProgressFor(const roster::AllRosters* rosters, std::string_view vorqNr,
                                   const AspenStatusView& status);
// None without list, call, member or Aspen status.
std::optional<AspenProgressData> aspenProgress(const membership::MemberDB* db, std::string_view stationCall,
                                               const roster::AllRosters* rosters, const EndorsementSources& sources);

// ---- the whole record ----

struct FullProgressEnv {
  std::shared_ptr<const AwardLogAccess> log = std::make_shared<NullAwardLogAccess>();
  std::shared_ptr<const MemberDirectory> members;
  std::shared_ptr<const AwardRosters> rosters = std::make_shared<NullAwardRosters>();
  // The rosters' stale flag (older than seven days).
  std::function<bool()> rostersStale = [] { return true; };
  std::function<util::SysTime()> now;
  // The settings' own call (read when the award log names no station).
  std::function<std::string()> myCallsign = [] { return std::string(); };
  // The operator's goal tokens: absent gives the defaults, empty gives none.
  std::function<std::optional<std::vector<std::string>>()> goals = [] {
    return std::optional<std::vector<std::string>>();
  };
  // The Vaunt count of a month; unset: no Vaunt data.
  VauntCounter vauntCount;
  EndorsementSources endorsements;
};

// What the engine gives for the award log: absent parts when it cannot run.
struct EngineProgress {
  std::optional<std::vector<AwardProgress>> rows;
  std::optional<TLVProgressData> tlv;
  // The engine's own records of the run, left to be freed.
  std::shared_ptr<void> leftovers;
};

// Frees what is handed to it on a thread of its own, started at the first
// hand-over, so that whoever hands it over does not wait for the freeing;
// what is still queued when it ends is freed as it ends.
class FreeLater {
 public:
  void add(std::shared_ptr<void> p);

 private:
  void run(std::stop_token stop);
  util::Mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::shared_ptr<void>> queue_ GUARDED_BY(mu_);
  // Last: stopped and joined before the rest goes.
  std::jthread thread_;
};

class FullProgressService {
 public:
  explicit FullProgressService(FullProgressEnv env);

  // Never fails: a failure is reported inside the record. The record of the
  // last run while nothing it depends on has changed since (the award logs,
  // the member list, the rosters and their age, the operator's call, the
  // goals, the month); callers that find none at the same time compute it
  // once. Callers hold no other lock.
  FullAwardProgressResult GetFullAwardProgress() const;

  const skimmer::SkimmerMemberCache& memberCache() const { return members_; }

 private:
  // What a record depends on besides the contents of the logs, read once
  // before a run and used by it throughout.
  struct Inputs {
    std::optional<AwardLogsStamp> logs;
    membership::MemberDBPtr db;
    roster::AllRostersPtr rosters;
    bool rostersStale = true;
    std::string myCall;
    std::optional<std::vector<std::string>> goals;
    util::SysTime now;
    // The record of one set of inputs serves another.
    bool sameRecord(const Inputs& o) const;
  };
  Inputs readInputs() const;
  // The last record when it was made from the same inputs.
  std::shared_ptr<const FullAwardProgressResult> lastFor(const Inputs& in) const EXCLUDES(lastMu_);
  FullAwardProgressResult compute(const Inputs& in) const REQUIRES(runMu_);
  // The engine run over converted contacts for the station call; nothing
  // without list, call or member under that call.
  EngineProgress awardProgressFromSkimmer(const membership::MemberDBPtr& db, std::string_view stationCall,
                                          const std::vector<skimmer::QSO>& qsos,
                                          const roster::AllRosters* rosters) const;

  FullProgressEnv env_;
  skimmer::SkimmerMemberCache members_;
  // Held for a whole run, so that callers arriving during one wait for its
  // record rather than make another; taken holding no other lock.
  mutable util::Mutex runMu_ ACQUIRED_BEFORE(lastMu_);
  // The engine's contacts, kept between runs for their storage.
  mutable skimmer::SkimmerContacts contacts_ GUARDED_BY(runMu_);
  // The engine's own records of a run: freed off the caller's path.
  mutable FreeLater leftovers_;
  mutable util::Mutex lastMu_;
  mutable std::optional<Inputs> lastInputs_ GUARDED_BY(lastMu_);
  mutable std::shared_ptr<const FullAwardProgressResult> last_ GUARDED_BY(lastMu_);
};

}  // namespace vorq::app
