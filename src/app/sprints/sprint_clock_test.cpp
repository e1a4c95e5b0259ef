#include "app/sprints/sprint_clock.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorq::app
