/*
 * Reads member numbers strictly, stripping a level letter and multiple, or loosely, by cutting
 * after the last digit; the integer conversion builds on the loose cut. Blanks around the text are
 * trimmed first, and text that doesn't fit gives empty strings; only the integer conversion can
 * report an error.
 */
#include "util/member_number.hpp"

#include <fmt/format.h>

#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::util {

namespace {

bool IsLevelLetter(char c) {
  switch (c) {
    case 'D': case 'H': case 'J': case 'd': case 'h': case 'j':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ParseVORQNumber(std::string_view s) {
  std::string_view t = TrimSpace(s);
  if (t.empty()) return {};
  // A multiple: the last "x" strictly inside the text, digits after it and a
  // level letter before it.
  if (t.size() > 2) {
    const auto x = t.substr(0, t.size() - 1).find_last_of("xX");
    // In "1234Hx8" the x sits at 5 between H and "8", leaving "1234H" for the letter strip below;
    // "1234X5" has a digit before its X, so it stays whole and fails the digit test.
    if (x != std::string_view::npos && x > 0 && IsDigits(t.substr(x + 1)) && IsLevelLetter(t[x - 1])) {
      t = t.substr(0, x);
    }
  }
  if (IsLevelLetter(t.back())) t.remove_suffix(1);
  if (!IsDigits(t)) return {};
  return std::string(t);
}

std::string ExtractVORQNumber(std::string_view s) {
  const std::string_view t = TrimSpace(s);
  const auto last = t.find_last_of("0123456789");
  if (last == std::string_view::npos) return {};
  return std::string(t.substr(0, last + 1));
}

Result<std::int64_t> VORQToInt(std::string_view s) {
  const std::string digits = ExtractVORQNumber(s);
  if (digits.empty()) return 0;
  const auto n = ParseInt64(digits);
  if (!n) return fail(fmt::format("member number: {} is not a whole number", digits));
  return *n;
}

VORQParts parseVORQ(std::string_view s) {
  const std::string_view t = TrimSpace(s);
  if (t.empty() || IsDigits(t)) return {std::string(t), ""};
  // All-digit text has already returned, so the last character is a non-digit, but not necessarily
  // a level letter: "77q" splits into "77" and "q".
  if (t.size() >= 2 && IsDigits(t.substr(0, t.size() - 1))) {
    return {std::string(t.substr(0, t.size() - 1)), std::string(t.substr(t.size() - 1))};
  }
  return {};
}

}  // namespace vorq::util
