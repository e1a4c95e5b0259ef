// UpdateConfig with a full backup folder: copy, change, validate, callsign
// guard read, backup copy and thinning, synced write and rename.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "config/store.hpp"

namespace fs = std::filesystem;
using vorq::config::Clock;

namespace {

// Writes each backup as a file holding only {}, dated by the time put into its name, and leaves
// the settings file itself uncreated.
void seedBackups(const fs::path& settings, Clock::time_point now) {
  const fs::path dir = settings.parent_path() / "settings-backups";
  fs::create_directories(dir);
  auto put = [&](Clock::time_point t) {
    std::ofstream(dir / vorq::config::BackupName(settings.filename().string(), t)) << "{}";
  };
  using std::chrono::hours;
  using std::chrono::minutes;
  // 100 backups that the thinning keeps: 20 recent, then one per hour, day
  // and week.
  for (int i = 0; i < 20; ++i) put(now - minutes(i + 1));
  // The ranges do not overlap (47 hours is under 3 days, 30 days under 5 weeks), so the times
  // differ: 20 + 46 + 28 + 6 = 100.
  for (int h = 2; h < 48; ++h) put(now - hours(h));
  for (int d = 3; d <= 30; ++d) put(now - hours(24 * d));
  for (int w = 5; w <= 10; ++w) put(now - hours(24 * 7 * w));
}

void BM_UpdateConfig(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("vorq-config-bench-" + std::to_string(::getpid()));
  // Each repetition runs in the same process and so gets the same path; clearing it makes all
  // start from the same seeded folder.
  fs::remove_all(dir);
  const fs::path path = dir / "vorqlogger-settings.json";
  Clock::time_point now = Clock::now();
  seedBackups(path, now);
  // Each reading moves the clock on 61 seconds, so no two readings share a minute.
  vorq::config::Store store({.configPath = [&] { return path; },
                             .log = {},
                             .now = [&] { return now += std::chrono::seconds(61); }});
  if (!store.Init(false)) state.SkipWithError("init failed");
  std::int64_t n = 0;
  for (auto _ : state) {
    auto st = store.UpdateConfig([&](vorq::config::Config& c) {
      c.myCallsign = "QX9ZZQ";
      // Runs 1 to 89, then 0, so consecutive updates always differ.
      c.sessionExpirationDays = ++n % 90;
      return vorq::util::Status{};
    });
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
  // Counted before the folder is deleted.
  state.counters["backups"] = static_cast<double>(vorq::config::FindBackups(path).size());
  fs::remove_all(dir);
}
BENCHMARK(BM_UpdateConfig)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
