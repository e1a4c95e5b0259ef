/*
 * Tests the grid service with a fake sked page, log and sprint, a clock set by hand and QRZ
 * answers planted in the lookup cache, so no network is needed. The fixture wires these into a
 * real GridService with real worker threads. Tests of the background path ask, wait until no call
 * is pending and then inspect the cached entry; some hold the sked page still to catch calls in
 * flight. QRZ pacing is set to zero to keep the runs short.
 */
#include "app/lookups/grid_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "app/lookups/lookup_service.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "grid/grid.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {
namespace {

using namespace std::chrono_literals;

// With hold set, callers block inside the fetch until a test clears it and notifies cv. The wait
// releases mu, so several workers can be inside together, and maxRunning records how many were. An
// unknown call gives an empty string, which is a successful answer without a grid, unlike fail.
class FakeSked final : public SkedGridSource {
 public:
  util::Result<std::string> fetchGridsquare(const fetch::Context&, const std::string& call) override {
    std::unique_lock lock(mu);
    ++asked;
    ++running;
    maxRunning = std::max(maxRunning, running);
    cv.wait(lock, [&] { return !hold; });
    --running;
    if (fail) return util::fail("HTTP status 404");
    auto it = grids.find(call);
    return it == grids.end() ? std::string() : it->second;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  bool fail = false;
  int asked = 0, running = 0, maxRunning = 0;
  std::map<std::string, std::string> grids;
};

// Hands back the raw grid text, blanks and malformed locators included, so that the service's own
// normalizing is what gets tested.
class FakeLog final : public LoggedGrids {
 public:
  std::vector<std::string> contactGrids(const std::function<bool(const model::QSO&)>& include) const override {
    std::vector<std::string> out;
    for (const auto& q : qsos) {
      if (!include || include(q)) out.push_back(q.Grid);
    }
    return out;
  }
  std::vector<model::QSO> qsos;
};

class FakeSprint final : public ActiveSprintScope {
 public:
  bool sprintViewActive() const override { return scope.has_value(); }
  std::optional<GridSprintScope> activeSprintScope() const override { return scope; }
  std::optional<GridSprintScope> scope;
};

class GridServiceTest : public ::testing::Test {
 protected:
  // The lookup service has no credential store, so QRZ counts as not configured unless qrzKnows
  // planted an answer. grids_ is built second because it keeps a reference to *lookups_.
  GridServiceTest() {
    lookups_ = std::make_unique<LookupService>(LookupEnv{.settings = store_, .credStore = [] { return nullptr; }});
    grids_ = std::make_unique<GridService>(GridEnv{
        .settings = store_,
        .lookups = *lookups_,
        .tasks = tasks_,
        .push = hub_,
        .sked = sked_,
        .log = log_,
        .sprint = sprint_,
        .now = [this] { return now_.load(); },
        .qrzSpacing = 0ms,
    });
    lookups_->onInvalidate([this] { grids_->clear(); });
  }
  // The hold must be lifted before the tasks are stopped: a worker blocked in the fake does not
  // look at its stop token, and stopping would wait for it.
  ~GridServiceTest() override {
    {
      std::lock_guard l(sked_.mu);
      sked_.hold = false;
    }
    sked_.cv.notify_all();
    grids_->stop();
    tasks_.stopAll();
  }
  void settings(std::function<void(config::Config&)> f) {
    config::Config c = store_.GetConfig();
    f(c);
    util::MutexLock lk(store_.WriteMu());
    store_.PublishLocked(std::move(c));
  }
  // An answer of QRZ (or callook) in the shared lookup cache.
  void qrzKnows(const std::string& call, const std::string& grid, std::string_view source = qrz::kSourceQRZ) {
    qrz::LookupResult r;
    r.Call = call;
    r.Grid = grid;
    r.Source = std::string(source);
    (void)lookups_->cachedLookup({}, call, call, [r](const fetch::Context&, const std::string&) {
      return util::Result<LookupAnswer>(LookupAnswer{r});
    });
  }
  // Polls for at most 2000 times 5 ms, about 10 seconds. A call leaves the pending set under the
  // same lock that stores its result, so once the count is 0 the entries can be read.
  void waitIdle() {
    for (int i = 0; i < 2000 && grids_->pendingCount() > 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(grids_->pendingCount(), 0u);
  }

  config::Store store_;
  web::WSHub hub_;
  util::TaskSet tasks_;
  FakeSked sked_;
  FakeLog log_;
  FakeSprint sprint_;
  // Atomic because the worker threads read the clock while the test moves it.
  std::atomic<std::chrono::system_clock::time_point> now_{std::chrono::system_clock::now()};
  std::unique_ptr<LookupService> lookups_;
  std::unique_ptr<GridService> grids_;
};

// The mixed case and the blanks show that both the setting and the question are normalized before
// they are compared. The cache stays empty because an own call returns before the cache is
// reached.
TEST_F(GridServiceTest, OwnCallsGiveTheConfiguredGridAndAreNeverCached) {
  settings([](config::Config& c) {
    c.myCallsign = " w1aw ";
    c.operatorCall = "K1OP";
    c.apMyCallsign = "N1AP";
    c.myGridsquare = "fn31pr";
  });
  for (const char* call : {"W1AW", "k1op", " N1AP "}) {
    EXPECT_EQ(grids_->ResolveGridAsync(call), "FN31PR") << call;
    const auto r = grids_->resolveForRoute(call, false);
    EXPECT_EQ(r.source, "settings");
    EXPECT_EQ(r.sourceLabel, "your Settings");
    EXPECT_TRUE(r.lat && r.lon);
  }
  EXPECT_EQ(grids_->cacheSize(), 0u);
  // external bypasses the own-call rule.
  sked_.grids["W1AW"] = "FN31";
  EXPECT_EQ(grids_->resolveForRoute("w1aw", true).source, "sked");
  // A home grid that is no locator: an ordinary call.
  settings([](config::Config& c) { c.myGridsquare = "FN3"; });
  // FN3 normalizes to nothing, so K1OP falls through to the sked page and QRZ; neither knows it,
  // and the source stays empty.
  EXPECT_EQ(grids_->resolveForRoute("K1OP", false).source, "");
}

// Holding the sked page keeps the first resolution in flight while the second spelling of the same
// call is asked, so the single request proves the in-flight check and not merely a cache hit.
TEST_F(GridServiceTest, AsyncStartsOneResolutionPerCallThenTheBlankHoldsAnHour) {
  {
    std::lock_guard l(sked_.mu);
    sked_.hold = true;
  }
  EXPECT_EQ(grids_->ResolveGridAsync("n0ne"), "");
  EXPECT_EQ(grids_->ResolveGridAsync("N0NE"), "");
  {
    std::lock_guard l(sked_.mu);
    sked_.hold = false;
  }
  sked_.cv.notify_all();
  waitIdle();
  EXPECT_EQ(sked_.asked, 1);
  auto e = grids_->entryOf("N0NE");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->grid, "");
  EXPECT_TRUE(e->qrzChecked);  // QRZ not configured: final for the hour
  EXPECT_EQ(grids_->ResolveGridAsync("N0NE"), "");
  waitIdle();
  EXPECT_EQ(sked_.asked, 1);
  // An entry is live only while the time is before its expiry, so moving the clock by exactly one
  // hour is already enough to expire it.
  now_ = now_.load() + 1h;
  (void)grids_->ResolveGridAsync("N0NE");
  waitIdle();
  EXPECT_EQ(sked_.asked, 2);
}

// QRZ is not configured and so counts as checked, but the failed sked request alone keeps the
// blank out of the cache. The second ask therefore reaches the sked page again.
TEST_F(GridServiceTest, AFailedResolutionStoresNothingAndRetries) {
  sked_.fail = true;
  (void)grids_->ResolveGridAsync("K1ABC");
  waitIdle();
  EXPECT_FALSE(grids_->entryOf("K1ABC"));
  (void)grids_->ResolveGridAsync("K1ABC");
  waitIdle();
  EXPECT_EQ(sked_.asked, 2);
}

TEST_F(GridServiceTest, AFourCharacterSkedGridIsImprovedByQRZ) {
  settings([](config::Config& c) { c.qrzEnabled = true; });  // no user: still not configured
  grids_->primeGridsFromSked({{"k1abc", "", "fn31"}});
  qrzKnows("K1ABC", "FN31PR");
  // The first ask returns the primed grid at once and queues the refinement. The job carries FN31
  // as its hint, which is why the sked page is never asked in this test.
  EXPECT_EQ(grids_->ResolveGridAsync("K1ABC"), "FN31");
  waitIdle();
  auto e = grids_->entryOf("K1ABC");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->grid, "FN31PR");
  EXPECT_EQ(e->source, "qrz");
  EXPECT_TRUE(e->qrzChecked);
  EXPECT_EQ(grids_->ResolveGridAsync("K1ABC"), "FN31PR");
  EXPECT_EQ(grids_->pendingCount(), 0u);
  EXPECT_EQ(sked_.asked, 0);
}

TEST_F(GridServiceTest, TheBulkFeedKeepsBetterEntries) {
  qrzKnows("AA1Q", "EM10");
  qrzKnows("CC1Q", "FN20", qrz::kSourceCallook);
  // Fills the cache with three kinds of entry: a grid from QRZ, a blank for BB1Q, which no source
  // knows, and a grid from callook. The feed on the next line then replaces the live blank.
  for (const char* call : {"AA1Q", "BB1Q", "CC1Q"}) (void)grids_->ResolveGridSourced(call, false);
  grids_->primeGridsFromSked({{"BB1Q", "", "FN31PR"}});
  now_ = now_.load() + 30min;
  grids_->primeGridsFromSked({
      {"AA1Q", "", "EM10"},    // same as a QRZ-checked entry: kept as QRZ's
      {"BB1Q", "", "FN31"},    // 4 over a live 6: kept
      {"CC1Q", "", "FN20XX"},  // a better grid replaces
      {"", "", "FN20"},
      {"DD1Q", "", "bad"},
  });
  EXPECT_EQ(grids_->entryOf("AA1Q")->source, "qrz");
  EXPECT_EQ(grids_->entryOf("BB1Q")->grid, "FN31PR");
  EXPECT_EQ(grids_->entryOf("CC1Q")->grid, "FN20XX");
  EXPECT_EQ(grids_->entryOf("CC1Q")->source, "sked");
  EXPECT_FALSE(grids_->entryOf("CC1Q")->qrzChecked);
  EXPECT_FALSE(grids_->entryOf("DD1Q"));
  // Kept entries live an hour from the feed.
  now_ = now_.load() + 45min;
  EXPECT_EQ(grids_->resolveForRoute("BB1Q", false).grid, "FN31PR");
}

TEST_F(GridServiceTest, RouteAnswersLabelsAndNoPositionWithoutGrid) {
  qrzKnows("W1CL", "FN31", qrz::kSourceCallook);
  auto r = grids_->resolveForRoute("W1CL", false);
  EXPECT_EQ(r.grid, "FN31");
  EXPECT_EQ(r.source, "callook");
  EXPECT_EQ(r.sourceLabel, "callook.info");
  ASSERT_TRUE(r.lat);
  // The position is the middle of the square: FN31 spans 41 to 42 degrees north and 74 to 72
  // degrees west, which gives 41.5 and -73.
  EXPECT_DOUBLE_EQ(*r.lat, 41.5);
  EXPECT_DOUBLE_EQ(*r.lon, -73);
  auto none = grids_->resolveForRoute("N0NE/P", false);
  EXPECT_EQ(none.grid, "");
  EXPECT_EQ(none.sourceLabel, "");
  EXPECT_FALSE(none.lat || none.lon);
}

// With the sked page held no job can finish, so the queue fills to its 1000 places and the
// remaining calls are dropped. Each of the four workers can have taken one job off the queue,
// hence a range and not one number.
TEST_F(GridServiceTest, ABurstOfUnknownCallsIsBoundedAndNeverWaits) {
  {
    std::lock_guard l(sked_.mu);
    sked_.hold = true;
  }
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(grids_->ResolveGridAsync("K" + std::to_string(i)), "");
  // The queue's bound, plus the ones the four workers took.
  EXPECT_GE(grids_->pendingCount(), 1000u);
  EXPECT_LE(grids_->pendingCount(), 1004u);
  // The workers start on their own threads, so the test gives them up to a second to reach the
  // fake before it checks that exactly four ran together.
  for (int i = 0; i < 200 && sked_.running < 4; ++i) std::this_thread::sleep_for(5ms);
  {
    std::lock_guard l(sked_.mu);
    EXPECT_EQ(sked_.maxRunning, 4);
  }
  // A settings change of QRZ empties the cache and the queue.
  lookups_->invalidateQRZClient();
  EXPECT_EQ(grids_->pendingCount(), 0u);
}

TEST_F(GridServiceTest, WorkedGridSquares) {
  // The event goes into Comment only because the sprint filter below reads it from there.
  auto qso = [](std::string grid, std::string event = "") {
    model::QSO q;
    q.Grid = std::move(grid);
    q.Comment = std::move(event);
    return q;
  };
  EXPECT_EQ(grids_->GetGridSquares(false).totalGrids, 0);
  EXPECT_TRUE(grids_->GetGridSquares(false).grids.empty());
  // Seven contacts make three squares: fn31 and FN31 count as one, FN31PR12 is cut to FN31PR and
  // joins FN31pr, and FN3 and the blank are dropped.
  log_.qsos = {qso("fn31"), qso("FN31"), qso("FN31PR12"), qso("FN3"), qso(""), qso("EM10", "S1"), qso("FN31pr", "S1")};
  auto all = grids_->GetGridSquares(false);
  EXPECT_EQ(all.homeGrid, "");
  ASSERT_EQ(all.totalGrids, 3);
  EXPECT_EQ(all.grids[0].grid, "EM10");
  EXPECT_EQ(all.grids[1].grid, "FN31");
  EXPECT_EQ(all.grids[1].count, 2);
  EXPECT_EQ(all.grids[2].grid, "FN31PR");
  EXPECT_EQ(all.grids[2].count, 2);
  EXPECT_FALSE(all.grids[0].distance || all.grids[0].bearing);

  settings([](config::Config& c) { c.myGridsquare = "fn31"; });
  all = grids_->GetGridSquares(false);
  EXPECT_EQ(all.homeGrid, "FN31");
  ASSERT_TRUE(all.grids[1].distance && all.grids[1].bearing);
  EXPECT_EQ(*all.grids[1].distance, 0);
  EXPECT_EQ(*all.grids[1].bearing, 0);
  EXPECT_GT(*all.grids[0].distance, 1000);

  // No sprint open: the whole log, no scope.
  EXPECT_EQ(grids_->GetGridSquares(true).totalGrids, 3);
  EXPECT_EQ(grids_->GetGridSquares(true).sprintScope, "");
  // The filter leaves the two S1 contacts, EM10 and FN31pr, so FN31PR falls from a count of 2 to
  // 1.
  sprint_.scope = GridSprintScope{"S1", [](const model::QSO& q) { return q.Comment == "S1"; }};
  auto sprint = grids_->GetGridSquares(true);
  EXPECT_EQ(sprint.sprintScope, "S1");
  ASSERT_EQ(sprint.totalGrids, 2);
  EXPECT_EQ(sprint.grids[1].count, 1);
}

TEST_F(GridServiceTest, BearingFromTheHomeGrid) {
  // Without a home grid nothing is valid, but the units still show.
  auto none = grids_->GridBearing("JO62");
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(none.homeGrid, "");
  EXPECT_EQ(none.units, "mi");

  settings([](config::Config& c) { c.myGridsquare = "fn31pr"; });
  // The expected values come from the same distance function, so the cases check the choice of
  // unit, the conversion and the flags, not the geometry.
  const auto km = grid::DistanceAndBearing("FN31PR", "JO62");
  ASSERT_TRUE(km.ok);
  struct Case {
    std::string units, to;
    bool valid, same;
    double distance;
    std::string wantUnits;
  };
  // The cases cover trimming and letter case of the target, the exact match on "km", the home grid
  // itself, and a blank and a malformed target. ZZ99 is no locator because the first two letters
  // only run from A to R.
  for (const Case& c : std::vector<Case>{
           {"", "  jo62 ", true, false, km.km * 0.621371192237334, "mi"},
           {"km", "JO62", true, false, km.km, "km"},
           {"KM", "JO62", true, false, km.km * 0.621371192237334, "mi"},  // only "km" exactly
           {"km", "fn31PR", true, true, 0, "km"},
           {"km", "", false, false, 0, "km"},
           {"km", "ZZ99", false, false, 0, "km"},
       }) {
    SCOPED_TRACE(c.units + "/" + c.to);
    settings([&](config::Config& cfg) { cfg.skimmerConfig.distanceUnits = c.units; });
    const auto r = grids_->GridBearing(c.to);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.sameGrid, c.same);
    EXPECT_EQ(r.homeGrid, "FN31PR");
    EXPECT_EQ(r.units, c.wantUnits);
    EXPECT_DOUBLE_EQ(r.distance, c.distance);  // never rounded
    // The bearing stays 0 both for an invalid target and for the home grid itself, so only the
    // valid and sameGrid flags tell these apart from true north.
    EXPECT_DOUBLE_EQ(r.bearing, c.valid && !c.same ? km.bearing : 0);
  }
}

}  // namespace
}  // namespace vorq::app
