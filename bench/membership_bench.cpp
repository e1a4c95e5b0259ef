// The member list at the club's size (30,000 generated members): parse and
// index, cache write and read, lookups by call, an incremental search for a
// two-letter word, and the memory the list holds.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/members/members_service.hpp"
#include "config/store.hpp"
#include "membership/cache.hpp"
#include "membership/membership.hpp"
#include "web/ws_hub.hpp"
#include "sample_members.hpp"

namespace fs = std::filesystem;
using vorq::membership::MemberDBPtr;

namespace {

using vorq::bench::clubDB;
using vorq::bench::clubList;
using vorq::bench::kMembers;

void BM_ParseAndIndex(benchmark::State& state) {
  const std::string& text = clubList();  // generated before the timing
  for (auto _ : state) {
    auto db = vorq::membership::ParseText(text);
    if (!db || (*db)->Count() != kMembers) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_ParseAndIndex)->Unit(benchmark::kMillisecond);

fs::path cacheFile() { return fs::temp_directory_path() / fmt::format("vorq-membership-bench-{}.cache", ::getpid()); }

void BM_CacheWrite(benchmark::State& state) {
  const MemberDBPtr db = clubDB();
  for (auto _ : state) {
    if (!db->SaveMemberCache(cacheFile().string())) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_CacheWrite)->Unit(benchmark::kMillisecond);

void BM_CacheRead(benchmark::State& state) {
  if (!clubDB()->SaveMemberCache(cacheFile().string())) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto db = vorq::membership::LoadMemberCache(cacheFile().string());
    if (!db || (*db)->Count() != kMembers) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(db);
  }
  fs::remove(cacheFile());
}
BENCHMARK(BM_CacheRead)->Unit(benchmark::kMillisecond);

// Calls as the windows send them: current calls, portable calls, former
// calls and calls nobody holds, in lower and upper case.
void BM_LookupCall(benchmark::State& state) {
  const MemberDBPtr db = clubDB();
  std::vector<std::string> calls;
  for (int i = 0; i < 1000; ++i) {
    const auto& m = db->Members[static_cast<std::size_t>(i * 29) % db->Members.size()];
    switch (i % 4) {
      case 0: calls.push_back(m.Call); break;
      case 1: calls.push_back("DL/" + m.Call + "/P"); break;
      case 2: calls.push_back(fmt::format("qx{}old", i * 3)); break;
      default: calls.push_back(fmt::format("ZZ{}ZZ", i)); break;
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db->LookupCall(calls[i++ % calls.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupCall);

// The member-search window types "ma": every member is tested.
void BM_SearchTwoLetters(benchmark::State& state) {
  vorq::config::Store store;
  {
    vorq::util::MutexLock lk(store.WriteMu());
    store.PublishLocked(vorq::config::Config{});
  }
  vorq::web::WSHub hub;
  vorq::util::TaskSet tasks;
  vorq::app::MemberService svc(vorq::app::MembersEnv{
      .settings = store, .push = hub, .tasks = tasks, .cachePath = [] { return std::string(); },
      .cachePathForLoad = [] { return std::string(); }, .download = {}, .userAgent = {}, .refresh = false});
  svc.SetMemberDB(clubDB());
  std::int64_t total = 0;
  for (auto _ : state) {
    auto r = svc.SearchMembers("ma", false);
    total = r.total;
    benchmark::DoNotOptimize(r);
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_SearchTwoLetters)->Unit(benchmark::kMillisecond);

// The heap the list holds once built.
void BM_MemoryHeld(benchmark::State& state) {
  const std::string& text = clubList();
  double mib = 0;
  for (auto _ : state) {
    const auto before = ::mallinfo2().uordblks;
    auto db = vorq::membership::ParseText(text);
    const auto after = ::mallinfo2().uordblks;
    mib = static_cast<double>(after - before) / (1 << 20);
    benchmark::DoNotOptimize(db);
  }
  state.counters["MiB"] = mib;
}
BENCHMARK(BM_MemoryHeld)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
