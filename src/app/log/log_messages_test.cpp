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
  LogMessages() {
    std::shared_ptr<LogService> log = k.makeLog();
    auto journal = std::make_shared<JournalService>(*log);
    modules.push_back(MakeLogModule(log));
    modules.push_back(MakeJournalModule(journal));
    modules.push_back(MakeNotesModule(std::make_shared<NotesService>([] { return std::string(); })));
    for (auto& m : modules) m->addWindowMessages(table);
  }

  LogKernel k;
  std::vector<std::unique_ptr<Module>> modules;
};

TEST_F(LogMessages, RelaysReachTheirWindowTypes) {
  const std::vector<std::string> types = {"main", "notes", "logedit", "logentry", "logentry-compact", "qsotimer"};
  std::map<std::string, FakeConn*> by;
  for (const auto& t : types) by[t] = &conn(t);
  FakeConn& sender = conn("recover");
  struct Case {
    std::string type;
    std::vector<std::string> targets;
  } cases[] = {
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
      {"logentry-switch-restore-ack", types},
  };
  for (const auto& c : cases) {
    send(sender, c.type, json::value{{"n", 1}});
    for (const auto& t : types) {
      auto got = by[t]->take();
      bool want = std::find(c.targets.begin(), c.targets.end(), t) != c.targets.end();
      ASSERT_EQ(got.size(), want ? 1u : 0u) << c.type << " to " << t;
      if (!want) continue;
      EXPECT_EQ(got[0].at("type"), json::value(c.type));
      // The ack carries no data; every relay keeps what the sender sent.
      if (c.type == "logentry-switch-restore-ack")
        EXPECT_FALSE(got[0].as_object().contains("data"));
      else
        EXPECT_EQ(got[0].at("data"), (json::value{{"n", 1}})) << c.type;
    }
    EXPECT_TRUE(sender.take().empty()) << c.type;
  }
  EXPECT_TRUE(logged("qsotimer: begin answer from recover: {\"n\":1}"));
  EXPECT_TRUE(logged("qsotimer: begin request; logentry connected=true, logentry-compact connected=true"));
}

}  // namespace
}  // namespace vorq::app
