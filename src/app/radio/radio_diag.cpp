/*
 * Builds the radio's two checks for the diagnostics report from a stored profile, the live status
 * and probes passed in as functions. RadioConfigCheck judges the profile alone: it derives the
 * host that would be dialled and warns when that is blank, loopback or outside the listed
 * networks. RadioConnectionCheck reports a connected radio from its status and touches the network
 * or serial port only when the radio is not connected, choosing the probe by transport type. The
 * code keeps no state of its own, and each check returns at the first finding that applies.
 */
#include "app/radio/radio_diag.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>

#include "app/radio/radio_service.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

constexpr std::uint32_t kCGNATBase = 0x64400000;  // 100.64.0.0
constexpr int kCGNATPrefix = 10;

// Both ends are handled apart because shifting a 32-bit value by 32 is undefined. For prefix 24,
// 0xffffffff >> 24 is 0xff, which inverts to 0xffffff00.
std::uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefix); }

bool contains(const DiagNetwork& n, std::uint32_t a) {
  const std::uint32_t m = maskOf(n.prefix);
  return (n.address & m) == (a & m);
}

// The IPv4 address of a literal (an IPv4-mapped IPv6 one included).
std::optional<std::uint32_t> ipv4Of(std::string_view host) {
  // With an error code make_address does not throw, so a host name such as "radio.local" simply
  // yields none; nothing is resolved.
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  if (a.is_v4()) return a.to_v4().to_uint();
  if (a.to_v6().is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_uint();
  return std::nullopt;
}

// Blank text is replaced, but other text is returned with its surrounding spaces intact.
std::string orNotSet(const std::string& s) {
  return util::TrimSpace(s).empty() ? "(not set)" : s;
}

DiagCheck connection(std::string status, std::vector<std::string> d, std::string hint = {}) {
  return MakeDiagCheck(DiagSlot::kRadioConnection, std::move(status), std::move(d), std::move(hint));
}

// Dials once and turns the result into the connection check. The host must already be trimmed and
// not empty. A successful dial still gives "warn", because callers come here only when the app
// itself is not connected.
DiagCheck probeRadioAddr(std::vector<std::string> d, const std::string& host, int port, const DiagProbes& probes) {
  // A colon in the host marks an IPv6 literal, which needs brackets to keep the port apart:
  // "[fe80::1]:4000". The brackets are for the text only; dial gets the bare host.
  const std::string addr = host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                                              : host + ":" + std::to_string(port);
  if (auto err = probes.dial(host, port)) {
    d.push_back("Could not reach the radio at " + addr + ": " + err->text);
    return connection("fail", std::move(d), ClassifyDialError(*err));
  }
  d.push_back("Reached the radio at " + addr + ", but the app is not connected to it.");
  return connection("warn", std::move(d),
                    "The radio's network port is reachable. Connect in Radio Setup; if the VFO still will not read, "
                    "the network path is fine and the problem is in the connection or polling.");
}

DiagCheck serialPortProbe(std::vector<std::string> d, const std::string& port, const SerialProbeFn& probe) {
  // A blank port is answered before the probe is called, so an empty probe function does no harm
  // here.
  if (util::TrimSpace(port).empty()) {
    d.push_back("No serial port is selected.");
    return connection("warn", std::move(d), "Choose your radio's port in Radio Setup.");
  }
  const radio::ProbeResult r = probe(port);
  switch (r.code) {
    case radio::ProbeCode::Opened:
      d.push_back("The serial port " + port + " opened successfully but the app is not connected to it.");
      return connection("warn", std::move(d),
                        "The port is reachable. Connect in Radio Setup; if the VFO still will not read, the serial "
                        "path is fine and the problem is in the connection or polling.");
    case radio::ProbeCode::PermissionDenied:
      d.push_back("Permission denied opening " + port + ".");
      return connection("fail", std::move(d),
                        "Your account does not have permission to open this serial port. Close any other program "
                        "using it and check the device's permissions.");
    case radio::ProbeCode::Busy:
      d.push_back("The serial port " + port + " is in use by another process.");
      return connection("fail", std::move(d),
                        "Close any other program using the radio (for example WSJT-X or fldigi). On Linux, "
                        "ModemManager can also hold the port; a udev ID_MM_DEVICE_IGNORE rule prevents that.");
    case radio::ProbeCode::NotFound:
      d.push_back("The serial port " + port + " does not exist.");
      return connection("fail", std::move(d),
                        "Check the radio is powered on and the USB cable is connected, then pick the correct port in "
                        "Radio Setup (Refresh updates the list).");
    case radio::ProbeCode::Other:
      // Leaves the switch for the general failure below, the one outcome whose text includes the
      // probe's own error message when there is one.
      break;
  }
  d.push_back("Could not open the serial port " + port + "." + (r.error ? " " + r.error->message() : ""));
  return connection("fail", std::move(d),
                    "Open Radio Setup and confirm the port, baud rate, and that the radio is powered on.");
}

}  // namespace

// An empty activeId matches no profile, not even one whose own id is empty. The fallback to a sole
// profile also applies when activeId names an id that is not stored; with two or more profiles
// that gives none.
std::optional<config::RadioConfig> DiagRadioProfile(const std::vector<config::RadioConfig>& profiles,
                                                    const std::string& activeId) {
  for (const auto& p : profiles)
    if (!activeId.empty() && p.id == activeId) return p;
  if (profiles.size() == 1) return profiles.front();
  return std::nullopt;
}

// An unknown type comes back as it stands, so a report still shows it: "icomlan" gives "icomlan".
std::string RadioTransportLabel(std::string_view type) {
  if (type == "flex") return "FlexRadio (network)";
  if (type == "flrig") return "FLRig (network)";
  if (type == "k4tcp") return "Elecraft K4 (network)";
  if (type == "serial") return "Serial / USB";
  if (type == "omnirig") return "Omni-Rig (Windows)";
  if (type == "rigctld") return "rigctld (network)";
  if (util::TrimSpace(type).empty()) return "(not set)";
  return std::string(type);
}

std::string SliceText(std::string_view s) {
  if (s == "tx") return "follow transmit slice";
  std::string v = s.empty() ? "0" : std::string(s);
  // The digit's distance from '0' picks the letter: "2" is 2 steps past 'A', so 'C'. "9" and
  // longer values fall outside the range and stay unchanged.
  if (v.size() == 1 && v[0] >= '0' && v[0] <= '7') v = std::string(1, char('A' + (v[0] - '0')));
  return v + " (pinned)";
}

// None means the type has no host to examine, while an empty string means a host is needed but not
// set; RadioConfigCheck treats the two differently. Only a wholly empty flrig or rigctld host
// becomes "localhost"; one made of spaces is returned as it is, and the caller's trimming then
// finds it blank.
std::optional<std::string> DiagRadioHost(const config::RadioConfig& p) {
  if (p.transportType == "flrig" || p.transportType == "rigctld") return p.tcpHost.empty() ? "localhost" : p.tcpHost;
  if (p.transportType == "k4tcp") return p.tcpHost;
  if (p.transportType == "flex" && !p.flexDiscover) return p.tcpHost;
  return std::nullopt;
}

bool HostIsLoopback(std::string_view host) {
  const std::string h = util::ToLower(util::TrimSpace(host));
  if (h == "localhost") return true;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(h, ec);
  if (ec) return false;
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  if (a.to_v6().is_v4_mapped())
    return (boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_uint() >> 24) == 127;
  return a.to_v6().is_loopback();
}

DiagNetwork TunnelReach(const DiagNetwork& n) {
  // Prefixes 0 to 31 describe a real range and are kept. A prefix of 32 or one outside the range,
  // such as -1, would match one address or give no usable mask, so it goes on to be widened.
  if (n.prefix >= 0 && n.prefix < 32) return n;
  DiagNetwork wide = n;
  if ((n.address & maskOf(kCGNATPrefix)) == kCGNATBase) {
    wide.address = kCGNATBase;
    wide.prefix = kCGNATPrefix;
  } else {
    wide.address = n.address & maskOf(24);
    wide.prefix = 24;
  }
  return wide;
}

// False covers both "reachable" and "cannot tell": a host name, a plain IPv6 address, a failed
// listing and an empty one all end there, so the caller warns only on positive evidence. The
// networks are listed only once the host has proved to be a non-loopback IPv4 address.
bool HostOffLocalNetworks(std::string_view host, const DiagProbes& probes) {
  const std::string_view h = util::TrimSpace(host);
  auto a = ipv4Of(h);
  if (!a || HostIsLoopback(h)) return false;
  auto nets = probes.networks();
  if (!nets || nets->empty()) return false;
  for (const DiagNetwork& n : *nets)
    if (contains(TunnelReach(n), *a)) return false;
  return true;
}

// Maps the error code to a hint, comparing with portable std::errc values; the error's own text is
// not used here. Codes outside the four named ones get the general hint at the end.
std::string ClassifyDialError(const DiagDialError& e) {
  if (e.code == std::errc::connection_refused)
    return "The radio refused the connection. Check that the radio's network or CAT server is switched on and "
           "listening on this port.";
  if (e.code == std::errc::host_unreachable || e.code == std::errc::network_unreachable)
    return "The radio's address could not be reached. On a Mac this is often Local Network privacy blocking "
           "VORQLogger (check System Settings, Privacy and Security, Local Network), or the app not being properly "
           "signed; on any system, confirm the radio's IP address and that this computer is on the same network.";
  if (e.code == std::errc::timed_out)
    return "The connection timed out. The radio may be powered off, on a different network, or a firewall may be "
           "blocking the port.";
  return "The connection could not be opened. Check the radio's IP address, port, and network connection.";
}

std::string FormatFreqMHz(std::int64_t hz) {
  if (hz <= 0) return "(not read yet)";
  // The remainder is padded to six digits: 14025000 gives 14 and 25000, printed as 14.025000.
  // Without the padding it would read 14.25000, a different frequency.
  return fmt::format("{}.{:06} MHz", hz / 1'000'000, hz % 1'000'000);
}

DiagCheck RadioConfigCheck(const std::optional<config::RadioConfig>& profile, const DiagProbes& probes) {
  if (!profile) {
    return MakeDiagCheck(DiagSlot::kRadioConfiguration, "warn", {"No radio is configured."},
                         "Set up your radio in Radio Setup if you want VORQLogger to read the VFO.");
  }
  const config::RadioConfig& p = *profile;
  std::vector<std::string> d{"Name: " + orNotSet(p.name), "Connection type: " + RadioTransportLabel(p.transportType),
                             "Model: " + orNotSet(p.model), "Dials: " + ConnectTarget(p)};
  if (p.transportType == "flex") d.push_back("Slice: " + SliceText(p.flexSlice));
  // The tests run from blank to loopback to off-network, and the first match returns. The view h
  // points into host, so it must not be used beyond this block.
  if (auto host = DiagRadioHost(p)) {
    const std::string_view h = util::TrimSpace(*host);
    if (h.empty())
      return MakeDiagCheck(DiagSlot::kRadioConfiguration, "warn", std::move(d),
                           "This network radio has no IP address set. Enter the radio's IP address in Radio Setup.");
    if (HostIsLoopback(h))
      return MakeDiagCheck(DiagSlot::kRadioConfiguration, "warn", std::move(d),
                           "This network radio is set to connect to this same computer (localhost). If your radio, or "
                           "its FLrig/rigctld server, runs on another computer, set the host to that computer's IP "
                           "address in Radio Setup.");
    if (HostOffLocalNetworks(h, probes))
      return MakeDiagCheck(
          DiagSlot::kRadioConfiguration, "warn", std::move(d),
          "The address " + std::string(h) +
              " is not on any network this computer is connected to. If the radio is on your local network, check the "
              "address in Radio Setup. If the radio is at another location and you reach it through remote-control "
              "software running on this computer, point VORQLogger at that software instead of at the radio: set "
              "the connection type to FLrig or rigctld with the host set to localhost.");
  }
  // Types without a host, such as serial or flex with discovery on, arrive here without a host
  // test.
  return MakeDiagCheck(DiagSlot::kRadioConfiguration, "pass", std::move(d));
}

DiagCheck RadioConnectionCheck(const std::optional<config::RadioConfig>& profile,
                               const std::optional<radio::RadioStatus>& status, const DiagProbes& probes,
                               const SerialProbeFn& serialProbe) {
  // A missing profile is reported before a missing status, even if a status was passed in.
  if (!profile) return connection("warn", {"No radio is configured."});
  if (!status) return connection("warn", {"Radio support is not available."});
  const config::RadioConfig& p = *profile;
  const radio::RadioStatus& s = *status;
  if (s.connected) {
    std::vector<std::string> d{"Status: connected", "Profile: " + orNotSet(p.name), "Radio: " + orNotSet(s.model),
                               "VFO: " + (s.vfoLabel.empty() ? std::string("VFO A") : s.vfoLabel)};
    std::string freq = "Frequency: " + FormatFreqMHz(s.freqHz);
    if (!util::TrimSpace(s.band).empty()) freq += " (" + s.band + ")";
    d.push_back(std::move(freq));
    if (!s.lastError.empty()) d.push_back("Last error: " + s.lastError);
    // Uses the same limit as FormatFreqMHz, so the "(not read yet)" text and this warning appear
    // together. A last error alone does not lower a connected radio's "pass".
    if (s.freqHz < 1)
      return connection("warn", std::move(d),
                        "The app is connected to the radio but has not read a frequency yet. If the frequency stays "
                        "blank, the connection opens but the VFO cannot be read.");
    return connection("pass", std::move(d));
  }
  std::vector<std::string> d{"Status: not connected"};
  if (!s.lastError.empty()) d.push_back("Last error: " + s.lastError);
  const std::string& type = p.transportType;
  if (type == "flex") {
    // With discovery on, the profile names no address to dial, so nothing is probed.
    if (p.flexDiscover) {
      d.push_back("FlexRadio uses network discovery, so a direct reachability test is not available here. The radio "
                  "configuration above shows the target it would dial.");
      return connection("warn", std::move(d));
    }
    const std::string host(util::TrimSpace(p.tcpHost));
    if (host.empty()) {
      d.push_back("Auto-discover is off, but no IP address is set for this radio.");
      return connection("warn", std::move(d),
                        "Enter the radio's IP address in Radio Setup, or turn auto-discover back on, then try "
                        "connecting again.");
    }
    // The flex port is fixed here; the profile's tcpPort has no effect on this probe.
    return probeRadioAddr(std::move(d), host, 4992, probes);
  }
  if (type == "serial") return serialPortProbe(std::move(d), p.port, serialProbe);
  if (type == "omnirig") {
    d.push_back("This radio connects through Omni-Rig Rig 1, which has no network address to test.");
    return connection("warn", std::move(d),
                      "Make sure Omni-Rig is installed and Rig 1 is set up for your radio, then connect in Radio "
                      "Setup and run diagnostics again.");
  }
  if (type == "flrig" || type == "k4tcp" || type == "rigctld") {
    std::string host = p.tcpHost;
    // The default is applied before trimming, in step with DiagRadioHost: an empty rigctld host
    // becomes "localhost", but one of only spaces ends up blank and is reported as not set. k4tcp
    // has no default host.
    if (host.empty() && type != "k4tcp") host = "localhost";
    int port = static_cast<int>(p.tcpPort);
    // A stored port below 1 counts as unset and takes the type's default: 12345 for flrig, 9200
    // for k4tcp, 4532 for rigctld.
    if (p.tcpPort < 1) port = type == "flrig" ? 12345 : type == "k4tcp" ? 9200 : 4532;
    host = std::string(util::TrimSpace(host));
    if (host.empty()) {
      d.push_back("No IP address is set for this radio.");
      return connection("warn", std::move(d), "Enter the radio's IP address in Radio Setup, then try connecting again.");
    }
    return probeRadioAddr(std::move(d), host, port, probes);
  }
  // Reached by any type not handled above, including an empty one, which the label shows as "(not
  // set)".
  d.push_back("This radio uses a " + RadioTransportLabel(type) + " connection, which has no network address to test.");
  return connection("warn", std::move(d), "Connect the radio in Radio Setup, then run diagnostics again to see the VFO.");
}

}  // namespace vorq::app
