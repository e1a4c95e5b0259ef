#include "adif/reader.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <algorithm>
#include <utility>

#include <thread>

#include <re2/re2.h>

#include "dxcc/entity.hpp"
#include "model/parse.hpp"
#include "util/band.hpp"
#include "util/fileio.hpp"
#include "util/freq.hpp"
#include "util/number.hpp"
#include "util/task_pool.hpp"
#include "util/spc.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"
#include "util/validate.hpp"

namespace vorq::adif {

namespace {

using model::QSO;

// ---- small text helpers ----------------------------------------------------

char upperASCII(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trims white space; the common case (plain ASCII at both ends) costs only
// the ends, other texts go through the full Unicode trim.
std::string_view trim(std::string_view s) {
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  if (!s.empty() && ((static_cast<unsigned char>(s.front()) | static_cast<unsigned char>(s.back())) & 0x80))
    return util::TrimSpace(s);
  return s;
}

std::int64_t countLF(std::string_view s) {
  return static_cast<std::int64_t>(std::count(s.begin(), s.end(), '\n'));
}

std::size_t findChar(std::string_view s, char c, std::size_t from) {
  if (from >= s.size()) return std::string_view::npos;
  // Tags and the gaps between them are short: look at a few bytes before
  // paying for a library call.
  const std::size_t near = std::min(s.size(), from + 24);
  for (std::size_t i = from; i < near; ++i)
    if (s[i] == c) return i;
  if (near == s.size()) return std::string_view::npos;
  const void* p = std::memchr(s.data() + near, c, s.size() - near);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}

// A declared data length; the common short run of digits is read directly.
std::optional<std::int64_t> parseLength(std::string_view t) {
  if (!t.empty() && t.size() <= 18) {
    std::int64_t v = 0;
    bool digits = true;
    for (char c : t) {
      digits = digits && c >= '0' && c <= '9';
      v = v * 10 + (c - '0');
    }
    if (digits) return v;
  }
  return util::ParseInt64(t);
}

// The first "<EOH>" in any letter case.
std::size_t findEOH(std::string_view s) {
  for (std::size_t p = findChar(s, '<', 0); p != std::string_view::npos; p = findChar(s, '<', p + 1))
    if (s.size() - p >= 5 && util::EqualFoldASCII(s.substr(p, 5), "<EOH>")) return p;
  return std::string_view::npos;
}

// ---- header lines ----------------------------------------------------------

struct HeaderLines {
  std::string owned;      // the record text when it had to be rebuilt
  std::string_view text;  // the record text
  std::int64_t counted = 0;
  // Line feeds that stand before text in the rebuilt record text but were
  // left out of it (kept blank lines before the records): they count for
  // every piece that does not start at offset 0.
  std::int64_t laterLineShift = 0;
  // A line beginning with "<" ended the header lines (else they ran to the
  // end of the text).
  bool reachedRecords = false;
};

// Takes the log-wide lines that stand before the first line beginning with
// "<" out of the text, into the log.
HeaderLines parseSprintHeadersWithLineCount(std::string_view text, model::LogFile& log) {
  HeaderLines out;
  std::vector<std::string_view> kept;
  bool dropped = false;
  std::size_t pos = 0;
  bool reachedRecords = false;
  for (;;) {
    std::size_t lf = findChar(text, '\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    std::string_view t = trim(line);
    if (t.starts_with('<')) {
      reachedRecords = true;
      break;
    }
    ++out.counted;
    auto rest = [&](std::string_view prefix) { return trim(t.substr(prefix.size())); };
    bool recognised = true;
    if (t.starts_with("Sprint Bonus:")) {
      if (auto v = util::ParseInt64(rest("Sprint Bonus:"))) log.SprintAddlBonusPoints = *v;
    } else if (t.starts_with("Sprint Bonus Station:")) {
      log.SprintBonusStation = rest("Sprint Bonus Station:");
    } else if (t.starts_with("Station Callsign:")) {
      log.StationCallsign = rest("Station Callsign:");
    } else if (t.starts_with("Operator Callsign:")) {
      log.OperatorCall = rest("Operator Callsign:");
    } else if (t.starts_with("Team Log:")) {
      log.TeamLog = util::EqualFoldASCII(rest("Team Log:"), "yes");
    } else {
      recognised = false;
    }
    if (recognised)
      dropped = true;
    else
      kept.push_back(line);
    if (lf == std::string_view::npos) {
      pos = text.size();
      break;
    }
    pos = lf + 1;
  }
  out.reachedRecords = reachedRecords;
  if (!dropped) {
    out.text = text;
    return out;
  }
  // Join the kept lines and the untouched rest with line feeds again. When
  // the kept lines are all blank (as in the files this program writes) they
  // cannot hold a tag, so the rest is used in place rather than copied.
  std::string_view tail = reachedRecords ? text.substr(pos) : std::string_view();
  bool blank = true;
  for (std::string_view k : kept) blank = blank && trim(k).empty();
  if (reachedRecords && blank) {
    out.text = tail;
    out.laterLineShift = static_cast<std::int64_t>(kept.size());
    return out;
  }
  out.owned.reserve(text.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.owned += '\n';
    out.owned.append(kept[i]);
  }
  if (reachedRecords) {
    if (!kept.empty()) out.owned += '\n';
    out.owned.append(tail);
  }
  out.text = out.owned;
  return out;
}

// ---- record pieces ---------------------------------------------------------

struct RecordPiece {
  std::string_view content;  // without its end tag
  std::size_t startPos = 0;
};

// Finds tags: a "<", the next ">", and between them no "<", carriage return
// or line feed (otherwise the "<" is plain text). Both the record split and
// the field scan use it, so they always agree on where a value lies.
// Linear in the text whatever its content: the next ">" is remembered, and
// a run of "<" before one ">" is jumped over at once.
//
// Reading such a "<" as text is deliberate; keep it. Comments and free text
// hold "<" often ("i <3 cw", "S/N <10"). Taking everything from there to
// the next ">" as one tag would, in "i <3 cw\n<NAME:3>Bob", make a field
// named "3 CW\n<NAME" out of the text and lose NAME; read as text, the
// stray "<" costs nothing and every real field after it is kept.
class TagScanner {
 public:
  static constexpr std::size_t npos = std::string_view::npos;
  struct Tag {
    std::size_t lt = npos;  // npos: no "<" left
    std::size_t gt = npos;  // npos: a "<" at lt but no ">" after it
  };

  explicit TagScanner(std::string_view s) : s_(s) {}

  Tag next(std::size_t from) {
    for (std::size_t p = from;;) {
      std::size_t lt = findChar(s_, '<', p);
      if (lt == npos) return {};
      if (gt_ == npos || gt_ <= lt) {
        gt_ = noGt_ ? npos : findChar(s_, '>', lt + 1);
        if (gt_ == npos) {
          noGt_ = true;
          return {lt, npos};
        }
      }
      std::size_t last = npos;  // the last "<" inside
      bool lineEnd = false;
      for (std::size_t i = lt + 1; i < gt_; ++i) {
        const char c = s_[i];
        if (c == '<') last = i;
        lineEnd = lineEnd || c == '\r' || c == '\n';
      }
      if (last != npos) {
        p = last;  // each "<" before the last one holds a "<" in its tag
        continue;
      }
      if (lineEnd) {
        p = lt + 1;
        continue;
      }
      return {lt, gt_};
    }
  }

 private:
  std::string_view s_;
  std::size_t gt_ = npos;
  bool noGt_ = false;
};

// A field name as ADIF writes them: printable ASCII, not starting with a
// blank. Only the test for "is this ADIF at all" asks, so that a chance
// "<", ":", digits and ">" among the bytes of a binary file is no field.
bool plausibleFieldName(std::string_view name) {
  if (name.empty() || name.front() == ' ') return false;
  for (char c : name)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Where one run of the record split stopped.
enum class ScanEnd : std::uint8_t {
  kCrossed,  // a record ended at or past the stop position
  kMore,     // a record runs past the end of the text given (not the last)
  kEnd,      // the end of the last text
};

struct Scan {
  std::vector<RecordPiece> pieces;
  std::size_t next = 0;  // where the record after the last one found starts
  ScanEnd end = ScanEnd::kEnd;
  bool markup = false;  // at least one end-of-record tag or field
};

// Splits at end-of-record tags from `from`, where a record starts, skipping
// the declared length of every field so that a "<EOR>" inside a value never
// splits a record. Stops after the first record that ends at or past
// `stopAt`. When the text is not the last (more of the file follows), a
// record that is not ended inside it (a tag without its ">", a value running
// past its end, or no end tag yet) is left to the next text, which begins
// with it.
//
// What the split finds after a record start depends on nothing but the text
// from there on, which is what lets several threads split one text from
// starts they guess (see splitRecords).
Scan scanRecords(std::string_view text, std::size_t from, std::size_t stopAt, bool last) {
  Scan out;
  out.pieces.reserve((std::min(stopAt, text.size()) - std::min(from, text.size())) / 256 + 1);
  TagScanner scan(text);
  std::size_t p = from, start = from;
  auto more = [&] {
    out.next = start;
    out.end = ScanEnd::kMore;
    return std::move(out);
  };
  for (;;) {
    auto [lt, gt] = scan.next(p);
    if (gt == TagScanner::npos) {
      if (!last) return more();
      break;
    }
    std::string_view tag = text.substr(lt + 1, gt - lt - 1);
    p = gt + 1;
    if (util::EqualFoldASCII(tag, "EOR")) {
      out.pieces.push_back({text.substr(start, lt - start), start});
      start = p;
      out.markup = true;
      if (start >= stopAt) {
        out.next = start;
        out.end = ScanEnd::kCrossed;
        return out;
      }
      continue;
    }
    if (std::size_t colon = tag.find(':'); colon != std::string_view::npos) {
      std::string_view len = tag.substr(colon + 1);
      len = len.substr(0, len.find(':'));
      if (auto l = parseLength(trim(len)); l && *l >= 0) {
        if (!out.markup) out.markup = plausibleFieldName(tag.substr(0, colon));
        if (static_cast<std::uint64_t>(*l) <= text.size() - p)
          p += static_cast<std::size_t>(*l);
        else if (!last)
          return more();
      }
    }
  }
  if (start < text.size() && !trim(text.substr(start)).empty()) out.pieces.push_back({text.substr(start), start});
  out.next = text.size();
  out.end = ScanEnd::kEnd;
  return out;
}

// The position just after the first "<EOR>" (any letter case) at or after
// `from`, or npos.
std::size_t afterEORText(std::string_view s, std::size_t from) {
  for (std::size_t p = findChar(s, '<', from); p != std::string_view::npos; p = findChar(s, '<', p + 1))
    if (s.size() - p >= 5 && util::EqualFoldASCII(s.substr(p, 5), "<EOR>")) return p + 5;
  return std::string_view::npos;
}

struct Split {
  std::vector<RecordPiece> pieces;
  std::size_t next = 0;  // where the text left to the next one starts
  bool markup = false;
};

// Runs body(first, last) over [0, n) in blocks of `block` items on the
// process's shared threads and this one. A file is read in many parts, and
// threads started and ended for each part would cost more than they save
// (each start maps a stack and each end unmaps it, which on a virtual
// machine interrupts every processor, the other threads of the read
// included).
template <typename Body>
void inBlocks(std::size_t n, std::size_t block, Body&& body) {
  const std::size_t blocks = (n + block - 1) / block;
  if (blocks < 2) {
    if (n) body(0, n);
    return;
  }
  util::TaskPool::shared().run(blocks, [&](std::size_t b) { body(b * block, std::min(n, (b + 1) * block)); });
}

// The record split of a text that begins with a record, on up to `chunks`
// threads. Each thread splits from a guessed start: just after an "<EOR>"
// near its share of the text. A guess may be wrong, as the "<EOR>" may stand
// inside a value; so the records of a share count only when the share before
// it, split from a true start, ended a record exactly at its guess. Otherwise
// the share is split again from where the one before really ended. Joined in
// order, the records are those of one split from the start.
Split splitRecords(std::string_view text, bool last, std::size_t chunks) {
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < chunks; ++k) {
    const std::size_t guess = afterEORText(text, std::max(text.size() / chunks * k, starts.back()));
    if (guess == std::string_view::npos || guess >= text.size()) break;
    if (guess > starts.back()) starts.push_back(guess);
  }
  const std::size_t n = starts.size();
  auto stopOf = [&](std::size_t j) { return j + 1 < n ? starts[j + 1] : std::string_view::npos; };
  std::vector<Scan> scans(n);
  inBlocks(n, 1, [&](std::size_t first, std::size_t end) {
    for (std::size_t j = first; j < end; ++j) scans[j] = scanRecords(text, starts[j], stopOf(j), last);
  });

  Split out;
  std::size_t total = 0;
  for (const Scan& s : scans) total += s.pieces.size();
  out.pieces.reserve(total);
  std::size_t at = 0;  // a true record start
  for (std::size_t j = 0; j < n; ++j) {
    if (starts[j] != at) {  // the guess fell inside a record
      if (at >= stopOf(j)) continue;  // a record spans the whole share
      scans[j] = scanRecords(text, at, stopOf(j), last);
    }
    Scan& s = scans[j];
    out.pieces.insert(out.pieces.end(), s.pieces.begin(), s.pieces.end());
    out.markup = out.markup || s.markup;
    at = s.next;
    if (s.end != ScanEnd::kCrossed) break;
  }
  out.next = at;
  return out;
}

// ---- fields of one piece ---------------------------------------------------

enum class K {
  kCall, kName, kQth, kState, kCountry, kMode, kComment, kGrid, kMyGrid, kOperator, kStationCall, kRstSent,
  kRstRcvd, kQslSent, kQslRcvd, kVorq, kBand, kFreq, kDxcc, kTxPwr, kRxPwr, kDate, kDateOff, kTimeOn, kTimeOff,
  kSpc, kAppSpc, kKeyType, kAppKeyType, kAppEvent, kOldEvent, kContestId, kSig, kSigInfo, kCount
};

struct KnownField {
  std::string_view name;
  K kind;
};
constexpr KnownField kKnownFields[] = {
    {"CALL", K::kCall},
    {"NAME", K::kName},
    {"QTH", K::kQth},
    {"STATE", K::kState},
    {"COUNTRY", K::kCountry},
    {"MODE", K::kMode},
    {"COMMENT", K::kComment},
    {"GRIDSQUARE", K::kGrid},
    {"MY_GRIDSQUARE", K::kMyGrid},
    {"OPERATOR", K::kOperator},
    {"STATION_CALLSIGN", K::kStationCall},
    {"RST_SENT", K::kRstSent},
    {"RST_RCVD", K::kRstRcvd},
    {"QSL_SENT", K::kQslSent},
    {"QSL_RCVD", K::kQslRcvd},
    {"VORQ", K::kVorq},
    {"BAND", K::kBand},
    {"FREQ", K::kFreq},
    {"DXCC", K::kDxcc},
    {"TX_PWR", K::kTxPwr},
    {"RX_PWR", K::kRxPwr},
    {"QSO_DATE", K::kDate},
    {"QSO_DATE_OFF", K::kDateOff},
    {"TIME_ON", K::kTimeOn},
    {"TIME_OFF", K::kTimeOff},
    {"SPC", K::kSpc},
    {"APP_VORQLOGGER_SPC", K::kAppSpc},
    {"MY_MORSE_KEY_TYPE", K::kKeyType},
    {"APP_VORQLOGGER_KEYTYPE", K::kAppKeyType},
    {"APP_VORQLOGGER_EVENT", K::kAppEvent},
    {"APP_VORQ_EVENT", K::kOldEvent},
    {"CONTEST_ID", K::kContestId},
    {"SIG", K::kSig},
    {"SIG_INFO", K::kSigInfo},
};

// The kind of a known field name (upper case), or K::kCount.
K knownField(std::string_view name) {
  // Names grouped by length: a lookup compares with a handful at most.
  static const auto byLength = [] {
    std::array<std::vector<KnownField>, 32> t;
    for (const auto& f : kKnownFields) t[f.name.size()].push_back(f);
    return t;
  }();
  if (name.size() >= byLength.size()) return K::kCount;
  for (const auto& f : byLength[name.size()])
    if (f.name == name) return f.kind;
  return K::kCount;
}

// The fields that describe a file rather than a contact. A file without
// "<EOH>" may begin with them: those leading ones are its header. Inside a
// record they are the record's own (a converter writes them into each).
bool headerField(std::string_view name) {
  switch (name.empty() ? '\0' : name.front()) {
    case 'A': return name == "ADIF_VER" || name == "APP_VORQLOGGER_QSO_COUNT";
    case 'C': return name == "CREATED_TIMESTAMP";
    case 'P': return name == "PROGRAMID" || name == "PROGRAMVERSION";
    case 'U':  // USERDEF1, USERDEF2, ...
      return name.size() > 7 && name.starts_with("USERDEF") &&
             std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    default: return false;
  }
}

// The fields of one record: the known ones by kind (a later field of a name
// replaces an earlier one), the others straight into AppFields.
struct FieldMap {
  std::array<std::string_view, static_cast<std::size_t>(K::kCount)> val{};
  std::array<bool, static_cast<std::size_t>(K::kCount)> has{};
  std::vector<model::AppFields::Entry> other;  // the other fields, in file order
  bool anyData = false;  // at least one contact field with a non-empty value

  bool present(K k) const { return has[static_cast<std::size_t>(k)]; }
  std::string_view get(K k) const { return present(k) ? val[static_cast<std::size_t>(k)] : std::string_view(); }
  // Ready for the next record; the values are guarded by has.
  void reset() {
    has.fill(false);
    other.clear();
    anyData = false;
  }
};

struct Orphan {
  std::string raw;
  std::string guess;
  std::size_t position;
};

void checkOrphan(std::string_view text, std::size_t position, std::vector<Orphan>& out) {
  if (trim(text).empty()) return;  // the line breaks between fields, mostly
  if (auto o = detectOrphanedData(text)) out.push_back({std::move(o->raw), std::move(o->fieldGuess), position});
}

// `leadingHeader`: the piece begins a text without an end-of-header tag,
// so the header fields before its first other field are the file's header.
void extractFieldsWithNotes(std::string_view s, bool withNotes, FieldMap& fm, std::vector<Orphan>& orphans,
                            bool leadingHeader = false) {
  std::string name;
  // The same tag rule as the record split: a "<" followed by another "<" or
  // a line break before its ">" is text, not a tag (see TagScanner; keep it).
  TagScanner scan(s);
  std::size_t p = 0;
  while (p <= s.size()) {
    auto [lt, gt] = scan.next(p);
    if (lt == TagScanner::npos) {
      if (withNotes && p < s.size()) checkOrphan(s.substr(p), p, orphans);
      break;
    }
    if (withNotes && lt > p) checkOrphan(s.substr(p, lt - p), p, orphans);
    if (gt == TagScanner::npos) break;
    std::string_view tag = s.substr(lt + 1, gt - lt - 1);
    p = gt + 1;
    std::size_t colon = tag.find(':');
    if (colon == std::string_view::npos) continue;  // a tag without data
    std::string_view len = tag.substr(colon + 1);
    len = len.substr(0, len.find(':'));  // the type indicator is ignored
    auto l = parseLength(len);
    if (!l || *l < 0) continue;
    std::size_t avail = s.size() - p;
    std::size_t take = static_cast<std::uint64_t>(*l) < avail ? static_cast<std::size_t>(*l) : avail;
    std::string_view value = trim(s.substr(p, take));
    p += take;

    // Field names are case-insensitive: use the upper-case form (mostly
    // the name as written).
    std::string_view rawName = tag.substr(0, colon);
    bool ascii = true, lower = false;
    for (char c : rawName) {
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      lower = lower || (c >= 'a' && c <= 'z');
    }
    std::string_view upperName = rawName;
    if (!ascii) {
      name = util::ToUpper(rawName);
      upperName = name;
    } else if (lower) {
      name.assign(rawName);
      for (char& c : name) c = upperASCII(c);
      upperName = name;
    }
    if (leadingHeader && headerField(upperName)) {
      // the file's header, not the contact's
    } else if (K k = knownField(upperName); k != K::kCount) {
      leadingHeader = false;
      fm.val[static_cast<std::size_t>(k)] = value;
      fm.has[static_cast<std::size_t>(k)] = true;
      fm.anyData = fm.anyData || !value.empty();
    } else {
      leadingHeader = false;
      fm.other.emplace_back(std::string(upperName), std::string(value));
      fm.anyData = fm.anyData || !value.empty();
    }
    if (p == s.size()) break;
  }
}

// ---- values ----------------------------------------------------------------

bool twoDigits(std::string_view s, std::size_t at, int& v) {
  char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  v = (a - '0') * 10 + (b - '0');
  return true;
}

std::optional<model::Date> parseDate(std::string_view v) {
  if (v.size() < 8) return std::nullopt;
  int y1, y2, m, d;
  if (!twoDigits(v, 0, y1) || !twoDigits(v, 2, y2) || !twoDigits(v, 4, m) || !twoDigits(v, 6, d)) return std::nullopt;
  return model::MakeDate(y1 * 100 + y2, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::optional<model::TimeOfDay> parseTime(std::string_view v) {
  v = trim(v);
  int h, m, sec = 0;
  if (v.size() < 4) return std::nullopt;
  if (!twoDigits(v, 0, h) || !twoDigits(v, 2, m)) return std::nullopt;
  if (v.size() >= 6 && !twoDigits(v, 4, sec)) return std::nullopt;
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return model::TimeOfDay::FromHMS(h, m, sec);
}

const RE2& memberPattern() {
  static const RE2 re(R"((?i)VORQ\s*[#:]\s*(\d+[DHJ]?))");
  return re;
}

// The member number written in free text ("VORQ #1234h"), as written.
std::string memberNumberIn(std::string_view text) {
  // Most comments never name the club: skip the pattern for them.
  bool mention = false;
  for (std::size_t i = 0; i + 4 <= text.size() && !mention; ++i)
    mention = util::EqualFoldASCII(text.substr(i, 4), "VORQ");
  if (!mention) return {};
  std::string num;
  if (!RE2::PartialMatch(text, memberPattern(), &num)) return {};
  return num;
}

// A power in watts: a plain number, or one the contact form would accept
// ("15W", "5 w"); finite and not negative.
std::optional<double> readPower(std::string_view v) {
  auto f = util::ParseDecimal(v);  // finite or nothing
  if (!f)
    if (auto [ok, watts] = util::ParsePowerLenient(v); ok && std::isfinite(watts)) f = watts;
  if (!f || *f < 0) return std::nullopt;
  return f;
}

// What a record leaves out and reading derives, once its fields are read
// and its member number found.
void deriveMissingValues(QSO& q) {
  // 6. Band from frequency.
  if (q.Band.empty() && !q.Freq.empty())
    if (auto f = util::ParseDecimal(q.Freq); f && *f > 0) q.Band = util::BandFromFreq(*f);
  // 7. Country from the entity code.
  if (q.Country.empty() && q.DXCC != 0) q.Country = dxcc::EntityName(q.DXCC);
  // 8. SPC from state and country.
  if (q.SPC.empty() || (q.SPC == "UNK" && (!q.State.empty() || !q.Country.empty())))
    if (std::string spc = util::ComputeSPC(q.State, q.Country); !spc.empty()) q.SPC = std::move(spc);
  // 9. End date past midnight.
  if (!q.DateOff && q.Date && q.TimeOn && q.TimeOff && q.TimeOff->seconds < q.TimeOn->seconds)
    q.DateOff = model::NextDay(*q.Date);
}

// Fills q, a new contact, from the fields (the other fields are moved). A
// value that cannot be read into its typed field (a frequency "14.0x74", a
// power "KW", a date "2024-3-1") is kept under its own name, so that saving
// writes back what the file held instead of losing it.
void parseRecordWithNotes(FieldMap& fm, QSO& q) {
  auto text = [&](K k, model::Text& dst) {
    if (fm.present(k)) dst = fm.get(k);
  };
  auto keep = [&](K k, std::string_view name) {
    if (!fm.get(k).empty()) fm.other.emplace_back(std::string(name), std::string(fm.get(k)));
  };
  text(K::kCall, q.Call);
  text(K::kName, q.Name);
  text(K::kQth, q.QTH);
  text(K::kState, q.State);
  text(K::kCountry, q.Country);
  text(K::kMode, q.Mode);
  text(K::kComment, q.Comment);
  text(K::kGrid, q.Grid);
  text(K::kMyGrid, q.MyGrid);
  text(K::kOperator, q.Operator);
  text(K::kStationCall, q.StationCallsign);
  text(K::kRstSent, q.RSTSent);
  text(K::kRstRcvd, q.RSTRcvd);
  text(K::kQslSent, q.QSLSent);
  text(K::kQslRcvd, q.QSLRcvd);
  text(K::kVorq, q.VORQ);
  if (fm.present(K::kBand)) q.Band = util::ToLower(fm.get(K::kBand));
  if (fm.present(K::kFreq)) {
    if (auto f = util::ParseDecimal(fm.get(K::kFreq)))
      q.Freq = util::FormatFreqMHz(*f);
    else
      keep(K::kFreq, "FREQ");
  }
  if (fm.present(K::kDxcc)) {
    if (auto d = util::ParseInt64(fm.get(K::kDxcc)))
      q.DXCC = *d;
    else
      keep(K::kDxcc, "DXCC");
  }
  auto power = [&](K k, std::string_view name, double& watts, bool& has) {
    if (!fm.present(k)) return;
    if (auto w = readPower(fm.get(k)))
      watts = *w, has = true;
    else
      keep(k, name);
  };
  power(K::kTxPwr, "TX_PWR", q.TXPower, q.HasTXPower);
  power(K::kRxPwr, "RX_PWR", q.RXPower, q.HasRXPower);
  auto readDate = [&](K k, std::string_view name, std::optional<model::Date>& dst) {
    if (!fm.present(k)) return;
    if (!(dst = parseDate(fm.get(k)))) keep(k, name);
  };
  readDate(K::kDate, "QSO_DATE", q.Date);
  readDate(K::kDateOff, "QSO_DATE_OFF", q.DateOff);
  auto readTime = [&](K k, std::string_view name, std::optional<model::TimeOfDay>& dst) {
    if (!fm.present(k)) return;
    if (!(dst = parseTime(fm.get(k)))) keep(k, name);
  };
  readTime(K::kTimeOn, "TIME_ON", q.TimeOn);
  readTime(K::kTimeOff, "TIME_OFF", q.TimeOff);
  // Our own SPC field wins over the plain one of other programs.
  if (fm.present(K::kAppSpc) && (!fm.get(K::kAppSpc).empty() || !fm.present(K::kSpc)))
    q.SPC = fm.get(K::kAppSpc);
  else if (fm.present(K::kSpc))
    q.SPC = fm.get(K::kSpc);
  text(K::kKeyType, q.KeyType);
  if (q.KeyType.empty()) text(K::kAppKeyType, q.KeyType);
  if (!fm.get(K::kAppEvent).empty()) q.VorqEvent = fm.get(K::kAppEvent);
  if (q.VorqEvent.empty()) text(K::kOldEvent, q.VorqEvent);
  // The entries move into storage of their exact size; fm.other keeps its
  // own for the next record.
  if (!fm.other.empty())
    q.AppFields = model::AppFields::FromEntries(
        std::vector<model::AppFields::Entry>(std::make_move_iterator(fm.other.begin()),
                                             std::make_move_iterator(fm.other.end())));

  // 1. Event from the contest identifier.
  std::string_view contest = fm.get(K::kContestId);
  if (std::string ev = CanonicalVorqEvent(contest); !ev.empty()) {
    if (q.VorqEvent.empty()) q.VorqEvent = std::move(ev);
  } else if (!contest.empty()) {
    q.ContestID = contest;
  }
  // 2. Member number from the comment.
  if (q.VORQ.empty() && !q.Comment.empty()) q.VORQ = memberNumberIn(q.Comment);
  // 3. Special-interest group.
  std::string_view sig = fm.get(K::kSig), sigInfo = fm.get(K::kSigInfo);
  const bool clubSig = util::EqualFoldASCII(sig, "VORQ");
  if (clubSig) {
    if (!sigInfo.empty() && q.VORQ.empty()) q.VORQ = sigInfo;
  } else {
    // Another group's activity, or a reference without its group: kept as
    // it stands.
    if (!sig.empty()) q.AppFields.Set("SIG", sig);
    if (!sigInfo.empty()) q.AppFields.Set("SIG_INFO", sigInfo);
  }
  // 4. Member number from the award field.
  if (q.VORQ.empty())
    if (const std::string* award = q.AppFields.Find("AWARD"); award && !award->empty())
      q.VORQ = memberNumberIn(*award);
  // 5. Club exchange.
  q.IsVORQExchange = clubSig || !q.VorqEvent.empty() || (!q.VORQ.empty() && !util::EqualFoldASCII(q.VORQ, "NONE"));
  deriveMissingValues(q);
}

// ---- the whole text --------------------------------------------------------

// What the first stage found in one piece of record text.
enum class PieceKind : std::uint8_t {
  kBlank,    // only white space
  kNoData,   // text, but no field with data (such as a bare end-of-file marker)
  kContact,  // a contact, parsed into its slot
};
constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

// Reads the record text, given whole or in consecutive parts, into
// log.QSOs: the same contacts, numbers, notes and line numbers either way.
class RecordsReader {
 public:
  // `headerless`: the text had no end-of-header tag, so its first piece may
  // begin with the file's header fields.
  RecordsReader(model::LogFile& log, ImportSummary* summary, bool withNotes, const HeaderLines& hl,
                std::int64_t firstLine, const ReadTuning& tuning, bool headerless)
      : log_(log), summary_(summary), withNotes_(withNotes), tuning_(tuning), line_(firstLine),
        shift_(hl.laterLineShift), headerPending_(headerless) {}

  // The record text holds about this many bytes in all: room for the
  // contacts is then made once, from the first part's share.
  void expectBytes(std::size_t total) { expected_ = total; }

  // Reads the next part of the record text (the last one when `last`);
  // answers how much of it was used. The rest, a record not ended in it,
  // must begin the next part.
  std::size_t feed(std::string_view text, bool last);

  // Whether the text held any ADIF markup (an end-of-record tag or a field).
  bool markup() const { return markup_; }

 private:
  std::size_t chunks(std::size_t bytes) const {
    if (bytes < tuning_.parallelMinBytes) return 1;
    if (tuning_.chunks) return tuning_.chunks;
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  }
  void makeRoom(std::size_t count, std::size_t bytesSoFar, bool parallel);

  model::LogFile& log_;
  ImportSummary* summary_;
  bool withNotes_;
  const ReadTuning& tuning_;
  std::int64_t line_;       // the line at the start of the next part
  std::int64_t shift_;      // see HeaderLines::laterLineShift
  std::size_t base_ = 0;    // where the next part starts in the record text
  std::size_t expected_ = 0;
  bool markup_ = false;
  bool headerPending_;  // no piece with text read yet from a text without "<EOH>"
};

// A log that is read is mostly opened, and an open log grows: room for the
// contacts of the next sessions saves the first add from moving every
// contact (and touching twice the memory) into a list sized exactly. Read
// in parts, the room is made from the contacts of the first part and the
// size of the whole.
void RecordsReader::makeRoom(std::size_t count, std::size_t bytesSoFar, bool parallel) {
  auto& qsos = log_.QSOs;
  if (qsos.capacity() >= count) return;
  std::size_t want = count;
  if (expected_ > bytesSoFar && bytesSoFar > 0)
    want = static_cast<std::size_t>(static_cast<double>(count) * static_cast<double>(expected_) /
                                    static_cast<double>(bytesSoFar)) +
           1;
  qsos.reserve(want + want / 16);
  if (!parallel) return;
  util::AdviseHugePages(qsos.data(), qsos.capacity() * sizeof(QSO));
  // The room the contacts will take is faulted in on all the threads now:
  // made by the resize below, every page of it would be zeroed by the
  // system on this thread alone, and for a large log on a virtual machine
  // that costs more than the whole parse. The bytes are raw storage until
  // the resize constructs the contacts over them.
  if (want <= qsos.size()) return;
  char* const fresh = reinterpret_cast<char*>(qsos.data() + qsos.size());
  const std::size_t bytes = (want - qsos.size()) * sizeof(QSO);
  constexpr std::size_t kPage = 4096, kPagesPerBlock = 512;
  inBlocks((bytes + kPage - 1) / kPage, kPagesPerBlock, [fresh](std::size_t first, std::size_t end) {
    for (std::size_t page = first; page < end; ++page) static_cast<volatile char*>(fresh)[page * kPage] = 0;
  });
}

std::size_t RecordsReader::feed(std::string_view text, bool last) {
  const Split split = splitRecords(text, last, chunks(text.size()));
  markup_ = markup_ || split.markup;
  const std::vector<RecordPiece>& pieces = split.pieces;
  const std::size_t n = pieces.size();
  auto& qsos = log_.QSOs;

  // Every piece with text gets a contact slot, in order, and the contacts
  // are parsed straight into their slots (the pieces without data are
  // closed up afterwards).
  const bool parallel = text.size() >= tuning_.parallelMinBytes;
  const std::size_t firstSlot = qsos.size();
  std::vector<std::size_t> slots(n, kNoSlot);
  std::size_t used = firstSlot;
  std::size_t headerPiece = kNoSlot;  // the piece that may begin with the file's header
  for (std::size_t i = 0; i < n; ++i)
    if (!trim(pieces[i].content).empty()) {
      if (std::exchange(headerPending_, false)) headerPiece = i;
      slots[i] = used++;
    }
  makeRoom(used, base_ + split.next, parallel);
  qsos.resize(used);

  // First stage, in parallel for a large text: every piece on its own. The
  // pieces share nothing, so the result does not depend on how they were
  // shared out.
  const std::size_t block = std::max<std::size_t>(tuning_.block, 1);
  std::vector<PieceKind> kinds(n, PieceKind::kBlank);
  std::vector<std::vector<std::pair<std::size_t, Orphan>>> blockOrphans((n + block - 1) / block);
  // Line feeds before each record text since the start of the one before (the
  // second stage adds them up), counted here with the rest of the work.
  std::vector<std::size_t> linesBefore(summary_ ? n : 0);
  auto parseBlock = [&](std::size_t first, std::size_t end) {
    FieldMap fm;
    std::vector<Orphan> orphans;
    auto& found = blockOrphans[first / block];
    for (std::size_t i = first; i < end; ++i) {
      if (summary_) {
        const std::size_t from = i ? pieces[i - 1].startPos : 0;
        linesBefore[i] = static_cast<std::size_t>(countLF(text.substr(from, pieces[i].startPos - from)));
      }
      if (slots[i] == kNoSlot) continue;
      fm.reset();
      orphans.clear();
      extractFieldsWithNotes(trim(pieces[i].content), withNotes_, fm, orphans, i == headerPiece);
      for (Orphan& o : orphans) found.emplace_back(i, std::move(o));
      if (!fm.anyData) {
        kinds[i] = PieceKind::kNoData;
        continue;
      }
      kinds[i] = PieceKind::kContact;
      parseRecordWithNotes(fm, qsos[slots[i]]);
    }
  };
  if (parallel) {
    inBlocks(n, block, parseBlock);
  } else {
    for (std::size_t first = 0; first < n; first += block) parseBlock(first, std::min(n, first + block));
  }

  // Second stage, in file order: line numbers and notes, and the contacts
  // closed up over the pieces that held none.
  std::size_t counted = 0;  // line feeds counted up to here
  std::size_t kept = firstSlot;
  std::size_t nextOrphan = 0;  // in the list of the block of piece i
  for (std::size_t i = 0; i < n; ++i) {
    if (i % block == 0) nextOrphan = 0;
    const RecordPiece& piece = pieces[i];
    if (summary_) {  // line numbers serve only the notes
      if (base_ + piece.startPos > 0) line_ += std::exchange(shift_, 0);
      line_ += static_cast<std::int64_t>(linesBefore[i]);
      counted = piece.startPos;
    }
    if (kinds[i] == PieceKind::kBlank) continue;
    if (summary_) {
      const std::string_view content = trim(piece.content);
      std::size_t at = 0;
      std::int64_t lineAt = line_;
      auto& found = blockOrphans[i / block];
      for (; nextOrphan < found.size() && found[nextOrphan].first == i; ++nextOrphan) {
        Orphan& o = found[nextOrphan].second;
        lineAt += countLF(content.substr(at, o.position - at));
        at = o.position;
        ++summary_->OrphanedFields;
        summary_->Notes.push_back({lineAt, std::string(kCategoryIgnored), std::move(o.raw), std::move(o.guess)});
      }
    }
    if (kinds[i] != PieceKind::kContact) continue;
    if (summary_) ++summary_->TotalRecords;
    if (kept != slots[i]) qsos[kept] = std::move(qsos[slots[i]]);
    qsos[kept].OriginalIndex = static_cast<std::int64_t>(kept);
    ++kept;
  }
  qsos.erase(qsos.begin() + static_cast<std::ptrdiff_t>(kept), qsos.end());
  if (summary_) {
    line_ += countLF(text.substr(counted, split.next - counted));
    summary_->LoadedRecords = static_cast<std::int64_t>(qsos.size());
  }
  base_ += split.next;
  return split.next;
}

// The header of a text: the end-of-header tag and the header lines after
// it. Answers the record text (a part of `text`, or of hl.owned).
struct Head {
  HeaderLines hl;
  std::int64_t firstLine = 1;
  bool eoh = false;
};
Head readHead(std::string_view text, model::LogFile& log) {
  Head h;
  std::int64_t c = 0;
  if (std::size_t eoh = findEOH(text); eoh != std::string_view::npos) {
    c = countLF(text.substr(0, eoh));
    text = text.substr(eoh + 5);
    h.eoh = true;
  }
  h.hl = parseSprintHeadersWithLineCount(text, log);
  h.firstLine = c + h.hl.counted + 1;
  return h;
}

ParseResult parseWhole(std::string_view text, bool withNotes, const ReadTuning& tuning) {
  ParseResult res;
  if (withNotes) res.summary.emplace();
  Head head = readHead(text, res.log);
  RecordsReader reader(res.log, res.summary ? &*res.summary : nullptr, withNotes, head.hl, head.firstLine, tuning,
                       !head.eoh);
  reader.feed(head.hl.text, true);
  res.adif = head.eoh || reader.markup() || trim(text).empty();
  return res;
}

util::Error readError() {
  return util::fail("error reading file: " + (errno ? util::ErrnoText(errno) : std::string("read failed"))).error();
}

// Appends up to n bytes of the stream to buf; answers how many came.
std::size_t appendFrom(std::istream& in, std::string& buf, std::size_t n) {
  const std::size_t old = buf.size();
  if (in.exceptions() == std::ios::goodbit) {
    // Not zeroed first: the read fills the bytes. (Only on a stream that
    // does not throw: the buffer may not be left by an exception while it
    // is being filled.)
    buf.resize_and_overwrite(old + n, [&](char* p, std::size_t) {
      in.read(p + old, static_cast<std::streamsize>(n));
      return old + static_cast<std::size_t>(in.gcount());
    });
  } else {
    buf.resize(old + n);
    in.read(buf.data() + old, static_cast<std::streamsize>(n));
    buf.resize(old + static_cast<std::size_t>(in.gcount()));
  }
  return buf.size() - old;
}

// Room for the parts of a large file and what is carried from one to the
// next (the buffer then never grows), faulted in on all threads at once:
// taken by the reads, every page of it would be zeroed by the system on
// this thread alone, while the other threads wait for the part.
void makeReadRoom(std::string& buf, std::size_t bytes) {
  constexpr std::size_t kPage = 4096, kPagesPerBlock = 64;
  buf.resize_and_overwrite(bytes, [](char* p, std::size_t n) {
    inBlocks((n + kPage - 1) / kPage, kPagesPerBlock, [p](std::size_t first, std::size_t end) {
      for (std::size_t page = first; page < end; ++page) static_cast<volatile char*>(p)[page * kPage] = 0;
    });
    return std::size_t{0};
  });
}

}  // namespace

// The state of a read in parts. The result sits here, at a fixed address,
// as the records reader fills it.
struct StreamRead::Impl {
  Impl(std::istream& s, bool notes, const ReadTuning& t) : in(s), withNotes(notes), tuning(t) {}

  std::istream& in;
  bool withNotes;
  ReadTuning tuning;
  std::string buf;
  std::size_t total = 0;  // the bytes left in the stream at the start, when it tells
  std::optional<ParseResult> res;
  std::optional<RecordsReader> reader;
  std::size_t at = 0;  // where the record text left to read starts in buf
  std::streampos origin = -1;  // where the stream started, when it can go back there
  // The text has no end-of-header tag as far as read: one coming later
  // would make everything before it the header.
  bool watchEOH = false;

  // Appends up to n bytes; answers whether the end came.
  util::Result<bool> readPart(std::size_t n) {
    try {
      errno = 0;
      const bool end = appendFrom(in, buf, n) < n;
      if (in.bad()) return util::fail(readError());
      return end;
    } catch (const std::exception& e) {
      return util::fail(std::string("error reading file: ") + e.what());
    }
  }

  // Reads the rest into buf and parses it all at once.
  util::Status whole(bool end) {
    while (!end) {
      auto r = readPart(std::max<std::size_t>(tuning.window, total > buf.size() ? total - buf.size() + 1 : 0));
      if (!r) return util::fail(r.error());
      end = *r;
    }
    res = parseWhole(buf, withNotes, tuning);
    std::string().swap(buf);
    if (!res->adif) return util::fail(kNotADIF);
    return {};
  }

  util::Status start();
  util::Status rest();
};

util::Status StreamRead::Impl::start() {
  try {
    errno = 0;
    // The first read comes before anything else: a folder opens like a
    // file, and only reading it tells (a folder also reports a length of
    // its own, which is no size of data).
    if (in.peek() == std::char_traits<char>::eof() && in.bad()) return util::fail(readError());
  } catch (const std::exception& e) {
    return util::fail(std::string("error reading file: ") + e.what());
  }
  // What is left of a file (or any stream that can tell its length): the
  // size of the whole, for the room made for the contacts.
  if (std::streambuf* sb = in.exceptions() == std::ios::goodbit ? in.rdbuf() : nullptr) {
    const auto here = sb->pubseekoff(0, std::ios::cur, std::ios::in);
    const auto end = here != std::streampos(-1) ? sb->pubseekoff(0, std::ios::end, std::ios::in) : std::streampos(-1);
    if (end != std::streampos(-1) && sb->pubseekpos(here, std::ios::in) == here && end > here) {
      total = static_cast<std::size_t>(end - here);
      origin = here;
    }
  }
  const std::size_t window = std::max<std::size_t>(tuning.window, 64);
  tuning.window = window;
  // A file that fits in one part (most logs) is read in one go.
  const bool inOneGo = total > 0 && total <= 2 * window;
  if (total > 0 && !inOneGo) makeReadRoom(buf, window + window / 8);
  auto first = readPart(inOneGo ? total + 1 : window);
  if (!first) return util::fail(first.error());
  if (*first) return whole(true);

  res.emplace();
  if (withNotes) res->summary.emplace();
  Head head = readHead(buf, res->log);
  // With header lines that fill the whole part, where the records begin is
  // only known from the whole text. Without an end-of-header tag, the
  // records begin at the start unless such a tag comes later: the text is
  // read in parts only from a stream that can then go back to its start,
  // and when the first part shows ADIF (so that only the stream can fail).
  if (!head.hl.reachedRecords ||
      (!head.eoh && (origin == std::streampos(-1) ||
                     !scanRecords(head.hl.text, 0, std::string_view::npos, false).markup))) {
    res.reset();
    return whole(false);
  }
  watchEOH = !head.eoh;
  reader.emplace(res->log, res->summary ? &*res->summary : nullptr, withNotes, head.hl, head.firstLine, tuning,
                 !head.eoh);
  if (!head.hl.owned.empty()) {
    buf = std::move(head.hl.owned);
    at = 0;
  } else {
    at = static_cast<std::size_t>(head.hl.text.data() - buf.data());
  }
  if (total > at) reader->expectBytes(total - at);
  return {};
}

util::Status StreamRead::Impl::rest() {
  for (bool end = false;;) {
    at += reader->feed(std::string_view(buf).substr(at), end);
    if (end) break;
    // The record not ended yet moves to the front, and the next part comes
    // after it (at least as much again, so that a long record is not split
    // over and over).
    buf.erase(0, at);
    at = 0;
    const std::size_t carried = buf.size();
    auto r = readPart(std::max(tuning.window, carried));
    if (!r) return util::fail(r.error());
    end = *r;
    if (watchEOH && findEOH(std::string_view(buf).substr(carried >= 4 ? carried - 4 : 0)) != std::string_view::npos) {
      // The text has a header after all: read again, whole.
      reader.reset();
      res.reset();
      buf.clear();
      in.clear();
      if (in.rdbuf()->pubseekpos(origin, std::ios::in) != origin) return util::fail(readError());
      return whole(false);
    }
  }
  reader.reset();
  std::string().swap(buf);
  return {};
}

StreamRead::StreamRead(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamRead::StreamRead(StreamRead&&) noexcept = default;
StreamRead& StreamRead::operator=(StreamRead&&) noexcept = default;
StreamRead::~StreamRead() = default;

util::Result<StreamRead> StreamRead::Start(std::istream& in, bool withNotes, const ReadTuning& tuning) {
  auto impl = std::make_unique<Impl>(in, withNotes, tuning);
  if (auto s = impl->start(); !s) return util::fail(s.error());
  return StreamRead(std::move(impl));
}

bool StreamRead::Pending() const { return impl_->reader.has_value(); }

util::Result<ParseResult> StreamRead::Finish() {
  if (impl_->reader)
    if (auto s = impl_->rest(); !s) return util::fail(s.error());
  return std::move(*impl_->res);
}

std::string CanonicalVorqEvent(std::string_view contestId) {
  std::string t = util::ToUpper(trim(contestId));
  std::string_view r = t;
  if (t.size() >= 4 && t.starts_with("VORQ")) {
    r.remove_prefix(4);
    while (!r.empty() && (r.front() == ' ' || r.front() == '-')) r.remove_prefix(1);
    while (!r.empty() && (r.back() == ' ' || r.back() == '-')) r.remove_suffix(1);
  }
  for (std::string_view code : {"QDR", "GRM", "VQP", "LPW", "QDRA", "QDRE"})
    if (r == code) return "VORQ-" + std::string(r);
  if (r == "QDR-A") return "VORQ-QDRA";
  if (r == "QDR-E") return "VORQ-QDRE";
  if (t.size() > 4 && t.starts_with("VORQ-")) return t;
  return {};
}

void NormalizeAsRead(model::QSO& q) {
  auto trimmed = [](model::Text& t) {
    if (const std::string_view v = trim(t.view()); v.size() != t.size()) t = std::string(v);
  };
  for (model::Text* t : {&q.Call, &q.Name, &q.QTH, &q.State, &q.Country, &q.VORQ, &q.Freq, &q.Band, &q.Mode,
                         &q.KeyType, &q.RSTSent, &q.RSTRcvd, &q.QSLSent, &q.QSLRcvd, &q.Grid, &q.MyGrid, &q.Comment,
                         &q.SPC, &q.Operator, &q.StationCallsign, &q.ContestID, &q.VorqEvent})
    trimmed(*t);
  if (std::any_of(q.Band.view().begin(), q.Band.view().end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    q.Band = util::ToLower(q.Band.view());
  if (std::any_of(q.AppFields.begin(), q.AppFields.end(),
                  [](const auto& e) { return trim(e.second).size() != e.second.size(); })) {
    std::vector<model::AppFields::Entry> entries;
    entries.reserve(q.AppFields.size());
    for (const auto& [name, value] : q.AppFields) entries.emplace_back(name, std::string(trim(value)));
    q.AppFields = model::AppFields::FromEntries(std::move(entries));
  }
  // The member number, as reading finds it when the record has none.
  if (q.VORQ.empty() && !q.Comment.empty()) q.VORQ = memberNumberIn(q.Comment);
  if (q.VORQ.empty())
    if (const std::string* award = q.AppFields.Find("AWARD"); award && !award->empty())
      q.VORQ = memberNumberIn(*award);
  deriveMissingValues(q);
}

ParseResult ParseText(std::string_view text, bool withNotes, const ReadTuning& tuning) {
  return parseWhole(text, withNotes, tuning);
}

ParseResult ParseText(std::string_view text, bool withNotes) { return ParseText(text, withNotes, ReadTuning{}); }

util::Result<ParseResult> parseReaderInternal(std::istream& in, bool withNotes, const ReadTuning& tuning) {
  auto read = StreamRead::Start(in, withNotes, tuning);
  if (!read) return util::fail(read.error());
  return read->Finish();
}

util::Result<ParseResult> parseReaderInternal(std::istream& in, bool withNotes) {
  return parseReaderInternal(in, withNotes, ReadTuning{});
}

util::Result<ParseResult> ParseReaderWithNotes(std::istream& in, std::string fileName) {
  auto r = parseReaderInternal(in, true);
  if (r) r->summary->FileName = std::move(fileName);
  return r;
}

}  // namespace vorq::adif
