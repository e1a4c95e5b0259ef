/*
 * Checks the text helpers against fixed inputs and exact results, mostly in tables of pairs that a
 * loop runs through, printing the input when a case fails. Many cases sit at the borders of the
 * rules: broken UTF-8, blanks outside ASCII, letters just beyond the folding table and numbers at
 * the ends of the int64 range.
 */
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <climits>

#include "util/utf8.hpp"

namespace vorq::util {
namespace {

TEST(TextTest, TrimSpaceUsesUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(TrimSpace("\u00a0\u3000x\u2009"), "x");
  EXPECT_EQ(TrimSpace(" \u00a0 "), "");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace("\xff"), "\xff");  // invalid UTF-8 is not white space
  // These are the first two of the three bytes of U+3000; a cut-off blank must not be trimmed.
  EXPECT_EQ(TrimSpace("x\xe3\x80"), "x\xe3\x80");
  EXPECT_EQ(TrimSpace("\u00e9\u3000\u00a0"), "\u00e9");
  // Of ASCII, the tab to the carriage return and the blank, and nothing else
  // (the separators 0x1C to 0x1F are not white space).
  for (char32_t c = 0; c < 0x80; ++c)
    EXPECT_EQ(IsUnicodeSpace(c), c == ' ' || (c >= 0x09 && c <= 0x0D)) << static_cast<int>(c);
  EXPECT_EQ(TrimSpace(" \u3000 \u00a0x\x1f \u2009\t"), "x\x1f");  // ASCII and other blanks mixed
  // Each ASCII character is a blank exactly when the character database says so.
  for (int c = 0; c < 0x80; ++c) {
    // Built from a count and a character, so that character 0 gives a text of one byte instead of
    // an empty one.
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(TrimSpace(one).empty(), IsUnicodeSpace(static_cast<char32_t>(c))) << c;
    EXPECT_EQ(TrimSpace("a" + one + "a"), "a" + one + "a") << c;
  }
}

TEST(TextTest, CaseMapping) {
  EXPECT_EQ(ToUpper("w1aw/p"), "W1AW/P");
  EXPECT_EQ(ToUpper("josé ß"), "JOSÉ ß");
  EXPECT_EQ(ToLower("ÅNGSTRÖM"), "ångström");
  // The invalid byte forces the decoding pass, and the z behind it must still be mapped.
  EXPECT_EQ(ToUpper("a\xffz"), "A\uFFFDZ");
  EXPECT_EQ(Normalize("  ea8/qx9zzq "), "EA8/QX9ZZQ");
  EXPECT_TRUE(EqualFoldASCII("Qdr", "qDR"));
  EXPECT_FALSE(EqualFoldASCII("QDR", "QDRA"));
}

TEST(TextTest, NormalizeNumber) {
  // "1.0" is no integer and stays text. Both ends of the int64 range must survive the round trip,
  // and one step beyond the upper end must not wrap.
  const std::pair<const char*, const char*> cases[] = {
      {"007", "7"}, {"+5", "5"}, {" -12 ", "-12"}, {"-0", "0"}, {"1.0", "1.0"}, {" abc ", "abc"},
      {"", ""},     {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},  // out of range: kept as text
      {"-9223372036854775808", "-9223372036854775808"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(NormalizeNumber(in), want) << in;
}

TEST(TextTest, NormalizeTextToASCII) {
  // The first case is pure ASCII and comes back with its tab and trailing blank. In the last, 0xC3
  // announces a two-byte character but "(" cannot continue it, so the byte is replaced and the
  // bracket kept.
  const std::pair<const char*, const char*> cases[] = {
      {"plain\ttext ", "plain\ttext "},
      {"a\u00a0b\u2003c", "a b c"},
      {"\u2010\u2013\u2014\u2015\u2212", "-----"},
      {"\u2018x\u2019\u201b\u2032", "'x'''"},
      {"\u201cq\u201d\u201f\u2033", "\"q\"\"\""},
      {"wait\u2026", "wait..."},
      {"Å\u03b1", "Å\u03b1"},
      {"bad\xc3(", "bad\uFFFD("},
  };
  for (auto [in, want] : cases) EXPECT_EQ(NormalizeTextToASCII(in), want) << in;
}

TEST(TextTest, FoldAccentsToASCII) {
  // The size equals the number of code points in kFoldRanges, so the check fails if one of them
  // gets no replacement. Adding or removing a range changes this number.
  EXPECT_EQ(AccentFoldTableSize(), 151u);
  // Ș (U+0218) and Ĉ (U+0108) lie between the ranges and must come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"Å", "A"},          {"\u2014", "-"},       {"\u2019", "'"},       {"\u03b1", "\u03b1"},
      {"Ærø", "AEro"},     {"Þórður", "THordur"}, {"Straße", "Strasse"}, {"Łódź", "Lodz"},
      {"İı", "Ii"},        {"Œuvre œ", "OEuvre oe"}, {"Đđ", "Dd"},     {"Ţ ţ Ș", "T t Ș"},
      {"ÿ Ÿ ž", "y Y z"},  {"Ĉ", "Ĉ"},             {"São\u00a0Tomé", "Sao Tome"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(FoldAccentsToASCII(in), want) << in;
}

TEST(TextTest, TitleCaseIfUpper) {
  // "MC" is too short for the Mc rule, and "John SMITH" stays because of its lower-case letters.
  const std::pair<const char*, const char*> cases[] = {
      {"JOHN O'BRIEN-SMITH", "John O'Brien-Smith"},
      {"MCDONALD", "McDonald"},
      {"HENRY III", "Henry III"},
      {"  JOHN   Q  PUBLIC ", "John Q Public"},
      {"(BOB)", "(Bob)"},
      {"MC", "Mc"},
      {"JOSÉ ÅSTRÖM", "José Åström"},
      {"John SMITH", "John SMITH"},
      {"12345", "12345"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(TitleCaseIfUpper(in), want) << in;
}

TEST(TextTest, DetectSprintName) {
  // "grm then qdr" shows that the leftmost code wins, whatever the table order. "ÅQDR" needs the
  // Unicode letter test, since Å counts as part of the word.
  const std::pair<const char*, const char*> cases[] = {
      {"qdr sprint", "QDR"},       {"VORQ-QDR-A", "QDRA"},  {"the qdre", "QDRE"},
      {"GRM 2026", "GRM"},         {"QDRX", ""},            {"XQDR", ""},
      {"QDR-E/GRM", "QDRE"},       {"grm then qdr", "GRM"}, {"", ""},
      {"ÅQDR", ""},                {"QDR-", "QDR"},         {"QDRA5", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(DetectSprintName(in), want) << in;
}

TEST(TextTest, FormatWithCommas) {
  // 999 and 1000 lie on either side of the first comma. INT64_MIN has no positive counterpart in
  // int64, so it tests the unsigned magnitude.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},           {999, "999"},         {1000, "1,000"},
      {1234567, "1,234,567"}, {1000000, "1,000,000"}, {-5000, "-5,000"},
      {-999, "-999"},     {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (auto [n, want] : cases) EXPECT_EQ(FormatWithCommas(n), want) << n;
}

}  // namespace
}  // namespace vorq::util
