#include "app/teams/team_event.hpp"

#include <gtest/gtest.h>

#include "adif/reader.hpp"
#include "app/teams/teams_service.hpp"

namespace vorq::app::teams {
namespace {

util::SysTime at(std::string_view text) { return util::ParseRFC3339(text).value(); }

// March 2026: QDR on Wednesday the 25th 00:00-02:00, QDR-A Friday the 13th
// 22:00-24:00, GRM from Saturday the 14th 12:00 to Monday 00:00, QDR-E Thursday
// the 5th 19:45-22:15.
TEST(TeamEvent, TheEventAtHand) {
  const struct {
    std::string_view now;
    std::string_view label;  // empty: none
    std::string_view start, end;
  } cases[] = {
      {"2026-03-24T23:46:00Z", "VORQ-QDR 2026-03", "2026-03-25T00:00:00Z", "2026-03-25T02:00:00Z"},  // 14 min before
      {"2026-03-24T23:45:00Z", "VORQ-QDR 2026-03", "2026-03-25T00:00:00Z", "2026-03-25T02:00:00Z"},  // the lead's edge
      {"2026-03-24T23:44:00Z", "", "", ""},                                                           // 16 min before
      {"2026-03-25T01:59:59Z", "VORQ-QDR 2026-03", "2026-03-25T00:00:00Z", "2026-03-25T02:00:00Z"},
      {"2026-03-25T02:00:00Z", "", "", ""},  // the end is not inside
      {"2026-03-14T23:00:00Z", "VORQ-GRM 2026-03", "2026-03-14T12:00:00Z", "2026-03-16T00:00:00Z"},
      // QDR-A runs into GRM's lead: the open window wins over the one ahead.
      {"2026-03-13T23:50:00Z", "VORQ-QDRA 2026-03", "2026-03-13T22:00:00Z", "2026-03-14T00:00:00Z"},
      {"2026-08-01T00:30:00Z", "", "", ""},
  };
  for (const auto& c : cases) {
    auto w = teamsEventWindowAt(at(c.now));
    if (c.label.empty()) {
      EXPECT_FALSE(w) << c.now << " gave " << w->label;
      continue;
    }
    ASSERT_TRUE(w) << c.now;
    EXPECT_EQ(w->label, c.label) << c.now;
    EXPECT_EQ(util::FormatRFC3339(w->start), c.start) << c.now;
    EXPECT_EQ(util::FormatRFC3339(w->end), c.end) << c.now;
  }
  EXPECT_EQ(teamsEventLabel("QDR-E", at("2026-12-31T23:59:59Z")), "VORQ-QDRE 2026-12");
}

TEST(TeamEvent, TheNextEvent) {
  const struct {
    std::string_view now;
    std::string_view label, start;
  } cases[] = {
      {"2026-03-24T23:44:00Z", "VORQ-QDR 2026-03", "2026-03-25T00:00:00Z"},
      // Strictly after: at a start the next one is looked for.
      {"2026-03-25T00:00:00Z", "VORQ-QDRE 2026-04", "2026-04-02T18:45:00Z"},
      // The 31st before a 30-day month: April is not passed over.
      {"2026-03-31T12:00:00Z", "VORQ-QDRE 2026-04", "2026-04-02T18:45:00Z"},
      // The last days of a year reach into the next.
      {"2026-12-31T12:00:00Z", "VORQ-QDRE 2027-01", "2027-01-07T19:45:00Z"},
  };
  for (const auto& c : cases) {
    auto n = teamsNextEventAt(at(c.now));
    ASSERT_TRUE(n) << c.now;
    EXPECT_EQ(n->label, c.label) << c.now;
    EXPECT_EQ(n->startUtc, c.start) << c.now;
  }
}

TEST(TeamEvent, TeamLogFileNames) {
  const struct {
    std::string_view label, station, start, name;
  } cases[] = {
      {"VORQ-QDR 2025-06", "QX8VQR/P", "2025-06-11T00:00:00Z", "VORQ-QDR_2025-06-QX8VQR-P-20250611.adi"},
      {"VORQ-GRM 2026-03", "qx1aa", "2026-03-14T12:00:00Z", "VORQ-GRM_2026-03-qx1aa-20260314.adi"},
      // Only ASCII letters, digits, "-" and "_" stay in a label; only
      // letters and digits in a station, its "/" as "-".
      {"Ünï Team: év/1 2026", "/P", "2026-01-07T23:59:59Z", "n_Team_v1_2026--P-20260107.adi"},
      {"../..", "../QX1", "2026-01-07T00:00:00Z", "--QX1-20260107.adi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(teamsTeamLogFileName(c.label, c.station, at(c.start)), c.name) << c.label;
  }
  const struct {
    std::string_view path, name;
  } events[] = {
      {"/d/Teams/VORQ-QDR_2025-06-QX8VQR-P-20250611.adi", "QDR"},
      {"/d/Teams/VORQ-QDRA_2026-03-QX1AA-20260313.adi", "QDR-A"},
      {"/d/Teams/VORQ-LPW_x.adi", "LPW"},
      {"/d/Teams/VORQ-QDR-2025-06.adi", "a team event"},  // renamed by hand, no "_"
      {"/d/Teams/vorq-qdr_2025-06.adi", "a team event"},
      {"/d/Teams/my team log.adi", "a team event"},
  };
  for (const auto& e : events) EXPECT_EQ(teamsEventNameFromLogPath(e.path), e.name) << e.path;
}

TEST(TeamEvent, TheOperatorsOwnContactsOfTheEvent) {
  // Station, operator, start: only the first two count, the first one only
  // for the event, the recent tally from 01:30.
  const adif::ParseResult log = adif::ParseText(
      "<EOH>\n"
      "<CALL:3>QX1<STATION_CALLSIGN:5>QX8VQ<OPERATOR:5>QX1AA<QSO_DATE:8>20260325<TIME_ON:6>000000<EOR>\n"
      "<CALL:3>QX2<STATION_CALLSIGN:7> qx8vq <OPERATOR:7> qx1aa <QSO_DATE:8>20260325<TIME_ON:6>013000<EOR>\n"
      "<CALL:3>QX3<STATION_CALLSIGN:5>QX8VQ<OPERATOR:5>QX1AA<QSO_DATE:8>20260325<TIME_ON:6>020000<EOR>\n"
      "<CALL:3>QX4<STATION_CALLSIGN:5>QX8VQ<OPERATOR:5>QX1AA<QSO_DATE:8>20260324<TIME_ON:6>235959<EOR>\n"
      "<CALL:3>QX5<STATION_CALLSIGN:5>QX8VQ<OPERATOR:5>QX2BB<QSO_DATE:8>20260325<TIME_ON:6>010000<EOR>\n"
      "<CALL:3>QX6<STATION_CALLSIGN:5>QX1AA<OPERATOR:5>QX1AA<QSO_DATE:8>20260325<TIME_ON:6>010000<EOR>\n"
      "<CALL:3>QX7<STATION_CALLSIGN:5>QX8VQ<OPERATOR:5>QX1AA<TIME_ON:6>010000<EOR>\n",
      false);
  ASSERT_EQ(log.log.QSOs.size(), 7u);
  const vorq::teams::EventWindow w{.label = "VORQ-QDR 2026-03",
                                   .start = at("2026-03-25T00:00:00Z"),
                                   .end = at("2026-03-25T02:00:00Z")};
  EXPECT_EQ(teamsCountOwnQSOs(log.log.QSOs, "QX8VQ", "QX1AA", w, at("2026-03-25T01:30:00Z")),
            (TeamsCounts{.qsos = 2, .recent = 1}));
  // A bound with a fraction: a contact at 01:30:00 began before 01:30:00.5.
  EXPECT_EQ(teamsCountOwnQSOs(log.log.QSOs, "QX8VQ", "QX1AA", w, at("2026-03-25T01:30:00.5Z")),
            (TeamsCounts{.qsos = 2, .recent = 0}));
}

}  // namespace
}  // namespace vorq::app::teams
