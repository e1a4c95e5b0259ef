#pragma once
// What the desktop shell asks of other rooms. The shell owns each interface
// below; a Null implementation sits beside it, and the wiring hands the shell
// the real one of the room that has it.
#include <string>
#include <vector>

namespace vorq::app {

// Where the user's logs are: the file dialogs start in the open log's folder,
// else in the folder of the most recent log.
class LogLocations {
 public:
  virtual ~LogLocations() = default;
  // The open log's path; empty when none is open or it was never saved.
  virtual std::string openLogPath() const = 0;
  // The recent logs, most recent first.
  virtual std::vector<std::string> recentLogs() const = 0;
};
// No log room: no open log and no recent ones.
class NullLogLocations final : public LogLocations {
 public:
  std::string openLogPath() const override { return {}; }
  std::vector<std::string> recentLogs() const override { return {}; }
};

}  // namespace vorq::app

// For start-up and the wiring: the room's module, the browser's start-up
// parameters, the child windows and the diagnostic log.
#include "app/shell/browser.hpp"
#include "app/shell/child_windows.hpp"
#include "app/shell/diag_log.hpp"
#include "app/shell/shell_modules.hpp"
