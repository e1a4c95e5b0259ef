#pragma once
// A member directory for the awards room's tests: a member list set by the
// test (or none), and a contact credits the number it logged.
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

}  // namespace vorq::app::testing
