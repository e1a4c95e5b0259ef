// Tagging a new contact with the club event running at its start time, as the
// add path does it: the contact's start instant, the open sprint through the
// calendar policy, then the slow-speed day's window. Each run goes over a
// year of contact times, one every 47 minutes, so that every event type, the
// times between them and the month edges are all met.
//
// Target: under 5 microseconds per contact.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/log/api.hpp"
#include "app/sprints/calendar_policy.hpp"
#include "config/store.hpp"
#include "sprints/calendar.hpp"

namespace {

using namespace vorq;
using namespace std::chrono;

std::vector<model::QSO> yearOfContacts() {
  std::vector<model::QSO> out;
  const sys_seconds first = sys_days{2026y / January / 1};
  for (sys_seconds t = first; t < first + days{365}; t += minutes{47}) {
    model::QSO q;
    q.Date = year_month_day{floor<days>(t)};
    q.TimeOn = model::TimeOfDay{static_cast<std::int32_t>((t - floor<days>(t)).count())};
    out.push_back(q);
  }
  return out;
}

// The add path's steps over the log's contact policy.
std::string_view tagThroughPolicy(const app::ContactPolicy& policy, const model::QSO& q) {
  const auto t = app::qsoStartInstant(q);
  if (!t) return {};
  if (auto w = policy.openSprintContaining(*t)) return sprints::ContestIDFor(w->type);
  const year_month_day ymd{floor<days>(*t)};
  auto lpw = policy.sprintWindowFor(sprints::kLPW, static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  if (lpw && lpw->start <= *t && *t < lpw->end) return sprints::ContestIDFor(sprints::kLPW);
  return {};
}

void BM_TagNewContact(benchmark::State& state) {
  const auto contacts = yearOfContacts();
  config::Store store;
  app::NullContactPolicy teams(store);
  app::NullSprintInfo noSprint;
  app::CalendarContactPolicy policy(teams, noSprint);
  std::size_t tagged = 0;
  for (auto _ : state) {
    for (const auto& q : contacts) {
      auto tag = tagThroughPolicy(policy, q);
      tagged += !tag.empty();
      benchmark::DoNotOptimize(tag);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(contacts.size()));
  // Seconds per contact ("1.2u" is 1.2 microseconds).
  state.counters["per_contact"] = benchmark::Counter(static_cast<double>(state.iterations() * contacts.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["tagged_share"] = static_cast<double>(tagged) / static_cast<double>(state.iterations() * contacts.size());
}
BENCHMARK(BM_TagNewContact)->Unit(benchmark::kMillisecond);

// The calendar alone: the tag of an instant.
void BM_EventTagForInstant(benchmark::State& state) {
  const auto contacts = yearOfContacts();
  std::vector<sprints::Instant> times;
  for (const auto& q : contacts) times.push_back(*sprints::qsoDateTimeUTC(q));
  for (auto _ : state) {
    for (auto t : times) benchmark::DoNotOptimize(sprints::eventTagFor(t));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(times.size()));
}
BENCHMARK(BM_EventTagForInstant)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
