#pragma once
// What the desktop shell asks of other rooms. The shell owns each interface
// below; a Null implementation sits beside it, and the wiring hands the shell
// the real one of the room that has it.
#include <string>
#include <vector>

namespace vorq::app {

// Where the user's logs are: the file dialogs start in the open log's folder,
// else in the folder of the most recent log; the version route names the
// open log and the award log.
class LogLocations {
 public:
  virtual ~LogLocations() = default;
  // The open log's path; empty when none is open or it was never saved.
  virtual std::string openLogPath() const = 0;
  // The recent logs, most recent first.
  virtual std::vector<std::string> recentLogs() const = 0;
  // The award log the settings name; empty when there is none.
  virtual std::string awardLogPath() const = 0;
};
// No log room: no open log, no recent ones, no award log.
class NullLogLocations final : public LogLocations {
 public:
  std::string openLogPath() const override { return {}; }
  std::vector<std::string> recentLogs() const override { return {}; }
  std::string awardLogPath() const override { return {}; }
};

// The spot side's warm-up of the sked list, asked when the program launches
// a skimmer window; the spots room has the real one.
class SkedCacheWarmer {
 public:
  virtual ~SkedCacheWarmer() = default;
  // Returns at once; the fetch runs in the background.
  virtual void WarmSkedCache() = 0;
};
// No spot side: nothing to warm.
class NullSkedCacheWarmer final : public SkedCacheWarmer {
 public:
  void WarmSkedCache() override {}
};

}  // namespace vorq::app

// The build facts and the crash records check, which the diagnostics report
// shows.
#include "app/shell/diag_log.hpp"

// For start-up and the wiring (VORQ_APP_WIRING): the room's service and
// module.
#ifdef VORQ_APP_WIRING
#include "app/shell/shell_modules.hpp"
#include "app/shell/shell_service.hpp"
#endif
