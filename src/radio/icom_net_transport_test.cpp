/*
 * Drives the Icom network transport, and the serial backend built on it, against a simulated radio
 * on the loopback address. The tests go from the whole stack (connect, frequency read and write,
 * close) down to single Read and Write calls, then through failed logins and a session that dies.
 * The simulated radio's answers come from a callback that maps a received CI-V frame to the frames
 * sent back, and its port and password are handed to the transport. Error texts are compared word
 * for word, so a reworded message has to be changed here too.
 */
#include "radio/icom_net_transport.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "radio/icom.hpp"
#include "radio/icom_net_errors.hpp"
#include "radio/icom_net_testing.hpp"
#include "radio/serial_backend.hpp"

namespace vorq::radio {
namespace {

using namespace std::chrono_literals;
using testing::FakeIcomRadio;

// The login limit of 3 s is half the default, so a login that hangs ends sooner.
IcomLANOptions Fast() {
  IcomLANOptions o;
  o.session.timings = testing::FastTimings();
  o.session.log = [](const std::string&) {};
  o.loginLimit = 3s;
  return o;
}

PasswordFn Password(std::string pw) {
  return [pw] { return util::Result<std::string>(pw); };
}

// Answers a frequency read of the radio at `addr` with 14.060 MHz and
// acknowledges everything else.
std::function<std::vector<Bytes>(const Bytes&)> CIVRadio(std::uint8_t addr) {
  // A CI-V frame is FE FE, receiver, sender, command, data, FD, so f[2] is the radio addressed and
  // f[4] the command. A frame for another address gets no answer, which makes a wrongly chosen
  // address fail the test.
  return [addr](const Bytes& f) -> std::vector<Bytes> {
    if (f.size() < 6 || f[2] != addr) return {};
    // The frequency is packed decimal with the lowest digit pair first: 00 00 06 14 00 read
    // backwards is 0014060000 Hz.
    if (f[4] == 0x03) return {Bytes{0xFE, 0xFE, 0xE0, addr, 0x03, 0x00, 0x00, 0x06, 0x14, 0x00, 0xFD}};
    return {Bytes{0xFE, 0xFE, 0xE0, addr, 0xFB, 0xFD}};
  };
}

TEST(IcomNetTransport, TheCIVCommandSetRunsOverTheNetwork) {
  FakeIcomRadio radio;
  // Each pair is the address text of the profile and the address the radio then answers to: "94"
  // is read as 0x94, while an empty text, "zz" and "1FF" (more than 8 bits) leave the model's
  // 0xA4.
  for (const auto& [civAddr, addr] : {std::pair<std::string, std::uint8_t>{"", 0xA4}, {"94", 0x94}, {"zz", 0xA4},
                                      {"1FF", 0xA4}}) {
    SCOPED_TRACE(civAddr);
    radio.civ = CIVRadio(addr);
    auto backend = NewIcomLANBackend({"127.0.0.1", radio.controlPort(), "op", "icom ic-705", civAddr},
                                     Password(radio.password), Fast());
    ASSERT_TRUE(backend) << backend.error().message();
    ASSERT_TRUE((*backend)->Connect());
    BackendRead r = (*backend)->ReadFrequency();
    ASSERT_FALSE(r.error) << r.error->message();
    EXPECT_EQ(r.hz, 14'060'000);
    BackendWrite w = (*backend)->WriteFrequency(7'030'000);
    EXPECT_FALSE(w.error) << w.error->message();
    ASSERT_TRUE((*backend)->Close());
  }
}

TEST(IcomNetTransport, BackendRefusesProfilesItCannotServe) {
  struct Case {
    IcomLANConfig cfg;
    std::string want;
  };
  const Case cases[] = {
      {{"", 0, "op", "Icom IC-705", ""}, "the radio's IP address is required"},
      {{"192.0.2.1", 0, "op", "IC-7300", ""}, "choose a networked Icom model (IC-7610, IC-705 or IC-7850/51)"},
      {{"192.0.2.1", 0, "op", "Icom IC-7300", ""}, "choose a networked Icom model (IC-7610, IC-705 or IC-7850/51)"},
  };
  for (const Case& c : cases) {
    auto b = NewIcomLANBackend(c.cfg, Password("x"));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), c.want);
  }
}

TEST(IcomNetTransport, ReadsSplitAPayloadAndCloseDropsWhatIsPending) {
  FakeIcomRadio radio;
  Bytes twelve{0xFE, 0xFE, 0xE0, 0xA4, 1, 2, 3, 4, 5, 6, 7, 0xFD};
  radio.civ = [&](const Bytes&) { return std::vector<Bytes>{twelve}; };
  IcomLANTransport t("127.0.0.1", radio.controlPort(), "op", Password(radio.password), Fast());
  ASSERT_TRUE(t.Open());
  ASSERT_TRUE(t.SetReadTimeout(2s));
  // The result counts the CI-V bytes handed in, not the size of the network packet.
  ASSERT_EQ(t.Write(Bytes{0xFE, 0xFE, 0xA4, 0xE0, 0x03, 0xFD}).value(), 6u);
  std::uint8_t buf[4];
  Bytes got;
  // Three reads of 4 bytes must give the 12-byte answer whole and in order.
  for (int i = 0; i < 3; ++i) {
    auto n = t.Read(buf);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 4u);
    got.insert(got.end(), buf, buf + *n);
  }
  EXPECT_EQ(got, twelve);

  // Nothing more: a time-out that is an error of the time-out kind.
  ASSERT_TRUE(t.SetReadTimeout(20ms));
  auto idle = t.Read(buf);
  ASSERT_FALSE(idle);
  EXPECT_TRUE(idle.error().is(kTimeout));
  EXPECT_EQ(idle.error().message(), "icom network: read timeout");

  // A part left pending is gone after Close.
  ASSERT_TRUE(t.SetReadTimeout(2s));
  ASSERT_TRUE(t.Write(Bytes{0xFE, 0xFE, 0xA4, 0xE0, 0x03, 0xFD}));
  // Takes 4 of the 12 bytes, so 8 are still waiting when Close comes.
  ASSERT_TRUE(t.Read(buf));
  ASSERT_TRUE(t.Close());
  auto after = t.Read(buf);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "icom network: not connected");
  auto w = t.Write(Bytes{1});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "icom network: not connected");
}

TEST(IcomNetTransport, WritesOnlyFramesOfOneTo234Bytes) {
  FakeIcomRadio radio;
  IcomLANTransport t("127.0.0.1", radio.controlPort(), "op", Password(radio.password), Fast());
  ASSERT_TRUE(t.Open());
  // One below and one above the allowed range.
  for (std::size_t n : {0, 235}) {
    auto w = t.Write(Bytes(n, 0xFE));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), fmt::format("icom network: CI-V command of {} bytes", n));
  }
  auto w = t.Write(Bytes(234, 0xFE));
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, 234u);
  // The largest frame travels in a packet of 255 bytes, 21 more than the frame itself.
  ASSERT_TRUE(radio.WaitFor([&] { return radio.CountSeen(true, [](const Bytes& p) { return p.size() == 255; }) == 1; }));
}

TEST(IcomNetTransport, PasswordAndLoginErrorsAndTheirUserTexts) {
  FakeIcomRadio radio;
  // No function, an empty password and a failing lookup must all end in the same kind of error.
  for (PasswordFn pw : {PasswordFn{}, Password(""),
                        PasswordFn([] { return util::Result<std::string>(util::fail("credstore: corrupt")); })}) {
    IcomLANTransport t("127.0.0.1", radio.controlPort(), "op", pw, Fast());
    auto st = t.Open();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(kNoNetworkPassword));
  }
  EXPECT_TRUE(radio.controlSeen().empty());  // nothing was sent without a password
  EXPECT_EQ(IcomLANFriendlyError(util::Error(kNoNetworkPassword)), "No network password is saved for this radio.");

  IcomLANTransport refused("127.0.0.1", radio.controlPort(), "op", Password("wrong"), Fast());
  auto st = refused.Open();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kRadioRefusedLogin));
  // A refused login leaves no session attached, so Read answers as if Open had never been called.
  auto r = refused.Read(std::span<std::uint8_t>());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "icom network: not connected");

  // The kind of an error must still be recognised after a caller has wrapped it.
  EXPECT_EQ(IcomLANFriendlyError(util::Error(kRadioRefusedLogin).wrap("failed to open transport")),
            "The radio refused the network user name or password.");
  EXPECT_EQ(IcomLANFriendlyError(util::Error(kRadioNoAnswer)),
            "The radio did not answer. Check the IP address, that the radio is on, and that Network Control is ON.");
  // Only the first 36 characters count here, so the advice after them can be reworded.
  EXPECT_EQ(IcomLANFriendlyError(util::Error(kRadioBusy)).substr(0, 36), "The radio refused the connection. Cl");
  EXPECT_EQ(IcomLANFriendlyError(util::Error("radio address \"x\": not found")),
            "Could not connect to the Icom radio: radio address \"x\": not found");
}

TEST(IcomNetTransport, AFailedSessionAnswersEveryCallWithItsErrorUntilTheNextOpen) {
  FakeIcomRadio radio;
  IcomLANTransport t("127.0.0.1", radio.controlPort(), "op", Password(radio.password), Fast());
  ASSERT_TRUE(t.Open());
  radio.silent = true;
  std::uint8_t buf[16];
  // A read that merely timed out does not satisfy the condition; only the lost connection does.
  ASSERT_TRUE(radio.WaitFor([&] {
    auto r = t.Read(buf);
    return !r && r.error().is(kLostConnection);
  }));
  auto w = t.Write(Bytes{0xFE});
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is(kLostConnection));

  // The next Open starts from nothing and connects again.
  radio.silent = false;
  // No Close comes first, because Open itself releases the failed session.
  ASSERT_TRUE(t.Open());
  ASSERT_TRUE(t.Write(Bytes{0xFE, 0xFE, 0xA4, 0xE0, 0x03, 0xFD}));
}

}  // namespace
}  // namespace vorq::radio
