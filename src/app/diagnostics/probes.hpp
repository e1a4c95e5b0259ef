#pragma once
// The report's probes as the running program makes them: a real TCP
// connection, the machine's own network listing and a live spotter lookup.
#include <chrono>
#include <string>

#include "app/kernel/diagnostics.hpp"
#include "rbn/spotters.hpp"

namespace vorq::app {

inline constexpr std::chrono::seconds kDiagDialLimit{4};

// A TCP connection to host:port within `limit` (the name resolved first,
// within the same limit), closed at once.
std::optional<DiagDialError> DialTCP(const std::string& host, int port, std::chrono::milliseconds limit);

// The interfaces that are up and not loopback, with their IPv4 networks
// (an IPv4-mapped IPv6 address counts), in the order the system lists them.
util::Result<std::vector<DiagNetwork>> ListLocalNetworks();

// The probes of the running program; the spotter list from `spotters`.
DiagProbes SystemProbes(rbn::SpotterListSource spotters);

}  // namespace vorq::app
