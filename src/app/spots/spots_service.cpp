/*
 * Runs the spot feed: it builds a spot processor from members, rosters, award state and nearby
 * spotters, connects to RBN, passes received lines to the processor and pushes flushed spots to
 * the windows. The connection and the published parts in pub_ are guarded by rbnMu_; slow work
 * runs outside that lock on copies, and a counter noted at the start is compared again before the
 * outcome is published. Connecting and disconnecting raise the feed's counter, which mutes older
 * attempts. Log and settings changes recompute the awards or rebuild the processor from the
 * published parts while the connection stays up.
 */
#include "app/spots/spots_service.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <set>
#include <utility>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.hpp"
#include "config/store.hpp"
#include "logger/logger.hpp"
#include "rbn/bands.hpp"
#include "skimmer/context.hpp"
#include "tgm/calendar.hpp"
#include "skimmer/goal_index.hpp"
#include "util/text.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

namespace json = boost::json;
using Clock = std::chrono::system_clock;

namespace {

std::string joinComma(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ",")); }

// A list as the log lines show one: its items separated by blanks inside
// square brackets.
std::string bracketList(const std::vector<std::string>& items) {
  return "[" + fmt::format("{}", fmt::join(items, " ")) + "]";
}

// An unset time reads "none"; otherwise the time of day is cut off, so 2024-03-05 23:59 gives
// 2024-03-05.
std::string dateText(skimmer::Time t) {
  if (!skimmer::isSet(t)) return "none";
  const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::int64_t wallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- payloads ----

void InitSpotProcessorResult::close() const {
  // A default or moved-from result has no processor, so closing it does nothing.
  if (sp && sp->processor()) sp->processor()->Close();
}

// Covers what the processor knows about the spot. The spotter fields stay empty until
// chooseSpotter fills them, and it also replaces the dB value set here.
SkimmerSpot skimmerSpotFromResult(const skimmer::SpotResult& r, std::int64_t nowMs) {
  SkimmerSpot s;
  s.timestamp = nowMs;
  s.freq = rbn::FreqToMHz(r.spot.FrequencyKHz);
  s.band = rbn::FreqToBand(r.spot.FrequencyKHz);
  // With IsQZ5V set, the call is put together from the suffix: a suffix of "7" is shown as
  // "QZ5V/7".
  s.callsign = r.IsQZ5V ? "QZ5V/" + r.QZ5VSuffix : r.Callsign;
  s.name = r.MemberName;
  // Without a member number the suffix is dropped as well, so it never stands alone.
  s.vorq = r.MemberNumber.empty() ? std::string() : r.MemberNumber + r.MemberSuffix;
  s.spc = r.MemberSPC;
  s.db = r.spot.DB;
  s.wpm = r.spot.WPM;
  s.goals = joinComma(r.GoalList);
  s.targets = joinComma(r.TargetList);
  s.sprintSpcNeeded = r.SprintSPCNeeded;
  s.output = r.Output;
  s.offFrequencyWarn = r.OffFrequencyWarn;
  s.wpmWarn = r.WPMOverThreshold;
  s.notificationFlag = r.NotificationFlag;
  return s;
}

// Settles which report speaks for the spot: the nearest spotter, or the first in the list when no
// distance is known. Either map may be null, which makes its values unknown. With an empty list
// the spot is left as it was.
void chooseSpotter(SkimmerSpot& s, const std::vector<skimmer::SpotterSnapshot>& spotters,
                   const std::map<std::string, long>* miles, const std::map<std::string, int>* bearing) {
  const auto milesOf = [&](const std::string& call) -> std::optional<long> {
    if (!miles) return std::nullopt;
    auto it = miles->find(call);
    return it == miles->end() ? std::nullopt : std::optional<long>(it->second);
  };
  const auto bearingOf = [&](const std::string& call) -> std::optional<int> {
    if (!bearing) return std::nullopt;
    auto it = bearing->find(call);
    return it == bearing->end() ? std::nullopt : std::optional<int>(it->second);
  };
  if (spotters.empty()) return;
  std::size_t chosen = 0;
  if (spotters.size() >= 2) {
    std::optional<long> best;
    for (std::size_t i = 0; i < spotters.size(); ++i) {
      const auto m = milesOf(spotters[i].Callsign);
      // The strict comparison keeps the earlier spotter on a tie, and one without a distance is
      // passed over. With distances unknown, 420, 180 and 180 the third spotter, index 2, is
      // chosen.
      if (m && (!best || *m < *best)) {
        best = m;
        chosen = i;
      }
    }
    // Three spotters read "MULTIPLE(3)", and the list carries each one's own figures, while the
    // spot's miles, bearing and dB come from the chosen one alone.
    s.spotter = fmt::format("MULTIPLE({})", spotters.size());
    for (const auto& sp : spotters) s.spotters.push_back({sp.Callsign, sp.DB, milesOf(sp.Callsign), bearingOf(sp.Callsign)});
  } else {
    s.spotter = spotters[0].Callsign;
  }
  const auto& pick = spotters[chosen];
  s.miles = milesOf(pick.Callsign);
  s.bearing = bearingOf(pick.Callsign);
  s.db = pick.DB;
}

// Flags, distances, bearings and the spotter list are left out when unset rather than sent as
// false or null, so a reader must take a missing key as "not known" or "no". A distance of 0 is
// still sent.
json::value skimmerSpotJSON(const SkimmerSpot& s) {
  json::object o;
  o["timestamp"] = s.timestamp;
  o["source"] = s.source;
  o["freq"] = s.freq;
  o["band"] = s.band;
  o["callsign"] = s.callsign;
  o["name"] = s.name;
  o["vorq"] = s.vorq;
  o["spc"] = s.spc;
  o["db"] = s.db;
  o["wpm"] = s.wpm;
  o["goals"] = s.goals;
  o["targets"] = s.targets;
  if (s.sprintSpcNeeded) o["sprintSpcNeeded"] = true;
  o["spotter"] = s.spotter;
  if (!s.spotters.empty()) {
    json::array a;
    for (const auto& sp : s.spotters) {
      json::object e;
      e["call"] = sp.call;
      e["db"] = sp.db;
      if (sp.miles) e["miles"] = *sp.miles;
      if (sp.bearing) e["bearing"] = *sp.bearing;
      a.push_back(std::move(e));
    }
    o["spotters"] = std::move(a);
  }
  if (s.miles) o["miles"] = *s.miles;
  if (s.bearing) o["bearing"] = *s.bearing;
  o["output"] = s.output;
  if (s.offFrequencyWarn) o["offFrequencyWarn"] = true;
  if (s.wpmWarn) o["wpmWarn"] = true;
  if (!s.notificationFlag.empty()) o["notificationFlag"] = s.notificationFlag;
  return o;
}

// A null context means no joined sprint and gives active false with an empty list. The seed flag
// marks the message as a window's starting state and is sent only when true.
json::value sprintWorkedSPCsPayload(const skimmer::SprintContext* ctx, bool seed) {
  json::object o;
  o["active"] = ctx != nullptr;
  if (!ctx) {
    o["spcs"] = json::array();
  } else if (ctx->SPCs.empty()) {
    // A sprint with no SPC worked yet; readers take null as none.
    o["spcs"] = seed ? json::value(json::array()) : json::value(nullptr);
  } else {
    // Sorted so that the same set of SPCs gives the same payload whatever order the context holds
    // them in.
    std::vector<std::string> spcs(ctx->SPCs.begin(), ctx->SPCs.end());
    std::sort(spcs.begin(), spcs.end());
    json::array a;
    for (auto& s : spcs) a.emplace_back(s);
    o["spcs"] = std::move(a);
  }
  o["sprintType"] = ctx ? ctx->Type : std::string();
  if (seed) o["seed"] = true;
  return o;
}

// ---- the service ----

SpotsService::SpotsService(SpotsEnv env)
    : env_(std::move(env)),
      memberCache_(env_.memberCache ? *env_.memberCache : ownCache_),
      sked_(std::make_unique<SkedPoller>(*this, env_)) {}

SpotsService::~SpotsService() {
  // The room's tasks run on `this`: a task the shutdown deadline left
  // running is stopped and joined before the room's memory goes.
  std::vector<util::Task> running;
  {
    // Taking the list out frees tasksMu_ for the joins below: a task being joined may itself call
    // startTask, which needs that lock.
    util::MutexLock lk(tasksMu_);
    running.swap(tasks_);
  }
  // All are asked to stop before the first join, so they wind down side by side instead of one
  // after another.
  for (auto& t : running) t.requestStop();
  for (auto& t : running) t.stop();
  // Goes only after the joins, because a running connect still calls into it.
  sked_.reset();
  // Whatever is still published goes with the room; its callbacks end here.
  InitSpotProcessorResult left;
  std::shared_ptr<rbn::Connection> conn;
  {
    // The parts are taken under the lock but closed after it, since the connection's and the
    // processor's callbacks take rbnMu_ themselves.
    util::MutexLock lk(rbnMu_);
    left = std::move(pub_);
    conn = std::move(rbnConn_);
  }
  if (conn) conn->Disconnect();
  left.close();
}

std::shared_ptr<const config::Config> SpotsService::settings() const { return env_.settings.LoadConfig(); }

// Falls back to apMyCallsign when myCallsign is blank after normalizing. An empty answer means
// that neither is set, or that there are no settings, and callers must check for it.
std::string SpotsService::operatorCallsign() const {
  auto c = settings();
  if (!c) return {};
  std::string call = util::Normalize(c->myCallsign);
  if (call.empty()) call = util::Normalize(c->apMyCallsign);
  return call;
}

std::string SpotsService::grid() const {
  auto c = settings();
  return c ? util::Normalize(c->myGridsquare) : std::string();
}

// Starts a task and keeps its handle, so that shutdown and the destructor can stop it. On false no
// handle was obtained, and the caller must undo whatever the body would have cleaned up, as
// StartConnectRBN does.
bool SpotsService::startTask(std::string name, util::TaskSet::Body body) {
  util::Task t = env_.tasks.start(std::move(name), std::move(body));
  if (!t) return false;
  util::MutexLock lk(tasksMu_);
  // Finished handles are dropped at each start, so the list does not grow with every refresh.
  std::erase_if(tasks_, [](const util::Task& x) { return x.finished(); });
  tasks_.push_back(std::move(t));
  return true;
}

// The connection is stored only after Connect succeeded, so an attempt still under way counts as
// not connected.
bool SpotsService::IsRBNConnected() const {
  util::MutexLock lk(rbnMu_);
  return rbnConn_ != nullptr;
}

FeedState SpotsService::state() const {
  util::MutexLock lk(rbnMu_);
  // Connecting and connected do not overlap: a claim is refused while a connection is held, and
  // runConnect stores the connection and clears the flag under one lock. Prepared means that a
  // processor is published without a connection.
  if (rbnConnecting_) return FeedState::kConnecting;
  if (rbnConn_) return FeedState::kConnected;
  return pub_.sp ? FeedState::kPrepared : FeedState::kIdle;
}

std::uint64_t SpotsService::generation() const {
  util::MutexLock lk(rbnMu_);
  return rbnGen_;
}

// The answer may be outdated as soon as the lock is released, so steps that publish compare again
// under the lock they write with. Code already holding rbnMu_ compares rbnGen_ directly instead of
// calling this.
bool SpotsService::rbnGenCurrent(std::uint64_t gen) const {
  util::MutexLock lk(rbnMu_);
  return gen == rbnGen_;
}

// A copy taken under the lock; its shared pointers keep the parts alive even if they are replaced
// right afterwards.
InitSpotProcessorResult SpotsService::published() const {
  util::MutexLock lk(rbnMu_);
  return pub_;
}

void SpotsService::sendStatus(bool connected, const std::string& message, bool toTGM) {
  const json::value data{{"connected", connected}, {"message", message}};
  env_.push.SendToWindow("skimmer", "rbn-status", data);
  // Skimmer windows get every status; toTGM decides whether the tgm windows hear it too.
  if (toTGM) env_.push.SendToWindow("tgm", "rbn-status", data);
}

void SpotsService::progress(std::uint64_t gen, const std::string& message) {
  // Progress is sent as "not connected" because the feed is not up yet, and an overtaken attempt
  // stays silent.
  if (rbnGenCurrent(gen)) sendStatus(false, message);
}

// ---- connect and disconnect ----

util::Result<std::optional<std::uint64_t>> SpotsService::claimConnect() {
  util::MutexLock lk(rbnMu_);
  // There are three answers: an empty optional when a connection is already held, an error when
  // another attempt is running, and a generation number when the attempt now belongs to the
  // caller. Checking and claiming under one lock keeps two callers from both winning.
  if (rbnConn_) return std::optional<std::uint64_t>{};
  if (rbnConnecting_) return util::fail(kErrRBNConnectInProgress);
  // A new number outdates whatever earlier attempts still have running.
  const std::uint64_t gen = ++rbnGen_;
  rbnConnecting_ = true;
  rbnConnectStartedAt_ = Clock::now();
  return std::optional<std::uint64_t>{gen};
}

// Connects on the calling thread and returns when the attempt is over. An existing connection
// counts as success.
util::Status SpotsService::ConnectRBN() {
  auto claim = claimConnect();
  if (!claim) return std::unexpected(claim.error());
  if (!*claim) return {};
  return runConnect(**claim);
}

void SpotsService::StartConnectRBN() {
  auto claim = claimConnect();
  // A connect already under way elsewhere says nothing.
  if (!claim || !*claim) return;
  // The claim is made before the task starts, so a second request right behind this one already
  // finds the attempt under way.
  const std::uint64_t gen = **claim;
  const bool started = startTask("rbn-connect", [this, gen](std::stop_token) {
    // The last argument keeps a failed connect from the tgm windows; only the skimmer windows are
    // told.
    if (auto st = runConnect(gen); !st) sendStatus(false, "Connection failed: " + st.error().message(), false);
  });
  if (!started) {
    util::MutexLock lk(rbnMu_);
    // The body never ran, so nothing else would clear the flag, and later connects would be
    // refused as in progress. The comparison spares a newer attempt that has claimed it since.
    if (rbnGen_ == gen) rbnConnecting_ = false;
  }
}

// Carries out a claimed attempt: build the processor, connect, then publish both if the generation
// still holds. A failed build is only logged; the feed is connected all the same, and what was
// published before stays in place.
util::Status SpotsService::runConnect(std::uint64_t gen) {
  // Every way out clears the attempt, unless a newer one owns the flag.
  struct Done {
    SpotsService& s;
    std::uint64_t gen;
    ~Done() {
      util::MutexLock lk(s.rbnMu_);
      if (s.rbnGen_ == gen) s.rbnConnecting_ = false;
    }
  } done{*this, gen};

  const std::string call = operatorCallsign();
  if (call.empty()) return util::fail("no callsign configured");
  // Cleared here so that the later discovery retry can tell whether a spotter list was committed
  // after this connect began.
  nearbySpottersCommitted_.store(false);

  std::shared_ptr<InitSpotProcessorResult> result;
  bool discoveryFailed = false;
  if (auto built = buildSpotProcessorResult(call, gen); !built) {
    logger::Printf("RBN: spot processor init failed: {}", built.error().message());
  } else {
    result = std::move(built->result);
    discoveryFailed = built->discoveryFailed;
  }

  // The callbacks carry the generation, so a connection that outlives its attempt reports nothing.
  // They can fire before the result below is published; such lines are kept as raw text but parsed
  // only if an earlier processor is in place.
  auto conn = rbn::Connection::NewConnection(
      env_.tasks, call,
      [this, gen](bool connected, const std::string& message) {
        if (!rbnGenCurrent(gen)) return;
        sendStatus(connected, message);
        logger::Printf("RBN: {}", message);
      },
      [this, gen](const std::string& line) {
        if (rbnGenCurrent(gen)) handleRBNLine(line);
      },
      env_.feed);
  if (auto st = conn->Connect(); !st) {
    logger::Printf("RBN: connection failed: {}", st.error().message());
    // The result was not published, so nobody else would close its processor.
    if (result) result->close();
    return st;
  }

  std::shared_ptr<skimmer::ExportedSpotProcessor> replaced;
  bool current = false;
  {
    util::MutexLock lk(rbnMu_);
    // Processor, connection and flag change in one locked step, so a disconnect comes either
    // wholly before it, and is noticed here, or wholly after it, and takes down everything stored.
    current = rbnGen_ == gen;
    if (current) {
      if (result) replaced = publishInitResultLocked(*result);
      rbnConn_ = conn;
      rbnConnecting_ = false;
    }
  }
  if (!current) {
    // A disconnect came first: this attempt leaves nothing behind.
    conn->Disconnect();
    if (result) result->close();
    // Being overtaken is no failure; an error here would make StartConnectRBN send "Connection
    // failed" after the user's own disconnect.
    return {};
  }
  // Closed only after the lock is released, because the processor's flush callback, onFlush, takes
  // rbnMu_ itself.
  if (replaced && replaced->processor()) replaced->processor()->Close();
  if (result) {
    // The feed said "Connected" before these spotters were kept, so a
    // window that asked for them on hearing it may have got none: tell the
    // windows now. An outdated answer is found again and told by that run.
    findAgainIfOutdated(*result);
    // nearbyDetails is null when no grid is set or the discovery failed, and then there is no list
    // to announce.
    if (result->nearbyDetails && result->nearbySettings == nearbySettings_.load())
      env_.push.SendToWindow("skimmer", "rbn-nearby-spotters", nearbySpottersPayload());
  }
  sked_->PostConnectRefresh();
  // Until the retry commits a nearby list, the processor works with the list of all spotters.
  if (discoveryFailed) {
    env_.push.SendToWindow("skimmer", "rbn-nearby-spotters-error",
                           json::value{{"message", "Spotter discovery failed; retrying..."}});
    startTask("rbn-spotter-discovery-retry",
              [this, gen](std::stop_token stop) { retryNearbySpotterDiscovery(gen, stop); });
  }
  return {};
}

// Takes down the connection and everything published. With nothing connected it still raises the
// generation, which is how an attempt in progress is cancelled: it finds the change when it comes
// to publish.
void SpotsService::DisconnectRBN() {
  std::shared_ptr<rbn::Connection> conn;
  InitSpotProcessorResult was;
  {
    util::MutexLock lk(rbnMu_);
    ++rbnGen_;
    // Cleared here so a new connect can be claimed at once, without waiting for the cancelled
    // attempt to finish.
    rbnConnecting_ = false;
    conn = std::move(rbnConn_);
    rbnConn_.reset();
    was = std::move(pub_);
    // A move empties the shared pointers but leaves plain fields such as the spotter total behind,
    // so the state is replaced by a fresh one.
    pub_ = InitSpotProcessorResult{};
  }
  if (conn) {
    conn->Disconnect();
    logger::Line("RBN: disconnected");
  }
  was.close();
}

// The caller must hold rbnMu_ and close the returned processor after releasing it. Null comes back
// when the same processor is published again, so that one in use is not closed.
std::shared_ptr<skimmer::ExportedSpotProcessor> SpotsService::publishInitResultLocked(
    const InitSpotProcessorResult& r) {
  std::shared_ptr<skimmer::ExportedSpotProcessor> old = pub_.sp;
  pub_ = r;
  return old != r.sp ? old : nullptr;
}

// Publishes a processor without a connection. On false nothing was stored and r is not closed, so
// it remains the caller's to dispose of.
bool SpotsService::publishPrepared(std::uint64_t gen, const InitSpotProcessorResult& r) {
  std::shared_ptr<skimmer::ExportedSpotProcessor> replaced;
  {
    util::MutexLock lk(rbnMu_);
    if (gen != rbnGen_) return false;
    replaced = publishInitResultLocked(r);
  }
  if (replaced && replaced->processor()) replaced->processor()->Close();
  findAgainIfOutdated(r);
  return true;
}

// Swaps only the processor and its sked monitor and leaves the other published parts alone. It
// refuses when the feed was reset since the generation was read, or when nothing is published; the
// second value tells, and the new processor then stays the caller's to close.
std::pair<std::shared_ptr<skimmer::ExportedSpotProcessor>, bool> SpotsService::publishRebuiltSpotProcessor(
    std::uint64_t gen, std::shared_ptr<skimmer::ExportedSpotProcessor> sp,
    std::shared_ptr<const skimmer::ExportedSkedMonitor> sked) {
  util::MutexLock lk(rbnMu_);
  if (gen != rbnGen_ || !pub_.sp) return {nullptr, false};
  pub_.sked = std::move(sked);
  std::shared_ptr<skimmer::ExportedSpotProcessor> old = std::exchange(pub_.sp, std::move(sp));
  return {std::move(old), true};
}

// ---- lines and spots ----

void SpotsService::handleRBNLine(const std::string& line) {
  {
    // At kMaxRawLines the oldest lines make room, so the buffer stays bounded when lines come
    // faster than flushRawLines takes them.
    util::MutexLock lk(rawMu_);
    while (rawLines_.size() >= kMaxRawLines) rawLines_.pop_front();
    rawLines_.push_back(line);
  }
  std::shared_ptr<skimmer::ExportedSpotProcessor> sp;
  {
    util::MutexLock lk(rbnMu_);
    // The shared pointer is copied so that the line is handled without the lock, and the processor
    // survives a rebuild that replaces it meanwhile.
    sp = pub_.sp;
  }
  if (!sp || !sp->processor()) return;
  skimmer::SpotProcessor& p = *sp->processor();
  std::optional<skimmer::Spot> spot = p.ParseSpot(line);
  if (!spot) return;
  // Every line that parses as a spot counts, before any judging, so the tick shows the feed's
  // activity and not the number of matches.
  spotCount_.fetch_add(1);
  // The observer hears of a relevant spot at once, whereas the processor may hold it in a window
  // until it flushes.
  if (p.RelevantToOperator(*spot)) env_.observer.spotRelevant(*spot);
  (void)p.HandleSpot(spot);
}

// Called by the processor when a spot is ready to show. The timestamp is therefore the moment of
// the flush, not that of the first report.
void SpotsService::onFlush(const skimmer::SpotResult& result) {
  SkimmerSpot spot = skimmerSpotFromResult(result, wallMillis());
  std::shared_ptr<const std::map<std::string, long>> miles;
  std::shared_ptr<const std::map<std::string, int>> bearing;
  {
    util::MutexLock lk(rbnMu_);
    // Both maps are taken under one lock, so they stem from the same discovery. They are const
    // once published, so sharing the pointers is enough and the reading needs no lock.
    miles = pub_.spotterMiles;
    bearing = pub_.spotterBearing;
  }
  chooseSpotter(spot, result.Spotters, miles.get(), bearing.get());
  (void)env_.grids.ResolveGridAsync(result.Callsign);
  env_.push.SendToWindow("skimmer", "rbn-spot", skimmerSpotJSON(spot));
}

std::size_t SpotsService::rawLinesWaiting() const {
  util::MutexLock lk(rawMu_);
  return rawLines_.size();
}

// ---- the award state ----

std::string SpotsService::skimmerScoringCall(const std::string& stationCall, const skimmer::MemberMap& members) const {
  std::string call = util::Normalize(stationCall);
  // The log's station call counts only if it is a member. A log kept under a call that is not on
  // the member list is scored as the operator, whose call may itself be empty or no member.
  if (!call.empty() && members.contains(call)) return call;
  return operatorCallsign();
}

// Returns the log's contacts together with the call to score them for. The result still holds
// contactsMu_, and its contacts pointer leads into contacts_, which the next snapshot refills, so
// it must not be read once hold is unlocked.
SpotsService::Scoring SpotsService::skimmerScoringSnapshot(const skimmer::MemberMap& members) {
  auto cfg = settings();
  const std::string myCall = cfg ? std::string(util::TrimSpace(cfg->myCallsign)) : std::string();
  Scoring s;
  s.hold = std::unique_lock(contactsMu_);
  // Room for the contacts is made outside the log's lock; the fill under
  // it, shared out on the task pool, only writes into memory in use.
  std::size_t logged = 0, taken = 0;
  // This pass only counts, to size the memory; the second one copies the contacts.
  env_.awardLog.readAwardLog([&](const model::LogFile& log) {
    logged = log.QSOs.size();
    taken = skimmer::SkimmerContacts::countTaken(log.QSOs);
  });
  contacts_.prepare(logged, taken);
  std::string station;
  env_.awardLog.readAwardLog([&](const model::LogFile& log) {
    station = std::string(util::TrimSpace(log.StationCallsign));
    // A log without a station call is treated as kept under the configured callsign.
    if (station.empty()) station = myCall;
    contacts_.fill(log.QSOs);
  });
  s.contacts = &contacts_.contacts();
  s.call = skimmerScoringCall(station, members);
  return s;
}

void SpotsService::addTGMToAwards(skimmer::AwardMap& awards) const {
  const auto now = std::chrono::floor<std::chrono::seconds>(env_.now());
  // Outside both seasons the log is not read at all and the awards stay as they are.
  if (!tgm::QZ5VSeasonYear(now) && !tgm::CTGMSeasonYear(now)) return;
  env_.awardLog.readAwardLog([&](const model::LogFile& log) { skimmer::addTGMToAwards(&awards, log.QSOs, now); });
}

// Adds SPRINT_TYPE while a sprint is running and SPRINT only when one is joined. The windows are
// told even when none is joined, so that they drop an earlier sprint. A null gate means always
// send; a gate that refuses stops the message but not the additions.
void SpotsService::addSprintContextToAwards(skimmer::AwardMap& awards, const std::function<bool()>& gate) {
  if (std::string type = env_.sprint.runningSprintType(); !type.empty()) awards["SPRINT_TYPE"] = std::move(type);
  std::optional<skimmer::SprintContext> ctx = env_.sprint.joinedSprint();
  if (ctx) awards["SPRINT"] = *ctx;
  // Sent after every lock of the walk is released.
  if (!gate || gate())
    env_.push.SendToWindow("skimmer", "sprint-workedspcs-changed", sprintWorkedSPCsPayload(ctx ? &*ctx : nullptr));
}

// Without an error the text is empty, which clears the notice in the windows.
void SpotsService::setSkimmerRosterNotice(const std::string& call, const std::optional<util::Error>& error) {
  const std::string text =
      error ? call + " is not on the VORQ roster, so the award needed-for flags are off. Set Station Callsign in "
                     "Settings to a member callsign."
            : std::string();
  bool changed = false;
  {
    util::MutexLock lk(rbnMu_);
    // Compared and stored in one locked step, so repeated refreshes with the same outcome send the
    // notice once.
    changed = skimmerRosterNotice_ != text;
    skimmerRosterNotice_ = text;
  }
  if (changed) env_.push.SendToWindow("skimmer", "skimmer-notice", json::value{{"message", text}});
}

json::value SpotsService::skimmerRosterNoticePayload() const {
  util::MutexLock lk(rbnMu_);
  return json::value{{"message", skimmerRosterNotice_}};
}

// Takes the award state, dates and goal index from r as they are now, so r must be filled in
// before the call.
std::shared_ptr<skimmer::ExportedSpotProcessor> SpotsService::newProcessor(skimmer::Config cfg,
                                                                          const InitSpotProcessorResult& r) {
  auto sp = skimmer::SpotProcessor::New({.config = std::move(cfg),
                                         .members = r.members,
                                         .rosters = r.rosters,
                                         .awards = r.awards,
                                         .qsosByMemberNumber = r.qsosByMember,
                                         .myDDate = r.myDDate,
                                         .myHDate = r.myHDate,
                                         .myJDate = r.myJDate,
                                         .myDXCode = r.myDXCode,
                                         .goalIndex = r.goalIndex,
                                         .sections = nullptr});
  // The callback runs on `this`, so a processor has to be closed before the service is gone, as
  // the destructor does.
  sp->setFlushCallback([this](const skimmer::SpotResult& res) { onFlush(res); });
  return std::make_shared<skimmer::ExportedSpotProcessor>(std::move(sp));
}

// Scores the snapshot's contacts and returns the awards, the contact times and the engine itself.
// The caller must still hold the snapshot's lock, since the contacts are read in place.
util::Result<SpotsService::EngineRun> SpotsService::runEngine(const std::shared_ptr<const skimmer::MemberMap>& members,
                                                              const Scoring& scoring, const skimmer::Config& cfg) {
  auto engine = skimmer::AwardProcessor::New(members, scoring.call);
  // Set on both outcomes, so that a working call clears the notice left by a failed one.
  setSkimmerRosterNotice(scoring.call, engine ? std::nullopt : std::optional<util::Error>(engine.error()));
  if (!engine) return util::fail(engine.error());
  auto proc = std::make_shared<skimmer::AwardProcessor>(std::move(*engine));
  const skimmer::QSOList& processed = proc->ProcessQSOs(*scoring.contacts);
  EngineRun run;
  run.awards = skimmer::ExtractAwards(cfg, processed);
  skimmer::addVAUNTDedupToAwards(&run.awards, proc.get(), std::chrono::floor<std::chrono::seconds>(env_.now()));
  // Gathers the contact times under each member number: a member with three processed contacts
  // gets three entries, and contacts without a number are left out.
  auto times = std::make_shared<skimmer::QSOTimes>();
  for (const auto& q : processed)
    if (!q.VORQNr.empty()) (*times)[q.VORQNr].push_back(q.QSODate);
  run.times = std::move(times);
  run.kept = processed.size();
  run.processor = std::move(proc);
  return run;
}

// Puts together all that a connect publishes, but does not store it; the caller publishes the
// result or closes it. The login call appears only in log lines, while the scoring call is worked
// out from the log.
util::Result<SpotsService::BuildOutcome> SpotsService::buildSpotProcessorResult(const std::string& loginCall,
                                                                              std::uint64_t gen) {
  auto r = std::make_shared<InitSpotProcessorResult>();
  // Noted before the grid and radius are read, so a settings change during the build shows up as a
  // difference afterwards.
  r->nearbySettings = nearbySettings_.load();
  const std::string grid = this->grid();
  logger::Printf("RBN: initSpotProcessor starting (callsign={}, grid={})", loginCall, grid);

  membership::MemberDBPtr db = env_.members.memberDB();
  if (!db) {
    // Waits for the member list at most env_.memberWait, then looks once more. A second null fails
    // the build.
    if (const util::QuitSignal* ready = env_.members.memberDBReady()) (void)ready->WaitFor(env_.memberWait);
    db = env_.members.memberDB();
  }
  if (!db) return util::fail("member database not loaded — retry after startup download completes");

  r->members = memberCache_.get(db);
  logger::Printf("RBN: using {} members from in-memory DB", r->members->size());

  Scoring scoring = skimmerScoringSnapshot(*r->members);
  if (scoring.call != loginCall)
    logger::Printf("RBN: scoring as {} (log station call), RBN login {}", scoring.call, loginCall);
  auto cfgSnap = settings();
  skimmer::Config cfg = skimmer::buildSkimmerCfg(cfgSnap ? *cfgSnap : config::Config{}, scoring.call, grid);

  progress(gen, "Preparing spot processor...");
  roster::AllRostersPtr rosters = env_.rosters.rosters();
  r->rosters = std::make_shared<const skimmer::Rosters>(skimmer::rostersToSkimmer(rosters.get()));

  // The spotter list and the engine side by side.
  struct Discovery {
    skimmer::StringSet set;
    std::optional<skimmer::DetailedDiscovery> detail;
    bool failed = false;
  };
  const long radius = cfg.SpotterRadius;
  // The thread gets its own copies of grid and radius, because cfg is changed later on. The
  // future's destructor waits for the thread, so no way out of this function leaves it running on
  // `this`.
  auto discovery = std::async(std::launch::async, [this, grid, radius] {
    Discovery d;
    auto all = [this, &d] {
      for (const std::string& c : rbn::DiscoverAllSpotters(env_.spotterList)) d.set.insert(c);
    };
    // Without a grid there is nothing to measure from, so every spotter is accepted. This is not
    // marked as failed, as a retry would change nothing.
    if (grid.empty()) {
      logger::Line("RBN: no grid square configured, accepting all spotters");
      all();
      return d;
    }
    auto found = skimmer::ExportedDiscoverSpottersDetailed(grid, radius, env_.spotterList);
    if (!found) {
      logger::Printf("RBN: spotter discovery failed: {} (accepting all)", found.error().message());
      all();
      // Every spotter is accepted here too, but the mark makes runConnect announce the failure and
      // start the retry.
      d.failed = true;
      return d;
    }
    for (const auto& s : found->nearby) d.set.insert(s.Callsign);
    logger::Printf("RBN: found {} nearby spotters out of {} total", found->nearby.size(), found->total);
    // Moved last, after the callsigns have been copied into the set and the counts logged.
    d.detail = std::move(*found);
    return d;
  });

  // Stays unset when the engine fails; the processor is then built without award state instead of
  // the whole build failing.
  std::optional<skimmer::AwardMap> awards;
  if (auto run = runEngine(r->members, scoring, cfg); !run) {
    logger::Printf("RBN: failed to create award processor: {}", run.error().message());
  } else {
    awards = std::move(run->awards);
    r->qsosByMember = std::move(run->times);
    r->awardProcessor = std::move(run->processor);
    logger::Printf("RBN: processed {} QSOs (in-memory), {} qualifying", scoring.contacts->size(), run->kept);
  }
  // The engine has read the contacts: a refresh need not wait for the
  // spotter list.
  scoring.hold.unlock();
  Discovery d = discovery.get();

  // An overtaken build skips these additions, and the gate looks again just before the sprint
  // message is sent.
  if (awards && rbnGenCurrent(gen)) {
    addSprintContextToAwards(*awards, [this, gen] { return rbnGenCurrent(gen); });
    addTGMToAwards(*awards);
  }
  if (awards) {
    auto shared = std::make_shared<const skimmer::AwardMap>(std::move(*awards));
    // Built from the finished map, so the sprint and season entries must be in before this point.
    r->goalIndex = std::make_shared<const skimmer::AwardGoalIndex>(skimmer::buildAwardGoalIndex(*shared));
    r->awards = std::move(shared);
  }

  // The configuration gets its copy first, because the next line moves the set away.
  cfg.SpottersNearby = d.set;
  r->spotters = std::make_shared<const skimmer::StringSet>(std::move(d.set));
  if (d.detail) {
    r->nearbyDetails = std::make_shared<const std::vector<skimmer::SpotterDistance>>(std::move(d.detail->nearby));
    r->totalRBNSpotters = d.detail->total;
    r->spotterMiles = std::make_shared<const std::map<std::string, long>>(std::move(d.detail->miles));
    r->spotterBearing = std::make_shared<const std::map<std::string, int>>(std::move(d.detail->bearings));
    // Told only when a list was really measured and is not empty; one spotter at radius 1 reads
    // "Found 1 nearby spotter within 1 mile".
    if (const std::size_t n = r->nearbyDetails->size(); !grid.empty() && n > 0)
      progress(gen, fmt::format("Found {} nearby spotter{} within {} mile{}", n, n == 1 ? "" : "s", radius,
                                radius == 1 ? "" : "s"));
  }

  // For a call that is not a member the dates and the DX code keep their defaults, and only a
  // warning is logged.
  if (auto it = r->members->find(scoring.call); it != r->members->end()) {
    const skimmer::Member& me = it->second;
    r->myDDate = me.DDate;
    r->myHDate = me.HDate;
    r->myJDate = me.JDate;
    r->myDXCode = me.DXCode;
    logger::Printf("RBN: operator {} level dates D={} H={} J={}, DX code {}", scoring.call, dateText(me.DDate),
                   dateText(me.HDate), dateText(me.JDate), me.DXCode.empty() ? "none" : me.DXCode);
  } else {
    logger::Printf("RBN: WARNING operator {} not found in member map", scoring.call);
  }
  r->scoringCall = scoring.call;

  // Written out now, because cfg is moved into the processor next and the log line comes after it.
  const std::string goals = bracketList(cfg.Goals), targets = bracketList(cfg.Targets);
  r->sp = newProcessor(std::move(cfg), *r);
  r->sked = newSkedMonitor(*r->sp, *r);
  logger::Printf("RBN: spot processor initialized (goals={} targets={})", goals, targets);
  return BuildOutcome{std::move(r), d.failed};
}

// Makes a new processor from the published parts and the current settings, without touching the
// connection. The parts are copied with their generation, the building runs without the lock, and
// the swap is refused if the feed was reset meanwhile.
void SpotsService::rebuildSpotProcessor() {
  InitSpotProcessorResult parts;
  std::uint64_t gen = 0;
  {
    util::MutexLock lk(rbnMu_);
    if (!pub_.sp || !pub_.members) return;
    parts = pub_;
    gen = rbnGen_;
  }
  std::string call = parts.scoringCall.empty() ? operatorCallsign() : parts.scoringCall;
  if (call.empty()) return;
  auto cfgSnap = settings();
  skimmer::Config cfg = skimmer::buildSkimmerCfg(cfgSnap ? *cfgSnap : config::Config{}, call, grid());
  // The nearby spotters are carried over, not searched again; the configuration built from the
  // settings does not include them.
  if (parts.spotters) cfg.SpottersNearby = *parts.spotters;
  const std::string goals = bracketList(cfg.Goals), targets = bracketList(cfg.Targets);
  const std::size_t friends = cfg.Friends.size();
  auto sp = newProcessor(std::move(cfg), parts);
  auto [old, accepted] = publishRebuiltSpotProcessor(gen, sp, newSkedMonitor(*sp, parts));
  if (!accepted) {
    // The new processor was not taken over, so it is closed here.
    sp->processor()->Close();
    return;
  }
  if (old && old != sp && old->processor()) {
    // Reports waiting in the old processor's windows are not lost with it:
    // the new one judges them by the new marks and opens their windows anew.
    for (const skimmer::Spot& waiting : old->processor()->CloseAndTakeWaiting())
      (void)sp->processor()->HandleSpot(waiting);
  }
  logger::Printf("RBN: spot processor rebuilt (goals={} targets={} friends={})", goals, targets, friends);
}

// ---- following the log ----

void SpotsService::refreshSkimmerFromMemory() {
  // Asking makes any run under way outdated: it drops its result, and the
  // one run behind it publishes.
  skimmerRefreshGen_.fetch_add(1);
  skimmerRefresh_.request(
      [this](util::TaskSet::Body body) { return startTask("skimmer-refresh", std::move(body)); });
}

// One pass over the log: score the contacts, publish the award state, then rebuild the processor.
// It does nothing without a published processor and member list.
void SpotsService::runRefresh() {
  const std::uint64_t number = skimmerRefreshGen_.load();
  std::shared_ptr<const skimmer::MemberMap> members;
  {
    util::MutexLock lk(rbnMu_);
    if (!pub_.sp || !pub_.members) return;
    members = pub_.members;
  }
  // Done before the snapshot, so that a changed log is scored in this pass.
  env_.awardLog.reloadWatchLogIfChanged();
  const std::string grid = this->grid();
  Scoring scoring = skimmerScoringSnapshot(*members);
  if (scoring.call.empty()) return;
  auto cfgSnap = settings();
  const skimmer::Config cfg = skimmer::buildSkimmerCfg(cfgSnap ? *cfgSnap : config::Config{}, scoring.call, grid);
  auto run = runEngine(members, scoring, cfg);
  if (!run) {
    logger::Printf("RBN: skimmer refresh: award processor failed: {}", run.error().message());
    return;
  }
  addSprintContextToAwards(run->awards, nullptr);
  addTGMToAwards(run->awards);
  auto shared = std::make_shared<const skimmer::AwardMap>(std::move(run->awards));
  auto index = std::make_shared<const skimmer::AwardGoalIndex>(skimmer::buildAwardGoalIndex(*shared));
  skimmer::Member me;
  // If the call is not a member, the default record clears the level dates instead of leaving
  // those of the previous call.
  if (auto it = members->find(scoring.call); it != members->end()) me = it->second;
  // Counted while the contacts are still locked; the number is needed for the log line after the
  // unlock.
  const std::size_t given = scoring.contacts->size(), kept = run->kept;
  scoring.hold.unlock();
  {
    util::MutexLock lk(rbnMu_);
    if (skimmerRefreshGen_.load() != number) return;
    // All award parts change in one locked step, so a rebuild copying pub_ gets awards, index and
    // dates from the same pass.
    pub_.awards = std::move(shared);
    pub_.goalIndex = std::move(index);
    pub_.qsosByMember = std::move(run->times);
    pub_.awardProcessor = std::move(run->processor);
    pub_.scoringCall = scoring.call;
    pub_.myDDate = me.DDate;
    pub_.myHDate = me.HDate;
    pub_.myJDate = me.JDate;
    pub_.myDXCode = me.DXCode;
  }
  // Must follow the publishing above, since it takes its parts from pub_.
  rebuildSpotProcessor();
  logger::Printf("RBN: skimmer refreshed from memory ({} QSOs, {} qualifying)", given, kept);
  refreshesPublished_.fetch_add(1);
  skedKick_.Send();
}

void SpotsService::onOperatorCallsignChanged() {
  bool live = false;
  {
    util::MutexLock lk(rbnMu_);
    live = pub_.sp && pub_.members;
  }
  // With a live processor the refresh rescores and sets the notice anew. Otherwise only the old
  // notice is cleared, as it names the former call.
  if (live) refreshSkimmerFromMemory();
  else setSkimmerRosterNotice("", std::nullopt);
}

void SpotsService::settingsChanged(const config::Config& before, const config::Config& after) {
  const bool processorFields = before.skimmerGoals != after.skimmerGoals ||
                               before.skimmerTargets != after.skimmerTargets ||
                               !(before.skimmerConfig == after.skimmerConfig);
  // A new radius or home grid means other spotters: they are found again,
  // and the commit rebuilds the processor with every other change.
  const bool radiusOrHome = before.skimmerConfig.SpotterRadiusInMiles() != after.skimmerConfig.SpotterRadiusInMiles() ||
                            before.myGridsquare != after.myGridsquare;
  // A save that changes both the radius and the goals thus takes this branch alone, and the
  // commit's rebuild picks up the new goals as well.
  if (radiusOrHome) {
    refreshNearbySpottersAsync();
    // Without a grid nothing is committed, so nothing rebuilt: the other
    // changes of the same save must still take effect.
    if (processorFields && util::Normalize(after.myGridsquare).empty()) rebuildSpotProcessor();
  } else if (processorFields) {
    rebuildSpotProcessor();
  }
  // Both fields matter, because operatorCallsign falls back from the first to the second.
  if (before.myCallsign != after.myCallsign || before.apMyCallsign != after.apMyCallsign) onOperatorCallsignChanged();
  if (!(before.skimmerConfig.sked == after.skimmerConfig.sked)) sked_->RestartForConfig();
}

// ---- nearby spotters ----

bool SpotsService::commitNearbySpotters(std::vector<skimmer::SpotterDistance> nearby, int total,
                                        std::map<std::string, long> miles, std::map<std::string, int> bearings,
                                        const std::function<bool()>& gateLocked) {
  // Collected before the lock is taken and before the list itself is moved into pub_.
  skimmer::StringSet set;
  for (const auto& s : nearby) set.insert(s.Callsign);
  {
    util::MutexLock lk(rbnMu_);
    // The gate runs with rbnMu_ held, so it must read the guarded fields directly and not call
    // anything that takes the lock, such as rbnGenCurrent.
    if (gateLocked && !gateLocked()) return false;
    pub_.spotters = std::make_shared<const skimmer::StringSet>(std::move(set));
    pub_.nearbyDetails = std::make_shared<const std::vector<skimmer::SpotterDistance>>(std::move(nearby));
    pub_.totalRBNSpotters = total;
    pub_.spotterMiles = std::make_shared<const std::map<std::string, long>>(std::move(miles));
    pub_.spotterBearing = std::make_shared<const std::map<std::string, int>>(std::move(bearings));
  }
  nearbySpottersCommitted_.store(true);
  // The processor holds its own copy of the spotter set in its configuration, so the new list
  // takes effect only through a rebuild.
  rebuildSpotProcessor();
  env_.push.SendToWindow("skimmer", "rbn-nearby-spotters", nearbySpottersPayload());
  return true;
}

// Tries the search once more after a delay. It gives up quietly when stopped, when the feed has
// been reset, when another search has committed a list, or when no grid or callsign is set.
void SpotsService::retryNearbySpotterDiscovery(std::uint64_t gen, std::stop_token stop) {
  if (util::SleepUnlessStopped(stop, env_.discoveryRetry)) return;
  if (!rbnGenCurrent(gen) || nearbySpottersCommitted_.load()) return;
  // Noted before the grid is read, so a radius or home change during the search makes the gate
  // below refuse the commit.
  const std::uint64_t asked = nearbySettings_.load();
  const std::string grid = this->grid();
  const std::string call = operatorCallsign();
  if (grid.empty() || call.empty()) return;
  long radius = 0;
  auto found = discoverNearby(grid, call, stop, radius);
  if (!found) {
    const std::string& text = found.error().message();
    logger::Printf("RBN: nearby-spotter retry failed: {}", text);
    if (rbnGenCurrent(gen))
      env_.push.SendToWindow("skimmer", "rbn-nearby-spotters-error", json::value{{"message", text}});
    return;
  }
  const std::size_t n = found->nearby.size();
  const int total = found->total;
  const bool committed =
      commitNearbySpotters(std::move(found->nearby), total, std::move(found->miles), std::move(found->bearings),
                           [this, gen, asked]() NO_THREAD_SAFETY_ANALYSIS {
                             // commitNearbySpotters already holds rbnMu_ when it calls this, which
                             // the thread-safety analysis cannot see from inside the lambda.
                             return rbnGen_ == gen && nearbySettings_.load() == asked;
                           });
  if (committed)
    logger::Printf("RBN: nearby-spotter retry succeeded: {} within {} miles (of {} total)", n, radius, total);
}

json::value SpotsService::nearbySpottersPayload() const {
  auto cfgSnap = settings();
  const config::Config cfg = cfgSnap ? *cfgSnap : config::Config{};
  const std::string grid = util::Normalize(cfg.myGridsquare);
  const std::int64_t stored = cfg.skimmerConfig.spotterRadius;
  // A stored radius of 0 means none was chosen. The default is then taken from buildSkimmerCfg and
  // shown in miles, whatever unit is set.
  const bool km = stored != 0 && util::EqualFoldASCII(cfg.skimmerConfig.distanceUnits, "km");
  const std::int64_t radiusValue =
      stored != 0 ? stored : skimmer::buildSkimmerCfg(cfg, operatorCallsign(), grid).SpotterRadius;
  std::shared_ptr<const std::vector<skimmer::SpotterDistance>> nearby;
  int total = 0;
  {
    util::MutexLock lk(rbnMu_);
    nearby = pub_.nearbyDetails;
    total = pub_.totalRBNSpotters;
  }
  json::array spotters;
  if (nearby) {
    for (const auto& s : *nearby) {
      // Distances are kept in miles and converted only for display: 100 miles become 160.93 and
      // are rounded to 161 km.
      const long distance = km ? std::lround(static_cast<double>(s.Miles) * 1.609344) : s.Miles;
      spotters.push_back(json::object{{"callsign", s.Callsign}, {"distance", distance}});
    }
  }
  json::object o;
  o["hasGrid"] = !grid.empty();
  o["radiusValue"] = radiusValue;
  o["units"] = km ? "km" : "mi";
  o["totalRbnSpotters"] = total;
  o["spotters"] = std::move(spotters);
  o["discoveredAt"] =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  return o;
}

// ---- windows ----

void SpotsService::seedSprintLockTo(const web::WSClientPtr& client) {
  // Tells one window whether a sprint is joined and of which type. Only the type is copied, so the
  // list of worked SPCs goes out empty even when some are worked.
  std::optional<skimmer::SprintContext> joined = env_.sprint.joinedSprint();
  std::optional<skimmer::SprintContext> seed;
  if (joined) {
    seed.emplace();
    seed->Type = joined->Type;
  }
  env_.push.SendToClient(client, "sprint-workedspcs-changed", sprintWorkedSPCsPayload(seed ? &*seed : nullptr, true));
}

void SpotsService::childGone(const std::string& windowType, bool clean) {
  if (windowType == "skimmer" || windowType == "tgm") sked_->ConsumerGone();
  // Map windows are told only when a skimmer window closed cleanly and no other one is left.
  if (clean && windowType == "skimmer" && !env_.push.HasWindowType("skimmer"))
    env_.push.SendToWindow("skimmer-map", "skimmer-map-no-skimmer");
}

// ---- coalescers and shutdown ----

void SpotsService::flushRawLines() {
  std::deque<std::string> taken;
  {
    util::MutexLock lk(rawMu_);
    // Swapping the buffer out keeps the lock short, so the feed can add lines while the message is
    // built and sent.
    taken.swap(rawLines_);
  }
  if (taken.empty()) return;
  json::array a;
  a.reserve(taken.size());
  for (auto& l : taken) a.emplace_back(l);
  env_.push.SendToWindow("skimmer", "rbn-raw", json::value(std::move(a)));
}

void SpotsService::flushTick() {
  // Reading and resetting in one step loses no spot: with 12 counted, this tick reports 12, and a
  // spot arriving meanwhile falls to the next one.
  const std::int64_t n = spotCount_.exchange(0);
  if (n > 0) env_.push.SendToWindow("skimmer", "rbn-tick", json::value{{"count", n}});
}

// Waits first and flushes after each period; a stop ends the loop without a last flush.
void SpotsService::runRawCoalescer(std::stop_token stop) {
  while (!util::SleepUnlessStopped(stop, env_.rawPeriod)) flushRawLines();
}

void SpotsService::runTickCoalescer(std::stop_token stop) {
  while (!util::SleepUnlessStopped(stop, env_.tickPeriod)) flushTick();
}

void SpotsService::startCoalescers() {
  startTask("rbn-tick-coalescer", [this](std::stop_token stop) { runTickCoalescer(stop); });
  startTask("rbn-raw-coalescer", [this](std::stop_token stop) { runRawCoalescer(stop); });
}

void SpotsService::shutdown(std::chrono::steady_clock::time_point deadline) {
  // Comes first so that a connect still in progress finds itself outdated and does not publish.
  DisconnectRBN();
  // Handles are copies: a task still running at the deadline stays listed
  // for the destructor to join.
  std::vector<util::Task> tasks;
  {
    util::MutexLock lk(tasksMu_);
    tasks = tasks_;
  }
  // Asking all of them first lets the tasks wind down during the same wait.
  for (auto& t : tasks) t.requestStop();
  for (auto& t : tasks) {
    // The deadline is shared: with 5 seconds left and a first task that takes 3, the next gets at
    // most 2. Once it has passed, the rest are not waited for, though they have been asked to
    // stop.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    (void)t.stop(left);
  }
}

}  // namespace vorq::app
