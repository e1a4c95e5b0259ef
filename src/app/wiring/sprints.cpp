// What the sprint room is handed: the open log it reads, tags and saves, the
// log as the results read it, the export names, the teams room, and the
// spots room's feed and refresh once that room is made.
#include "app/wiring/adapters.hpp"

#include "logstore/open_log.hpp"

namespace vorq::app {

namespace {

// The open log as the sprint room reads, tags and saves it.
class OpenLogForSprints final : public SprintLogAccess {
 public:
  explicit OpenLogForSprints(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  void read(const Reader& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.qsos()); });
  }
  void change(const Changer& f) override { ChangeOpenLogContacts(*log_, f); }
  std::pair<bool, std::string> save() override {
    const SaveResult r = log_->SaveADIFFile(false);
    return {r.success, r.message};
  }
  std::string effectiveOperatorCall() const override { return log_->effectiveOperatorCall(); }
  void appendRow(std::string& out, const model::QSO& q, std::size_t rowNum, std::size_t masterIndex) const override {
    QSOData d = qsoToQSOData(q, static_cast<std::int64_t>(rowNum));
    d.masterIndex = static_cast<std::int64_t>(masterIndex);
    appendQSODataText(out, d);
  }

 private:
  std::shared_ptr<LogService> log_;
};

// The open log as the sprint results read it: path, station, contacts.
class OpenLogForSprintResults final : public SprintResultsLog {
 public:
  explicit OpenLogForSprintResults(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  void read(const Reader& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.log()); });
  }

 private:
  std::shared_ptr<LogService> log_;
};

// A sprint notice suggests the file its occurrence exports to.
class ExportNamesOfResults final : public SprintExportNames {
 public:
  explicit ExportNamesOfResults(std::shared_ptr<const SprintResultsService> results) : results_(std::move(results)) {}
  std::string SuggestSprintExportFilename(std::string_view type, sprints::Instant start) const override {
    return results_->SuggestSprintExportFilename(type, start).string();
  }

 private:
  std::shared_ptr<const SprintResultsService> results_;
};

// The sprint notices ask whether a team is connected; leaving the sprint
// ends the team-event participation.
class SprintTeamsOfRoom final : public SprintTeams {
 public:
  explicit SprintTeamsOfRoom(std::shared_ptr<teams::TeamsService> teams) : teams_(std::move(teams)) {}
  void teamsStopParticipating() override { teams_->teamsStopParticipating(); }
  bool teamsConnected() const override { return teams_->teamsConnected(); }

 private:
  std::shared_ptr<teams::TeamsService> teams_;
};

}  // namespace

std::shared_ptr<SprintLogAccess> OpenLogForSprintRoom(std::shared_ptr<LogService> log) {
  return std::make_shared<OpenLogForSprints>(std::move(log));
}

std::shared_ptr<SprintResultsLog> SprintResultsLogOf(std::shared_ptr<LogService> log) {
  return std::make_shared<OpenLogForSprintResults>(std::move(log));
}

std::shared_ptr<SprintExportNames> ExportNamesOf(std::shared_ptr<const SprintResultsService> results) {
  return std::make_shared<ExportNamesOfResults>(std::move(results));
}

std::shared_ptr<SprintTeams> SprintTeamsOf(std::shared_ptr<teams::TeamsService> teams) {
  return std::make_shared<SprintTeamsOfRoom>(std::move(teams));
}

void LaterSkimmerRefresh::refreshSkimmerFromMemory() {
  if (auto s = spots.lock()) s->refreshSkimmerFromMemory();
}

bool TGMFeedOfSpots::connected() const {
  auto s = spots.lock();
  return s && s->IsRBNConnected();
}

util::Status TGMFeedOfSpots::connect() {
  if (auto s = spots.lock()) return s->ConnectRBN();
  return {};
}

void TGMFeedOfSpots::startSkedPoller() {
  if (auto s = spots.lock()) s->sked().Start();
}

}  // namespace vorq::app
