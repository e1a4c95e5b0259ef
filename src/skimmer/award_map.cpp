#include "skimmer/award_map.hpp"

#include <algorithm>
#include <cstdint>

#include "util/band.hpp"
#include "util/number.hpp"

namespace vorq::skimmer {
namespace {

bool byDate(const ProcessedQSO& a, const ProcessedQSO& b) { return a.QSODate < b.QSODate; }
bool byDateTimeOn(const ProcessedQSO& a, const ProcessedQSO& b) {
  return std::tie(a.QSODate, a.TimeOn) < std::tie(b.QSODate, b.TimeOn);
}

std::int64_t points(const std::string& s) { return util::ParseInt64(s).value_or(0); }

// Copies the records pointed at into `list`, in order.
void copyOut(const std::vector<const ProcessedQSO*>& from, QSOList& list) {
  list.reserve(from.size());
  for (const auto* q : from) list.push_back(*q);
}

// Appends `q` to `list` when `key` is new in `seen`.
void firstPer(StringSet& seen, const std::string& key, QSOList& list, const ProcessedQSO& q) {
  if (seen.insert(key).second) list.push_back(q);
}

}  // namespace

AwardMap ExtractAwards(const Config&, const std::vector<ProcessedQSO>& qsos) {
  // The orders are worked out on pointers: the records are large, and
  // sorting them by value moves every one of them many times.
  std::vector<const ProcessedQSO*> byDateList;
  byDateList.reserve(qsos.size());
  for (const auto& q : qsos) byDateList.push_back(&q);
  std::stable_sort(byDateList.begin(), byDateList.end(), [](auto* a, auto* b) { return byDate(*a, *b); });

  QSOList d, h, j;
  {
    StringSet sd, sh, sj;
    std::vector<const ProcessedQSO*> pd, ph, pj;
    for (const auto* q : byDateList) {
      if (sd.insert(q->VORQNr).second) pd.push_back(q);
      if (q->HalvAwardQSO && sh.insert(q->VORQNr).second) ph.push_back(q);
      if (q->JorvAwardQSO && sj.insert(q->VORQNr).second) pj.push_back(q);
    }
    const std::pair<std::vector<const ProcessedQSO*>*, QSOList*> lists[] = {{&pd, &d}, {&ph, &h}, {&pj, &j}};
    for (auto [from, to] : lists) {
      std::stable_sort(from->begin(), from->end(), [](auto* a, auto* b) { return byDateTimeOn(*a, *b); });
      copyOut(*from, *to);
    }
  }

  QSOList was, wasD, wasH, wasJ, aspen, aspenQRP, dxc, tlvSK, tlvBUG, tlvSS;
  std::vector<std::string> tlvOrder;
  {
    StringSet s0, s1, s2, s3, sa, saq, sdxc, ssk, sbug, sss, sorder;
    std::unordered_map<std::string, ProcessedQSO> prefixes;
    for (const auto& q : qsos) {
      if (q.WasQSO) firstPer(s0, q.State, was, q);
      if (q.WasDQSO) firstPer(s1, q.State, wasD, q);
      if (q.WasHQSO) firstPer(s2, q.State, wasH, q);
      if (q.WasJQSO) firstPer(s3, q.State, wasJ, q);
      if (!q.AspenEntity.empty()) {
        std::string key = q.AspenEntity + "|" + util::NormalizeBand(q.Band);
        firstPer(sa, key, aspen, q);
        if (q.QRPx1QSO) firstPer(saq, key, aspenQRP, q);
      }
      if (q.DXCQSO) firstPer(sdxc, q.DXCode, dxc, q);
      if (q.TLVQSO) {
        if (sorder.insert(q.VORQNr).second) tlvOrder.push_back(q.VORQNr);
        std::string kt = normalizeSkimmerTLVKeyType(q.KeyType);
        if (kt == "SK") firstPer(ssk, q.VORQNr, tlvSK, q);
        if (kt == "BUG") firstPer(sbug, q.VORQNr, tlvBUG, q);
        if (kt == "SS") firstPer(sss, q.VORQNr, tlvSS, q);
      }
    }
  }

  // Prefix: per prefix the contact with the most points, the first of equals.
  QSOList pfx;
  {
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& q : qsos) {
      if (q.Pfx.empty() || q.PfxPts.empty()) continue;
      auto [it, isNew] = at.try_emplace(q.Pfx, pfx.size());
      if (isNew)
        pfx.push_back(q);
      else if (points(q.PfxPts) > points(pfx[it->second].PfxPts))
        pfx[it->second] = q;
    }
    std::stable_sort(pfx.begin(), pfx.end(),
                     [](const auto& a, const auto& b) { return std::tie(a.Pfx, a.Call) < std::tie(b.Pfx, b.Call); });
  }

  // QRP: per member and band, the first two-way contact, else the first one.
  // The band is keyed in its normalised form: "20M" and "20m" are one band.
  QSOList qrp;
  {
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& q : qsos) {
      if (!q.QRPx1QSO) continue;
      auto [it, isNew] = at.try_emplace(q.VORQNr + "_" + util::NormalizeBand(q.Band), qrp.size());
      if (isNew)
        qrp.push_back(q);
      else if (q.QRPx2QSO && !qrp[it->second].QRPx2QSO)
        qrp[it->second] = q;
    }
    std::stable_sort(qrp.begin(), qrp.end(), [](const auto& a, const auto& b) {
      return std::tie(a.QSODate, a.TimeOn, a.Call) < std::tie(b.QSODate, b.TimeOn, b.Call);
    });
  }

  QSOList dxq;
  {
    StringSet seen;
    std::vector<const ProcessedQSO*> picked;
    for (const auto* q : byDateList)
      if (q->DXQQSO && seen.insert(q->VORQNr).second) picked.push_back(q);
    copyOut(picked, dxq);
  }

  // Rag chew: consecutive rag chews with one member count once, the longest.
  QSOList rc;
  {
    std::vector<const ProcessedQSO*> sorted;
    sorted.reserve(qsos.size());
    for (const auto& q : qsos)
      if (q.RagChewQSO) sorted.push_back(&q);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return byDateTimeOn(*a, *b); });
    std::vector<const ProcessedQSO*> picked;
    for (const auto* q : sorted) {
      if (!picked.empty() && picked.back()->VORQNr == q->VORQNr) {
        if (q->RagChewMins > picked.back()->RagChewMins) picked.back() = q;
      } else {
        picked.push_back(q);
      }
    }
    copyOut(picked, rc);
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
    for (const auto& q : *lists[i])
      if (!removed[i].contains(q.VORQNr)) out.push_back(q);
    return out;
  };
  return {keep(SK), keep(BUG), keep(SS)};
}

}  // namespace vorq::skimmer
