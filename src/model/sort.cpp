#include "model/sort.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "model/parse.hpp"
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
// this record, compared part by part: the text as bytes, the number (NaN
// first), then two integers. Unused parts stay equal.
struct SortKey {
  std::string_view text;
  std::string upper;  // owns the text of the upper-cased keys
  double num = 0;
  std::int64_t a = 0;
  std::int64_t b = 0;
};

int cmpNum(double x, double y) {
  bool xn = std::isnan(x), yn = std::isnan(y);
  if (xn || yn) return xn && yn ? 0 : (xn ? -1 : 1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

template <typename T>
int cmp3(T x, T y) {
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compareKeys(const SortKey& x, const SortKey& y) {
  if (int c = x.text.compare(y.text); c != 0) return c < 0 ? -1 : 1;
  if (int c = cmpNum(x.num, y.num); c != 0) return c;
  if (int c = cmp3(x.a, y.a); c != 0) return c;
  return cmp3(x.b, y.b);
}

// Fills k (already in its final place: text may point into k.upper).
void project(Field f, const QSO& q, SortKey& k) {
  auto bytes = [&](const std::string& s) { k.text = s; };
  auto upper = [&](const std::string& s) {
    k.upper = util::ToUpper(s);
    k.text = k.upper;
  };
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
}

// Sorts and answers order[new position] = old position; nullopt when the
// key is unknown (nothing moves).
std::optional<std::vector<std::size_t>> sortedOrder(const std::vector<QSO>& qsos, SortField field, SortOrder order) {
  Field f = lookup(field);
  if (f == Field::kUnknown) return std::nullopt;
  std::vector<SortKey> keys(qsos.size());  // not resized again: texts may point into keys
  for (std::size_t i = 0; i < qsos.size(); ++i) project(f, qsos[i], keys[i]);
  std::vector<std::size_t> idx(qsos.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  const bool desc = order == -1;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t x, std::size_t y) {
    int c = compareKeys(keys[x], keys[y]);
    return desc ? c > 0 : c < 0;
  });
  return idx;
}

void applyOrder(std::vector<QSO>& qsos, const std::vector<std::size_t>& idx) {
  std::vector<QSO> out;
  out.reserve(qsos.size());
  for (std::size_t old : idx) out.push_back(std::move(qsos[old]));
  qsos.swap(out);
}

}  // namespace

std::span<const std::string_view> SortFieldNames() { return kFields; }

bool IsSortField(std::string_view field) { return lookup(field) != Field::kUnknown; }

int CompareQSOs(std::string_view field, const QSO& a, const QSO& b) {
  Field f = lookup(field);
  if (f == Field::kUnknown) return 0;
  SortKey ka, kb;
  project(f, a, ka);
  project(f, b, kb);
  return compareKeys(ka, kb);
}

void SortQSOs(std::vector<QSO>& qsos, SortField field, SortOrder order) {
  if (auto idx = sortedOrder(qsos, field, order)) applyOrder(qsos, *idx);
}

std::vector<std::size_t> SortQSOsWithIndexMap(std::vector<QSO>& qsos, SortField field, SortOrder order) {
  std::vector<std::size_t> m(qsos.size());
  auto idx = sortedOrder(qsos, field, order);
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
  if (vorq.size() == 4) {
    bool none = true;
    for (std::size_t i = 0; i < 4; ++i) none = none && (vorq[i] | 0x20) == "none"[i];
    if (none) return kMax - 1;
  }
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
