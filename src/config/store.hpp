#pragma once
// The published settings and the one way to change them.
//
// Readers take the current record through LoadConfig() without a lock; the
// record never changes after publication. Writers go through UpdateConfig,
// which serialises them on configWriteMu, works on a deep copy, repairs it
// (Validate), writes it with a backup and only then publishes it. After a
// publication, with the write lock released, the observers hear of the
// change (the record before and after), in the order they were added.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "config/config.hpp"
#include "config/settings_file.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::config {

class Store {
 public:
  struct Options {
    // The settings file that saves write to (follows the data folder).
    std::function<std::filesystem::path()> configPath;
    LogFn log;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  Store() : Store(Options{}) {}
  explicit Store(Options opts);
  // Sets the options before Init (for an owner that learns them late).
  void Configure(Options opts) { opts_ = std::move(opts); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Start-up: reads the file at the current path and publishes it. When it
  // cannot be parsed, publishes the defaults, enters the failed-load state
  // (every later write refused) and answers the load error. isFirstRun: no
  // settings file was found, so updates stay in memory until the first run
  // ends.
  util::Status Init(bool isFirstRun);

  // The published record, shared and read-only.
  std::shared_ptr<const Config> LoadConfig() const { return config_.load(); }
  // A private copy of the published record.
  Config GetConfig() const { return *config_.load(); }

  // Told of each published change, outside the write lock. Added at
  // start-up, before any update runs; an observer must not update the
  // settings itself.
  using ObserverFn = std::function<void(const Config& before, const Config& after)>;
  void AddObserver(ObserverFn fn) { observers_.push_back(std::move(fn)); }
  // Tells the observers of a change published through PublishLocked (call
  // after releasing the write lock).
  void NotifyObservers(const Config& before, const Config& after) const;

  using ChangeFn = std::function<util::Status(Config&)>;
  // Copy, change, validate, save (unless first run), publish. Answers the
  // change function's own error unchanged, a save error, or the failed-load
  // error.
  util::Status UpdateConfig(const ChangeFn& change);

  bool IsFirstRun() const { return firstRun_.load(); }
  void SetFirstRun(bool v) { firstRun_.store(v); }
  bool LoadFailed() const { return loadFailed_; }
  const std::optional<util::Error>& LoadError() const { return loadError_; }

  // The write lock (configWriteMu), for the data-folder move, which saves
  // to a new path itself: hold it (util::MutexLock), then publish with
  // PublishLocked.
  util::Mutex& WriteMu() RETURN_CAPABILITY(writeMu_) { return writeMu_; }
  void PublishLocked(Config cfg) REQUIRES(writeMu_) { config_.store(std::make_shared<const Config>(std::move(cfg))); }
  // Save with this store's log and clock.
  util::Status SaveLocked(const std::filesystem::path& path, const Config& cfg) const REQUIRES(writeMu_);

 private:
  Options opts_;
  std::atomic<std::shared_ptr<const Config>> config_;
  util::Mutex writeMu_;  // configWriteMu
  std::atomic<bool> firstRun_{false};
  bool loadFailed_ = false;  // set once by Init
  std::optional<util::Error> loadError_;
  std::vector<ObserverFn> observers_;
};

}  // namespace vorq::config
