#pragma once
// The log's contact policy with the club's event calendar behind it: the
// sprint windows a new contact is tagged by come from the calendar, the
// joined sprint from the sprint room; the team questions go to the policy it
// wraps.
#include "app/core/api.hpp"
#include "app/log/api.hpp"

namespace vorq::app {

class CalendarContactPolicy final : public ContactPolicy {
 public:
  // `teams` answers the team questions, `sprint` the joined sprint; both
  // must outlive this policy.
  CalendarContactPolicy(const ContactPolicy& teams, const SprintInfo& sprint) : teams_(teams), sprint_(sprint) {}

  std::optional<SprintWindow> openSprintContaining(SysTime instant) const override;
  util::Result<SprintWindow> sprintWindowFor(std::string_view type, unsigned month, int year) const override;

  std::optional<SprintParticipation> activeSprintInfo() const override { return sprint_.activeSprintInfo(); }
  std::string teamsSessionCall() const override { return teams_.teamsSessionCall(); }
  bool teamsOneLogActive() const override { return teams_.teamsOneLogActive(); }
  std::string teamsOperatorCall() const override { return teams_.teamsOperatorCall(); }
  void teamsPrepareQSOAs(model::QSO& q, std::string_view call) const override { teams_.teamsPrepareQSOAs(q, call); }
  std::string teamsLockoutViolation(bool teamLogOpen, std::string_view ownCall, const model::QSO& q) const override {
    return teams_.teamsLockoutViolation(teamLogOpen, ownCall, q);
  }

 private:
  const ContactPolicy& teams_;
  const SprintInfo& sprint_;
};

}  // namespace vorq::app
