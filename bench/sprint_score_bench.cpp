// Scoring a busy weekend sprint: 2,000 contacts of a December occurrence
// against the 30,000-member list, with the month's theme (the most
// expressions of the year) and without one; and the December theme alone.
//
// Targets: under 5 ms with the theme, under 1 ms without, under 3 ms for the
// theme alone.
#include <benchmark/benchmark.h>

#include <vector>

#include <fmt/format.h>

#include "sample_members.hpp"
#include "sprints/scoring.hpp"
#include "themes/registry.hpp"
#include "themes/rules.hpp"

namespace {

using namespace vorq;
using namespace std::chrono;

const sprints::Instant kStart = sys_days{2026y / December / 12} + 12h;
const sprints::Instant kEnd = sys_days{2026y / December / 14};

// Contacts spread over the 36 hours, a third with comments that name a
// character or an elf, some repeats on another band, member numbers logged.
std::vector<model::QSO> busySprint(const membership::MemberDB& db) {
  static const char* const kBands[] = {"160m", "80m", "40m", "20m", "15m", "10m"};
  static const char* const kComments[] = {"", "", "/santa", "tnx /dasher /elf", "bug key", "", "Rudolph here",
                                          "/ rudolph", "", "gm om 599"};
  std::vector<model::QSO> out;
  for (int i = 0; i < 2000; ++i) {
    const membership::Member& m = db.Members[static_cast<std::size_t>(i * 13) % db.Members.size()];
    model::QSO q;
    const sprints::Instant t = kStart + seconds{i * 64};
    q.Date = year_month_day{floor<days>(t)};
    q.TimeOn = model::TimeOfDay{static_cast<std::int32_t>((t - floor<days>(t)).count())};
    q.Call = m.Call;
    q.Band = kBands[(i / 700 + i) % 6];
    q.VORQ = m.VORQ;
    q.SPC = m.SPC;
    q.Name = i % 50 == 0 ? "Comet" : m.Name;
    q.Comment = kComments[i % 10];
    out.push_back(std::move(q));
  }
  return out;
}

struct Fixture {
  membership::MemberDBPtr db = *membership::ParseText(bench::clubList());
  themes::Registry reg = *themes::Parse(themes::embeddedDocument());
  std::vector<model::QSO> contacts = busySprint(*db);
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_ScoreBucketWithDecemberTheme(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto r = sprints::scoreSprintFromBucket(&f.reg, sprints::kGRM, kStart, kEnd, f.contacts, f.db.get(), {}, "QX1VQR");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScoreBucketWithDecemberTheme)->Unit(benchmark::kMillisecond);

void BM_ScoreBucketWithoutTheme(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto r = sprints::scoreSprintFromBucket(nullptr, sprints::kGRM, kStart, kEnd, f.contacts, f.db.get(), {}, "QX1VQR");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScoreBucketWithoutTheme)->Unit(benchmark::kMillisecond);

void BM_DecemberThemeAlone(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<const model::QSO*> refs;
  for (const auto& q : f.contacts) refs.push_back(&q);
  const themes::Occurrence dec = *f.reg.Lookup("VORQ-GRM", "2026-12");
  const auto spcOf = sprints::spcLookupFor(f.db.get());
  for (auto _ : state) {
    auto r = themes::computeThemeBonus(dec, refs, spcOf);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecemberThemeAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
