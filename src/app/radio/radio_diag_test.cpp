/*
 * Checks the radio diagnostics against fabricated profiles, statuses and probes, so no real
 * network or serial port is touched. Small builders make networks and probe sets; table-driven
 * cases then cover the address rules and error hints, and the last two tests run the complete
 * checks. Several assertions compare exact detail lines or the start of a hint, so a change of
 * wording in the report must be matched here.
 */
#include "app/radio/radio_diag.hpp"

#include <gtest/gtest.h>

namespace vorq::app {
namespace {

DiagNetwork net(const char* iface, std::uint32_t a, int prefix) { return {iface, a, prefix}; }
// Each part is converted before its shift, because an int such as 192 shifted left by 24 would not
// fit a signed 32-bit int.
constexpr std::uint32_t ip(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

// Returns probes that list the given networks and whose dial succeeds, since an empty optional
// means no error. The lambda holds its own copy of the list, so the probes outlive the argument.
DiagProbes withNetworks(std::vector<DiagNetwork> nets) {
  DiagProbes p;
  p.networks = [nets] { return util::Result<std::vector<DiagNetwork>>(nets); };
  p.dial = [](const std::string&, int) { return std::optional<DiagDialError>(); };
  return p;
}

TEST(RadioDiagTest, HostOffLocalNetworksWidensTunnelAddresses) {
  struct Case {
    const char* host;
    std::vector<DiagNetwork> nets;
    bool off;
  };
  const std::vector<Case> cases = {
      {"192.168.5.20", {net("eth0", ip(10, 0, 0, 7), 24)}, true},
      {"10.0.0.99", {net("eth0", ip(10, 0, 0, 7), 24)}, false},
      {"::ffff:192.168.5.20", {net("eth0", ip(10, 0, 0, 7), 24)}, true},
      // A /32 tunnel address inside 100.64.0.0/10 reaches the whole block.
      {"100.64.1.1", {net("tun0", ip(100, 101, 102, 103), 32)}, false},
      {"100.127.255.254", {net("tun0", ip(100, 101, 102, 103), 32)}, false},
      {"100.128.0.1", {net("tun0", ip(100, 101, 102, 103), 32)}, true},
      // Any other /32 reaches its /24.
      {"10.8.0.1", {net("tun0", ip(10, 8, 0, 6), 32)}, false},
      {"10.8.1.1", {net("tun0", ip(10, 8, 0, 6), 32)}, true},
      {"10.8.0.200", {net("tun0", ip(10, 8, 0, 6), -1)}, false},
      // Never for names, IPv6, loopback or an empty listing.
      {"radio.local", {net("eth0", ip(10, 0, 0, 7), 24)}, false},
      {"fe80::1", {net("eth0", ip(10, 0, 0, 7), 24)}, false},
      {"127.0.0.1", {net("eth0", ip(10, 0, 0, 7), 24)}, false},
      {"192.168.5.20", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostOffLocalNetworks(c.host, withNetworks(c.nets)), c.off) << c.host;

  // A listing that fails must give no warning, just like an empty one, although the same host is
  // off-network in the first case above.
  DiagProbes failing;
  failing.networks = []() -> util::Result<std::vector<DiagNetwork>> { return util::fail("no listing"); };
  EXPECT_FALSE(HostOffLocalNetworks("192.168.5.20", failing));
}

// "7" is the last slice number turned into a letter, and "9" shows that digits beyond it stay as
// they are. " LocalHost " needs both trimming and lower-casing to match.
TEST(RadioDiagTest, SmallTexts) {
  EXPECT_EQ(SliceText("tx"), "follow transmit slice");
  EXPECT_EQ(SliceText(""), "A (pinned)");
  EXPECT_EQ(SliceText("2"), "C (pinned)");
  EXPECT_EQ(SliceText("7"), "H (pinned)");
  EXPECT_EQ(SliceText("9"), "9 (pinned)");
  EXPECT_EQ(FormatFreqMHz(14025000), "14.025000 MHz");
  EXPECT_EQ(FormatFreqMHz(0), "(not read yet)");
  EXPECT_EQ(RadioTransportLabel("icomlan"), "icomlan");
  EXPECT_EQ(RadioTransportLabel(" "), "(not set)");
  EXPECT_TRUE(HostIsLoopback(" LocalHost "));
  EXPECT_TRUE(HostIsLoopback("127.8.9.10"));
  EXPECT_TRUE(HostIsLoopback("::1"));
  EXPECT_FALSE(HostIsLoopback("10.0.0.1"));
}

// Only the start of each hint is compared, which leaves the advice after it free to change. The
// two unreachable codes share one hint, and permission_denied stands for codes without a hint of
// their own.
TEST(RadioDiagTest, ClassifyDialError) {
  const std::vector<std::pair<std::errc, std::string_view>> cases = {
      {std::errc::connection_refused, "The radio refused the connection."},
      {std::errc::host_unreachable, "The radio's address could not be reached."},
      {std::errc::network_unreachable, "The radio's address could not be reached."},
      {std::errc::timed_out, "The connection timed out."},
      {std::errc::permission_denied, "The connection could not be opened."},
  };
  for (const auto& [code, start] : cases) {
    EXPECT_TRUE(ClassifyDialError({std::make_error_code(code), "x"}).starts_with(start)) << start;
  }
}

TEST(RadioDiagTest, ProfileRuleAndHostChecks) {
  config::RadioConfig a{.id = "a", .name = "Flrig", .transportType = "flrig"};
  config::RadioConfig b{.id = "b", .name = "Rig", .transportType = "rigctld", .tcpHost = "192.168.5.20"};
  // A sole profile is chosen without an active id; with two, an empty id selects none.
  EXPECT_EQ(DiagRadioProfile({a}, "")->id, "a");
  EXPECT_FALSE(DiagRadioProfile({a, b}, ""));
  EXPECT_EQ(DiagRadioProfile({a, b}, "b")->id, "b");

  const DiagProbes probes = withNetworks({net("eth0", ip(10, 0, 0, 7), 24)});
  // flrig without a host dials localhost: the loopback warning.
  auto c = RadioConfigCheck(a, probes);
  EXPECT_EQ(c.status, "warn");
  EXPECT_TRUE(c.hint.find("(localhost)") != std::string::npos);
  c = RadioConfigCheck(b, probes);
  EXPECT_EQ(c.status, "warn");
  EXPECT_TRUE(c.hint.starts_with("The address 192.168.5.20 is not on any network")) << c.hint;
  config::RadioConfig blank = b;
  // Spaces are not an empty string, so rigctld's "localhost" default does not apply, and trimming
  // leaves nothing to dial.
  blank.tcpHost = "   ";
  EXPECT_TRUE(RadioConfigCheck(blank, probes).hint.starts_with("This network radio has no IP address set."));
  // With discovery on there is no host to judge, so the check passes despite the missing name. The
  // slice line is added last, which is why back() finds it.
  config::RadioConfig flex{.name = "", .transportType = "flex", .flexDiscover = true, .flexSlice = "2"};
  c = RadioConfigCheck(flex, probes);
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail[0], "Name: (not set)");
  EXPECT_EQ(c.detail.back(), "Slice: C (pinned)");
}

TEST(RadioDiagTest, ConnectionBranches) {
  std::vector<std::pair<std::string, int>> dialed;
  // Only dial is set, because RadioConnectionCheck never asks for the network listing.
  DiagProbes probes;
  // Records each target and always refuses, so the tests can see both which address was chosen and
  // how a failure is worded.
  probes.dial = [&](const std::string& host, int port) -> std::optional<DiagDialError> {
    dialed.emplace_back(host, port);
    return DiagDialError{std::make_error_code(std::errc::connection_refused), "connection refused"};
  };
  const radio::RadioStatus off{.lastError = "no answer"};
  config::RadioConfig flrig{.name = "F", .transportType = "flrig"};
  // The empty serial probe is fine here, as a flrig profile never reaches it. Neither host nor
  // port is set, so both defaults must show up in the dialled pair.
  auto c = RadioConnectionCheck(flrig, off, probes, {});
  EXPECT_EQ(c.status, "fail");
  EXPECT_EQ(dialed.back(), (std::pair<std::string, int>{"localhost", 12345}));
  EXPECT_EQ(c.detail, (std::vector<std::string>{"Status: not connected", "Last error: no answer",
                                                "Could not reach the radio at localhost:12345: connection refused"}));
  // The colons in the host must bring brackets into the text, and the stored port 4000 must win
  // over the default 4532.
  config::RadioConfig v6{.transportType = "rigctld", .tcpHost = "fe80::1", .tcpPort = 4000};
  c = RadioConnectionCheck(v6, off, probes, {});
  EXPECT_EQ(c.detail.back(), "Could not reach the radio at [fe80::1]:4000: connection refused");
  // k4tcp has no default host, so the check ends before dialling.
  config::RadioConfig k4{.transportType = "k4tcp"};
  EXPECT_EQ(RadioConnectionCheck(k4, off, probes, {}).detail.back(), "No IP address is set for this radio.");
  config::RadioConfig icom{.transportType = "icomlan"};
  EXPECT_EQ(RadioConnectionCheck(icom, off, probes, {}).detail.back(),
            "This radio uses a icomlan connection, which has no network address to test.");

  // The serial probe's five outcomes.
  config::RadioConfig serial{.transportType = "serial", .port = "/dev/ttyUSB9"};
  const std::vector<std::pair<radio::ProbeCode, std::string>> outcomes = {
      {radio::ProbeCode::Opened, "warn"},
      {radio::ProbeCode::PermissionDenied, "fail"},
      {radio::ProbeCode::Busy, "fail"},
      {radio::ProbeCode::NotFound, "fail"},
      {radio::ProbeCode::Other, "fail"},
  };
  // An opened port is still only a "warn", because the status says the app is not connected. The
  // fake probe returns an error for the other four codes, and each outcome must come with a hint.
  for (const auto& [code, status] : outcomes) {
    auto r = RadioConnectionCheck(serial, off, probes, [code](const std::string&) {
      return radio::ProbeResult{code, code == radio::ProbeCode::Opened ? std::nullopt
                                                                         : std::optional(util::Error("boom"))};
    });
    EXPECT_EQ(r.status, status);
    EXPECT_FALSE(r.hint.empty());
  }
  // Calling an empty std::function would throw, so this also proves that a blank port is answered
  // without the probe.
  serial.port = "";
  EXPECT_EQ(RadioConnectionCheck(serial, off, probes, {}).detail.back(), "No serial port is selected.");

  // A connected radio is reported from its status alone. 7030000 Hz splits into 7 and 030000, the
  // empty label falls back to "VFO A", and no error line appears because lastError is empty.
  const radio::RadioStatus on{.connected = true, .model = "IC-7300", .freqHz = 7030000, .band = "40m"};
  c = RadioConnectionCheck(flrig, on, probes, {});
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail, (std::vector<std::string>{"Status: connected", "Profile: F", "Radio: IC-7300", "VFO: VFO A",
                                                "Frequency: 7.030000 MHz (40m)"}));
  // Connected but with no frequency set, the result drops from "pass" to "warn".
  EXPECT_EQ(RadioConnectionCheck(flrig, radio::RadioStatus{.connected = true}, probes, {}).status, "warn");
  // A connected status does not help without a profile: the missing profile is reported first.
  EXPECT_EQ(RadioConnectionCheck(std::nullopt, on, probes, {}).detail[0], "No radio is configured.");
  EXPECT_EQ(RadioConnectionCheck(flrig, std::nullopt, probes, {}).detail[0], "Radio support is not available.");
}

}  // namespace
}  // namespace vorq::app
