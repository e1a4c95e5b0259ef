/*
 * Picks the base call out of a call with slashes and tests whether a text can serve as a station
 * identity.
 */
#include "util/call.hpp"

#include <re2/re2.h>

#include "util/text.hpp"

namespace vorq::util {

std::string ParseCall(std::string_view s) {
  const std::string_view t = TrimSpace(s);
  if (t.find('/') == std::string_view::npos) return std::string(t);
  std::string_view best;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = t.find('/', start);
    const std::string_view part = t.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Strictly longer, so the first of equal parts stays: "AB1/CD2" gives "AB1". For "/" both
    // parts are empty, and so is the answer.
    if (part.size() > best.size()) best = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(best);
}

std::string parseCall(std::string_view s) { return ParseCall(ToUpper(s)); }

bool ValidIdentityCall(std::string_view s) {
  static const RE2 kShape("[A-Z0-9]+(/[A-Z0-9]+)*");
  const std::string call = Normalize(s);
  // "VP2E/QX1ABCDE" has 13 characters and passes. FullMatch covers the whole text, so a leading,
  // trailing or doubled "/" is refused.
  if (call.empty() || call.size() > 13 || !RE2::FullMatch(call, kShape)) return false;
  // The shape alone would let "12345" and "QXVQR" through.
  return call.find_first_of("0123456789") != std::string::npos &&
         call.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
}

}  // namespace vorq::util
