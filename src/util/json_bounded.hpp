#pragma once
// Reading JSON whose cost in memory is bounded. A list of small numbers costs
// many times its text once read (each value takes a slot of its own, and the
// parser keeps the values of a list not yet closed besides): a text a peer
// sends is read within a budget instead of taking the machine's memory.
#include <cstddef>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace vorq::util::json {

// The answer of `ParseWithin` for a text that would take more than its
// budget.
inline constexpr Sentinel kTooCostly{"too costly to read"};

// Parses as `parse` does, with all the memory the reading takes (the value
// and the parser's own working memory) held to `maxBytes`; past it the
// answer is kTooCostly. The value read is then free to grow like any other.
Result<value> ParseWithin(std::string_view text, std::size_t maxBytes);

}  // namespace vorq::util::json
