/*
 * Tests SerialBackend from the command bytes up to the Manager, with simulated radios in place of
 * hardware. CivRadio and KenwoodRadio are state machines that take received bytes and return the
 * bytes to send; Serve wraps them for a pseudo-terminal pair, and the K4 test calls one from a TCP
 * peer. A test keeps a shared pointer to its radio, so it can turn the dial or check what was
 * tuned while the backend talks to it. Cases that need no radio, such as a stuck drain or a port
 * that does not exist, use a small transport or a bad path instead.
 */
#include "radio/serial_backend.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "radio/icom.hpp"
#include "radio/kenwood.hpp"
#include "radio/manager.hpp"
#include "radio/serial_transport.hpp"
#include "radio/tcp_transport.hpp"
#include "radio/testing.hpp"
#include "util/testing.hpp"

namespace vorq::radio {
namespace {

using namespace std::chrono_literals;
using testing::Hex;

// A CI-V radio on the bus: it echoes every frame (as the shared CI-V line
// does) and answers the frames addressed to it.
struct CivRadio {
  // Silent sends nothing, not even the echo. EchoOnly stops after the echo, Garbage adds three
  // bytes that form no frame, and OtherAddress gives a proper answer that names 0x98 as its
  // sender.
  enum class Mode { Answer, Silent, EchoOnly, OtherAddress, Garbage };
  std::uint8_t addr = 0x94;
  Mode mode = Mode::Answer;
  // Atomic because the test reads these while the serving side changes them.
  std::atomic<std::int64_t> hz{14060000};
  std::atomic<int> frames{0};

  // Takes the complete frames out of `in` and returns the bytes to send; an unfinished frame stays
  // in `in` for the next call.
  Bytes operator()(Bytes& in) {
    Bytes out;
    for (;;) {
      // Drops whatever stands before the preamble. Without a preamble the search yields end(), so
      // `in` is emptied and the check below returns.
      auto start = std::search(in.begin(), in.end(), std::begin(kPreamble), std::end(kPreamble));
      in.erase(in.begin(), start);
      auto end = std::find(in.begin(), in.end(), 0xFD);
      if (in.empty() || end == in.end()) return out;
      Bytes frame(in.begin(), end + 1);
      in.erase(in.begin(), end + 1);
      // Counted ahead of the mode checks, so the count covers unanswered frames too; a test relies
      // on it to prove that nothing was sent.
      ++frames;
      if (mode == Mode::Silent) continue;
      out.insert(out.end(), frame.begin(), frame.end());
      // The shortest command is six bytes, as in FE FE 94 E0 03 FD: byte 2 is the address it is
      // meant for and byte 4 the command. The echo has already gone out, so a frame for another
      // address is still echoed.
      if (mode == Mode::EchoOnly || frame.size() < 6 || frame[2] != addr) continue;
      if (mode == Mode::Garbage) {
        out.insert(out.end(), {0x00, 0x13, 0x37});
        continue;
      }
      std::uint8_t from = mode == Mode::OtherAddress ? 0x98 : addr;
      // A read is answered with 5 header bytes, 5 BCD bytes and the end byte, 11 in total.
      if (frame[4] == 0x03) {
        Bytes answer{0xFE, 0xFE, kControllerAddr, from, 0x03};
        Bytes bcd = FreqToBCD(hz, 5);
        answer.insert(answer.end(), bcd.begin(), bcd.end());
        answer.push_back(0xFD);
        out.insert(out.end(), answer.begin(), answer.end());
      } else {
        // Command 0x05 sets the frequency from the five bytes after it. It gets the same short
        // acknowledgement as the other commands, among them the two that IcomSafety sends.
        if (frame[4] == 0x05) hz = BCDToFreq(std::span(frame).subspan(5, 5));
        out.insert(out.end(), {0xFE, 0xFE, kControllerAddr, from, 0xFB, 0xFD});
      }
    }
  }
  static constexpr std::uint8_t kPreamble[] = {0xFE, 0xFE};
};

// A Kenwood-style radio with two VFOs.
struct KenwoodRadio {
  std::atomic<std::int64_t> a{14060000}, b{7030000};
  Bytes operator()(Bytes& in) {
    Bytes out;
    for (;;) {
      // Line ends may stand between commands and would otherwise become part of the next one.
      in.erase(std::remove_if(in.begin(), in.end(), [](std::uint8_t c) { return c == '\r' || c == '\n'; }), in.end());
      auto semi = std::find(in.begin(), in.end(), ';');
      if (semi == in.end()) return out;
      std::string cmd(in.begin(), semi);
      in.erase(in.begin(), semi + 1);
      if (auto f = cmd.find('F'); f != std::string::npos) cmd.erase(0, f);  // after telnet answers, say
      if (cmd.size() < 2 || cmd[0] != 'F' || (cmd[1] != 'A' && cmd[1] != 'B')) continue;
      auto& vfo = cmd[1] == 'A' ? a : b;
      // Two letters alone are a question and more is a set command: "FB00007025000" stores 7025000
      // in VFO B and gets no answer.
      if (cmd.size() > 2) {
        vfo = std::stoll(cmd.substr(2));
        continue;
      }
      std::string digits = std::to_string(vfo.load());
      // Pads to 11 digits: 14060000 has 8, so three zeros go in front and the answer is
      // "FA00014060000;".
      std::string answer = cmd + std::string(11 - digits.size(), '0') + digits + ";";
      out.insert(out.end(), answer.begin(), answer.end());
    }
  }
};

// The responder holds a share of the radio, so the radio lives as long as it may be served, while
// the test keeps its own pointer to inspect it.
template <class Radio>
testing::Responder Serve(std::shared_ptr<Radio> r) {
  return [r](Bytes& in) { return (*r)(in); };
}

// Gives each test a fresh pair of linked pseudo-terminals: the backend opens the program end and a
// simulated radio serves the other.
class SerialBackendOverPty : public util::testing::TempDirTest {
 protected:
  // The name must be one the model table knows, since the result is dereferenced at once. An empty
  // `vfo` leaves a Kenwood-style set to follow the VFO by itself.
  SerialBackend Backend(const char* modelName, std::string vfo = "") {
    RadioModel model = *FindModel(modelName);
    std::shared_ptr<Transport> t = NewSerialTransport(pair_->program(), model, 19200, "", "", false, false);
    return SerialBackend(model, t, std::move(*NewProtocol(model, vfo)));
  }
  void SetUp() override {
    TempDirTest::SetUp();
    // The pair is given the temporary directory, so the base class has to set that up first;
    // TearDown goes the other way round.
    pair_ = std::make_unique<testing::SocatPair>(dir_);
  }
  void TearDown() override {
    pair_.reset();
    TempDirTest::TearDown();
  }
  std::unique_ptr<testing::SocatPair> pair_;
};

TEST_F(SerialBackendOverPty, IcomConnectSafetyProbeReadTuneAndReconnect) {
  auto radio = std::make_shared<CivRadio>();
  testing::ScriptedRadio serving(pair_->radio(), Serve(radio));
  SerialBackend b = Backend("Icom IC-7300");
  EXPECT_EQ(b.Name(), "Icom IC-7300");
  ASSERT_TRUE(b.Connect());

  SafetyResult safety = b.IcomSafety();
  EXPECT_EQ(HexText(safety.pttOff.frame), "FE FE 94 E0 1C 00 00 FD");
  EXPECT_EQ(safety.pttOff.label, "PTT Off (safety)");
  EXPECT_FALSE(safety.pttOff.error);
  EXPECT_EQ(HexText(safety.scopeOff.frame), "FE FE 94 E0 27 11 00 FD");
  EXPECT_EQ(safety.scopeOff.label, "Scope data OFF");

  ProbeOutcome probe = b.Probe();
  ASSERT_FALSE(probe.error) << probe.error->message();
  EXPECT_EQ(probe.hz, 14060000);
  EXPECT_EQ(probe.text, "Probe OK: VFO A 14.060000 MHz");

  BackendRead r = b.ReadFrequency();
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.hz, 14060000);
  // The shared line returns the command's own echo first, 6 bytes, and then the 11-byte answer.
  // The BCD pairs run from the lowest digits up: 00 00 06 14 00 read backwards is 0014060000.
  EXPECT_EQ(r.traffic, "FE FE 94 E0 03 FD FE FE E0 94 03 00 00 06 14 00 FD");

  BackendWrite w = b.WriteFrequency(7030500);
  ASSERT_FALSE(w.error) << w.error->message();
  // 7030500 is 0007030500 in ten digits, sent as 00 05 03 07 00. The traffic of a write is the
  // sent frame without the radio's acknowledgement.
  EXPECT_EQ(w.traffic, "FE FE 94 E0 05 00 05 03 07 00 FD");
  EXPECT_EQ(radio->hz, 7030500);
  EXPECT_EQ(b.ReadFrequency().hz, 7030500);

  ASSERT_TRUE(b.Close());
  BackendRead closed = b.ReadFrequency();
  ASSERT_TRUE(closed.error);
  EXPECT_EQ(closed.error->message(), "write CI-V read cmd: port closed");
  // The frame that could not be written is still reported, so the log can show what was tried.
  EXPECT_EQ(closed.traffic, "FE FE 94 E0 03 FD");

  // A reconnect opens the same backend again.
  ASSERT_TRUE(b.Connect());
  EXPECT_EQ(b.Probe().text, "Probe OK: VFO A 7.030500 MHz");
  ASSERT_TRUE(b.Close());
}

// A frequency the radio's command set cannot carry whole is refused by the
// manager before a byte goes out: sent, it would tune the radio elsewhere
// (14.06 GHz in five BCD bytes is 4.06 GHz; 10^12 Hz is 0 Hz).
TEST_F(SerialBackendOverPty, AFrequencyBeyondTheCommandSetIsNeverSent) {
  auto radio = std::make_shared<CivRadio>();
  testing::ScriptedRadio serving(pair_->radio(), Serve(radio));
  RadioModel model = *FindModel("Icom IC-7300");
  // Built by hand because the manager shares ownership of its backend, while the fixture's helper
  // returns one by value.
  auto b = std::make_shared<SerialBackend>(
      model, NewSerialTransport(pair_->program(), model, 19200, "", "", false, false),
      std::move(*NewProtocol(model, "")));
  // Without the poll task no read runs in the background, so the frame count below changes through
  // this test's own calls alone.
  Manager m(Manager::Options{.runPollTask = false});
  ASSERT_TRUE(m.Connect(b, 0));
  // Taken after Connect, which has already sent the safety commands and the probe.
  const int frames = radio->frames;
  // Five BCD bytes hold ten digits, so 9999999999 is the highest frequency that fits; these two
  // have 11 and 13 digits.
  for (std::int64_t hz : {std::int64_t{14060000000}, std::int64_t{1000000000000}}) {
    auto st = m.SetFrequency(hz);
    ASSERT_FALSE(st) << hz;
    EXPECT_TRUE(st.error().is(kFrequencyOutOfRange));
    EXPECT_EQ(st.error().message(),
              fmt::format("{} Hz is beyond what Icom IC-7300 can be tuned to (at most 9999999999 Hz)", hz));
  }
  EXPECT_EQ(radio->frames, frames);
  EXPECT_EQ(radio->hz, 14060000);
  // The limit itself is still accepted and arrives whole.
  ASSERT_TRUE(m.SetFrequency(9999999999));
  EXPECT_EQ(radio->hz, 9999999999);
  ASSERT_TRUE(m.Disconnect());
}

TEST_F(SerialBackendOverPty, IcomRadiosThatDoNotAnswerRight) {
  struct Case {
    CivRadio::Mode mode;
    const char* error;
  };
  // The byte counts belong to the probe alone: nothing for Silent, the 6-byte echo of the read
  // command for EchoOnly, and 6 + 3 = 9 for Garbage. Echoes left over from the safety commands
  // would make them larger.
  for (const Case& c : std::vector<Case>{
           {CivRadio::Mode::Silent, "no valid CI-V response frame found in 0 bytes"},
           {CivRadio::Mode::EchoOnly, "no valid CI-V response frame found in 6 bytes"},
           {CivRadio::Mode::Garbage, "no valid CI-V response frame found in 9 bytes"},
           {CivRadio::Mode::OtherAddress, "CI-V address mismatch: expected 0x94, radio responded with 0x98 "
                                          "(change CI-V address in radio settings)"},
       }) {
    auto radio = std::make_shared<CivRadio>();
    radio->mode = c.mode;
    testing::ScriptedRadio serving(pair_->radio(), Serve(radio));
    SerialBackend b = Backend("Icom IC-7300");
    ASSERT_TRUE(b.Connect());
    SafetyResult safety = b.IcomSafety();  // sent whether or not the radio listens
    EXPECT_FALSE(safety.pttOff.frame.empty());
    EXPECT_FALSE(safety.scopeOff.error);
    ProbeOutcome probe = b.Probe();
    EXPECT_EQ(probe.text, kProbeNoResponse);
    ASSERT_TRUE(probe.error);
    EXPECT_EQ(probe.error->message(), c.error);
    ASSERT_TRUE(b.Close());
  }
}

TEST_F(SerialBackendOverPty, KenwoodFixedAndAutomaticVFO) {
  auto radio = std::make_shared<KenwoodRadio>();
  testing::ScriptedRadio serving(pair_->radio(), Serve(radio));
  {
    // This backend lives in its own block and is closed before the next one opens the same port.
    SerialBackend fixed = Backend("Kenwood TS-590S", "A");
    ASSERT_TRUE(fixed.Connect());
    SafetyResult safety = fixed.IcomSafety();
    // IcomSafety may be called on any backend; a command set other than CI-V sends nothing.
    EXPECT_TRUE(safety.pttOff.frame.empty());
    EXPECT_TRUE(safety.scopeOff.frame.empty());
    BackendRead r = fixed.ReadFrequency();
    ASSERT_FALSE(r.error) << r.error->message();
    // The ASCII codes of "FA00014060000;". A Kenwood-style radio sends no echo, and the question
    // itself is not part of the traffic.
    EXPECT_EQ(r.traffic, "46 41 30 30 30 31 34 30 36 30 30 30 30 3B");
    ASSERT_TRUE(fixed.Close());
  }
  SerialBackend automatic = Backend("Kenwood TS-590S");
  ASSERT_TRUE(automatic.Connect());
  EXPECT_EQ(automatic.Probe().text, "Probe OK: VFO A 14.060000 MHz");
  // The probe found VFO A in use. A change on B between two reads makes the next read follow B,
  // and the write after it goes to B as well.
  radio->b = 7031000;  // the operator turns VFO B
  BackendRead r = automatic.ReadFrequency();
  EXPECT_EQ(r.hz, 7031000);
  EXPECT_EQ(automatic.VFOLabel(), "VFO B");
  BackendWrite w = automatic.WriteFrequency(7025000);
  ASSERT_FALSE(w.error);
  EXPECT_EQ(w.traffic, HexText(ToBytes("FB00007025000;")));
  ASSERT_TRUE(automatic.Close());
  // A Kenwood set command has no answer: the radio takes it on its own time.
  EXPECT_TRUE(testing::Eventually([&] { return radio->b == 7025000; })) << radio->b;
}

TEST_F(SerialBackendOverPty, PortVanishingMidSessionFailsTheRead) {
  auto radio = std::make_shared<CivRadio>();
  auto serving = std::make_unique<testing::ScriptedRadio>(pair_->radio(), Serve(radio));
  SerialBackend b = Backend("Icom IC-7300");
  ASSERT_TRUE(b.Connect());
  ASSERT_FALSE(b.ReadFrequency().error);
  // The radio stops serving before the pair goes away, so nothing can answer the read below.
  serving.reset();
  pair_->Stop();
  BackendRead r = b.ReadFrequency();
  ASSERT_TRUE(r.error);
  // Either the write or the read may be the first to notice the lost port, so both messages are
  // accepted.
  EXPECT_TRUE(r.error->message().starts_with("write CI-V read cmd: ") ||
              r.error->message().starts_with("read CI-V response: "))
      << r.error->message();
  // Closing must still succeed, or a session on a vanished port could not be ended.
  EXPECT_TRUE(b.Close());
}

// A serial-like transport whose output never drains until it is closed.
class StuckPort final : public Transport, public Drainer {
 public:
  util::Status Close() override {
    util::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  util::Status Open() override { return {}; }
  util::Result<std::size_t> Read(std::span<std::uint8_t>) override { return std::size_t{0}; }
  util::Status SetReadTimeout(std::chrono::milliseconds) override { return {}; }
  util::Result<std::size_t> Write(std::span<const std::uint8_t> d) override { return d.size(); }
  util::Status Drain() override {
    util::MutexLock lock(mu_);
    cv_.wait(mu_, [&]() REQUIRES(mu_) { return closed_; });
    return util::fail("port closed");
  }
  bool closed() {
    util::MutexLock lock(mu_);
    return closed_;
  }

 private:
  util::Mutex mu_;
  std::condition_variable_any cv_;
  bool closed_ GUARDED_BY(mu_) = false;
};

TEST(SerialBackend, CloseDoesNotWaitForADrainThatNeverEnds) {
  auto port = std::make_shared<StuckPort>();
  RadioModel model = *FindModel("Icom IC-7300");
  // Allows 50 ms for the drain instead of the default 500 ms.
  SerialBackend b(model, port, std::make_unique<IcomProtocol>(0x94, 5), 50ms);
  ASSERT_TRUE(b.Connect());
  // That this returns at all is the main check: Drain ends only after the port is closed, so an
  // unlimited wait would hang here. The drain thread keeps its own share of the port and finishes
  // once Close has woken it.
  ASSERT_TRUE(b.Close());
  EXPECT_TRUE(port->closed());
}

TEST(SerialBackend, OpenFailureIsWrapped) {
  RadioModel model = *FindModel("Icom IC-7300");
  SerialBackend b(model, NewSerialTransport("/dev/vorq-no-such-port", model, 0, "", "", false, false),
                  std::make_unique<IcomProtocol>(0x94, 5));
  auto st = b.Connect();
  ASSERT_FALSE(st);
  // The layers add their context from the outside in: first the backend, then the transport with
  // the path, then the reason.
  EXPECT_EQ(st.error().message(),
            "failed to open transport: open serial /dev/vorq-no-such-port: Serial port not found: no such file or "
            "directory");
}

TEST(SerialBackend, FT847IsToldCATOnAndOff) {
  struct Case {
    const char* model;
    std::vector<std::string> connect;
    std::vector<std::string> close;
  };
  // `close` lists the writes of the whole session, so the CAT ON bytes from the connect appear in
  // it again. The second model shows that another Yaesu radio gets neither command.
  for (const Case& c : std::vector<Case>{
           {"Yaesu FT-847", {"00 00 00 00 00"}, {"00 00 00 00 00", "00 00 00 00 80"}},
           {"Yaesu FT-817ND", {}, {}},
       }) {
    RadioModel model = *FindModel(c.model);
    auto port = std::make_shared<testing::ScriptTransport>();
    SerialBackend b(model, port, std::move(*NewProtocol(model, "")));
    auto sent = [&] {
      std::vector<std::string> out;
      for (const auto& w : port->writes) out.push_back(HexText(w));
      return out;
    };
    ASSERT_TRUE(b.Connect());
    EXPECT_EQ(sent(), c.connect) << c.model;
    ASSERT_TRUE(b.Close());
    EXPECT_EQ(sent(), c.close) << c.model;
  }
}

TEST(SerialBackend, K4OverTCP) {
  auto radio = std::make_shared<KenwoodRadio>();
  // Fulfilled when the serving loop ends, which lets the test wait for the hang-up. A promise can
  // be set once, so this peer is good for a single connection.
  std::promise<void> hungUp;
  testing::TcpPeer peer([&](int fd, const std::atomic<bool>& stop) {
    // Telnet negotiation bytes stand before the greeting; the banner checked below must hold the
    // text alone.
    Bytes hello = Hex("FF FB 01");
    for (auto c : ToBytes("K4 ready")) hello.push_back(c);
    (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    testing::ServeBytes(fd, stop, [&](Bytes& in) {
      // The K4 ends its answers with CR LF, which the transport drops.
      Bytes out = (*radio)(in);
      if (!out.empty()) out.insert(out.end(), {'\r', '\n'});
      return out;
    });
    hungUp.set_value();
  });
  RadioModel k4 = *FindModel("Elecraft K4");
  auto tcp = std::make_shared<TCPTransport>("127.0.0.1", peer.port());
  SerialBackend b(k4, tcp, std::make_unique<KenwoodProtocol>(k4.FreqDigits, "A"));
  ASSERT_TRUE(b.Connect());
  EXPECT_EQ(tcp->Banner(), "K4 ready");
  EXPECT_TRUE(b.IcomSafety().pttOff.frame.empty());
  ProbeOutcome probe = b.Probe();
  ASSERT_FALSE(probe.error) << probe.error->message();
  EXPECT_EQ(probe.text, "Probe OK: VFO A 14.060000 MHz");
  // The traffic ends with 3B, the semicolon: the CR LF that the peer adds is gone.
  EXPECT_EQ(b.ReadFrequency().traffic, "46 41 30 30 30 31 34 30 36 30 30 30 30 3B");
  // A set command gets no answer, yet no wait is needed before the read: both travel in order on
  // one connection, so the radio stores the frequency before it is asked for it.
  ASSERT_FALSE(b.WriteFrequency(21030000).error);
  EXPECT_EQ(b.ReadFrequency().hz, 21030000);
  ASSERT_TRUE(b.Close());  // no drain: the connection ends at once
  EXPECT_EQ(hungUp.get_future().wait_for(10s), std::future_status::ready);
}

// A K4 port that streams without pause (or a program posing as one) is heard
// within bounds: the greeting is cut, an answer without its ";" ends the
// read, and every traffic line stays a few KiB.
TEST(SerialBackend, AStreamingK4PortIsHeardWithinBounds) {
  testing::TcpPeer peer([](int fd, const std::atomic<bool>& stop) {
    const std::string chunk(64 * 1024, 'x');
    while (!stop) {
      // With MSG_DONTWAIT a full socket buffer gives EAGAIN instead of blocking, so the loop keeps
      // looking at `stop`. Another error, such as the backend having hung up, ends the peer.
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        std::this_thread::sleep_for(1ms);
      }
    }
  });
  RadioModel k4 = *FindModel("Elecraft K4");
  auto tcp = std::make_shared<TCPTransport>("127.0.0.1", peer.port());
  auto b = std::make_shared<SerialBackend>(k4, tcp, std::make_unique<KenwoodProtocol>(k4.FreqDigits, "A"));
  // Declared before the manager, whose log hook holds a reference to it.
  std::vector<LogEntry> hooked;
  Manager m(Manager::Options{.onLog = [&hooked](const LogEntry& e) { hooked.push_back(e); }, .runPollTask = false});
  // The connect succeeds although the probe cannot find an answer in a stream of x.
  ASSERT_TRUE(m.Connect(b, 0));
  EXPECT_EQ(tcp->Banner(), std::string(1024, 'x') + " … [greeting cut at 1024 bytes]");

  BackendRead r = b->ReadFrequency();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "no answer ended by \";\" within 256 bytes");
  // Each byte shows as two hex digits with a blank between neighbours: 256 × 3 - 1 = 767
  // characters.
  EXPECT_EQ(r.traffic.size(), 256u * 3 - 1);
  // The poll task is off, so one read is made by hand to get its log entry.
  m.PollOnce();
  ASSERT_GE(hooked.size(), 3u);  // banner, probe, read
  EXPECT_TRUE(hooked[0].decoded.starts_with("Banner: xxx")) << hooked[0].decoded.substr(0, 40);
  for (const auto& e : hooked) {
    // Allows three text fields of kMaxTrafficText each, with 64 characters to spare for every one
    // of them.
    EXPECT_LE(e.hex.size() + e.decoded.size() + e.error.size(), 3 * (kMaxTrafficText + 64)) << e.decoded.substr(0, 40);
  }
  ASSERT_TRUE(m.Disconnect());
}

}  // namespace
}  // namespace vorq::radio
