#pragma once
// The sprint room's clock-driven work: the join notices offered from a
// quarter hour before a sprint until five minutes into it, and the waits of
// the room's tasks, which run on the application clock and an injected
// sleeper so that a test steps across an edge at once.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "app/sprints/sprint_service.hpp"
#include "util/json.hpp"

namespace vorq::app {

// Waits of the room's tasks. `sleepFor` answers false once the stop token
// is set; `wake` cuts every current wait short (the clock moved).
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual bool sleepFor(std::stop_token stop, std::chrono::nanoseconds d) = 0;
  virtual void wake() = 0;
};

class RealSleeper final : public Sleeper {
 public:
  bool sleepFor(std::stop_token stop, std::chrono::nanoseconds d) override;
  void wake() override;

 private:
  std::mutex mu_;  // a leaf
  std::condition_variable_any cv_;
  std::uint64_t generation_ = 0;
};

// The file a sprint's export is suggested to go to. The export side owns
// the real one; until it is wired a notice carries no suggestion.
class SprintExportNames {
 public:
  virtual ~SprintExportNames() = default;
  virtual std::string SuggestSprintExportFilename(std::string_view type, sprints::Instant start) const = 0;
};
class NullSprintExportNames final : public SprintExportNames {
 public:
  std::string SuggestSprintExportFilename(std::string_view, sprints::Instant) const override { return {}; }
};

// Telegraph Month's live slots follow the spot feed while a Telegraph Month
// window is open; the live-slot side owns the real one.
class TGMLiveFeed {
 public:
  virtual ~TGMLiveFeed() = default;
  virtual void ensureTGMLiveFeed() = 0;
};
class NullTGMLiveFeed final : public TGMLiveFeed {
 public:
  void ensureTGMLiveFeed() override {}
};

// Every start and end of the sprint windows of t's month and the next, in
// the scan order, ascending.
std::vector<sprints::Instant> sprintBoundaries(util::SysTime t);
// The first of those after t; an hour on when there is none.
util::SysTime nextSprintTransition(util::SysTime t);

// The task "sprint-scheduler": sleeps until the next sprint or season edge,
// then tells the windows what changed.
class SprintScheduler {
 public:
  SprintScheduler(SprintService& sprints, TGMLiveFeed& live, Sleeper& sleeper)
      : s_(sprints), live_(live), sleeper_(sleeper) {}
  // How long to sleep from `now`: the earlier edge, at least a second.
  static std::chrono::nanoseconds waitFrom(util::SysTime now);
  void run(std::stop_token stop);

 private:
  SprintService& s_;
  TGMLiveFeed& live_;
  Sleeper& sleeper_;
};

struct SprintNotice {
  std::string key;
  std::string sprintType;
  std::string startUtc;
  std::string endUtc;
  std::string suggestedFile;
  std::string phase;
  std::int64_t secondsToStart = 0;
  std::string themeHint;
  std::string themeName;
};
BOOST_DESCRIBE_STRUCT(SprintNotice, (),
                      (key, sprintType, startUtc, endUtc, suggestedFile, phase, secondsToStart, themeHint, themeName))
VORQ_JSON_OMIT_EMPTY(SprintNotice, "themeHint", "themeName")

class SprintNotices {
 public:
  SprintNotices(SprintService& sprints, const SprintExportNames& names, Sleeper& sleeper)
      : s_(sprints), names_(names), sleeper_(sleeper) {}

  // The notice of a window when `now` lies in its pre or live phase.
  std::optional<SprintNotice> buildNoticeIfDue(std::string_view type, sprints::Instant start, sprints::Instant end,
                                               util::SysTime now) const;
  // Due notices of the month before, this one and the next, each key once.
  std::vector<SprintNotice> pendingNotices(util::SysTime now, bool connected) const;
  // One tick: pushes the due notices not held back, announces the joined
  // occurrence's opening once.
  void checkSprintNotices();
  // The task body: a tick at once, then one every 5 seconds.
  void run(std::stop_token stop);

 private:
  SprintService& s_;
  const SprintExportNames& names_;
  Sleeper& sleeper_;
};

// Why a candidate is held back; empty when it may be pushed.
std::string noticeSkipReason(std::string_view key, std::string_view joined, std::string_view left, bool connected,
                             const std::vector<std::string>& dismissed);

}  // namespace vorq::app
