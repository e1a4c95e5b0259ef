#pragma once
// Stand-ins for the awards room's tests: a member directory whose list the
// test sets (or none), where a contact credits the number it logged, and the
// award logs in memory.
#include "app/awards/award_common.hpp"
#include "app/members/api.hpp"
#include "util/member_number.hpp"

namespace vorq::app::testing {

class LoggedNumbers final : public MemberDirectory {
 public:
  membership::MemberDBPtr db;
  membership::MemberDBPtr GetMemberDB() const override { return db; }
  std::string getVORQFromQSO(const model::QSO& q) const override { return util::ParseVORQNumber(q.VORQ); }
  std::string getVORQForCallSegment(std::string_view, std::string_view) const override { return {}; }
  MemberLookupResult LookupMemberByCallAsOf(std::string_view, std::optional<membership::Date>) const override {
    return {};
  }
  OperatorInfoResult GetOperatorInfo() const override { return {}; }
};

// The open log and, when set, an alternate award log, in memory.
class MemoryAwardLogs final : public AwardLogAccess {
 public:
  model::LogFile open;
  std::optional<model::LogFile> alternate;
  void readAwardLogs(const Reader& f) const override { f(alternate ? &*alternate : nullptr, open); }
  void clearSkippedQSOs() const override {}
  void trackSkippedQSO(const model::QSO&, std::string_view) const override {}
};

}  // namespace vorq::app::testing
