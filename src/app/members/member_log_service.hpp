#pragma once
// The member list applied to the open log: what the log already holds for a
// call being typed (earlier contacts, bands, dupes, the running sprint's
// bands and multiplier, the member's level credit), and the fill of member
// numbers, names and locations into the log's CW contacts.
//
// Locks: each operation reads the member list and the running sprint first
// (both snapshots), then holds the open log's lock once, for reading or for
// writing, through MembersLogAccess; nothing of another room is called
// inside that hold.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "app/core/api.hpp"
#include "app/members/api.hpp"
#include "app/members/log_access.hpp"
#include "membership/membership.hpp"
#include "model/qso.hpp"
#include "sprints/participation.hpp"
#include "util/json.hpp"

namespace vorq::app {

// ---- earlier contacts with a call ----

struct PreviousQSO {
  std::int64_t index = 0;
  std::string date;  // YYYY-MM-DD, empty without a date
  std::string time;  // HH:MM:SS
  std::string call;
  std::string vorq;
  std::string band;  // as logged
  std::string keyType;
  std::string event;
  bool isDupe = false;
};
BOOST_DESCRIBE_STRUCT(PreviousQSO, (), (index, date, time, call, vorq, band, keyType, event, isDupe))
VORQ_JSON_OMIT_EMPTY(PreviousQSO, "event")

// A band the station was worked on, with the latest contact date there
// (YYYY-MM-DD, empty when that contact has no date).
struct LifetimeBand {
  std::string band;
  std::string latestDate;
  bool operator==(const LifetimeBand&) const = default;
};
BOOST_DESCRIBE_STRUCT(LifetimeBand, (), (band, latestDate))

struct PreviousQSOsResult {
  bool success = true;
  std::string message;
  std::vector<PreviousQSO> qsos;
  std::int64_t count = 0;
  bool sprintActive = false;
  std::string sprintType;
  std::string sprintLabel;
  std::vector<std::string> sprintWorkedBands;
  std::vector<LifetimeBand> lifetimeBands;
  bool sprintNewMultiplier = false;
  std::string memberLevel;
  std::string newLevelCredit;
};
BOOST_DESCRIBE_STRUCT(PreviousQSOsResult, (),
                      (success, message, qsos, count, sprintActive, sprintType, sprintLabel, sprintWorkedBands,
                       lifetimeBands, sprintNewMultiplier, memberLevel, newLevelCredit))
VORQ_JSON_OMIT_EMPTY(PreviousQSOsResult, "message", "sprintType", "sprintLabel", "lifetimeBands",
                     "sprintNewMultiplier", "memberLevel", "newLevelCredit")

struct PreviousQSOsQuery {
  std::string band;
  bool partial = false;
  std::int64_t exclude = -1;  // the log position left out (the contact being edited)
  bool sprintOnly = false;
};

// The longest call the search accepts; a longer or non-ASCII one finds
// nothing.
inline constexpr std::size_t kMaxSearchCallLength = 32;

// The call a portable call stands for: the "/"-segment the member list knows
// as a member's call, else the longest segment (the first of equal ones). A
// call without "/", or one that starts with "/", is answered unchanged.
// "QX3/QX1ABC" and "QX1ABC/P" give "QX1ABC".
std::string extractBaseCall(std::string_view call, const membership::MemberDB* db);

// The answer when there is nothing to search for: only the sprint's state.
PreviousQSOsResult emptyPreviousQSOsResult(const std::optional<sprints::SprintParticipation>& sprint);

// The search of the contacts for any of the calls (with their base calls),
// without member data.
PreviousQSOsResult FindPreviousQSOs(const std::vector<model::QSO>& qsos, const std::vector<std::string>& calls,
                                    const PreviousQSOsQuery& q,
                                    const std::optional<sprints::SprintParticipation>& sprint,
                                    const membership::MemberDB* db);

// The level a contact now would newly count for: the member's level when
// every band's latest contact lies before the day the level was reached.
std::string newLevelCreditFor(const membership::Member* m, const std::vector<LifetimeBand>& lifetime);

// ---- the member-number fill ----

struct AddVORQNumbersResult {
  bool success = false;
  std::string message;
  std::int64_t processed = 0;
  std::int64_t updated = 0;
  std::vector<std::int64_t> updatedIndices;
  std::int64_t skippedNonCW = 0;
  std::int64_t skippedNone = 0;
  std::int64_t skippedNotFound = 0;
  std::int64_t nonMemberNone = 0;
  std::int64_t skippedNonVORQ = 0;
  std::int64_t suffixAdded = 0;
  std::int64_t suffixUnchanged = 0;
  std::int64_t suffixDovraneCount = 0;
  std::int64_t suffixHalvertCount = 0;
  std::int64_t suffixJorvathCount = 0;
  std::int64_t noSuffixCount = 0;
  std::int64_t beforeQsoCount = 0;
  std::int64_t afterQsoCount = 0;
  std::int64_t beforeSpcCount = 0;
  std::int64_t afterSpcCount = 0;
};
BOOST_DESCRIBE_STRUCT(AddVORQNumbersResult, (),
                      (success, message, processed, updated, updatedIndices, skippedNonCW, skippedNone,
                       skippedNotFound, nonMemberNone, skippedNonVORQ, suffixAdded, suffixUnchanged,
                       suffixDovraneCount, suffixHalvertCount, suffixJorvathCount, noSuffixCount, beforeQsoCount,
                       afterQsoCount, beforeSpcCount, afterSpcCount))
VORQ_JSON_OMIT_EMPTY(AddVORQNumbersResult, "updatedIndices")

// Fills the CW contacts in place (scope "vorq-only" fills empty numbers of
// club exchanges only; anything else is "all-cw"); each changed contact is
// reported through `edited` with its earlier copy.
AddVORQNumbersResult fillVORQNumbers(std::vector<model::QSO>& qsos, const membership::MemberDB& db,
                                     std::string_view scope, const MembersLogAccess::EditedFn& edited);
// Writes a member's number (with the suffix held on the contact's date),
// name and location into one contact.
void fillQSOFromMember(model::QSO& q, const membership::Member& m, AddVORQNumbersResult& r);
// The silent key who held the call, unless several members claim it.
const membership::Member* resolveSKPastMember(const membership::MemberDB* db, std::string_view call);
// (distinct band and member-number pairs, distinct SPCs) of the contacts
// with a member number; an SPC is counted as the statistics count it.
std::pair<std::int64_t, std::int64_t> countStoredStats(const std::vector<model::QSO>& qsos);

// ---- the service ----

class MemberLogService {
 public:
  MemberLogService(const MemberDirectory& members, MembersLogAccess& log, const SprintInfo& sprint)
      : members_(members), log_(log), sprint_(sprint) {}

  PreviousQSOsResult GetPreviousQSOsForCall(std::string_view call, const PreviousQSOsQuery& q) const;
  AddVORQNumbersResult AddVORQNumbersToLog(std::string_view scope);
  void signalStats() { log_.signalStats(); }

 private:
  const MemberDirectory& members_;
  MembersLogAccess& log_;
  const SprintInfo& sprint_;
};

}  // namespace vorq::app
