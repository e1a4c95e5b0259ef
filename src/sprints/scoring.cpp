#include "sprints/scoring.hpp"

#include <algorithm>
#include <set>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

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

// The first eight bytes of a text as a number that orders as the bytes do
// (shorter texts padded with zero bytes, so equal numbers still need the
// texts compared).
std::uint64_t byteOrderHead(std::string_view s) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v = (v << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  }
  return v;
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
  // worked) and whether a contact of it needs its SPC in the member list.
  // The member list is asked after the pass, once per call and once per
  // member number, in tight loops: its look-ups are the scorer's cost (each
  // a walk into a list of tens of thousands), and independent look-ups in a
  // row overlap their waits for memory.
  struct Worked {
    std::string call;
    std::vector<std::string> bands;
    bool askMember = false;
    std::string memberSPC;
  };
  std::vector<Worked> calls;
  boost::unordered_flat_map<std::string, std::size_t, membership::TextHash, std::equal_to<>> byCall;
  // A contact whose own SPC does not decide its multiplier: its call and
  // its own SPC, settled once the call's member SPC is known.
  std::vector<std::pair<std::size_t, std::string>> undecided;
  // Sorted once at the end, as a set would hold them.
  boost::unordered_flat_set<std::string, membership::TextHash, std::equal_to<>> multipliers;
  std::set<std::string> bonusBands;
  // The level of a number depends on the number and the window's start only,
  // so each number is looked up once (the views point into the contacts).
  boost::unordered_flat_set<std::string_view, membership::TextHash> numbers;
  calls.reserve(in.contacts.size());
  undecided.reserve(in.contacts.size());
  byCall.reserve(in.contacts.size());
  if (in.levelOf) numbers.reserve(in.contacts.size());
  std::set<std::string> birthdayCalls;
  const std::string bonus = util::Normalize(in.bonusCall);
  const bool birthdays = in.sprintType == kQDRA;
  const auto addMultiplier = [&multipliers](std::string&& m) {
    if (!m.empty() && m != "NONE") multipliers.insert(std::move(m));
  };

  for (const model::QSO* q : in.contacts) {
    std::string call = util::Normalize(q->Call.view());
    std::string band = util::Normalize(q->Band.view());
    if (call.empty() || band.empty() || isWARC(band)) continue;
    // Read before the duplicate test: a repeat contact's /BD counts too.
    if (birthdays && !q->Comment.empty() && RE2::PartialMatch(q->Comment.view(), birthdayRe())) {
      birthdayCalls.insert(call);
    }
    const auto [at, added] = byCall.try_emplace(call, calls.size());
    if (added) calls.push_back(Worked{std::move(call), {}, false, {}});
    const std::size_t ci = at->second;
    Worked& worked = calls[ci];
    if (std::find(worked.bands.begin(), worked.bands.end(), band) != worked.bands.end()) continue;
    ++r.qsoCount;
    if (!bonus.empty() && worked.call == bonus) bonusBands.insert(band);
    worked.bands.push_back(std::move(band));
    // The contact's own US or Canadian code decides; else the member list's
    // SPC of the call, when it has one, else the contact's own.
    std::string own = util::Normalize(q->SPC.view());
    if (util::IsUSCACode(own)) {
      addMultiplier(std::move(own));
    } else {
      worked.askMember = true;
      undecided.emplace_back(ci, std::move(own));
    }
    if (in.levelOf) {
      const std::string_view number = stripVORQSuffix(q->VORQ.view());
      if (!number.empty()) numbers.insert(number);
    }
  }

  if (in.spcOf) {
    for (Worked& w : calls) {
      if (w.askMember) w.memberSPC = util::Normalize(in.spcOf(w.call));
    }
  }
  for (auto& [ci, own] : undecided) {
    const std::string& member = calls[ci].memberSPC;
    if (member.empty()) {
      addMultiplier(std::move(own));
    } else if (member != "NONE" && !multipliers.contains(member)) {
      multipliers.insert(member);
    }
  }
  for (const std::string_view number : numbers) {
    const std::string level = in.levelOf(number, in.start);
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
  if (!multipliers.empty()) {
    r.multipliers.emplace(multipliers.begin(), multipliers.end());
    std::sort(r.multipliers->begin(), r.multipliers->end());
  }
  if (!calls.empty()) {
    // Positions are sorted rather than the entries, keyed by the call's
    // first bytes so that most comparisons are one of integers; each entry
    // is then moved once. Calls are unique (keyed by byCall above).
    struct Pos {
      std::uint64_t head;
      std::uint32_t at;
    };
    std::vector<Pos> order;
    order.reserve(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      order.push_back({byteOrderHead(calls[i].call), static_cast<std::uint32_t>(i)});
    }
    std::sort(order.begin(), order.end(), [&calls](const Pos& a, const Pos& b) {
      if (a.head != b.head) return a.head < b.head;
      return calls[a.at].call < calls[b.at].call;
    });
    boost::container::flat_map<std::string, std::vector<std::string>>::sequence_type seq;
    seq.reserve(calls.size());
    for (const Pos& p : order) {
      Worked& worked = calls[p.at];
      std::sort(worked.bands.begin(), worked.bands.end());
      seq.emplace_back(std::move(worked.call), std::move(worked.bands));
    }
    r.bandsByCall.emplace().adopt_sequence(boost::container::ordered_unique_range, std::move(seq));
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
    const membership::LevelDays d = db->LevelDaysOfVORQ(number);
    // A level dated on the day of `date` or before is held (its day starts
    // at 00:00 UTC).
    const std::int64_t day = std::chrono::floor<std::chrono::days>(date).time_since_epoch().count();
    auto held = [day](std::int32_t at) { return at != membership::LevelDays::kNever && at <= day; };
    if (held(d.jorv)) return "J";
    if (held(d.halv)) return "H";
    if (held(d.dovr)) return "D";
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
