/*
 * Checks how the service keeps, builds and connects radio profiles, from the plain text and
 * factory functions up to whole connects. The service tests share a fixture holding the settings
 * store, the task set, a password store and one steerable backend; a profile with transport "fake"
 * gets that backend and other transports go through BuildBackend. A test usually creates a
 * profile, connects by its id, then compares the answer, the manager's status and the settings
 * read back. Timing is steered by the backend's delays, by shortened limits, and by a replaced
 * sleep that records the waits instead of taking them.
 */
#include "app/radio/radio_service.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>

#include <filesystem>
#include <future>
#include <thread>

#include "radio/flrig_backend.hpp"
#include "radio/icom_net_errors.hpp"
#include "radio/icom_net_testing.hpp"
#include "radio/testing.hpp"
#include "util/mutex.hpp"

namespace vorq::app {
namespace {

using namespace std::chrono_literals;

// The fields not given here keep their RadioConfig defaults. A port of 0 leaves the choice of port
// to the code under test: a rigctld profile made this way is reported at port 4532.
config::RadioConfig Profile(std::string transport, std::string host = "", std::int64_t port = 0) {
  config::RadioConfig p;
  p.transportType = std::move(transport);
  p.tcpHost = std::move(host);
  p.tcpPort = port;
  return p;
}

// The same error text reads differently by transport. Flex and omnirig errors pass through
// unchanged, icomlan errors get one fixed prefix, and serial and TCP errors are matched by the
// phrase they contain. "connection refused" on the serial profile falls to the general "Could not
// connect to" text, while on rigctld it names localhost:4532, with host and port filled in because
// the profile has neither.
TEST(RadioProfiles, FriendlyRadioError) {
  config::RadioConfig serial = Profile("serial");
  serial.port = "/dev/ttyUSB7";
  serial.model = "Icom IC-7300";
  config::RadioConfig named = Profile("");
  named.name = "Shack";
  config::RadioConfig k4 = Profile("k4tcp", "10.0.0.9");
  struct Case {
    config::RadioConfig p;
    std::string in, want;
  } cases[] = {
      {Profile("flex"), "connection refused", "connection refused"},
      {Profile("omnirig"), "timed out", "timed out"},
      {Profile("icomlan"), "no route to host", "Could not connect to the Icom radio: no route to host"},
      {serial, "open /dev/ttyUSB7: no such file or directory",
       "Serial port /dev/ttyUSB7 not found — check cable and port setting"},
      {serial, "permission denied", "Permission denied on /dev/ttyUSB7 — check port permissions"},
      {serial, "port already in use", "Serial port /dev/ttyUSB7 is in use by another program"},
      {serial, "device or resource busy", "Serial port /dev/ttyUSB7 is in use by another program"},
      {serial, "connection refused", "Could not connect to Icom IC-7300: connection refused"},
      {Profile("rigctld"), "dial: connection refused", "Connection refused at localhost:4532 — is the service running?"},
      {Profile("flrig", "shack", 0), "connection refused", "Connection refused at shack:12345 — is the service running?"},
      {k4, "connection refused", "Connection refused at 10.0.0.9:9200 — is the service running?"},
      {k4, "network is unreachable", "Cannot reach 10.0.0.9 — check network and host address"},
      {Profile("rigctld", "", 0), "no route to host", "Cannot reach localhost — check network and host address"},
      {Profile("rigctld"), "no such file or directory", "Could not connect to : no such file or directory"},
      {serial, "read timed out", "read timed out — check cable, network, and radio power"},
      {serial, "unknown radio model: X", "unknown radio model: X"},
      {named, "Connection Refused", "Could not connect to Shack: Connection Refused"},  // case matters
  };
  // The table rows carry no name, so the transport and the input text are printed to tell which
  // row failed.
  for (const auto& c : cases) EXPECT_EQ(FriendlyRadioError(c.in, c.p), c.want) << c.p.transportType << " " << c.in;
  // The network radio's own failures are told apart by identity, also when
  // their text is wrapped.
  const config::RadioConfig icom = Profile("icomlan", "10.0.0.7");
  EXPECT_EQ(FriendlyRadioError(util::Error(radio::kNoNetworkPassword), icom),
            "No network password is saved for this radio.");
  // The text "login: x" says nothing of a refusal, so the expected sentence can come just from the
  // identity passed as the second argument.
  EXPECT_EQ(FriendlyRadioError(util::Error("login: x", &radio::kRadioRefusedLogin), icom),
            "The radio refused the network user name or password.");
  // Identity counts for the icomlan transport alone here. The same error on a rigctld profile gets
  // the general sentence, and with neither name nor model set nothing stands between "to" and the
  // colon.
  EXPECT_EQ(FriendlyRadioError(util::Error(radio::kNoNetworkPassword), Profile("rigctld")),
            "Could not connect to : no network password is saved for this radio");
}

TEST(RadioProfiles, ConnectTarget) {
  config::RadioConfig flexOff = Profile("flex", "192.168.1.20");
  config::RadioConfig flexFound = Profile("flex");
  flexFound.flexDiscover = true;
  flexFound.flexLastIP = "10.0.0.7";
  config::RadioConfig flexNew = Profile("flex");
  flexNew.flexDiscover = true;
  config::RadioConfig serial = Profile("");
  serial.port = "/dev/ttyS0";
  // A port of 0 or below is replaced by the transport's default: rigctld with -1 gives 4532. A
  // missing host becomes localhost for flrig and rigctld but stays empty for k4tcp, which gives
  // ":9200". With discovery on, the flex line shows the last address found, if there is one, in
  // place of host and port.
  const std::pair<config::RadioConfig, std::string> cases[] = {
      {Profile("flrig"), "localhost:12345"},
      {Profile("rigctld", "rig", -1), "rig:4532"},
      {Profile("k4tcp"), ":9200"},
      {Profile("omnirig"), "Omni-Rig Rig 1"},
      {Profile("icomlan", "10.1.1.1"), "10.1.1.1:50001 (Icom network)"},
      {flexOff, "192.168.1.20:4992"},
      {flexFound, "flex discovery (last known 10.0.0.7)"},
      {flexNew, "flex discovery"},
      {serial, "/dev/ttyS0"},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(ConnectTarget(p), want) << p.transportType;
}

// Building a backend needs no reachable radio: the profiles that succeed here point at addresses
// where nothing has to answer, and the serial one sets no port. What is refused at this stage is a
// profile that cannot describe a backend.
TEST(RadioProfiles, FactoryRefusals) {
  config::RadioConfig unknown = Profile("serial");
  unknown.model = "Nope 1000";
  EXPECT_EQ(BuildBackend(unknown).error().message(), "unknown radio model: Nope 1000");
  EXPECT_EQ(BuildBackend(Profile("k4tcp")).error().message(), "K4 IP address is required");
  EXPECT_EQ(BuildBackend(Profile("carrier-pigeon")).error().message(), "unsupported transport type: carrier-pigeon");
  // An empty transport is taken as serial, so this profile builds the same kind of backend as one
  // that says "serial".
  config::RadioConfig civ = Profile("");
  civ.model = "Icom IC-7300";
  civ.civAddr = "5E";
  auto b = BuildBackend(civ);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->Name(), "Icom IC-7300");
  EXPECT_TRUE(BuildBackend(Profile("k4tcp", "10.0.0.9")));
  auto rig = BuildBackend(Profile("rigctld"));
  ASSERT_TRUE(rig);
  EXPECT_EQ((*rig)->Name(), "rigctld (localhost:4532)");
  auto flrig = BuildBackend(Profile("flrig", "::1"));
  ASSERT_TRUE(flrig);
  // The cast to a reference throws if the factory chose another backend class, which fails the
  // test. An IPv6 host needs the square brackets, since its own colons would otherwise run into
  // the port.
  EXPECT_EQ(dynamic_cast<radio::FlrigBackend&>(**flrig).url(), "http://[::1]:12345");
  auto flex = BuildBackend(Profile("flex", "10.0.0.5"));
  ASSERT_TRUE(flex);
  EXPECT_EQ((*flex)->Name(), "FlexRadio (10.0.0.5)");
  auto omni = BuildBackend(Profile("omnirig"));
  ASSERT_TRUE(omni);
  EXPECT_EQ((*omni)->Name(), "Omni-Rig (Rig 1)");
  // Neither address nor model is set, and the address is what the refusal names; the model is
  // judged once an address is there.
  EXPECT_EQ(BuildBackend(Profile("icomlan")).error().message(), "the radio's IP address is required");
  config::RadioConfig wired = Profile("icomlan", "10.0.0.7");
  wired.model = "Icom IC-7300";
  // IC-7300 was accepted for the serial profile above, so a known model is not enough: the network
  // transport has its own, shorter list.
  EXPECT_EQ(BuildBackend(wired).error().message(), "choose a networked Icom model (IC-7610, IC-705 or IC-7850/51)");
  // The model is matched without regard to case, and the backend reports the list's own spelling,
  // not the profile's.
  wired.model = "icom ic-7610";
  auto lan = BuildBackend(wired);
  ASSERT_TRUE(lan) << lan.error().message();
  EXPECT_EQ((*lan)->Name(), "Icom IC-7610");
}

// A backend whose Connect, Close and reads the test steers.
class Fake final : public radio::Backend {
 public:
  // The delay lets a test make a close outlast the manager's close limit.
  util::Status Close() override {
    std::this_thread::sleep_for(closeDelay);
    return {};
  }
  // The attempt is counted before the delay, so a test that sees the count rise knows a connect is
  // in progress and can overtake it. The delay is slept outside the lock, which leaves the error
  // list open to the test meanwhile. Each attempt then takes one entry from the front of the list:
  // an error fails it, an empty entry lets it succeed, and so does an exhausted list.
  util::Status Connect() override {
    ++connects;
    std::this_thread::sleep_for(connectDelay);
    util::MutexLock lk(mu);
    if (!errors.empty()) {
      auto e = errors.front();
      errors.erase(errors.begin());
      if (e) return util::fail(*e);
    }
    return {};
  }
  std::string Name() const override { return "Fake"; }
  radio::BackendRead ReadFrequency() override { return {14025000, "", std::nullopt}; }
  radio::BackendWrite WriteFrequency(std::int64_t) override { return {}; }

  // Plain fields without a lock: change them just when no other thread can be reading them, such
  // as before the first connect.
  std::chrono::milliseconds connectDelay{0}, closeDelay{0};
  // Atomic because a test polls it while a connect runs on another thread. It is not reset between
  // connects, so later checks work with totals or differences.
  std::atomic<int> connects{0};
  util::Mutex mu;
  // Consumed in order, one per attempt: three errors followed by std::nullopt make the fourth
  // attempt the first to succeed.
  std::vector<std::optional<util::Error>> errors GUARDED_BY(mu);
};

// The service keeps references to the store and the task set, and its callbacks capture the
// fixture. Each test holds its service in a local variable, so it is destroyed before these
// members are.
class RadioServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { store.SetFirstRun(true); }
  struct Overrides {
    BackendFactory makeBackend;
    // These repeat the defaults of RadioEnv, and Make copies all three over them. A default
    // changed there has to be changed here too, or the tests go on running with the old value.
    std::chrono::milliseconds connectLimit{10000}, disconnectLimit{7000}, closeLimit{5000};
    std::function<bool(std::stop_token, std::chrono::milliseconds)> sleep;
  };
  // A separate overload, because the default member values of a nested class cannot be used in a
  // default argument of the enclosing class; inside a function body the class is complete and
  // Overrides() works.
  std::unique_ptr<RadioService> Make() { return Make(Overrides()); }
  std::unique_ptr<RadioService> Make(Overrides o) {
    // The designated names must follow the order in which RadioEnv declares its fields. The data
    // folder is left at its default, an empty path, so no unsaved edits are kept on disk.
    RadioEnv env{
        .settings = store,
        .tasks = tasks,
        .password = password,
        .logLine =
            [this](std::string_view l) {
              // Log lines may come from another thread than the test's, hence the lock. The view
              // is copied into a string because it need not outlive the call.
              util::MutexLock lk(mu);
              lines.emplace_back(l);
            },
        .makeBackend = o.makeBackend ? o.makeBackend
                                     : BackendFactory([this](const config::RadioConfig& p)
                                                          -> util::Result<std::shared_ptr<radio::Backend>> {
                                         // Every "fake" profile gets the same object, so the
                                         // attempt count and the error list span profiles and
                                         // reconnects.
                                         if (p.transportType == "fake") return fake;
                                         // The password is passed as a function and not as a
                                         // value, so a password saved between two connects is used
                                         // by the second without a new service.
                                         return BuildBackend(p, {}, [this] { return password->load(); });
                                       }),
        .connectLimit = o.connectLimit,
        .disconnectLimit = o.disconnectLimit,
        .closeLimit = o.closeLimit,
    };
    // Assigned only when given: an empty function would replace RadioEnv's default sleep, and
    // calling it would throw.
    if (o.sleep) env.sleep = o.sleep;
    return std::make_unique<RadioService>(std::move(env));
  }
  // A copy read anew at each call, so a Config kept from earlier can be compared with the settings
  // after a change.
  config::Config Cfg() const { return *store.LoadConfig(); }
  // Returns a copy taken under the lock, so the caller can walk it while more lines are being
  // logged.
  std::vector<std::string> Lines() {
    util::MutexLock lk(mu);
    return lines;
  }

  // An in-memory password file.
  struct Password final : NetworkPasswordStore {
    std::optional<std::string> stored;
    // Counts calls, including those with no password stored, so a test can tell that the store was
    // asked to forget even when there was nothing to remove.
    int forgotten = 0;
    bool saved() override { return stored.has_value(); }
    util::Result<std::string> load() override {
      // This text differs on purpose from what the user reads: whatever the reason a load fails,
      // the connect reports that no network password is saved.
      if (!stored) return util::fail("credstore: no credential stored");
      return *stored;
    }
    util::Status save(std::string_view pw) override {
      stored = std::string(pw);
      return {};
    }
    util::Status forget() override {
      ++forgotten;
      stored.reset();
      return {};
    }
  };
  std::shared_ptr<Password> password = std::make_shared<Password>();
  config::Store store;
  util::TaskSet tasks;
  util::Mutex mu;
  std::vector<std::string> lines GUARDED_BY(mu);
  std::shared_ptr<Fake> fake = std::make_shared<Fake>();
};

TEST_F(RadioServiceTest, ProfileRules) {
  auto radio = Make();
  RadioOutcome o;
  // Settings that never had a profile have no list, and ordering none makes none.
  EXPECT_FALSE(radio->configs().configs.has_value());
  ASSERT_TRUE(radio->reorderConfigs({"zz"}));
  EXPECT_FALSE(radio->configs().configs.has_value());
  config::RadioConfig in;
  in.id = "mine";
  auto a = radio->createConfig(in, o);
  ASSERT_TRUE(a);
  // The id in the request is replaced by a generated one, so later steps must use the id of the
  // returned profile.
  EXPECT_NE(a->id, "mine");
  EXPECT_EQ(a->name, "New Config");
  EXPECT_EQ(a->transportType, "serial");
  EXPECT_EQ(Cfg().activeRadioConfig, a->id);  // the first is made active

  config::RadioConfig icom = Profile("icomlan", "10.0.0.2");
  icom.autoConnect = true;
  auto b = radio->createConfig(icom, o);
  ASSERT_TRUE(b);
  EXPECT_EQ(Cfg().activeRadioConfig, a->id);
  // Taken before the refused create, to show below that the refusal left the stored list as it
  // was.
  auto before = Cfg();
  EXPECT_FALSE(radio->createConfig(Profile("icomlan"), o));
  EXPECT_EQ(o.status, 409);
  EXPECT_EQ(o.message, "only one Icom Network radio profile is supported in this version");
  EXPECT_EQ(Cfg().radioConfigs, before.radioConfigs);

  // Creating with autoConnect clears nothing; saving with it clears the rest.
  config::RadioConfig c3 = Profile("rigctld");
  c3.autoConnect = true;
  auto c = radio->createConfig(c3, o);
  ASSERT_TRUE(c);
  EXPECT_TRUE(Cfg().radioConfigs->at(1).autoConnect);
  config::RadioConfig edit = *a;
  edit.name = "Renamed";
  edit.autoConnect = true;
  // The id given as the first argument decides which profile is saved; the one inside the profile
  // is overwritten with it.
  edit.id = "ignored";
  auto saved = radio->updateConfig(a->id, edit, o);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, a->id);
  EXPECT_EQ(saved->name, "Renamed");
  const auto after = Cfg();
  // Two other profiles had auto-connect set, the Icom one and the rigctld one. After the save it
  // holds for the saved profile alone.
  for (const auto& p : after.RadioProfiles()) EXPECT_EQ(p.autoConnect, p.id == a->id) << p.id;
  // A second Icom profile by update, and an unknown id.
  EXPECT_FALSE(radio->updateConfig(c->id, Profile("icomlan"), o));
  EXPECT_EQ(o.status, 409);
  EXPECT_FALSE(radio->updateConfig("nope", Profile("serial"), o));
  EXPECT_EQ(o.status, 404);
  EXPECT_EQ(o.message, "radio config not found");

  // Reorder: named ones first (unknown skipped, repeats once), then the rest.
  ASSERT_TRUE(radio->reorderConfigs({c->id, "zz", c->id, a->id}));
  // The stored order was a, b, c and the request was c, zz, c, a. That gives c, a from the request
  // and then b, the one it left out.
  auto order = *Cfg().radioConfigs;
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].id, c->id);
  EXPECT_EQ(order[1].id, a->id);
  EXPECT_EQ(order[2].id, b->id);

  // Delete: the active one clears the choice; the Icom one forgets the password.
  EXPECT_EQ(radio->deleteConfig("nope").status, 404);
  ASSERT_TRUE(radio->deleteConfig(a->id));
  EXPECT_EQ(Cfg().activeRadioConfig, "");
  ASSERT_TRUE(radio->deleteConfig(b->id));
  // The serial profile was deleted just before, so a count of 1 shows that its deletion left the
  // password alone.
  EXPECT_EQ(password->forgotten, 1);
  // The last one deleted leaves an empty list, not none.
  ASSERT_TRUE(radio->deleteConfig(c->id));
  // An absent list would not compare equal to an empty vector, so this also checks that the list
  // is still there.
  EXPECT_EQ(radio->configs().configs, std::vector<config::RadioConfig>{});
  // The list is empty by now, so the id is stored without being looked up among the profiles.
  ASSERT_TRUE(radio->setActiveConfig("anything"));
  EXPECT_EQ(Cfg().activeRadioConfig, "anything");
}

TEST_F(RadioServiceTest, ConnectByIdRemembersAndDisconnectForgets) {
  auto radio = Make();
  RadioOutcome o;
  auto p = radio->createConfig(Profile("fake"), o);
  ASSERT_TRUE(p);
  // Creating the first profile made it active. Clearing the choice shows that the connect itself
  // sets it again.
  ASSERT_TRUE(radio->setActiveConfig(""));
  ASSERT_TRUE(radio->connect({.configId = p->id}));
  EXPECT_TRUE(radio->status().connected);
  EXPECT_EQ(Cfg().activeRadioConfig, p->id);
  EXPECT_EQ(Cfg().lastConnectedConfigId, p->id);
  // An unknown id answers 404 after the current radio was disconnected.
  RadioOutcome nf = radio->connect({.configId = "nope"});
  EXPECT_EQ(nf.status, 404);
  EXPECT_FALSE(radio->status().connected);
  ASSERT_TRUE(radio->connect({.configId = p->id}));
  ASSERT_TRUE(radio->disconnect());
  // A disconnect asked for by the user clears the remembered profile, so the next start does not
  // reconnect to it by that route.
  EXPECT_EQ(Cfg().lastConnectedConfigId, "");
  EXPECT_FALSE(radio->status().connected);

  // Field-by-field serial connects and their user texts.
  RadioOutcome unknown = radio->connect({.model = "Nope 1000"});
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.message, "unknown radio model: Nope 1000");
  // The fields describe a serial profile, so the real backend is built and its open fails on the
  // missing path. The message names the port from the request.
  RadioOutcome missing = radio->connect({.model = "Icom IC-7300", .port = "/dev/vorq-no-such-port"});
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.message, "Serial port /dev/vorq-no-such-port not found — check cable and port setting");
}

// The network radio's password is read from the store at every connect and
// never kept in the profile.
TEST_F(RadioServiceTest, IcomNetworkConnectUsesTheStoredPassword) {
  radio::testing::FakeIcomRadio rig;
  // Frames under six bytes get no answer, which also keeps the reads of f[2] and f[4] in range.
  // One command gets a reply with data, any other a short one, and both carry the f[2] of the
  // request back.
  rig.civ = [](const radio::Bytes& f) -> std::vector<radio::Bytes> {
    if (f.size() < 6) return {};
    if (f[4] == 0x03) return {radio::Bytes{0xFE, 0xFE, 0xE0, f[2], 0x03, 0x00, 0x00, 0x06, 0x14, 0x00, 0xFD}};
    return {radio::Bytes{0xFE, 0xFE, 0xE0, f[2], 0xFB, 0xFD}};
  };
  auto svc = Make();
  // The fake radio's own port goes into the profile; a port of 0 would mean the default 50001.
  config::RadioConfig p = Profile("icomlan", "127.0.0.1", rig.controlPort());
  p.model = "Icom IC-705";
  p.icomLanUser = "op";
  RadioOutcome o;
  auto created = svc->createConfig(p, o);
  ASSERT_TRUE(created) << o.message;

  EXPECT_FALSE(svc->networkPasswordSaved());
  RadioOutcome none = svc->connect({.configId = created->id});
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.message, "No network password is saved for this radio.");
  EXPECT_TRUE(rig.controlSeen().empty());  // nothing is sent without a password

  ASSERT_TRUE(svc->saveNetworkPassword("wrong"));
  // The three connects differ just in what the store holds: nothing, a wrong password, the right
  // one. The profile and the service stay the same, so each connect must have read the store
  // again.
  RadioOutcome refused = svc->connect({.configId = created->id});
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.message, "The radio refused the network user name or password.");

  ASSERT_TRUE(svc->saveNetworkPassword("secret"));
  EXPECT_TRUE(svc->networkPasswordSaved());
  RadioOutcome ok = svc->connect({.configId = created->id});
  ASSERT_TRUE(ok) << ok.message;
  EXPECT_TRUE(svc->status().connected);
  EXPECT_TRUE(svc->disconnect());

  ASSERT_TRUE(svc->forgetNetworkPassword());
  EXPECT_FALSE(svc->networkPasswordSaved());
}

// A connect that the user's disconnect, or another connect, overtook never
// answers success and is never remembered for the next start.
TEST_F(RadioServiceTest, AnOvertakenConnectAnswers409AndIsNotRemembered) {
  // Keeps an attempt inside Connect long enough for the test thread to overtake it.
  fake->connectDelay = 300ms;
  auto radio = Make();
  RadioOutcome o;
  auto a = radio->createConfig(Profile("fake"), o);
  auto b = radio->createConfig(Profile("fake"), o);
  ASSERT_TRUE(a && b);

  // std::launch::async forces a thread of its own; a deferred call would not start until get(),
  // and the wait for the attempt count below would not end.
  auto first = std::async(std::launch::async, [&] { return radio->connect({.configId = a->id}); });
  while (fake->connects < 1) std::this_thread::sleep_for(1ms);
  // Raises the service's count of user requests and does nothing else; the disconnect is a
  // separate call.
  radio->noteUserRequest();
  ASSERT_TRUE(radio->disconnect());
  RadioOutcome cancelled = first.get();
  EXPECT_EQ(cancelled.status, 409);
  EXPECT_EQ(cancelled.message, "the connection attempt was cancelled");
  EXPECT_FALSE(radio->status().connected);
  EXPECT_EQ(Cfg().lastConnectedConfigId, "");

  // Overtaken by another connect: only the later one holds and is remembered.
  first = std::async(std::launch::async, [&] { return radio->connect({.configId = a->id}); });
  while (fake->connects < 2) std::this_thread::sleep_for(1ms);
  // No noteUserRequest here: the later connect overtakes the first by itself. The wait above looks
  // for a count of 2 because the cancelled attempt was the first.
  RadioOutcome second = radio->connect({.configId = b->id});
  ASSERT_TRUE(second) << second.message;
  EXPECT_EQ(first.get().status, 409);
  EXPECT_TRUE(radio->status().connected);
  EXPECT_EQ(Cfg().lastConnectedConfigId, b->id);
  ASSERT_TRUE(radio->disconnect());
}

// A serial port that another program holds locked is named as such.
TEST_F(RadioServiceTest, APortHeldByAnotherProgramIsSaidToBeInUse) {
  char tmpl[] = "/tmp/vorq-busy-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  {
    radio::testing::SocatPair pair(tmpl);
    // This descriptor stands in for the other program and has to stay open through the connect,
    // since closing it would release the lock.
    const int held = ::open(pair.program().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file and not to the process, so the service's own open of
    // the same path meets it as a conflict and no second process is needed.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto radio = Make();
    RadioOutcome busy = radio->connect({.model = "Icom IC-7300", .port = pair.program()});
    EXPECT_EQ(busy.status, 500);
    EXPECT_EQ(busy.message, "Serial port " + pair.program() + " is in use by another program");
    ::close(held);
  }
  std::filesystem::remove_all(tmpl);
}

TEST_F(RadioServiceTest, ConnectAndDisconnectAnswerWithinTheirLimits) {
  fake->connectDelay = 400ms;
  fake->closeDelay = 400ms;
  // The connect takes 400 ms against a limit of 100 ms and so times out. The close takes 400 ms
  // against the manager's 50 ms, and the 300 ms for the whole disconnect leaves the manager time
  // to answer first.
  auto radio = Make({.connectLimit = 100ms, .disconnectLimit = 300ms, .closeLimit = 50ms});
  RadioOutcome o;
  auto p = radio->createConfig(Profile("fake"), o);
  RadioOutcome slow = radio->connect({.configId = p->id});
  EXPECT_EQ(slow.status, 504);
  EXPECT_EQ(slow.message, "connection timed out — check port and radio power");
  EXPECT_FALSE(radio->status().connected);
  // The attempt's late success closes its own backend; the manager stays idle.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(radio->status().connected);
  bool timedOutLine = false;
  // Only the start is compared, because the rest of the line holds the generated id.
  for (const auto& l : Lines()) timedOutLine |= l.starts_with("Radio connect timed out after 100ms (config ");
  EXPECT_TRUE(timedOutLine);

  // A close that overruns the manager's limit is answered by the manager's
  // own text, since the route waits longer than the manager.
  fake->connectDelay = 0ms;
  ASSERT_TRUE(radio->connect({.configId = p->id}));
  RadioOutcome d = radio->disconnect();
  // The manager's answer is a 500 with its own text; the connect's limit above gave a 504 instead.
  EXPECT_EQ(d.status, 500);
  EXPECT_EQ(d.message, "backend.Close timed out");
  // The manager counts as disconnected although the backend's close is still sleeping.
  EXPECT_FALSE(radio->status().connected);
}

TEST_F(RadioServiceTest, StartupConnectRetriesOnlyRetryableNetworkErrors) {
  std::vector<std::chrono::milliseconds> waits;
  // The sleep function needs the service, which does not exist until Make returns, so it goes
  // through this pointer, set before the first autoConnect.
  RadioService* self = nullptr;
  bool userActs = false;
  config::RadioConfig net = Profile("icomlan", "10.0.0.2");
  net.id = "n1";
  net.name = "Net";
  // The fake stands in for the network radio.
  auto radio2 = Make({.makeBackend = [this](const config::RadioConfig&)
                                  -> util::Result<std::shared_ptr<radio::Backend>> { return fake; },
                              .sleep = [&](std::stop_token, std::chrono::milliseconds d) {
                                waits.push_back(d);
                                EXPECT_TRUE(self->status().retrying);
                                // Acts as a user request that arrives during the second wait,
                                // between two attempts.
                                if (userActs && waits.size() == 2) self->noteUserRequest();
                                // False means the wait was not stopped, so the retries go on at
                                // once without real time passing.
                                return false;
                              }});
  self = radio2.get();
  {
    util::MutexLock lk(fake->mu);
    fake->errors = {util::Error(radio::kRadioBusy), util::Error(radio::kRadioBusy),
                    util::Error(radio::kRadioBusy), std::nullopt};
  }
  // Called directly and not as a task, so the retries have ended when it returns and the waits can
  // be read without a lock.
  radio2->autoConnect(net, {});
  // A busy radio is retried after 1 s, and the wait doubles: three failures give 1, 2 and 4 s
  // before the fourth attempt succeeds.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s}));
  EXPECT_TRUE(radio2->status().connected);
  EXPECT_FALSE(radio2->status().retrying);
  EXPECT_EQ(Cfg().activeRadioConfig, "n1");
  ASSERT_TRUE(radio2->disconnect());

  // The user's connect or disconnect ends the retries and the mark.
  waits.clear();
  userActs = true;
  {
    util::MutexLock lk(fake->mu);
    // A radio that does not answer starts at a longer wait, 5 s and then 10 s. The user's request
    // falls in the second wait, so the third error is not used.
    fake->errors = {util::Error(radio::kRadioNoAnswer), util::Error(radio::kRadioNoAnswer),
                    util::Error(radio::kRadioNoAnswer)};
  }
  // The count already holds the four attempts of the first part, so the difference is what this
  // run made.
  const int before = fake->connects;
  radio2->autoConnect(net, {});
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{5s, 10s}));
  EXPECT_EQ(fake->connects - before, 2);
  EXPECT_FALSE(radio2->status().retrying);
  EXPECT_FALSE(radio2->status().connected);

  // Any other kind is tried once; a serial profile without a model never.
  waits.clear();
  config::RadioConfig rig = Profile("rigctld");
  rig.name = "Rig";
  {
    util::MutexLock lk(fake->mu);
    // Replaces the error left over from the run before. A second attempt would find the list empty
    // and succeed, so the failure in the log and the empty list of waits both speak for a single
    // try.
    fake->errors = {util::Error("connection refused")};
  }
  radio2->autoConnect(rig, {});
  EXPECT_TRUE(waits.empty());
  config::RadioConfig bare = Profile("serial");
  bare.name = "Bare";
  radio2->autoConnect(bare, {});
  auto lines = Lines();
  // The profile without a model is turned away with this log line before a backend is asked to
  // connect.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Auto-connect: no model specified in config \"Bare\""), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Auto-connect failed for \"Rig\": connection refused"), lines.end());
}

}  // namespace
}  // namespace vorq::app
