/*
 * Answers questions about one station from a shared spot processor: where it was last spotted, who
 * it is and which awards a contact would advance. A lookup reads the query as a member number or
 * as a call, settles on one key of the member map and fills the answer from that member, the
 * rosters and the goal and target report. The number index is made once, on first need, and only
 * read afterwards.
 */
#include "skimmer/lookup.hpp"

#include <algorithm>

#include "skimmer/report.hpp"
#include "util/json.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {
namespace {

// The query without a final level letter, when it has one and more.
std::string_view withoutLevel(std::string_view q) {
  // "1234D" becomes "1234", while a lone "D" stays whole. Only capitals match, which is why Lookup
  // upper-cases the query first.
  if (q.size() >= 2 && (q.back() == 'D' || q.back() == 'H' || q.back() == 'J')) q.remove_suffix(1);
  return q;
}

}  // namespace

bool isInteractiveNumericLookup(std::string_view query) {
  if (query.empty()) return false;
  std::string_view rest = withoutLevel(query);
  return !rest.empty() && util::ParseInt64(rest).has_value();
}

ExportedSpotProcessor::ExportedSpotProcessor(std::shared_ptr<SpotProcessor> sp) : sp_(std::move(sp)) {}

std::pair<bool, double> ExportedSpotProcessor::LastSpotKHz(std::string_view call) const {
  std::string c = util::ToUpper(util::TrimSpace(call));
  if (c.empty() || !sp_) return {false, 0};
  if (auto t = sp_->lastSpotted(c)) return {true, t->FrequencyKHz};
  return {false, 0};
}

const std::unordered_map<std::string, std::string>& ExportedSpotProcessor::numberIndex() const {
  std::call_once(indexOnce_, [this] {
    // An entry filed under an old call has a key that differs from the member's Callsign; skipping
    // it makes a number lead to the current call.
    for (const auto& [key, m] : *sp_->members)
      if (key == m.Callsign) byNumber_.emplace(m.PlainNumber, key);
  });
  return byNumber_;
}

LookupResult ExportedSpotProcessor::Lookup(std::string_view query) const {
  LookupResult r;
  r.query = util::ToUpper(util::TrimSpace(query));
  if (r.query.empty() || !sp_) {
    r.notes = "not a member";
    return r;
  }
  const MemberMap& members = *sp_->members;
  const Member* m = nullptr;
  std::string key;
  if (isInteractiveNumericLookup(r.query)) {
    const auto& index = numberIndex();
    if (auto it = index.find(std::string(withoutLevel(r.query))); it != index.end()) {
      key = it->second;
      m = &members.at(key);
    }
  } else if (std::string call = extractCallsign(r.query); !call.empty()) {
    if (auto it = members.find(call); it != members.end()) {
      key = it->first;
      m = &it->second;
    }
  }
  if (m == nullptr || m->Status == "IA") {
    r.notes = "not a member";
    return r;
  }
  r.found = true;
  r.callsign = key;
  r.memberInfo = buildMemberInfo(key, m, *sp_->rosters);
  auto [number, level] = getFullMemberNumber(key, *m, *sp_->rosters);
  r.vorq = number + level;
  r.name = m->Name;
  r.spc = m->SPC;
  r.silentKey = m->Status != "A";
  // Comparing numbers instead of calls also recognises the operator under an old call. The early
  // return leaves both need lists empty and keeps "(you)" ahead of "Silent Key".
  if (auto me = members.find(sp_->config.MyCallsign); me != members.end() && me->second.PlainNumber == m->PlainNumber) {
    r.isYou = true;
    r.notes = "(you)";
    return r;
  }
  if (r.silentKey) r.notes = "Silent Key";
  // The empty band asks for needs on no particular band. A silent key gets two empty lists here,
  // because the report covers status "A" only.
  auto [goals, targets] = sp_->buildGoalTargetReport(key, "");
  if (!goals.empty()) r.youNeed = std::move(goals);
  if (!targets.empty()) r.theyNeed = std::move(targets);
  const auto& friends = sp_->config.Friends;
  r.isFriend = std::any_of(friends.begin(), friends.end(), [&](const std::string& f) { return util::EqualFoldASCII(f, key); });
  return r;
}

}  // namespace vorq::skimmer
