#pragma once
// Reading ADIF text (an ADI file, a journal, one relayed contact) into a log.
// Tolerant: content never fails; what cannot be used is skipped and, with
// notes, reported in the import summary.
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "adif/summary.hpp"
#include "model/qso.hpp"
#include "util/error.hpp"

namespace vorq::adif {

struct ParseResult {
  model::LogFile log;                    // FilePath empty, FileModTime unset, Modified false
  std::optional<ImportSummary> summary;  // only when read with notes
};

// Reads with notes; the summary's FileName is fileName. The only error is a
// stream that cannot be read: "error reading file: ...".
util::Result<ParseResult> ParseReaderWithNotes(std::istream& in, std::string fileName);
// Reads with or without notes.
util::Result<ParseResult> parseReaderInternal(std::istream& in, bool withNotes);
// The reader on text already in memory; never fails.
ParseResult ParseText(std::string_view text, bool withNotes);

// The club event tag for a contest identifier ("vorq qdr-e" gives
// "VORQ-QDRE"), or empty text when it names no club event.
std::string CanonicalVorqEvent(std::string_view contestId);

}  // namespace vorq::adif
