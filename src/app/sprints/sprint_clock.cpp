/*
 * Two loops run here. One ticks every five seconds, gathers the join notices due around the
 * current time, drops the held-back ones and pushes the rest to the main window. The other sleeps
 * until the next sprint or season edge, compares the state with what it last saw and pushes only
 * differences. Both read the time from the service's clock and wait through the injected sleeper,
 * so a wake makes them look at the clock again. The functions that take a time parameter work on
 * that value alone, which lets one tick use a single instant throughout.
 */
#include "app/sprints/sprint_clock.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logger/logger.hpp"
#include "sprints/scoring.hpp"
#include "tgm/calendar.hpp"
#include "util/fmt_text.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

namespace {

using namespace std::chrono;

std::string rfc(util::SysTime t) { return util::FormatRFC3339(floor<seconds>(t)); }

constexpr auto kPreWindow = minutes{15};
constexpr auto kLiveWindow = minutes{5};
constexpr auto kTick = seconds{5};

}  // namespace

// Timeout and wake both answer true, so callers must read the clock again instead of assuming that
// `d` has passed. A wake counts only for waits already begun, because the generation is sampled on
// entry.
bool RealSleeper::sleepFor(std::stop_token stop, std::chrono::nanoseconds d) {
  std::unique_lock lk(mu_);
  const auto gen = generation_;
  // The predicate keeps a spurious wakeup from ending the wait early; a stop request ends it
  // through the token.
  cv_.wait_for(lk, stop, d, [&] { return generation_ != gen; });
  return !stop.stop_requested();
}

void RealSleeper::wake() {
  {
    std::lock_guard lk(mu_);
    // A counter, not a flag: each waiter compares with its own sample, so nobody has to reset it
    // and one wake releases them all.
    ++generation_;
  }
  cv_.notify_all();
}

std::optional<SprintNotice> SprintNotices::buildNoticeIfDue(std::string_view type, sprints::Instant start,
                                                            sprints::Instant end, util::SysTime now) const {
  std::string phase;
  // Both phases are half-open. For a start at 00:00:00, "pre" runs from 23:45:00 up to but not
  // including 00:00:00, and "live" from there up to but not including 00:05:00.
  if (start - kPreWindow <= now && now < start) {
    phase = "pre";
  } else if (start <= now && now < start + kLiveWindow) {
    phase = "live";
  } else {
    return std::nullopt;
  }
  SprintNotice n;
  n.key = sprints::sprintOccurrenceKey(type, start);
  n.sprintType = std::string(type);
  n.startUtc = rfc(start);
  n.endUtc = rfc(end);
  n.suggestedFile = names_.SuggestSprintExportFilename(type, start);
  n.phase = std::move(phase);
  // The cast truncates toward zero: half a second before the start gives 0 while the phase is
  // still "pre", and a minute after it gives -60.
  n.secondsToStart = duration_cast<seconds>(util::SysTime(start) - now).count();
  n.themeHint = sprints::scoringTipFor(s_.themeRegistry(), type, start);
  n.themeName = sprints::bannerThemeName(s_.themeRegistry(), type, start);
  return n;
}

std::vector<SprintNotice> SprintNotices::pendingNotices(util::SysTime now, bool connected) const {
  std::vector<SprintNotice> out;
  const year_month_day d{floor<days>(now)};
  const year_month here{d.year(), d.month()};
  // The next month is needed because a sprint starting at midnight on the 1st has its pre phase on
  // the last day of this month. The year_month arithmetic carries the year, so January 2026 less
  // one is December 2025.
  for (const year_month ym : {here - months{1}, here, here + months{1}}) {
    for (std::string_view type : sprints::kJoinableOrder) {
      // The operator's event preferences count only outside a team session; when connected, every
      // joinable type is considered.
      if (!connected && !s_.IsEventEnabled(type)) continue;
      auto w = sprints::sprintWindowFor(type, int(unsigned(ym.month())), int(ym.year()));
      if (!w) continue;
      auto n = buildNoticeIfDue(type, w->start, w->end, now);
      if (!n) continue;
      // A type may yield the same window for more than one of the months asked, so a repeated key
      // is dropped here.
      if (std::ranges::any_of(out, [&](const SprintNotice& o) { return o.key == n->key; })) continue;
      out.push_back(std::move(*n));
    }
  }
  return out;
}

// After leaving a joined sprint, `joined` and `left` hold the same key. The first test then lets
// it through: a connected team seat is held back by the second, while a lone operator is offered
// the sprint again. Dismissals bind only when not connected.
std::string noticeSkipReason(std::string_view key, std::string_view joined, std::string_view left, bool connected,
                             const std::vector<std::string>& dismissed) {
  if (key == joined && key != left) return "already joined, not left";
  if (connected && key == left) return "team seat left this event";
  if (!connected && std::ranges::find(dismissed, key) != dismissed.end()) {
    return "dismissed in this config; clear via Sprint > Manage Events to re-prompt";
  }
  return {};
}

void SprintNotices::checkSprintNotices() {
  if (!s_.settings().LoadConfig()) return;
  s_.MaybeClearStaleSprintKey();
  // Loaded again because the call above may have cleared the joined key; the earlier snapshot
  // would still show it.
  const auto cfg = s_.settings().LoadConfig();
  const util::SysTime now = s_.appNow();
  const std::string joined = cfg->currentSprintKey;
  const std::string left = cfg->leftSprintKey;
  const std::vector<std::string> dismissed = cfg->dismissedSprintNotices;
  const bool connected = s_.teams().teamsConnected();

  const auto candidates = pendingNotices(now, connected);
  // These point into `candidates`, which must stay unchanged until the pushes are done.
  std::vector<const SprintNotice*> pushable;
  for (const auto& n : candidates) {
    const std::string reason = noticeSkipReason(n.key, joined, left, connected, dismissed);
    if (reason.empty()) {
      pushable.push_back(&n);
    } else {
      logger::Printf("sprint-notice: skip {} ({})", n.key, reason);
    }
  }
  if (!candidates.empty() && pushable.empty()) {
    logger::Printf("sprint-notice: {} candidate(s) all filtered out; pre-window menu refresh will not fire",
                   candidates.size());
  }

  // Must come before the early return below: the joined sprint's own notice is held back, so
  // `pushable` is often empty just when its window opens.
  if (!joined.empty()) {
    if (auto open = s_.activeSprintInfo()) {
      const std::string key = sprints::sprintOccurrenceKey(open->sprintType, open->startUtc);
      if (s_.revealOnce(key, joined)) {
        logger::Printf("sprint-notice: window opened for joined sprint {}; revealing pane", key);
        s_.push().SendToWindow("main", "sprint-state-changed", s_.buildSprintParticipationPayload());
      }
    } else {
      s_.revealOnce("", joined);
    }
  }

  if (pushable.empty()) return;
  logger::Printf("sprint-notice tick: app.now={} pushable={} joined={} dismissed=[{}]", rfc(now), pushable.size(),
                 util::Quote(joined), fmt::join(dismissed, " "));
  for (const SprintNotice* n : pushable) {
    logger::Printf("sprint-notice: push {} phase={} secondsToStart={} -> main window", n->key, n->phase,
                   n->secondsToStart);
    s_.push().SendToWindow("main", "sprint-notice", util::json::toValue(*n));
  }
  // Sent once after all the notices, so two notices make three messages.
  s_.push().SendToWindow("main", "sprint-state-changed", s_.buildSprintParticipationPayload());
}

void SprintNotices::run(std::stop_token stop) {
  // The first tick precedes any wait, so it runs even if stop was already requested.
  do {
    checkSprintNotices();
  } while (sleeper_.sleepFor(stop, kTick));
}

std::vector<sprints::Instant> sprintBoundaries(util::SysTime t) {
  static constexpr std::string_view kScanOrder[] = {sprints::kQDRE, sprints::kQDRA, sprints::kGRM,
                                                    sprints::kQDR,  sprints::kLPW,  sprints::kVQP};
  const year_month_day d{floor<days>(t)};
  const year_month here{d.year(), d.month()};
  std::vector<sprints::Instant> out;
  for (const year_month ym : {here, here + months{1}}) {
    for (std::string_view type : kScanOrder) {
      auto w = sprints::sprintWindowFor(type, int(unsigned(ym.month())), int(ym.year()));
      if (!w) continue;
      out.push_back(w->start);
      out.push_back(w->end);
    }
  }
  // Windows are gathered by month and type, not by time; nextSprintTransition relies on the
  // ascending order to take the first match.
  std::ranges::sort(out);
  return out;
}

util::SysTime nextSprintTransition(util::SysTime t) {
  for (sprints::Instant b : sprintBoundaries(t)) {
    // Strictly later, so an edge reached exactly now is passed over and the wait aims at the
    // following one.
    if (util::SysTime(b) > t) return b;
  }
  return t + hours{1};
}

std::chrono::nanoseconds SprintScheduler::waitFrom(util::SysTime now) {
  const util::SysTime a = nextSprintTransition(now);
  const util::SysTime b = tgm::NextEventBoundary(floor<seconds>(now));
  const util::SysTime target = b < a ? b : a;
  // The floor keeps the loop from spinning close to an edge: at 23:59:59.9 the remaining 100 ms
  // become a full second, and the wake falls just after midnight.
  return std::max<nanoseconds>(target - now, seconds{1});
}

namespace {
bool inJanuary(util::SysTime t) { return tgm::QZ5VSeasonYear(floor<seconds>(t)).has_value(); }
bool inSeptember(util::SysTime t) { return tgm::CTGMSeasonYear(floor<seconds>(t)).has_value(); }
}  // namespace

void SprintScheduler::run(std::stop_token stop) {
  if (!s_.sprintTest().empty()) return;
  // The state at launch is the baseline, taken before the first wait, so that starting up pushes
  // nothing.
  boost::json::value lastBanner = util::json::toValue(s_.activeSprint());
  ActiveSprintResult lastRaw = s_.runningSprint();
  bool lastJanuary = inJanuary(s_.appNow());
  bool lastSeptember = inSeptember(s_.appNow());
  for (;;) {
    if (!sleeper_.sleepFor(stop, waitFrom(s_.appNow()))) return;
    const util::SysTime now = s_.appNow();
    const bool january = inJanuary(now), september = inSeptember(now);
    if (january != lastJanuary || september != lastSeptember) {
      lastJanuary = january;
      lastSeptember = september;
      s_.startSkimmerRefresh();
      s_.push().SendToWindow("tgm", "tgm-season-changed");
      if (s_.push().HasWindowType("tgm")) live_.ensureTGMLiveFeed();
    }
    const ActiveSprintResult bannerRec = s_.activeSprint();
    // Compared in its JSON form, so a change in any serialized field counts as news for the
    // window.
    const boost::json::value banner = util::json::toValue(bannerRec);
    const ActiveSprintResult raw = s_.runningSprint();
    // The running sprint can change while the banner stays the same; the skimmer is then refreshed
    // without a message to the window.
    const bool rawChanged = raw.active != lastRaw.active || raw.sprintType != lastRaw.sprintType;
    lastRaw = raw;
    if (banner != lastBanner) {
      lastBanner = banner;
      s_.push().SendToWindow("main", "sprint-active-changed", banner);
      s_.startSkimmerRefresh();
    } else if (rawChanged) {
      s_.startSkimmerRefresh();
    }
  }
}

}  // namespace vorq::app
