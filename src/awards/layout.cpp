// The layout helpers every application file shares and the writer that puts
// a file in place.
#include <fmt/format.h>

#include <array>

#include "awards/application.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"

namespace vorq::awards {

namespace {

// Starts with Sunday because weekday::c_encoding counts from Sunday as 0; the order must not
// change.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed by the month less one, as chrono months start at 1.
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};

// True for UTF-8 bytes of the form 10xxxxxx, those inside a character: 0x98 is one, the lead byte
// 0xC3 is not.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The calendar day in UTC, whatever the local time zone. floor also gives the right day for times
// before 1970, where plain truncation would round up.
Date dayOf(AppTime at) { return Date{std::chrono::floor<std::chrono::days>(at)}; }

}  // namespace

// A present date is ten characters for years of four digits, which is why the row layouts allow a
// day 10 bytes.
std::string FormatDay(const std::optional<Date>& d) {
  if (!d) return "";
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                     static_cast<unsigned>(d->day()));
}

std::string ApplicationDay(AppTime at) { return FormatDay(dayOf(at)); }

std::string CertificationDate(AppTime at) {
  // Weekday and date come from the same day count, so they cannot disagree. The result reads like
  // "Friday, March 08, 2024".
  const auto days = std::chrono::floor<std::chrono::days>(at);
  const Date d{days};
  const std::chrono::weekday wd{days};
  return fmt::format("{}, {} {:02d}, {:04d}", kWeekdays[wd.c_encoding()], kMonths[static_cast<unsigned>(d.month()) - 1],
                     static_cast<unsigned>(d.day()), static_cast<int>(d.year()));
}

std::string centerText(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text);
  // One blank more than half the free space: 50 characters in a width of 73 get 11 + 1 = 12.
  // Nothing is added on the right.
  return std::string((width - text.size()) / 2 + 1, ' ') + std::string(text);
}

// Both limits count bytes, and column is a position in the whole line, not the width of the field.
// A line already at or past column gets no blanks, so 0 switches padding off; npos as max switches
// cutting off.
void truncateAndPad(std::string& line, std::string_view field, std::size_t max, std::size_t column) {
  std::size_t cut = std::min(max, field.size());
  if (cut < field.size()) {
    // Never half a character: back to the start of the one the cut splits.
    std::size_t back = cut;
    while (back > 0 && cut - back < 3 && continuationByte(field[back])) --back;
    // Stepping back ends after three bytes, as a UTF-8 character has at most four. If no lead byte
    // was found the text is not valid UTF-8, and the cut stays at the byte limit.
    if (!continuationByte(field[back])) cut = back;
  }
  line.append(field.substr(0, cut));
  if (line.size() < column) line.append(column - line.size(), ' ');
}

std::string addressAndDateLine(const ApplicationOperator& op, std::string_view day) {
  std::string line = fmt::format(" Address: {}, {} ", op.QTH, op.SPC);
  // The date label starts after 45 bytes; a longer address pushes it to the right and is not cut.
  if (line.size() < 45) line.append(45 - line.size(), ' ');
  line += "Submission Date: ";
  line += day;
  return line;
}

// The block brings its own empty line before and after, so callers add none in front, and its last
// empty line shapes the end of the file.
void appendCertification(std::vector<std::string>& lines, const ApplicationOperator& op, AppTime at, bool indent) {
  const std::string_view in = indent ? " " : "";
  lines.emplace_back();
  lines.push_back(fmt::format("{}I, {} {}, certify that the above contacts were made as stated.", in, op.FirstName,
                              op.LastName));
  lines.push_back(std::string(in) + CertificationDate(at));
  lines.emplace_back();
}

// The generators call this before they build any lines, so a folder that cannot be made ends the
// work early.
util::Status createAppFolder(const Folder& folder) {
  // The program's own folder in the data folder, private as the files it holds.
  if (auto made = util::MakeOwnFolder(folder, 0700); !made) {
    return util::fail(made.error().wrap("failed to create AwardApplications directory"));
  }
  return {};
}

// Removes every trailing m, so "40mm" gives "40"; bandNumber takes off just one and would leave
// "40m". The result is a view into the caller's text.
std::string_view bandWithoutM(std::string_view band) {
  while (!band.empty() && (band.back() == 'm' || band.back() == 'M')) band.remove_suffix(1);
  return band;
}

std::string bandNumber(std::string_view band) {
  std::string b(band);
  for (char& c : b) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!b.empty() && b.back() == 'm') b.pop_back();
  return b;
}

// Each replaced byte becomes one underscore, so the length stays the same. The unsigned value
// matters: with a signed char the bytes of non-ASCII letters would be negative and pass for
// control characters.
std::string sanitizeFilename(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

Written writeAppFile(const Folder& folder, std::string_view name, const std::vector<std::string>& lines,
                     bool finalNewline) {
  const std::filesystem::path target = folder / sanitizeFilename(name);
  std::string content;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Newlines go between the lines only, so whether the file ends in one is decided by
    // finalNewline alone.
    if (i > 0) content += '\n';
    content += lines[i];
  }
  if (finalNewline) content += '\n';
  // The temporary is created exclusively and private; a failed step removes
  // it and leaves any earlier file of the same name as it was.
  auto st = util::WriteFileAtomic(target, content, 0600, false, util::WritePlace::kOwn);
  if (!st) {
    const util::Error& e = st.error();
    // The wrapped message names the step that failed; any other failure falls through to the
    // general text below.
    if (e.is(util::kAtomicCreateFailed)) return util::fail(e.wrap("failed to create temp file"));
    if (e.is(util::kAtomicCloseFailed)) return util::fail(e.wrap("failed to close temp file"));
    if (e.is(util::kAtomicRenameFailed)) return util::fail(e.wrap("failed to rename application file"));
    return util::fail(e.wrap("failed to write application file"));
  }
  // The path holds the cleaned name, which can differ from the name passed in, so callers should
  // use this result to find the file.
  return target.string();
}

}  // namespace vorq::awards
