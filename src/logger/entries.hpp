#pragma once
// Log entries of several lines. `Line` shows a message's text whole on one
// line (its control characters, line breaks included, escaped as
// `util::CutForLog` shows a peer's text), so nothing a message holds starts
// a line of its own; an entry that has lines of its own (a banner, a stack)
// is written here, line by line, each line shown the same way.
#include <span>
#include <string>
#include <string_view>

namespace vorq::logger {

// Writes the lines as one entry: only the first carries the date and time.
void Lines(std::span<const std::string> lines);
// Writes the message as `Line` does, then the stack (one frame per line of
// its text) on the lines after it.
void LineWithStack(std::string_view message, std::string_view stack);

}  // namespace vorq::logger
