// The relay client: encoding and decoding frames, applying records, reading
// the session's state; and through the relay's stand-in over TLS on loopback,
// a contact sent by one session until it is applied in another, and the
// replay of a whole event after "sync". The teams room: a change of the
// memberships file with 20 teams, a join answered after the relay's welcome,
// and a direct message from one program's service to the teammate's push.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "app/teams/teams_service.hpp"
#include "fed_relay.hpp"
#include "relay_standin.hpp"
#include "teams/session.hpp"
#include "teams/ws_dialer.hpp"
#include "util/timefmt.hpp"

namespace vorq::teams {
// Applies a decoded frame as the connection task does, on the caller's thread.
struct SessionBench {
  static void apply(Session& s, ServerFrame f) { (void)s.applyFrame(nullptr, std::move(f)); }
};
}  // namespace vorq::teams

namespace {

// Processor time of the whole process (every thread: the sessions, their
// connections and the relay's stand-in), in seconds.
double processCPU() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

using namespace vorq::teams;
namespace util = vorq::util;
using namespace std::chrono_literals;

const std::string kAdif = [] {
  std::string s = "<call:5>K1ABC<band:3>40m<mode:2>CW<freq:8>7.030000<qso_date:8>20260314<time_on:6>180509"
                  "<rst_sent:3>599<rst_rcvd:3>599<operator:4>W1AW<station_callsign:3>K1T";
  s += "<comment:" + std::to_string(3500 - s.size() - 13) + ">";
  s.resize(3500 - 5, 'x');
  return s + "<eor>";
}();

void BM_EncodeStatus(benchmark::State& state) {
  Status st{"40m", 7030.5, "run", 123, 45, 6789};
  for (auto _ : state) benchmark::DoNotOptimize(EncodeStatus(st));
}
BENCHMARK(BM_EncodeStatus);

void BM_EncodeQSOAdd(benchmark::State& state) {
  const std::string adif = kAdif.substr(0, 300) + "<eor>";
  for (auto _ : state) benchmark::DoNotOptimize(EncodeQSO(frame::kQSOAdd, "W1AW-1a2b3c4d", adif));
}
BENCHMARK(BM_EncodeQSOAdd);

void BM_DecodeQSOAdd3500(benchmark::State& state) {
  const auto msg = fmt::format(R"({{"t":"qso-add","seq":123,"epoch":"ABC123-1","from":{{"call":"K1AB","nr":9}},)"
                               R"("ts":"2026-03-14T18:05:09Z","id":"K1AB-1","adif":"{}"}})",
                               kAdif);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeServerFrame(msg));
  state.SetBytesProcessed(state.iterations() * msg.size());
}
BENCHMARK(BM_DecodeQSOAdd3500);

using vorq::testing::FedDialer;

// A session joined through a fed connection, with an event session running.
struct Fed {
  std::shared_ptr<FedDialer> dialer = std::make_shared<FedDialer>();
  std::atomic<long> updates{0};
  std::unique_ptr<Session> s;
  Fed() {
    Config cfg;
    cfg.relayURL = "wss://relay.test/v1/ws";
    cfg.identity = {"W1AW", 1, "Op"};
    cfg.now = [] { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); };
    cfg.dialer = dialer;
    cfg.onUpdate = [this] { updates.fetch_add(1, std::memory_order_release); };
    s = std::move(*NewSession(cfg));
    (void)s->StartJoin("ABC123", "t");
    std::string members;
    for (int i = 0; i < 20; ++i) members += fmt::format(R"({}{{"call":"K{}AB","nr":{}}})", i ? "," : "", i, i);
    push(fmt::format(R"({{"t":"welcome","code":"ABC123","members":[{}],"session":{{"event":{{"label":"FD",)"
                     R"("start":"2026-03-14T00:00:00Z","end":"2036-03-15T00:00:00Z"}},"epoch":"e1"}}}})",
                     members));
  }
  // Pushes a message and waits until the session has applied it.
  void push(std::string m) {
    auto before = updates.load(std::memory_order_acquire);
    dialer->conn->push(std::move(m));
    while (updates.load(std::memory_order_acquire) == before) std::this_thread::yield();
  }
};

std::string qsoRecord(int64_t seq, std::string_view id, std::string_view adif) {
  return fmt::format(R"({{"t":"qso-add","seq":{},"epoch":"e1","from":{{"call":"K1AB","nr":9}},"ts":"x","id":"{}",)"
                     R"("adif":"{}"}})",
                     seq, id, adif);
}

// Per record: handed from the reader to the connection task, applied, and
// its update reported; the reading and decoding are included.
void BM_ApplyContactRecord(benchmark::State& state) {
  Fed fed;
  int64_t seq = 0;
  const std::string adif = kAdif.substr(0, 300) + "<eor>";
  for (auto _ : state) {
    ++seq;
    fed.push(qsoRecord(seq, fmt::format("K1AB-{}", seq % 1000), adif));
  }
}
BENCHMARK(BM_ApplyContactRecord);

// Per record: only the application of an already decoded record (the seen
// set, the contact map, the session's numbers and the update callback).
void BM_ApplyDecodedContactRecord(benchmark::State& state) {
  Fed fed;
  const std::string adif = kAdif.substr(0, 300) + "<eor>";
  const auto proto = *DecodeServerFrame(qsoRecord(1, "K1AB-1", adif));
  std::vector<ServerFrame> batch;
  int64_t seq = 0;
  for (auto _ : state) {
    if (batch.empty()) {
      state.PauseTiming();
      batch.assign(4096, proto);
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) {  // taken from the back
        it->seq = ++seq;
        it->id = fmt::format("K1AB-{}", seq % 1000);
      }
      state.ResumeTiming();
    }
    SessionBench::apply(*fed.s, std::move(batch.back()));
    batch.pop_back();
  }
}
BENCHMARK(BM_ApplyDecodedContactRecord);

void BM_Snapshot20Members500Lines(benchmark::State& state) {
  Fed fed;
  for (int i = 0; i < 20; ++i) {
    fed.push(fmt::format(R"({{"t":"status","seq":{},"epoch":"e1","from":{{"call":"K{}AB"}},"band":"40m","freq":7030,)"
                         R"("op":"run","qsos":{},"score":{}}})",
                         1000 + i, i, i, i * 10));
  }
  for (int i = 0; i < 500; ++i) {
    fed.push(fmt::format(R"({{"t":"chat","from":{{"call":"K1AB"}},"text":"line {} of the team chat","ts":"x"}})", i));
  }
  for (auto _ : state) benchmark::DoNotOptimize(fed.s->Snapshot());
}
BENCHMARK(BM_Snapshot20Members500Lines);

void BM_ReplicatedAll5000(benchmark::State& state) {
  Fed fed;
  for (int i = 1; i <= 5000; ++i) fed.push(qsoRecord(i, fmt::format("K1AB-{}", i), "<call:4>K2XX<eor>"));
  for (auto _ : state) benchmark::DoNotOptimize(fed.s->ReplicatedAll());
}
BENCHMARK(BM_ReplicatedAll5000);

// --- through the relay's stand-in over TLS ---

struct Live {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t applied = 0;  // the highest record number applied
  std::size_t wanted = SIZE_MAX;  // the record number a waiter waits for
  bool synced = false, connected = false;
  std::unique_ptr<Session> s;
  Live(const vorq::testing::RelayStandIn& relay, std::string call) {
    Config cfg;
    cfg.relayURL = relay.wsURL();
    cfg.identity = {std::move(call), 1, "Op"};
    cfg.now = [] { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); };
    cfg.onUpdate = [this] {
      // Records are numbered from 1 in an event session, so the session's
      // number tells how many were applied without copying the replica.
      // The waiter is woken only when what it waits for may hold, not once
      // for every record of a replay.
      auto snap = s->Snapshot();
      std::lock_guard l(mu);
      applied = snap.session ? static_cast<std::size_t>(snap.session->seq) : 0;
      const bool wake = snap.synced != synced || snap.connected != connected || applied >= wanted;
      synced = snap.synced;
      connected = snap.connected;
      if (wake) cv.notify_all();
    };
    s = std::move(*NewSession(cfg));
  }
  bool waitFor(const std::function<bool()>& pred) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 120s, pred);
  }
};

EventWindow window() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return {"FD", now - 1h, now + 24h};
}

void BM_RelayContactLatency(benchmark::State& state) {
  vorq::testing::RelayStandIn relay({.seats = 64});
  setenv("SSL_CERT_FILE", relay.caFile().c_str(), 1);
  Live a(relay, "W1AW"), b(relay, "K1AB");
  (void)a.s->StartCreate("Bench", "K1T");
  a.waitFor([&] { return a.s->Snapshot().connected; });
  (void)b.s->StartJoin(a.s->Snapshot().code, "");
  b.waitFor([&] { return b.s->Snapshot().connected; });
  (void)a.s->Activate(window());
  b.waitFor([&] { return b.synced; });
  std::vector<double> us;
  std::size_t n = 0;
  const double cpu0 = processCPU();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!a.s->QSOAdd(fmt::format("W1AW-{}", ++n), "<call:4>K2XX<eor>")) {
      state.SkipWithError("send failed");
      break;
    }
    {
      std::lock_guard l(b.mu);
      b.wanted = n;
    }
    b.waitFor([&] { return b.applied >= n; });
    auto dt = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    us.push_back(dt);
    state.SetIterationTime(dt / 1e6);
    std::this_thread::sleep_for(10ms);  // 100 records a second
  }
  if (n) state.counters["process_cpu_us_per_record"] = (processCPU() - cpu0) / static_cast<double>(n) * 1e6;
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_RelayContactLatency)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_RelayReplay5000(benchmark::State& state) {
  vorq::testing::RelayStandIn relay({.seats = 64});
  setenv("SSL_CERT_FILE", relay.caFile().c_str(), 1);
  Live a(relay, "W1AW");
  (void)a.s->StartCreate("Bench", "K1T");
  a.waitFor([&] { return a.s->Snapshot().connected; });
  const auto code = a.s->Snapshot().code;
  (void)a.s->Activate(window());
  a.waitFor([&] { return a.synced; });
  for (int i = 1; i <= 5000; ++i) (void)a.s->QSOAdd(fmt::format("W1AW-{}", i), "<call:4>K2XX<eor>");
  {
    std::lock_guard l(a.mu);
    a.wanted = 5000;
  }
  a.waitFor([&] { return a.applied >= 5000; });
  int k = 0;
  double cpu = 0;
  for (auto _ : state) {
    Live b(relay, fmt::format("K{}AB", ++k));
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCPU();
    (void)b.s->StartJoin(code, "");
    b.waitFor([&] { return b.synced; });  // "synced" comes after the whole replay
    cpu += processCPU() - c0;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    b.s->Stop();
  }
  state.counters["process_cpu_ms"] = cpu / static_cast<double>(k) * 1e3;
}
BENCHMARK(BM_RelayReplay5000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- the teams room ----

namespace room = vorq::app::teams;

std::filesystem::path benchDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / fmt::format("vorq-teams-bench-{}-{}", name, ::getpid());
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

std::shared_ptr<room::MembershipsStore> benchStore(const std::filesystem::path& dir) {
  vorq::credstore::Options o{.machineID = [] { return util::Result<std::string>("bench-machine"); },
                             .userSecretDir = dir / "secret"};
  return std::make_shared<room::MembershipsStore>(room::MembershipsStore::Deps{
      .dataDir = [dir] { return (dir / "data").string(); },
      .now = [] { return util::SysTime(std::chrono::system_clock::now()); },
      .sealer = vorq::credstore::TextSealer::New(std::string(room::kTokenSealLabel), o).value()});
}

// One change of teams.json holding 20 teams: load, unseal, seal, write, sync,
// rename.
void BM_MembershipsChange20Teams(benchmark::State& state) {
  auto dir = benchDir("store");
  auto store = benchStore(dir);
  for (int i = 0; i < 20; ++i) {
    store->SetToken(fmt::format("TEAM{:02}", i), "W1AW", fmt::format("token-{:02}-{}", i, std::string(40, 'x')));
  }
  int n = 0;
  for (auto _ : state) store->SetToken(fmt::format("TEAM{:02}", ++n % 20), "W1AW", fmt::format("token-{}", n));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MembershipsChange20Teams)->Unit(benchmark::kMillisecond);

// The relay's own dialer, noting when the program's side of a connection
// has read a "welcome".
struct WelcomeClock final : Dialer {
  std::shared_ptr<Dialer> inner = std::make_shared<WebSocketDialer>();
  std::atomic<std::chrono::steady_clock::rep> at{0};
  util::Result<std::unique_ptr<FrameConn>> Dial(const Context& ctx, const std::string& url) override {
    auto c = inner->Dial(ctx, url);
    if (!c) return c;
    struct Noting final : FrameConn {
      std::unique_ptr<FrameConn> c;
      WelcomeClock* clock = nullptr;
      util::Status Close() override { return c->Close(); }
      util::Result<std::string> ReadFrame(const Context& x) override {
        auto m = c->ReadFrame(x);
        if (m && m->starts_with(R"({"t":"welcome")")) {
          clock->at.store(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        return m;
      }
      util::Status WriteFrame(const Context& x, std::string_view f) override { return c->WriteFrame(x, f); }
    };
    auto n = std::make_unique<Noting>();
    n->c = std::move(*c);
    n->clock = this;
    return std::unique_ptr<FrameConn>(std::move(n));
  }
};

// A program's teams room: its settings, hub, tasks and memberships.
struct Room {
  Room(const vorq::testing::RelayStandIn& relay, const std::string& call, int nr) : dir(benchDir(call)) {
    settings.SetFirstRun(true);  // settings stay in memory
    (void)settings.UpdateConfig([&](vorq::config::Config& c) -> util::Status {
      c.myCallsign = call;
      c.apMyVORQ = std::to_string(nr);
      return {};
    });
    svc = std::make_unique<room::TeamsService>(room::TeamsEnv{
        .settings = settings,
        .push = hub,
        .tasks = tasks,
        .now = [] { return util::SysTime(std::chrono::system_clock::now()); },
        .store = benchStore(dir),
        .members = [] { return vorq::membership::MemberDBPtr(); },
        .relayURL = relay.wsURL(),
        .appVersion = "v9.9.9",
        .dialer = welcome,
    });
    hub.Register(window);
    hub.SetWindowTypeIfUnique(window, "teams");
  }
  ~Room() {
    svc.reset();
    std::filesystem::remove_all(dir);
  }
  // Waits for a message to the Team window and answers its type.
  std::string nextMessage() {
    std::unique_lock l(mu);
    cv.wait_for(l, 10s, [&] { return woken; });
    woken = false;
    l.unlock();
    std::deque<vorq::web::WSBytes> out;
    window->takeAll(out);
    return out.empty() ? std::string() : std::string(boost::json::parse(*out.back()).at("type").as_string());
  }

  std::filesystem::path dir;
  std::shared_ptr<WelcomeClock> welcome = std::make_shared<WelcomeClock>();
  vorq::config::Store settings;
  vorq::web::WSHub hub;
  vorq::util::TaskSet tasks;
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  vorq::web::WSClientPtr window = std::make_shared<vorq::web::WSClient>(
      "ws-1",
      [this] {
        std::lock_guard l(mu);
        woken = true;
        cv.notify_all();
      },
      [] {});
  std::unique_ptr<room::TeamsService> svc;
};

// A join with the stored token: from the moment the program has read the
// relay's welcome until TeamsJoin answers (the figure the goal counts), and
// beside it the whole join from the request (TLS connection, hello, join and
// welcome on loopback included).
void BM_TeamsJoinAnswered(benchmark::State& state) {
  vorq::testing::RelayStandIn relay({.seats = 64});
  setenv("SSL_CERT_FILE", relay.caFile().c_str(), 1);
  Room a(relay, "W1AW", 1), b(relay, "K1AB", 2);
  const auto created = a.svc->TeamsCreate("Bench", "K1T");
  if (!created.success) return state.SkipWithError(created.message.c_str());
  std::vector<double> ms, whole;
  double cpu = 0;
  for (auto _ : state) {
    b.welcome->at.store(0);
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCPU();
    const auto r = b.svc->TeamsJoin(created.code);
    const auto t1 = std::chrono::steady_clock::now();
    cpu += processCPU() - c0;
    if (!r.success) return state.SkipWithError(r.message.c_str());
    const auto at = b.welcome->at.load();
    if (at == 0) return state.SkipWithError("answered before a welcome was read");
    const auto fromWelcome = t1 - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
    const double dt = std::chrono::duration<double, std::milli>(fromWelcome).count();
    ms.push_back(dt);
    whole.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(dt / 1e3);
    b.svc->teamsDisconnect();
    relay.waitUntil([&] { return !relay.online("K1AB"); });
  }
  std::sort(ms.begin(), ms.end());
  std::sort(whole.begin(), whole.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["whole_p50_ms"] = whole[whole.size() / 2];
  state.counters["whole_p99_ms"] = whole[std::min(whole.size() - 1, whole.size() * 99 / 100)];
  state.counters["process_cpu_ms_per_join"] = cpu / static_cast<double>(ms.size()) * 1e3;
}
BENCHMARK(BM_TeamsJoinAnswered)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// A direct message from one program's service until the teammate's room
// pushes "teams-dm" to its Team window.
void BM_TeamsDMToTeammatePush(benchmark::State& state) {
  vorq::testing::RelayStandIn relay({.seats = 64});
  setenv("SSL_CERT_FILE", relay.caFile().c_str(), 1);
  Room a(relay, "W1AW", 1), b(relay, "K1AB", 2);
  const auto created = a.svc->TeamsCreate("Bench", "K1T");
  if (!created.success) return state.SkipWithError(created.message.c_str());
  if (!b.svc->TeamsJoin(created.code).success) return state.SkipWithError("join failed");
  relay.waitUntil([&] { return relay.online("K1AB") && relay.online("W1AW"); });
  std::this_thread::sleep_for(200ms);
  (void)a.nextMessage();
  (void)b.nextMessage();
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto sent = a.svc->SendDM("K1AB", "hello");
    if (!sent || !*sent) return state.SkipWithError("send failed");
    std::string type;
    while ((type = b.nextMessage()) != "teams-dm") {
      if (type.empty()) return state.SkipWithError("no teams-dm");
    }
    const double dt = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    us.push_back(dt);
    state.SetIterationTime(dt / 1e6);
    (void)a.nextMessage();  // the sender's own copy
    std::this_thread::sleep_for(5ms);
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_TeamsDMToTeammatePush)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
