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

}  // namespace
}  // namespace vorq::util
