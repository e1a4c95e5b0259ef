#pragma once
// Which of the operator's award goals and targets a spotted member would
// advance. Runs for every spot, so it reads only maps fixed when the spot
// processor was built, and takes no lock.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "skimmer/goal_index.hpp"

namespace vorq::skimmer {

// The Canadian Telegraph Month section of a station ("VE3"), or empty. The
// event's own package answers it; until it is wired nobody has a section.
class EventSections {
 public:
  virtual ~EventSections() = default;
  virtual std::string CTGMSection(std::string_view call, std::string_view spc) const = 0;
};
class NoEventSections final : public EventSections {
 public:
  std::string CTGMSection(std::string_view, std::string_view) const override { return {}; }
};

// The sprint the operator takes part in now and the type of the sprint
// that runs now. Until the sprint room provides one, no sprint runs.
class SprintSource {
 public:
  virtual ~SprintSource() = default;
  virtual std::optional<SprintContext> joinedSprint() const = 0;
  virtual std::string runningSprintType() const = 0;
};
class NoSprint final : public SprintSource {
 public:
  std::optional<SprintContext> joinedSprint() const override { return std::nullopt; }
  std::string runningSprintType() const override { return {}; }
};

using GoalsAndTargets = std::pair<std::vector<std::string>, std::vector<std::string>>;

struct SpotProcessor {
  Config config;
  MemberMap members;  // upper-case call → member
  AwardMap awards;
  std::unordered_map<std::string, std::vector<Time>> qsosByMemberNumber;
  Time myDDate{}, myHDate{}, myJDate{};
  std::string myDXCode;
  Time myJoinDate{};
  AwardGoalIndex goalIndex;
  std::shared_ptr<const EventSections> sections = std::make_shared<NoEventSections>();

  // The processor over an engine run: the award map of its contacts (with
  // the sprint entries of `sprint` and any `extra` entries added), its goal
  // index and the contact dates per member.
  static SpotProcessor Build(Config config, MemberMap members, const AwardProcessor& engine, const SprintSource& sprint,
                             AwardMap extra = {}, std::shared_ptr<const EventSections> sections = nullptr);

  GoalsAndTargets buildGoalTargetReport(std::string_view call, std::string_view band) const;
  std::vector<std::string> buildAwardTargets(const std::string& memberNr, const Member& m,
                                             const std::vector<std::string>& tokens) const;
  bool isSprintSPCNeeded(std::string_view call) const;
};

std::vector<std::string> buildAwardGoalsWithBand(std::string_view call, std::string_view band,
                                                 const std::string& memberNr, const std::string& spc, const Member& m,
                                                 const AwardGoalIndex* index, Time myDDate, Time myHDate, Time myJDate,
                                                 const std::string& myDXCode, const std::vector<std::string>& goals,
                                                 const EventSections& sections);

// The lowest Aspen tier the entity is still needed for; empty for none.
std::string aspenGoalFor(const AwardGoalIndex* index, std::string_view entity, std::string_view normBand,
                         bool qrpWanted);

std::string formatDHJAwardLevel(std::string_view letter, int count, Time levelDate, int divisor);
std::string formatDXAwardLevel(std::string_view prefix, int count);
std::string formatPrefixAwardLevel(std::int64_t totalPoints, std::string_view memberNr, const ProcessedQSO* kept);

// The label when the member lacks the level and the operator has no contact
// with it on or after both dates; empty otherwise.
std::string checkDHJTarget(std::string_view label, const std::string& memberNr, Time memberLevelDate,
                           const std::unordered_map<std::string, std::vector<Time>>& contacts, Time first,
                           Time second);

}  // namespace vorq::skimmer
