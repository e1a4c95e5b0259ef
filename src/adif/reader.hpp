#pragma once
// Reading ADIF text (an ADI file, a journal, one relayed contact) into a log.
// Tolerant: a record is never refused; a value that cannot be read into its
// typed field is kept under its own name and written back unchanged, text
// between fields is skipped and, with notes, reported in the import summary.
// Only a text with no ADIF in it at all is refused by the stream readers.
#include <cstddef>
#include <istream>
#include <memory>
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
  // False when the text is not blank but holds no ADIF at all: not one
  // field, end-of-header or end-of-record tag (a picture, a text document).
  bool adif = true;
};

// A text that is not blank and holds no ADIF at all (ParseResult::adif).
inline constexpr util::Sentinel kNotADIF{"not an ADIF file"};

// How the reader shares out its work. The result never depends on it: the
// defaults serve the program, and tests vary it to show just that.
struct ReadTuning {
  // A stream is read this many bytes at a time (after the header), so that
  // a large file is never held whole beside its contacts.
  std::size_t window = 2 << 20;
  // A text from this size on is split and parsed on several threads.
  std::size_t parallelMinBytes = 256 << 10;
  // The shares of such a text for the record split; 0: one per processor
  // (at most 8).
  std::size_t chunks = 0;
  // Records parsed by a thread at a time.
  std::size_t block = 256;
};

// A read of a stream in two steps. Start reads the beginning, where every
// refusal comes from: a stream that cannot be read, a text that is not ADIF.
// A large file with its header in that beginning is then read a part at a
// time by Finish, which can fail only when the stream itself fails; other
// texts are read whole by Start (Pending is false).
class StreamRead {
 public:
  static util::Result<StreamRead> Start(std::istream& in, bool withNotes, const ReadTuning& tuning = {});
  StreamRead(StreamRead&&) noexcept;
  StreamRead& operator=(StreamRead&&) noexcept;
  ~StreamRead();

  // Whether the contacts are still to be read (by Finish).
  bool Pending() const;
  // The result; call once. The stream must be left alone until then.
  util::Result<ParseResult> Finish();

 private:
  struct Impl;
  explicit StreamRead(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads with notes; the summary's FileName is fileName. Errors: a stream
// that cannot be read ("error reading file: is a directory") and kNotADIF.
util::Result<ParseResult> ParseReaderWithNotes(std::istream& in, std::string fileName);
// Reads with or without notes.
util::Result<ParseResult> parseReaderInternal(std::istream& in, bool withNotes);
util::Result<ParseResult> parseReaderInternal(std::istream& in, bool withNotes, const ReadTuning& tuning);
// The reader on text already in memory; never fails (see ParseResult::adif).
ParseResult ParseText(std::string_view text, bool withNotes);
ParseResult ParseText(std::string_view text, bool withNotes, const ReadTuning& tuning);

// The club event tag for a contest identifier ("vorq qdr-e" gives
// "VORQ-QDRE"), or empty text when it names no club event.
std::string CanonicalVorqEvent(std::string_view contestId);

// Gives a contact the values that writing its record and reading it back
// would give it: text trimmed, the band in lower case, and what reading
// derives where the record leaves it out (the member number from the comment
// or the award field, the band from the frequency, the country from the
// entity code, the SPC from state and country, the end date past midnight).
// A contact entered by hand is stored so, and every copy of it read from a
// file or off the wire then holds the same values. (The club-exchange flag,
// which no record carries, is left as it is.)
void NormalizeAsRead(model::QSO& q);

}  // namespace vorq::adif
