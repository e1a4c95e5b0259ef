#pragma once
// The release check: fetches the release manifest ("latest.json") and
// decides, by date and never by version number, whether a newer release than
// the running build has been published.
#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/describe.hpp>
#include <boost/json.hpp>

#include "util/json.hpp"
#include "util/timefmt.hpp"

namespace vorq::update {

// The commit date of this build, compared with the release date.
inline constexpr std::string_view kCommitDate = "2026-12-07T15:32:08Z";

// The release manifest; keys not named here are ignored.
struct Manifest {
  std::string version;
  std::string date;   // RFC 3339 time stamp or plain YYYY-MM-DD
  std::string notes;
  std::string url;    // download page
  std::map<std::string, std::string> downloads;  // platform variant -> address
};
BOOST_DESCRIBE_STRUCT(Manifest, (), (version, date, notes, url, downloads))

// The outcome of one check: the manifest's data or an error, never both. A
// request that stopped waiting for a check still under way answers none of
// them: `pending`, with the operator's text in `message`.
struct CheckResult {
  bool available = false;
  std::string latestVersion;
  std::string latestDate;
  std::string downloadURL;
  std::string releaseNotes;
  std::map<std::string, std::string> downloads;
  std::string error;
  bool pending = false;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(CheckResult, (),
                      (available, latestVersion, latestDate, downloadURL, releaseNotes, downloads, error, pending,
                       message))
VORQ_JSON_OMIT_EMPTY(CheckResult, "latestVersion", "latestDate", "downloadURL", "releaseNotes", "downloads", "error",
                     "pending", "message")

// An RFC 3339 time stamp, else a plain date YYYY-MM-DD (midnight UTC).
std::optional<util::SysTime> ParseTimestamp(std::string_view text);

// True when the release dated `manifestDate` is newer than the build dated
// `buildDate`: by time when both parse, else when the texts differ.
bool isNewer(std::string_view manifestDate, std::string_view buildDate);

// The HTTP client of the checks: a total time-out per request, the proxy of
// the environment, redirects followed (at most 10). A stop request ends a
// check under way at once.
class Checker {
 public:
  explicit Checker(std::chrono::milliseconds timeout = std::chrono::seconds(15), std::string userAgent = {});
  CheckResult checkURL(const std::string& url, std::string_view buildDate, std::stop_token stop = {}) const;

 private:
  std::chrono::milliseconds timeout_;
  std::string userAgent_;
};

}  // namespace vorq::update
