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

// A value remembered per raw text. Texts of up to 7 bytes (bands, states,
// most values a log repeats) are packed into one word and found in a short
// list; others, and any beyond the list, in a hash map. make() gives the
// value of a text not seen before.
class RawMemo {
 public:
  template <typename Make>
  std::int32_t Get(std::string_view raw, Make make) {
    if (raw.size() <= 7) {
      // The length leads, so texts of different lengths never pack alike.
      std::uint64_t code = raw.size();
      for (char c : raw) code = code << 8 | static_cast<unsigned char>(c);
      for (const auto& [k, v] : short_)
        if (k == code) return v;
      if (short_.size() < 32) {
        const std::int32_t v = make();
        short_.emplace_back(code, v);
        return v;
      }
    }
    auto [it, added] = long_.try_emplace(raw, 0);
    if (added) it->second = make();
    return it->second;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::int32_t>> short_;
  std::unordered_map<std::string_view, std::int32_t> long_;
};

// The entities whose SPCs are the states and provinces themselves.
constexpr std::array<std::int64_t, 9> kHomeEntities{1, 6, 9, 103, 110, 166, 202, 285, 291};

bool homeEntity(std::int64_t code) {
  return std::find(kHomeEntities.begin(), kHomeEntities.end(), code) != kHomeEntities.end();
}

// An upper-case SPC that is neither unknown nor a US state or Canadian province.
bool isDX(const std::string& spc) {
  return spc != "UNK" && std::find(util::kUSStates.begin(), util::kUSStates.end(), spc) == util::kUSStates.end() &&
         std::find(util::kCanadianProvinces.begin(), util::kCanadianProvinces.end(), spc) ==
             util::kCanadianProvinces.end();
}

// The upper-case table name of a DX entity, or empty.
std::string dxEntitySPC(const dxcc::Entity* e) {
  return e && !homeEntity(e->code) ? util::ToUpper(e->name) : std::string();
}

}  // namespace

std::string CountedSPC(std::string_view state, std::string_view country, std::int64_t dxccCode) {
  static constexpr std::string_view kNoCountry = "\x01";  // stands out from any answer from a state
  const std::string byState = util::ComputeSPC(state, kNoCountry);
  if (byState != kNoCountry || util::TrimSpace(state) == kNoCountry) return util::ToUpper(byState);
  std::string spc = util::ToUpper(util::ComputeSPC("", country));
  if (!isDX(spc)) return spc;
  if (std::string byCode = dxEntitySPC(dxcc::EntityByCode(dxccCode)); !byCode.empty()) return byCode;
  if (std::string byName = dxEntitySPC(dxcc::EntityByName(country)); !byName.empty()) return byName;
  return spc;
}

namespace {

// What one pass over a log reads of each contact, as small numbers that are
// equal exactly when the normalised texts are: a log holds few distinct
// bands and states or countries, so each raw value is normalised once, and
// member numbers (ASCII digits) become integers.
class ContactReader {
 public:
  // The band's number, or -1 when it is missing.
  std::int32_t Band(std::string_view raw) {
    return bands_.Get(raw, [&] {
      std::string band = util::NormalizeBand(raw);
      return band.empty() ? -1 : static_cast<std::int32_t>(bandNames_.Id(std::move(band)));
    });
  }
  // The number of the contact's SPC as CountedSPC reads it. The SPC comes
  // from the state alone when the state names one, otherwise from the
  // country alone, and a DX country from the contact's entity code first:
  // each is looked up on its own.
  std::uint32_t SPC(std::string_view state, std::string_view country, std::int64_t dxccCode) {
    static constexpr std::string_view kNoCountry = "\x01";  // stands out from any answer from a state
    const std::int32_t byState = states_.Get(state, [&] {
      std::string spc = util::ComputeSPC(state, kNoCountry);
      if (spc == kNoCountry && util::TrimSpace(state) != kNoCountry) return -1;
      return static_cast<std::int32_t>(spcNames_.Id(util::ToUpper(spc)));
    });
    if (byState >= 0) return static_cast<std::uint32_t>(byState);
    if (dxccCode > 0 && dxCountry(country)) {
      auto [it, added] = codes_.try_emplace(dxccCode, -1);
      if (added)
        if (std::string name = dxEntitySPC(dxcc::EntityByCode(dxccCode)); !name.empty())
          it->second = static_cast<std::int32_t>(spcNames_.Id(std::move(name)));
      if (it->second >= 0) return static_cast<std::uint32_t>(it->second);
    }
    return static_cast<std::uint32_t>(countries_.Get(country, [&] {
      return static_cast<std::int32_t>(spcNames_.Id(CountedSPC("", country, 0)));
    }));
  }
  std::int64_t SPCCount() const { return spcNames_.Size(); }
  std::optional<std::uint32_t> FindBand(const std::string& name) const { return bandNames_.Find(name); }
  // Never 0. Up to 17 digits hold their value and their count (leading
  // zeros make another number); longer runs are numbered as texts, above
  // them.
  std::uint64_t Member(const std::string& digits) {
    if (digits.size() <= 17) {
      std::uint64_t v = 0;
      for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
      return v << 5 | digits.size();
    }
    return (std::uint64_t{1} << 63) | longMembers_.Id(digits);
  }

 private:
  RawMemo bands_;
  Interner bandNames_;
  bool dxCountry(std::string_view country) {
    return countryKinds_.Get(country, [&] { return isDX(util::ToUpper(util::ComputeSPC("", country))) ? 1 : 0; }) == 1;
  }

  RawMemo states_, countries_, countryKinds_;
  std::unordered_map<std::int64_t, std::int32_t> codes_;  // entity code: SPC number, or -1 for none
  Interner spcNames_;
  Interner longMembers_;
};

// A set of non-zero 64-bit keys (open addressing), for counting distinct
// values without sorting them.
class KeySet {
 public:
  void Insert(std::uint64_t key) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == key) return;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++size_;
        return;
      }
    }
  }
  std::int64_t Size() const { return static_cast<std::int64_t>(size_); }

 private:
  static std::size_t Hash(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
  void Grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), 0);
    size_ = 0;
    for (std::uint64_t k : old)
      if (k != 0) Insert(k);
  }
  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

// Member keys by level letter.
struct Levels {
  KeySet d, h, j;
  void Add(char level, std::uint64_t member) {
    if (level == 'D') d.Insert(member);
    else if (level == 'H') h.Insert(member);
    else if (level == 'J') j.Insert(member);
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
  ContactReader reader;
  Levels levels;
  std::vector<KeySet> perBand;  // members by band number
  KeySet bandedMembers;
  std::string bonus = util::ToUpper(util::TrimSpace(in.bonusStation));
  std::set<std::uint32_t> bonusBands;
  for (const auto& q : qsos) {
    const std::int32_t band = reader.Band(q.Band);
    reader.SPC(q.State, q.Country, q.DXCC);
    const util::VORQParts parts = util::parseVORQ(q.VORQ);
    if (!parts.number.empty()) {
      const std::uint64_t member = reader.Member(parts.number);
      levels.Add(Level(parts.suffix), member);
      if (band >= 0) {
        if (static_cast<std::size_t>(band) >= perBand.size()) perBand.resize(static_cast<std::size_t>(band) + 1);
        perBand[static_cast<std::size_t>(band)].Insert(member);
        bandedMembers.Insert(member);
      }
    }
    if (!bonus.empty() && band >= 0 && util::ToUpper(util::TrimSpace(q.Call)) == bonus)
      bonusBands.insert(static_cast<std::uint32_t>(band));
  }
  for (const KeySet& members : perBand) s.qsoCount += members.Size();
  s.uniqueMembers = bandedMembers.Size();
  s.spcCount = reader.SPCCount();
  s.dsLogged = levels.d.Size();
  s.hsLogged = levels.h.Size();
  s.jsLogged = levels.j.Size();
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
  Levels levels;
  struct Band {
    std::int64_t count = 0;
    KeySet spcs;  // SPC number + 1
    Levels levels;
  };
  std::vector<Band> bands;  // by band number
  KeySet bandedMembers;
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
    const std::uint32_t spc = reader.SPC(q->State, q->Country, q->DXCC);
    const std::int32_t bandNo = reader.Band(q->Band);
    Band* b = nullptr;
    if (bandNo >= 0) {
      if (static_cast<std::size_t>(bandNo) >= bands.size()) bands.resize(static_cast<std::size_t>(bandNo) + 1);
      b = &bands[static_cast<std::size_t>(bandNo)];
      b->spcs.Insert(std::uint64_t{spc} + 1);
      ++b->count;
    }
    ++s.qsoCount;
    const util::VORQParts parts = util::parseVORQ(q->VORQ);
    if (!parts.number.empty()) {
      const std::uint64_t member = reader.Member(parts.number);
      const char level = Level(parts.suffix);
      levels.Add(level, member);
      if (b) {
        bandedMembers.Insert(member);
        b->levels.Add(level, member);
      }
    } else {
      ++s.nonMemberQSOs;
    }
  }
  s.uniqueMembers = bandedMembers.Size();
  s.dsLogged = levels.d.Size();
  s.hsLogged = levels.h.Size();
  s.jsLogged = levels.j.Size();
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
    const Band& b = bands[*no];
    s.perBand.push_back(
        BandStats{std::string(name), b.count, b.levels.d.Size(), b.levels.h.Size(), b.levels.j.Size(), b.spcs.Size()});
  }
  return s;
}

SPCListResult ComputeSPCList(const std::vector<const model::QSO*>& qsos, const std::string& sprintScope) {
  std::set<std::string> worked;
  for (const model::QSO* q : qsos) {
    std::string spc = CountedSPC(q->State, q->Country, q->DXCC);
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
  for (const auto& e : dxcc::Entities())
    if (!homeEntity(e.code)) ++out.dxTotal;
  out.sprintScope = sprintScope;
  return out;
}

}  // namespace vorq::logstore
