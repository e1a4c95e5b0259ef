#pragma once
// Stand-ins for the awards room's tests: a member directory with a member
// list set by the test (or none), where a contact credits the number it
// logged, and the award log in memory.
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace vorq::app::testing
