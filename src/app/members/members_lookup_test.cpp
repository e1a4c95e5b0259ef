/*
 * Runs the member service's lookups against small lists written in place and parsed by
 * membership::ParseText. Each test takes a service from a MembersKernel and installs a list with
 * SetMemberDB; what is checked before that call covers the unloaded state. Most expectations sit
 * in case tables that name the failing input. The tests share the kClub rows, so changing one row
 * can shift results in several of them.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/members/members_routes.hpp"
#include "app/members/members_service.hpp"
#include "app/members/testing.hpp"
#include "membership/testlist_test.hpp"
#include "web/api.hpp"

namespace vorq::app {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Columns: number, call, name, QTH, SPC, other calls, plain number, DXCC,
// joined, Dovrane, Halvert, Hx8, Jorvath, entity, status, last name.
constexpr std::string_view kClub =
    "100D|QX1AA|Ann|Boston|MA|QX3OLD,QX4OLD|100|291|05 Mar 2010|2015-05-01|2018-02-01|||United States|A|Smith\n"
    "200|QX2BB|Bob|Bangor|ME|QX3OLD|200|0291|2011-01-01|||||United States|A|Smithers\n"
    "300|QX9IA|Ina|Salem|MA||300|291||||||United States|IA|Smith\n"
    "400|QX2ABC/SK|Sam|Dover|NH|QX2ABC|400|291||||||United States|SK|Marsh\n"
    "1234H|QX5HH|Hal|Smithfield|RI||1234|N/A|2009-01-01|2010-01-01|2012-01-01|||Nowhere|A|Ma\n"
    "555J|QX1AB|Joe|Maui|HI||555|110|2001-01-01|2002-01-01|2003-01-01||2004-01-01|Hawaii|A|Ross\n";

// The rows are chosen to collide. 100 and 200 both list QX3OLD, 300 is inactive, 400 is a silent
// key whose bare call stands among its other calls, 1234 has a DXCC that is no number, and 555
// holds dates for three levels.
membership::MemberDBPtr club() { return *membership::ParseText(kClub); }

model::QSO qso(std::string call, std::string vorq) {
  model::QSO q;
  q.Call = std::move(call);
  q.VORQ = std::move(vorq);
  return q;
}

TEST(MemberLookups, NumberCreditedToAContact) {
  MembersKernel k;
  auto svc = k.make();
  // Without a list the logged number is taken on trust.
  EXPECT_EQ(svc->getVORQFromQSO(qso("QX5HH", "1234Hx8")), "1234");
  // With neither a list nor a logged number, the call alone credits nothing.
  EXPECT_EQ(svc->getVORQFromQSO(qso("QX5HH", "")), "");
  svc->SetMemberDB(club());
  // QX5HH with 200 shows that a number belonging to another member is dropped and not corrected to
  // 1234. QX3OLD appears twice: alone it is ambiguous, with 200 logged it is settled.
  struct Case {
    const char* call;
    const char* logged;
    const char* want;
  } cases[] = {
      {"QX5HH", "1234H", "1234"},  {"QX5HH", "200", ""},      {"QX5HH", "NONE", ""},
      {"", "1234H", "1234"},       {"QX3OLD", "", ""},        // two members list it
      {"QX2ABC", "", "400"},       {"QX2ABC", "400", "400"},  // the silent key's released call
      {"qx5hh/p", "", "1234"},     {"QX3OLD", "200", "200"},  {"QX0ZZ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(svc->getVORQFromQSO(qso(c.call, c.logged)), c.want) << c.call << " " << c.logged;
    // Both entry points must credit the same number, so each row runs through the two of them.
    EXPECT_EQ(svc->memberNumberOfContact(qso(c.call, c.logged)), c.want) << c.call << " " << c.logged;
  }
  EXPECT_EQ(svc->getVORQForCallSegment("QX2ABC", "400"), "400");
  // 100 is a listed number but not one that goes with QX2ABC, so the pair fails.
  EXPECT_EQ(svc->getVORQForCallSegment("QX2ABC", "100"), "");
  // The numbers the core and the notes ask for.
  EXPECT_EQ(svc->memberNumberFor("qx1aa"), "100D");
  // The inactive member's call is answered as not found, which leaves the number empty.
  EXPECT_EQ(svc->memberNumberFor("QX9IA"), "");
  EXPECT_EQ(svc->uniqueMemberNumberForCall("QX1AA"), "100");
  EXPECT_EQ(svc->uniqueMemberNumberForCall("QX3OLD"), std::nullopt);

  // A silent key listed as QB1ZZ/SK, and a member whose former call is
  // listed as QK1ZZ/SK: contacts under the calls before the mark count.
  svc->SetMemberDB(*membership::ParseText("502|QB1ZZ/SK|Sam||||502||||||||SK\n510|QJ1ZZ|Jo|||QK1ZZ/SK|510\n"));
  // QB1ZZ leads to 502 through the member's own listed call, QK1ZZ to 510 through a former one.
  // QB1ZZ with 510 logged gets nothing, since that call is not 510's.
  const Case marked[] = {
      {"QB1ZZ", "", "502"},  {"QB1ZZ", "502", "502"}, {"QB1ZZ/SK", "", "502"}, {"QB1ZZ", "510", ""},
      {"QK1ZZ", "", "510"},  {"QK1ZZ", "510", "510"}, {"QK1ZZ/P", "", "510"},
  };
  for (const auto& c : marked) {
    EXPECT_EQ(svc->getVORQFromQSO(qso(c.call, c.logged)), c.want) << c.call << " " << c.logged;
  }
}

TEST(MemberLookups, Search) {
  MembersKernel k;
  auto svc = k.make();
  // Without a list the result still carries all its keys, with an empty array and zero total.
  EXPECT_EQ(web::toJSON(svc->SearchMembers("smith", false)),
            boost::json::parse(
                R"({"success":false,"message":"Membership database not loaded","members":[],"capped":false,"total":0})"));
  svc->SetMemberDB(club());
  // Keeps the order of the result, so the tables below check the order of the list as well as its
  // content.
  auto calls = [](const MemberSearchResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.members) out.push_back(m.call);
    return out;
  };
  // "smith" is found in two last names and in the QTH Smithfield; Ina Smith is left out as
  // inactive. Adding "ma" drops QX2BB, which holds it in no field, and keeps QX1AA by its SPC and
  // QX5HH by its last name.
  struct Case {
    const char* query;
    bool exact;
    std::vector<std::string> want;
  } cases[] = {
      // Every word somewhere, each in any field; the inactive member never.
      {"smith", false, {"QX1AA", "QX2BB", "QX5HH"}},
      {"SMITH ma", false, {"QX1AA", "QX5HH"}},
      {"  qx3old  ", false, {"QX1AA", "QX2BB"}},
      {"smith", true, {"QX1AA"}},  // equal ignoring case, not a part
      {"SMITHERS", true, {"QX2BB"}},
      {"ma", true, {"QX1AA", "QX5HH"}},  // SPC of one, last name of the other
      {"qx4old", true, {"QX1AA"}},
      {"j", true, {"QX1AB"}},            // the level of the member number
      {"1234", true, {"QX5HH"}},
  };
  for (const auto& c : cases) {
    const MemberSearchResult r = svc->SearchMembers(c.query, c.exact);
    EXPECT_TRUE(r.success) << c.query;
    EXPECT_EQ(calls(r), c.want) << c.query << (c.exact ? " (exact)" : "");
    // No row comes near the cap, so the total must equal the number of records.
    EXPECT_EQ(r.total, static_cast<std::int64_t>(c.want.size())) << c.query;
    EXPECT_EQ(r.message, "Found " + std::to_string(c.want.size()) + " members") << c.query;
  }
  const MemberSearchResult empty = svc->SearchMembers("   ", false);
  // Spaces alone are a successful search without matches, not one that matches every member.
  EXPECT_TRUE(empty.success);
  EXPECT_EQ(empty.message, "Query is empty");

  // Letters outside ASCII fold as well.
  svc->SetMemberDB(*membership::ParseText("7|QX7ZZ|J\u00f6rg|Z\u00fcrich|ZH||7\n"));
  // These fields are not ASCII, so they take the util::ToLower path in containsLower. One word is
  // found in the QTH, the other in the name.
  EXPECT_EQ(svc->SearchMembers("Z\u00dcRICH j\u00d6", false).total, 1);
  // The exact search folds the same way through equalsLower.
  EXPECT_EQ(svc->SearchMembers("J\u00d6RG", true).total, 1);
  // Folding changes case only; a plain "u" does not match the accented letter.
  EXPECT_EQ(svc->SearchMembers("zurich", false).total, 0);

  // 700 matches: 500 records, capped, the total of all; exact mode has no cap.
  svc->SetMemberDB(*membership::ParseText(membership::testing::memberList(700)));
  MemberSearchResult many = svc->SearchMembers("town", false);
  EXPECT_EQ(many.members.size(), 500u);
  EXPECT_TRUE(many.capped);
  EXPECT_EQ(many.total, 700);
  EXPECT_EQ(many.message, "Found 700 members");
  // Replaces the capped result with the full one, which the limit cases below use as their
  // reference.
  many = svc->SearchMembers("TOWN", true);
  EXPECT_EQ(many.members.size(), 700u);
  EXPECT_FALSE(many.capped);

  // A limit bounds either mode without lifting the cap; the total stays.
  struct Limited {
    // The records expected are the smallest of the 700 matches, the limit and, when not exact, the
    // cap of 500. So an exact 900 gives 700 uncapped, an incremental 600 gives 500 capped.
    bool exact;
    std::size_t limit;
    std::size_t records;
    bool capped;
  } limited[] = {{true, 500, 500, true}, {true, 700, 700, false}, {true, 900, 700, false},
                 {false, 10, 10, true}, {false, 600, 500, true}};
  for (const auto& c : limited) {
    const MemberSearchResult r = svc->SearchMembers("town", c.exact, c.limit);
    EXPECT_EQ(r.members.size(), c.records) << c.exact << " " << c.limit;
    EXPECT_EQ(r.capped, c.capped) << c.exact << " " << c.limit;
    EXPECT_EQ(r.total, 700) << c.exact << " " << c.limit;
    // EXPECT_EQ does not stop the test, so this keeps front() from being called on an empty vector
    // after a failed count.
    if (!r.members.empty()) {
      // A limit cuts from the end; the first record is the same whatever the bound.
      EXPECT_EQ(r.members.front().call, many.members.front().call);
    }
  }
}

TEST(MemberLookups, ByCall) {
  MembersKernel k;
  auto svc = k.make();
  EXPECT_EQ(svc->LookupMemberByCallAsOf("QX1AA", std::nullopt).message, "Membership database not loaded");
  svc->SetMemberDB(club());
  // The rows follow the steps of the lookup: own call, past call, inactive member, released call,
  // partial matches, nothing. "Q2" has two characters, too few for a partial search.
  struct Case {
    const char* call;
    bool success;
    const char* message;
    const char* member;  // the member's call, "" for none
  } cases[] = {
      {"qx1aa", true, "Member found", "QX1AA"},
      {"DL/QX1AA/P", true, "Member found", "QX1AA"},
      {"QX4OLD", true, "Past/alternate call found", "QX1AA"},
      {"QX9IA", false, "Callsign not found in membership database", ""},
      {"QX2ABC", false, "Silent Key released call", "QX2ABC/SK"},
      {"QX1A", false, "Partial matches found", ""},
      {"QX1", false, "Partial matches found", ""},
      {"Q2", false, "Callsign not found in membership database", ""},
      {"QX7ZZZ", false, "Callsign not found in membership database", ""},
  };
  for (const auto& c : cases) {
    const MemberLookupResult r = svc->LookupMemberByCallAsOf(c.call, std::nullopt);
    EXPECT_EQ(r.success, c.success) << c.call;
    EXPECT_EQ(r.message, c.message) << c.call;
    // The released call carries a member although success is false, so this reads the member and
    // not the flag.
    EXPECT_EQ(r.member ? r.member->call : "", c.member) << c.call;
    // Each flag must be set with its own message and clear in every other row.
    EXPECT_EQ(r.isPastCall, std::string_view(c.message) == "Past/alternate call found") << c.call;
    EXPECT_EQ(r.isSKReleased, std::string_view(c.message) == "Silent Key released call") << c.call;
  }
  // Partial matches leave out the inactive member and are sorted.
  EXPECT_EQ(svc->LookupMemberByCallAsOf("QX1A", std::nullopt).matches,
            (std::vector<std::string>{"QX1AA", "QX1AB"}));
  // The only listed call with QX9I in it belongs to the inactive member, so nothing is left to
  // offer.
  EXPECT_EQ(svc->LookupMemberByCallAsOf("QX9I", std::nullopt).matches, std::vector<std::string>{});

  // The whole record, with its keys; a lookup without member leaves out the
  // member and the flags.
  EXPECT_EQ(web::toJSON(svc->LookupMemberByCallAsOf("QX5HH", std::nullopt)), boost::json::parse(R"({
    "success":true,"message":"Member found","member":{"vorq":"1234H","vorqNr":"1234","call":"QX5HH","name":"Hal",
    "lastName":"Ma","qth":"Smithfield","spc":"RI","otherCalls":"","dxCode":"N/A","dxEntity":"Nowhere",
    "joinDate":"2009-01-01","dovrDate":"2010-01-01","halvDate":"2012-01-01","hx8Date":"","jorvDate":"",
    "level":"H","isSK":false}})"));
  // Compared as JSON values: the order of keys does not matter, but an added or missing key fails.
  EXPECT_EQ(web::toJSON(svc->LookupMemberByCallAsOf("Q2", std::nullopt)),
            boost::json::parse(R"({"success":false,"message":"Callsign not found in membership database"})"));
}

TEST(MemberLookups, DatedLookupsCarryTheLevelHeldOnTheDate) {
  MembersKernel k;
  auto svc = k.make();
  svc->SetMemberDB(club());
  // QX1AA is listed as 100D yet has a Halvert date of 2018-02-01. Undated lookups therefore show
  // D, while a date from that day on shows H.
  struct Case {
    const char* date;
    const char* vorq;
    const char* level;
  } cases[] = {
      {"", "100D", "D"},  // undated: as listed
      {"2014-01-01", "100", ""},
      {"2015-05-01", "100D", "D"},  // on the day the level was reached
      {"2016-01-01", "100D", "D"},
      {"2018-02-01", "100H", "H"},
      {"2024-13-45", "100D", "D"},  // no date
      {"2016-1-1", "100D", "D"},
  };
  for (const auto& c : cases) {
    // Text that yields no date falls back to the listed entry, so 2024-13-45 expects D and not the
    // H held since 2018.
    const auto date = parseQueryDate(c.date);
    for (const MemberLookupResult& r :
         {svc->LookupMemberByCallAsOf("QX1AA", date), svc->LookupMemberByVORQAsOf("#100", date)}) {
      // ASSERT and not EXPECT, because the next lines read through r.member.
      ASSERT_TRUE(r.member) << c.date;
      EXPECT_EQ(r.member->vorq, c.vorq) << c.date;
      EXPECT_EQ(r.member->level, c.level) << c.date;
    }
  }
  // All three level dates of 555 lie before 2010, so the highest level must win.
  const auto jorvath = svc->LookupMemberByVORQAsOf("555", parseQueryDate("2010-06-30"));
  EXPECT_EQ(jorvath.member->vorq, "555J");
  // 300 is listed but inactive and 999 is not listed; both get the same answer.
  EXPECT_EQ(svc->LookupMemberByVORQAsOf("300", std::nullopt).message, "VORQ number not found in membership database");
  EXPECT_EQ(svc->LookupMemberByVORQAsOf("999", std::nullopt).message, "VORQ number not found in membership database");
  EXPECT_EQ(svc->LookupMemberByVORQAsOf("1234H", std::nullopt).message, "Member found");
}

TEST(MemberLookups, OperatorInfo) {
  config::Config cfg;
  // Only the second callsign setting is filled, in lower case and with spaces, which tests the
  // fallback and the normalising together.
  cfg.myCallsign = " qx5hh ";
  cfg.apMyFirstName = "Harold";
  cfg.apMbrDate = "05 Mar 2009";
  // Read with the month first: 5 March 2010, as expected below.
  cfg.apDovrDate = "3/5/2010";
  MembersKernel k(cfg);
  auto svc = k.make();

  OperatorInfoResult r = svc->GetOperatorInfo();
  EXPECT_EQ(r.message, "Operator info loaded from settings");
  EXPECT_EQ(r.callsign, "QX5HH");
  EXPECT_EQ(r.dxcc, 291);
  EXPECT_EQ(r.joinedDate, "2009-03-05");
  EXPECT_EQ(r.dovraneDate, "2010-03-05");

  svc->SetMemberDB(club());
  r = svc->GetOperatorInfo();
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "Operator info loaded from membership database");
  EXPECT_EQ(r.firstName, "Harold");  // the setting wins
  EXPECT_EQ(r.lastName, "Ma");
  EXPECT_EQ(r.vorqNr, "1234H");      // the listed number with its suffix
  EXPECT_EQ(r.qth, "Smithfield");
  EXPECT_EQ(r.dxCode, "N/A");
  EXPECT_EQ(r.dxcc, 291);            // N/A is no number
  // The list's dates replace the settings', also where the list has none.
  EXPECT_EQ(r.joinedDate, "2009-01-01");
  EXPECT_EQ(r.halvertDate, "2012-01-01");
  EXPECT_EQ(r.hx8Date, "");

  cfg.apMyCallsign = "QX1AB";
  cfg.apMyVORQ = "555";
  k.publish(cfg);
  // The same service sees the new settings because GetOperatorInfo loads the configuration on
  // every call.
  r = svc->GetOperatorInfo();
  EXPECT_EQ(r.callsign, "QX1AB");
  // The setting already holds a number, so the listed 555J does not replace it.
  EXPECT_EQ(r.vorqNr, "555");
  EXPECT_EQ(r.dxcc, 110);
  EXPECT_EQ(r.jorvathDate, "2004-01-01");

  k.publish(config::Config{});
  r = svc->GetOperatorInfo();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "No callsign configured. Set 'My Station Callsign' in Settings.");
  // Without a callsign the function returns before it assigns 291, which leaves the field at zero.
  EXPECT_EQ(r.dxcc, 0);
}

}  // namespace
}  // namespace vorq::app
