/*
 * Drives the member-log service and its search and fill functions against a small invented club
 * list and an in-memory log, checking results, counters and booked edits. Fixture joins the
 * pieces: it installs kClub and gives the service a FakeLog, which records holds and edits, and a
 * RunningSprint, which stays empty until runSprint() sets it. Search tests fill log.qsos and
 * compare what ask() returns; fill tests run over the same vector and read the changed contacts
 * back. Route tests send raw bodies and query strings through the handlers to that service.
 * Expected indices are positions in log.qsos, so the order in which a test lists its contacts
 * matters.
 */
#include "app/members/member_log_service.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/members/member_log_routes.hpp"
#include "app/members/testing.hpp"
#include "dxcc/entity.hpp"
#include "membership/testlist_test.hpp"
#include "web/api.hpp"

namespace vorq::app {
namespace {

using namespace std::chrono;

// Columns: number, call, name, QTH, SPC, other calls, plain number, DXCC,
// joined, Dovrane, Halvert, Hx8, Jorvath, entity, status, last name.
constexpr std::string_view kClub =
    "100|QX1AA|Ann|Boston|MA|QX4OLD|100|291|2010-01-01|||||United States|A|Smith\n"
    "200|QX2BB|Bob|Bangor|ME|QX3OLD|200|291|2011-01-01|||||United States|A|\n"
    "300|QX3CC|Cy|Concord|NH|QX3OLD|300|291|2011-01-01|||||United States|A|Cole\n"
    "400|QX2ABC/SK|Sam|Dover|NH|QX2ABC|400|291||||||United States|SK|Marsh\n"
    "1234H|QX5HH|Hal|Austin|TX||1234|291|2009-01-01|2010-01-01|2012-01-01|||United States|A|Ma\n"
    "555J|QX5JJ|Jo|Maui|HI||555|110|2001-01-01|2002-01-01|2003-01-01||2004-01-01|Hawaii|A|\n"
    "777|QX7ON|Olga|Ottawa|ON||777|1|2015-01-01|||||Canada|A|Nord\n"
    "888|QX8PR|Pia|San Juan|PR||888|202|2015-01-01|||||Puerto Rico|A|Ruiz\n"
    "900|QX9IA|Ina|Salem|MA||900|291||||||United States|IA|Smith\n"
    "950|QX9NN|Ned|Nowhere|NONE||950|0||||||None|A|\n"
    "960|QX2GER|Gus|Bonn|GER||960|230|2015-01-01|||||Germany|A|\n"
    "970|QX2ATL|Ada|Nowhere|ATL||970||2015-01-01|||||Atlantis|A|\n";

model::Date ymd(int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; }

// Builds a CW contact at the full hour, noon by default. CW matters because the fill skips other
// modes. Number, name, location and the exchange flag stay at their defaults, so a test sets just
// what it is about.
model::QSO contact(std::string call, std::string band, model::Date date, int hh = 12, std::string event = "") {
  model::QSO q;
  q.Call = std::move(call);
  q.Band = std::move(band);
  q.Date = date;
  q.TimeOn = model::TimeOfDay::FromHMS(hh, 0, 0);
  q.Mode = "CW";
  q.VorqEvent = std::move(event);
  return q;
}

// The open log as the members room sees it: the contacts in memory, the
// read holds counted and each booked edit recorded.
class FakeLog final : public MembersLogAccess {
 public:
  std::vector<model::QSO> qsos;
  // Holds copies of the contacts as they were before the edit, so later changes to qsos leave them
  // as they are.
  std::vector<std::pair<std::size_t, model::QSO>> edits;
  int reads = 0, changes = 0, stats = 0;
  void read(const Reader& f) const override {
    // read() is const in the interface but still has to count. The cast is well defined because
    // the FakeLog objects here are themselves non-const.
    ++const_cast<FakeLog*>(this)->reads;
    f(qsos);
  }
  void change(const Changer& f) override {
    ++changes;
    f(qsos, [this](std::size_t i, const model::QSO& before) { edits.emplace_back(i, before); });
  }
  void signalStats() override { ++stats; }
};

class RunningSprint final : public SprintInfo {
 public:
  // An empty optional means that no sprint is running.
  std::optional<sprints::SprintParticipation> p;
  std::optional<sprints::SprintParticipation> activeSprintInfo() const override { return p; }
};

// 2026-03-12 20:00 UTC. With the hour added in runSprint() the window ends at 21:00, so a contact
// made at hour 20 lies on its first instant and one at hour 22 is outside.
const sprints::Instant kSprintStart = sys_days{2026y / March / 12} + hours{20};

struct Fixture {
  MembersKernel k;
  // Member order matters: make() needs k built first, and svc binds references to *members, log
  // and sprint, so those three must be declared before it and outlive it.
  std::unique_ptr<MemberService> members = k.make();
  FakeLog log;
  RunningSprint sprint;
  MemberLogService svc{*members, log, sprint};
  Fixture() { members->SetMemberDB(*membership::ParseText(kClub)); }
  // The default contest id equals the event tag the sprint contacts carry; passing an empty id
  // gives a running sprint that has a type but no contest to match.
  void runSprint(std::string contestId = "VORQ-QDR") {
    sprint.p = sprints::SprintParticipation{"QDR", std::move(contestId), kSprintStart, kSprintStart + hours{1}};
  }
  PreviousQSOsResult ask(std::string_view call, PreviousQSOsQuery q = {}) { return svc.GetPreviousQSOsForCall(call, q); }
};

// Keeps the order of the result, so comparing the list checks the sorting (newest first) together
// with the matching.
std::vector<std::string> calls(const PreviousQSOsResult& r) {
  std::vector<std::string> out;
  for (const auto& p : r.qsos) out.push_back(p.call);
  return out;
}

TEST(PreviousContacts, BaseCallIsTheMembersSegmentElseTheLongest) {
  const auto db = *membership::ParseText(kClub);
  struct Case {
    std::string_view call, want;
  } cases[] = {
      {"QX1ABC/4", "QX1ABC"}, {"QX3/QX1ABC", "QX1ABC"}, {"DL/QX2BB", "QX2BB"},
      {"QX5HH/QX9ZZZZ", "QX5HH"},  // the member list's segment beats a longer one
      {"AB/CD", "AB"},             // equal lengths: the first
      {"/P", "/P"},                {"QX1ABC", "QX1ABC"},     {"", ""},
  };
  for (auto c : cases) EXPECT_EQ(extractBaseCall(c.call, db.get()), c.want) << c.call;
  // Without a member list length alone decides: QX9ZZZZ has seven characters and QX5HH five, the
  // reverse of the answer with the list.
  EXPECT_EQ(extractBaseCall("QX5HH/QX9ZZZZ", nullptr), "QX9ZZZZ");
}

TEST(PreviousContacts, CallsMatchedExactlyPortablyPartlyAndByFormerCall) {
  Fixture f;
  f.log.qsos = {contact("QX1ABC", "20m", ymd(2026, 1, 1)),   contact("QX1ABC/M", "40m", ymd(2026, 1, 2)),
                contact("qx1axy", "20m", ymd(2026, 1, 3)),   contact("DL/QX9ZZ", "20m", ymd(2026, 1, 4)),
                contact("QX4OLD", "15m", ymd(2009, 6, 1)),   contact("DL", "20m", ymd(2026, 1, 5)),
                contact("QX1AA/P", "10m", ymd(2026, 1, 6)),  contact("QX1AAB", "10m", ymd(2026, 1, 7))};
  // The query loses its /P and becomes QX1ABC, which matches the plain call and the /M one. The
  // contact of January 2 comes before that of January 1.
  EXPECT_EQ(calls(f.ask("QX1ABC/P")), (std::vector<std::string>{"QX1ABC/M", "QX1ABC"}));
  // A partial search ignores case and matches the start of the station's call, so the lower-case
  // qx1axy is found and comes back spelled as logged.
  EXPECT_EQ(calls(f.ask("qx1a", {.partial = true})),
            (std::vector<std::string>{"QX1AAB", "QX1AA/P", "qx1axy", "QX1ABC/M", "QX1ABC"}));
  // The same letters without the partial flag must equal a whole call, and no contact was made
  // with plain QX1A.
  EXPECT_TRUE(f.ask("QX1A").qsos.empty());
  // A prefix before the call is not the station.
  EXPECT_EQ(calls(f.ask("DL/QX2BB", {.partial = true})), std::vector<std::string>{});
  // The member's former call counts, and its band is in the lifetime bands.
  const auto r = f.ask("QX1AA");
  EXPECT_EQ(calls(r), (std::vector<std::string>{"QX1AA/P", "QX4OLD"}));
  EXPECT_EQ(r.lifetimeBands, (std::vector<LifetimeBand>{{"10m", "2026-01-06"}, {"15m", "2009-06-01"}}));
  EXPECT_EQ(f.log.reads, 5);  // one hold of the read lock per question
}

TEST(PreviousContacts, BadCallsFindNothing) {
  Fixture f;
  f.log.qsos = {contact("QX1ABC", "20m", ymd(2026, 1, 1))};
  // The five calls are empty, blank, non-ASCII, holding a control character, and 36 characters
  // long against a limit of 32. The literal with \x01 is split because A, B and C are hex digits
  // and would otherwise be read as part of the escape.
  for (std::string_view call : std::vector<std::string_view>{"", "   ", "QX1ABC\xC3\xA9", "QX1\x01" "ABC", std::string_view("QX1ABCQX1ABCQX1ABCQX1ABCQX1ABCQX1ABC")}) {
    const auto r = f.ask(call);
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.qsos.empty()) << call;
    EXPECT_FALSE(r.sprintActive);
    // Pins the JSON a client gets for an empty answer: empty optional fields are dropped, while
    // qsos, count, sprintActive and sprintWorkedBands are written even when empty or zero.
    EXPECT_EQ(boost::json::serialize(util::json::toValue(r)),
              R"({"success":true,"qsos":[],"count":0,"sprintActive":false,"sprintWorkedBands":[]})");
  }
  f.runSprint("");  // a sprint type without a contest id: shown, not searched by
  const auto r = f.ask(" ");
  EXPECT_TRUE(r.sprintActive);
  EXPECT_EQ(r.sprintLabel, "QDR Mar 2026");
}

TEST(PreviousContacts, DupesLifetimeBandsOrderAndExclude) {
  Fixture f;
  // The positions are shuffled against time on purpose: the expected order is 1 (June), 2 (May 1,
  // 10:00), 0 (May 1, 09:00), 3 (undated). This also shows that index is the log position and not
  // the rank in the answer.
  f.log.qsos = {contact("QX5HH", "20m", ymd(2011, 5, 1), 9), contact("QX5HH", "40m", ymd(2011, 6, 1)),
                contact("QX5HH", "20M", ymd(2011, 5, 1), 10), contact("QX5HH", "", ymd(2011, 1, 1))};
  f.log.qsos[3].Date.reset();
  const auto r = f.ask("QX5HH", {.band = "20M"});
  ASSERT_EQ(r.count, 4);
  EXPECT_EQ(r.qsos[0].index, 1);
  EXPECT_FALSE(r.qsos[0].isDupe);
  EXPECT_EQ(r.qsos[1].index, 2);
  EXPECT_EQ(r.qsos[1].band, "20M");  // as logged
  EXPECT_TRUE(r.qsos[1].isDupe);
  EXPECT_EQ(r.qsos[2].index, 0);
  EXPECT_TRUE(r.qsos[2].isDupe);
  EXPECT_EQ(r.qsos[3].date, "");  // undated last
  // 20m and 20M merge into one lower-case band with its latest date, and the contact without a
  // band adds none. The bands run from the latest date to the earliest.
  EXPECT_EQ(r.lifetimeBands, (std::vector<LifetimeBand>{{"40m", "2011-06-01"}, {"20m", "2011-05-01"}}));
  EXPECT_EQ(r.memberLevel, "H");
  EXPECT_EQ(r.newLevelCredit, "H");  // became H in 2012, last worked in 2011

  // Position 1 is the only 40m contact. Leaving it out removes the band from the lifetime list as
  // well, so a contact being edited doesn't count as a dupe of itself.
  const auto ex = f.ask("QX5HH", {.band = "40m", .exclude = 1});
  EXPECT_EQ(ex.count, 3);
  EXPECT_EQ(ex.lifetimeBands, (std::vector<LifetimeBand>{{"20m", "2011-05-01"}}));
  for (const auto& p : ex.qsos) EXPECT_FALSE(p.isDupe);
}

TEST(PreviousContacts, NewLevelCredit) {
  const auto db = *membership::ParseText(kClub);
  const auto* hal = db->LookupCall("QX5HH");  // H since 2012-01-01
  EXPECT_EQ(newLevelCreditFor(hal, {}), "H");
  // A band whose contact has no date doesn't block the credit; the dated one ends the day before
  // the level was reached.
  EXPECT_EQ(newLevelCreditFor(hal, {{"20m", "2011-12-31"}, {"40m", ""}}), "H");
  // A contact on the very day the level was reached already counts for it, so one such band is
  // enough to refuse the credit.
  EXPECT_EQ(newLevelCreditFor(hal, {{"20m", "2011-12-31"}, {"40m", "2012-01-01"}}), "");
  // The highest level is the one compared: J was reached on 2004-01-01, after the contact of
  // 2003-06-01, although that contact lies after the H date.
  EXPECT_EQ(newLevelCreditFor(db->LookupCall("QX5JJ"), {{"20m", "2003-06-01"}}), "J");
  EXPECT_EQ(newLevelCreditFor(db->LookupCall("QX1AA"), {}), "");  // no level
  EXPECT_EQ(newLevelCreditFor(nullptr, {}), "");
}

TEST(PreviousContacts, RunningSprintBandsOnlyFilterAndNewMultiplier) {
  Fixture f;
  const auto day = ymd(2026, 3, 12);
  f.log.qsos = {
      contact("QX5HH", "20m", day, 20, "VORQ-QDR"),   // in the sprint
      contact("QX5HH", "40m", day, 20, "VORQ-GRM"),   // in the window, another event's tag
      contact("QX5HH", "80m", day, 22, "VORQ-QDR"),   // after the window
      contact("QX1AA", "20m", day, 20, "VORQ-QDR"),   // another member from MA
  };
  // With no SPC stored, the sprint's worked multipliers must take this contact's state from the
  // member list, which gives MA for QX1AA.
  f.log.qsos[3].SPC = "";
  // No sprint: everything listed, the sprint members empty.
  auto r = f.ask("QX5HH", {.band = "20m", .sprintOnly = true});
  EXPECT_EQ(r.count, 3);
  EXPECT_FALSE(r.sprintActive);
  EXPECT_FALSE(r.sprintNewMultiplier);

  f.runSprint();
  r = f.ask("QX5HH", {.band = "20m", .sprintOnly = true});
  EXPECT_TRUE(r.sprintActive);
  EXPECT_EQ(r.sprintType, "QDR");
  EXPECT_EQ(r.sprintLabel, "QDR Mar 2026");
  // Time window and event tag must both fit: the 40m contact has the right hour but another tag,
  // the 80m one the right tag but a late hour.
  EXPECT_EQ(r.sprintWorkedBands, std::vector<std::string>{"20m"});
  EXPECT_EQ(calls(r), std::vector<std::string>{"QX5HH"});
  EXPECT_FALSE(r.sprintNewMultiplier);  // TX worked already in this sprint
  r = f.ask("QX5HH", {.band = "20m", .exclude = 0});
  EXPECT_TRUE(r.sprintWorkedBands.empty());
  EXPECT_TRUE(r.sprintNewMultiplier);  // the one TX contact is the one being edited
  EXPECT_EQ(f.ask("QX7ON").sprintNewMultiplier, true);
  EXPECT_EQ(f.ask("QX1AA").sprintNewMultiplier, false);  // MA is in the sprint
  EXPECT_EQ(f.ask("QX9NN").sprintNewMultiplier, false);  // SPC NONE never is one
  EXPECT_EQ(f.ask("QX0ZZ").sprintNewMultiplier, false);  // not a member
  // Member 200 is from ME, which no sprint contact has given so far; the stored SPC set below
  // turns this same question to false.
  EXPECT_EQ(f.ask("QX2BB").sprintNewMultiplier, true);
  // A state logged with the sprint's contact wins over the member list's.
  f.log.qsos[3].SPC = "ME";
  EXPECT_EQ(f.ask("QX2BB").sprintNewMultiplier, false);
}

// ---- the fill ----

struct FillCase {
  std::string name;
  std::string call;
  // The number as logged before the fill. Where it equals want, the contact must also stay
  // unmodified.
  std::string vorq;
  model::Date date;
  std::string want;
};

// Each case is one contact at the same position in the log, followed by one SSB contact. The 14
// processed contacts divide into 8 updated, 3 whose number is kept, 1 left at NONE, 1 not found
// and 1 that isn't CW.
TEST(MemberNumberFill, NumbersAndSuffixes) {
  FillCase cases[] = {
      {"empty, H on the date", "QX5HH", "", ymd(2013, 1, 1), "1234H"},
      {"empty, before D", "QX5HH", "", ymd(2009, 6, 1), "1234"},
      {"J logged, only H held: kept", "QX5HH", "1234J", ymd(2013, 1, 1), "1234J"},
      {"D logged, J held: raised", "QX5JJ", "555D", ymd(2005, 1, 1), "555J"},
      {"other letter, no level: removed", "QX1AA", "100X", ymd(2013, 1, 1), "100"},
      {"lower-case h, D held", "QX5HH", "1234h", ymd(2010, 6, 1), "1234D"},
      {"a multiple is kept", "QX5HH", "1234Hx8", ymd(2013, 1, 1), "1234Hx8"},
      {"another member's digits kept", "QX5HH", "100", ymd(2013, 1, 1), "100"},
      {"non-member", "QX0ZZ", "", ymd(2013, 1, 1), "NONE"},
      {"NONE stays", "QX0ZZ", "none", ymd(2013, 1, 1), "none"},
      {"a silent key's released call", "QX2ABC", "NONE", ymd(2013, 1, 1), "400"},
      {"inactive member", "QX9IA", "", ymd(2013, 1, 1), "NONE"},
      {"shared former call: left open", "QX3OLD", "", ymd(2013, 1, 1), ""},
  };
  Fixture f;
  for (const auto& c : cases) {
    model::QSO q = contact(c.call, "20m", c.date);
    q.VORQ = c.vorq;
    // A name already present lets the test see that the fill leaves it alone.
    q.Name = "Kept";
    f.log.qsos.push_back(q);
  }
  // Appended last so that cases[i] and qsos[i] keep the same index. Its 1234 would become 1234H on
  // this date if the mode were ignored.
  model::QSO ssb = contact("QX5HH", "20m", ymd(2013, 1, 1));
  ssb.Mode = "SSB";
  ssb.VORQ = "1234";
  f.log.qsos.push_back(ssb);

  const AddVORQNumbersResult r = f.svc.AddVORQNumbersToLog("all-cw");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(f.log.qsos[i].VORQ.str(), cases[i].want) << cases[i].name;
    EXPECT_EQ(f.log.qsos[i].Modified, cases[i].want != cases[i].vorq) << cases[i].name;
  }
  EXPECT_EQ(f.log.qsos.back().VORQ.str(), "1234");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.processed, 14);
  EXPECT_EQ(r.skippedNonCW, 1);
  EXPECT_EQ(r.updated, 8);
  EXPECT_EQ(r.updatedIndices, (std::vector<std::int64_t>{0, 1, 3, 4, 5, 8, 10, 11}));
  // Counts corrections of numbers already logged: 555D to 555J, 100X to 100 and 1234h to 1234D.
  // The other five updates filled an empty or NONE number and are the "5 new" of the message.
  EXPECT_EQ(r.suffixAdded, 3);
  // The logged 1234J, 1234Hx8 and the foreign 100 are kept: a level above the one held, a multiple
  // and another member's digits are not overwritten.
  EXPECT_EQ(r.suffixUnchanged, 3);
  EXPECT_EQ(r.nonMemberNone, 2);
  EXPECT_EQ(r.skippedNone, 1);
  EXPECT_EQ(r.skippedNotFound, 1);
  EXPECT_EQ(r.suffixDovraneCount, 1);
  EXPECT_EQ(r.suffixHalvertCount, 1);
  EXPECT_EQ(r.suffixJorvathCount, 1);
  EXPECT_EQ(r.noSuffixCount, 3);  // 1234 before D, 100, the silent key's 400
  EXPECT_EQ(r.message, "Updated 8 QSOs (5 new, 3 suffixes updated); suffixes: 1 D, 1 H, 1 J, 3 none, 2 non-members");
  // Each change booked once with the contact as it was.
  ASSERT_EQ(f.log.edits.size(), 8u);
  EXPECT_EQ(f.log.edits[0].first, 0u);
  EXPECT_EQ(f.log.edits[0].second.VORQ.str(), "");
  // Re-suffixing changes the number only; filling also the name when empty.
  EXPECT_EQ(f.log.qsos[3].Name.str(), "Kept");
  // Pairs are counted by the digits alone, so 1234J, 1234h, 1234Hx8 and 1234 on 20m make one pair,
  // and "none" makes no pair.
  EXPECT_EQ(r.beforeQsoCount, 3);  // 20m with 1234 (the SSB contact too), 555 and 100
  f.log.edits.clear();
  // A second run over the filled log must change nothing, so the fill can be repeated without
  // booking further edits.
  const AddVORQNumbersResult again = f.svc.AddVORQNumbersToLog("all-cw");
  EXPECT_EQ(again.updated, 0);
  EXPECT_EQ(again.message, "Updated 0 QSOs");
  EXPECT_TRUE(again.updatedIndices.empty());
  EXPECT_TRUE(f.log.edits.empty());
}

TEST(MemberNumberFill, NameAndLocationOfTheMember) {
  Fixture f;
  // The exchange flag and the country already logged decide what the fill may overwrite, so these
  // are the two values varied. The number stays empty, which makes each contact due for a full
  // fill.
  auto with = [](std::string call, bool exchange, std::string country) {
    model::QSO q = contact(std::move(call), "40m", ymd(2020, 1, 1));
    q.IsVORQExchange = exchange;
    q.Country = std::move(country);
    return q;
  };
  f.log.qsos = {with("QX7ON", false, ""), with("QX7ON", false, "Elsewhere"), with("QX8PR", true, "X"),
                with("QX5HH", false, ""), with("QX2GER", false, ""), with("QX2BB", true, ""),
                with("QX2GER", true, "GER"), with("QX2ATL", false, "")};
  // Shows that for this exchange contact the SPC comes from the member while a state already
  // logged is kept.
  f.log.qsos[2].State = "ZZ";
  // An empty scope works like "all-cw": contacts that are not club exchanges are filled too.
  const auto r = f.svc.AddVORQNumbersToLog("");
  EXPECT_EQ(r.updated, 8);
  const auto& on = f.log.qsos[0];
  EXPECT_EQ(on.Name.str(), "Olga Nord");
  EXPECT_EQ(on.State.str(), "ON");
  EXPECT_EQ(on.Country.str(), dxcc::EntityName(1));
  EXPECT_EQ(on.DXCC, 1);
  EXPECT_EQ(on.SPC.str(), "ON");
  EXPECT_EQ(f.log.qsos[1].Country.str(), "Elsewhere");  // kept: not an exchange
  const auto& pr = f.log.qsos[2];
  EXPECT_EQ(pr.SPC.str(), "PR");
  EXPECT_EQ(pr.State.str(), "ZZ");
  EXPECT_EQ(pr.Country.str(), dxcc::EntityName(202));
  EXPECT_EQ(f.log.qsos[3].Country.str(), "United States");
  EXPECT_EQ(f.log.qsos[3].State.str(), "TX");
  const auto& dx = f.log.qsos[4];
  // A DX member's country is the entity's name, never the club's SPC code.
  EXPECT_EQ(dx.Country.str(), dxcc::EntityName(230));
  EXPECT_EQ(dx.DXCC, 230);
  EXPECT_EQ(dx.SPC.str(), dxcc::EntityName(230));
  EXPECT_EQ(f.log.qsos[6].Country.str(), dxcc::EntityName(230));  // an exchange: overwritten
  EXPECT_EQ(f.log.qsos[7].Country.str(), "Atlantis");  // no entity code: the member list's name
  EXPECT_EQ(f.log.qsos[7].DXCC, 0);
  EXPECT_EQ(f.log.qsos[5].Name.str(), "Bob");
  // No contact had a member number before the fill, so none was counted.
  EXPECT_EQ(r.beforeSpcCount, 0);
  EXPECT_GT(r.afterSpcCount, 3);
}

// The before and after SPC counts count a DX country once, whatever its
// spelling: the one the form wrote from the member list and the table's name
// the fill writes are one country.
TEST(MemberNumberFill, SPCCountsADXCountryOnce) {
  Fixture f;
  model::QSO logged = contact("QX2GER", "40m", ymd(2020, 1, 1));
  logged.VORQ = "960";
  logged.Country = "Fed. Rep. of Germany";
  logged.SPC = "Fed. Rep. of Germany";
  logged.DXCC = 230;
  model::QSO byName = contact("QX1AA", "20m", ymd(2020, 1, 1));
  byName.VORQ = "100";
  byName.Country = dxcc::EntityName(230);  // no entity code: found by its name
  // Has no number yet, so it is missing from the count before the fill and joins Germany in the
  // count after it.
  model::QSO open = contact("QX2GER", "20m", ymd(2020, 1, 2));
  model::QSO state = contact("QX3CC", "20m", ymd(2020, 1, 2));
  state.VORQ = "300";
  state.SPC = "NH";  // only the stored SPC names it
  f.log.qsos = {logged, byName, open, state};
  const auto r = f.svc.AddVORQNumbersToLog("all-cw");
  // The three numbered contacts already carry the right digits and their members hold no level, so
  // only the open one changes.
  EXPECT_EQ(r.updated, 1);
  EXPECT_EQ(f.log.qsos[2].Country.str(), dxcc::EntityName(230));
  EXPECT_EQ(r.beforeSpcCount, 2);  // Germany and NH
  EXPECT_EQ(r.afterSpcCount, 2);
}

TEST(MemberNumberFill, ScopeEmptyLogAndNoMemberList) {
  Fixture f;
  model::QSO plain = contact("QX5HH", "20m", ymd(2013, 1, 1));
  model::QSO numbered = plain;
  numbered.VORQ = "1234";
  f.log.qsos = {plain, numbered};
  auto r = f.svc.AddVORQNumbersToLog("vorq-only");
  // Only the contact without a number is skipped, as it is not marked as a club exchange. The
  // numbered one isn't marked either, yet it still gets its suffix.
  EXPECT_EQ(r.skippedNonVORQ, 1);
  EXPECT_EQ(f.log.qsos[0].VORQ.str(), "");
  EXPECT_EQ(f.log.qsos[1].VORQ.str(), "1234H");
  EXPECT_EQ(r.message, "Updated 1 QSO (0 new, 1 suffix updated); suffixes: 1 H");

  Fixture empty;
  r = empty.svc.AddVORQNumbersToLog("all-cw");
  // An empty log is a success with nothing to do, unlike the missing member list below, which
  // fails and leaves the contact untouched.
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "No QSOs in log");

  MembersKernel k;
  auto members = k.make();  // no list installed
  FakeLog log;
  log.qsos = {plain};
  NullSprintInfo none;
  MemberLogService svc(*members, log, none);
  r = svc.AddVORQNumbersToLog("all-cw");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Membership database not loaded");
  EXPECT_EQ(log.qsos[0].VORQ.str(), "");
}

// ---- the routes ----

web::Response call(const web::Handler& h, std::string body, std::string query = {}, std::string param = {}) {
  web::Request r;
  r.msg.body() = std::move(body);
  r.query = std::move(query);
  if (!param.empty()) r.params.emplace_back("call", std::move(param));
  web::Response w;
  h(r, w);
  return w;
}

TEST(MemberLogRoutes, BadBodiesAndQueries) {
  Fixture f;
  f.log.qsos = {contact("QX5HH", "20m", ymd(2013, 1, 1))};
  const auto fill = handleAddVORQNumbers(f.svc);
  // In turn: cut-off JSON, a second value after the first, an array, a scope of the wrong type and
  // a bare string.
  for (std::string body : {"{", "{\"scope\":\"all-cw\"} {}", "[1]", "{\"scope\":5}", "\"x\""}) {
    const auto w = call(fill, body);
    EXPECT_EQ(w.status, 400u) << body;
    EXPECT_EQ(w.body, "invalid request body\n") << body;
  }
  EXPECT_EQ(f.log.qsos[0].VORQ.str(), "");
  // A refused body must be turned away before the log is opened for writing, so no change hold is
  // counted.
  EXPECT_EQ(f.log.changes, 0);
  // An empty body is accepted and fills a contact that is not an exchange, so the default scope is
  // not "vorq-only".
  const auto ok = call(fill, "");
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(f.log.qsos[0].VORQ.str(), "1234H");
  // Statistics are signalled once for the successful fill and not for the refused requests before
  // it.
  EXPECT_EQ(f.log.stats, 1);

  const auto prev = handlePreviousQSOs(f.svc);
  for (std::string q : {"exclude=x", "partial=maybe", "sprintOnly=2"}) {
    const auto w = call(prev, "", q, "QX5HH");
    EXPECT_EQ(w.status, 400u) << q;
    EXPECT_TRUE(w.body.starts_with("Invalid query parameters: ")) << w.body;
  }
  // exclude=-1 is a valid value that leaves no contact out, and 20M matches the logged 20m, which
  // makes the contact a dupe.
  const auto w = call(prev, "", "band=20M&exclude=-1&partial=false", "QX5HH");
  EXPECT_EQ(w.status, 200u);
  const auto v = boost::json::parse(w.body);
  EXPECT_EQ(v.at("count").as_int64(), 1);
  EXPECT_TRUE(v.at("qsos").at(0).at("isDupe").as_bool());
}

}  // namespace
}  // namespace vorq::app
