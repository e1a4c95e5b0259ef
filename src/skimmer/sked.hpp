#pragma once
// The reader of the club's sked page: members on the air log in there and
// post a short status, often with the frequency they listen on. The monitor
// fetches the list of logins, decides for each station whether the operator
// has a reason to work it (an award goal, an award target, a friend, a
// special-event station) and writes a short report for each such station.
// Also the page's per-call grid square.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fetch/fetch.hpp"
#include "skimmer/lookup.hpp"
#include "skimmer/needed.hpp"
#include "skimmer/sked_login.hpp"
#include "util/error.hpp"

namespace vorq::skimmer {

// The club's sked server. The status list has always been served over plain
// http and the per-call page over https.
inline constexpr std::string_view kSkedStatusBaseURL = "http://sked.vorqtelegraph.org";
inline constexpr std::string_view kSkedGridBaseURL = "https://sked.vorqtelegraph.org";
inline constexpr std::string_view kSkedStatusPath = "/get-status-gridsquare.php";
inline constexpr std::string_view kSkedGridPath = "/get-gridsquare.php";

// Where the two pages are asked for. The base address decides the scheme;
// certificates of an https address are always verified.
struct SkedServer {
  std::string statusBaseURL = std::string(kSkedStatusBaseURL);
  std::string gridBaseURL = std::string(kSkedGridBaseURL);
  std::string userAgent;  // no User-Agent header when empty
  std::chrono::milliseconds timeout{10'000};
};
// The club's server, or, when `baseURL` is not empty, that one address
// (scheme, host and port) for both pages.
SkedServer SkedServerAt(std::string_view baseURL);

// The report of one station.
struct SkedHitData {
  std::vector<std::string> Report;  // lines, in the order processLogin writes them
  std::string Grid;                 // of the login that gave the report
};

// Built with each spot processor and never changed afterwards: the settings,
// the member map and the rosters are read without a lock. Only the
// processor's record of last spots is changed (an expired one is deleted).
class SkedMonitor {
 public:
  SkedMonitor(Config config, std::shared_ptr<SpotProcessor> spotProcessor, std::shared_ptr<const MemberMap> members,
              std::shared_ptr<const Rosters> rosters, SkedServer server = {});

  // One fetch of the status list. Errors: "HTTP request failed: <cause>",
  // "HTTP status <code>", "failed to read response: <cause>", "JSON decode
  // failed: <cause>"; the cause's identity is kept.
  util::Result<std::vector<SkedLogin>> FetchLogins(const fetch::Context& ctx = {}) const;
  // Base call → report, for the stations worth working only; the operator's
  // own call and the excluded ones are skipped, and a later login of one
  // base call replaces an earlier one.
  std::unordered_map<std::string, SkedHitData> ProcessLogins(const std::vector<SkedLogin>& logins) const;
  // The operator's own status (trimmed) and whether the operator is logged in.
  std::pair<std::string, bool> MyStatus(const std::vector<SkedLogin>& logins) const;

  // The report lines of one station (base call), empty when it is of no
  // interest.
  std::vector<std::string> processLogin(const std::string& call, std::string_view status) const;
  // Appends the special-event goal of a designator (event word and area,
  // both upper case) found in the status, when the operator still needs it.
  void processSpecialEvent(std::string_view event, std::string_view area, std::string_view status,
                           std::vector<std::string>& goals) const;

  const Config& config() const { return config_; }
  const std::shared_ptr<SpotProcessor>& spotProcessor() const { return sp_; }

 private:
  const Config config_;
  const std::shared_ptr<SpotProcessor> sp_;
  const std::shared_ptr<const MemberMap> members_;
  const std::shared_ptr<const Rosters> rosters_;
  const SkedServer server_;
};

// The band ("20M") of the first frequency in a status that lies in an
// enabled band row; empty when none does.
std::string extractBandFromStatus(std::string_view status);

// The grid square the sked page keeps for one call (trimmed, upper-cased):
// its "gridSquare" trimmed, possibly empty. An empty call asks nothing and
// answers an empty grid. Errors: "build request: <cause>", "HTTP request
// failed: <cause>", "HTTP status <code>", "read response: <cause>", "JSON
// decode failed: <cause>".
util::Result<std::string> FetchGridsquare(const fetch::Context& ctx, std::string_view call, const SkedServer& server);

// One reported station of a fetch.
struct SkedHit {
  std::string Callsign;
  std::vector<std::string> Report;
  std::string Output;  // "HHMMZ CALL   line; line"
  std::string Grid;
};

struct SkedFetch {
  std::vector<SkedLogin> logins;  // every login of the page, in its order
  std::vector<SkedHit> hits;      // the reported stations, by call
};

// What the rest of the program asks of a monitor.
class ExportedSkedMonitor {
 public:
  explicit ExportedSkedMonitor(std::shared_ptr<const SkedMonitor> sm);

  // One fetch turned into report lines; a fetch error is answered unchanged.
  util::Result<SkedFetch> FetchAndProcess(const fetch::Context& ctx = {}) const;
  std::pair<std::string, bool> MyStatus(const std::vector<SkedLogin>& logins) const;
  // Whether the station's SPC is still needed in the joined sprint.
  bool IsSprintSPCNeeded(std::string_view call) const;

  const std::shared_ptr<const SkedMonitor>& monitor() const { return sm_; }

 private:
  std::shared_ptr<const SkedMonitor> sm_;
};

// The monitor of one spot processor, made beside it.
ExportedSkedMonitor NewExportedSkedMonitor(Config config, const ExportedSpotProcessor& sp,
                                           std::shared_ptr<const MemberMap> members,
                                           std::shared_ptr<const Rosters> rosters, SkedServer server = {});

}  // namespace vorq::skimmer
