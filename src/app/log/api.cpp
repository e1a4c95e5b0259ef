/*
 * Forwards other rooms' calls to the log service, and reads the watch log path from the settings
 * alone.
 */
#include "app/log/api.hpp"

#include "app/log/log_service.hpp"
#include "config/config.hpp"
#include "logstore/recent.hpp"
#include "util/text.hpp"

namespace vorq::app {

// The header repeats the store's file name; a change to only one of them stops the build here.
static_assert(std::string_view(kRecentLogsFileName) == logstore::kRecentFileName);

std::string OpenLogPath(const LogService& log) { return log.openLogPath(); }

std::string OpenLogName(const LogService& log) { return fileStem(log.openLogPath()); }

std::vector<std::string> RecentLogs(const LogService& log) { return log.recent().Load(); }

std::pair<std::string, std::int64_t> SprintBonusOfLog(const LogService& log) { return log.sprintBonusOfLog(); }

void SetSprintBonusOfLog(LogService& log, const std::string& station, std::int64_t points) {
  log.setSprintBonusOfLog(station, points);
}

std::string WatchLogPath(const config::Config& cfg) {
  // In other modes a path still present in the settings is ignored.
  if (cfg.skimmerConfig.mode != "standalone") return {};
  return std::string(util::TrimSpace(cfg.skimmerConfig.watchLogPath));
}

}  // namespace vorq::app
