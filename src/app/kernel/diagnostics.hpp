#pragma once
// The diagnostics report as the rooms see it: one check per fixed place, the
// probes a check may use to reach the network (replaceable, so a test gives
// tables of networks and failures without a network), and the clock of the
// run. Each room adds the checks it owns; the report runs them in the order
// of kDiagCheckNames, one after another.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/error.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

// One check of the report.
struct DiagCheck {
  std::string name;
  std::string status;  // "pass", "warn" or "fail"
  std::vector<std::string> detail;
  std::string hint;  // optional
};

// The places of the report, in its order.
enum class DiagSlot : std::size_t {
  kEnvironment,
  kUpdateStatus,
  kCrashRecords,
  kInternet,
  kNetworkInterfaces,
  kRadioConfiguration,
  kRadioConnection,
  kMembershipRoster,
  kRBNSpotters,
  kSkimmerAwardLog,
  kTeams,
};
inline constexpr std::array<std::string_view, 11> kDiagCheckNames = {
    "Environment",        "Update status",       "Crash records",    "Internet connectivity",
    "Network interfaces", "Radio configuration", "Radio connection", "Membership roster",
    "RBN spotter coverage", "Skimmer / Award log", "Teams"};
inline std::string_view DiagCheckName(DiagSlot s) { return kDiagCheckNames[static_cast<std::size_t>(s)]; }

// One IPv4 network of a local interface (an IPv4 address written in IPv6
// form counts as IPv4).
struct DiagNetwork {
  std::string iface;
  std::uint32_t address = 0;  // host order
  int prefix = 32;            // mask length; -1 for a mask that is not a run of ones
};

// Why a TCP connection could not be opened: the system's error code (or
// std::errc::timed_out for the probe's own limit) and its text.
struct DiagDialError {
  std::error_code code;
  std::string text;
};

// The spotter numbers of a lookup: those inside the radius, every located
// spotter, and each located spotter's distance in miles.
struct DiagSpotterNumbers {
  int nearby = 0;
  int total = 0;
  std::map<std::string, long> miles;
};

struct DiagProbes {
  // A TCP connection to host:port within the probe's limit, closed at once;
  // none when it opened.
  std::function<std::optional<DiagDialError>(const std::string& host, int port)> dial;
  // The local networks: every interface that is up and not a loopback, its
  // IPv4 networks in order of first appearance.
  std::function<util::Result<std::vector<DiagNetwork>>()> networks;
  // The active spotters around a grid within a radius in miles.
  std::function<util::Result<DiagSpotterNumbers>(const std::string& grid, long radiusMiles)> discoverSpotters;
};

// What a check gets of the run: the clock, taken once, and the probes.
struct DiagContext {
  util::SysTime now;
  const DiagProbes& probes;
};

using DiagCheckFn = std::function<DiagCheck(const DiagContext&)>;

// The checks every room added, one per place (a later one replaces an
// earlier one).
class DiagnosticChecks {
 public:
  void add(DiagSlot slot, DiagCheckFn check) { checks_[static_cast<std::size_t>(slot)] = std::move(check); }
  const DiagCheckFn& at(std::size_t i) const { return checks_.at(i); }
  static constexpr std::size_t size() { return kDiagCheckNames.size(); }

 private:
  std::array<DiagCheckFn, kDiagCheckNames.size()> checks_;
};

// A check's status from its detail lines and hint.
inline DiagCheck MakeDiagCheck(DiagSlot slot, std::string status, std::vector<std::string> detail,
                               std::string hint = {}) {
  return DiagCheck{std::string(DiagCheckName(slot)), std::move(status), std::move(detail), std::move(hint)};
}

}  // namespace vorq::app
