/*
 * Sets up the awards service and holds the helpers its award code shares. The constructor fills in
 * missing collaborators and copies the start dates, so later calls need no null checks on them.
 * Log readers go through withAwardLog, while application files go through writeApplication, which
 * asks the environment for folder and time on each call.
 */
#include "app/awards/awards_service.hpp"

#include <fmt/format.h>

#include "membership/dates.hpp"

namespace vorq::app {

AwardRules AwardRulesFromStarts() {
  using awards::AwardStartOf;
  return AwardRules{
      .halvertStart = AwardStartOf("Halvert"),
      .jorvathStart = AwardStartOf("Jorvath"),
      .dxqStart = AwardStartOf("DXQ"),
      .dxcStart = AwardStartOf("DXC"),
      .prefixStart = AwardStartOf("Prefix"),
      .ragChewStart = AwardStartOf("RagChew"),
      .tlvStart = AwardStartOf("TLV"),
      .wasDStart = AwardStartOf("WASD"),
      .wasHStart = AwardStartOf("WASH"),
      .wasJStart = AwardStartOf("WASJ"),
  };
}

// The caller supplies name, number and state because an award may show other values than the
// contact logged. Call, band and QTH are copied into new strings, so the row can outlive the log.
AwardQSOData awardQSORow(const model::QSO& q, std::string name, std::string vorq, std::string state) {
  return AwardQSOData{.date = membership::FormatYMD(q.Date),
                      .timeOn = model::FormatHHMMSSColon(q.TimeOn),
                      .call = std::string(q.Call),
                      .name = std::move(name),
                      .vorq = std::move(vorq),
                      .band = std::string(q.Band),
                      .state = std::move(state),
                      .qth = std::string(q.QTH)};
}

namespace {

// No member list is ever loaded: no contact credits a number.
class NoMembers final : public MemberDirectory {
 public:
  // The null list reaches status code as a null `db` pointer, which it must accept.
  membership::MemberDBPtr GetMemberDB() const override { return nullptr; }
  std::string getVORQFromQSO(const model::QSO&) const override { return {}; }
  std::string getVORQForCallSegment(std::string_view, std::string_view) const override { return {}; }
  MemberLookupResult LookupMemberByCallAsOf(std::string_view, std::optional<membership::Date>) const override {
    return {};
  }
  OperatorInfoResult GetOperatorInfo() const override { return {}; }
};

}  // namespace

AwardService::AwardService(AwardsEnv env) : env_(std::move(env)), rules_(AwardRulesFromStarts()) {
  // The struct's defaults cover only fields left unset; a caller can still pass null explicitly,
  // so log and rosters are checked here too. `dataDir` and `now` get no fallback and must be set.
  if (!env_.members) env_.members = std::make_shared<NoMembers>();
  if (!env_.log) env_.log = std::make_shared<NullAwardLogAccess>();
  if (!env_.rosters) env_.rosters = std::make_shared<NullAwardRosters>();
  // Reads `env_`, since the parameter `env` has already been moved from.
  awards::SetAppName(env_.appName);
  awards::SetAppVersion(env_.appVersion);
}

std::filesystem::path AwardService::applicationDir() const {
  return std::filesystem::path(env_.dataDir()) / "AwardApplications";
}

void AwardService::withAwardLog(const std::function<void(const model::LogFile&)>& f) const {
  // `f` runs inside the reader's callback, so it must copy whatever it needs after the locks are
  // released.
  env_.log->readAwardLogs(
      [&](const model::LogFile* alternate, const model::LogFile& open) { f(*ChooseAwardLog(alternate, open).log); });
}

std::string qsoCountMessage(std::int64_t count) {
  // A count of 1 gives "1 QSO"; 0 gives "0 QSOs".
  return fmt::format("Application generated successfully with {} {}", count, count == 1 ? "QSO" : "QSOs");
}

ApplicationFile AwardService::writeApplication(const Generator& generate) const {
  auto written = generate(applicationDir(), env_.now());
  if (!written) return {.success = false, .message = "Failed to generate application: " + written.error().message()};
  // The message stays empty on success, leaving the wording to the caller.
  return {.success = true, .message = "", .filePath = *written};
}

}  // namespace vorq::app
