#pragma once
// Stand-ins for the awards room's tests: a member directory over a member
// list set by the test (or none) where a contact credits the number it
// logged, the open log in memory and rosters set by the test.
#include <string>
#include <utility>
#include <vector>

#include "app/awards/award_common.hpp"
#include "app/awards/awards_service.hpp"
#include "app/members/api.hpp"
#include "util/testing.hpp"
#include "util/member_number.hpp"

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

// The open log and the skipped list, in memory.
class MemoryLog final : public AwardLogAccess {
 public:
  model::LogFile open;
  mutable std::vector<std::pair<std::string, std::string>> skipped;  // (call, reason)
  void readAwardLogs(const Reader& f) const override { f(nullptr, open); }
  void clearSkippedQSOs() const override { skipped.clear(); }
  void trackSkippedQSO(const model::QSO& q, std::string_view reason) const override {
    for (const auto& s : skipped)
      if (s.first == std::string(q.Call)) return;  // one entry per contact
    skipped.emplace_back(std::string(q.Call), std::string(reason));
  }
};

class FixedRosters final : public AwardRosters {
 public:
  roster::AllRostersPtr set;
  roster::AllRostersPtr getRosters() const override { return set; }
};

// An award service over the stand-ins above, writing into a fresh data
// folder with the application clock on 2024-03-08.
struct AwardServiceFixture : util::testing::TempDirTest {
  std::shared_ptr<MemoryLog> log = std::make_shared<MemoryLog>();
  std::shared_ptr<LoggedNumbers> members = std::make_shared<LoggedNumbers>();
  std::shared_ptr<FixedRosters> rosters = std::make_shared<FixedRosters>();
  AwardService service{AwardsEnv{
      .appName = "VORQLogger",
      .appVersion = "test",
      .dataDir = [this] { return dir_.string(); },
      .now = [] { return util::SysTime{std::chrono::sys_days{std::chrono::year{2024} / 3 / 8}}; },
      .log = log,
      .members = members,
      .rosters = rosters}};
};

}  // namespace vorq::app::testing
