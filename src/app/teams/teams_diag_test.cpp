/*
 * Checks the diagnostics of the teams room against fixed inputs: the health address derived from a
 * relay address, and the status, lines and hint that TeamsCheck builds. The health probe is handed
 * in as a function, so the tests answer 200, 503 or an error without a network and can record
 * which URL was asked for. The detail lines are compared by position: relay, stored teams,
 * session, health check. A change to their order or wording in the report has to be made here too.
 */
#include "app/teams/teams_diag.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace vorq::app::teams {
namespace {

TEST(TeamsDiagTest, HealthURL) {
  // A trailing /ws is dropped before /health is added, so /v1/ws gives /v1/health, while /base has
  // nothing to drop and gives /base/health. An address that is already https keeps its scheme.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://127.0.0.1:9000/v1/ws", "http://127.0.0.1:9000/v1/health"},
      {"wss://relay.example/v1/ws", "https://relay.example/v1/health"},
      {"wss://relay.example/base", "https://relay.example/base/health"},
      {"https://relay.example/v1/ws", "https://relay.example/v1/health"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TeamsHealthURL(in), out);
}

TEST(TeamsDiagTest, LinesAndProbeOutcomes) {
  TeamsDiagInputs in{.relayURL = "ws://127.0.0.1:9000/v1/ws", .relayOverride = true};
  std::string probed;
  auto c = TeamsCheck(in, [&](const std::string& url) -> util::Result<long> {
    probed = url;
    return 200;
  });
  EXPECT_EQ(probed, "http://127.0.0.1:9000/v1/health");
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail, (std::vector<std::string>{"Relay: ws://127.0.0.1:9000/v1/ws (dev override)",
                                                "Stored team memberships: none", "Session: not connected",
                                                "Health check: relay reachable"}));
  EXPECT_TRUE(c.hint.empty());

  in = TeamsDiagInputs{.relayURL = "wss://r/v1/ws",
                       .stored = {{"Night Owls", "AB12CD"}, {"Early", "ZZ9999"}},
                       .session = TeamsDiagInputs::Session::kConnected,
                       .team = "Night Owls",
                       .eventLabel = "GRM",
                       .station = "W1AW",
                       .participating = true};
  // A 503 is still an answer, so the check fails with the status in its line and the hint for an
  // unhealthy relay, not the one for an unreachable relay.
  c = TeamsCheck(in, [](const std::string&) -> util::Result<long> { return 503; });
  EXPECT_EQ(c.status, "fail");
  EXPECT_EQ(c.detail[0], "Relay: wss://r/v1/ws (production)");
  // Codes are masked: the report is pasted into support requests.
  EXPECT_EQ(c.detail[1], "Stored team memberships: Night Owls (AB****), Early (ZZ****)");
  EXPECT_EQ(c.detail[2], "Session: connected to \"Night Owls\"; event GRM active as W1AW (participating)");
  EXPECT_EQ(c.detail[3], "Health check: relay answered HTTP 503");
  // Connected, yet not all own changes are with the team.
  for (const auto& [waiting, full, tail] : std::vector<std::tuple<std::size_t, bool, std::string>>{
           {1, false, "; 1 own QSO change refused by the relay, waiting to be sent again"},
           {3, false, "; 3 own QSO changes refused by the relay, waiting to be sent again"},
           {3, true, "; the event's team history is full, so new QSOs are no longer shared"}}) {
    // Each case works on a copy, so the later checks still start from a zero count. In the third
    // case the full history outranks the three waiting changes, and the count is not mentioned.
    auto shy = in;
    shy.ownWaiting = waiting;
    shy.historyFull = full;
    EXPECT_EQ(TeamsCheck(shy, [](const std::string&) -> util::Result<long> { return 200; }).detail[2],
              "Session: connected to \"Night Owls\"; event GRM active as W1AW (participating)" + tail);
  }
  EXPECT_EQ(c.hint,
            "The relay is reachable but unhealthy. For a dev relay, restart it (x, then npm run dev); if it recurs, "
            "reset its local state: rm -rf relay/.wrangler/state.");

  in.session = TeamsDiagInputs::Session::kUnreachable;
  // This result stays in c and is read again below; the call with notAnswering in between looks at
  // its own result and does not replace it.
  c = TeamsCheck(in, [](const std::string&) -> util::Result<long> { return util::fail("refused"); });
  EXPECT_EQ(c.detail[2], "Session: relay unreachable, retrying with backoff");
  in.notAnswering = true;
  EXPECT_EQ(TeamsCheck(in, [](const std::string&) -> util::Result<long> { return 200; }).detail[2],
            "Session: relay not answering this logger, so QSOs are not being shared; retrying with backoff");
  in.notAnswering = false;
  EXPECT_EQ(c.detail[3], "Health check: could not reach the relay (https://r/v1/health)");
  EXPECT_EQ(c.status, "fail");
  EXPECT_EQ(c.hint,
            "Logging and scoring are unaffected. For a dev relay, start it with: cd relay && npm run dev. If this is "
            "the production relay, the Teams server may be down.");
  // The option as the operator gave it is shown; the address it stands
  // for is probed.
  in = TeamsDiagInputs{.relayURL = "ws://127.0.0.1:9000/v1/ws", .relayShown = "http://127.0.0.1:9000/",
                       .relayOverride = true};
  c = TeamsCheck(in, [&](const std::string& url) -> util::Result<long> {
    probed = url;
    return 200;
  });
  EXPECT_EQ(c.detail[0], "Relay: http://127.0.0.1:9000/ (dev override)");
  EXPECT_EQ(probed, "http://127.0.0.1:9000/v1/health");
  in.session = TeamsDiagInputs::Session::kConnecting;
  EXPECT_EQ(TeamsCheck(in, [](const std::string&) -> util::Result<long> { return 200; }).detail[2],
            "Session: connecting");
}

}  // namespace
}  // namespace vorq::app::teams
