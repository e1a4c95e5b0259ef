/*
 * Exercises the store through its public calls, with a real settings file underneath. Each test
 * builds its own store, starts it with Init and sends changes through UpdateConfig, then compares
 * the published record with what is on disk. Between them they cover the first run, a failed load,
 * refused changes, private copies, competing threads and the order in which observers are told.
 */
#include "config/store.hpp"

#include <gtest/gtest.h>

#include "util/testing.hpp"
#include <fstream>
#include <thread>

namespace vorq::config {
namespace {

namespace fs = std::filesystem;

using util::testing::slurp;

class StoreTest : public util::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Nothing in this fixture creates the data folder, so a first save has to make it; a test that
    // writes the file directly creates the folder itself.
    path_ = dir_ / "data" / kSettingsFileName;
  }

  std::unique_ptr<Store> makeStore() {
    return std::make_unique<Store>(Store::Options{.configPath = [this] { return path_; }});
  }

  fs::path path_;
};

TEST_F(StoreTest, FirstRunKeepsChangesInMemoryUntilItEnds) {
  auto store = makeStore();
  ASSERT_TRUE(store->Init(true));
  ASSERT_TRUE(store->UpdateConfig([](Config& c) {
    c.myCallsign = "QX9ZZQ";
    c.maxRecentLogs = 99;
    return util::Status{};
  }));
  EXPECT_EQ(store->LoadConfig()->myCallsign, "QX9ZZQ");
  // The change asked for 99, but Validate runs on the copy before publication and puts it back to
  // 25, first run or not.
  EXPECT_EQ(store->LoadConfig()->maxRecentLogs, 25);  // validated
  EXPECT_FALSE(fs::exists(path_));
  // From here updates reach the disk. The next one writes the whole record, so the callsign set
  // during the first run is saved along with darkMode.
  store->SetFirstRun(false);
  ASSERT_TRUE(store->UpdateConfig([](Config& c) {
    c.darkMode = true;
    return util::Status{};
  }));
  auto onDisk = Load(path_);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->myCallsign, "QX9ZZQ");
  EXPECT_TRUE(onDisk->darkMode);
}

TEST_F(StoreTest, FailedLoadRefusesEveryWriteAndKeepsTheFile) {
  fs::create_directories(path_.parent_path());
  // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
  // before Init reads it.
  std::ofstream(path_) << "{\"myCallsign\": ";
  auto store = makeStore();
  auto st = store->Init(false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(store->LoadFailed());
  EXPECT_EQ(*store->LoadConfig(), DefaultConfig());
  bool called = false;
  auto up = store->UpdateConfig([&](Config&) {
    called = true;
    return util::Status{};
  });
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().message(),
            "settings file is in a failed-load state (" + st.error().message() +
                "); restore from a backup and restart before saving");
  EXPECT_FALSE(called);
  EXPECT_EQ(slurp(path_), "{\"myCallsign\": ");
}

TEST_F(StoreTest, ChangeErrorIsAnsweredUnchangedAndNothingMoves) {
  // Static, so the lambda below can take its address without capturing it.
  static constexpr util::Sentinel kMine{"mine"};
  auto store = makeStore();
  ASSERT_TRUE(store->Init(false));
  ASSERT_TRUE(store->UpdateConfig([](Config& c) {
    c.myCallsign = "QX9ZZQ";
    c.eventPreferences = {"VQP", "GRM"};
    return util::Status{};
  }));
  const std::string before = slurp(path_);
  const auto published = store->LoadConfig();
  auto st = store->UpdateConfig([](Config& c) {
    c.eventPreferences->clear();  // changed in place, then refused
    c.windows.clear();
    return util::Status(util::fail(util::Error("wrapped", &kMine)));
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kMine));
  EXPECT_EQ(st.error().message(), "wrapped");
  // Compares the pointers, not the contents: publishing even an equal record would fail here. The
  // next check shows that clearing the list in place touched only the copy.
  EXPECT_EQ(store->LoadConfig(), published);
  EXPECT_EQ(published->eventPreferences->size(), 2u);
  EXPECT_EQ(slurp(path_), before);

  // A failing save (the callsign guard) leaves the published record too.
  st = store->UpdateConfig([](Config& c) {
    c.myCallsign.clear();
    c.eventPreferences->clear();
    return util::Status{};
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("refusing to save: would clear callsign \"QX9ZZQ\""));
  EXPECT_EQ(store->LoadConfig()->myCallsign, "QX9ZZQ");
  EXPECT_EQ(store->LoadConfig()->eventPreferences->size(), 2u);
  EXPECT_EQ(slurp(path_), before);
}

TEST_F(StoreTest, GetConfigIsAPrivateCopy) {
  auto store = makeStore();
  ASSERT_TRUE(store->Init(true));
  Config copy = store->GetConfig();
  copy.columnVisibility.clear();
  copy.windows["main"].width = 1;
  EXPECT_EQ(store->LoadConfig()->columnVisibility.size(), 27u);
  EXPECT_EQ(store->LoadConfig()->windows.at("main").width, 1200);
}

TEST_F(StoreTest, ConcurrentUpdatesAreSerialised) {
  auto store = makeStore();
  ASSERT_TRUE(store->Init(false));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(store->UpdateConfig([](Config& c) {
          // Four threads add 1 ten times each. Were two updates to start from the same record, one
          // addition would be lost and the total would fall short of the 40 expected in memory and
          // on disk.
          c.sessionExpirationDays += 1;
          return util::Status{};
        }));
        (void)store->LoadConfig()->sessionExpirationDays;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store->LoadConfig()->sessionExpirationDays, 40);
  EXPECT_EQ(Load(path_)->sessionExpirationDays, 40);
}

TEST_F(StoreTest, ObserversHearEachPublishedChangeAfterTheLockIsReleased) {
  auto store = makeStore();
  ASSERT_TRUE(store->Init(false));
  std::vector<std::string> heard;
  // The captured references are used during UpdateConfig below, so heard and store must outlive
  // that call.
  store->AddObserver([&](const Config& before, const Config& after) {
    heard.push_back(before.myCallsign + "->" + after.myCallsign);
    // The change is published and the write lock free when observers run.
    EXPECT_EQ(store->LoadConfig()->myCallsign, after.myCallsign);
    util::MutexLock lock(store->WriteMu());
  });
  store->AddObserver([&](const Config&, const Config& after) { heard.push_back("second " + after.myCallsign); });
  ASSERT_TRUE(store->UpdateConfig([](Config& c) {
    c.myCallsign = "QX1AA";
    return util::Status{};
  }));
  // A refused change publishes nothing and tells nobody.
  EXPECT_FALSE(store->UpdateConfig([](Config&) { return util::Status(util::fail("no")); }));
  // The callsign before the change is empty because no file existed at Init. Two entries, in the
  // order the observers were added, also show that the refused update told neither of them.
  EXPECT_EQ(heard, (std::vector<std::string>{"->QX1AA", "second QX1AA"}));
}

}  // namespace
}  // namespace vorq::config
