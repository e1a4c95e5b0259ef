#pragma once
// The summary of one ADIF read with notes: record counts and the text the
// reader had to ignore, and the plain-text report made from it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorq::adif {

using ImportNoteCategory = std::string;
inline constexpr std::string_view kCategoryIgnored = "Ignored";

struct ImportNote {
  std::int64_t RecordIndex = 0;  // line number of the ignored text in the file
  ImportNoteCategory Category;
  std::string RawData;     // the ignored text, trimmed
  std::string FieldGuess;  // ADIF field it seems to belong to, or empty
  friend bool operator==(const ImportNote&, const ImportNote&) = default;
};

struct ImportSummary {
  std::string FileName;
  std::int64_t TotalRecords = 0;
  std::int64_t LoadedRecords = 0;
  std::int64_t SkippedRecords = 0;
  std::int64_t OrphanedFields = 0;
  std::vector<ImportNote> Notes;

  bool HasNotes() const { return !Notes.empty(); }
  // The report; empty text when there are no notes. "Generated:" shows the
  // machine's local time.
  std::string GenerateNotesFileContent() const;
  std::string GenerateNotesFileContentAt(std::chrono::system_clock::time_point now) const;
};

// Text that looks like a field whose opening "<" was lost ("ate:8>20240101").
struct OrphanedData {
  std::string raw;  // trimmed
  std::string fieldGuess;
};
std::optional<OrphanedData> detectOrphanedData(std::string_view text);
// The ADIF field a (possibly truncated) field name belongs to, or empty.
std::string guessField(std::string_view name);
// A count for the report: "  999" below 1000, "    1,000" from there on.
std::string formatWithCommasPadded(std::int64_t n);

}  // namespace vorq::adif
