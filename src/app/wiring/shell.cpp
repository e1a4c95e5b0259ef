// What the shell room is handed: where the user's logs are.
#include "app/wiring/adapters.hpp"

namespace vorq::app {

namespace {

// The shell's file dialogs start where the user's logs are.
class LogLocationsOfLog final : public LogLocations {
 public:
  explicit LogLocationsOfLog(std::shared_ptr<const LogService> log) : log_(std::move(log)) {}
  std::string openLogPath() const override { return OpenLogPath(*log_); }
  std::vector<std::string> recentLogs() const override { return RecentLogs(*log_); }

 private:
  std::shared_ptr<const LogService> log_;
};

}  // namespace

std::shared_ptr<const LogLocations> LogLocationsOf(std::shared_ptr<const LogService> log) {
  return std::make_shared<LogLocationsOfLog>(std::move(log));
}

}  // namespace vorq::app
