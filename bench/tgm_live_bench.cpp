// The Telegraph Month live slots on the feed's reader thread: the cost of
// one relevant spot outside the seasons (it must be nearly free: the feed
// runs all year) and in season (a member spot looked up in the club's
// member list, a QZ5V placeholder spot), and a snapshot of every possible
// slot, sorted, as the progress route asks for it.
//
// Targets: a spot under 1 us outside the seasons, under 10 us in season;
// the snapshot of 350 slots under 1 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/sprints/tgm_live_service.hpp"
#include "rbn/bands.hpp"
#include "tgm/calendar.hpp"
#include "util/timefmt.hpp"

namespace {

using namespace vorq;
using namespace std::chrono;

util::SysTime at(const char* rfc3339) { return *util::ParseRFC3339(rfc3339); }

// 25,000 members in the United States and 5,000 in Europe.
membership::MemberDBPtr members() {
  std::vector<membership::Member> rows;
  for (int k = 1; k <= 30000; ++k) {
    const bool eu = k % 6 == 0;
    rows.push_back({.VORQ = std::to_string(k), .VORQNr = std::to_string(k), .Call = "QX" + std::to_string(k) + "AB",
                    .SPC = eu ? "DL" : "MA", .DXCode = eu ? "230" : "291"});
  }
  return membership::BuildMemberDB(std::move(rows));
}

struct Fixture {
  util::SysTime now;
  membership::MemberDBPtr db = members();
  app::NullTGMFeedControl feed;
  util::TaskSet tasks;
  std::size_t sent = 0;
  app::TGMLiveService live{app::TGMLiveEnv{
      .now = [this] { return now; },
      .members = [this] { return db; },
      .send = [this](std::string_view, std::optional<boost::json::value>) { ++sent; },
      .feed = feed,
      .tasks = tasks}};
  explicit Fixture(const char* when) : now(at(when)) {}
};

std::vector<skimmer::Spot> spots() {
  std::vector<skimmer::Spot> out;
  for (int i = 0; i < 1000; ++i) {
    skimmer::Spot s{.Spotter = "QX7NN", .FrequencyKHz = 7000.0 + (i % 60) + 0.1 * (i % 7), .DB = 10, .WPM = 22};
    if (i % 4 == 0) {
      s.CallSign = "QZ5V";
      s.CallSignSuffix = std::to_string(i % 10);
    } else {
      s.CallSign = "QX" + std::to_string(1 + (i * 37) % 30000) + "AB";
    }
    out.push_back(std::move(s));
  }
  return out;
}

void spotLoop(benchmark::State& state, const char* when) {
  Fixture f(when);
  const auto list = spots();
  std::size_t i = 0;
  for (auto _ : state) {
    f.live.noteTGMSpot(list[i]);
    if (++i == list.size()) i = 0;
    f.now += milliseconds(10);
  }
  state.counters["slots"] = double(f.live.slotCount());
}

void BM_SpotOutsideSeasons(benchmark::State& state) { spotLoop(state, "2027-03-10T12:00:00Z"); }
BENCHMARK(BM_SpotOutsideSeasons);

void BM_SpotInJanuary(benchmark::State& state) { spotLoop(state, "2027-01-10T12:00:00Z"); }
BENCHMARK(BM_SpotInJanuary);

// Every area and continent of January on every event band: 19 x 10 = 190
// slots, and 16 sections x 10 bands in September would be 160: 350 in all.
void BM_SnapshotOfEverySlot(benchmark::State& state) {
  Fixture f("2027-01-10T12:00:00Z");
  std::vector<std::string> areas{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "KH6", "KL7", "KP4",
                                 "AF", "AS", "EU", "NA", "OC", "SA"};
  const std::vector<std::string> sections{"VE1", "VE2", "VE3", "VE4", "VE5", "VE6", "VE7", "VE8",
                                          "VE9", "VO1", "VO2", "VY0", "VY1", "VY2", "VE0", "VY9"};
  for (const auto& a : areas)
    for (auto b : tgm::Bands) f.live.updateTGMLiveSlot("qz5v", a, std::string(b), "QX1AB", 7030, true, "rbn", f.now);
  for (const auto& s : sections)
    for (auto b : tgm::Bands) f.live.updateTGMLiveSlot("ctgm", s, std::string(b), "VE3AB", 7030, true, "rbn", f.now);
  std::size_t n = 0;
  for (auto _ : state) {
    auto snap = f.live.tgmLiveSnapshot();
    n = snap->slots.size();
    benchmark::DoNotOptimize(snap);
  }
  state.counters["slots"] = double(n);
}
BENCHMARK(BM_SnapshotOfEverySlot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
