/*
 * Recognizes the remains of a broken ADIF tag in stray text and writes the import report as plain
 * text. detectOrphanedData tests one piece of text against a pattern and hands the name it
 * captures to guessField, which looks it up in a table of name tails. The report side works from
 * the counts and notes already held in the summary and changes none of them.
 */
#include "adif/summary.hpp"

#include <array>
#include <ctime>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "util/text.hpp"

namespace vorq::adif {

namespace {

// The tail of a field name (lower case) and the field it belongs to.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kFragments = {{
    {"tate", "STATE"},       {"ate", "QSO_DATE"},      {"rop_mode", "PROP_MODE"}, {"st_sent", "RST_SENT"},
    {"nty", "COUNTY"},       {"st_rcvd", "RST_RCVD"},  {"req", "FREQ"},           {"x_pwr", "TX_PWR"},
    {"all", "CALL"},         {"ountry", "COUNTRY"},    {"ame", "NAME"},           {"rid", "GRIDSQUARE"},
    {"omment", "COMMENT"},   {"sl_sent", "QSL_SENT"},  {"and", "BAND"},           {"sl_rcvd", "QSL_RCVD"},
    {"ode", "MODE"},         {"agation", "PROPAGATION_MODE"}, {"ime", "TIME_ON"}, {"_vorq", "VORQ"},
    {"refix", "PREFIX"},     {"orq", "VORQ"},          {"efix", "PREFIX"},        {"fix", "PREFIX"},
    {"fx", "PREFIX"},
}};

const RE2& orphanPattern() {
  // Built on the first call and then shared, so the pattern is compiled once; C++ makes that first
  // initialization safe across threads.
  static const RE2 re(R"(([a-zA-Z_][a-zA-Z0-9_]*):(\d+)>(.*))");
  return re;
}

}  // namespace

std::string guessField(std::string_view name) {
  std::string lower = util::ToLower(name);
  std::string_view n = lower;
  // A fragment at the start wins over a longer one further in. No fragment is the beginning of
  // another, so at most one can match here and table order does not matter.
  for (const auto& [frag, field] : kFragments)
    if (n.starts_with(frag)) return std::string(field);
  // Inside the name: the longest fragment found is the most specific
  // ("rop_mode" over "ode"); equal lengths go by table order.
  const std::pair<std::string_view, std::string_view>* best = nullptr;
  // For example, "my_state" holds both "ate" and "tate", and the longer one gives STATE.
  for (const auto& f : kFragments)
    if (n.find(f.first) != std::string_view::npos && (!best || f.first.size() > best->first.size())) best = &f;
  return best ? std::string(best->second) : std::string();
}

std::optional<OrphanedData> detectOrphanedData(std::string_view text) {
  std::string_view t = util::TrimSpace(text);
  if (t.empty()) return std::nullopt;
  std::string name;
  // The whole trimmed text must match, and "." stops at a line end, so text running over several
  // lines is rejected. Only the name is captured: "ate:8>20240101" yields "ate", and the digits
  // are never converted, so a huge length cannot overflow.
  if (!RE2::FullMatch(t, orphanPattern(), &name)) return std::nullopt;
  return OrphanedData{std::string(t), guessField(name)};
}

std::string formatWithCommasPadded(std::int64_t n) {
  // Widths are minimums, so longer numbers are not cut.
  if (n < 1000) return fmt::format("{:>5}", n);
  return fmt::format("{:>9}", util::FormatWithCommas(n));
}

std::string ImportSummary::GenerateNotesFileContent() const {
  return GenerateNotesFileContentAt(std::chrono::system_clock::now());
}

std::string ImportSummary::GenerateNotesFileContentAt(std::chrono::system_clock::time_point now) const {
  // No notes means empty text, not a report with zero counts.
  if (Notes.empty()) return {};
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // Local time, so the same instant reads differently in another time zone.
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);

  std::string out;
  out += "ADIF Import Notes\n=================\n";
  out += fmt::format("Generated: {}\nFile: {}\n\n", stamp, FileName);
  out +=
      "These notes identify formatting issues found during import. The data shown\n"
      "below was ignored during parsing, typically due to malformed field tags.\n"
      "This is often caused by export or conversion tools. Your log data has been\n"
      "imported normally - this report is informational only.\n\n";
  out += "SUMMARY\n-------\n";
  out += fmt::format("Total Records:      {}\n", formatWithCommasPadded(TotalRecords));
  out += fmt::format("Records Loaded:     {}\n", formatWithCommasPadded(LoadedRecords));
  out += fmt::format("Records Skipped:    {:5}\n", SkippedRecords);
  out += fmt::format("Ignored Fields:     {}\n\n", formatWithCommasPadded(OrphanedFields));
  bool header = false;
  for (const auto& n : Notes) {
    // Notes of other categories are left out, and the heading waits for the first ignored one, so
    // it never stands above an empty section.
    if (n.Category != kCategoryIgnored) continue;
    if (!header) {
      out += "IGNORED DATA\n------------\nThe following data was found between valid ADIF fields and could not be parsed.\n\n";
      header = true;
    }
    // RecordIndex carries the line number in the text, not the contact's position in the log.
    out += fmt::format("Line {}: {}\n", n.RecordIndex, n.RawData);
    if (!n.FieldGuess.empty()) out += fmt::format("  (appears to be truncated {} field)\n", n.FieldGuess);
    out += '\n';
  }
  out += "End of Notes\n";
  return out;
}

}  // namespace vorq::adif
