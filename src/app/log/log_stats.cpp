// The log's statistics, their coalesced pushes and the counts diagnostic.
#include <filesystem>

#include "app/log/log_service.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "logstore/coalescer.hpp"
#include "logstore/counts_diagnostic.hpp"

namespace vorq::app {

namespace {

// The contacts the sprint view considers, and the sprint's contest id.
std::pair<std::vector<const model::QSO*>, std::string> Considered(const std::vector<model::QSO>& qsos,
                                                                  const std::optional<SprintScope>& scope) {
  // The result holds pointers into qsos, not copies, so it is valid only while that vector stays
  // unchanged. With no scope, or a scope whose includes is unset, every contact is kept, in log
  // order.
  std::vector<const model::QSO*> out;
  out.reserve(qsos.size());
  for (const auto& q : qsos)
    if (!scope || !scope->includes || scope->includes(q)) out.push_back(&q);
  return {std::move(out), scope ? scope->contestID : std::string()};
}

}  // namespace

logstore::LogStats LogService::GetLogStats() const {
  logstore::ScoreInputs in;
  // When the settings cannot be loaded, the points per band keep the defaults of ScoreInputs and
  // the statistics are still computed.
  if (auto cfg = env_.settings.LoadConfig()) {
    in.dovrPtsPerBand = cfg->sprintDovrPtsPerBand;
    in.halvPtsPerBand = cfg->sprintHalvPtsPerBand;
    in.jorvPtsPerBand = cfg->sprintJorvPtsPerBand;
    in.bonusStationPtsPerBand = cfg->sprintBonusStationPtsPerBand;
  }
  // The time is cut to whole days because a calendar date is built from days: 23:59 on 2026-03-31
  // gives month 3.
  auto days = std::chrono::floor<std::chrono::days>(env_.now());
  in.month = static_cast<unsigned>(std::chrono::year_month_day(days).month());
  in.vauntCount = statsSources_->vauntCountThisMonth();
  // The award lock comes before the log's lock.
  util::ReadLock award(awardLogMu_);
  // The log's own score fields and its contacts are read under one lock, so the bonus and the
  // contacts counted come from the same state of the log.
  return openLog_.Read([&](const auto& v) {
    const auto& log = v.log();
    in.bonusStation = log.SprintBonusStation;
    in.addlBonusPoints = log.SprintAddlBonusPoints;
    in.filePath = log.FilePath;
    return logstore::ComputeLogStats(log.QSOs, in);
  });
}

logstore::QSOStats LogService::GetQSOStats(bool sprintView) const {
  auto scope = sprintView ? statsSources_->sprintViewScope() : std::nullopt;
  return openLog_.Read([&](const auto& v) {
    // The pointers are made and used up inside this Read; letting them out would leave them open
    // to a change that moves the contacts.
    auto [qsos, contest] = Considered(v.qsos(), scope);
    return logstore::ComputeQSOStats(qsos, contest);
  });
}

logstore::SPCListResult LogService::GetSPCList(bool sprintView) const {
  auto scope = sprintView ? statsSources_->sprintViewScope() : std::nullopt;
  return openLog_.Read([&](const auto& v) {
    auto [qsos, contest] = Considered(v.qsos(), scope);
    return logstore::ComputeSPCList(qsos, contest);
  });
}

AwardProgressResult LogService::GetAwardProgress() const {
  // Without the operator's member data (member list, level dates) the
  // progress toward both levels is 0.
  return statsSources_->operatorAwardProgress().value_or(AwardProgressResult{});
}

// A scope without an includes filter also counts as active, though it leaves out no contact.
bool LogService::sprintViewActive() const { return statsSources_->sprintViewScope().has_value(); }

// Each figure takes the log's lock for itself, so a change between two pushes can show in the
// later one only. The last two are skipped when their source has no payload.
void LogService::broadcastMetrics() {
  broadcast("stats-changed", util::json::toValue(GetLogStats()));
  broadcast("spcs-changed", util::json::toValue(GetSPCList(sprintViewActive())));
  if (auto v = statsSources_->vauntCountsPayload()) broadcast("vaunt-counts-changed", std::move(*v));
  if (auto v = statsSources_->fullAwardProgressPayload()) broadcast("award-progress-changed", std::move(*v));
}

// The body captures this, so the service must outlive the running task.
util::TaskSet::Body LogService::statsCoalescerTask() {
  return [this](std::stop_token stop) {
    logstore::RunCoalescer(statsSignal_, stop, statsWindow_, [this] { broadcastMetrics(); });
  };
}

util::Status LogService::WriteCountsDiagnostic() const {
  // The contacts are copied so that the lock is not held while the diagnostic is written.
  const std::vector<model::QSO> copy = openLog_.Read([](const auto& v) { return v.qsos(); });
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return util::fail("failed to get working directory: " + ec.message());
  return logstore::WriteCountsDiagnostic(copy, cwd.string());
}

}  // namespace vorq::app
