/*
 * Decides which feed spots concern one operator and delivers the marked ones. HandleSpot runs a
 * spot through the filters, fills in needs and member data, and either delivers it at once or
 * parks it in a window that a timer later flushes through the same delivery path. mu_ guards the
 * callback, the open windows, the last-spotted and notification maps and the closed flag, while
 * flushMu_ is held across a delivery so that closing can wait for it. Where both are needed,
 * flushMu_ is taken first. The configuration and tables are filled by the constructor and read
 * without a lock.
 */
#include <algorithm>
#include <chrono>

#include "skimmer/needed.hpp"
#include "skimmer/report.hpp"
#include "tgm/calendar.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {
namespace {

// Replaces a null table with an empty one, so the lookups further down can dereference it without
// a check.
template <class T>
std::shared_ptr<const T> orEmpty(std::shared_ptr<const T> p) {
  return p ? std::move(p) : std::make_shared<const T>();
}

std::int64_t systemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool listed(const std::vector<std::string>& list, std::string_view call) {
  return std::find(list.begin(), list.end(), call) != list.end();
}

// A call that is not in the member table yields a default Time, not an error.
Time joinDateOf(const MemberMap& members, const std::string& call) {
  auto it = members.find(call);
  return it == members.end() ? Time{} : it->second.JoinDate;
}

}  // namespace

std::shared_ptr<SpotProcessor> SpotProcessor::New(SpotProcessorParts parts, SpotServices services) {
  return std::make_shared<SpotProcessor>(Key{}, std::move(parts), std::move(services));
}

// Leaves goalIndex and sections unset, so the constructor builds the index from the awards and
// starts with empty sections.
std::shared_ptr<SpotProcessor> NewSpotProcessor(Config config, std::shared_ptr<const MemberMap> members,
                                                std::shared_ptr<const Rosters> rosters,
                                                std::shared_ptr<const AwardMap> awards,
                                                std::shared_ptr<const QSOTimes> qsosByMemberNumber, Time myDDate,
                                                Time myHDate, Time myJDate, std::string myDXCode,
                                                SpotServices services) {
  return SpotProcessor::New({.config = std::move(config),
                             .members = std::move(members),
                             .rosters = std::move(rosters),
                             .awards = std::move(awards),
                             .qsosByMemberNumber = std::move(qsosByMemberNumber),
                             .myDDate = myDDate,
                             .myHDate = myHDate,
                             .myJDate = myJDate,
                             .myDXCode = std::move(myDXCode)},
                            std::move(services));
}

// myJoinDate reads members and config, and goalIndex reads awards. C++ initialises members in the
// order the class declares them, whatever the order here, so those sources must stay declared
// first.
SpotProcessor::SpotProcessor(Key, SpotProcessorParts parts, SpotServices services)
    : config(std::move(parts.config)),
      members(orEmpty(std::move(parts.members))),
      rosters(orEmpty(std::move(parts.rosters))),
      awards(orEmpty(std::move(parts.awards))),
      qsosByMemberNumber(orEmpty(std::move(parts.qsosByMemberNumber))),
      myDDate(parts.myDDate),
      myHDate(parts.myHDate),
      myJDate(parts.myJDate),
      myDXCode(std::move(parts.myDXCode)),
      myJoinDate(joinDateOf(*members, config.MyCallsign)),
      goalIndex(parts.goalIndex ? std::move(parts.goalIndex)
                                : std::make_shared<const AwardGoalIndex>(buildAwardGoalIndex(*awards))),
      sections(parts.sections ? std::move(parts.sections) : std::make_shared<TGMSections>()),
      services_{services.unixNow ? std::move(services.unixNow) : systemUnixSeconds,
                services.timers ? std::move(services.timers) : defaultTimerService()} {
  // bandRow returns disabled rows too. With 2 in Bands, 146000 kHz passes inBands although
  // whichBand gives 0 for it and the band text is empty. Metres the table lacks are skipped.
  for (int metres : config.Bands)
    if (const BandRow* row = bandRow(metres)) bandRows_.push_back(row);
  // sprint_ points into the award map, which the awards member keeps alive. It stays null when the
  // entry holds something other than a sprint, and then no WARC spot is dropped.
  if (auto it = awards->find("SPRINT"); it != awards->end()) {
    sprint_ = std::get_if<SprintContext>(&it->second);
    blocksWARC_ = sprint_ && sprintTypeBlocksWARC(sprint_->Type);
  }
}

SpotProcessor::~SpotProcessor() { Close(); }

void SpotProcessor::setFlushCallback(FlushCallback fn) {
  util::WriteLock lock(mu_);
  flushCallback_ = std::move(fn);
}

double SpotProcessor::now() const { return static_cast<double>(services_.unixNow()); }

bool SpotProcessor::inBands(double kHz) const {
  for (const BandRow* r : bandRows_)
    if (kHz >= r->fromKHz && kHz <= r->toKHz) return true;
  return false;
}

// Judges band, spotter, frequency and speed only; exclusions, friends, needs and the operator's
// own call play no part, so a true answer does not mean HandleSpot will pass the spot.
bool SpotProcessor::RelevantToOperator(const Spot& spot) const {
  if (!config.MonitorCurrentBand && !inBands(spot.FrequencyKHz)) return false;
  if (!config.SpottersNearby.contains(spot.Spotter)) return false;
  if (!util::EqualFoldASCII(spot.CallSign, "QZ5V") && config.OffFrequency.Action == "suppress" &&
      !onCallingFrequency(spot.FrequencyKHz, config.OffFrequency.Tolerance))
    return false;
  if (config.HighWPM.Action == "suppress" && spot.WPM >= config.HighWPM.Threshold) return false;
  return true;
}

std::optional<SpotResult> SpotProcessor::HandleSpot(const std::optional<Spot>& in) {
  if (!in) return std::nullopt;
  const Spot& spot = *in;

  std::string call = extractCallsign(spot.CallSign);
  // CallSign ends at the first '/', so a prefixed call must be joined again before the base call
  // can be found: "VE3" with suffix "QX7NEED" becomes "VE3/QX7NEED" and yields QX7NEED. QZ5V keeps
  // its suffix apart as the area.
  if (call != "QZ5V" && !spot.CallSignSuffix.empty()) call = extractCallsign(spot.CallSign + "/" + spot.CallSignSuffix);
  if (call.empty()) return std::nullopt;
  if (listed(config.Exclusions, call)) return std::nullopt;
  if (!config.MonitorCurrentBand && !inBands(spot.FrequencyKHz)) return std::nullopt;
  const int metres = whichBand(spot.FrequencyKHz);
  // Outside every enabled band this text is empty. Such a spot can still go on when the current
  // band is monitored, so the band-dependent steps below must cope with an empty string.
  const std::string band = formatBand(metres);
  if (blocksWARC_ && isWARCBandText(band)) return std::nullopt;

  SpotResult r;
  r.spot = spot;
  r.Callsign = call;
  r.Spotters.push_back({spot.Spotter, spot.DB});

  const bool nearby = config.SpottersNearby.contains(spot.Spotter);
  r.IsYou = call == config.MyCallsign;
  r.ShowSpotter = nearby || r.IsYou;
  const bool isQZ5V = call == "QZ5V";

  if (!isQZ5V && !onCallingFrequency(spot.FrequencyKHz, config.OffFrequency.Tolerance)) {
    if (config.OffFrequency.Action == "warn") r.OffFrequencyWarn = true;
    else if (config.OffFrequency.Action == "suppress") return std::nullopt;
  }
  const auto& wpm = config.HighWPM;
  if (wpm.Action == "suppress" && spot.WPM >= wpm.Threshold) return std::nullopt;
  // The threshold itself counts as over: with 35, a 35 WPM spot is marked and a 34 WPM spot is
  // not.
  if (wpm.Action == "warn" && spot.WPM >= wpm.Threshold) {
    r.WPMAnnotation = std::to_string(spot.WPM) + " WPM!";
    r.WPMOverThreshold = true;
  } else if (wpm.Action == "always-display") {
    r.WPMAnnotation = std::to_string(spot.WPM) + " WPM";
  }
  r.IsFriend = listed(config.Friends, call);
  // Only a nearby spotter's report of a needed station, the operator's own
  // call or a friend's can pass: the award engine need not be asked for the
  // rest, which is most of the feed.
  if (!nearby && !r.IsYou && !r.IsFriend) return std::nullopt;

  if (isQZ5V) {
    r.IsQZ5V = true;
    r.QZ5VSuffix = spot.CallSignSuffix;
  }
  std::tie(r.GoalList, r.TargetList) = buildGoalTargetReport(call, band);
  // Adds the area as a goal unless it was already worked on this band. If only area 4 on 40M is
  // worked, QZ5V/3 on 7038 kHz adds "QZ5V/3 40M" and QZ5V/4 adds nothing. Without a worked set in
  // the index nothing is added.
  if (r.IsQZ5V && goalIndex->QZ5VWorked && listed(config.Goals, "QZ5V")) {
    const std::string area = util::ToUpper(r.QZ5VSuffix);
    if (!area.empty() && !band.empty() && tgm::OnBand(band)) {
      auto worked = goalIndex->QZ5VWorked->find(area);
      if (worked == goalIndex->QZ5VWorked->end() || !worked->second.contains(band))
        r.GoalList.push_back("QZ5V/" + area + " " + band);
    }
  }
  r.SprintSPCNeeded = isSprintSPCNeeded(call);
  // A need counts only when a nearby spotter reports it, while the operator's own call and friends
  // pass from anywhere. SprintSPCNeeded marks a spot but does not let it through.
  if (!((nearby && (!r.GoalList.empty() || !r.TargetList.empty())) || r.IsYou || r.IsFriend)) return std::nullopt;

  if (!r.IsQZ5V) {
    if (auto it = members->find(call); it != members->end()) {
      const Member& m = it->second;
      std::tie(r.MemberNumber, r.MemberSuffix) = getFullMemberNumber(call, m, *rosters);
      r.MemberName = m.Name;
      r.MemberSPC = m.SPC;
    }
  }
  {
    // Only spots that passed every filter are recorded. The lock ends with this block because
    // handleNotification takes mu_ itself.
    util::WriteLock lock(mu_);
    lastSpotted_[call] = SpotTime{spot.FrequencyKHz, now()};
  }
  // The flag is settled on arrival, so a window's flag tells whether its first report was news,
  // not whether the call is new when the window ends.
  r.NotificationFlag = handleNotification(call);
  r.Output = formatClassicLine(r);

  // With a window the result reaches the caller only through the callback. Without one it is both
  // delivered and returned, and it is returned even when the processor is closed.
  if (config.SpotWindow.Enabled && config.SpotWindow.Seconds >= 1) {
    aggregateSpot(std::move(r));
    return std::nullopt;
  }
  dispatchFlush(r);
  return r;
}

// notified_ holds the last second in which a call stays quiet. With a delay of 600, a "+" at t
// gives " " up to and including t+600 and "+" again at t+601.
std::string SpotProcessor::handleNotification(const std::string& call) {
  const double t = now();
  util::WriteLock lock(mu_);
  // Sweeps at most once a minute to keep the map small. It erases just the entries that the test
  // below would treat as expired, so sweeping does not change a flag.
  if (t - notifiedLastSweep_ >= 60) {
    std::erase_if(notified_, [t](const auto& e) { return e.second < t; });
    notifiedLastSweep_ = t;
  }
  auto it = notified_.find(call);
  if (it == notified_.end() || t > it->second) {
    notified_[call] = t + config.Notification.RenotificationDelaySeconds;
    return "+";
  }
  return " ";
}

void SpotProcessor::aggregateSpot(SpotResult result) {
  std::string key = buildSpotKey(result.Callsign, result.GoalList, result.TargetList, result.spot.FrequencyKHz);
  util::WriteLock lock(mu_);
  // Checked under the lock that closing takes to set it, so no window can open after the waiting
  // ones were collected.
  if (closed_) return;
  if (auto it = pendingSpots_.find(key); it != pendingSpots_.end()) {
    it->second.Result.Spotters.push_back(result.Spotters.front());
    return;
  }
  // The timer holds the processor weakly: a processor let go of ends its
  // windows undelivered.
  std::weak_ptr<SpotProcessor> self = weak_from_this();
  // The window enters the map only after this call, with mu_ still held. A callback on another
  // thread therefore waits until it is there; one run inside after() would find nothing.
  auto id = services_.timers->after(std::chrono::seconds(config.SpotWindow.Seconds), [self, key] {
    if (auto p = self.lock()) p->flushPendingSpot(key);
  });
  // The number records the opening order, which the map's keys do not keep and CloseAndTakeWaiting
  // needs.
  pendingSpots_.emplace(std::move(key), PendingSpot{std::move(result), id, ++windowsOpened_});
}

void SpotProcessor::flushPendingSpot(const std::string& key) {
  SpotResult result;
  {
    util::WriteLock lock(mu_);
    auto it = pendingSpots_.find(key);
    // The window is gone when closing took it before a late timer got here.
    if (it == pendingSpots_.end()) return;
    result = std::move(it->second.Result);
    pendingSpots_.erase(it);
  }
  // The line made on arrival named one spotter; it is rebuilt now that all reports are merged.
  result.Output = formatClassicLine(result);
  dispatchFlush(result);
}

void SpotProcessor::dispatchFlush(const SpotResult& result) {
  // Held while the callback runs, so deliveries do not overlap. closed_ is read after it is
  // gained: a delivery that queued here while the processor closed sends nothing.
  util::MutexLock flush(flushMu_);
  FlushCallback fn;
  {
    util::ReadLock lock(mu_);
    if (closed_ || !flushCallback_) return;
    fn = flushCallback_;
  }
  fn(result);
}

void SpotProcessor::Close() { (void)CloseAndTakeWaiting(); }

// Ends all windows undelivered and returns their reports as plain spots in the order the windows
// opened, for a successor to judge anew. A second call returns nothing.
std::vector<Spot> SpotProcessor::CloseAndTakeWaiting() {
  std::vector<PendingSpot> taken;
  {
    util::WriteLock lock(mu_);
    closed_ = true;
    for (auto& [key, pending] : pendingSpots_) {
      // A callback that runs despite the cancel does no harm, since its window leaves the map
      // before mu_ is released.
      services_.timers->cancel(pending.Timer);
      taken.push_back(std::move(pending));
    }
    pendingSpots_.clear();
  }
  // Waits for a delivery under way.
  { util::MutexLock flush(flushMu_); }
  std::sort(taken.begin(), taken.end(), [](const PendingSpot& a, const PendingSpot& b) { return a.Opened < b.Opened; });
  std::vector<Spot> spots;
  for (const PendingSpot& w : taken) {
    // A window keeps the first report whole and the spotter and strength
    // of each later one: the same call and frequency.
    for (const SpotterSnapshot& by : w.Result.Spotters) {
      // Later reports come back with the first one's speed and time; only their own spotter and
      // strength were kept.
      Spot s = w.Result.spot;
      s.Spotter = by.Callsign;
      s.DB = by.DB;
      spots.push_back(std::move(s));
    }
  }
  return spots;
}

std::optional<SpotTime> SpotProcessor::lastSpotted(const std::string& call) const {
  util::ReadLock lock(mu_);
  auto it = lastSpotted_.find(call);
  if (it == lastSpotted_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<SpotTime, std::int64_t>> SpotProcessor::lastSpottedWithin(const std::string& call,
                                                                                   std::int64_t maxAgeSeconds) {
  const std::int64_t now = unixNow();
  // A write lock, because an expired entry is erased here and is then gone for lastSpotted as
  // well. An age equal to the limit still counts: with 60, a spot 60 seconds old is returned and
  // one of 61 is erased.
  util::WriteLock lock(mu_);
  auto it = lastSpotted_.find(call);
  if (it == lastSpotted_.end()) return std::nullopt;
  // A clock set back makes no spot younger than now.
  const std::int64_t age = std::max<std::int64_t>(0, now - static_cast<std::int64_t>(it->second.Timestamp));
  if (maxAgeSeconds < age) {
    lastSpotted_.erase(it);
    return std::nullopt;
  }
  return std::pair{it->second, age};
}

std::size_t SpotProcessor::pendingWindows() const {
  util::ReadLock lock(mu_);
  return pendingSpots_.size();
}

}  // namespace vorq::skimmer
