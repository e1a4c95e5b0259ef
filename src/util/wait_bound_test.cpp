/*
 * Fills a WaitBound to its limit, checks that the next caller is turned away, and that destroying
 * a pass frees exactly one place.
 */
#include "util/wait_bound.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vorq::util {

TEST(WaitBound, HoldsAtMostItsLimitAndAPassGoneMakesRoom) {
  WaitBound bound(2);
  std::vector<WaitBound::Pass> passes;
  for (int i = 0; i < 2; ++i) {
    auto p = bound.enter();
    ASSERT_TRUE(p.has_value());
    // The moved-from pass gives nothing back when it goes, so the place stays taken.
    passes.push_back(std::move(*p));
  }
  EXPECT_FALSE(bound.enter().has_value());
  EXPECT_EQ(bound.inside(), 2u);
  passes.pop_back();
  auto again = bound.enter();
  EXPECT_TRUE(again.has_value());
  EXPECT_FALSE(bound.enter().has_value());
  again.reset();
  passes.clear();
  EXPECT_EQ(bound.inside(), 0u);
}

}  // namespace vorq::util
