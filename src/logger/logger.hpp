#pragma once
// The one program log. Lines go to the console (standard error) when the
// console flag is on and to <log folder>/vorqlogger.log while file logging is
// on; with both off they are dropped. Each line starts with the local date and
// time ("2026/12/14 09:05:03 ") and, by convention, the area ("WS: ").
//
// Messages use fmt syntax: logger::Printf("WS: client {} gone", id).
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/error.hpp"

namespace vorq::logger {

inline constexpr std::string_view kLogFileName = "vorqlogger.log";
// A log file larger than this is renamed to "<name>.old" when it is opened.
inline constexpr long long kRotateBytes = 5'242'880;

// Sets the console flag and rebuilds the targets. Called once by main
// before anything is logged; lines logged before it are dropped.
void Init(bool console);
void SetLogDir(std::string dir);
std::string LogDir();
// The log file's path, or empty when no folder is set.
std::string LogFilePath();
bool FileLoggingEnabled();
// Opens the log file (creating the folder, rotating a large file). Does
// nothing when a file is already open or no folder is set.
util::Status EnableFileLogging();
void DisableFileLogging();
// Appends the lines of a report (no date and time before them) to the log
// file, opening and closing it when file logging is off. Each line is shown
// as `Line` shows a message, whole on its line with its control characters
// escaped, line breaks included: what a report quotes (a release's version,
// a file name, a team's name) can neither end a line nor start one.
util::Status WriteDiagnostics(std::span<const std::string> lines);
// Closes the log file without rebuilding the targets: later lines reach the
// console only.
void Close();
// True when lines go anywhere.
bool Enabled();

// Writes one line (a line feed is added unless the text ends with one). The
// text is shown whole with its control characters escaped, line breaks
// included, as `util::CutForLog` shows a peer's text: no message, whatever a
// peer put into it, starts a line of its own. Entries with lines of their
// own (a banner, a stack) are written through logger/entries.hpp.
void Line(std::string_view text);

template <typename... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  if (!Enabled()) return;
  Line(fmt::format(f, std::forward<Args>(args)...));
}

// The values separated by blanks.
template <typename... Args>
void Println(const Args&... args) {
  if (!Enabled()) return;
  std::string s;
  ((s += (s.empty() ? "" : " "), s += fmt::format("{}", args)), ...);
  Line(s);
}

// Writes the message and a line feed to standard error only (no prefix, not to
// the file), closes the log file and ends the process with status 1.
[[noreturn]] void FatalLine(std::string_view text);
template <typename... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> f, Args&&... args) {
  FatalLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace vorq::logger
