// Start-up and shutdown calls into areas that are not built yet. Each one
// behaves as "feature absent": no data, nothing started, nothing faked. When
// an area lands it deletes its functions here and defines them in its own
// app_<area>.cpp.
#include "app/app.hpp"
#include "config/config.hpp"

namespace vorq::app {

// Member list and award rosters.
std::optional<int> App::loadCachedMemberList() { return std::nullopt; }
// The legacy QRZ password file.
void App::migrateLegacyQRZPasswordFile() {}

}  // namespace vorq::app
