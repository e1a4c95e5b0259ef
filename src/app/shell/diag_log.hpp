#pragma once
// Pieces of the diagnostic and crash logs that tests and the diagnostics
// report use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kernel/diagnostics.hpp"
#include "util/error.hpp"

namespace vorq::config {
struct RadioConfig;
}

namespace vorq::app {

// Build facts shown in the banner and the version route.
extern const std::string_view kCommit;     // seven-character commit hash
extern const std::string_view kBuildDate;  // "2026-12-07T15:42:01Z"
extern const std::string_view kPlatform;   // "linux-amd64"

// What the banner shows of the settings.
struct DiagBannerRadio {
  std::string name;
  bool active = false;
  std::string detail;  // the bracketed summary of the profile
};
struct DiagBannerInfo {
  std::string dataDir;
  std::string settingsPath;
  std::string myCallsign;
  std::string myGridsquare;
  bool qrzEnabled = false;
  std::optional<std::string> activeRadioName;
  std::vector<DiagBannerRadio> radios;
};

// The bracketed summary of a radio profile: "[transport=... poll=500ms
// autoConnect=true]"; empty text fields show as "-".
std::string DiagRadioDetail(const config::RadioConfig& profile);

// The banner: one log entry of several lines, given line by line (what a
// line holds never starts another).
std::vector<std::string> FormatDiagBanner(std::string_view reason, const DiagBannerInfo& info);

// One line of radio traffic for the diagnostic log: "radio TX <decoded>
// [<hex>] ERROR: <error> (x<count>)", the parts present when not empty (the
// count above 1). LogRadioEntry writes it only while logging is on.
std::string RadioEntryLine(std::string_view direction, std::string_view hex, std::string_view decoded,
                           std::string_view error, std::int64_t suppressedCount);
void LogRadioEntry(std::string_view direction, std::string_view hex, std::string_view decoded,
                   std::string_view error, std::int64_t suppressedCount);

// The "Crash records" check over the logs folder: whether an earlier run
// left a fatal-error report (crash-previous.log).
DiagCheck CrashRecordsCheck(const std::string& logDir);

// Moves a non-empty crash.log to crash-previous.log; answers whether it did.
util::Result<bool> RotateCrashLog(const std::string& folder);
// The first line (at most 256 bytes read, trimmed) of a file; empty when it
// cannot be read.
std::string CrashLogFirstLine(const std::string& path);

}  // namespace vorq::app
