// The live contact validation behind POST /api/qsos/validate must answer
// well under a millisecond at the server: decode, validate all 13 fields,
// encode.
#include <benchmark/benchmark.h>

#include "app/log/contact_routes.hpp"
#include "app/log/testing.hpp"

namespace {

void BM_ValidateQSO(benchmark::State& state) {
  vorq::app::LogKernel kernel;
  auto log = kernel.makeLog();
  auto handler = vorq::app::handleValidateQSO(*log);
  const std::string body =
      R"({"call":"K1ABC/P","date":"2026-12-14","timeOn":"1405","timeOff":"1412","freq":" 14.0255 ",)"
      R"("band":"20","txPower":"100","rxPower":"5W","grid":"FN42ab","rstSent":"599","rstRcvd":"579",)"
      R"("vorq":"1234Hx8","dxcc":"291"})";
  for (auto _ : state) {
    vorq::web::Request r;
    r.msg.method(boost::beast::http::verb::post);
    r.msg.body() = body;
    vorq::web::Response w;
    handler(r, w);
    benchmark::DoNotOptimize(w.body);
  }
}
BENCHMARK(BM_ValidateQSO)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
