// What the members room is handed: the open log, which it reads and fills
// member numbers into.
#include "app/wiring/adapters.hpp"

#include "logstore/open_log.hpp"

namespace vorq::app {

namespace {

// The open log as the members room reads it and fills member numbers into
// it: each contact the fill changes is an edit, tracked and journaled like
// one made in a window.
class OpenLogForMembers final : public MembersLogAccess {
 public:
  explicit OpenLogForMembers(std::shared_ptr<LogService> log) : log_(std::move(log)) {}

  void read(const Reader& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.qsos()); });
  }

  void change(const Changer& f) override { ChangeOpenLogContacts(*log_, f); }

  void signalStats() override { log_->signalStats(); }

 private:
  std::shared_ptr<LogService> log_;
};

}  // namespace

std::shared_ptr<MembersLogAccess> OpenLogForMembersRoom(std::shared_ptr<LogService> log) {
  return std::make_shared<OpenLogForMembers>(std::move(log));
}

}  // namespace vorq::app
