#pragma once
// The Tri-Lever award's records: members worked with a straight key, a bug
// and a sideswiper, each member counting for one key type only.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace vorq::app {

struct TLVMemberResult {
  std::string vorq, call, name, state;
  std::vector<std::string> keyTypes;
  std::string assignedKey;
};
BOOST_DESCRIBE_STRUCT(TLVMemberResult, (), (vorq, call, name, state, keyTypes, assignedKey))

struct TLVAwardStatusResult {
  bool success = true;
  std::string message;
  std::int64_t uniqueMembersLogged = 0;
  std::int64_t uniqueBugMembers = 0;
  std::int64_t uniqueSKMembers = 0;
  std::int64_t uniqueSSMembers = 0;
  std::int64_t tlvBugCount = 0;
  std::int64_t tlvSKCount = 0;
  std::int64_t tlvSSCount = 0;
  std::int64_t tlvCount = 0;
  std::vector<TLVMemberResult> tlvMembers;
};
BOOST_DESCRIBE_STRUCT(TLVAwardStatusResult, (),
                      (success, message, uniqueMembersLogged, uniqueBugMembers, uniqueSKMembers, uniqueSSMembers,
                       tlvBugCount, tlvSKCount, tlvSSCount, tlvCount, tlvMembers))

struct GenerateTLVApplicationInput {
  std::string callsign, firstName, lastName, vorq, qth, spc, mbrDate;
};
BOOST_DESCRIBE_STRUCT(GenerateTLVApplicationInput, (), (callsign, firstName, lastName, vorq, qth, spc, mbrDate))

struct GenerateTLVApplicationResult {
  bool success = false;
  std::string message;
  std::string filePath;
  std::int64_t qsoCount = 0;
};
BOOST_DESCRIBE_STRUCT(GenerateTLVApplicationResult, (), (success, message, filePath, qsoCount))
VORQ_JSON_OMIT_EMPTY(GenerateTLVApplicationResult, "filePath")

// The key-type bits: straight key 1, bug 2, sideswiper 4.
inline constexpr int kTLVFlagSK = 1;
inline constexpr int kTLVFlagBug = 2;
inline constexpr int kTLVFlagSS = 4;
// The bit of a logged key type, trimmed and upper-cased ("SK", "BUG",
// "SS"); 0 for anything else, the empty text included.
int tlvFlagForKeyType(std::string_view keyType);

// The members of each key type after every member has been given exactly
// one: a member worked with several leaves, one removal at a time, the
// fullest of its sets (BUG before SK before SS on equal sizes), members
// taken lowest number first. Answers the sets in the order SK, BUG, SS.
struct TLVAssignment {
  std::set<std::string> sk, bug, ss;
};
TLVAssignment dedupTLVKeyAssignments(const std::map<std::string, int>& flags);

}  // namespace vorq::app
