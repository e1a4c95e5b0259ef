#include "membership/dates.hpp"

#include <gtest/gtest.h>

namespace vorq::membership {
namespace {

TEST(MemberDates, LayoutsInOrder) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"05 Mar 2009", "2009-03-05"}, {"5 Mar 2009", "2009-03-05"}, {"  20090305 ", "2009-03-05"},
      {"2009-03-05", "2009-03-05"},  {"03/05/2009", "2009-03-05"}, {"3/5/2009", "2009-03-05"},
      {"12/31/1999", "1999-12-31"},
      // Not a date: empty, a wrong month name, an impossible day, trailing text.
      {"", ""}, {"   ", ""}, {"05 mar 2009", ""}, {"2009-02-30", ""}, {"20090305x", ""},
      {"13/01/2009", ""}, {"2009-3-5", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(memberDateYMD(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vorq::membership
