// What the core room is handed: the open log's name and sprint bonus, the
// lookups as users of the QRZ credential, the spots room's sked warm-up.
#include "app/wiring/adapters.hpp"

namespace vorq::app {

namespace {

// The core's settings window names the open log.
class OpenLogNameOfLog final : public OpenLogName {
 public:
  explicit OpenLogNameOfLog(std::shared_ptr<const LogService> log) : log_(std::move(log)) {}
  std::string openLogPath() const override { return log_->openLogPath(); }

 private:
  std::shared_ptr<const LogService> log_;
};

// The sprint settings read and change the bonus kept in the open log.
class LogSprintBonusOfLog final : public LogSprintBonus {
 public:
  explicit LogSprintBonusOfLog(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  SprintBonus sprintBonus() const override {
    auto [station, points] = SprintBonusOfLog(*log_);
    return {std::move(station), points};
  }
  void setSprintBonus(const SprintBonus& b) override { SetSprintBonusOfLog(*log_, b.station, b.points); }

 private:
  std::shared_ptr<LogService> log_;
};

// The lookups as the core's settings and data-folder move see them.
class QRZUsersOfLookups final : public QRZCredentialUsers {
 public:
  QRZUsersOfLookups(std::shared_ptr<LookupService> lookups, std::shared_ptr<const FillService> fill)
      : lookups_(std::move(lookups)), fill_(std::move(fill)) {}
  void qrzCredentialsChanged() override { lookups_->invalidateQRZClient(); }
  bool qrzFillRunning() const override { return fill_->running(); }

 private:
  std::shared_ptr<LookupService> lookups_;
  std::shared_ptr<const FillService> fill_;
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

std::shared_ptr<const class OpenLogName> OpenLogNameOf(std::shared_ptr<const LogService> log) {
  return std::make_shared<OpenLogNameOfLog>(std::move(log));
}

std::shared_ptr<LogSprintBonus> SprintBonusOf(std::shared_ptr<LogService> log) {
  return std::make_shared<LogSprintBonusOfLog>(std::move(log));
}

std::shared_ptr<QRZCredentialUsers> QRZUsersOf(std::shared_ptr<LookupService> lookups,
                                               std::shared_ptr<const FillService> fill) {
  return std::make_shared<QRZUsersOfLookups>(std::move(lookups), std::move(fill));
}

std::shared_ptr<SkedCacheWarmer> SkedWarmerOf(std::weak_ptr<SpotsService> spots) {
  return std::make_shared<SkedWarmerOfSpots>(std::move(spots));
}

}  // namespace vorq::app
