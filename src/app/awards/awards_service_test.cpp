/*
 * Runs the award service with an environment the test builds itself, and checks what construction
 * sets up and where an application file lands. The environment's folder callback reads a fixture
 * field, so a test moves the data folder by assigning that field while the same service stays in
 * use. Its clock gives one fixed instant, which makes the dated file name and the closing date
 * line predictable. Files are written through a lambda that passes operator, folder and time on to
 * the TLV generator.
 */
#include "app/awards/awards_service.hpp"

#include <gtest/gtest.h>

#include "awards/testing.hpp"
#include "util/testing.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;

using awards::testing::D;

class AwardServiceTest : public util::testing::TempDirTest {
 protected:
  AwardsEnv env() {
    return AwardsEnv{
        .appName = "VORQLogger v2",
        .appVersion = "v9.8.7-test",
        .dataDir = [this] { return dataDir_.string(); },
        // The application clock, skewed to a day the computer is not on.
        .now = [] { return util::SysTime{std::chrono::sys_days{D(2031, 1, 1)}} + std::chrono::hours(1); },
    };
  }
  fs::path dataDir_;
};

TEST_F(AwardServiceTest, StartUpCopiesTheStartDatesByKeyAndNamesTheProgram) {
  // Both names get other values first, so the checks below pass only if the constructor overwrites
  // them.
  awards::SetAppName("VORQLogger");
  awards::SetAppVersion("v03.01.04 Build 2025-01-01");
  AwardService service(env());
  EXPECT_EQ(awards::AppName(), "VORQLogger v2");
  EXPECT_EQ(awards::AppVersion(), "v9.8.7-test");

  const AwardRules& r = service.rules();
  struct Case {
    const char* key;
    std::optional<awards::Date> got, want;
  } cases[] = {
      {"Halvert", r.halvertStart, D(2007, 3, 1)}, {"Jorvath", r.jorvathStart, D(2013, 8, 1)},
      {"DXQ", r.dxqStart, D(2009, 6, 14)},        {"DXC", r.dxcStart, D(2009, 12, 19)},
      {"Prefix", r.prefixStart, D(2013, 1, 1)},   {"RagChew", r.ragChewStart, D(2013, 7, 1)},
      {"TLV", r.tlvStart, D(2018, 11, 10)},       {"WASD", r.wasDStart, D(2011, 6, 12)},
      {"WASH", r.wasHStart, D(2016, 2, 1)},       {"WASJ", r.wasJStart, D(2016, 2, 1)},
  };
  for (const auto& c : cases) {
    // The literal date catches a changed start date, and the lookup by key catches a field filled
    // from another award's entry.
    EXPECT_EQ(c.got, c.want) << c.key;
    EXPECT_EQ(c.got, awards::AwardStartOf(c.key)) << c.key;
  }
}

TEST_F(AwardServiceTest, WritesIntoTheCurrentDataFolderWithTheApplicationClock) {
  AwardService service(env());
  awards::ApplicationOperator op;
  op.Callsign = "QX1ABC";
  op.FirstName = "Ann";
  op.LastName = "Lee";
  auto tlv = [&op](const awards::Folder& f, awards::AppTime at) {
    return awards::GenerateTLVApplication(op, {}, f, at);
  };

  // The field was still empty when the service was built; the path reaches it because the callback
  // is asked again for each file.
  dataDir_ = dir_ / "first";
  const ApplicationFile a = service.writeApplication(tlv);
  ASSERT_TRUE(a.success) << a.message;
  EXPECT_EQ(a.filePath, (dir_ / "first" / "AwardApplications" / "QX1ABC Tri-Lever Award App - 2031-01-01.txt").string());
  const std::string text = util::testing::slurp(a.filePath);
  EXPECT_NE(text.find("Created by VORQLogger v2 v9.8.7-test\n"), std::string::npos);
  // The clock stands at 01:00 on 2031-01-01, a Wednesday, and both the file name and this long
  // form follow it.
  EXPECT_TRUE(text.ends_with("Wednesday, January 01, 2031\n\n"));

  // The data folder moved: the next file follows it.
  dataDir_ = dir_ / "second";
  EXPECT_EQ(service.applicationDir(), dir_ / "second" / "AwardApplications");
  EXPECT_TRUE(service.writeApplication(tlv).success);
  EXPECT_TRUE(fs::exists(dir_ / "second" / "AwardApplications" / "QX1ABC Tri-Lever Award App - 2031-01-01.txt"));

  // A data folder that is a file: the answer names the folder, no file.
  dataDir_ = dir_ / "plain-file";
  // With a plain file at the data path no folder can be made beneath it, so the failure comes from
  // the directory step.
  util::testing::spit(dataDir_, "x");
  const ApplicationFile bad = service.writeApplication(tlv);
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.message, "Failed to generate application: failed to create AwardApplications directory: cannot write " +
                             (dataDir_ / "AwardApplications").string() + ": folder " + dataDir_.string() +
                             ": not a directory");
  EXPECT_EQ(bad.filePath, "");
}

}  // namespace
}  // namespace vorq::app
