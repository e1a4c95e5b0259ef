/*
 * Runs SkimmerAwardLogCheck through its outcomes, with small lambdas standing in for the loader so
 * that no file is needed. Status and detail lines are compared as exact text, so rewording a
 * detail line means changing it here too.
 */
#include "app/log/log_diag.hpp"

#include <gtest/gtest.h>

namespace vorq::app {
namespace {

TEST(LogDiagTest, IntegratedAndStandalone) {
  const ActiveLogFacts active{"/logs/main.adi", 1234};
  // Fails the test when called, which proves that integrated mode and a blank watch path return
  // before loading.
  auto never = [](const std::string&) -> util::Result<model::LogFile> {
    ADD_FAILURE() << "loaded";
    return model::LogFile{};
  };
  auto c = SkimmerAwardLogCheck(active, "integrated", "/w.adi", never);
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail, (std::vector<std::string>{"Mode: Integrated (default)",
                                                "Active Log (Logger): /logs/main.adi (1,234 QSOs)",
                                                "Watch Log (Skimmer): Same as Logger"}));
  EXPECT_EQ(SkimmerAwardLogCheck(std::nullopt, "", "", never).detail[1], "Active Log (Logger): (not set)");
  // A log without a path is still an open log, so its count is shown, unlike with nullopt above.
  EXPECT_EQ(SkimmerAwardLogCheck(ActiveLogFacts{"", 0}, "", "", never).detail[1], "Active Log (Logger): (not set) (0 QSOs)");

  c = SkimmerAwardLogCheck(active, "standalone", "  ", never);
  EXPECT_EQ(c.status, "warn");
  EXPECT_EQ(c.detail[2], "Watch Log (Skimmer): (not set)");
  c = SkimmerAwardLogCheck(active, "standalone", " /w.adi ", [](const std::string& p) -> util::Result<model::LogFile> {
    // The outer spaces must be gone by the time the loader is called.
    EXPECT_EQ(p, "/w.adi");
    return util::fail("read /w.adi: is a directory");
  });
  EXPECT_EQ(c.status, "warn");
  EXPECT_EQ(c.detail.back(), "Loadable: no (read /w.adi: is a directory)");
  c = SkimmerAwardLogCheck(active, "standalone", "/w.adi", [](const std::string&) -> util::Result<model::LogFile> {
    model::LogFile f;
    // Two default contacts are enough, as only their number reaches the report.
    f.QSOs.resize(2);
    return f;
  });
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail.back(), "Loadable: yes (2 QSOs)");
}

}  // namespace
}  // namespace vorq::app
