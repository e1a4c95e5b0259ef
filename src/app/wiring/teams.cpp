// What the teams room is handed: the open log, which it opens, saves and
// reads.
#include "app/wiring/adapters.hpp"

#include "logstore/open_log.hpp"

namespace vorq::app {

namespace {

// The open log as the teams room opens, saves and reads it.
class TeamsLogOfLog final : public teams::TeamsLog {
 public:
  explicit TeamsLogOfLog(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  Opened open(const std::string& path) override {
    LoadResult r = log_->loadADIFFile(path, false);
    // Only a successful load signals the statistics; the caller gets the full result as JSON
    // either way.
    if (r.success) log_->signalStats();
    return {.success = r.success, .message = r.message, .result = web::toJSON(r)};
  }
  Saved save() override {
    const SaveResult r = log_->SaveADIFFile(false);
    // staleFile and logChanged travel beside the message, so the teams room can tell these cases
    // apart without reading its text.
    return {.success = r.success, .message = r.message, .staleFile = r.staleFile, .logChanged = r.logChanged};
  }
  void read(const std::function<void(const model::LogFile&)>& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.log()); });
  }
  std::vector<std::string> recentFiles() const override { return RecentLogs(*log_); }
  std::string watchLogPath() const override { return log_->wantWatchLogPath(); }
  // The qualified name is needed: a plain samePath would find this member and call itself without
  // end.
  bool samePath(const std::string& a, const std::string& b) const override { return vorq::app::samePath(a, b); }
  bool change(const std::function<void(logstore::OpenLog::View&)>& f) override {
    // The session comes before the change, as in ChangeOpenLogContacts. Unlike there, f gets the
    // whole view, and marking edits, setting Modified and journaling are left to it and its
    // caller.
    log_->ensureSession();
    log_->openLog().Change([&f](logstore::OpenLog::View& v) { f(v); });
    // True means that f was run, not that it altered a contact.
    return true;
  }
  void signalStats() override { log_->signalStats(); }
  void contactsRefreshed() override { log_->contactsRefreshed(); }

 private:
  std::shared_ptr<LogService> log_;
};

}  // namespace

std::shared_ptr<teams::TeamsLog> OpenLogForTeamsRoom(std::shared_ptr<LogService> log) {
  return std::make_shared<TeamsLogOfLog>(std::move(log));
}

}  // namespace vorq::app
