#pragma once
// Text forms shared by log lines and messages: a double-quoted text with
// backslash escapes (the `%q` of our message formats) and durations written
// the compact way ("5s", "1m30s", "250ms").
#include <chrono>
#include <string>
#include <string_view>

namespace vorq::util {

// The text in double quotes, with \" \\ \n \t etc. escaped, control and
// non-printable characters as \xHH or \uHHHH, and invalid UTF-8 bytes as \xHH.
std::string Quote(std::string_view s);

// A duration as hours, minutes and seconds with a decimal fraction
// ("26h3m4.5s", "1m30s", "0s"); below one second in ms, µs or ns
// ("250ms", "1.5µs"); a negative duration with a leading minus.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace vorq::util
