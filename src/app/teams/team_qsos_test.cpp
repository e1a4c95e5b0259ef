/*
 * Runs a table of record texts through teamsParseWireRecord: one contact with a non-blank call
 * must come back, the other texts must give nullopt.
 */
#include <gtest/gtest.h>

#include "app/teams/teams_service.hpp"

namespace vorq::app::teams {
namespace {

TEST(TeamsParseWireRecord, OneContactWithACallOrNothing) {
  struct Case {
    const char* text;
    const char* call;  // nullptr: refused
  } cases[] = {
      {"<CALL:5>QX7CD<QSO_DATE:8>20250611<TIME_ON:4>0130<BAND:3>20m<EOR>", "QX7CD"},
      {"<CALL:5>QX7CD<EOR><CALL:5>QX7EF<EOR>", nullptr},  // two records
      {"", nullptr},
      {"just text, no fields", nullptr},
      {"<CALL:3>   <BAND:3>20m<EOR>", nullptr},  // a blank call
      {"<BAND:3>20m<EOR>", nullptr},            // no call at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto q = teamsParseWireRecord(c.text);
    if (!c.call) {
      EXPECT_FALSE(q.has_value());
    } else {
      // ASSERT ends the test here, because the next line dereferences q, which is undefined for an
      // empty optional.
      ASSERT_TRUE(q.has_value());
      EXPECT_EQ(q->Call, c.call);
    }
  }
}

}  // namespace
}  // namespace vorq::app::teams
