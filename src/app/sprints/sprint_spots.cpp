/*
 * Builds the joined sprint's spot context in a fixed order: the sprint first, then the member
 * list, then the contacts under the log's lock; with nothing joined it returns before members or
 * log are touched.
 */
#include "app/sprints/sprint_spots.hpp"

#include "skimmer/context.hpp"

namespace vorq::app {

std::optional<skimmer::SprintContext> SprintSourceOfRoom::joinedSprint() const {
  const auto joined = sprints_.activeSprintInfo();
  if (!joined) return std::nullopt;
  // The member list is read before the log's lock is taken.
  const membership::MemberDBPtr db = members_ ? members_() : nullptr;
  skimmer::SprintContext ctx;
  log_.read([&](const std::vector<model::QSO>& contacts) { ctx = skimmer::sprintContextFor(*joined, contacts, db.get()); });
  return ctx;
}

std::string SprintSourceOfRoom::runningSprintType() const {
  const ActiveSprintResult r = sprints_.runningSprint();
  return r.active ? r.sprintType : std::string();
}

}  // namespace vorq::app
