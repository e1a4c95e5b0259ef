/*
 * Works out what a contact with a member would bring: goals are awards it would advance for the
 * operator, targets are levels it would help the member reach. Build gathers the award map, the
 * sprint entries and the contact times from an engine run and hands them to New. For each call,
 * buildGoalTargetReport then finds the member, drops those who cannot count, and passes the goal
 * index to the goal builder and the contact times to the target builder. The reports only read
 * these maps, so they must not change once the processor exists.
 */
#include "skimmer/needed.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "awards/levels.hpp"
#include "awards/rules.hpp"
#include "tgm/calendar.hpp"
#include "util/band.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {
namespace {

using namespace std::chrono;

// Earliest contact times that count towards the H and J targets in buildAwardTargets, however
// early the member reached the level before.
constexpr Time kHalvertStart{sys_days{year{2007} / 3 / 1}.time_since_epoch()};
constexpr Time kJorvathStart{sys_days{year{2013} / 8 / 1}.time_since_epoch()};

bool has(const std::vector<std::string>& tokens, std::string_view t) {
  return std::find(tokens.begin(), tokens.end(), t) != tokens.end();
}
// This and the next helper are not opposites: both answer false when the set itself is absent. A
// goal tested with absentOrMissing is therefore not offered without its set, while one tested with
// !in is.
bool in(const std::optional<StringSet>& set, const std::string& key) { return set && set->contains(key); }
bool absentOrMissing(const std::optional<StringSet>& set, const std::string& key) {
  return set && !set->contains(key);
}

// Stands in for a null index, so the goal builders can read through a reference without testing
// the pointer at each use.
const AwardGoalIndex& emptyIndex() {
  static const AwardGoalIndex x;
  return x;
}

// Adds at most one sprint label. A call is needed on a band it was not yet worked on or, without a
// band, when it was not worked at all; a new SPC also makes it needed, unless the SPC is empty or
// "NONE". WARC bands give nothing.
void sprintGoal(std::vector<std::string>& out, const SprintContext& ctx, std::string_view call, std::string_view band,
                std::string_view spc) {
  std::string c = util::ToUpper(util::TrimSpace(call));
  std::string b = util::ToUpper(util::TrimSpace(band));
  std::string s = util::ToUpper(util::TrimSpace(spc));
  if (isWARCBandText(b)) return;
  auto worked = ctx.BandsByCall.find(c);
  bool bandNeeded;
  if (!b.empty())
    bandNeeded = worked == ctx.BandsByCall.end() ||
                 std::find(worked->second.begin(), worked->second.end(), b) == worked->second.end();
  else
    bandNeeded = worked == ctx.BandsByCall.end() || worked->second.empty();
  bool spcNeeded = !s.empty() && s != "NONE" && !ctx.SPCs.contains(s);
  std::string bonus = util::ToUpper(util::TrimSpace(ctx.BonusCall));
  std::string bandPart = b.empty() ? "" : " " + b;
  // For the bonus station only the band matters: a new SPC alone adds no label, and it does not
  // fall through to the ordinary one.
  if (!bonus.empty() && bonus == c) {
    if (bandNeeded) out.push_back(ctx.Type + "-BONUS" + bandPart);
  } else if (bandNeeded || spcNeeded) {
    out.push_back(ctx.Type + bandPart);
  }
}

}  // namespace

std::string TGMSections::CTGMSection(std::string_view call, std::string_view spc) const {
  return tgm::CTGMSection(call, spc);
}

// Gives the bare letter until the operator holds the level, then the letter with the next
// multiple. For J with 450 contacts and a divisor of 200 that is 450 / 200 + 1 = 3, so "Jx3"; a
// result of 1 still gives the bare "J".
std::string formatDHJAwardLevel(std::string_view letter, int count, Time levelDate, int divisor) {
  if (!isSet(levelDate)) return std::string(letter);
  int next = letter == "J" ? count / divisor + 1 : awards::NextAwardLevel(awards::CalculateAwardLevel(count, divisor));
  if (next <= 1) return std::string(letter);
  return fmt::format("{}x{}", letter, next);
}

// Counts the spotted contact as made and names the lowest step above that total. From 50 on the
// steps are 25 apart: a count of 80 gives n = 81, (81 - 50) / 25 = 1 and so level 100.
std::string formatDXAwardLevel(std::string_view prefix, int count) {
  int n = count + 1;
  int level = n < 10 ? 10 : n < 25 ? 25 : n < 50 ? 50 : 75 + 25 * ((n - 50) / 25);
  return fmt::format("{}x{}", prefix, level);
}

// The bracket shows the points gained. Member 5000 adds "new +5000" for an unworked prefix, but
// "+1800" where a contact worth 3200 is already kept, since it would replace that one. Text that
// is not a number counts as 0.
std::string formatPrefixAwardLevel(std::int64_t totalPoints, std::string_view memberNr, const ProcessedQSO* kept) {
  int next = awards::NextAwardLevel(awards::GetPrefixLevel(totalPoints));
  std::int64_t nr = util::ParseInt64(memberNr).value_or(0);
  if (kept) return fmt::format("Px{}(+{})", next, nr - util::ParseInt64(kept->PfxPts).value_or(0));
  return fmt::format("Px{}(new +{})", next, nr);
}

// Tries the tiers in order and stops at the first that is needed. Yellow ignores the band, so it
// is the only tier a call without a band can get.
std::string aspenGoalFor(const AwardGoalIndex* index, std::string_view entity, std::string_view normBand,
                         bool qrpWanted) {
  const AwardGoalIndex& x = index ? *index : emptyIndex();
  const std::string e(entity);
  if (!x.AspenYellowDone && !in(x.WorkedAspen, e)) return "YELLOW-ASPEN";
  if (normBand.empty()) return {};
  const std::string b(normBand);
  auto count = x.AspenBandCount.find(b);
  auto inBand = [&](const std::optional<SetMap>& m) {
    if (!m) return false;
    auto it = m->find(b);
    return it != m->end() && it->second.contains(e);
  };
  // Orange is offered while the band has fewer than 10 and lacks this entity. Once either fails,
  // gold is considered, and only for an operator who wants QRP.
  if ((count == x.AspenBandCount.end() || count->second < 10) && !inBand(x.AspenByBand))
    return "ORANGE-ASPEN " + util::ToUpper(b);
  if (qrpWanted && !inBand(x.AspenQRPByBand)) return "GOLD-ASPEN " + util::ToUpper(b);
  return {};
}

// Labels come out in the fixed order of the checks below, not in the order of `goals`. An empty
// band means the question is about the member as such, so band awards are then judged without one.
std::vector<std::string> buildAwardGoalsWithBand(std::string_view call, std::string_view band,
                                                 const std::string& memberNr, const std::string& spc, const Member& m,
                                                 const AwardGoalIndex* index, Time myDDate, Time myHDate, Time myJDate,
                                                 const std::string& myDXCode, const std::vector<std::string>& goals,
                                                 const EventSections& sections) {
  const AwardGoalIndex& x = index ? *index : emptyIndex();
  std::vector<std::string> out;

  if (has(goals, "VAUNT") && !sprintTypeExcludesVAUNT(x.SprintType) && !in(x.VauntDedup, memberNr))
    out.push_back("VAUNT");

  if (has(goals, "CTGM") && x.CTGMWorked) {
    // A band outside the event leaves the section empty, which skips the goal. Without a band, a
    // section worked on any band is no longer needed.
    bool bandOK = band.empty() || tgm::OnBand(band);
    std::string section = bandOK ? sections.CTGMSection(call, spc) : "";
    if (!section.empty()) {
      auto worked = x.CTGMWorked->find(section);
      if (band.empty()) {
        if (worked == x.CTGMWorked->end()) out.push_back("CTGM");
      } else if (worked == x.CTGMWorked->end() || !worked->second.contains(std::string(band))) {
        out.push_back("CTGM " + util::ToUpper(band));
      }
    }
  }

  // D is open to every member, but H needs the D date of both operator and member, and J needs the
  // H date of both. The divisors 100, 50 and 200 are the contacts per level.
  if (has(goals, "D") && absentOrMissing(x.WorkedD, memberNr)) out.push_back(formatDHJAwardLevel("D", x.CountD, myDDate, 100));
  if (has(goals, "H") && isSet(myDDate) && isSet(m.DDate) && absentOrMissing(x.WorkedH, memberNr))
    out.push_back(formatDHJAwardLevel("H", x.CountH, myHDate, 50));
  if (has(goals, "J") && isSet(myHDate) && isSet(m.HDate) && absentOrMissing(x.WorkedJ, memberNr))
    out.push_back(formatDHJAwardLevel("J", x.CountJ, myJDate, 200));

  // The WAS variants are kept per state, not per member: one contact settles the state for that
  // variant. Each level variant also asks that the member holds the level.
  if (std::find(awards::USStates.begin(), awards::USStates.end(), spc) != awards::USStates.end()) {
    if (has(goals, "WAS") && absentOrMissing(x.WorkedWAS, spc)) out.push_back("WAS");
    if (has(goals, "WAS-D") && isSet(m.DDate) && absentOrMissing(x.WorkedWASD, spc)) out.push_back("WAS-D");
    if (has(goals, "WAS-H") && isSet(m.HDate) && absentOrMissing(x.WorkedWASH, spc)) out.push_back("WAS-H");
    if (has(goals, "WAS-J") && isSet(m.JDate) && absentOrMissing(x.WorkedWASJ, spc)) out.push_back("WAS-J");
  }

  if (has(goals, "ASPEN")) {
    std::string norm = band.empty() ? "" : util::NormalizeBand(band);
    if (band.empty() || awards::ValidAspenBand(norm)) {
      auto match = awards::ResolveAspenEntity(call, spc);
      if (match.found) {
        std::string label = aspenGoalFor(&x, match.entity, norm, has(goals, "QRP"));
        if (!label.empty()) out.push_back(std::move(label));
      }
    }
  }

  // Each prefix keeps one contact, scored by member number, so a worked prefix is needed again
  // only for a strictly higher number. The prefix comes from the member's Callsign, not from the
  // call that was asked about.
  if (has(goals, "P") && x.PrefixWorked) {
    std::string prefix = skimmerPrefix(m.Callsign);
    if (!prefix.empty()) {
      auto kept = x.PrefixWorked->find(prefix);
      if (kept == x.PrefixWorked->end())
        out.push_back(formatPrefixAwardLevel(x.TotalPrefixPoints, memberNr, nullptr));
      else if (util::ParseInt64(kept->second.PfxPts).value_or(0) < util::ParseInt64(memberNr).value_or(0))
        out.push_back(formatPrefixAwardLevel(x.TotalPrefixPoints, memberNr, &kept->second));
    }
  }

  // DXC counts each entity once, the operator's own included. DXQ counts each member once and
  // leaves out members whose code equals the operator's; both codes are normalized first so that
  // they compare equal.
  if (has(goals, "DX") && !m.DXCode.empty() && util::IsDigits(m.DXCode)) {
    std::string code = normalizeDXCC(m.DXCode);
    if (absentOrMissing(x.WorkedDXC, code)) out.push_back(formatDXAwardLevel("DXC", x.CountDXC));
    if (code != normalizeDXCC(myDXCode) && absentOrMissing(x.WorkedDXQ, memberNr))
      out.push_back(formatDXAwardLevel("DXQ", x.CountDXQ));
  }

  // Offered while at least one of the three counts is below 100, and only to a member found in
  // none of the three sets.
  if (has(goals, "TLV") && (x.CountTLVSK < 100 || x.CountTLVBUG < 100 || x.CountTLVSS < 100) &&
      !in(x.WorkedTLVSK, memberNr) && !in(x.WorkedTLVBUG, memberNr) && !in(x.WorkedTLVSS, memberNr))
    out.push_back("TLV");

  // Depends on the sprint context alone; no entry in `goals` is needed for it.
  if (x.SprintCtx) sprintGoal(out, *x.SprintCtx, call, band, spc);
  return out;
}

// Both dates must be met, so the later one decides, and a contact exactly on it counts. With 1
// March 2007 and 10 June 2015, a contact on 9 June 2015 leaves the label in place and one on 10
// June removes it.
std::string checkDHJTarget(std::string_view label, const std::string& memberNr, Time memberLevelDate,
                           const std::unordered_map<std::string, std::vector<Time>>& contacts, Time first,
                           Time second) {
  if (isSet(memberLevelDate)) return {};
  if (auto it = contacts.find(memberNr); it != contacts.end())
    for (Time t : it->second)
      if (t >= first && t >= second) return {};
  return std::string(label);
}

// Labels follow the order of `tokens`, and unknown tokens add nothing. H and J are considered only
// when both sides hold the level they build on; for J that is the member's HX8Date and the
// operator's H date.
std::vector<std::string> SpotProcessor::buildAwardTargets(const std::string& nr, const Member& m,
                                                          const std::vector<std::string>& tokens) const {
  std::vector<std::string> out;
  auto add = [&](std::string s) {
    if (!s.empty()) out.push_back(std::move(s));
  };
  for (const auto& t : tokens) {
    if (t == "D") {
      add(checkDHJTarget("D", nr, m.DDate, *qsosByMemberNumber, m.JoinDate, myJoinDate));
    } else if (t == "J") {
      if (isSet(m.HX8Date) && isSet(myHDate))
        add(checkDHJTarget("J", nr, m.JDate, *qsosByMemberNumber, std::max(m.HX8Date, kJorvathStart), myHDate));
    } else if (t == "H") {
      if (isSet(m.DDate) && isSet(myDDate)) {
        const Time from = std::max(m.DDate, kHalvertStart);
        add(checkDHJTarget("H", nr, m.HDate, *qsosByMemberNumber, from, myDDate));
        // The zero date gets past the check for a level already held, since the HX8Date test has
        // just been made here. This needs an H date and the line above needs none, so one "H"
        // token yields at most one label.
        if (isSet(m.HDate) && !isSet(m.HX8Date)) add(checkDHJTarget("Hx8", nr, Time{}, *qsosByMemberNumber, from, myDDate));
      }
    }
  }
  return out;
}

// The call must be spelled as the map's key, in upper case. An unknown call, the operator's own
// call and a member whose status is not "A" all give two empty lists.
GoalsAndTargets SpotProcessor::buildGoalTargetReport(std::string_view call, std::string_view band) const {
  auto it = members->find(std::string(call));
  if (it == members->end()) return {};
  const Member& m = it->second;
  if (call == config.MyCallsign || m.Status != "A") return {};
  return {buildAwardGoalsWithBand(call, band, m.PlainNumber, m.SPC, m, goalIndex.get(), myDDate, myHDate, myJDate,
                                  myDXCode, config.Goals, *sections),
          buildAwardTargets(m.PlainNumber, m, config.Targets)};
}

bool SpotProcessor::isSprintSPCNeeded(std::string_view call) const {
  auto ctx = awards->find("SPRINT");
  // The award map holds values of several types, so the type is tested before std::get, which
  // would throw on another one.
  if (ctx == awards->end() || !std::holds_alternative<SprintContext>(ctx->second)) return false;
  auto it = members->find(std::string(call));
  if (it == members->end() || it->second.Status != "A" || call == config.MyCallsign) return false;
  std::string spc = util::ToUpper(util::TrimSpace(it->second.SPC));
  return !spc.empty() && spc != "NONE" && !std::get<SprintContext>(ctx->second).SPCs.contains(spc);
}

std::shared_ptr<SpotProcessor> SpotProcessor::Build(Config config, std::shared_ptr<const MemberMap> members,
                                                    const AwardProcessor& engine, const SprintSource& sprint,
                                                    AwardMap extra, std::shared_ptr<const EventSections> sections,
                                                    std::shared_ptr<const Rosters> rosters, SpotServices services) {
  // The order sets who wins: `extra` replaces what the engine run gave, and a joined or running
  // sprint replaces both. `config` is read here and moved into the parts only further down.
  auto awards = std::make_shared<AwardMap>(ExtractAwards(config, engine.processedQSOs));
  for (auto& [k, v] : extra) awards->insert_or_assign(k, std::move(v));
  if (auto ctx = sprint.joinedSprint()) (*awards)["SPRINT"] = std::move(*ctx);
  if (auto type = sprint.runningSprintType(); !type.empty()) (*awards)["SPRINT_TYPE"] = std::move(type);
  auto times = std::make_shared<QSOTimes>();
  for (const auto& q : engine.processedQSOs) (*times)[q.VORQNr].push_back(q.QSODate);
  SpotProcessorParts parts{.config = std::move(config),
                           .members = std::move(members),
                           .rosters = std::move(rosters),
                           .awards = std::move(awards),
                           .qsosByMemberNumber = std::move(times),
                           .myDDate = engine.myDDate,
                           .myHDate = engine.myHDate,
                           .myJDate = engine.myJDate,
                           .myDXCode = engine.myDXCode,
                           .goalIndex = nullptr,
                           .sections = std::move(sections)};
  return New(std::move(parts), std::move(services));
}

}  // namespace vorq::skimmer
