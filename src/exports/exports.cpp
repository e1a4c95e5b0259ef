/*
 * Turns a list of contacts into one of three text tables and sends it to a ByteSink line by line.
 * Each public writer joins its header and passes a row formatter to writeTable, which sorts a copy
 * of the contacts, numbers them from 1 and stops at the first failing write. Headers and row
 * formatters are parallel lists, so a column has to be added, moved or removed in both. Quoting
 * differs by format: CSV quotes every cell, the delimited form quotes by rule, and the pipe form
 * joins its cells as they are.
 */
#include "exports/exports.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vorq::exports {

namespace {

using model::QSO;

// A DXCC of 0 counts as not set and gives an empty cell, not "0".
std::string dxcc(const QSO& q) { return q.DXCC == 0 ? std::string() : std::to_string(q.DXCC); }
// The flag decides, not the number, so a power held as 0 is still printed and can be told from one
// that was not entered.
std::string power(bool has, double w) { return has ? model::FormatPower(w) : std::string(); }

// A template because headers hold string views and rows hold strings, in arrays of different
// lengths. Empty cells still get their separator, which keeps later cells in their columns.
template <typename Cells>
std::string join(const Cells& cells, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out.append(sep);
    out.append(cells[i]);
  }
  return out;
}

// Puts the cell in double quotes, doubling the quotes inside it.
std::string quoted(std::string_view cell) {
  // For example, the cell the "old" mill becomes "the ""old"" mill".
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Must keep the order of the cells in formatCSVRow. The array size catches an entry too many at
// compile time, but one too few merely leaves an empty last column, and two swapped entries go
// unnoticed.
constexpr std::array<std::string_view, 23> kCSVHeader = {
    "QSO_Nr", "QSO_DATE", "TIME_ON", "TIME_OFF", "CALL", "VORQ", "NAME", "STATE", "FREQ", "BAND", "RST_RCVD", "RST_SENT",
    "QTH", "COUNTRY", "DXCC", "MODE", "RX_PWR", "TX_PWR", "QSL_RCVD", "QSL_SENT", "GRIDSQUARE", "Key_Type", "COMMENT"};

// Same order as the cells in formatPipeRow.
constexpr std::array<std::string_view, 25> kPipeHeader = {
    "Log_DB_Key",   "Log_BAND",     "Log_CALL",     "Log_COMMENT",  "Log_COUNTRY",  "Log_DXCC",   "Log_FREQ",
    "Log_GRIDSQUARE", "Log_MODE",   "Log_NAME",     "Log_QSL_RCVD", "Log_QSL_SENT", "Log_QSO_DATE", "Log_QTH",
    "Log_RST_RCVD", "Log_RST_SENT", "Log_RX_PWR",   "Log_VORQ",     "Log_VORQ_Pre", "Log_VORQ_Suf", "Log_STATE",
    "Log_TIME_ON",  "Log_TIME_OFF", "Log_TX_PWR",   "Log_Key_Type"};

// Same order as the cells in formatDelimitedRow.
constexpr std::array<std::string_view, 27> kDelimitedHeader = {
    "QSO_DATE", "TIME_ON", "TIME_OFF", "CALL", "NAME", "QTH", "STATE", "COUNTRY", "DXCC", "APP_VORQLOGGER_SPC",
    "VORQ", "FREQ", "BAND", "MODE", "MY_MORSE_KEY_TYPE", "RST_SENT", "RST_RCVD", "TX_PWR", "RX_PWR", "QSL_SENT",
    "QSL_RCVD", "GRIDSQUARE", "MY_GRIDSQUARE", "OPERATOR", "STATION_CALLSIGN", "APP_VORQLOGGER_EVENT", "COMMENT"};
// Zero-based positions of VORQ and COMMENT in the delimited header. They must move along when a
// column is inserted or removed before them, or the forced quoting hits the wrong cells.
constexpr std::size_t kVorqColumn = 10, kCommentColumn = 26;

// Writes the header and one row per contact in export order; the first
// failing write ends it, wrapped with the step.
template <typename Row, typename RowStep>
util::Status writeTable(util::ByteSink& sink, const std::vector<QSO>& qsos, const std::string& header,
                        std::string_view headerStep, Row row, RowStep rowStep) {
  // Header and rows each go out in one Write together with their line feed. Lines written before a
  // failure stay in the sink; nothing is taken back.
  if (auto s = sink.Write(header + "\n"); !s) return util::fail(s.error().wrap(headerStep));
  std::int64_t n = 0;
  // The sorted copy lives until the loop ends. The number n counts in sorted order, so it is the
  // place in the output and not the contact's original index.
  for (const QSO& q : sortChronologically(qsos)) {
    ++n;
    // The step text is built only when a write fails, so good rows do not pay for the formatting.
    if (auto s = sink.Write(row(n, q) + "\n"); !s) return util::fail(s.error().wrap(rowStep(n)));
  }
  return {};
}

}  // namespace

// The result views a string literal and may be kept for any length of time. "comma" has no branch
// of its own and takes the default.
std::string_view DelimiterChar(Delimiter d) {
  if (d == "semicolon") return ";";
  if (d == "pipe") return "|";
  return ",";
}

std::vector<QSO> sortChronologically(const std::vector<QSO>& qsos) {
  std::vector<QSO> out = qsos;
  std::stable_sort(out.begin(), out.end(), [](const QSO& a, const QSO& b) {
    // With different dates, an unset one goes first: a unset gives true, b unset gives false, and
    // the two are dereferenced only when both are set. Two unset dates are equal and fall through
    // to the time.
    if (a.Date != b.Date) return !a.Date || (b.Date && *a.Date < *b.Date);
    // A missing start time counts as second 0 and so ties with a real 00:00:00; the original index
    // then decides.
    int ta = a.TimeOn ? a.TimeOn->seconds : 0, tb = b.TimeOn ? b.TimeOn->seconds : 0;
    if (ta != tb) return ta < tb;
    return a.OriginalIndex < b.OriginalIndex;
  });
  return out;
}

// Splits before the first character that is neither a digit nor a blank, then trims both parts.
// "12 34 J" splits at position 6 into "12 34 " and "J", which gives ("12 34", "J"): the inner
// blank stays.
std::pair<std::string, std::string> parseVORQParts(std::string_view vorq) {
  if (vorq.empty()) return {};
  std::size_t i = 0;
  while (i < vorq.size() && ((vorq[i] >= '0' && vorq[i] <= '9') || vorq[i] == ' ')) ++i;
  // When the text is all digits, i equals its size; substr allows that and yields an empty second
  // part.
  return {std::string(util::TrimSpace(vorq.substr(0, i))), std::string(util::TrimSpace(vorq.substr(i)))};
}

// The first cell is the caller's row number, not a field of the contact.
std::string formatCSVRow(std::int64_t rowNum, const QSO& q) {
  const std::array<std::string, 23> cells = {std::to_string(rowNum),
                                             model::FormatMMDDYYYY(q.Date),
                                             model::FormatHHMMSSColon(q.TimeOn),
                                             model::FormatHHMMSSColon(q.TimeOff),
                                             q.Call,
                                             q.VORQ,
                                             q.Name,
                                             q.State,
                                             q.Freq,
                                             q.Band,
                                             q.RSTRcvd,
                                             q.RSTSent,
                                             q.QTH,
                                             q.Country,
                                             dxcc(q),
                                             q.Mode,
                                             power(q.HasRXPower, q.RXPower),
                                             power(q.HasTXPower, q.TXPower),
                                             q.QSLRcvd,
                                             q.QSLSent,
                                             q.Grid,
                                             q.KeyType,
                                             q.Comment};
  std::array<std::string, 23> out;
  // Every cell is quoted, numbers and empty ones included, so an unset value appears as a pair of
  // quotes.
  std::transform(cells.begin(), cells.end(), out.begin(), quoted);
  return join(out, ",");
}

std::string formatPipeRow(const QSO& q) {
  std::string pre = q.VORQPre, suf = q.VORQSuf;
  // The number is split only when neither part is held. One held part is enough to keep both as
  // they are, even if they disagree with VORQ: "77" with held "0077" and "X" is written with those
  // two.
  if (pre.empty() && suf.empty() && !q.VORQ.empty()) std::tie(pre, suf) = parseVORQParts(q.VORQ);
  // The first cell is the contact's original index, so it need not rise from row to row in the
  // sorted output.
  const std::array<std::string, 25> cells = {std::to_string(q.OriginalIndex),
                                             q.Band,
                                             q.Call,
                                             q.Comment,
                                             q.Country,
                                             dxcc(q),
                                             q.Freq,
                                             q.Grid,
                                             q.Mode,
                                             q.Name,
                                             q.QSLRcvd,
                                             q.QSLSent,
                                             model::FormatYYYYMMDD(q.Date),
                                             q.QTH,
                                             q.RSTRcvd,
                                             q.RSTSent,
                                             power(q.HasRXPower, q.RXPower),
                                             q.VORQ,
                                             pre,
                                             suf,
                                             q.State,
                                             model::FormatHHMMSS(q.TimeOn),
                                             model::FormatHHMMSS(q.TimeOff),
                                             power(q.HasTXPower, q.TXPower),
                                             q.KeyType};
  return join(cells, "|");
}

std::string formatDelimitedRow(std::string_view delim, const QSO& q) {
  std::array<std::string, 27> cells = {model::FormatYYYYMMDD(q.Date),
                                       model::FormatHHMMSS(q.TimeOn),
                                       model::FormatHHMMSS(q.TimeOff),
                                       q.Call,
                                       q.Name,
                                       q.QTH,
                                       q.State,
                                       q.Country,
                                       dxcc(q),
                                       q.SPC,
                                       q.VORQ,
                                       q.Freq,
                                       q.Band,
                                       q.Mode,
                                       q.KeyType,
                                       q.RSTSent,
                                       q.RSTRcvd,
                                       power(q.HasTXPower, q.TXPower),
                                       power(q.HasRXPower, q.RXPower),
                                       q.QSLSent,
                                       q.QSLRcvd,
                                       q.Grid,
                                       q.MyGrid,
                                       q.Operator,
                                       q.StationCallsign,
                                       q.VorqEvent,
                                       q.Comment};
  // Quoting has to happen before the join, while a delimiter inside a cell can still be told from
  // one between cells.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::string& c = cells[i];
    // Empty cells stay bare, even in the two columns that are otherwise always quoted.
    if (c.empty()) continue;
    // Other cells are quoted only if they hold the delimiter in use, a quote or a line break:
    // O'Neil, Pat is quoted with a comma as delimiter but stays bare with a semicolon.
    if (i == kVorqColumn || i == kCommentColumn || c.find(delim) != std::string::npos ||
        c.find_first_of("\"\n\r") != std::string::npos)
      c = quoted(c);
  }
  return join(cells, delim);
}

util::Status WriteCSV(util::ByteSink& sink, const std::vector<QSO>& qsos) {
  std::array<std::string, 23> header;
  // The header cells are quoted in the same way as the row cells.
  std::transform(kCSVHeader.begin(), kCSVHeader.end(), header.begin(), quoted);
  return writeTable(
      sink, qsos, join(header, ","), "error writing CSV header", formatCSVRow,
      [](std::int64_t n) { return fmt::format("error writing CSV row {}", n); });
}

// The lambdas drop the row number, since neither the row nor the error text of this format shows
// it.
util::Status WritePipe(util::ByteSink& sink, const std::vector<QSO>& qsos) {
  return writeTable(
      sink, qsos, join(kPipeHeader, "|"), "error writing pipe header",
      [](std::int64_t, const QSO& q) { return formatPipeRow(q); },
      [](std::int64_t) { return std::string("error writing pipe row"); });
}

util::Status WriteDelimited(util::ByteSink& sink, const std::vector<QSO>& qsos, Delimiter delimiter) {
  // Resolved once, so the header and all rows use the same delimiter even when the setting is
  // unknown and becomes a comma.
  const std::string_view d = DelimiterChar(delimiter);
  return writeTable(
      sink, qsos, join(kDelimitedHeader, d), "error writing header",
      [d](std::int64_t, const QSO& q) { return formatDelimitedRow(d, q); },
      [](std::int64_t) { return std::string("error writing row"); });
}

}  // namespace vorq::exports
