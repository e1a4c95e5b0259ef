/*
 * Checks how member list text becomes a MemberDB and what its lookups then answer. Tests hand
 * short pipe-separated lists to parse, which goes through ParseText, and compare the answers with
 * tables of inputs and expected member numbers; nr turns a found or missing member into text that
 * reads well in a failure message. Many lookup tests share kClub, whose rows are made to clash
 * with each other, so a row changed there can shift the expectations of several tests. Found
 * members point into the list, so a test holds its MemberDBPtr in a local while it uses them.
 */
#include "membership/membership.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "membership/dates.hpp"

namespace vorq::membership {
namespace {

using namespace std::chrono;

// A parse failure is recorded but does not stop the test: the caller gets an empty list instead,
// so it can dereference the result and goes on to report its own mismatches.
MemberDBPtr parse(std::string_view text) {
  auto db = ParseText(text);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
  return db.value_or(NewMemberDB());
}

// The number of the member a lookup found, "-" for none.
std::string nr(const Member* m) { return m == nullptr ? "-" : m->VORQNr; }

TEST(ParseReader, RowsColumnsAndHeader) {
  const MemberDBPtr db = parse(
      "vorqnr|call|name\r\n"
      "\r\n"
      "  1234H | qx2abc |  Ann  | Springfield | MA | qx1old , ,QX3NEW | 1234 | 0291 | 5 Mar 2010 | 05 Mar 2011 | "
      "2012-03-05 | 0000-00-00 | 31 Feb 2010 | United States | A | Smith | extra | more\r\n"
      "VORQNR|CALL|NAME\n"  // a header text after the first line is a member row
      "42\n"                // no call: dropped
      "1234H|w9xyz|Bob");
  // Five lines follow the header: the blank one is skipped and "42" is dropped, which leaves
  // three. ASSERT stops the test here on another count, since the lines below index Members up to
  // 2.
  ASSERT_EQ(db->Count(), 3u);
  const Member& m = db->Members[0];
  EXPECT_EQ(m.VORQ, "1234H");
  EXPECT_EQ(m.Call, "QX2ABC");
  EXPECT_EQ(m.Name, "Ann");
  EXPECT_EQ(m.QTH, "Springfield");
  EXPECT_EQ(m.SPC, "MA");
  // The column is trimmed at its ends and upper-cased as one text, so the blank item between the
  // commas stays in the record. Splitting happens for the index, which holds just QX1OLD and
  // QX3NEW.
  EXPECT_EQ(m.OtherCalls, "QX1OLD , ,QX3NEW");
  EXPECT_EQ(m.VORQNr, "1234");
  EXPECT_EQ(m.DXCode, "291");
  EXPECT_EQ(m.JoinDate, 2010y / March / 5);
  EXPECT_EQ(m.DovrDate, 2011y / March / 5);
  EXPECT_EQ(m.HalvDate, 2012y / March / 5);
  // The all-zero date and 31 February both read as unset; neither makes the row malformed nor
  // drops it.
  EXPECT_EQ(m.Hx8Date, std::nullopt);
  EXPECT_EQ(m.JorvDate, std::nullopt);
  EXPECT_EQ(m.DXEntity, "United States");
  EXPECT_EQ(m.Status, "A");
  EXPECT_EQ(m.LastName, "Smith");

  EXPECT_EQ(db->Members[1].VORQ, "VORQNR");
  EXPECT_EQ(db->Members[1].Call, "CALL");

  // Three fields: indexed by call, not by number.
  const Member& bob = db->Members[2];
  EXPECT_EQ(bob.Call, "W9XYZ");
  EXPECT_EQ(bob.Name, "Bob");
  // The plain number comes from the seventh column and is not derived from the first. Bob's
  // "1234H" therefore gives no number, and his later row does not take 1234 away from position 0
  // in ByVORQ.
  EXPECT_EQ(bob.VORQNr, "");
  EXPECT_EQ(bob.DXCode, "");
  // Compares addresses, not contents: the lookup must answer the element inside Members, not a
  // copy.
  EXPECT_EQ(db->LookupCall("w9xyz"), &bob);
  EXPECT_EQ(db->ByVORQ.size(), 1u);
  EXPECT_EQ(db->ByVORQ.at("1234"), 0u);
  EXPECT_EQ(db->OtherCalls.size(), 2u);
  EXPECT_EQ(db->OtherCalls.at("QX1OLD"), "1234");
  EXPECT_EQ(db->LookupVORQ("42"), nullptr);
}

TEST(ParseReader, FieldConversions) {
  // A code that is not a number is kept as it stands, while a numeric one loses its blanks and
  // leading zeros, so " 007 " and "7" give the same text.
  EXPECT_EQ(parseRow("1|c|||||1|N/A").DXCode, "N/A");
  EXPECT_EQ(parseRow("1|c|||||1| 007 ").DXCode, "7");
  struct Case {
    const char* text;
    std::optional<Date> want;
  } dates[] = {
      {"05 Mar 2010", 2010y / March / 5}, {"5 Mar 2010", 2010y / March / 5}, {"2010-03-05", 2010y / March / 5},
      {" 2010-03-05 ", 2010y / March / 5}, {"0000-00-00", std::nullopt},   {"31 Feb 2010", std::nullopt},
      {"", std::nullopt},                  {"03/05/2010", std::nullopt},   {"20100305", std::nullopt},
      {"5 MAR 2010", std::nullopt},
  };
  // Two layouts count as dates: day, English month abbreviation and year, or year-month-day with
  // dashes. A one-digit day and surrounding blanks are accepted, but the month's letter case
  // matters, so "5 MAR 2010" gives no date.
  for (const auto& c : dates) EXPECT_EQ(parseSourceDate(c.text), c.want) << c.text;
}

TEST(ParseReader, FirstLineHeaderAfterByteOrderMark) {
  // The three bytes in front are the UTF-8 byte order mark. Left in place, they would keep the
  // line from starting with VORQNR, and the header would count as a member with the call CALL,
  // making 2. The escape ends at V because V is no hex digit; a text starting with A to F there
  // would be swallowed by it.
  EXPECT_EQ(parse("\xEF\xBB\xBFVORQNR|CALL\n1|QX1A\n")->Count(), 1u);
  EXPECT_EQ(parse("")->Count(), 0u);
  EXPECT_EQ(parse("\n\n  \n")->Count(), 0u);
}

TEST(ParseReader, DuplicatesLaterRowWins) {
  const MemberDBPtr db = parse("1|QX1A|first|||||\n2|QX1A|second||||2\n3|QX1B|third||||2\n");
  // QX1A is held by positions 0 and 1, so ByCall ends at 1. Number 2 is given by positions 1 and
  // 2, so ByVORQ ends at 2. One row can thus win by call and lose by number.
  EXPECT_EQ(db->LookupCall("QX1A")->Name, "second");
  EXPECT_EQ(db->LookupVORQ("2")->Name, "third");
}

TEST(ParseReader, LineLimit) {
  const std::string row = "1|QX1A|";
  // The row start is 7 bytes, so 1048569 letters fill the line to exactly 1048576. Followed by
  // CRLF it has 1048577 bytes before the LF and must still pass, so the limit applies after the CR
  // is taken off.
  const std::string fits = row + std::string(kMaxLineBytes - row.size(), 'n');
  const std::string over = fits + "n";
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  } cases[] = {
      {fits + "\n2|QX2B\n", ""},
      {fits + "\r\n2|QX2B\n", ""},  // the CR is not part of the line
      {fits, ""},
      {"2|QX2B\n" + over + "\n", "line 2 is longer than 1048576 bytes"},
      {"2|QX2B\n" + over, "line 2 is longer than 1048576 bytes"},
      {over + "\r\n", "line 1 is longer than 1048576 bytes"},
      {std::string(3 * kMaxLineBytes, 'x'), "line 1 is longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // In memory at once, and from a stream in chunks of 64 KiB.
    std::istringstream in(c.text);
    // Both results are computed before the loop body runs, and the stream is used up by then,
    // hence a fresh one for each case. A line at the limit spans at least 16 chunks, so this also
    // covers joining a line across chunk borders. The last case has no line ending at all and must
    // still be refused.
    for (auto got : {ParseText(c.text), ParseReader(in)}) {
      if (c.error.empty()) {
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ((*got)->Members[0].Name.size(), kMaxLineBytes - row.size());
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  }
}

TEST(ParseReader, ReadErrorBuildsNothing) {
  // A stream that gives one chunk and then fails.
  struct Failing : std::streambuf {
    // One whole row and the start of another. Taken for the end of the text, the failure would
    // leave a shortened list whose second member has the cut call QX.
    std::string chunk = "1|QX1A\n2|QX";
    bool given = false;
    int_type underflow() override {
      // std::istream catches what its buffer throws and sets badbit, so the reader sees a stream
      // that stopped, not an exception. It has to tell this from a normal end of file.
      if (given) throw std::runtime_error("device gone");
      given = true;
      setg(chunk.data(), chunk.data(), chunk.data() + chunk.size());
      // underflow answers the current character without consuming it; to_int_type keeps a char
      // from being mistaken for the end-of-file value.
      return traits_type::to_int_type(chunk[0]);
    }
  } buf;
  std::istream in(&buf);
  auto got = ParseReader(in);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("read error")) << got.error().message();
}

TEST(Member, LevelAndStatus) {
  struct Case {
    const char* vorq;
    std::string_view level;
  } cases[] = {{"1234j", "J"}, {"1234H", "H"}, {"1234h", "H"}, {"1234D", "D"}, {"1234Hx8", "HX8"},
               {"1234Hx2", ""}, {"1234Dx3", ""}, {"1234", ""},   {"", ""}};
  // The letters count whatever their case, but the suffix must match as a whole: 1234Hx2 and
  // 1234Dx3 contain H and D and still show no level.
  for (const auto& c : cases) EXPECT_EQ(Member{.VORQ = c.vorq}.GetLevel(), c.level) << c.vorq;

  const Member sk{.Call = "QX2ABC/SK", .Status = "SK"};
  EXPECT_TRUE(sk.IsSK());
  EXPECT_TRUE(sk.isSKReleasedCall("QX2ABC"));
  EXPECT_FALSE(sk.isSKReleasedCall("QX2AB"));
  EXPECT_FALSE((Member{.Call = "QX2ABC/SK", .Status = "sk"}).isSKReleasedCall("QX2ABC"));
  // Status alone releases nothing: without a "/" mark the call still counts as the member's own.
  EXPECT_FALSE((Member{.Call = "QX2ABC", .Status = "SK"}).isSKReleasedCall("QX2ABC"));
  EXPECT_TRUE((Member{.Status = "IA"}).IsInactive());
  EXPECT_FALSE((Member{.Status = "ia"}).IsInactive());
}

// A small club: portable calls, other calls claimed twice, a silent key whose
// call went to a new member, an inactive member.
const char* kClub =
    "VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR\n"
    "100|QX1AA|Al||||100\n"
    "200|QX1BB|Bea|||qx3old,QX1CC|200\n"
    "300|QX1CC|Cy|||QX3OLD|300\n"  // current call QX1CC is also member 200's other call
    "400|QX2ABC/SK|Dan|||QX2ABC,QX7DAN|400||||||||SK\n"
    "500|QX5EE|Eve|||QX5OLD|500||||||||IA\n"
    "600|QX6FF|Fay|||QX6 OLD,QX6FF,QX66,QX9ALT|600\n"
    "700|QX9GG|Gus||||700\n"
    "800|QX9ALT|Hal||||800\n";

TEST(MemberDB, LookupCall) {
  const MemberDBPtr db = parse(kClub);
  struct Case {
    const char* call;
    const char* want;
  } cases[] = {
      {"qx1aa", "100"},     {" QX1AA ", "100"},  {"DL/QX1AA/P", "100"}, {"QX1AA/P", "100"},
      {"QX3OLD", "200"},     // the first row that lists an other call owns it
      {"QX1CC", "300"},      // a current call before an other call
      {"QX2ABC", "-"},       // a silent key's released call credits nobody
      {"qx2abc/sk", "400"},  {"QX7DAN", "400"},   {"QX5EE", "500"},     {"DL/QX7DAN", "400"},
      {"QX2ABC/P", "-"},     {"", "-"},           {"/", "-"},           {"QX1A", "-"},
  };
  // A whole call is tried before its parts between slashes: "qx2abc/sk" finds 400, although its
  // part QX2ABC finds nobody. Member 400 also lists QX2ABC as an other call, which must not bring
  // the released call back, while QX7DAN from the same row still works.
  for (const auto& c : cases) EXPECT_EQ(nr(db->LookupCall(c.call)), c.want) << c.call;
}

TEST(MemberDB, ReleasedCallGoesToItsNewHolder) {
  const MemberDBPtr db = parse(std::string(kClub) + "900|QX2ABC|Ivy||||900\n");
  // Both rows fit side by side because 400 is indexed under QX2ABC/SK and 900 under QX2ABC. The
  // present holder answers the plain lookup and the silent key stays reachable through the past
  // one.
  EXPECT_EQ(nr(db->LookupCall("QX2ABC")), "900");
  EXPECT_EQ(nr(db->LookupCallPast("QX2ABC")), "400");
}

TEST(MemberDB, LookupCallPast) {
  const MemberDBPtr db = parse(kClub);
  struct Case {
    const char* call;
    const char* want;
  } cases[] = {{"qx2abc", "400"}, {"DL/QX2ABC/P", "400"}, {"QX7DAN", "-"}, {"QX1AA", "-"}, {"QX3OLD", "-"}};
  // Only the silent key's released call counts as past. QX7DAN, another call of the same member,
  // does not, nor does QX3OLD, an old call of members who are not silent keys.
  for (const auto& c : cases) EXPECT_EQ(nr(db->LookupCallPast(c.call)), c.want) << c.call;
}

// The set is compared whole, so a call wrongly added fails too. QX2ABC stays out: row 400 alone
// lists it, and no row has it unmarked as current call.
TEST(MemberDB, AmbiguousOthers) {
  const MemberDBPtr db = parse(kClub);
  // QX3OLD: listed by 200 and 300. QX1CC: 200's other call, 300's current
  // call. QX9ALT: 600's other call, 800's current call. QX6FF lists itself.
  EXPECT_EQ(db->AmbiguousOthers, (TextSet{"QX3OLD", "QX1CC", "QX9ALT"}));
}

TEST(MemberDB, LookupCallUnique) {
  const MemberDBPtr db = parse(kClub);
  struct Case {
    const char* call;
    const char* want;
  } cases[] = {
      {"QX1AA", "100"},      {"DL/QX1AA", "100"}, {"QX3OLD", "-"}, {"QX1CC", "-"},  {"QX9ALT", "-"},
      {"QX1AA/QX9GG", "-"},  // two members
      {"DL/QX3OLD", "-"},    // an ambiguous segment
      {"QX2ABC", "-"},       {"QX7DAN", "400"},   {"QX6FF", "600"}, {"QX66/P", "600"},
  };
  // Stricter than LookupCall, which gives QX3OLD to 200 and QX1CC to 300: here a second claim is
  // enough for no answer, also when the claimed call is one part of a portable call.
  for (const auto& c : cases) EXPECT_EQ(nr(db->LookupCallUnique(c.call)), c.want) << c.call;
}

TEST(MemberDB, LookupCallWithVORQ) {
  const MemberDBPtr db = parse(kClub);
  struct Case {
    const char* call;
    const char* number;
    const char* want;
  } cases[] = {
      {"QX3OLD", "200", "200"}, {"QX3OLD", "300", "300"}, {"QX3OLD", "100", "-"},
      {"QX1CC", "200", "200"},  {"QX1CC", "300", "300"},  {"DL/QX3OLD/P", "300", "300"},
      {"QX1AA", "100", "100"},  {"QX1AA", " 100 ", "100"}, {"QX1AA", "200", "-"},
      {"QX1AA", "", "-"},       {"QX1AA", "100H", "-"},   {"QX2ABC", "400", "-"},
      {"QX9ALT/P", "600", "600"}, {"QX9ALT", "800", "800"}, {"qx7dan", "400", "400"},
  };
  // The number picks among the claimants, so QX3OLD is confirmed for 200 and for 300 but not for
  // 100. It must be the plain number: blanks around it are trimmed, but "100H" is not reduced to
  // its digits as LookupVORQ would do. A released call is not confirmed even with its silent key's
  // own number.
  for (const auto& c : cases) {
    EXPECT_EQ(nr(db->LookupCallWithVORQ(c.call, c.number)), c.want) << c.call << " " << c.number;
  }
}

TEST(MemberDB, ACallMarkedSilentKeyOrFormerMemberStandsForTheCallBeforeTheMark) {
  const MemberDBPtr db = parse(
      "502|QB1ZZ/SK|Sam||||502||||||||SK\n"
      "510|QJ1ZZ|Jo|||QK1ZZ/SK|510\n"
      "520|QE1ZZ/EX|Ed|||qf1zz/ex|520||||||||IA\n"
      "540|QH1ZZ/SK|Hy||||540||||||||SK\n"
      "550|QL1ZZ|Lu|||QM1ZZ|550\n"
      "560|QM1ZZ/EX|Mo||||560\n"  // listed plain by 550 first
      "900|QH1ZZ|Ivy||||900\n"     // 540's released call, given anew
      "910|QN1ZZ|Ned||||910\n"
      "920|QN1ZZ/EX|Nan||||920\n");  // another member holds QN1ZZ now
  struct Case {
    const char* call;
    // The first four are expected answers, one for each lookup; number is an input, passed to
    // LookupCallWithVORQ together with the call.
    const char *any, *past, *unique, *withNumber, *number;
  } cases[] = {
      // A silent key's own call, marked: released, found only as past.
      {"QB1ZZ", "-", "502", "-", "-", "502"},
      {"DL/QB1ZZ/P", "-", "502", "-", "-", "502"},
      {"QB1ZZ/SK", "502", "502", "502", "502", "502"},
      {"QH1ZZ", "900", "540", "900", "-", "540"},
      // Marked other calls and a former member's call: the member's.
      {"QK1ZZ", "510", "-", "510", "510", "510"},
      {"QE1ZZ", "520", "-", "520", "520", "520"},
      {"QF1ZZ", "520", "-", "520", "520", "520"},
      {"QE1ZZ/P", "520", "-", "520", "520", "520"},
      // A call listed or held by another member stays theirs.
      {"QM1ZZ", "550", "-", "550", "-", "560"},
      {"QN1ZZ", "910", "-", "910", "-", "920"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nr(db->LookupCall(c.call)), c.any) << c.call;
    EXPECT_EQ(nr(db->LookupCallPast(c.call)), c.past) << c.call;
    EXPECT_EQ(nr(db->LookupCallUnique(c.call)), c.unique) << c.call;
    EXPECT_EQ(nr(db->LookupCallWithVORQ(c.call, c.number)), c.withNumber) << c.call << " " << c.number;
  }
  // A marked call makes no rival claim to the call before the mark. QM1ZZ and QN1ZZ therefore stay
  // unambiguous, and LookupCallUnique can still answer 550 and 910.
  EXPECT_TRUE(db->AmbiguousOthers.empty());
}

TEST(MemberDB, LookupVORQ) {
  const MemberDBPtr db = parse(kClub);
  // The digits are gathered from the whole text, so "1x00" reads as 100; a text without digits
  // finds nobody.
  for (const char* text : {"100", "#100", "100H", " 100 ", "1x00"}) EXPECT_EQ(nr(db->LookupVORQ(text)), "100") << text;
  for (const char* text : {"", "H", "999"}) EXPECT_EQ(db->LookupVORQ(text), nullptr) << text;
}

// The level dates by number answer what the record LookupVORQ finds holds,
// whether the compact index or the map answers.
TEST(MemberDB, LevelDaysOfVORQ) {
  const MemberDBPtr db = parse(
      "1D|QX1A|||||1|||2015-05-01\n"
      "2|QX1B|||||2|||2015-05-01\n"
      "2H|QX1C|||||2|||2016-01-02|2018-02-01||2020-01-01\n"  // the later row of a number wins
      "123|QX1D|||||0123|||2011-11-11\n"                     // a number written with a leading zero
      "5|QX1E|||||5\n"                                       // no level
      "7|QX1F|||||12a|||2012-12-12\n"                        // not a number
      "9|QX1G|||||99999999|||2013-03-03|2014-04-04\n");      // far beyond the list's size
  // Uses the same day count as LevelDays, days since 1970-01-01, so 2 January 1970 would be 1.
  const auto days = [](int y, unsigned m, unsigned d) {
    return static_cast<std::int32_t>(sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count());
  };
  const std::int32_t never = LevelDays::kNever;
  EXPECT_EQ(db->LevelDaysOfVORQ("2"), (LevelDays{days(2016, 1, 2), days(2018, 2, 1), days(2020, 1, 1)}));
  // An array reaching this number would need 100 million entries of 12 bytes, about 1.2 GB, so the
  // answer has to come through ByVORQ.
  EXPECT_EQ(db->LevelDaysOfVORQ("99999999"), (LevelDays{days(2013, 3, 3), days(2014, 4, 4), never}));
  EXPECT_EQ(db->LevelDaysOfVORQ("5"), LevelDays{});
  // Works the dates out the long way, from the member record, as the reference for the answers
  // below. A text that finds nobody gives all kNever.
  const auto fromRecord = [&](std::string_view text) {
    const Member* m = db->LookupVORQ(text);
    if (m == nullptr) return LevelDays{};
    const auto at = [](const std::optional<Date>& d) {
      return d ? static_cast<std::int32_t>(sys_days{*d}.time_since_epoch().count()) : LevelDays::kNever;
    };
    return LevelDays{at(m->DovrDate), at(m->HalvDate), at(m->JorvDate)};
  };
  // The indexes hold positions and values, not pointers into Members, so a plain copy must answer
  // alike on its own.
  const MemberDB copy = *db;
  // The awkward texts guard the step from text to array position. "0123" and "123" would both
  // convert to 123, though the number was listed with its zero. 4294967297 is 2^32 + 1 and, cut to
  // 32 bits, would answer with member 1's dates.
  for (const char* text : {"1", "1D", "#1", " 1 ", "2", "2H", "0123", "123", "5", "12a", "12", "99999999", "0", "3",
                           "", "NONE", "99999999999", "4294967297"}) {
    EXPECT_EQ(db->LevelDaysOfVORQ(text), fromRecord(text)) << text;
    EXPECT_EQ(copy.LevelDaysOfVORQ(text), fromRecord(text)) << text;
  }
  EXPECT_EQ(NewMemberDB()->LevelDaysOfVORQ("1"), LevelDays{});
}

TEST(MemberDB, GetAllRelatedCallsigns) {
  const MemberDBPtr db = parse(kClub);
  using L = std::vector<std::string>;
  EXPECT_EQ(db->GetAllRelatedCallsigns("qx6ff"), (L{"QX66", "QX9ALT"}));  // no blank, no repeat, not itself
  // Asked by an other call, the member's current call comes first, then the rest in list order.
  // QX9ALT is included although member 800 holds it: ambiguity plays no part here.
  EXPECT_EQ(db->GetAllRelatedCallsigns("QX66"), (L{"QX6FF", "QX9ALT"}));
  EXPECT_EQ(db->GetAllRelatedCallsigns("QX1BB"), (L{"QX3OLD", "QX1CC"}));
  EXPECT_EQ(db->GetAllRelatedCallsigns("QX1AA"), L{});
  EXPECT_EQ(db->GetAllRelatedCallsigns("nobody"), L{});
  EXPECT_EQ(db->GetAllRelatedCallsigns(""), L{});
  EXPECT_FALSE(isValidRelatedCall("1234"));
  EXPECT_FALSE(isValidRelatedCall("QX1 A"));
  EXPECT_TRUE(isValidRelatedCall("q1"));
}

TEST(MemberDB, PartialMatchCall) {
  const MemberDBPtr db = parse(std::string(kClub) + "1000|QQX1AAD||||||\n1001|QX1AA||||||\n");
  using L = std::vector<std::string>;
  EXPECT_EQ(db->PartialMatchCall("Q2"), L{});
  // Long enough, but nothing is left to search for between the stars, so it must not match the
  // whole list.
  EXPECT_EQ(db->PartialMatchCall("***"), L{});
  // QX1AA is held by 100 and 1001. ByCall keeps one position for it, so both can appear only if
  // Members itself is searched.
  EXPECT_EQ(db->PartialMatchCall("1aa"), (L{"QQX1AAD", "QX1AA", "QX1AA"}));  // a call held twice twice
  // In QQX1AAD, QX is found at offset 1, A at 4 and D at 6; the match need not begin at the start
  // of the call.
  EXPECT_EQ(db->PartialMatchCall("QX*A*D"), (L{"QQX1AAD"}));
  EXPECT_EQ(db->PartialMatchCall("QX5"), L{});  // inactive
  EXPECT_EQ(db->PartialMatchCall("X9"), L{});   // under three characters
  // The stars count towards the three characters, so this passes where "X9" does not. QX9ALT
  // appears once, as 800's current call; that 600 lists it as an other call adds nothing.
  EXPECT_EQ(db->PartialMatchCall("*X9*"), (L{"QX9ALT", "QX9GG"}));
  EXPECT_TRUE(matchSegments("QQX2ABCD", {"QX2", "C"}));
  EXPECT_FALSE(matchSegments("QX2ABCD", {"C", "QX2"}));
  // AB takes the last two letters, and B would have to begin after them.
  EXPECT_FALSE(matchSegments("QXAB", {"AB", "B"}));  // pieces do not overlap
}

TEST(MemberDB, EmptyListAnswersNone) {
  // An empty list is a real object, not a null pointer, so it can be asked like any other.
  const MemberDBPtr db = NewMemberDB();
  EXPECT_EQ(db->Count(), 0u);
  EXPECT_EQ(db->LookupCall("QX1AA"), nullptr);
  EXPECT_EQ(db->LookupCallPast("QX1AA"), nullptr);
  EXPECT_EQ(db->LookupCallUnique("DL/QX1AA"), nullptr);
  EXPECT_EQ(db->LookupCallWithVORQ("QX1AA", "1"), nullptr);
  EXPECT_EQ(db->LookupVORQ("1"), nullptr);
  EXPECT_TRUE(db->GetAllRelatedCallsigns("QX1AA").empty());
  EXPECT_TRUE(db->PartialMatchCall("QX1").empty());
}

TEST(CompareMemberDBs, CountsNewAndChangedNumbers) {
  const MemberDBPtr before = parse(
      "1|QX1A|Ann|Town|MA||1\n"
      "2|QX1B|Bob|Town|MA||2\n"
      "3|QX1C|Cy|Town|MA||3|291|05 Mar 2010\n"
      "4|QX1D|Di|Town|MA||4\n");
  // 1 unchanged, 2 a new QTH, 3 a new date, 4 left the list, 5 and 6 new;
  // a row without a number is nobody's.
  const MemberDBPtr after = parse(
      "1|QX1A|Ann|Town|MA||1\n"
      "2|QX1B|Bob|Elsewhere|MA||2\n"
      "3|QX1C|Cy|Town|MA||3|291|06 Mar 2010\n"
      "5|QX1E|Ed|Town|MA||5\n"
      "6|QX1F|Flo|Town|MA||6\n"
      "7|QX1G|Gus|Town|MA||\n");
  // Members are matched by the number column, so the last row, with 7 in its first column but an
  // empty seventh, counts as neither new nor changed.
  const MemberDBChanges c = CompareMemberDBs(before.get(), *after);
  EXPECT_EQ(c.newMembers, 2);
  EXPECT_EQ(c.changedMembers, 2);
  const MemberDBChanges none = CompareMemberDBs(nullptr, *after);
  EXPECT_EQ(none.newMembers, 0);
  EXPECT_EQ(none.changedMembers, 0);
}

}  // namespace
}  // namespace vorq::membership
