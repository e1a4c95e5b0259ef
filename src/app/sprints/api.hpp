#pragma once
// What other rooms may use of the sprint room, and what the sprint room asks
// of areas not built yet. Each seam has a Null beside it that the wiring
// replaces once the area lands.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/api.hpp"
#include "model/qso.hpp"
#include "sprints/calendar.hpp"
#include "sprints/scoring.hpp"
#include "util/error.hpp"

namespace vorq::app {

// ---- what other rooms use ----

class Sprints : public SprintInfo, public ActiveSprint {
 public:
  // The joined occurrence whose window is open now (SprintInfo); takes no
  // lock. activeSprint (ActiveSprint) is the banner's view.
  // The sprint that runs now, whether its banner shows or not.
  virtual ActiveSprintResult runningSprint() const = 0;
  // Joins the open (or within 15 minutes starting) occurrence of a type;
  // the team side joins on behalf of a team event.
  virtual util::Status JoinSprint(std::string_view typeText) = 0;
  // Scores a bucket of contacts of [start, end) with the room's member list,
  // point settings and themes (the team scoreboard).
  virtual sprints::ScoreboardResult scoreBucket(std::string_view type, sprints::Instant start, sprints::Instant end,
                                                std::span<const model::QSO> contacts,
                                                std::string_view bonusCall) const = 0;
};

// ---- what the sprint room asks of others ----

// The open log as the sprint room reads and tags it.
class SprintLogAccess {
 public:
  virtual ~SprintLogAccess() = default;
  using Reader = std::function<void(const std::vector<model::QSO>&)>;
  // Called for each contact changed: its index and its form before.
  using EditedFn = std::function<void(std::size_t index, const model::QSO& before)>;
  using Changer = std::function<void(std::vector<model::QSO>&, const EditedFn& edited)>;
  // Under the open log's read lock.
  virtual void read(const Reader& f) const = 0;
  // Under its write lock; each edited contact is recorded in the change
  // tracker and journaled, and the log marked modified (not saved).
  virtual void change(const Changer& f) = 0;
  // Saves the open log to its own path with the outside-change check;
  // (success, message).
  virtual std::pair<bool, std::string> save() = 0;
  // The operator call at the key (team session, log header, settings).
  virtual std::string effectiveOperatorCall() const = 0;
  // Appends the JSON text of the row the main table shows of a contact
  // (1-based row, log index): a sprint's list runs to thousands of rows.
  virtual void appendRow(std::string& out, const model::QSO& q, std::size_t rowNum,
                         std::size_t masterIndex) const = 0;
};

// The skimmer's picture of the log and its sprint marks; refreshed after a
// join, a leave or a backfill.
class SkimmerRefresh {
 public:
  virtual ~SkimmerRefresh() = default;
  virtual void refreshSkimmerFromMemory() = 0;
};
class NullSkimmerRefresh final : public SkimmerRefresh {
 public:
  void refreshSkimmerFromMemory() override {}
};

// The team side as a sprint sees it.
class SprintTeams {
 public:
  virtual ~SprintTeams() = default;
  // Leaving a sprint ends the team-event participation.
  virtual void teamsStopParticipating() = 0;
  virtual bool teamsConnected() const = 0;
};
class NullSprintTeams final : public SprintTeams {
 public:
  void teamsStopParticipating() override {}
  bool teamsConnected() const override { return false; }
};

}  // namespace vorq::app

// For start-up and the wiring (VORQ_APP_WIRING): the room's services and
// the modules that serve them. Other rooms never read them through here.
#ifdef VORQ_APP_WIRING
#include "app/sprints/sprint_service.hpp"
#include "app/sprints/sprint_clock.hpp"
#include "app/sprints/sprint_spots.hpp"
#include "app/sprints/calendar_policy.hpp"
#include "app/sprints/tgm_live_service.hpp"
#include "app/sprints/tgm_service.hpp"
#include "app/sprints/results_service.hpp"
#include "app/sprints/results_routes.hpp"
#include "app/sprints/tgm_routes.hpp"
#include "app/sprints/sprint_module.hpp"
#endif
