#include "logstore/stats.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_set>

#include "dxcc/entity.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::logstore {

namespace {

struct Reading {
  std::string number;  // empty: no member number
  char level = 0;      // 'D', 'H', 'J' or 0
  std::string band;    // empty when missing or unknown
  std::string spc;     // upper case
};

Reading Read(const model::QSO& q) {
  Reading r;
  auto parts = util::parseVORQ(q.VORQ);
  r.number = parts.number;
  if (parts.suffix.size() == 1) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(parts.suffix[0])));
    if (c == 'D' || c == 'H' || c == 'J') r.level = c;
  }
  r.band = util::NormalizeBand(q.Band);
  r.spc = util::ToUpper(util::ComputeSPC(q.State, q.Country));
  return r;
}

std::int64_t OrDefault(std::int64_t v, std::int64_t def) { return v > 0 ? v : def; }

std::int64_t Size(const auto& c) { return static_cast<std::int64_t>(c.size()); }

struct LevelSets {
  std::unordered_set<std::string> d, h, j;
  void Add(char level, const std::string& number) {
    if (level == 'D') d.insert(number);
    else if (level == 'H') h.insert(number);
    else if (level == 'J') j.insert(number);
  }
};

constexpr std::array<std::string_view, 11> kStatsBands{"160m", "80m", "60m", "40m", "30m", "20m",
                                                        "17m",  "15m", "12m", "10m", "6m"};

}  // namespace

std::string_view MonthName(unsigned month) {
  static constexpr std::array<std::string_view, 12> names{"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};
  return month >= 1 && month <= 12 ? names[month - 1] : std::string_view();
}

LogStats ComputeLogStats(const std::vector<model::QSO>& qsos, const ScoreInputs& in) {
  LogStats s;
  std::unordered_set<std::string> spcs;
  LevelSets levels;
  std::map<std::string, std::unordered_set<std::string>> perBand;
  std::string bonus = util::ToUpper(util::TrimSpace(in.bonusStation));
  std::set<std::string> bonusBands;
  for (const auto& q : qsos) {
    Reading r = Read(q);
    spcs.insert(r.spc);
    if (!r.number.empty()) {
      levels.Add(r.level, r.number);
      if (!r.band.empty()) perBand[r.band].insert(r.number);
    }
    if (!bonus.empty() && !r.band.empty() && util::ToUpper(util::TrimSpace(q.Call)) == bonus) bonusBands.insert(r.band);
  }
  std::unordered_set<std::string> unique;
  for (const auto& [band, set] : perBand) {
    s.qsoCount += Size(set);
    unique.insert(set.begin(), set.end());
  }
  s.uniqueMembers = Size(unique);
  s.spcCount = Size(spcs);
  s.dsLogged = Size(levels.d);
  s.hsLogged = Size(levels.h);
  s.jsLogged = Size(levels.j);
  s.rawScore = s.qsoCount * s.spcCount;
  s.dhjBonus = s.dsLogged * OrDefault(in.dovrPtsPerBand, 5) + s.hsLogged * OrDefault(in.halvPtsPerBand, 10) +
               s.jsLogged * OrDefault(in.jorvPtsPerBand, 15);
  s.sprintBonus = Size(bonusBands) * OrDefault(in.bonusStationPtsPerBand, 25) + in.addlBonusPoints;
  s.sprintScore = s.rawScore + s.dhjBonus + s.sprintBonus;
  s.vauntCount = in.vauntCount;
  s.vauntLabel = std::string(MonthName(in.month)) + " Vaunt:";
  if (!in.filePath.empty()) {
    std::filesystem::path p(in.filePath);
    auto name = util::DetectSprintName(util::ToUpper(p.filename().string()));
    if (name.empty()) name = util::DetectSprintName(util::ToUpper(p.parent_path().filename().string()));
    s.sprintName = std::string(name);
    s.isSprintLog = !name.empty();
  }
  return s;
}

QSOStats ComputeQSOStats(const std::vector<const model::QSO*>& qsos, const std::string& sprintScope) {
  QSOStats s;
  std::optional<model::Date> first, last;
  std::unordered_set<std::int64_t> dxcc;
  std::unordered_set<std::string> continents, spcs;
  LevelSets levels;
  struct Band {
    std::int64_t count = 0;
    std::unordered_set<std::string> members, spcs;
    LevelSets levels;
  };
  std::map<std::string, Band> bands;
  for (const model::QSO* q : qsos) {
    Reading r = Read(*q);
    if (q->Date) {
      if (!first || *q->Date < *first) first = q->Date;
      if (!last || *q->Date > *last) last = q->Date;
    }
    if (q->DXCC > 0) {
      dxcc.insert(q->DXCC);
      if (const auto* e = dxcc::EntityByCode(q->DXCC); e && !e->continent.empty()) continents.emplace(e->continent);
    }
    std::string key = util::ToUpper(util::TrimSpace(q->KeyType));
    if (key == "SK") ++s.keyTypeSK;
    else if (key == "BUG") ++s.keyTypeBUG;
    else if (key == "SS") ++s.keyTypeSS;
    else ++s.keyTypeBlank;
    spcs.insert(r.spc);
    Band* b = r.band.empty() ? nullptr : &bands[r.band];
    if (b) {
      b->spcs.insert(r.spc);
      ++b->count;
    }
    ++s.qsoCount;
    if (!r.number.empty()) {
      if (b) b->members.insert(r.number);
      levels.Add(r.level, r.number);
      if (b) b->levels.Add(r.level, r.number);
    } else {
      ++s.nonMemberQSOs;
    }
  }
  std::unordered_set<std::string> unique;
  for (const auto& [name, b] : bands) unique.insert(b.members.begin(), b.members.end());
  s.uniqueMembers = Size(unique);
  s.dsLogged = Size(levels.d);
  s.hsLogged = Size(levels.h);
  s.jsLogged = Size(levels.j);
  s.spcCount = Size(spcs);
  s.dxccCount = Size(dxcc);
  s.continentCount = Size(continents);
  auto fmtDate = [](const std::optional<model::Date>& d) {
    if (!d) return std::string();
    auto t = model::FormatYYYYMMDD(d);
    return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2);
  };
  s.firstQSODate = fmtDate(first);
  s.lastQSODate = fmtDate(last);
  s.sprintScope = sprintScope;
  for (auto name : kStatsBands) {
    auto it = bands.find(std::string(name));
    if (it == bands.end() || it->second.count == 0) continue;
    const Band& b = it->second;
    s.perBand.push_back(BandStats{std::string(name), b.count, Size(b.levels.d), Size(b.levels.h), Size(b.levels.j),
                                  Size(b.spcs)});
  }
  return s;
}

SPCListResult ComputeSPCList(const std::vector<const model::QSO*>& qsos, const std::string& sprintScope) {
  std::set<std::string> worked;
  for (const model::QSO* q : qsos) {
    std::string spc = util::ToUpper(util::ComputeSPC(q->State, q->Country));
    if (spc != "UNK") worked.insert(spc);
  }
  SPCListResult out;
  auto in = [](const auto& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
  };
  for (const auto& code : worked) {
    if (in(util::kUSStates, code)) out.us.push_back(code);
    else if (in(util::kCanadianProvinces, code)) out.ca.push_back(code);
    else out.dx.push_back(code);
  }
  static constexpr std::array<std::int64_t, 9> kHomeEntities{1, 6, 9, 103, 110, 166, 202, 285, 291};
  for (const auto& e : dxcc::Entities())
    if (std::find(kHomeEntities.begin(), kHomeEntities.end(), e.code) == kHomeEntities.end()) ++out.dxTotal;
  out.sprintScope = sprintScope;
  return out;
}

}  // namespace vorq::logstore
