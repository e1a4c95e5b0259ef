/*
 * Keeps the joined sprint occurrence as two keys in the settings, and works out from them, the
 * calendar and the clock what is running, what can be joined, the score and the contact rows.
 * Joining, leaving and clearing a stale key hold txMu_ over their whole step, so they do not
 * interleave. A join or leave that changes the keys then resets the revealed key and pushes the
 * new state to the main window. The join and the backfill edit contacts through the log's change
 * callback and report each edit with the contact's former state.
 */
#include "app/sprints/sprint_service.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "logger/logger.hpp"
#include "util/fmt_text.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

using namespace std::chrono;
using sprints::Instant;
using sprints::SprintParticipation;

// How long before its start a sprint can be joined, the limit included: for a start at 18:00:00,
// 17:45:00 is accepted and 17:44:59 is not.
constexpr auto kJoinLead = minutes{15};

// Calendar months stepped from the month of t.
struct YM {
  int year;
  int month;
};
// Steps on year and month alone, so the day cannot produce an invalid date and the year carries
// over: 31 January 2024 with step -1 gives December 2023.
YM monthOf(Instant t, int step) {
  const year_month_day ymd{floor<days>(t)};
  const year_month ym = year_month{ymd.year(), ymd.month()} + months{step};
  return YM{static_cast<int>(ym.year()), static_cast<int>(static_cast<unsigned>(ym.month()))};
}

std::string rfc3339(Instant t) { return util::FormatRFC3339(util::SysTime{t}); }

SprintParticipation participation(std::string_view type, const sprints::Window& w) {
  return SprintParticipation{std::string(type), std::string(sprints::ContestIDFor(type)), w.start, w.end};
}

}  // namespace

std::optional<SprintParticipationJSON> toJSONRecord(const std::optional<SprintParticipation>& p) {
  if (!p) return std::nullopt;
  return SprintParticipationJSON{p->sprintType, p->contestId, rfc3339(p->startUtc), rfc3339(p->endUtc)};
}

SprintService::SprintService(SprintEnv env) : env_(std::move(env)) {
  auto reg = themes::Parse(env_.themeDocument);
  // A document that does not parse is only logged. themes_ then stays null, and the scoring and
  // naming helpers are handed that null pointer.
  if (!reg) {
    logger::Printf("theme registry: {}", reg.error().message());
  } else {
    themes_ = std::make_shared<const themes::Registry>(std::move(*reg));
  }
}

// ---- the running sprint ----

std::optional<SprintParticipation> SprintService::activeSprintInfo() const {
  auto cfg = env_.settings.LoadConfig();
  if (!cfg) return std::nullopt;
  return sprints::activeSprintInfo(cfg->currentSprintKey, cfg->leftSprintKey, nowSeconds());
}

bool SprintService::IsEventEnabled(std::string_view id) const {
  auto cfg = env_.settings.LoadConfig();
  // No list tracks every event; an empty one tracks none.
  if (!cfg || !cfg->eventPreferences) return true;
  return std::ranges::find(*cfg->eventPreferences, id) != cfg->eventPreferences->end();
}

// A type switched off in the preferences still shows while this very occurrence is joined and not
// left. The key is built from type and start, so having joined another occurrence of the same type
// does not count. Unreadable settings show everything.
bool SprintService::bannerShows(std::string_view type, Instant start) const {
  if (IsEventEnabled(type)) return true;
  auto cfg = env_.settings.LoadConfig();
  if (!cfg) return true;
  const std::string key = sprints::sprintOccurrenceKey(type, start);
  return key == cfg->currentSprintKey && key != cfg->leftSprintKey;
}

ActiveSprintResult SprintService::checkSprintPeriod(util::SysTime at, int month, int year, bool banner) const {
  static constexpr std::string_view kScanOrder[] = {sprints::kQDRE, sprints::kQDRA, sprints::kGRM,
                                                    sprints::kQDR,  sprints::kLPW,  sprints::kVQP};
  // The first type that matches wins, so this order decides between windows that overlap. A type
  // the banner hides is passed over without ending the scan.
  for (std::string_view type : kScanOrder) {
    auto w = sprints::sprintWindowFor(type, month, year);
    if (!w) continue;
    const util::SysTime start{w->start};
    const util::SysTime end{w->end};
    // Half-open: the start instant is inside, the end instant is not.
    if (!(start <= at && at < end)) continue;
    if (banner && !bannerShows(type, w->start)) continue;
    ActiveSprintResult r;
    r.active = true;
    r.sprintType = std::string(type);
    r.endTime = rfc3339(w->end);
    // Whole seconds, cut down: with 0.4 s left the sprint is still active but reports 0.
    r.secondsRemaining = duration_cast<seconds>(end - at).count();
    r.themeName = sprints::bannerThemeName(themes_.get(), type, w->start);
    return r;
  }
  return {};
}

// Looks in three steps: a forced test type, then a window running now, then the joined occurrence
// still to come. `banner` filters only the second step.
ActiveSprintResult SprintService::activeSprintFiltered(bool banner) const {
  const util::SysTime at = now();
  // A test type bypasses the calendar and the preferences. Its end moves with the clock, so it has
  // an hour left at each call. The two spellings without a hyphen are mapped, QDRA to QDR-A; other
  // text is passed on as it is.
  if (!env_.sprintTest.empty()) {
    std::string type = env_.sprintTest;
    if (type == "QDRA") type = "QDR-A";
    if (type == "QDRE") type = "QDR-E";
    ActiveSprintResult r;
    r.active = true;
    r.sprintType = type;
    r.endTime = util::FormatRFC3339(at + hours{1});
    r.secondsRemaining = 3600;
    return r;
  }
  const Instant t = floor<seconds>(at);
  // The month before is tried as well, so that a window of last month that runs past midnight into
  // the 1st is still found.
  for (int step : {0, -1}) {
    const YM ym = monthOf(t, step);
    if (auto r = checkSprintPeriod(at, ym.month, ym.year, banner); r.active) return r;
  }
  if (auto future = joinedFutureSprintInfo()) {
    const double secs = duration<double>(util::SysTime{future->startUtc} - at).count();
    // Rounded to the nearest second, and 0 counts as no longer ahead: 0.6 s before the start gives
    // secondsToStart 1, while 0.4 s before gives an empty result. A pre-window answer therefore
    // has at least 1.
    const auto rounded = static_cast<std::int64_t>(std::llround(secs));
    if (rounded > 0) {
      ActiveSprintResult r;
      r.preWindow = true;
      r.sprintType = future->sprintType;
      r.startTime = rfc3339(future->startUtc);
      r.secondsToStart = rounded;
      r.themeName = sprints::bannerThemeName(themes_.get(), future->sprintType, future->startUtc);
      return r;
    }
  }
  return {};
}

// The banner's view drops running types that bannerShows turns away; runningSprint reports them as
// well.
ActiveSprintResult SprintService::activeSprint() const { return activeSprintFiltered(true); }
ActiveSprintResult SprintService::runningSprint() const { return activeSprintFiltered(false); }

// ---- joining and leaving ----

std::optional<SprintParticipation> SprintService::availablePreWindowJoinInfo() const {
  const Instant t = nowSeconds();
  // The next month matters at a month's end: at 23:50 on the 31st, a window that opens at midnight
  // belongs to the month after.
  for (int step : {-1, 0, 1}) {
    const YM ym = monthOf(t, step);
    for (std::string_view type : sprints::kJoinableOrder) {
      auto w = sprints::sprintWindowFor(type, ym.month, ym.year);
      if (w && t < w->start && w->start - t <= kJoinLead) return participation(type, *w);
    }
  }
  return std::nullopt;
}

// Empty when nothing is joined, when the joined occurrence was left, when its key matches no
// window, and from the start second onwards.
std::optional<SprintParticipation> SprintService::joinedFutureSprintInfo() const {
  auto cfg = env_.settings.LoadConfig();
  if (!cfg || cfg->currentSprintKey.empty()) return std::nullopt;
  if (!cfg->leftSprintKey.empty() && cfg->leftSprintKey == cfg->currentSprintKey) return std::nullopt;
  auto found = sprints::findSprintWindowByKey(cfg->currentSprintKey, nowSeconds());
  if (!found || found->window.start <= nowSeconds()) return std::nullopt;
  return participation(found->type, found->window);
}

boost::json::value SprintService::buildSprintParticipationPayload() const {
  boost::json::object o;
  if (auto p = activeSprintInfo()) {
    o["participating"] = true;
    o["sprintType"] = p->sprintType;
    o["contestId"] = p->contestId;
  } else {
    o["participating"] = false;
  }
  return o;
}

// Only the last revealed key is remembered. For a joined key K the calls give true, then false,
// until resetRevealed makes the next one true again. A key that is not the joined one gives false
// and leaves the remembered one alone.
bool SprintService::revealOnce(std::string_view key, std::string_view joinedKey) {
  util::MutexLock lk(mu_);
  if (key.empty()) {
    revealedKey_.clear();
    return false;
  }
  if (key != joinedKey || key == revealedKey_) return false;
  revealedKey_ = key;
  return true;
}

void SprintService::resetRevealed() {
  util::MutexLock lk(mu_);
  revealedKey_.clear();
}

void SprintService::startSkimmerRefresh() {
  // The task captures the skimmer and not this service, so it is the skimmer that must outlive it.
  env_.tasks.start("skimmer-refresh", [&skimmer = env_.skimmer](std::stop_token) {
    skimmer.refreshSkimmerFromMemory();
  });
}

// Call it after the settings are written: both payloads are worked out afresh from the stored
// keys, and an earlier call would send the old state.
void SprintService::announce() {
  startSkimmerRefresh();
  env_.push.SendToWindow("main", "sprint-state-changed", buildSprintParticipationPayload());
  env_.push.SendToWindow("main", "sprint-active-changed", util::json::toValue(activeSprint()));
}

util::Status SprintService::JoinSprint(std::string_view typeText) {
  // Held until the return, so no leave can fall between storing the key and tagging the contacts.
  // resetRevealed takes mu_ underneath, hence the order is txMu_ first, then mu_.
  util::MutexLock tx(txMu_);
  const std::string_view type = sprints::normalizeSprintType(typeText);
  if (type.empty()) return util::fail(fmt::format("unknown sprint type: {}", util::Quote(typeText)));
  const Instant t = nowSeconds();
  std::optional<sprints::Window> open;
  for (int step : {-1, 0, 1}) {
    const YM ym = monthOf(t, step);
    auto w = sprints::sprintWindowFor(type, ym.month, ym.year);
    if (!w) continue;
    // Starting within the quarter hour, or running now: a finished window
    // of the month before is not open.
    if ((t < w->start && w->start - t <= kJoinLead) || w->contains(t)) {
      open = *w;
      break;
    }
  }
  if (!open) return util::fail(fmt::format("sprint {} is not currently open", util::Quote(type)), &kSprintNotOpen);
  const std::string contestId(sprints::ContestIDFor(type));
  if (contestId.empty()) return util::fail(fmt::format("no CONTEST_ID mapping for sprint type {}", util::Quote(type)));
  const std::string key = sprints::sprintOccurrenceKey(type, open->start);
  auto st = env_.settings.UpdateConfig([&](config::Config& c) -> util::Status {
    // Joining the same occurrence twice changes nothing. After a leave leftSprintKey is set, so
    // the check lets the rejoin through, and clearing that key below makes the occurrence count as
    // joined again.
    if (c.currentSprintKey == key && c.leftSprintKey.empty()) return util::fail(kSprintLifecycleNoOp);
    c.currentSprintKey = key;
    c.leftSprintKey.clear();
    return {};
  });
  if (!st) {
    // Returns before the tagging and the messages, so a repeated join does neither.
    if (st.error().is(kSprintLifecycleNoOp)) return {};
    return st;
  }
  std::int64_t tagged = 0;
  const sprints::Window window = *open;
  // Contacts logged inside the window before the join get the event's tag now. A contact that
  // already carries a tag keeps it, whichever event it names.
  env_.log.change([&](std::vector<model::QSO>& qsos, const SprintLogAccess::EditedFn& edited) {
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      model::QSO& q = qsos[i];
      // The start before the tag: a tag is a text of its own to read.
      const auto at = sprints::qsoDateTimeUTC(q);
      if (!at || !window.contains(*at) || !q.VorqEvent.empty()) continue;
      // The copy has to come before the edits: `edited` is given the old state, while the log
      // already holds the new one.
      const model::QSO before = q;
      q.VorqEvent = contestId;
      q.Modified = true;
      edited(i, before);
      ++tagged;
    }
  });
  if (tagged > 0) {
    logger::Printf("JoinSprint({}): backfilled APP_VORQLOGGER_EVENT={} on {} existing in-window QSOs", type,
                   contestId, tagged);
  }
  resetRevealed();
  announce();
  return {};
}

// Leaving keeps currentSprintKey and writes the same value to leftSprintKey; the two being equal
// is what marks the occurrence as left. JoinSprint undoes it by clearing the second key.
util::Status SprintService::LeaveSprint() {
  util::MutexLock tx(txMu_);
  auto cfg = env_.settings.LoadConfig();
  if (!cfg || cfg->currentSprintKey.empty()) return {};
  const std::string key = cfg->currentSprintKey;
  auto st = env_.settings.UpdateConfig([&](config::Config& c) -> util::Status {
    // Compared again inside the update, because the key was read before it. If it has changed
    // since, or was left already, the config is not touched and the leave ends quietly.
    if (c.currentSprintKey != key || c.leftSprintKey == key) return util::fail(kSprintLifecycleNoOp);
    c.leftSprintKey = key;
    return {};
  });
  if (!st) {
    if (st.error().is(kSprintLifecycleNoOp)) return {};
    return st;
  }
  resetRevealed();
  // Reached only by a leave that changed the settings, so the teams are not told twice for one
  // occurrence.
  env_.teams.teamsStopParticipating();
  announce();
  return {};
}

// Forgets the joined occurrence once its submission deadline has passed; until then a finished
// sprint keeps its key. Nothing is pushed to the windows, and a failure is only logged.
void SprintService::MaybeClearStaleSprintKey() {
  if (!env_.settings.LoadConfig()) return;
  util::MutexLock tx(txMu_);
  const std::string key = env_.settings.LoadConfig()->currentSprintKey;
  if (key.empty()) return;
  const Instant t = nowSeconds();
  auto found = sprints::findSprintWindowByKey(key, t);
  // A key that matches no window has no deadline to compare with, so it is kept.
  if (!found) return;
  // Strictly later: at the deadline second itself the key still stands.
  if (!(sprints::submissionDeadlineFor(found->window.end) < t)) return;
  auto st = env_.settings.UpdateConfig([&](config::Config& c) -> util::Status {
    if (c.currentSprintKey != key) return util::fail(kSprintLifecycleNoOp);
    c.currentSprintKey.clear();
    c.leftSprintKey.clear();
    return {};
  });
  if (st) {
    logger::Printf("MaybeClearStaleSprintKey: cleared stale sprint key {} (submission deadline passed)",
                   util::Quote(key));
  } else if (!st.error().is(kSprintLifecycleNoOp)) {
    logger::Printf("MaybeClearStaleSprintKey: UpdateConfig failed: {}", st.error().message());
  }
}

// ---- scores and state ----

sprints::ScoreboardResult SprintService::scoreBucket(std::string_view type, Instant start, Instant end,
                                                     std::span<const model::QSO> contacts,
                                                     std::string_view bonusCall) const {
  // Kept in a local because the scorer receives only the raw pointer; the member database must
  // live until the call returns.
  const auto db = env_.members();
  return sprints::scoreSprintFromBucket(themes_.get(), type, start, end, contacts, db.get(),
                                        sprints::sprintPointValues(env_.settings.LoadConfig().get()), bonusCall);
}

// Copies the occurrence's contacts under the log's lock and scores the copies after it is
// released. An empty result means that no joined sprint is running.
sprints::ScoreboardResult SprintService::ScoreSprint() const {
  auto p = activeSprintInfo();
  if (!p) return {};
  std::vector<model::QSO> mine;
  // Under the lock only the copy of the occurrence's contacts; the date
  // alone turns away nearly all of the log.
  const sprints::DaySpan days(sprints::Window{p->startUtc, p->endUtc});
  env_.log.read([&](const std::vector<model::QSO>& qsos) {
    for (const auto& q : qsos) {
      if (days.mayHold(q) && sprints::qsoInActiveSprint(q, p)) mine.push_back(q);
    }
  });
  // These pointers lead into `mine`, which must not grow or be moved from here until the score is
  // computed.
  std::vector<const model::QSO*> refs;
  refs.reserve(mine.size());
  for (const auto& q : mine) refs.push_back(&q);
  // Held to the end of the method, since the two lookups below are made from its raw pointer.
  const auto db = env_.members();
  sprints::SprintScoreInput in;
  in.contacts = refs;
  in.sprintType = p->sprintType;
  in.bonusCall = std::string(sprints::defaultBonusCallFor(p->sprintType));
  in.start = p->startUtc;
  in.levelOf = sprints::levelLookupFor(db.get());
  in.spcOf = sprints::spcLookupFor(db.get());
  in.points = sprints::sprintPointValues(env_.settings.LoadConfig().get());
  // Needs the contact pointers and spcOf, so it comes after both are set.
  in.theme = sprints::themeBonusFor(themes_.get(), p->contestId, p->startUtc, refs, in.spcOf);
  sprints::ScoreboardResult r = sprints::computeSprintScore(in);
  if (r.themeHint.empty()) r.themeHint = std::string(sprints::bonusScoringTip(p->sprintType));
  const util::SysTime at = now();
  const util::SysTime end{p->endUtc};
  // The clock is read again here and may have passed the end since the sprint was looked up; the
  // result is then 0 and not negative.
  r.timeRemainingSec = at < end ? duration_cast<seconds>(end - at).count() : 0;
  return r;
}

// Puts two views into one answer. `active`, `scoreboard` and `preWindow` follow the joined keys,
// with preWindow filled only when nothing is active. The window and joinable fields follow the
// calendar alone, whether or not the operator takes part.
SprintStateResponse SprintService::buildSprintState() const {
  SprintStateResponse s;
  s.active = toJSONRecord(activeSprintInfo());
  if (s.active) {
    s.scoreboard = ScoreSprint();
  } else {
    s.preWindow = toJSONRecord(joinedFutureSprintInfo());
  }
  const Instant t = nowSeconds();
  // The start of the occurrence that the theme hint and name are for: the open window's, or else
  // that of the one about to open.
  std::optional<Instant> reference;
  if (auto open = sprints::openSprintContaining(t)) {
    s.windowOpen = std::string(open->type);
    reference = open->window.start;
  }
  const YM ym = monthOf(t, 0);
  if (auto lpw = sprints::sprintWindowFor(sprints::kLPW, ym.month, ym.year)) s.lpwActive = lpw->contains(t);
  // An open window goes before one about to start, so joinablePreWindow is set only when no window
  // is open.
  if (!s.windowOpen.empty()) {
    s.joinableSprintType = s.windowOpen;
  } else if (auto soon = availablePreWindowJoinInfo()) {
    s.joinableSprintType = soon->sprintType;
    s.joinablePreWindow = toJSONRecord(soon);
    reference = soon->startUtc;
  }
  if (!s.joinableSprintType.empty() && reference) {
    s.themeHint = sprints::scoringTipFor(themes_.get(), s.joinableSprintType, *reference);
    s.themeName = sprints::bannerThemeName(themes_.get(), s.joinableSprintType, *reference);
  }
  return s;
}

// Makes two separate repairs. A contest id that begins with VORQ- moves to the event field, and a
// contact without a tag gets one from its time. Each changed contact counts once, as migrated or
// as tagged, while `total` counts the whole log.
SprintBackfillResult SprintService::BackfillSprintTags() {
  SprintBackfillResult r;
  sprints::EventTagger tagger;
  env_.log.change([&](std::vector<model::QSO>& qsos, const SprintLogAccess::EditedFn& edited) {
    r.total = static_cast<std::int64_t>(qsos.size());
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      model::QSO& q = qsos[i];
      // What would change is decided first: only a changed contact is
      // copied for the change tracker.
      const std::string_view contest = q.ContestID.view();
      // Upper and lower case are alike: "vorq-x" migrates, "VORQ" without the hyphen does not. The
      // size test keeps ids shorter than the prefix out.
      const bool migrate = contest.size() > 4 && util::EqualFoldASCII(contest.substr(0, 5), "VORQ-");
      std::string_view tag;
      // A migrated contact always ends with a tag: its own, or the club id.
      if (!migrate && q.VorqEvent.empty()) {
        const auto t = sprints::qsoDateTimeUTC(q);
        // Contacts without a readable time, or dated before 2000, are not looked up and stay
        // untagged.
        if (t && year_month_day{floor<days>(*t)}.year() >= year{2000}) tag = tagger.tagFor(*t);
      }
      if (!migrate && tag.empty()) continue;
      const model::QSO before = q;
      if (migrate) {
        // `contest` is a view taken from q.ContestID, so its text must be stored here before the
        // next line empties that field. An event tag already present is kept and the contest id is
        // dropped.
        if (q.VorqEvent.empty()) q.VorqEvent = contest;
        q.ContestID = std::string_view();
        ++r.migrated;
      } else {
        q.VorqEvent = tag;
        ++r.tagged;
      }
      q.Modified = true;
      edited(i, before);
    }
  });
  return r;
}

util::Result<SprintBackfillResult> SprintService::backfillAndSave() {
  const SprintBackfillResult r = BackfillSprintTags();
  // With nothing changed there is no save, no message and no refresh.
  if (r.tagged == 0 && r.migrated == 0) return r;
  // The result is looked at only after the messages and the refresh, because the tags in memory
  // have changed even when the save fails.
  const auto [saved, message] = env_.log.save();
  boost::json::object tagged;
  tagged["tagged"] = r.tagged;
  env_.push.Broadcast("sprint-tags-backfilled", boost::json::value(tagged));
  env_.push.SendToWindow("main", "sprint-state-changed", buildSprintParticipationPayload());
  env_.tasks.start("skimmer-refresh", [&skimmer = env_.skimmer](std::stop_token) {
    skimmer.refreshSkimmerFromMemory();
  });
  if (!saved) {
    logger::Printf("sprint backfill: save failed: {}", message);
    // The save's own sentence may end in a full stop already.
    std::string_view why = message;
    // A message "disk full." thus gives "failed: disk full. Use File" and not two full stops.
    if (why.ends_with('.')) why.remove_suffix(1);
    return util::fail(fmt::format(
        "Updated the log in memory, but the log save failed: {}. Use File > Save Log to retry.", why));
  }
  return r;
}

bool SprintService::appendSprintQSOs(std::string& out, bool operatorMe) const {
  std::function<bool(const model::QSO&)> include;
  // Stays empty when no operator call is set. The request for the operator's own contacts then
  // falls through to the running sprint's list.
  const std::string me = operatorMe ? util::Normalize(env_.log.effectiveOperatorCall()) : std::string();
  std::optional<SprintParticipation> p;
  std::optional<sprints::DaySpan> days;
  if (!me.empty()) {
    include = [&me](const model::QSO& q) {
      const std::string_view op = util::TrimSpace(q.Operator.view());
      // A contact without an operator counts as the operator's own.
      return op.empty() || util::EqualFoldASCII(op, me);
    };
  } else if ((p = activeSprintInfo()) && !p->contestId.empty()) {
    days.emplace(sprints::Window{p->startUtc, p->endUtc});
    // The cheap date test runs first, so most other contacts skip the full check. The lambda
    // refers to locals of this method and must not outlive it.
    include = [&p, &days](const model::QSO& q) { return days->mayHold(q) && sprints::qsoInActiveSprint(q, p); };
  } else {
    return false;
  }
  // The passing contacts are copied under the lock; their rows are written
  // after it. They are counted first, so that none is moved again while
  // the list grows.
  std::vector<std::pair<std::size_t, model::QSO>> passing;
  env_.log.read([&](const std::vector<model::QSO>& qsos) {
    passing.reserve(static_cast<std::size_t>(std::count_if(qsos.begin(), qsos.end(), include)));
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      if (include(qsos[i])) passing.emplace_back(i, qsos[i]);
    }
  });
  // Leaves before `out` is touched, which keeps the promise that false means nothing was appended.
  if (passing.empty()) return false;
  // 512 bytes a row is only a guess to save regrowth; longer rows still fit, as the string grows.
  out.reserve(out.size() + passing.size() * 512);
  out.push_back('[');
  for (std::size_t n = 0; n < passing.size(); ++n) {
    if (n > 0) out.push_back(',');
    // Passes two numbers: the row's place in this list, counted from 1, and the contact's index in
    // the whole log. Contacts at log indexes 4 and 9 become rows 1 and 2.
    env_.log.appendRow(out, passing[n].second, n + 1, passing[n].first);
  }
  out.push_back(']');
  return true;
}

std::optional<std::string> SprintService::sprintQSOs(bool operatorMe) const {
  std::string rows;
  if (!appendSprintQSOs(rows, operatorMe)) return std::nullopt;
  return rows;
}

// ---- the sprint view flag ----

bool SprintService::GetSprintViewActive() const {
  util::ReadLock lk(viewMu_);
  return viewActive_;
}

bool SprintService::SetSprintViewActive(bool active) {
  {
    // The lock ends with this block, so the broadcast goes out without it and viewMu_ stays a
    // leaf. The message is sent even when the flag already had this value.
    util::WriteLock lk(viewMu_);
    viewActive_ = active;
  }
  boost::json::object o;
  o["active"] = active;
  env_.push.Broadcast("sprint-view-changed", boost::json::value(o));
  return active;
}

}  // namespace vorq::app
