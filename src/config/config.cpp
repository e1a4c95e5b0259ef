/*
 * Supplies the defaults of the settings record, repairs a record in place and works out window
 * sizes for a screen. Validate replaces or clamps bad values without reporting them, with the help
 * of SkimmerConfig::Normalize, IsHTTPURL and the window size table. FittedWindows runs each type
 * of both window tables through FittedSize, which starts from DefaultWindowSize. The column and
 * window tables are built on first use and shared by const reference.
 */
#include "config/config.hpp"
#include "config/max_upload.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>

#include <boost/url/parse.hpp>

#include "util/text.hpp"

namespace vorq::config {

namespace {

// Naming T at the call lets plain int bounds convert to the field's 64-bit type; std::clamp alone
// could not deduce one type from both. The low bound must not exceed the high one.
template <class T>
T clampTo(T v, T lo, T hi) {
  return std::clamp(v, lo, hi);
}


bool isBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

// Returns a tail for an error message, so it starts with a semicolon. Without a byte count it
// names no figure, and above the ceiling it drops the purpose, since raising the setting would not
// help.
std::string MaxUploadAdvice(std::optional<std::uint64_t> bytes, std::string_view purpose) {
  constexpr std::string_view kSetting = "Max Upload (MB) in Settings (Logging)";
  if (!bytes) return "; raise " + std::string(kSetting) + std::string(purpose);
  // Rounds up to whole MB, as the setting takes no fractions: 52,428,800 bytes need 50, one byte
  // more needs 51.
  const std::uint64_t neededMb = (*bytes + 1'048'575) / 1'048'576;
  if (neededMb > static_cast<std::uint64_t>(kMaxUploadMbCeiling)) {
    return "; " + std::string(kSetting) + " goes up to " + std::to_string(kMaxUploadMbCeiling) +
           " MB, which is still too small for it";
  }
  return "; raise " + std::string(kSetting) + " to at least " + std::to_string(neededMb) + std::string(purpose);
}

std::string DefaultComment() {
  return std::string(kProgramName) +
         " settings. Edit only when the program is not running, otherwise your changes will be overwritten.";
}

// A vector of pairs because the order matters here; the visibility map that DefaultConfig fills
// from it sorts by name and loses that order.
const std::vector<std::pair<std::string, bool>>& DefaultColumns() {
  static const std::vector<std::pair<std::string, bool>> cols = {
      {"lineNum", true}, {"date", true},    {"timeOn", true},     {"call", true},         {"timeOff", true},
      {"name", true},    {"freq", true},    {"band", true},       {"mode", true},         {"rstSent", true},
      {"rstRcvd", true}, {"vorq", true},    {"city", true},       {"state", true},        {"country", true},
      {"spc", true},     {"dxcc", true},    {"qsl", true},        {"grid", true},         {"txPower", true},
      {"rxPower", true}, {"keyType", true}, {"modified", true},   {"comment", true},      {"event", true},
      {"stationCall", false}, {"operatorCall", false},
  };
  return cols;
}

// Fields not set here keep their member initialisers. Some of those become a named value only in
// Validate: an empty freqLeadingPad turns into "none" and an empty skimmer mode into "integrated".
Config DefaultConfig() {
  Config c;
  c._comment = DefaultComment();
  c.defaultRSTRcvd = "599";
  c.defaultRSTSent = "599";
  c.defaultTXPwr = 100;
  c.checkForUpdates = true;
  c.openLastLogOnStartup = true;
  c.copyVORQToComment = true;
  c.scrollToLastOnResize = true;
  c.immediateSaveQso = true;
  c.eventRemindersEnabled = true;
  c.skimmerSkedPaneOpen = true;
  c.leUsePcTime = true;
  c.leAutoFill = true;
  c.leAutoLog = true;
  c.maxRecentLogs = 10;
  c.maxUploadMb = 50;
  c.csvDelimiter = "comma";
  c.fontFamily = "IBM Plex Mono";
  c.fontSize = 14;
  c.spcDetailsColumns = 5;
  for (const auto& [name, shown] : DefaultColumns()) c.columnVisibility[name] = shown;
  c.sprintDovrPtsPerBand = 5;
  c.sprintHalvPtsPerBand = 10;
  c.sprintJorvPtsPerBand = 15;
  c.sprintBonusStationPtsPerBand = 25;
  c.leLoggingMode = "normal";
  c.defaultWindowWidth = 1200;
  c.defaultWindowHeight = 800;
  // The same 1200 by 800 stands in defaultWindowWidth and defaultWindowHeight and in
  // windowDefaultSizes, so a change has to reach all three.
  c.windows["main"] = WindowGeometry{0, 0, 1200, 800, 0};
  c.skimmerConfig.spotWindow = {true, 10};
  c.skimmerConfig.sked = {true, 60};
  // Nothing to migrate in a brand-new install: without this the first load
  // of its own file would wipe every window zoom set in the meantime.
  c.dpiNativeMigrated = true;
  return c;
}

std::string NewID() {
  std::random_device rd;
  std::array<unsigned char, 16> b{};
  // Each draw supplies 32 bits, spread over four bytes, so four draws fill the array.
  for (std::size_t i = 0; i < b.size(); i += 4) {
    const std::uint32_t r = rd();
    for (std::size_t j = 0; j < 4; ++j) b[i + j] = static_cast<unsigned char>(r >> (8 * j));
  }
  // Fixes the version digit to 4 and the top two bits of byte 8 to binary 10, as a version-4 UUID
  // requires: 0xAB becomes 0x4B in byte 6, 0xFF becomes 0xBF in byte 8. The other 122 bits stay
  // random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4 hyphens.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

bool IsHTTPURL(std::string_view text) {
  auto u = boost::urls::parse_absolute_uri(text);
  if (!u || !u->has_authority() || u->host().empty()) return false;
  return u->scheme_id() == boost::urls::scheme::http || u->scheme_id() == boost::urls::scheme::https;
}

// The shared empty list gives the reference something to point to when the setting is absent. Code
// that must tell absent from empty has to read radioConfigs itself.
const std::vector<RadioConfig>& Config::RadioProfiles() const {
  static const std::vector<RadioConfig> none;
  return radioConfigs ? *radioConfigs : none;
}

std::string Config::UpdateManifestURL() const {
  return updateManifestURL.empty() ? std::string(kDefaultUpdateManifestURL) : updateManifestURL;
}

// The stored radius keeps the user's unit; only the result is converted. With "km", 800 gives
// 497.1 and so 497.
std::int64_t SkimmerConfig::SpotterRadiusInMiles() const {
  if (!util::EqualFoldASCII(distanceUnits, "km")) return spotterRadius;
  return static_cast<std::int64_t>(std::round(static_cast<double>(spotterRadius) * 0.621371192237334));
}

void SkimmerConfig::Normalize() {
  // Standalone mode needs a log path to watch, so without one, or with any other mode text, the
  // mode falls back to integrated.
  if (!(mode == "standalone" && !isBlank(watchLogPath))) mode = "integrated";
  // Zero is a value of its own and stays, while 1 to 14 rise to 15: a plain clamp to 15 through
  // 600 would lose the zero.
  if (sked.checkSeconds < 0) {
    sked.checkSeconds = 0;
  } else if (sked.checkSeconds >= 1 && sked.checkSeconds <= 14) {
    sked.checkSeconds = 15;
  } else if (sked.checkSeconds > 600) {
    sked.checkSeconds = 600;
  }
}

// The longest stored key of a declined prompt that can be one at all: an
// occurrence key of a sprint ("QDR-E-2026-01") or of an event
// ("QDR-E-20260101"), with room to spare.
constexpr std::size_t kMaxDismissedKeyBytes = 32;

void Config::Validate() {
  skimmerConfig.Normalize();
  // The published address is the default and is not stored; an address that
  // is not http(s) falls back to it.
  updateManifestURL = std::string(util::TrimSpace(updateManifestURL));
  // Runs after the trim so that a padded copy of the default address is recognised too. An empty
  // setting also ends up cleared, and UpdateManifestURL then supplies the default.
  if (updateManifestURL == kDefaultUpdateManifestURL || !IsHTTPURL(updateManifestURL)) updateManifestURL.clear();
  maxRecentLogs = clampTo<std::int64_t>(maxRecentLogs, 2, 25);
  // Must come before the clamp, which would turn a missing or zero limit into 1 MB instead of the
  // default 50.
  if (maxUploadMb <= 0) maxUploadMb = 50;
  maxUploadMb = clampTo<std::int64_t>(maxUploadMb, 1, kMaxUploadMbCeiling);
  // An absent power stays absent, because it means no default power rather than zero watts.
  if (defaultTXPwr) defaultTXPwr = std::clamp(*defaultTXPwr, 0.0, 2000.0);
  // Zero points are a valid choice; only negative values go back to the default. These numbers
  // repeat those in DefaultConfig and must change with them.
  if (sprintDovrPtsPerBand < 0) sprintDovrPtsPerBand = 5;
  if (sprintHalvPtsPerBand < 0) sprintHalvPtsPerBand = 10;
  if (sprintJorvPtsPerBand < 0) sprintJorvPtsPerBand = 15;
  if (sprintBonusStationPtsPerBand < 0) sprintBonusStationPtsPerBand = 25;
  if (std::ranges::find(kFreqLeadingPads, freqLeadingPad) == std::end(kFreqLeadingPads)) freqLeadingPad = "none";
  freqTrailingDigits = clampTo<std::int64_t>(freqTrailingDigits, 0, 3);
  spcDetailsColumns = clampTo<std::int64_t>(spcDetailsColumns, 1, 10);
  // The settings window offers 0 (never) to 9999 days; a negative count
  // already meant never.
  sessionExpirationDays = clampTo<std::int64_t>(sessionExpirationDays, 0, 9999);
  // An unlisted size is not rounded to the nearest one: 20 becomes 14, not 18.
  if (std::ranges::find(kValidFontSizes, fontSize) == std::end(kValidFontSizes)) fontSize = 14;
  if (std::ranges::find(kFontFamilies, fontFamily) == std::end(kFontFamilies)) fontFamily = "IBM Plex Mono";

  for (auto& [type, g] : windows) {
    const auto& sizes = windowDefaultSizes();
    const auto known = sizes.find(type);
    // The minimum is 400 by 300, or the type's own default where that is smaller. The "qsotimer"
    // window is 270 high by default and would otherwise be stretched to 300.
    const std::int64_t minW = known != sizes.end() ? std::min<std::int64_t>(known->second.width, 400) : 400;
    const std::int64_t minH = known != sizes.end() ? std::min<std::int64_t>(known->second.height, 300) : 300;
    g.width = std::max(g.width, minW);
    g.height = std::max(g.height, minH);
    if (g.x < -9999 || g.x > 9999 || g.y < -9999 || g.y > 9999) {
      // Off any screen: back to the corner with the default size, or no
      // size at all so the window opener's own size applies.
      g.x = 0;
      g.y = 0;
      g.width = known != sizes.end() ? known->second.width : 0;
      g.height = known != sizes.end() ? known->second.height : 0;
    }
    // Zero means no zoom of its own and must skip the clamp, which would make it 0.5.
    if (g.cssZoom != 0) g.cssZoom = std::clamp(g.cssZoom, 0.5, 3.0);
  }

  if (!columnOrder.empty()) {
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> unique;
    unique.reserve(columnOrder.size());
    for (auto& name : columnOrder) {
      // Keeps the first place of a repeated column, so a, b, a becomes a, b. The set takes its own
      // copy before the name is moved out.
      if (seen.insert(name).second) unique.push_back(std::move(name));
    }
    columnOrder = std::move(unique);
  }
  for (auto& [name, width] : columnWidths) width = std::max<std::int64_t>(width, 30);
  // Earlier versions stored any text as a declined prompt. A key too long to
  // name any occurrence never resolves, and a few huge ones made the file
  // too large to save quickly: they are let go. Short keys that name nothing
  // stay, counted, until the operator forgets them.
  for (auto* list : {&dismissedSprintNotices, &dismissedEventReminders}) {
    std::erase_if(*list, [](const std::string& key) { return key.size() > kMaxDismissedKeyBytes; });
  }
}

// The transparent comparison lets callers look up a string_view without building a string. The
// types "qsotimer" and "config-details" have no entry in windowScreenFractions, so FittedSize
// never enlarges them.
const std::map<std::string, WindowSize, std::less<>>& windowDefaultSizes() {
  static const std::map<std::string, WindowSize, std::less<>> sizes = {
      {"main", {1200, 800}},          {"logentry", {612, 475}},   {"logentry-compact", {464, 360}},
      {"logedit", {612, 500}},        {"settings", {745, 611}},   {"radiosetup", {655, 593}},
      {"notes", {429, 300}},          {"qsotimer", {400, 270}},   {"spcdetails", {423, 500}},
      {"vaunt", {560, 462}},          {"awards", {720, 502}},     {"accessibility", {600, 700}},
      {"userguide", {800, 750}},      {"whatsnew", {690, 640}},   {"recover", {650, 515}},
      {"recoversession", {650, 515}}, {"config-details", {680, 420}}, {"teams", {820, 620}},
  };
  return sizes;
}

const std::map<std::string, ScreenFraction, std::less<>>& windowScreenFractions() {
  static const std::map<std::string, ScreenFraction, std::less<>> fractions = {
      {"main", {0.843, 0.95}},        {"logentry", {0.319, 0.383}},      {"logentry-compact", {0.241, 0.291}},
      {"logedit", {0.263, 0.383}},    {"settings", {0.388, 0.592}},      {"radiosetup", {0.341, 0.575}},
      {"notes", {0.223, 0.291}},      {"spcdetails", {0.22, 0.484}},     {"vaunt", {0.261, 0.448}},
      {"awards", {0.375, 0.487}},     {"accessibility", {0.313, 0.679}}, {"userguide", {0.417, 0.73}},
      {"whatsnew", {0.36, 0.62}},     {"recover", {0.34, 0.5}},          {"recoversession", {0.34, 0.5}},
      {"teams", {0.43, 0.62}},
  };
  return fractions;
}

WindowSize DefaultWindowSize(std::string_view windowType) {
  const auto& sizes = windowDefaultSizes();
  auto it = sizes.find(windowType);
  return it != sizes.end() ? it->second : kFallbackWindowSize;
}

WindowSize FittedSize(std::string_view windowType, std::int64_t availWidth, std::int64_t availHeight) {
  WindowSize size = DefaultWindowSize(windowType);
  // With no usable work area the default size is returned as it is; the minimum below would
  // otherwise shrink the window to nothing.
  if (availWidth <= 0 || availHeight <= 0) return size;
  const auto& fractions = windowScreenFractions();
  if (auto it = fractions.find(windowType); it != fractions.end()) {
    size.width = std::max(size.width, static_cast<std::int64_t>(std::round(it->second.width * availWidth)));
    size.height = std::max(size.height, static_cast<std::int64_t>(std::round(it->second.height * availHeight)));
  }
  return {std::min(size.width, availWidth), std::min(size.height, availHeight)};
}

std::map<std::string, WindowGeometry> FittedWindows(std::int64_t availWidth, std::int64_t availHeight) {
  std::map<std::string, WindowGeometry> out;
  auto add = [&](const std::string& type) {
    const WindowSize s = FittedSize(type, availWidth, availHeight);
    out[type] = WindowGeometry{0, 0, s.width, s.height, 0};
  };
  // Both tables are walked so that a type listed in only one is still included. A type in both is
  // written twice with the same result, since the size depends only on the type and the work area.
  for (const auto& entry : windowDefaultSizes()) add(entry.first);
  for (const auto& entry : windowScreenFractions()) add(entry.first);
  return out;
}

}  // namespace vorq::config
