// Start-up and shutdown calls into areas that are not built yet. Each one
// behaves as "feature absent": no data, nothing started, nothing faked. When
// an area lands it deletes its functions here and defines them in its own
// app_<area>.cpp.
#include "app/app.hpp"
#include "app/qso_input.hpp"
#include "config/config.hpp"

namespace vorq::app {

// Release check (update-check task).
App::TaskBody App::updateCheckTask() { return {}; }
// Member list and award rosters.
App::TaskBody App::membershipRefreshTask() { return {}; }
App::TaskBody App::rosterRefreshTask() { return {}; }
std::optional<int> App::loadCachedMemberList() { return std::nullopt; }
// The legacy QRZ password file.
void App::migrateLegacyQRZPasswordFile() {}
// Members and lookups: the DX correction of a contact's state field.
bool App::clearDXCountryState(model::QSO& q) const { return app::clearDXCountryState(q); }
// Skimmer and sked list: the sked cache warm-up and the skimmer's picture
// of the log.
void App::warmSkedCache() {}
void App::refreshSkimmerFromMemory() {}
// Award side: the skipped-contact analysis, the Vaunt count, the award
// progress pushes and the operator's level progress.
std::int64_t App::vauntCountThisMonth() const { return 0; }
std::optional<boost::json::value> App::vauntCountsPayload() { return std::nullopt; }
std::optional<boost::json::value> App::fullAwardProgressPayload() { return std::nullopt; }
std::optional<AwardProgressResult> App::operatorAwardProgress() const { return std::nullopt; }
// Sprints: the main window's sprint view.
std::optional<SprintScope> App::sprintViewScope() const { return std::nullopt; }
// Settings: the start-up load verdict, read from the settings store.
bool App::settingsLoadFailed() const { return settings.store.LoadFailed(); }
std::string App::settingsLoadError() const {
  const auto& e = settings.store.LoadError();
  return e ? e->message() : std::string();
}
// Sprints and events.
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
// Window geometry.
void App::RecordLaunchedPosition(const std::string&, std::int64_t, std::int64_t) {}
// Desktop shell: child windows, window identity, launcher entry, Edge warm-up.
void App::killChildWindows() {}
void App::setAppWindowIcon() {}
void App::installStartMenuShortcut() {}
void App::warmEdgeProfile(const std::string&, const std::string&) {}
// Spots: windows of the skimmer and the Telegraph Month grids.
void App::childGone(const std::string&, bool) {}

}  // namespace vorq::app
