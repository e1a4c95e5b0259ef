/*
 * Tests RigctldBackend over loopback TCP, first against the dummy daemon and then against scripted
 * peers that misbehave in chosen ways. A test starts its peer, hands the peer's port to the
 * backend and calls Connect, which spends the peer's first answer on the probe, so the exchange
 * under test starts with the second command. The peers run beside the test and share captured
 * variables with it, which are therefore declared before the peer and outlive it. The scripted
 * cases use kQuick, so that a missing answer costs 300 ms instead of 2 s.
 */
#include "radio/rigctld_backend.hpp"

#include <gtest/gtest.h>

#include "radio/testing.hpp"

namespace vorq::radio {
namespace {

using namespace std::chrono_literals;
using testing::TcpPeer;

// Fast limits for the scripted daemons; the real daemon answers at once.
constexpr RigctldOptions kQuick{.dialLimit = 2000ms, .answerLimit = 300ms};

// No error becomes empty text, so a single comparison covers both success and the exact message of
// a failure.
std::string ErrorText(const std::optional<util::Error>& e) { return e ? e->message() : ""; }

TEST(RigctldBackend, ReadsAndTunesTheDummyRig) {
  testing::DummyRigctld daemon;
  RigctldBackend b("127.0.0.1", daemon.port());
  EXPECT_EQ(b.Name(), "rigctld (127.0.0.1:" + std::to_string(daemon.port()) + ")");
  auto connected = b.Connect();
  ASSERT_TRUE(connected) << connected.error().message();

  // The write comes first so that the read below has a known value to find.
  BackendWrite w = b.WriteFrequency(14060000);
  EXPECT_EQ(ErrorText(w.error), "");
  EXPECT_EQ(w.traffic, "F 14060000 → RPRT 0");
  BackendRead r = b.ReadFrequency();
  EXPECT_EQ(ErrorText(r.error), "");
  EXPECT_EQ(r.hz, 14060000);
  EXPECT_EQ(r.traffic, "f → 14060000");

  // A reconnect on the same backend dials anew and finds the same rig.
  ASSERT_TRUE(b.Close());
  // With the connection gone, both operations fail without any traffic to wait for. The second
  // Close below shows that closing twice still succeeds.
  EXPECT_EQ(ErrorText(b.ReadFrequency().error), "rigctld not connected");
  EXPECT_EQ(ErrorText(b.WriteFrequency(7030000).error), "rigctld not connected");
  ASSERT_TRUE(b.Close());
  ASSERT_TRUE(b.Connect());
  EXPECT_EQ(b.ReadFrequency().hz, 14060000);
}

TEST(RigctldBackend, ClosedPortFailsToConnect) {
  RigctldBackend b("127.0.0.1", testing::FreeTcpPort(), kQuick);
  auto st = b.Connect();
  ASSERT_FALSE(st);
  // The dialled port differs from run to run, so the message is checked up to the host and then
  // searched for its reason.
  EXPECT_TRUE(st.error().message().starts_with("rigctld connect: dial tcp 127.0.0.1:")) << st.error().message();
  EXPECT_NE(st.error().message().find("refused"), std::string::npos) << st.error().message();
}

// A daemon that answers each command line with the next line of `answers`
// (the last repeats); an empty answer sends nothing.
TcpPeer Daemon(std::vector<std::string> answers, std::vector<std::string>* seen = nullptr) {
  // The answers are captured by value because this function returns before the peer serves. `seen`
  // stays a plain pointer, so its vector must outlive the peer.
  return TcpPeer([answers, seen](int fd, const std::atomic<bool>& stop) {
    std::size_t next = 0;
    testing::ServeBytes(fd, stop, [&](Bytes& in) {
      Bytes out;
      // Takes whole lines only; a line without its LF stays in `in` until a later call brings the
      // rest.
      for (auto lf = std::find(in.begin(), in.end(), '\n'); lf != in.end(); lf = std::find(in.begin(), in.end(), '\n')) {
        if (seen) seen->emplace_back(in.begin(), lf);
        in.erase(in.begin(), lf + 1);
        // The index stops at the last entry: with two answers the third command gets min(2, 1) =
        // 1. `answers` must hold at least one entry, or size() - 1 wraps around.
        const std::string& a = answers[std::min(next++, answers.size() - 1)];
        out.insert(out.end(), a.begin(), a.end());
      }
      return out;
    });
  });
}

TEST(RigctldBackend, AnswersOfTheDaemon) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // the first answers the probe
    bool write;
    std::int64_t hz;
    const char* traffic;
    const char* error;
  };
  // Twenty nines exceed the 64-bit maximum of 9223372036854775807, and a fraction is refused even
  // when it is zero. Of the write rows just the one with a nonzero report code fails; a bare
  // report or an unrelated word passes as success. A failed read gives 0 Hz but keeps the answer
  // in its traffic.
  for (const Case& c : std::vector<Case>{
           {"read with CR LF and blanks", {"1\n", " 14060000 \r\n"}, false, 14060000, "f → 14060000", ""},
           {"read error report", {"1\n", "RPRT -11\n"}, false, 0, "f → RPRT -11", "rigctld error: RPRT -11"},
           {"read with a fraction", {"1\n", "14060000.000000\n"}, false, 0, "f → 14060000.000000",
            "rigctld invalid frequency \"14060000.000000\": not a decimal integer within the 64-bit range"},
           {"read beyond 64 bits", {"1\n", "99999999999999999999\n"}, false, 0, "f → 99999999999999999999",
            "rigctld invalid frequency \"99999999999999999999\": not a decimal integer within the 64-bit range"},
           {"set accepted", {"1\n", "RPRT 0\n"}, true, 0, "F 14060000 → RPRT 0", ""},
           {"set refused", {"1\n", "RPRT -9\n"}, true, 0, "F 14060000 → RPRT -9", "rigctld error code -9"},
           {"set with a bare report", {"1\n", "RPRT\n"}, true, 0, "F 14060000 → RPRT", ""},
           {"set with another answer", {"1\n", "ok\n"}, true, 0, "F 14060000 → ok", ""},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    auto peer = Daemon(c.answers, &seen);
    RigctldBackend b("127.0.0.1", peer.port(), kQuick);
    ASSERT_TRUE(b.Connect());
    if (c.write) {
      BackendWrite w = b.WriteFrequency(14060000);
      EXPECT_EQ(w.traffic, c.traffic);
      EXPECT_EQ(ErrorText(w.error), c.error);
      // The daemon records a command before it answers, so by the time the call returns the last
      // entry is this command and not the probe's.
      EXPECT_EQ(seen.back(), "F 14060000");
    } else {
      BackendRead r = b.ReadFrequency();
      EXPECT_EQ(r.hz, c.hz);
      EXPECT_EQ(r.traffic, c.traffic);
      EXPECT_EQ(ErrorText(r.error), c.error);
      EXPECT_EQ(seen.back(), "f");
    }
  }
}

TEST(RigctldBackend, SilentDaemonFailsTheProbeAndIsHungUpOn) {
  std::atomic<bool> hungUp{false};
  TcpPeer peer([&](int fd, const std::atomic<bool>& stop) {
    char buf[64];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms limit brings the loop back to look at `stop` even when nothing arrives.
      if (::poll(&p, 1, 20) <= 0) continue;
      // Commands are read and dropped. A result of 0 or less means the connection ended, which
      // here is the backend hanging up.
      if (::read(fd, buf, sizeof buf) <= 0) {
        hungUp = true;
        return;
      }
    }
  });
  RigctldBackend b("127.0.0.1", peer.port(), kQuick);
  auto started = std::chrono::steady_clock::now();
  auto st = b.Connect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rigctld probe failed: rigctld not responding");
  // The failure must come from the time limit running out, not from an earlier error.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kQuick.answerLimit);
  // The peer notices the hang-up on its own time, so the test waits up to 500 × 10 ms = 5 s for
  // the flag.
  for (int i = 0; i < 500 && !hungUp; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(hungUp);
  EXPECT_EQ(ErrorText(b.ReadFrequency().error), "rigctld not connected");
}

TEST(RigctldBackend, DaemonClosingMidAnswer) {
  int commands = 0;
  TcpPeer peer([&](int fd, const std::atomic<bool>& stop) {
    testing::ServeBytes(fd, stop, [&](Bytes& in) {
      Bytes out;
      while (std::find(in.begin(), in.end(), '\n') != in.end()) {
        in.erase(in.begin(), std::find(in.begin(), in.end(), '\n') + 1);
        // The probe gets a whole line; the second command gets four digits and no line end.
        out = ToBytes(++commands == 1 ? "3550000\n" : "1406");
      }
      // The bytes are written here instead of returned, because the shutdown has to come after
      // them.
      if (commands == 2) {
        (void)::write(fd, out.data(), out.size());
        ::shutdown(fd, SHUT_RDWR);
        return Bytes{};
      }
      return out;
    });
  });
  RigctldBackend b("127.0.0.1", peer.port(), kQuick);
  ASSERT_TRUE(b.Connect());
  BackendRead r = b.ReadFrequency();
  // The part that arrived still shows in the traffic, but it is not taken for a frequency of 1406
  // Hz.
  EXPECT_EQ(r.traffic, "f → 1406");
  EXPECT_EQ(ErrorText(r.error), "rigctld disconnected: EOF");
}

TEST(RigctldBackend, LateAnswerIsNotTakenForTheNextOne) {
  // The second command is answered only after the backend gave up on it;
  // the third read must get its own answer, not that late one.
  int commands = 0;
  TcpPeer peer([&](int fd, const std::atomic<bool>& stop) {
    testing::ServeBytes(fd, stop, [&](Bytes& in) {
      Bytes out;
      for (auto lf = std::find(in.begin(), in.end(), '\n'); lf != in.end(); lf = std::find(in.begin(), in.end(), '\n')) {
        in.erase(in.begin(), lf + 1);
        ++commands;
        if (commands == 2) {
          // Sleeps 300 + 200 = 500 ms, so the backend's 300 ms limit has passed before this answer
          // leaves.
          std::this_thread::sleep_for(kQuick.answerLimit + 200ms);
          Bytes late = ToBytes("7000000\n");
          out.insert(out.end(), late.begin(), late.end());
        } else {
          // The number of the command is part of its answer: the probe gets 3500001 and the third
          // command 3500003, so a mix-up shows in the value.
          Bytes now = ToBytes(std::to_string(3500000 + commands) + "\n");
          out.insert(out.end(), now.begin(), now.end());
        }
      }
      return out;
    });
  });
  RigctldBackend b("127.0.0.1", peer.port(), kQuick);
  ASSERT_TRUE(b.Connect());
  EXPECT_EQ(ErrorText(b.ReadFrequency().error), "rigctld not responding");
  // The read gave up at about 300 ms and the late answer leaves at about 500 ms; this sleep lasts
  // until about 700 ms, when 7000000 is already waiting ahead of the next answer.
  std::this_thread::sleep_for(400ms);  // the late answer arrives meanwhile
  BackendRead r = b.ReadFrequency();
  EXPECT_EQ(ErrorText(r.error), "");
  EXPECT_EQ(r.hz, 3500003);
}

TEST(RigctldBackend, EndlessAnswerLineIsCutOff) {
  TcpPeer peer([](int fd, const std::atomic<bool>& stop) {
    bool probed = false;
    testing::ServeBytes(fd, stop, [&](Bytes& in) {
      in.clear();
      if (!probed) {
        probed = true;
        return ToBytes("1\n");
      }
      // 10000 digits without a line end pass the 4096-byte limit, so the read ends by length and
      // need not run into its time limit.
      return Bytes(10000, '7');
    });
  });
  RigctldBackend b("127.0.0.1", peer.port(), kQuick);
  ASSERT_TRUE(b.Connect());
  BackendRead r = b.ReadFrequency();
  EXPECT_EQ(ErrorText(r.error), "rigctld answer longer than 4096 bytes");
  EXPECT_EQ(r.traffic, "f → " + std::string(4096, '7'));
}

}  // namespace
}  // namespace vorq::radio
