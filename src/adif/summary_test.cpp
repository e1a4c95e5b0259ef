/*
 * Checks how leftover text from an ADIF read becomes a notes report: recognising a damaged field,
 * guessing its name, padding counts and laying out the text. The helpers are called directly with
 * literals, while the report test fills an ImportSummary by hand, so no file is read. The report
 * is compared at a fixed time because its "Generated:" line would otherwise change on each run.
 */
#include "adif/summary.hpp"

#include <gtest/gtest.h>

namespace vorq::adif {
namespace {

// Near misses matter here: "ate" alone gives QSO_DATE, yet "tate", which also contains "ate", must
// give STATE. A name with no match gives an empty string.
TEST(Summary, GuessField) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"ate", "QSO_DATE"},     {"tate", "STATE"},   {"xfreq", "FREQ"},          {"_VORQ", "VORQ"},
      {"x_prop_mode", "PROP_MODE"},  // contains "ode" and "rop_mode": the longer wins
      {"QSL_SENT", "QSL_SENT"},  // contains "sl_sent"
      {"sl_sent", "QSL_SENT"}, {"zzz", ""},         {"pfx", "PREFIX"},          {"xstate", "STATE"},
  };
  for (const auto& c : cases) EXPECT_EQ(guessField(c.name), c.want) << c.name;
}

TEST(Summary, DetectOrphanedData) {
  auto d = detectOrphanedData("  ate:8>20240101 \r\n");
  // Stops the test on an empty optional, which the next lines would otherwise dereference.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->raw, "ate:8>20240101");
  EXPECT_EQ(d->fieldGuess, "QSO_DATE");
  EXPECT_FALSE(detectOrphanedData("stray words"));
  EXPECT_FALSE(detectOrphanedData(""));
  EXPECT_FALSE(detectOrphanedData("ate:8>2024\n0101"));  // one line only
  EXPECT_FALSE(detectOrphanedData("9ate:8>x"));
}

// The width steps from five characters below 1000 to nine from there on, so 1,234,567 fills it
// with no padding.
TEST(Summary, PaddedCounts) {
  EXPECT_EQ(formatWithCommasPadded(999), "  999");
  EXPECT_EQ(formatWithCommasPadded(1000), "    1,000");
  EXPECT_EQ(formatWithCommasPadded(0), "    0");
  EXPECT_EQ(formatWithCommasPadded(1234567), "1,234,567");
}

TEST(Summary, NotesReport) {
  ImportSummary s;
  s.FileName = "/logs/my.adi";
  EXPECT_FALSE(s.HasNotes());
  EXPECT_EQ(s.GenerateNotesFileContent(), "");
  s.TotalRecords = 1500;
  s.LoadedRecords = 1500;
  // Set by hand to agree with the two notes below, since the struct stores the count apart from
  // the list.
  s.OrphanedFields = 2;
  // The second note has no field guess, so its entry in the report lacks the "appears to be" line.
  s.Notes = {{4, "Ignored", "ate:8>20240101", "QSO_DATE"}, {9, "Ignored", "zz:1>q", ""}};
  // Local time; the tests run with TZ=UTC.
  auto at = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours(9) + std::chrono::minutes(5);
  EXPECT_EQ(s.GenerateNotesFileContentAt(at),
            "ADIF Import Notes\n"
            "=================\n"
            "Generated: 2024-03-05 09:05:00\n"
            "File: /logs/my.adi\n"
            "\n"
            "These notes identify formatting issues found during import. The data shown\n"
            "below was ignored during parsing, typically due to malformed field tags.\n"
            "This is often caused by export or conversion tools. Your log data has been\n"
            "imported normally - this report is informational only.\n"
            "\n"
            "SUMMARY\n"
            "-------\n"
            "Total Records:          1,500\n"
            "Records Loaded:         1,500\n"
            "Records Skipped:        0\n"
            "Ignored Fields:         2\n"
            "\n"
            "IGNORED DATA\n"
            "------------\n"
            "The following data was found between valid ADIF fields and could not be parsed.\n"
            "\n"
            "Line 4: ate:8>20240101\n"
            "  (appears to be truncated QSO_DATE field)\n"
            "\n"
            "Line 9: zz:1>q\n"
            "\n"
            "End of Notes\n");
}

}  // namespace
}  // namespace vorq::adif
