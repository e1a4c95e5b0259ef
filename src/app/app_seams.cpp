// Start-up and shutdown calls into areas that are not built yet. Each one
// behaves as "feature absent": no data, nothing started, nothing faked. When
// an area lands it deletes its functions here and defines them in its own
// app_<area>.cpp.
#include "app/app.hpp"
#include "config/config.hpp"

namespace vorq::app {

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
