/*
 * Table-driven checks of which codes are recognised, which text ComputeSPC picks and which source
 * wins for the multiplier. A failing row prints its inputs.
 */
#include "util/spc.hpp"

#include <gtest/gtest.h>

namespace vorq::util {
namespace {

TEST(SPCTest, ComputeSPC) {
  struct Case {
    const char* state;
    const char* country;
    const char* want;
  };
  // "XX" is neither a code nor part of one, so without a country it ends as "UNK"; "New York" is
  // longer than a code and gives way to the country.
  const Case cases[] = {
      {"on", "Canada", "on"},       {" NY ", "USA", "NY"},  {"N", "USA", "N"},  {"a", "USA", "a"},
      {"New York", "United States", "United States"},       {"", "", "UNK"},
      {"", " Germany ", "Germany"}, {"XX", "", "UNK"},       {"GU", "", "GU"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeSPC(c.state, c.country), c.want) << c.state << "/" << c.country;
}

TEST(SPCTest, IsValidUSCAState) {
  for (const char* ok : {"ny", " QC ", "DC", "PR", "YT"}) EXPECT_TRUE(IsValidUSCAState(ok)) << ok;
  // "N" fails here although ComputeSPC keeps it as a fragment.
  for (const char* bad : {"", "N", "XX", "NYC"}) EXPECT_FALSE(IsValidUSCAState(bad)) << bad;
}

// Results here are upper-cased, unlike ComputeSPC's, which keep the case given.
TEST(SPCTest, CanonicalMultiplierPrefersAStateOfTheContact) {
  struct Case {
    std::string_view member, contact, want;
  } cases[] = {
      {"ON", " tx ", "TX"},      // the contact's US code wins
      {" ger ", "DL", "GER"},    // not a state: the member list's SPC
      {"", " dl ", "DL"},        // neither: the contact's own
      {"", "", ""},
      {"NONE", "", "NONE"},
  };
  for (auto c : cases) EXPECT_EQ(canonicalMultiplierSPC(c.member, c.contact), c.want) << c.member << "|" << c.contact;
}

}  // namespace
}  // namespace vorq::util
