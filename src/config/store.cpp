/*
 * Holds the settings as a shared, unchanging record and replaces it whole on each accepted change.
 * Init fills it from the file, or with defaults and a lasting refusal of updates when loading
 * fails. UpdateConfig works on a copy, so a failed change or save just discards that copy.
 */
#include "config/store.hpp"

#include <fmt/format.h>

namespace vorq::config {

// Publishing the defaults here means LoadConfig has a record to return even before Init.
Store::Store(Options opts) : opts_(std::move(opts)) {
  config_.store(std::make_shared<const Config>(DefaultConfig()));
}

util::Status Store::Init(bool isFirstRun) {
  firstRun_.store(isFirstRun);
  auto loaded = Load(opts_.configPath ? opts_.configPath() : std::filesystem::path());
  if (!loaded) {
    loadFailed_ = true;
    loadError_ = loaded.error();
    config_.store(std::make_shared<const Config>(DefaultConfig()));
    return std::unexpected(loaded.error());
  }
  config_.store(std::make_shared<const Config>(std::move(*loaded)));
  return {};
}

util::Status Store::SaveLocked(const std::filesystem::path& path, const Config& cfg) const {
  if (path.empty()) return util::fail("settings: no settings file path");
  return Save(path, cfg, opts_.log, opts_.now ? opts_.now() : Clock::now());
}

util::Status Store::UpdateConfig(const ChangeFn& change) {
  if (loadFailed_) {
    return util::fail(fmt::format(
        "settings file is in a failed-load state ({}); restore from a backup and restart before saving",
        loadError_ ? loadError_->message() : std::string()));
  }
  // Declared outside the locked block so both records stay alive for the observers, which run once
  // the lock is released.
  std::shared_ptr<const Config> before, after;
  {
    util::MutexLock lock(writeMu_);
    before = config_.load();
    Config copy = *before;
    if (auto st = change(copy); !st) return st;
    copy.Validate();
    if (!firstRun_.load()) {
      if (auto st = SaveLocked(opts_.configPath ? opts_.configPath() : std::filesystem::path(), copy); !st) return st;
    }
    PublishLocked(std::move(copy));
    after = config_.load();
  }
  NotifyObservers(*before, *after);
  return {};
}

void Store::NotifyObservers(const Config& before, const Config& after) const {
  for (const auto& fn : observers_) fn(before, after);
}

}  // namespace vorq::config
