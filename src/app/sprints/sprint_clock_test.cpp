#include "app/sprints/sprint_clock.hpp"

#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/sprints/event_service.hpp"
#include "logger/logger.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {
namespace {

using namespace std::chrono;

util::SysTime at(std::string_view rfc3339) {
  auto t = util::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return *t;
}

class NoLog final : public SprintLogAccess {
 public:
  void read(const Reader& f) const override { f({}); }
  void change(const Changer&) override {}
  std::pair<bool, std::string> save() override { return {true, ""}; }
  std::string effectiveOperatorCall() const override { return ""; }
  void appendRow(std::string&, const model::QSO&, std::size_t, std::size_t) const override {}
};

struct SwitchTeams final : SprintTeams {
  bool connected = false;
  void teamsStopParticipating() override {}
  bool teamsConnected() const override { return connected; }
};

// A sleeper that moves the fake clock by the wait instead of waiting, and
// stops the task after a number of sleeps.
struct SteppingSleeper final : Sleeper {
  util::SysTime* now = nullptr;
  int sleepsLeft = 0;
  std::vector<nanoseconds> waits;
  bool sleepFor(std::stop_token, nanoseconds d) override {
    waits.push_back(d);
    if (sleepsLeft-- <= 0) return false;
    *now += d;
    return true;
  }
  void wake() override {}
};

class SprintClockTest : public ::testing::Test {
 protected:
  SprintClockTest() {
    store_.SetFirstRun(true);
    hub_.Register(main_);
    hub_.SetWindowTypeIfUnique(main_, "main");
    sleeper_.now = &now_;
  }
  ~SprintClockTest() override { tasks_.stopAll(); }

  SprintService& service() {
    if (!svc_) {
      svc_ = std::make_unique<SprintService>(SprintEnv{
          .settings = store_,
          .push = hub_,
          .tasks = tasks_,
          .now = [this] { return now_; },
          .sprintTest = "",
          .members = [] { return membership::MemberDBPtr(); },
          .log = log_,
          .skimmer = skimmer_,
          .teams = teams_,
      });
    }
    return *svc_;
  }
  SprintNotices& notices() {
    if (!notices_) notices_ = std::make_unique<SprintNotices>(service(), names_, sleeper_);
    return *notices_;
  }
  // The messages the main window got since the last call: type and data.
  std::vector<std::pair<std::string, boost::json::value>> mainMessages() {
    std::deque<web::WSBytes> out;
    main_->takeAll(out);
    std::vector<std::pair<std::string, boost::json::value>> msgs;
    for (const auto& m : out) {
      auto v = boost::json::parse(*m);
      msgs.emplace_back(std::string(v.at("type").as_string()), v.as_object().contains("data") ? v.at("data") : nullptr);
    }
    return msgs;
  }
  int count(const std::vector<std::pair<std::string, boost::json::value>>& msgs, std::string_view type) {
    return int(std::ranges::count_if(msgs, [&](const auto& m) { return m.first == type; }));
  }
  void change(const std::function<void(config::Config&)>& f) {
    ASSERT_TRUE(store_.UpdateConfig([&](config::Config& c) -> util::Status {
      f(c);
      return {};
    }));
  }

  config::Store store_;
  web::WSHub hub_;
  web::WSClientPtr main_ = std::make_shared<web::WSClient>("ws-1", [] {}, [] {});
  util::TaskSet tasks_;
  util::SysTime now_ = at("2026-01-10T12:00:00Z");
  NoLog log_;
  NullSkimmerRefresh skimmer_;
  SwitchTeams teams_;
  NullSprintExportNames names_;
  SteppingSleeper sleeper_;
  std::unique_ptr<SprintService> svc_;
  std::unique_ptr<SprintNotices> notices_;
};

TEST_F(SprintClockTest, NoticePhasesOfAQuickDash) {
  // January 2026's Quick Dash starts on Wednesday 28th at 00:00.
  const struct {
    std::string_view now, phase;
    std::int64_t secondsToStart;
  } cases[] = {
      {"2026-01-27T23:44:59Z", "", 0},
      {"2026-01-27T23:45:00Z", "pre", 900},
      {"2026-01-27T23:59:59.5Z", "pre", 0},
      {"2026-01-28T00:00:00Z", "live", 0},
      {"2026-01-28T00:01:00Z", "live", -60},
      {"2026-01-28T00:04:59Z", "live", -299},
      {"2026-01-28T00:05:00Z", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    const auto list = notices().pendingNotices(at(c.now), false);
    if (c.phase.empty()) {
      EXPECT_TRUE(list.empty());
      continue;
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, "QDR-2026-01");
    EXPECT_EQ(list[0].phase, c.phase);
    EXPECT_EQ(list[0].secondsToStart, c.secondsToStart);
  }
}

TEST_F(SprintClockTest, TrackedTypesDismissalsAndTeamSessions) {
  now_ = at("2026-01-27T23:50:00Z");
  change([](config::Config& c) { c.eventPreferences = std::vector<std::string>{"GRM"}; });
  EXPECT_TRUE(notices().pendingNotices(now_, false).empty());
  EXPECT_EQ(notices().pendingNotices(now_, true).size(), 1u);

  const std::vector<std::string> dismissed{"QDR-2026-01"};
  const std::string held = "dismissed in this config; clear via Sprint > Manage Events to re-prompt";
  EXPECT_EQ(noticeSkipReason("QDR-2026-01", "", "", false, dismissed), held);
  EXPECT_EQ(noticeSkipReason("QDR-2026-01", "", "", true, dismissed), "");
  EXPECT_EQ(noticeSkipReason("QDR-2026-01", "QDR-2026-01", "", true, dismissed), "already joined, not left");
  EXPECT_EQ(noticeSkipReason("QDR-2026-01", "QDR-2026-01", "QDR-2026-01", true, {}), "team seat left this event");
  EXPECT_EQ(noticeSkipReason("QDR-2026-01", "QDR-2026-01", "QDR-2026-01", false, {}), "");

  // The tick: held back while declined, pushed with one state message after.
  change([](config::Config& c) {
    c.eventPreferences.reset();  // no list: every event tracked
    c.dismissedSprintNotices = {"QDR-2026-01"};
  });
  notices().checkSprintNotices();
  EXPECT_TRUE(mainMessages().empty());
  teams_.connected = true;
  notices().checkSprintNotices();
  auto msgs = mainMessages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].first, "sprint-notice");
  EXPECT_EQ(msgs[1].first, "sprint-state-changed");
}

TEST_F(SprintClockTest, PartyNoticedOncePerTick) {
  // The party's window is June's whichever month is asked.
  now_ = util::SysTime(sprints::vqpWindow(2026).start) - minutes{10};
  const auto list = notices().pendingNotices(now_, false);
  ASSERT_EQ(std::ranges::count_if(list, [](const SprintNotice& n) { return n.sprintType == "VQP"; }), 1);
}

TEST_F(SprintClockTest, JoinedOpeningRevealedOnce) {
  now_ = at("2026-01-27T23:50:00Z");
  ASSERT_TRUE(service().JoinSprint("QDR"));
  mainMessages();
  notices().checkSprintNotices();
  EXPECT_TRUE(mainMessages().empty());  // joined: held back, not yet open
  now_ = at("2026-01-28T00:00:01Z");
  notices().checkSprintNotices();
  EXPECT_EQ(count(mainMessages(), "sprint-state-changed"), 1);
  now_ += seconds{5};
  notices().checkSprintNotices();
  EXPECT_EQ(count(mainMessages(), "sprint-state-changed"), 0);
}

TEST_F(SprintClockTest, SchedulerWakesAtTheEarlierEdge) {
  // 31 December 2026, 23:00: the Telegraph Month is a day and an hour away,
  // January's slow-speed day starts in an hour.
  EXPECT_EQ(SprintScheduler::waitFrom(at("2026-12-31T23:00:00Z")), hours{1});
  // The Telegraph Month ends in an hour, where February's slow-speed day
  // begins.
  EXPECT_EQ(SprintScheduler::waitFrom(at("2026-01-31T23:00:00Z")), hours{1});
  // On an edge that is due, at least a second.
  EXPECT_EQ(SprintScheduler::waitFrom(at("2026-01-27T23:59:59.9Z")), seconds{1});
  EXPECT_EQ(nextSprintTransition(at("2026-01-27T23:00:00Z")), at("2026-01-28T00:00:00Z"));

  // No message at launch; the first change after the first wake.
  now_ = at("2026-01-27T22:00:00Z");
  NullTGMLiveFeed live;
  sleeper_.sleepsLeft = 1;
  SprintScheduler(service(), live, sleeper_).run(std::stop_token{});
  ASSERT_EQ(sleeper_.waits.size(), 2u);
  EXPECT_EQ(sleeper_.waits[0], hours{2});
  auto msgs = mainMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].first, "sprint-active-changed");
  EXPECT_EQ(msgs[0].second.at("sprintType").as_string(), "QDR");
}

TEST_F(SprintClockTest, FailedSettingsLoadKeepsTheClockGoingAndChangesNothing) {
  const auto dir = std::filesystem::temp_directory_path() / ("sprint-clock-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "settings.json") << "{ not json";
  store_.Configure({.configPath = [dir] { return dir / "settings.json"; }});
  ASSERT_FALSE(store_.Init(false));
  // What the snapshot holds although the file did not read: a joined key
  // long past its deadline and declined prompts.
  {
    util::MutexLock lk(store_.WriteMu());
    config::Config c = *store_.LoadConfig();
    c.currentSprintKey = "QDR-2025-10";
    c.dismissedSprintNotices = {"QDR-E-2026-02"};
    c.dismissedEventReminders = {"GRM-20260214"};
    store_.PublishLocked(std::move(c));
  }
  const std::string before = util::json::write(util::json::toValue(store_.GetConfig()));
  now_ = at("2026-01-27T23:50:00Z");

  // The tick cannot clear the stale key, says so and still offers the due
  // notice.
  logger::Init(true);
  ::testing::internal::CaptureStderr();
  notices().checkSprintNotices();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  logger::Init(false);
  EXPECT_NE(logged.find("MaybeClearStaleSprintKey: UpdateConfig failed: settings file is in a failed-load state"),
            std::string::npos)
      << logged;
  auto msgs = mainMessages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].first, "sprint-notice");
  EXPECT_EQ(msgs[0].second.at("key").as_string(), "QDR-2026-01");
  EXPECT_EQ(msgs[0].second.at("phase").as_string(), "pre");
  EXPECT_EQ(msgs[1].first, "sprint-state-changed");

  // Every change is refused with the store's reason; the lists still read.
  EventService events(service());
  const std::pair<std::string_view, util::Status> changes[] = {
      {"preferences", events.SetPreferences({"GRM"}, false)},
      {"dismiss reminder", events.DismissEventReminder("QDR-20260128")},
      {"dismiss notice", events.DismissSprintNotice("QDR-2026-01")},
      {"restore", events.RestoreNotice("GRM-20260214")},
      {"forget expired", events.ForgetExpiredNotices()},
  };
  for (const auto& [what, st] : changes) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("failed-load"), std::string::npos) << st.error().message();
  }
  EXPECT_EQ(util::json::write(util::json::toValue(store_.GetConfig())), before);
  EXPECT_TRUE(mainMessages().empty());  // no banner news after a refused save
  const auto listed = events.buildDismissedNoticesResponse();
  ASSERT_EQ(listed.restorable.size(), 2u);
  EXPECT_EQ(listed.restorable[0].key, "QDR-E-2026-02");
  EXPECT_EQ(listed.restorable[1].key, "GRM-20260214");
  std::filesystem::remove_all(dir);
}

// A reminder is dismissed by the key of an occurrence the reminders can
// show, up to a year either side of now; any other key is refused and stores
// nothing. What is stored stays, however long past, until the operator
// restores or forgets it (keys that name nothing, stored by older versions,
// too).
TEST_F(SprintClockTest, ReminderDismissalsTakeCalendarKeysAndStay) {
  now_ = at("2026-01-05T12:00:00Z");
  const std::vector<std::string> stored = {"GRM-20250913", "GRM-20251213", "not a key", "GRM-20260110"};
  change([&](config::Config& c) { c.dismissedEventReminders = stored; });
  EventService events(service());
  const std::string refused[] = {
      "not a key",
      std::string(100'000, 'k'),
      "GRM-20260111",  // no marathon starts that day
      "TRG-20260614",  // an event without computed occurrences
      "GRM-2026-01",   // the sprint notices' form
      "GRM-20270109",  // a year away and more
      "GRM-20241214",  // a year past and more
  };
  for (const auto& key : refused) {
    auto st = events.DismissEventReminder(key);
    ASSERT_FALSE(st) << key.substr(0, 20);
    EXPECT_TRUE(st.error().is(kNotAnOccurrence)) << st.error().message();
  }
  EXPECT_EQ(events.DismissEventReminder("").error().message(), "occurrence key required");
  EXPECT_EQ(store_.GetConfig().dismissedEventReminders, stored);

  ASSERT_TRUE(events.DismissEventReminder("GRM-20261212"));
  ASSERT_TRUE(events.DismissEventReminder("QDR-A-20260109"));
  ASSERT_TRUE(events.DismissEventReminder("GRM-20250111"));  // just within the year past
  auto want = stored;
  want.insert(want.end(), {"GRM-20261212", "QDR-A-20260109", "GRM-20250111"});
  EXPECT_EQ(store_.GetConfig().dismissedEventReminders, want);
  // Long after, a change of the list forgets nothing else.
  now_ = at("2027-07-01T12:00:00Z");
  ASSERT_TRUE(events.RestoreNotice("GRM-20261212"));
  std::erase(want, "GRM-20261212");
  EXPECT_EQ(store_.GetConfig().dismissedEventReminders, want);
  EXPECT_EQ(events.buildDismissedNoticesResponse().past.size(), 5u);
}

// A declined join notice is stored only by the key of a window the calendar
// finds around now, and the list keeps at most kMaxDismissedKeys keys, the
// newest.
TEST_F(SprintClockTest, SprintNoticeDismissalsTakeCalendarKeysAndStayBounded) {
  now_ = at("2026-01-05T12:00:00Z");
  EventService events(service());
  const std::string refused[] = {std::string(10'000, 'x'), "junk-0042", "GRM-20260110", "grm-2026-01",
                                 "TRG-2026-06", "GRM-2026-13"};
  for (const auto& key : refused) {
    auto st = events.DismissSprintNotice(key);
    ASSERT_FALSE(st) << key.substr(0, 20);
    EXPECT_TRUE(st.error().is(kNotASprintKey)) << st.error().message();
  }
  ASSERT_TRUE(events.DismissSprintNotice("QDR-2026-01"));
  // Keys of the form that name no window from 23 months back to 2 months
  // ahead: far years, a party outside June, a month not yet offered, one
  // long over. However many come, the declined Quick Dash stays.
  std::vector<std::string> far = {"VQP-2026-03", "GRM-2026-04", "QDR-2024-01", "GRM-9999-12"};
  for (int y = 1000; y < 1520; ++y) far.push_back(fmt::format("GRM-{:04}-01", y));
  for (const auto& key : far) {
    auto st = events.DismissSprintNotice(key);
    ASSERT_FALSE(st) << key;
    EXPECT_TRUE(st.error().is(kNotACalendarSprint)) << st.error().message();
  }
  EXPECT_EQ(store_.GetConfig().dismissedSprintNotices, (std::vector<std::string>{"QDR-2026-01"}));
  // The edges: the party of last June and the sprint two months ahead.
  ASSERT_TRUE(events.DismissSprintNotice("VQP-2025-06"));
  ASSERT_TRUE(events.DismissSprintNotice("GRM-2026-03"));
  ASSERT_TRUE(events.DismissSprintNotice("QDR-2024-02"));
  EXPECT_EQ(events.buildDismissedNoticesResponse().unresolvedCount, 0);

  // A list filled by an earlier version: a new answer lets go of the oldest.
  std::vector<std::string> full;
  for (std::size_t i = 1; i < kMaxDismissedKeys; ++i) full.push_back(fmt::format("GRM-{:04}-01", i));
  full.push_back("GRM-2026-01");
  change([&](config::Config& c) { c.dismissedSprintNotices = full; });
  ASSERT_TRUE(events.DismissSprintNotice("GRM-2026-01"));  // listed: nothing changes
  EXPECT_EQ(store_.GetConfig().dismissedSprintNotices, full);
  ASSERT_TRUE(events.DismissSprintNotice("QDR-2026-01"));
  const auto kept = store_.GetConfig().dismissedSprintNotices;
  ASSERT_EQ(kept.size(), kMaxDismissedKeys);
  EXPECT_EQ(kept.front(), "GRM-0002-01");
  EXPECT_EQ(kept.back(), "QDR-2026-01");
}

TEST_F(SprintClockTest, ThousandsOfDismissedKeys) {
  // Keys no calendar resolves (malformed, or of events without a sprint
  // key form) among the few that do.
  std::vector<std::string> sprintKeys, reminderKeys;
  for (int i = 0; i < 3000; ++i) sprintKeys.push_back(fmt::format("junk-{:04}", i));
  for (int i = 0; i < 2000; ++i) reminderKeys.push_back(fmt::format("TRG-2025{:04}", 101 + i % 1200));
  sprintKeys.insert(sprintKeys.begin() + 1500, {"GRM-2026-02", "QDR-2026-01", "GRM-2026-01"});
  reminderKeys.insert(reminderKeys.end(), {"LPW-20260101", "GRM-20260214"});
  change([&](config::Config& c) {
    c.dismissedSprintNotices = sprintKeys;
    c.dismissedEventReminders = reminderKeys;
  });
  now_ = at("2026-01-27T23:50:00Z");

  // The due Quick Dash is declined: nothing goes out.
  notices().checkSprintNotices();
  EXPECT_TRUE(mainMessages().empty());

  EventService events(service());
  auto listed = events.buildDismissedNoticesResponse();
  std::vector<std::string> restorable, past;
  for (const auto& v : listed.restorable) restorable.push_back(v.key);
  for (const auto& v : listed.past) past.push_back(v.key);
  ASSERT_EQ(restorable.size(), 3u);
  EXPECT_EQ(restorable[0], "QDR-2026-01");
  // The two February marathon keys start at the same moment.
  EXPECT_EQ(std::set<std::string>(restorable.begin() + 1, restorable.end()),
            (std::set<std::string>{"GRM-2026-02", "GRM-20260214"}));
  EXPECT_EQ(past, (std::vector<std::string>{"GRM-2026-01", "LPW-20260101"}));
  EXPECT_EQ(listed.unresolvedCount, 5000);

  // Dismissing a listed key again adds nothing; forgetting leaves only the
  // keys still ahead, in their order.
  ASSERT_TRUE(events.DismissSprintNotice("GRM-2026-02"));
  EXPECT_EQ(store_.GetConfig().dismissedSprintNotices.size(), 3003u);
  ASSERT_TRUE(events.ForgetExpiredNotices());
  EXPECT_EQ(store_.GetConfig().dismissedSprintNotices, (std::vector<std::string>{"GRM-2026-02", "QDR-2026-01"}));
  EXPECT_EQ(store_.GetConfig().dismissedEventReminders, (std::vector<std::string>{"GRM-20260214"}));
  listed = events.buildDismissedNoticesResponse();
  EXPECT_EQ(listed.restorable.size(), 3u);
  EXPECT_TRUE(listed.past.empty());
  EXPECT_EQ(listed.unresolvedCount, 0);
}

}  // namespace
}  // namespace vorq::app
