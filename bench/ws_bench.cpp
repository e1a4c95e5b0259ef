// Twenty windows on loopback receive 5,000 broadcasts a second of a 300-byte
// message for ten seconds (VORQ_BENCH_SECONDS overrides): none may be lost,
// every window must see them in order, and the sender's median cost per
// Broadcast must stay under 20 microseconds. A twenty-first window never
// reads: it must be dropped when its queue overflows, slowing no one.
#include "web/server.hpp"
#include "web/window_messages.hpp"
#include "web/ws_hub.hpp"

#include <benchmark/benchmark.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace vorq::web;

struct Reader {
  std::int64_t received = 0;
  std::int64_t outOfOrder = 0;
  std::int64_t maxLatencyUs = 0;
  bool closedEarly = false;
};

std::unique_ptr<websocket::stream<tcp::socket>> dial(net::io_context& ioc, Server& server, int rcvbuf = 0) {
  auto ws = std::make_unique<websocket::stream<tcp::socket>>(ioc);
  auto& sock = ws->next_layer();
  sock.open(tcp::v4());
  if (rcvbuf > 0) ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
  std::string cookie = server.sessionCookieName() + "=" + server.sessionToken();
  std::string protocol = "vorq-key." + server.pageKey();
  ws->set_option(websocket::stream_base::decorator([cookie, protocol](websocket::request_type& req) {
    req.set(boost::beast::http::field::cookie, cookie);
    req.set(boost::beast::http::field::sec_websocket_protocol, protocol);
  }));
  ws->handshake("127.0.0.1:" + std::to_string(server.port()), "/api/ws");
  ws->read_message_max(1 << 20);
  return ws;
}

void BM_BroadcastToTwentyWindows(benchmark::State& state) {
  const char* env = std::getenv("VORQ_BENCH_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 10;
  const int rate = 5000;
  const std::int64_t total = std::int64_t{seconds} * rate;
  const char* wenv = std::getenv("VORQ_BENCH_WINDOWS");
  const int windows = wenv ? std::max(1, std::atoi(wenv)) : 20;

  WSHub hub("bench-boot");
  WindowMessages msgs(hub);
  auto api = std::make_shared<Router>();
  api->add("GET", "/ws", msgs.handler());
  ServerOptions o;
  o.port = 0;
  o.api = api;
  o.maxBodyBytes = [] { return std::int64_t{1} << 20; };
  Server server(std::move(o));
  if (!server.bind()) {
    state.SkipWithError("bind failed");
    return;
  }
  std::thread serverThread([&] { (void)server.run(); });

  for (auto _ : state) {
    net::io_context ioc;
    std::vector<Reader> readers(windows);
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> conns;
    // Browsers read with large socket buffers; so do these windows.
    for (int i = 0; i < windows; ++i) conns.push_back(dial(ioc, server, 4 << 20));
    const bool withStalled = !std::getenv("VORQ_BENCH_NO_STALLED");
    auto stalled = withStalled ? dial(ioc, server, 4096) : nullptr;  // never reads
    while (hub.ClientCount() < static_cast<std::size_t>(windows + (withStalled ? 1 : 0))) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The windows read on one thread of their own, as a browser's pages do
    // in processes of their own: twenty reading threads in this process
    // would compete for the CPU with the server's writers.
    std::function<void(int)> readNext;
    std::vector<boost::beast::flat_buffer> bufs(windows);
    readNext = [&](int i) {
      conns[i]->async_read(bufs[i], [&, i](boost::system::error_code ec, std::size_t) {
        Reader& r = readers[i];
        if (ec) {
          r.closedEarly = true;
          return;
        }
        auto& buf = bufs[i];
        std::string_view text(static_cast<const char*>(buf.data().data()), buf.size());
        // {"type":"spot","data":{"seq":N,"t":NS,"pad":"..."}}
        auto seqAt = text.find("\"seq\":");
        auto tAt = text.find("\"t\":");
        std::int64_t seq = std::strtoll(text.data() + seqAt + 6, nullptr, 10);
        std::int64_t sent = std::strtoll(text.data() + tAt + 4, nullptr, 10);
        if (seq != r.received) ++r.outOfOrder;
        ++r.received;
        auto lat = (Clock::now().time_since_epoch().count() - sent) / 1000;
        r.maxLatencyUs = std::max<std::int64_t>(r.maxLatencyUs, lat);
        buf.consume(buf.size());
        if (r.received < total) readNext(i);
      });
    };
    for (int i = 0; i < windows; ++i) readNext(i);
    std::thread readerThread([&] { ioc.run(); });

    // The sender: 5 broadcasts every millisecond, each timed.
    std::vector<double> costUs;
    costUs.reserve(total);
    std::string pad(236, 'p');  // brings the envelope to about 300 bytes
    // 5,000 a second. When this thread itself was held up by the scheduler
    // it catches up at twice the rate, never in one burst.
    auto start = Clock::now();
    auto last = start - std::chrono::seconds(1);
    for (std::int64_t seq = 0; seq < total; ++seq) {
      auto due = std::max(start + std::chrono::microseconds(seq * 1'000'000 / rate),
                          last + std::chrono::microseconds(500'000 / rate));
      std::this_thread::sleep_until(due);
      last = due;
      boost::json::value data{{"seq", seq}, {"t", Clock::now().time_since_epoch().count()}, {"pad", pad}};
      auto t0 = Clock::now();
      hub.Broadcast("spot", data);
      costUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    readerThread.join();
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::sort(costUs.begin(), costUs.end());
    std::int64_t lost = 0, disorder = 0, maxLat = 0;
    for (const auto& r : readers) {
      lost += total - r.received;
      disorder += r.outOfOrder;
      maxLat = std::max(maxLat, r.maxLatencyUs);
    }
    state.counters["broadcasts"] = static_cast<double>(total);
    state.counters["seconds"] = elapsed;
    state.counters["rate_per_s"] = static_cast<double>(total) / elapsed;
    state.counters["median_cost_us"] = costUs[costUs.size() / 2];
    state.counters["p99_cost_us"] = costUs[costUs.size() * 99 / 100];
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["out_of_order"] = static_cast<double>(disorder);
    state.counters["max_latency_ms"] = maxLat / 1000.0;
    state.counters["stalled_dropped"] = hub.ClientCount() == static_cast<std::size_t>(windows) ? 1 : 0;
    int early = 0;
    for (const auto& r : readers) early += r.closedEarly;
    if (lost || disorder || early || costUs[costUs.size() / 2] >= 20.0)
      std::fprintf(stderr, "lost=%lld out_of_order=%lld closed_early=%d median=%.2fus\n", static_cast<long long>(lost),
                   static_cast<long long>(disorder), early, costUs[costUs.size() / 2]);
    if (lost || disorder) state.SkipWithError("messages lost or out of order");
    if (costUs[costUs.size() / 2] >= 20.0) state.SkipWithError("median broadcast cost not under 20 us");
    if (withStalled && hub.ClientCount() != static_cast<std::size_t>(windows))
      state.SkipWithError("the window that never reads was not dropped");
    for (auto& c : conns) {
      boost::system::error_code ec;
      c->next_layer().close(ec);
    }
    boost::system::error_code ec;
    if (stalled) stalled->next_layer().close(ec);
    while (hub.ClientCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  (void)server.stop(std::chrono::seconds(2));
  serverThread.join();
}
BENCHMARK(BM_BroadcastToTwentyWindows)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
