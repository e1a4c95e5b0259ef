#pragma once
// Stand-ins for the awards room's tests: a member directory with a member
// list set by the test (or none), where a contact credits the number it
// logged; the logs in memory; rosters set by the test.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/awards/award_common.hpp"
#include "app/awards/awards_service.hpp"
#include "app/members/api.hpp"
#include "util/member_number.hpp"
#include "util/testing.hpp"

namespace vorq::app::testing {

class LoggedNumbers final : public MemberDirectory {
 public:
  membership::MemberDBPtr db;
  membership::MemberDBPtr GetMemberDB() const override { return db; }
  std::string getVORQFromQSO(const model::QSO& q) const override { return util::ParseVORQNumber(q.VORQ); }
  // The list confirms the call as the member's, now or as a silent key's
  // released call.
  std::string getVORQForCallSegment(std::string_view call, std::string_view number) const override {
    if (!db) return {};
    if (db->LookupCallWithVORQ(call, number)) return std::string(number);
    if (const membership::Member* past = db->LookupCallPast(call); past && past->VORQNr == number)
      return std::string(number);
    return {};
  }
  MemberLookupResult LookupMemberByCallAsOf(std::string_view, std::optional<membership::Date>) const override {
    return {};
  }
  OperatorInfoResult GetOperatorInfo() const override { return {}; }
};

// The open log and, when set, an alternate award log, in memory, with the
// skipped list (one entry per contact: call and reason).
class MemoryAwardLogs final : public AwardLogAccess {
 public:
  model::LogFile open;
  std::optional<model::LogFile> alternate;
  mutable std::vector<std::pair<std::string, std::string>> skipped;
  void readAwardLogs(const Reader& f) const override { f(alternate ? &*alternate : nullptr, open); }
  void clearSkippedQSOs() const override { skipped.clear(); }
  void trackSkippedQSO(const model::QSO& q, std::string_view reason) const override {
    for (const auto& s : skipped)
      if (s.first == std::string(q.Call)) return;
    skipped.emplace_back(std::string(q.Call), std::string(reason));
  }
};

class FixedRosters final : public AwardRosters {
 public:
  roster::AllRostersPtr set;
  roster::AllRostersPtr getRosters() const override { return set; }
};

// A service over the logs, member list and rosters above, writing its
// application files into `dataDir` with the clock at `now`.
struct AwardRoom {
  std::shared_ptr<MemoryAwardLogs> log = std::make_shared<MemoryAwardLogs>();
  std::shared_ptr<LoggedNumbers> members = std::make_shared<LoggedNumbers>();
  std::shared_ptr<FixedRosters> rosters = std::make_shared<FixedRosters>();
  std::string dataDir = "/nonexistent";
  util::SysTime now{};
  AwardService service{AwardsEnv{.appName = "VORQLogger",
                                 .appVersion = "test",
                                 .dataDir = [this] { return dataDir; },
                                 .now = [this] { return now; },
                                 .log = log,
                                 .members = members,
                                 .rosters = rosters}};
};

// A test with an award room whose data folder is a fresh folder of its own.
struct AwardRoomTest : util::testing::TempDirTest, AwardRoom {
  void SetUp() override {
    TempDirTest::SetUp();
    dataDir = dir_.string();
  }
  // Appends a contact to the open log.
  void add(model::QSO q) { log->open.QSOs.push_back(std::move(q)); }
};

// An award room in a fresh data folder with the application clock on
// 2024-03-08.
struct AwardServiceFixture : AwardRoomTest {
  AwardServiceFixture() { now = util::SysTime{std::chrono::sys_days{std::chrono::year{2024} / 3 / 8}}; }
};

}  // namespace vorq::app::testing
