#pragma once
// What other rooms may use of the members room: the current member list
// (an immutable snapshot, swapped whole) and the questions asked of it, and
// the records the windows receive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "membership/membership.hpp"
#include "model/qso.hpp"
#include "roster/roster.hpp"
#include "util/json.hpp"
#include "util/task.hpp"

namespace vorq::app {

// A member as the windows see it. Dates are YYYY-MM-DD, empty when unset.
// In a dated lookup `vorq` and `level` carry the suffix held on that date.
struct MemberInfo {
  std::string vorq;
  std::string vorqNr;
  std::string call;
  std::string name;
  std::string lastName;
  std::string qth;
  std::string spc;
  std::string otherCalls;
  std::string dxCode;
  std::string dxEntity;
  std::string joinDate;
  std::string dovrDate;
  std::string halvDate;
  std::string hx8Date;
  std::string jorvDate;
  std::string level;
  bool isSK = false;
};
BOOST_DESCRIBE_STRUCT(MemberInfo, (),
                      (vorq, vorqNr, call, name, lastName, qth, spc, otherCalls, dxCode, dxEntity, joinDate, dovrDate,
                       halvDate, hx8Date, jorvDate, level, isSK))

struct MemberSearchResult {
  bool success = false;
  std::string message;
  std::vector<MemberInfo> members;
  bool capped = false;  // more matched than were returned
  std::int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(MemberSearchResult, (), (success, message, members, capped, total))

struct MemberLookupResult {
  bool success = false;
  std::string message;
  std::optional<MemberInfo> member;
  std::vector<std::string> matches;  // partial matches of the call
  bool isPastCall = false;
  bool isSKReleased = false;
};
BOOST_DESCRIBE_STRUCT(MemberLookupResult, (), (success, message, member, matches, isPastCall, isSKReleased))
VORQ_JSON_OMIT_EMPTY(MemberLookupResult, "member", "matches", "isPastCall", "isSKReleased")

// The operator's own member data for award applications: the settings,
// completed from the member list.
struct OperatorInfoResult {
  bool success = false;
  std::string message;
  std::string callsign, firstName, lastName, vorqNr, qth, spc, dxCode;
  std::int64_t dxcc = 0;
  std::string joinedDate, dovraneDate, halvertDate, hx8Date, jorvathDate;
};
BOOST_DESCRIBE_STRUCT(OperatorInfoResult, (),
                      (success, message, callsign, firstName, lastName, vorqNr, qth, spc, dxCode, dxcc,
                       joinedDate, dovraneDate, halvertDate, hx8Date, jorvathDate))

// The member list as other rooms ask it. Every answer reads the list once
// and works on that snapshot without a lock.
class MemberDirectory {
 public:
  virtual ~MemberDirectory() = default;
  // The current list, null until a first one is installed.
  virtual membership::MemberDBPtr GetMemberDB() const = 0;
  // The plain member number a contact credits, or empty.
  virtual std::string getVORQFromQSO(const model::QSO& q) const = 0;
  // The number when the list confirms it for the call (also as a silent
  // key's released call), else empty.
  virtual std::string getVORQForCallSegment(std::string_view call, std::string_view number) const = 0;
  // The same two over a list already in hand (null: none), taking no lock:
  // for a walk over a whole log, which asks once per contact.
  virtual std::string vorqFromQSOIn(const membership::MemberDB* db, const model::QSO& q) const {
    (void)db;
    return getVORQFromQSO(q);
  }
  virtual std::string vorqForCallSegmentIn(const membership::MemberDB* db, std::string_view call,
                                           std::string_view number) const {
    (void)db;
    return getVORQForCallSegment(call, number);
  }
  // A call's member, as of a date when one is given.
  virtual MemberLookupResult LookupMemberByCallAsOf(std::string_view call,
                                                    std::optional<membership::Date> date) const = 0;
  virtual OperatorInfoResult GetOperatorInfo() const = 0;
  // Raised once the first list is installed; null when the directory has no
  // such signal (its list, if any, is all there will be).
  virtual const util::QuitSignal* memberDBReady() const { return nullptr; }
};

// The club's award rosters as other rooms read them: an immutable set,
// replaced whole by a refresh, so a reader keeps the pointer as long as it
// works with it and takes no lock.
class AwardRosters {
 public:
  virtual ~AwardRosters() = default;
  // The set in use; null when none was ever downloaded or cached.
  virtual roster::AllRostersPtr getRosters() const = 0;
};

// No rosters: what the awards see before the roster service is wired.
class NullAwardRosters final : public AwardRosters {
 public:
  roster::AllRostersPtr getRosters() const override { return nullptr; }
};

}  // namespace vorq::app

// For start-up and the wiring (VORQ_APP_WIRING): the room's services and
// the modules that serve them. Other rooms never read them through here.
#ifdef VORQ_APP_WIRING
#include "app/members/log_access.hpp"
#include "app/members/members_service.hpp"
#include "app/members/roster_service.hpp"
#include "app/members/member_log_service.hpp"
#include "app/members/members_modules.hpp"
#endif
