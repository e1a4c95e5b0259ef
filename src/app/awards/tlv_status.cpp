// The Tri-Lever award: every member counted for one key type, the status
// with the assignment and the contacts of an application.
#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "app/awards/awards_service.hpp"
#include "membership/dates.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

// The key types in the order the status lists them.
struct KeyKind {
  int flag;
  std::string_view name;
};
// The position in this table is also the index into the `earliest` arrays and the order of
// kindIndex and inListOrder. Change all of them together, or a member gets the contact of another
// key type.
constexpr std::array<KeyKind, 3> kKeyKinds = {{{kTLVFlagBug, "BUG"}, {kTLVFlagSK, "SK"}, {kTLVFlagSS, "SS"}}};

// Whatever is neither BUG nor SK lands on 2, a flag of 0 included, so callers must pass a flag
// that tlvCounts has let through.
std::size_t kindIndex(int flag) { return flag == kTLVFlagBug ? 0 : flag == kTLVFlagSK ? 1 : 2; }

// Text that gives no number counts as 0 and so is taken first in the removal order.
std::int64_t numberValue(const std::string& nr) { return util::VORQToInt(nr).value_or(0); }

// A contact the award may count: dated on or after the start (a contact
// without a date cannot be shown to be) with one of the three key types.
ContactFilter tlvCounts(std::optional<model::Date> start) {
  // Without a start, a contact of any date passes. The visitors below rely on both other
  // conditions: they dereference q.Date and index by the flag without checking.
  return [start](const model::QSO& q) {
    return q.Date && !(start && *q.Date < *start) && tlvFlagForKeyType(q.KeyType) != 0;
  };
}

// The sets of the assignment in status order: BUG, SK, SS.
std::array<const std::set<std::string>*, 3> inListOrder(const TLVAssignment& a) { return {&a.bug, &a.sk, &a.ss}; }

}  // namespace

int tlvFlagForKeyType(std::string_view keyType) {
  // The whole trimmed text has to match, so "SSK" gives 0, and tlvCounts then drops the contact.
  const std::string_view k = util::TrimSpace(keyType);
  if (util::EqualFoldASCII(k, "SK")) return kTLVFlagSK;
  if (util::EqualFoldASCII(k, "BUG")) return kTLVFlagBug;
  if (util::EqualFoldASCII(k, "SS")) return kTLVFlagSS;
  return 0;
}

// Puts each member into the set of every key type worked, then thins out the members held more
// than once. With only member 5, worked with SK and BUG, both sets have size 1, the tie takes 5
// out of BUG, and it stays in SK.
TLVAssignment dedupTLVKeyAssignments(const std::map<std::string, int>& flags) {
  TLVAssignment out;
  // Removal preference on equal sizes: BUG, then SK, then SS.
  const std::array<std::pair<int, std::set<std::string>*>, 3> sets = {
      {{kTLVFlagBug, &out.bug}, {kTLVFlagSK, &out.sk}, {kTLVFlagSS, &out.ss}}};
  // The members in several sets, lowest number first.
  std::vector<std::pair<std::int64_t, const std::string*>> several;
  // A member with flags 0 enters no set. The pointers kept in `several` refer to the keys of
  // `flags`, which outlives them.
  for (const auto& [nr, f] : flags) {
    int held = 0;
    for (const auto& [bit, set] : sets)
      if (f & bit) set->insert(nr), ++held;
    if (held >= 2) several.emplace_back(numberValue(nr), &nr);
  }
  // The map orders numbers as text ("10" before "9"), so they are sorted again by value. The sort
  // is stable, so members of equal value keep the map's order.
  std::ranges::stable_sort(several, {}, &std::pair<std::int64_t, const std::string*>::first);
  for (const auto& [_, nr] : several) {
    // Each pass removes one membership, so a member with all three key types takes two passes.
    // Sizes are read anew every time, because earlier removals change which set is fullest.
    for (;;) {
      std::set<std::string>* fullest = nullptr;
      int holding = 0;
      for (const auto& [_, set] : sets) {
        if (!set->contains(*nr)) continue;
        ++holding;
        // The strict comparison keeps the first set met on a tie, which is what makes the order of
        // `sets` the removal preference.
        if (!fullest || set->size() > fullest->size()) fullest = set;
      }
      // Leaving before the erase ensures that the last membership remains.
      if (holding < 2) break;
      fullest->erase(*nr);
    }
  }
  return out;
}

// Gathers one entry per credited number, lets dedupTLVKeyAssignments give each a single key type,
// and builds one row per member from the earliest contact of that type.
TLVAwardStatusResult AwardService::GetTLVAwardStatus(std::string_view operatorVORQ) const {
  using Result = TLVAwardStatusResult;
  return statusOfAwardLog<Result>([&](const model::LogFile& log, const membership::MemberDB* db, Result& out) {
    // The pointers borrow from the log and the member list, so the rows are built inside this
    // callback.
    struct Entry {
      int flags = 0;
      const membership::Member* member = nullptr;
      std::array<const model::QSO*, 3> earliest{};  // BUG, SK, SS
    };
    std::unordered_map<std::string, Entry> entries;
    const auto visit = [&](const model::QSO& q, const membership::Member* m) {
      const int flag = tlvFlagForKeyType(q.KeyType);
      auto [it, fresh] = entries.try_emplace(creditedNumber(*env_.members, q, m));
      Entry& e = it->second;
      // The member record comes from the first contact visited for the number; later contacts only
      // add flags and may replace `earliest`.
      if (fresh) e.member = m;
      e.flags |= flag;
      const model::QSO*& first = e.earliest[kindIndex(flag)];
      // Of one date, the first in the log stays.
      if (!first || *q.Date < *first->Date) first = &q;
      return Visit::Continue;
    };
    awardEligibleQSOs(log, db, *env_.members, operatorVORQ, visit, tlvCounts(rules_.tlvStart));
    std::map<std::string, int> flags;
    // These counts overlap: a member worked with SK and BUG adds one to both, so together they can
    // exceed uniqueMembersLogged. The tlv counts taken after the assignment do not overlap.
    for (const auto& [nr, e] : entries) {
      flags.emplace(nr, e.flags);
      if (e.flags & kTLVFlagSK) ++out.uniqueSKMembers;
      if (e.flags & kTLVFlagBug) ++out.uniqueBugMembers;
      if (e.flags & kTLVFlagSS) ++out.uniqueSSMembers;
    }
    out.uniqueMembersLogged = static_cast<std::int64_t>(entries.size());
    const TLVAssignment assigned = dedupTLVKeyAssignments(flags);
    out.tlvBugCount = static_cast<std::int64_t>(assigned.bug.size());
    out.tlvSKCount = static_cast<std::int64_t>(assigned.sk.size());
    out.tlvSSCount = static_cast<std::int64_t>(assigned.ss.size());
    out.tlvCount = out.tlvBugCount + out.tlvSKCount + out.tlvSSCount;

    // Each row with its sort key: the number's digits as text, as the
    // club's lists are read (1000 before 999).
    std::vector<std::pair<std::string, TLVMemberResult>> keyed;
    keyed.reserve(entries.size());
    const auto sets = inListOrder(assigned);
    for (std::size_t k = 0; k < kKeyKinds.size(); ++k) {
      for (const std::string& nr : *sets[k]) {
        const Entry& e = entries.at(nr);
        // Never null here: a number is in set k only if its flag was set, and visit fills the
        // matching slot in the same step.
        const model::QSO& q = *e.earliest[k];
        AwardRowIdentity id = awardIdentity(q, e.member, nr);
        TLVMemberResult row{.vorq = std::move(id.VORQ),
                            .call = std::string(q.Call),
                            .name = std::move(id.Name),
                            .state = std::move(id.State),
                            .keyTypes = {},
                            .assignedKey = std::string(kKeyKinds[k].name)};
        // Lists every key type worked, while assignedKey names just the one that counts.
        for (const KeyKind& kind : kKeyKinds)
          if (e.flags & kind.flag) row.keyTypes.emplace_back(kind.name);
        // The key has to be taken before the next line moves the row away.
        std::string key = util::ExtractVORQNumber(row.vorq);
        keyed.emplace_back(std::move(key), std::move(row));
      }
    }
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, TLVMemberResult>::first);
    out.tlvMembers.reserve(keyed.size());
    for (auto& [_, row] : keyed) out.tlvMembers.push_back(std::move(row));
    out.message = "TLV award status calculated successfully";
  });
}

// Makes the same assignment as GetTLVAwardStatus, but copies the fields into application rows
// instead of keeping pointers to contacts.
std::vector<awards::TLVApplicationQSO> AwardService::getQualifyingTLVQSOs(const model::LogFile& awardLog,
                                                                          const membership::MemberDB* db,
                                                                          std::string_view operatorVORQ) const {
  struct MemberRows {
    int flags = 0;
    std::array<std::optional<awards::TLVApplicationQSO>, 3> earliest;  // BUG, SK, SS
  };
  std::unordered_map<std::string, MemberRows> members;
  const auto visit = [&](const model::QSO& q, const membership::Member* m) {
    const int flag = tlvFlagForKeyType(q.KeyType);
    std::string nr = creditedNumber(*env_.members, q, m);
    MemberRows& mr = members[nr];
    mr.flags |= flag;
    std::optional<awards::TLVApplicationQSO>& first = mr.earliest[kindIndex(flag)];
    // Only a strictly earlier contact replaces the stored one, so on equal dates the first visited
    // stays. `nr` is moved from below, after its last use as a key.
    if (first && !(*q.Date < first->Date)) return Visit::Continue;
    // The member's current call wins over the logged one, but a logged name or state wins over the
    // member's. The list fills in only what the log leaves empty.
    first = awards::TLVApplicationQSO{
        .Date = *q.Date,
        .Call = m && !m->Call.empty() ? m->Call : std::string(q.Call),
        .VORQNr = std::move(nr),
        .Name = !q.Name.empty() ? std::string(q.Name) : m ? m->Name : std::string(),
        .SPC = !q.State.empty() ? std::string(q.State) : m ? m->SPC : std::string(),
        .KeyType = std::string(kKeyKinds[kindIndex(flag)].name)};
    return Visit::Continue;
  };
  awardEligibleQSOs(awardLog, db, *env_.members, operatorVORQ, visit, tlvCounts(rules_.tlvStart));
  std::map<std::string, int> flags;
  for (const auto& [nr, mr] : members) flags.emplace(nr, mr.flags);
  const TLVAssignment assigned = dedupTLVKeyAssignments(flags);
  std::vector<awards::TLVApplicationQSO> rows;
  rows.reserve(members.size());
  const auto sets = inListOrder(assigned);
  // Rows come out BUG first, then SK, then SS, and by the number's text within each, without the
  // overall sort of the status.
  for (std::size_t k = 0; k < kKeyKinds.size(); ++k)
    for (const std::string& nr : *sets[k]) rows.push_back(*members.at(nr).earliest[k]);
  return rows;
}

GenerateTLVApplicationResult AwardService::GenerateTLVApplication(const GenerateTLVApplicationInput& in) const {
  // Held for the whole call, because getQualifyingTLVQSOs receives only the raw pointer.
  const membership::MemberDBPtr db = env_.members->GetMemberDB();
  std::vector<awards::TLVApplicationQSO> rows;
  withAwardLog([&](const model::LogFile& log) { rows = getQualifyingTLVQSOs(log, db.get(), in.vorq); });
  auto refuse = [](std::string text) {
    return GenerateTLVApplicationResult{.success = false, .message = std::move(text)};
  };
  if (rows.empty()) return refuse("No qualifying TLV QSOs found (need members worked on 3 different key types)");

  awards::ApplicationOperator op = applicantOf(in);
  op.MbrDate = membership::parseMemberDateStr(in.mbrDate);
  const ApplicationFile file = writeApplication([&](const awards::Folder& folder, awards::AppTime at) {
    return awards::GenerateTLVApplication(op, rows, folder, at);
  });
  // A failed write passes on its own message, with no path and a count of 0.
  if (!file.success) return refuse(file.message);
  const auto count = static_cast<std::int64_t>(rows.size());
  return {.success = true,
          .message = fmt::format("Application generated successfully with {} TLV members", count),
          .filePath = file.filePath,
          .qsoCount = count};
}

}  // namespace vorq::app
