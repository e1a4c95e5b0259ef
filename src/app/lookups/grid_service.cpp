/*
 * Answers which grid square a callsign belongs to, and reports worked grids and bearings from the
 * home grid. Spot traffic takes what the cache holds and may leave a job on queue_, which a worker
 * hands to resolveGridBackground; a route request runs that same function on its own thread and
 * then reads the cache again. The cache, the queue and the in-flight set share mu_, which is
 * released before the sked page or QRZ is asked, while paceMu_ guards only the next QRZ slot.
 * Callsigns are normalized before they serve as keys, so spellings of one call meet in one entry.
 */
#include "app/lookups/grid_service.hpp"

#include <algorithm>
#include <map>
#include <thread>

#include "app/lookups/lookup_service.hpp"
#include "config/store.hpp"
#include "grid/grid.hpp"
#include "logger/logger.hpp"
#include "util/fmt_text.hpp"
#include "util/task.hpp"
#include "util/text.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

namespace {

constexpr std::string_view kSourceSked = "sked";
constexpr std::string_view kSourceSettings = "settings";

std::string ttlText(std::chrono::system_clock::duration d) {
  return util::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

std::string sourceLabel(std::string_view source) {
  if (source == "qrz") return "QRZ";
  if (source == kSourceSked) return "VORQ sked page profile";
  if (source == kSourceSettings) return "your Settings";
  if (source == "callook") return "callook.info";
  return {};
}

}  // namespace

// env_ is declared before waiting_ and so is built first; swapping the two members in the class
// would read requestWaiters from an env_ that does not exist yet.
GridService::GridService(GridEnv env) : env_(std::move(env)), waiting_(env_.requestWaiters) {}

// Expects a call that is already normalized, since only the configured calls are normalized here.
// An empty result means that the call is not the operator's or that the home setting is no
// locator, and callers then go on to the other sources.
std::string GridService::myConfiguredGrid(const std::string& call) const {
  const auto cfg = env_.settings.LoadConfig();
  const std::string home = grid::NormalizeGrid(cfg->myGridsquare);
  if (home.empty()) return {};
  for (const std::string* own : {&cfg->myCallsign, &cfg->operatorCall, &cfg->apMyCallsign}) {
    const std::string c = util::Normalize(*own);
    if (!c.empty() && c == call) return home;
  }
  return {};
}

// Replacing a known call evicts nothing, as the size stays the same. A new call at the limit first
// drops the expired entries, and a live one is given up only when that freed no room. Both passes
// walk the whole cache while mu_ is held.
void GridService::storeLocked(const std::string& call, Entry e) {
  if (auto it = cache_.find(call); it != cache_.end()) {
    it->second = std::move(e);
    return;
  }
  if (cache_.size() >= env_.cacheLimit) {
    const auto now = env_.now();
    std::erase_if(cache_, [now](const auto& kv) { return now >= kv.second.expiresAt; });
  }
  // With a cacheLimit of 0 the map is empty here, and erasing its end iterator would be undefined;
  // the insert below is skipped for that limit too.
  if (cache_.size() >= env_.cacheLimit && !cache_.empty()) {
    // Still full of live entries: the one closest to its end goes.
    auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
      return a.second.expiresAt < b.second.expiresAt;
    });
    cache_.erase(oldest);
  }
  if (env_.cacheLimit > 0) cache_.emplace(call, std::move(e));
}

void GridService::primeGridsFromSked(const std::vector<skimmer::SkedLogin>& logins) {
  if (logins.empty()) return;
  const auto expires = env_.now() + env_.ttl;
  int count = 0;
  {
    util::MutexLock lock(mu_);
    const auto now = env_.now();
    for (const skimmer::SkedLogin& l : logins) {
      const std::string g = grid::NormalizeGrid(l.Grid);
      if (g.empty()) continue;
      const std::string call = util::Normalize(l.Callsign);
      if (call.empty()) continue;
      // A live entry survives the feed in two cases and only gets the new expiry: FN31PR is not
      // coarsened to FN31, and an equal grid that QRZ has confirmed keeps its source and its
      // qrzChecked mark. Otherwise the feed's grid replaces the entry, even a blank one.
      if (auto it = cache_.find(call); it != cache_.end() && now < it->second.expiresAt) {
        Entry& live = it->second;
        if ((live.grid.size() == 6 && g.size() == 4) || (live.grid == g && live.qrzChecked)) {
          live.expiresAt = expires;
          continue;
        }
      }
      storeLocked(call, Entry{g, std::string(kSourceSked), expires, false});
      ++count;
    }
  }
  if (count > 0) {
    logger::Printf("grid cache: primed {} grid(s) from the sked bulk feed, valid for {}", count, ttlText(env_.ttl));
  }
}

// True only when a job was really added, which tells the caller to wake a worker. inflight_ covers
// queued and running calls alike, so a call being resolved is not queued a second time.
bool GridService::enqueueLocked(const std::string& call, const std::string& hint) {
  if (stopped_ || inflight_.contains(call)) return false;
  // A full queue drops the call; a later ask queues it again.
  if (queue_.size() >= env_.queueLimit) return false;
  inflight_.insert(call);
  queue_.emplace_back(call, hint);
  return true;
}

// Never waits for an outside source: the answer may be blank or coarse now and better on a later
// ask. A live blank entry is an answer too and queues nothing until it expires.
std::string GridService::ResolveGridAsync(std::string_view rawCall) {
  const std::string call = util::Normalize(rawCall);
  if (call.empty()) return {};
  if (std::string own = myConfiguredGrid(call); !own.empty()) return own;
  bool queued = false;
  bool startWorkers = false;
  std::string answer;
  {
    util::MutexLock lock(mu_);
    const auto it = cache_.find(call);
    if (it != cache_.end() && env_.now() < it->second.expiresAt) {
      answer = it->second.grid;
      // A 4-character grid that QRZ has not confirmed is returned at once but also queued, with
      // itself as the hint so that the sked page is not asked again.
      if (answer.size() == 4 && !it->second.qrzChecked) queued = enqueueLocked(call, answer);
    } else {
      queued = enqueueLocked(call, {});
    }
    // The first queued job starts the workers. The flag is set under mu_, so two callers arriving
    // together cannot both start a pool, while the starting itself happens after the lock is
    // released.
    if (queued && !workersStarted_) {
      workersStarted_ = true;
      startWorkers = true;
    }
  }
  if (startWorkers) {
    for (std::size_t i = 0; i < env_.workers; ++i) {
      (void)env_.tasks.start("grid-resolve-async", [this](std::stop_token st) { worker(st); });
    }
  }
  if (queued) cv_.notify_one();
  return answer;
}

void GridService::worker(std::stop_token st) {
  for (;;) {
    std::pair<std::string, std::string> job;
    {
      util::MutexLock lock(mu_);
      // The wait ends on a job, on stop() or on the task's stop token, so both ways of stopping
      // are checked before the queue is touched; after a stop the queue may be empty and front()
      // would be undefined.
      cv_.wait(mu_, st, [this]() REQUIRES(mu_) { return stopped_ || !queue_.empty(); });
      if (st.stop_requested() || stopped_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    resolveGridBackground(job.first, job.second, true);
  }
}

// Each caller reserves its slot under the lock and sleeps outside it, so others can reserve
// meanwhile. With a spacing of 500 ms, three calls at the same moment get slots at 0, 500 and 1000
// ms. True means the slot was reached without a stop.
bool GridService::paceQRZ(std::stop_token st) {
  std::chrono::steady_clock::time_point slot;
  {
    util::MutexLock lock(paceMu_);
    const auto now = std::chrono::steady_clock::now();
    slot = std::max(now, nextQRZ_);
    nextQRZ_ = slot + env_.qrzSpacing;
  }
  return !util::SleepUnlessStopped(st, slot - std::chrono::steady_clock::now());
}

// external skips both the own-call rule and the cache, so the outside sources are asked afresh.
// Otherwise a cached answer is final if QRZ was consulted or the grid has 6 characters; a coarser
// one becomes the hint and also the fallback when no waiting place is free.
std::pair<std::string, std::string> GridService::ResolveGridSourced(std::string_view rawCall, bool external) {
  const std::string call = util::Normalize(rawCall);
  if (call.empty()) return {};
  std::string hint;
  std::pair<std::string, std::string> known;
  if (!external) {
    if (std::string own = myConfiguredGrid(call); !own.empty()) return {own, std::string(kSourceSettings)};
    util::MutexLock lock(mu_);
    if (auto it = cache_.find(call); it != cache_.end() && env_.now() < it->second.expiresAt) {
      if (it->second.qrzChecked || it->second.grid.size() == 6) return {it->second.grid, it->second.source};
      hint = it->second.grid;
      known = {it->second.grid, it->second.source};
    }
  }
  // A sked page or QRZ that accepts and never answers holds this many
  // requests (each for its deadlines), never every connection.
  auto pass = waiting_.enter();
  if (!pass) return known;
  resolveGridBackground(call, hint, false);
  // The resolution returns nothing itself, so its result is picked up from the cache, with the
  // lock taken only now that the slow calls are over.
  util::MutexLock lock(mu_);
  if (auto it = cache_.find(call); it != cache_.end()) return {it->second.grid, it->second.source};
  return {};
}

// A hint stands for an unconfirmed sked grid, so it skips the sked request and takes that source.
// QRZ is asked only while the grid is short of 6 characters. async must be true exactly for jobs
// from the queue: it turns on the pacing and the removal from inflight_.
void GridService::resolveGridBackground(const std::string& call, const std::string& hint, bool async) {
  std::string working = grid::NormalizeGrid(hint);
  std::string source = working.empty() ? std::string() : std::string(kSourceSked);
  bool failed = false;
  bool qrzChecked = false;

  if (working.empty()) {
    auto g = env_.sked.fetchGridsquare(fetch::Context::WithTimeout(env_.qrzTimeout), call);
    if (!g) {
      failed = true;
    } else if (std::string n = grid::NormalizeGrid(*g); !n.empty()) {
      working = n;
      source = std::string(kSourceSked);
    }
  }
  if (working.size() != 6) {
    bool asked = true;
    std::stop_source never;
    if (async) asked = paceQRZ(never.get_token());
    if (asked) {
      auto r = env_.lookups.QRZLookupCached(fetch::Context::WithTimeout(env_.qrzTimeout), call);
      // QRZ without credentials counts as checked, not as failed; otherwise a 4-character grid
      // would be queued again on each ask.
      if (!r && !r.error().is(qrz::ErrNotConfigured)) {
        failed = true;
      } else {
        qrzChecked = true;
        if (r && r->has_value()) {
          const std::string g = grid::NormalizeGrid((*r)->Grid);
          // QRZ may refine but not overrule at equal precision: with FN31 from the sked page,
          // FN31PR replaces it and FN32 does not.
          if (g.size() == 6 || (g.size() == 4 && working.empty())) {
            working = g;
            source = (*r)->Source == qrz::kSourceCallook ? "callook" : "qrz";
          }
        }
      }
    }
  }
  {
    // Leaving inflight_ and storing the result happen under one lock, so no asker can find the
    // call neither pending nor cached in between and queue it again.
    util::MutexLock lock(mu_);
    if (async) inflight_.erase(call);
    // A blank is cached only if no source failed, so an outage is not remembered as "no grid". A
    // 4-character grid is kept even when QRZ failed, with qrzChecked false so that a later ask
    // tries again.
    if (!(working.empty() && failed)) {
      storeLocked(call, Entry{working, working.empty() ? std::string() : source, env_.now() + env_.ttl, qrzChecked});
    }
  }
  if (!working.empty()) {
    logger::Printf("grid resolve: {} -> {} (source: {}, cached for {})", util::CutForLog(call), working, source, ttlText(env_.ttl));
    onGridResolved(call, working);
  } else if (failed) {
    logger::Printf("grid resolve: {} -> lookup failed, not cached (will retry)", util::CutForLog(call));
  } else {
    logger::Printf("grid resolve: {} -> no grid at any source (blank cached for {})", util::CutForLog(call), ttlText(env_.ttl));
  }
}

// Sends the skimmer window the distance in miles and the bearing of a fresh result; without a
// usable home grid there is nothing to measure from and nothing is sent.
void GridService::onGridResolved(const std::string& call, const std::string& g) {
  const std::string home = util::Normalize(env_.settings.LoadConfig()->myGridsquare);
  if (home.empty() || g.empty() || call.empty()) return;
  const auto mb = grid::DistanceMilesAndBearing(home, g);
  if (!mb.ok) return;
  boost::json::object data;
  data["callsign"] = call;
  data["miles"] = mb.miles;
  data["bearing"] = mb.bearing;
  env_.push.SendToWindow("skimmer", "spot-grid-resolved", boost::json::value(std::move(data)));
}

void GridService::clear() {
  util::MutexLock lock(mu_);
  cache_.clear();
  inflight_.clear();
  queue_.clear();
}

// The flag changes under mu_, so a worker cannot miss it between testing its condition and going
// to sleep. Nothing resets it, so the service does not queue again.
void GridService::stop() {
  {
    util::MutexLock lock(mu_);
    stopped_ = true;
    queue_.clear();
  }
  cv_.notify_all();
}

std::optional<GridService::Entry> GridService::entryOf(const std::string& call) const {
  util::MutexLock lock(mu_);
  if (auto it = cache_.find(call); it != cache_.end()) return it->second;
  return std::nullopt;
}

std::size_t GridService::cacheSize() const {
  util::MutexLock lock(mu_);
  return cache_.size();
}

std::size_t GridService::pendingCount() const {
  util::MutexLock lock(mu_);
  return inflight_.size();
}

GridResolveResponse GridService::resolveForRoute(std::string_view call, bool external) {
  auto [g, source] = ResolveGridSourced(call, external);
  GridResolveResponse out;
  out.grid = g;
  out.source = source;
  out.sourceLabel = sourceLabel(source);
  if (!g.empty()) {
    if (const auto ll = grid::GridToLatLon(g); ll.ok) {
      out.lat = ll.lat;
      out.lon = ll.lon;
    }
  }
  return out;
}

// Grids are counted by normalized text, so FN31 and FN31PR stay separate squares, and the ordered
// map returns them sorted. When no sprint is open, sprintOnly has no effect and the whole log
// counts. Distances are in kilometres whatever the unit setting.
GridSquaresResult GridService::GetGridSquares(bool sprintOnly) const {
  std::optional<GridSprintScope> scope;
  if (sprintOnly) scope = env_.sprint.activeSprintScope();
  GridSquaresResult out;
  out.homeGrid = grid::NormalizeGrid(env_.settings.LoadConfig()->myGridsquare);
  if (scope) out.sprintScope = scope->contestID;
  std::function<bool(const model::QSO&)> include;
  if (scope && scope->includes) include = scope->includes;
  std::map<std::string, std::int64_t> counts;  // byte order of the text
  for (const std::string& raw : env_.log.contactGrids(include)) {
    const std::string g = grid::NormalizeGrid(raw);
    if (!g.empty()) ++counts[g];
  }
  out.grids.reserve(counts.size());
  for (const auto& [g, n] : counts) {
    GridSquareInfo info{.grid = g, .count = n};
    if (!out.homeGrid.empty()) {
      if (const auto db = grid::DistanceAndBearing(out.homeGrid, g); db.ok) {
        info.distance = db.km;
        info.bearing = db.bearing;
      }
    }
    out.grids.push_back(std::move(info));
  }
  out.totalGrids = static_cast<std::int64_t>(out.grids.size());
  return out;
}

// Home grid and units are filled in before the checks, so they are present in an invalid result
// too. Any unit setting other than exactly "km" means miles; 100 km then gives about 62.14.
GridBearingResult GridService::GridBearing(std::string_view to) const {
  const auto cfg = env_.settings.LoadConfig();
  GridBearingResult out;
  out.homeGrid = grid::NormalizeGrid(cfg->myGridsquare);
  out.units = cfg->skimmerConfig.distanceUnits == "km" ? "km" : "mi";
  const std::string target = grid::NormalizeGrid(util::TrimSpace(to));
  if (out.homeGrid.empty() || target.empty()) return out;
  if (target == out.homeGrid) {
    out.valid = true;
    out.sameGrid = true;
    return out;
  }
  const auto db = grid::DistanceAndBearing(out.homeGrid, target);
  if (!db.ok) return out;
  constexpr double kMilesPerKm = 0.621371192237334;
  out.valid = true;
  out.bearing = db.bearing;
  out.distance = out.units == "km" ? db.km : db.km * kMilesPerKm;
  return out;
}

}  // namespace vorq::app
