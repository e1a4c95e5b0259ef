#pragma once
// The club's member list in memory: one Member per row of the published
// pipe-separated list, gathered in a MemberDB with the indexes that answer
// "which member is this call" (also portable calls, former calls and the
// released calls of silent keys) and "which member has this number".
//
// A MemberDB is built whole by ParseReader or the cache reader and never
// changed afterwards; it is shared as std::shared_ptr<const MemberDB> and a
// newer list replaces it whole, so its lookups take no lock. A Member* that a
// lookup answers points into the MemberDB that answered it and is valid while
// that MemberDB lives.
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/error.hpp"

namespace vorq::membership {

// A calendar day (00:00 UTC); an unset date is std::nullopt and counts as
// never reached.
using Date = std::chrono::year_month_day;

// One row of the member list.
struct Member {
  std::string VORQ;        // number with level suffix as the club writes it: 1234, 1234H, 1234Hx8
  std::string VORQNr;      // plain number, the key of ByVORQ
  std::string Call;        // current call, upper case; a silent key's may read QX2ABC/SK
  std::string Name;        // first name
  std::string QTH;
  std::string SPC;         // state, province or country code
  std::string OtherCalls;  // earlier or additional calls, comma-separated, upper case
  std::string DXCode;      // DXCC entity code, an integer in plain decimal
  std::string DXEntity;
  std::optional<Date> JoinDate;
  std::optional<Date> DovrDate;  // first award level
  std::optional<Date> HalvDate;  // second level
  std::optional<Date> Hx8Date;   // eighth multiple of the second level
  std::optional<Date> JorvDate;  // third level
  std::string Status;            // "A" active, "IA" inactive, "SK" silent key
  std::string LastName;

  // The level the member number shows: "J", "H", "D" or "HX8", else empty
  // (1234Hx2 shows none: only the eighth multiple has a level of its own).
  std::string_view GetLevel() const;
  bool IsSK() const { return Status == "SK"; }
  bool IsInactive() const { return Status == "IA"; }
  // True when this silent key's call, before its first "/", is `call`: the
  // club may have issued that call to somebody else since.
  bool isSKReleasedCall(std::string_view call) const;

  bool operator==(const Member&) const = default;
};

// The award-level dates of one member as day numbers (days since
// 1970-01-01), kNever for a level not reached: what judging levels needs,
// without the rest of the member's record.
struct LevelDays {
  static constexpr std::int32_t kNever = std::numeric_limits<std::int32_t>::max();
  std::int32_t dovr = kNever;  // DovrDate
  std::int32_t halv = kNever;  // HalvDate
  std::int32_t jorv = kNever;  // JorvDate

  bool operator==(const LevelDays&) const = default;
};

// Hash and equality that let the indexes be searched with a string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using TextMap = boost::unordered_flat_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = boost::unordered_flat_set<std::string, TextHash, std::equal_to<>>;

class MemberDB;
using MemberDBPtr = std::shared_ptr<const MemberDB>;

class MemberDB {
 public:
  // The members in list order (rows without a call are not kept).
  std::vector<Member> Members;
  // Call -> position in Members; of two rows with one call the later wins.
  TextMap<std::size_t> ByCall;
  // Plain number -> position in Members; of two rows with one number the
  // later wins; rows without a number are not indexed.
  TextMap<std::size_t> ByVORQ;
  // Other call -> plain number of the first row that lists it; a call no
  // row lists or holds, but one lists marked QX2ABC/SK or QX2ABC/EX (as
  // current or other call), is the first such row's other call too.
  TextMap<std::string> OtherCalls;
  // Calls that cannot be given to one member: listed as other call by rows
  // with different numbers, or also the current call of another member.
  TextSet AmbiguousOthers;

  std::size_t Count() const { return Members.size(); }

  // Every call argument is trimmed and upper-cased first; nullptr is none.
  const Member* LookupCall(std::string_view call) const;
  // The silent key whose released call this is.
  const Member* LookupCallPast(std::string_view call) const;
  // As LookupCall, but none when more than one member could be meant.
  const Member* LookupCallUnique(std::string_view call) const;
  // The member with this plain number when the list confirms that the call
  // is, or was, that member's.
  const Member* LookupCallWithVORQ(std::string_view call, std::string_view vorqNr) const;
  // By the digits of the text: "#1234" and "1234H" both look up 1234.
  const Member* LookupVORQ(std::string_view text) const;
  // The level dates of the member LookupVORQ(text) finds, all kNever when
  // none. A bare number is answered from a compact index by number built
  // with the list (a scorer judges thousands of numbers in a row, and the
  // member records are far apart in memory).
  LevelDays LevelDaysOfVORQ(std::string_view text) const;
  // The other calls of the member the call finds, never the call itself.
  std::vector<std::string> GetAllRelatedCallsigns(std::string_view call) const;
  // Calls of members that are not inactive matching a pattern of pieces
  // separated by "*" (unanchored, in order), sorted; empty below 3 characters.
  std::vector<std::string> PartialMatchCall(std::string_view pattern) const;

  // Writes the member cache file (see cache.cpp); atomic: the file is either
  // the old or the new one.
  util::Status SaveMemberCache(const std::string& path) const;

 private:
  friend MemberDBPtr BuildMemberDB(std::vector<Member> rows);

  // Level dates by plain number, for the numbers written without leading
  // zeros below its size (every such number of the list up to a bound
  // that keeps the array near the list's size); other numbers are looked
  // up through ByVORQ.
  std::vector<LevelDays> levelDays_;

  const Member* byCall(std::string_view c) const;
  // The member an other call resolves to when that call is usable (not a
  // released call of the member it resolves to).
  const Member* usableOther(std::string_view c) const;
  const Member* resolveOther(std::string_view c) const;
};

// An empty list.
MemberDBPtr NewMemberDB();

// Builds the list and its indexes from rows in list order; rows whose call is
// empty are dropped. Used by the parser and by the cache reader, which never
// trusts index positions stored in a file.
MemberDBPtr BuildMemberDB(std::vector<Member> rows);

// The longest line the list may hold, without its line ending.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

// Parses member list text: LF or CRLF lines, trimmed, empty ones skipped; a
// first line starting "VORQNR" (any case) is the header. Malformed rows are
// not errors. Fails only when reading fails or a line exceeds kMaxLineBytes.
util::Result<MemberDBPtr> ParseReader(std::istream& in);
// The same over text already in memory.
util::Result<MemberDBPtr> ParseText(std::string_view text);

// One row of the list split into a Member (columns beyond 16 ignored,
// missing ones empty).
Member parseRow(std::string_view line);

// Each piece occurs in the call, in order, without overlapping.
bool matchSegments(std::string_view call, const std::vector<std::string_view>& pieces);

// Not empty, no blank, at least one ASCII letter.
bool isValidRelatedCall(std::string_view text);

// What a newer list brings compared with an earlier one, by plain number:
// numbers the earlier list lacks are new members; numbers it has whose
// record differs in any field are changed members. Members that left are
// not counted. Without an earlier list both counts are 0.
struct MemberDBChanges {
  std::int64_t newMembers = 0;
  std::int64_t changedMembers = 0;
};
MemberDBChanges CompareMemberDBs(const MemberDB* before, const MemberDB& after);

}  // namespace vorq::membership
