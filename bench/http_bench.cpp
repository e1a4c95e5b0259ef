// One client on one kept-alive connection asks a small GET through the whole
// chain (cross-site refusal, host and origin guard, session cookie and page key, router)
// and gets a small JSON answer. Target: at least 20,000 requests a second.
#include "web/api.hpp"
#include "web/server.hpp"

#include <benchmark/benchmark.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <thread>

namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using namespace vorq::web;

// The server runs on its own thread while this one writes a request and blocks until the answer is
// read. Only one request is under way at a time, so the rate is the inverse of the round trip:
// 20,000 a second means 50 us each.
void BM_KeepAliveSmallGet(benchmark::State& state) {
  auto api = std::make_shared<Router>();
  api->add("GET", "/version", [](Request&, Response& w) {
    jsonResponse(w, boost::json::value{{"version", "v1.3.3-preview1"}, {"ok", true}});
  });
  ServerOptions o;
  // Port 0 lets the system pick a free port, so the number must be asked of the server after
  // bind().
  o.port = 0;
  o.api = api;
  o.maxBodyBytes = [] { return std::int64_t{50} * 1048576; };
  Server server(std::move(o));
  // Binding comes before the thread starts, so the port is known for the connect below and a
  // failure can return with no thread to join.
  if (!server.bind()) {
    state.SkipWithError("bind failed");
    return;
  }
  std::thread t([&] { (void)server.run(); });

  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
  s.set_option(tcp::no_delay(true));
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/api/version", 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(server.port()));
  req.set(bhttp::field::cookie, server.sessionCookieName() + "=" + server.sessionToken());
  req.set("X-VORQ-Page-Key", server.pageKey());
  req.keep_alive(true);
  // Kept across iterations because a read may leave bytes in it that belong to the next response.
  boost::beast::flat_buffer buf;
  std::int64_t failures = 0;
  for (auto _ : state) {
    bhttp::write(s, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(s, buf, res);
    if (res.result_int() != 200) ++failures;
    benchmark::DoNotOptimize(res.body().data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
  boost::system::error_code ec;
  s.close(ec);
  (void)server.stop(std::chrono::seconds(2));
  t.join();
}
// Wall time is needed because much of the work happens on the server's thread, which this thread's
// CPU time would not show.
BENCHMARK(BM_KeepAliveSmallGet)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
