#include "util/fmt_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vorq::util {

namespace {

// Decodes one UTF-8 sequence at s[i]; answers the code point and its length,
// or -1 with length 1 for an invalid byte.
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = 0;
  int32_t r = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) { len = 2; r = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; r = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; r = b0 & 0x07; min = 0x10000; }
  else return {-1, 1};
  if (i + len > s.size()) return {-1, 1};
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, len};
}

// Characters that are shown escaped although valid: C1 controls, the
// invisible spaces and separators, and the byte-order mark.
bool IsPrintable(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  return true;
}

// The shown form of the character at s[i] (an invalid byte counts as one):
// the character itself when printable, else its escape. With `quoting`, the
// double quote and the backslash are escaped too. Answers the bytes taken.
size_t ShownForm(std::string_view s, size_t i, bool quoting, std::string& out) {
  out.clear();
  auto [r, len] = DecodeRune(s, i);
  char buf[16];
  if (r < 0) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
    out = buf;
    return 1;
  }
  switch (r) {
    case '"': out = quoting ? "\\\"" : "\""; break;
    case '\\': out = quoting ? "\\\\" : "\\"; break;
    case '\a': out = "\\a"; break;
    case '\b': out = "\\b"; break;
    case '\f': out = "\\f"; break;
    case '\n': out = "\\n"; break;
    case '\r': out = "\\r"; break;
    case '\t': out = "\\t"; break;
    case '\v': out = "\\v"; break;
    default:
      if (IsPrintable(r)) {
        out.assign(s.substr(i, len));
      } else {
        if (r < 0x80) std::snprintf(buf, sizeof buf, "\\x%02x", r);
        else if (r < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", r);
        else std::snprintf(buf, sizeof buf, "\\U%08x", r);
        out = buf;
      }
  }
  return len;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::string piece;
  for (size_t i = 0; i < s.size();) {
    i += ShownForm(s, i, true, piece);
    out += piece;
  }
  out += '"';
  return out;
}

std::string CutForLog(std::string_view s, std::size_t max) {
  std::string out;
  out.reserve(std::min(s.size(), max));
  std::string piece;
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = ShownForm(s, i, false, piece);
    // Whole characters and whole escapes only.
    if (out.size() + piece.size() > max) break;
    out += piece;
    i += len;
  }
  if (i < s.size()) {
    const size_t left = s.size() - i;
    out += "... (" + std::to_string(left) + (left == 1 ? " more byte)" : " more bytes)");
  }
  return out;
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros (and a bare point)
// removed: (1500, 3) gives "1.5".
std::string FixedTrimmed(uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, static_cast<size_t>(prec) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Work unsigned so the most negative value does not overflow.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) out = std::to_string(u) + "ns";
    else if (u < 1'000'000ULL) out = FixedTrimmed(u, 3) + "\u00b5s";
    else out = FixedTrimmed(u, 6) + "ms";
  } else {
    uint64_t secNs = u % 60'000'000'000ULL;
    uint64_t mins = u / 60'000'000'000ULL;
    std::string sec = FixedTrimmed(secNs, 9) + "s";
    if (mins == 0) {
      out = sec;
    } else {
      uint64_t hours = mins / 60;
      mins %= 60;
      out = std::to_string(mins) + "m" + sec;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace vorq::util
