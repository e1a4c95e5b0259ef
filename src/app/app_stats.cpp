// The log's statistics, their coalesced pushes and the counts diagnostic.
#include <filesystem>

#include "app/app.hpp"
#include "config/config.hpp"
#include "logstore/coalescer.hpp"
#include "logstore/counts_diagnostic.hpp"

namespace vorq::app {

namespace {

// The contacts the sprint view considers, and the sprint's contest id.
std::pair<std::vector<const model::QSO*>, std::string> Considered(const std::vector<model::QSO>& qsos,
                                                                  const std::optional<SprintScope>& scope) {
  // The pointers lead into qsos, so they hold only while that vector stays unchanged. Both callers
  // therefore finish their computing inside the Read callback.
  std::vector<const model::QSO*> out;
  out.reserve(qsos.size());
  for (const auto& q : qsos)
    if (!scope || !scope->includes || scope->includes(q)) out.push_back(&q);
  // Without a scope the id is empty and every contact has been let through.
  return {std::move(out), scope ? scope->contestID : std::string()};
}

}  // namespace

// Settings, month and vaunt count are gathered before the locks are taken; the fields that belong
// to the log are added under them.
logstore::LogStats App::GetLogStats() const {
  logstore::ScoreInputs in;
  // When the settings cannot be loaded, the points keep the defaults of ScoreInputs and the
  // statistics are still computed.
  if (auto cfg = LoadConfig()) {
    in.dovrPtsPerBand = cfg->sprintDovrPtsPerBand;
    in.halvPtsPerBand = cfg->sprintHalvPtsPerBand;
    in.jorvPtsPerBand = cfg->sprintJorvPtsPerBand;
    in.bonusStationPtsPerBand = cfg->sprintBonusStationPtsPerBand;
  }
  // A calendar date can be built only from a time point in whole days, hence the rounding down:
  // any hour of 31 March gives month 3.
  auto days = std::chrono::floor<std::chrono::days>(now());
  in.month = static_cast<unsigned>(std::chrono::year_month_day(days).month());
  in.vauntCount = vauntCountThisMonth();
  // The award lock comes before the log's lock.
  std::shared_lock award(logArea.awardLogMu);
  // The callback completes the captured inputs and computes at once, so the log's fields and its
  // contacts come from the same state of the log.
  return logArea.openLog.Read([&](const auto& v) {
    const auto& log = v.log();
    in.bonusStation = log.SprintBonusStation;
    in.addlBonusPoints = log.SprintAddlBonusPoints;
    in.filePath = log.FilePath;
    return logstore::ComputeLogStats(log.QSOs, in);
  });
}

// The scope is settled before the log is read. With sprintView false there is none, so the whole
// log is counted.
logstore::QSOStats App::GetQSOStats(bool sprintView) const {
  auto scope = sprintView ? sprintViewScope() : std::nullopt;
  return logArea.openLog.Read([&](const auto& v) {
    auto [qsos, contest] = Considered(v.qsos(), scope);
    return logstore::ComputeQSOStats(qsos, contest);
  });
}

// Selects contacts in the same way as GetQSOStats, so both agree on what the sprint view holds.
logstore::SPCListResult App::GetSPCList(bool sprintView) const {
  auto scope = sprintView ? sprintViewScope() : std::nullopt;
  return logArea.openLog.Read([&](const auto& v) {
    auto [qsos, contest] = Considered(v.qsos(), scope);
    return logstore::ComputeSPCList(qsos, contest);
  });
}

AwardProgressResult App::GetAwardProgress() const {
  // Without the operator's member data (member list, level dates) the
  // progress toward both levels is 0.
  return operatorAwardProgress().value_or(AwardProgressResult{});
}

// Recomputes everything from the current state at each call, so one call can stand for many
// changes. The last two events are left out when their payload is empty.
void App::broadcastMetrics() {
  broadcast("stats-changed", util::json::toValue(GetLogStats()));
  broadcast("spcs-changed", util::json::toValue(GetSPCList(sprintViewScope().has_value())));
  if (auto v = vauntCountsPayload()) broadcast("vaunt-counts-changed", std::move(*v));
  if (auto v = fullAwardProgressPayload()) broadcast("award-progress-changed", std::move(*v));
}

// The body captures this, so the App must outlive the running task. The stop token is handed on to
// the coalescer's loop, which calls broadcastMetrics.
App::TaskBody App::statsCoalescerTask() {
  return [this](std::stop_token stop) {
    logstore::RunCoalescer(logArea.statsSignal, stop, logArea.statsWindow, [this] { broadcastMetrics(); });
  };
}

util::Status App::WriteCountsDiagnostic() const {
  // The lambda returns by value, so this is a full copy and the file is written without keeping
  // the log locked.
  const std::vector<model::QSO> copy = logArea.openLog.Read([](const auto& v) { return v.qsos(); });
  std::error_code ec;
  // The error_code form reports a working directory that cannot be found through ec instead of
  // throwing, and the caller gets it as a failed status.
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return util::fail("failed to get working directory: " + ec.message());
  return logstore::WriteCountsDiagnostic(copy, cwd.string());
}

}  // namespace vorq::app
