/*
 * Checks the compiled tables through the public lookups: their size and uniqueness, their
 * agreement with the data file, selected rows, and what comes back for codes and names that have
 * no row. The comparison with the data file opens it under VORQ_SOURCE_DIR at run time, so that
 * test needs the source tree in place.
 */
#include "dxcc/entity.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace vorq::dxcc {
namespace {

TEST(EntityTest, TableHoldsThe340CurrentEntities) {
  EXPECT_EQ(Entities().size(), 340u);
  std::set<int> codes;
  for (const Entity& e : Entities()) {
    codes.insert(e.code);
    // Compares addresses, so the lookup must return the table's own row and not merely an equal
    // one.
    EXPECT_EQ(EntityByCode(e.code), &e);
  }
  EXPECT_EQ(codes.size(), 340u);
}

TEST(EntityTest, RowsMatchTheDataFile) {
  std::ifstream in(VORQ_SOURCE_DIR "/src/dxcc/data/dxcc-entities.tsv");
  ASSERT_TRUE(in);
  std::string line;
  // Skips the heading line, which would otherwise reach std::stoi and throw.
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream cols(line);
    std::string code, name, continent, prefix;
    std::getline(cols, code, '\t');
    std::getline(cols, name, '\t');
    std::getline(cols, continent, '\t');
    std::getline(cols, prefix, '\t');
    const Entity* e = EntityByCode(std::stoi(code));
    ASSERT_NE(e, nullptr) << line;
    EXPECT_EQ(e->name, name);
    EXPECT_EQ(e->continent, continent);
    EXPECT_EQ(e->prefix, prefix);
    ++rows;
  }
  // With the 340 distinct codes checked above, this count shows that the table has no row beyond
  // those of the file, as long as the file repeats no code.
  EXPECT_EQ(rows, 340);
}

// Rows with shapes that are easy to damage: the first and last code, a blank before a closing
// parenthesis, two continents in one text, and prefix columns with commas, marks or no letters at
// all.
TEST(EntityTest, TellingRows) {
  struct Row {
    int code;
    const char* name;
    const char* continent;
    const char* prefix;
  };
  const Row rows[] = {
      {1, "Canada", "NA", "VA-VG,VO,VY#*"},
      {15, "Asiatic Russia", "AS", "UA-UI8-0,RA-RZ*"},
      {22, "Palau", "OC", "T8,(21)"},
      {31, "C. Kiribati (British Phoenix Is.)", "OC", "T31"},
      {117, "ITU HQ", "EU", "4U_ITU#*"},
      {159, "Maldives", "AS,AF", "8Q"},
      {247, "Spratly Is.", "AS", "(1)"},
      {291, "United States of America", "NA", "K,W,N,AA-AK#"},
      {301, "W. Kiribati (Gilbert Is. )", "OC", "T30"},
      {390, "Turkey", "EU,AS", "TA-TC*"},
      {522, "Republic of Kosovo", "EU", "Z6(1),(55)"},
  };
  for (const Row& r : rows) {
    const Entity* e = EntityByCode(r.code);
    ASSERT_NE(e, nullptr) << r.code;
    EXPECT_EQ(e->name, r.name);
    EXPECT_EQ(e->continent, r.continent);
    EXPECT_EQ(e->prefix, r.prefix);
  }
}

TEST(EntityTest, LookupsWithoutEntity) {
  // These misses end differently in the search: 0 and the negatives stop at the first row, 134
  // falls in a gap between rows, and 523 and 100000 run to the end of the table.
  for (std::int64_t code : {0, -1, -291, 134, 523, 100000}) {
    EXPECT_EQ(EntityByCode(code), nullptr) << code;
    EXPECT_EQ(EntityName(code), "") << code;
    EXPECT_EQ(EntityContinent(code), "") << code;
  }
  EXPECT_EQ(EntityName(291), "United States of America");
  EXPECT_EQ(EntityContinent(390), "EU,AS");
}

TEST(EntityTest, ByNameIgnoresCaseAndBlanks) {
  ASSERT_NE(EntityByName(" federal REPUBLIC of germany "), nullptr);
  EXPECT_EQ(EntityByName("Federal Republic of Germany")->code, 230);
  // Shortened names and the SPC "GER" must not match, since the lookup takes whole table names and
  // nothing else.
  for (std::string_view other : {"", "Germany", "Fed. Rep. of Germany", "GER"}) EXPECT_EQ(EntityByName(other), nullptr) << other;
}

TEST(EntityTest, SPCCodes) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {291, ""},   {1, ""},     {134, "U89"}, {0, ""},    {-5, ""},    {6, "AK"},    {166, "CM"},
      {3, "AFG"},  {138, "HI7"}, {412, "CG1"}, {522, "RKS"}, {2, ""},  {100, "ARG"},
  };
  for (auto [code, want] : cases) EXPECT_EQ(SPCCodeByDXCC(code), want) << code;
}

TEST(EntityTest, SPCTableShape) {
  // 339 rows, unique upper-case codes of two or three characters; every row
  // but 134 names a current entity, and only Canada and the USA lack one.
  std::set<std::string_view> seen;
  int rows = 0, twoLetter = 0;
  // The table itself is not visible here, so it is probed code by code over a range that reaches
  // past both its ends.
  for (int code = -1; code <= 600; ++code) {
    const std::string_view spc = SPCCodeByDXCC(code);
    if (spc.empty()) continue;
    ++rows;
    EXPECT_TRUE(seen.insert(spc).second) << spc;
    EXPECT_TRUE(spc.size() == 2 || spc.size() == 3) << spc;
    for (char c : spc) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << spc;
    if (spc.size() == 2) ++twoLetter;
    if (code != 134) {
      EXPECT_NE(EntityByCode(code), nullptr) << code;
    }
  }
  EXPECT_EQ(rows, 339);
  // The seven are AK, AS, GU, HI, CM, PR and VI.
  EXPECT_EQ(twoLetter, 7);
  // The opposite direction: starting from the entities, 1 and 291 must be the only ones without an
  // SPC.
  for (const Entity& e : Entities()) {
    EXPECT_EQ(SPCCodeByDXCC(e.code).empty(), e.code == 1 || e.code == 291) << e.code;
  }
}

}  // namespace
}  // namespace vorq::dxcc
