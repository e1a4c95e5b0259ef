/*
 * Turns the sked page's logins into rows for the skimmer windows and keeps them fresh from a
 * background task. A refresh fetches through the feed's monitor, builds a sorted snapshot,
 * compares its text with the cached one and sends a message that leaves the rows out when nothing
 * changed. The cache and the poller's stop and end signals are guarded by mu_, while refreshMu_
 * lets one refresh run at a time. The warm-up and the post-connect refresh are separate tasks that
 * go through the same refresh.
 */
#include "app/spots/sked_poller.hpp"

#include <algorithm>
#include <utility>

#include <boost/json.hpp>
#include <re2/re2.h>

#include "app/spots/spots_service.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "grid/grid.hpp"
#include "logger/logger.hpp"
#include "rbn/bands.hpp"
#include "skimmer/spot.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// How long a stop waits for the poller's end.
constexpr auto kStopWait = 10s;

// The report lines of the sked monitor, read back into a row.
struct LinePatterns {
  RE2 goals{"^YOU need them for (.+)"};
  RE2 targets{"^THEY need you for (.+)"};
  RE2 status{"^STATUS: (.+)"};
  // The second field may be empty if at least two blanks stand between the number and the name.
  // The name and the last field must each be a single word.
  RE2 member{R"(^\((\s*\d+)\s+(\S*)\s+(\S+)\s+(\S+)\)$)"};
  RE2 lastSpot{R"(Last spotted .+ on ([\d.]+))"};
  // Every sprint type, each with its bonus station.
  RE2 sprintGoal{"^(GRM|QDR|QDR-A|QDR-E|LPW|VQP)(-BONUS)?$"};
};
// Compiled on first use and shared afterwards; the initialization of a local static is
// thread-safe, and so is matching with a const RE2.
const LinePatterns& patterns() {
  static const LinePatterns p;
  return p;
}

std::string trimmed(std::string_view s) { return std::string(util::TrimSpace(s)); }

// An unset status becomes null, so a window can tell it from an empty text.
json::value statusValue(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

}  // namespace

// ---- rows ----

json::value skedEntryJSON(const SkedEntry& e) {
  json::object o;
  o["callsign"] = e.Callsign;
  o["vorq"] = e.VORQ;
  o["name"] = e.Name;
  o["spc"] = e.SPC;
  o["goals"] = e.Goals;
  o["targets"] = e.Targets;
  o["status"] = e.Status;
  o["freq"] = e.Freq;
  o["output"] = e.Output;
  // Left out when unknown, so a missing key does not read as a distance of 0.
  if (e.Miles) o["miles"] = *e.Miles;
  if (e.Bearing) o["bearing"] = *e.Bearing;
  if (e.SprintSPCNeeded) o["sprintSpcNeeded"] = true;
  return o;
}

// Zero, a negative value or settings that cannot be read (the caller passes 0) give 60. Otherwise
// the value is kept within 15 to 600: 5 gives 15, 45 stays 45, 3600 gives 600.
std::int64_t skedPollSeconds(std::int64_t checkSeconds) {
  if (checkSeconds <= 0) return 60;
  if (checkSeconds < 15) return 15;
  return std::min<std::int64_t>(checkSeconds, 600);
}

bool eqStringPtr(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

std::optional<double> parseSkedFreqToken(std::string_view token) { return skimmer::readStatusFreqTokenKHz(token); }

// The first token that reads as a frequency inside a known band wins; numbers outside the bands
// are passed over. Answers MHz as text, empty when no token fits.
std::string extractFreqFromStatus(std::string_view status) {
  for (std::string_view token : skimmer::statusFreqTokens(status)) {
    const std::optional<double> kHz = parseSkedFreqToken(token);
    if (kHz && *kHz > 0 && !rbn::FreqToBand(*kHz).empty()) return rbn::FreqToMHz(*kHz);
  }
  return {};
}

// Adds the band to the sprint items of a comma-separated list. With B as the band's name, "BRZ,
// GRM" becomes "BRZ,GRM B": a sprint item loses its outer blanks, other items are copied as they
// stand. Without a usable frequency the list comes back unchanged.
std::string annotateSprintBand(std::string_view goals, std::string_view freqMHz) {
  if (goals.empty() || freqMHz.empty()) return std::string(goals);
  const std::optional<double> mhz = util::ParseDecimal(freqMHz);
  if (!mhz || *mhz <= 0) return std::string(goals);
  // The text is in MHz and the band look-up takes kHz, so 14.05 is looked up as 14050.
  const std::string band = rbn::FreqToBand(*mhz * 1000);
  if (band.empty()) return std::string(goals);
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = goals.find(',', from);
    const std::string_view item = goals.substr(from, comma == std::string_view::npos ? goals.npos : comma - from);
    const std::string_view t = util::TrimSpace(item);
    if (RE2::FullMatch(re2::StringPiece(t.data(), t.size()), patterns().sprintGoal)) {
      out.append(t).append(" ").append(band);
    } else {
      out.append(item);
    }
    if (comma == std::string_view::npos) break;
    out += ',';
    from = comma + 1;
  }
  return out;
}

SkedDistance callsignDistanceBearing(std::string_view ownGrid, std::string_view otherGrid) {
  const std::string_view other = util::TrimSpace(otherGrid);
  // An empty answer leaves miles and bearing unset, and the row's JSON then omits them.
  if (ownGrid.empty() || other.empty()) return {};
  const grid::MilesBearing mb = grid::DistanceMilesAndBearing(ownGrid, other);
  if (!mb.ok) return {};
  return {mb.miles, mb.bearing};
}

// Each report line is tried against the patterns in order and fills the fields of the first match;
// a later line of the same kind overwrites an earlier one. A null db keeps the number as the line
// shows it.
SkedEntry skedEntryFromHit(const skimmer::SkedHit& hit, const membership::MemberDB* db) {
  const LinePatterns& p = patterns();
  SkedEntry e;
  e.Callsign = hit.Callsign;
  e.Output = hit.Output;
  for (const std::string& line : hit.Report) {
    const re2::StringPiece in(line);
    std::string g1, g2, g3, g4;
    if (RE2::PartialMatch(in, p.goals, &g1)) {
      e.Goals = trimmed(g1);
    } else if (RE2::PartialMatch(in, p.targets, &g1)) {
      e.Targets = trimmed(g1);
    } else if (RE2::PartialMatch(in, p.status, &g1)) {
      e.Status = trimmed(g1);
    } else if (RE2::PartialMatch(in, p.member, &g1, &g2, &g3, &g4)) {
      const std::string suffix = trimmed(g2);
      e.VORQ = trimmed(g1) + suffix;
      if (const membership::Member* m = db ? db->LookupCall(e.Callsign) : nullptr) {
        // The list's number replaces the line's. With "Hx8" on the line, 660H from the list ends
        // in H and becomes 660Hx8, while 660S does not and stays 660S.
        e.VORQ = m->VORQ;
        // The line shows a multiple (Hx8) that the list's number lacks.
        if (const std::size_t x = suffix.find('x');
            x != std::string::npos && std::string_view(m->VORQ).ends_with(std::string_view(suffix).substr(0, x)))
          e.VORQ += suffix.substr(x);
      }
      e.Name = trimmed(g3);
      e.SPC = trimmed(g4);
    } else if (RE2::PartialMatch(in, p.lastSpot, &g1)) {
      if (const auto kHz = util::ParseDecimal(util::TrimSpace(g1)); kHz && *kHz > 0) e.Freq = rbn::FreqToMHz(*kHz);
    }
  }
  // The status is a fallback for a missing last-spotted frequency. It has to be read before the
  // goals are annotated, since that step takes the band from Freq.
  if (e.Freq.empty() && !e.Status.empty()) e.Freq = extractFreqFromStatus(e.Status);
  e.Goals = annotateSprintBand(e.Goals, e.Freq);
  return e;
}

// ---- the feed's monitor ----

std::shared_ptr<const skimmer::ExportedSkedMonitor> SpotsService::newSkedMonitor(
    const skimmer::ExportedSpotProcessor& sp, const InitSpotProcessorResult& parts) const {
  if (!sp.processor()) return nullptr;
  return std::make_shared<const skimmer::ExportedSkedMonitor>(skimmer::NewExportedSkedMonitor(
      sp.processor()->config, sp, parts.members, parts.rosters, env_.sked.server));
}

void SpotsService::logLoaded(bool warmSkedCache) {
  if (warmSkedCache) sked_->Warm();
}

// Answers the published monitor or builds one. The build runs without rbnMu_, so the state is
// checked again before publishing. The answer can be a null pointer without an error, so callers
// must test both.
util::Result<std::shared_ptr<const skimmer::ExportedSkedMonitor>> SpotsService::skedMonitor() {
  std::shared_ptr<const skimmer::ExportedSkedMonitor> monitor;
  std::uint64_t gen = 0;
  {
    util::MutexLock lk(rbnMu_);
    monitor = pub_.sked;
    gen = rbnGen_;
  }
  if (monitor) return monitor;
  const std::string call = operatorCallsign();
  if (call.empty()) return util::fail("no callsign configured");
  auto built = buildSpotProcessorResult(call, gen);
  if (!built) return util::fail(built.error());
  const InitSpotProcessorResult& r = *built->result;
  bool ours = false;
  std::shared_ptr<skimmer::ExportedSpotProcessor> replaced;
  {
    util::MutexLock lk(rbnMu_);
    // Another thread published during the build: its monitor is used and ours is closed below.
    if (pub_.sked) {
      monitor = pub_.sked;
    } else if (rbnGen_ == gen) {
      replaced = publishInitResultLocked(r);
      monitor = r.sked;
      ours = true;
    }
  }
  if (!ours) r.close();
  // The processor that was replaced is closed after rbnMu_ is released, so the lock is not held
  // during the close.
  if (replaced && replaced->processor()) replaced->processor()->Close();
  if (ours) findAgainIfOutdated(r);
  return monitor;
}

// ---- the poller ----

SkedPoller::SkedPoller(SpotsService& feed, const SpotsEnv& env) : feed_(feed), env_(env) {}

// Reads the settings on each call, so a change counts at once; settings that fail to load count as
// off.
bool SkedPoller::enabled() const {
  auto c = env_.settings.LoadConfig();
  return c && c->skimmerConfig.sked.enabled;
}

bool SkedPoller::consumerOpen() const {
  return env_.push.HasWindowType("skimmer") || (env_.push.HasWindowType("tgm") && env_.season.tgmSeasonActive());
}

void SkedPoller::sendDisabled() {
  env_.push.SendToWindow("skimmer", "sked-entries-updated",
                         json::value{{"success", true}, {"entries", json::array()}, {"disabled", true}});
}

void SkedPoller::Start() {
  if (!enabled()) {
    sendDisabled();
    return;
  }
  util::MutexLock lk(mu_);
  if (stop_) return;
  // An end signal without a stop source means Stop is still waiting for the old poller. The
  // request is noted, and Stop carries it out when the wait is over.
  if (done_) {
    restartPending_ = true;
    return;
  }
  startLocked();
}

// Needs mu_ held. The task gets its own shared copies of the stop source and end signal, so Stop
// can drop the members while the task still uses them.
void SkedPoller::startLocked() {
  stop_ = std::make_shared<std::stop_source>();
  done_ = std::make_shared<util::QuitSignal>();
  ++started_;
  // A kick left over from an earlier poller is no reason for a refresh.
  (void)feed_.skedKick().TryReceive();
  const bool started = feed_.startTask("sked-poller", [this, stop = stop_, done = done_](std::stop_token cancel) {
    // Raises the end signal on every way out of the task, exceptions included, so that Stop does
    // not wait in vain.
    struct Done {
      util::QuitSignal& signal;
      ~Done() { signal.Raise(); }
    } raise{*done};
    // The program's shutdown ends the poller too.
    std::stop_callback onShutdown(cancel, [stop] { stop->request_stop(); });
    runSkedPoller(stop->get_token(), cancel);
  });
  // Shutting down: nothing started, nothing to wait for.
  if (!started) done_->Raise();
}

// stopSignal ends the loop and discards late results; cancel is the token handed to the fetch.
// Stop requests the first alone, so a fetch under way runs on while Stop waits.
void SkedPoller::runSkedPoller(std::stop_token stopSignal, std::stop_token cancel) {
  const auto stopTest = [&stopSignal] { return stopSignal.stop_requested(); };
  refreshSkedEntries(false, stopTest, cancel);
  auto c = env_.settings.LoadConfig();
  // The interval is read once per poller, which is why a settings change needs RestartForConfig.
  const auto interval = skedPollSeconds(c ? c->skimmerConfig.sked.checkSeconds : 0) *
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(env_.sked.second);
  auto next = std::chrono::steady_clock::now() + interval;
  while (!stopSignal.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
      refreshSkedEntries(false, stopTest, cancel);
      // Ticks missed during a slow refresh are dropped, not caught up.
      next += interval;
      // With a 60 s interval due at 60 and a refresh ending at 200, next would be 120, already
      // past, so it becomes 260.
      if (const auto after = std::chrono::steady_clock::now(); next <= after) next = after + interval;
      continue;
    }
    // A kick forces the rows out even when unchanged and leaves the next regular tick where it
    // was. A wait that times out falls through to the tick test above.
    if (feed_.skedKick().WaitFor(next - now, stopSignal) && !stopSignal.stop_requested())
      refreshSkedEntries(true, stopTest, cancel);
  }
}

void SkedPoller::Stop() {
  std::shared_ptr<util::QuitSignal> done;
  {
    util::MutexLock lk(mu_);
    if (!stop_) return;
    stop_->request_stop();
    // From here until done_ is cleared the state is stopping: a Start is only recorded, and a
    // second Stop returns at once.
    stop_.reset();
    done = done_;
  }
  // Waits without mu_, because a refresh that is finishing needs that lock to store its result.
  if (done && !done->WaitFor(kStopWait)) logger::Printf("Sked poller: stop wait timed out after {}s", kStopWait.count());
  bool restart = false;
  {
    util::MutexLock lk(mu_);
    done_.reset();
    cachedEntries_.reset();
    cachedMyStatus_.reset();
    cachedLoginCount_ = 0;
    restart = std::exchange(restartPending_, false);
  }
  // Start takes mu_ itself, so it is called after the block. The restart is dropped when the last
  // consumer has closed in the meantime.
  if (restart && consumerOpen()) Start();
}

void SkedPoller::RestartForConfig() {
  if (!env_.push.HasWindowType("skimmer")) return;
  Stop();
  Start();
  // The window may have closed during the restart, so the test is repeated; otherwise the new
  // poller could go on without it.
  if (!env_.push.HasWindowType("skimmer")) Stop();
}

// Fills the cache before a window asks for it. Does nothing when rows are cached, or when a poller
// runs or is stopping.
void SkedPoller::Warm() {
  if (!enabled()) return;
  {
    util::MutexLock lk(mu_);
    if (cachedEntries_ || stop_ || done_) return;
  }
  {
    util::MutexLock lk(warmMu_);
    if (warming_) return;
    warming_ = true;
  }
  const bool started = feed_.startTask("sked-warm", [this](std::stop_token cancel) {
    struct Clear {
      SkedPoller& p;
      ~Clear() {
        util::MutexLock lk(p.warmMu_);
        p.warming_ = false;
      }
    } clear{*this};
    // No poller's stop signal exists here, so switching sked checking off serves as the stop test.
    refreshSkedEntries(false, [this] { return !enabled(); }, cancel);
  });
  // The task did not run, so its guard cannot clear the flag; left set, it would block later
  // warm-ups.
  if (!started) {
    util::MutexLock lk(warmMu_);
    warming_ = false;
  }
}

void SkedPoller::SendCachedTo(const web::WSClientPtr& client) {
  if (!enabled()) return;
  // Held through the send: a refresh also sends under mu_, so older rows cannot be sent after
  // newer ones.
  util::MutexLock lk(mu_);
  if (!cachedEntries_) return;
  env_.push.SendToClient(client, "sked-entries-updated", cacheMessageLocked());
}

// Needs mu_ held and cachedEntries_ set, since the optional is dereferenced without a test.
json::value SkedPoller::cacheMessageLocked() const {
  json::object o;
  o["success"] = true;
  // The cached text was written by this program: it parses.
  o["entries"] = json::parse(*cachedEntries_);
  o["myStatus"] = statusValue(cachedMyStatus_);
  o["loginCount"] = cachedLoginCount_;
  return o;
}

// Kicks the running poller rather than fetching here, so the caller does not wait for the network.
void SkedPoller::RefreshNow() {
  if (enabled()) feed_.skedKick().Send();
  else sendDisabled();
}

void SkedPoller::PostConnectRefresh() {
  // With sked checking off the windows keep the disabled form.
  if (!enabled() || !consumerOpen()) return;
  (void)feed_.startTask("sked-post-connect-refresh",
            [this](std::stop_token cancel) { refreshSkedEntries(true, nullptr, cancel); });
}

void SkedPoller::ConsumerGone() {
  if (!consumerOpen()) Stop();
}

// Has three outcomes: an error, an empty optional when there is no monitor, or a snapshot of the
// hits.
util::Result<std::optional<SkedSnapshot>> SkedPoller::GetSkedLogins(std::stop_token cancel) {
  auto monitor = feed_.skedMonitor();
  if (!monitor) return util::fail(monitor.error());
  if (!*monitor) return std::optional<SkedSnapshot>();
  const skimmer::ExportedSkedMonitor& m = **monitor;
  auto fetched = m.FetchAndProcess(fetch::Context{.stop = cancel, .deadline = std::nullopt});
  if (!fetched) return util::fail(fetched.error());
  const auto [myStatus, found] = m.MyStatus(fetched->logins);
  // Comes before the rows are built, because ResolveGridAsync answers just the grids known at that
  // moment.
  env_.grids.primeGridsFromSked(fetched->logins);
  env_.observer.skedRead(fetched->logins);
  auto c = env_.settings.LoadConfig();
  const std::string ownGrid = c ? util::Normalize(c->myGridsquare) : std::string();
  const membership::MemberDBPtr db = env_.members.memberDB();

  SkedSnapshot snap;
  snap.Entries.reserve(fetched->hits.size());
  for (const skimmer::SkedHit& hit : fetched->hits) {
    SkedEntry e = skedEntryFromHit(hit, db.get());
    const SkedDistance d = callsignDistanceBearing(ownGrid, env_.grids.ResolveGridAsync(e.Callsign));
    e.Miles = d.miles;
    e.Bearing = d.bearing;
    e.SprintSPCNeeded = m.IsSprintSPCNeeded(e.Callsign);
    snap.Entries.push_back(std::move(e));
  }
  // A fixed order keeps the serialized text comparable: the same stations listed in another order
  // do not count as a change.
  std::sort(snap.Entries.begin(), snap.Entries.end(),
            [](const SkedEntry& a, const SkedEntry& b) { return a.Callsign < b.Callsign; });
  if (found) snap.MyStatus = myStatus;
  // Counts all logins on the page, not just those that became rows.
  snap.LoginCount = static_cast<std::int64_t>(fetched->logins.size());
  return std::optional<SkedSnapshot>(std::move(snap));
}

void SkedPoller::refreshSkedEntries(bool force, const std::function<bool()>& stopTest, std::stop_token cancel) {
  const auto stopped = [&stopTest] { return stopTest && stopTest(); };
  if (stopped()) return;
  util::MutexLock refresh(refreshMu_);
  // Tested again because the wait for another refresh may have been long.
  if (stopped()) return;
  auto snap = GetSkedLogins(cancel);
  // After a failed fetch the cached rows stay and nothing is sent.
  if (!snap) {
    logger::Printf("Sked poller: fetch error: {}", snap.error().message());
    return;
  }
  if (!*snap) return;
  if (stopped()) return;
  json::array entries;
  entries.reserve((*snap)->Entries.size());
  for (const SkedEntry& e : (*snap)->Entries) entries.push_back(skedEntryJSON(e));
  std::string text;
  try {
    text = json::serialize(entries);
  } catch (const std::exception&) {
    return;
  }

  util::MutexLock lk(mu_);
  // Compares the rows and the own status. A different login count alone is no change: the message
  // then says unchanged but still carries the new count. An empty cache counts as changed.
  const bool changed = !(cachedEntries_ && *cachedEntries_ == text && eqStringPtr((*snap)->MyStatus, cachedMyStatus_));
  cachedEntries_ = text;
  cachedMyStatus_ = (*snap)->MyStatus;
  cachedLoginCount_ = (*snap)->LoginCount;
  json::object o;
  o["success"] = true;
  o["myStatus"] = statusValue(cachedMyStatus_);
  o["loginCount"] = cachedLoginCount_;
  if (changed || force) o["entries"] = std::move(entries);
  else o["unchanged"] = true;
  env_.push.SendToWindow("skimmer", "sked-entries-updated", json::value(std::move(o)));
}

// Derived from the two pointers: a stop source means running, an end signal alone means stopping,
// neither means idle.
SkedPoller::State SkedPoller::state() const {
  util::MutexLock lk(mu_);
  if (stop_) return State::kRunning;
  return done_ ? State::kStopping : State::kIdle;
}

bool SkedPoller::restartPending() const {
  util::MutexLock lk(mu_);
  return restartPending_;
}

bool SkedPoller::cached() const {
  util::MutexLock lk(mu_);
  return cachedEntries_.has_value();
}

std::uint64_t SkedPoller::pollersStarted() const {
  util::MutexLock lk(mu_);
  return started_;
}

}  // namespace vorq::app
