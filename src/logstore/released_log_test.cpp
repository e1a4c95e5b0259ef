#include "logstore/released_log.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "adif/reader.hpp"
#include "logstore/testutil_test.hpp"

namespace vorq::logstore {
namespace {

class ReleasedLogTest : public testing::TempDirTest {
 protected:
  // Loads the file as an open does: read, installed, sorted by date.
  void Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    auto parsed = adif::ParseReaderWithNotes(in, path);
    ASSERT_TRUE(parsed);
    model::LogFile log = std::move(parsed->log);
    log.FilePath = path;
    log.FileModTime = StatModTime(path);
    open_.Change([&](auto& v) {
      v.Install(std::move(log));
      v.SetSortOrder("date", 1);
      v.Resort();
    });
  }
  std::vector<model::QSO> Contacts() const {
    return open_.Read([](const auto& v) { return v.qsos(); });
  }

  Journal journal_{Journal::Hooks{}};
  OpenLog open_{journal_};
};

constexpr const char* kLog =
    "<EOH>\n<CALL:3>QX3<QSO_DATE:8>20240303<MODE:2>CW<STATE:3>GER<COUNTRY:7>Germany<EOR>\n"
    "<CALL:3>QX1<QSO_DATE:8>20240301<MODE:2>CW<EOR>\n<CALL:3>QX2<QSO_DATE:8>20240301<MODE:3>SSB<EOR>\n";

// Given up and read back, the log is the one that was in force: the same
// contacts, fields and order (the operator's own sort over the open's, whose
// order shows among contacts of the same mode).
TEST_F(ReleasedLogTest, ReadBackAsItWas) {
  const std::string path = Path("a.adi");
  WriteFile(path, kLog);
  Load(path);
  open_.Change([](auto& v) {
    v.SetSortOrder("mode", -1);
    v.Resort();
  });
  const auto before = Contacts();
  ASSERT_EQ(before.at(1).Call, "QX1");
  auto released = ReleaseSavedLog(open_);
  ASSERT_TRUE(released);
  EXPECT_TRUE(Contacts().empty());
  EXPECT_EQ(open_.Read([](const auto& v) { return v.log().FilePath; }), "");
  ASSERT_TRUE(RestoreReleasedLog(open_, *released));
  EXPECT_EQ(Contacts(), before);
  open_.Read([&](const auto& v) {
    EXPECT_EQ(v.log().FilePath, path);
    EXPECT_EQ(v.log().FileModTime, StatModTime(path));
    EXPECT_EQ(v.sortField(), "mode");
    EXPECT_EQ(v.sortOrder(), -1);
  });
}

// A log that cannot be read back as it is stays: unsaved changes, no file,
// a file changed on disk. A released log whose file changed meanwhile, or
// whose place another log took, is not put back.
TEST_F(ReleasedLogTest, KeptUnlessItsFileHoldsItAll) {
  const std::string path = Path("a.adi");
  WriteFile(path, kLog);
  auto touch = [&] {
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  };
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"modified", [&] { open_.Change([](auto& v) { v.log().Modified = true; }); }},
      {"uncounted change", [&] { open_.Change([](auto& v) { v.changes().MarkUncountedChange(); }); }},
      {"no file", [&] { open_.Change([](auto& v) { v.log().FilePath.clear(); }); }},
      {"file changed", touch},
  };
  for (const auto& c : cases) {
    Load(path);
    c.change();
    EXPECT_FALSE(ReleaseSavedLog(open_)) << c.name;
    EXPECT_EQ(Contacts().size(), 3u) << c.name;
  }

  Load(path);
  auto released = ReleaseSavedLog(open_);
  ASSERT_TRUE(released);
  touch();
  EXPECT_FALSE(RestoreReleasedLog(open_, *released));
  EXPECT_TRUE(Contacts().empty());

  released->modTime = StatModTime(path);
  open_.Change([](auto& v) { v.Install(model::LogFile{}); });
  EXPECT_FALSE(RestoreReleasedLog(open_, *released));
}

}  // namespace
}  // namespace vorq::logstore
