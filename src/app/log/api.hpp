#pragma once
// What other rooms may use of the log room: a few reads and one change of
// the open log, through the service the wiring hands them, and the
// interfaces the log asks other areas to implement (log_interfaces.hpp).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/log/log_interfaces.hpp"

namespace vorq::config {
struct Config;
}

namespace vorq::app {

class LogService;

// The open log's path; empty when none is open or it was never saved.
std::string OpenLogPath(const LogService& log);
// The open log's file name without folder and extension; empty without a
// path.
std::string OpenLogName(const LogService& log);
// The recent-log list, most recent first, without paths that are gone.
std::vector<std::string> RecentLogs(const LogService& log);
// The sprint bonus station and extra points kept in the open log's header;
// a change is saved with the log.
std::pair<std::string, std::int64_t> SprintBonusOfLog(const LogService& log);
void SetSprintBonusOfLog(LogService& log, const std::string& station, std::int64_t points);

// The skimmer's standalone watch log that the settings name; empty when the
// award log is the open log ("integrated").
std::string WatchLogPath(const config::Config& cfg);

// The recent-log list's file in the data folder.
inline constexpr const char* kRecentLogsFileName = "vorqlogger-recent.json";

}  // namespace vorq::app

// For start-up and the wiring (VORQ_APP_WIRING): the room's services and
// the modules that serve them. Other rooms never read them through here.
#ifdef VORQ_APP_WIRING
#include "app/log/log_records.hpp"
#include "app/log/qso_input.hpp"
#include "app/log/log_service.hpp"
#include "app/log/journal_service.hpp"
#include "app/log/notes_service.hpp"
#include "app/log/log_modules.hpp"
#endif
