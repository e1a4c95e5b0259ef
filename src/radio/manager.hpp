#pragma once
// The one radio connection of the process.
//
// The manager holds the current backend, knows whether it is connecting or
// connected, keeps the last frequency read and the last error, runs the poll
// task that reads the frequency and reconnects a failing radio, tunes the
// radio on request and keeps a bounded log of the CAT traffic. Every change
// of its state goes to the status hook and every traffic line to the log
// hook.
//
// Locks: ioMu (every exchange with the radio) before mu (the connection
// state) before logMu (the traffic log). mu is never held while talking to
// the radio; each step that released it compares the session counter and
// the backend when it takes it again and drops what is stale.
#include <boost/describe.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "radio/backend.hpp"
#include "radio/icom_net_errors.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"

namespace vorq::radio {

// The network radio's failures that steer the reconnect back-off and the
// start-up retries are matched by identity; their one definition is in
// icom_net_errors.hpp.

// A backend's Close that did not return within its limit.
inline constexpr util::Sentinel kErrCloseTimedOut{"backend.Close timed out"};
// A tuning request while no radio is connected.
inline constexpr util::Sentinel kNotConnected{"not connected"};
// A frequency the connected radio's commands cannot carry whole.
inline constexpr util::Sentinel kFrequencyOutOfRange{"frequency out of range"};
// A connect that a disconnect, or another connect, ended before it was done.
inline constexpr util::Sentinel kConnectCancelled{"the connection attempt was cancelled"};

// The longest text of one traffic-log field; a longer one is cut and marked,
// so that a radio streaming without end cannot fill the log and the windows.
inline constexpr std::size_t kMaxTrafficText = 4096;
// The text cut to kMaxTrafficText bytes (on a character boundary) with a mark
// that tells the whole length.
std::string CutTrafficText(std::string text);

struct RadioStatus {
  bool connected = false;
  std::string model;
  std::int64_t freqHz = 0;
  std::string band;
  std::string vfoLabel;
  std::string lastError;
  bool retrying = false;
  bool operator==(const RadioStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(RadioStatus, (), (connected, model, freqHz, band, vfoLabel, lastError, retrying))
VORQ_JSON_OMIT_EMPTY(RadioStatus, "vfoLabel", "lastError", "retrying")

// One line of the traffic log. `time` is the RFC 3339 text of the local time
// the line was made.
struct LogEntry {
  std::string time;
  std::string direction;  // "tx" or "rx"
  std::string hex;
  std::string decoded;
  std::string error;
  std::int64_t suppressedCount = 0;
};
BOOST_DESCRIBE_STRUCT(LogEntry, (), (time, direction, hex, decoded, error, suppressedCount))
VORQ_JSON_OMIT_EMPTY(LogEntry, "error", "suppressedCount")

using StatusCallback = std::function<void(const RadioStatus&)>;
using LogCallback = std::function<void(const LogEntry&)>;

// The band of a frequency in Hz by the radio's band table; empty outside it.
std::string BandFromFreqHz(std::int64_t hz);

// The wait before the next reconnect after `failures` failed attempts in a
// row (1 for the first).
std::chrono::milliseconds ReconnectDelay(const util::Error& err, int failures);

// The error is one the start-up connect tries again (busy or no answer).
bool Retryable(const util::Error& err);

// RFC 3339 text of a time in the local zone with up to nine fraction digits
// (trailing zeros dropped) and the UTC offset.
std::string RFC3339Local(std::chrono::system_clock::time_point t);

class Manager {
 public:
  struct Options {
    std::chrono::milliseconds pollInterval{500};
    std::size_t logLimit = 500;
    StatusCallback onStatus;
    LogCallback onLog;
    // Where the poll task runs; the manager keeps a set of its own when none
    // is given.
    util::TaskSet* tasks = nullptr;
    // The clock of the reconnect schedule and the log's time stamps.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // Limits of a backend's Close and of the wait for the poll task.
    std::chrono::milliseconds closeLimit{5000};
    std::chrono::milliseconds pollStopLimit{1000};
    // Whether the manager runs its poll task (tests drive PollOnce and
    // MaybeReconnect by hand when it does not).
    bool runPollTask = true;
  };

  explicit Manager(Options opts);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  util::Status Connect(std::shared_ptr<Backend> backend, std::int64_t pollMs);
  util::Status Disconnect();
  void Shutdown();
  RadioStatus Status() const;
  util::Status SetFrequency(std::int64_t hz);
  std::vector<LogEntry> Log() const;
  bool Connected() const;
  void SetRetrying(const std::optional<util::Error>& err);

  // One read and one reconnect decision: the poll task's steps.
  void PollOnce();
  void MaybeReconnect();

  // Poll ticks that fell due while the previous read still ran (merged into
  // one pending tick), since the manager was made.
  std::uint64_t MissedTicks() const { return missedTicks_.load(); }
  std::uint64_t Polls() const { return polls_.load(); }

  // Runs the backend's Close on a task of its own and waits at most `limit`.
  static util::Status CloseWithTimeout(const std::shared_ptr<Backend>& b, std::chrono::milliseconds limit);

 private:
  struct Signal;
  struct ProbeOutcome;

  RadioStatus statusLocked() const REQUIRES_SHARED(mu_);
  void broadcastLocked() REQUIRES(mu_);
  std::string logVFOLabelLocked() const REQUIRES_SHARED(mu_);
  void flushSuppressedLocked() REQUIRES(mu_);
  void flushSuppressedErrorsLocked() REQUIRES(mu_);
  void clearConnectionLocked() REQUIRES(mu_);
  void appendLogEntry(std::string direction, std::string hex, std::string decoded, std::string error,
                      std::int64_t suppressed);
  void appendLogStr(std::string direction, std::string hex, std::string decoded, std::string error) {
    appendLogEntry(std::move(direction), std::move(hex), std::move(decoded), std::move(error), 0);
  }
  void pollLoop(std::stop_token stop, std::shared_ptr<Signal> stopPoll, std::shared_ptr<Signal> pollDone,
                std::chrono::milliseconds interval);
  std::string limitText(std::chrono::milliseconds d) const;

  const Options opts_;
  std::unique_ptr<util::TaskSet> ownTasks_;
  util::TaskSet& tasks_;

  util::Mutex ioMu_ ACQUIRED_BEFORE(mu_);
  mutable util::SharedMutex mu_ ACQUIRED_BEFORE(logMu_);
  std::shared_ptr<Backend> backend_ GUARDED_BY(mu_);
  std::string backendName_ GUARDED_BY(mu_);
  bool connecting_ GUARDED_BY(mu_) = false;
  bool connected_ GUARDED_BY(mu_) = false;
  std::uint64_t session_ GUARDED_BY(mu_) = 0;
  std::int64_t freqHz_ GUARDED_BY(mu_) = 0;
  std::string lastError_ GUARDED_BY(mu_);
  std::chrono::milliseconds pollInterval_ GUARDED_BY(mu_);
  std::shared_ptr<Signal> stopPoll_ GUARDED_BY(mu_);
  std::shared_ptr<Signal> pollDone_ GUARDED_BY(mu_);
  std::int64_t suppressCount_ GUARDED_BY(mu_) = 0;
  std::string suppressHex_ GUARDED_BY(mu_);
  std::string suppressDecoded_ GUARDED_BY(mu_);
  std::int64_t errSuppressCount_ GUARDED_BY(mu_) = 0;
  std::string errSuppressMsg_ GUARDED_BY(mu_);
  std::string errSuppressHex_ GUARDED_BY(mu_);
  int consecutiveErrors_ GUARDED_BY(mu_) = 0;
  int consecutiveSuccesses_ GUARDED_BY(mu_) = 0;
  std::optional<std::chrono::system_clock::time_point> nextReconnectAt_ GUARDED_BY(mu_);
  int reconnectFailures_ GUARDED_BY(mu_) = 0;
  bool reconnectStopped_ GUARDED_BY(mu_) = false;
  bool retrying_ GUARDED_BY(mu_) = false;
  std::string retryErr_ GUARDED_BY(mu_);
  bool shut_ GUARDED_BY(mu_) = false;

  mutable util::Mutex logMu_;
  std::vector<LogEntry> log_ GUARDED_BY(logMu_);

  std::atomic<std::uint64_t> missedTicks_{0};
  std::atomic<std::uint64_t> polls_{0};
};

}  // namespace vorq::radio
