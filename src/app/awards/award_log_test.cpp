/*
 * Tests the station counts and the award log service against a slot kept in memory. The slot
 * serves logs from a table and notes the paths it is asked to read, so the tests can tell a path
 * refused by the service from one the reader failed on. One test walks a single service through
 * load, validate, info and clear, so its steps depend on their order; another uses real file
 * system entries to check the regular-file rule.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/json/serialize.hpp>

#include "app/awards/award_log.hpp"

namespace vorq::app {
namespace {

std::string Json(const auto& v) { return boost::json::serialize(util::json::toValue(v)); }

model::QSO Station(std::string station, std::string op = "") {
  model::QSO q;
  q.StationCallsign = station;
  q.Operator = op;
  return q;
}

TEST(StationCallCounts, TrimmedUpperCasedMostFirstThenByCall) {
  // Six contacts give five counted calls: "qx1ab" and "QX1AB " merge into QX1AB with 2, the one
  // with no calls is dropped, and the blank station falls back to QX2AB. The three calls with 1
  // then follow in call order.
  std::vector<model::QSO> qsos = {Station("qx1ab"), Station("QX1AB "), Station("", "qx9op"), Station("", ""),
                                  Station("QX3AB"), Station("  ", "QX2AB")};
  auto counts = stationCallCounts(qsos);
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& c : counts) got.emplace_back(c.call, c.count);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                     {"QX1AB", 2}, {"QX2AB", 1}, {"QX3AB", 1}, {"QX9OP", 1}}));
  EXPECT_TRUE(stationCallCounts({}).empty());
}

// A slot in memory; reads "files" from a table.
class MemorySlot final : public AwardLogSlot {
 public:
  std::map<std::string, model::LogFile> files;
  std::optional<model::LogFile> alternate;
  model::LogFile open;
  // The paths asked for, in order, including those that are not in the table.
  std::vector<std::string> read;
  util::Result<model::LogFile> readLogFile(const std::string& path) const override {
    // The interface makes reading const, yet the call has to be recorded. The cast is sound
    // because the tests create the slot as a non-const object.
    const_cast<MemorySlot*>(this)->read.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return util::fail("open " + path + ": no such file or directory");
    return it->second;
  }
  void setAlternate(std::optional<model::LogFile> log) override { alternate = std::move(log); }
  void readAlternate(const std::function<void(const model::LogFile*)>& f) const override {
    // The pointer leads into the member itself, so it holds only until the alternate is replaced
    // or cleared.
    f(alternate ? &*alternate : nullptr);
  }
  void readOpen(const std::function<void(const model::LogFile&)>& f) const override { f(open); }
};

TEST(AwardLog, LoadValidateClearAndInfo) {
  auto slot = std::make_shared<MemorySlot>();
  slot->open = model::LogFile{.FilePath = "/logs/open.adi"};
  slot->open.QSOs = {Station("QX1AB")};
  slot->files["/logs/club.adi"] = model::LogFile{.FilePath = "/logs/club.adi"};
  slot->files["/logs/club.adi"].QSOs = {Station("QX2AB"), Station("QX2AB"), Station("QX3AB")};
  AwardLogService service(slot);

  auto failed = service.LoadAwardLog({"/logs/none.adi"});
  // Comparing the JSON checks the whole record at once: success false, a count of 0 and an empty
  // filePath besides the message.
  EXPECT_EQ(Json(failed), Json(loadResp{.message = "Failed to load file: open /logs/none.adi: no such file or directory"}));
  EXPECT_FALSE(slot->alternate);
  EXPECT_EQ(service.LoadAwardLog({""}).message, "No file path provided");
  EXPECT_EQ(service.LoadAwardLog({"  "}).message, "Failed to load file: filePath must be absolute");
  // The length is given because the text would otherwise end at the NUL: 14 characters of path,
  // the NUL and the x make 16.
  EXPECT_EQ(service.LoadAwardLog({std::string("/logs/club.adi\0x", 16)}).message,
            "Failed to load file: filePath contains a NUL byte");
  // Four loads were tried but one path was read; the empty, blank and NUL ones were turned away
  // earlier.
  EXPECT_EQ(slot->read, (std::vector<std::string>{"/logs/none.adi"}));  // nothing else reached the reader

  auto v = service.ValidateAwardLog({"/logs/club.adi"});
  EXPECT_TRUE(v.success);
  EXPECT_EQ(v.qsoCount, 3);
  ASSERT_TRUE(v.operators);
  // QX2AB leads with 2 contacts against 1 for QX3AB.
  EXPECT_EQ((*v.operators)[0].call, "QX2AB");
  // Validating has read the same file that is loaded below, yet the slot is still empty.
  EXPECT_FALSE(slot->alternate);
  EXPECT_EQ(service.ValidateAwardLog({" \t"}).message, "No file path provided");

  auto ok = service.LoadAwardLog({"/logs/club.adi"});
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.qsoCount, 3);
  // A failed load keeps the installed log.
  EXPECT_FALSE(service.LoadAwardLog({"/logs/none.adi"}).success);
  infoResp info = service.AwardLogInfo();
  EXPECT_TRUE(info.usingAlternate);
  EXPECT_EQ(info.filePath, "/logs/club.adi");
  EXPECT_EQ(info.qsoCount, 3);
  EXPECT_EQ(info.activeLogPath, "/logs/open.adi");
  EXPECT_EQ(info.activeLogQsoCount, 1);

  service.ClearAwardLog();
  info = service.AwardLogInfo();
  EXPECT_FALSE(info.usingAlternate);
  EXPECT_EQ(info.filePath, "/logs/open.adi");
  // Back on the open log, whose one contact gives the single station QX1AB.
  EXPECT_EQ(info.operators.size(), 1u);
}

TEST(AwardLog, OnlyRegularFilesAreRead) {
  auto slot = std::make_shared<MemorySlot>();
  AwardLogService service(slot);
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::string dir = std::filesystem::temp_directory_path() / ("vorq-award-log-" + std::to_string(::getpid()));
  // The folder has to exist, since a missing path would pass the check and go on to the reader.
  std::filesystem::create_directories(dir);
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir, "Failed to load file: " + dir + " is not a regular file"},
      {"/dev/null", "Failed to load file: /dev/null is not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(service.LoadAwardLog({c.path}).message, c.message) << c.path;
  // The messages alone would not show that the reader was left out; the empty list does.
  EXPECT_TRUE(slot->read.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorq::app
