#pragma once
// Text forms shared by log lines and messages: a double-quoted text with
// backslash escapes (the `%q` of our message formats) and durations written
// the compact way ("5s", "1m30s", "250ms").
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vorq::util {

// The text in double quotes, with \" \\ \n \t etc. escaped, control and
// non-printable characters as \xHH or \uHHHH, and invalid UTF-8 bytes as \xHH.
std::string Quote(std::string_view s);

// What a peer sent (a window's message, the relay, the feed, the radio, a
// request's address), as written into a log line: its control characters
// and the other characters Quote escapes (line and paragraph separators, C1
// controls, invalid UTF-8 bytes) shown escaped the same way, and at most
// `max` bytes of that, cut before a character or an escape that would not
// fit, followed by "... (N more bytes)" with the bytes of `s` left out. A
// peer then cannot make the diagnostic log's lines as long as it likes, nor
// start a line of its own in it.
inline constexpr std::size_t kLogPeerTextMax = 1024;
std::string CutForLog(std::string_view s, std::size_t max = kLogPeerTextMax);

// A duration as hours, minutes and seconds with a decimal fraction
// ("26h3m4.5s", "1m30s", "0s"); below one second in ms, µs or ns
// ("250ms", "1.5µs"); a negative duration with a leading minus.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace vorq::util
