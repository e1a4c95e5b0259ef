/*
 * Runs the Canadian Aspen award through an AwardService that works on an in-memory log. A test
 * describes contacts as plain Contact values, the fixture turns them into the open log's QSOs, and
 * the service is then asked for the award status, the qualifying contacts or an application file.
 * The service reaches the log, the member numbers and the data directory through its environment,
 * so a test changes those fixture fields between calls and keeps the same service.
 */
#include "app/awards/aspen_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/awards/testing.hpp"
#include "awards/testing.hpp"

namespace vorq::app {
namespace {

using awards::testing::D;

// One logged contact; the member number credited is the one logged.
struct Contact {
  // With these defaults a contact lacks just an entity: it is CW, on 20m and dated after the start
  // dates tried below, so a case spells out only what it tests.
  std::string call = "QX1AA";
  std::string nr = "2";
  std::string state;
  std::string band = "20m";
  awards::Date date = D(2015, 1, 1);
  double tx = 0;
  std::string mode = "CW";
  std::int64_t index = -1;
  std::string name;
};

model::QSO Q(const Contact& c) {
  model::QSO q;
  q.Call = c.call;
  q.VORQ = c.nr;
  q.State = c.state;
  q.Band = c.band;
  q.Date = c.date;
  q.TimeOn = model::TimeOfDay{12 * 3600};
  q.TXPower = c.tx;
  // A power of 0 stands for a contact without a logged power, so contacts left at the default must
  // stay out of the QRP counts.
  q.HasTXPower = c.tx != 0;
  q.Mode = c.mode;
  q.OriginalIndex = c.index;
  q.Name = c.name;
  return q;
}

// The twelve entities found from a province or territory code.
const std::vector<std::string> kProvinces = {"NS", "QC", "ON", "MB", "SK", "AB", "BC", "NB", "PE", "NT", "NU", "YT"};

struct Aspen : ::testing::Test {
  std::shared_ptr<testing::MemoryAwardLogs> log = std::make_shared<testing::MemoryAwardLogs>();
  std::shared_ptr<testing::LoggedNumbers> members = std::make_shared<testing::LoggedNumbers>();
  std::string dir = ::testing::TempDir() + "aspen-app";
  // Declared after the log and the member numbers because fields are initialised in that order and
  // the environment copies both pointers. The directory is read through a lambda at call time, so
  // changing dir later still reaches the service.
  AwardService service{AwardsEnv{.appName = "VORQLogger",
                                 .appVersion = "test",
                                 .dataDir = [this] { return dir; },
                                 .now = [] { return util::SysTime{}; },
                                 .log = log,
                                 .members = members}};

  // Replaces the open log's contacts instead of adding to them, so each case of a loop is counted
  // alone.
  void Log(const std::vector<Contact>& contacts) {
    log->open.QSOs.clear();
    for (const Contact& c : contacts) log->open.QSOs.push_back(Q(c));
  }
  // `n` provinces worked on the band, each with its own member.
  static std::vector<Contact> Provinces(std::size_t n, std::string band, double tx = 0) {
    // n may be at most 12, the length of kProvinces. With n = 3 the contacts are QX0/100/NS,
    // QX1/101/QC and QX2/102/ON.
    std::vector<Contact> out;
    for (std::size_t i = 0; i < n; ++i)
      out.push_back({.call = "QX" + std::to_string(i), .nr = std::to_string(100 + i), .state = kProvinces[i],
                     .band = band, .tx = tx});
    return out;
  }
};

TEST_F(Aspen, TheCountingRulesOfOneContact) {
  membership::Member bc;
  bc.VORQ = bc.VORQNr = "7";
  bc.Call = "QX7BC";
  // The lower case and the trailing blank are deliberate: the fallback to the member's SPC must
  // still yield BC.
  bc.SPC = "bc ";
  struct Case {
    const char* what;
    Contact c;
    // Whether the contact counts overall and among the QRP contacts; the entity is compared only
    // when it counts overall.
    bool counts, qrp;
    const char* entity;
  } cases[] = {
      {"Nunavut the day before its start", {.state = "NU", .date = D(2013, 12, 31)}, false, false, ""},
      {"Nunavut on its start", {.state = "NU", .date = D(2014, 1, 1)}, true, false, "NU"},
      {"VY9 the day before its start", {.call = "VY9GOV", .state = "ON", .date = D(2013, 12, 31)}, false, false, ""},
      {"VE0 on its start", {.call = "VE0SEA", .date = D(2014, 1, 1)}, true, false, "VE0"},
      {"another entity on VY9's last day out", {.state = "ON", .date = D(2013, 12, 31)}, true, false, "ON"},
      {"Ontario on the award's first day", {.state = "ON", .date = D(2009, 9, 1)}, true, false, "ON"},
      {"Ontario the day before", {.state = "ON", .date = D(2009, 8, 31)}, false, false, ""},
      {"the call's prefix before the state", {.call = "VO1XY", .state = "QC"}, true, false, "VO1"},
      {"state in lower case with blanks", {.state = " qc "}, true, false, "QC"},
      {"no state: the member's SPC", {.nr = "7"}, true, false, "BC"},
      {"a US state", {.state = "MA"}, false, false, ""},
      {"5 W", {.state = "ON", .tx = 5}, true, true, "ON"},
      {"5.1 W", {.state = "ON", .tx = 5.1}, true, false, "ON"},
      {"60m", {.state = "ON", .band = "60m"}, false, false, ""},
      {"6m", {.state = "ON", .band = "6M", .tx = 5}, false, false, ""},
      {"20M written in capitals", {.state = "ON", .band = "20M"}, true, false, "ON"},
      {"SSB", {.state = "ON", .mode = "SSB"}, false, false, ""},
      {"the operator's own number", {.nr = "1H", .state = "ON"}, false, false, ""},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because the case before may have taken the list away.
    members->db = membership::BuildMemberDB({bc});
    // Member 7 is in the list; the others count only without one.
    if (c.c.nr != "7") members->db = nullptr;
    Log({c.c});
    // The operator is 1H, which is why the contact logged with 1H must not count.
    const AspenAwardStatusResult r = service.GetAspenAwardStatus("1H");
    EXPECT_EQ(r.bands.at("ALL").progress, c.counts ? 1 : 0) << c.what;
    EXPECT_EQ(r.qrpBands.at("ALL").progress, c.qrp ? 1 : 0) << c.what;
    if (c.counts) {
      ASSERT_TRUE(r.bands.at("ALL").qsos) << c.what;
      // The row carries the entity in its state field: VO1XY logged with the state QC must show
      // VO1.
      EXPECT_EQ(r.bands.at("ALL").qsos->at(0).state, c.entity) << c.what;
      // The counting cases are all on 20m, the one written 20M included, so this key also checks
      // that the band is normalized.
      EXPECT_EQ(r.bands.at("20m").progress, 1) << c.what;
    }
  }
}

TEST_F(Aspen, TheFourTiers) {
  struct Case {
    const char* what;
    std::vector<Contact> log;
    // Each expectation reads achieved, progress, target, toGo. Ten entities on 20m alone give Red
    // 10 of 90 with 80 to go, and Gold 0 of 90 because no power is logged.
    AspenTierStatus yellow, orange, red, gold;
  } cases[] = {
      {"ten entities on 20m only",
       Provinces(10, "20m"),
       {true, 10, 10, 0}, {true, 10, 10, 0}, {false, 10, 90, 80}, {false, 0, 90, 90}},
      {"nine entities at 5 W on 40m",
       Provinces(9, "40m", 5),
       {false, 9, 10, 1}, {false, 9, 10, 1}, {false, 9, 90, 81}, {false, 9, 90, 81}},
      {"twelve entities on each of the nine bands",
       [] {
         std::vector<Contact> all;
         for (std::string_view b : awards::AspenBands) {
           // Twelve per band make 108 contacts, yet Red must stop at 9 x 10 = 90, and Yellow must
           // show 12 of 10 with 0 to go, not a negative number.
           auto band = Provinces(12, std::string(b));
           all.insert(all.end(), band.begin(), band.end());
         }
         return all;
       }(),
       {true, 12, 10, 0}, {true, 12, 10, 0}, {true, 90, 90, 0}, {false, 0, 90, 90}},
  };
  for (const Case& c : cases) {
    members->db = nullptr;
    Log(c.log);
    // With no operator number and no list, neither a join date nor the operator's own number can
    // drop a contact.
    const AspenAwardStatusResult r = service.GetAspenAwardStatus("");
    EXPECT_EQ(r.message, "Canadian Aspen award status calculated successfully");
    // AspenTierStatus declares no comparison, so its four fields are compared one by one.
    auto same = [](const AspenTierStatus& a, const AspenTierStatus& b) {
      return a.achieved == b.achieved && a.progress == b.progress && a.target == b.target && a.toGo == b.toGo;
    };
    EXPECT_TRUE(same(r.yellow, c.yellow)) << c.what << " yellow " << r.yellow.progress << "/" << r.yellow.toGo;
    EXPECT_TRUE(same(r.orange, c.orange)) << c.what << " orange " << r.orange.progress << "/" << r.orange.toGo;
    EXPECT_TRUE(same(r.red, c.red)) << c.what << " red " << r.red.progress << "/" << r.red.toGo;
    EXPECT_TRUE(same(r.gold, c.gold)) << c.what << " gold " << r.gold.progress << "/" << r.gold.toGo;
  }
}

TEST_F(Aspen, StatusRowsAndTheEmptyLog) {
  // Nothing is logged yet: the call still succeeds, but without band entries, and the tiers keep
  // their zero defaults, so even Red's target reads 0 instead of 90.
  const AspenAwardStatusResult empty = service.GetAspenAwardStatus("1");
  EXPECT_TRUE(empty.success);
  EXPECT_EQ(empty.message, "No QSOs loaded");
  EXPECT_TRUE(empty.bands.empty() && empty.qrpBands.empty());
  EXPECT_EQ(empty.red.target, 0);
  EXPECT_EQ(empty.yellow.toGo, 0);

  // Ontario twice: the first in log order is shown, as logged.
  Log({{.call = "QX1ON", .nr = "5Hx3", .state = "ON", .band = "40M", .date = D(2016, 1, 1), .name = "Ann"},
       {.call = "QX2ON", .nr = "6", .state = "ON", .band = "40m", .date = D(2015, 1, 1)}});
  const AspenAwardStatusResult r = service.GetAspenAwardStatus("1");
  std::vector<std::string> keys;
  for (const auto& [band, _] : r.bands) keys.push_back(band);
  std::vector<std::string> want(awards::AllAspenBands.begin(), awards::AllAspenBands.end());
  // The keys must come out in text order, not in band order, so the expected list is sorted before
  // the comparison.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
  // Ten entries, "ALL" and nine bands, although neither contact has a logged power: a band without
  // contacts keeps its entry.
  EXPECT_EQ(r.qrpBands.size(), 10u);
  const AwardBand& b = r.bands.at("40m");
  EXPECT_EQ(b.progress, 1);
  EXPECT_EQ(b.target, 10);
  ASSERT_TRUE(b.qsos);
  ASSERT_EQ(b.qsos->size(), 1u);
  const AwardQSOData& row = b.qsos->front();
  // QX1ON is the later of the two by date (2016 against 2015) but stands first in the log, so list
  // order decides here.
  EXPECT_EQ(row.call, "QX1ON");
  EXPECT_EQ(row.vorq, "5Hx3");
  // The entry is keyed by the normalized 40m while its row keeps the logged spelling.
  EXPECT_EQ(row.band, "40M");
  EXPECT_EQ(row.state, "ON");
  EXPECT_EQ(row.date, "2016-01-01");
  EXPECT_EQ(row.timeOn, "12:00:00");
  EXPECT_FALSE(r.bands.at("20m").qsos);
}

// A file that cannot be opened reads as an empty string, so a check that some text is absent needs
// one beside it that other text is present.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(Aspen, ApplicationRefusals) {
  // Three entities on 20m without power: enough for Yellow to find contacts, but nothing for
  // Orange on 40m or for Gold.
  Log(Provinces(3, "20m"));
  struct Case {
    GenerateAspenApplicationInput in;
    const char* message;
  } cases[] = {
      {{.tier = "gold", .band = "ALL"}, "Invalid Aspen tier: gold"},
      {{.tier = "", .band = "ALL"}, "Invalid Aspen tier: "},
      {{.tier = "Purple", .band = "20m"}, "Invalid Aspen tier: Purple"},
      {{.tier = "Orange", .band = "ALL"},
       "Orange Aspen is awarded per band; choose one of the nine counting bands (160m-10m)"},
      {{.tier = "Orange", .band = "60m"},
       "Orange Aspen is awarded per band; choose one of the nine counting bands (160m-10m)"},
      {{.tier = "Orange", .band = "40m"}, "No qualifying QSOs found for this award"},
      // Only QRP contacts count for Gold; " Gold " is read as Gold.
      {{.tier = " Gold ", .band = "ALL"}, "No qualifying QSOs found for this award"},
  };
  for (const Case& c : cases) {
    const GenerateAspenApplicationResult r = service.GenerateAspenApplication(c.in);
    EXPECT_FALSE(r.success) << c.in.tier;
    EXPECT_EQ(r.message, c.message) << c.in.tier << " " << c.in.band;
    EXPECT_TRUE(r.filePath.empty());
  }
}

TEST_F(Aspen, ApplicationKeepsTheFirstContactOfTheFileAndCompletesItFromTheList) {
  membership::Member on;
  on.VORQ = on.VORQNr = "5";
  on.Call = "QX5ON";
  on.Name = "Olga";
  // Three years of contacts follow, 2011 to 2014, with this date between them, so the level letter
  // depends on which contact is chosen.
  on.DovrDate = D(2012, 1, 1);
  members->db = membership::BuildMemberDB({on});
  Log({
      // Ontario three times on 20m: a contact added since the log was read
      // (no place), then the file's places 9 and 4.
      {.call = "QXNEW", .nr = "5", .state = "ON", .date = D(2011, 1, 1), .index = -1},
      {.call = "QXLATE", .nr = "5", .state = "ON", .date = D(2013, 1, 1), .index = 9},
      {.call = "QXEARLY", .nr = "5", .state = "ON", .date = D(2014, 1, 1), .index = 4},
      // Ontario on 40m at 5 W.
      {.call = "QX40", .nr = "5", .state = "ON", .band = "40m", .date = D(2014, 1, 1), .tx = 5, .index = 7},
  });
  // Selects the contacts while the log is being read and keeps them as call/band/state text. The
  // rows are sorted because their order is not what these checks are about.
  auto rows = [&](const char* tier, const char* band) {
    std::vector<std::string> out;
    log->readAwardLogs([&](const model::LogFile*, const model::LogFile& open) {
      for (const auto& r : service.getQualifyingAspenQSOs(open, members->db.get(), tier, band, "1"))
        out.push_back(r.Call + "/" + r.Band + "/" + r.State);
    });
    std::sort(out.begin(), out.end());
    return out;
  };
  // One contact stands for Ontario over all bands. Place 4 beats 7 and 9, and the contact without
  // a place loses although it is first in the list and earliest by date.
  EXPECT_EQ(rows("Yellow", "ALL"), std::vector<std::string>{"QXEARLY/20m/ON"});
  // Red takes one contact per entity and band, so Ontario appears twice: place 4 on 20m and place
  // 7 on 40m.
  EXPECT_EQ(rows("Red", "ALL"), (std::vector<std::string>{"QX40/40m/ON", "QXEARLY/20m/ON"}));
  EXPECT_EQ(rows("Gold", "ALL"), std::vector<std::string>{"QX40/40m/ON"});
  EXPECT_EQ(rows("Orange", "40m"), std::vector<std::string>{"QX40/40m/ON"});

  // A Yellow application for 20m selects from every band.
  const GenerateAspenApplicationResult r = service.GenerateAspenApplication(
      {.tier = "Yellow", .band = "20m", .callsign = "QX1ME", .vorq = "1", .mbrDate = "2001-01-01"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated with 1 contacts across 1 entities");
  EXPECT_EQ(r.contactCount, 1);
  EXPECT_EQ(r.entityCount, 1);
  const std::string text = ReadFile(r.filePath);
  // The member list's name and the level letter held on the date.
  EXPECT_NE(text.find("QXEARLY"), std::string::npos);
  // The chosen contact of 2014 falls after the member's DovrDate of 2012, so 5 becomes 5D.
  EXPECT_NE(text.find("5D"), std::string::npos);
  EXPECT_NE(text.find("Olga"), std::string::npos);
  EXPECT_EQ(text.find("QXLATE"), std::string::npos);

  const GenerateAspenApplicationResult red = service.GenerateAspenApplication({.tier = "Red", .band = "ALL"});
  // Two rows but one entity, since both bands were worked with Ontario.
  EXPECT_EQ(red.message, "Application generated with 2 contacts across 1 entities");
  EXPECT_EQ(red.contactCount, 2);
}

TEST_F(Aspen, AFailedWriteIsReported) {
  // One qualifying contact is needed, or the request would end with the refusal for an empty
  // selection before anything is written.
  Log(Provinces(1, "20m"));
  // On Linux no folder can be created under /proc, which makes the directory step fail whatever
  // rights the test runs with.
  dir = "/proc/no-such-folder";
  const GenerateAspenApplicationResult r = service.GenerateAspenApplication({.tier = "Yellow", .band = "ALL"});
  EXPECT_FALSE(r.success);
  // Only the start of the message is fixed; the text after it is left open.
  EXPECT_TRUE(r.message.starts_with("Failed to generate application: failed to create AwardApplications directory"))
      << r.message;
}

}  // namespace
}  // namespace vorq::app
