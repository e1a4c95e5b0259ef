/*
 * Checks CompactText against the std::string behaviour it has to match. One test drives a table of
 * edge-case texts through construction, copy, move, assignment and clear; the other tries
 * comparison, joining, search, formatting, hashing and lookup on fixed examples. Neither leaves
 * state for the other, so they run in any order.
 */
#include "util/compact_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>

namespace vorq::util {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Lengths on both sides of the inline limit, and bytes a C string would cut.
const std::string kCases[] = {"", "a", "K1ABC", "1234567", "12345678", "14.023450", "Zoë", "a\0b"s,
                              std::string(300, 'x'), "\0\0\0\0\0\0\0\0"s};

TEST(CompactText, HoldsEveryTextAsGivenThroughCopiesAndMoves) {
  for (const std::string& s : kCases) {
    SCOPED_TRACE(testing::PrintToString(s));
    CompactText t(s);
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(t.empty(), s.empty());
    EXPECT_EQ(t.view(), s);
    EXPECT_EQ(std::string(t), s);

    CompactText copy = t;
    EXPECT_EQ(copy, t);
    CompactText moved = std::move(copy);
    EXPECT_EQ(moved, s);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
    copy = moved;                // assignment over an empty one
    moved = t;                   // over an equal one
    moved = moved;               // to itself
    EXPECT_EQ(moved, s);
    for (const std::string& other : kCases) {  // over every other size
      CompactText o(other);
      // With ten cases this makes 100 pairs: copy assignment takes o from the other size to this
      // one, and the move assignment below takes it back.
      o = t;
      EXPECT_EQ(o, s);
      o = CompactText(other);
      EXPECT_EQ(o, other);
    }
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy, "");
  }
}

TEST(CompactText, ReadsAndComparesLikeAStdString) {
  CompactText call = "K1ABC";
  // A literal is a char array, so a plain pointer has to be compared separately to exercise its
  // own overload choice.
  const char* cstr = "K1ABC";
  EXPECT_TRUE(call == "K1ABC" && "K1ABC" == call && call == cstr && call == "K1ABC"s && call == "K1ABC"sv);
  // A prefix sorts before the longer text, hence "K1" < "K1ABC".
  EXPECT_TRUE(call != "K1AB" && call < "K1ABD" && "K1" < call && call > "K1AB"s);
  EXPECT_LT(CompactText("12345678"), CompactText("12345679"));
  EXPECT_EQ(call + "/P", "K1ABC/P");
  EXPECT_EQ("de " + call, "de K1ABC");
  EXPECT_EQ(call + '/' + call, "K1ABC/K1ABC");
  std::string s = "call ";
  s += call;
  EXPECT_EQ(s, "call K1ABC");
  s = call;
  EXPECT_EQ(s, "K1ABC");
  // Grows in place from 5 characters to 26.
  CompactText comment = "short";
  comment += " and then much longer";
  EXPECT_EQ(comment, "short and then much longer");
  EXPECT_TRUE(call.starts_with("K1") && call.ends_with('C') && call.contains("1A"));
  EXPECT_EQ(call.find('A'), 2u);
  EXPECT_EQ(call.substr(2), "ABC");
  EXPECT_EQ(fmt::format("[{:>7}]", call), "[  K1ABC]");
  std::ostringstream os;
  os << call << CompactText(std::string(20, 'y'));
  EXPECT_EQ(os.str(), "K1ABC" + std::string(20, 'y'));
  // Lookups use separately built texts, so hash and equality must depend on content, not on where
  // it is stored.
  std::unordered_set<CompactText> set{"K1ABC", std::string(12, 'z')};
  EXPECT_TRUE(set.contains(CompactText("K1ABC")) && set.contains(CompactText(std::string(12, 'z'))));
  // std::less<> lets find compare the CompactText with the std::string keys directly, which needs
  // ordering in both directions.
  std::map<std::string, int, std::less<>> byCall{{"K1ABC", 1}};
  EXPECT_EQ(byCall.find(call)->second, 1);
}

}  // namespace
}  // namespace vorq::util
