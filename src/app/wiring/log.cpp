// What the log room is handed: where the last used frequency goes, the
// statistics' award figures, and the teams room's half of the contact
// policy and its ear for contact changes.
#include "app/wiring/adapters.hpp"

namespace vorq::app {

namespace {

// The log's last used frequency and band, kept where the log-entry windows'
// start data reads them.
class LastUsedOfCore final : public LastUsedStore {
 public:
  explicit LastUsedOfCore(std::shared_ptr<CoreService> core) : core_(std::move(core)) {}
  void setLastUsed(const std::string& freq, const std::string& band) override { core_->setLastUsed(freq, band); }

 private:
  std::shared_ptr<CoreService> core_;
};

// The statistics' award figures: the Vaunt count and the full award
// progress from the awards room; the sprint view's scope from the sprint
// room.
class AwardStats final : public StatsSources {
 public:
  AwardStats(std::shared_ptr<const VauntService> vaunt, std::shared_ptr<const FullProgressService> progress,
             std::shared_ptr<const SprintService> sprints)
      : vaunt_(std::move(vaunt)), progress_(std::move(progress)), sprints_(std::move(sprints)) {}
  // Only while the main window's sprint view is on and the joined sprint runs.
  std::optional<SprintScope> sprintViewScope() const override {
    if (!sprints_->GetSprintViewActive()) return std::nullopt;
    auto p = sprints_->activeSprintInfo();
    if (!p || p->contestId.empty()) return std::nullopt;
    return SprintScope{p->contestId, [p](const model::QSO& q) { return sprints::qsoInActiveSprint(q, p); }};
  }
  std::int64_t vauntCountThisMonth() const override { return vaunt_->vauntCountThisMonth(); }
  std::optional<boost::json::value> vauntCountsPayload() const override {
    return util::json::toValue(vaunt_->GetVauntCounts());
  }
  std::optional<boost::json::value> fullAwardProgressPayload() const override {
    return util::json::toValue(progress_->GetFullAwardProgress());
  }
  std::optional<AwardProgressResult> operatorAwardProgress() const override { return none_.operatorAwardProgress(); }

 private:
  std::shared_ptr<const VauntService> vaunt_;
  std::shared_ptr<const FullProgressService> progress_;
  std::shared_ptr<const SprintService> sprints_;
  NullStatsSources none_;
};

// The team half of the log's contact policy, answered by the teams room;
// the sprint half and the lock-out rule over the ids a contact carries
// stay with the log's own policy.
class TeamsContactPolicyOfRoom final : public ContactPolicy {
 public:
  TeamsContactPolicyOfRoom(const ContactPolicy& base, std::shared_ptr<teams::TeamsService> teams)
      : base_(base), teams_(std::move(teams)) {}
  std::optional<SprintWindow> openSprintContaining(SysTime instant) const override {
    return base_.openSprintContaining(instant);
  }
  util::Result<SprintWindow> sprintWindowFor(std::string_view type, unsigned month, int year) const override {
    return base_.sprintWindowFor(type, month, year);
  }
  std::optional<SprintParticipation> activeSprintInfo() const override { return base_.activeSprintInfo(); }
  std::string teamsSessionCall() const override { return teams_->teamsSessionCall(); }
  bool teamsOneLogActive() const override { return teams_->teamsOneLogActive(); }
  std::string teamsOperatorCall() const override { return teams_->teamsOperatorCall(); }
  void teamsPrepareQSOAs(model::QSO& q, std::string_view call) const override { teams_->teamsPrepareQSOAs(q, call); }
  std::string teamsLockoutViolation(bool teamLogOpen, std::string_view ownCall, const model::QSO& q) const override {
    return base_.teamsLockoutViolation(teamLogOpen, ownCall, q);
  }

 private:
  const ContactPolicy& base_;
  std::shared_ptr<teams::TeamsService> teams_;
};

// The teams room hears of each contact change of the open log and sends it
// to the team when it belongs to the team event.
class TeamsContactObserverOfRoom final : public ContactObserver {
 public:
  explicit TeamsContactObserverOfRoom(std::shared_ptr<teams::TeamsService> teams) : teams_(std::move(teams)) {}
  void contactChanged(std::string_view kind, const model::QSO& q) override { teams_->teamsReplicate(kind, q); }
  void contactsRefreshed() override {}
  void logLoaded(bool) override {}
  void stationCallChanged() override {}

 private:
  std::shared_ptr<teams::TeamsService> teams_;
};

}  // namespace

std::shared_ptr<LastUsedStore> LastUsedOf(std::shared_ptr<CoreService> core) {
  return std::make_shared<LastUsedOfCore>(std::move(core));
}

std::shared_ptr<StatsSources> AwardStatsOf(std::shared_ptr<const VauntService> vaunt,
                                           std::shared_ptr<const FullProgressService> progress,
                                           std::shared_ptr<const SprintService> sprints) {
  return std::make_shared<AwardStats>(std::move(vaunt), std::move(progress), std::move(sprints));
}

std::shared_ptr<ContactPolicy> TeamsContactPolicy(const ContactPolicy& base,
                                                  std::shared_ptr<teams::TeamsService> teams) {
  return std::make_shared<TeamsContactPolicyOfRoom>(base, std::move(teams));
}

std::shared_ptr<ContactObserver> TeamsContactObserver(std::shared_ptr<teams::TeamsService> teams) {
  return std::make_shared<TeamsContactObserverOfRoom>(std::move(teams));
}

}  // namespace vorq::app
