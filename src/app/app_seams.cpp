// Start-up and shutdown calls into areas that are not built yet. Each one
// behaves as "feature absent": no data, nothing started, nothing faked. When
// an area lands it deletes its functions here and defines them in its own
// app_<area>.cpp.
#include "app/app.hpp"
#include "app/qso_input.hpp"
#include "config/config.hpp"

namespace vorq::app {

// Member list and award rosters.
std::optional<int> App::loadCachedMemberList() { return std::nullopt; }
std::optional<std::string> App::uniqueMemberNumberForCall(const std::string&) const { return std::nullopt; }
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
void App::loadThemeRegistry() {}
// Spots.
// Teams.
// Radio control.
void App::autoConnectRadio(const config::RadioConfig&) {}
// Teams relay client.
std::string App::normalizeRelayURL(const std::string& url) { return url; }
// Spots: windows of the skimmer and the Telegraph Month grids.
void App::childGone(const std::string&, bool) {}

}  // namespace vorq::app
