#include "skimmer/award_map.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "util/band.hpp"
#include "util/number.hpp"

namespace vorq::skimmer {
namespace {

// The lists are worked out on positions in the run's list: its records are
// large, and sorting or copying them would move every one of them.
using Pos = std::uint32_t;
using Positions = std::vector<Pos>;
// Keys read from the records, which outlive every set of one call.
using ViewSet = std::unordered_set<std::string_view>;

std::int64_t points(const std::string& s) { return util::ParseInt64(s).value_or(0); }

QSOList shared(const QSOList& qsos, const Positions& at) {
  QSOList out;
  out.reserve(at.size());
  for (Pos i : at) out.pushShared(qsos, i);
  return out;
}

// A text for sorting, ordered exactly as the text: its first eight bytes
// as one number decide almost every comparison without reading the record
// again; only texts equal that far and longer than that are compared whole.
struct TextKey {
  std::uint64_t head = 0;
  const std::string* text = nullptr;
  explicit TextKey(const std::string& s) : text(&s) {
    for (std::size_t i = 0; i < 8 && i < s.size(); ++i)
      head |= std::uint64_t{static_cast<unsigned char>(s[i])} << (56 - 8 * i);
  }
  friend bool operator<(const TextKey& a, const TextKey& b) {
    if (a.head != b.head) return a.head < b.head;
    // Equal heads of texts of at most eight bytes: one is the other
    // followed by zero bytes, or they are equal.
    if (a.text->size() <= 8 && b.text->size() <= 8) return a.text->size() < b.text->size();
    return *a.text < *b.text;
  }
};

// Sorts positions by the key of their records, equal keys keeping their
// order; each key is read from its record once.
template <class KeyOf>
void sortBy(const QSOList& qsos, Positions& at, KeyOf keyOf) {
  using Key = decltype(keyOf(qsos[0]));
  std::vector<std::pair<Key, Pos>> keyed;
  keyed.reserve(at.size());
  for (Pos i : at) keyed.emplace_back(keyOf(qsos[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t k = 0; k < at.size(); ++k) at[k] = keyed[k].second;
}

auto dateTimeOn(const ProcessedQSO& q) { return std::make_tuple(q.QSODate, TextKey(q.TimeOn)); }

// What the date-ordered lists read of a contact, kept small and together.
struct Brief {
  Time date;
  Pos member;  // the member number, as an index into the numbers seen
  bool halvert, jorvath, dxq;
};

}  // namespace

AwardMap ExtractAwards(const Config&, const QSOList& qsos) {
  const std::size_t n = qsos.size();

  // One pass in list order: the lists kept in list order, the picks of the
  // sorted ones and the brief of every contact.
  std::vector<Brief> brief(n);
  std::unordered_map<std::string_view, Pos> memberIndex;
  std::vector<std::string_view> memberNumber;  // index to number

  QSOList was, wasD, wasH, wasJ, aspen, aspenQRP, dxc, tlvSK, tlvBUG, tlvSS;
  std::vector<std::string> tlvOrder;
  Positions pfxPicked, qrpPicked, ragChews;
  {
    ViewSet s0, s1, s2, s3, sdxc;
    StringSet sa, saq;
    // Per member index: bit 0 ordered for Tri-Lever, bits 1-3 in the SK,
    // BUG and SS lists.
    std::vector<unsigned char> tlvSeen;
    std::unordered_map<std::string_view, std::size_t> pfxAt;
    std::unordered_map<std::string, std::size_t> qrpAt;
    // Appends the record at `i` when `key` is new in `seen`.
    auto firstPer = [&](auto& seen, const auto& key, QSOList& list, Pos i) {
      if (seen.insert(key).second) list.pushShared(qsos, i);
    };
    for (Pos i = 0; i < n; ++i) {
      const ProcessedQSO& q = qsos[i];
      auto [known, isNew] = memberIndex.try_emplace(q.VORQNr, static_cast<Pos>(memberNumber.size()));
      if (isNew) {
        memberNumber.push_back(q.VORQNr);
        tlvSeen.push_back(0);
      }
      const Pos member = known->second;
      brief[i] = {q.QSODate, member, q.HalvAwardQSO, q.JorvAwardQSO, q.DXQQSO};

      if (q.WasQSO) firstPer(s0, q.State, was, i);
      if (q.WasDQSO) firstPer(s1, q.State, wasD, i);
      if (q.WasHQSO) firstPer(s2, q.State, wasH, i);
      if (q.WasJQSO) firstPer(s3, q.State, wasJ, i);
      if (!q.AspenEntity.empty()) {
        std::string key = q.AspenEntity + "|" + util::NormalizeBand(q.Band);
        firstPer(sa, key, aspen, i);
        if (q.QRPx1QSO) firstPer(saq, key, aspenQRP, i);
      }
      if (q.DXCQSO) firstPer(sdxc, q.DXCode, dxc, i);
      if (q.TLVQSO) {
        unsigned char& seen = tlvSeen[member];
        if (!(seen & 1)) {
          seen |= 1;
          tlvOrder.push_back(q.VORQNr);
        }
        const std::string kt = normalizeSkimmerTLVKeyType(q.KeyType);
        const int bit = kt == "SK" ? 2 : kt == "BUG" ? 4 : kt == "SS" ? 8 : 0;
        QSOList* list = bit == 2 ? &tlvSK : bit == 4 ? &tlvBUG : &tlvSS;
        if (bit && !(seen & bit)) {
          seen |= bit;
          list->pushShared(qsos, i);
        }
      }
      // Prefix: per prefix the contact with the most points, the first of equals.
      if (!q.Pfx.empty() && !q.PfxPts.empty()) {
        auto [it, first] = pfxAt.try_emplace(q.Pfx, pfxPicked.size());
        if (first)
          pfxPicked.push_back(i);
        else if (points(q.PfxPts) > points(qsos[pfxPicked[it->second]].PfxPts))
          pfxPicked[it->second] = i;
      }
      // QRP: per member and band, the first two-way contact, else the first
      // one. The band is keyed in its normalised form: "20M" and "20m" are
      // one band.
      if (q.QRPx1QSO) {
        auto [it, first] = qrpAt.try_emplace(q.VORQNr + "_" + util::NormalizeBand(q.Band), qrpPicked.size());
        if (first)
          qrpPicked.push_back(i);
        else if (q.QRPx2QSO && !qsos[qrpPicked[it->second]].QRPx2QSO)
          qrpPicked[it->second] = i;
      }
      if (q.RagChewQSO) ragChews.push_back(i);
    }
  }

  // Date order, equal dates in list order.
  Positions byDate(n);
  {
    std::vector<std::pair<Time, Pos>> dated(n);
    for (Pos i = 0; i < n; ++i) dated[i] = {brief[i].date, i};
    std::sort(dated.begin(), dated.end());
    for (std::size_t k = 0; k < n; ++k) byDate[k] = dated[k].second;
  }

  // D, H, J and DXQ: each member's first contact in date order; the first
  // three then ordered by date and time on.
  QSOList d, h, j, dxq;
  {
    std::vector<unsigned char> seen(memberNumber.size(), 0);
    Positions pd, ph, pj, px;
    for (Pos i : byDate) {
      const Brief& b = brief[i];
      unsigned char& s = seen[b.member];
      auto firstOf = [&](unsigned char bit) {
        if (s & bit) return false;
        s |= bit;
        return true;
      };
      if (firstOf(1)) pd.push_back(i);
      if (b.halvert && firstOf(2)) ph.push_back(i);
      if (b.jorvath && firstOf(4)) pj.push_back(i);
      if (b.dxq && firstOf(8)) px.push_back(i);
    }
    const std::pair<Positions*, QSOList*> lists[] = {{&pd, &d}, {&ph, &h}, {&pj, &j}};
    for (auto [from, to] : lists) {
      sortBy(qsos, *from, dateTimeOn);
      *to = shared(qsos, *from);
    }
    dxq = shared(qsos, px);
  }

  sortBy(qsos, pfxPicked, [](const ProcessedQSO& q) { return std::make_tuple(TextKey(q.Pfx), TextKey(q.Call)); });
  QSOList pfx = shared(qsos, pfxPicked);

  sortBy(qsos, qrpPicked,
         [](const ProcessedQSO& q) { return std::make_tuple(q.QSODate, TextKey(q.TimeOn), TextKey(q.Call)); });
  QSOList qrp = shared(qsos, qrpPicked);

  // Rag chew: consecutive rag chews with one member count once, the longest.
  QSOList rc;
  {
    sortBy(qsos, ragChews, dateTimeOn);
    Positions picked;
    for (Pos i : ragChews) {
      if (!picked.empty() && brief[picked.back()].member == brief[i].member) {
        if (qsos[i].RagChewMins > qsos[picked.back()].RagChewMins) picked.back() = i;
      } else {
        picked.push_back(i);
      }
    }
    rc = shared(qsos, picked);
  }

  auto [sk, bug, ss] = removeTLVDuplicates(tlvSK, tlvBUG, tlvSS, tlvOrder);

  AwardMap m;
  m.reserve(24);
  m["D"] = std::move(d);
  m["H"] = std::move(h);
  m["J"] = std::move(j);
  m["WAS"] = std::move(was);
  m["WAS-D"] = std::move(wasD);
  m["WAS-H"] = std::move(wasH);
  m["WAS-J"] = std::move(wasJ);
  m["ASPEN"] = std::move(aspen);
  m["ASPEN_QRP"] = std::move(aspenQRP);
  m["P"] = std::move(pfx);
  m["QRP"] = std::move(qrp);
  m["DXC"] = std::move(dxc);
  m["DXQ"] = std::move(dxq);
  m["RC"] = std::move(rc);
  m["TLV_SK"] = std::move(sk);
  m["TLV_BUG"] = std::move(bug);
  m["TLV_SS"] = std::move(ss);
  return m;
}

std::tuple<QSOList, QSOList, QSOList> removeTLVDuplicates(const QSOList& sk, const QSOList& bug, const QSOList& ss,
                                                          const std::vector<std::string>& order) {
  enum { SK, BUG, SS };
  const QSOList* lists[3] = {&sk, &bug, &ss};
  StringSet in[3];
  for (int i = 0; i < 3; ++i)
    for (const auto& q : *lists[i]) in[i].insert(q.VORQNr);
  StringSet removed[3];
  auto left = [&](int i) { return static_cast<std::ptrdiff_t>(lists[i]->size() - removed[i].size()); };
  auto still = [&](int i, const std::string& n) { return in[i].contains(n) && !removed[i].contains(n); };

  for (const auto& n : order) {
    int count = 0;
    for (int i = 0; i < 3; ++i) count += in[i].contains(n) ? 1 : 0;
    for (int pass = 0; pass < count - 1; ++pass) {
      bool s = still(SK, n), b = still(BUG, n), w = still(SS, n);
      int choice = -1;
      if (s && b && w) {
        choice = left(BUG) < left(SK) ? SK : BUG;
        if (left(SS) >= left(choice)) choice = SS;
      } else if (s && b) {
        choice = left(BUG) < left(SK) ? SK : BUG;
      } else if (s && w) {
        choice = left(SS) > left(SK) ? SS : SK;
      } else if (b && w) {
        choice = left(SS) > left(BUG) ? SS : BUG;
      }
      if (choice >= 0) removed[choice].insert(n);
    }
  }

  auto keep = [&](int i) {
    QSOList out;
    for (std::size_t k = 0; k < lists[i]->size(); ++k)
      if (!removed[i].contains((*lists[i])[k].VORQNr)) out.pushShared(*lists[i], k);
    return out;
  };
  return {keep(SK), keep(BUG), keep(SS)};
}

}  // namespace vorq::skimmer
