// Taking part in the team event: joining the sprint at hand as a team, its
// end, leaving it, and rejoining the team and the event after a restart.
#include <condition_variable>
#include <mutex>

#include "app/teams/teams_service.hpp"
#include "logger/logger.hpp"

namespace vorq::app::teams {

namespace json = boost::json;

namespace {

TeamsActionResult failure(std::string message) { return {.success = false, .message = std::move(message)}; }

constexpr std::string_view kConnectFirst = "Connect to a team first (Connect on the Team window's toolbar).";

}  // namespace

std::optional<vorq::teams::EventWindow> TeamsService::teamsEventCalendar(util::SysTime t) const {
  {
    util::MutexLock lk(mu_);
    if (!eventOn_) return std::nullopt;
  }
  return teamsEventWindowAt(t);
}

std::optional<TeamsNextEvent> TeamsService::teamsNextEvent() const { return teamsNextEventAt(env_.now()); }

bool TeamsService::teamsAtHand() const { return teamsEventWindowAt(env_.now()).has_value(); }

bool TeamsService::teamsParticipating() const {
  util::MutexLock lk(mu_);
  return eventOn_;
}

TeamsActionResult TeamsService::TeamsJoinEvent() {
  auto s = teamsSession();
  if (!s) return failure(std::string(kConnectFirst));
  auto w = teamsEventWindowAt(env_.now());
  if (!w) return failure("No sprint event is open right now.");
  return teamsJoinWindow(s, *w, false);
}

TeamsActionResult TeamsService::teamsJoinWindow(const std::shared_ptr<Session>& s, const vorq::teams::EventWindow& w,
                                                bool switching) {
  const util::SysTime now = env_.now();
  if (auto snap = s->Snapshot(); snap.session && snap.session->event.end > now && snap.session->event.label != w.label) {
    return failure("Your team is already operating in " + snap.session->event.label + ".");
  }
  if (std::string err = teamsOpenTeamLog(*s, w, switching); !err.empty()) {
    return failure("Could not open the team log: " + err + ".");
  }
  if (auto sprint = teamsSprintAt(now); sprint && env_.joinSprint) {
    if (auto st = env_.joinSprint(sprint->type); !st) return failure(st.error().message());
  }
  util::SysTime end = w.end;
  if (auto snap = s->Snapshot(); snap.session && snap.session->event.label == w.label && snap.session->event.end > end) {
    end = snap.session->event.end;
  }
  {
    util::MutexLock lk(mu_);
    eventOn_ = true;
    joinedEnd_ = end;
    joinedLabel_ = w.label;
  }
  if (auto st = s->Activate(w); !st) logger::Printf("teams: activate: {}", st.error().message());
  teamsPersistResume(w.label);
  teamsPublishStatus();
  dirty_.store(true);
  return {.success = true};
}

TeamsActionResult TeamsService::TeamsLeaveEvent() {
  teamsDisconnect();
  teamsClearResume();
  return {.success = true};
}

void TeamsService::teamsStopParticipating() {
  bool wasOn = false;
  {
    util::MutexLock lk(mu_);
    wasOn = eventOn_;
    eventOn_ = false;
    joinedLabel_.clear();
    joinedEnd_.reset();
  }
  if (!wasOn) return;
  teamsClearResume();
  dirty_.store(true);
}

void TeamsService::teamsTickEventEnd() {
  std::optional<util::SysTime> end;
  std::string label;
  std::shared_ptr<Session> s;
  {
    util::MutexLock lk(mu_);
    if (!eventOn_ || !joinedEnd_) return;
    end = joinedEnd_;
    label = joinedLabel_;
    s = sess_;
  }
  if (s) {
    if (auto snap = s->Snapshot(); snap.session && snap.session->event.label == label && snap.session->event.end > *end) {
      end = snap.session->event.end;
    }
  }
  if (env_.now() < *end) return;
  {
    util::MutexLock lk(mu_);
    // A join or a leave in between wins.
    if (!eventOn_ || joinedLabel_ != label) return;
    eventOn_ = false;
    joinedLabel_.clear();
    joinedEnd_.reset();
  }
  teamsClearResume();
  teamsNotifyEnded("");
  dirty_.store(true);
}

TeamsActionResult TeamsService::teamsResume() {
  auto cfg = env_.settings.LoadConfig();
  if (!cfg || cfg->teamsResumeCode.empty() || cfg->teamsResumeEvent.empty()) return {};
  const std::string code = cfg->teamsResumeCode;
  auto w = teamsEventWindowAt(env_.now());
  if (!w || w->label != cfg->teamsResumeEvent) {
    teamsClearResume();
    return {};
  }
  if (env_.store->Token(code, teamsOperatorCall()).empty()) {
    teamsClearResume();
    return {};
  }
  if (teamsParticipating()) return {};
  if (TeamsActionResult joined = TeamsJoin(code); !joined.success) return joined;
  TeamsActionResult r = TeamsJoinEvent();
  if (r.success) {
    auto s = teamsSession();
    r.message = "Rejoined \"" + (s ? s->Snapshot().team : std::string()) + "\"";
  }
  return r;
}

TeamsActionResult TeamsService::TeamsResume() {
  TeamsActionResult r = teamsResume();
  if (!r.success && r.message.empty()) {
    if (auto path = openTeamLogPath()) {
      env_.push.Broadcast("teams-notice",
                          json::value{{"message", teamsLogReminder(*path)}, {"level", "info"}, {"dialog", true}});
    }
  }
  return r;
}

void TeamsService::coalescerTick(TeamsCoalescerState& tick) {
  const bool atHand = teamsAtHand();
  if (atHand != tick.prevAtHand) dirty_.store(true);
  // The team log just opened (again): the whole replica is merged into it
  // once, since the file may lack what was merged while it was closed.
  teamsSettleOutbox();
  // A change held back while the relay asked to slow down goes once the
  // pause is over.
  teamsRetryOutbox();
  const bool teamLog = teamsOneLogActive();
  if (teamLog) {
    if (!tick.prevTeamLog) tick.applied.clear();
    (void)teamsMaterialize(tick.applied);
  }
  teamsTickEventEnd();
  teamsPushState();
  // The relay hears the operator's status at least every 15 seconds, and
  // the windows see the counts it was made of soon after.
  if (++coalescerTicks_ % 15 == 0 && teamsSession()) {
    teamsPublishStatus();
    dirty_.store(true);
  }
  tick.prevAtHand = atHand;
  tick.prevTeamLog = teamLog;
}

void TeamsService::wantMerge() {
  {
    std::lock_guard lk(mergeMu_);
    mergeWanted_ = true;
  }
  mergeCv_.notify_all();
}

void TeamsService::RunTeamsCoalescer(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  TeamsCoalescerState tick;
  auto next = Clock::now() + std::chrono::seconds(1);
  Clock::time_point lastMerge{};
  for (;;) {
    bool onTick = false;
    {
      std::unique_lock lk(mergeMu_);
      // Until the tick, or until a merge asked for may run: a teammate's
      // contact reaches the team log soon after the relay hands it over,
      // not at the next tick, and merges stay kMergeSpacing apart.
      for (;;) {
        if (stop.stop_requested()) return;
        const auto now = Clock::now();
        if (now >= next) {
          onTick = true;
          break;
        }
        if (mergeWanted_ && now >= lastMerge + kMergeSpacing) break;
        const bool wanted = mergeWanted_;
        const auto until = wanted ? std::min(next, lastMerge + kMergeSpacing) : next;
        mergeCv_.wait_until(lk, stop, until, [&] { return mergeWanted_ != wanted; });
      }
      mergeWanted_ = false;
    }
    if (onTick) {
      next += std::chrono::seconds(1);
      coalescerTick(tick);
    } else if (tick.prevTeamLog && teamsOneLogActive()) {
      // Only into a team log the tick has seen open: the whole replica is
      // merged anew after it opens, on the tick.
      (void)teamsMaterialize(tick.applied);
    }
    lastMerge = Clock::now();
  }
}

}  // namespace vorq::app::teams
