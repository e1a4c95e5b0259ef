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
// Sprints and events: no sprint calendar, so no sprint runs or is joined.
ActiveSprintResult App::activeSprint() { return {}; }
App::TaskBody App::sprintSchedulerTask() { return {}; }
App::TaskBody App::sprintNoticeSchedulerTask() { return {}; }
void App::loadThemeRegistry() {}
// Spots.
App::TaskBody App::rbnTickCoalescerTask() { return {}; }
App::TaskBody App::rbnRawCoalescerTask() { return {}; }
// Teams.
App::TaskBody App::teamsCoalescerTask() { return {}; }
void App::teamsShutdown() {}
// Radio control.
void App::radioShutdown() {}
void App::autoConnectRadio(const config::RadioConfig&) {}
// Teams relay client.
std::string App::normalizeRelayURL(const std::string& url) { return url; }
// Spots: windows of the skimmer and the Telegraph Month grids.
void App::childGone(const std::string&, bool) {}

// Follow-up work of a settings change in areas not built yet: nothing to do.
void App::invalidateQRZClient() {}
util::Status App::refreshNearbySpotters() { return {}; }
void App::rebuildSpotProcessor() {}
void App::restartSkedPollerForConfig() {}
void App::onOperatorCallsignChanged() {}
// No QRZ grid fill runs without the lookups area.
bool App::qrzFillRunning() { return false; }

}  // namespace vorq::app
