#include "model/sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "model/parse.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"

namespace vorq::model {

namespace {

constexpr std::array<std::string_view, 28> kFields = {
    "date",  "timeOn", "timeOff", "call",    "freq",  "band",  "mode",     "name",     "rstTx",       "rstRx",
    "vorq",  "city",   "state",   "country", "spc",   "dxcc",  "qsl",      "grid",     "txPwr",       "rxPwr",
    "key",   "modified", "comment", "operator", "stationCall", "id", "contestId", "event"};

enum class Field {
  kDate, kTimeOn, kTimeOff, kCall, kFreq, kBand, kMode, kName, kRstTx, kRstRx, kVorq, kCity, kState, kCountry,
  kSpc, kDxcc, kQsl, kGrid, kTxPwr, kRxPwr, kKey, kModified, kComment, kOperator, kStationCall, kId, kContestId,
  kEvent, kUnknown
};

Field lookup(std::string_view name) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i] == name) return static_cast<Field>(i);
  return Field::kUnknown;
}

constexpr std::int64_t kUnsetDate = std::numeric_limits<std::int64_t>::min();  // before every day
constexpr std::int64_t kUnsetTime = 86400;  // after 23:59:59

std::int64_t dateKey(const std::optional<Date>& d) { return d ? DaysSinceEpoch(*d) : kUnsetDate; }
std::int64_t timeKey(const std::optional<TimeOfDay>& t) { return t ? t->seconds : kUnsetTime; }

// Every comparison of the key table is a projection of each contact onto
// this record, compared part by part: the text as bytes (upper-cased first
// when upper is set), the number (NaN first), then two integers. Unused
// parts stay equal.
struct Projection {
  std::string_view text;  // into the contact
  bool upper = false;
  double num = 0;
  std::int64_t a = 0;
  std::int64_t b = 0;
};

Projection project(Field f, const QSO& q) {
  Projection k;
  auto bytes = [&](std::string_view s) { k.text = s; };
  auto upper = [&](std::string_view s) { k.text = s, k.upper = true; };
  switch (f) {
    case Field::kDate: k.a = dateKey(q.Date), k.b = timeKey(q.TimeOn); break;
    case Field::kTimeOn: k.a = timeKey(q.TimeOn), k.b = dateKey(q.Date); break;
    case Field::kTimeOff: k.a = timeKey(q.TimeOff), k.b = dateKey(q.Date); break;
    case Field::kCall: upper(q.Call); break;
    case Field::kFreq: k.num = ParseFloat(q.Freq).value_or(0); break;
    case Field::kBand: k.a = GetBandNum(q.Band); break;
    case Field::kMode: bytes(q.Mode); break;
    case Field::kName: upper(q.Name); break;
    case Field::kRstTx: bytes(q.RSTSent); break;
    case Field::kRstRx: bytes(q.RSTRcvd); break;
    case Field::kVorq: k.a = VorqToNum(q.VORQ); break;
    case Field::kCity: upper(q.QTH); break;
    case Field::kState: bytes(q.State); break;
    case Field::kCountry: bytes(q.Country); break;
    case Field::kSpc: bytes(q.SPC); break;
    case Field::kDxcc: k.a = q.DXCC; break;
    case Field::kQsl: k.a = (q.QSLSent == "Y" ? 2 : 0) + (q.QSLRcvd == "Y" ? 1 : 0); break;
    case Field::kGrid: bytes(q.Grid); break;
    case Field::kTxPwr: k.num = q.TXPower; break;
    case Field::kRxPwr: k.num = q.RXPower; break;
    case Field::kKey: bytes(q.KeyType); break;
    case Field::kModified: k.a = q.Modified ? 1 : 0; break;
    case Field::kComment: upper(q.Comment); break;
    case Field::kOperator: upper(q.Operator); break;
    case Field::kStationCall: upper(q.StationCallsign); break;
    case Field::kId: k.a = q.OriginalIndex; break;
    case Field::kContestId: bytes(q.ContestID), k.a = dateKey(q.Date), k.b = timeKey(q.TimeOn); break;
    case Field::kEvent: bytes(q.VorqEvent), k.a = dateKey(q.Date), k.b = timeKey(q.TimeOn); break;
    case Field::kUnknown: break;
  }
  return k;
}

// Appends the projection's text as compared: upper-cased when asked (ASCII
// letters in place, other texts through the full Unicode mapping).
void appendText(std::string& out, const Projection& k) {
  if (!k.upper) {
    out.append(k.text);
    return;
  }
  bool ascii = true;
  for (char c : k.text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    out.append(util::ToUpper(k.text));
    return;
  }
  const std::size_t at = out.size();
  out.append(k.text);
  for (std::size_t i = at; i < out.size(); ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
}

// A contact's team contact id; empty without one (such contacts come first).
std::string_view teamID(const QSO& q) {
  const std::string* id = q.AppFields.Find(kTeamQSOIDField);
  return id ? std::string_view(*id) : std::string_view();
}

int cmpNum(double x, double y) {
  bool xn = std::isnan(x), yn = std::isnan(y);
  if (xn || yn) return xn && yn ? 0 : (xn ? -1 : 1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

template <typename T>
int cmp3(T x, T y) {
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The leading part of a key as an unsigned number whose order agrees with
// the comparison of the projections: most comparisons of a sort end on it
// without touching the texts. Which part leads depends on the key.
enum class Lead { kText, kNum, kA };

Lead leadOf(Field f) {
  switch (f) {
    case Field::kFreq:
    case Field::kTxPwr:
    case Field::kRxPwr: return Lead::kNum;
    case Field::kDate:
    case Field::kTimeOn:
    case Field::kTimeOff:
    case Field::kBand:
    case Field::kVorq:
    case Field::kDxcc:
    case Field::kQsl:
    case Field::kModified:
    case Field::kId: return Lead::kA;
    default: return Lead::kText;
  }
}

std::uint64_t leadBits(Lead lead, std::string_view text, const Projection& k) {
  switch (lead) {
    case Lead::kText: {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < 8; ++i)
        v = (v << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
      return v;
    }
    case Lead::kNum: {
      if (std::isnan(k.num)) return 0;  // NaN first
      const double x = k.num == 0 ? 0.0 : k.num;  // -0 equals 0
      const auto u = std::bit_cast<std::uint64_t>(x);
      return (u >> 63) ? ~u : (u | (std::uint64_t{1} << 63));
    }
    case Lead::kA: return static_cast<std::uint64_t>(k.a) ^ (std::uint64_t{1} << 63);
  }
  return 0;
}

// What follows the leading part, once it and the texts are equal: the time
// after a date, or the date and time after a text (a day and a second of
// the day fit one number together).
std::uint64_t restBits(Lead lead, const Projection& k) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  if (lead == Lead::kA) return static_cast<std::uint64_t>(k.b) ^ kSign;
  const std::uint64_t day = k.a == kUnsetDate ? 0 : static_cast<std::uint64_t>(k.a + (std::int64_t{1} << 40));
  return (day << 17) | static_cast<std::uint64_t>(k.b);
}

// Sorts and answers order[new position] = old position; nullopt when the
// key is unknown (nothing moves).
//
// Each contact becomes a small entry: the leading part of its key, the rest
// (what decides once the texts are equal: the date and time, or nothing),
// and its text as compared, copied into one arena. A text of up to 8 bytes
// lies wholly in lead, with its length beside it, so most comparisons never
// look at the arena; none looks at the contacts.
std::optional<std::vector<std::size_t>> sortedOrder(const std::vector<QSO>& qsos, SortField field, SortOrder order,
                                                    SortTie tie) {
  Field f = lookup(field);
  if (f == Field::kUnknown) return std::nullopt;
  const Lead lead = leadOf(f);
  struct Entry {
    std::uint64_t lead;
    std::uint64_t rest;
    std::uint32_t index;
    std::uint32_t shortLen;  // kLong when the text may not fit in lead
  };
  constexpr std::uint32_t kLong = 0xFFFFFFFF;
  std::vector<Entry> entries(qsos.size());
  std::string arena;
  std::vector<std::size_t> offsets;  // text i is arena[offsets[i], offsets[i + 1])
  if (lead == Lead::kText) offsets.reserve(qsos.size() + 1), offsets.push_back(0);
  auto fill = [&](std::size_t i, const Projection& k, std::string_view text) {
    entries[i] = {leadBits(lead, text, k), restBits(lead, k), static_cast<std::uint32_t>(i),
                  text.size() <= 8 ? static_cast<std::uint32_t>(text.size()) : kLong};
  };
  if (lead == Lead::kText) {
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      const Projection k = project(f, qsos[i]);
      appendText(arena, k);
      offsets.push_back(arena.size());
      fill(i, k, std::string_view(arena).substr(offsets[i]));
    }
  } else {
    // Without a text every entry is the contact's own: made on all threads.
    util::ParallelBlocks(qsos.size(), 8192, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) fill(i, project(f, qsos[i]), {});
    });
  }
  auto textOf = [&](std::uint32_t i) {
    return std::string_view(arena).substr(offsets[i], offsets[i + 1] - offsets[i]);
  };
  // The team ids, looked at only once the key is equal (views into the
  // contacts, which stay put until the order is applied).
  std::vector<std::string_view> ids;
  if (tie == SortTie::kTeamID) {
    ids.resize(qsos.size());
    for (std::size_t i = 0; i < qsos.size(); ++i) ids[i] = teamID(qsos[i]);
  }
  const bool desc = order == -1;
  auto before = [desc](auto x, auto y) { return desc ? x > y : x < y; };
  // Equal keys keep the contacts' order: the position decides last, so
  // that no two entries are equivalent and any sort gives the stable result.
  auto less = [&](const Entry& x, const Entry& y) {
    if (x.lead != y.lead) return before(x.lead, y.lead);
    if (x.shortLen != y.shortLen || x.shortLen == kLong)
      if (int c = textOf(x.index).compare(textOf(y.index)); c != 0) return before(c, 0);
    if (x.rest != y.rest) return before(x.rest, y.rest);
    if (!ids.empty())
      if (int c = ids[x.index].compare(ids[y.index]); c != 0) return before(c, 0);
    return x.index < y.index;
  };
  // A large log is sorted in shares on several threads (the open of a log
  // waits for it), then the shares are merged into the order in one pass.
  constexpr std::size_t kShareFrom = 16384, kShares = 8;
  const std::size_t n = entries.size();
  const std::size_t shares = n < kShareFrom ? 1 : kShares;
  auto shareStart = [&](std::size_t k) { return n / shares * k + std::min(k, n % shares); };
  util::ParallelBlocks(
      shares, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
          std::sort(entries.begin() + static_cast<std::ptrdiff_t>(shareStart(k)),
                    entries.begin() + static_cast<std::ptrdiff_t>(shareStart(k + 1)), less);
      },
      1);
  std::vector<std::size_t> idx(n);
  std::array<std::size_t, kShares> head{}, end{};
  for (std::size_t k = 0; k < shares; ++k) head[k] = shareStart(k), end[k] = shareStart(k + 1);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t best = shares;
    for (std::size_t k = 0; k < shares; ++k)
      if (head[k] < end[k] && (best == shares || less(entries[head[k]], entries[head[best]]))) best = k;
    idx[i] = entries[head[best]++].index;
  }
  return idx;
}

// Puts qsos[idx[i]] at position i, moving each contact once (and a few
// twice), in place.
//
// The permutation falls into cycles c0 -> c1 -> ... (qsos[c_j] takes the
// contact at c_{j+1}, the last one that at c0). Long cycles are cut into
// segments: the contact at the start of every segment is put aside first,
// then the segments are shifted on several threads, as they touch disjoint
// positions, each ending with the contact put aside by the segment after it.
void applyOrder(std::vector<QSO>& qsos, const std::vector<std::size_t>& idx) {
  const std::size_t n = idx.size();
  constexpr std::size_t kSegment = 2048;
  std::vector<std::size_t> chain;  // the cycles one after another
  chain.reserve(n);
  struct Segment {
    std::size_t first, last;  // in chain, inclusive
    std::size_t next;         // the segment whose aside contact ends this one
  };
  std::vector<Segment> segments;
  {
    std::vector<bool> seen(n);
    for (std::size_t start = 0; start < n; ++start) {
      if (seen[start] || idx[start] == start) continue;
      const std::size_t begin = chain.size();
      for (std::size_t at = start; !seen[at]; at = idx[at]) {
        seen[at] = true;
        chain.push_back(at);
      }
      const std::size_t firstSegment = segments.size();
      for (std::size_t f = begin; f < chain.size(); f += kSegment)
        segments.push_back({f, std::min(chain.size(), f + kSegment) - 1, segments.size() + 1});
      segments.back().next = firstSegment;
    }
  }
  std::vector<QSO> aside;
  aside.reserve(segments.size());
  for (const Segment& s : segments) aside.push_back(std::move(qsos[chain[s.first]]));
  util::ParallelBlocks(
      segments.size(), 1,
      [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
          const Segment& s = segments[k];
          for (std::size_t j = s.first; j < s.last; ++j) {
            // The chain jumps around the whole log: fetch the contact a few
            // steps ahead so that its cache lines are on their way when it
            // is moved.
            if (j + 5 <= s.last) {
              const char* bytes = reinterpret_cast<const char*>(&qsos[chain[j + 5]]);
              for (std::size_t off = 0; off < sizeof(QSO); off += 64) __builtin_prefetch(bytes + off);
            }
            qsos[chain[j]] = std::move(qsos[chain[j + 1]]);
          }
          qsos[chain[s.last]] = std::move(aside[s.next]);
        }
      },
      2);
}

}  // namespace

std::span<const std::string_view> SortFieldNames() { return kFields; }

bool IsSortField(std::string_view field) { return lookup(field) != Field::kUnknown; }

SortTie SortTieOf(const LogFile& log) { return log.TeamLog ? SortTie::kTeamID : SortTie::kPosition; }

int CompareQSOs(std::string_view field, const QSO& a, const QSO& b, SortTie tie) {
  Field f = lookup(field);
  if (f == Field::kUnknown) return 0;
  const Projection ka = project(f, a), kb = project(f, b);
  std::string ta, tb;
  appendText(ta, ka);
  appendText(tb, kb);
  if (int c = ta.compare(tb); c != 0) return c < 0 ? -1 : 1;
  if (int c = cmpNum(ka.num, kb.num); c != 0) return c;
  if (int c = cmp3(ka.a, kb.a); c != 0) return c;
  if (int c = cmp3(ka.b, kb.b); c != 0) return c;
  if (tie == SortTie::kTeamID)
    if (int c = teamID(a).compare(teamID(b)); c != 0) return c < 0 ? -1 : 1;
  return 0;
}

void SortQSOs(std::vector<QSO>& qsos, SortField field, SortOrder order, SortTie tie) {
  if (auto idx = sortedOrder(qsos, field, order, tie)) applyOrder(qsos, *idx);
}

std::vector<std::size_t> SortQSOsWithIndexMap(std::vector<QSO>& qsos, SortField field, SortOrder order,
                                              SortTie tie) {
  std::vector<std::size_t> m(qsos.size());
  auto idx = sortedOrder(qsos, field, order, tie);
  if (!idx) {
    std::iota(m.begin(), m.end(), std::size_t{0});
    return m;
  }
  for (std::size_t i = 0; i < idx->size(); ++i) m[(*idx)[i]] = i;
  applyOrder(qsos, *idx);
  return m;
}

int GetBandNum(std::string_view band) {
  std::string b;
  b.reserve(band.size());
  for (char c : band) b += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (!b.empty() && b.back() == 'm') b.pop_back();
  static constexpr std::pair<std::string_view, int> kBands[] = {
      {"160", 160}, {"80", 80}, {"60", 60}, {"40", 40}, {"30", 30}, {"20", 20},
      {"17", 17},   {"15", 15}, {"12", 12}, {"10", 10}, {"6", 6},   {"2", 2}};
  for (const auto& [name, num] : kBands)
    if (b == name) return num;
  return 999;
}

std::int64_t VorqToNum(std::string_view vorq) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (vorq.empty()) return kMax;
  if (util::EqualFoldASCII(vorq, "NONE")) return kMax - 1;
  std::int64_t n = 0;
  for (char c : vorq) {
    if (c < '0' || c > '9') break;
    // A run too long to be a member number stays below "NONE".
    if (n > (kMax - 2 - (c - '0')) / 10) return kMax - 2;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace vorq::model
