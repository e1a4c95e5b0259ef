#pragma once
// What the lookups room asks of other areas, each with a Null beside it that
// the wiring replaces by the real one where the area exists, and what other
// rooms may use of it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fetch/fetch.hpp"
#include "model/qso.hpp"
#include "skimmer/sked_login.hpp"
#include "util/error.hpp"

namespace vorq::app {

// The club sked page's per-call profile: the grid square of one call
// (trimmed, possibly empty), or an error when the page could not be read.
class SkedGridSource {
 public:
  virtual ~SkedGridSource() = default;
  virtual util::Result<std::string> fetchGridsquare(const fetch::Context& ctx, const std::string& call) = 0;
};
// No sked page: it knows no grid.
class NullSkedGridSource final : public SkedGridSource {
 public:
  util::Result<std::string> fetchGridsquare(const fetch::Context&, const std::string&) override {
    return std::string();
  }
};

// The joined sprint that is open now, for the sprint-only grid report.
struct GridSprintScope {
  std::string contestID;
  // Whether a contact belongs to the sprint (its event tag and time).
  std::function<bool(const model::QSO&)> includes;
};
class ActiveSprintScope {
 public:
  virtual ~ActiveSprintScope() = default;
  // Whether the main window's sprint view is on (the report then asks for
  // the sprint-only form).
  virtual bool sprintViewActive() const = 0;
  virtual std::optional<GridSprintScope> activeSprintScope() const = 0;
};
// No sprint calendar: no sprint is open.
class NullActiveSprintScope final : public ActiveSprintScope {
 public:
  bool sprintViewActive() const override { return false; }
  std::optional<GridSprintScope> activeSprintScope() const override { return std::nullopt; }
};

// The grids of the open log's contacts, as logged, of those contacts that
// `include` accepts (all when it is empty), read under one lock of the log.
class LoggedGrids {
 public:
  virtual ~LoggedGrids() = default;
  virtual std::vector<std::string> contactGrids(const std::function<bool(const model::QSO&)>& include) const = 0;
};
class NullLoggedGrids final : public LoggedGrids {
 public:
  std::vector<std::string> contactGrids(const std::function<bool(const model::QSO&)>&) const override { return {}; }
};

// One contact of the open log as the bulk grid fill found it at its start:
// the fill changes it only while it is still that contact.
struct FillContact {
  std::size_t index = 0;  // position in the log
  std::int64_t originalIndex = -1;
  std::string call;       // trimmed, upper-cased
  std::string date;       // YYYYMMDD
  std::string timeOn;     // HHMMSS
  std::string band;
};

// The open log's contacts with a call, when a log with contacts is open.
struct FillLogSnapshot {
  bool open = false;        // a log with at least one contact
  std::string path;         // empty when it was never saved
  std::vector<FillContact> contacts;
};

// The saved file changed under the program; the save wrote nothing.
inline constexpr util::Sentinel kLogChangedOnDisk{"log file changed on disk"};

// What the bulk grid fill asks of the open log.
class GridFillLog {
 public:
  virtual ~GridFillLog() = default;
  virtual FillLogSnapshot snapshot() const = 0;
  // Sets the contact's grid as an edit (tracked as a change and recorded in
  // the session journal); true when the contact changed. Nothing happens
  // when the contact at that position is no longer the one found.
  virtual bool applyGrid(const FillContact& c, const std::string& grid) = 0;
  // Saves the open log with the outside-change check; kLogChangedOnDisk
  // when another program changed the file.
  virtual util::Status save() = 0;
  // The contacts changed: statistics and windows follow.
  virtual void contactsChanged() = 0;
};
class NullGridFillLog final : public GridFillLog {
 public:
  FillLogSnapshot snapshot() const override { return {}; }
  bool applyGrid(const FillContact&, const std::string&) override { return false; }
  util::Status save() override { return {}; }
  void contactsChanged() override {}
};

}  // namespace vorq::app

// For start-up and the wiring (VORQ_APP_WIRING): the room's services and
// the modules that serve them. Other rooms never read them through here.
#ifdef VORQ_APP_WIRING
#include "app/lookups/lookup_service.hpp"
#include "app/lookups/grid_service.hpp"
#include "app/lookups/fill_service.hpp"
#include "app/lookups/migration.hpp"
#include "app/lookups/lookups_modules.hpp"
#endif
