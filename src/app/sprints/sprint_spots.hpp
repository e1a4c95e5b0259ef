#pragma once
// The sprint as the spot side's award map takes it: the joined sprint's
// context from the open log's tagged contacts, and the type of the sprint
// that runs now whether joined or not.
#include <functional>
#include <optional>
#include <string>

#include "app/sprints/api.hpp"
#include "membership/membership.hpp"
#include "skimmer/needed.hpp"

namespace vorq::app {

class SprintSourceOfRoom final : public skimmer::SprintSource {
 public:
  SprintSourceOfRoom(const Sprints& sprints, const SprintLogAccess& log,
                     std::function<membership::MemberDBPtr()> members)
      : sprints_(sprints), log_(log), members_(std::move(members)) {}
  // Reads the open log under its read lock; nothing is sent from here, so
  // the caller announces the worked SPCs after the lock is released.
  std::optional<skimmer::SprintContext> joinedSprint() const override;
  std::string runningSprintType() const override;

 private:
  const Sprints& sprints_;
  const SprintLogAccess& log_;
  std::function<membership::MemberDBPtr()> members_;
};

}  // namespace vorq::app
