#include "app/lookups/fill_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/lookups/lookup_service.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "credstore/credstore.hpp"
#include "http_standin.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "web/api.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorq::testing::Answer;
using vorq::testing::HttpStandIn;

std::string xml(const std::string& inner) {
  return R"(<?xml version="1.0" encoding="utf-8" ?><QRZDatabase version="1.34">)" + inner + "</QRZDatabase>";
}
// Login, found and unknown-call answers share this shape: extra stands before the session, and a
// non-empty error goes inside it beside the key, which is sent either way.
std::string session(const std::string& extra = "", const std::string& error = "") {
  return xml(extra + "<Session><Key>K1</Key>" + (error.empty() ? "" : "<Error>" + error + "</Error>") +
             "</Session>");
}

// The open log of a test: contacts with calls, saves counted.
class FakeFillLog final : public GridFillLog {
 public:
  // A contact without a call is skipped but still counts towards open, so a log holding only such
  // contacts is open with an empty list. The index is the position in qsos, not in the returned
  // list: with calls "" and "W1AW" the one entry has index 1, which applyGrid needs to find it
  // again.
  FillLogSnapshot snapshot() const override {
    std::lock_guard lock(mu);
    FillLogSnapshot s;
    s.open = !qsos.empty();
    s.path = path;
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      if (!qsos[i].call.empty()) s.contacts.push_back({i, static_cast<std::int64_t>(i), qsos[i].call, "20240101", "120000", "20m"});
    }
    return s;
  }
  // Identity is checked by position and call alone. False for an equal grid keeps the contact out
  // of the updated count and does not mark the log as needing a save.
  bool applyGrid(const FillContact& c, const std::string& grid) override {
    std::lock_guard lock(mu);
    auto& q = qsos.at(c.index);
    if (q.call != c.call || q.grid == grid) return false;
    q.grid = grid;
    return true;
  }
  // The count goes up before the stale check, so a refused save is counted too.
  util::Status save() override {
    std::lock_guard lock(mu);
    ++saves;
    if (stale) return util::fail(kLogChangedOnDisk);
    return {};
  }
  // A run calls this after its last save and progress record but before it is marked finished.
  // Blocking here therefore holds a run in the state where it reads as inactive yet still counts
  // as running. The wait releases mu, so the log stays usable meanwhile.
  void contactsChanged() override {
    std::unique_lock lock(mu);
    gateCv.wait(lock, [&] { return !gated; });
  }
  // The flag changes under mu so that a waiter cannot miss the change between testing it and going
  // to sleep.
  void gate(bool on) {
    {
      std::lock_guard lock(mu);
      gated = on;
    }
    gateCv.notify_all();
  }

  struct Q {
    std::string call, grid;
  };
  // Guards the log against the run's task. Tests touch the fields without it only before a start
  // or once the task has ended.
  mutable std::mutex mu;
  std::vector<Q> qsos;
  std::string path = "/logs/my.adi";
  int saves = 0;
  bool stale = false;
  bool gated = false;  // the end of a run is held in its last step
  std::condition_variable gateCv;
};

class FillServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process ID and test name together keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("vorq-fill-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    credstore::Options o{.machineID = [] { return util::Result<std::string>("m"); }, .userSecretDir = root_ / "s"};
    cred_ = credstore::Store::New(root_, credstore::QRZKind(), o).value();
    ASSERT_TRUE(cred_->Save("pw"));
    config::Config c;
    c.qrzEnabled = true;
    c.qrzUsername = "op";
    util::MutexLock lk(store_.WriteMu());
    store_.PublishLocked(std::move(c));
  }
  // Held answers are released first, because wait() returns only when the run's task has ended.
  // The folder goes last, since a run still going could write its progress file there.
  void TearDown() override {
    qrz_.endDelays();
    if (fill_) fill_->wait();
    tasks_.stopAll();
    fs::remove_all(root_);
  }
  // Starts the services against the stand-in; grids maps a call to the
  // answer's grid ("?" unknown, "!" a failure).
  void make(std::map<std::string, std::string> grids, std::chrono::milliseconds delay = 0ms,
            std::chrono::steady_clock::duration pace = 1ms) {
    // One handler serves all requests. It copies grids and delay, but reads badLogin_ and
    // delaysOff_ at each request, so a test can switch those while the services are up.
    qrz_.setRoutes({{.respond = [grids, delay, this](const vorq::testing::Request& r) {
      if (r.target.find("username=") != std::string::npos) {
        return Answer{.body = badLogin_ ? session("", "Username/password incorrect") : session()};
      }
      const auto at = r.target.find("callsign=");
      // Takes what lies between "callsign=" (9 characters) and the next '&': in
      // "callsign=W1AW&x=1" the '&' is at 13, and 13 - 0 - 9 gives 4 characters. Without an '&'
      // the count is huge and substr stops at the end of the text.
      const std::string call = at == std::string::npos ? "" : r.target.substr(at + 9, r.target.find('&', at) - at - 9);
      const auto it = grids.find(call);
      const std::string g = it == grids.end() ? "?" : it->second;
      // Returned before the delay is worked out, so a failure comes at once even in a test with
      // slow answers.
      if (g == "!") return Answer{.status = 500};
      const auto wait = delaysOff_ ? 0ms : delay;
      if (g == "?") return Answer{.body = session("", "Not found: " + call), .delay = wait};
      return Answer{.body = session("<Callsign><call>" + call + "</call><grid>" + g + "</grid></Callsign>"),
                    .delay = wait};
    }}});
    // Built before fill_, which keeps a reference to it. An earlier fill_ must be reset before
    // make() is called again, or it would refer to a destroyed service.
    lookups_ = std::make_unique<LookupService>(LookupEnv{
        .settings = store_, .credStore = [this] { return cred_; }, .qrzAgent = "VORQLogger-t", .qrzBaseURL = qrz_.url()});
    // The intervals not set here keep their defaults: 30 seconds for a lookup, a progress record
    // every 10 contacts and a save every 25.
    fill_ = std::make_unique<FillService>(FillEnv{
        .lookups = *lookups_,
        .log = log_,
        .push = hub_,
        .tasks = tasks_,
        .dataDir = [this] { return root_.string(); },
        .relocateMu = relocateMu_,
        .pace = pace,
    });
  }
  void contacts(std::initializer_list<const char*> calls) {
    for (const char* c : calls) log_.qsos.push_back({c, ""});
  }
  // Login requests carry no "callsign=" and are left out. Tests also poll this to learn that a run
  // has a lookup under way.
  std::size_t lookupsMade() const {
    std::size_t n = 0;
    for (const auto& r : qrz_.requests()) n += r.target.find("callsign=") != std::string::npos;
    return n;
  }
  QRZGridFillState sidecar() const {
    std::ifstream in(fill_->sidecarPath());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return web::fromJSON<QRZGridFillState>(util::json::parse(text).value()).value();
  }

  fs::path root_;
  config::Store store_;
  std::shared_ptr<credstore::Store> cred_;
  HttpStandIn qrz_;
  std::atomic<bool> badLogin_{false};
  std::atomic<bool> delaysOff_{false};  // answers from now on come at once
  web::WSHub hub_;
  util::TaskSet tasks_;
  util::Mutex relocateMu_;
  FakeFillLog log_;
  std::unique_ptr<LookupService> lookups_;
  // Declared last so that it is destroyed first: it refers to lookups_, log_, tasks_, hub_ and
  // relocateMu_, and its destructor waits for the run.
  std::unique_ptr<FillService> fill_;
};

TEST_F(FillServiceTest, ARunAsksEachCallOnceAndFillsEveryContact) {
  make({{"W1AW", "FN31pr"}, {"K2XX", "FN20"}, {"N3ERR", "!"}});
  // 30 contacts: the multiples of 10 and 25 fall inside.
  for (int i = 0; i < 10; ++i) contacts({"W1AW", "K2XX", "N0NE"});
  log_.qsos[1].grid = "FN20";  // already QRZ's: not counted as updated
  log_.qsos.push_back({"N3ERR", ""});
  // Has no call, so the snapshot drops it: 30 + 1 contacts make the total of 31.
  log_.qsos.push_back({"", ""});
  auto st = fill_->StartQRZFill(false);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->totalQSOs, 31);
  EXPECT_EQ(st->uniqueTotal, 4);
  EXPECT_EQ(st->runID.size(), 16u);
  EXPECT_TRUE(st->active);
  fill_->wait();
  auto end = fill_->QRZFillStatus().value();
  EXPECT_TRUE(end.done);
  EXPECT_FALSE(end.active);
  // Ten W1AW and nine K2XX; the tenth K2XX already had the grid.
  EXPECT_EQ(end.updated, 19);
  EXPECT_EQ(end.notFound, 10);
  EXPECT_EQ(end.errors, 1);
  EXPECT_EQ(end.qsoIndex, 31);
  EXPECT_EQ(end.uniqueDone, 4);
  EXPECT_EQ(end.currentCall, "");
  // The failed call is kept in the run's own cache like the others, so each distinct call costs
  // one request.
  EXPECT_EQ(lookupsMade(), 4u);
  EXPECT_EQ(log_.qsos[0].grid, "FN31pr");
  EXPECT_EQ(log_.qsos[27].grid, "FN31pr");
  EXPECT_FALSE(fs::exists(fill_->sidecarPath()));
  // Saved at 25 and at the end, each time with something new.
  EXPECT_EQ(log_.saves, 2);
}

TEST_F(FillServiceTest, AWrongPasswordStopsTheRunAndKeepsItsPlace) {
  badLogin_ = true;
  make({{"W1AW", "FN31"}});
  contacts({"W1AW", "K2XX"});
  ASSERT_TRUE(fill_->StartQRZFill(false));
  fill_->wait();
  auto st = fill_->QRZFillStatus().value();
  EXPECT_EQ(st.fatalError, "qrz: username/password incorrect");
  EXPECT_FALSE(st.active);
  // The refused login ends the run before the contact is counted or its index moves on, so a
  // resume begins with this same contact.
  EXPECT_EQ(st.qsoIndex, 0);
  EXPECT_EQ(st.errors, 0);
  EXPECT_EQ(sidecar().qsoIndex, 0);
  EXPECT_EQ(sidecar().fatalError, "qrz: username/password incorrect");
  struct stat info {};
  ASSERT_EQ(::stat(fill_->sidecarPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FillServiceTest, ACancelDuringALookupRecordsNothingAndResumeGoesOnThere) {
  // The long delay keeps the first lookup pending, so the cancel is sure to land inside it.
  make({{"W1AW", "FN31"}, {"K2XX", "EM10"}}, 24h);
  contacts({"W1AW", "K2XX", "W1AW"});
  ASSERT_TRUE(fill_->StartQRZFill(false));
  for (int i = 0; i < 1000 && lookupsMade() == 0; ++i) std::this_thread::sleep_for(5ms);
  fill_->CancelQRZFill();
  fill_->wait();
  auto st = fill_->QRZFillStatus().value();
  EXPECT_TRUE(st.canceled);
  EXPECT_EQ(st.qsoIndex, 0);
  EXPECT_EQ(st.errors, 0);
  EXPECT_EQ(st.uniqueDone, 0);
  EXPECT_EQ(sidecar().qsoIndex, 0);
  EXPECT_TRUE(sidecar().canceled);

  // A new process finds the progress file.
  fill_.reset();
  make({{"W1AW", "FN31"}, {"K2XX", "EM10"}});
  // The new service has no run of its own, so this status comes from the progress file, with
  // active forced to false.
  auto again = fill_->QRZFillStatus().value();
  EXPECT_FALSE(again.active);
  EXPECT_EQ(again.runID, st.runID);
  auto resumed = fill_->StartQRZFill(true);
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(resumed->runID, st.runID);
  EXPECT_FALSE(resumed->canceled);
  fill_->wait();
  auto end = fill_->QRZFillStatus().value();
  EXPECT_TRUE(end.done);
  EXPECT_EQ(end.updated, 3);
  EXPECT_EQ(log_.qsos[0].grid, "FN31");
}

// A log file changed under the run stops it, after one try at a save, with
// its place at the last save (the grids filled since are not in the file):
// never done, the progress file kept, and a resume after the reload fills
// those contacts again. Under way (the save every 25 contacts) and at the
// end of the list alike.
TEST_F(FillServiceTest, AFileChangedOnDiskStopsTheRunInsteadOfOverwritingIt) {
  // With 30 contacts the save after the 25th is refused; with 3 only the closing save is tried.
  for (int total : {30, 3}) {
    SCOPED_TRACE(total);
    log_.qsos.clear();
    log_.saves = 0;
    make({{"W1AW", "FN31"}});
    for (int i = 0; i < total; ++i) contacts({"W1AW"});
    log_.stale = true;
    ASSERT_TRUE(fill_->StartQRZFill(false));
    fill_->wait();
    auto st = fill_->QRZFillStatus().value();
    EXPECT_NE(st.fatalError.find("changed on disk"), std::string::npos) << st.fatalError;
    EXPECT_FALSE(st.done);
    EXPECT_FALSE(st.active);
    EXPECT_EQ(st.qsoIndex, 0);
    EXPECT_EQ(st.updated, 0);
    // After one refusal the run's closing step skips the save, so the count stays at 1.
    EXPECT_EQ(log_.saves, 1);
    ASSERT_TRUE(fs::exists(fill_->sidecarPath()));
    // At 30 contacts the file had already recorded places 10 and 20; the closing record replaces
    // them with the start.
    EXPECT_EQ(sidecar().qsoIndex, 0);
    EXPECT_FALSE(sidecar().done);

    // The operator reloads the file (the grids in memory are gone) and resumes.
    for (auto& q : log_.qsos) q.grid.clear();
    log_.stale = false;
    auto resumed = fill_->StartQRZFill(true);
    ASSERT_TRUE(resumed) << resumed.error().message();
    EXPECT_EQ(resumed->runID, st.runID);
    fill_->wait();
    auto end = fill_->QRZFillStatus().value();
    EXPECT_TRUE(end.done);
    EXPECT_EQ(end.fatalError, "");
    // The counters went back along with the place, so contacts filled twice are counted once.
    EXPECT_EQ(end.updated, total);
    for (const auto& q : log_.qsos) EXPECT_EQ(q.grid, "FN31");
    EXPECT_FALSE(fs::exists(fill_->sidecarPath()));
    fill_.reset();
  }
}

TEST_F(FillServiceTest, StartsThatCannotRun) {
  make({});
  struct Case {
    std::function<void()> setup;
    bool resume;
    std::string want;
  };
  // The order matters: each setup builds on the log and progress file the previous case left. The
  // fourth, for example, only restores the path and keeps the W1AW contact from the third.
  const std::vector<Case> cases = {
      {[] {}, false, "no QSOs in log"},
      {[this] { log_.qsos = {{"", ""}}; }, false, "no QSOs with a callsign to fill"},
      {[this] { log_.qsos = {{"W1AW", ""}}; log_.path.clear(); }, false,
       "log file has no path; save the log before running grid fill"},
      {[this] { log_.path = "/logs/my.adi"; }, true, "nothing to resume"},
      {[this] { std::ofstream(fill_->sidecarPath()) << "{not json"; }, true, "read sidecar: "},
      {[this] {
         std::ofstream(fill_->sidecarPath()) << R"({"runID":"x","logFilePath":"/logs/other.adi","totalQSOs":1})";
       },
       true, "log changed since the previous run; choose Start Over"},
      {[this] {
         std::ofstream(fill_->sidecarPath()) << R"({"runID":"x","logFilePath":"/logs/my.adi","totalQSOs":2})";
       },
       true, "log changed since the previous run; choose Start Over"},
  };
  for (const auto& c : cases) {
    c.setup();
    auto st = fill_->StartQRZFill(c.resume);
    ASSERT_FALSE(st) << c.want;
    // Compares the beginning only, so that "read sidecar: " matches whatever parse error follows
    // it.
    EXPECT_EQ(st.error().message().rfind(c.want, 0), 0u) << st.error().message();
  }
  EXPECT_EQ(lookupsMade(), 0u);

  // QRZ switched off.
  config::Config off = store_.GetConfig();
  off.qrzEnabled = false;
  {
    util::MutexLock lk(store_.WriteMu());
    store_.PublishLocked(std::move(off));
  }
  EXPECT_TRUE(fill_->StartQRZFill(false).error().is(qrz::ErrNotConfigured));
}

TEST_F(FillServiceTest, AnswersInTheSharedCacheCostNoRequestAndNoWait) {
  // With a pace of 24 hours, a single wait for a tick would keep the run from ending within the 20
  // seconds polled below.
  make({}, 0ms, 24h);
  contacts({"W1AW", "K2XX", "N0NE", "W1AW"});
  for (const char* call : {"W1AW", "K2XX", "N0NE"}) {
    (void)lookups_->cachedLookup({}, call, call, [](const fetch::Context&, const std::string& k) {
      // An empty answer is cached as a call unknown to QRZ, which the run counts under notFound.
      if (k == "N0NE") return util::Result<LookupAnswer>(LookupAnswer{});
      qrz::LookupResult r;
      r.Call = k;
      r.Grid = "FN31";
      return util::Result<LookupAnswer>(LookupAnswer{r});
    });
  }
  ASSERT_TRUE(fill_->StartQRZFill(false));
  for (int i = 0; i < 2000 && fill_->running(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(fill_->running()) << "the run waited for a tick without a request";
  auto st = fill_->QRZFillStatus().value();
  EXPECT_TRUE(st.done);
  EXPECT_EQ(st.updated, 3);
  EXPECT_EQ(st.notFound, 1);
  EXPECT_EQ(lookupsMade(), 0u);
}

TEST_F(FillServiceTest, OneRunAtATime) {
  make({{"W1AW", "FN31"}}, 24h);
  contacts({"W1AW"});
  ASSERT_TRUE(fill_->StartQRZFill(false));
  EXPECT_TRUE(fill_->running());
  // Refused at once: the first run is active and not cancelled, so the start does not wait for it.
  auto second = fill_->StartQRZFill(false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "a QRZ grid fill is already running or stopping");
  fill_->CancelQRZFill();
  fill_->wait();
  EXPECT_FALSE(fill_->running());
}

// Resume chosen the moment a cancel shows: the run is still saving and
// telling the windows, and the start waits for that instead of refusing.
TEST_F(FillServiceTest, AResumeRightAfterACancelWaitsForTheRunToStop) {
  make({{"W1AW", "FN31"}}, 24h);
  contacts({"W1AW", "W1AW"});
  log_.gate(true);
  ASSERT_TRUE(fill_->StartQRZFill(false));
  for (int i = 0; i < 2000 && lookupsMade() == 0; ++i) std::this_thread::sleep_for(5ms);
  fill_->CancelQRZFill();
  EXPECT_FALSE(fill_->QRZFillStatus()->active);
  EXPECT_TRUE(fill_->running());
  // Opens the gate after 200 ms, well within the 15 seconds a start waits for a stopping run.
  std::thread release([this] {
    std::this_thread::sleep_for(200ms);
    log_.gate(false);
  });
  // Set before the resume so that its repeated lookup is answered without the 24-hour delay.
  delaysOff_ = true;
  auto resumed = fill_->StartQRZFill(true);
  // Joined before the assertion, which may leave the test early; destroying a thread not yet
  // joined would end the program.
  release.join();
  ASSERT_TRUE(resumed) << resumed.error().message();
  fill_->wait();
  EXPECT_TRUE(fill_->QRZFillStatus()->done);
  // The contact whose lookup the cancel cut short is asked again and
  // filled. (Where the resumed run stands when its start answers is not
  // fixed: with answers at once it may be past it already.)
  std::lock_guard lock(log_.mu);
  EXPECT_EQ(log_.qsos[0].grid, "FN31");
  EXPECT_EQ(log_.qsos[1].grid, "FN31");
}

}  // namespace
}  // namespace vorq::app
