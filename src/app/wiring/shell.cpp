// What the shell room is handed: where the user's logs are, and the spots
// room's sked warm-up.
#include "app/wiring/adapters.hpp"

namespace vorq::app {

namespace {

// The shell's file dialogs start where the user's logs are.
class LogLocationsOfLog final : public LogLocations {
 public:
  explicit LogLocationsOfLog(std::shared_ptr<const LogService> log) : log_(std::move(log)) {}
  std::string openLogPath() const override { return OpenLogPath(*log_); }
  std::vector<std::string> recentLogs() const override { return RecentLogs(*log_); }
  std::string awardLogPath() const override { return log_->wantWatchLogPath(); }

 private:
  std::shared_ptr<const LogService> log_;
};

// The skimmer window's launch warms the spots room's sked list.
class SkedWarmerOfSpots final : public SkedCacheWarmer {
 public:
  explicit SkedWarmerOfSpots(std::weak_ptr<SpotsService> spots) : spots_(std::move(spots)) {}
  void WarmSkedCache() override {
    if (auto s = spots_.lock()) s->sked().Warm();
  }

 private:
  std::weak_ptr<SpotsService> spots_;
};

}  // namespace

std::shared_ptr<const LogLocations> LogLocationsOf(std::shared_ptr<const LogService> log) {
  return std::make_shared<LogLocationsOfLog>(std::move(log));
}

std::shared_ptr<SkedCacheWarmer> SkedWarmerOf(std::weak_ptr<SpotsService> spots) {
  return std::make_shared<SkedWarmerOfSpots>(std::move(spots));
}

}  // namespace vorq::app
