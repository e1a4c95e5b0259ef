#include "util/single_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorq::util {
namespace {

using namespace std::chrono_literals;

// Waits (without a time limit of its own: ctest's guards the run) until
// `n` callers take part in the run under way.
void awaitCallers(const SingleFlight<std::string>& flight, std::size_t n) {
  while (flight.callers() < n) std::this_thread::sleep_for(1ms);
}

TEST(SingleFlight, CallersDuringARunTakeItsResultAndALaterCallRunsAgain) {
  SingleFlight<std::string> flight;
  std::atomic<int> runs{0};
  std::latch release(1);
  constexpr std::size_t kCallers = 6;
  std::vector<std::string> got(kCallers);
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        got[i] = flight.run([&] {
          ++runs;
          release.wait();
          return std::string("rosters");
        });
      });
    }
    awaitCallers(flight, kCallers);
    release.count_down();
  }
  EXPECT_EQ(runs.load(), 1);
  for (const std::string& g : got) EXPECT_EQ(g, "rosters");
  EXPECT_EQ(flight.callers(), 0u);

  // The run is over: the next call starts one of its own.
  EXPECT_EQ(flight.run([&] {
    ++runs;
    return std::string("again");
  }),
            "again");
  EXPECT_EQ(runs.load(), 2);
}

TEST(SingleFlight, ARunsExceptionReachesEveryCallerAndEndsTheRun) {
  SingleFlight<std::string> flight;
  std::latch release(1);
  std::atomic<int> thrown{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 3; ++i) {
      callers.emplace_back([&] {
        try {
          flight.run([&]() -> std::string {
            release.wait();
            throw std::runtime_error("site gone");
          });
        } catch (const std::runtime_error& e) {
          if (std::string(e.what()) == "site gone") ++thrown;
        }
      });
    }
    awaitCallers(flight, 3);
    release.count_down();
  }
  EXPECT_EQ(thrown.load(), 3);
  EXPECT_EQ(flight.run([] { return std::string("fine"); }), "fine");
}


// The `start` of join for tests: each run on a thread of its own, joined
// when the test ends.
struct Threads {
  std::vector<std::jthread> all;
  bool refuse = false;
  auto starter() {
    return [this](auto body) {
      if (refuse) return false;
      all.emplace_back(std::move(body));
      return true;
    };
  }
};

TEST(SingleFlight, JoinedCallersWaitABoundedTimeInBoundedNumbersWhileTheRunGoesOn) {
  SingleFlight<std::string> flight;
  Threads threads;
  std::atomic<int> runs{0};
  std::latch release(1);
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> ranElsewhere{false};
  auto job = [&] {
    ++runs;
    ranElsewhere = std::this_thread::get_id() != caller;
    release.wait();
    return std::string("rosters");
  };
  using Joined = SingleFlight<std::string>::Joined;

  // The first caller's wait ends before the run does; the run goes on.
  const Joined first = flight.join(job, threads.starter(), 50ms, 3);
  EXPECT_EQ(first.how, Waited::kWaitEnded);
  EXPECT_GE(first.running, 50ms);
  EXPECT_FALSE(first.result);

  // Three wait for the same run; a fourth finds them and is answered at once.
  std::vector<Joined> waited(3);
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < waited.size(); ++i)
      callers.emplace_back([&, i] { waited[i] = flight.join(job, threads.starter(), 60s, 3); });
    awaitCallers(flight, 4);
    const auto before = std::chrono::steady_clock::now();
    const Joined crowded = flight.join(job, threads.starter(), 60s, 3);
    EXPECT_EQ(crowded.how, Waited::kCrowded);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_GE(crowded.running, first.running);
    release.count_down();
  }
  for (const Joined& j : waited) {
    EXPECT_EQ(j.how, Waited::kDone);
    EXPECT_EQ(j.result, "rosters");
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(ranElsewhere);

  // The run is over: the next call starts one of its own.
  const Joined again = flight.join([] { return std::string("again"); }, threads.starter(), 60s, 3);
  EXPECT_EQ(again.how, Waited::kDone);
  EXPECT_EQ(again.result, "again");
}

TEST(SingleFlight, ARunThatCannotStartAnswersSoAndLeavesNoRunBehind) {
  SingleFlight<std::string> flight;
  Threads threads;
  threads.refuse = true;
  EXPECT_EQ(flight.join([] { return std::string("x"); }, threads.starter(), 60s, 3).how, Waited::kNotStarted);
  EXPECT_EQ(flight.callers(), 0u);
  flight.awaitIdle();
  threads.refuse = false;
  EXPECT_EQ(flight.join([] { return std::string("x"); }, threads.starter(), 60s, 3).result, "x");
}

}  // namespace
}  // namespace vorq::util
