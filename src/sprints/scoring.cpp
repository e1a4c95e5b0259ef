#include "sprints/scoring.hpp"

#include <algorithm>
#include <set>

#include <boost/unordered/unordered_flat_map.hpp>

#include <fmt/format.h>
#include <re2/re2.h>

#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::sprints {

namespace {

constexpr std::int64_t kDefaultDovr = 5;
constexpr std::int64_t kDefaultHalv = 10;
constexpr std::int64_t kDefaultJorv = 15;
constexpr std::int64_t kDefaultBonusStation = 25;
constexpr std::int64_t kBirthdayPoints = 30;

std::int64_t orDefault(std::int64_t v, std::int64_t def) { return v == 0 ? def : v; }

bool isWARC(std::string_view upperBand) {
  return upperBand == "60M" || upperBand == "30M" || upperBand == "17M" || upperBand == "12M";
}

// "/BD" sent by a birthday member, any case, blanks allowed after the slash.
const RE2& birthdayRe() {
  static const RE2 re(R"((?i)/\s*BD\b)");
  return re;
}

// The leading digits of the trimmed member number ("1234H" gives 1234,
// "NONE" nothing).
std::string_view stripVORQSuffix(std::string_view vorq) {
  const std::string_view t = util::TrimSpace(vorq);
  std::size_t n = 0;
  while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
  return t.substr(0, n);
}

template <class Set>
std::vector<std::string> sorted(const Set& s) {
  return std::vector<std::string>(s.begin(), s.end());
}

}  // namespace

PointValues sprintPointValues(const config::Config* settings) {
  if (!settings) return PointValues{kDefaultDovr, kDefaultHalv, kDefaultJorv, kDefaultBonusStation};
  return PointValues{settings->sprintDovrPtsPerBand, settings->sprintHalvPtsPerBand, settings->sprintJorvPtsPerBand,
                     settings->sprintBonusStationPtsPerBand};
}

std::string_view bonusScoringTip(std::string_view type) {
  if (type == kQDR) return "Work this month's bonus station on each band for extra points.";
  if (type == kQDRA) return "Enter /BD in the comment when a station sends it, to score 30 points per birthday member.";
  return {};
}

ScoreboardResult computeSprintScore(const SprintScoreInput& in) {
  ScoreboardResult r;
  r.sprintType = in.sprintType;
  if (in.sprintType == kLPW) {
    r.qsoCount = static_cast<std::int64_t>(in.contacts.size());
    return r;
  }
  // Per call, the bands it counted on (a few at most, in the order first
  // worked) and its SPC in the member list, looked up once per call and only
  // when a contact's own SPC does not decide the multiplier.
  struct Worked {
    std::vector<std::string> bands;
    std::optional<std::string> memberSPC;
  };
  boost::unordered_flat_map<std::string, Worked, membership::TextHash, std::equal_to<>> byCall;
  std::set<std::string> multipliers;
  std::set<std::string> bonusBands;
  // The level of a number depends on the number and the window's start only,
  // so each number is looked up once.
  boost::unordered_flat_map<std::string, std::string, membership::TextHash, std::equal_to<>> levelByNumber;
  byCall.reserve(in.contacts.size());
  levelByNumber.reserve(in.contacts.size());
  std::set<std::string> birthdayCalls;
  const std::string bonus = util::Normalize(in.bonusCall);
  const bool birthdays = in.sprintType == kQDRA;

  for (const model::QSO* q : in.contacts) {
    std::string call = util::Normalize(q->Call.view());
    std::string band = util::Normalize(q->Band.view());
    if (call.empty() || band.empty() || isWARC(band)) continue;
    // Read before the duplicate test: a repeat contact's /BD counts too.
    if (birthdays && !q->Comment.empty() && RE2::PartialMatch(q->Comment.view(), birthdayRe())) {
      birthdayCalls.insert(call);
    }
    const auto at = byCall.try_emplace(std::move(call)).first;
    const std::string& c = at->first;
    Worked& worked = at->second;
    if (std::find(worked.bands.begin(), worked.bands.end(), band) != worked.bands.end()) continue;
    ++r.qsoCount;
    if (!bonus.empty() && c == bonus) bonusBands.insert(band);
    worked.bands.push_back(std::move(band));
    std::string m = util::canonicalMultiplierSPCWith(q->SPC.view(), [&]() -> const std::string& {
      if (!worked.memberSPC) worked.memberSPC = in.spcOf ? in.spcOf(c) : std::string();
      return *worked.memberSPC;
    });
    if (!m.empty() && m != "NONE") multipliers.insert(std::move(m));
    if (in.levelOf) {
      const std::string_view number = stripVORQSuffix(q->VORQ.view());
      if (number.empty() || levelByNumber.contains(number)) continue;
      levelByNumber.emplace(std::string(number), in.levelOf(number, in.start));
    }
  }

  for (const auto& [number, level] : levelByNumber) {
    if (level == "D") ++r.dCount;
    if (level == "H") ++r.hCount;
    if (level == "J") ++r.jCount;
  }
  r.dPoints = r.dCount * orDefault(in.points.dovr, kDefaultDovr);
  r.hPoints = r.hCount * orDefault(in.points.halv, kDefaultHalv);
  r.jPoints = r.jCount * orDefault(in.points.jorv, kDefaultJorv);
  if (!in.bonusCall.empty()) {
    r.bonusCall = in.bonusCall;
    r.bonusBands = sorted(bonusBands);
    r.bonusStationPoints =
        static_cast<std::int64_t>(bonusBands.size()) * orDefault(in.points.bonusStation, kDefaultBonusStation);
  }
  r.bdBonusMembers = static_cast<std::int64_t>(birthdayCalls.size());
  r.bdBonusPoints = kBirthdayPoints * r.bdBonusMembers;
  r.bdBonusCalls = sorted(birthdayCalls);
  r.multiplierCount = static_cast<std::int64_t>(multipliers.size());
  if (!multipliers.empty()) r.multipliers = sorted(multipliers);
  if (!byCall.empty()) {
    auto& out = r.bandsByCall.emplace();
    for (auto& [call, worked] : byCall) {
      std::sort(worked.bands.begin(), worked.bands.end());
      out.emplace(call, std::move(worked.bands));
    }
  }

  const themes::ThemeBonusResult& t = in.theme;
  r.themeName = t.Name;
  r.themeHint = t.Hint;
  r.themeSelfScore = t.SelfScore;
  r.themeBonusPoints = t.Points;
  r.themeManualOnly = t.ManualOnly;
  r.themeContribs = t.Contribs;
  r.themeMetrics = t.Metrics;
  r.themeChecklists = t.Checklists;

  r.bonusPoints = r.dPoints + r.hPoints + r.jPoints + r.bonusStationPoints + r.bdBonusPoints + r.themeBonusPoints;
  r.total = r.bonusPoints + r.qsoCount * r.multiplierCount;
  return r;
}

LevelLookup levelLookupFor(const membership::MemberDB* db) {
  if (!db) return {};
  return [db](std::string_view number, Instant date) -> std::string {
    const membership::Member* m = db->LookupVORQ(number);
    if (!m) return {};
    auto held = [&](const std::optional<membership::Date>& d) { return d && std::chrono::sys_days(*d) <= date; };
    if (held(m->JorvDate)) return "J";
    if (held(m->HalvDate)) return "H";
    if (held(m->DovrDate)) return "D";
    return {};
  };
}

SpcLookup spcLookupFor(const membership::MemberDB* db) {
  if (!db) return {};
  return [db](std::string_view call) -> std::string {
    const membership::Member* m = db->LookupCall(call);
    return m ? m->SPC : std::string();
  };
}

ScoreboardResult scoreSprintFromBucket(const themes::Registry* themes, std::string_view type, Instant start,
                                       Instant end, std::span<const model::QSO> contacts,
                                       const membership::MemberDB* db, const PointValues& points,
                                       std::string_view bonusCall) {
  struct Timed {
    Instant t;
    const model::QSO* q;
  };
  std::vector<Timed> kept;
  for (const model::QSO& q : contacts) {
    const auto t = qsoDateTimeUTC(q);
    if (t && start <= *t && *t < end) kept.push_back({*t, &q});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Timed& a, const Timed& b) {
    if (a.t != b.t) return a.t < b.t;
    return a.q->Call.view() < b.q->Call.view();
  });
  std::vector<const model::QSO*> ordered;
  ordered.reserve(kept.size());
  for (const Timed& k : kept) ordered.push_back(k.q);

  SprintScoreInput in;
  in.contacts = ordered;
  in.sprintType = std::string(type);
  in.bonusCall = std::string(bonusCall);
  in.start = start;
  in.levelOf = levelLookupFor(db);
  in.spcOf = spcLookupFor(db);
  in.points = points;
  in.theme = themeBonusFor(themes, ContestIDFor(type), start, ordered, in.spcOf);
  ScoreboardResult r = computeSprintScore(in);
  if (r.themeHint.empty()) r.themeHint = std::string(bonusScoringTip(type));
  return r;
}

std::string monthKey(Instant t) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()));
}

namespace {

std::optional<themes::Occurrence> occurrenceFor(const themes::Registry* reg, std::string_view type, Instant t) {
  const std::string_view contestId = ContestIDFor(type);
  if (contestId.empty()) return std::nullopt;
  return themes::Lookup(reg, contestId, monthKey(t));
}

}  // namespace

std::string themeNameFor(const themes::Registry* themes, std::string_view type, Instant t) {
  auto occ = occurrenceFor(themes, type, t);
  return occ ? occ->name : std::string();
}

std::string themeHintFor(const themes::Registry* themes, std::string_view type, Instant t) {
  auto occ = occurrenceFor(themes, type, t);
  return occ ? occ->hint : std::string();
}

std::string scoringTipFor(const themes::Registry* themes, std::string_view type, Instant t) {
  std::string hint = themeHintFor(themes, type, t);
  if (hint.empty()) hint = std::string(bonusScoringTip(type));
  return hint;
}

std::string bannerThemeName(const themes::Registry* themes, std::string_view type, Instant windowStart) {
  if (type != kGRM) return {};
  return themeNameFor(themes, type, windowStart);
}

themes::ThemeBonusResult themeBonusFor(const themes::Registry* themes, std::string_view contestId, Instant t,
                                       Contacts contacts, const SpcLookup& spcOf) {
  if (contestId.empty()) return {};
  auto occ = themes::Lookup(themes, contestId, monthKey(t));
  if (!occ) return {};
  return themes::computeThemeBonus(*occ, contacts, spcOf);
}

themes::ThemeBonusResult themeBonusForActive(const themes::Registry* themes, const SprintParticipation& p,
                                             Contacts contacts, const membership::MemberDB* db) {
  return themeBonusFor(themes, p.contestId, p.startUtc, contacts, spcLookupFor(db));
}

}  // namespace vorq::sprints
