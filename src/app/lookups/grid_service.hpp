#pragma once
// The grid square of a station: the operator's own settings for the
// operator's calls, the club sked page, then QRZ (or callook) through the
// lookup service; a 6-character locator wins over a 4-character one. Each
// answer is kept an hour on the system clock. Spot traffic asks without
// waiting; its resolutions run on a small pool of workers with a bounded
// queue, and their QRZ lookups are paced. Also the worked-grid report.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include "util/mutex.hpp"
#include "util/wait_bound.hpp"
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/describe.hpp>

#include "app/lookups/api.hpp"
#include "util/json.hpp"

namespace vorq::config {
class Store;
}
namespace vorq::util {
class TaskSet;
}
namespace vorq::web {
class WSHub;
}

namespace vorq::app {

class LookupService;

struct GridResolveResponse {
  std::string grid;
  std::string source;
  std::string sourceLabel;
  std::optional<double> lat;
  std::optional<double> lon;
};
BOOST_DESCRIBE_STRUCT(GridResolveResponse, (), (grid, source, sourceLabel, lat, lon))
VORQ_JSON_OMIT_EMPTY(GridResolveResponse, "lat", "lon")

struct GridSquareInfo {
  std::string grid;
  std::int64_t count = 0;
  std::optional<double> distance;
  std::optional<double> bearing;
};
BOOST_DESCRIBE_STRUCT(GridSquareInfo, (), (grid, count, distance, bearing))
VORQ_JSON_OMIT_EMPTY(GridSquareInfo, "distance", "bearing")

struct GridSquaresResult {
  bool success = true;
  std::string homeGrid;
  std::int64_t totalGrids = 0;
  std::vector<GridSquareInfo> grids;
  std::string sprintScope;
};
BOOST_DESCRIBE_STRUCT(GridSquaresResult, (), (success, homeGrid, totalGrids, grids, sprintScope))
VORQ_JSON_OMIT_EMPTY(GridSquaresResult, "sprintScope")

// The way from the operator's own grid to another: distance in the units
// the skimmer settings choose, never rounded.
struct GridBearingResult {
  bool valid = false;
  double bearing = 0;
  double distance = 0;
  std::string units;
  std::string homeGrid;
  bool sameGrid = false;
};
BOOST_DESCRIBE_STRUCT(GridBearingResult, (), (valid, bearing, distance, units, homeGrid, sameGrid))
VORQ_JSON_OMIT_EMPTY(GridBearingResult, "sameGrid")

struct GridEnv {
  config::Store& settings;
  LookupService& lookups;
  util::TaskSet& tasks;
  web::WSHub& push;
  SkedGridSource& sked;
  const LoggedGrids& log;
  const ActiveSprintScope& sprint;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::chrono::system_clock::duration ttl = std::chrono::hours(1);
  std::size_t cacheLimit = 50'000;
  std::size_t workers = 4;
  std::size_t queueLimit = 1'000;
  // The least time between two QRZ lookups of background resolutions.
  std::chrono::steady_clock::duration qrzSpacing = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration qrzTimeout = std::chrono::seconds(8);
  // Requests waiting for the sked page or QRZ at once; beyond them a request
  // is answered at once with what is known.
  std::size_t requestWaiters = 16;
};

class GridService {
 public:
  struct Entry {
    std::string grid;
    std::string source;  // "sked", "qrz", "callook"; empty without grid
    std::chrono::system_clock::time_point expiresAt;
    bool qrzChecked = false;
  };

  explicit GridService(GridEnv env);
  GridService(const GridService&) = delete;
  GridService& operator=(const GridService&) = delete;

  // The configured home grid when the call is one of the operator's own.
  std::string myConfiguredGrid(const std::string& call) const;
  void primeGridsFromSked(const std::vector<skimmer::SkedLogin>& logins);
  // What is known now; queues a background resolution when worth it.
  std::string ResolveGridAsync(std::string_view call);
  // Waits for a resolution when one is needed (unless env.requestWaiters
  // callers wait already: then what is known now); grid and source.
  std::pair<std::string, std::string> ResolveGridSourced(std::string_view call, bool external);
  // One resolution of a call; stores its result.
  void resolveGridBackground(const std::string& call, const std::string& hint, bool async);
  // Empties the cache and the queue of calls (the QRZ settings changed).
  void clear();
  // The route's answer.
  GridResolveResponse resolveForRoute(std::string_view call, bool external);
  // The worked grid squares of the open log (or of the open sprint only).
  GridSquaresResult GetGridSquares(bool sprintOnly) const;
  // From the home grid of the settings to `to`; not valid when either is
  // missing or not a locator.
  GridBearingResult GridBearing(std::string_view to) const;

  // For tests and diagnostics.
  std::optional<Entry> entryOf(const std::string& call) const;
  std::size_t cacheSize() const;
  std::size_t pendingCount() const;
  // Stops the workers (they end with the task set as well).
  void stop();

 private:
  void storeLocked(const std::string& call, Entry e) REQUIRES(mu_);
  bool enqueueLocked(const std::string& call, const std::string& hint) REQUIRES(mu_);
  void worker(std::stop_token st);
  void onGridResolved(const std::string& call, const std::string& grid);
  bool paceQRZ(std::stop_token st);

  GridEnv env_;
  mutable util::Mutex mu_;
  std::condition_variable_any cv_;
  std::unordered_map<std::string, Entry> cache_ GUARDED_BY(mu_);
  // Calls queued or being resolved in the background.
  std::unordered_set<std::string> inflight_ GUARDED_BY(mu_);
  std::deque<std::pair<std::string, std::string>> queue_ GUARDED_BY(mu_);  // call, hint
  bool workersStarted_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
  util::WaitBound waiting_;  // callers of ResolveGridSourced asking outside
  util::Mutex paceMu_;
  std::chrono::steady_clock::time_point nextQRZ_ GUARDED_BY(paceMu_){};
};

}  // namespace vorq::app
