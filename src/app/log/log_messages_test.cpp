/*
 * Checks that the window messages registered by the log, journal and notes modules reach the
 * window types they are meant for. The fixture builds the modules on a test kernel and lets them
 * fill one shared table; the test then opens one fake window per type, sends from a further one
 * and compares who received what. The log lines written along the way are checked last.
 */
#include "app/log/log_messages.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "app/log/journal_service.hpp"
#include "app/log/log_modules.hpp"
#include "app/log/notes_service.hpp"
#include "app/log/testing.hpp"
#include "web/ws_test_support.hpp"

namespace vorq::app {
namespace {

using web::testing::FakeConn;
namespace json = boost::json;

// The log room's three modules fill one table of fake windows.
class LogMessages : public ::testing::Test, protected web::testing::FakeWindows {
 protected:
  // The journal service is handed the log itself, not a share in it; the log module holds the
  // shared pointer that keeps it alive.
  LogMessages() {
    std::shared_ptr<LogService> log = k.makeLog();
    auto journal = std::make_shared<JournalService>(*log);
    modules.push_back(MakeLogModule(log));
    modules.push_back(MakeJournalModule(journal));
    modules.push_back(MakeNotesModule(std::make_shared<NotesService>([] { return std::string(); })));
    for (auto& m : modules) m->addWindowMessages(table);
  }

  // Declared before the modules, so it is destroyed after them and outlives the services built
  // from it.
  LogKernel k;
  std::vector<std::unique_ptr<Module>> modules;
};

// The sender has a type outside the expected list, so a broadcast to everyone but the sender must
// still reach all six listed windows.
TEST_F(LogMessages, RelaysReachTheirWindowTypes) {
  const std::vector<std::string> types = {"main", "notes", "logedit", "logentry", "logentry-compact", "qsotimer"};
  std::map<std::string, FakeConn*> by;
  for (const auto& t : types) by[t] = &conn(t);
  FakeConn& sender = conn("recover");
  expectRelays(sender, by,
               {
                   {"notes-load", {"notes"}},
                   {"open-notes", {"main"}},
                   {"logedit-load", {"logedit"}},
                   {"logedit-done", {"main"}},
                   {"open-edit-qso", {"main"}},
                   {"ale-state-changed", {"main"}},
                   {"recover-done", {"main"}},
                   {"session-recovered", {"main"}},
                   {"logentry-prefill", {"logentry", "logentry-compact"}},
                   {"logentry-switch-restore", {"logentry", "logentry-compact"}},
                   {"qsotimer-begin", {"qsotimer"}},
                   {"qsotimer-begin-request", {"logentry", "logentry-compact"}},
                   {"log-loaded", types},
                   {"log-station-changed", types},
                   // The ack carries no data; every other relay keeps what
                   // the sender sent.
                   {"logentry-switch-restore-ack", types, /*noData=*/true},
               });
  // The answer is logged with the sender's window type, hence "recover".
  EXPECT_TRUE(logged("qsotimer: begin answer from recover: {\"n\":1}"));
  // Both flags are true because a window of each entry type was opened above.
  EXPECT_TRUE(logged("qsotimer: begin request; logentry connected=true, logentry-compact connected=true"));
}

}  // namespace
}  // namespace vorq::app
