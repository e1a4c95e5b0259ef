/*
 * Converts contacts between the stored model, the records sent to windows and the texts of an add
 * or edit, and also searches and keys them. On the way in, sanitizeQSOTextFields cleans the texts,
 * parseQSOInput checks them and yields typed values, and applyQSOInput writes those to a contact,
 * so a failed parse never leaves one half changed. On the way out, qsoToQSOData builds the record,
 * and editInputOf reuses it to make an edit body that parses back. The search and station-call
 * helpers only read the contact list. Nothing here keeps state between calls.
 */
#include "app/log/qso_input.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "adif/reader.hpp"
#include "dxcc/entity.hpp"
#include "util/band.hpp"
#include "util/freq.hpp"
#include "util/json_text.hpp"
#include "util/number.hpp"
#include "util/parallel.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/validate.hpp"

namespace vorq::app {

namespace {

// A missing date gives an empty text; 7 March 2024 gives "2024-03-07", the form that the error
// message of parseQSOInput asks for.
std::string formatDate(const std::optional<model::Date>& d) {
  if (!d) return {};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                     static_cast<unsigned>(d->day()));
}

std::optional<model::Date> parseDate(std::string_view s) {
  const auto days = util::ParseDate(s);
  if (!days) return std::nullopt;
  return model::Date{*days};
}

std::optional<model::TimeOfDay> parseTime(std::string_view s) {
  const auto secs = util::parseTimeWithSeconds(s);
  if (!secs) return std::nullopt;
  return model::TimeOfDay{static_cast<std::int32_t>(secs->count())};
}

// Codes that parseQSOInput keeps as SPC only, without copying them into an empty state.
bool territorySPC(std::string_view spc) { return spc == "GU" || spc == "PR" || spc == "VI"; }

}  // namespace

void fixKeywordKeys(boost::json::value& v) {
  if (auto* o = v.if_object()) {
    if (auto it = o->find("Operator"); it != o->end()) {
      // Keep the key's place: rebuild the object in order.
      boost::json::object out;
      out.reserve(o->size());
      // The values are copied because *o is still being read. If an object holds both spellings,
      // emplace keeps the one that comes first.
      for (auto& [k, val] : *o) out.emplace(k == "Operator" ? std::string_view("operator") : std::string_view(k), val);
      *o = std::move(out);
    }
    // This runs after the rebuild, so the recursion reaches the values of the new object and not
    // those of the replaced one.
    for (auto& [k, val] : *o) fixKeywordKeys(val);
  } else if (auto* a = v.if_array()) {
    for (auto& e : *a) fixKeywordKeys(e);
  }
}

boost::json::value toJSON(const QSOData& d) {
  auto v = util::json::toValue(d);
  fixKeywordKeys(v);
  return v;
}

void appendQSODataText(std::string& out, const QSOData& d) {
  // The buffer may already hold other records, so the search for the key starts where this one
  // begins.
  const std::size_t from = out.size();
  util::json::appendText(out, d);
  // Every quote inside a text value is written escaped, so the quoted name
  // after a comma stands only where it is the key; it is never the first.
  constexpr std::string_view kWritten = ",\"Operator\":";
  // Offset 2 skips the comma and the quote and lands on the "O". Changing one byte in place keeps
  // the length; an empty operator is left out of the text, so finding nothing is normal.
  if (const std::size_t at = out.find(kWritten, from); at != std::string::npos) out[at + 2] = 'o';
}

void acceptContactAnswer(boost::json::value& body) {
  auto* o = body.if_object();
  if (!o) return;
  for (auto& [key, v] : *o) {
    const bool numeric = util::EqualFoldASCII(key, "dxcc") || util::EqualFoldASCII(key, "txPower") ||
                         util::EqualFoldASCII(key, "rxPower");
    // Texts and nulls pass through untouched; a number such as 291 becomes "291", which
    // parseQSOInput can then check like typed input.
    if (!numeric) continue;
    if (v.is_int64()) v = std::to_string(v.get_int64());
    else if (v.is_uint64()) v = std::to_string(v.get_uint64());
    else if (v.is_double()) v = util::json::formatNumber(v.get_double());
  }
  const auto* event = util::json::findKey(*o, "vorqEvent");
  // A contestId key already in the body wins over the event tag. In a written record an empty
  // contestId is left out, so a contact with just an event gets here without one.
  if (event && event->is_string() && !event->get_string().empty() && !util::json::findKey(*o, "contestId")) {
    // The tag is copied first because inserting a key can reallocate the object, which would leave
    // `event` pointing at freed storage.
    boost::json::string tag = event->get_string();
    (*o)["contestId"] = std::move(tag);
  }
}

// Leaves masterIndex at 0, since the contact itself doesn't know its position in the log; a caller
// that needs it must set it.
QSOData qsoToQSOData(const model::QSO& q, std::int64_t rowNum) {
  QSOData d;
  d.rowNum = rowNum;
  d.uid = q.Serial.value;
  d.date = formatDate(q.Date);
  d.timeOn = model::FormatHHMMSSColon(q.TimeOn);
  d.timeOff = model::FormatHHMMSSColon(q.TimeOff);
  d.call = q.Call;
  d.name = q.Name;
  d.freq = q.Freq;
  d.band = q.Band;
  d.mode = q.Mode;
  d.rstSent = q.RSTSent;
  d.rstRcvd = q.RSTRcvd;
  d.vorq = q.VORQ;
  d.qth = q.QTH;
  d.state = q.State;
  d.country = q.Country;
  d.spc = q.SPC;
  d.dxcc = q.DXCC;
  const bool s = q.QSLSent == "Y", r = q.QSLRcvd == "Y";
  // Sent and received give "S/R", one alone "S" or "R". Values other than exactly "Y" count as no
  // here but still travel unchanged in qslSent and qslRcvd.
  d.qsl = s && r ? "S/R" : s ? "S" : r ? "R" : "";
  d.qslSent = q.QSLSent;
  d.qslRcvd = q.QSLRcvd;
  d.grid = q.Grid;
  // The flag tells an unknown power from a stored 0: without it the optional stays empty and the
  // key is left out of the JSON.
  if (q.HasTXPower) d.txPower = q.TXPower;
  if (q.HasRXPower) d.rxPower = q.RXPower;
  d.keyType = q.KeyType;
  d.modified = q.Modified;
  d.comment = q.Comment;
  d.contestId = q.ContestID;
  d.vorqEvent = q.VorqEvent;
  d.stationCallsign = q.StationCallsign;
  d.Operator = q.Operator;
  d.myGrid = q.MyGrid;
  return d;
}

// Changes the input in place. It has to run before parseQSOInput, which copies the input into its
// result, or the uncleaned texts are what applyQSOInput stores.
void sanitizeQSOTextFields(AddQSOInput& in) {
  in.name = util::FoldAccentsToASCII(in.name);
  in.qth = util::FoldAccentsToASCII(in.qth);
  in.country = util::NormalizeTextToASCII(in.country);
  in.comment = util::NormalizeTextToASCII(in.comment);
}

// Works on a local result and hands it over only at the end, so every failure returns a message
// with `parsed` empty. The order of the checks decides which message a body with several errors
// gets.
ParseOutcome parseQSOInput(const AddQSOInput& in, const ParseContext& ctx) {
  ParseOutcome out;
  ParsedQSOInput p;
  p.in = in;
  p.date = parseDate(in.date);
  if (!p.date) return {"Invalid date format (use YYYY-MM-DD)", {}, {}};
  p.timeOn = parseTime(in.timeOn);
  if (!p.timeOn) return {"Invalid time format (use HH:MM or HH:MM:SS)", {}, {}};
  if (!in.timeOff.empty()) {
    p.timeOff = parseTime(in.timeOff);
    if (!p.timeOff) return {"Invalid end time format (use HH:MM or HH:MM:SS)", {}, {}};
  }
  if (in.call.empty()) return {"Callsign is required", {}, {}};
  // An unset isSelfQSO skips this check. The warning is filled beside the message so that the
  // caller can ask the user and send the same body again with confirmSelfQSO set.
  if (ctx.isSelfQSO && ctx.isSelfQSO(in.call) && !in.confirmSelfQSO) {
    return {"Self-QSO detected", std::string(kSelfQSOWarning), {}};
  }
  // An end earlier than the start is taken as the next day: 23:50 to 00:10 crosses midnight, while
  // equal times stay on the same date. Without an end time dateOff stays empty too.
  if (p.timeOff) p.dateOff = *p.timeOff < *p.timeOn ? model::NextDay(*p.date) : *p.date;
  p.band = util::NormalizeBand(in.band);

  // Validation comes first because the lenient parse below drops the first half of its result and
  // so would not report a bad text.
  if (auto m = util::ValidatePower(in.txPower); !m.empty()) return {"TX " + m, {}, {}};
  if (auto m = util::ValidatePower(in.rxPower); !m.empty()) return {"RX " + m, {}, {}};
  if (auto t = util::TrimSpace(in.txPower); !t.empty()) {
    p.txPower = util::ParsePowerLenient(t).second;
    p.hasTXPower = true;
  }
  if (auto t = util::TrimSpace(in.rxPower); !t.empty()) {
    p.rxPower = util::ParsePowerLenient(t).second;
    p.hasRXPower = true;
  }
  if (auto t = util::TrimSpace(in.dxcc); !t.empty()) {
    // Accepts plain digits or one sign followed by digits: "291" and "-1" pass, "+" and "29a"
    // don't. A number that ParseInt64 cannot read gets the same message, and a blank text leaves
    // the code at 0.
    const bool digits = t.find_first_not_of("0123456789") == std::string_view::npos ||
                        (t.size() > 1 && (t[0] == '-' || t[0] == '+') &&
                         t.substr(1).find_first_not_of("0123456789") == std::string_view::npos);
    const auto n = digits ? util::ParseInt64(t) : std::nullopt;
    if (!n) return {"Invalid DXCC code (must be numeric)", {}, {}};
    p.dxcc = *n;
  }
  if (auto t = util::TrimSpace(in.freq); !t.empty()) {
    p.freq = util::NormalizeFreq(t);
    // A blank frequency is allowed and skipped above; here an empty result means that a given text
    // could not be normalized.
    if (p.freq.empty()) return {"Invalid frequency", {}, {}};
  }
  p.state = util::Normalize(in.state);
  p.spc = util::Normalize(in.spc);
  // An SPC of "TX" with no state also sets the state to "TX", whereas "PR" stays in the SPC alone.
  // A state that was given is never replaced here.
  if (p.state.empty() && util::IsValidUSCAState(p.spc) && !territorySPC(p.spc)) p.state = p.spc;

  // The correction works on a whole contact, so a scratch one carries the four fields set here. It
  // must follow the step above, so that it also sees a state just filled from the SPC.
  model::QSO scratch;
  scratch.State = p.state;
  scratch.SPC = p.spc;
  scratch.Country = in.country;
  scratch.DXCC = p.dxcc;
  if (ctx.clearDXCountryState && ctx.clearDXCountryState(scratch)) {
    p.state = scratch.State;
    p.spc = scratch.SPC;
  }
  out.parsed = std::move(p);
  return out;
}

// Overwrites the contact's fields even where the input is empty, so an edit must carry the values
// it wants to keep. The logged-as fields are not assigned here; applyLoggedAsInput does that.
void applyQSOInput(model::QSO& q, const ParsedQSOInput& p) {
  const AddQSOInput& in = p.in;
  q.Date = p.date;
  q.DateOff = p.dateOff;
  q.TimeOn = p.timeOn;
  q.TimeOff = p.timeOff;
  q.Call = in.call;
  q.Name = in.name;
  q.QTH = in.qth;
  q.Country = in.country;
  q.Grid = in.grid;
  q.RSTSent = in.rstSent;
  q.RSTRcvd = in.rstRcvd;
  q.KeyType = in.keyType;
  q.QSLSent = in.qslSent;
  q.QSLRcvd = in.qslRcvd;
  q.Comment = in.comment;
  // From here to the power flags the parsed values are used, not the raw texts of `in`: taking
  // in.state, for instance, would undo the DX state correction.
  q.Freq = p.freq;
  q.Band = p.band;
  q.State = p.state;
  q.SPC = p.spc;
  q.DXCC = p.dxcc;
  q.TXPower = p.txPower;
  q.HasTXPower = p.hasTXPower;
  q.RXPower = p.rxPower;
  q.HasRXPower = p.hasRXPower;
  q.VORQ = std::string(util::TrimSpace(in.vorq));

  std::string mode = util::Normalize(in.mode);
  if (mode.empty()) mode = "CW";
  // AppFields is a value: the tracker's earlier copy keeps its SUBMODE.
  if (q.AppFields.Contains("SUBMODE") && !util::EqualFoldASCII(util::TrimSpace(q.Mode), mode)) {
    // A submode belongs to the mode it was logged with: changing SSB to CW drops it, while sending
    // "ssb" for SSB keeps it. The test reads the old q.Mode, so it must come before the assignment
    // below.
    q.AppFields.Erase("SUBMODE");
  }
  q.Mode = mode;

  // One input key serves two fields. A tag that CanonicalVorqEvent recognizes goes to VorqEvent,
  // any other to ContestID, and the other field is cleared so that an edit can't leave both set.
  const std::string contest = util::Normalize(in.contestId);
  if (std::string ev = adif::CanonicalVorqEvent(contest); !ev.empty()) {
    q.VorqEvent = std::move(ev);
    q.ContestID.clear();
  } else {
    q.ContestID = contest;
    q.VorqEvent.clear();
  }
  // Stored as every later reading of it has it: the saved file read back,
  // and each teammate's copy off the wire during a team event.
  adif::NormalizeAsRead(q);
}

void applyLoggedAsInput(model::QSO& q, const UpdateQSOInput& in) {
  if (in.stationCallsign) q.StationCallsign = util::Normalize(*in.stationCallsign);
  if (in.Operator) q.Operator = util::Normalize(*in.Operator);
  // The grid is only trimmed, so its letter case stays as typed, unlike the two calls, which are
  // normalized.
  if (in.myGrid) q.MyGrid = std::string(util::TrimSpace(*in.myGrid));
}

UpdateQSOInput editInputOf(const model::QSO& q) {
  // Going through the window record gives dates and times in the form parseQSOInput reads. The row
  // number is not part of an edit, so 0 will do.
  const QSOData d = qsoToQSOData(q, 0);
  const auto power = [](const std::optional<double>& w) { return w ? model::FormatPower(*w) : std::string(); };
  UpdateQSOInput in;
  in.date = d.date;
  in.timeOn = d.timeOn;
  in.timeOff = d.timeOff;
  in.call = d.call;
  in.name = d.name;
  in.freq = d.freq;
  in.band = d.band;
  in.mode = d.mode;
  in.rstSent = d.rstSent;
  in.rstRcvd = d.rstRcvd;
  in.vorq = d.vorq;
  in.qth = d.qth;
  in.state = d.state;
  in.spc = d.spc;
  in.country = d.country;
  // 0 stands for no entity and becomes a blank, which parseQSOInput turns back into 0.
  in.dxcc = d.dxcc != 0 ? std::to_string(d.dxcc) : std::string();
  in.grid = d.grid;
  in.txPower = power(d.txPower);
  in.rxPower = power(d.rxPower);
  in.keyType = d.keyType;
  in.qslSent = d.qslSent;
  in.qslRcvd = d.qslRcvd;
  in.comment = d.comment;
  // The event tag takes precedence and travels as contestId; applyQSOInput sorts it back into
  // VorqEvent.
  in.contestId = d.vorqEvent.empty() ? d.contestId : d.vorqEvent;
  in.confirmSelfQSO = true;
  return in;
}

namespace {

// Trimmed, upper-cased, non-empty values with their counts.
std::map<std::string, std::int64_t> countCalls(const std::vector<model::QSO>& qsos, model::Text model::QSO::*field) {
  // The map's ascending key order matters: it settles ties in dominantQSOCall and the order of
  // equal counts in qsoStationCalls.
  std::map<std::string, std::int64_t> counts;
  for (const auto& q : qsos) {
    std::string c = util::Normalize(q.*field);
    if (!c.empty()) ++counts[std::move(c)];
  }
  return counts;
}

}  // namespace

// Returns an empty text when no contact has a value in the field. With two contacts each for "K1A"
// and "W2B", "K1A" wins, because a later call must have strictly more.
std::string dominantQSOCall(const std::vector<model::QSO>& qsos, model::Text model::QSO::*field) {
  std::string best;
  std::int64_t bestN = 0;
  for (const auto& [call, n] : countCalls(qsos, field)) {  // ascending: first wins a tie
    if (n > bestN) best = call, bestN = n;
  }
  return best;
}

std::string dominantQSOStationCall(const std::vector<model::QSO>& qsos) {
  return dominantQSOCall(qsos, &model::QSO::StationCallsign);
}
std::string dominantQSOOperatorCall(const std::vector<model::QSO>& qsos) {
  return dominantQSOCall(qsos, &model::QSO::Operator);
}

// Tries the header, then the most frequent station call, then the most frequent operator. The flag
// is true when the call was derived from contacts; with no call at all the answer is empty and
// false.
std::pair<std::string, bool> logStationCallForLoad(const model::LogFile& log) {
  if (auto h = util::TrimSpace(log.StationCallsign); !h.empty()) return {std::string(h), false};
  if (auto c = dominantQSOStationCall(log.QSOs); !c.empty()) return {c, true};
  std::string op = dominantQSOOperatorCall(log.QSOs);
  const bool derived = !op.empty();
  return {std::move(op), derived};
}

std::vector<std::string> qsoStationCalls(const std::vector<model::QSO>& qsos) {
  const auto counts = countCalls(qsos, &model::QSO::StationCallsign);
  std::vector<std::pair<std::string, std::int64_t>> v(counts.begin(), counts.end());
  // Most used first. The sort must be stable to keep calls of equal count in alphabetical order: A
  // once, B three times and C once give B, A, C.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (auto& [c, n] : v) out.push_back(std::move(c));
  return out;
}

std::optional<std::string_view> columnSortKey(std::string_view column) {
  static constexpr std::string_view kSame[] = {
      "id",    "date",  "timeOn", "timeOff", "call", "name",  "freq", "band",     "mode",    "rstTx",
      "rstRx", "vorq",  "city",   "state",   "country", "spc", "dxcc", "qsl",     "grid",    "txPwr",
      "rxPwr", "key",   "modified", "comment", "event", "operator", "stationCall"};
  if (column == "contestId") return std::string_view("event");
  for (auto k : kSame) {
    // Returns the table's own view and not `column`, so the key stays valid after the caller's
    // text is gone.
    if (k == column) return k;
  }
  return std::nullopt;
}

namespace {

// A search field resolved once per request: a text member of the contact, or
// (text null) the DXCC number in decimal.
struct SearchField {
  model::Text model::QSO::*text = nullptr;
};

std::optional<SearchField> resolveSearchField(std::string_view field) {
  static constexpr std::pair<std::string_view, model::Text model::QSO::*> kTexts[] = {
      {"call", &model::QSO::Call}, {"name", &model::QSO::Name},       {"mode", &model::QSO::Mode},
      {"vorq", &model::QSO::VORQ}, {"qth", &model::QSO::QTH},         {"state", &model::QSO::State},
      {"spc", &model::QSO::SPC},   {"country", &model::QSO::Country}, {"comment", &model::QSO::Comment}};
  for (const auto& [name, member] : kTexts) {
    if (name == field) return SearchField{member};
  }
  // A default SearchField has a null member pointer, which qsoMatches reads as the DXCC number.
  if (field == "dxcc") return SearchField{};
  return std::nullopt;
}

// The searched text, folded once the way util::ToLower folds (ASCII letters
// byte by byte, other characters by their simple lower case); each field is
// folded as it is compared, in place. Comparing lower-case characters finds
// what a byte search of the lower-cased texts finds: both are valid UTF-8, so
// a match of whole characters is a match of bytes and the reverse.
class SearchText {
 public:
  // The initializer tests the parameter, because bytes_ is declared before caseSensitive_ and is
  // therefore set first.
  SearchText(std::string_view text, bool caseSensitive, bool whole)
      : bytes_(caseSensitive ? std::string(text) : util::ToLower(text)), caseSensitive_(caseSensitive), whole_(whole) {
    for (std::size_t i = 0; i < bytes_.size();) runes_.push_back(util::DecodeUTF8(bytes_, i));
  }

  // Tries the cheapest way first: plain bytes when case counts, then the ASCII pass, and full
  // decoding only if that pass can't decide.
  bool Matches(std::string_view field) const {
    if (caseSensitive_) return whole_ ? field == bytes_ : field.find(bytes_) != std::string_view::npos;
    if (auto ascii = MatchesASCII(field)) return *ascii;
    // Rare: a field with other characters is decoded on the stack.
    constexpr std::size_t kShort = 128;
    char32_t shortBuf[kShort];
    std::vector<char32_t> longBuf;
    char32_t* folded = shortBuf;
    if (field.size() > kShort) {
      // The byte length is room enough, since every decoded character uses up at least one byte.
      longBuf.resize(field.size());
      folded = longBuf.data();
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < field.size();) {
      if (IsASCII(field[i])) {
        folded[n++] = static_cast<char32_t>(AsciiLower(field[i++]));
      } else {
        folded[n++] = util::ToLowerRune(util::DecodeUTF8(field, i));
      }
    }
    return MatchesRunes(std::u32string_view(folded, n));
  }

 private:
  static char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
  static bool IsASCII(char c) { return static_cast<unsigned char>(c) < 0x80; }

  // The answer for a field of ASCII bytes, read once and folded byte by
  // byte; nothing when a byte outside ASCII comes before the answer is
  // certain (a character whose lower case is ASCII, such as the Kelvin sign,
  // could still match).
  std::optional<bool> MatchesASCII(std::string_view hay) const {
    const std::size_t n = hay.size(), m = bytes_.size();
    for (std::size_t at = 0; at < n; ++at) {
      if (!IsASCII(hay[at])) return std::nullopt;
      // Skips starts where no match can begin, yet goes on reading so that a later non-ASCII byte
      // is still noticed. The lengths alone can't rule out a whole match: the Kelvin sign takes
      // three bytes but folds to the one-byte "k".
      if (whole_ ? at != 0 || n != m : at + m > n) continue;
      std::size_t k = 0;
      for (; k < m; ++k) {
        const char c = hay[at + k];
        if (!IsASCII(c)) return std::nullopt;
        if (AsciiLower(c) != bytes_[k]) break;
      }
      // An empty search text matches at the first position, except for a whole match, where the
      // lengths differ.
      if (k == m) return true;
    }
    return false;
  }

  // The answer for a field folded character by character.
  bool MatchesRunes(std::u32string_view hay) const {
    const std::u32string_view needle(runes_);
    return whole_ ? hay == needle : hay.find(needle) != std::u32string_view::npos;
  }

  std::string bytes_;
  std::u32string runes_;
  bool caseSensitive_;
  bool whole_;
};

bool qsoMatches(const model::QSO& q, const std::vector<SearchField>& fields, const SearchText& text) {
  for (const auto& f : fields) {
    std::string_view value;
    char digits[24];
    if (f.text) {
      value = q.*f.text;
    } else {
      // A 64-bit number needs at most 20 characters with its sign, so the buffer can't run out and
      // `ec` needs no test.
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, q.DXCC);
      value = std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
    // Blank fields are skipped, so an empty search text doesn't match them. An unset DXCC is still
    // the text "0" and can be found by it.
    if (!value.empty() && text.Matches(value)) return true;
  }
  return false;
}

}  // namespace

// Rows, both startRow and the index answered, are positions in `candidates` when that is given,
// not positions in `qsos`. An empty list returns with neither end flag set.
SearchResult searchQSOs(const std::vector<model::QSO>& qsos, const std::vector<std::size_t>* candidates,
                        const SearchRequest& req) {
  SearchResult r;
  const std::int64_t n = candidates ? static_cast<std::int64_t>(candidates->size()) : static_cast<std::int64_t>(qsos.size());
  if (n == 0) return r;
  std::int64_t start = req.startRow;
  // Clamps the start into the list: with 10 rows, 25 becomes 9 and -1 becomes 0.
  if (start >= n) start = n - 1;
  if (start < 0) start = 0;
  const SearchText text(req.text, req.caseSensitive, req.matchWhole);
  std::vector<SearchField> fields;
  for (const auto& name : req.fields) {
    // Unknown field names are dropped without an error; if none is left, no contact matches.
    if (auto f = resolveSearchField(name)) fields.push_back(*f);
  }
  // Blocks of rows are searched on several threads, each into its own list;
  // the lists joined in block order give the matches in row order.
  constexpr std::size_t kBlock = 4096;
  const auto rows = static_cast<std::size_t>(n);
  // Rounds up so that a partial last block gets a list: 10000 rows need 3 blocks of 4096.
  std::vector<std::vector<std::int64_t>> found((rows + kBlock - 1) / kBlock);
  util::ParallelBlocks(
      rows, kBlock,
      [&](std::size_t first, std::size_t last) {
        // Each block writes to its own list, so the threads need no lock. The index relies on
        // `first` being the start of a block.
        auto& out = found[first / kBlock];
        for (std::size_t i = first; i < last; ++i) {
          const auto& q = qsos[candidates ? (*candidates)[i] : i];
          if (qsoMatches(q, fields, text)) out.push_back(static_cast<std::int64_t>(i));
        }
      },
      /*minBlocksPerThread=*/2);
  std::vector<std::int64_t> matches;
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  matches.reserve(total);
  for (const auto& f : found) matches.insert(matches.end(), f.begin(), f.end());
  r.totalMatches = static_cast<std::int64_t>(matches.size());
  if (req.direction == "previous") {
    // The start row itself counts. With matches 3, 8 and 12, a start of 8 or 9 gives 8 with
    // matchIndex 2, and a start of 2 sets atBeginning.
    auto it = std::upper_bound(matches.begin(), matches.end(), start);
    if (it == matches.begin()) {
      r.atBeginning = true;
      return r;
    }
    --it;
    r.found = true;
    r.index = *it;
    r.matchIndex = (it - matches.begin()) + 1;
    return r;
  }
  // Any direction other than "previous" searches forward, again including the start row: of the
  // same matches, 9 gives 12 with matchIndex 3, and 13 sets atEnd. The search doesn't wrap round,
  // but totalMatches is filled either way.
  auto it = std::lower_bound(matches.begin(), matches.end(), start);
  if (it == matches.end()) {
    r.atEnd = true;
    return r;
  }
  r.found = true;
  r.index = *it;
  r.matchIndex = (it - matches.begin()) + 1;
  return r;
}

void sortNumericStrings(std::vector<std::string>& v) {
  auto val = [](const std::string& s) {
    auto n = util::ParseInt64(s);
    return n ? *n : 0;
  };
  // Compares numbers, so "9" comes before "10". The sort isn't stable: texts of equal value, such
  // as "7" and "07", may end up in either order.
  std::sort(v.begin(), v.end(), [&](const std::string& a, const std::string& b) { return val(a) < val(b); });
}

// Gives for example "20240307|140500|N0CALL|40m". Folding the case makes "n0call" and "N0CALL" the
// same contact; the mode is not part of the key, so contacts that differ only there share one.
std::string makeQSOKey(const model::QSO& q) {
  return model::FormatYYYYMMDD(q.Date) + "|" + model::FormatHHMMSS(q.TimeOn) + "|" + util::ToUpper(q.Call) + "|" +
         util::ToLower(q.Band);
}

}  // namespace vorq::app
