#pragma once
// What the log asks of other areas, owned here because the log is the one
// asking. Each interface has a Null implementation beside it that answers
// "feature absent" (no sprint window, no team session, no member list,
// nobody listening); the wiring hands the log the real ones of the areas
// that are built.
//
// None of these is called while the open log's lock is held.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "app/core/api.hpp"
#include "model/qso.hpp"
#include "sprints/participation.hpp"
#include "util/error.hpp"

namespace vorq::config {
class Store;
}

namespace vorq::app {

using SysTime = std::chrono::system_clock::time_point;

// ---- the sprint calendar and the team layer, as a contact change sees them ----

struct SprintWindow {
  std::string type;
  SysTime start;
  SysTime end;
};

// The joined, running sprint (for the sprint-only search filter).
using sprints::SprintParticipation;

using model::kTeamQSOIDField;

// Event tag, team identity and lock-out of the contacts the log adds and
// changes.
class ContactPolicy {
 public:
  virtual ~ContactPolicy() = default;
  // The club sprint whose window holds the instant (joined or not).
  virtual std::optional<SprintWindow> openSprintContaining(SysTime instant) const = 0;
  // The UTC window of a sprint type in a month; "unknown sprint type: %q".
  virtual util::Result<SprintWindow> sprintWindowFor(std::string_view type, unsigned month, int year) const = 0;
  // The joined, running sprint; nothing when none.
  virtual std::optional<SprintParticipation> activeSprintInfo() const = 0;
  // The identity call of the current team session; empty without one.
  virtual std::string teamsSessionCall() const = 0;
  virtual bool teamsOneLogActive() const = 0;
  // The operator call a team log's contacts carry when no session names one.
  virtual std::string teamsOperatorCall() const = 0;
  // Stamps a contact with the team identity of `call` (its team contact id).
  virtual void teamsPrepareQSOAs(model::QSO& q, std::string_view call) const = 0;
  // The refusal text when the contact belongs to another team member while
  // a team log is open; empty when the change may go ahead.
  virtual std::string teamsLockoutViolation(bool teamLogOpen, std::string_view ownCall,
                                            const model::QSO& q) const = 0;
};

// No sprint area and no team area: only the club's monthly one-day event,
// a fixed rule, has a window; no session, nothing stamped; the lock-out rule
// itself still reads the team ids a contact carries.
class NullContactPolicy final : public ContactPolicy {
 public:
  explicit NullContactPolicy(const config::Store& settings) : settings_(settings) {}
  std::optional<SprintWindow> openSprintContaining(SysTime) const override { return std::nullopt; }
  util::Result<SprintWindow> sprintWindowFor(std::string_view type, unsigned month, int year) const override;
  std::optional<SprintParticipation> activeSprintInfo() const override { return std::nullopt; }
  std::string teamsSessionCall() const override { return {}; }
  bool teamsOneLogActive() const override { return false; }
  std::string teamsOperatorCall() const override;
  void teamsPrepareQSOAs(model::QSO&, std::string_view) const override {}
  std::string teamsLockoutViolation(bool teamLogOpen, std::string_view ownCall, const model::QSO& q) const override;

 private:
  const config::Store& settings_;
};

// The lock-out rule over the team ids a contact carries: a contact stamped
// by another member may only be changed by them while a team log is open.
std::string teamLockoutRule(bool teamLogOpen, std::string_view ownCall, const model::QSO& q);

// The contact's UTC start (date plus start time); nothing without a date or
// beyond what the system clock holds.
std::optional<SysTime> qsoStartInstant(const model::QSO& q);
using sprints::qsoInActiveSprint;

// ---- who hears of changes to the open log ----

// Told after the open log's lock is released, in the order of the journal
// records (see LogService: the notices of contact changes are queued while
// the change holds the lock and handed out after it, one at a time).
class ContactObserver {
 public:
  virtual ~ContactObserver() = default;
  // One contact was added ("qso-add"), changed ("qso-edit") or removed
  // ("qso-delete"): the team layer replicates it.
  virtual void contactChanged(std::string_view kind, const model::QSO& q) = 0;
  // The contacts changed (a contact change, a load, a recovery, a restore,
  // the watch log): the skimmer refreshes its picture of the log.
  virtual void contactsRefreshed() = 0;
  // A log was installed from a file; `warmSkedCache`: the caller asked for
  // the sked list's cache to be warmed.
  virtual void logLoaded(bool warmSkedCache) = 0;
  // The open log's station call changed.
  virtual void stationCallChanged() = 0;
};

class NullContactObserver final : public ContactObserver {
 public:
  void contactChanged(std::string_view, const model::QSO&) override {}
  void contactsRefreshed() override {}
  void logLoaded(bool) override {}
  void stationCallChanged() override {}
};

// Hands every notice to each of several observers, in the order given.
class ContactObservers final : public ContactObserver {
 public:
  explicit ContactObservers(std::vector<ContactObserver*> each) : each_(std::move(each)) {}
  void contactChanged(std::string_view kind, const model::QSO& q) override;
  void contactsRefreshed() override;
  void logLoaded(bool warmSkedCache) override;
  void stationCallChanged() override;

 private:
  std::vector<ContactObserver*> each_;
};

// ---- the frequency and band of the last contact logged ----

// Kept for the log-entry windows, which start with them.
class LastUsedStore {
 public:
  virtual ~LastUsedStore() = default;
  // Empty values leave the kept ones.
  virtual void setLastUsed(const std::string& freq, const std::string& band) = 0;
};

class NullLastUsedStore final : public LastUsedStore {
 public:
  void setLastUsed(const std::string&, const std::string&) override {}
};

// ---- the sprint view and the award figures of the statistics ----

// The sprint that limits the statistics in the main window's sprint view.
struct SprintScope {
  std::string contestID;
  std::function<bool(const model::QSO&)> includes;
};

struct AwardProgressResult;

// What the statistics ask of the sprint and award areas.
class StatsSources {
 public:
  virtual ~StatsSources() = default;
  // The sprint the main window's sprint view shows; nothing when none runs.
  virtual std::optional<SprintScope> sprintViewScope() const = 0;
  // Vaunt contacts of this month.
  virtual std::int64_t vauntCountThisMonth() const = 0;
  // The pushes "vaunt-counts-changed" and "award-progress-changed"; nothing
  // sends none.
  virtual std::optional<boost::json::value> vauntCountsPayload() const = 0;
  virtual std::optional<boost::json::value> fullAwardProgressPayload() const = 0;
  // The operator's progress toward both levels; nothing without the
  // operator's member data.
  virtual std::optional<AwardProgressResult> operatorAwardProgress() const = 0;
};

class NullStatsSources final : public StatsSources {
 public:
  std::optional<SprintScope> sprintViewScope() const override { return std::nullopt; }
  std::int64_t vauntCountThisMonth() const override { return 0; }
  std::optional<boost::json::value> vauntCountsPayload() const override { return std::nullopt; }
  std::optional<boost::json::value> fullAwardProgressPayload() const override { return std::nullopt; }
  std::optional<AwardProgressResult> operatorAwardProgress() const override;
};

}  // namespace vorq::app
