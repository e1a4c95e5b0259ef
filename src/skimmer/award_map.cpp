#include "skimmer/award_map.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "util/band.hpp"
#include "util/number.hpp"
#include "util/task_pool.hpp"

namespace vorq::skimmer {
namespace {

// The lists are worked out on positions in the run's list: its records are
// large, and sorting or copying them would move every one of them.
using Pos = std::uint32_t;
using Positions = std::vector<Pos>;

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

// Keys read from the records, which outlive every set and map of one call
// (open addressing: no allocation per key, and none of them is walked, so
// their order never shows).
using ViewSet = boost::unordered_flat_set<std::string_view, std::hash<std::string_view>>;
template <class Value>
using ViewMap = boost::unordered_flat_map<std::string_view, Value, std::hash<std::string_view>>;
using TextSet = boost::unordered_flat_set<std::string, std::hash<std::string>>;

// The lists that keep list order: the four WAS lists, Aspen, DXC and the
// three Tri-Lever lists (each member on one only).
struct InListOrder {
  QSOList was, wasD, wasH, wasJ, aspen, aspenQRP, dxc, sk, bug, ss;
};

InListOrder listOrdered(const QSOList& qsos) {
  InListOrder out;
  QSOList tlvSK, tlvBUG, tlvSS;
  std::vector<std::string> tlvOrder;
  ViewSet s0, s1, s2, s3, sdxc, sorder, ssk, sbug, sss;
  TextSet sa, saq;
  // Appends the record at `i` when `key` is new in `seen`.
  auto firstPer = [&](auto& seen, const auto& key, QSOList& list, Pos i) {
    if (seen.insert(key).second) list.pushShared(qsos, i);
  };
  for (Pos i = 0; i < qsos.size(); ++i) {
    const ProcessedQSO& q = qsos[i];
    if (q.WasQSO) firstPer(s0, q.State, out.was, i);
    if (q.WasDQSO) firstPer(s1, q.State, out.wasD, i);
    if (q.WasHQSO) firstPer(s2, q.State, out.wasH, i);
    if (q.WasJQSO) firstPer(s3, q.State, out.wasJ, i);
    if (!q.AspenEntity.empty()) {
      std::string key = q.AspenEntity + "|" + util::NormalizeBand(q.Band);
      firstPer(sa, key, out.aspen, i);
      if (q.QRPx1QSO) firstPer(saq, key, out.aspenQRP, i);
    }
    if (q.DXCQSO) firstPer(sdxc, q.DXCode, out.dxc, i);
    if (q.TLVQSO) {
      if (sorder.insert(q.VORQNr).second) tlvOrder.push_back(q.VORQNr);
      const std::string kt = normalizeSkimmerTLVKeyType(q.KeyType);
      if (kt == "SK") firstPer(ssk, q.VORQNr, tlvSK, i);
      if (kt == "BUG") firstPer(sbug, q.VORQNr, tlvBUG, i);
      if (kt == "SS") firstPer(sss, q.VORQNr, tlvSS, i);
    }
  }
  std::tie(out.sk, out.bug, out.ss) = removeTLVDuplicates(tlvSK, tlvBUG, tlvSS, tlvOrder);
  return out;
}

// What the date-ordered lists read of a contact, kept small and together.
struct Brief {
  Time date;
  Pos member;  // the member number, as an index into the numbers seen
  bool halvert, jorvath, dxq;
};

// The lists in date order: D, H, J (each member's first contact, ordered by
// date and time on), DXQ, and the rag chews.
struct InDateOrder {
  QSOList d, h, j, dxq, rc;
};

InDateOrder dateOrdered(const QSOList& qsos) {
  const std::size_t n = qsos.size();
  std::vector<Brief> brief(n);
  Positions ragChews;
  {
    ViewMap<Pos> memberIndex;
    memberIndex.reserve(n);
    for (Pos i = 0; i < n; ++i) {
      const ProcessedQSO& q = qsos[i];
      const Pos member = memberIndex.try_emplace(q.VORQNr, static_cast<Pos>(memberIndex.size())).first->second;
      brief[i] = {q.QSODate, member, q.HalvAwardQSO, q.JorvAwardQSO, q.DXQQSO};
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

  InDateOrder out;
  {
    std::vector<unsigned char> seen(n, 0);  // per member index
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
    const std::pair<Positions*, QSOList*> lists[] = {{&pd, &out.d}, {&ph, &out.h}, {&pj, &out.j}};
    for (auto [from, to] : lists) {
      sortBy(qsos, *from, dateTimeOn);
      *to = shared(qsos, *from);
    }
    out.dxq = shared(qsos, px);
  }

  // Rag chew: consecutive rag chews with one member count once, the longest.
  sortBy(qsos, ragChews, dateTimeOn);
  Positions picked;
  for (Pos i : ragChews) {
    if (!picked.empty() && brief[picked.back()].member == brief[i].member) {
      if (qsos[i].RagChewMins > qsos[picked.back()].RagChewMins) picked.back() = i;
    } else {
      picked.push_back(i);
    }
  }
  out.rc = shared(qsos, picked);
  return out;
}

// Prefix: per prefix the contact with the most points, the first of equals,
// ordered by prefix and call.
QSOList prefixes(const QSOList& qsos) {
  Positions picked;
  ViewMap<std::size_t> at;
  for (Pos i = 0; i < qsos.size(); ++i) {
    const ProcessedQSO& q = qsos[i];
    if (q.Pfx.empty() || q.PfxPts.empty()) continue;
    auto [it, first] = at.try_emplace(q.Pfx, picked.size());
    if (first)
      picked.push_back(i);
    else if (points(q.PfxPts) > points(qsos[picked[it->second]].PfxPts))
      picked[it->second] = i;
  }
  sortBy(qsos, picked, [](const ProcessedQSO& q) { return std::make_tuple(TextKey(q.Pfx), TextKey(q.Call)); });
  return shared(qsos, picked);
}

// QRP: per member and band, the first two-way contact, else the first one,
// ordered by date, time on and call. The band is keyed in its normalised
// form: "20M" and "20m" are one band.
QSOList qrpContacts(const QSOList& qsos) {
  Positions picked;
  boost::unordered_flat_map<std::string, std::size_t, std::hash<std::string>> at;
  for (Pos i = 0; i < qsos.size(); ++i) {
    const ProcessedQSO& q = qsos[i];
    if (!q.QRPx1QSO) continue;
    auto [it, first] = at.try_emplace(q.VORQNr + "_" + util::NormalizeBand(q.Band), picked.size());
    if (first)
      picked.push_back(i);
    else if (q.QRPx2QSO && !qsos[picked[it->second]].QRPx2QSO)
      picked[it->second] = i;
  }
  sortBy(qsos, picked,
         [](const ProcessedQSO& q) { return std::make_tuple(q.QSODate, TextKey(q.TimeOn), TextKey(q.Call)); });
  return shared(qsos, picked);
}

}  // namespace

AwardMap ExtractAwards(const Config&, const QSOList& qsos) {
  // Three independent jobs, each reading the records on its own and
  // writing only its own lists, run side by side.
  InListOrder inList;
  InDateOrder inDate;
  QSOList pfx, qrp;
  util::TaskPool::shared().run(3, [&](std::size_t job) {
    if (job == 0) inDate = dateOrdered(qsos);
    if (job == 1) inList = listOrdered(qsos);
    if (job == 2) {
      pfx = prefixes(qsos);
      qrp = qrpContacts(qsos);
    }
  });
  auto& [was, wasD, wasH, wasJ, aspen, aspenQRP, dxc, sk, bug, ss] = inList;
  auto& [d, h, j, dxq, rc] = inDate;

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
