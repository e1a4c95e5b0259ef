#pragma once
// The bulk grid fill: every contact of the open log looked up in QRZ, one
// distinct call at a time and about one request a second, QRZ's grid written
// into each contact whose grid differs. A run goes on in the background for
// hours, reports each contact to the windows, saves the log as it goes and
// keeps a progress file from which a cancelled or cut-off run resumes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "app/lookups/api.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"

namespace vorq::web {
class WSHub;
}

namespace vorq::app {

class LookupService;

inline constexpr std::string_view kQRZFillSidecarName = "qrz-fill-progress.json";

struct QRZGridFillState {
  std::string runID;
  std::string startedAt;
  std::string logFilePath;
  std::int64_t totalQSOs = 0;
  std::int64_t uniqueTotal = 0;
  std::int64_t uniqueDone = 0;
  std::int64_t qsoIndex = 0;
  std::int64_t updated = 0;
  std::int64_t notFound = 0;
  std::int64_t errors = 0;
  std::string currentCall;
  bool canceled = false;
  bool done = false;
  std::string fatalError;
  bool active = false;
};
BOOST_DESCRIBE_STRUCT(QRZGridFillState, (),
                      (runID, startedAt, logFilePath, totalQSOs, uniqueTotal, uniqueDone, qsoIndex, updated,
                       notFound, errors, currentCall, canceled, done, fatalError, active))
VORQ_JSON_OMIT_EMPTY(QRZGridFillState, "currentCall", "fatalError")

inline constexpr util::Sentinel kFillAlreadyRunning{"a QRZ grid fill is already running or stopping"};

struct FillEnv {
  LookupService& lookups;
  GridFillLog& log;
  web::WSHub& push;
  util::TaskSet& tasks;
  std::function<std::string()> dataDir;
  // Held by a move of the data folder; a start holds it too.
  util::Mutex& relocateMu;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::chrono::steady_clock::duration pace = std::chrono::seconds(1);
  std::chrono::steady_clock::duration lookupTimeout = std::chrono::seconds(30);
  std::int64_t sidecarEvery = 10;
  std::int64_t saveEvery = 25;
};

class FillService {
 public:
  explicit FillService(FillEnv env);
  FillService(const FillService&) = delete;
  FillService& operator=(const FillService&) = delete;
  ~FillService();

  util::Result<QRZGridFillState> StartQRZFill(bool resume);
  void CancelQRZFill();
  // The latest run of this process, else the progress file's record (not
  // active), else nothing.
  std::optional<QRZGridFillState> QRZFillStatus() const;
  // Whether a run's task has not ended yet (a data-folder move waits).
  bool running() const;
  // Waits for the latest run's task to end (tests, shutdown).
  void wait() const;

  std::string sidecarPath() const;

 private:
  struct Runner;
  struct Outcome {
    enum Kind { kFound, kNotFound, kError } kind = kFound;
    std::string grid;
  };
  void run(std::shared_ptr<Runner> r, std::vector<FillContact> list, std::size_t start);
  void finalize(Runner& r, bool completed);
  void persist(Runner& r);
  void broadcast(Runner& r);
  bool flush(Runner& r);
  util::Result<std::optional<QRZGridFillState>> readSidecar() const;

  FillEnv env_;
  mutable util::Mutex mu_;  // qrzFillMu: the latest runner
  std::shared_ptr<Runner> latest_ GUARDED_BY(mu_);
};

}  // namespace vorq::app
