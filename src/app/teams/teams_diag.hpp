#pragma once
// The teams room's check of the diagnostics report: which relay, which
// stored teams, what the session does and whether the relay is healthy.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kernel/diagnostics.hpp"
#include "util/error.hpp"

namespace vorq::app::teams {

// The relay's health address: a final "/ws" dropped, "/health" added,
// ws:// and wss:// turned into http:// and https://.
std::string TeamsHealthURL(std::string_view relayURL);

struct TeamsDiagInputs {
  std::string relayURL;    // the address in force, whose health is probed
  std::string relayShown;  // the address as the operator gave it; empty: relayURL
  bool relayOverride = false;
  std::vector<std::pair<std::string, std::string>> stored;  // name, code; in list order
  enum class Session { kNone, kConnected, kUnreachable, kConnecting } session = Session::kNone;
  // kUnreachable because the relay stopped answering this logger's
  // connection (a link that works one way only), not for want of one.
  bool notAnswering = false;
  std::string team;
  std::optional<std::string> eventLabel;  // the event session's label, when there is one
  std::string station;
  bool participating = false;
  // Connected, yet own changes the relay refused wait to be sent again, or
  // the event's shared history is full.
  std::size_t ownWaiting = 0;
  bool historyFull = false;
  std::string outboxNotice;  // the team outbox's damage, when found; a line of its own
};

// The health probe's limit.
inline constexpr std::chrono::seconds kHealthLimit{4};

// A GET of the URL within kHealthLimit: the HTTP status, or the error of a
// request that got no answer.
util::Result<long> ProbeRelayHealth(const std::string& url);

DiagCheck TeamsCheck(const TeamsDiagInputs& in, const std::function<util::Result<long>(const std::string&)>& health);

}  // namespace vorq::app::teams
