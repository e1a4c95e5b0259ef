// Start-up and shutdown calls into areas that are not built yet. Each one
// behaves as "feature absent": no data, nothing started, nothing faked. When
// an area lands it deletes its functions here and defines them in its own
// app_<area>.cpp.
#include "app/app.hpp"
#include "config/config.hpp"

namespace vorq::app {

// Member list and award rosters.
App::TaskBody App::membershipRefreshTask() { return {}; }
App::TaskBody App::rosterRefreshTask() { return {}; }
std::optional<int> App::loadCachedMemberList() { return std::nullopt; }
// The legacy QRZ password file.
void App::migrateLegacyQRZPasswordFile() {}
// Sprints and events.
App::TaskBody App::sprintSchedulerTask() { return {}; }
App::TaskBody App::sprintNoticeSchedulerTask() { return {}; }
void App::loadThemeRegistry() {}
// Spots.
App::TaskBody App::rbnTickCoalescerTask() { return {}; }
App::TaskBody App::rbnRawCoalescerTask() { return {}; }
// Log statistics.
App::TaskBody App::statsCoalescerTask() { return {}; }
// Session journal.
void App::pruneJournalSessions() {}
// Outside-change watcher of the open log.
void App::stopFileWatcherTimeout(std::chrono::milliseconds) {}
// Teams.
App::TaskBody App::teamsCoalescerTask() { return {}; }
void App::teamsShutdown() {}
// Radio control.
void App::radioShutdown() {}
void App::autoConnectRadio(const config::RadioConfig&) {}
// Teams relay client.
std::string App::normalizeRelayURL(const std::string& url) { return url; }
// Window geometry.
void App::RecordLaunchedPosition(const std::string&, std::int64_t, std::int64_t) {}
// Spots: windows of the skimmer and the Telegraph Month grids.
void App::childGone(const std::string&, bool) {}
// Log store: no log is open, no recent logs, no watch log.
std::string App::GetFilePath() const { return {}; }
std::vector<std::string> App::loadRecentFiles() const { return {}; }
std::string App::wantWatchLogPath() const { return {}; }
// Award applications and teams folders.
std::string App::awardApplicationsPath() const { return {}; }
std::string App::teamsDir() const { return {}; }

}  // namespace vorq::app
