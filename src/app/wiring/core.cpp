// What the core room is handed: the open log's name and sprint bonus, the
// lookups as users of the QRZ credential, and the shell's side of a move of
// the data folder.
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

// A move of the data folder hands the shell its new lock and logs folder.
class DataFolderShellOf final : public DataFolderShell {
 public:
  explicit DataFolderShellOf(std::shared_ptr<ShellService> shell) : shell_(std::move(shell)) {}
  std::function<void()> swapSingleInstanceRelease(std::function<void()> release) override {
    return shell_->swapSingleInstanceRelease(std::move(release));
  }
  void followDataFolder() override { shell_->followDataFolder(); }

 private:
  std::shared_ptr<ShellService> shell_;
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

std::shared_ptr<DataFolderShell> ShellOfMove(std::shared_ptr<ShellService> shell) {
  return std::make_shared<DataFolderShellOf>(std::move(shell));
}

}  // namespace vorq::app
