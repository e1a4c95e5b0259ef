#pragma once
// The radio's two checks of the diagnostics report: the stored profile and
// whether the radio can be reached, with the pieces they are made of.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kernel/diagnostics.hpp"
#include "config/config.hpp"
#include "radio/manager.hpp"
#include "radio/serial_transport.hpp"

namespace vorq::app {

// The profile the checks examine: the one whose id is activeRadioConfig,
// else the only one stored; none otherwise.
std::optional<config::RadioConfig> DiagRadioProfile(const std::vector<config::RadioConfig>& profiles,
                                                    const std::string& activeId);

std::string RadioTransportLabel(std::string_view type);
// "follow transmit slice" for "tx"; else "A (pinned)" to "H (pinned)" for
// 0 to 7 (empty counts as 0), any other value as it stands + " (pinned)".
std::string SliceText(std::string_view flexSlice);
// The host a network profile dials, none for a type without one.
std::optional<std::string> DiagRadioHost(const config::RadioConfig& p);
bool HostIsLoopback(std::string_view host);
// The network a listed one stands for: a point-to-point address (a full or
// non-canonical mask) widened to 100.64.0.0/10 when it lies there, else to
// the /24 around it.
DiagNetwork TunnelReach(const DiagNetwork& n);
// True only for an IPv4 literal (or its IPv6-mapped form) that is not
// loopback, when the listing gives at least one network and none reaches it.
bool HostOffLocalNetworks(std::string_view host, const DiagProbes& probes);
std::string ClassifyDialError(const DiagDialError& e);
// "14.025000 MHz", or "(not read yet)" when not positive.
std::string FormatFreqMHz(std::int64_t hz);

DiagCheck RadioConfigCheck(const std::optional<config::RadioConfig>& profile, const DiagProbes& probes);

using SerialProbeFn = std::function<radio::ProbeResult(const std::string& port)>;
// `status` none when there is no radio manager.
DiagCheck RadioConnectionCheck(const std::optional<config::RadioConfig>& profile,
                               const std::optional<radio::RadioStatus>& status, const DiagProbes& probes,
                               const SerialProbeFn& serialProbe);

}  // namespace vorq::app
