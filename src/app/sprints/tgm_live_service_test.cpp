/*
 * Drives a TGMLiveService by hand through a Fixture that supplies its clock, member list, feed and
 * message sink. Spots and sked logins go in through the note methods, the send callback records
 * what comes out, and the tests then read the recorded messages, the snapshot and the counts. Time
 * moves only when a test changes now, so lifetimes and resend intervals are checked without
 * waiting. Tests address messages by index, so many clear sent just before the step they are about
 * to examine.
 */
#include "app/sprints/tgm_live_service.hpp"

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/timefmt.hpp"

namespace vorq::app {
namespace {

using namespace std::chrono;

util::SysTime at(std::string_view rfc3339) {
  auto t = util::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return *t;
}

// Call and suffix stay apart as the feed gives them: "QZ5V" with "4" is shown as QZ5V/4. No band
// is set here, so the service has to find it from the frequency, 14045.0 kHz giving 20m.
skimmer::Spot spot(std::string call, std::string suffix, double kHz) {
  return skimmer::Spot{.Spotter = "QX1SKM", .FrequencyKHz = kHz, .CallSign = std::move(call),
                       .CallSignSuffix = std::move(suffix), .DB = 10, .WPM = 22};
}

// A message sent without data is recorded with a JSON null.
struct Sent {
  std::string type;
  boost::json::value data;
};

// Starts out disconnected with connect succeeding; a test sets result to make it fail. The
// counters are atomic because the live feed is started through the TaskSet and may touch them from
// another thread.
class CountingFeed final : public TGMFeedControl {
 public:
  bool up = false;
  util::Status result;
  std::atomic<int> connects{0}, skedStarts{0};
  bool connected() const override { return up; }
  util::Status connect() override {
    ++connects;
    return result;
  }
  void startSkedPoller() override { ++skedStarts; }
};

// The callbacks capture this, and the environment refers to feed and tasks, so a Fixture must stay
// where it was built, and live is declared after everything it uses.
struct Fixture {
  util::SysTime now = at("2027-01-10T12:00:00Z");
  // The rows differ in what the area rules look at: a European member, United States members, a
  // Canadian one, and two whose DXCode is empty or not a number.
  membership::MemberDBPtr db = membership::BuildMemberDB({
      {.VORQ = "100", .VORQNr = "100", .Call = "QX2EU", .SPC = "DL", .DXCode = "230"},  // Germany, EU
      {.VORQ = "101", .VORQNr = "101", .Call = "QX1US", .SPC = "TX", .DXCode = "291"},
      {.VORQ = "102", .VORQNr = "102", .Call = "VE3ON", .SPC = "ON", .DXCode = "1"},
      {.VORQ = "103", .VORQNr = "103", .Call = "QX3NOC", .SPC = "ON", .DXCode = ""},
      {.VORQ = "104", .VORQNr = "104", .Call = "QX4ABC", .SPC = "ON", .DXCode = "abc"},
      {.VORQ = "105", .VORQNr = "105", .Call = "QX5OPR", .SPC = "NY", .DXCode = "291"},
  });
  std::vector<Sent> sent;
  CountingFeed feed;
  util::TaskSet tasks;
  TGMLiveService live{TGMLiveEnv{
      .now = [this] { return now; },
      .members = [this] { return db; },
      .send = [this](std::string_view type,
                     std::optional<boost::json::value> data) { sent.push_back({std::string(type), data.value_or(nullptr)}); },
      .feed = feed,
      .tasks = tasks}};

  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.type);
    return out;
  }
  // Values that are not strings are serialized, so a boolean compares as "false". A missing key
  // gives "<absent>" instead of ending the test, while an index past the last message throws.
  std::string field(std::size_t i, std::string_view key) const {
    const auto& o = sent.at(i).data.as_object();
    const auto* v = o.if_contains(key);
    if (!v) return "<absent>";
    if (v->is_string()) return std::string(v->as_string());
    return boost::json::serialize(*v);
  }
  TGMLive snap() const {
    auto s = live.tgmLiveSnapshot();
    EXPECT_TRUE(s);
    return s.value_or(TGMLive{});
  }
};

TEST(TGMLive, QZ5VPlaceholderThenClaimThenSpotKeepsTheClaim) {
  Fixture f;
  // Nobody has claimed area 4 yet, so the slot shows the placeholder call with realCall false.
  f.live.noteTGMSpot(spot("QZ5V", "4", 14045.0));
  ASSERT_EQ(f.types(), std::vector<std::string>{"tgm-live"});
  EXPECT_EQ(f.field(0, "event"), "qz5v");
  EXPECT_EQ(f.field(0, "area"), "4");
  EXPECT_EQ(f.field(0, "band"), "20m");
  EXPECT_EQ(f.field(0, "call"), "QZ5V/4");
  EXPECT_EQ(f.field(0, "realCall"), "false");
  EXPECT_EQ(f.field(0, "source"), "rbn");

  f.now += 5s;
  // The padded, lower-case login has to come out as QX5OPR. Its status carries both a claim on
  // area 4 and a frequency, 14.047 MHz, which is 20m like the slot already there.
  f.live.noteTGMSkedActivity({{.Callsign = " qx5opr ", .Status = "QZ5V/4 14.047"}});
  // The living slot takes the claimant's call, then the sked's own report
  // of the area on the same band moves the source and the frequency.
  ASSERT_GE(f.sent.size(), 2u);
  EXPECT_EQ(f.field(1, "call"), "QX5OPR");
  EXPECT_EQ(f.field(1, "realCall"), "true");
  EXPECT_EQ(f.live.tgmClaimFor("4", f.now), "QX5OPR");

  f.sent.clear();
  f.now += 20s;
  // The spot differs from the sked report in source and by 1.9 kHz, and 20 s have passed, so a
  // message is due. It must move the source back to rbn without losing the claimant's call.
  f.live.noteTGMSpot(spot("QZ5V", "4", 14045.1));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.field(0, "call"), "QX5OPR");
  EXPECT_EQ(f.field(0, "realCall"), "true");
  EXPECT_EQ(f.field(0, "source"), "rbn");
}

TEST(TGMLive, AnOldClaimIsIgnoredButAPlaceholderNeverReplacesARealCall) {
  Fixture f;
  f.live.noteTGMSkedActivity({{.Callsign = "QX5OPR", .Status = "QZ5V/7 7.030"}});
  // 16 minutes are 960 s, past the 900 s lifetime, so both the claim and the 40m slot from the
  // sked are too old to count.
  f.now += 16min;
  EXPECT_EQ(f.live.tgmClaimFor("7", f.now), "");
  // A new area slot shows the placeholder...
  f.live.noteTGMSpot(spot("QZ5V", "7", 14030.0));
  EXPECT_EQ(f.field(f.sent.size() - 1, "call"), "QZ5V/7");
  // ...and a living 40m entry with a real call keeps it against the spot.
  f.live.updateTGMLiveSlot("qz5v", "7", "40m", "QX5OPR", 7030, true, "sked", f.now);
  f.sent.clear();
  f.now += 20s;
  f.live.noteTGMSpot(spot("QZ5V", "7", 7030.0));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.field(0, "call"), "QX5OPR");
  EXPECT_EQ(f.field(0, "realCall"), "true");
}

TEST(TGMLive, MessagesOnChangeOrEveryFifteenSeconds) {
  Fixture f;
  f.live.noteTGMSpot(spot("QZ5V", "4", 14045.0));
  f.now += 5s;
  f.live.noteTGMSpot(spot("QZ5V", "4", 14045.3));  // 0.3 kHz: no change
  EXPECT_EQ(f.sent.size(), 1u);
  f.now += 10s;  // 15 s after the first message
  // The spot at 5 s sent nothing, so the interval still runs from the first message: 5 + 10 = 15
  // s, and reaching kResend exactly is enough.
  f.live.noteTGMSpot(spot("QZ5V", "4", 14045.3));
  EXPECT_EQ(f.sent.size(), 2u);
  f.now += 1s;
  f.live.noteTGMSpot(spot("QZ5V", "4", 14046.3));  // 1 kHz: at once
  EXPECT_EQ(f.sent.size(), 3u);
  // A flood for one slot still sends one message per 15 seconds.
  for (int i = 0; i < 5000; ++i) {
    f.now += 1ms;
    f.live.noteTGMSpot(spot("QZ5V", "4", 14046.3));
  }
  // 5000 steps of 1 ms make 5 s, still short of the 15 s since the third message.
  EXPECT_EQ(f.sent.size(), 3u);
  EXPECT_EQ(f.live.slotCount(), 1u);
}

TEST(TGMLive, SkedMemberMovingBandsRetiresTheOldSlot) {
  Fixture f;
  // The status names no designator, so the member's own continent gives the area.
  f.live.noteTGMSkedActivity({{.Callsign = "QX2EU", .Status = "CQ 7.040"}});
  ASSERT_EQ(f.types(), std::vector<std::string>{"tgm-live"});
  EXPECT_EQ(f.field(0, "band"), "40m");
  EXPECT_EQ(f.field(0, "area"), "EU");
  EXPECT_EQ(f.field(0, "source"), "sked");
  f.sent.clear();
  f.now += 1min;
  // After one minute the 40m slot is far from expiring, so it can only go because the member was
  // heard on another band.
  f.live.noteTGMSkedActivity({{.Callsign = "QX2EU", .Status = "now 14.050"}});
  // The new slot is announced before the old one is retired, and the retirement carries the band
  // being left.
  EXPECT_EQ(f.types(), (std::vector<std::string>{"tgm-live", "tgm-live-retired"}));
  EXPECT_EQ(f.field(0, "band"), "20m");
  EXPECT_EQ(f.field(1, "band"), "40m");
  EXPECT_EQ(f.snap().slots.size(), 1u);
}

TEST(TGMLive, MembersFillTheirContinentInJanuaryAndTheirSectionInSeptember) {
  Fixture f;
  f.live.noteTGMSpot(spot("QX2EU", "", 7030.0));
  f.live.noteTGMSpot(spot("QX1US", "", 7031.0));   // US: nothing
  f.live.noteTGMSpot(spot("QX3NOC", "", 7032.0));  // no DXCC code
  f.live.noteTGMSpot(spot("QX4ABC", "", 7033.0));  // "abc"
  auto s = f.snap();
  ASSERT_EQ(s.slots.size(), 1u);
  EXPECT_EQ(s.slots[0].event, "qz5v");
  EXPECT_EQ(s.slots[0].area, "EU");
  EXPECT_EQ(s.slots[0].call, "QX2EU");
  EXPECT_EQ(s.qz5vYear, 2027);
  EXPECT_EQ(s.ctgmYear, 0);

  f.now = at("2027-09-05T12:00:00Z");
  f.live.ClearTGMLiveSlots();
  f.live.noteTGMSpot(spot("VE3ON", "", 14030.0));
  // The United States member got no slot in January; here the suffix VY1 alone supplies the area.
  f.live.noteTGMSpot(spot("QX1US", "VY1", 14031.0));  // a portable segment names the section
  s = f.snap();
  ASSERT_EQ(s.slots.size(), 2u);
  EXPECT_EQ(s.slots[0].area, "VE3");
  EXPECT_EQ(s.slots[0].event, "ctgm");
  EXPECT_EQ(s.slots[1].area, "VY1");
  EXPECT_EQ(s.slots[1].call, "QX1US/VY1");
  EXPECT_EQ(s.ctgmYear, 2027);
}

TEST(TGMLive, NoSlotOffTheEventBandsOrOutsideTheSeasons) {
  Fixture f;
  // 5357 kHz lies in the 60m amateur band, which gets no slot either; zero and negative values
  // stand for malformed reports.
  for (double kHz : {5357.0, 2500.0, 60000.0, 0.0, -7030.0}) f.live.noteTGMSpot(spot("QZ5V", "4", kHz));
  for (auto [call, suffix] : std::vector<std::pair<std::string, std::string>>{
           {"QZ5V", ""}, {"QZ5V", "XX"}, {"TGM-EU", ""}, {"", ""}})
    f.live.noteTGMSpot(spot(call, suffix, 7030.0));
  f.live.noteTGMSkedActivity({{.Callsign = "QZ5V/4", .Status = "QZ5V/4 14.047"},  // the station's own login
                              {.Callsign = "  ", .Status = "QZ5V/3 14.047"},
                              {.Callsign = "QX2EU", .Status = std::string(10000, '7')},
                              {.Callsign = "QX2EU", .Status = "QZ5V/KH6 no frequency"}});
  EXPECT_EQ(f.live.slotCount(), 0u);
  // The designator without a frequency claims the area, nothing more.
  EXPECT_EQ(f.live.tgmClaimFor("KH6", f.now), "QX2EU");
  // The area is found despite the trailing /P, and the claim made without a frequency supplies the
  // call.
  f.live.noteTGMSpot(spot("QZ5V", "KH6/P", 21030.0));
  EXPECT_EQ(f.snap().slots.at(0).call, "QX2EU");

  f.now = at("2027-03-10T12:00:00Z");
  f.sent.clear();
  // March belongs to neither season, so reports that would fill slots in January send nothing, and
  // there is no snapshot at all.
  f.live.noteTGMSpot(spot("QZ5V", "4", 14045.0));
  f.live.noteTGMSkedActivity({{.Callsign = "QX2EU", .Status = "14.050"}});
  EXPECT_TRUE(f.sent.empty());
  EXPECT_FALSE(f.live.tgmLiveSnapshot());
  EXPECT_FALSE(f.live.tgmSeasonActive());
}

TEST(TGMLive, ClearKeepsClaimsAndSnapshotDropsStaleSlots) {
  Fixture f;
  f.live.noteTGMSkedActivity({{.Callsign = "QX5OPR", .Status = "QZ5V/4 14.047"}});
  f.live.noteTGMSpot(spot("QZ5V", "2", 7030.0));
  f.sent.clear();
  // Two slots are held, yet clearing sends a single message for all of them.
  f.live.ClearTGMLiveSlots();
  EXPECT_EQ(f.types(), std::vector<std::string>{"tgm-live-cleared"});
  EXPECT_EQ(f.live.slotCount(), 0u);
  f.live.noteTGMSpot(spot("QZ5V", "4", 14045.0));
  // Message 0 is the clearing itself. The spot after it still shows QX5OPR, so the claim on area 4
  // outlived the slots.
  EXPECT_EQ(f.field(1, "call"), "QX5OPR");

  f.now += 10min;
  f.live.noteTGMSpot(spot("QZ5V", "2", 7030.0));
  auto s = f.snap();
  ASSERT_EQ(s.slots.size(), 2u);
  // Area 2 was reported after area 4 but comes first: the slots follow their key order of event,
  // area and band, not the time of the report.
  EXPECT_EQ(s.slots[0].area, "2");
  EXPECT_EQ(s.slots[0].ageSec, 0);
  EXPECT_EQ(s.slots[1].ageSec, 600);
  EXPECT_EQ(s.ttlSec, 900);
  f.now += 10min;  // 20 minutes after the area 4 report
  // Area 4 is now 1200 s old and past the 900 s lifetime, while area 2 was renewed 600 s ago and
  // stays. The claim dates from the start of the test, so it has lapsed too.
  s = f.snap();
  ASSERT_EQ(s.slots.size(), 1u);
  EXPECT_EQ(s.slots[0].area, "2");
  EXPECT_EQ(f.live.claimCount(), 0u);
}

TEST(TGMLive, LiveFeedConnectsAndStartsTheSkedPollerAlways) {
  Fixture f;
  f.feed.result = util::fail("refused");
  f.live.ensureTGMLiveFeed();
  // The feed runs as a background task, so the tasks are stopped before the counters are read. The
  // refused connect must not keep the sked poller from starting.
  f.tasks.stopAll();
  EXPECT_EQ(f.feed.connects.load(), 1);
  EXPECT_EQ(f.feed.skedStarts.load(), 1);

  Fixture g;
  g.now = at("2027-03-10T12:00:00Z");
  g.live.ensureTGMLiveFeed();
  g.tasks.stopAll();
  EXPECT_EQ(g.feed.connects.load(), 0);
  EXPECT_EQ(g.feed.skedStarts.load(), 0);
}

}  // namespace
}  // namespace vorq::app
