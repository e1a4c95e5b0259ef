// What the awards room is handed: the award log and the open log, and the
// award-log slot of the alternate award log routes.
#include "app/wiring/adapters.hpp"

#include "logstore/open_log.hpp"

namespace vorq::app {

namespace {

// The award log and the open log as the awards room reads them.
class AwardLogsOfLog final : public AwardLogAccess {
 public:
  explicit AwardLogsOfLog(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  void readAwardLogs(const Reader& f) const override { log_->readAwardLogs(f); }
  void clearSkippedQSOs() const override { log_->clearSkippedQSOs(); }
  void trackSkippedQSO(const model::QSO& q, std::string_view reason) const override {
    log_->trackSkippedQSO(q, reason);
  }
  std::optional<AwardLogsStamp> changeStamp() const override {
    const auto [open, slot] = log_->awardLogsChangeCounts();
    return AwardLogsStamp{.open = open, .slot = slot};
  }

 private:
  std::shared_ptr<LogService> log_;
};

// The award-log slot as the alternate award log routes use it.
class AwardLogSlotOfLog final : public AwardLogSlot {
 public:
  explicit AwardLogSlotOfLog(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  util::Result<model::LogFile> readLogFile(const std::string& path) const override { return LoadWatchLogFile(path); }
  void setAlternate(std::optional<model::LogFile> log) override { log_->setAwardLog(std::move(log)); }
  void readAlternate(const std::function<void(const model::LogFile*)>& f) const override {
    log_->readAwardLogSlot(f);
  }
  void readOpen(const std::function<void(const model::LogFile&)>& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.log()); });
  }

 private:
  std::shared_ptr<LogService> log_;
};

}  // namespace

std::shared_ptr<AwardLogAccess> AwardLogsOf(std::shared_ptr<LogService> log) {
  return std::make_shared<AwardLogsOfLog>(std::move(log));
}

std::shared_ptr<AwardLogSlot> AwardLogSlotOf(std::shared_ptr<LogService> log) {
  return std::make_shared<AwardLogSlotOfLog>(std::move(log));
}

}  // namespace vorq::app
