/*
 * Tests FlexBackend, and the client and discovery code under it, over real loopback sockets.
 * ScriptedFlex plays the radio: its serving thread answers commands while the test pushes status
 * lines, changes the answers or drops the connection. Broadcaster repeats discovery packets, and
 * Quick shortens the waits and moves the ports. Status lines take effect on another thread, so
 * tests poll with Eventually, and they show that a line was ignored by waiting for the effect of a
 * later one.
 */
#include "radio/flex_backend.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <future>

#include "radio/testing.hpp"

namespace vorq::radio {
namespace {

using namespace std::chrono_literals;

// No error becomes an empty string, so one comparison covers both cases and a failing test prints
// the message.
std::string ErrorText(const std::optional<util::Error>& e) { return e ? e->message() : ""; }

// A FlexRadio on 127.0.0.1: greets with its version and handle, answers
// every command "R<seq>|0|" (or as `reply` says), and after "sub slice all"
// sends the status lines of `slices`. Tests push further status lines with
// Status and end the connection with Drop.
class ScriptedFlex {
 public:
  // Read on the serving thread without a lock, so a test fills it before the program connects.
  // `reply` is read there too; tests replace it only when no command is waiting for its answer.
  std::vector<std::string> slices;
  // The answer code and message for a command, or nothing to leave it unanswered.
  std::function<std::optional<std::pair<std::string, std::string>>(const std::string&)> reply =
      [](const std::string&) { return std::pair<std::string, std::string>{"0", ""}; };

  // fd_ is set for as long as the connection is served. Outside that time Status and Drop do
  // nothing, so a line sent too early is lost.
  ScriptedFlex() {
    peer_ = std::make_unique<testing::TcpPeer>([this](int fd, const std::atomic<bool>& stop) {
      {
        util::MutexLock lock(mu_);
        fd_ = fd;
      }
      Write("V1.4.0.0\nH2A3B4C5D\n");
      testing::ServeBytes(fd, stop, [this](Bytes& in) {
        // Takes out whole lines only; an unfinished one stays in the buffer until the rest has
        // come.
        for (auto lf = std::find(in.begin(), in.end(), '\n'); lf != in.end(); lf = std::find(in.begin(), in.end(), '\n')) {
          std::string line(in.begin(), lf);
          in.erase(in.begin(), lf + 1);
          Command(line);
        }
        // Nothing is handed back to send, because Command has already written its answers through
        // Write, whose lock keeps them from mixing with status lines sent by the test thread.
        return Bytes{};
      });
      util::MutexLock lock(mu_);
      fd_ = -1;
    });
  }
  int port() const { return peer_->port(); }

  // Carries the same handle as the greeting.
  void Status(const std::string& text) { Write("S2A3B4C5D|" + text + "\n"); }
  // Waits until the program's connection has been accepted.
  bool AwaitConnection() {
    // Up to 1000 tries 5 ms apart, about five seconds. Tests that dial the client directly need
    // this: the dial can succeed before fd_ is set, and a Status sent then would be dropped.
    for (int i = 0; i < 1000; ++i) {
      {
        util::MutexLock lock(mu_);
        if (fd_ >= 0) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Shuts the socket down but leaves the descriptor open, since the serving thread may still be
  // using it.
  void Drop() {
    util::MutexLock lock(mu_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  // Returns a copy, so a test can look through it while further commands arrive.
  std::vector<std::string> commands() {
    util::MutexLock lock(mu_);
    return commands_;
  }
  // Waits until a command beginning with `prefix` came.
  bool AwaitCommand(const std::string& prefix) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& c : commands()) {
        if (c.starts_with(prefix)) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  void Command(const std::string& line) {
    // "C1|sub slice all" gives the sequence "1" and the command "sub slice all". Other lines are
    // ignored.
    auto bar = line.find('|');
    if (line.empty() || line[0] != 'C' || bar == std::string::npos) return;
    std::string seq = line.substr(1, bar - 1), cmd = line.substr(bar + 1);
    {
      util::MutexLock lock(mu_);
      // Recorded before the answer goes out, so a caller that has its answer will find the command
      // in commands(). The lock ends here because Write takes it again.
      commands_.push_back(cmd);
    }
    if (auto r = reply(cmd)) Write("R" + seq + "|" + r->first + "|" + r->second + "\n");
    // The slices follow the answer, and they are sent even when `reply` leaves the command
    // unanswered.
    if (cmd == "sub slice all") {
      for (const auto& s : slices) Status(s);
    }
  }
  void Write(const std::string& text) {
    util::MutexLock lock(mu_);
    // Without MSG_NOSIGNAL, writing to a connection the program has closed would raise SIGPIPE and
    // end the whole test run.
    if (fd_ >= 0) (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }

  util::Mutex mu_;
  int fd_ GUARDED_BY(mu_) = -1;
  std::vector<std::string> commands_ GUARDED_BY(mu_);
  // Declared last and so destroyed first, while the fields its handler uses still exist.
  std::unique_ptr<testing::TcpPeer> peer_;
};

// Limits short enough for tests. `log` must outlive the backend, which goes on writing to it from
// its update task.
FlexTiming Quick(int commandPort, std::vector<std::string>* log = nullptr) {
  FlexTiming t;
  t.commandPort = commandPort;
  t.discoveryPort = testing::ClaimedPort(SOCK_DGRAM);
  t.discoveryListen = 500ms;
  t.dialLimit = 2000ms;
  t.answerLimit = 1000ms;
  t.firstFrequencyWait = 2000ms;
  t.tuneLimit = 500ms;
  t.closeWait = 1000ms;
  // Lines come from the connecting thread and from the update task. The mutex sits behind a
  // shared_ptr because std::function needs a callable it can copy, and a mutex cannot be copied.
  auto mu = std::make_shared<util::Mutex>();
  t.log = [log, mu](const std::string& line) {
    util::MutexLock lock(*mu);
    if (log) log->push_back(line);
  };
  return t;
}

// Polls for about five seconds, then gives the condition one last try.
bool Eventually(const std::function<bool()>& ok) {
  for (int i = 0; i < 1000; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ok();
}

// Takes one backend with a fixed slice through its whole life: connect, status updates, a tune
// that works, one that is refused, one without an answer, and close.
TEST(FlexBackend, FixedSliceReadsItsFrequencyAndTunes) {
  ScriptedFlex radio;
  // The transmit slice is listed first on purpose: a backend fixed to slice 0 has to pass over it.
  radio.slices = {"slice 1 in_use=1 RF_frequency=7.030000 tx=1", "slice 0 in_use=1 RF_frequency=14.025000 tx=0"};
  std::vector<std::string> log;
  FlexBackend b({.host = "127.0.0.1", .slice = "0"}, Quick(radio.port(), &log));
  EXPECT_EQ(b.Name(), "FlexRadio (127.0.0.1)");
  ASSERT_TRUE(b.Connect());
  EXPECT_EQ(radio.commands().at(0), "client program VORQLogger");
  EXPECT_EQ(radio.commands().at(1), "sub slice all");

  // No polling is needed, because Connect returns only after the first frequency has been stored
  // or its wait has run out.
  BackendRead r = b.ReadFrequency();
  EXPECT_EQ(r.hz, 14025000);
  EXPECT_EQ(r.traffic, "slice 0 RF_frequency=14.025000");
  EXPECT_EQ(ErrorText(r.error), "");
  EXPECT_EQ(b.VFOLabel(), "Slice A");

  // Another slice's change is not ours; a change of only some keys keeps
  // the slice's other state.
  radio.Status("slice 1 RF_frequency=7.040000");
  // Sent after the slice 1 line on the same connection, so once 7030500 is read the other line has
  // already been handled.
  radio.Status("slice 0 RF_frequency=7.0305");
  ASSERT_TRUE(Eventually([&] { return b.ReadFrequency().hz == 7030500; }));
  radio.Status("slice 0 RF_frequency=14.0000005");  // half a hertz rounds up
  ASSERT_TRUE(Eventually([&] { return b.ReadFrequency().hz == 14000001; }));
  // Not a number, so it is skipped; the 3.5 after it shows that the update task carries on.
  radio.Status("slice 0 RF_frequency=fourteen");
  radio.Status("slice 0 RF_frequency=3.5");
  ASSERT_TRUE(Eventually([&] { return b.ReadFrequency().hz == 3500000; }));

  BackendWrite w = b.WriteFrequency(14060000);
  EXPECT_EQ(ErrorText(w.error), "");
  EXPECT_EQ(w.traffic, "slice t 0 14.060000");
  EXPECT_EQ(radio.commands().back(), "slice t 0 14.060000");
  EXPECT_EQ(b.ReadFrequency().hz, 14060000);  // at once, before the radio tells

  // The code is sent as hexadecimal digits and comes back in the error as 0x50000015.
  radio.reply = [](const std::string& c) -> std::optional<std::pair<std::string, std::string>> {
    if (c.starts_with("slice t")) return std::pair<std::string, std::string>{"50000015", "Frequency out of range"};
    return std::pair<std::string, std::string>{"0", ""};
  };
  w = b.WriteFrequency(60000000000);
  EXPECT_EQ(w.traffic, "slice t 0 60000.000000");
  EXPECT_EQ(ErrorText(w.error), "FlexRadio tune error 0x50000015: Frequency out of range");
  // Leaves the tune unanswered, so it runs into the 500 ms tuneLimit from Quick.
  radio.reply = [](const std::string&) { return std::nullopt; };
  w = b.WriteFrequency(7000000);
  EXPECT_EQ(ErrorText(w.error), "FlexRadio tune: no answer to \"slice t 0 7.000000\" within 500ms");
  // Neither the refused nor the unanswered tune may touch the stored frequency, which is still
  // that of the last tune that worked.
  EXPECT_EQ(b.ReadFrequency().hz, 14060000);

  EXPECT_EQ(log.at(0), "flex: resolving destination via configured host \"127.0.0.1\"");
  EXPECT_EQ(log.at(1), "flex: dialing 127.0.0.1:" + std::to_string(radio.port()));
  EXPECT_EQ(log.at(2), "flex: TCP connected to 127.0.0.1:" + std::to_string(radio.port()) +
                           "; subscribing to slice 0 state");
  ASSERT_TRUE(b.Close());
  // A fixed slice stays known after Close, so the write gets past the slice check and fails for
  // want of a client.
  EXPECT_EQ(ErrorText(b.WriteFrequency(7000000).error), "FlexRadio not connected");
}

// The radio starts without slices, so this covers the time before a transmit slice is known, then
// the choice of one and the move to another.
TEST(FlexBackend, FollowsTheTransmitSlice) {
  ScriptedFlex radio;
  std::vector<std::string> log;
  FlexBackend b({.host = "127.0.0.1", .slice = "tx"}, Quick(radio.port(), &log));
  // Before any update there is no slice to name, unlike a fixed slice, which has its label from
  // the start.
  EXPECT_EQ(b.VFOLabel(), "Slice -");
  // No slice state: the connect waits out its limit and succeeds.
  ASSERT_TRUE(b.Connect());
  EXPECT_EQ(b.ReadFrequency().traffic, "slice - RF_frequency=0.000000");
  // The connection is up, but without a slice there is nothing to tune, and that is checked first.
  EXPECT_EQ(ErrorText(b.WriteFrequency(7000000).error), "FlexRadio has not reported a transmit slice yet");
  EXPECT_EQ(log.at(2), "flex: TCP connected to 127.0.0.1:" + std::to_string(radio.port()) +
                           "; subscribing to slice state (following transmit slice)");

  radio.Status("slice 2 in_use=0 tx=1 RF_frequency=21.000000");  // not in use: not followed
  radio.Status("slice 3 tx=1 RF_frequency=10.120000");            // in use when not said
  ASSERT_TRUE(Eventually([&] { return b.ReadFrequency().hz == 10120000; }));
  EXPECT_EQ(b.VFOLabel(), "Slice D");
  EXPECT_EQ(b.ReadFrequency().traffic, "slice 3 RF_frequency=10.120000");
  // Slice 3 never says that it stopped transmitting; the newest slice that qualifies takes over.
  // Its identifier lies beyond 0 to 7, so the label shows the number and not a letter.
  radio.Status("slice 12 in_use=1 tx=1 RF_frequency=18.080000");
  ASSERT_TRUE(Eventually([&] { return b.ReadFrequency().hz == 18080000; }));
  EXPECT_EQ(b.VFOLabel(), "Slice 12");
  // One line per change: updates that leave the followed slice as it is log nothing, and the
  // unused slice 2 was never followed.
  EXPECT_EQ(std::count(log.begin(), log.end(), "flex: now following transmit slice 3"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "flex: now following transmit slice 12"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "flex: now following transmit slice 2"), 0);
}

// Connect has already waited for 14.025 MHz, so the value is stored before the drop. The drop then
// travels from the client's receive task through the ended queue to the error that ReadFrequency
// returns.
TEST(FlexBackend, LostConnectionKeepsTheLastFrequency) {
  ScriptedFlex radio;
  radio.slices = {"slice 0 in_use=1 RF_frequency=14.025000"};
  FlexBackend b({.host = "127.0.0.1"}, Quick(radio.port()));
  ASSERT_TRUE(b.Connect());
  radio.Drop();
  ASSERT_TRUE(Eventually([&] { return b.ReadFrequency().error.has_value(); }));
  BackendRead r = b.ReadFrequency();
  EXPECT_EQ(ErrorText(r.error), "FlexRadio connection lost");
  EXPECT_EQ(r.hz, 14025000);
  // Closing after the loss still has to succeed.
  ASSERT_TRUE(b.Close());
}

TEST(FlexBackend, ConnectFailures) {
  {
    // Fails before anything is dialed, so the port given to Quick does not matter. The name
    // depends on the empty host alone, even though discovery is off here.
    FlexBackend b({.host = ""}, Quick(1));
    EXPECT_EQ(b.Name(), "FlexRadio (discovery)");
    EXPECT_EQ(b.Connect().error().message(), "FlexRadio host IP is required when auto-discover is disabled");
  }
  {
    // Nothing listens on this port, so the loopback interface refuses the connection at once.
    int port = testing::FreeTcpPort();
    FlexBackend b({.host = "127.0.0.1"}, Quick(port));
    EXPECT_EQ(b.Connect().error().message(), "connection refused at 127.0.0.1:" + std::to_string(port) +
                                                 " — make sure SmartSDR is running on the radio");
  }
  {
    // A radio that never answers the subscription.
    ScriptedFlex radio;
    // This leaves "client program" unanswered as well, but Connect does not wait for that one, so
    // the error names the subscription.
    radio.reply = [](const std::string&) { return std::nullopt; };
    FlexBackend b({.host = "127.0.0.1"}, Quick(radio.port()));
    EXPECT_EQ(b.Connect().error().message(),
              "FlexRadio connect: no answer to \"sub slice all\" within 1s");
    // The failed connect never stored its client, while the fixed slice was known from the
    // constructor.
    EXPECT_EQ(ErrorText(b.WriteFrequency(7000000).error), "FlexRadio not connected");
  }
}

// Uses the client without a backend, so the test itself has to run the receive loop and set up the
// subscriptions.
TEST(FlexClient, StatusUpdatesCarryTheWholeStateToMatchingSubscriptions) {
  ScriptedFlex radio;
  auto client = flex::Client::Connect("127.0.0.1", radio.port(), 2000ms);
  ASSERT_TRUE(client) << client.error().message();
  auto c = *client;
  ASSERT_TRUE(radio.AwaitConnection());
  auto slices = std::make_shared<flex::UpdateQueue>(20);
  auto everything = std::make_shared<flex::UpdateQueue>(20);
  // The text is a prefix of the object's name: "slice " takes the slices, and the empty one takes
  // everything. Both are in place before Run starts, so neither queue misses an update.
  int sub = c->Subscribe("slice ", slices);
  c->Subscribe("", everything);
  std::thread run([c] { c->Run(); });

  radio.Status("slice 0 in_use=1 RF_frequency=14.025000 mode=CW");
  radio.Status("radio slices=4");
  // Names only the frequency; in_use and mode have to come from the first line.
  radio.Status("slice 0 RF_frequency=14.030000");
  flex::Update u;
  ASSERT_EQ(slices->Take(u, 5s), flex::UpdateQueue::Took::Update);
  EXPECT_EQ(u.object, "slice 0");
  ASSERT_EQ(slices->Take(u, 5s), flex::UpdateQueue::Took::Update);
  EXPECT_EQ(u.object, "slice 0");
  EXPECT_EQ(u.state, (flex::State{{"in_use", "1"}, {"RF_frequency", "14.030000"}, {"mode", "CW"}}));
  // Passes over the first slice update, so the next one must be the radio object, in the order it
  // was sent.
  ASSERT_EQ(everything->Take(u, 5s), flex::UpdateQueue::Took::Update);
  ASSERT_EQ(everything->Take(u, 5s), flex::UpdateQueue::Took::Update);
  EXPECT_EQ(u.object, "radio");
  ASSERT_EQ(everything->Take(u, 5s), flex::UpdateQueue::Took::Update);
  // The third update has reached the other queue by now, so an empty queue here means the radio
  // object was not delivered to the slice subscription.
  EXPECT_EQ(slices->Take(u, 0ms), flex::UpdateQueue::Took::Nothing);

  auto reply = c->SendAndWait("info", 5s);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->code, 0u);
  EXPECT_TRUE(c->Unsubscribe(sub));
  // Unsubscribing ends the queue, so its reader learns that nothing more will come; a second
  // attempt finds no subscription.
  EXPECT_EQ(slices->Take(u, 0ms), flex::UpdateQueue::Took::Ended);
  EXPECT_FALSE(c->Unsubscribe(sub));

  // The radio going away ends the run and every queue, and fails what waits.
  radio.reply = [](const std::string&) { return std::nullopt; };
  // The 60 s limit is far longer than the test needs, so "connection closed" can only come from
  // the drop and not from a timeout.
  auto waiting = std::async(std::launch::async, [c] { return c->SendAndWait("info", 60s); });
  // Waits until the second "info" has reached the radio. A drop before that could fail the sending
  // instead of the waiting, which is what is tested.
  ASSERT_TRUE(Eventually([&] { return radio.commands().size() == 2; }));
  radio.Drop();
  run.join();
  // One update was taken from this queue for each line sent, so nothing is left ahead of the end.
  EXPECT_EQ(everything->Take(u, 5s), flex::UpdateQueue::Took::Ended);
  auto failed = waiting.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "connection closed");
  EXPECT_EQ(c->Send("info").error().message(), "connection closed");
}

TEST(FlexClient, CloseEndsARunHeldUpByAFullQueue) {
  // Nobody takes from the queue while the radio floods it: the receive task
  // waits for room (nothing piles up) until Close.
  ScriptedFlex radio;
  auto c = *flex::Client::Connect("127.0.0.1", radio.port(), 2000ms);
  ASSERT_TRUE(radio.AwaitConnection());
  // Room for two updates against the 200 lines sent below.
  auto queue = std::make_shared<flex::UpdateQueue>(2);
  c->Subscribe("slice ", queue);
  auto run = std::async(std::launch::async, [c] { c->Run(); });
  for (int i = 0; i < 200; ++i) radio.Status("slice 0 RF_frequency=" + std::to_string(7 + i) + ".000000");
  // Still running after 300 ms because it waits for room, not because lines are missing.
  EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(c->Close());
  EXPECT_EQ(run.wait_for(10s), std::future_status::ready);
  flex::Update u;
  int held = 0;
  while (queue->Take(u, 0ms) == flex::UpdateQueue::Took::Update) ++held;
  // The two updates already queued can still be taken after the close; the one that was waiting
  // for room is not added.
  EXPECT_EQ(held, 2);
}

// A radio (or a program posing as one) flooding status objects: the client
// keeps only the objects a subscription wants, and of those a bounded
// number, each with a bounded number of keys; the slice in use still counts.
TEST(FlexClient, AFloodOfStatusObjectsKeepsMemoryBounded) {
  ScriptedFlex radio;
  auto c = *flex::Client::Connect("127.0.0.1", radio.port(), 2000ms);
  ASSERT_TRUE(radio.AwaitConnection());
  auto queue = std::make_shared<flex::UpdateQueue>(20);
  c->Subscribe("slice ", queue);
  std::promise<flex::State> last;
  // Keeps emptying the queue, since a full one would hold up the receive task as in the test
  // before. It stops at 14.025 MHz, the last line sent, and hands over the state that came with
  // it.
  std::thread taker([&] {
    flex::Update u;
    while (queue->Take(u, 10s) == flex::UpdateQueue::Took::Update) {
      if (u.object == "slice 0" && u.state.contains("RF_frequency") && u.state.at("RF_frequency") == "14.025000") {
        last.set_value(u.state);
        return;
      }
    }
  });
  auto run = std::async(std::launch::async, [c] { c->Run(); });
  // Sets tx and in_use once. They are not sent again, so finding them at the end shows that the
  // flood did not push slice 0 out.
  radio.Status("slice 0 in_use=1 tx=1 RF_frequency=7.000000");
  // No subscription wants these objects, so they must not be kept at all.
  for (int i = 0; i < 20000; ++i) radio.Status("meter " + std::to_string(i) + " num=" + std::to_string(i) + " value=1");
  // These match the subscription, so the limit on the number of objects has to hold them back.
  for (int i = 1; i <= 2000; ++i) radio.Status("slice " + std::to_string(i) + " RF_frequency=7.000000");
  std::string keys = "slice 0";
  for (int i = 0; i < 2000; ++i) keys += " k" + std::to_string(i) + "=v";
  // One line with 2000 keys for the slice in use, to reach the limit on keys per object.
  radio.Status(keys);
  // RF_frequency was known before the flood of keys, so its value must still be replaced when the
  // object is full.
  radio.Status("slice 0 RF_frequency=14.025000");
  auto got = last.get_future();
  ASSERT_EQ(got.wait_for(60s), std::future_status::ready);
  flex::State state = got.get();
  EXPECT_EQ(state.at("tx"), "1");
  EXPECT_EQ(state.at("in_use"), "1");
  EXPECT_LE(state.size(), 256u);
  // The receive task is ended before the kept state is counted, so the numbers no longer move.
  ASSERT_TRUE(c->Close());
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  taker.join();
  auto [objects, values] = c->KeptState();
  // At most 64 objects with 256 keys each, however many were sent.
  EXPECT_LE(objects, 64u);
  EXPECT_LE(values, 64u * 256u);
}

// A discovery broadcast: VITA-49 extension data with stream and class
// identifiers and an integer timestamp, the payload padded to whole words.
Bytes DiscoveryPacket(const std::string& payload, std::uint32_t oui = 0x1C2D, std::uint16_t packetClass = 0xFFFF) {
  Bytes text(payload.begin(), payload.end());
  while (text.size() % 4) text.push_back(0);
  const std::size_t words = 5 + text.size() / 4;
  Bytes p;
  auto put = [&](std::uint32_t w) {
    // Most significant byte first, the byte order of the network.
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<std::uint8_t>(w >> s));
  };
  // The packet type is in the top four bits, the class identifier flag in bit 27, the timestamp
  // kind in bits 23 and 22, and the length in words at the bottom. The first byte is therefore
  // 0x38.
  put((0x3u << 28) | (1u << 27) | (0x1u << 22) | static_cast<std::uint32_t>(words));
  put(0x00000800);
  put(oui);
  put((0x534Cu << 16) | packetClass);
  put(0x12345678);  // integer timestamp
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

// Starts from a packet that is accepted; most of the refused ones differ from such a packet in a
// single point, so each shows one check at work.
TEST(FlexDiscovery, PacketForm) {
  auto ok = flex::ParseDiscoveryPacket(DiscoveryPacket("model=FLEX-6600 ip=192.168.1.20 port=4992"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at("ip"), "192.168.1.20");
  EXPECT_EQ(ok->at("model"), "FLEX-6600");
  EXPECT_FALSE(flex::ParseDiscoveryPacket(DiscoveryPacket("ip=192.168.1.20", 0x1C2E)));          // another vendor
  EXPECT_FALSE(flex::ParseDiscoveryPacket(DiscoveryPacket("ip=192.168.1.20", 0x1C2D, 0x0001)));  // another class
  Bytes shortened = DiscoveryPacket("ip=192.168.1.20");
  // Takes away one word, leaving 32 bytes where the header still announces 36.
  shortened.resize(shortened.size() - 4);  // fewer bytes than the header says
  EXPECT_FALSE(flex::ParseDiscoveryPacket(shortened));
  EXPECT_FALSE(flex::ParseDiscoveryPacket(Bytes(12, 0)));
  Bytes noClass = DiscoveryPacket("ip=192.168.1.20");
  // Turns the first byte from 0x38 into 0x30, clearing the flag while the identifier words stay in
  // place.
  noClass[0] &= ~0x08;  // no class identifier
  EXPECT_FALSE(flex::ParseDiscoveryPacket(noClass));
}

// Sends each packet to 127.0.0.1:`port`, over and over as a radio does, until stopped.
class Broadcaster {
 public:
  // Sending has to be repeated, because a datagram sent before the backend listens is lost. The
  // thread works on its own copy of the packets but shares stop_ with this object.
  Broadcaster(int port, std::vector<Bytes> packets) {
    thread_ = std::thread([=, this] {
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      while (!stop_) {
        for (const auto& p : packets) {
          (void)::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        // With a 500 ms listening time this gives the backend about 25 rounds to hear.
        std::this_thread::sleep_for(20ms);
      }
      ::close(fd);
    });
  }
  ~Broadcaster() {
    // The flag has to be set before the join, or the loop would never end; destroying a thread
    // that was not joined would terminate the program.
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Quick gets port 1 and lastIP is a different address, so the connect can succeed only with the
// address and port taken from the packet.
TEST(FlexDiscovery, ConnectsToTheRadioHeardAndStoresItsAddressAfterwards) {
  ScriptedFlex radio;
  radio.slices = {"slice 0 in_use=1 RF_frequency=14.025000"};
  std::vector<std::string> log;
  FlexTiming t = Quick(1, &log);
  std::vector<std::string> stored;
  FlexBackend b({.discover = true,
                 .lastIP = "192.168.1.9",
                 .onDiscoveredIP = [&](const std::string& ip) { stored.push_back(ip); }},
                t);
  const std::string port = std::to_string(radio.port());
  // Packets that must not be taken: another vendor, an address that is not
  // the sender's, ports out of range.
  Broadcaster radios(t.discoveryPort,
                     {DiscoveryPacket("ip=127.0.0.1 port=" + port, 0x00AABB),
                      DiscoveryPacket("ip=10.9.9.9 port=" + port),
                      DiscoveryPacket("ip=127.0.0.1 port=0"),
                      DiscoveryPacket("ip=127.0.0.1 port=65536"),
                      DiscoveryPacket("model=FLEX-6400 ip=127.0.0.1 port=" + port)});
  // The four packets to refuse stand ahead of the good one in every round, so taking whatever
  // comes first would normally fail here.
  ASSERT_TRUE(b.Connect());
  EXPECT_EQ(b.ReadFrequency().hz, 14025000);
  // Stored exactly once, although the packet was broadcast many times.
  EXPECT_EQ(stored, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(log.at(0), "flex: resolving destination via VITA-49 discovery (last known \"192.168.1.9\")");
  EXPECT_EQ(log.at(1), "flex: discovery found radio at 127.0.0.1:" + port);
}

// Discovery listens for its full 500 ms and then reports that nothing was found, since neither
// packet counts: one names an address that is not the sender's, the other has a different vendor
// identifier.
TEST(FlexDiscovery, OnlyFalseAnnouncementsFindNoRadio) {
  FlexTiming t = Quick(1);
  std::vector<std::string> stored;
  FlexBackend b({.discover = true, .onDiscoveredIP = [&](const std::string& ip) { stored.push_back(ip); }}, t);
  Broadcaster spoofer(t.discoveryPort, {DiscoveryPacket("ip=10.9.9.9 port=4992"),
                                        DiscoveryPacket("ip=127.0.0.1 port=4992", 0x00AABB)});
  EXPECT_EQ(b.Connect().error().message(),
            "no FlexRadio found on the network — make sure SmartSDR is running on the radio and that this computer "
            "is on the same subnet");
  EXPECT_TRUE(stored.empty());
}

// The announcement itself is good and discovery accepts it, but nothing listens on the announced
// port. The port in the error shows that the dial went to the address heard, and the callback must
// still not run.
TEST(FlexDiscovery, AddressIsStoredOnlyAfterASuccessfulConnect) {
  FlexTiming t = Quick(1);
  std::vector<std::string> stored;
  FlexBackend b({.discover = true, .onDiscoveredIP = [&](const std::string& ip) { stored.push_back(ip); }}, t);
  const int closed = testing::FreeTcpPort();
  Broadcaster radio(t.discoveryPort, {DiscoveryPacket("ip=127.0.0.1 port=" + std::to_string(closed))});
  EXPECT_EQ(b.Connect().error().message(), "connection refused at 127.0.0.1:" + std::to_string(closed) +
                                               " — make sure SmartSDR is running on the radio");
  EXPECT_TRUE(stored.empty());
}

// Covers both outcomes when the discovery port is taken: an error that names the port, or a
// connect to the remembered address.
TEST(FlexDiscovery, PortHeldByAnotherProgram) {
  ScriptedFlex radio;
  radio.slices = {"slice 0 in_use=1 RF_frequency=14.025000"};
  // A remembered address has no port of its own and is dialed with commandPort, so that has to be
  // the scripted radio's.
  FlexTiming t = Quick(radio.port());
  int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<std::uint16_t>(t.discoveryPort));
  // Bound on all local addresses without any reuse option and kept open through both connects, so
  // the backend cannot take the port.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  std::vector<std::string> stored;
  auto store = [&](const std::string& ip) { stored.push_back(ip); };
  FlexBackend none({.discover = true, .onDiscoveredIP = store}, t);
  EXPECT_EQ(none.Connect().error().message(),
            "another program is using UDP port " + std::to_string(t.discoveryPort) +
                " for FlexRadio discovery. Close the other program (e.g. Orvexa) and try again, or use a direct IP "
                "connection instead of network discovery");
  // With a remembered address it connects there, and stores nothing new.
  FlexBackend remembered({.discover = true, .lastIP = "127.0.0.1", .onDiscoveredIP = store}, t);
  ASSERT_TRUE(remembered.Connect());
  EXPECT_EQ(remembered.ReadFrequency().hz, 14025000);
  // The address came from the profile and not from a broadcast, so there is nothing to store.
  EXPECT_TRUE(stored.empty());
  ::close(holder);
}

}  // namespace
}  // namespace vorq::radio
