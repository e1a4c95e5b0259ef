// The award rosters at a size above the club's (18 lists of 5,000 holders):
// the parse of every list page and the write of award-rosters.json, together
// as a refresh that changed every list does them, and the cache read of the
// next start.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "roster/roster.hpp"

namespace fs = std::filesystem;
using namespace vorq::roster;

namespace {

constexpr int kRows = 5000;

// A list page like the club's: a header line, then one holder a line with
// level multiples, calls and numbers, and endorsements on some lines.
const std::vector<std::string>& pages() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < rosterDefs.size(); ++r) {
      std::string page = "#|CALL|VORQ|NAME|QTH|SPC|DATE|ENDORSEMENTS\n";
      page.reserve(kRows * 80);
      for (int k = 1; k <= kRows; ++k) {
        const int n = k * 7 + static_cast<int>(r);
        const char* bands = k % 3 == 0 ? "160M, 80Mx2, 40Mx5, *20M, 15M" : k % 3 == 1 ? "40M" : "";
        page += fmt::format("{}{}|QX{}AB|{}|Name {}|Springfield|MA|2024-03-{:02}|{}\r\n", n,
                            k % 4 == 0 ? fmt::format(" x{}", k % 9 + 2) : std::string(), n, n, k, 1 + k % 28, bands);
      }
      out.push_back(std::move(page));
    }
    return out;
  }();
  return all;
}

fs::path cacheFile() { return fs::temp_directory_path() / fmt::format("vorq-roster-bench-{}.json", ::getpid()); }

AllRosters parseAll() {
  AllRosters set;
  for (std::size_t r = 0; r < rosterDefs.size(); ++r) {
    auto roster = parseRosterBody(pages()[r], rosterDefs[r].UseVORQKey);
    if (!roster || roster->size() != kRows) throw std::runtime_error("parse failed");
    set.Rosters[std::string(rosterDefs[r].Award)] = std::make_shared<const Roster>(std::move(*roster));
  }
  set.UpdatedAt = vorq::util::SysTime(std::chrono::system_clock::now().time_since_epoch());
  return set;
}

void BM_ParseAndCacheWrite(benchmark::State& state) {
  (void)pages();  // generated before the timing
  for (auto _ : state) {
    const AllRosters set = parseAll();
    if (!set.SaveCache(cacheFile().string())) state.SkipWithError("write failed");
  }
  state.counters["cacheMB"] = static_cast<double>(fs::file_size(cacheFile())) / (1 << 20);
  fs::remove(cacheFile());
}
BENCHMARK(BM_ParseAndCacheWrite)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  (void)pages();
  for (auto _ : state) benchmark::DoNotOptimize(parseAll());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_CacheRead(benchmark::State& state) {
  if (!parseAll().SaveCache(cacheFile().string())) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto set = LoadCache(cacheFile().string());
    if (!set || set->totalEntries() != rosterDefs.size() * kRows) state.SkipWithError("read failed");
  }
  fs::remove(cacheFile());
}
BENCHMARK(BM_CacheRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
