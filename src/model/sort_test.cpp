/*
 * Tests the sort keys, their ties and the index map, and the number, date, time and power helpers
 * beside them. The small sort tests put a label in Call, sort by some key and read the labels back
 * with calls(), so an expected order reads as a plain list. Two larger tests fill contacts from a
 * seeded generator and take std::stable_sort over CompareQSOs as the reference for the sort's own
 * packed keys. There OriginalIndex is the contact's identity, which lets both the order and the
 * returned map be checked.
 */
#include "model/sort.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <limits>

#include "model/parse.hpp"

namespace vorq::model {
namespace {

using ::testing::ElementsAre;

QSO withCall(std::string call) {
  QSO q;
  q.Call = std::move(call);
  return q;
}

// Reads the labels in list order, for comparison with ElementsAre.
std::vector<std::string> calls(const std::vector<QSO>& qs) {
  std::vector<std::string> out;
  for (const auto& q : qs) out.push_back(q.Call);
  return out;
}

TEST(Sort, DateUnsetFirstAndUnsetTimeLastWithinDay) {
  std::vector<QSO> qs(4);
  qs[0].Call = "notime";
  qs[0].Date = MakeDate(2024, 3, 5);
  qs[1].Call = "late";
  qs[1].Date = MakeDate(2024, 3, 5);
  qs[1].TimeOn = TimeOfDay::FromHMS(23, 59, 59);
  qs[2].Call = "nodate";
  qs[2].TimeOn = TimeOfDay::FromHMS(1, 0, 0);
  qs[3].Call = "midnight";
  qs[3].Date = MakeDate(2024, 3, 5);
  qs[3].TimeOn = TimeOfDay::FromHMS(0, 0, 0);
  // An unset date has the smallest integer as its key, and an unset time counts as 86400, one past
  // 23:59:59 (86399), so "notime" follows "late" on the same day.
  SortQSOs(qs, "date", 1);
  EXPECT_THAT(calls(qs), ElementsAre("nodate", "midnight", "late", "notime"));
  // No two contacts share both date and time here, so descending is the exact mirror; with ties it
  // would not be.
  SortQSOs(qs, "date", -1);
  EXPECT_THAT(calls(qs), ElementsAre("notime", "late", "midnight", "nodate"));
}

TEST(Sort, BandOrderAndUnknownBandsEqualAtEnd) {
  std::vector<QSO> qs;
  // GetBandNum lower-cases and drops one trailing "m": "20M" becomes 20, but "70cm" leaves "70c"
  // and "1.25m" leaves "1.25". Neither is in its table, so both get 999, as does the empty band.
  for (const char* b : {"70cm", "160m", "", "2m", "1.25m", "20M", "6m"}) {
    QSO q = withCall(b);
    q.Band = b;
    qs.push_back(q);
  }
  SortQSOs(qs, "band", 1);
  // Unknown bands keep their input order (stable).
  EXPECT_THAT(calls(qs), ElementsAre("2m", "6m", "20M", "160m", "70cm", "", "1.25m"));
}

TEST(Sort, MemberNumbersNoneThenEmptyLast) {
  std::vector<QSO> qs;
  for (const char* v : {"", "none", "1234Hx8", "abc", "99", "NONE", "1234"}) {
    QSO q = withCall(v);
    q.VORQ = v;
    qs.push_back(q);
  }
  // Only leading digits count: "abc" is 0, and "1234Hx8" ties with "1234" at 1234. "none" in
  // either case is the largest integer less one, and an empty number is the largest.
  SortQSOs(qs, "vorq", 1);
  EXPECT_THAT(calls(qs), ElementsAre("abc", "99", "1234Hx8", "1234", "none", "NONE", ""));
  // Tied pairs stay in input order when descending: "none" is still before "NONE", and "1234Hx8"
  // before "1234".
  SortQSOs(qs, "vorq", -1);
  EXPECT_THAT(calls(qs), ElementsAre("", "none", "NONE", "1234Hx8", "1234", "99", "abc"));
}

TEST(Sort, QslScoreAndUpperCasedText) {
  std::vector<QSO> qs(4);
  qs[0].Call = "both", qs[0].QSLSent = "Y", qs[0].QSLRcvd = "Y";
  qs[1].Call = "sent", qs[1].QSLSent = "Y";
  // Sent counts 2 and received 1, and only a capital "Y" counts. The "y" here adds nothing, so
  // this contact scores 1 and stays below "sent" with 2.
  qs[2].Call = "rcvd", qs[2].QSLRcvd = "Y", qs[2].QSLSent = "y";
  qs[3].Call = "none";
  SortQSOs(qs, "qsl", 1);
  EXPECT_THAT(calls(qs), ElementsAre("none", "rcvd", "sent", "both"));

  std::vector<QSO> names(3);
  names[0].Call = "1", names[0].Name = "émile";
  names[1].Call = "2", names[1].Name = "Zed";
  // Without upper-casing, "adam" would follow "Zed", since small ASCII letters have higher byte
  // values than capitals.
  names[2].Call = "3", names[2].Name = "adam";
  SortQSOs(names, "name", 1);
  EXPECT_THAT(calls(names), ElementsAre("3", "2", "1"));  // ADAM < ZED < ÉMILE in bytes
}

TEST(Sort, FreqNaNAndUnparsedAsZero) {
  std::vector<QSO> qs;
  for (const char* f : {"14.050000", " 7.0", "NaN", "3.5", ""}) {
    QSO q = withCall(f);
    q.Freq = f;
    qs.push_back(q);
  }
  // The leading space makes " 7.0" unreadable to ParseFloat, so it counts as 0 and ties with the
  // empty text, keeping input order. NaN is placed below every number.
  SortQSOs(qs, "freq", 1);
  EXPECT_THAT(calls(qs), ElementsAre("NaN", " 7.0", "", "3.5", "14.050000"));
}

TEST(Sort, IndexMapAndFixedPoints) {
  std::vector<QSO> qs{withCall("C"), withCall("a"), withCall("B")};
  auto m = SortQSOsWithIndexMap(qs, "call", 1);
  EXPECT_THAT(calls(qs), ElementsAre("a", "B", "C"));
  // The map is indexed by the old position: "C" went from 0 to 2, "a" from 1 to 0 and "B" from 2
  // to 1.
  EXPECT_THAT(m, ElementsAre(2u, 0u, 1u));
  // Sorted again: identity.
  EXPECT_THAT(SortQSOsWithIndexMap(qs, "call", 1), ElementsAre(0u, 1u, 2u));
  // Unknown key, both directions: nothing moves.
  std::vector<QSO> un{withCall("z"), withCall("a")};
  // An unknown key yields no order at all, so the map is filled with the identity and applyOrder
  // is not run.
  EXPECT_THAT(SortQSOsWithIndexMap(un, "nosuch", 1), ElementsAre(0u, 1u));
  EXPECT_THAT(SortQSOsWithIndexMap(un, "nosuch", -1), ElementsAre(0u, 1u));
  EXPECT_THAT(calls(un), ElementsAre("z", "a"));
  // Ties keep their order in both directions.
  std::vector<QSO> ties{withCall("x"), withCall("X"), withCall("a")};
  // "x" and "X" are equal once upper-cased, so their positions decide, and position is compared
  // ascending in both directions.
  SortQSOs(ties, "call", -1);
  EXPECT_THAT(calls(ties), ElementsAre("x", "X", "a"));
}

TEST(Sort, EveryKeyIsKnownAndComparesTieBreaks) {
  EXPECT_EQ(SortFieldNames().size(), 28u);
  for (auto f : SortFieldNames()) EXPECT_TRUE(IsSortField(f)) << f;
  QSO a, b;
  a.VorqEvent = b.VorqEvent = "VORQ-QDR";
  a.Date = b.Date = MakeDate(2024, 1, 1);
  a.TimeOn = TimeOfDay::FromHMS(10, 0, 0);
  // The event texts and dates are equal, so the time decides: 36000 for 10:00:00 against 86400 for
  // unset.
  EXPECT_EQ(CompareQSOs("event", a, b), -1);  // unset time of b is later
  // The key reads TXPower alone; HasTXPower plays no part, so 0 < 5 decides.
  a.TXPower = 0, b.TXPower = 5, b.HasTXPower = false;
  EXPECT_EQ(CompareQSOs("txPwr", a, b), -1);
  a.OriginalIndex = -1, b.OriginalIndex = 0;
  EXPECT_EQ(CompareQSOs("id", a, b), -1);
  b.Modified = true;
  EXPECT_EQ(CompareQSOs("modified", b, a), 1);
  EXPECT_EQ(CompareQSOs("unknown", a, b), 0);
}

// Contacts of one minute, arrived in different orders at two members of a
// team: a team log orders them by their team ids, so both copies end alike
// in either direction; a contact without an id comes first among its equals.
// An own log keeps them in their order.
TEST(Sort, TeamLogBreaksTiesByTeamIDWhateverTheArrivalOrder) {
  auto contact = [](std::string call, std::string id, int minute) {
    QSO q = withCall(std::move(call));
    q.Date = MakeDate(2031, 1, 22);
    q.TimeOn = TimeOfDay::FromHMS(0, minute, 0);
    // Without an id the field is left out altogether; the comparison then sees empty text, which
    // precedes any other.
    if (!id.empty()) q.AppFields.Set(std::string(kTeamQSOIDField), std::move(id));
    return q;
  };
  // K4 is a minute earlier, so its id is never needed. The other four tie on date and time and
  // fall to the ids as bytes: none, "QX7AA-01", "QX7AA-ff", "QX7BB-0a".
  const std::vector<QSO> atA{contact("K3", "QX7BB-0a", 6), contact("K1", "QX7AA-ff", 6), contact("K0", "", 6),
                             contact("K2", "QX7AA-01", 6), contact("K4", "QX7AA-00", 5)};
  const std::vector<QSO> atB{contact("K4", "QX7AA-00", 5), contact("K2", "QX7AA-01", 6), contact("K1", "QX7AA-ff", 6),
                             contact("K0", "", 6), contact("K3", "QX7BB-0a", 6)};
  for (std::vector<QSO> qs : {atA, atB}) {
    SortQSOs(qs, "date", 1, SortTie::kTeamID);
    EXPECT_THAT(calls(qs), ElementsAre("K4", "K0", "K2", "K1", "K3"));
    // Sorted again: identity; placing one contact agrees with the sort.
    EXPECT_THAT(SortQSOsWithIndexMap(qs, "date", 1, SortTie::kTeamID), ElementsAre(0u, 1u, 2u, 3u, 4u));
    // CompareQSOs has to give the same verdict as the sort, or a contact placed by it would land
    // out of order. Without the team tie the same pair is equal, as the next check shows.
    EXPECT_EQ(CompareQSOs("date", qs[2], qs[3], SortTie::kTeamID), -1);
    EXPECT_EQ(CompareQSOs("date", qs[2], qs[3]), 0);
    // The ids follow the key's direction, unlike positions, so K0 without an id now comes last of
    // its minute.
    SortQSOs(qs, "date", -1, SortTie::kTeamID);
    EXPECT_THAT(calls(qs), ElementsAre("K3", "K1", "K2", "K0", "K4"));
  }
  std::vector<QSO> own = atA;
  // With the default tie the ids are ignored: the four contacts of minute 6 stay as they arrived
  // in atA, K3, K1, K0, K2.
  SortQSOs(own, "date", 1);
  EXPECT_THAT(calls(own), ElementsAre("K4", "K3", "K1", "K0", "K2"));
  LogFile team, mine;
  team.TeamLog = true;
  EXPECT_EQ(SortTieOf(team), SortTie::kTeamID);
  EXPECT_EQ(SortTieOf(mine), SortTie::kPosition);
}

// Every key in both directions against a plain stable sort by the key's
// comparison, on contacts with many ties and unset values.
TEST(Sort, AgreesWithStableSortByComparison) {
  // The fixed seed keeps a failure repeatable.
  std::mt19937 rng(7);
  // The list must not be empty, as its size is the divisor.
  auto pick = [&](std::initializer_list<const char*> l) { return std::string(*(l.begin() + rng() % l.size())); };
  std::vector<QSO> base(300);
  for (std::size_t i = 0; i < base.size(); ++i) {
    QSO& q = base[i];
    // A handful of values over 300 contacts forces many ties. "k1a" and "K1A" are equal under this
    // key, and "ä1" takes the full Unicode upper-casing instead of the ASCII loop.
    q.Call = pick({"k1a", "K1A", "W2B", "", "ä1"});
    q.Name = pick({"bob", "Bob", "émile", ""});
    // "-0", "0" and the empty text must all tie. Their bit patterns differ for -0 and 0, so
    // leadBits has to fold the two into one.
    q.Freq = pick({"14.050000", "7.030000", "NaN", "", "-0", "0"});
    q.Band = pick({"20m", "40m", "2m", "70cm", ""});
    q.VORQ = pick({"12", "12H", "NONE", "", "x"});
    // One draw serves eight fields, which costs no coverage because each of their keys reads just
    // one of them.
    q.RSTSent = q.RSTRcvd = q.Mode = q.State = q.Country = q.SPC = q.Grid = q.KeyType = pick({"599", "579", ""});
    // Comment and ContestID are drawn again below; the other four keep this value.
    q.Comment = q.QTH = q.Operator = q.StationCallsign = q.ContestID = q.VorqEvent = pick({"a", "B", "", "b"});
    // Texts beyond 8 bytes that share their first 8, letter case, accents,
    // and a NUL byte that pads a short text to the same first bytes.
    q.Comment = pick({"VORQ #123 tnx", "vorq #123 TNX", "VORQ #1234", "VORQ #12", "vorq #12", "élan vital",
                      "ÉLAN VITAL", "ab", ""});
    // Padded with zeros to 8 bytes, "ab" and "ab" plus NUL give the same leading number; only
    // their lengths, 2 and 3, send the comparison on to the texts. The explicit 3 is needed
    // because a plain literal would end at the NUL.
    if (rng() % 8 == 0) q.Comment = std::string("ab\0", 3);
    q.ContestID = pick({"VORQ-SPRINT-2024", "VORQ-SPRINT-2023", "CQ-WW-CW", "ab", ""});
    if (rng() % 8 == 0) q.ContestID = std::string("ab\0", 3);
    q.QSLSent = pick({"Y", "y", ""});
    q.QSLRcvd = pick({"Y", ""});
    q.DXCC = static_cast<std::int64_t>(rng() % 3);
    q.TXPower = static_cast<double>(rng() % 3);
    // About a quarter are NaN and the rest all 1.5, so this key has just two groups, each full of
    // ties.
    q.RXPower = rng() % 4 == 0 ? std::nan("") : 1.5;
    q.Modified = rng() % 2;
    if (rng() % 4) q.Date = MakeDate(2024, 1, 1 + rng() % 3);
    // Only seconds 0 to 2 occur, so contacts often share date and time and reach the team id or
    // the position.
    if (rng() % 4) q.TimeOn = TimeOfDay{static_cast<std::int32_t>(rng() % 3)};
    if (rng() % 4) q.TimeOff = TimeOfDay{static_cast<std::int32_t>(rng() % 3)};
    q.OriginalIndex = static_cast<std::int64_t>(i);
    if (rng() % 4) q.AppFields.Set(std::string(kTeamQSOIDField), pick({"QX7AA-0a", "QX7AA-0b", "QX7BB-0a"}));
  }
  for (std::string_view field : SortFieldNames()) {
    for (int order : {1, -1}) {
      for (SortTie tie : {SortTie::kPosition, SortTie::kTeamID}) {
        std::vector<QSO> want = base;
        std::stable_sort(want.begin(), want.end(), [&](const QSO& a, const QSO& b) {
          int c = CompareQSOs(field, a, b, tie);
          // Descending swaps the test rather than reversing the sorted list, since a reversal
          // would turn ties round as well.
          return order == -1 ? c > 0 : c < 0;
        });
        std::vector<QSO> got = base;
        auto m = SortQSOsWithIndexMap(got, field, order, tie);
        // Contacts are told apart by their original index (NaN powers make
        // whole-record equality useless here).
        auto ids = [](const std::vector<QSO>& qs) {
          std::vector<std::int64_t> out;
          for (const auto& q : qs) out.push_back(q.OriginalIndex);
          return out;
        };
        ASSERT_EQ(ids(got), ids(want)) << field << " " << order << " " << static_cast<int>(tie);
        // The order alone says nothing about the map, so each old position is followed through m
        // to the contact that stood there.
        for (std::size_t old = 0; old < base.size(); ++old) ASSERT_EQ(got[m[old]].OriginalIndex, base[old].OriginalIndex);
      }
    }
  }
}

// A log large enough to be sorted and reordered on several threads ends in
// the same order as a stable sort by the comparison.
TEST(Sort, LargeLogAgreesWithStableSortByComparison) {
  std::mt19937 rng(11);
  // This is above the 16384 entries at which the sort splits into eight shares, here of 5000 each,
  // which are then merged. It is also above the 8192 block size used to build keys that have no
  // text, such as "date".
  std::vector<QSO> base(40000);
  for (std::size_t i = 0; i < base.size(); ++i) {
    QSO& q = base[i];
    q.Call = std::string(1, static_cast<char>('A' + rng() % 26)) + std::to_string(rng() % 10);
    // The filled comments share their first 8 bytes, "a longer", so comparing two of them has to
    // read the full texts.
    q.Comment = rng() % 2 ? "a longer comment than a short string holds " + std::to_string(rng() % 50) : "";
    q.Date = MakeDate(2020 + static_cast<int>(rng() % 5), 1 + rng() % 12, 1 + rng() % 28);
    q.OriginalIndex = static_cast<std::int64_t>(i);
  }
  for (std::string_view field : {"call", "date", "comment"}) {
    for (int order : {1, -1}) {
      std::vector<std::int64_t> want(base.size());
      // Sorting pointers spares moving the contacts for the reference order. They stay valid
      // because base is not changed after this.
      std::vector<const QSO*> ptrs;
      for (const auto& q : base) ptrs.push_back(&q);
      std::stable_sort(ptrs.begin(), ptrs.end(), [&](const QSO* a, const QSO* b) {
        int c = CompareQSOs(field, *a, *b);
        return order == -1 ? c > 0 : c < 0;
      });
      for (std::size_t i = 0; i < ptrs.size(); ++i) want[i] = ptrs[i]->OriginalIndex;
      std::vector<QSO> got = base;
      auto m = SortQSOsWithIndexMap(got, field, order);
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].OriginalIndex, want[i]) << field << " " << order << " at " << i;
        // Comparing whole records catches a contact that was lost or emptied while being moved. It
        // works here because the powers keep their default 0; a NaN would make a record unequal to
        // itself.
        ASSERT_EQ(got[i], base[static_cast<std::size_t>(want[i])]);
      }
      for (std::size_t old = 0; old < base.size(); ++old) ASSERT_EQ(got[m[old]].OriginalIndex, base[old].OriginalIndex);
    }
  }
}

TEST(Parse, StrictNumbers) {
  EXPECT_EQ(ParseFloat("14.05"), 14.05);
  EXPECT_EQ(ParseFloat("+5"), 5.0);
  // Leading space is not skipped, and in the next case the "x" is left unread; a number must fill
  // the whole text.
  EXPECT_FALSE(ParseFloat(" 5"));
  EXPECT_FALSE(ParseFloat("5x"));
  EXPECT_FALSE(ParseFloat(""));
  EXPECT_FALSE(ParseFloat("1e999"));
  EXPECT_TRUE(std::isinf(*ParseFloat("Inf")));
  // Twenty digits overflow 64 bits, so the value is capped at the maximum less 2, still below
  // "NONE" and the empty number.
  EXPECT_EQ(VorqToNum("99999999999999999999"), std::numeric_limits<std::int64_t>::max() - 2);
}

TEST(Format, DatesTimesPowers) {
  EXPECT_EQ(FormatYYYYMMDD(MakeDate(2024, 3, 5)), "20240305");
  EXPECT_EQ(FormatMMDDYYYY(MakeDate(2024, 3, 5)), "03/05/2024");
  EXPECT_EQ(FormatHHMMSS(TimeOfDay{0}), "000000");
  EXPECT_EQ(FormatHHMMSSColon(TimeOfDay::FromHMS(23, 5, 9)), "23:05:09");
  EXPECT_EQ(FormatHHMMSS(std::nullopt), "");
  // Both sides of the short way and of printf's.
  EXPECT_EQ(FormatYYYYMMDD(MakeDate(0, 1, 9)), "00000109");
  EXPECT_EQ(FormatYYYYMMDD(MakeDate(9999, 12, 31)), "99991231");
  EXPECT_EQ(FormatYYYYMMDD(MakeDate(10000, 1, 1)), "100000101");
  EXPECT_EQ(FormatYYYYMMDD(MakeDate(-5, 1, 1)), "-0050101");
  EXPECT_EQ(FormatHHMMSS(TimeOfDay{86399}), "235959");
  EXPECT_EQ(FormatHHMMSSColon(TimeOfDay{0}), "00:00:00");
  // Times outside the day go through snprintf: 86400 / 3600 is 24, and -1 leaves hour and minute 0
  // with second -1.
  EXPECT_EQ(FormatHHMMSS(TimeOfDay{86400}), "240000");
  EXPECT_EQ(FormatHHMMSSColon(TimeOfDay{-1}), "00:00:-1");
  EXPECT_FALSE(MakeDate(2023, 2, 29));
  EXPECT_EQ(NextDay(*MakeDate(2024, 12, 31)), *MakeDate(2025, 1, 1));
  EXPECT_EQ(FormatPower(5), "5");
  EXPECT_EQ(FormatPower(0.5), "0.5");
  EXPECT_EQ(FormatPower(0), "0");
  EXPECT_EQ(FormatPower(1e21), "1000000000000000000000");
  EXPECT_EQ(FormatPower(0.1), "0.1");
}

}  // namespace
}  // namespace vorq::model
