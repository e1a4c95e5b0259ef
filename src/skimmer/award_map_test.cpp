/*
 * Runs ExtractAwards and removeTLVDuplicates on small hand-made logs and checks which contacts end
 * up on which award list, and in what order. The helpers build contacts that differ only in what a
 * test needs; the resulting lists are then reduced to their calls or member numbers and compared
 * with the expected ones. Log order is often set against date order or text order, so a list that
 * picks or sorts by the wrong rule gives a different answer. The tests share no state.
 */
#include "skimmer/award_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace vorq::skimmer {
namespace {

using namespace std::chrono;

Time day(int d, int h = 12) { return Time{sys_days{year{2020} / 5 / d}.time_since_epoch() + hours{h}}; }

// Date and time on have fixed forms, so contacts of one day tie until a test changes one of them.
// Even without an award flag a contact counts for D, which takes each member's first contact.
ProcessedQSO pq(std::string nr, Time t, std::string call = "") {
  ProcessedQSO p;
  p.VORQNr = nr;
  p.Call = call.empty() ? "QA" + nr : call;
  p.QSODate = t;
  p.TimeOn = "1200";
  p.Band = "20m";
  return p;
}

// Throws when the key is missing or holds another kind of value. The reference points into the
// map, so the map must outlive its use.
const QSOList& list(const AwardMap& m, const std::string& key) { return std::get<QSOList>(m.at(key)); }

std::vector<std::string> numbers(const QSOList& l) {
  std::vector<std::string> out;
  for (const auto& q : l) out.push_back(q.VORQNr);
  return out;
}
std::vector<std::string> calls(const QSOList& l) {
  std::vector<std::string> out;
  for (const auto& q : l) out.push_back(q.Call);
  return out;
}

TEST(SkimmerExtract, EmptyListGivesAllSeventeenKeys) {
  auto m = ExtractAwards(Config{}, {});
  for (const char* key : {"D", "H", "J", "WAS", "WAS-D", "WAS-H", "WAS-J", "ASPEN", "ASPEN_QRP", "P", "QRP", "DXC",
                          "DXQ", "RC", "TLV_SK", "TLV_BUG", "TLV_SS"}) {
    // Stops here on a missing key, since list() would throw on it.
    ASSERT_TRUE(m.contains(key)) << key;
    EXPECT_TRUE(list(m, key).empty()) << key;
  }
  EXPECT_EQ(m.size(), 17u);
}

TEST(SkimmerExtract, DateOrderedAndLogOrderedKeys) {
  // One member, the later-dated contact first in the log.
  ProcessedQSO late = pq("1", day(10), "LATE"), early = pq("1", day(2), "EARLY");
  for (auto* q : {&late, &early}) {
    q->DXQQSO = q->DXCQSO = q->WasQSO = q->HalvAwardQSO = true;
    q->DXCode = "230";
    q->State = "TX";
  }
  // Has no award flags, so it may show up on D only.
  ProcessedQSO other = pq("2", day(1));
  auto m = ExtractAwards(Config{}, {late, early, other});
  EXPECT_EQ(calls(list(m, "D")), (std::vector<std::string>{"QA2", "EARLY"}));
  EXPECT_EQ(calls(list(m, "H")), std::vector<std::string>{"EARLY"});
  EXPECT_EQ(calls(list(m, "DXQ")), std::vector<std::string>{"EARLY"});
  EXPECT_EQ(calls(list(m, "DXC")), std::vector<std::string>{"LATE"});
  EXPECT_EQ(calls(list(m, "WAS")), std::vector<std::string>{"LATE"});
}

TEST(SkimmerExtract, QRPKeepsTheFirstTwoWayContactPerMemberAndBand) {
  auto one = [](Time t, std::string band, bool twoWay, std::string call) {
    ProcessedQSO q = pq("1", t, call);
    q.Band = band;
    q.QRPx1QSO = true;
    q.QRPx2QSO = twoWay;
    return q;
  };
  // A takes the 20m slot and B the 40m slot. C replaces A because it is two-way, and D can't
  // replace C, which is two-way already. Sorting by date then puts B (day 2) before C (day 3).
  auto m = ExtractAwards(Config{}, {one(day(1), "20m", false, "A"), one(day(2), "40m", false, "B"),
                                    one(day(3), "20M", true, "C"), one(day(4), "20m", true, "D")});
  // "20M" and "20m" are one band: a second spelling does not add points.
  EXPECT_EQ(calls(list(m, "QRP")), (std::vector<std::string>{"B", "C"}));
}

TEST(SkimmerExtract, AspenPairsByNormalisedBand) {
  auto one = [](std::string band, bool qrp, std::string call) {
    ProcessedQSO q = pq("1", day(1), call);
    q.Band = band;
    q.AspenEntity = "ON";
    q.QRPx1QSO = qrp;
    return q;
  };
  // B repeats A's entity and band, so ASPEN skips it, but ASPEN_QRP keeps its own record of pairs
  // seen and A, not being QRP, never entered it.
  auto m = ExtractAwards(Config{}, {one("20M", false, "A"), one("20m", true, "B"), one("40m", false, "C")});
  EXPECT_EQ(calls(list(m, "ASPEN")), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(calls(list(m, "ASPEN_QRP")), std::vector<std::string>{"B"});
}

TEST(SkimmerExtract, PrefixKeepsTheMostPoints) {
  auto one = [](std::string pts, std::string pfx, std::string call) {
    ProcessedQSO q = pq(pts, day(1), call);
    q.Pfx = pfx;
    q.PfxPts = pts;
    return q;
  };
  // Both log orders must give QA1Y: 1200 beats 500 as a number, though "1200" sorts before "500"
  // as text, and QA1A with equal points doesn't displace the earlier contact. Prefixes are
  // case-sensitive, so QB2 and qb2 stay apart.
  for (bool reversed : {false, true}) {
    QSOList in = {one("500", "QA1", "QA1X"), one("1200", "QA1", "QA1Y"), one("1200", "QA1", "QA1A"),
                  one("7", "QB2", "QB2A"), one("9", "qb2", "qb2a")};
    if (reversed) std::swap(in[0], in[1]);
    auto m = ExtractAwards(Config{}, in);
    EXPECT_EQ(calls(list(m, "P")), (std::vector<std::string>{"QA1Y", "QB2A", "qb2a"})) << reversed;
  }
}

TEST(SkimmerExtract, RagChewRunsCountOnceWithTheLongest) {
  auto one = [](std::string nr, int mins, int d) {
    ProcessedQSO q = pq(nr, day(d));
    q.RagChewQSO = true;
    q.RagChewMins = mins;
    return q;
  };
  // By date the log reads A 40, A 50, B 35, A 45. The first two merge into 50; B ends that run, so
  // the last A starts a new entry.
  auto m = ExtractAwards(Config{}, {one("A", 45, 4), one("A", 40, 1), one("B", 35, 3), one("A", 50, 2)});
  const auto& rc = list(m, "RC");
  ASSERT_EQ(numbers(rc), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(rc[0].RagChewMins, 50);
  EXPECT_EQ(rc[1].RagChewMins, 35);
  EXPECT_EQ(rc[2].RagChewMins, 45);
}

// The sorted lists order times and calls exactly as texts compare, however
// long the texts and whatever their bytes, and keep the log order of equals.
TEST(SkimmerExtract, SortedListsOrderTimesAndCallsAsTexts) {
  // The explicit lengths keep the trailing zero bytes, which a plain literal would lose. "12" and
  // "12\0" give the same eight-byte head, so their sizes decide; "12000000" and its longer forms
  // need the whole text compared. "\xff" must sort last, as an unsigned byte.
  const std::vector<std::string> times = {std::string("12\0", 3), "120000", "12", "", "1200000000",
                                          std::string("12000000\0", 9), "120000001", "12000000\x01", "\xff", "1200",
                                          "12000000", "0", "12000000"};
  QSOList in;
  for (std::size_t i = 0; i < times.size(); ++i) {
    // A separate member per contact keeps D from dropping any and RC from merging any.
    ProcessedQSO q = pq(std::to_string(i), day(1), "C" + std::to_string(i));
    q.TimeOn = times[i];
    q.RagChewQSO = true;
    in.push_back(q);
  }
  std::vector<std::size_t> order(times.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so the two "12000000" entries stay in log order, C10 before C12.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return times[a] < times[b]; });
  std::vector<std::string> want;
  for (auto i : order) want.push_back("C" + std::to_string(i));
  auto m = ExtractAwards(Config{}, in);
  EXPECT_EQ(calls(list(m, "D")), want);
  EXPECT_EQ(calls(list(m, "RC")), want);

  // QRP contacts at one time are ordered by call.
  const std::vector<std::string> qrpCalls = {"QA1AAAAAB", "QA1AAAAA", "QA1AAAAAAA", "QA1AAAAB", "QA1AAAAAAB", "QA1AAAAA/P"};
  QSOList qrp;
  for (std::size_t i = 0; i < qrpCalls.size(); ++i) {
    ProcessedQSO q = pq(std::to_string(i), day(1), qrpCalls[i]);
    q.QRPx1QSO = true;
    qrp.push_back(q);
  }
  // Five of these calls share their first eight bytes, so only a comparison of the whole text can
  // order them. No two are equal, so a plain sort has one result.
  std::vector<std::string> sortedCalls = qrpCalls;
  std::sort(sortedCalls.begin(), sortedCalls.end());
  EXPECT_EQ(calls(list(ExtractAwards(Config{}, qrp), "QRP")), sortedCalls);
}

// The lists share the records of the list they were picked from and keep
// them when that list is gone.
TEST(SkimmerExtract, ListsKeepTheirRecordsWhenTheRunIsGone) {
  AwardMap m;
  {
    QSOList run = {pq("1", day(2)), pq("2", day(1))};
    m = ExtractAwards(Config{}, run);
    // Comparing addresses proves that the record is shared, not copied. Member 1 has the later
    // date, so run[0] is second on D.
    EXPECT_EQ(&list(m, "D")[1], &std::as_const(run)[0]);
  }
  EXPECT_EQ(numbers(list(m, "D")), (std::vector<std::string>{"2", "1"}));
}

QSOList members(std::initializer_list<const char*> nrs) {
  QSOList out;
  for (const char* n : nrs) out.push_back(pq(n, day(1)));
  return out;
}

TEST(SkimmerExtract, RemoveTLVDuplicates) {
  struct Case {
    QSOList sk, bug, ss;
    std::vector<std::string> order, wantSK, wantBUG, wantSS;
  };
  // In the last case A is on lists of 1, 3 and 2 members. The first pass takes it off BUG, the
  // longest, and the second off SS, 2 against 1, which leaves it on SK. A member missing from the
  // order would not be taken off any list.
  const Case cases[] = {
      {members({"A", "B", "C"}), members({"A", "D"}), members({"E"}), {"A", "B", "C", "D", "E"},
       {"B", "C"}, {"A", "D"}, {"E"}},
      {members({"A"}), members({"A"}), members({"A"}), {"A"}, {"A"}, {}, {}},
      {members({"A"}), members({"A"}), members({}), {"A"}, {"A"}, {}, {}},      // equal: off BUG
      {members({"A"}), members({}), members({"A"}), {"A"}, {}, {}, {"A"}},      // equal: off SK
      {members({}), members({"A"}), members({"A", "B"}), {"A", "B"}, {}, {"A"}, {"B"}},
      {members({"A"}), members({"A", "B", "C"}), members({"A", "D"}), {"A", "B", "C", "D"}, {"A"}, {"B", "C"}, {"D"}},
  };
  for (const auto& tc : cases) {
    auto [sk, bug, ss] = removeTLVDuplicates(tc.sk, tc.bug, tc.ss, tc.order);
    EXPECT_EQ(numbers(sk), tc.wantSK);
    EXPECT_EQ(numbers(bug), tc.wantBUG);
    EXPECT_EQ(numbers(ss), tc.wantSS);
  }
}

TEST(SkimmerExtract, TLVListsFromKeyTypes) {
  auto one = [](std::string nr, std::string key) {
    ProcessedQSO q = pq(nr, day(1));
    q.TLVQSO = true;
    q.KeyType = key;
    return q;
  };
  // The lower-case and short key types must normalise to SK, BUG or SS, because a contact with any
  // other result joins none of the three lists.
  auto m = ExtractAwards(Config{}, {one("A", "sk"), one("A", "bug"), one("B", "BUG"), one("C", "s"), one("C", "SS")});
  // A is in SK {A, C} and BUG {A, B}: equal sizes take it off BUG; then C
  // is in SK {A, C} and SS {C}: SK is longer.
  EXPECT_EQ(numbers(list(m, "TLV_SK")), std::vector<std::string>{"A"});
  EXPECT_EQ(numbers(list(m, "TLV_BUG")), std::vector<std::string>{"B"});
  EXPECT_EQ(numbers(list(m, "TLV_SS")), std::vector<std::string>{"C"});
}

}  // namespace
}  // namespace vorq::skimmer
