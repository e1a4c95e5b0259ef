#pragma once
// The sprint room's state and logic: the carried theme registry (parsed once
// at construction), joining and leaving an occurrence (kept in the settings'
// currentSprintKey and leftSprintKey), the event-tag backfill, the live
// score, the running sprint and the banner's view of it, the sprint state the
// windows read and the in-memory sprint view flag.
#include <memory>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "app/kernel/kernel.hpp"
#include "app/sprints/api.hpp"
#include "config/store.hpp"
#include "membership/membership.hpp"
#include "themes/registry.hpp"
#include "util/mutex.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

// The sentinel of a settings change that would alter nothing: the join or
// leave then succeeds with nothing to announce.
inline constexpr util::Sentinel kSprintLifecycleNoOp{"sprint lifecycle no-op"};
// Kind of the join refused by the calendar ("sprint %q is not currently
// open").
inline constexpr util::Sentinel kSprintNotOpen{"sprint not open"};

// One occurrence as the windows get it: instants as RFC 3339 text in UTC to
// the second.
struct SprintParticipationJSON {
  std::string sprintType;
  std::string contestId;
  std::string startUtc;
  std::string endUtc;
};
BOOST_DESCRIBE_STRUCT(SprintParticipationJSON, (), (sprintType, contestId, startUtc, endUtc))
std::optional<SprintParticipationJSON> toJSONRecord(const std::optional<sprints::SprintParticipation>& p);

// The answer of the sprint state, the join and the leave.
struct SprintStateResponse {
  std::optional<SprintParticipationJSON> active;
  std::optional<sprints::ScoreboardResult> scoreboard;
  std::string windowOpen;
  bool lpwActive = false;
  std::optional<SprintParticipationJSON> preWindow;
  std::string joinableSprintType;
  std::optional<SprintParticipationJSON> joinablePreWindow;
  std::string themeHint;
  std::string themeName;
};
BOOST_DESCRIBE_STRUCT(SprintStateResponse, (),
                      (active, scoreboard, windowOpen, lpwActive, preWindow, joinableSprintType, joinablePreWindow,
                       themeHint, themeName))
VORQ_JSON_OMIT_EMPTY(SprintStateResponse, "scoreboard", "windowOpen", "lpwActive", "preWindow",
                     "joinableSprintType", "joinablePreWindow", "themeHint", "themeName")

struct SprintBackfillResult {
  std::int64_t tagged = 0;
  std::int64_t migrated = 0;
  std::int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(SprintBackfillResult, (), (tagged, migrated, total))
VORQ_JSON_OMIT_EMPTY(SprintBackfillResult, "migrated")

struct SprintEnv {
  config::Store& settings;
  Push& push;
  util::TaskSet& tasks;
  std::function<util::SysTime()> now;
  // The --sprint-test type (upper case); empty in normal use.
  std::string sprintTest;
  std::function<membership::MemberDBPtr()> members;
  SprintLogAccess& log;
  SkimmerRefresh& skimmer;
  SprintTeams& teams;
  // Moves the application clock (the zero instant clears the skew) and
  // tells the windows.
  std::function<void(util::SysTime)> setTimeAnchor;
  // The clock's skew in nanoseconds.
  std::function<std::int64_t()> skewNs;
  // The theme document; the carried one by default.
  std::string_view themeDocument = themes::embeddedDocument();
};

class SprintService final : public Sprints {
 public:
  explicit SprintService(SprintEnv env);

  const themes::Registry* themeRegistry() const { return themes_.get(); }

  // ---- the running sprint ----
  std::optional<sprints::SprintParticipation> activeSprintInfo() const override;
  ActiveSprintResult activeSprint() const override;  // the banner's: GetActiveSprint
  ActiveSprintResult runningSprint() const override;
  bool bannerShows(std::string_view type, sprints::Instant start) const;
  bool IsEventEnabled(std::string_view id) const;

  // ---- joining and leaving ----
  util::Status JoinSprint(std::string_view typeText) override;
  util::Status LeaveSprint();
  void MaybeClearStaleSprintKey();
  std::optional<sprints::SprintParticipation> availablePreWindowJoinInfo() const;
  std::optional<sprints::SprintParticipation> joinedFutureSprintInfo() const;
  boost::json::value buildSprintParticipationPayload() const;

  // ---- scores, state, backfill ----
  sprints::ScoreboardResult ScoreSprint() const;
  sprints::ScoreboardResult scoreBucket(std::string_view type, sprints::Instant start, sprints::Instant end,
                                        std::span<const model::QSO> contacts,
                                        std::string_view bonusCall) const override;
  SprintStateResponse buildSprintState() const;
  SprintBackfillResult BackfillSprintTags();
  // The backfill route's whole step: tags, save, messages. The error is the
  // save's failure text for the route's 500.
  util::Result<SprintBackfillResult> backfillAndSave();
  // The JSON list of the rows of the sprint view (or the operator's own);
  // nothing when none.
  std::optional<std::string> sprintQSOs(bool operatorMe) const;
  // The same list appended to `out` (an answer of thousands of rows is
  // written where it goes); false, with nothing appended, when none.
  bool appendSprintQSOs(std::string& out, bool operatorMe) const;

  // ---- the application clock ----
  util::SysTime appNow() const { return now(); }
  std::int64_t skewNs() const { return env_.skewNs ? env_.skewNs() : 0; }
  void setTimeAnchor(util::SysTime anchor) {
    if (env_.setTimeAnchor) env_.setTimeAnchor(anchor);
    for (const auto& f : clockMoved_) f();
  }
  // Told after each move of the clock (the room's waiting tasks); added at
  // start-up, before the routes serve.
  void addClockListener(std::function<void()> f) { clockMoved_.push_back(std::move(f)); }

  // ---- what the room's other parts share ----
  config::Store& settings() const { return env_.settings; }
  Push& push() const { return env_.push; }
  SprintTeams& teams() const { return env_.teams; }
  const std::string& sprintTest() const { return env_.sprintTest; }
  // Under sprintMu: whether the joined occurrence `key` is announced for the
  // first time (it then becomes the revealed one). An empty key forgets.
  bool revealOnce(std::string_view key, std::string_view joinedKey);
  // The skimmer's award state rebuilt in a task of its own.
  void startSkimmerRefresh();

  // ---- the sprint view flag (memory only) ----
  bool GetSprintViewActive() const;
  bool SetSprintViewActive(bool active);

 private:
  util::SysTime now() const { return env_.now(); }
  sprints::Instant nowSeconds() const { return std::chrono::floor<std::chrono::seconds>(now()); }
  ActiveSprintResult activeSprintFiltered(bool banner) const;
  ActiveSprintResult checkSprintPeriod(util::SysTime at, int month, int year, bool banner) const;
  void announce();
  void resetRevealed();

  SprintEnv env_;
  std::vector<std::function<void()>> clockMoved_;
  std::shared_ptr<const themes::Registry> themes_;
  util::Mutex txMu_;                                           // sprintTxMu
  mutable util::Mutex mu_;                                     // sprintMu, a leaf
  std::string revealedKey_ GUARDED_BY(mu_);
  mutable util::SharedMutex viewMu_;  // a leaf
  bool viewActive_ GUARDED_BY(viewMu_) = false;
};

}  // namespace vorq::app
