// The base awards the operator holds, from the club's rosters, and the two
// gates asked before a single-band application is written: the club
// endorses a band only for a holder of the all-band award, and never above
// the all-band multiple. When the rosters or the member list cannot answer,
// nothing is refused.
#include <fmt/format.h>

#include "app/awards/awards_service.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

// Maps each award key the gates know to its roster's name and to the name shown in messages. The
// two can differ: WASD is looked up as roster WASD but shown as WAS-D. std::less<> lets find take
// a string_view without building a string first.
const std::map<std::string, BandEndorsementAward, std::less<>>& bandEndorsementAwards() {
  static const std::map<std::string, BandEndorsementAward, std::less<>> table = {
      {"D", {"Dovrane", "Dovrane"}},   {"H", {"Halvert", "Halvert"}},  {"J", {"Jorvath", "Jorvath"}},
      {"WAS", {"WAS", "WAS"}},         {"WASD", {"WASD", "WAS-D"}},    {"WASH", {"WASH", "WAS-H"}},
      {"WASJ", {"WASJ", "WAS-J"}},     {"PREFIX", {"Prefix", "Prefix"}}, {"DXQ", {"DXQ", "DXQ"}},
      {"DXC", {"DXC", "DXC"}},         {"QRPx1", {"QRP1x", "1xQRP"}},  {"QRPx2", {"QRP2x", "2xQRP"}},
      {"RC", {"RagChew", "Rag Chew"}},
  };
  return table;
}

// A multiple of 1 or less is left off, so Dovrane at 1 stays "Dovrane" and at 2 becomes "Dovrane
// x2". DXC and DXQ carry it even at 1, as in "DXQ x1".
std::string awardLevelLabel(std::string_view key, std::string_view name, std::int64_t multiple) {
  if (multiple > 1 || key == "DXC" || key == "DXQ") return fmt::format("{} x{}", name, multiple);
  return std::string(name);
}

// Gives one of three answers: not known when a source is missing, known but not held when the
// roster lacks the operator, or held with level and endorsements. The gates refuse only on a known
// answer, so every early return here lets the operator through.
BaseAwardLookup AwardService::baseAwardLookup(std::string_view key, std::string_view operatorVORQ) const {
  const auto& table = bandEndorsementAwards();
  auto row = table.find(key);
  if (row == table.end()) return {};
  const roster::AllRostersPtr all = env_.rosters ? env_.rosters->getRosters() : nullptr;
  if (!all) return {};
  auto it = all->Rosters.find(std::string(row->second.roster));
  // An empty roster counts as no answer, not as proof that nobody holds the award.
  if (it == all->Rosters.end() || !it->second || it->second->empty()) return {};
  const std::string nr = util::ParseVORQNumber(operatorVORQ);
  if (nr.empty()) return {};
  const roster::RosterDef* def = roster::findRosterDef(row->second.roster);
  std::string rosterKey;
  if (def && def->UseVORQKey) {
    rosterKey = nr;
  } else {
    // A call roster knows the operator by the member list's current call.
    const membership::MemberDBPtr db = env_.members ? env_.members->GetMemberDB() : nullptr;
    const membership::Member* m = db ? db->LookupVORQ(nr) : nullptr;
    if (!m) return {};
    // The call is upper-cased before the search, so a list entry of qx1me is looked up as QX1ME.
    rosterKey = util::ToUpper(m->Call);
  }
  BaseAwardLookup out{.known = true};
  if (const roster::MemberAward* held = it->second->find(rosterKey)) {
    out.held = true;
    out.level = held->Level;
    if (held->Endorsements) out.endorsements = *held->Endorsements;
  }
  return out;
}

std::string AwardService::bandEndorsementRefusal(std::string_view key, std::string_view band,
                                                 std::string_view operatorVORQ) const {
  if (band == "ALL") return {};
  const BaseAwardLookup l = baseAwardLookup(key, operatorVORQ);
  if (!l.known || l.held) return {};
  // A known lookup means the key has a row in the table, so find cannot return end() here.
  return fmt::format("Band endorsements need the {} award first", bandEndorsementAwards().find(key)->second.name);
}

std::string AwardService::bandLevelRefusal(std::string_view key, std::string_view band, std::int64_t multiple,
                                           std::string_view operatorVORQ) const {
  if (band == "ALL") return {};
  const BaseAwardLookup l = baseAwardLookup(key, operatorVORQ);
  // Refuses only when a held, positive level is below the asked multiple: level 2 against 5 is
  // refused, 2 against 2 is not. An award not held at all is left to bandEndorsementRefusal.
  if (!l.known || !l.held || l.level <= 0 || l.level >= multiple) return {};
  const std::string_view name = bandEndorsementAwards().find(key)->second.name;
  const std::string asked = awardLevelLabel(key, name, multiple);
  return fmt::format("{} qualifies for {}, but band endorsements cannot exceed your ALL band award ({}). Apply for {} on ALL bands first.",
                     util::ToUpper(band), asked, awardLevelLabel(key, name, l.level), asked);
}

BaseAwardsHeldResult AwardService::GetBaseAwardsHeld(std::string_view operatorVORQ) const {
  BaseAwardsHeldResult out;
  for (const auto& [key, _] : bandEndorsementAwards()) {
    const BaseAwardLookup l = baseAwardLookup(key, operatorVORQ);
    // Undecided awards stay out of the map, so a caller can tell a missing key from a false one.
    if (l.known) out.held[key] = l.held;
  }
  return out;
}

}  // namespace vorq::app
