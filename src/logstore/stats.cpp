#include "logstore/stats.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "dxcc/entity.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::logstore {

namespace {

std::int64_t OrDefault(std::int64_t v, std::int64_t def) { return v > 0 ? v : def; }

std::int64_t Size(const auto& c) { return static_cast<std::int64_t>(c.size()); }

// The level letter of a member-number suffix ('D', 'H', 'J'), or 0.
char Level(std::string_view suffix) {
  if (suffix.size() != 1) return 0;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(suffix[0])));
  return c == 'D' || c == 'H' || c == 'J' ? c : 0;
}

// Distinct texts, numbered in the order first met.
class Interner {
 public:
  std::uint32_t Id(std::string text) {
    return ids_.try_emplace(std::move(text), static_cast<std::uint32_t>(ids_.size())).first->second;
  }
  std::int64_t Size() const { return static_cast<std::int64_t>(ids_.size()); }
  std::optional<std::uint32_t> Find(const std::string& text) const {
    auto it = ids_.find(text);
    return it == ids_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
};

struct ViewPairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
    const std::hash<std::string_view> h;
    return h(p.first) * 31 + h(p.second);
  }
};

// What one pass over a log reads of each contact, as small numbers that are
// equal exactly when the normalised texts are: a log holds few distinct
// bands and states or countries, so each raw value is normalised once, and
// member numbers (ASCII digits) become integers.
class ContactReader {
 public:
  // The band's number, or -1 when it is missing.
  std::int32_t Band(const std::string& raw) {
    auto [it, added] = bands_.try_emplace(raw, -1);
    if (added) {
      std::string band = util::NormalizeBand(raw);
      if (!band.empty()) it->second = static_cast<std::int32_t>(bandNames_.Id(std::move(band)));
    }
    return it->second;
  }
  // The number of the contact's SPC (upper case, "UNK" when neither is
  // known).
  std::uint32_t SPC(const std::string& state, const std::string& country) {
    auto [it, added] = spcs_.try_emplace({state, country}, 0);
    if (added) it->second = spcNames_.Id(util::ToUpper(util::ComputeSPC(state, country)));
    return it->second;
  }
  std::int64_t SPCCount() const { return spcNames_.Size(); }
  std::optional<std::uint32_t> FindBand(const std::string& name) const { return bandNames_.Find(name); }
  // Up to 17 digits hold their value and their count (leading zeros make
  // another number); longer runs are numbered as texts, above them.
  std::uint64_t Member(const std::string& digits) {
    if (digits.size() <= 17) {
      std::uint64_t v = 0;
      for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
      return v << 5 | digits.size();
    }
    return (std::uint64_t{1} << 63) | longMembers_.Id(digits);
  }

 private:
  std::unordered_map<std::string_view, std::int32_t> bands_;
  Interner bandNames_;
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::uint32_t, ViewPairHash> spcs_;
  Interner spcNames_;
  Interner longMembers_;
};

template <typename T>
std::int64_t CountDistinct(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  return static_cast<std::int64_t>(std::unique(v.begin(), v.end()) - v.begin());
}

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
  ContactReader reader;
  // Member keys by level, and (band, member) pairs; counted once sorted.
  std::vector<std::uint64_t> d, h, j;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> banded;
  banded.reserve(qsos.size());
  std::string bonus = util::ToUpper(util::TrimSpace(in.bonusStation));
  std::set<std::uint32_t> bonusBands;
  for (const auto& q : qsos) {
    const std::int32_t band = reader.Band(q.Band);
    reader.SPC(q.State, q.Country);
    const util::VORQParts parts = util::parseVORQ(q.VORQ);
    if (!parts.number.empty()) {
      const std::uint64_t member = reader.Member(parts.number);
      switch (Level(parts.suffix)) {
        case 'D': d.push_back(member); break;
        case 'H': h.push_back(member); break;
        case 'J': j.push_back(member); break;
        default: break;
      }
      if (band >= 0) banded.emplace_back(static_cast<std::uint32_t>(band), member);
    }
    if (!bonus.empty() && band >= 0 && util::ToUpper(util::TrimSpace(q.Call)) == bonus)
      bonusBands.insert(static_cast<std::uint32_t>(band));
  }
  s.qsoCount = CountDistinct(banded);
  std::vector<std::uint64_t> members;
  members.reserve(banded.size());
  for (const auto& [band, member] : banded) members.push_back(member);
  s.uniqueMembers = CountDistinct(members);
  s.spcCount = reader.SPCCount();
  s.dsLogged = CountDistinct(d);
  s.hsLogged = CountDistinct(h);
  s.jsLogged = CountDistinct(j);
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
  std::unordered_set<std::string> continents;
  ContactReader reader;
  struct Levels {
    std::vector<std::uint64_t> d, h, j;
    void Add(char level, std::uint64_t member) {
      if (level == 'D') d.push_back(member);
      else if (level == 'H') h.push_back(member);
      else if (level == 'J') j.push_back(member);
    }
  };
  Levels levels;
  struct Band {
    std::int64_t count = 0;
    std::vector<std::uint32_t> spcs;
    Levels levels;
  };
  std::vector<Band> bands;  // by band number
  std::vector<std::uint64_t> bandedMembers;
  for (const model::QSO* q : qsos) {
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
    const std::uint32_t spc = reader.SPC(q->State, q->Country);
    const std::int32_t bandNo = reader.Band(q->Band);
    Band* b = nullptr;
    if (bandNo >= 0) {
      if (static_cast<std::size_t>(bandNo) >= bands.size()) bands.resize(static_cast<std::size_t>(bandNo) + 1);
      b = &bands[static_cast<std::size_t>(bandNo)];
      b->spcs.push_back(spc);
      ++b->count;
    }
    ++s.qsoCount;
    const util::VORQParts parts = util::parseVORQ(q->VORQ);
    if (!parts.number.empty()) {
      const std::uint64_t member = reader.Member(parts.number);
      const char level = Level(parts.suffix);
      levels.Add(level, member);
      if (b) {
        bandedMembers.push_back(member);
        b->levels.Add(level, member);
      }
    } else {
      ++s.nonMemberQSOs;
    }
  }
  s.uniqueMembers = CountDistinct(bandedMembers);
  s.dsLogged = CountDistinct(levels.d);
  s.hsLogged = CountDistinct(levels.h);
  s.jsLogged = CountDistinct(levels.j);
  s.spcCount = reader.SPCCount();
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
    const auto no = reader.FindBand(std::string(name));
    if (!no || *no >= bands.size() || bands[*no].count == 0) continue;
    Band& b = bands[*no];
    s.perBand.push_back(BandStats{std::string(name), b.count, CountDistinct(b.levels.d), CountDistinct(b.levels.h),
                                  CountDistinct(b.levels.j), CountDistinct(b.spcs)});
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
