#pragma once
// The report's checks of the process itself: the environment, the release
// check, the way to the club's server and the local networks.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kernel/diagnostics.hpp"
#include "update/update.hpp"

namespace vorq::app {

// ---- environment ----

// A folder name as a list of numbers: split at "."; at least two parts, each
// a non-negative decimal integer; none otherwise.
std::optional<std::vector<std::uint64_t>> ParseVersionParts(std::string_view name);
// Among the subfolders whose names ParseVersionParts accepts, the one with
// the greatest numbers (part by part from the left; a prefix is smaller; the
// first found wins a tie); empty when none or when the folder cannot be read.
std::string HighestVersionDirName(const std::string& folder);
// The browser's version: the highest version folder beside the executable,
// else the first version in what `printVersion` gives (the browser's own
// --version text); empty when neither has one.
std::string BrowserVersion(const std::string& path,
                           const std::function<std::optional<std::string>(const std::string&)>& printVersion);
// What the browser prints for --version (5 s limit); none when it cannot run.
std::optional<std::string> BrowserVersionOutput(const std::string& path);
// "(not launched by VORQLogger)", "path (version)" or "path (version unknown)".
std::string DiagBrowserLine(const std::string& path,
                            const std::function<std::optional<std::string>(const std::string&)>& printVersion);
// "+05:30", "+00:00", "-03:00".
std::string FormatUTCOffset(long seconds);
// "Time zone: <abbreviation> (UTC<offset>)" of the local zone at the time.
std::string DiagTimeZoneLine(std::string_view abbreviation, long offsetSeconds);
std::string DiagTimeZoneLine(std::time_t t);

struct EnvironmentFacts {
  std::string version;
  std::string platform;         // "linux/amd64"
  std::string osProduct;        // empty when unknown
  std::string browserLine;      // DiagBrowserLine's text
  std::string timeZoneLine;
  int port = 0;
  std::string dataDir;
  bool diagnosticLogging = false;
};
DiagCheck EnvironmentCheck(const EnvironmentFacts& f);

// ---- release check ----

// True when both time stamps parse and the build's is later.
bool BuildIsAheadOfRelease(std::string_view build, std::string_view release);
// `result` none before the first check.
DiagCheck UpdateStatusCheck(const std::optional<update::CheckResult>& result, std::string_view version,
                            std::string_view buildTime, std::string_view buildCommitDate);

// ---- the club's server ----

struct HostPort {
  std::string host;
  int port = 0;
};
// The host and port of an http(s) address (443 for https, 80 for http
// without a port); none when it does not parse.
std::optional<HostPort> ServiceHostPort(std::string_view url);
// "host:port", the host bracketed when it holds a colon.
std::string JoinHostPort(const std::string& host, int port);
DiagCheck InternetCheck(const std::string& clubURL, const DiagProbes& probes);

// ---- networks ----

DiagCheck NetworkInterfacesCheck(const DiagProbes& probes);
// "a.b.c.d/n".
std::string FormatNetwork(const DiagNetwork& n);

}  // namespace vorq::app
